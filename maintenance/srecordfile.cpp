#include "srecordfile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Bytes of the address field by record type; 0 for a type that does not exist.
int addressBytes(char type)
{
    switch (type) {
    case '0': case '1': case '5': case '9':
        return 2;
    case '2': case '6': case '8':
        return 3;
    case '3': case '7':
        return 4;
    default:
        return 0;
    }
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

bool SRecordFile::isRecord(const QByteArray &line)
{
    if (line.size() < 4 || line.at(0) != 'S' || (line.size() - 4) % 2 != 0)
        return false;
    const int width = addressBytes(line.at(1));
    if (width == 0 || !std::all_of(line.begin() + 2, line.end(), isHexDigit))
        return false;
    bool ok = false;
    const int count = line.mid(2, 2).toInt(&ok, 16);
    return ok && count == (line.size() - 4) / 2 && count >= width + 1;
}

bool SRecordFile::read(const QString &fileName, int windowCharacters, int wordSize)
{
    m_error = Error::None;
    m_errorLine = 0;
    m_errorLength = 0;
    m_size = 0;
    m_records.clear();

    // Only a regular file: a pipe or a device would block the reader until
    // someone writes to it, and has no size to check.
    const QFileInfo info(fileName);
    if (info.exists() && !info.isFile()) {
        m_error = Error::NotAFile;
        return false;
    }
    if (info.exists() && info.size() > MaximumSize) {
        m_error = Error::TooLarge;
        m_size = info.size();
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_error = Error::CannotOpen;
        return false;
    }
    m_size = file.size();
    const int word = qMax(1, wordSize);
    int lineNumber = 0;
    bool hasData = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty())
            continue;
        if (!isRecord(line)) {
            m_error = Error::NotARecord;
            m_errorLine = lineNumber;
            m_records.clear();
            return false;
        }
        const int padded = int((line.size() + word - 1) / word * word);
        if (windowCharacters > 0 && padded > windowCharacters) {
            m_error = Error::TooLong;
            m_errorLine = lineNumber;
            m_errorLength = padded;
            m_records.clear();
            return false;
        }
        m_records.append({ line, file.pos(), lineNumber });
        hasData = hasData || line.at(1) == '1' || line.at(1) == '2' || line.at(1) == '3';
    }
    // A file of header and end records only would erase the flash and burn
    // nothing into it.
    if (!hasData) {
        m_error = Error::NoData;
        m_records.clear();
        return false;
    }
    return true;
}
