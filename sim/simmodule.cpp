/*
 * Simulates one high-voltage module behind its VME window. The constructor builds the register map
 * (the 32-bit layout for device class 29, else the 16-bit one), the decoder over that map, the
 * non-volatile memory and the firmware loader, then loads the stored state. read16 and write16
 * refuse a cycle when the module is off, hung, or the offset is odd or outside the window.
 * Otherwise they bring the module up to the cycle's time and pass the cycle either to the firmware
 * loader (the record window in special mode) or to the decoder, which is handed this module.
 * writeRegister stores a value and then updates the groups. Set values live per channel and reach
 * the non-volatile memory only through completeSave; powerOn reads them back. The control tool's
 * faults change per-channel vectors that are sized once in the constructor.
 */
#include "simmodule.h"

#include "registerbits.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace ModuleBits;

namespace {

// Timing of the module's own procedures, seconds.
constexpr double SaveDuration = 0.4;

} // namespace

SimModule::SimModule(const ModuleDescription &description, const QString &stateFile)
    : m_description(description)
    , m_map(description.deviceClass == 29 ? RegisterMap::Layout::Bits32 : RegisterMap::Layout::Bits16,
            description.channelCount)
    , m_decoder(&m_map)
    , m_memory(stateFile, description.serialNumber)
    , m_firmwareLoader(&m_memory, m_map.recordWindowSize(), description.deviceClass == 29)
    , m_random(description.serialNumber + 1)
{
    // One entry per described channel: the load starts at the described value, and the inhibit and
    // the two refusals start off. powerOn never resets these vectors, so faults outlive a power
    // cycle.
    for (const ChannelDescription &channel : m_description.channels) {
        m_loads.append(channel.load);
        m_inhibits.append(false);
        m_refusingControl.append(false);
        m_refusingSetValues.append(false);
    }
    // The memory checks its stored state against these limits. The description's base address is
    // the one it falls back on.
    NonVolatileMemory::Limits limits;
    limits.windowSize = m_map.windowSize();
    limits.wordMask = wordMask();
    limits.factory = factorySettings();
    m_memory.load(m_description.baseAddress, limits);
}

void SimModule::refuseStoredBaseAddress(const QString &why)
{
    m_memory.noteProblem(why);
    m_memory.useFactoryBaseAddress(m_description.baseAddress);
}

// Only the nominal values and the current set value (at its nominal) come from the description;
// everything else keeps the default of ModuleSettings and ChannelSettings.
ModuleSettings SimModule::factorySettings() const
{
    ModuleSettings settings;
    settings.voltageRampSpeed = float(m_description.voltageRampSpeed);
    settings.currentRampSpeed = float(m_description.currentRampSpeed);
    for (const ChannelDescription &channel : m_description.channels) {
        ChannelSettings set;
        set.voltageNominal = float(channel.voltageNominal);
        set.currentNominal = float(channel.currentNominal);
        set.currentSet = float(channel.currentNominal);
        settings.channels.append(set);
    }
    return settings;
}

// ---- power ---------------------------------------------------------------

void SimModule::powerOn(double now)
{
    m_powered = true;
    m_restartAt = -1;
    // The base address comes from the memory, so a new address that was stored before takes effect
    // here rather than the described one.
    m_baseAddress = m_memory.baseAddress();
    m_settings = m_memory.hasSettings() ? m_memory.settings() : factorySettings();
    // Channels are rebuilt from scratch: measured voltages, trips and events are lost. Only the
    // set values come back, from the memory or from the factory settings.
    m_channels = QVector<Channel>(m_description.channelCount);
    for (int n = 0; n < m_channels.size(); ++n) {
        m_channels[n].set = m_settings.channels.at(n);
        m_channels[n].lastStatus = channelStatus(n);
    }
    groupsAtPowerOn();
    m_eventStatus = 0;
    m_eventGroupStatus = 0;
    m_onOffAll = 0;
    m_emergencyAll = 0;
    m_voltageSetAll = 0;
    m_currentSetAll = 0;
    m_inStop = false;
    m_special = false;
    m_stopRequestedSince = -1;
    m_savingUntil = -1;
    m_newBaseAddress = m_baseAddress;
    // The change-address registers start at the current address and its complement: base 0x4000
    // gives 0xBFFF.
    m_newBaseAddressComplement = quint16(~m_baseAddress);
    m_baseAddressInUse = m_baseAddress;
    m_interlockCount = 0;
    m_interlockLastTrigger = 0;
    m_interlockActualActive = 0;
    m_interlockEverTriggered = 0;
    m_interlockActive = false;
    m_settings.interlockControl &= ~InterlockTestLoops;
    m_testLoops = 0;
    m_testLoopsStart = -1;
    m_testLoopsFired = 0;
    m_testPulse = false;
    // A condition that is bad at power-on raises its event at once.
    m_lastConditionsNotGood = 0;
    // A half-finished update handshake or decoder access does not survive the power cycle.
    m_firmwareLoader.reset(now);
    m_decoder.reset();
    m_lastAdvance = now;
}

