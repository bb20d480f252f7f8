// The variable (flex) groups of a simulated module: what each kind of group
// makes the module do.
//
// - Set group: whenever the master channel's chosen value or switch is
//   written, the module writes the same to every member (each member under
//   its own limits). With the permanent bit the group goes to the
//   non-volatile memory at once and survives a power cycle; without it a set
//   group is gone after one.
// - Status group: the group event is raised when the watched status bit
//   rises on any member.
// - Monitor group: the same (with MOD0: when the bit falls), and then the
//   group's action: ramp the members down, switch the members off at once, or
//   switch every channel of the module off at once.
// - Timeout group: a member limited by its current set value (isCC) for
//   longer than the timeout takes the group's action and raises the event
//   (simmodulephysics.cpp).
//
// Group events are the bits of the event group status register; with the
// event group mask they raise the module's isEVNTact.

#include "simmodule.h"

#include "registerbits.h"

using namespace ModuleBits;

namespace {

quint32 kindOf(quint32 type)
{
    return type & GroupKindMask;
}

quint32 selectorOf(quint32 type)
{
    return (type >> GroupSelectorShift) & GroupSelectorMask;
}

} // namespace

int SimModule::groupMaster(int group) const
{
    const quint32 type = m_settings.flexType[group];
    if (is32())
        return int((type >> GroupWideShift) & GroupWideMasterMask);
    return int(type & GroupMasterMask);
}

double SimModule::groupTimeout(int group) const
{
    const quint32 type = m_settings.flexType[group];
    const quint32 milliseconds = is32() ? (type >> GroupWideShift) & GroupWideDelayMask : type & GroupDelayMask;
    return double(milliseconds) / 1000;
}

// Which members' watched status bit is set now.
quint32 SimModule::groupWatchedMembers(int group) const
{
    const quint32 bit = 1u << selectorOf(m_settings.flexType[group]);
    const quint32 members = m_settings.flexMember[group];
    quint32 watched = 0;
    for (int n = 0; n < m_channels.size() && n < 32; ++n) {
        if ((members & (1u << n)) && (channelStatus(n) & bit))
            watched |= 1u << n;
    }
    return watched;
}

void SimModule::takeGroupAction(int group, quint32 action)
{
    const quint32 members = m_settings.flexMember[group];
    switch (action) {
    case GroupActionRampDown:
        for (int n = 0; n < m_channels.size() && n < 32; ++n) {
            if (members & (1u << n)) {
                m_channels[n].set.control &= ~ChannelSetOn;
                m_channels[n].overCurrentSince = -1;
            }
        }
        break;
    case GroupActionSwitchOffChannel:
        for (int n = 0; n < m_channels.size() && n < 32; ++n) {
            if (members & (1u << n))
                switchOffAtOnce(n);
        }
        break;
    case GroupActionSwitchOffModule:
        for (int n = 0; n < m_channels.size(); ++n)
            switchOffAtOnce(n);
        break;
    default:
        break;
    }
}

void SimModule::groupWritten(int group)
{
    // Only a bit that rises from now on counts.
    m_groupWatched[group] = groupWatchedMembers(group);

    const quint32 type = m_settings.flexType[group];
    if (kindOf(type) != GroupKindSet || !(type & GroupMode))
        return;
    ModuleSettings stored = m_memory.hasSettings() ? m_memory.settings() : factorySettings();
    stored.flexMember[group] = m_settings.flexMember[group];
    stored.flexType[group] = type;
    m_memory.storeSettings(stored);
}

void SimModule::groupsAtPowerOn()
{
    for (int g = 0; g < ModuleSettings::FlexGroupCount; ++g) {
        const quint32 type = m_settings.flexType[g];
        if ((m_settings.flexMember[g] || type) && kindOf(type) == GroupKindSet && !(type & GroupMode)) {
            m_settings.flexMember[g] = 0;
            m_settings.flexType[g] = 0;
        }
        m_groupWatched[g] = 0;
    }
    for (int g = 0; g < ModuleSettings::FlexGroupCount; ++g)
        m_groupWatched[g] = groupWatchedMembers(g);
}

