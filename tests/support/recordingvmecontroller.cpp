/*
 * Implements an in-memory VME controller for register-level tests. Each write16 and read16 first
 * asks nextCycleFails whether this cycle should fail, then works on a 64 K-word image indexed by
 * the low 16 bits of the address, and, while logging is on, appends a Cycle to the log; counters
 * run either way. Tests seed the image with the preset functions, drive the code under test, then
 * inspect it through the value functions and the log queries. clearLog resets the log and counters
 * but leaves the image, while clearImage zeroes the image but leaves the log.
 */
#include "recordingvmecontroller.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

// With 0x10000 words, every value index() can return (0 to 0xFFFF) is in range.
RecordingVmeController::RecordingVmeController(int logCapacity)
    : m_image(0x10000, 0)
    , m_logCapacity(logCapacity)
{
    // Reserving is only a hint against reallocation; the log still grows past logCapacity cycles.
    m_log.reserve(logCapacity);
}

QString RecordingVmeController::errorString()
{
    return QString();
}

QString RecordingVmeController::name()
{
    return QStringLiteral("Recording VME controller");
}

QString RecordingVmeController::connectionInfo()
{
    return QStringLiteral("Recording VME controller (in memory)");
}

QStringList RecordingVmeController::moduleList()
{
    return QStringList();
}

bool RecordingVmeController::connected()
{
    return m_connected;
}

void RecordingVmeController::systemReset(int *status)
{
    // Only counted; the image, the log and the failure schedule stay as they are.
    ++m_systemResets;
    if (status)
        *status = 0;
}

// A failed cycle is logged as the bridge saw it: a failed write leaves the
// image unchanged, a failed read answers 0.
int RecordingVmeController::write16(quint32 address, int addressModifier, quint16 data, int *status)
{
    // The counter includes failed writes, and the log entry keeps the data the program sent even
    // when the cycle then fails.
    ++m_writes;
    if (m_logEnabled)
        m_log.append(Cycle{ Cycle::Write, address, addressModifier, data });
    // Every bus cycle, read or write, consumes one step of the failure schedule.
    const int result = nextCycleFails() ? FailedCycle : 0;
    if (result == 0)
        m_image[index(address)] = data;
    if (status)
        *status = result;
    return result;
}

quint16 RecordingVmeController::read16(quint32 address, int addressModifier, int *status)
{
    ++m_reads;
    // Failure is decided before the image is read, so a failed read is also logged with data 0.
    const int result = nextCycleFails() ? FailedCycle : 0;
    const quint16 data = result == 0 ? m_image[index(address)] : 0;
    if (m_logEnabled)
        m_log.append(Cycle{ Cycle::Read, address, addressModifier, data });
    if (status)
        *status = result;
    return data;
}

// Replaces any earlier schedule. For example, failNextCycles(2, 1): the first cycle succeeds, the
// second and third fail, and the fourth succeeds again.
void RecordingVmeController::failNextCycles(int cycles, int after)
{
    m_failingCycles = cycles;
    m_cyclesBeforeFailing = after;
}

bool RecordingVmeController::nextCycleFails()
{
    // With nothing armed, the `after` countdown is not consumed.
    if (m_failingCycles <= 0)
        return false;
    if (m_cyclesBeforeFailing > 0) {
        --m_cyclesBeforeFailing;
        return false;
    }
    --m_failingCycles;
    return true;
}

// Presets bypass the log, the counters and the failure schedule.
void RecordingVmeController::preset16(quint32 address, quint16 value)
{
    m_image[index(address)] = value;
}

void RecordingVmeController::preset32(quint32 address, quint32 value)
{
    // For example, preset32(0x10, 0x12345678) puts 0x1234 at 0x10 and 0x5678 at 0x12; 0x11 is
    // untouched, and at 0xFFFE the second word wraps to 0.
    preset16(address, quint16(value >> 16));
    preset16(address + 2, quint16(value & 0xFFFF));
}