// The settings and channels stay as they are; only the next powerOn replaces them.
void SimModule::powerOff()
{
    // A save still in progress is lost with the power.
    m_powered = false;
    m_savingUntil = -1;
    m_restartAt = -1;
}

bool SimModule::completeSave()
{
    // What a power cycle brings back: the settings without the requests that
    // act only while the power stays (stop, special mode, channels on).
    ModuleSettings saved = m_settings;
    saved.control &= ~(ControlSpecialRequest | ControlStopRequest);
    saved.interlockControl &= ~InterlockTestLoops;
    for (int n = 0; n < m_channels.size(); ++n) {
        saved.channels[n] = m_channels.at(n).set;
        saved.channels[n].control &= ~(ChannelSetOn | ChannelSetEmergency);
    }
    return m_memory.storeSettings(saved);
}

// ---- bus cycles ----------------------------------------------------------

bool SimModule::inRecordWindow(quint32 offset) const
{
    // Outside special mode the same offsets go to the decoder like any other register.
    return m_special && offset >= m_map.recordWindowOffset()
            && offset < m_map.recordWindowOffset() + m_map.recordWindowSize();
}

void SimModule::clearStatistics()
{
    m_cyclesServed = 0;
    m_decoder.clearSplitAccesses();
}

bool SimModule::read16(quint32 offset, quint16 *datum, double now)
{
    // A refused cycle returns false (a bus error) and is not counted in m_cyclesServed.
    if (!m_powered || m_firmwareLoader.hung() || offset % 2 != 0 || offset >= m_map.windowSize())
        return false;
    ++m_cyclesServed;
    // The module is advanced before the register is touched, so reads see the state at this time.
    // m_now is what storeRegister uses to stamp saves and stop requests.
    advance(now);
    m_now = now;
    if (inRecordWindow(offset)) {
        // The decoder is told that a cycle outside its registers came in between, since these
        // cycles bypass it.
        m_decoder.otherCycle();
        *datum = m_firmwareLoader.readWindow(offset - m_map.recordWindowOffset());
        return true;
    }
    *datum = m_decoder.read(offset, this);
    return true;
}

bool SimModule::write16(quint32 offset, quint16 datum, double now)
{
    if (!m_powered || m_firmwareLoader.hung() || offset % 2 != 0 || offset >= m_map.windowSize())
        return false;
    ++m_cyclesServed;
    advance(now);
    m_now = now;
    if (inRecordWindow(offset)) {
        m_decoder.forgetReadLatch();
        m_decoder.otherCycle();
        m_firmwareLoader.writeWindow(offset - m_map.recordWindowOffset(), datum);
        return true;
    }
    // A write that the decoder reports as effective is advanced once more, so its consequences
    // show at the same time.
    if (m_decoder.write(offset, datum, this))
        advance(now);
    return true;
}

// ---- registers -----------------------------------------------------------

