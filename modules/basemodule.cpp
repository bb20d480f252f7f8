/*
 * Gives BaseModule the behaviour its module classes share: one table links a module's class
 * number, its type code and the extra capabilities of that type. Three lookups scan that table in
 * order and take the first match: capabilities, setFirmwareName and setDeviceClass. The class also
 * keeps unit and precision fields that drive how voltages and currents are formatted. Every
 * optional slot defined here touches nothing. Reads answer 0, false, an empty string or a fixed
 * default, setters ignore their arguments, and none of them counts a failed write.
 */
#include "basemodule.h"

#include <QLocale>

namespace {

// One table row holds the class number, its type code as a Latin-1 C string, and the capabilities
// that type adds.
struct DeviceClassName
{
    int deviceClass;
    const char *firmwareName;
    BaseModule::Capabilities capabilities;
};

// Short names for the capability sets used in the table; Decoder joins two flags, so class 29
// (TXJ02) gets both VmeDecoder and WideAddressWindow.
constexpr BaseModule::Capabilities None = {};
constexpr BaseModule::Capabilities Load = BaseModule::MeasurementSwitches;
constexpr BaseModule::Capabilities Bipolar = BaseModule::BipolarVoltage;
constexpr BaseModule::Capabilities Decoder = BaseModule::VmeDecoder | BaseModule::WideAddressWindow;

// The class number each module reports in its class register, its type code,
// and what the type offers beyond every module.
constexpr DeviceClassName deviceClassNames[] = {
    { 20, "TXJ01", None },    { 21, "TXD02", None },  { 22, "TXE001", None }, { 23, "TXE002", None },
    { 24, "TXA01", None },    { 25, "TXA02", None },  { 26, "TXA03", None },  { 27, "TXA04", None },
    { 28, "TXA05", Bipolar }, { 29, "TXJ02", Decoder }, { 30, "TXB01", None }, { 31, "TXB02", None },
    { 32, "TXB03", None },    { 35, "TXC01", None },  { 36, "TXC02", None },  { 37, "TXC03", None },
    { 38, "TXF01", None },    { 39, "TXC04", None },  { 40, "TXG1", None },   { 41, "TXG2", None },
    { 60, "TXE003", None },   { 70, "TXD01", None },  { 90, "TXH01", Load },
};

// The micro sign U+00B5 followed by A; currentUnit returns it, and setCurrentUnit accepts it as
// well as the ASCII form uA.
const QString microampere = QString(QChar(0x00B5)) + QLatin1Char('A');

} // namespace

BaseModule::BaseModule(QObject *parent)
    : QObject(parent)
{
}

BaseModule::~BaseModule() = default;

// Scans the table for the stored class. A class that is 0, -1 or any number not listed yields no
// capabilities. For example, class 90 gives MeasurementSwitches and class 20 gives none.
BaseModule::Capabilities BaseModule::capabilities() const
{
    for (const DeviceClassName &entry : deviceClassNames) {
        if (entry.deviceClass == m_deviceClass)
            return entry.capabilities;
    }
    return {};
}

int BaseModule::hexRecordWindow() const
{
    return 0;
}

// The base counts no failed reads, so readToModify always sees the count unchanged and returns
// true for a module that does not override this.
quint64 BaseModule::failedReads() const
{
    return 0;
}

// Returns the counter that countFailedWrite raises; it is atomic, so one thread can read it while
// another counts.
quint64 BaseModule::failedWrites() const
{
    return m_failedWrites;
}

QString BaseModule::writeFailureReason() const
{
    return QString();
}

QString BaseModule::firmwareName()
{
    return m_firmwareName;
}

// Sets the type code from a class number, once only. A known class takes its table code, so 28
// gives TXA05, and an unknown class gives a translated Device Class text.
void BaseModule::setFirmwareName(int deviceClass)
{
    // Class 0 leaves the name unset. A name that is already set is kept, so a later call with
    // another class does not replace it.
    if (deviceClass == 0 || !m_firmwareName.isEmpty())
        return;
    for (const DeviceClassName &entry : deviceClassNames) {
        if (entry.deviceClass == deviceClass) {
            m_firmwareName = QString::fromLatin1(entry.firmwareName);
            return;
        }
    }
    // The name of an unknown class is made from the stored class, not the argument.
    m_firmwareName = tr("Device Class %1").arg(m_deviceClass);
}

int BaseModule::deviceClass()
{
    return m_deviceClass;
}

