/*
 * Reads and writes one crate's values as OPC items through the controller; each item name is the
 * crate's address prefix followed by the value's name. Every call goes through a BusController,
 * which asserts the access lock in checked builds.
 */
#include "opccrate.h"

#include "opccontroller.h"

// Stands without a crate prefix, as a global item.
const char OpcCrate::CrateListItem[] = "Status.CrateList";

OpcCrate::OpcCrate(OpcController *controller, const QString &address)
    : m_controller(controller)
    , m_itemPrefix(address.endsWith(QLatin1Char('.')) ? address : address + QLatin1Char('.'))
{
}

QString OpcCrate::item(const char *name) const
{
    return m_itemPrefix + QLatin1String(name);
}

float OpcCrate::supply5V()
{
    return m_controller->getFloat(item("Supply5V"));
}

float OpcCrate::supply24V()
{
    return m_controller->getFloat(item("Supply24V"));
}

float OpcCrate::battery24V()
{
    return m_controller->getFloat(item("Battery"));
}

float OpcCrate::temperatureBackPlane()
{
    return m_controller->getFloat(item("TempBackPlane"));
}

float OpcCrate::temperaturePowerSupply()
{
    return m_controller->getFloat(item("TempPowerSupply"));
}

int OpcCrate::fanSpeed()
{
    // No item is read: the crate always reports a fan speed of 0, and setFanSpeed ignores its
    // value.
    return 0;
}

void OpcCrate::setFanSpeed(int fanSpeed)
{
    Q_UNUSED(fanSpeed);
}

int OpcCrate::fanStageBackPlane()
{
    return m_controller->getByte(item("FanStageBackPlane"));
}

int OpcCrate::fanStagePowerSupply()
{
    return m_controller->getByte(item("FanStagePowerSupply"));
}

int OpcCrate::status()
{
    return m_controller->getByte(item("Status"));
}

bool OpcCrate::acLinePower()
{
    return m_controller->getBool(item("StatusACLinePower"));
}

bool OpcCrate::powerOn()
{
    return m_controller->getBool(item("On"));
}

void OpcCrate::setPowerOn(bool on)
{
    m_controller->setBool(item("On"), on);
}

int OpcCrate::serialNumber()
{
    // DeviceID comes as Latin-1 text and is parsed as a decimal number; text that does not parse
    // gives 0.
    return QString::fromLatin1(m_controller->getString(item("DeviceID"))).toInt(nullptr, 10);
}

QString OpcCrate::firmwareRelease()
{
    return QString::fromLatin1(m_controller->getString(item("SoftwareID")));
}

int OpcCrate::bitRate()
{
    return m_controller->getUnsignedShort(item("BitRate"));
}

bool OpcCrate::alive()
{
    return m_controller->getBool(item("Alive"));
}

bool OpcCrate::alarmFlag()
{
    return m_controller->getBool(item("AlarmFlag"));
}

QString OpcCrate::alarmInformation()
{
    return QString::fromLatin1(m_controller->getString(item("AlarmInformation")));
}

float OpcCrate::alarmValue()
{
    return m_controller->getFloat(item("AlarmValue"));
}
