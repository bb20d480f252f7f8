/*
 * Drives one module slot of an MPOD crate through the shared controller, mapping the module
 * interface onto the crate's per-index quantities, where channel n of slot s is index s * 100 + n.
 * The slot's description text gives the identity at construction, and the resolution store then
 * gives units and precisions. Per-channel readings are fetched in bulk when channel 0 is asked and
 * kept in caches that other channels read, so callers must walk the channels from 0 upward. Crate
 * words are translated bit by bit into the module's layout. Unanswered bulk reads, and zero
 * readings while the slot is not described, add to failedReads.
 */
#include "snmpmodule.h"

#include "resolution.h"
#include "snmpcontroller.h"
#include "moduleslogging.h"

#include <QDebug>

namespace {

using IntQuantity = SnmpController::IntQuantity;
using RealQuantity = SnmpController::RealQuantity;

// One bit of the MPOD word and the bit it sets in the module word.
struct BitMove
{
    int mpodBit;
    int moduleBit;
};

// MPOD module status bit -> module status bit.
constexpr BitMove moduleStatusBits[] = {
    { 7, 0 },  { 5, 2 },  { 3, 4 },  { 1, 5 },  { 15, 8 },  { 14, 9 },
    { 13, 10 }, { 12, 11 }, { 11, 12 }, { 10, 13 }, { 9, 14 }, { 8, 15 },
};

// MPOD module event status bit -> module event status bit.
constexpr BitMove moduleEventBits[] = {
    { 5, 2 }, { 3, 4 }, { 1, 5 }, { 13, 10 }, { 10, 13 }, { 9, 14 },
};

// MPOD channel status bit -> channel status bit (ramping up and down both give isRAMP).
constexpr BitMove channelStatusBits[] = {
    { 7, 3 },   // isON
    { 11, 4 },  // isRAMP (up)
    { 12, 4 },  // isRAMP (down)
    { 9, 5 },   // isEMCY
    { 13, 6 },  // isCC
    { 23, 7 },  // isCV
    { 21, 10 }, // isCBNDs
    { 22, 11 }, // isVBNDs
    { 6, 12 },  // isEINH
    { 2, 13 },  // isTRIP
    { 20, 14 }, // isCLIM
    { 3, 15 },  // isVLIM
};

// Starts from zero, so any MPOD bit not listed drops out. Moves sharing a target bit are ORed,
// e.g. a channel word with bits 7 and 12 set gives bits 3 and 4, i.e. 0x18.
template<size_t N>
quint32 translate(quint32 word, const BitMove (&moves)[N])
{
    quint32 result = 0;
    for (const BitMove &move : moves)
        if (word & (1u << move.mpodBit))
            result |= 1u << move.moduleBit;
    return result;
}

// Channel event bits that the channel status word carries: EEMCY, ECC, ECV, EEINH, ECLIM, EVLIM.
constexpr quint32 ChannelEventBitsFromStatus = 0xD0E0;

// Module control bits acted on.
constexpr quint32 ControlDoClear = 1u << 6;
constexpr quint32 ControlSetAdjustment = 1u << 12;
constexpr quint32 ControlSetKillEnable = 1u << 14;

// Channel control bits.
constexpr quint32 ChannelControlSetOn = 1u << 3;
constexpr quint32 ChannelControlSetEmergency = 1u << 5;
constexpr quint32 ChannelControlExternalMeasurement = 1u << 1;
constexpr quint32 ChannelControlRippleMeasurement = 1u << 2;

// Commands of the channel switch and of the crate's HV groups switch.
enum SwitchCommand {
    // Values written to a channel switch or the groups switch. channelControl reads the same
    // values back from OutputSwitches and maps them to control bits.
    SwitchOff = 0,
    SwitchOn = 1,
    SwitchClearEmergency = 2,
    SwitchEmergencyOff = 3,
    SwitchKillDisable = 4,
    SwitchKillEnable = 5,
    SwitchFineAdjustmentOff = 6,
    SwitchFineAdjustmentOn = 7,
    SwitchClearEvents = 10,
    SwitchMeasurementsOff = 20,
    SwitchExternalMeasurementOn = 21,
    SwitchRippleMeasurementOn = 22,
    SwitchBothMeasurementsOn = 23,
};

// Supervision behaviour word: two bits per failure, the action to take.
constexpr int TripActionShift = 6;
constexpr int InhibitActionShift = 12;
// 0xFFFF with the two trip-action bits (TripActionMask, 3 << 6) cleared. ORing in (action & 3) <<
// 6 replaces only those bits, e.g. behaviour 0x1234 with action 1 gives 0x1274.
constexpr int KeepAllButTripAction = 0xFF3F;
constexpr int KeepAllButInhibitAction = 0xCFFF;
constexpr int TripActionMask = 0xC0;
// Trip action 1 in the trip bits; channelDelayedTripRampDown compares the masked bits to it.
constexpr int TripActionRampDown = 0x40;

} // namespace

