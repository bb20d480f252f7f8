/*
 * Confirms that switch-off and Emergency Off commands took effect by reading the channels' control
 * and status words back from the modules. expect queues one entry per command and starts the
 * timer. On each timeout, poll posts one reading of the entries' modules to the refresh thread,
 * and the function it delivers back calls evaluate. evaluate drops channels that took the command
 * and keeps the rest for up to ReadBacks readings. Channels still on or unreadable after that, and
 * entries that abandon drops or whose module went away, are reported through notTaken;
 * m_readingPending allows only one reading in flight at a time.
 */
#include "switchoffcheck.h"

#include "channelmask.h"
#include "moduleaccess.h"
#include "modulebits.h"
#include "refreshthread.h"

#include <QStringList>

#include <memory>
#include <utility>

namespace {

// The channels of a mask that a module with this many channels has.
quint32 limitedTo(quint32 mask, int channels)
{
    // At 32 or more channels the mask is returned whole, which avoids a 32-bit shift by 32; with 4
    // channels, 0x3F becomes 0x0F.
    if (channels >= 32)
        return mask;
    if (channels <= 0)
        return 0;
    return mask & ((quint32(1) << channels) - 1);
}

} // namespace

SwitchOffCheck::SwitchOffCheck(ModuleAccess &access, RefreshThread *refreshThread, int interval, QObject *parent)
    : QObject(parent)
    , m_access(access)
    , m_refreshThread(refreshThread)
{
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &SwitchOffCheck::poll);
    // A reading under way when the modules were replaced never comes back.
    connect(m_refreshThread, &RefreshThread::discarded, this, [this]() { m_readingPending = false; });
}

bool SwitchOffCheck::taken(Kind kind, quint32 control, quint32 status)
{
    const auto controlWord = ChannelControlFlags::fromInt(control);
    const auto statusWord = ChannelStatusFlags::fromInt(status);
    // Emergency Off needs its bit set in both words, while switching off needs the On bit clear in
    // both.
    if (kind == Kind::EmergencyOff)
        return controlWord.testFlag(ChannelControlBit::EmergencyOff)
            && statusWord.testFlag(ChannelStatusBit::EmergencyOff);
    return !controlWord.testFlag(ChannelControlBit::On) && !statusWord.testFlag(ChannelStatusBit::On);
}

void SwitchOffCheck::expect(BaseModule *module, const QString &moduleName, const QString &command, Kind kind,
                            quint32 channels)
{
    // A null module or an empty mask queues nothing.
    if (!module || channels == 0)
        return;
    Pending entry;
    entry.module = module;
    entry.target = module;
    entry.moduleName = moduleName;
    entry.command = command;
    entry.kind = kind;
    entry.channels = channels;
    // The id lets evaluate tell entries covered by a reading apart from entries queued after that
    // reading was posted.
    entry.id = m_nextId++;
    m_pending.append(entry);
    if (!m_timer.isActive())
        m_timer.start();
}

void SwitchOffCheck::abandon()
{
    // The list is copied and cleared before reporting, so entries that a notTaken slot queues
    // during the loop stay pending.
    const QList<Pending> pending = m_pending;
    m_pending.clear();
    m_timer.stop();
    for (const Pending &entry : pending)
        report(entry, 0, entry.channels);
}

