#ifndef OPCMODULE_H
#define OPCMODULE_H

#include "basemodule.h"
#include "buscontroller.h"

#include <QVector>

#include <atomic>

class OpcController;

// A high-voltage module behind the maker's OPC server. Every value is an item
// named after the module's address ("can0.m05.Status", "can0.m05.ch07.VSet");
// voltages and currents travel in the server's units and are converted to the
// units the operator chose. The server has no channel control word, so the
// module keeps one per channel from what it switched and last read.
//
// Channel numbers outside the module's channels read 0 and write nothing.
class OpcModule : public BaseModule
{
    Q_OBJECT

public:
    OpcModule(OpcController *controller, const QString &address);

    // The server offers the flex groups; no interlock output, channel bounds,
    // event groups or maintenance (those calls are BaseModule's no-ops).
    Capabilities capabilities() const override;

    // Reads the server answered as failed. The server is shared by every
    // module behind it; callers compare the count around their own calls,
    // which the session's module lock keeps apart.
    quint64 failedReads() const override;
    ~OpcModule() override;

    // The module type whose channels carry measurement switches instead of on/off.
    static constexpr int DeviceClassLoad = 90;

public slots:
    // Identity and connection
    bool connected() override;
    QString alarmMessage() override;
    QString firmwareName() override;
    int deviceClass();
    bool currentControl() override;
    int serialNumber() override;
    QString firmwareRelease() override;
    QString address() override;
    int channelNumber() override;

    // Module values and settings
    float temperature(int index) override;
    float temperature() override;
    float supplyP5() override;
    float supplyP12() override;
    quint32 adcSamplesPerSecond() override;
    void setAdcSamplesPerSecond(quint32 sps) override;
    float voltageLimit() override;
    float currentLimit() override;
    float voltageRampSpeed() override;
    void setVoltageRampSpeed(float vramp) override;
    float currentRampSpeed() override;
    void setCurrentRampSpeed(float iramp) override;
    void setAdjustment(bool set) override;
    bool adjustment() override;
    void setChannelExternalMeasurementEnabled(int channel, bool enabled) override;
    void setChannelRippleMeasurementEnabled(int channel, bool enabled) override;
    void setChannelBothMeasurementsEnabled(int channel, bool enabled) override;
    void doMultiplex() override;
    void setResistor(int resistor) override;

    // Module status, events and control
    quint32 status() override;
    quint32 eventStatus() override;
    void setEventStatus(quint32 status) override;
    void clearEventStatus() override;
    quint32 eventChannelStatus() override;
    void clearEventChannelStatus() override;
    quint32 eventChannelMask() override;
    void setEventChannelMask(quint32 mask) override;
    quint32 eventMask() override;
    void setEventMask(quint32 mask) override;
    quint32 control() override;
    void setControl(quint32 control) override;
    void doClear() override;
    bool killEnable() override;
    void setKillEnable(bool enable) override;

    // Many channels at once
    void setSelectedChannelsOn(quint32 mask) override;
    void setSelectedChannelsOff(quint32 mask) override;
    void setSelectedChannelsEmergencyOff(quint32 mask) override;
    void clearSelectedChannelsEmergencyOff(quint32 mask) override;
    void setAllChannelsVoltageSet(float vset) override;
    void setAllChannelsCurrentSet(float iset) override;

    // Channel status and control
    quint32 channelStatus(int channel) override;
    quint32 channelEventStatus(int channel) override;
    void setChannelEventStatus(int channel, quint32 status) override;
    void clearChannelEventStatus(int channel) override;
    quint32 channelEventMask(int channel) override;
    void setChannelEventMask(int channel, quint32 mask) override;
    quint32 channelControl(int channel) override;
    void setChannelOn(int channel) override;
    void setChannelOff(int channel) override;
    void setChannelEmergencyOff(int channel) override;
    void clearChannelEmergencyOff(int channel) override;

    // Channel values
    float channelVoltageNominal(int channel) override;
    float channelCurrentNominal(int channel) override;
    float channelVoltageSet(int channel) override;
    void setChannelVoltageSet(int channel, float vset) override;
    float channelVoltageMeasure(int channel) override;
    float channelCurrentSet(int channel) override;
    void setChannelCurrentSet(int channel, float iset) override;
    float channelCurrentMeasure(int channel) override;
    BaseModule::CurrentMeasurementRange channelCurrentMeasurementRange(int channel) override;
    float channelVoltageHardwareNominal(int channel) override;
    float channelCurrentHardwareNominal(int channel) override;

    // Trip behaviour
    bool channelDelayedTripEnabled(int channel) override;
    bool channelDelayedTripRampDown(int channel) override;
    int channelDelayedTripTime(int channel) override;
    void setChannelDelayedTripAction(int channel, BaseModule::OutputSupervisionAction action, int delay) override;

    // Units and formatting
    bool useControllerUnits() override;
    void setUseControllerUnits(bool opcUnits) override;
    QString voltageUnit(int channel) override;
    void setVoltageUnit(QString unit) override;
    QString currentUnit(int channel) override;
    void setCurrentUnit(QString unit) override;

    // Flex groups (the server has no interlock output)
    void setFlexGroup(int group, quint32 member, quint32 type) override;
    quint32 flexGroupMemberList(int group) override;
    quint32 flexGroupType(int group) override;

    // The log level of the server's line the module hangs on.
    int logLevel();
    void setLogLevel(int level);

private:
    QString moduleItem(const char *name) const;
    QString channelItem(int channel, const char *pattern) const;
    bool validChannel(int channel) const;
    bool validMaskChannel(int channel) const;
    bool isLoadModule() const { return m_deviceClass == DeviceClassLoad; }

    float voltageToDisplay(float value) const;
    float voltageToServer(float value) const;
    float currentToDisplay(float value) const;
    float currentToServer(float value) const;

    bool changeMaskItem(const char *name, quint32 set, quint32 clear);
    quint32 flexGroupVariable(int group);
    void setCachedControlBit(int channel, quint16 bit, bool on);

    static QString decodeUnitText(const QByteArray &bytes);
    void readServerDescription();
    QByteArray readText(const char *name);

    BusController<OpcController> m_controller;
    QString m_itemPrefix;
    int m_channelCount = 0;
    bool m_useControllerUnits = true;
    int m_serverVoltageUnit = UnitVolt;
    int m_serverCurrentUnit = UnitNanoampere;
    QVector<quint16> m_channelControl;
    bool m_serverDescriptionRead = false;
    std::atomic<quint64> m_failedTextReads { 0 };
};

#endif // OPCMODULE_H
