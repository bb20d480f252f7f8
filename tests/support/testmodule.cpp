/*
 * Implements the write side of the test module. Each mutating call first appends its name and
 * arguments to calls through record, then updates the public fields that the inline getters in the
 * header read back. Per-channel calls go through at, which maps an index outside channels onto a
 * scratch channel that is reset on every such access, so stray writes vanish and stray reads see
 * defaults. Delayed trip settings live in flexMember and flexType, in the group whose number
 * equals the channel, and are decoded from the type word on read.
 */
#include "testmodule.h"

namespace {
// Formats in lower case without padding, e.g. 255 as "0xff" and 0 as "0x0"; expected call strings
// in tests must use the same form.
QString hex(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 0, 16);
}
}

TestModule::TestModule(const QString &firmwareName, int serialNumber, int channelCount,
                       float voltageNominal, float currentNominal)
    : m_serialNumber(serialNumber)
{
    m_firmwareName = firmwareName;
    setDeviceClass(firmwareName);
    // The vector's size is what channelNumber reports; a count of 0 gives a module without
    // channels, for which every per-channel call falls to the scratch channel.
    channels.resize(channelCount);
    for (Channel &channel : channels) {
        channel.voltageNominal = voltageNominal;
        channel.currentNominal = currentNominal;
        // Hardware nominal values are set only here; setChannelVoltageNominal and
        // setChannelCurrentNominal change the plain nominal fields, so the two can differ after
        // such a write.
        channel.voltageHardwareNominal = voltageNominal;
        channel.currentHardwareNominal = currentNominal;
    }
}

QStringList TestModule::callsOf(const QString &prefix) const
{
    QStringList matching;
    // Keeps the recorded order; a prefix ending in "(" such as "setAllChannelsVoltageSet(" avoids
    // matching a longer name that shares the start.
    for (const QString &call : calls) {
        if (call.startsWith(prefix))
            matching.append(call);
    }
    return matching;
}

TestModule::Channel &TestModule::at(int channel)
{
    // Both negative and too large indices land here. The scratch channel is reset before it is
    // returned, so a value written through an out-of-range index is lost at the next out-of-range
    // access, and reads always see the defaults of Channel.
    if (channel < 0 || channel >= channels.size()) {
        m_outOfRange = Channel();
        return m_outOfRange;
    }
    return channels[channel];
}

void TestModule::record(const QString &call)
{
    // Every setter calls this before changing any field, so a call is logged even when the write
    // has no effect, as with ignoreChannelControlWrites or an out-of-range channel.
    calls.append(call);
}

void TestModule::setAdcSamplesPerSecond(quint32 sps)
{
    record(QStringLiteral("setAdcSamplesPerSecond(%1)").arg(sps));
    adcRate = sps;
}

void TestModule::setDigitalFilter(quint32 value)
{
    record(QStringLiteral("setDigitalFilter(%1)").arg(value));
    filter = value;
}

void TestModule::setVoltageRampSpeed(float vramp)
{
    record(QStringLiteral("setVoltageRampSpeed(%1)").arg(vramp));
    voltageRamp = vramp;
}

void TestModule::setCurrentRampSpeed(float iramp)
{
    record(QStringLiteral("setCurrentRampSpeed(%1)").arg(iramp));
    currentRamp = iramp;
}

void TestModule::setRestartTime(quint32 restartTime)
{
    record(QStringLiteral("setRestartTime(%1)").arg(restartTime));
    moduleRestartTime = restartTime;
}

void TestModule::setFineAdjustmentOn(bool on)
{
    // A bool is formatted as 1 or 0.
    record(QStringLiteral("setFineAdjustmentOn(%1)").arg(on));
    fineAdjustment = on;
}

void TestModule::setChannelExternalMeasurementEnabled(int channel, bool enabled)
{
    // Only recorded: no field holds these measurement settings, multiplexing or the resistor, so
    // nothing reads them back.
    record(QStringLiteral("setChannelExternalMeasurementEnabled(%1,%2)").arg(channel).arg(enabled));
}

void TestModule::setChannelRippleMeasurementEnabled(int channel, bool enabled)
{
    record(QStringLiteral("setChannelRippleMeasurementEnabled(%1,%2)").arg(channel).arg(enabled));
}

