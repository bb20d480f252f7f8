#ifndef RECORDINGVMECONTROLLER_H
#define RECORDINGVMECONTROLLER_H

#include "vmecontroller.h"

#include <QList>
#include <QPair>
#include <QString>

#include <vector>

// An in-memory VME controller for register-level tests: a 64 KiB A16 image
// (one 16-bit word per address, addresses taken modulo 64 KiB as the A16 bus
// sees them) and a log of every bus cycle. A read answers what was last
// written to that address or what the test preset there.
class RecordingVmeController : public VmeController
{
public:
    struct Cycle
    {
        enum Kind { Read, Write };
        Kind kind;
        quint32 address;
        int addressModifier;
        quint16 data;

        bool operator==(const Cycle &other) const
        {
            return kind == other.kind && address == other.address
                && addressModifier == other.addressModifier && data == other.data;
        }
    };

    explicit RecordingVmeController(int logCapacity = 4096);

    // BaseController / VmeController
    QString errorString() override;
    QString name() override;
    QString connectionInfo() override;
    QStringList moduleList() override;
    bool connected() override;
    void systemReset(int *status) override;
    int write16(quint32 address, int addressModifier, quint16 data, int *status) override;
    quint16 read16(quint32 address, int addressModifier, int *status) override;

    // The register image; 32-bit values and floats keep the high word at the lower address.
    void preset16(quint32 address, quint16 value);
    void preset32(quint32 address, quint32 value);
    void presetFloat(quint32 address, float value);
    quint16 value16(quint32 address) const;
    quint32 value32(quint32 address) const;
    float valueFloat(quint32 address) const;
    void clearImage();

    // The cycle log. Disabling it leaves only the counters (for benchmarks).
    void setLogEnabled(bool enabled);
    bool logEnabled() const;
    void clearLog();
    const QList<Cycle> &log() const;
    QList<Cycle> reads() const;
    QList<Cycle> writes() const;
    QList<quint32> readAddresses() const;
    // Write cycles as (address, data) pairs, in order.
    QList<QPair<quint32, quint16>> writtenWords() const;
    bool wasTouched(quint32 address) const;
    // Counters keep running while the log is disabled; clearLog resets them.
    qint64 readCount() const;
    qint64 writeCount() const;
    int systemResetCount() const;

    void setConnected(bool connected);
    // After the next `after` cycles, the following ones (reads and writes
    // alike) end with a negative completion code, as a bus error does.
    void failNextCycles(int cycles, int after = 0);
    static constexpr int FailedCycle = -1;

    static QString describe(const Cycle &cycle);
    QString describeLog() const;

private:
    static quint16 index(quint32 address) { return quint16(address & 0xFFFF); }

    std::vector<quint16> m_image;
    QList<Cycle> m_log;
    int m_logCapacity;
    bool m_logEnabled = true;
    bool m_connected = true;
    qint64 m_reads = 0;
    qint64 m_writes = 0;
    int m_systemResets = 0;
    int m_failingCycles = 0;
    int m_cyclesBeforeFailing = 0;

    bool nextCycleFails();
};

#endif // RECORDINGVMECONTROLLER_H
