#ifndef SNMPMODULE_H
#define SNMPMODULE_H

#include "basemodule.h"
#include "buscontroller.h"

#include <QVector>

#include <atomic>

class SnmpController;

// A high-voltage module in a slot of a Wiener MPOD crate, reached over SNMP
// through an SnmpController. Module values are single calls addressed by the
// slot; channel values are read in bulk: a read of channel 0 fetches one
// quantity of every channel in one call and fills a cache, reads of the other
// channels answer from that cache. The refresh reads channels in ascending
// order from 0, so one refresh costs one call per quantity.
//
// Channel c is index slot * 100 + c in the crate. MPOD status words are
// translated into the module's own status bit layout.
//
// The library answers 0 (or nothing) for a call the crate did not answer.
// Such a read is counted as failed (failedReads()): an empty or short bulk
// answer, a channel the last bulk read did not answer for, and a single value
// of 0 while the slot no longer describes this module (crate unreachable or
// main switch off).
//
// An MPOD module has no event masks, interlock output, flex groups, channel
// bounds or maintenance over SNMP: those calls are BaseModule's no-ops, and
// its capabilities are only those of its type.
class SnmpModule : public BaseModule
{
    Q_OBJECT

public:
    SnmpModule(SnmpController *controller, int slot);
    ~SnmpModule() override;

    quint64 failedReads() const override;

    // A module description names at most this many channels; more means a broken description.
    static constexpr int MaximumChannels = 32;
    // Slots of an MPOD crate, counted from 0.
    static constexpr int CrateSlots = 10;

    // Device class of the modules whose output switch selects measurements.
    static constexpr int DeviceClassMeasurementSwitch = 90;

    QString vendor() const { return m_vendor; }
    int slot() const { return m_slot; }

    // MPOD status words in the module's bit layout.
    static quint32 translateModuleStatus(quint32 mpodStatus);
    static quint32 translateModuleEventStatus(quint32 mpodEventStatus);
    static quint32 translateChannelStatus(quint32 mpodChannelStatus);

public slots:
    // Identity and connection
    bool connected() override;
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
    quint32 digitalFilter() override;
    float voltageLimit() override;
    float currentLimit() override;
    float voltageRampSpeed() override;
    void setVoltageRampSpeed(float vramp) override;
    float currentRampSpeed() override;
    void setCurrentRampSpeed(float iramp) override;
    void setFineAdjustmentOn(bool on) override;
    void setChannelExternalMeasurementEnabled(int channel, bool enabled) override;
    void setChannelRippleMeasurementEnabled(int channel, bool enabled) override;
    void setChannelBothMeasurementsEnabled(int channel, bool enabled) override;

    // Module status, events and control
    quint32 status() override;
    quint32 eventStatus() override;
    void setControl(quint32 control) override;
    void doClear() override;
    void setKillEnable(bool enable) override;

    // Many channels at once
    void setSelectedChannelsOn(quint32 mask) override;
    void setSelectedChannelsOff(quint32 mask) override;
    void setSelectedChannelsEmergencyOff(quint32 mask) override;
    void clearSelectedChannelsEmergencyOff(quint32 mask) override;
    void setAllChannelsVoltageSet(float vset) override;
    void setAllChannelsCurrentSet(float iset) override;
    void setAllChannelsDelayedTripAction(BaseModule::OutputSupervisionAction action, int delay) override;
    void setAllChannelsInhibitAction(BaseModule::OutputSupervisionAction action) override;

    // Channel status and control
    quint32 channelStatus(int channel) override;
    quint32 channelEventStatus(int channel) override;
    void clearChannelEventStatus(int channel) override;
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
    float channelVoltageHardwareNominal(int channel) override;
    float channelCurrentHardwareNominal(int channel) override;

    // Trip and inhibit behaviour, kept in the channel's supervision behaviour word
    bool channelDelayedTripEnabled(int channel) override;
    bool channelDelayedTripRampDown(int channel) override;
    int channelDelayedTripTime(int channel) override;
    void setChannelDelayedTripAction(int channel, BaseModule::OutputSupervisionAction action, int delay) override;
    BaseModule::OutputSupervisionAction channelInhibitAction(int channel) override;
    void setChannelInhibitAction(int channel, BaseModule::OutputSupervisionAction action) override;

private:
    // One quantity of every channel as the last bulk read answered it.
    template<typename T>
    struct BulkCache
    {
        QVector<T> values;
        int answered = 0;   // channels 0 .. answered - 1 came with the last bulk read
    };

    // The slot's description read now still names this module; counts a failed read when not.
    bool describedNow();
    // A single value as the library answered it; a 0 is checked against describedNow().
    double checked(double value);
    int checked(int value);
    // The channel's cached value; a channel the last bulk read did not answer for counts as a failed read.
    template<typename T>
    T cached(const BulkCache<T> &cache, int channel);
    // Takes a bulk answer into the cache; a short or empty one counts as a failed read.
    template<typename T, typename V, typename Convert>
    void takeBulk(const QVector<V> &values, BulkCache<T> *cache, Convert convert);

    bool validChannel(int channel) const;
    bool measurementSwitch() const;
    int channelIndex(int channel) const;
    // Fills the cache from one bulk read of every channel; a short or empty answer
    // overwrites only the values that came.
    void refreshReals(int quantity, BulkCache<float> *cache, float (SnmpModule::*scale)(double) const);
    void refreshBehaviors();
    void setSelectedChannels(quint32 mask, void (SnmpModule::*perChannel)(int));
    // The channel's supervision behaviour word as the crate holds it now; false when it did not answer.
    bool readBehavior(int channel, int *behavior);
    void sendMeasurementSwitch(int channel, bool external, bool ripple);

    float voltageIn(double volts) const;
    float currentIn(double amperes) const;
    double voltageOut(float value) const;
    double currentOut(float value) const;

    BusController<SnmpController> m_controller;
    QString m_vendor;
    QString m_firmwareRelease;
    int m_serialNumber = 0;
    int m_channelCount = 0;
    int m_firstIndex;
    int m_slot;
    BulkCache<quint16> m_statusCache;
    BulkCache<quint16> m_controlCache;
    BulkCache<int> m_tripTimeCache;
    BulkCache<int> m_behaviorCache;
    BulkCache<float> m_voltageSetCache;
    BulkCache<float> m_currentSetCache;
    BulkCache<float> m_voltageMeasureCache;
    BulkCache<float> m_currentMeasureCache;
    BulkCache<float> m_voltageNominalCache;
    BulkCache<float> m_currentNominalCache;
    std::atomic<quint64> m_failedReads { 0 };
};

#endif // SNMPMODULE_H