// Slot 3 puts its channel 5 at index 305; channelIndex adds the channel to this base.
SnmpModule::SnmpModule(SnmpController *controller, int slot)
    : m_controller(controller)
    , m_firstIndex(slot * 100)
    , m_slot(slot)
{
    // "vendor, type code, channels, serial number, release"; empty fields are kept.
    const QStringList fields = m_controller->moduleDescription(slot).split(QLatin1String(", "));
    // E.g. "V, X, 8, 1234, 2.0" gives 8 channels, serial number 1234 and release "2.0". With fewer
    // than three fields, vendor, firmware name and channel count keep their initial values.
    // Without a fourth and fifth field, serial number and release keep theirs. A non-numeric field
    // reads as 0 through toInt.
    if (fields.size() > 2) {
        m_vendor = fields.at(0);
        m_firmwareName = fields.at(1);
        m_channelCount = fields.at(2).toInt();
        if (fields.size() > 4) {
            m_serialNumber = fields.at(3).toInt();
            m_firmwareRelease = fields.at(4);
        }
    }
    // A count outside what a module can have would size caches and bulk reads after a broken text.
    if (m_channelCount < 0 || m_channelCount > MaximumChannels)
        m_channelCount = 0;
    setDeviceClass(m_firmwareName);

    // Each cache holds one value per channel, so cached() indexes in range for any channel that
    // passes validChannel.
    m_statusCache.values.fill(0, m_channelCount);
    m_controlCache.values.fill(0, m_channelCount);
    m_tripTimeCache.values.fill(0, m_channelCount);
    m_behaviorCache.values.fill(0, m_channelCount);
    for (BulkCache<float> *cache : { &m_voltageSetCache, &m_currentSetCache, &m_voltageMeasureCache,
                                     &m_currentMeasureCache, &m_voltageNominalCache, &m_currentNominalCache })
        cache->values.fill(0.0f, m_channelCount);

    // A temporary store with no values set on it, so every key comes from the serial-number,
    // firmware-name or "default" group, or the built-in default. Identity must be set first,
    // because the groups are named by it.
    Resolution resolution;
    resolution.setSerialNumber(m_serialNumber);
    resolution.setFirmwareName(m_firmwareName);
    setVoltageUnit(resolution.voltageUnit());
    setVoltagePrecision(resolution.voltagePrecision());
    setCurrentUnit(resolution.currentUnit());
    setCurrentPrecision(resolution.currentPrecision());
}

SnmpModule::~SnmpModule() = default;

quint64 SnmpModule::failedReads() const
{
    return m_failedReads;
}

// Unreachable, the crate answers no description; with its main switch off it
// describes no module in any slot.
bool SnmpModule::describedNow()
{
    // The slot counts as present only if this module has channels and the crate's third field
    // still gives the same count. E.g. a module built with 8 channels, crate switched off: the
    // empty description splits to one field, so the result is false and failedReads grows by one.
    const QStringList fields = m_controller->moduleDescription(m_slot).split(QLatin1String(", "));
    const bool present = m_channelCount > 0 && fields.size() > 2 && fields.at(2).toInt() == m_channelCount;
    if (!present)
        ++m_failedReads;
    return present;
}

// A zero can be a true reading or a missing answer, so only a zero costs an extra description read
// to count the miss. The value comes back unchanged either way.
double SnmpModule::checked(double value)
{
    if (value == 0.0)
        describedNow();
    return value;
}

