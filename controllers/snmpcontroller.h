#ifndef SNMPCONTROLLER_H
#define SNMPCONTROLLER_H

#include "basecontroller.h"

#include <QCoreApplication>
#include <QMutex>
#include <QVector>

// A Wiener MPOD crate reached over SNMP through the library "WIENER_SNMP",
// loaded by name at run time. One controller holds one session with one
// crate; the crate's HV modules (SnmpModule) and the crate itself (SnmpCrate)
// reach the library only through the calls below.
//
// Every call is safe whatever the library offers: without a session, or when
// the library lacks the function, nothing is called, getters answer 0 or an
// empty text and setters do nothing. A library without its initialisation or
// open function, a missing library and a failed initialisation are fatal
// errors (see fatalError): the program shows them and ends.
class SnmpController : public BaseController
{
    Q_DECLARE_TR_FUNCTIONS(SnmpController)

public:
    SnmpController();
    ~SnmpController() override;

    bool connectToHost(QString host) override;
    QString hostAddress() override;
    bool setStaticIpAddress(QString address) override;
    QString busStatus() override;
    QString errorString() override;
    QString name() override;
    QString connectionInfo() override;
    QStringList moduleList() override;
    bool connected() override;

    // The four octets of a dotted IPv4 text: exactly four decimal parts 0 to
    // 255, nothing else. False leaves *octets alone.
    static bool parseIpV4(const QString &text, quint8 octets[4]);

    // Crate
    int mainSwitch();
    void setMainSwitch(bool on);
    QString systemDescription();
    QString powerSupplySerialNumber();
    double powerSupplyAuxVoltage(int index);
    int fanNominalSpeed();
    void setFanNominalSpeed(int rpm);
    void setHighVoltageGroupsSwitch(int command);

    // Module in a slot (counted from 0)
    QString moduleDescription(int slot);
    double moduleSupply5(int slot);
    double moduleSupply24(int slot);
    double moduleAuxTemperature(int slot, int sensor);
    double moduleHardwareLimitVoltage(int slot);
    double moduleHardwareLimitCurrent(int slot);
    double moduleRampSpeedVoltage(int slot);
    double moduleRampSpeedCurrent(int slot);
    void setModuleRampSpeedVoltage(int slot, double value);
    void setModuleRampSpeedCurrent(int slot, double value);
    int moduleStatus(int slot);
    int moduleEventStatus(int slot);

    // Channel by index (slot * 100 + channel); volts and amperes
    void setChannelSwitch(int index, int command);
    void setOutputVoltage(int index, double volts);
    void setOutputCurrent(int index, double amperes);
    void setOutputSupervisionBehavior(int index, int behavior);
    void setOutputTripTimeMaxCurrent(int index, int delay);

    // Many channels in one call. A read asks for `count` values from
    // `firstIndex` and answers what the library returned, never more than
    // `count` whatever count its block claims; empty when nothing came.
    enum class IntQuantity { ChannelStatuses, OutputSwitches, SupervisionBehaviors, TripTimesMaxCurrent };
    enum class RealQuantity {
        OutputVoltages,
        OutputCurrents,
        MeasurementTerminalVoltages,
        MeasurementCurrents,
        ConfigMaxTerminalVoltages,
        ConfigMaxCurrents
    };
    QVector<int> multipleInts(IntQuantity quantity, int firstIndex, int count);
    QVector<double> multipleReals(RealQuantity quantity, int firstIndex, int count);
    // Writes: voltages and currents (other quantities are not writable and
    // send nothing); at most MaximumBlockValues values.
    void setMultipleReals(RealQuantity quantity, int firstIndex, const QVector<double> &values);
    // Supervision behaviours and trip times.
    void setMultipleInts(IntQuantity quantity, int firstIndex, const QVector<int> &values);

    static constexpr int MaximumBlockValues = 32;

    // Library block layouts: a count, then the values (doubles from byte 8).
    struct IntBlock
    {
        int count;
        int value[MaximumBlockValues];
    };
    struct RealBlock
    {
        int count;
        alignas(8) double value[MaximumBlockValues];
    };

private:
    struct Session;
    using Init = int (*)();
    using Open = Session *(*)(const char *address);
    using Close = void (*)(Session *session);
    using GetInt = int (*)(Session *session);
    using SetInt = int (*)(Session *session, int value);
    using SetAddress = int (*)(Session *session, quint32 address);
    using GetText = const char *(*)(Session *session);
    using GetSlotText = const char *(*)(Session *session, int slot);
    using GetSlotInt = int (*)(Session *session, int slot);
    using GetSlotReal = double (*)(Session *session, int slot);
    using GetSlotSensorReal = double (*)(Session *session, int slot, int sensor);
    using SetSlotReal = int (*)(Session *session, int slot, double value);
    using SetIndexInt = int (*)(Session *session, int index, int value);
    using SetIndexReal = int (*)(Session *session, int index, double value);
    using GetBlock = const void *(*)(Session *session, int firstIndex, int count);
    using SetBlock = int (*)(Session *session, int firstIndex, const void *block);

    QString text(const char *latin1) const;

    QMutex m_mutex;
    QString m_address;
    QStringList m_moduleList;
    QString m_libraryFileName;
    Session *m_session = nullptr;

    Init m_snmpInit = nullptr;
    Open m_snmpOpen = nullptr;
    Close m_snmpClose = nullptr;
    GetInt m_getMainSwitch = nullptr;
    SetInt m_setMainSwitch = nullptr;
    SetAddress m_setIpStaticAddress = nullptr;
    GetText m_getPsSerialNumber = nullptr;
    GetText m_getSysDescr = nullptr;
    GetSlotReal m_getPsAuxVoltage = nullptr;
    GetInt m_getFanNominalSpeed = nullptr;
    SetInt m_setFanNominalSpeed = nullptr;
    GetSlotText m_getModuleDescription = nullptr;
    GetSlotReal m_getModuleSupply5 = nullptr;
    GetSlotReal m_getModuleSupply24 = nullptr;
    GetSlotSensorReal m_getModuleAuxTemperature = nullptr;
    GetSlotReal m_getModuleHardwareLimitVoltage = nullptr;
    GetSlotReal m_getModuleHardwareLimitCurrent = nullptr;
    GetSlotReal m_getModuleRampSpeedVoltage = nullptr;
    GetSlotReal m_getModuleRampSpeedCurrent = nullptr;
    SetSlotReal m_setModuleRampSpeedVoltage = nullptr;
    SetSlotReal m_setModuleRampSpeedCurrent = nullptr;
    GetSlotInt m_getModuleStatus = nullptr;
    GetSlotInt m_getModuleEventStatus = nullptr;
    SetInt m_setHighVoltageGroupsSwitch = nullptr;
    SetIndexInt m_setChannelSwitch = nullptr;
    SetIndexReal m_setOutputVoltage = nullptr;
    SetIndexReal m_setOutputCurrent = nullptr;
    SetIndexInt m_setOutputSupervisionBehavior = nullptr;
    SetIndexInt m_setOutputTripTimeMaxCurrent = nullptr;
    GetBlock m_getMultipleInts[4] = {};
    GetBlock m_getMultipleReals[6] = {};
    SetBlock m_setMultipleOutputVoltages = nullptr;
    SetBlock m_setMultipleOutputCurrents = nullptr;
    SetBlock m_setMultipleOutputSupervisionBehaviors = nullptr;
    SetBlock m_setMultipleOutputTripTimeMaxCurrents = nullptr;
};

#endif // SNMPCONTROLLER_H
