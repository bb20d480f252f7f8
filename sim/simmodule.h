#ifndef ORVO_SIM_SIMMODULE_H
#define ORVO_SIM_SIMMODULE_H

#include "moduledescription.h"
#include "modulesettings.h"
#include "nonvolatilememory.h"
#include "registerdecoder.h"
#include "registermap.h"
#include "firmwareloader.h"

#include <QString>
#include <QVector>

#include <random>

// One simulated high-voltage module behind its VME register map. The physics
// (ramps, regulation, trips, delayed actions) is advanced lazily to the time
// handed in with each access, so a bus cycle costs microseconds and tests can
// step the time themselves. Times are seconds on a monotonic clock.
//
// The class is spread over files by concern: simmodule.cpp (power and the
// registers), simmodulephysics.cpp (channel physics and status),
// simmoduleevents.cpp (events and the interlock output), simmodulegroups.cpp
// (what the variable groups do), simmoduledump.cpp
// (the control tool's dump), simmoduleaddress.cpp (base address and restart).
class SimModule : private RegisterFile
{
public:
    SimModule(const ModuleDescription &description, const QString &stateFile);

    const ModuleDescription &description() const { return m_description; }
    quint16 baseAddress() const { return m_baseAddress; }
    int windowSize() const { return int(m_map.windowSize()); }

    // Power and presence. A module that is off or pulled answers no cycle.
    void powerOn(double now);
    void powerOff();
    bool powered() const { return m_powered; }

    bool read16(quint32 offset, quint16 *datum, double now);
    bool write16(quint32 offset, quint16 datum, double now);
    void advance(double now);

    // What shows a bus shared badly: the cycles the module served, and its
    // 32-bit accesses split by another cycle between the halves.
    quint64 cyclesServed() const { return m_cyclesServed; }
    quint64 splitAccesses() const { return m_decoder.splitAccesses(); }
    void clearStatistics();

    // Faults and changes from the control tool.
    bool tripChannel(int channel, double now, QString *why);
    bool setInhibit(int channel, bool on, double now, QString *why);
    bool setLoad(int channel, double ohms, double now, QString *why);
    bool setRefuseControl(int channel, bool on, QString *why);
    // The channel ignores writes of its set values, bounds and nominal values.
    bool setRefuseSetValues(int channel, bool on, QString *why);
    // How the module answers a DoSaveSetValues request: as it should; never
    // (the request bit does not read back and nothing is stored); or without
    // end (the bit stays set and nothing is stored until the fault is
    // cleared, then the store completes).
    enum class SaveFault { None, NoAcknowledge, NoCompletion };
    void setSaveFault(SaveFault fault, double now);
    // Seconds from a Stop request (with every channel off) to Stop.
    void setStopDelay(double seconds) { m_stopDelay = seconds; }

    // Module events the program cannot cause (simmoduleevents.cpp). The
    // conditions are outside the module's memory and survive a power cycle.
    enum class Supply { P5, P12, N12 };
    bool setTemperature(double celsius, double now, QString *why);
    bool setSupply(Supply supply, double volts, double now, QString *why);
    void setSafetyLoopOpen(bool open, double now);
    void setServiceNeeded(bool needed, double now);
    // Measurement noise; off, a measured value is exactly the physical one.
    void setNoise(bool on) { m_noise = on; }

    QString dump(double now);

    // Special mode and the flash, for the control tool's firmware commands.
    FirmwareLoader &firmwareLoader() { return m_firmwareLoader; }

    // Last error of the non-volatile memory (empty when fine).
    QString storageError() const { return m_memory.error(); }
    QString stateFile() const { return m_memory.file(); }
    // The base address the non-volatile memory holds, used at the next power-on.
    quint16 storedBaseAddress() const { return m_memory.baseAddress(); }
    // The stored base address cannot be used (another module sits there):
    // the module answers at its factory address instead.
    void refuseStoredBaseAddress(const QString &why);

    // Base address and restart (simmoduleaddress.cpp). The EEPROM may refuse
    // a new base address; the module may refuse Stop or special mode.
    void setRefuseBaseAddress(bool on) { m_refusingBaseAddress = on; }
    void setRefuseStop(bool on) { m_refusingStop = on; }
    void setRefuseSpecial(bool on) { m_refusingSpecial = on; }
    // After the restart command the module answers no cycle for a while and
    // then starts again from its memory, at the base address stored there.
    bool restarting() const { return m_restartAt >= 0; }
    void finishRestart(double now);

private:
    struct Channel
    {
        ChannelSettings set;
        double voltage = 0;         // true output voltage
        bool on = false;
        bool ramping = false;
        bool constantCurrent = false;
        bool tripped = false;
        bool inputError = false;
        double overCurrentSince = -1;
        quint32 events = 0;
        quint32 lastStatus = 0;
    };