// Turns a type code back into a class number, resetting the class to -1 first. A code found in no
// row therefore leaves -1, for which capabilities answers none.
void BaseModule::setDeviceClass(QString firmwareName)
{
    m_deviceClass = -1;
    // TXD03 has no row of its own and maps to class 21, the class of TXD02. Going from class to
    // name, 21 therefore always gives TXD02, never TXD03.
    if (firmwareName == QLatin1String("TXD03")) {
        m_deviceClass = 21;
        return;
    }
    for (const DeviceClassName &entry : deviceClassNames) {
        if (firmwareName == QLatin1String(entry.firmwareName)) {
            m_deviceClass = entry.deviceClass;
            return;
        }
    }
}

// The state is read and written atomically, so the window can read it while the refresh thread
// changes it.
BaseModule::ModuleConnectionState BaseModule::connectionState()
{
    return m_connectionState;
}

void BaseModule::setConnectionState(ModuleConnectionState value)
{
    m_connectionState = value;
}

bool BaseModule::currentControl()
{
    return true;
}

quint16 BaseModule::baseAddress()
{
    return 0;
}

void BaseModule::setBaseAddress(quint16 baseAddress)
{
    Q_UNUSED(baseAddress);
}

void BaseModule::setAdjustment(bool set)
{
    Q_UNUSED(set);
}

bool BaseModule::adjustment()
{
    return false;
}

bool BaseModule::fineAdjustmentOn()
{
    return true;
}

void BaseModule::setFineAdjustmentOn(bool on)
{
    Q_UNUSED(on);
}

void BaseModule::setChannelExternalMeasurementEnabled(int channel, bool enabled)
{
    Q_UNUSED(channel);
    Q_UNUSED(enabled);
}

void BaseModule::setChannelRippleMeasurementEnabled(int channel, bool enabled)
{
    Q_UNUSED(channel);
    Q_UNUSED(enabled);
}

void BaseModule::setChannelBothMeasurementsEnabled(int channel, bool enabled)
{
    Q_UNUSED(channel);
    Q_UNUSED(enabled);
}

void BaseModule::doMultiplex()
{
}

void BaseModule::setResistor(int resistor)
{
    Q_UNUSED(resistor);
}

int BaseModule::resistor()
{
    return 0;
}

// The all-channel trip and inhibit setters change nothing in the base.
void BaseModule::setAllChannelsDelayedTripAction(OutputSupervisionAction action, int delay)
{
    Q_UNUSED(action);
    Q_UNUSED(delay);
}

void BaseModule::setAllChannelsInhibitAction(OutputSupervisionAction action)
{
    Q_UNUSED(action);
}

// CurrentRangeFixed is the enum's only value, so this answer fits any module without range
// switching.
BaseModule::CurrentMeasurementRange BaseModule::channelCurrentMeasurementRange(int channel)
{
    Q_UNUSED(channel);
    return CurrentRangeFixed;
}

bool BaseModule::channelDelayedTripEnabled(int channel)
{
    Q_UNUSED(channel);
    return false;
}

bool BaseModule::channelDelayedTripRampDown(int channel)
{
    Q_UNUSED(channel);
    return false;
}

int BaseModule::channelDelayedTripTime(int channel)
{
    Q_UNUSED(channel);
    return 0;
}

// The base bound is 4095 ms; a module class with another limit can override it.
int BaseModule::delayedTripTimeMaximum()
{
    return 4095;
}

void BaseModule::setChannelDelayedTripAction(int channel, OutputSupervisionAction action, int delay)
{
    Q_UNUSED(channel);
    Q_UNUSED(action);
    Q_UNUSED(delay);
}

// IgnoreFailure, action 0, is the base answer for every channel.
BaseModule::OutputSupervisionAction BaseModule::channelInhibitAction(int channel)
{
    Q_UNUSED(channel);
    return IgnoreFailure;
}

void BaseModule::setChannelInhibitAction(int channel, OutputSupervisionAction action)
{
    Q_UNUSED(channel);
    Q_UNUSED(action);
}

bool BaseModule::useControllerUnits()
{
    return false;
}

void BaseModule::setUseControllerUnits(bool controllerUnits)
{
    Q_UNUSED(controllerUnits);
}

// The L in %L1 applies the default locale's grouping and decimal separator, and m_voltagePrecision
// sets the digits after the point. With precision 1, 1234.56 becomes 1,234.6 in an English locale.
QString BaseModule::formatVoltage(double value)
{
    return QStringLiteral("%L1").arg(value, 0, 'f', m_voltagePrecision);
}

