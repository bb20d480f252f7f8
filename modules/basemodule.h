#ifndef BASEMODULE_H
#define BASEMODULE_H

#include "modulewritelog.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>

// The one interface through which the program and its scripts see a
// high-voltage module. Every operation is a public slot, so scripts reach it
// by name; the parameter names are part of that interface.
//
// Voltages and currents cross this interface in the module's display units
// (V or kV; nA, uA, mA or A); the module converts to and from volts and amperes.
class BaseModule : public QObject
{
    Q_OBJECT

public:
    enum ModuleConnectionState {
        ConnectionUnknown = 0,
        ConnectionEstablished = 1,
        ConnectionActive = 2,
        ConnectionFailed = 3
    };
    Q_ENUM(ModuleConnectionState)

    // What a channel does on a delayed trip or an external inhibit.
    enum OutputSupervisionAction {
        IgnoreFailure = 0,
        RampDownChannel = 1,
        ShutDownChannel = 2,
        ShutDownModule = 3
    };
    Q_ENUM(OutputSupervisionAction)

    // Modules without range switching always answer CurrentRangeFixed.
    enum CurrentMeasurementRange {
        CurrentRangeFixed = 0
    };
    Q_ENUM(CurrentMeasurementRange)

    // What a module offers beyond what every module has. Where a capability
    // is missing, its calls are BaseModule's no-ops: reads answer 0 (or
    // nothing), writes change nothing. Callers that offer a command choose by
    // capability, never by class or type name.
    enum Capability {
        // Of the module type, whatever reaches it:
        MeasurementSwitches = 0x0001,   // load module: channels switch measurements and load resistors, no set voltage
        BipolarVoltage = 0x0002,        // set voltages below zero
        VmeDecoder = 0x0004,            // a VME decoder of its own, with its own release
        WideAddressWindow = 0x0008,     // takes 0x800 of the A16 space (0x400 otherwise)
        // Of what reaches the module:
        ChannelBounds = 0x0100,         // channel voltage and current bounds (interlock max/min)
        InterlockOutput = 0x0200,
        VariableGroups = 0x0400,        // the flex groups (a delayed trip is one)
        SpecialMode = 0x0800            // special control, firmware records, base-address programming
    };
    Q_DECLARE_FLAGS(Capabilities, Capability)
    Q_FLAG(Capabilities)

    explicit BaseModule(QObject *parent = nullptr);
    ~BaseModule() override;

    // Of the type as last identified; no bus access. A module class adds what
    // its back-end reaches.
    virtual Capabilities capabilities() const;
    bool has(Capability capability) const { return capabilities().testFlag(capability); }
    // The characters of one HEX record the module's firmware record window
    // takes; 0 where firmware is not loaded over this back-end (or the module
    // is not identified yet). No bus access.
    virtual int hexRecordWindow() const;

    // How many register reads of this module have failed on the way (bus
    // error, bridge not answering) since the object was made. A failed read
    // answers 0, which is no reading: whoever shows values compares this
    // count before and after reading them. Modules that cannot tell answer 0.
    virtual quint64 failedReads() const;
    // How many writes of this module did not go through since the object was
    // made: the bridge reported the cycle as failed, or the write was not made
    // because the word it changes could not be read (a read-modify-write never
    // builds on a failed read). A caller compares the count before and after a
    // command to tell whether the command went through.
    virtual quint64 failedWrites() const;
    // Why the last write that did not go through failed, where the back-end
    // is told (a gateway's refusal); empty otherwise.
    virtual QString writeFailureReason() const;

    // Runs the read a read-modify-write builds on (of this module's words).
    // False when a read in it failed: the caller then writes nothing, and the
    // write counts as failed.
    // The values last read of each register and where the records of the
    // writes go (not a slot: scripts cannot reach it).
    ModuleWriteLog &writeLog() { return m_writeLog; }

    template<typename Read>
    bool readToModify(Read &&read)
    {
        const quint64 failedBefore = failedReads();
        read();
        if (failedReads() == failedBefore)
            return true;
        countFailedWrite();
        return false;
    }

public slots:
    // Identity and connection
    virtual bool connected() = 0;
    virtual QString alarmMessage();
    virtual QString firmwareName();
    void setFirmwareName(int deviceClass);
    int deviceClass();
    void setDeviceClass(QString firmwareName);
    ModuleConnectionState connectionState();
    void setConnectionState(ModuleConnectionState value);
    virtual bool currentControl();
    virtual int serialNumber() = 0;
    virtual QString firmwareRelease() = 0;
    virtual quint32 decoderRelease();
    virtual QString address() = 0;
    virtual quint16 baseAddress();
    virtual void setBaseAddress(quint16 baseAddress);
    virtual int channelNumber() = 0;

