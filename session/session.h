#ifndef SESSION_H
#define SESSION_H

#include "basemodule.h"
#include "moduleaccess.h"
#include "moduleclaim.h"
#include "refreshthread.h"
#include "setvaluerule.h"
#include "switchoffcheck.h"
#include "writetarget.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class BaseController;
class BaseCrate;
class VmeController;

// One operator's session with the crate: the bus controller, the modules
// found on the bus and the crates; the discovery scan; the refresh schedule
// with each module's connection state; and the procedures behind the
// operator's commands that are not about widgets. The window is a view over
// it: it shows what the session reads and asks the operator for what the
// session needs. Every module call of the program goes through the session's
// ModuleAccess.
class Session : public QObject
{
    Q_OBJECT

public:
    // The two quantities a channel is set in.
    using Quantity = SetQuantity;
    // The channels a set value or a range is about.
    enum class Scope { Channel, CurrentModule, AllModules };
    // How a module rates in the overview, worst channel first.
    enum RunningState { HighVoltageOff = 0, HighVoltageOn = 1, Ramping = 2, Error = 3 };
    // What the periodic bus check found for a module's list entry.
    enum class ModuleAnswer { Connecting, Answers, NotConnected };
    // ModuleGone: the module, its channel or its units are not those the
    // values were read for.
    enum class BoundsResult { Written, ControlWordRefused, ModuleGone };

    using ModuleFactory = std::function<BaseModule *(VmeController *controller, quint16 baseAddress)>;

    // One channel as the table shows it on every tick.
    struct ChannelReading
    {
        QString voltageUnit;
        QString currentUnit;
        float voltageSet = 0;
        float currentSet = 0;
        QString voltageSetText;
        QString currentSetText;
        QString voltageMeasureText;
        QString currentMeasureText;
        float voltageMeasure = 0;
        float currentMeasure = 0;
        quint32 control = 0;
        quint32 status = 0;
        quint32 eventStatus = 0;
        quint32 eventMask = 0;
    };

    // What a module is, read once when its connection is established.
    struct ModuleIdentity
    {
        QString firmwareRelease;
        bool hasDecoder = false;
        quint32 decoderRelease = 0;
        QString address;
        int channels = 0;
        QStringList voltageNominalTexts;
        QStringList currentNominalTexts;
        QList<float> voltageNominals;   // in voltageUnit, one per channel
        QList<float> currentNominals;   // in currentUnit
        int deviceClass = 0;
        int serialNumber = 0;
        QString voltageUnit;
        QString currentUnit;
    };

    struct ModuleLine
    {
        int index = 0;
        QString address;
        ModuleAnswer answer = ModuleAnswer::Answers;
        QString name;   // serial number, or the type of a module without one
    };

    // What the once-a-second supervision found wrong with a module.
    enum class Fault { NotConnected, Trip, VoltageLimit, CurrentLimit, ExternalInhibit, EmergencyOff,
                       SafetyLoop, Supply, Temperature };
    struct FaultReport
    {
        Fault fault = Fault::NotConnected;
        QList<int> channels;   // the channels that show it (channel faults only)
    };
    // The operator's text for a fault ("Current trip: channel 3"), and a
    // fixed name of its kind ("trip") for stored records.
    static QString faultText(const FaultReport &report);
    static QString faultName(Fault fault);
    struct ModuleFaults
    {
        int index = 0;
        int serialNumber = 0;   // as the program last read it (no extra bus cycle)
        QString address;
        QList<FaultReport> faults;   // empty: the module is well
    };

    struct CrateReading
    {
        int serialNumber = 0;
        QString firmwareRelease;
        float supply5V = 0;
        float supply24V = 0;
        float battery24V = 0;
        float temperatureBackPlane = 0;
        float temperaturePowerSupply = 0;
        int fanSpeed = 0;
        int status = 0;
        bool powerOn = false;
    };

    // The once-a-second look at the bridge and every module.
    struct BusCheck
    {
        bool done = false;
        bool controllerPresent = false;
        QString connectionInfo;
        bool liveInsertion = false;
        // False when modules are known and not one of them answered: the VME
        // bridge does not answer. (The OPC and MPOD back-ends tell whether
        // their server or crate answers in their connection text.)
        bool bridgeAnswers = true;
        // The OPC server, silent when the session was opened, answers its
        // module list now: the modules are to be discovered as at start.
        bool serverAnswersAgain = false;
        QList<ModuleLine> changedLines;
        QList<ModuleFaults> faults;   // every module, in list order
        QList<CrateReading> crates;   // read when planned (their dialog is shown)
    };