quint32 SimModule::readRegister(Reg reg, int index)
{
    // Module registers are handled first. Anything not listed there falls through to
    // m_channels.at(index), so index must be a valid channel for the channel registers.
    switch (reg) {
    case Reg::Status:
        return moduleStatus();
    case Reg::Control:
        // The always-one bit is forced on, and the save bit reads set while a save is pending
        // (m_savingUntil >= 0). The result is cut to the word width.
        return (m_settings.control | ControlAlwaysOne | (m_savingUntil >= 0 ? ControlSaveSetValues : 0)) & wordMask();
    case Reg::EventStatus:
        return m_eventStatus;
    case Reg::EventMask:
        return m_settings.eventMask;
    case Reg::EventChannelStatus:
        return eventChannelStatus();
    case Reg::EventChannelMask:
        return m_settings.eventChannelMask;
    case Reg::EventGroupStatus:
        return m_eventGroupStatus;
    case Reg::EventGroupMask:
        return m_settings.eventGroupMask;
    case Reg::VoltageRampSpeed:
        return floatToBits(m_settings.voltageRampSpeed);
    case Reg::CurrentRampSpeed:
        return floatToBits(m_settings.currentRampSpeed);
    case Reg::VoltageLimit:
        return floatToBits(float(m_description.voltageLimit));
    case Reg::CurrentLimit:
        return floatToBits(float(m_description.currentLimit));
    case Reg::SupplyP5:
        return floatToBits(float(m_supplyP5 + noise(0.01)));
    case Reg::SupplyP12:
        return floatToBits(float(m_supplyP12 + noise(0.02)));
    case Reg::SupplyN12:
        return floatToBits(float(m_supplyN12 + noise(0.02)));
    case Reg::Temperature:
        return floatToBits(float(m_temperature + noise(0.2)));
    case Reg::SerialNumber:
        return m_description.serialNumber;
    case Reg::FirmwareRelease:
        return m_description.firmwareRelease;
    case Reg::ChannelWord:
        // The upper half holds the channel count in the 32-bit layout, else the channel mask; the
        // lower half holds the device class. For example, mask 0x00FF and class 20 give
        // 0x00FF0014.
        return (quint32(is32() ? m_description.channelCount : m_description.channelMask) << 16)
                | quint32(m_description.deviceClass);
    case Reg::InterlockStatus:
        return interlockStatus();
    case Reg::InterlockControl:
        return m_settings.interlockControl;
    case Reg::InterlockCount:
        return m_interlockCount;
    case Reg::InterlockLastTrigger:
        return m_interlockLastTrigger;
    case Reg::InterlockActualActive:
        return m_interlockActualActive;
    case Reg::InterlockEverTriggered:
        return m_interlockEverTriggered;
    case Reg::RestartTime:
        return m_settings.restartTime;
    case Reg::AdcSamples:
        return m_settings.adcSamplesPerSecond;
    case Reg::DigitalFilter:
        return m_settings.digitalFilter;
    case Reg::VendorCode:
        return VendorCodeOrvo;
    case Reg::DecoderRelease:
        return m_description.decoderRelease;
    case Reg::NewBaseAddress:
        return m_newBaseAddress;
    case Reg::NewBaseAddressComplement:
        return m_newBaseAddressComplement;
    case Reg::BaseAddressInUse:
        return m_baseAddressInUse;
    case Reg::SpecialStatus:
        return m_firmwareLoader.readStatus();
    case Reg::SpecialCommand:
        return m_firmwareLoader.command();
    case Reg::VoltageSetAll:
        return floatToBits(m_voltageSetAll);
    case Reg::CurrentSetAll:
        return floatToBits(m_currentSetAll);
    case Reg::EmergencyAll:
        return m_emergencyAll;
    case Reg::OnOffAll:
        return m_onOffAll;
    case Reg::FlexMember:
        return m_settings.flexMember[index];
    case Reg::FlexType:
        return m_settings.flexType[index];
    case Reg::HardwareVoltageNominal:
        return floatToBits(float(m_description.channels.at(index).voltageNominal));
    case Reg::HardwareCurrentNominal:
        return floatToBits(float(m_description.channels.at(index).currentNominal));
    default:
        break;
    }

    const Channel &channel = m_channels.at(index);
    switch (reg) {
    case Reg::ChannelStatus:
        return channelStatus(index);
    case Reg::ChannelControl:
        return channel.set.control;
    case Reg::ChannelEventStatus:
        return channel.events;
    case Reg::ChannelEventMask:
        return channel.set.eventMask;
    case Reg::ChannelVoltageSet:
        return floatToBits(channel.set.voltageSet);
    case Reg::ChannelCurrentSet:
        return floatToBits(channel.set.currentSet);
    case Reg::ChannelVoltageMeasure: {
        // Noise scales with the nominal value and is applied only while a voltage is present; the
        // result is clamped at zero. A 3000 V nominal gives an amplitude of 0.06.
        const double amplitude = channel.voltage > 0 ? 2e-5 * m_description.channels.at(index).voltageNominal : 0;
        return floatToBits(float(std::max(0.0, channel.voltage + noise(amplitude))));
    }
    case Reg::ChannelCurrentMeasure: {
        const double amplitude = channel.voltage > 0 ? 1e-5 * m_description.channels.at(index).currentNominal : 0;
        // The current follows from the voltage and the channel's load: 1000 V over 1e8 ohm reads
        // 1e-5 A.
        return floatToBits(float(std::max(0.0, channel.voltage / m_loads.at(index) + noise(amplitude))));
    }
    case Reg::ChannelVoltageInterlockMax:
        return floatToBits(channel.set.voltageInterlockMax);
    case Reg::ChannelCurrentInterlockMax:
        return floatToBits(channel.set.currentInterlockMax);
    case Reg::ChannelVoltageNominal:
        return floatToBits(channel.set.voltageNominal);
    case Reg::ChannelCurrentNominal:
        return floatToBits(channel.set.currentNominal);
    case Reg::ChannelVoltageInterlockMin:
        return floatToBits(channel.set.voltageInterlockMin);
    case Reg::ChannelCurrentInterlockMin:
        return floatToBits(channel.set.currentInterlockMin);
    default:
        return 0;
    }
}

