// Events of a simulated module and its channels, the conditions behind the
// module events, and the interlock output of the 16-bit layout.

#include "simmodule.h"

#include "registerbits.h"

#include <cmath>

using namespace ModuleBits;

namespace {

// Where the watched conditions turn bad.
constexpr double TemperatureLowest = 0.0;       // degrees Celsius, good from here ...
constexpr double TemperatureHighest = 55.0;     // ... up to here
constexpr double SupplyTolerance = 0.05;        // a supply is good within 5 % of its nominal voltage
constexpr double SupplyP5Nominal = 5.0;
constexpr double SupplyP12Nominal = 12.0;
constexpr double SupplyN12Nominal = -12.0;
constexpr double TemperatureReadable = 1000.0;  // the control tool takes -1000 ... 1000 degrees
constexpr double SupplyReadable = 100.0;        // and -100 ... 100 V

// Interlock test loops: one loop every period, each holding the output active for the pulse length.
constexpr double TestLoopPeriod = 0.5;          // seconds
constexpr double TestPulseLength = 0.25;

bool supplyGood(double volts, double nominal)
{
    return std::fabs(volts - nominal) <= SupplyTolerance * std::fabs(nominal);
}

} // namespace

// ---- module events ---------------------------------------------------------

quint32 SimModule::moduleConditionsNotGood() const
{
    quint32 bad = 0;
    if (!(m_temperature >= TemperatureLowest && m_temperature <= TemperatureHighest))
        bad |= EventTemperatureNotGood;
    if (!supplyGood(m_supplyP5, SupplyP5Nominal) || !supplyGood(m_supplyP12, SupplyP12Nominal)
            || !supplyGood(m_supplyN12, SupplyN12Nominal))
        bad |= EventSupplyNotGood;
    if (m_safetyLoopOpen)
        bad |= EventSafetyLoopNotGood;
    if (m_serviceNeeded)
        bad |= EventServiceNeeded;
    return bad;
}

void SimModule::noteModuleEvents()
{
    // An event is raised once, when its condition turns bad; clearing it while
    // the condition lasts leaves it clear.
    const quint32 bad = moduleConditionsNotGood();
    m_eventStatus |= bad & ~m_lastConditionsNotGood;
    m_lastConditionsNotGood = bad;
}

bool SimModule::setTemperature(double celsius, double now, QString *why)
{
    if (!std::isfinite(celsius) || std::fabs(celsius) > TemperatureReadable) {
        *why = QStringLiteral("%1 is not a temperature of -1000 to 1000 degrees Celsius").arg(celsius);
        return false;
    }
    advance(now);
    m_temperature = celsius;
    advance(now);
    return true;
}

bool SimModule::setSupply(Supply supply, double volts, double now, QString *why)
{
    if (!std::isfinite(volts) || std::fabs(volts) > SupplyReadable) {
        *why = QStringLiteral("%1 is not a supply voltage of -100 to 100 V").arg(volts);
        return false;
    }
    advance(now);
    (supply == Supply::P5 ? m_supplyP5 : supply == Supply::P12 ? m_supplyP12 : m_supplyN12) = volts;
    advance(now);
    return true;
}

void SimModule::setSafetyLoopOpen(bool open, double now)
{
    advance(now);
    m_safetyLoopOpen = open;
    // An open safety loop takes the high voltage off at once; closing it switches nothing on.
    if (open && m_powered) {
        for (int n = 0; n < m_channels.size(); ++n)
            switchOffAtOnce(n);
    }
    advance(now);
}

void SimModule::setServiceNeeded(bool needed, double now)
{
    advance(now);
    m_serviceNeeded = needed;
    advance(now);
}

// ---- channel events --------------------------------------------------------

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

// ---- interlock output -------------------------------------------------------

quint32 SimModule::interlockStatus() const
{
    const bool enabled = m_settings.interlockControl & InterlockEnable;
    const bool active = m_interlockActive || m_testPulse;
    return (m_settings.interlockControl & InterlockEnable)
            | (active ? InterlockActive : 0)
            | (enabled && !active ? InterlockStandby : 0)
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
    // The test-loop field asks for that many test triggers, starting now.
    m_testLoops = value & InterlockTestLoops;
    m_testLoopsStart = -1;
    m_testLoopsFired = 0;
    m_testPulse = false;
}

void SimModule::updateInterlock(double now)
{
    // Test loops run while the output is enabled. Each loop counts as a
    // trigger of its own kind and holds the output active for a moment; the
    // test-loop field of the control and status registers counts the loops
    // still to come, and reads 0 when the test is over.
    m_testPulse = false;
    if (m_testLoops && !(m_settings.interlockControl & InterlockEnable)) {
        m_testLoops -= m_testLoopsFired;    // a disabled output holds the remaining loops
        m_testLoopsStart = -1;
        m_testLoopsFired = 0;
    } else if (m_testLoops) {
        if (m_testLoopsStart < 0)
            m_testLoopsStart = now;
        const double elapsed = now - m_testLoopsStart;
        const quint32 begun = quint32(std::min<double>(m_testLoops, std::floor(elapsed / TestLoopPeriod) + 1));
        for (; m_testLoopsFired < begun; ++m_testLoopsFired) {
            ++m_interlockCount;
            m_interlockLastTrigger = InterlockTriggerTest;
        }
        if (elapsed >= (m_testLoops - 1) * TestLoopPeriod + TestPulseLength) {
            m_testLoops = 0;
            m_testLoopsStart = -1;
            m_testLoopsFired = 0;
        } else {
            m_testPulse = elapsed - (m_testLoopsFired - 1) * TestLoopPeriod < TestPulseLength;
        }
    }
    m_settings.interlockControl = (m_settings.interlockControl & ~InterlockTestLoops)
            | ((m_testLoops - m_testLoopsFired) & InterlockTestLoops);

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