    // Module values and settings
    virtual float temperature(int index) = 0;
    virtual float temperature() = 0;
    virtual float supplyP5() = 0;
    virtual float supplyP12() = 0;
    virtual float supplyN12();
    virtual quint32 adcSamplesPerSecond() = 0;
    virtual void setAdcSamplesPerSecond(quint32 sps);
    virtual quint32 digitalFilter();
    virtual void setDigitalFilter(quint32 filter);
    virtual float voltageLimit() = 0;
    virtual float currentLimit() = 0;
    virtual float voltageRampSpeed() = 0;
    virtual void setVoltageRampSpeed(float vramp) = 0;
    virtual float currentRampSpeed() = 0;
    virtual void setCurrentRampSpeed(float iramp) = 0;
    virtual quint32 restartTime();
    virtual void setRestartTime(quint32 restartTime);
    virtual void setAdjustment(bool set);
    virtual bool adjustment();
    virtual bool fineAdjustmentOn();
    virtual void setFineAdjustmentOn(bool on);
    virtual void setChannelExternalMeasurementEnabled(int channel, bool enabled);
    virtual void setChannelRippleMeasurementEnabled(int channel, bool enabled);
    virtual void setChannelBothMeasurementsEnabled(int channel, bool enabled);
    virtual void doMultiplex();
    virtual void setResistor(int resistor);
    virtual int resistor();

    // Module status, events and control
    virtual quint32 status() = 0;
    virtual quint32 eventStatus() = 0;
    virtual void setEventStatus(quint32 status);
    virtual void clearEventStatus();
    virtual quint32 eventChannelStatus();
    virtual void clearEventChannelStatus();
    virtual quint32 eventChannelMask();
    virtual void setEventChannelMask(quint32 mask);
    virtual quint32 eventGroupStatus();
    virtual quint32 eventGroupMask();
    virtual void setEventGroupMask(quint32 mask);
    virtual void clearEventGroupStatus();
    virtual quint32 eventMask();
    virtual void setEventMask(quint32 mask);
    virtual quint32 control();
    virtual void setControl(quint32 control) = 0;
    virtual void doClear() = 0;
    virtual bool killEnable();
    virtual void setKillEnable(bool enable) = 0;

    // Many channels at once
    virtual void setSelectedChannelsOn(quint32 mask) = 0;
    virtual void setSelectedChannelsOff(quint32 mask) = 0;
    virtual void setSelectedChannelsEmergencyOff(quint32 mask) = 0;
    virtual void clearSelectedChannelsEmergencyOff(quint32 mask) = 0;
    virtual void setAllChannelsVoltageSet(float vset) = 0;
    virtual void setAllChannelsCurrentSet(float iset) = 0;
    virtual void setAllChannelsDelayedTripAction(BaseModule::OutputSupervisionAction action, int delay);
    virtual void setAllChannelsInhibitAction(BaseModule::OutputSupervisionAction action);

    // Channel status and control
    virtual quint32 channelStatus(int channel) = 0;
    virtual quint32 channelEventStatus(int channel) = 0;
    virtual void setChannelEventStatus(int channel, quint32 status);
    virtual void clearChannelEventStatus(int channel) = 0;
    virtual quint32 channelEventMask(int channel);
    virtual void setChannelEventMask(int channel, quint32 mask);
    virtual quint32 channelControl(int channel) = 0;
    virtual void setChannelControl(int channel, quint32 control);
    virtual void setChannelOn(int channel) = 0;
    virtual void setChannelOff(int channel) = 0;
    virtual void setChannelEmergencyOff(int channel) = 0;
    virtual void clearChannelEmergencyOff(int channel) = 0;

