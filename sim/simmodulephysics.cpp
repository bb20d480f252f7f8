// The channel physics of a simulated module: ramps, current regulation,
// trips and delayed actions, and the status words that report them.

#include "simmodule.h"

#include "registerbits.h"

#include <algorithm>
#include <cmath>

using namespace ModuleBits;

namespace {

// A save that failed is tried again this often, seconds.
constexpr double SaveRetryInterval = 1.0;

} // namespace

// Returns a uniform random offset between -amplitude and +amplitude from the module's own
// generator, or exactly 0 when noise is switched off or the amplitude is zero or negative.
float SimModule::noise(double amplitude)
{
    if (amplitude <= 0 || !m_noise)
        return 0;
    std::uniform_real_distribution<double> spread(-amplitude, amplitude);
    return float(spread(m_random));
}

bool SimModule::killEnabled() const
{
    return m_settings.control & ControlKillEnable;
}

// A channel counts as active while it is on, still ramping, or holds any voltage above 0; advance
// uses this to hold off or cancel a stop request.
bool SimModule::anyChannelActive() const
{
    for (const Channel &channel : m_channels)
        if (channel.on || channel.ramping || channel.voltage > 0)
            return true;
    return false;
}

// Drops the output to 0 V without a ramp and clears every running state of the channel.
void SimModule::switchOffAtOnce(int index)
{
    Channel &channel = m_channels[index];
    channel.voltage = 0;
    channel.on = false;
    channel.ramping = false;
    channel.constantCurrent = false;
    channel.overCurrentSince = -1;
    // Clearing the set-on bit matters: without it the next advanceChannel would see wantOn again
    // and ramp the channel straight back up.
    channel.set.control &= ~ChannelSetOn;
}

// Picks the lowest-numbered timeout group that has this channel as a member, or -1 if none does;
// only that one group's timeout and action apply.
int SimModule::delayedTripGroup(int channel) const
{
    for (int g = 0; g < ModuleSettings::FlexGroupCount; ++g) {
        if ((m_settings.flexType[g] & GroupKindMask) == GroupKindTimeout
                && (m_settings.flexMember[g] & (1u << channel)))
            return g;
    }
    return -1;
}

void SimModule::fireDelayedTrip(int index, int group)
{
    const quint32 action = (m_settings.flexType[group] >> GroupActionShift) & GroupActionMask;
    // With no action the group neither trips the channel nor raises its event, and
    // overCurrentSince stays set, so the timeout is checked again on every advance.
    if (action == GroupActionNone)
        return;
    takeGroupAction(group, action);
    m_channels[index].tripped = true;
    m_eventGroupStatus |= 1u << group;
}