void TestModule::setChannelBothMeasurementsEnabled(int channel, bool enabled)
{
    record(QStringLiteral("setChannelBothMeasurementsEnabled(%1,%2)").arg(channel).arg(enabled));
}

void TestModule::doMultiplex()
{
    record(QStringLiteral("doMultiplex()"));
}

void TestModule::setResistor(int resistor)
{
    record(QStringLiteral("setResistor(%1)").arg(resistor));
}

void TestModule::setEventStatus(quint32 status)
{
    // Only recorded: eventStatus() returns 0 whatever was written here, and the clear calls below
    // change no field either.
    record(QStringLiteral("setEventStatus(%1)").arg(hex(status)));
}

void TestModule::clearEventStatus()
{
    record(QStringLiteral("clearEventStatus()"));
}

void TestModule::clearEventChannelStatus()
{
    record(QStringLiteral("clearEventChannelStatus()"));
}

void TestModule::setEventChannelMask(quint32 mask)
{
    record(QStringLiteral("setEventChannelMask(%1)").arg(hex(mask)));
    moduleEventChannelMask = mask;
}

void TestModule::setEventGroupMask(quint32 mask)
{
    record(QStringLiteral("setEventGroupMask(%1)").arg(hex(mask)));
    moduleEventGroupMask = mask;
}

void TestModule::clearEventGroupStatus()
{
    record(QStringLiteral("clearEventGroupStatus()"));
}

void TestModule::setEventMask(quint32 mask)
{
    record(QStringLiteral("setEventMask(%1)").arg(hex(mask)));
    moduleEventMask = mask;
}

void TestModule::setControl(quint32 control)
{
    record(QStringLiteral("setControl(%1)").arg(hex(control)));
    moduleControl = control;
}

void TestModule::doClear()
{
    record(QStringLiteral("doClear()"));
}

void TestModule::setKillEnable(bool enable)
{
    record(QStringLiteral("setKillEnable(%1)").arg(enable));
    // Changes only bit 0x4000 and keeps the rest of the control word; setControl overwrites the
    // whole word, that bit included, so killEnable follows whichever came last. E.g. control
    // 0x0001 with enable true becomes 0x4001.
    moduleControl = enable ? (moduleControl | 0x4000) : (moduleControl & ~0x4000u);
}

void TestModule::setSelectedChannelsOn(quint32 mask)
{
    record(QStringLiteral("setSelectedChannelsOn(%1)").arg(hex(mask)));
    // Bit n of the mask selects channel n; bits beyond the last channel are ignored. E.g. mask 0x5
    // on four channels sets bit 0x8 in the control words of channels 0 and 2 only.
    for (int n = 0; n < channels.size(); ++n) {
        if (mask & (1u << n))
            channels[n].control |= 0x8;
    }
}

void TestModule::setSelectedChannelsOff(quint32 mask)
{
    record(QStringLiteral("setSelectedChannelsOff(%1)").arg(hex(mask)));
    // Clears bit 0x8 of each selected channel, the same bit setChannelOff clears.
    for (int n = 0; n < channels.size(); ++n) {
        if (mask & (1u << n))
            channels[n].control &= ~0x8u;
    }
}

void TestModule::setSelectedChannelsEmergencyOff(quint32 mask)
{
    record(QStringLiteral("setSelectedChannelsEmergencyOff(%1)").arg(hex(mask)));
    // Bit 0x20 is the one setChannelEmergencyOff sets and clearChannelEmergencyOff clears.
    for (int n = 0; n < channels.size(); ++n) {
        if (mask & (1u << n))
            channels[n].control |= 0x20;
    }
}

void TestModule::clearSelectedChannelsEmergencyOff(quint32 mask)
{
    record(QStringLiteral("clearSelectedChannelsEmergencyOff(%1)").arg(hex(mask)));
    for (int n = 0; n < channels.size(); ++n) {
        if (mask & (1u << n))
            channels[n].control &= ~0x20u;
    }
}

