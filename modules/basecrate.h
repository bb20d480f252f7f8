/*
 * Declares an abstract crate interface in which every reading and setting of the crate's supplies,
 * temperatures, fans, main power, identity and alarm is a pure virtual call. A concrete crate
 * class must supply all of them, and callers work only through a BaseCrate pointer or reference.
 * The interface itself keeps no state.
 */
#ifndef BASECRATE_H
#define BASECRATE_H

#include <QString>

// A crate that houses modules: its supplies, temperatures, fans and main power.
class BaseCrate
{
public:
    // Virtual, so deleting through a BaseCrate pointer runs the concrete crate's destructor.
    virtual ~BaseCrate();

    virtual float supply5V() = 0;
    virtual float supply24V() = 0;
    virtual float battery24V() = 0;
    virtual float temperatureBackPlane() = 0;
    virtual float temperaturePowerSupply() = 0;
    virtual int fanSpeed() = 0;
    virtual void setFanSpeed(int fanSpeed) = 0;
    virtual int fanStageBackPlane() = 0;
    virtual int fanStagePowerSupply() = 0;
    virtual int status() = 0;
    virtual bool acLinePower() = 0;
    virtual bool powerOn() = 0;
    virtual void setPowerOn(bool on) = 0;
    virtual int serialNumber() = 0;
    virtual QString firmwareRelease() = 0;
    virtual int bitRate() = 0;
    virtual bool alive() = 0;
    virtual bool alarmFlag() = 0;
    virtual QString alarmInformation() = 0;
    virtual float alarmValue() = 0;
};

#endif // BASECRATE_H
