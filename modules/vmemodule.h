#ifndef VMEMODULE_H
#define VMEMODULE_H

#include "basemodule.h"
#include "buscontroller.h"

#include <atomic>

class VmeController;
struct VmeModuleLayout;

// A high-voltage module in a VME crate, reached with A16 D16 cycles through a
// VmeController. Two register layouts exist: class 20 ("TXJ01", 16-bit
// registers, up to 12 channels) and class 29 ("TXJ02", 32-bit registers, up to
// 24 channels). The layout is chosen by detection, which reads the class
// register; an undetected module detects on its next call and does nothing else.
//
// Registers are never cached: every getter performs its bus cycles.
class VmeModule : public BaseModule
{
    Q_OBJECT

public:
    VmeModule(VmeController *controller, quint16 baseAddress);
    ~VmeModule() override;

    quint64 failedReads() const override;

    static constexpr int MaximumChannels = 64;
    static constexpr int FlexGroups = 32;

    // Everything a register map reaches; the interlock output only where the
    // detected family has it. No bus access.
    Capabilities capabilities() const override;
    // The record window lies over the channel blocks.
    int hexRecordWindow() const override;

public slots:
    // Identity and connection
    bool connected() override;
    QString alarmMessage() override;
    int deviceClass();
    bool currentControl() override;
    int serialNumber() override;
    QString firmwareRelease() override;
    quint32 decoderRelease() override;
    QString address() override;
    quint16 baseAddress() override;
    void setBaseAddress(quint16 baseAddress) override;
    int channelNumber() override;

    // Module values and settings
    float temperature(int index) override;
    float temperature() override;
    float supplyP5() override;
    float supplyP12() override;
    float supplyN12() override;
    quint32 adcSamplesPerSecond() override;
    void setAdcSamplesPerSecond(quint32 sps) override;
    quint32 digitalFilter() override;
    void setDigitalFilter(quint32 filter) override;
    float voltageLimit() override;
    float currentLimit() override;
    float voltageRampSpeed() override;
    void setVoltageRampSpeed(float vramp) override;
    float currentRampSpeed() override;
    void setCurrentRampSpeed(float iramp) override;
    quint32 restartTime() override;
    void setRestartTime(quint32 restartTime) override;

    // Module status, events and control
    quint32 status() override;
    quint32 eventStatus() override;
    void setEventStatus(quint32 status) override;
    void clearEventStatus() override;
    quint32 eventChannelStatus() override;
    void clearEventChannelStatus() override;
    quint32 eventChannelMask() override;
    void setEventChannelMask(quint32 mask) override;
    quint32 eventGroupStatus() override;
    quint32 eventGroupMask() override;
    void setEventGroupMask(quint32 mask) override;
    void clearEventGroupStatus() override;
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
    void setChannelControl(int channel, quint32 control) override;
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
    float channelVoltageInterlockMaxSet(int channel) override;
    void setChannelVoltageInterlockMaxSet(int channel, float ilkmax) override;
    float channelVoltageInterlockMinSet(int channel) override;
    void setChannelVoltageInterlockMinSet(int channel, float ilkmin) override;
    float channelCurrentInterlockMaxSet(int channel) override;
    void setChannelCurrentInterlockMaxSet(int channel, float ilkmax) override;
    float channelCurrentInterlockMinSet(int channel) override;
    void setChannelCurrentInterlockMinSet(int channel, float ilkmin) override;
    float channelVoltageHardwareNominal(int channel) override;
    void setChannelVoltageNominal(int channel, float maxset) override;
    float channelCurrentHardwareNominal(int channel) override;
    void setChannelCurrentNominal(int channel, float maxset) override;

    // Trip behaviour, built on flex group n for channel n
    bool channelDelayedTripEnabled(int channel) override;
    bool channelDelayedTripRampDown(int channel) override;
    int channelDelayedTripTime(int channel) override;
    int delayedTripTimeMaximum() override;
    void setChannelDelayedTripAction(int channel, BaseModule::OutputSupervisionAction action, int delay) override;

    // Interlock output (class 20 only) and flex groups
    quint32 GetModuleIlkOutStatus() override;
    quint32 GetModuleIlkOutControl() override;
    void SetModuleIlkOutControl(quint32 control) override;
    quint32 GetModuleIlkOutCount() override;
    quint32 GetModuleIlkOutLastTrigger() override;
    quint32 GetModuleIlkOutChnActualActive() override;
    quint32 GetModuleIlkOutChnEverTriggered() override;
    void setFlexGroup(int group, quint32 member, quint32 type) override;
    quint32 flexGroupMemberList(int group) override;
    quint32 flexGroupType(int group) override;

    // Maintenance
    void setSpecialControlCommand(quint32 command) override;
    quint32 specialControlCommand() override;
    quint32 specialControlStatus() override;
    void sendHexLine(QByteArray record) override;
    void programBaseAddress(quint16 address) override;
    quint16 verifyBaseAddress() override;

private:
    // Reads the class register and, for a class this module drives, fills the
    // layout tables and the channel count. Returns the class read.
    int detectDevice();
    // The layout of the detected class; null after running detection when the
    // module is not (yet) detected, in which case the caller does nothing.
    const VmeModuleLayout *layout();
    bool validChannel(int channel) const;

    // A write answers false when the bridge reported the cycle as failed (it
    // is counted in failedWrites); a 32-bit write then leaves out its low half.
    quint16 read16(quint32 offset);
    bool write16(quint32 offset, quint16 data);
    quint32 read32(quint32 offset);
    bool write32(quint32 offset, quint32 value);
    float readFloat(quint32 offset);
    bool writeFloat(quint32 offset, float value);

    // Access to a register of the layout at its own width.
    quint32 readModuleRegister(int id);
    void writeModuleRegister(int id, quint32 value);
    float readModuleFloat(int id);
    void writeModuleFloat(int id, float value);
    quint32 readChannelRegister(int channel, int id);
    void writeChannelRegister(int channel, int id, quint32 value);
    float readChannelFloat(int channel, int id);
    void writeChannelFloat(int channel, int id, float value);
    void setSelectedChannels(quint32 mask, int allChannelsRegister, quint32 allChannelsValue,
                             void (VmeModule::*perChannel)(int));
    // Sets and clears bits of a channel's control word, other bits as the
    // channel holds them; nothing is written when the word cannot be read.
    void changeChannelControl(int channel, quint32 set, quint32 clear);
    void changeModuleControl(quint32 set, quint32 clear);
    // Copies one HEX record into the transfer window; false when a cycle failed
    // or the record does not fit.
    bool sendHexRecord(const VmeModuleLayout &layoutOfModule, QByteArray record);
    // Keeps a register's value for the records of later writes, if it was read.
    void noteRead(int channel, const QString &quantity, double value, quint64 failedBefore);

    float scaleVoltageIn(float value) const;
    float scaleVoltageOut(float value) const;
    float scaleCurrentIn(float value) const;
    float scaleCurrentOut(float value) const;

    quint16 m_baseAddress;
    quint16 channelOffset[MaximumChannels] = {};
    quint16 hardwareVoltageNominalOffset[MaximumChannels] = {};
    quint16 hardwareCurrentNominalOffset[MaximumChannels] = {};
    quint16 flexGroupOffset[FlexGroups] = {};
    int channelCount = -1;
    BusController<VmeController> m_controller;
    // Read cycles the bridge reported as failed (a negative completion code).
    std::atomic<quint64> m_failedReads { 0 };
    // Layout the tables above were filled for; null until detection succeeds.
    const VmeModuleLayout *m_layout = nullptr;
};

#endif // VMEMODULE_H
