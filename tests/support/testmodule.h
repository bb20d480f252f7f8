/*
 * Declares the test module with all its state in public fields, so a test can set a reading before
 * the code under test runs, then inspect the resulting fields and the recorded calls. Most getters
 * are inline and return a field or a fixed value; setters are defined in testmodule.cpp and log
 * before they write. Nothing here reaches hardware: the module is always connected and reports
 * fixed supplies, temperatures and limits.
 */
#ifndef TESTMODULE_H
#define TESTMODULE_H

#include "basemodule.h"

#include <QList>
#include <QStringList>
#include <QVector>

// An in-memory high-voltage module for tests of the program's commands. It
// stands for module types the VME bus never reports (the bipolar TXA05, a
// module without current control, one that ignores control writes) and
// records every call that changes something, as "name(arguments)".
class TestModule : public BaseModule
{
    Q_OBJECT

public:
    // State of one channel; its default values are also what every out-of-range channel reads.
    struct Channel
    {
        // The plain nominal values can be changed by setChannelVoltageNominal and
        // setChannelCurrentNominal; the hardware ones below keep the constructor's values.
        float voltageNominal = 0;
        float currentNominal = 0;
        float voltageHardwareNominal = 0;
        float currentHardwareNominal = 0;
        // Also returned as the measured voltage, so this module always measures what it was set
        // to.
        float voltageSet = 0;
        float currentSet = 0;
        // No setter writes it; only a test that assigns it changes what channelStatus returns.
        quint32 status = 0;
        // Bit 0x8 is set by the on calls and cleared by the off calls, bit 0x20 likewise by the
        // emergency-off calls; setChannelControl replaces the whole word unless writes are
        // ignored.
        quint32 control = 0;
        // Changed by setters only through clearing: setChannelEventStatus clears the given bits
        // and clearChannelEventStatus zeroes it; a test sets bits directly.
        quint32 eventStatus = 0;
        quint32 eventMask = 0;
        float voltageInterlockMax = 0;
        float voltageInterlockMin = 0;
        float currentInterlockMax = 0;
        float currentInterlockMin = 0;
        OutputSupervisionAction inhibitAction = IgnoreFailure;
    };

    // Every channel gets the same nominal voltage and current, copied also into the hardware
    // nominal fields.
    TestModule(const QString &firmwareName, int serialNumber, int channels,
               float voltageNominal, float currentNominal);

    // Its size is the count channelNumber reports and bounds every per-channel index.
    QVector<Channel> channels;
    // As with the channel status, no setter writes it.
    quint32 moduleStatus = 0;
    // Holds the kill enable in bit 0x4000, so setControl and setKillEnable write the same word.
    quint32 moduleControl = 0;
    quint32 moduleEventMask = 0;
    quint32 moduleEventChannelMask = 0;
    quint32 moduleEventGroupMask = 0;
    quint32 moduleRestartTime = 0;
    quint32 ilkOutControl = 0;
    // Starting values that the getters return until a setter changes them.
    quint32 adcRate = 500;
    quint32 filter = 64;
    float voltageRamp = 1.0f;
    float currentRamp = 50.0f;
    // A test clears it to stand for a module without current control; currentControl returns it.
    bool hasCurrentControl = true;
    bool fineAdjustment = true;
    // A module whose channel control register never takes a written word.
    bool ignoreChannelControlWrites = false;
    // Indexed by flex group; the delayed trip of channel n uses group n, so setFlexGroup on group
    // n also changes that channel's trip.
    quint32 flexMember[32] = {};
    quint32 flexType[32] = {};

    // Appended in call order by every setter; a test may clear it between phases to compare only
    // the later calls.
    QStringList calls;
    // Only the calls whose name starts with the prefix.
    QStringList callsOf(const QString &prefix) const;

public slots:
    bool connected() override { return true; }
    QString alarmMessage() override { return {}; }
    bool currentControl() override { return hasCurrentControl; }
    int serialNumber() override { return m_serialNumber; }
    QString firmwareRelease() override { return QStringLiteral("1.00"); }
    quint32 decoderRelease() override { return 0; }
    // Built from the serial number, so test modules with different serials have different
    // addresses.
    QString address() override { return QStringLiteral("test %1").arg(m_serialNumber); }
    // Follows the size of channels, not the count given to the constructor, if a test resizes the
    // vector.
    int channelNumber() override { return int(channels.size()); }