    // One refresh tick of the current module.
    struct Tick
    {
        bool hasModule = false;
        BaseModule::ModuleConnectionState state = BaseModule::ConnectionUnknown;
        QString firmwareName;
        // A load module: its channels switch measurements, not high voltage.
        bool measurementSwitches = false;
        int serialNumber = 0;
        bool identified = false;   // the connection was established on this tick
        ModuleIdentity identity;
        bool moduleRefreshDue = false;
        // Some read of this tick failed: the readings are no measurement and
        // the identity was not taken (it is read again on the next tick).
        bool readFailed = false;
        QList<ChannelReading> channels;
        // A command reached the module while the channels were read: their
        // values may be from before it and are not shown.
        bool stale = false;
    };

    // What one refresh pass reads on the refresh thread, fixed on the GUI
    // thread from the schedule when the pass is started.
    struct RefreshPlan
    {
        quint64 commandCount = 0;    // of the session's module access, when planned
        bool busCheck = false;       // the once-a-second look is due
        bool crates = false;         // ... and the crates are read with it
        QList<BaseModule *> modules;
        bool tick = false;           // the current module's channels are read
        BaseModule *module = nullptr;
        int tableRows = 0;
    };

    // Which of the slower module values the window shows at the moment.
    struct ModuleReadRequest
    {
        bool temperatures = false;
        bool supplies = false;
        bool interlock = false;
        int channels = 0;
    };

    struct ChannelBounds
    {
        QString voltageUnit;
        QString currentUnit;
        float voltageMaxSet = 0;
        float voltageMinSet = 0;
        float currentMaxSet = 0;
        float currentMinSet = 0;
    };

    struct HardwareNominal
    {
        float voltage = 0;
        QString voltageUnit;
        float current = 0;
        QString currentUnit;
    };

    // The module panel and the tool dialogs' module values.
    struct ModuleReading
    {
        bool readFailed = false;   // some read failed: nothing here is a reading
        int serialNumber = 0;      // when a read failed, the one it last answered with (0: none)
        float voltageRampSpeed = 0;
        bool currentControl = false;
        float currentRampSpeed = 0;
        bool temperaturesRead = false;
        float temperatures[4] = {};
        bool suppliesRead = false;
        float supplyP5 = 0;
        float supplyP12 = 0;
        float supplyN12 = 0;
        float voltageLimit = 0;
        float currentLimit = 0;
        quint32 status = 0;
        quint32 eventStatus = 0;
        quint32 control = 0;
        quint32 eventMask = 0;
        quint32 restartTime = 0;
        quint32 eventChannelStatus = 0;
        quint32 eventChannelMask = 0;
        quint32 eventGroupStatus = 0;
        quint32 eventGroupMask = 0;
        QList<ChannelBounds> bounds;
        bool interlockRead = false;
        quint32 interlockStatus = 0;
        quint32 interlockControl = 0;
        quint32 interlockCount = 0;
        quint32 interlockLastTrigger = 0;
        quint32 interlockChannelActualActive = 0;
        quint32 interlockChannelEverTriggered = 0;
        bool specialMode = false;
        quint32 specialControlCommand = 0;
        quint32 specialControlStatus = 0;
        QList<HardwareNominal> hardwareNominals;   // empty unless the module grants access
    };

    struct OverviewChannel
    {
        QString voltageMeasureText;
        QString currentMeasureText;
        float voltageSet = 0;
        QString voltageUnit;
    };

    struct OverviewModule
    {
        bool readFailed = false;   // some read failed: nothing here is a reading
        int serialNumber = 0;      // when a read failed, the one it last answered with (0: none)
        QString voltageUnit;
        QString currentUnit;
        float temperature = 0;
        QList<OverviewChannel> channels;
        RunningState runningState = HighVoltageOff;
    };