int SnmpModule::checked(int value)
{
    if (value == 0)
        describedNow();
    return value;
}

// answered is how many channels the last bulk read filled. A channel at or above it gets its older
// value and counts as a failed read. The channel must already be valid.
template<typename T>
T SnmpModule::cached(const BulkCache<T> &cache, int channel)
{
    if (channel >= cache.answered)
        ++m_failedReads;
    return cache.values.at(channel);
}

// The values that came overwrite the cache; the channels that did not come
// keep their last value, which reads as failed until a bulk read answers them.
template<typename T, typename V, typename Convert>
void SnmpModule::takeBulk(const QVector<V> &values, BulkCache<T> *cache, Convert convert)
{
    // A longer answer is clipped to the channel count. E.g. 8 channels and 5 values: channels 0 to
    // 4 are updated, answered becomes 5, one failure is counted here, and one more for each later
    // cached read of channels 5 to 7.
    const int answered = qMin(int(values.size()), m_channelCount);
    for (int n = 0; n < answered; ++n)
        cache->values[n] = convert(values.at(n));
    cache->answered = answered;
    if (answered < m_channelCount)
        ++m_failedReads;
}

quint32 SnmpModule::translateModuleStatus(quint32 mpodStatus)
{
    return translate(mpodStatus, moduleStatusBits);
}

quint32 SnmpModule::translateModuleEventStatus(quint32 mpodEventStatus)
{
    return translate(mpodEventStatus, moduleEventBits);
}

quint32 SnmpModule::translateChannelStatus(quint32 mpodChannelStatus)
{
    return translate(mpodChannelStatus, channelStatusBits);
}

bool SnmpModule::validChannel(int channel) const
{
    return channel >= 0 && channel < m_channelCount;
}

bool SnmpModule::measurementSwitch() const
{
    return m_deviceClass == DeviceClassMeasurementSwitch;
}

// No range check here; every caller checks validChannel first.
int SnmpModule::channelIndex(int channel) const
{
    return m_firstIndex + channel;
}

// ---- Units ---------------------------------------------------------------

float SnmpModule::voltageIn(double volts) const
{
    // Crate values are in volts; for kilovolts 1500 V becomes 1.5. Any other unit passes the
    // number through, and voltageOut inverts this.
    return float(m_voltageUnit == UnitKilovolt ? volts * 0.001 : volts);
}

double SnmpModule::voltageOut(float value) const
{
    return m_voltageUnit == UnitKilovolt ? double(value) * 1000.0 : double(value);
}

float SnmpModule::currentIn(double amperes) const
{
    // E.g. 2e-6 A with microamperes gives 2.0. An unit not listed is taken as amperes, and
    // currentOut inverts each case.
    switch (m_currentUnit) {
    case UnitNanoampere:
        return float(amperes * 1e9);
    case UnitMicroampere:
        return float(amperes * 1e6);
    case UnitMilliampere:
        return float(amperes * 1e3);
    default:
        return float(amperes);
    }
}

double SnmpModule::currentOut(float value) const
{
    switch (m_currentUnit) {
    case UnitNanoampere:
        return double(value) * 1e-9;
    case UnitMicroampere:
        return double(value) * 1e-6;
    case UnitMilliampere:
        return double(value) * 1e-3;
    default:
        return double(value);
    }
}

// ---- Identity and connection ---------------------------------------------

bool SnmpModule::connected()
{
    // Asks the crate again on each call, so a failed answer also adds to failedReads.
    return describedNow();
}

bool SnmpModule::currentControl()
{
    // Two device classes are excluded; every other class reports current control.
    return m_deviceClass != 21 && m_deviceClass != 28;
}

int SnmpModule::serialNumber()
{
    return m_serialNumber;
}

QString SnmpModule::firmwareRelease()
{
    return m_firmwareRelease;
}

QString SnmpModule::address()
{
    return tr("Slot %1").arg(m_slot);
}

int SnmpModule::channelNumber()
{
    return m_channelCount;
}

// ---- Module values and settings ------------------------------------------

