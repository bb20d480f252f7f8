/*
 * Records each module write for an observer. A thread-local pointer names the source of the
 * innermost live WriteOrigin scope on this thread. ModuleWriteLog keeps the last value read for
 * each channel and quantity, so a record can carry the previous value without a bus cycle. report
 * stamps the time, source, serial number and previous value onto the record and hands it to the
 * observer; it does nothing while no observer is set.
 */
#include "modulewritelog.h"

#include <QCoreApplication>
#include <QDateTime>

namespace {

// Points into the m_source of the innermost live WriteOrigin on this thread; null means there is
// no scope, or a Pause is active, and it reads as the operator.
thread_local const QString *currentSource = nullptr;

} // namespace

WriteOrigin::WriteOrigin(const QString &source)
    : m_outer(currentSource)
    , m_source(source)
{
    // The destructor puts back the saved outer pointer, so scopes must end in the reverse order of
    // their start, as stack objects do.
    currentSource = &m_source;
}

WriteOrigin::~WriteOrigin()
{
    currentSource = m_outer;
}

WriteOrigin::Pause::Pause()
    : m_paused(currentSource)
{
    currentSource = nullptr;
}

WriteOrigin::Pause::~Pause()
{
    currentSource = m_paused;
}

QString WriteOrigin::current()
{
    return currentSource ? *currentSource : operatorSource();
}

QString WriteOrigin::operatorSource()
{
    return QStringLiteral("operator");
}

QString WriteOrigin::scriptSource()
{
    return QStringLiteral("script");
}

QString WriteOrigin::profileSource(const QString &fileName)
{
    // An empty file name gives plain "profile"; "run.prof" gives "profile run.prof".
    return fileName.isEmpty() ? QStringLiteral("profile") : QStringLiteral("profile %1").arg(fileName);
}

QString WriteOrigin::steppingSource()
{
    return QStringLiteral("stepping");
}

QString WriteOrigin::factoryResetSource()
{
    return QStringLiteral("factory reset");
}

QString WriteOrigin::firmwareUpdateSource()
{
    return QStringLiteral("firmware update");
}

QString WriteOrigin::baseAddressSource()
{
    return QStringLiteral("base address programming");
}

QString WriteOrigin::remoteClientSource(const QString &clientId)
{
    return QStringLiteral("remote client %1").arg(clientId);
}

QString ModuleWriteLog::serialNumberQuantity()
{
    return QStringLiteral("serial number");
}

void ModuleWriteLog::noteRead(int channel, const QString &quantity, double value)
{
    m_lastRead.insert(qMakePair(channel, quantity), value);
}

void ModuleWriteLog::forget(int channel, const QString &quantity)
{
    m_lastRead.remove(qMakePair(channel, quantity));
}

bool ModuleWriteLog::lastRead(int channel, const QString &quantity, double *value) const
{
    const auto found = m_lastRead.constFind(qMakePair(channel, quantity));
    // On a miss *value is left as it was; report relies on this to keep the ModuleWrite default of
    // 0 in previous.
    if (found == m_lastRead.constEnd())
        return false;
    *value = found.value();
    return true;
}

int ModuleWriteLog::serialNumber() const
{
    double serial = 0;
    // The serial number is noted at channel -1, the module as a whole; a fractional value is
    // truncated.
    return lastRead(-1, serialNumberQuantity(), &serial) ? int(serial) : 0;
}

void ModuleWriteLog::written(const QString &address, int channel, const QString &quantity, double value,
                             bool done, const QString &text)
{
    report(address, channel, quantity, value, done ? ModuleWrite::Result::Done : ModuleWrite::Result::Failed, text);
}

void ModuleWriteLog::notMade(const QString &address, int channel, const QString &quantity, double value,
                             ModuleWrite::Result result, const QString &text)
{
    report(address, channel, quantity, value, result, text);
}

void ModuleWriteLog::report(const QString &address, int channel, const QString &quantity, double value,
                            ModuleWrite::Result result, const QString &text)
{
    // Loaded once, so a concurrent setObserver cannot change the target between the null check and
    // the call.
    ModuleWriteObserver *target = m_observer.load();
    if (!target)
        return;
    ModuleWrite write;
    write.timeMs = QDateTime::currentMSecsSinceEpoch();
    write.source = WriteOrigin::current();
    write.serialNumber = serialNumber();
    write.address = address;
    write.channel = channel;
    write.quantity = quantity;
    write.value = value;
    write.previousKnown = lastRead(channel, quantity, &write.previous);
    write.text = text;
    write.result = result;
    target->moduleWritten(write);
}