    // The range and start of a set value the operator is asked for.
    struct SetValueLimits
    {
        double minimum = 0;
        double maximum = 0;   // largest absolute nominal in the scope
        double limit = 0;     // smallest absolute nominal in the scope
        double start = 0;
        QString unit;
        int decimals = 0;
        bool bipolar = false;
    };

    struct SelectResult
    {
        bool changed = false;     // another module than before
        bool connected = false;   // the module answers
        int serialNumber = 0;
    };

    explicit Session(QObject *parent = nullptr);
    ~Session() override;

    // Where the records of every write to a module go (the journal), for the
    // modules now and those that open() finds later; null: nowhere. The
    // observer must outlive the session's modules or be taken back first.
    void setWriteObserver(ModuleWriteObserver *observer);

    // Makes the permanent module object for a base address found on the bus.
    void setModuleFactory(ModuleFactory factory);

    // Discovery: drops modules, crates and controller, opens the controller
    // the settings name and scans the 64 A16 base addresses (the OPC server
    // lists its modules, an MPOD crate its occupied slots). Without a
    // connected controller the session keeps one module object at base 0, so
    // that the current module always designates an object.
    bool open();
    // Why the controller opened last cannot be used at all (its vendor
    // library is missing or broken): the program shows this and ends. Empty
    // otherwise; open() then found no module and answered false.
    QString fatalError();
    // The controller's live-insertion mode (the OPC server has one).
    bool liveInsertionMode();
    void setLiveInsertionMode(bool on);
    QString controllerName();
    bool controllerConnected();
    // The VME bus cycles made through the controller so far; -1 for a
    // back-end without a VME bus (OPC, MPOD).
    qint64 busCycles();
    QString connectionInfo();
    // Why the controller could not be opened, as it tells (empty: it did not say).
    QString controllerError();
    // The crates the modules are in when they are a site's behind gateways
    // (a command to every module reaches them all); 0 for a bus or one crate.
    int siteCrates();

    const QList<BaseModule *> &modules() const { return m_modules; }
    BaseModule *currentModule() const;
    int currentIndex() const { return m_currentModule; }
    // The operator chose another module: a module shown before is shown
    // afresh (its identity is read again on the next tick).
    SelectResult selectModule(int index);

    // Refresh schedule: one tick every RefreshInterval ms, each beginning
    // with a call of checkBus, which looks at the bus on every fifth call; the
    // module values are due after every eleventh tick.
    static constexpr int RefreshInterval = 200;
    // Returns after the time and meanwhile lets the event loop run, at most
    // 100 ms per pass: the wait of every polling loop of the procedures.
    static void waitWithEvents(int milliseconds);
    // The module values are read again on the next tick.
    void requestModuleRefresh() { m_moduleRefreshDue = true; }

    // The refresh runs in three steps: plan a pass (GUI thread: advances the
    // schedule), read it (refresh thread: bus cycles and connection states
    // only), settle it (GUI thread: the schedule's flags, and whether a
    // command overtook the reading). The window shows what was read.
    RefreshThread *refreshThread() const { return m_refreshThread; }
    RefreshPlan planBusCheck(bool crates);
    // A look at the bus now, outside the schedule (after a crate was switched).
    RefreshPlan planBusCheckNow();
    RefreshPlan planTick(int tableRows, bool crates);
    BusCheck readBus(const RefreshPlan &plan);   // with the crates when planned
    Tick readTick(const RefreshPlan &plan);
    void settleTick(Tick &tick, const RefreshPlan &plan);
    ModuleReading readModule(BaseModule *module, const ModuleReadRequest &request);
    QList<OverviewModule> readOverview(const QList<BaseModule *> &modules);
    QList<CrateReading> readCrates();
    // True when a command reached a module since the plan was made.
    bool overtaken(const RefreshPlan &plan) const { return m_access.commandCount() != plan.commandCount; }
    quint64 commandCount() const { return m_access.commandCount(); }

    // Gives the crate a new static network address (0.0.0.0: DHCP). False when
    // there is no connected controller or it refused the address.
    bool setStaticIpAddress(const QString &address);

    // Crates (the VME configuration has none). Switching a crate changes no
    // module object: the modules of a crate switched off stop answering and
    // are marked by the bus check, and answer again when it is back on.
    bool setCratePowerOn(int serialNumber, bool on);
    void setCrateFanSpeed(int serialNumber, int fanSpeed);