void SimModule::writeRegister(Reg reg, int index, quint32 value)
{
    storeRegister(reg, index, value);
    groupsAfterWrite(reg, index);
}

void SimModule::storeRegister(Reg reg, int index, quint32 value)
{
    // The value is read both as masked bits and as a float, because the cases below need one or
    // the other.
    const quint32 mask = wordMask();
    const float number = bitsToFloat(value);
    switch (reg) {
    case Reg::Control: {
        if (value & ControlDoClear)
            clearAllEvents();
        // A save starts only when none is pending and the fault is not NoAcknowledge. NoCompletion
        // keeps it pending forever; otherwise it ends SaveDuration after the write, so a write at
        // 10.0 ends at 10.4.
        if ((value & ControlSaveSetValues) && m_savingUntil < 0 && m_saveFault != SaveFault::NoAcknowledge)
            m_savingUntil = m_saveFault == SaveFault::NoCompletion ? std::numeric_limits<double>::infinity()
                                                                   : m_now + SaveDuration;
        // Clearing the stop bit leaves stop at once. A newly set stop bit records its time only
        // when no channel is active; otherwise it is marked -1.
        const bool stopWasRequested = m_settings.control & ControlStopRequest;
        m_settings.control = value & mask & ~(ControlDoClear | ControlSaveSetValues | ControlAlwaysOne);
        if (!(m_settings.control & ControlStopRequest)) {
            m_inStop = false;
            m_stopRequestedSince = -1;
        } else if (!stopWasRequested) {
            m_stopRequestedSince = anyChannelActive() ? -1 : m_now;
        }
        return;
    }
    case Reg::EventStatus:
        // Write one to clear: status 0x0006 after writing 0x0002 is 0x0004.
        m_eventStatus &= ~value;
        return;
    case Reg::EventMask:
        m_settings.eventMask = value & mask;
        return;
    case Reg::EventChannelStatus:
        // Bit n clears the events of channel n, for the first 32 channels only.
        for (int n = 0; n < m_channels.size() && n < 32; ++n)
            if (value & (1u << n))
                clearChannelEvents(n);
        return;
    case Reg::EventChannelMask:
        m_settings.eventChannelMask = value & mask;
        return;
    case Reg::EventGroupStatus:
        m_eventGroupStatus &= ~value;
        return;
    case Reg::EventGroupMask:
        // Unlike the other masks, the group mask is kept at full width and not cut by wordMask.
        m_settings.eventGroupMask = value;
        return;
    case Reg::VoltageRampSpeed:
        // A negative or non-finite ramp speed is ignored without an input error.
        if (std::isfinite(number) && number >= 0)
            m_settings.voltageRampSpeed = number;
        return;
    case Reg::CurrentRampSpeed:
        if (std::isfinite(number) && number >= 0)
            m_settings.currentRampSpeed = number;
        return;
    case Reg::InterlockControl:
        writeInterlockControl(value);
        return;
    case Reg::RestartTime:
        m_settings.restartTime = value & mask;
        return;
    case Reg::AdcSamples:
        m_settings.adcSamplesPerSecond = value & mask;
        return;
    case Reg::DigitalFilter:
        m_settings.digitalFilter = value & mask;
        return;
    case Reg::NewBaseAddress:
        // The new address is only latched here; writeNewBaseAddressComplement acts on it.
        m_newBaseAddress = quint16(value);
        return;
    case Reg::NewBaseAddressComplement:
        writeNewBaseAddressComplement(quint16(value));
        return;
    case Reg::SpecialCommand:
        // The command goes to the firmware loader, and a Restart outcome begins the module's
        // restart.
        if (m_firmwareLoader.writeCommand(value & mask, m_special, m_now) == FirmwareLoader::Outcome::Restart)
            beginRestart();
        return;
    case Reg::VoltageSetAll:
        // The all-channel value is kept for read-back. Each channel goes through writeSetValue, so
        // per-channel refusals, ceilings and input errors still apply.
        m_voltageSetAll = number;
        for (int n = 0; n < m_channels.size(); ++n)
            writeSetValue(n, &m_channels[n].set.voltageSet, number, m_channels[n].set.voltageNominal);
        return;
    case Reg::CurrentSetAll:
        m_currentSetAll = number;
        for (int n = 0; n < m_channels.size(); ++n)
            writeSetValue(n, &m_channels[n].set.currentSet, number, m_channels[n].set.currentNominal);
        return;
    case Reg::EmergencyAll:
        // Any nonzero value sets emergency on every channel. Going through writeChannelControl
        // keeps the refusals and the immediate switch-off.
        m_emergencyAll = value;
        for (int n = 0; n < m_channels.size(); ++n) {
            const quint32 control = m_channels.at(n).set.control;
            writeChannelControl(n, value ? control | ChannelSetEmergency : control & ~ChannelSetEmergency);
        }
        return;
    case Reg::OnOffAll:
        m_onOffAll = value;
        for (int n = 0; n < m_channels.size(); ++n) {
            const quint32 control = m_channels.at(n).set.control;
            writeChannelControl(n, value ? control | ChannelSetOn : control & ~ChannelSetOn);
        }
        return;
    case Reg::FlexMember:
        m_settings.flexMember[index] = value & mask;
        return;
    case Reg::FlexType:
        m_settings.flexType[index] = value & mask;
        return;
    default:
        break;
    }

    // A module register not handled above (status, measurements, identity) ignores writes.
    if (index < 0)
        return;     // read-only module registers
    Channel &channel = m_channels[index];
    const float hardwareVoltage = float(m_description.channels.at(index).voltageNominal);
    const float hardwareCurrent = float(m_description.channels.at(index).currentNominal);
    switch (reg) {
    case Reg::ChannelControl:
        writeChannelControl(index, value);
        return;
    case Reg::ChannelEventStatus:
        channel.events &= ~value;
        // Clearing the trip or input-error event also clears the flag behind it. The recomputed
        // status becomes the channel's new last status.
        if (value & EventTrip)
            channel.tripped = false;
        if (value & EventInputError)
            channel.inputError = false;
        channel.lastStatus = channelStatus(index);
        return;
    case Reg::ChannelEventMask:
        channel.set.eventMask = value & mask;
        return;
    case Reg::ChannelVoltageSet:
        writeSetValue(index, &channel.set.voltageSet, number, channel.set.voltageNominal);
        return;
    case Reg::ChannelCurrentSet:
        writeSetValue(index, &channel.set.currentSet, number, channel.set.currentNominal);
        return;
    case Reg::ChannelVoltageInterlockMax:
        // The upper interlock limits may reach 1.01 times the nominal: a 3000 V nominal allows
        // 3030 V.
        writeSetValue(index, &channel.set.voltageInterlockMax, number, 1.01f * channel.set.voltageNominal);
        return;
    case Reg::ChannelVoltageInterlockMin:
        writeSetValue(index, &channel.set.voltageInterlockMin, number, channel.set.voltageNominal);
        return;
    case Reg::ChannelCurrentInterlockMax:
        writeSetValue(index, &channel.set.currentInterlockMax, number, 1.01f * channel.set.currentNominal);
        return;
    case Reg::ChannelCurrentInterlockMin:
        writeSetValue(index, &channel.set.currentInterlockMin, number, channel.set.currentNominal);
        return;
    case Reg::ChannelVoltageNominal:
        // Nominal values change only in Stop and only within the hardware's range.
        if (m_refusingSetValues.at(index))
            return;
        // A refused nominal value raises no input error. When accepted, the set value follows it
        // down: with a set value of 2500, lowering the nominal from 3000 to 2000 sets it to 2000.
        if (m_inStop && std::isfinite(number) && number > 0 && number <= hardwareVoltage) {
            channel.set.voltageNominal = number;
            channel.set.voltageSet = std::min(channel.set.voltageSet, number);
        }
        return;
    case Reg::ChannelCurrentNominal:
        if (m_refusingSetValues.at(index))
            return;
        if (m_inStop && std::isfinite(number) && number > 0 && number <= hardwareCurrent) {
            channel.set.currentNominal = number;
            channel.set.currentSet = std::min(channel.set.currentSet, number);
        }
        return;
    default:
        return;     // status and measurements are read-only
    }
}