// Posts one reading of every module with channels to confirm. The reading
// runs on the refresh thread, behind the tick that may be under way.
void SwitchOffCheck::poll()
{
    if (m_pending.isEmpty()) {
        m_timer.stop();
        return;
    }
    // While a reading is in flight, timeouts are skipped rather than queued.
    if (m_readingPending)
        return;

    QList<BaseModule *> modules;
    QList<quint64> ids;
    for (const Pending &entry : std::as_const(m_pending)) {
        ids.append(entry.id);
        // Each module is read once, even when several entries name it, and entries whose module is
        // gone are not read.
        if (entry.module && !modules.contains(entry.target))
            modules.append(entry.target);
    }
    m_readingPending = true;
    ModuleAccess *access = &m_access;
    RefreshThread *thread = m_refreshThread;
    // The QPointer lets the delivered function do nothing if this object was destroyed meanwhile.
    QPointer<SwitchOffCheck> self(this);
    m_refreshThread->post([self, access, thread, modules, ids]() -> RefreshThread::Delivery {
        auto readings = std::make_shared<QList<Reading>>();
        for (BaseModule *module : modules) {
            if (thread->cancelled())
                return nullptr;
            Reading reading;
            reading.module = module;
            access->run(*module, [&](BaseModule &target) {
                const quint64 failedBefore = target.failedReads();
                // At most 32 channels are read, matching the width of the quint32 channel mask.
                const int channels = qMin(target.channelNumber(), 32);
                // Channel 0 first: a module that reads its channels in bulk does so on channel 0.
                for (int ch = 0; ch < channels; ++ch) {
                    reading.control.append(target.channelControl(ch));
                    reading.status.append(target.channelStatus(ch));
                }
                // One failed read marks the module's whole reading as failed.
                reading.failed = target.failedReads() != failedBefore;
            });
            readings->append(reading);
        }
        return [self, readings, ids]() {
            if (!self)
                return;
            self->m_readingPending = false;
            self->evaluate(*readings, ids);
        };
    });
}

void SwitchOffCheck::evaluate(const QList<Reading> &readings, const QList<quint64> &ids)
{
    QList<Pending> remaining;
    for (Pending entry : std::as_const(m_pending)) {
        if (!ids.contains(entry.id)) {
            remaining.append(entry);   // came after the reading was posted
            continue;
        }
        if (!entry.module) {
            report(entry, 0, entry.channels);   // the module went away
            continue;
        }
        const Reading *reading = nullptr;
        for (const Reading &candidate : readings) {
            if (candidate.module == entry.target)
                reading = &candidate;
        }
        if (!reading)
            continue;

        const int channels = int(reading->control.size());
        quint32 stillOn = 0;
        quint32 unreadable = 0;
        // If the read failed or returned no channels, every asked channel counts as unreadable.
        if (reading->failed || channels == 0) {
            unreadable = entry.channels;
        } else {
            const quint32 asked = limitedTo(entry.channels, channels);
            for (int ch = 0; ch < channels; ++ch) {
                const quint32 bit = quint32(1) << ch;
                // With asked 0b0110 and channel 2 still on, stillOn becomes 0b0100.
                if ((asked & bit) && !taken(entry.kind, reading->control.at(ch), reading->status.at(ch)))
                    stillOn |= bit;
            }
        }
        if (stillOn == 0 && unreadable == 0)
            continue;   // every channel took the command

        // Channels that took it are not read for it again.
        if (unreadable == 0)
            entry.channels = stillOn;
        // Only readings that still find channels on or unreadable count towards ReadBacks.
        if (++entry.readings >= ReadBacks) {
            report(entry, stillOn, unreadable);
            continue;
        }
        remaining.append(entry);
    }
    m_pending = remaining;
    if (m_pending.isEmpty())
        m_timer.stop();
}

void SwitchOffCheck::report(const Pending &entry, quint32 stillOn, quint32 unreadable)
{
    QStringList sentences;
    if (stillOn) {
        sentences.append(entry.kind == Kind::EmergencyOff
                         ? tr("%1 on %2: %3 did not go into Emergency Off.")
                                   .arg(entry.command, entry.moduleName, ChannelMask::text(stillOn))
                         : tr("%1 on %2: %3 did not switch off.")
                                   .arg(entry.command, entry.moduleName, ChannelMask::text(stillOn)));
    }
    if (unreadable) {
        sentences.append(tr("%1 on %2: %3 could not be read back and may still be on.")
                                 .arg(entry.command, entry.moduleName, ChannelMask::text(unreadable)));
    }
    // When both masks are set, the two sentences are joined with a space into one message.
    emit notTaken(sentences.join(QLatin1Char(' ')));
}