QString BaseModule::formatVoltageUnit(double value)
{
    // The unit is always that of channel 0, so an override of voltageUnit that differs per channel
    // is still asked only for channel 0.
    return QStringLiteral("%1 %2").arg(formatVoltage(value), voltageUnit(0));
}

// Any stored code other than UnitKilovolt reads back as V.
QString BaseModule::voltageUnit(int channel)
{
    Q_UNUSED(channel);
    return m_voltageUnit == UnitKilovolt ? QStringLiteral("kV") : QStringLiteral("V");
}

// Only the exact text kV selects kilovolts; any other text, including kv or V, selects volts.
void BaseModule::setVoltageUnit(QString unit)
{
    m_voltageUnit = unit == QLatin1String("kV") ? UnitKilovolt : UnitVolt;
}

int BaseModule::voltagePrecision()
{
    return m_voltagePrecision;
}

void BaseModule::setVoltagePrecision(int precision)
{
    m_voltagePrecision = precision;
}

// Uses the same locale formatting as formatVoltage with m_currentPrecision digits; the default of
// 3 turns 0.5 into 0.500.
QString BaseModule::formatCurrent(double value)
{
    return QStringLiteral("%L1").arg(value, 0, 'f', m_currentPrecision);
}

QString BaseModule::formatCurrentUnit(double value)
{
    return QStringLiteral("%1 %2").arg(formatCurrent(value), currentUnit(0));
}