float SnmpModule::temperature(int index)
{
    return float(checked(m_controller->moduleAuxTemperature(m_slot, index)));
}

float SnmpModule::temperature()
{
    return temperature(0);
}

float SnmpModule::supplyP5()
{
    return float(checked(m_controller->moduleSupply5(m_slot)));
}

float SnmpModule::supplyP12()
{
    return float(checked(m_controller->moduleSupply24(m_slot)));
}

quint32 SnmpModule::adcSamplesPerSecond()
{
    // Fixed values, not read from the crate.
    return 500;
}

quint32 SnmpModule::digitalFilter()
{
    return 16;
}

float SnmpModule::voltageLimit()
{
    return float(checked(m_controller->moduleHardwareLimitVoltage(m_slot)));
}

float SnmpModule::currentLimit()
{
    return float(checked(m_controller->moduleHardwareLimitCurrent(m_slot)));
}

float SnmpModule::voltageRampSpeed()
{
    return float(checked(m_controller->moduleRampSpeedVoltage(m_slot)));
}

void SnmpModule::setVoltageRampSpeed(float vramp)
{
    // Ramp writes are skipped for measurement-switch modules, with nothing counted.
    if (!measurementSwitch())
        m_controller->setModuleRampSpeedVoltage(m_slot, double(vramp));
}

float SnmpModule::currentRampSpeed()
{
    return float(checked(m_controller->moduleRampSpeedCurrent(m_slot)));
}

void SnmpModule::setCurrentRampSpeed(float iramp)
{
    if (!measurementSwitch())
        m_controller->setModuleRampSpeedCurrent(m_slot, double(iramp));
}

void SnmpModule::setFineAdjustmentOn(bool on)
{
    // The groups switch takes no slot or index, so the command is not addressed to this module
    // alone.
    m_controller->setHighVoltageGroupsSwitch(on ? SwitchFineAdjustmentOn : SwitchFineAdjustmentOff);
}

void SnmpModule::sendMeasurementSwitch(int channel, bool external, bool ripple)
{
    // E.g. external on and ripple off sends 21; both on sends 23; both off sends 20.
    const int command = external && ripple ? SwitchBothMeasurementsOn
            : external                     ? SwitchExternalMeasurementOn
            : ripple                       ? SwitchRippleMeasurementOn
                                           : SwitchMeasurementsOff;
    m_controller->setChannelSwitch(channelIndex(channel), command);
}

void SnmpModule::setChannelExternalMeasurementEnabled(int channel, bool enabled)
{
    if (!measurementSwitch() || !validChannel(channel))
        return;
    // One switch value holds both measurements: keep the other one as the crate has it now.
    const QVector<int> now = m_controller->multipleInts(IntQuantity::OutputSwitches, channelIndex(channel), 1);
    if (now.isEmpty()) {
        // Without the crate's answer the other measurement would be a guess.
        countFailedWrite();
        return;
    }
    // E.g. the switch now reads 22 (ripple only); enabling external then sends 23.
    const bool ripple = now.at(0) == SwitchRippleMeasurementOn || now.at(0) == SwitchBothMeasurementsOn;
    sendMeasurementSwitch(channel, enabled, ripple);
}

void SnmpModule::setChannelRippleMeasurementEnabled(int channel, bool enabled)
{
    if (!measurementSwitch() || !validChannel(channel))
        return;
    const QVector<int> now = m_controller->multipleInts(IntQuantity::OutputSwitches, channelIndex(channel), 1);
    if (now.isEmpty()) {
        // Without the crate's answer the other measurement would be a guess.
        countFailedWrite();
        return;
    }
    const bool external = now.at(0) == SwitchExternalMeasurementOn || now.at(0) == SwitchBothMeasurementsOn;
    sendMeasurementSwitch(channel, external, enabled);
}

void SnmpModule::setChannelBothMeasurementsEnabled(int channel, bool enabled)
{
    if (!measurementSwitch() || !validChannel(channel))
        return;
    // Sets both measurements together, so no read of the current switch is needed.
    sendMeasurementSwitch(channel, enabled, enabled);
}

// ---- Module status, events and control -----------------------------------