    // Channel values
    virtual float channelVoltageNominal(int channel) = 0;
    virtual float channelCurrentNominal(int channel) = 0;
    virtual float channelVoltageSet(int channel) = 0;
    virtual void setChannelVoltageSet(int channel, float vset) = 0;
    virtual float channelVoltageMeasure(int channel) = 0;
    virtual float channelCurrentSet(int channel) = 0;
    virtual void setChannelCurrentSet(int channel, float iset) = 0;
    virtual float channelCurrentMeasure(int channel) = 0;
    virtual BaseModule::CurrentMeasurementRange channelCurrentMeasurementRange(int channel);
    virtual float channelVoltageInterlockMaxSet(int channel);
    virtual void setChannelVoltageInterlockMaxSet(int channel, float ilkmax);
    virtual float channelVoltageInterlockMinSet(int channel);
    virtual void setChannelVoltageInterlockMinSet(int channel, float ilkmin);
    virtual float channelCurrentInterlockMaxSet(int channel);
    virtual void setChannelCurrentInterlockMaxSet(int channel, float ilkmax);
    virtual float channelCurrentInterlockMinSet(int channel);
    virtual void setChannelCurrentInterlockMinSet(int channel, float ilkmin);
    virtual float channelVoltageHardwareNominal(int channel) = 0;
    virtual void setChannelVoltageNominal(int channel, float maxset);
    virtual float channelCurrentHardwareNominal(int channel) = 0;
    virtual void setChannelCurrentNominal(int channel, float maxset);

    // Trip and inhibit behaviour
    virtual bool channelDelayedTripEnabled(int channel);
    virtual bool channelDelayedTripRampDown(int channel);
    virtual int channelDelayedTripTime(int channel);
    // The longest trip delay (ms) the module can hold.
    virtual int delayedTripTimeMaximum();
    virtual void setChannelDelayedTripAction(int channel, BaseModule::OutputSupervisionAction action, int delay);
    virtual BaseModule::OutputSupervisionAction channelInhibitAction(int channel);
    virtual void setChannelInhibitAction(int channel, BaseModule::OutputSupervisionAction action);

    // Units and formatting
    virtual bool useControllerUnits();
    virtual void setUseControllerUnits(bool controllerUnits);
    virtual QString formatVoltage(double value);
    virtual QString formatVoltageUnit(double value);
    virtual QString voltageUnit(int channel);
    virtual void setVoltageUnit(QString unit);
    virtual int voltagePrecision();
    virtual void setVoltagePrecision(int precision);
    virtual QString formatCurrent(double value);
    virtual QString formatCurrentUnit(double value);
    virtual QString currentUnit(int channel);
    virtual void setCurrentUnit(QString unit);
    virtual int currentPrecision();
    virtual void setCurrentPrecision(int precision);

    // Interlock output and flex groups
    virtual quint32 GetModuleIlkOutStatus();
    virtual quint32 GetModuleIlkOutControl();
    virtual void SetModuleIlkOutControl(quint32 control);
    virtual quint32 GetModuleIlkOutCount();
    virtual quint32 GetModuleIlkOutLastTrigger();
    virtual quint32 GetModuleIlkOutChnActualActive();
    virtual quint32 GetModuleIlkOutChnEverTriggered();
    virtual void setFlexGroup(int group, quint32 member, quint32 type);
    virtual quint32 flexGroupMemberList(int group);
    virtual quint32 flexGroupType(int group);

    // Maintenance
    virtual void setSpecialControlCommand(quint32 command);
    virtual quint32 specialControlCommand();
    virtual quint32 specialControlStatus();
    virtual void sendHexLine(QByteArray record);
    virtual void programBaseAddress(quint16 address);
    virtual quint16 verifyBaseAddress();

protected:
    // A write that did not go through, or was not made.
    void countFailedWrite() { ++m_failedWrites; }
    // Display-unit codes as stored in the unit fields.
    enum VoltageUnitCode { UnitVolt = 0, UnitKilovolt = 1 };
    enum CurrentUnitCode { UnitNanoampere = 0, UnitMicroampere = 1, UnitMilliampere = 2, UnitAmpere = 3 };

    QString m_firmwareName;
    int m_deviceClass = 0;
    // Looked at by the window while the refresh thread moves it.
    std::atomic<ModuleConnectionState> m_connectionState { ConnectionUnknown };
    int m_voltageUnit = UnitVolt;
    int m_voltagePrecision = 1;
    int m_currentUnit = UnitMilliampere;
    int m_currentPrecision = 3;

private:
    std::atomic<quint64> m_failedWrites { 0 };
    ModuleWriteLog m_writeLog;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(BaseModule::Capabilities)

#endif // BASEMODULE_H