void SimModule::copyFromMaster(int master, Reg reg)
{
    // The copy selectors a write of this register serves.
    quint32 selector = 0;
    switch (reg) {
    case Reg::ChannelVoltageSet:
        selector = GroupCopyVoltageSet;
        break;
    case Reg::ChannelCurrentSet:
        selector = GroupCopyCurrentSet;
        break;
    case Reg::ChannelVoltageInterlockMax:
        selector = GroupCopyVoltageInterlockMax;
        break;
    case Reg::ChannelCurrentInterlockMax:
        selector = GroupCopyCurrentInterlockMax;
        break;
    case Reg::ChannelVoltageInterlockMin:
        selector = GroupCopyVoltageInterlockMin;
        break;
    case Reg::ChannelCurrentInterlockMin:
        selector = GroupCopyCurrentInterlockMin;
        break;
    case Reg::ChannelControl:
        selector = GroupCopySetOn;      // and GroupCopySetEmergency, below
        break;
    default:
        return;
    }

    const ChannelSettings source = m_channels.at(master).set;
    for (int g = 0; g < ModuleSettings::FlexGroupCount; ++g) {
        const quint32 type = m_settings.flexType[g];
        if (kindOf(type) != GroupKindSet || groupMaster(g) != master)
            continue;
        const quint32 copy = selectorOf(type);
        const bool all = copy == GroupCopyAll;
        const bool controlCopy = copy == GroupCopySetOn || copy == GroupCopySetEmergency;
        if (!all && copy != selector && !(selector == GroupCopySetOn && controlCopy))
            continue;
        const quint32 members = m_settings.flexMember[g];
        for (int n = 0; n < m_channels.size() && n < 32; ++n) {
            if (n == master || !(members & (1u << n)))
                continue;
            ChannelSettings &target = m_channels[n].set;
            switch (reg) {
            case Reg::ChannelVoltageSet:
                writeSetValue(n, &target.voltageSet, source.voltageSet, target.voltageNominal);
                break;
            case Reg::ChannelCurrentSet:
                writeSetValue(n, &target.currentSet, source.currentSet, target.currentNominal);
                break;
            case Reg::ChannelVoltageInterlockMax:
                writeSetValue(n, &target.voltageInterlockMax, source.voltageInterlockMax,
                              1.01f * target.voltageNominal);
                break;
            case Reg::ChannelCurrentInterlockMax:
                writeSetValue(n, &target.currentInterlockMax, source.currentInterlockMax,
                              1.01f * target.currentNominal);
                break;
            case Reg::ChannelVoltageInterlockMin:
                writeSetValue(n, &target.voltageInterlockMin, source.voltageInterlockMin, target.voltageNominal);
                break;
            case Reg::ChannelCurrentInterlockMin:
                writeSetValue(n, &target.currentInterlockMin, source.currentInterlockMin, target.currentNominal);
                break;
            case Reg::ChannelControl: {
                quint32 bits = 0;
                if (all || copy == GroupCopySetOn)
                    bits |= ChannelSetOn;
                if (all || copy == GroupCopySetEmergency)
                    bits |= ChannelSetEmergency;
                writeChannelControl(n, (target.control & ~bits) | (source.control & bits));
                break;
            }
            default:
                break;
            }
        }
    }
}

void SimModule::groupsAfterWrite(Reg reg, int index)
{
    if (reg == Reg::FlexMember || reg == Reg::FlexType)
        groupWritten(index);
    else if (index >= 0 && index < m_channels.size())
        copyFromMaster(index, reg);
}

void SimModule::advanceGroups()
{
    for (int g = 0; g < ModuleSettings::FlexGroupCount; ++g) {
        const quint32 type = m_settings.flexType[g];
        const quint32 kind = kindOf(type);
        if (kind != GroupKindStatus && kind != GroupKindMonitor) {
            m_groupWatched[g] = 0;
            continue;
        }
        const quint32 watched = groupWatchedMembers(g);
        const quint32 before = m_groupWatched[g];
        m_groupWatched[g] = watched;
        const bool falling = kind == GroupKindMonitor && (type & GroupMode);
        const quint32 changed = falling ? before & ~watched : watched & ~before;
        if (!changed)
            continue;
        m_eventGroupStatus |= 1u << g;
        if (kind == GroupKindMonitor) {
            takeGroupAction(g, (type >> GroupActionShift) & GroupActionMask);
            m_groupWatched[g] = groupWatchedMembers(g);
        }
    }
}