void TestModule::setAllChannelsVoltageSet(float vset)
{
    // Tests compare whole call strings, e.g. "setAllChannelsVoltageSet(0.45)" for a 0.45f demand,
    // so the form of this text must stay as it is.
    record(QStringLiteral("setAllChannelsVoltageSet(%1)").arg(vset));
    for (Channel &channel : channels)
        channel.voltageSet = vset;
}

void TestModule::setAllChannelsCurrentSet(float iset)
{
    record(QStringLiteral("setAllChannelsCurrentSet(%1)").arg(iset));
    for (Channel &channel : channels)
        channel.currentSet = iset;
}

void TestModule::setAllChannelsDelayedTripAction(OutputSupervisionAction action, int delay)
{
    // Only recorded: unlike setChannelDelayedTripAction it writes no flex group, so what
    // channelDelayedTripEnabled returns stays as it was.
    record(QStringLiteral("setAllChannelsDelayedTripAction(%1,%2)").arg(int(action)).arg(delay));
}

void TestModule::setAllChannelsInhibitAction(OutputSupervisionAction action)
{
    record(QStringLiteral("setAllChannelsInhibitAction(%1)").arg(int(action)));
    for (Channel &channel : channels)
        channel.inhibitAction = action;
}

void TestModule::setChannelEventStatus(int channel, quint32 status)
{
    record(QStringLiteral("setChannelEventStatus(%1,%2)").arg(channel).arg(hex(status)));
    // Writing a bit clears it rather than setting it: status 0x2 on an event status of 0x6 leaves
    // 0x4.
    at(channel).eventStatus &= ~status;
}

void TestModule::clearChannelEventStatus(int channel)
{
    record(QStringLiteral("clearChannelEventStatus(%1)").arg(channel));
    at(channel).eventStatus = 0;
}

void TestModule::setChannelEventMask(int channel, quint32 mask)
{
    record(QStringLiteral("setChannelEventMask(%1,%2)").arg(channel).arg(hex(mask)));
    at(channel).eventMask = mask;
}

void TestModule::setChannelControl(int channel, quint32 control)
{
    record(QStringLiteral("setChannelControl(%1,%2)").arg(channel).arg(hex(control)));
    // The call is recorded either way; with ignoreChannelControlWrites set the word stays, while
    // setChannelOn, setChannelOff and the emergency-off calls still change their bits.
    if (!ignoreChannelControlWrites)
        at(channel).control = control;
}

void TestModule::setChannelOn(int channel)
{
    record(QStringLiteral("setChannelOn(%1)").arg(channel));
    // Sets one bit and leaves the others of the control word.
    at(channel).control |= 0x8;
}

void TestModule::setChannelOff(int channel)
{
    record(QStringLiteral("setChannelOff(%1)").arg(channel));
    at(channel).control &= ~0x8u;
}

void TestModule::setChannelEmergencyOff(int channel)
{
    record(QStringLiteral("setChannelEmergencyOff(%1)").arg(channel));
    at(channel).control |= 0x20;
}

void TestModule::clearChannelEmergencyOff(int channel)
{
    record(QStringLiteral("clearChannelEmergencyOff(%1)").arg(channel));
    at(channel).control &= ~0x20u;
}

void TestModule::setChannelVoltageSet(int channel, float vset)
{
    record(QStringLiteral("setChannelVoltageSet(%1,%2)").arg(channel).arg(vset));
    at(channel).voltageSet = vset;
}

void TestModule::setChannelCurrentSet(int channel, float iset)
{
    record(QStringLiteral("setChannelCurrentSet(%1,%2)").arg(channel).arg(iset));
    at(channel).currentSet = iset;
}

void TestModule::setChannelVoltageInterlockMaxSet(int channel, float ilkmax)
{
    record(QStringLiteral("setChannelVoltageInterlockMaxSet(%1,%2)").arg(channel).arg(ilkmax));
    at(channel).voltageInterlockMax = ilkmax;
}

void TestModule::setChannelVoltageInterlockMinSet(int channel, float ilkmin)
{
    record(QStringLiteral("setChannelVoltageInterlockMinSet(%1,%2)").arg(channel).arg(ilkmin));
    at(channel).voltageInterlockMin = ilkmin;
}

