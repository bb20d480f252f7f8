#ifndef ORVO_SIM_SIMMODULE_H
#define ORVO_SIM_SIMMODULE_H

#include "moduledescription.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <random>

// One simulated high-voltage module behind its VME register map. The physics
// (ramps, regulation, trips, delayed actions) is advanced lazily from the
// wall-clock time of each access, so a bus cycle costs microseconds.
// Times are seconds on a monotonic clock.
class SimModule
{
public:
    enum class Width : quint8 { Bits16, Bits32, Float };
    enum class Reg : quint8;

    SimModule(const ModuleDescription &description, const QString &stateFile);

    const ModuleDescription &description() const { return m_description; }
    quint16 baseAddress() const { return m_baseAddress; }
    int windowSize() const;

    // Power and presence. A module that is off or pulled answers no cycle.
    void powerOn(double now);
    void powerOff();
    bool powered() const { return m_powered; }

    bool read16(quint32 offset, quint16 *datum, double now);
    bool write16(quint32 offset, quint16 datum, double now);
    void advance(double now);

    // Faults and changes from the control tool.
    bool tripChannel(int channel, double now, QString *why);
    bool setInhibit(int channel, bool on, double now, QString *why);
    bool setLoad(int channel, double ohms, double now, QString *why);
    bool setRefuseControl(int channel, bool on, QString *why);

    QString dump(double now);

    // Last error of the non-volatile memory (empty when fine).
    QString storageError() const { return m_storageError; }

private:
    struct ChannelSettings
    {
        float voltageSet = 0;
        float currentSet = 0;
        float voltageNominal = 0;
        float currentNominal = 0;
        float voltageInterlockMax = 0;
        float voltageInterlockMin = 0;
        float currentInterlockMax = 0;
        float currentInterlockMin = 0;
        quint32 control = 0;
        quint32 eventMask = 0;
    };

    // Everything "save set values" keeps across a power cycle.
    struct Settings
    {
        quint32 control = 0;
        quint32 eventMask = 0;
        quint32 eventChannelMask = 0;
        quint32 eventGroupMask = 0;
        quint32 restartTime = 0;
        quint32 adcSamplesPerSecond = 500;
        quint32 digitalFilter = 64;
        float voltageRampSpeed = 1;
        float currentRampSpeed = 50;
        quint32 interlockControl = 0;
        quint32 flexMember[32] = {};
        quint32 flexType[32] = {};
        QVector<ChannelSettings> channels;
    };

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

    struct Slot
    {
        Reg reg;
        qint8 index;        // channel or group; -1 for module registers
        bool lowHalf;       // second word of a 32-bit register
        Width width;
    };

    bool is32() const { return m_description.deviceClass == 29; }
    void buildMap();
    void mapRegister(quint32 offset, Width width, Reg reg, int index = -1);
    const Slot *slotAt(quint32 offset) const;

    quint32 readRegister(Reg reg, int index, double now);
    void writeRegister(Reg reg, int index, quint32 value, double now);
    void writeChannelControl(int channel, quint32 value, double now);
    void writeSetValue(int channel, float *target, float value, float ceiling);

    Settings factorySettings() const;
    void loadStorage();
    void saveStorage();
    QJsonObject settingsToJson(const Settings &settings) const;
    bool settingsFromJson(const QJsonObject &object, Settings *settings) const;

    quint32 moduleStatus() const;
    quint32 channelStatus(int channel) const;
    void noteEvents(int channel);
    quint32 eventChannelStatus() const;
    bool anyChannelActive() const;
    bool killEnabled() const { return m_settings.control & 0x4000; }
    void switchOffAtOnce(int channel);
    void advanceChannel(int channel, double from, double to);
    int delayedTripGroup(int channel) const;
    void fireDelayedTrip(int channel, int group, double now);
    void updateInterlock();
    void clearAllEvents();

    void specialCommand(quint32 command, double now);
    void hexWindowWritten(quint32 end);
    void processHexLine();
    float noise(double amplitude);

    ModuleDescription m_description;
    QString m_stateFile;
    QString m_storageError;
    QVector<Slot> m_map;
    quint32 m_firstChannel = 0;
    quint32 m_channelStride = 0;
    quint32 m_hexWindowSize = 0;

    bool m_powered = false;
    quint16 m_baseAddress = 0;
    quint16 m_storedBaseAddress = 0;    // from the non-volatile memory, used at power-on
    double m_lastAdvance = 0;

    Settings m_settings;
    Settings m_saved;
    bool m_haveSaved = false;
    QVector<double> m_loads;           // external wiring: survives a power cycle
    QVector<bool> m_inhibits;
    QVector<bool> m_refusingControl;
    QVector<Channel> m_channels;
    quint32 m_eventStatus = 0;
    quint32 m_eventGroupStatus = 0;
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

    // Interlock output (16-bit layout).
    quint32 m_interlockCount = 0;
    quint32 m_interlockLastTrigger = 0;
    quint32 m_interlockActualActive = 0;
    quint32 m_interlockEverTriggered = 0;
    bool m_interlockActive = false;

    // Special mode and the firmware-update handshake.
    enum class Pass { None, Write, Compare };
    quint32 m_specialCommand = 0;
    quint32 m_specialStatus = 0;
    QByteArray m_hexWindow;
    Pass m_pass = Pass::None;
    int m_compareIndex = 0;
    bool m_compareWithNew = false;
    QStringList m_firmwareImage;    // records in the non-volatile memory
    QStringList m_newImage;         // records received in the current write pass

    // The two halves of a 32-bit access.
    qint64 m_readLatchOffset = -1;
    quint32 m_readLatch = 0;
    qint64 m_writeLatchOffset = -1;
    quint16 m_writeLatchHigh = 0;

    std::minstd_rand m_random;
};

#endif // ORVO_SIM_SIMMODULE_H
