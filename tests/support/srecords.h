/*
 * Builds and reads Motorola S-record text for tests. data makes one record with its count and
 * checksum, damaged spoils a record's checksum, and write saves lines to a file. bytes decodes the
 * data records of a file into an address-to-byte map. shownFlash parses the control tool's flash
 * dump into the same kind of map, so the two can be compared directly.
 */
#ifndef SRECORDS_H
#define SRECORDS_H

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>

// Small Motorola S-record files for the firmware-update tests.
namespace SRecords {

// A data record: S1, S2 or S3 as the address needs, with its checksum.
inline QByteArray data(quint32 address, const QByteArray &bytes)
{
    // S1 carries a 2-byte address, S2 3 bytes and S3 4 bytes; the smallest type that fits is
    // chosen, giving type + 1 address bytes.
    const int type = address <= 0xFFFF ? 1 : address <= 0xFFFFFF ? 2 : 3;
    QByteArray body;
    // For address 0x8000 with bytes 01 02: count 5, sum 0x88, checksum 0x77, giving
    // "S1058000010277".
    body.append(char(type + 1 + bytes.size() + 1));
    for (int i = type; i >= 0; --i)
        body.append(char((address >> (8 * i)) & 0xFF));
    body.append(bytes);
    unsigned sum = 0;
    for (char byte : std::as_const(body))
        sum += quint8(byte);
    // The checksum is the ones' complement of the low byte of the sum of count, address and data.
    body.append(char(~sum & 0xFF));
    return "S" + QByteArray::number(type) + body.toHex().toUpper();
}

// The same record with its checksum spoilt.
inline QByteArray damaged(const QByteArray &record)
{
    QByteArray line = record;
    // Only the last hex digit changes, so the record stays well-formed but fails its checksum.
    line[line.size() - 1] = line.endsWith('0') ? '1' : '0';
    return line;
}

inline bool write(const QString &path, const QList<QByteArray> &lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const QByteArray &line : lines)
        file.write(line + "\n");
    return file.error() == QFile::NoError;
}

// The bytes a file's data records put at each address.
inline QMap<quint32, quint8> bytes(const QList<QByteArray> &lines)
{
    QMap<quint32, quint8> image;
    for (const QByteArray &line : lines) {
        // Header, count and end records are skipped, and checksums are not verified here.
        const int type = line.at(1) - '0';
        if (type < 1 || type > 3)
            continue;
        const QByteArray body = QByteArray::fromHex(line.mid(2));
        quint32 address = 0;
        // body[0] is the count byte, so the address starts at body[1].
        for (int i = 0; i <= type; ++i)
            address = (address << 8) | quint8(body.at(1 + i));
        // The payload leaves out count, address and checksum; a later record overwrites earlier
        // bytes at the same address.
        const QByteArray payload = body.mid(2 + type, body.size() - 3 - type);
        for (int i = 0; i < payload.size(); ++i)
            image.insert(address + quint32(i), quint8(payload.at(i)));
    }
    return image;
}

// The bytes of the control tool's flash-show text ("00008000: 01 02 ...").
inline QMap<quint32, quint8> shownFlash(const QString &text)
{
    QMap<quint32, quint8> image;
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const int colon = line.indexOf(QLatin1String(": "));
        bool ok = false;
        const quint32 address = line.left(colon).toUInt(&ok, 16);
        // Only lines with an 8-digit hex address before ": " are taken.
        if (colon != 8 || !ok)
            continue;
        const QStringList values = line.mid(colon + 2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int i = 0; i < values.size(); ++i)
            image.insert(address + quint32(i), quint8(values.at(i).toUInt(nullptr, 16)));
    }
    return image;
}

} // namespace SRecords

#endif // SRECORDS_H