quint32 SnmpModule::status()
{
    // A zero word leads to a presence check; see checked().
    return translateModuleStatus(quint32(checked(m_controller->moduleStatus(m_slot))));
}

quint32 SnmpModule::eventStatus()
{
    // No event latched is 0 too: a 0 is a reading only while the crate answers.
    return translateModuleEventStatus(quint32(checked(m_controller->moduleEventStatus(m_slot))));
}

void SnmpModule::setControl(quint32 control)
{
    // Only set bits act; a cleared bit switches nothing off.
    if (control & ControlDoClear)
        doClear();
    // Adjustment and kill enable can only be turned on through this word.
    if (control & ControlSetAdjustment)
        setAdjustment(true);
    if (control & ControlSetKillEnable)
        setKillEnable(true);
}

void SnmpModule::doClear()
{
    // Events are cleared through the groups switch here; clearChannelEventStatus clears one
    // channel through its own switch.
    m_controller->setHighVoltageGroupsSwitch(SwitchClearEvents);
}

void SnmpModule::setKillEnable(bool enable)
{
    m_controller->setHighVoltageGroupsSwitch(enable ? SwitchKillEnable : SwitchKillDisable);
}

// ---- Many channels at once -----------------------------------------------

void SnmpModule::setSelectedChannels(quint32 mask, void (SnmpModule::*perChannel)(int))
{
    // Bit n selects channel n, e.g. mask 0x5 acts on channels 0 and 2. Bits at or above the
    // channel count are ignored.
    for (int channel = 0; channel < m_channelCount; ++channel)
        if (mask & (1u << channel))
            (this->*perChannel)(channel);
}

void SnmpModule::setSelectedChannelsOn(quint32 mask)
{
    setSelectedChannels(mask, &SnmpModule::setChannelOn);
}

void SnmpModule::setSelectedChannelsOff(quint32 mask)
{
    setSelectedChannels(mask, &SnmpModule::setChannelOff);
}

void SnmpModule::setSelectedChannelsEmergencyOff(quint32 mask)
{
    setSelectedChannels(mask, &SnmpModule::setChannelEmergencyOff);
}

void SnmpModule::clearSelectedChannelsEmergencyOff(quint32 mask)
{
    setSelectedChannels(mask, &SnmpModule::clearChannelEmergencyOff);
}

void SnmpModule::setAllChannelsVoltageSet(float vset)
{
    // One bulk write of the same value, converted to volts, to every channel. The set-value cache
    // is not touched; it follows at the next channelVoltageSet(0).
    if (m_channelCount > 0)
        m_controller->setMultipleReals(RealQuantity::OutputVoltages, m_firstIndex,
                                       QVector<double>(m_channelCount, voltageOut(vset)));
}

void SnmpModule::setAllChannelsCurrentSet(float iset)
{
    if (m_channelCount > 0)
        m_controller->setMultipleReals(RealQuantity::OutputCurrents, m_firstIndex,
                                       QVector<double>(m_channelCount, currentOut(iset)));
}

void SnmpModule::setAllChannelsDelayedTripAction(OutputSupervisionAction action, int delay)
{
    if (m_channelCount < 1)
        return;
    // The behaviour words as the crate holds them now, so that the inhibit actions stay.
    QVector<int> behaviors = m_controller->multipleInts(IntQuantity::SupervisionBehaviors, m_firstIndex,
                                                        m_channelCount);
    // A short or failed read stops here, before anything is written, so no channel gets a
    // half-changed setting.
    if (behaviors.size() != m_channelCount) {
        qCDebug(lcModules) << "supervision behaviours of slot" << m_slot << "not read; trip action not sent";
        countFailedWrite();
        return;
    }
    // The delay goes out first, the same for every channel, then the behaviour words with only
    // their trip bits replaced.
    m_controller->setMultipleInts(IntQuantity::TripTimesMaxCurrent, m_firstIndex, QVector<int>(m_channelCount, delay));
    for (int &behavior : behaviors)
        behavior = (behavior & KeepAllButTripAction) | ((int(action) & 3) << TripActionShift);
    m_controller->setMultipleInts(IntQuantity::SupervisionBehaviors, m_firstIndex, behaviors);
    // The full vector sets answered to the channel count, so every channel reads the new words
    // without a failure.
    takeBulk(behaviors, &m_behaviorCache, [](int word) { return word; });
}

