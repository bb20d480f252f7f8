// Events of a simulated module's channels and the interlock output of the
// 16-bit layout.

#include "simmodule.h"

#include "registerbits.h"

using namespace ModuleBits;

void SimModule::noteEvents(int index)
{
    Channel &channel = m_channels[index];
    const quint32 status = channelStatus(index);
    channel.events |= (status & ~channel.lastStatus & RisingEvents) | (~status & channel.lastStatus & FallingEvents);
    channel.lastStatus = status;
}

quint32 SimModule::eventChannelStatus() const
{
    quint32 status = 0;
    for (int n = 0; n < m_channels.size() && n < 32; ++n)
        if (m_channels.at(n).events & m_channels.at(n).set.eventMask)
            status |= 1u << n;
    return status;
}

void SimModule::clearChannelEvents(int index)
{
    Channel &channel = m_channels[index];
    channel.events = 0;
    channel.tripped = false;
    channel.inputError = false;
    channel.lastStatus = channelStatus(index);
}

void SimModule::clearAllEvents()
{
    m_eventStatus = 0;
    m_eventGroupStatus = 0;
    for (int n = 0; n < m_channels.size(); ++n)
        clearChannelEvents(n);
}

quint32 SimModule::interlockStatus() const
{
    const bool enabled = m_settings.interlockControl & InterlockEnable;
    return (m_settings.interlockControl & InterlockEnable)
            | (m_interlockActive ? InterlockActive : 0)
            | (enabled && !m_interlockActive ? InterlockStandby : 0)
            | (m_settings.interlockControl & InterlockTestLoops);
}

void SimModule::writeInterlockControl(quint32 value)
{
    if (value & InterlockClearRegisters) {
        m_interlockCount = 0;
        m_interlockLastTrigger = 0;
        m_interlockEverTriggered = 0;
    }
    m_settings.interlockControl = value & ~InterlockClearRegisters & 0xFFFF;
}

void SimModule::updateInterlock()
{
    // The interlock output fires when an enabled source is seen on one of the
    // first 16 channels; the last-trigger register holds the kinds seen on the
    // first such channel and that channel's number.
    static const struct
    {
        quint32 source;
        quint32 statusBits;
    } sources[] = {
        { InterlockOnCurrentBounds, IsCurrentBounds },
        { InterlockOnVoltageLimit, IsVoltageLimit },
        { InterlockOnVoltageBounds, IsVoltageBounds },
        { InterlockOnCurrentLimit, IsCurrentLimit },
        { InterlockOnConstantCurrentOrTrip, IsConstantCurrent | IsTrip },
    };
    const quint32 control = m_settings.interlockControl;
    quint32 actual = 0;
    quint32 kinds = 0;
    for (int n = 0; n < m_channels.size() && n < 16; ++n) {
        const quint32 status = channelStatus(n);
        quint32 hit = 0;
        for (const auto &source : sources)
            if ((control & source.source) && (status & source.statusBits))
                hit |= source.source;
        if (hit) {
            if (!actual)
                kinds = hit | quint32(n);
            actual |= 1u << n;
        }
    }
    const bool active = (control & InterlockEnable) && (control & InterlockSources) && actual;
    if (active && !m_interlockActive) {
        ++m_interlockCount;
        m_interlockLastTrigger = kinds;
    }
    m_interlockActive = active;
    m_interlockActualActive = actual;
    m_interlockEverTriggered |= actual;
}