void SimModule::advanceChannel(int index, double from, double to)
{
    Channel &channel = m_channels[index];
    const ChannelDescription &hardware = m_description.channels.at(index);
    // The channel may be on only if switched on, not in emergency, not inhibited, with the safety
    // loop closed and the module not in stop.
    const bool wantOn = (channel.set.control & ChannelSetOn) && !(channel.set.control & ChannelSetEmergency)
            && !m_inhibits.at(index) && !m_safetyLoopOpen && !m_inStop;
    // An inhibit or an open safety loop cuts the voltage at once; the other reasons for off
    // (set-on cleared, emergency, stop) leave the voltage to ramp down to 0.
    if (!wantOn && (m_inhibits.at(index) || m_safetyLoopOpen) && channel.on)
        switchOffAtOnce(index);
    channel.on = wantOn;

    // Hardware limits are percentages of the channel's nominal values, e.g. a limit of 80 on a
    // 3000 V channel caps the target at 2400 V.
    const double voltageLimit = m_description.voltageLimit / 100 * hardware.voltageNominal;
    const double currentLimit = m_description.currentLimit / 100 * hardware.currentNominal;
    double target = channel.on ? std::min(double(channel.set.voltageSet), voltageLimit) : 0;
    const double currentAvailable = std::min(double(channel.set.currentSet), currentLimit);
    // The voltage at which the load draws the available current, e.g. 1 mA into 1 MΩ gives 1000 V;
    // a higher target is cut down to it and the channel is current limited.
    const double constantCurrentVoltage = currentAvailable * m_loads.at(index);
    const bool overCurrent = channel.on && target > constantCurrentVoltage;
    if (overCurrent)
        target = constantCurrentVoltage;

    // Ramp rate in V/s is the ramp speed as a percentage of nominal per second, e.g. 10 % of 3000
    // V is 300 V/s; the floor of 1e-9 keeps the division below away from zero.
    const double rate = std::max(1e-9, double(m_settings.voltageRampSpeed) / 100 * channel.set.voltageNominal);
    const double distance = target - channel.voltage;
    // An interval that runs backwards gives a zero step, so nothing moves.
    const double step = rate * std::max(0.0, to - from);
    double reachedAt = -1;
    if (std::fabs(distance) <= step) {
        // The moment within the interval the target was reached, e.g. from 10 s with 150 V to go
        // at 300 V/s gives 10.5 s; it dates the start of current limiting precisely.
        reachedAt = from + std::fabs(distance) / rate;
        channel.voltage = target;
    } else {
        channel.voltage += distance > 0 ? step : -step;
    }
    channel.ramping = channel.voltage != target;
    // Constant current is only reported once the ramp has settled at the reduced target.
    channel.constantCurrent = overCurrent && !channel.ramping;

    if (!channel.constantCurrent) {
        channel.overCurrentSince = -1;
        return;
    }
    if (channel.overCurrentSince < 0)
        channel.overCurrentSince = reachedAt >= 0 ? reachedAt : from;
    // A timeout group takes precedence over kill: with a group the channel waits out the timeout,
    // without one kill trips it at once, and with neither it stays current limited.
    const int group = delayedTripGroup(index);
    if (group >= 0) {
        if (to - channel.overCurrentSince >= groupTimeout(group))
            fireDelayedTrip(index, group);
    } else if (killEnabled()) {
        switchOffAtOnce(index);
        channel.tripped = true;
    }
}

void SimModule::advance(double now)
{
    if (!m_powered)
        return;
    // Taking the earlier of the two times means a clock that steps backwards yields a zero-length
    // interval.
    const double from = std::min(m_lastAdvance, now);

    // A save the non-volatile memory refuses does not complete: the save bit
    // stays set and the module tries again, as long as it has power.
    if (m_savingUntil >= 0 && now >= m_savingUntil)
        m_savingUntil = completeSave() ? -1 : now + SaveRetryInterval;

    // Any active channel cancels a pending stop and restarts its wait; once all are inactive, stop
    // is entered after m_stopDelay seconds counted from the interval start.
    if (m_settings.control & ControlStopRequest) {
        if (anyChannelActive()) {
            m_inStop = false;
            m_stopRequestedSince = -1;
        } else if (!m_inStop && !m_refusingStop) {
            if (m_stopRequestedSince < 0)
                m_stopRequestedSince = from;
            if (now - m_stopRequestedSince >= m_stopDelay)
                m_inStop = true;
        }
    }
    const bool special = m_inStop && (m_settings.control & ControlSpecialRequest) && !m_refusingSpecial;
    // The firmware loader is entered once, on the step into special mode, and is then advanced on
    // every call.
    if (special && !m_special)
        m_firmwareLoader.enter();
    m_special = special;
    m_firmwareLoader.advance(now);

    // Channels are advanced and their events noted first, so the groups, module events and
    // interlock below all see this interval's final states; the interlock exists only in the
    // 16-bit layout.
    for (int n = 0; n < m_channels.size(); ++n) {
        advanceChannel(n, from, now);
        noteEvents(n);
    }
    advanceGroups();
    noteModuleEvents();
    if (!is32())
        updateInterlock(now);
    m_lastAdvance = now;
}