    // The door every thread takes to the modules (see ModuleAccess for the
    // lock rule); a script or refresh thread runs its module calls here.
    ModuleAccess &moduleAccess() { return m_access; }

    // Runs a call on a module of the session (none for a null module).
    template<typename Call>
    bool onModule(BaseModule *module, Call &&call)
    {
        if (!module)
            return false;
        m_access.run(*module, std::forward<Call>(call));
        return true;
    }

    // Runs a call on the current module, if there is one.
    template<typename Call>
    bool onCurrentModule(Call &&call)
    {
        BaseModule *module = currentModule();
        if (!module)
            return false;
        m_access.run(*module, std::forward<Call>(call));
        return true;
    }

    // Runs a call on every module, in list order.
    template<typename Call>
    void onEveryModule(const Call &call)
    {
        const QList<BaseModule *> modules = m_modules;
        for (BaseModule *module : modules)
            m_access.run(*module, call);
    }

    // The operator's commands. Each runs its call on the module and tells
    // whether every write in it went through; when one did not (the bus
    // failed it, or the word it changes could not be read and nothing was
    // written), commandFailed names the command, the module and the
    // channels. channels: the mask of the channels the command is for (all
    // bits: every channel; 0: the module itself).
    template<typename Call>
    bool command(BaseModule *module, const QString &name, quint32 channels, Call &&call)
    {
        if (!module)
            return false;
        const QString failure = runCommand(*module, channels, std::forward<Call>(call));
        if (failure.isEmpty())
            return true;
        emit commandFailed(commandFailureText(name, { failure }));
        return false;
    }

    template<typename Call>
    bool commandOnCurrentModule(const QString &name, quint32 channels, Call &&call)
    {
        return command(currentModule(), name, channels, std::forward<Call>(call));
    }

    // One report for the modules on which the command did not go through.
    template<typename Call>
    bool commandOnEveryModule(const QString &name, quint32 channels, const Call &call)
    {
        QStringList failures;
        const QList<BaseModule *> modules = m_modules;
        for (BaseModule *module : modules) {
            const QString failure = runCommand(*module, channels, call);
            if (!failure.isEmpty())
                failures.append(failure);
        }
        if (failures.isEmpty())
            return true;
        emit commandFailed(commandFailureText(name, failures));
        return false;
    }

    // Switch-off commands (Off, Emergency Off) of the channels in the mask:
    // run as a command, then the channels are read back on the next
    // refreshes, and one that did not take the command is reported. True
    // when every write of the command went through.
    bool switchOff(BaseModule *module, SwitchOffCheck::Kind kind, const QString &name, quint32 channels);
    void switchOffEveryModule(SwitchOffCheck::Kind kind, const QString &name);
    SwitchOffCheck &switchOffCheck() { return *m_switchOffCheck; }
    // The claim a long procedure (profile write, factory reset, address
    // programming, firmware update, a step) holds on the modules meanwhile.
    ModuleClaim &claim() { return m_claim; }
    const ModuleClaim &claim() const { return m_claim; }

    // What a window's write is made for: the current module now, for one of
    // its channels (-1: the module). An invalid target without a module.
    WriteTarget currentTarget(int channel);
    // The same from the serial number the refresh read: no bus cycle and no
    // command (it may be called on every tick). Invalid for a channel the
    // module does not have.
    WriteTarget shownTarget(int serialNumber, int channel);
    // True when the target still describes the module: the same module, the
    // same display units, and a channel the module has. The one comparison
    // every window's write goes through.
    static bool targetHolds(BaseModule &module, const WriteTarget &target);
    // Runs a write on the current module if the target still holds for it,
    // in the same module call as the comparison. False, with nothing run,
    // when it does not.
    template<typename Call>
    bool onTarget(const WriteTarget &target, Call &&call)
    {
        return onTarget(currentModule(), target, std::forward<Call>(call));
    }
    // The same for a module that need not be the current one (an edit that
    // belongs to the module it was typed on).
    template<typename Call>
    bool onTarget(BaseModule *module, const WriteTarget &target, Call &&call)
    {
        if (!module || !target.isValid())
            return false;
        return m_access.run(*module, [&](BaseModule &current) {
            if (!targetHolds(current, target))
                return false;
            call(current);
            return true;
        });
    }

