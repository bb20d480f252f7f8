#ifndef SRECORDFILE_H
#define SRECORDFILE_H

#include <QByteArray>
#include <QList>
#include <QString>

// A firmware file of Motorola S-records ("HEX file"), read whole before a
// transfer so that a file the module could not take is refused before the
// first record goes out. Each record is kept as its text (white space
// trimmed) with the file position after its line, for the progress shown.
// Blank lines are skipped. The checksum of a record is the module's to
// verify; the file only has to consist of records the module's window holds.
class SRecordFile
{
public:
    enum class Error { None, CannotOpen, NotAFile, TooLarge, NotARecord, TooLong, NoData };

    // Far beyond the firmware of any module: a larger file is refused unread.
    static constexpr qint64 MaximumSize = 16 * 1024 * 1024;

    struct Record
    {
        QByteArray text;
        qint64 endPosition = 0;     // bytes from the start of the file to the end of the line
        int lineNumber = 0;         // from 1
    };

    // windowCharacters: how many characters the module's record window
    // holds (0: no limit known); wordSize: the characters the module takes
    // per bus word, a record being sent in whole words.
    bool read(const QString &fileName, int windowCharacters, int wordSize);

    Error error() const { return m_error; }
    int errorLine() const { return m_errorLine; }
    int errorLength() const { return m_errorLength; }     // the padded length of a record that is too long
    qint64 size() const { return m_size; }
    const QList<Record> &records() const { return m_records; }

    // True for a line shaped like an S-record: 'S', a known type, hexadecimal
    // digits in pairs whose count matches the count byte and covers the address.
    static bool isRecord(const QByteArray &line);

private:
    Error m_error = Error::None;
    int m_errorLine = 0;
    int m_errorLength = 0;
    qint64 m_size = 0;
    QList<Record> m_records;
};

#endif // SRECORDFILE_H
