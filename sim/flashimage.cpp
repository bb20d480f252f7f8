/*
 * Decodes and encodes Motorola S-records and keeps a flash image as a map of byte runs keyed by
 * their first address, where no two runs overlap or touch. parse checks the type, the hex digits,
 * the count and the checksum before it takes out the address and data. fromRecords and fromJson
 * both build an image by passing each piece to write, which merges it into the runs. holds answers
 * compare questions against one run, and toJson and text render the same runs for the state file
 * and the dump.
 */
#include "flashimage.h"

#include <QJsonObject>

#include <algorithm>
#include <iterator>

namespace {

// Bytes of the address field by record type; 0 for a type the controller does not know.
int addressBytes(int type)
{
    switch (type) {
    case 0: case 1: case 5: case 9:
        return 2;
    case 2: case 6: case 8:
        return 3;
    case 3: case 7:
        return 4;
    default:
        return 0;
    }
}

bool refuse(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

// 2^32, one past the highest address. write clips runs here so no run reaches past 0xFFFFFFFF, and
// fromJson refuses runs that would.
constexpr quint64 AddressSpace = quint64(1) << 32;

} // namespace

bool SRecord::parse(const QByteArray &line, SRecord *record, QString *why)
{
    if (line.size() < 4 || line.at(0) != 'S')
        return refuse(why, QStringLiteral("not an S-record"));
    const char typeCharacter = line.at(1);
    // A character outside '0'..'9' becomes -1, and addressBytes gives 0 for it, as it does for
    // '4', so both are refused as unknown.
    const int type = typeCharacter >= '0' && typeCharacter <= '9' ? typeCharacter - '0' : -1;
    const int width = addressBytes(type);
    if (width == 0)
        return refuse(why, QStringLiteral("record type %1 is unknown").arg(QLatin1Char(typeCharacter)));
    const QByteArray bytes = QByteArray::fromHex(line.mid(2));
    // fromHex skips what is not hexadecimal: count the digits ourselves.
    const bool allHex = std::all_of(line.begin() + 2, line.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
    // An odd number of digits cannot form whole bytes. Because the line has at least 4 characters,
    // bytes then holds at least the count byte.
    if (!allHex || (line.size() - 2) % 2 != 0)
        return refuse(why, QStringLiteral("not hexadecimal"));
    // The count covers the address, data and checksum bytes, which are everything after the count
    // byte itself.
    const int count = quint8(bytes.at(0));
    if (count != bytes.size() - 1)
        return refuse(why, QStringLiteral("count %1 does not match the length").arg(count));
    // The count must hold the address and the checksum. With an S1 record, a count of 3 gives
    // empty data.
    if (count < width + 1)
        return refuse(why, QStringLiteral("too short for its address"));
    unsigned sum = 0;
    for (int i = 0; i < bytes.size() - 1; ++i)
        sum += quint8(bytes.at(i));
    // The checksum is the one's complement of the low byte of the sum of the count, address and
    // data bytes. For example, with count 03 and address 0000 the sum is 3 and ~3 is FC, so
    // "S1030000FC" passes.
    if (quint8(~sum) != quint8(bytes.at(bytes.size() - 1)))
        return refuse(why, QStringLiteral("checksum error"));
    SRecord decoded;
    decoded.type = type;
    for (int i = 0; i < width; ++i)
        decoded.address = (decoded.address << 8) | quint8(bytes.at(1 + i));
    // Skips the count byte and the address, and leaves out the trailing checksum byte.
    decoded.data = bytes.mid(1 + width, count - width - 1);
    *record = decoded;
    return true;
}

QByteArray SRecord::format(quint32 address, const QByteArray &data)
{
    // Picks the shortest type that fits the address. For example, 0x12345 needs S2 with 3 address
    // bytes; width = type + 1 holds for types 1 to 3.
    const int type = address <= 0xFFFF ? 1 : address <= 0xFFFFFF ? 2 : 3;
    const int width = type + 1;
    QByteArray bytes;
    bytes.append(char(width + data.size() + 1));
    for (int i = width - 1; i >= 0; --i)
        bytes.append(char((address >> (8 * i)) & 0xFF));
    bytes.append(data);
    unsigned sum = 0;
    for (char byte : std::as_const(bytes))
        sum += quint8(byte);
    bytes.append(char(~sum & 0xFF));
    return "S" + QByteArray::number(type) + bytes.toHex().toUpper();
}

qint64 FlashImage::byteCount() const
{
    qint64 count = 0;
    for (const QByteArray &run : m_runs)
        count += run.size();
    return count;
}

// Example: with a run of 4 bytes at 0x10, write(0x14, 2 bytes) touches it (0x10 + 4 >= 0x14), so
// the two become one 6-byte run at 0x10.
void FlashImage::write(quint32 address, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const quint64 start = address;
    // Bytes that would pass the end of the 32-bit address space are dropped.
    const quint64 end = std::min<quint64>(start + quint64(bytes.size()), AddressSpace);
    // Runs that overlap or touch the new bytes become one run with them.
    auto it = m_runs.upperBound(address);
    if (it != m_runs.begin()) {
        auto previous = std::prev(it);
        if (quint64(previous.key()) + quint64(previous.value().size()) >= start)
            it = previous;
    }
    quint64 first = start;
    quint64 last = end;
    QList<QPair<quint32, QByteArray>> joined;
    // Each following run that starts at or before end overlaps or touches the new range, so it is
    // taken out and joined.
    while (it != m_runs.end() && quint64(it.key()) <= end) {
        first = std::min<quint64>(first, it.key());
        last = std::max<quint64>(last, quint64(it.key()) + quint64(it.value().size()));
        joined.append({ it.key(), it.value() });
        it = m_runs.erase(it);
    }
    // The joined runs cover one unbroken range together with the new bytes, so every zero here is
    // overwritten.
    QByteArray run(int(last - first), '\0');
    for (const auto &part : std::as_const(joined))
        std::copy(part.second.begin(), part.second.end(), run.begin() + (part.first - first));
    // The new bytes are copied after the old runs, so they win where the two overlap.
    std::copy(bytes.begin(), bytes.begin() + int(end - start), run.begin() + (start - first));
    m_runs.insert(quint32(first), run);
}

bool FlashImage::holds(quint32 address, const QByteArray &bytes) const
{
    if (bytes.isEmpty())
        return true;
    // Because runs never touch, a range split across two runs would include an absent byte. Only
    // the run at or before the address can hold all of the bytes.
    auto it = m_runs.upperBound(address);
    if (it == m_runs.begin())
        return false;
    --it;
    const quint64 offset = quint64(address) - it.key();
    if (offset + quint64(bytes.size()) > quint64(it.value().size()))
        return false;
    return it.value().mid(int(offset), int(bytes.size())) == bytes;
}

QJsonArray FlashImage::toJson() const
{
    QJsonArray runs;
    for (auto it = m_runs.cbegin(); it != m_runs.cend(); ++it) {
        QJsonObject run;
        // A double holds every 32-bit address exactly.
        run[QStringLiteral("address")] = double(it.key());
        run[QStringLiteral("data")] = QString::fromLatin1(it.value().toHex());
        runs.append(run);
    }
    return runs;
}

bool FlashImage::fromJson(const QJsonValue &value, FlashImage *image, QString *why)
{
    if (!value.isArray())
        return refuse(why, QStringLiteral(": a list of runs is expected"));
    FlashImage result;
    const QJsonArray runs = value.toArray();
    for (int i = 0; i < runs.size(); ++i) {
        const QJsonObject run = runs.at(i).toObject();
        const QJsonValue address = run.value(QStringLiteral("address"));
        const QJsonValue data = run.value(QStringLiteral("data"));
        const double number = address.toDouble(-1);
        const QByteArray hex = data.toString().toLatin1();
        const QByteArray bytes = QByteArray::fromHex(hex);
        if (!runs.at(i).isObject() || run.size() != 2 || !address.isDouble() || !(number >= 0)
                || number >= double(AddressSpace) || number != double(quint32(number)) || !data.isString()
                || hex.size() != 2 * bytes.size() || bytes.toHex() != hex.toLower()
                || quint64(number) + quint64(bytes.size()) > AddressSpace)
            return refuse(why, QStringLiteral("[%1]: an object with a 32-bit \"address\" and hexadecimal \"data\" "
                                              "is expected").arg(i));
        // Adjacent or overlapping runs in the file are merged here, as they are for any write.
        result.write(quint32(number), bytes);
    }
    *image = result;
    return true;
}

bool FlashImage::fromRecords(const QList<QByteArray> &lines, FlashImage *image, QString *why)
{
    FlashImage result;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        // Blank lines still count in the record number given in errors.
        if (line.isEmpty())
            continue;
        SRecord record;
        QString problem;
        if (!SRecord::parse(line, &record, &problem))
            return refuse(why, QStringLiteral("record %1: %2").arg(i + 1).arg(problem));
        // Header, count and start records must parse, but they add no bytes.
        if (record.isData())
            result.write(record.address, record.data);
    }
    *image = result;
    return true;
}

QString FlashImage::text() const
{
    QString text;
    for (auto it = m_runs.cbegin(); it != m_runs.cend(); ++it) {
        const QByteArray &run = it.value();
        // For example, a 20-byte run at 0x100 gives a line at "00000100" and a 4-byte line at
        // "00000110".
        for (int offset = 0; offset < run.size(); offset += 16)
            text += QStringLiteral("%1: %2\n").arg(quint64(it.key()) + quint64(offset), 8, 16, QLatin1Char('0'))
                    .arg(QString::fromLatin1(run.mid(offset, 16).toHex(' ')));
    }
    return text;
}