    // Fixed readings, with no link to any set value.
    float temperature(int) override { return 25; }
    float temperature() override { return 25; }
    float supplyP5() override { return 5; }
    float supplyP12() override { return 12; }
    float supplyN12() override { return -12; }
    quint32 adcSamplesPerSecond() override { return adcRate; }
    void setAdcSamplesPerSecond(quint32 sps) override;
    quint32 digitalFilter() override { return filter; }
    void setDigitalFilter(quint32 value) override;
    float voltageLimit() override { return 100; }
    float currentLimit() override { return 100; }
    float voltageRampSpeed() override { return voltageRamp; }
    void setVoltageRampSpeed(float vramp) override;
    float currentRampSpeed() override { return currentRamp; }
    void setCurrentRampSpeed(float iramp) override;
    quint32 restartTime() override { return moduleRestartTime; }
    void setRestartTime(quint32 restartTime) override;
    bool fineAdjustmentOn() override { return fineAdjustment; }
    void setFineAdjustmentOn(bool on) override;
    void setChannelExternalMeasurementEnabled(int channel, bool enabled) override;
    void setChannelRippleMeasurementEnabled(int channel, bool enabled) override;
    void setChannelBothMeasurementsEnabled(int channel, bool enabled) override;
    void doMultiplex() override;
    void setResistor(int resistor) override;

    quint32 status() override { return moduleStatus; }
    // Always 0, whatever setEventStatus wrote; the channel and group event status getters here are
    // fixed at 0 as well.
    quint32 eventStatus() override { return 0; }
    void setEventStatus(quint32 status) override;
    void clearEventStatus() override;
    quint32 eventChannelStatus() override { return 0; }
    void clearEventChannelStatus() override;
    quint32 eventChannelMask() override { return moduleEventChannelMask; }
    void setEventChannelMask(quint32 mask) override;
    quint32 eventGroupStatus() override { return 0; }
    quint32 eventGroupMask() override { return moduleEventGroupMask; }
    void setEventGroupMask(quint32 mask) override;
    void clearEventGroupStatus() override;
    quint32 eventMask() override { return moduleEventMask; }
    void setEventMask(quint32 mask) override;
    quint32 control() override { return moduleControl; }
    void setControl(quint32 control) override;
    void doClear() override;
    // Reads bit 0x4000 of moduleControl, whichever setter wrote it last.
    bool killEnable() override { return moduleControl & 0x4000; }
    void setKillEnable(bool enable) override;

    void setSelectedChannelsOn(quint32 mask) override;
    void setSelectedChannelsOff(quint32 mask) override;
    void setSelectedChannelsEmergencyOff(quint32 mask) override;
    void clearSelectedChannelsEmergencyOff(quint32 mask) override;
    void setAllChannelsVoltageSet(float vset) override;
    void setAllChannelsCurrentSet(float iset) override;
    void setAllChannelsDelayedTripAction(BaseModule::OutputSupervisionAction action, int delay) override;
    void setAllChannelsInhibitAction(BaseModule::OutputSupervisionAction action) override;

    // Per-channel reads go through at, so an out-of-range index reads the defaults of Channel.
    quint32 channelStatus(int channel) override { return at(channel).status; }
    quint32 channelEventStatus(int channel) override { return at(channel).eventStatus; }
    void setChannelEventStatus(int channel, quint32 status) override;
    void clearChannelEventStatus(int channel) override;
    quint32 channelEventMask(int channel) override { return at(channel).eventMask; }
    void setChannelEventMask(int channel, quint32 mask) override;
    quint32 channelControl(int channel) override { return at(channel).control; }
    void setChannelControl(int channel, quint32 control) override;
    void setChannelOn(int channel) override;
    void setChannelOff(int channel) override;
    void setChannelEmergencyOff(int channel) override;
    void clearChannelEmergencyOff(int channel) override;

