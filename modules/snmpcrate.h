#ifndef SNMPCRATE_H
#define SNMPCRATE_H

#include "basecrate.h"
#include "buscontroller.h"

class SnmpController;

// A Wiener MPOD crate: its main power, fan and +24 V supply over SNMP. The
// firmware release and the crate number are read once, from the crate's
// system description, e.g. "... MPOD 2.1.3.4 (4711, ...)".
class SnmpCrate : public BaseCrate
{
public:
    explicit SnmpCrate(SnmpController *controller);

    float supply5V() override;
    float supply24V() override;
    float battery24V() override;
    float temperatureBackPlane() override;
    float temperaturePowerSupply() override;
    int fanSpeed() override;
    void setFanSpeed(int fanSpeed) override;
    int fanStageBackPlane() override;
    int fanStagePowerSupply() override;
    int status() override;
    bool acLinePower() override;
    bool powerOn() override;
    void setPowerOn(bool on) override;
    int serialNumber() override;
    QString firmwareRelease() override;
    int bitRate() override;
    bool alive() override;
    bool alarmFlag() override;
    QString alarmInformation() override;
    float alarmValue() override;

private:
    BusController<SnmpController> m_controller;
    QString m_firmwareRelease;
    int m_crateNumber = 0;
};

#endif // SNMPCRATE_H
