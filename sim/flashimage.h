#ifndef ORVO_SIM_FLASHIMAGE_H
#define ORVO_SIM_FLASHIMAGE_H

#include <QByteArray>
#include <QJsonArray>
#include <QMap>
#include <QString>

// One Motorola S-record as the module's controller decodes it.
struct SRecord
{
    int type = -1;              // 0 header, 1/2/3 data, 5/6 count, 7/8/9 start address
    quint32 address = 0;
    QByteArray data;

    bool isData() const { return type >= 1 && type <= 3; }

    // Decodes one record line (no line end). False, with *why, for a line
    // that is not a record, has a type the controller does not know, a
    // length that disagrees with its count, or a wrong checksum.
    static bool parse(const QByteArray &line, SRecord *record, QString *why = nullptr);
    // The record line for data at an address (S1, S2 or S3 as the address needs).
    static QByteArray format(quint32 address, const QByteArray &data);
};

// The contents of a module controller's program flash: bytes by address,
// held as runs of consecutive bytes. Bytes never written are absent (an
// erased flash).
class FlashImage
{
public:
    bool isEmpty() const { return m_runs.isEmpty(); }
    qint64 byteCount() const;
    int runCount() const { return int(m_runs.size()); }
    const QMap<quint32, QByteArray> &runs() const { return m_runs; }
    void clear() { m_runs.clear(); }

    void write(quint32 address, const QByteArray &bytes);
    // True when every one of these bytes is in the flash with this value.
    bool holds(quint32 address, const QByteArray &bytes) const;

    // The image in the module's state file: [{"address": n, "data": "hex"}, ...]. A
    // problem is reported as a place and a reason (": reason" or "[i]: reason").
    QJsonArray toJson() const;
    static bool fromJson(const QJsonValue &value, FlashImage *image, QString *why);
    // Built from S-record lines (blank lines skipped); false with *why at the first bad one.
    static bool fromRecords(const QList<QByteArray> &lines, FlashImage *image, QString *why);
    // One line per run of at most 16 bytes: address, a colon, the bytes in hexadecimal.
    QString text() const;

    bool operator==(const FlashImage &other) const { return m_runs == other.m_runs; }
    bool operator!=(const FlashImage &other) const { return !(*this == other); }

private:
    QMap<quint32, QByteArray> m_runs;   // first address -> bytes; runs neither overlap nor touch
};

#endif // ORVO_SIM_FLASHIMAGE_H