    float channelVoltageNominal(int channel) override { return at(channel).voltageNominal; }
    float channelCurrentNominal(int channel) override { return at(channel).currentNominal; }
    float channelVoltageSet(int channel) override { return at(channel).voltageSet; }
    void setChannelVoltageSet(int channel, float vset) override;
    // The measured voltage is the set value; the measured current is always 0.
    float channelVoltageMeasure(int channel) override { return at(channel).voltageSet; }
    float channelCurrentSet(int channel) override { return at(channel).currentSet; }
    void setChannelCurrentSet(int channel, float iset) override;
    float channelCurrentMeasure(int) override { return 0; }
    float channelVoltageInterlockMaxSet(int channel) override { return at(channel).voltageInterlockMax; }
    void setChannelVoltageInterlockMaxSet(int channel, float ilkmax) override;
    float channelVoltageInterlockMinSet(int channel) override { return at(channel).voltageInterlockMin; }
    void setChannelVoltageInterlockMinSet(int channel, float ilkmin) override;
    float channelCurrentInterlockMaxSet(int channel) override { return at(channel).currentInterlockMax; }
    void setChannelCurrentInterlockMaxSet(int channel, float ilkmax) override;
    float channelCurrentInterlockMinSet(int channel) override { return at(channel).currentInterlockMin; }
    void setChannelCurrentInterlockMinSet(int channel, float ilkmin) override;
    float channelVoltageHardwareNominal(int channel) override { return at(channel).voltageHardwareNominal; }
    void setChannelVoltageNominal(int channel, float maxset) override;
    float channelCurrentHardwareNominal(int channel) override { return at(channel).currentHardwareNominal; }
    void setChannelCurrentNominal(int channel, float maxset) override;

    // Delayed trip kept in flex group n for channel n, as the VME modules do.
    bool channelDelayedTripEnabled(int channel) override;
    bool channelDelayedTripRampDown(int channel) override;
    int channelDelayedTripTime(int channel) override;
    void setChannelDelayedTripAction(int channel, BaseModule::OutputSupervisionAction action, int delay) override;
    // Kept per channel, unlike the delayed trip, which lives in the flex groups.
    BaseModule::OutputSupervisionAction channelInhibitAction(int channel) override { return at(channel).inhibitAction; }
    void setChannelInhibitAction(int channel, BaseModule::OutputSupervisionAction action) override;

    // Only the interlock-out control is stored; every other interlock-out reading is 0.
    quint32 GetModuleIlkOutStatus() override { return 0; }
    quint32 GetModuleIlkOutControl() override { return ilkOutControl; }
    void SetModuleIlkOutControl(quint32 control) override;
    quint32 GetModuleIlkOutCount() override { return 0; }
    quint32 GetModuleIlkOutLastTrigger() override { return 0; }
    quint32 GetModuleIlkOutChnActualActive() override { return 0; }
    quint32 GetModuleIlkOutChnEverTriggered() override { return 0; }
    void setFlexGroup(int group, quint32 member, quint32 type) override;
    quint32 flexGroupMemberList(int group) override;
    quint32 flexGroupType(int group) override;

    // Special commands, hex lines and base address programming do nothing and are not recorded.
    void setSpecialControlCommand(quint32) override {}
    quint32 specialControlCommand() override { return 0; }
    quint32 specialControlStatus() override { return 0; }
    void sendHexLine(QByteArray) override {}
    void programBaseAddress(quint16) override {}
    quint16 verifyBaseAddress() override { return 0xFFFF; }

private:
    // Returns the channel for an in-range index, otherwise m_outOfRange after resetting it.
    Channel &at(int channel);
    void record(const QString &call);

    int m_serialNumber;
    // Scratch target for out-of-range indices; it holds a write only until the next out-of-range
    // access.
    Channel m_outOfRange;
};

#endif // TESTMODULE_H