void SimModule::writeSetValue(int channel, float *target, float value, float ceiling)
{
    // A refused channel ignores the write entirely, with no input error either.
    if (m_refusingSetValues.at(channel))
        return;
    // A value outside 0..ceiling is an input error; a value too high is cut to the ceiling.
    if (!std::isfinite(value) || value < 0) {
        m_channels[channel].inputError = true;
        return;
    }
    // A value over the ceiling is still stored, cut to the ceiling, and flagged: a ceiling of 3000
    // and a write of 3500 store 3000 with an input error.
    if (value > ceiling) {
        m_channels[channel].inputError = true;
        value = ceiling;
    }
    *target = value;
}

void SimModule::writeChannelControl(int index, quint32 value)
{
    // A refused channel drops the whole control word, so the other bits do not change either.
    if (m_refusingControl.at(index))
        return;
    Channel &channel = m_channels[index];
    value &= wordMask();
    const quint32 old = channel.set.control;
    // Only the change into emergency switches the channel off at once; a repeated emergency write
    // does not.
    if ((value & ChannelSetEmergency) && !(old & ChannelSetEmergency))
        switchOffAtOnce(index);
    // No channel goes on during an emergency off; a new on request clears a trip.
    if (value & ChannelSetEmergency)
        value &= ~ChannelSetOn;
    if ((value & ChannelSetOn) && !(old & ChannelSetOn))
        channel.tripped = false;
    channel.set.control = value;
}

