/*
 * Drives one module through an OPC controller by building item names from the module's address
 * prefix and reading or writing them as typed values. Construction counts the channels from the
 * controller's channel list, then reads the server's voltage unit, current unit and device class.
 * connected() repeats that reading until all three parts have been read. Voltages and currents
 * pass through the conversion helpers on each read and write unless controller units are in use.
 * Channel on and emergency states are switched through per-module bit-mask items under the
 * controller's item lock, and a control word cached per channel records those switches and the
 * last channelControl() reads.
 */
#include "opcmodule.h"

#include "opccontroller.h"

#include <QMutexLocker>
#include <QStringDecoder>

namespace {

// The micro sign followed by A. currentUnitCode accepts it as well as "uA", and currentUnit()
// returns it for the microampere code.
const QString microampere = QString(QChar(0x00B5)) + QLatin1Char('A');

// Control-word bits the module keeps per channel.
constexpr quint16 ControlExternalMeasurement = 0x0002;
constexpr quint16 ControlRipple = 0x0004;
constexpr quint16 ControlSetOn = 0x0008;
constexpr quint16 ControlSetEmergency = 0x0020;

// Module control word bits mapped onto items.
constexpr quint32 ControlDoClear = 0x0040;
// control() reports only the adjust and kill-enable bits. setControl() acts on the clear bit but
// never reads it back.
constexpr quint32 ControlSetAdjust = 0x1000;
constexpr quint32 ControlKillEnable = 0x4000;

// Delayed-trip group type word.
constexpr quint32 TripEnabled = 0xC000;
// A trip counts as enabled only when both TripEnabled bits are set. The action takes the next two
// bits and the delay the low twelve, so a delay above 4095 keeps only its low twelve bits.
constexpr quint32 TripActionMask = 0x3000;
constexpr quint32 TripActionRampDown = 0x1000;
constexpr quint32 TripTimeMask = 0x0FFF;

// Factors to amperes of the current unit codes nA, uA, mA, A.
constexpr double toAmpere[] = { 1e-9, 1e-6, 1e-3, 1.0 };
// Both tables are indexed by the codes currentUnitCode returns, 0 to 3. A conversion multiplies by
// the source factor and then by the target one: 1500 with server code 1 shown in code 2 gives 1500
// × 1e-6 × 1e3 = 1.5.
constexpr double fromAmpere[] = { 1e9, 1e6, 1e3, 1.0 };

// Maps a unit text to an index into the factor tables. Any text it does not know, an empty one
// included, gives 3, the ampere entry.
int currentUnitCode(const QString &unit)
{
    if (unit == QLatin1String("nA"))
        return 0;
    if (unit == QLatin1String("uA") || unit == microampere)
        return 1;
    if (unit == QLatin1String("mA"))
        return 2;
    return 3;
}

} // namespace

// The prefix always ends in a dot, so "can0.m05" and "can0.m05." both give "can0.m05."; address()
// strips that dot again.
OpcModule::OpcModule(OpcController *controller, const QString &address)
    : m_controller(controller)
    , m_itemPrefix(address.endsWith(QLatin1Char('.')) ? address : address + QLatin1Char('.'))
{
    // Channels are counted as the controller's list entries that start with the prefix plus "ch",
    // for example "can0.m05.ch".
    const QString channelPrefix = m_itemPrefix + QStringLiteral("ch");
    for (const QString &channel : m_controller->channelList())
        if (channel.startsWith(channelPrefix))
            ++m_channelCount;

    // These display defaults are set before readServerDescription(), so its switch to six current
    // decimals for an ampere server overrides the three set here.
    m_voltageUnit = UnitVolt;
    m_voltagePrecision = 1;
    m_currentUnit = UnitMilliampere;
    m_currentPrecision = 3;

    readServerDescription();
    // The vector is sized only once the count is known, and each cached control word starts at 0.
    m_channelControl.fill(0, m_channelCount);
}

