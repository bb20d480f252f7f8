/*
 * Serves the crate interface for an MPOD crate through the controller it is given. The main
 * switch, the fan nominal speed and one auxiliary supply voltage are read or written on each call.
 * The firmware release and the crate number are parsed once, in the constructor, from the system
 * description. Every other reading returns a fixed value.
 */
#include "snmpcrate.h"

#include "snmpcontroller.h"

#include <QRegularExpression>

namespace {

// Index of the +24 V auxiliary supply of the crate's power supply.
constexpr int AuxSupply24V = 4;

} // namespace

SnmpCrate::SnmpCrate(SnmpController *controller)
    : m_controller(controller)
{
    static const QRegularExpression release(QStringLiteral("MPOD \\d+\\.\\d+\\.\\d+\\.\\d+"));
    static const QRegularExpression crateNumber(QStringLiteral("\\((\\d+),"));
    const QString description = m_controller->systemDescription();
    const QRegularExpressionMatch releaseMatch = release.match(description);
    if (releaseMatch.hasMatch())
        m_firmwareRelease = releaseMatch.captured(0);
    const QRegularExpressionMatch numberMatch = crateNumber.match(description);
    if (numberMatch.hasMatch())
        m_crateNumber = numberMatch.captured(1).toInt();
}

float SnmpCrate::supply5V()
{
    return 0.0f;
}

float SnmpCrate::supply24V()
{
    // Supply index 4 is the one this file takes as the +24 V auxiliary supply.
    return float(m_controller->powerSupplyAuxVoltage(AuxSupply24V));
}

float SnmpCrate::battery24V()
{
    return 0.0f;
}

float SnmpCrate::temperatureBackPlane()
{
    return 0.0f;
}

float SnmpCrate::temperaturePowerSupply()
{
    return 0.0f;
}

int SnmpCrate::fanSpeed()
{
    return m_controller->fanNominalSpeed();
}

void SnmpCrate::setFanSpeed(int fanSpeed)
{
    m_controller->setFanNominalSpeed(fanSpeed);
}

int SnmpCrate::fanStageBackPlane()
{
    return 0;
}

int SnmpCrate::fanStagePowerSupply()
{
    return 0;
}

int SnmpCrate::status()
{
    return 0;
}

bool SnmpCrate::acLinePower()
{
    return true;
}

bool SnmpCrate::powerOn()
{
    // Any non-zero main switch value reads as on.
    return m_controller->mainSwitch() != 0;
}

void SnmpCrate::setPowerOn(bool on)
{
    m_controller->setMainSwitch(on);
}

int SnmpCrate::serialNumber()
{
    return m_crateNumber;
}

QString SnmpCrate::firmwareRelease()
{
    return m_firmwareRelease;
}

int SnmpCrate::bitRate()
{
    return 125;
}

bool SnmpCrate::alive()
{
    return true;
}

bool SnmpCrate::alarmFlag()
{
    return false;
}

QString SnmpCrate::alarmInformation()
{
    return QString();
}

float SnmpCrate::alarmValue()
{
    return 0.0f;
}