void SnmpModule::setAllChannelsInhibitAction(OutputSupervisionAction action)
{
    if (m_channelCount < 1)
        return;
    QVector<int> behaviors = m_controller->multipleInts(IntQuantity::SupervisionBehaviors, m_firstIndex,
                                                        m_channelCount);
    if (behaviors.size() != m_channelCount) {
        qCDebug(lcModules) << "supervision behaviours of slot" << m_slot << "not read; inhibit action not sent";
        countFailedWrite();
        return;
    }
    for (int &behavior : behaviors)
        behavior = (behavior & KeepAllButInhibitAction) | ((int(action) & 3) << InhibitActionShift);
    m_controller->setMultipleInts(IntQuantity::SupervisionBehaviors, m_firstIndex, behaviors);
    takeBulk(behaviors, &m_behaviorCache, [](int word) { return word; });
}

// ---- Channel status and control ------------------------------------------

quint32 SnmpModule::channelStatus(int channel)
{
    // Measurement-switch modules return 0 without a read, so their status cache is never
    // refreshed.
    if (!validChannel(channel) || measurementSwitch())
        return 0;
    if (channel == 0) {
        const QVector<int> words = m_controller->multipleInts(IntQuantity::ChannelStatuses, m_firstIndex,
                                                              m_channelCount);
        // The translated bits fit in 16 bits, so the cast keeps all of them.
        takeBulk(words, &m_statusCache, [](int word) { return quint16(translateChannelStatus(quint32(word))); });
    }
    return cached(m_statusCache, channel);
}

quint32 SnmpModule::channelEventStatus(int channel)
{
    if (!validChannel(channel))
        return 0;
    // No read of its own: it masks the status cache, so it is only as fresh as the last
    // channelStatus(0). Event bits outside the status word read as 0.
    return cached(m_statusCache, channel) & ChannelEventBitsFromStatus;
}

void SnmpModule::clearChannelEventStatus(int channel)
{
    if (validChannel(channel))
        m_controller->setChannelSwitch(channelIndex(channel), SwitchClearEvents);
}

quint32 SnmpModule::channelControl(int channel)
{
    if (!validChannel(channel))
        return 0;
    if (channel == 0) {
        const QVector<int> switches = m_controller->multipleInts(IntQuantity::OutputSwitches, m_firstIndex,
                                                                 m_channelCount);
        // Only exact switch values map to bits. For a measurement switch 23 gives both measurement
        // bits, 21 external and 22 ripple. For other modules 1 gives SetOn, 3 gives SetEmergency,
        // and any other value gives 0.
        takeBulk(switches, &m_controlCache, [this](int value) {
            quint32 word = 0;
            if (measurementSwitch()) {
                if (value == SwitchBothMeasurementsOn || value == SwitchExternalMeasurementOn)
                    word |= ChannelControlExternalMeasurement;
                if (value == SwitchBothMeasurementsOn || value == SwitchRippleMeasurementOn)
                    word |= ChannelControlRippleMeasurement;
            } else {
                if (value == SwitchOn)
                    word |= ChannelControlSetOn;
                if (value == SwitchEmergencyOff)
                    word |= ChannelControlSetEmergency;
            }
            return quint16(word);
        });
    }
    return cached(m_controlCache, channel);
}

void SnmpModule::setChannelControl(int channel, quint32 control)
{
    if (!validChannel(channel))
        return;
    int command = SwitchOff;
    // Control bits 1 and 2 become the measurement switch, so a control of 0 turns both
    // measurements off.
    if (measurementSwitch()) {
        sendMeasurementSwitch(channel, control & ChannelControlExternalMeasurement,
                              control & ChannelControlRippleMeasurement);
        return;
    }
    // Emergency wins over on; with neither bit set the channel is switched off.
    if (control & ChannelControlSetEmergency)
        command = SwitchEmergencyOff;
    else if (control & ChannelControlSetOn)
        command = SwitchOn;
    m_controller->setChannelSwitch(channelIndex(channel), command);
}