void TestModule::setChannelCurrentInterlockMaxSet(int channel, float ilkmax)
{
    record(QStringLiteral("setChannelCurrentInterlockMaxSet(%1,%2)").arg(channel).arg(ilkmax));
    at(channel).currentInterlockMax = ilkmax;
}

void TestModule::setChannelCurrentInterlockMinSet(int channel, float ilkmin)
{
    record(QStringLiteral("setChannelCurrentInterlockMinSet(%1,%2)").arg(channel).arg(ilkmin));
    at(channel).currentInterlockMin = ilkmin;
}

void TestModule::setChannelVoltageNominal(int channel, float maxset)
{
    record(QStringLiteral("setChannelVoltageNominal(%1,%2)").arg(channel).arg(maxset));
    // Only the plain nominal changes; channelVoltageHardwareNominal still returns the
    // constructor's value.
    at(channel).voltageNominal = maxset;
}

void TestModule::setChannelCurrentNominal(int channel, float maxset)
{
    record(QStringLiteral("setChannelCurrentNominal(%1,%2)").arg(channel).arg(maxset));
    at(channel).currentNominal = maxset;
}

bool TestModule::channelDelayedTripEnabled(int channel)
{
    // Both bits of 0xC000 in the type word must be set; a type written through setFlexGroup
    // without them reads as no delayed trip.
    return (flexGroupType(channel) & 0xC000) == 0xC000;
}

bool TestModule::channelDelayedTripRampDown(int channel)
{
    // Bits 12 and 13 hold the action written by setChannelDelayedTripAction; whether the trip is
    // enabled is not checked here.
    return ((flexGroupType(channel) >> 12) & 0x3) == RampDownChannel;
}

int TestModule::channelDelayedTripTime(int channel)
{
    // The low twelve bits hold the delay, 0 to 4095; -1 means the trip is disabled.
    return channelDelayedTripEnabled(channel) ? int(flexGroupType(channel) & 0xFFF) : -1;
}

void TestModule::setChannelDelayedTripAction(int channel, OutputSupervisionAction action, int delay)
{
    record(QStringLiteral("setChannelDelayedTripAction(%1,%2,%3)").arg(channel).arg(int(action)).arg(delay));
    // Only 32 flex groups exist, so a channel outside 0 to 31 is recorded but nothing is stored.
    if (channel < 0 || channel >= 32)
        return;
    // Emptying the group makes the trip read as disabled and its time as -1.
    if (action == IgnoreFailure) {
        flexMember[channel] = 0;
        flexType[channel] = 0;
    } else {
        flexMember[channel] = 1u << channel;
        // The member list names only this channel. E.g. an action of value 1 with delay 300 gives
        // 0xC000 | 0x1000 | 0x12C = 0xD12C; a delay of 5000 keeps only 5000 & 0xFFF = 904.
        flexType[channel] = 0xC000 | (quint32(action) << 12) | (quint32(delay) & 0xFFF);
    }
}

void TestModule::setChannelInhibitAction(int channel, OutputSupervisionAction action)
{
    record(QStringLiteral("setChannelInhibitAction(%1,%2)").arg(channel).arg(int(action)));
    at(channel).inhibitAction = action;
}

void TestModule::SetModuleIlkOutControl(quint32 control)
{
    record(QStringLiteral("SetModuleIlkOutControl(%1)").arg(hex(control)));
    ilkOutControl = control;
}

void TestModule::setFlexGroup(int group, quint32 member, quint32 type)
{
    // The two-string arg fills %2 with the member and %3 with the type.
    record(QStringLiteral("setFlexGroup(%1,%2,%3)").arg(group).arg(hex(member), hex(type)));
    // Groups outside 0 to 31 are recorded only.
    if (group < 0 || group >= 32)
        return;
    flexMember[group] = member;
    flexType[group] = type;
}

quint32 TestModule::flexGroupMemberList(int group)
{
    // Out-of-range groups read as 0: an empty member list and a type without the delayed trip
    // bits.
    return group >= 0 && group < 32 ? flexMember[group] : 0;
}

quint32 TestModule::flexGroupType(int group)
{
    return group >= 0 && group < 32 ? flexType[group] : 0;
}