// The default branch covers UnitAmpere and any stored code outside the four known ones.
QString BaseModule::currentUnit(int channel)
{
    Q_UNUSED(channel);
    switch (m_currentUnit) {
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

// Accepts nA, uA or the micro-sign form, and mA. Any other text, including A or a misspelt unit,
// selects amperes, replacing the mA default.
void BaseModule::setCurrentUnit(QString unit)
{
    if (unit == QLatin1String("nA"))
        m_currentUnit = UnitNanoampere;
    else if (unit == QLatin1String("uA") || unit == microampere)
        m_currentUnit = UnitMicroampere;
    else if (unit == QLatin1String("mA"))
        m_currentUnit = UnitMilliampere;
    else
        m_currentUnit = UnitAmpere;
}

int BaseModule::currentPrecision()
{
    return m_currentPrecision;
}

void BaseModule::setCurrentPrecision(int precision)
{
    m_currentPrecision = precision;
}

// ---- The optional calls: what a module without the capability answers -----

QString BaseModule::alarmMessage()
{
    return QString();
}

// Base answer 0; the header ties a release of the module's own to the VmeDecoder capability.
quint32 BaseModule::decoderRelease()
{
    return 0;
}

float BaseModule::supplyN12()
{
    return 0.0f;
}

void BaseModule::setAdcSamplesPerSecond(quint32 sps)
{
    Q_UNUSED(sps);
}

quint32 BaseModule::digitalFilter()
{
    return 0;
}

void BaseModule::setDigitalFilter(quint32 filter)
{
    Q_UNUSED(filter);
}

quint32 BaseModule::restartTime()
{
    return 0;
}

void BaseModule::setRestartTime(quint32 restartTime)
{
    Q_UNUSED(restartTime);
}

// The event setters, clears and masks below store nothing. A later read answers 0 whatever was
// set, and failedWrites does not move, so a caller cannot tell from the count that nothing
// happened.
void BaseModule::setEventStatus(quint32 status)
{
    Q_UNUSED(status);
}

void BaseModule::clearEventStatus()
{
}

quint32 BaseModule::eventChannelStatus()
{
    return 0;
}

void BaseModule::clearEventChannelStatus()
{
}

quint32 BaseModule::eventChannelMask()
{
    return 0;
}

void BaseModule::setEventChannelMask(quint32 mask)
{
    Q_UNUSED(mask);
}

quint32 BaseModule::eventGroupStatus()
{
    return 0;
}

quint32 BaseModule::eventGroupMask()
{
    return 0;
}

void BaseModule::setEventGroupMask(quint32 mask)
{
    Q_UNUSED(mask);
}

void BaseModule::clearEventGroupStatus()
{
}

quint32 BaseModule::eventMask()
{
    return 0;
}

void BaseModule::setEventMask(quint32 mask)
{
    Q_UNUSED(mask);
}

quint32 BaseModule::control()
{
    return 0;
}

bool BaseModule::killEnable()
{
    return false;
}

// The per-channel control, event status and event mask calls are dropped the same way;
// channelEventMask answers 0.
void BaseModule::setChannelControl(int channel, quint32 control)
{
    Q_UNUSED(channel);
    Q_UNUSED(control);
}

void BaseModule::setChannelEventStatus(int channel, quint32 status)
{
    Q_UNUSED(channel);
    Q_UNUSED(status);
}

quint32 BaseModule::channelEventMask(int channel)
{
    Q_UNUSED(channel);
    return 0;
}

void BaseModule::setChannelEventMask(int channel, quint32 mask)
{
    Q_UNUSED(channel);
    Q_UNUSED(mask);
}

// The four channel bounds belong to the ChannelBounds capability; here each read answers 0.0 and
// each write is dropped.
float BaseModule::channelVoltageInterlockMaxSet(int channel)
{
    Q_UNUSED(channel);
    return 0.0f;
}

void BaseModule::setChannelVoltageInterlockMaxSet(int channel, float ilkmax)
{
    Q_UNUSED(channel);
    Q_UNUSED(ilkmax);
}

float BaseModule::channelVoltageInterlockMinSet(int channel)
{
    Q_UNUSED(channel);
    return 0.0f;
}

void BaseModule::setChannelVoltageInterlockMinSet(int channel, float ilkmin)
{
    Q_UNUSED(channel);
    Q_UNUSED(ilkmin);
}

float BaseModule::channelCurrentInterlockMaxSet(int channel)
{
    Q_UNUSED(channel);
    return 0.0f;
}

void BaseModule::setChannelCurrentInterlockMaxSet(int channel, float ilkmax)
{
    Q_UNUSED(channel);
    Q_UNUSED(ilkmax);
}

float BaseModule::channelCurrentInterlockMinSet(int channel)
{
    Q_UNUSED(channel);
    return 0.0f;
}

void BaseModule::setChannelCurrentInterlockMinSet(int channel, float ilkmin)
{
    Q_UNUSED(channel);
    Q_UNUSED(ilkmin);
}

// The nominal setters store nothing, so a later call to the module's channelVoltageNominal or
// channelCurrentNominal does not see the value passed here.
void BaseModule::setChannelVoltageNominal(int channel, float maxset)
{
    Q_UNUSED(channel);
    Q_UNUSED(maxset);
}

void BaseModule::setChannelCurrentNominal(int channel, float maxset)
{
    Q_UNUSED(channel);
    Q_UNUSED(maxset);
}

// Every interlock-output read answers 0 here, as the header describes for a module without the
// InterlockOutput capability.
quint32 BaseModule::GetModuleIlkOutStatus()
{
    return 0;
}

quint32 BaseModule::GetModuleIlkOutControl()
{
    return 0;
}

void BaseModule::SetModuleIlkOutControl(quint32 control)
{
    Q_UNUSED(control);
}

quint32 BaseModule::GetModuleIlkOutCount()
{
    return 0;
}

quint32 BaseModule::GetModuleIlkOutLastTrigger()
{
    return 0;
}

quint32 BaseModule::GetModuleIlkOutChnActualActive()
{
    return 0;
}

quint32 BaseModule::GetModuleIlkOutChnEverTriggered()
{
    return 0;
}

// The base keeps no flex groups, so flexGroupMemberList and flexGroupType answer 0 whatever
// setFlexGroup was given.
void BaseModule::setFlexGroup(int group, quint32 member, quint32 type)
{
    Q_UNUSED(group);
    Q_UNUSED(member);
    Q_UNUSED(type);
}

quint32 BaseModule::flexGroupMemberList(int group)
{
    Q_UNUSED(group);
    return 0;
}

quint32 BaseModule::flexGroupType(int group)
{
    Q_UNUSED(group);
    return 0;
}

// The maintenance calls do nothing in the base. sendHexLine drops its record, matching
// hexRecordWindow's answer of 0.
void BaseModule::setSpecialControlCommand(quint32 command)
{
    Q_UNUSED(command);
}

quint32 BaseModule::specialControlCommand()
{
    return 0;
}

quint32 BaseModule::specialControlStatus()
{
    return 0;
}

void BaseModule::sendHexLine(QByteArray record)
{
    Q_UNUSED(record);
}

void BaseModule::programBaseAddress(quint16 address)
{
    Q_UNUSED(address);
}

// Answers 0, not the programmed address, since programBaseAddress above stores nothing.
quint16 BaseModule::verifyBaseAddress()
{
    return 0;
}