void SnmpModule::setChannelOn(int channel)
{
    if (validChannel(channel))
        m_controller->setChannelSwitch(channelIndex(channel), SwitchOn);
}

void SnmpModule::setChannelOff(int channel)
{
    if (validChannel(channel))
        m_controller->setChannelSwitch(channelIndex(channel), SwitchOff);
}

void SnmpModule::setChannelEmergencyOff(int channel)
{
    if (validChannel(channel))
        m_controller->setChannelSwitch(channelIndex(channel), SwitchEmergencyOff);
}

void SnmpModule::clearChannelEmergencyOff(int channel)
{
    if (validChannel(channel))
        m_controller->setChannelSwitch(channelIndex(channel), SwitchClearEmergency);
}

// ---- Channel values ------------------------------------------------------

void SnmpModule::refreshReals(int quantity, BulkCache<float> *cache, float (SnmpModule::*scale)(double) const)
{
    // The quantity travels as an int and is cast back. scale converts each volt or ampere value
    // into the module's unit before it is cached.
    const QVector<double> values = m_controller->multipleReals(RealQuantity(quantity), m_firstIndex, m_channelCount);
    takeBulk(values, cache, [this, scale](double value) { return (this->*scale)(value); });
}

float SnmpModule::channelVoltageNominal(int channel)
{
    if (!validChannel(channel))
        return 0.0f;
    if (channel == 0)
        refreshReals(int(RealQuantity::ConfigMaxTerminalVoltages), &m_voltageNominalCache, &SnmpModule::voltageIn);
    return cached(m_voltageNominalCache, channel);
}

float SnmpModule::channelCurrentNominal(int channel)
{
    if (!validChannel(channel))
        return 0.0f;
    if (channel == 0)
        refreshReals(int(RealQuantity::ConfigMaxCurrents), &m_currentNominalCache, &SnmpModule::currentIn);
    return cached(m_currentNominalCache, channel);
}

float SnmpModule::channelVoltageSet(int channel)
{
    if (!validChannel(channel) || measurementSwitch())
        return 0.0f;
    if (channel == 0)
        refreshReals(int(RealQuantity::OutputVoltages), &m_voltageSetCache, &SnmpModule::voltageIn);
    return cached(m_voltageSetCache, channel);
}

void SnmpModule::setChannelVoltageSet(int channel, float vset)
{
    if (validChannel(channel) && !measurementSwitch())
        m_controller->setOutputVoltage(channelIndex(channel), voltageOut(vset));
}

float SnmpModule::channelVoltageMeasure(int channel)
{
    if (!validChannel(channel))
        return 0.0f;
    if (channel == 0)
        refreshReals(int(RealQuantity::MeasurementTerminalVoltages), &m_voltageMeasureCache, &SnmpModule::voltageIn);
    return cached(m_voltageMeasureCache, channel);
}

float SnmpModule::channelCurrentSet(int channel)
{
    if (!validChannel(channel) || measurementSwitch())
        return 0.0f;
    if (channel == 0)
        refreshReals(int(RealQuantity::OutputCurrents), &m_currentSetCache, &SnmpModule::currentIn);
    return cached(m_currentSetCache, channel);
}

void SnmpModule::setChannelCurrentSet(int channel, float iset)
{
    if (validChannel(channel) && !measurementSwitch())
        m_controller->setOutputCurrent(channelIndex(channel), currentOut(iset));
}

float SnmpModule::channelCurrentMeasure(int channel)
{
    if (!validChannel(channel))
        return 0.0f;
    if (channel == 0)
        refreshReals(int(RealQuantity::MeasurementCurrents), &m_currentMeasureCache, &SnmpModule::currentIn);
    return cached(m_currentMeasureCache, channel);
}

// Same as the nominal values above; no separate hardware quantity is read.
float SnmpModule::channelVoltageHardwareNominal(int channel)
{
    return channelVoltageNominal(channel);
}

float SnmpModule::channelCurrentHardwareNominal(int channel)
{
    return channelCurrentNominal(channel);
}

// ---- Trip and inhibit behaviour ------------------------------------------

