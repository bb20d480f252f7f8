#ifndef MQTTMODULE_H
#define MQTTMODULE_H

#include "basemodule.h"
#include "mqttcontroller.h"

#include <QJsonObject>

#include <atomic>

// A module of a crate behind its gateway, reached through the broker. Its
// reads are what the gateway last published (no bus cycle); a value the
// gateway does not publish, or any value while the module, its crate or the
// broker does not answer, is a failed read. Its writes are the gateway's
// commands, each waited for: a command the gateway refused or did not answer
// is a failed write, with the gateway's reason. Calls the gateway offers no
// command for are failed writes too, never silently dropped.
class MqttModule : public BaseModule
{
    Q_OBJECT

public:
    MqttModule(MqttController *controller, const MqttController::ModuleInfo &info);

    Capabilities capabilities() const override;
    quint64 failedReads() const override { return m_failedReads; }
    QString writeFailureReason() const override;
    QString crate() const { return m_info.crate; }

public slots:
    bool connected() override;
    int serialNumber() override;
    QString firmwareRelease() override;
    QString address() override;
    int channelNumber() override;

    float temperature(int index) override;
    float temperature() override;
    float supplyP5() override;
    float supplyP12() override;
    quint32 adcSamplesPerSecond() override;
    float voltageLimit() override;
    float currentLimit() override;
    float voltageRampSpeed() override;
    void setVoltageRampSpeed(float vramp) override;
    float currentRampSpeed() override;
    void setCurrentRampSpeed(float iramp) override;
    bool currentControl() override;

    quint32 status() override;
    quint32 eventStatus() override;
    void clearEventStatus() override;
    void setControl(quint32 control) override;
    void doClear() override;
    void setKillEnable(bool enable) override;

    void setSelectedChannelsOn(quint32 mask) override;
    void setSelectedChannelsOff(quint32 mask) override;
    void setSelectedChannelsEmergencyOff(quint32 mask) override;
    void clearSelectedChannelsEmergencyOff(quint32 mask) override;
    void setAllChannelsVoltageSet(float vset) override;
    void setAllChannelsCurrentSet(float iset) override;

    quint32 channelStatus(int channel) override;
    quint32 channelEventStatus(int channel) override;
    void clearChannelEventStatus(int channel) override;
    quint32 channelControl(int channel) override;
    void setChannelOn(int channel) override;
    void setChannelOff(int channel) override;
    void setChannelEmergencyOff(int channel) override;
    void clearChannelEmergencyOff(int channel) override;

    float channelVoltageNominal(int channel) override;
    float channelCurrentNominal(int channel) override;
    float channelVoltageSet(int channel) override;
    void setChannelVoltageSet(int channel, float vset) override;
    float channelVoltageMeasure(int channel) override;
    float channelCurrentSet(int channel) override;
    void setChannelCurrentSet(int channel, float iset) override;
    float channelCurrentMeasure(int channel) override;
    float channelVoltageHardwareNominal(int channel) override;
    float channelCurrentHardwareNominal(int channel) override;

private:
    // A number of the module's or a channel's state; a failed read when absent.
    double moduleValue(const QString &name);
    double channelValue(int channel, const QString &name);
    // A command to one channel (-1: the whole module); false, counted as a
    // failed write with its reason, unless the gateway confirmed it.
    bool send(int channel, const QString &name, const QJsonValue &value);
    // Every channel of the mask: one module command when the mask holds them all.
    void sendToChannels(quint32 mask, const QString &name, const QJsonValue &value);
    void refuse(const QString &what);
    double voltageFactor() const;   // volts per display unit
    double currentFactor() const;   // amperes per display unit

    MqttController *m_controller;
    MqttController::ModuleInfo m_info;
    std::atomic<quint64> m_failedReads { 0 };
    QString m_writeFailure;
};

#endif // MQTTMODULE_H