// Recomputed from the channel's state on every call.
quint32 SimModule::channelStatus(int index) const
{
    const Channel &channel = m_channels.at(index);
    const ChannelDescription &hardware = m_description.channels.at(index);
    quint32 status = m_description.positive ? IsPositive : 0;
    if (channel.inputError)
        status |= IsInputError;
    if (channel.on)
        status |= IsOn;
    if (channel.ramping)
        status |= IsRamping;
    if (channel.set.control & ChannelSetEmergency)
        status |= IsEmergency;
    // Constant current and constant voltage exclude each other, and neither is reported while
    // ramping.
    if (channel.on && channel.constantCurrent)
        status |= IsConstantCurrent;
    if (channel.on && !channel.ramping && !channel.constantCurrent)
        status |= IsConstantVoltage;
    // Bounds are checked only on a settled channel, with the current taken as voltage over load; a
    // zero interlock level disables that side. Symmetric example: set 1000 V, level 10 V, measured
    // 1015 V is out.
    if (channel.on && !channel.ramping) {
        // Symmetric bounds lie around the set value; asymmetric ones are an upper and a lower interlock level.
        const double voltage = channel.voltage;
        const double current = voltage / m_loads.at(index);
        const ChannelSettings &set = channel.set;
        bool voltageOut = false;
        if (set.control & ChannelAsymmetricVoltageBounds)
            voltageOut = (set.voltageInterlockMax > 0 && voltage > set.voltageInterlockMax)
                    || (set.voltageInterlockMin > 0 && voltage < set.voltageInterlockMin);
        else
            voltageOut = set.voltageInterlockMax > 0 && std::fabs(voltage - set.voltageSet) > set.voltageInterlockMax;
        bool currentOut = false;
        if (set.control & ChannelAsymmetricCurrentBounds)
            currentOut = (set.currentInterlockMax > 0 && current > set.currentInterlockMax)
                    || (set.currentInterlockMin > 0 && current < set.currentInterlockMin);
        else
            currentOut = set.currentInterlockMax > 0 && std::fabs(current - set.currentSet) > set.currentInterlockMax;
        if (voltageOut)
            status |= IsVoltageBounds;
        if (currentOut)
            status |= IsCurrentBounds;
    }
    if (m_inhibits.at(index))
        status |= IsExternalInhibit;
    if (channel.tripped)
        status |= IsTrip;
    // The limit bits flag a set value above the hardware limit; the 1e-6 relative margin keeps
    // float rounding of a value exactly at the limit from setting them.
    if (channel.set.currentSet > m_description.currentLimit / 100 * hardware.currentNominal * (1 + 1e-6))
        status |= IsCurrentLimit;
    if (channel.set.voltageSet > m_description.voltageLimit / 100 * hardware.voltageNominal * (1 + 1e-6))
        status |= IsVoltageLimit;
    return status;
}

quint32 SimModule::moduleStatus() const
{
    const quint32 notGood = moduleConditionsNotGood();
    quint32 status = 0;
    if (!(notGood & EventSafetyLoopNotGood))
        status |= StatusSafetyLoopGood;
    if (!(notGood & EventSupplyNotGood))
        status |= StatusSupplyGood;
    if (!(notGood & EventTemperatureNotGood))
        status |= StatusTemperatureGood;
    if (notGood & EventServiceNeeded)
        status |= StatusServiceNeeded;
    if (m_settings.control & ControlSetAdjust)
        status |= StatusAdjusting;
    if (m_inStop)
        status |= StatusStop;
    if (m_special)
        status |= StatusSpecialMode;
    bool sumError = false;
    bool ramping = false;
    for (int n = 0; n < m_channels.size(); ++n) {
        sumError = sumError || (channelStatus(n) & SumErrorBits);
        ramping = ramping || m_channels.at(n).ramping;
    }
    if (!sumError)
        status |= StatusNoSumError;
    // Module good needs no sum error and good safety loop, supply and temperature; a pending
    // service request does not spoil it.
    if (!sumError && !(notGood & (EventSafetyLoopNotGood | EventSupplyNotGood | EventTemperatureNotGood)))
        status |= StatusModuleGood;
    if (!ramping)
        status |= StatusNoRamp;
    // The event-active bit is raised by any unmasked module, channel or group event.
    if ((m_eventStatus & m_settings.eventMask) || (eventChannelStatus() & m_settings.eventChannelMask)
            || (m_eventGroupStatus & m_settings.eventGroupMask))
        status |= StatusEventActive;
    if (killEnabled())
        status |= StatusKillEnable;
    return status & wordMask();
}