// The units of the module's items and its class, as the server gives them. A
// module whose crate is off (or a server that does not answer) gives none of
// them: they are read when the module first answers, not guessed.
void OpcModule::readServerDescription()
{
    bool voltageRead = false;
    // For channel 0 the pattern gives an item such as "can0.m05.ch00.NominalV#100", whose text is
    // the unit. Only an exact "kV" selects kilovolts and any other text volts. A failed read
    // leaves the previous server unit in place.
    const QByteArray voltageUnitText = m_controller->getString(channelItem(0, "ch%1.NominalV#100"), &voltageRead);
    if (voltageRead)
        m_serverVoltageUnit = decodeUnitText(voltageUnitText) == QLatin1String("kV") ? UnitKilovolt : UnitVolt;

    bool currentRead = false;
    const QByteArray currentUnitText = m_controller->getString(channelItem(0, "ch%1.NominalI#100"), &currentRead);
    if (currentRead) {
        // An unknown current unit text maps to the ampere code, and six decimals are then used for
        // display.
        m_serverCurrentUnit = currentUnitCode(decodeUnitText(currentUnitText));
        if (m_serverCurrentUnit == UnitAmpere)
            m_currentPrecision = 6;
    }

    // deviceClass() uses a typed byte read, which the controller counts, so comparing the count
    // around it shows whether that read failed. The description counts as read only when all three
    // reads succeeded, and connected() repeats it until then.
    const quint64 failedBefore = m_controller->failedReads();
    deviceClass();
    m_serverDescriptionRead = voltageRead && currentRead && m_controller->failedReads() == failedBefore;
}

// A text the server did not give counts as a failed read, as the typed reads do.
QByteArray OpcModule::readText(const char *name)
{
    bool ok = false;
    const QByteArray text = m_controller->getString(moduleItem(name), &ok);
    // The text is returned either way; only the counter records the failure.
    if (!ok)
        ++m_failedTextReads;
    return text;
}

OpcModule::~OpcModule() = default;

BaseModule::Capabilities OpcModule::capabilities() const
{
    // Adds VariableGroups to whatever the base class offers.
    return BaseModule::capabilities() | VariableGroups;
}

