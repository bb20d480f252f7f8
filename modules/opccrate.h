#ifndef OPCCRATE_H
#define OPCCRATE_H

#include "basecrate.h"
#include "buscontroller.h"

class OpcController;

// A crate behind the maker's OPC server: every value is one item named after
// the crate's address ("can0.cr07.Supply5V"). The server reports no fan speed.
class OpcCrate : public BaseCrate
{
public:
    OpcCrate(OpcController *controller, const QString &address);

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

    // The global item that lists the crate addresses the server publishes, ";"-separated.
    static const char CrateListItem[];

private:
    QString item(const char *name) const;

    BusController<OpcController> m_controller;
    QString m_itemPrefix;
};

#endif // OPCCRATE_H