// ---- faults from the control tool -----------------------------------------

namespace {

QString noSuchChannel(int index, int count)
{
    return QStringLiteral("channel %1 does not exist (the module has %2)").arg(index).arg(count);
}

} // namespace

bool SimModule::tripChannel(int index, double now, QString *why)
{
    if (index < 0 || index >= m_channels.size()) {
        *why = noSuchChannel(index, m_channels.size());
        return false;
    }
    // The first advance finishes everything up to now under the old state; the second lets the
    // switch-off and the trip take effect at the same time.
    advance(now);
    switchOffAtOnce(index);
    m_channels[index].tripped = true;
    advance(now);
    return true;
}

bool SimModule::setInhibit(int index, bool on, double now, QString *why)
{
    if (index < 0 || index >= m_inhibits.size()) {
        *why = noSuchChannel(index, m_inhibits.size());
        return false;
    }
    advance(now);
    m_inhibits[index] = on;
    // An inhibit switches the channel off only while the module is powered; releasing it switches
    // nothing on.
    if (on && m_powered) {
        switchOffAtOnce(index);
        advance(now);
    }
    return true;
}

bool SimModule::setLoad(int index, double ohms, double now, QString *why)
{
    if (index < 0 || index >= m_loads.size()) {
        *why = noSuchChannel(index, m_loads.size());
        return false;
    }
    advance(now);
    // Measurements up to now use the old load; from now on they use the new one.
    m_loads[index] = ohms;
    advance(now);
    return true;
}

bool SimModule::setRefuseControl(int index, bool on, QString *why)
{
    if (index < 0 || index >= m_refusingControl.size()) {
        *why = noSuchChannel(index, m_refusingControl.size());
        return false;
    }
    m_refusingControl[index] = on;
    return true;
}

bool SimModule::setRefuseSetValues(int index, bool on, QString *why)
{
    if (index < 0 || index >= m_refusingSetValues.size()) {
        *why = noSuchChannel(index, m_refusingSetValues.size());
        return false;
    }
    m_refusingSetValues[index] = on;
    return true;
}

void SimModule::setSaveFault(SaveFault fault, double now)
{
    // The fault changes only saves started later, with one exception: a save held by NoCompletion
    // is released when any other fault is set. Clearing it at 20.0 completes the save at 20.4.
    m_saveFault = fault;
    // A store held up without end goes on once the fault is cleared.
    if (fault != SaveFault::NoCompletion && std::isinf(m_savingUntil))
        m_savingUntil = now + SaveDuration;
}