// Servers send the micro sign in Latin-1 or in UTF-8; a text that is not valid
// UTF-8 is Latin-1.
QString OpcModule::decodeUnitText(const QByteArray &bytes)
{
    // A new decoder is made for each call, so an error from one text never carries into the next.
    // A lone Latin-1 micro-sign byte is invalid UTF-8 and so is decoded as Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

QString OpcModule::moduleItem(const char *name) const
{
    return m_itemPrefix + QLatin1String(name);
}

QString OpcModule::channelItem(int channel, const char *pattern) const
{
    // The channel is written as two decimal digits with a leading zero: channel 7 with "ch%1.VSet"
    // gives the prefix plus "ch07.VSet".
    return m_itemPrefix + QString::fromLatin1(pattern).arg(channel, 2, 10, QLatin1Char('0'));
}

bool OpcModule::validChannel(int channel) const
{
    // The upper bound is the counted channel count, so a module with no counted channels rejects
    // every number.
    return channel >= 0 && channel < m_channelCount;
}

// Bit-mask items hold 32 channels.
bool OpcModule::validMaskChannel(int channel) const
{
    // The bound also keeps 1u << channel within a 32-bit word.
    return validChannel(channel) && channel < 32;
}

float OpcModule::voltageToDisplay(float value) const
{
    // With controller units the value passes unchanged. Otherwise it goes to volts first and then
    // to the display unit, in double precision: 1.2 from a kV server shown in V gives 1200.
    if (m_useControllerUnits)
        return value;
    double v = value;
    if (m_serverVoltageUnit == UnitKilovolt)
        v *= 1000.0;
    if (m_voltageUnit == UnitKilovolt)
        v *= 0.001;
    return float(v);
}

float OpcModule::voltageToServer(float value) const
{
    // The inverse of voltageToDisplay: from the display unit to volts, then from volts to the
    // server unit.
    if (m_useControllerUnits)
        return value;
    double v = value;
    if (m_voltageUnit == UnitKilovolt)
        v *= 1000.0;
    if (m_serverVoltageUnit == UnitKilovolt)
        v *= 0.001;
    return float(v);
}

float OpcModule::currentToDisplay(float value) const
{
    if (m_useControllerUnits)
        return value;
    return float(double(value) * toAmpere[m_serverCurrentUnit] * fromAmpere[m_currentUnit]);
}

float OpcModule::currentToServer(float value) const
{
    if (m_useControllerUnits)
        return value;
    // The inverse of currentToDisplay, with the two factors swapped.
    return float(double(value) * toAmpere[m_currentUnit] * fromAmpere[m_serverCurrentUnit]);
}

// The controller counts the typed reads of every object of the server; a
// caller compares the count around its own module call, which holds the
// controller's lock, so the difference is this module's.
quint64 OpcModule::failedReads() const
{
    return m_controller->failedReads() + m_failedTextReads;
}

// "On" and "Emcy" hold one bit per channel: read, change only the named bits,
// write back. A mask the server did not give is not written back: the 0 it
// stands for would switch every other channel off, or clear their Emergency Off.
bool OpcModule::changeMaskItem(const char *name, quint32 set, quint32 clear)
{
    // The lock covers both the read and the write, so two changes to the same mask made under this
    // lock cannot lose each other's bits.
    QMutexLocker locker(&m_controller->itemLock());
    const QString item = moduleItem(name);
    bool read = false;
    const quint32 value = m_controller->getUnsignedLong(item, &read);
    if (!read) {
        // The failure is counted through countFailedWrite(), and because false is returned the
        // callers leave their cached control bits unchanged.
        countFailedWrite();
        return false;
    }
    // Set bits are applied before clear bits, so a bit named in both ends up cleared. Example: a
    // value of 0b0101 with set 0b0010 writes 0b0111.
    m_controller->setUnsignedLong(item, (value | set) & ~clear);
    return true;
}

// Changes one bit of the cached word only. The vector is indexed without a bounds check, so the
// caller must check the channel first.
void OpcModule::setCachedControlBit(int channel, quint16 bit, bool on)
{
    if (on)
        m_channelControl[channel] |= bit;
    else
        m_channelControl[channel] &= quint16(~bit);
}

// ---- identity ---------------------------------------------------------------

bool OpcModule::connected()
{
    // While the module answers but its description is incomplete, each call reads the description
    // again, so units and class arrive once the crate comes up.
    const bool alive = m_controller->getBool(moduleItem("Alive"));
    if (alive && !m_serverDescriptionRead)
        readServerDescription();
    return alive;
}

QString OpcModule::alarmMessage()
{
    bool ok = false;
    const quint8 alarm = m_controller->getByte(moduleItem("AlarmInformation"), &ok);
    // An unreadable alarm byte gives an empty message, the same as no alarm.
    if (!ok)
        return QString();
    // The first set bit in order of importance names the alarm.
    static const struct { quint8 bit; const char *text; } alarms[] = {
        { 5, QT_TR_NOOP("Supply") }, { 6, QT_TR_NOOP("Overtemperature") }, { 4, QT_TR_NOOP("Safety Loop") },
        { 7, QT_TR_NOOP("Inhibit") }, { 0, QT_TR_NOOP("Current Trip") }, { 2, QT_TR_NOOP("Current Limit") },
        { 3, QT_TR_NOOP("Voltage Limit") },
    };
    // Table order, not bit order, decides: with bits 0 and 5 both set, the message is Supply.
    for (const auto &alarmBit : alarms)
        if (alarm & (1u << alarmBit.bit))
            return tr(alarmBit.text);
    return QString();
}

QString OpcModule::firmwareName()
{
    // Read through readText, so a missing name adds to failedReads().
    return QString::fromLatin1(readText("FirmwareName"));
}

int OpcModule::deviceClass()
{
    // A class the server did not give is not taken: 0 would make a load module an HV module.
    bool ok = false;
    const quint8 deviceClass = m_controller->getByte(moduleItem("DeviceClass"), &ok);
    // On failure the previously cached class is kept and returned, so isLoadModule() keeps its
    // last known answer.
    if (ok)
        m_deviceClass = deviceClass;
    return m_deviceClass;
}

bool OpcModule::currentControl()
{
    // Decided from the cached class without reading the server; only classes 21 and 28 answer
    // false.
    return m_deviceClass != 21 && m_deviceClass != 28;
}

int OpcModule::serialNumber()
{
    // A text that is not a decimal number, an unread one included, gives 0.
    return QString::fromLatin1(readText("DeviceID")).toInt(nullptr, 10);
}

QString OpcModule::firmwareRelease()
{
    return QString::fromLatin1(readText("SoftwareID"));
}

QString OpcModule::address()
{
    // Drops the trailing dot that the constructor guarantees.
    return m_itemPrefix.left(m_itemPrefix.size() - 1);
}

int OpcModule::channelNumber()
{
    return m_channelCount;
}

// ---- module values ----------------------------------------------------------

float OpcModule::temperature(int index)
{
    // Every index reads the same board temperature item.
    Q_UNUSED(index);
    return temperature();
}

float OpcModule::temperature()
{
    return m_controller->getFloat(moduleItem("BoardTemp"));
}

float OpcModule::supplyP5()
{
    return m_controller->getFloat(moduleItem("Supply5V"));
}

float OpcModule::supplyP12()
{
    return m_controller->getFloat(moduleItem("Supply24V"));
}

quint32 OpcModule::adcSamplesPerSecond()
{
    return m_controller->getUnsignedShort(moduleItem("ADCFilterFrequency"));
}

void OpcModule::setAdcSamplesPerSecond(quint32 sps)
{
    // The cast truncates values above 65535 to 16 bits.
    m_controller->setUnsignedShort(moduleItem("ADCFilterFrequency"), quint16(sps));
}

float OpcModule::voltageLimit()
{
    // The hardware limits are converted like channel values, but the ramp speeds below pass in
    // server terms without conversion.
    return voltageToDisplay(m_controller->getFloat(moduleItem("HardwareVLimit")));
}

float OpcModule::currentLimit()
{
    return currentToDisplay(m_controller->getFloat(moduleItem("HardwareILimit")));
}

float OpcModule::voltageRampSpeed()
{
    return m_controller->getFloat(moduleItem("RampSpeed"));
}

void OpcModule::setVoltageRampSpeed(float vramp)
{
    m_controller->setFloat(moduleItem("RampSpeed"), vramp);
}

float OpcModule::currentRampSpeed()
{
    return m_controller->getFloat(moduleItem("IRampSpeed"));
}

void OpcModule::setCurrentRampSpeed(float iramp)
{
    m_controller->setFloat(moduleItem("IRampSpeed"), iramp);
}

void OpcModule::setAdjustment(bool set)
{
    // Load modules skip this write, and adjustment() reports false for them.
    if (!isLoadModule())
        m_controller->setBool(moduleItem("setAdjust"), set);
}

bool OpcModule::adjustment()
{
    return isLoadModule() ? false : m_controller->getBool(moduleItem("setAdjust"));
}

void OpcModule::setChannelExternalMeasurementEnabled(int channel, bool enabled)
{
    // Only load modules get these switches; other modules and invalid channels write nothing.
    if (isLoadModule() && validChannel(channel))
        m_controller->setBool(channelItem(channel, "ch%1.setExternalMeas"), enabled);
}

void OpcModule::setChannelRippleMeasurementEnabled(int channel, bool enabled)
{
    if (isLoadModule() && validChannel(channel))
        m_controller->setBool(channelItem(channel, "ch%1.setRipple"), enabled);
}

void OpcModule::setChannelBothMeasurementsEnabled(int channel, bool enabled)
{
    // These are two separate item writes, and the second is made whatever happened to the first.
    setChannelExternalMeasurementEnabled(channel, enabled);
    setChannelRippleMeasurementEnabled(channel, enabled);
}

void OpcModule::doMultiplex()
{
    m_controller->setBool(moduleItem("doMultiplex"), true);
}

void OpcModule::setResistor(int resistor)
{
    // Resistor 1 sets only R1, 2 only R2 and 3 both; any other number clears both.
    m_controller->setBool(moduleItem("setR1"), resistor == 1 || resistor == 3);
    m_controller->setBool(moduleItem("setR2"), resistor == 2 || resistor == 3);
}

// ---- module status, events and control -----------------------------------------

quint32 OpcModule::status()
{
    return m_controller->getUnsignedShort(moduleItem("Status"));
}

quint32 OpcModule::eventStatus()
{
    return m_controller->getUnsignedShort(moduleItem("EventStatus"));
}

void OpcModule::setEventStatus(quint32 status)
{
    m_controller->setUnsignedShort(moduleItem("EventStatus"), quint16(status));
}

void OpcModule::clearEventStatus()
{
    // All ones becomes 0xFFFF through setEventStatus's cast, so every event bit is written.
    setEventStatus(0xFFFFFFFF);
}

quint32 OpcModule::eventChannelStatus()
{
    // Load modules read 0 here and skip the channel event writes below.
    return isLoadModule() ? 0 : m_controller->getUnsignedShort(moduleItem("EventChannelStatus"));
}

void OpcModule::clearEventChannelStatus()
{
    if (!isLoadModule())
        m_controller->setUnsignedShort(moduleItem("EventChannelStatus"), 0xFFFF);
}

quint32 OpcModule::eventChannelMask()
{
    return isLoadModule() ? 0 : m_controller->getUnsignedShort(moduleItem("EventChannelMask"));
}

void OpcModule::setEventChannelMask(quint32 mask)
{
    if (!isLoadModule())
        m_controller->setUnsignedShort(moduleItem("EventChannelMask"), quint16(mask));
}

quint32 OpcModule::eventMask()
{
    return m_controller->getUnsignedShort(moduleItem("EventMask"));
}

void OpcModule::setEventMask(quint32 mask)
{
    m_controller->setUnsignedShort(moduleItem("EventMask"), quint16(mask));
}

quint32 OpcModule::control()
{
    // Rebuilt from two items on each call; every other control bit reads as 0.
    return (adjustment() ? ControlSetAdjust : 0) | (killEnable() ? ControlKillEnable : 0);
}

void OpcModule::setControl(quint32 control)
{
    // The clear runs first. Both settings are then written from the word, so a bit left out
    // switches that setting off.
    if (control & ControlDoClear)
        doClear();
    setAdjustment(control & ControlSetAdjust);
    setKillEnable(control & ControlKillEnable);
}

void OpcModule::doClear()
{
    if (!isLoadModule())
        m_controller->setBool(moduleItem("doClear"), true);
}

bool OpcModule::killEnable()
{
    return m_controller->getBool(moduleItem("setKillEnable"));
}

void OpcModule::setKillEnable(bool enable)
{
    m_controller->setBool(moduleItem("setKillEnable"), enable);
}

// ---- many channels ------------------------------------------------------------

void OpcModule::setSelectedChannelsOn(quint32 mask)
{
    // changeMaskItem merges the mask into the current item, so channels not named keep their
    // state.
    changeMaskItem("On", mask, 0);
}

void OpcModule::setSelectedChannelsOff(quint32 mask)
{
    changeMaskItem("On", 0, mask);
}

void OpcModule::setSelectedChannelsEmergencyOff(quint32 mask)
{
    changeMaskItem("Emcy", mask, 0);
}

void OpcModule::clearSelectedChannelsEmergencyOff(quint32 mask)
{
    changeMaskItem("Emcy", 0, mask);
}

void OpcModule::setAllChannelsVoltageSet(float vset)
{
    // Load modules take no common voltage set, whereas the current set below is written for every
    // class.
    if (!isLoadModule())
        m_controller->setFloat(moduleItem("VSetAllChannels"), voltageToServer(vset));
}

void OpcModule::setAllChannelsCurrentSet(float iset)
{
    m_controller->setFloat(moduleItem("ISetAllChannels"), currentToServer(iset));
}

// ---- channel status and control --------------------------------------------------

quint32 OpcModule::channelStatus(int channel)
{
    return validChannel(channel) ? m_controller->getUnsignedShort(channelItem(channel, "ch%1.Status")) : 0;
}

quint32 OpcModule::channelEventStatus(int channel)
{
    return validChannel(channel) ? m_controller->getUnsignedShort(channelItem(channel, "ch%1.EventStatus")) : 0;
}

void OpcModule::setChannelEventStatus(int channel, quint32 status)
{
    if (validChannel(channel))
        m_controller->setUnsignedShort(channelItem(channel, "ch%1.EventStatus"), quint16(status));
}

void OpcModule::clearChannelEventStatus(int channel)
{
    // setChannelEventStatus cuts this value to 0xFFFF.
    setChannelEventStatus(channel, 0xFFFFFFFF);
}

quint32 OpcModule::channelEventMask(int channel)
{
    return validChannel(channel) ? m_controller->getUnsignedShort(channelItem(channel, "ch%1.EventMask")) : 0;
}

void OpcModule::setChannelEventMask(int channel, quint32 mask)
{
    if (validChannel(channel))
        m_controller->setUnsignedShort(channelItem(channel, "ch%1.EventMask"), quint16(mask));
}

quint32 OpcModule::channelControl(int channel)
{
    // Invalid channels return 0 before the cache is touched, which keeps the vector index in
    // range.
    if (!validChannel(channel))
        return 0;
    // Only the two bits that belong to this module type are refreshed from the server; the other
    // bits keep whatever the cache held.
    if (isLoadModule()) {
        setCachedControlBit(channel, ControlExternalMeasurement,
                            m_controller->getBool(channelItem(channel, "ch%1.setExternalMeas")));
        setCachedControlBit(channel, ControlRipple, m_controller->getBool(channelItem(channel, "ch%1.setRipple")));
    } else {
        setCachedControlBit(channel, ControlSetOn, m_controller->getBool(channelItem(channel, "ch%1.On")));
        setCachedControlBit(channel, ControlSetEmergency,
                            m_controller->getBool(channelItem(channel, "ch%1.Emergency")));
    }
    return m_channelControl.at(channel);
}

void OpcModule::setChannelOn(int channel)
{
    if (!validMaskChannel(channel))
        return;
    // The cached bit changes only when the mask write went ahead; a failed mask read leaves it as
    // it was.
    if (changeMaskItem("On", 1u << channel, 0))
        setCachedControlBit(channel, ControlSetOn, true);
}

void OpcModule::setChannelOff(int channel)
{
    if (!validMaskChannel(channel))
        return;
    if (changeMaskItem("On", 0, 1u << channel))
        setCachedControlBit(channel, ControlSetOn, false);
}

void OpcModule::setChannelEmergencyOff(int channel)
{
    if (!validMaskChannel(channel))
        return;
    if (changeMaskItem("Emcy", 1u << channel, 0))
        setCachedControlBit(channel, ControlSetEmergency, true);
}

void OpcModule::clearChannelEmergencyOff(int channel)
{
    if (!validMaskChannel(channel))
        return;
    if (changeMaskItem("Emcy", 0, 1u << channel))
        setCachedControlBit(channel, ControlSetEmergency, false);
}

// ---- channel values ----------------------------------------------------------------

float OpcModule::channelVoltageNominal(int channel)
{
    return validChannel(channel) ? voltageToDisplay(m_controller->getFloat(channelItem(channel, "ch%1.NominalV"))) : 0.0f;
}

float OpcModule::channelCurrentNominal(int channel)
{
    return validChannel(channel) ? currentToDisplay(m_controller->getFloat(channelItem(channel, "ch%1.NominalI"))) : 0.0f;
}

float OpcModule::channelVoltageSet(int channel)
{
    // Load modules have no set values: reads give 0 and the writes below are skipped.
    if (isLoadModule() || !validChannel(channel))
        return 0.0f;
    return voltageToDisplay(m_controller->getFloat(channelItem(channel, "ch%1.VSet")));
}

void OpcModule::setChannelVoltageSet(int channel, float vset)
{
    if (!isLoadModule() && validChannel(channel))
        m_controller->setFloat(channelItem(channel, "ch%1.VSet"), voltageToServer(vset));
}

float OpcModule::channelVoltageMeasure(int channel)
{
    return validChannel(channel) ? voltageToDisplay(m_controller->getFloat(channelItem(channel, "ch%1.VMeas"))) : 0.0f;
}

float OpcModule::channelCurrentSet(int channel)
{
    if (isLoadModule() || !validChannel(channel))
        return 0.0f;
    return currentToDisplay(m_controller->getFloat(channelItem(channel, "ch%1.ISet")));
}

void OpcModule::setChannelCurrentSet(int channel, float iset)
{
    if (!isLoadModule() && validChannel(channel))
        m_controller->setFloat(channelItem(channel, "ch%1.ISet"), currentToServer(iset));
}

float OpcModule::channelCurrentMeasure(int channel)
{
    return validChannel(channel) ? currentToDisplay(m_controller->getFloat(channelItem(channel, "ch%1.IMeas"))) : 0.0f;
}

BaseModule::CurrentMeasurementRange OpcModule::channelCurrentMeasurementRange(int channel)
{
    if (!validChannel(channel))
        return CurrentRangeFixed;
    // The byte is cast straight to the enumeration, and an invalid channel reads as a fixed range.
    return CurrentMeasurementRange(m_controller->getByte(channelItem(channel, "ch%1.IMeasRange")));
}

float OpcModule::channelVoltageHardwareNominal(int channel)
{
    // Hardware nominal and nominal come from the same item.
    return channelVoltageNominal(channel);
}

float OpcModule::channelCurrentHardwareNominal(int channel)
{
    return channelCurrentNominal(channel);
}

// ---- delayed trip and flex groups --------------------------------------------------------

// The server has one group register pair: the group number selects which
// group the variable item shows; member list in the high half, type in the low.
quint32 OpcModule::flexGroupVariable(int group)
{
    // The lock is held across the group selection and the read, so no other locked access can
    // select another group in between.
    QMutexLocker locker(&m_controller->itemLock());
    m_controller->setByte(moduleItem("GroupNumber"), quint8(group));
    return m_controller->getUnsignedLong(moduleItem("GroupVariable"));
}

quint32 OpcModule::flexGroupMemberList(int group)
{
    // Each call selects the group anew, so a member list and a type from two calls may reflect two
    // different moments.
    return flexGroupVariable(group) >> 16;
}

quint32 OpcModule::flexGroupType(int group)
{
    return flexGroupVariable(group) & 0xFFFF;
}

void OpcModule::setFlexGroup(int group, quint32 member, quint32 type)
{
    QMutexLocker locker(&m_controller->itemLock());
    m_controller->setByte(moduleItem("GroupNumber"), quint8(group));
    // Members are shifted into the high 16 bits and the type keeps its low 16; member bits above
    // 16 are lost in the shift.
    m_controller->setUnsignedLong(moduleItem("GroupVariable"), (member << 16) | (type & 0xFFFF));
}

bool OpcModule::channelDelayedTripEnabled(int channel)
{
    if (!validChannel(channel))
        return false;
    // Channel numbers serve as group numbers here: group n holds channel n's trip.
    return (flexGroupType(channel) & TripEnabled) == TripEnabled;
}

bool OpcModule::channelDelayedTripRampDown(int channel)
{
    if (!validChannel(channel))
        return false;
    return (flexGroupType(channel) & TripActionMask) == TripActionRampDown;
}

int OpcModule::channelDelayedTripTime(int channel)
{
    // -1 stands for both an invalid channel and a disabled trip.
    if (!validChannel(channel))
        return -1;
    const quint32 type = flexGroupType(channel);
    if ((type & TripEnabled) != TripEnabled)
        return -1;
    return int(type & TripTimeMask);
}

void OpcModule::setChannelDelayedTripAction(int channel, BaseModule::OutputSupervisionAction action, int delay)
{
    if (!validMaskChannel(channel))
        return;
    // IgnoreFailure writes type 0. Any other action combines the enable bits and the 12-bit delay
    // with action bits inside TripActionMask: ShutDownChannel with delay 250 gives 0xC000 | 0x2000
    // | 250 = 0xE0FA. An action not listed adds no action bits.
    quint32 type = 0;
    if (action != IgnoreFailure) {
        type = TripEnabled | (quint32(delay) & TripTimeMask);
        if (action == RampDownChannel)
            type |= 0x1000;
        else if (action == ShutDownChannel)
            type |= 0x2000;
        else if (action == ShutDownModule)
            type |= 0x3000;
    }
    // The group for channel n is written with channel n as its only member.
    setFlexGroup(channel, 1u << channel, type);
}

// ---- units ------------------------------------------------------------------------------------

bool OpcModule::useControllerUnits()
{
    return m_useControllerUnits;
}

void OpcModule::setUseControllerUnits(bool opcUnits)
{
    // This affects only the conversions and the unit names; the server units that were read are
    // kept.
    m_useControllerUnits = opcUnits;
}

QString OpcModule::voltageUnit(int channel)
{
    Q_UNUSED(channel);
    // The channel is ignored, because every channel shares the module's unit.
    const int code = m_useControllerUnits ? m_serverVoltageUnit : m_voltageUnit;
    return code == UnitKilovolt ? QStringLiteral("kV") : QStringLiteral("V");
}

void OpcModule::setVoltageUnit(QString unit)
{
    // An empty unit switches to controller units and leaves the display unit as it was, so
    // setUseControllerUnits(false) brings that unit back.
    if (unit.isEmpty()) {
        m_useControllerUnits = true;
        return;
    }
    m_useControllerUnits = false;
    // Any text other than "kV" means volts.
    m_voltageUnit = unit == QLatin1String("kV") ? UnitKilovolt : UnitVolt;
}

QString OpcModule::currentUnit(int channel)
{
    Q_UNUSED(channel);
    // Codes are compared with the base class's unit constants, and a code that matches none of the
    // three reads as A.
    switch (m_useControllerUnits ? m_serverCurrentUnit : m_currentUnit) {
    case UnitNanoampere:
        return QStringLiteral("nA");
    case UnitMicroampere:
        return microampere;
    case UnitMilliampere:
        return QStringLiteral("mA");
    default:
        return QStringLiteral("A");
    }
}

void OpcModule::setCurrentUnit(QString unit)
{
    if (unit.isEmpty()) {
        m_useControllerUnits = true;
        return;
    }
    m_useControllerUnits = false;
    // Through currentUnitCode, an unknown text gives the ampere code.
    m_currentUnit = currentUnitCode(unit);
}

// ---- line ------------------------------------------------------------------------------------

int OpcModule::logLevel()
{
    // The line is the prefix up to its first dot: "can0.m05." gives "can0" and the item
    // "can0.LogLevel".
    const QString line = m_itemPrefix.section(QLatin1Char('.'), 0, 0);
    return m_controller->getUnsignedShort(line + QStringLiteral(".LogLevel"));
}

void OpcModule::setLogLevel(int level)
{
    const QString line = m_itemPrefix.section(QLatin1Char('.'), 0, 0);
    // The level is cut to 16 bits.
    m_controller->setUnsignedShort(line + QStringLiteral(".LogLevel"), quint16(level));
}