    bool is32() const { return m_map.layout() == RegisterMap::Layout::Bits32; }
    quint32 wordMask() const { return is32() ? 0xFFFFFFFFu : 0xFFFFu; }
    bool inRecordWindow(quint32 offset) const;

    // RegisterFile: whole registers, at the time of the current cycle.
    quint32 readRegister(Reg reg, int index) override;
    void writeRegister(Reg reg, int index, quint32 value) override;
    void storeRegister(Reg reg, int index, quint32 value);
    void writeChannelControl(int channel, quint32 value);
    void writeSetValue(int channel, float *target, float value, float ceiling);

    ModuleSettings factorySettings() const;
    bool completeSave();
    void writeNewBaseAddressComplement(quint16 complement);
    void beginRestart();

    // Physics and status (simmodulephysics.cpp).
    quint32 moduleStatus() const;
    quint32 channelStatus(int channel) const;
    bool anyChannelActive() const;
    bool killEnabled() const;
    void switchOffAtOnce(int channel);
    void advanceChannel(int channel, double from, double to);
    int delayedTripGroup(int channel) const;
    void fireDelayedTrip(int channel, int group);
    float noise(double amplitude);

    // Variable groups (simmodulegroups.cpp).
    int groupMaster(int group) const;
    double groupTimeout(int group) const;
    quint32 groupWatchedMembers(int group) const;
    void takeGroupAction(int group, quint32 action);
    void groupWritten(int group);
    void groupsAtPowerOn();
    void copyFromMaster(int master, Reg reg);
    void groupsAfterWrite(Reg reg, int index);
    void advanceGroups();

    // Events and the interlock output (simmoduleevents.cpp).
    quint32 moduleConditionsNotGood() const;
    void noteModuleEvents();
    void noteEvents(int channel);
    quint32 eventChannelStatus() const;
    void clearChannelEvents(int channel);
    void clearAllEvents();
    void updateInterlock(double now);
    quint32 interlockStatus() const;
    void writeInterlockControl(quint32 value);

    ModuleDescription m_description;
    RegisterMap m_map;
    RegisterDecoder m_decoder;
    NonVolatileMemory m_memory;
    FirmwareLoader m_firmwareLoader;

    bool m_powered = false;
    quint16 m_baseAddress = 0;
    double m_lastAdvance = 0;
    double m_now = 0;               // time of the cycle being served
    quint64 m_cyclesServed = 0;

    ModuleSettings m_settings;
    QVector<double> m_loads;        // external wiring: survives a power cycle
    QVector<bool> m_inhibits;
    QVector<bool> m_refusingControl;
    QVector<bool> m_refusingSetValues;
    SaveFault m_saveFault = SaveFault::None;
    double m_stopDelay = 0.3;      // a Stop request takes effect this long after the last channel went off
    QVector<Channel> m_channels;
    quint32 m_eventStatus = 0;
    quint32 m_eventGroupStatus = 0;
    quint32 m_groupWatched[ModuleSettings::FlexGroupCount] = {};  // members whose watched bit was set
    quint32 m_onOffAll = 0;
    quint32 m_emergencyAll = 0;
    float m_voltageSetAll = 0;
    float m_currentSetAll = 0;
    bool m_inStop = false;
    bool m_special = false;
    double m_stopRequestedSince = -1;
    double m_savingUntil = -1;
    quint16 m_newBaseAddress = 0;
    quint16 m_newBaseAddressComplement = 0;
    quint16 m_baseAddressInUse = 0;
    bool m_refusingBaseAddress = false;
    bool m_refusingStop = false;
    bool m_refusingSpecial = false;
    double m_restartAt = -1;        // end of a restart in progress

    // Interlock output (16-bit layout).
    quint32 m_interlockCount = 0;
    quint32 m_interlockLastTrigger = 0;
    quint32 m_interlockActualActive = 0;
    quint32 m_interlockEverTriggered = 0;
    bool m_interlockActive = false;

    // The module's surroundings, set by the control tool.
    double m_temperature = 31.5;
    double m_supplyP5 = 5.02;
    double m_supplyP12 = 12.05;
    double m_supplyN12 = -11.97;
    bool m_safetyLoopOpen = false;
    bool m_serviceNeeded = false;
    quint32 m_lastConditionsNotGood = 0;    // module event bits of the conditions seen bad last

    // The interlock output's test loops: the loops asked for and when they began.
    quint32 m_testLoops = 0;
    double m_testLoopsStart = -1;
    quint32 m_testLoopsFired = 0;
    bool m_testPulse = false;

    bool m_noise = true;
    std::minstd_rand m_random;
};

#endif // ORVO_SIM_SIMMODULE_H