void RecordingVmeController::presetFloat(quint32 address, float value)
{
    // memcpy moves the raw bit pattern, so 1.0f (0x3F800000) lands as 0x3F80 at address and 0x0000
    // at address + 2.
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    preset32(address, bits);
}

quint16 RecordingVmeController::value16(quint32 address) const
{
    return m_image[index(address)];
}

quint32 RecordingVmeController::value32(quint32 address) const
{
    return (quint32(value16(address)) << 16) | value16(address + 2);
}

float RecordingVmeController::valueFloat(quint32 address) const
{
    const quint32 bits = value32(address);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The log and the counters are left as they are.
void RecordingVmeController::clearImage()
{
    std::fill(m_image.begin(), m_image.end(), quint16(0));
}

void RecordingVmeController::setLogEnabled(bool enabled)
{
    m_logEnabled = enabled;
}

bool RecordingVmeController::logEnabled() const
{
    return m_logEnabled;
}

void RecordingVmeController::clearLog()
{
    // clear() keeps the reserved capacity of a detached list.
    m_log.clear();
    // Capacity is reserved again only when it has fallen below the requested size.
    if (m_log.capacity() < m_logCapacity)
        m_log.reserve(m_logCapacity);
    m_reads = 0;
    // The system-reset count is not cleared here.
    m_writes = 0;
}

const QList<RecordingVmeController::Cycle> &RecordingVmeController::log() const
{
    return m_log;
}

// Returns copies in log order; cycles made while logging was off are absent, so this can differ
// from the counters.
QList<RecordingVmeController::Cycle> RecordingVmeController::reads() const
{
    QList<Cycle> result;
    for (const Cycle &cycle : m_log) {
        if (cycle.kind == Cycle::Read)
            result.append(cycle);
    }
    return result;
}

QList<RecordingVmeController::Cycle> RecordingVmeController::writes() const
{
    QList<Cycle> result;
    for (const Cycle &cycle : m_log) {
        if (cycle.kind == Cycle::Write)
            result.append(cycle);
    }
    return result;
}

QList<quint32> RecordingVmeController::readAddresses() const
{
    QList<quint32> result;
    for (const Cycle &cycle : m_log) {
        if (cycle.kind == Cycle::Read)
            result.append(cycle.address);
    }
    return result;
}

QList<QPair<quint32, quint16>> RecordingVmeController::writtenWords() const
{
    QList<QPair<quint32, quint16>> result;
    for (const Cycle &cycle : m_log) {
        if (cycle.kind == Cycle::Write)
            result.append(qMakePair(cycle.address, cycle.data));
    }
    return result;
}

// Compares the full 32-bit address, so 0x10000 and 0 count as different here even though they
// share an image word.
bool RecordingVmeController::wasTouched(quint32 address) const
{
    for (const Cycle &cycle : m_log) {
        if (cycle.address == address)
            return true;
    }
    return false;
}

qint64 RecordingVmeController::readCount() const
{
    return m_reads;
}

qint64 RecordingVmeController::writeCount() const
{
    return m_writes;
}

int RecordingVmeController::systemResetCount() const
{
    return m_systemResets;
}

void RecordingVmeController::setConnected(bool connected)
{
    m_connected = connected;
}

QString RecordingVmeController::describe(const Cycle &cycle)
{
    // For example, a read of 0x1234 with modifier 0x2D and data 0xFF reads "R 0x1234 am 0x2d data
    // 0x00ff"; the widths are minimums.
    return QStringLiteral("%1 0x%2 am 0x%3 data 0x%4")
        .arg(cycle.kind == Cycle::Read ? QStringLiteral("R") : QStringLiteral("W"))
        .arg(cycle.address, 4, 16, QLatin1Char('0'))
        .arg(cycle.addressModifier, 2, 16, QLatin1Char('0'))
        .arg(cycle.data, 4, 16, QLatin1Char('0'));
}

QString RecordingVmeController::describeLog() const
{
    QStringList lines;
    for (const Cycle &cycle : m_log)
        lines.append(describe(cycle));
    // Gives one line per cycle with no trailing newline, and an empty string for an empty log.
    return lines.join(QLatin1Char('\n'));
}