    // Set values. The range of a prompt is the current module's (All
    // Modules: the current module's too, in its unit). A value outside the
    // range of a channel it is for is refused: the set functions answer the
    // sentence that says so, with nothing written, or an empty text.
    SetValueLimits setValueLimits(Quantity quantity, Scope scope, int row);
    QString setChannelsValue(Quantity quantity, const QList<int> &channels, double value);
    QString setAllChannelsValue(Quantity quantity, double value);
    // A value in the given unit (the current module's), converted into each
    // module's own unit; refused for all when one module cannot take it.
    QString setAllModulesValue(Quantity quantity, double value, const QString &unit);
    // A staircase of set voltages on the current module, one step (at most
    // 100 of the unit) per channel, falling from channel 0 on one use and
    // rising on the next.
    void writeVoltageStaircase();

    // User nominal values: written only while the module reports that it
    // takes them, and while the target (its channel) holds. False when the
    // target does not hold.
    bool setChannelNominal(const WriteTarget &target, Quantity quantity, float value);
    // Opens and closes the module's nominal-value write access (control bit);
    // closing makes the refresh read the module afresh.
    void beginNominalValues(BaseModule *module);
    void endNominalValues(BaseModule *module);

    // Bounds: the channel first takes the asymmetric-bounds bits of its
    // control word (read back until it holds them, events processed while
    // waiting), then the bounds are written.
    BoundsResult writeChannelBounds(const WriteTarget &target, bool asymmetricVoltageBounds, float voltageMaxSet,
                                    float voltageMinSet, bool asymmetricCurrentBounds,
                                    float currentMaxSet, float currentMinSet);

    // Closing: every channel of every module off.
    void switchEverythingOff();

signals:
    // The module objects (and the controller) are about to be deleted by
    // open(). Emitted on the GUI thread before anything is
    // deleted; a thread that calls modules must end its calls and let go of
    // its module pointers before the slot returns.
    void modulesAboutToChange();
    // A command did not go through: which command, on which module and channels.
    void commandFailed(const QString &message);

private:
    // Runs a command's call under the lock; empty when every write went
    // through, else the module and channels for the report.
    QString runCommand(BaseModule &module, quint32 channels, const std::function<void(BaseModule &)> &call);
    QString commandFailureText(const QString &name, const QStringList &failures) const;
    // "module 4711 at VME BA 0x4000"; called under the lock.
    QString moduleName(BaseModule &module);

    // Runs one module call and adds the reads that failed in it to failedReads
    // (a script's calls between a refresh's calls are not the refresh's).
    void runCounted(BaseModule &module, quint64 &failedReads, const std::function<void(BaseModule &)> &call);

    bool openController();
    bool openVmeBus();
    bool openOpcServer();
    bool openMpodCrate();
    bool openMqttSite();
    bool adoptController(BaseController *controller);
    void deleteModules();
    QList<FaultReport> superviseModule(BaseModule &module);
    void deleteCrates();
    BaseCrate *findCrate(int serialNumber) const;

    ModuleAccess m_access;
    RefreshThread *m_refreshThread = nullptr;
    SwitchOffCheck *m_switchOffCheck = nullptr;
    ModuleClaim m_claim;
    ModuleFactory m_moduleFactory;
    ModuleWriteObserver *m_writeObserver = nullptr;
    BaseController *m_controller = nullptr;
    QList<BaseModule *> m_modules;
    QList<BaseCrate *> m_crates;
    int m_currentModule = 0;
    int m_tickCounter = 0;
    int m_busCheckCounter = 1000;   // the first tick checks the bus
    // An OPC server that did not answer when the session was opened is asked
    // for its lists again every few bus checks (under the controller's lock).
    bool m_serverListsMissing = false;
    // The site's modules as they were opened ("CRATE/SERIAL"): a crate that
    // comes online with others makes them be found again.
    QStringList m_openedModuleList;
    int m_serverRetryCounter = 0;
    bool m_moduleRefreshDue = false;
    bool m_staircaseFalling = true;
    // The serial number each module last answered the overview with; the
    // overview pass (one at a time, on the refresh thread) alone uses it.
    QHash<const BaseModule *, int> m_overviewSerials;
};

#endif // SESSION_H