void SnmpModule::refreshBehaviors()
{
    const QVector<int> words = m_controller->multipleInts(IntQuantity::SupervisionBehaviors, m_firstIndex,
                                                          m_channelCount);
    takeBulk(words, &m_behaviorCache, [](int word) { return word; });
}

// Reads one index and stores it in the cache for that channel without changing answered. The
// caller must pass a valid channel, because values[channel] is written unchecked.
bool SnmpModule::readBehavior(int channel, int *behavior)
{
    const QVector<int> words = m_controller->multipleInts(IntQuantity::SupervisionBehaviors, channelIndex(channel), 1);
    if (words.isEmpty())
        return false;
    *behavior = words.at(0);
    m_behaviorCache.values[channel] = *behavior;
    return true;
}

bool SnmpModule::channelDelayedTripEnabled(int channel)
{
    if (!validChannel(channel) || measurementSwitch())
        return false;
    if (channel == 0)
        refreshBehaviors();
    // Any non-zero trip action counts as enabled. Only channel 0 refreshes the behaviour words.
    return (cached(m_behaviorCache, channel) & TripActionMask) != 0;
}

bool SnmpModule::channelDelayedTripRampDown(int channel)
{
    if (!validChannel(channel) || measurementSwitch())
        return false;
    // No refresh of its own: it relies on the last channelDelayedTripEnabled(0),
    // channelInhibitAction(0) or write, and a channel never answered counts as a failed read.
    return (cached(m_behaviorCache, channel) & TripActionMask) == TripActionRampDown;
}

int SnmpModule::channelDelayedTripTime(int channel)
{
    if (!validChannel(channel) || measurementSwitch())
        return 0;
    if (channel == 0) {
        const QVector<int> delays = m_controller->multipleInts(IntQuantity::TripTimesMaxCurrent, m_firstIndex,
                                                               m_channelCount);
        // The delays are cached as the crate gives them, without any unit conversion.
        takeBulk(delays, &m_tripTimeCache, [](int delay) { return delay; });
    }
    return cached(m_tripTimeCache, channel);
}

void SnmpModule::setChannelDelayedTripAction(int channel, OutputSupervisionAction action, int delay)
{
    if (!validChannel(channel))
        return;
    int behavior = 0;
    // The word is read fresh rather than from the cache, so the inhibit bits the crate holds now
    // are kept.
    if (!readBehavior(channel, &behavior)) {
        qCDebug(lcModules) << "supervision behaviour of index" << channelIndex(channel) << "not read; trip action not sent";
        countFailedWrite();
        return;
    }
    // The delay is written before the behaviour word, just as in the all-channels version.
    m_controller->setOutputTripTimeMaxCurrent(channelIndex(channel), delay);
    behavior = (behavior & KeepAllButTripAction) | ((int(action) & 3) << TripActionShift);
    m_controller->setOutputSupervisionBehavior(channelIndex(channel), behavior);
    m_behaviorCache.values[channel] = behavior;
}

BaseModule::OutputSupervisionAction SnmpModule::channelInhibitAction(int channel)
{
    if (!validChannel(channel) || measurementSwitch())
        return IgnoreFailure;
    if (channel == 0)
        refreshBehaviors();
    // E.g. behaviour 0x2000 gives (0x2000 >> 12) & 3 = 2.
    return OutputSupervisionAction((cached(m_behaviorCache, channel) >> InhibitActionShift) & 3);
}

void SnmpModule::setChannelInhibitAction(int channel, OutputSupervisionAction action)
{
    if (!validChannel(channel))
        return;
    int behavior = 0;
    if (!readBehavior(channel, &behavior)) {
        qCDebug(lcModules) << "supervision behaviour of index" << channelIndex(channel) << "not read; inhibit action not sent";
        countFailedWrite();
        return;
    }
    // Replaces only the inhibit bits of the fresh word and mirrors the result into the cache.
    behavior = (behavior & KeepAllButInhibitAction) | ((int(action) & 3) << InhibitActionShift);
    m_controller->setOutputSupervisionBehavior(channelIndex(channel), behavior);
    m_behaviorCache.values[channel] = behavior;
}
