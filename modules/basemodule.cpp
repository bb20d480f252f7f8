#include "basemodule.h"

#include <QLocale>

namespace {

struct DeviceClassName
{
    int deviceClass;
    const char *firmwareName;
};

// The class number each module reports in its class register, and its type code.
constexpr DeviceClassName deviceClassNames[] = {
    { 20, "TXJ01" },  { 21, "TXD02" },  { 22, "TXE001" }, { 23, "TXE002" },
    { 24, "TXA01" },  { 25, "TXA02" },  { 26, "TXA03" },  { 27, "TXA04" },
    { 28, "TXA05" },  { 29, "TXJ02" },  { 30, "TXB01" },  { 31, "TXB02" },
    { 32, "TXB03" },  { 35, "TXC01" },  { 36, "TXC02" },  { 37, "TXC03" },
    { 38, "TXF01" },  { 39, "TXC04" },  { 40, "TXG1" },   { 41, "TXG2" },
    { 60, "TXE003" }, { 70, "TXD01" },  { 90, "TXH01" },
};

const QString microampere = QString(QChar(0x00B5)) + QLatin1Char('A');

} // namespace

BaseModule::BaseModule(QObject *parent)
    : QObject(parent)
{
}

BaseModule::~BaseModule() = default;

quint64 BaseModule::failedReads() const
{
    return 0;
}

quint64 BaseModule::failedWrites() const
{
    return m_failedWrites;
}

QString BaseModule::firmwareName()
{
    return m_firmwareName;
}

void BaseModule::setFirmwareName(int deviceClass)
{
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

void BaseModule::setDeviceClass(QString firmwareName)
{
    m_deviceClass = -1;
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

void BaseModule::setAllChannelsDelayedTripAction(OutputSupervisionAction action, int delay)
{
    Q_UNUSED(action);
    Q_UNUSED(delay);
}

void BaseModule::setAllChannelsInhibitAction(OutputSupervisionAction action)
{
    Q_UNUSED(action);
}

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

QString BaseModule::formatVoltage(double value)
{
    return QStringLiteral("%L1").arg(value, 0, 'f', m_voltagePrecision);
}

QString BaseModule::formatVoltageUnit(double value)
{
    return QStringLiteral("%1 %2").arg(formatVoltage(value), voltageUnit(0));
}

QString BaseModule::voltageUnit(int channel)
{
    Q_UNUSED(channel);
    return m_voltageUnit == UnitKilovolt ? QStringLiteral("kV") : QStringLiteral("V");
}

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

QString BaseModule::formatCurrent(double value)
{
    return QStringLiteral("%L1").arg(value, 0, 'f', m_currentPrecision);
}

QString BaseModule::formatCurrentUnit(double value)
{
    return QStringLiteral("%1 %2").arg(formatCurrent(value), currentUnit(0));
}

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
