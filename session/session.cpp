/*
 * Owns the controller, modules and crates of the selected back-end and is the GUI's single entry
 * point to them. open clears everything and calls that back-end's opener, which builds the
 * controller through adoptController and then the module and crate objects. After that, every call
 * goes through m_access, either runOnController for controller-wide state or run for one module. A
 * refresh is split into three steps: plan methods on the GUI thread copy what a read needs into a
 * RefreshPlan, read methods make the module calls, and settleTick checks the result against the
 * current selection. Commands compare failed-write counters and report failures through
 * commandFailed.
 */
#include "session.h"

#include "applicationsettings.h"
#include "basecontroller.h"
#include "basecrate.h"
#include "channelmask.h"
#include "controllerbackend.h"
#include "decimalvalue.h"
#include "modulebits.h"
#include "mqttcontroller.h"
#include "mqttmodule.h"
#include "resolution.h"
#include "opccontroller.h"
#include "opccrate.h"
#include "opcmodule.h"
#include "snmpcontroller.h"
#include "snmpcrate.h"
#include "snmpmodule.h"
#include "v1718.h"
#include "vmecontroller.h"
#include "vmemodule.h"
#include "vmusb.h"
#include "sessionlogging.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

// The update rate the OPC server is asked for: one refresh tick, ms.
constexpr int OpcUpdateRate = 200;
// An OPC server that did not answer at start is asked again every this many bus checks (seconds).
constexpr int ServerRetryChecks = 3;

// Bus scan: the 64 A16 base addresses a module can be jumpered to.
constexpr quint32 ScanFirstAddress = 0x0000;
constexpr quint32 ScanStep = 0x0400;
constexpr quint32 ScanEnd = 0x10000;
constexpr int DeviceClassTxj01 = 20;
constexpr int DeviceClassTxj02 = 29;

constexpr int ModuleRefreshTicks = 10;   // module refresh after the 11th tick
constexpr int ChannelControlReadBacks = 199;

constexpr quint32 AllChannels = 0xFFFFFFFF;

using Quantity = Session::Quantity;

// Any quantity other than Voltage writes the current set value.
void setChannelSetValue(BaseModule &module, Quantity quantity, int channel, float value)
{
    if (quantity == Quantity::Voltage)
        module.setChannelVoltageSet(channel, value);
    else
        module.setChannelCurrentSet(channel, value);
}

void setAllChannelsSetValue(BaseModule &module, Quantity quantity, float value)
{
    if (quantity == Quantity::Voltage)
        module.setAllChannelsVoltageSet(value);
    else
        module.setAllChannelsCurrentSet(value);
}

} // namespace

// Runs the event loop in passes of at most 100 ms until the whole interval has passed. The
// remainder is measured with QElapsedTimer, so a pass that returns late shortens the rest: 250 ms
// waits about 100, 100, then 50. Because events are processed, other slots, including ones that
// rebuild the module list, can run during the wait.
void Session::waitWithEvents(int milliseconds)
{
    // What the operator does meanwhile is not the waiting procedure's.
    const WriteOrigin::Pause paused;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 remaining = milliseconds;
    while (remaining > 0) {
        QEventLoop pass;
        // The remainder is clamped to 100 before the cast to int, so a long wait never overflows
        // the timer argument.
        QTimer::singleShot(int(qMin<qint64>(remaining, 100)), &pass, &QEventLoop::quit);
        pass.exec();
        remaining = milliseconds - elapsed.elapsed();
    }
}

// The default factory makes a plain VmeModule for each address found on the bus; setModuleFactory
// can replace it before open.
Session::Session(QObject *parent)
    : QObject(parent)
    , m_refreshThread(new RefreshThread(this))
    , m_moduleFactory([](VmeController *controller, quint16 baseAddress) -> BaseModule * {
        return new VmeModule(controller, baseAddress);
    })
{
    // Whoever stops the refresh must not hold the lock its job may wait for.
    m_refreshThread->setAccessLock(&m_access.lock());
    // Before the modules go, a read on the refresh thread ends (without the
    // lock held here, which it may be waiting for) and nothing it read before
    // is shown afterwards.
    connect(this, &Session::modulesAboutToChange, m_refreshThread, &RefreshThread::discard);
    // SwitchOffCheck shares the session's access object and refresh thread, so its read-backs
    // follow the same locking and discard rules as the refresh.
    m_switchOffCheck = new SwitchOffCheck(m_access, m_refreshThread, RefreshInterval, this);
    // Switch-offs not yet confirmed cannot be read back once their modules go.
    connect(this, &Session::modulesAboutToChange, m_switchOffCheck, &SwitchOffCheck::abandon);
}

// Deleting the refresh thread joins it first. Only after that are the modules and crates deleted,
// and then the controller they use, all under the controller lock.
Session::~Session()
{
    // No read of the refresh thread outlives the modules.
    delete m_refreshThread;
    m_refreshThread = nullptr;
    m_access.runOnController([this] {
        deleteModules();
        deleteCrates();
        delete m_controller;
        m_controller = nullptr;
    });
}

void Session::setWriteObserver(ModuleWriteObserver *observer)
{
    // The observer is also kept in m_writeObserver, so that open can hand it to modules created
    // later.
    m_access.runOnController([this, observer] {
        m_writeObserver = observer;
        for (BaseModule *module : std::as_const(m_modules))
            module->writeLog().setObserver(observer);
    });
}

void Session::setModuleFactory(ModuleFactory factory)
{
    m_moduleFactory = std::move(factory);
}

// m_currentModule can be stale after a rebuild or point into an empty list; either way the result
// is null.
BaseModule *Session::currentModule() const
{
    if (m_currentModule < 0 || m_currentModule >= m_modules.size())
        return nullptr;
    return m_modules.at(m_currentModule);
}

// Frees every module object. Callers run this under the controller lock and only after
// modulesAboutToChange has stopped the refresh.
void Session::deleteModules()
{
    qDeleteAll(m_modules);
    m_modules.clear();
}

void Session::deleteCrates()
{
    qDeleteAll(m_crates);
    m_crates.clear();
}

// Searches from the end, so if two crates report the same serial number, the one added last is
// returned.
BaseCrate *Session::findCrate(int serialNumber) const
{
    for (int i = m_crates.size() - 1; i >= 0; --i) {
        if (m_crates.at(i)->serialNumber() == serialNumber)
            return m_crates.at(i);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Discovery

bool Session::open()
{
    // Emitted before the lock is taken. Both objects live on this thread, so the direct connection
    // runs discard and abandon synchronously, without the access lock held.
    emit modulesAboutToChange();
    return m_access.runOnController([this] {
        const bool opened = openController();
        for (BaseModule *module : std::as_const(m_modules))
            module->writeLog().setObserver(m_writeObserver);
        // The display units chosen in an earlier run, for each module found.
        if (opened) {
            for (BaseModule *module : std::as_const(m_modules))
                Resolution::applyStored(*module);
        }
        return opened;
    });
}

bool Session::openController()
{
    // Everything from the previous open is dropped first, so a failing opener leaves no stale
    // modules, crates or controller behind.
    deleteModules();
    deleteCrates();
    delete m_controller;
    m_controller = nullptr;
    m_currentModule = 0;
    m_serverListsMissing = false;
    m_serverRetryCounter = 0;
    m_openedModuleList.clear();

    // How each back-end is opened, in the order of ControllerBackend.
    using Opener = bool (Session::*)();
    // Indexed by the selected descriptor's kind cast to int: the kind must be 0 to 3, and this
    // array must keep the enum's order.
    static constexpr Opener Openers[] = { &Session::openVmeBus, &Session::openOpcServer, &Session::openMpodCrate,
                                          &Session::openMqttSite };
    return (this->*Openers[int(ControllerBackendSetting::selectedDescriptor().kind)])();
}

bool Session::openVmeBus()
{
    VmeController *controller = nullptr;
    // Any setting other than the V1718 name selects a VmUsb bridge.
    if (ApplicationSettings::vmeController() == QLatin1String(ApplicationSettings::ControllerV1718))
        controller = new V1718;
    else
        controller = new VmUsb;
    if (!adoptController(controller))
        return false;

    // A bridge that does not connect still gets one module at address 0, so the window has
    // something to show; open then returns false.
    if (!m_controller->connected()) {
        m_modules.append(m_moduleFactory(controller, 0));
        return false;
    }

    // Probes 0x0000, 0x0400, 0x0800 and so on up to 0xFC00; ScanEnd itself is excluded.
    for (quint32 address = ScanFirstAddress; address < ScanEnd; address += ScanStep) {
        // A temporary object used only to read the device class; it is destroyed on every pass,
        // and only addresses reporting one of the two accepted classes get a lasting module.
        VmeModule probe(controller, quint16(address));
        const int deviceClass = probe.deviceClass();
        if (deviceClass != DeviceClassTxj01 && deviceClass != DeviceClassTxj02)
            continue;
        // The factory may return a module that is not a VmeModule; qobject_cast then yields null
        // and the warm-up call is skipped.
        BaseModule *module = m_moduleFactory(controller, quint16(address));
        // A fresh VME module object spends its first register call on
        // detecting its layout and answers 0; detect before asking it.
        if (auto *vmeModule = qobject_cast<VmeModule *>(module))
            vmeModule->deviceClass();
        m_modules.append(module);
    }
    return true;
}

// The new controller becomes the session's, its calls checked against the
// session's lock. One whose library cannot be used gets no modules: false.
bool Session::adoptController(BaseController *controller)
{
    // Stored before the check, so a controller whose library is unusable is still deleted by the
    // next open or by the destructor, and fatalError can report it.
    m_controller = controller;
    m_controller->setAccessLock(&m_access.lock());
    return m_controller->fatalError().isEmpty();
}

QString Session::fatalError()
{
    return m_access.runOnController([this] { return m_controller ? m_controller->fatalError() : QString(); });
}

// An MPOD crate on the network at the stored crate address: its occupied
// slots become the modules, and the crate itself the one crate.
bool Session::openMpodCrate()
{
    // Connects to the IP address stored in the settings. If the connection fails, one placeholder
    // module at slot 0 is added and false is returned, as on the VME bus.
    auto *controller = new SnmpController;
    if (!adoptController(controller))
        return false;
    controller->connectToHost(ApplicationSettings::open().value(QLatin1String(ApplicationSettings::IpAddress)).toString());
    if (!controller->connected()) {
        m_modules.append(new SnmpModule(controller, 0));
        return false;
    }
    for (int slot = 0; slot < SnmpModule::CrateSlots; ++slot) {
        // Every slot is probed; modules in slots that do not answer are deleted at once.
        auto *module = new SnmpModule(controller, slot);
        if (module->connected())
            m_modules.append(module);
        else
            delete module;
    }
    // The crate is added even when no slot answered.
    m_crates.append(new SnmpCrate(controller));
    return true;
}

// Every crate of a site behind its gateway: the modules their gateways list,
// by crate then address. The broker's connection is waited for a few seconds.
bool Session::openMqttSite()
{
    // Milliseconds passed to open, the time the broker's connection is waited for.
    constexpr int BrokerTimeout = 5000;
    const QSettings &settings = ApplicationSettings::open();
    MqttController::Settings connection;
    // The local broker on the default MQTT port is used when no broker is stored.
    connection.broker = settings.value(QLatin1String(ApplicationSettings::MqttBroker), QStringLiteral("mqtt://localhost:1883")).toString();
    connection.site = settings.value(QLatin1String(ApplicationSettings::MqttSite)).toString();
    connection.username = settings.value(QLatin1String(ApplicationSettings::MqttUsername)).toString();
    connection.passwordFile = settings.value(QLatin1String(ApplicationSettings::MqttPasswordFile)).toString();
    connection.tlsCa = settings.value(QLatin1String(ApplicationSettings::MqttTlsCa)).toString();
    auto *controller = new MqttController(connection);
    if (!adoptController(controller))
        return false;
    // A broker that does not answer leaves the controller in place, with no modules, so
    // controllerError still has its text.
    if (!controller->open(BrokerTimeout)) {
        qCWarning(lcSession) << controller->errorString();
        return false;
    }
    for (const MqttController::ModuleInfo &info : controller->modules())
        m_modules.append(new MqttModule(controller, info));
    // Kept so that readBus can notice when the gateways list a different set of modules.
    m_openedModuleList = controller->moduleList();
    return true;
}

bool Session::setStaticIpAddress(const QString &address)
{
    return m_access.runOnController([this, &address] {
        // Short-circuits: with no controller, or one that is not connected, setStaticIpAddress is
        // not called and the result is false.
        return m_controller && m_controller->connected() && m_controller->setStaticIpAddress(address);
    });
}

bool Session::controllerConnected()
{
    return m_access.runOnController([this] { return m_controller && m_controller->connected(); });
}

// The OPC server publishes its modules and crates by name; there is no bus to
// scan and no connect step: every module it lists gets an object.
bool Session::openOpcServer()
{
    auto *controller = new OpcController(OpcUpdateRate);
    if (!adoptController(controller))
        return false;
    // A server that is offline publishes no lists; they are asked for again.
    m_serverListsMissing = !controller->listsAnswered();
    for (const QString &address : controller->moduleList()) {
        if (!address.isEmpty())
            m_modules.append(new OpcModule(controller, address));
    }
    // The crate list is one string separated by ';'; empty parts are skipped, so "a;;b" gives two
    // crates.
    const QString crates = QString::fromLatin1(controller->getString(QLatin1String(OpcCrate::CrateListItem)));
    for (const QString &address : crates.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        m_crates.append(new OpcCrate(controller, address));
    return true;
}

bool Session::liveInsertionMode()
{
    return m_access.runOnController([this] { return m_controller && m_controller->liveInsertionMode(); });
}

void Session::setLiveInsertionMode(bool on)
{
    m_access.runOnController([this, on] {
        if (m_controller)
            m_controller->setLiveInsertionMode(on);
    });
}

QString Session::controllerName()
{
    return m_access.runOnController([this] { return m_controller ? m_controller->name() : QString(); });
}

qint64 Session::busCycles()
{
    return m_access.runOnController([this]() -> qint64 {
        // Bus cycles exist only on a VME bridge; every other controller gives -1.
        const auto *bus = dynamic_cast<const VmeController *>(m_controller);
        return bus ? qint64(bus->busCycles()) : -1;
    });
}

QString Session::connectionInfo()
{
    return m_access.runOnController([this] { return m_controller ? m_controller->connectionInfo() : QString(); });
}

QString Session::controllerError()
{
    return m_access.runOnController([this] { return m_controller ? m_controller->errorString() : QString(); });
}

int Session::siteCrates()
{
    // Counts distinct crate names among the MQTT modules; for any other back-end no module casts,
    // and the count is 0.
    return m_access.runOnController([this] {
        QSet<QString> crates;
        for (BaseModule *module : std::as_const(m_modules)) {
            if (auto *remote = qobject_cast<MqttModule *>(module))
                crates.insert(remote->crate());
        }
        return int(crates.size());
    });
}

Session::SelectResult Session::selectModule(int index)
{
    SelectResult result;
    // An index out of range leaves the selection unchanged and returns a default result.
    if (index < 0 || index >= m_modules.size())
        return result;
    const int previous = m_currentModule;
    m_currentModule = index;
    m_access.run(*m_modules.at(index), [&](BaseModule &module) {
        // An Active module is set back to Established, so the next readTick reads its identity
        // again.
        if (module.connectionState() == BaseModule::ConnectionActive)
            module.setConnectionState(BaseModule::ConnectionEstablished);
        result.connected = module.connected();
        // changed and the serial number are reported only for a connected module that differs from
        // the previous selection.
        if (result.connected && index != previous) {
            result.changed = true;
            result.serialNumber = module.serialNumber();
        }
    });
    return result;
}

// ---------------------------------------------------------------------------
// Refresh

Session::RefreshPlan Session::planBusCheck(bool crates)
{
    // The counter counts plans, not time: a bus check is due once 1000 / RefreshInterval plans
    // have been made, roughly once a second. An interval of 200 ms, for example, makes every fifth
    // call a check.
    if (++m_busCheckCounter < 1000 / RefreshInterval) {
        RefreshPlan plan;
        // Taken even for plans without a bus check, so that commands run after the plan can mark
        // the reading overtaken in settleTick.
        plan.commandCount = m_access.commandCount();
        return plan;
    }
    m_busCheckCounter = 0;
    RefreshPlan plan = planBusCheckNow();
    // Crates are read only in plans that also check the bus.
    plan.crates = crates;
    return plan;
}

Session::RefreshPlan Session::planBusCheckNow()
{
    RefreshPlan plan;
    plan.commandCount = m_access.commandCount();
    plan.busCheck = true;
    // A copy of the list. Its pointers stay valid only because modulesAboutToChange discards the
    // refresh before any module is deleted.
    plan.modules = m_modules;
    return plan;
}

Session::RefreshPlan Session::planTick(int tableRows, bool crates)
{
    RefreshPlan plan = planBusCheck(crates);
    // The counter goes 1 to 10 without effect; on the 11th tick it exceeds ModuleRefreshTicks, the
    // due flag is set, and counting starts again from 0.
    if (++m_tickCounter > ModuleRefreshTicks) {
        m_tickCounter = 0;
        m_moduleRefreshDue = true;
    }
    plan.tick = true;
    // May be null; readTick then returns a tick without a module.
    plan.module = currentModule();
    plan.tableRows = tableRows;
    return plan;
}

// The first module call reads the identity only when the module is Established and then marks it
// Active. As a result, the identity is read once per selection or reconnect, and every later tick
// reads just the channels. tick.state keeps the state from before that change, which is what
// settleTick switches on.
Session::Tick Session::readTick(const RefreshPlan &plan)
{
    Tick tick;
    if (!plan.tick || !plan.module)
        return tick;
    tick.hasModule = true;

    int rows = plan.tableRows;
    // Reads that failed in this tick's own calls (a script's calls between
    // them are not the tick's).
    quint64 failedReads = 0;
    runCounted(*plan.module, failedReads, [&](BaseModule &module) {
        tick.firmwareName = module.firmwareName();
        tick.measurementSwitches = module.has(BaseModule::MeasurementSwitches);
        tick.serialNumber = module.serialNumber();
        tick.state = module.connectionState();
        if (tick.state != BaseModule::ConnectionEstablished)
            return;

        module.setConnectionState(BaseModule::ConnectionActive);
        tick.identified = true;
        ModuleIdentity &identity = tick.identity;
        identity.firmwareRelease = module.firmwareRelease();
        identity.hasDecoder = module.has(BaseModule::VmeDecoder);
        if (identity.hasDecoder)
            identity.decoderRelease = module.decoderRelease();
        identity.address = module.address();
        identity.deviceClass = module.deviceClass();
        identity.serialNumber = tick.serialNumber;
        // qMax keeps a negative channel count from the module out of the loop and the row count.
        identity.channels = qMax(0, module.channelNumber());
        for (int row = 0; row < identity.channels; ++row) {
            const float currentNominal = module.channelCurrentNominal(row);
            const float voltageNominal = module.channelVoltageNominal(row);
            identity.currentNominals.append(currentNominal);
            identity.voltageNominals.append(voltageNominal);
            identity.currentNominalTexts.append(module.formatCurrent(currentNominal));
            identity.voltageNominalTexts.append(module.formatVoltage(voltageNominal));
        }
        identity.voltageUnit = module.voltageUnit(0);
        identity.currentUnit = module.currentUnit(0);
        // With a fresh identity the table takes the module's own channel count, not the row count
        // the plan was made with.
        rows = identity.channels;
    });
    if (tick.state == BaseModule::ConnectionFailed)
        return tick;

    // One channel per module call: a command waits for one channel's
    // reading at most, never for the whole table.
    tick.channels.reserve(rows);
    // Checked before each channel, so a discard ends the tick with fewer readings than rows.
    for (int ch = 0; ch < rows && !m_refreshThread->cancelled(); ++ch) {
        ChannelReading reading;
        runCounted(*plan.module, failedReads, [&](BaseModule &module) {
            reading.voltageUnit = module.voltageUnit(ch);
            reading.currentUnit = module.currentUnit(ch);
            reading.voltageSet = module.channelVoltageSet(ch);
            reading.voltageSetText = module.formatVoltage(reading.voltageSet);
            reading.currentSet = module.channelCurrentSet(ch);
            reading.currentSetText = module.formatCurrent(reading.currentSet);
            reading.voltageMeasure = module.channelVoltageMeasure(ch);
            reading.voltageMeasureText = module.formatVoltage(reading.voltageMeasure);
            reading.currentMeasure = module.channelCurrentMeasure(ch);
            reading.currentMeasureText = module.formatCurrent(reading.currentMeasure);
            reading.control = module.channelControl(ch);
            reading.status = module.channelStatus(ch);
            reading.eventStatus = module.channelEventStatus(ch);
            reading.eventMask = module.channelEventMask(ch);
        });
        tick.channels.append(reading);
    }

    // A single failed read anywhere in the tick marks it failed.
    tick.readFailed = failedReads != 0;
    if (tick.readFailed && tick.identified) {
        // An identity read in failed cycles is none: take it again.
        m_access.run(*plan.module, [](BaseModule &module) {
            module.setConnectionState(BaseModule::ConnectionEstablished);
        });
        tick.identified = false;
    }
    return tick;
}

void Session::settleTick(Tick &tick, const RefreshPlan &plan)
{
    // Another module was chosen meanwhile: this one is shown afresh when it
    // is chosen again (its identity is read again then).
    if (plan.module != currentModule())
        tick = Tick();
    if (!tick.hasModule)
        return;
    switch (tick.state) {
    case BaseModule::ConnectionUnknown:
    case BaseModule::ConnectionActive:
        // A pending module refresh is handed to this tick and cleared.
        tick.moduleRefreshDue = m_moduleRefreshDue;
        m_moduleRefreshDue = false;
        break;
    case BaseModule::ConnectionEstablished:
        // An identity that failed is read again; the module refresh waits for it.
        if (tick.identified) {
            // After a successful identity, the module refresh is forced at once, whatever the tick
            // counter says. A failed identity leaves any pending flag for a later tick.
            tick.moduleRefreshDue = true;
            m_moduleRefreshDue = false;
        }
        break;
    case BaseModule::ConnectionFailed:
        break;
    }
    // Decided last, for every tick that still has a module.
    tick.stale = overtaken(plan);
}

// Once a second: the bridge's state and whether each module answers. A
// module that answers again is read afresh; one that stops is marked. Every
// module is supervised: its status and event status name what is wrong.
Session::BusCheck Session::readBus(const RefreshPlan &plan)
{
    // The plan carries the module list, so a module added after planning is checked only on the
    // next bus check.
    BusCheck check;
    if (!plan.busCheck)
        return check;
    check.done = true;

    bool vmeBridge = false;
    m_access.runOnController([&] {
        if (m_controller) {
            check.controllerPresent = true;
            check.connectionInfo = m_controller->connectionInfo();
            check.liveInsertion = m_controller->liveInsertionMode();
            vmeBridge = dynamic_cast<VmeController *>(m_controller) != nullptr;
        }
        // Counts bus checks while the OPC server's lists are missing: the server is asked on the
        // 3rd, 6th, 9th check and so on. The flag is cleared only by the next open.
        if (m_serverListsMissing && ++m_serverRetryCounter >= ServerRetryChecks) {
            m_serverRetryCounter = 0;
            if (auto *server = dynamic_cast<OpcController *>(m_controller))
                check.serverAnswersAgain = server->moduleListAnswers();
        }
        // A crate came online with modules (or a gateway lists others): the
        // site is found again.
        if (auto *site = dynamic_cast<MqttController *>(m_controller))
            check.serverAnswersAgain = site->connected() && site->moduleList() != m_openedModuleList;
    });

    int answering = 0;
    for (int i = 0; i < plan.modules.size() && !m_refreshThread->cancelled(); ++i) {
        ModuleFaults faults;
        faults.index = i;
        m_access.run(*plan.modules.at(i), [&](BaseModule &module) {
            ModuleLine line;
            line.index = i;
            const auto report = [&](ModuleAnswer answer) {
                line.answer = answer;
                line.address = module.address();
                check.changedLines.append(line);
            };
            // The state is read before any change, so each module moves at most one step per bus
            // check.
            const BaseModule::ModuleConnectionState state = module.connectionState();
            const bool answers = module.connected();
            faults.address = module.address();
            if (answers)
                ++answering;
            switch (state) {
            case BaseModule::ConnectionUnknown:
            case BaseModule::ConnectionFailed:
                if (answers) {
                    const int serial = module.serialNumber();
                    // The serial number names the module, or its firmware name when the serial
                    // number reads as 0.
                    line.name = serial != 0 ? QString::number(serial) : module.firmwareName();
                    report(ModuleAnswer::Answers);
                    // The module is marked Established, so the next tick that shows it reads its
                    // identity.
                    module.setConnectionState(BaseModule::ConnectionEstablished);
                    module.channelVoltageNominal(0);
                    module.channelCurrentNominal(0);
                } else {
                    // A module that was already Failed and still does not answer gets no new line,
                    // only its NotConnected fault.
                    if (state == BaseModule::ConnectionUnknown)
                        report(ModuleAnswer::Connecting);
                    faults.faults.append({ Fault::NotConnected, {} });
                }
                break;
            case BaseModule::ConnectionEstablished:
            case BaseModule::ConnectionActive:
                if (!answers) {
                    report(ModuleAnswer::NotConnected);
                    // Failed, so it is reported once and, when it answers again, taken through the
                    // Unknown/Failed branch.
                    module.setConnectionState(BaseModule::ConnectionFailed);
                    faults.faults.append({ Fault::NotConnected, {} });
                }
                break;
            }
        });
        // Only a module without a NotConnected fault is asked for its status; a silent one keeps
        // just that fault.
        if (faults.faults.isEmpty())
            faults.faults = superviseModule(*plan.modules.at(i));
        // The serial number the program last read: no bus cycle.
        m_access.run(*plan.modules.at(i),
                     [&](BaseModule &module) { faults.serialNumber = module.writeLog().serialNumber(); });
        check.faults.append(faults);
    }
    // Only a VME bridge with modules can be judged: it counts as answering if at least one module
    // answered. Three VME modules with none answering give false.
    check.bridgeAnswers = !vmeBridge || plan.modules.isEmpty() || answering > 0;
    if (plan.crates)
        check.crates = readCrates();
    return check;
}

// A module that answers: its status word says whether any channel shows an
// error (no "no sum error") and its event status which module events are
// latched. Only a module with a channel error has its channels read, to name
// the error and the channels.
QList<Session::FaultReport> Session::superviseModule(BaseModule &module)
{
    // A single call reads the status, the event status and the channel count. The channel scan
    // then takes one call per channel.
    QList<FaultReport> faults;
    quint32 status = 0;
    quint32 eventStatus = 0;
    int channels = 0;
    m_access.run(module, [&](BaseModule &target) {
        status = target.status();
        eventStatus = target.eventStatus();
        channels = target.channelNumber();
    });

    // The channels are read only when the module's NoSumError bit is clear.
    if (!ModuleStatusFlags::fromInt(status).testFlag(ModuleStatusBit::NoSumError)) {
        static const struct {
            Fault fault;
            ChannelStatusBit bit;
        } channelFaults[] = {
            { Fault::Trip, ChannelStatusBit::Trip },
            { Fault::VoltageLimit, ChannelStatusBit::VoltageLimit },
            { Fault::CurrentLimit, ChannelStatusBit::CurrentLimit },
            { Fault::ExternalInhibit, ChannelStatusBit::ExternalInhibit },
            { Fault::EmergencyOff, ChannelStatusBit::EmergencyOff },
        };
        QList<FaultReport> found;
        // found holds one entry per channel fault, in table order, so its index k matches
        // channelFaults[k]. Only entries that gained channels are kept: channels 2 and 5 tripped
        // give one Trip report listing 2 and 5. One channel may appear under several faults.
        for (const auto &entry : channelFaults)
            found.append({ entry.fault, {} });
        // A discard stops the scan; the faults of the channels read so far are still reported.
        for (int ch = 0; ch < channels && !m_refreshThread->cancelled(); ++ch) {
            quint32 channelStatus = 0;
            m_access.run(module, [&](BaseModule &target) { channelStatus = target.channelStatus(ch); });
            for (int k = 0; k < found.size(); ++k) {
                if (channelStatus & quint32(channelFaults[k].bit))
                    found[k].channels.append(ch);
            }
        }
        for (const FaultReport &report : std::as_const(found)) {
            if (!report.channels.isEmpty())
                faults.append(report);
        }
    }

    // Module event faults come after the channel faults and carry no channels.
    const ModuleEventFlags events = ModuleEventFlags::fromInt(eventStatus);
    if (events.testFlag(ModuleEventBit::SafetyLoopNotGood))
        faults.append({ Fault::SafetyLoop, {} });
    if (events.testFlag(ModuleEventBit::SupplyNotGood))
        faults.append({ Fault::Supply, {} });
    if (events.testFlag(ModuleEventBit::TemperatureNotGood))
        faults.append({ Fault::Temperature, {} });
    return faults;
}

// What the module list's tool tip and the alarm list say of a fault.
QString Session::faultText(const Session::FaultReport &report)
{
    QStringList channels;
    for (int channel : report.channels)
        channels.append(QString::number(channel));
    // "channel N" only when exactly one channel is listed; otherwise all channels are joined with
    // commas.
    const QString where = report.channels.size() == 1 ? tr("channel %1").arg(channels.first())
                                                      : tr("channels %1").arg(channels.join(QStringLiteral(", ")));
    switch (report.fault) {
    case Fault::NotConnected:
        return tr("Not connected");
    case Fault::Trip:
        return tr("Current trip: %1").arg(where);
    case Fault::VoltageLimit:
        return tr("Voltage limit: %1").arg(where);
    case Fault::CurrentLimit:
        return tr("Current limit: %1").arg(where);
    case Fault::ExternalInhibit:
        return tr("External inhibit: %1").arg(where);
    case Fault::EmergencyOff:
        return tr("Emergency off: %1").arg(where);
    case Fault::SafetyLoop:
        return tr("Safety loop event");
    case Fault::Supply:
        return tr("Supply event");
    case Fault::Temperature:
        return tr("Temperature event");
    }
    return QString();
}

// Fixed lowercase names that are not translated, unlike faultText.
QString Session::faultName(Fault fault)
{
    switch (fault) {
    case Fault::NotConnected:
        return QStringLiteral("not connected");
    case Fault::Trip:
        return QStringLiteral("trip");
    case Fault::VoltageLimit:
        return QStringLiteral("voltage limit");
    case Fault::CurrentLimit:
        return QStringLiteral("current limit");
    case Fault::ExternalInhibit:
        return QStringLiteral("external inhibit");
    case Fault::EmergencyOff:
        return QStringLiteral("emergency off");
    case Fault::SafetyLoop:
        return QStringLiteral("safety loop");
    case Fault::Supply:
        return QStringLiteral("supply");
    case Fault::Temperature:
        return QStringLiteral("temperature");
    }
    return QString();
}

// Reads the module's values in groups, one module call per group. Temperatures, supplies and
// interlock are read only when the request asks for them. The special-mode group depends on the
// status read earlier in this same reading. readFailed tells whether any of these calls lost a
// read.
Session::ModuleReading Session::readModule(BaseModule *module, const ModuleReadRequest &request)
{
    ModuleReading reading;
    if (!module)
        return reading;

    QElapsedTimer stopwatch;
    stopwatch.start();
    // A few module calls, each a group of values read together. Reads that
    // failed in these calls (not a script's between them).
    quint64 failedReads = 0;
    const auto counted = [&](const std::function<void(BaseModule &)> &call) { runCounted(*module, failedReads, call); };
    counted([&](BaseModule &target) {
        reading.serialNumber = target.serialNumber();
        reading.voltageRampSpeed = target.voltageRampSpeed();
        reading.currentControl = target.currentControl();
        // The current ramp speed is read only for a module that has current control; otherwise it
        // keeps its default.
        if (reading.currentControl)
            reading.currentRampSpeed = target.currentRampSpeed();
    });

    if (request.temperatures) {
        counted([&](BaseModule &target) {
            reading.temperaturesRead = true;
            for (int index = 0; index < 4; ++index)
                reading.temperatures[index] = target.temperature(index);
        });
    }
    if (request.supplies) {
        counted([&](BaseModule &target) {
            reading.suppliesRead = true;
            reading.supplyP5 = target.supplyP5();
            reading.supplyP12 = target.supplyP12();
            reading.supplyN12 = target.supplyN12();
            reading.voltageLimit = target.voltageLimit();
            reading.currentLimit = target.currentLimit();
        });
    }

    counted([&](BaseModule &target) {
        reading.status = target.status();
        reading.eventStatus = target.eventStatus();
        reading.control = target.control();
        reading.eventMask = target.eventMask();
        reading.restartTime = target.restartTime();
    });
    counted([&](BaseModule &target) {
        reading.eventChannelStatus = target.eventChannelStatus();
        reading.eventChannelMask = target.eventChannelMask();
        reading.eventGroupStatus = target.eventGroupStatus();
        reading.eventGroupMask = target.eventGroupMask();
    });

    // One call per channel, as on a tick. A discard leaves fewer bounds than request.channels.
    for (int ch = 0; ch < request.channels && !m_refreshThread->cancelled(); ++ch) {
        ChannelBounds bounds;
        counted([&](BaseModule &target) {
            bounds.voltageUnit = target.voltageUnit(ch);
            bounds.currentUnit = target.currentUnit(ch);
            bounds.voltageMaxSet = target.channelVoltageInterlockMaxSet(ch);
            bounds.voltageMinSet = target.channelVoltageInterlockMinSet(ch);
            bounds.currentMaxSet = target.channelCurrentInterlockMaxSet(ch);
            bounds.currentMinSet = target.channelCurrentInterlockMinSet(ch);
        });
        reading.bounds.append(bounds);
    }

    if (request.interlock) {
        counted([&](BaseModule &target) {
            reading.interlockRead = true;
            reading.interlockStatus = target.GetModuleIlkOutStatus();
            reading.interlockControl = target.GetModuleIlkOutControl();
            reading.interlockCount = target.GetModuleIlkOutCount();
            reading.interlockLastTrigger = target.GetModuleIlkOutLastTrigger();
            reading.interlockChannelActualActive = target.GetModuleIlkOutChnActualActive();
            reading.interlockChannelEverTriggered = target.GetModuleIlkOutChnEverTriggered();
        });
    }

    const ModuleStatusFlags status = ModuleStatusFlags::fromInt(reading.status);
    if (status.testFlag(ModuleStatusBit::SpecialMode)) {
        counted([&](BaseModule &target) {
            reading.specialMode = true;
            reading.specialControlCommand = target.specialControlCommand();
            reading.specialControlStatus = target.specialControlStatus();
        });
        // Logs the milliseconds since the reading began, with both words in hexadecimal.
        qCDebug(lcSession, "%d: SpecialControlCommand = %08X, SpecialControlStatus = %08X",
               int(stopwatch.elapsed()), reading.specialControlCommand, reading.specialControlStatus);
    }

    // Hardware nominals are read only while the module reports Stopped.
    if (status.testFlag(ModuleStatusBit::Stopped)) {
        for (int ch = 0; ch < request.channels && !m_refreshThread->cancelled(); ++ch) {
            HardwareNominal nominal;
            counted([&](BaseModule &target) {
                nominal.voltage = target.channelVoltageHardwareNominal(ch);
                nominal.voltageUnit = target.voltageUnit(ch);
                nominal.current = target.channelCurrentHardwareNominal(ch);
                nominal.currentUnit = target.currentUnit(ch);
            });
            reading.hardwareNominals.append(nominal);
        }
    }
    reading.readFailed = failedReads != 0;
    return reading;
}

// A failure is detected by comparing the module's failed-write counter before and after the call;
// an empty string means every write of this call went through. The text names the module, then the
// channels when the mask is not 0, then the module's reason, for example "module 1234 at X,
// <channels> (<reason>)".
QString Session::runCommand(BaseModule &module, quint32 channels, const std::function<void(BaseModule &)> &call)
{
    QString failure;
    m_access.run(module, [&](BaseModule &target) {
        const quint64 failedBefore = target.failedWrites();
        call(target);
        if (target.failedWrites() == failedBefore)
            return;
        failure = moduleName(target);
        if (channels != 0)
            failure = tr("%1, %2").arg(failure, ChannelMask::text(channels));
        const QString reason = target.writeFailureReason();
        if (!reason.isEmpty())
            failure = tr("%1 (%2)").arg(failure, reason);
    });
    return failure;
}

QString Session::commandFailureText(const QString &name, const QStringList &failures) const
{
    // All failures of one command go into a single sentence, separated by semicolons.
    return tr("%1 did not go through on %2.").arg(name, failures.join(QStringLiteral("; ")));
}

QString Session::moduleName(BaseModule &module)
{
    // The serial number read can itself fail. Then, or when the serial number is 0, only the
    // address names the module.
    const quint64 failedBefore = module.failedReads();
    const int serial = module.serialNumber();
    if (module.failedReads() != failedBefore || serial == 0)
        return tr("the module at %1").arg(module.address());
    return tr("module %1 at %2").arg(serial).arg(module.address());
}

bool Session::switchOff(BaseModule *module, SwitchOffCheck::Kind kind, const QString &name, quint32 channels)
{
    // No module or an empty mask writes nothing and returns false.
    if (!module || channels == 0)
        return false;
    QString label;
    const bool written = command(module, name, channels, [&](BaseModule &target) {
        if (kind == SwitchOffCheck::Kind::EmergencyOff)
            target.setSelectedChannelsEmergencyOff(channels);
        else
            target.setSelectedChannelsOff(channels);
        label = moduleName(target);
    });
    // The switch-off is expected even when the write failed, so the check can confirm or flag it
    // on read-back.
    m_switchOffCheck->expect(module, label, name, kind, channels);
    return written;
}

void Session::switchOffEveryModule(SwitchOffCheck::Kind kind, const QString &name)
{
    QStringList failures;
    // A copy, so the loop keeps its own list even if m_modules is replaced while a command runs.
    const QList<BaseModule *> modules = m_modules;
    for (BaseModule *module : modules) {
        QString label;
        // Each module is written on its own; a failure on one does not stop the others, and all
        // failures are reported in one commandFailed.
        const QString failure = runCommand(*module, AllChannels, [&](BaseModule &target) {
            if (kind == SwitchOffCheck::Kind::EmergencyOff)
                target.setSelectedChannelsEmergencyOff(AllChannels);
            else
                target.setSelectedChannelsOff(AllChannels);
            label = moduleName(target);
        });
        if (!failure.isEmpty())
            failures.append(failure);
        m_switchOffCheck->expect(module, label, name, kind, AllChannels);
    }
    if (!failures.isEmpty())
        emit commandFailed(commandFailureText(name, failures));
}

// Only the rise of the module's failed-read counter during this call is added, so reads that
// failed in other callers' calls in between are not counted.
void Session::runCounted(BaseModule &module, quint64 &failedReads, const std::function<void(BaseModule &)> &call)
{
    m_access.run(module, [&](BaseModule &target) {
        const quint64 failedBefore = target.failedReads();
        call(target);
        failedReads += target.failedReads() - failedBefore;
    });
}

QList<Session::OverviewModule> Session::readOverview(const QList<BaseModule *> &modules)
{
    QList<OverviewModule> overview;
    for (BaseModule *module : modules) {
        // Checked once per module, so a discard ends the overview after the module being read.
        if (m_refreshThread->cancelled())
            break;
        OverviewModule entry;
        int channels = 0;
        // Reads that failed in these calls (not a script's between them).
        quint64 failedReads = 0;
        const auto counted = [&](const std::function<void(BaseModule &)> &call) { runCounted(*module, failedReads, call); };
        counted([&](BaseModule &target) {
            entry.serialNumber = target.serialNumber();
            channels = target.channelNumber();
            entry.voltageUnit = target.voltageUnit(0);
            entry.currentUnit = target.currentUnit(0);
            entry.temperature = target.temperature(0);
        });

        int rating = HighVoltageOff;
        for (int ch = 0; ch < channels; ++ch) {
            OverviewChannel channel;
            quint32 channelStatus = 0;
            // One channel per call, as on a tick.
            counted([&](BaseModule &target) {
                channel.voltageMeasureText = target.formatVoltage(target.channelVoltageMeasure(ch));
                channel.currentMeasureText = target.formatCurrent(target.channelCurrentMeasure(ch));
                channel.voltageSet = target.channelVoltageSet(ch);
                channel.voltageUnit = target.voltageUnit(ch);
                channelStatus = target.channelStatus(ch);
            });
            entry.channels.append(channel);

            const ChannelStatusFlags status = ChannelStatusFlags::fromInt(channelStatus);
            // A channel counts as Error for emergency off, external inhibit or trip; otherwise as
            // Ramping, then On, then Off. The module takes the highest of its channels'
            // RunningState values; a module without channels stays HighVoltageOff.
            int channelRating = HighVoltageOff;
            if (status.testAnyFlags(ChannelStatusBit::EmergencyOff | ChannelStatusBit::ExternalInhibit
                                    | ChannelStatusBit::Trip))
                channelRating = Error;
            else if (status.testFlag(ChannelStatusBit::Ramping))
                channelRating = Ramping;
            else if (status.testFlag(ChannelStatusBit::On))
                channelRating = HighVoltageOn;
            rating = qMax(rating, channelRating);
        }
        entry.runningState = RunningState(rating);
        entry.readFailed = failedReads != 0;
        // A module that does not answer keeps the serial number it last answered
        // with, so that its column can be marked.
        if (entry.readFailed)
            entry.serialNumber = m_overviewSerials.value(module, 0);
        else
            m_overviewSerials.insert(module, entry.serialNumber);
        overview.append(entry);
    }
    // Modules no longer listed are forgotten.
    for (auto it = m_overviewSerials.begin(); it != m_overviewSerials.end();) {
        // The map's key is a const pointer, and contains needs the list's non-const element type.
        if (modules.contains(const_cast<BaseModule *>(it.key())))
            ++it;
        else
            it = m_overviewSerials.erase(it);
    }
    return overview;
}

QList<Session::CrateReading> Session::readCrates()
{
    QList<CrateReading> readings;
    // All crates are read in one controller call, so a command waits for the whole crate table.
    m_access.runOnController([&] {
        for (BaseCrate *crate : std::as_const(m_crates)) {
            CrateReading reading;
            reading.serialNumber = crate->serialNumber();
            reading.firmwareRelease = crate->firmwareRelease();
            reading.supply5V = crate->supply5V();
            reading.supply24V = crate->supply24V();
            reading.battery24V = crate->battery24V();
            reading.temperatureBackPlane = crate->temperatureBackPlane();
            reading.temperaturePowerSupply = crate->temperaturePowerSupply();
            reading.fanSpeed = crate->fanSpeed();
            reading.status = crate->status();
            reading.powerOn = crate->powerOn();
            readings.append(reading);
        }
    });
    return readings;
}

bool Session::setCratePowerOn(int serialNumber, bool on)
{
    // False when no crate has this serial number; in that case nothing is written.
    return m_access.runOnController([&] {
        BaseCrate *crate = findCrate(serialNumber);
        if (crate)
            crate->setPowerOn(on);
        return crate != nullptr;
    });
}

void Session::setCrateFanSpeed(int serialNumber, int fanSpeed)
{
    m_access.runOnController([&] {
        if (BaseCrate *crate = findCrate(serialNumber))
            crate->setFanSpeed(fanSpeed);
    });
}

// ---------------------------------------------------------------------------
// Set values

WriteTarget Session::currentTarget(int channel)
{
    WriteTarget target;
    // Stays default-constructed when the lambda does not run.
    onCurrentModule([&](BaseModule &module) { target = WriteTarget::of(module, channel); });
    return target;
}

WriteTarget Session::shownTarget(int serialNumber, int channel)
{
    // Only the module object's own state: no bus cycle, and so no command
    // that would make the refresh's reading count as overtaken.
    WriteTarget target;
    m_access.runOnController([&] {
        BaseModule *module = currentModule();
        // A channel beyond the current module's count, or no current module, gives a default
        // target.
        if (module && channel < module->channelNumber())
            target = WriteTarget::of(*module, serialNumber, channel);
    });
    return target;
}

bool Session::targetHolds(BaseModule &module, const WriteTarget &target)
{
    // The target still holds when it is valid, its channel exists, and the module's current state
    // produces an identical target. A change in that state, such as another unit, makes it fail.
    if (!target.isValid() || target.channel >= module.channelNumber())
        return false;
    return WriteTarget::of(module, target.channel) == target;
}

Session::SetValueLimits Session::setValueLimits(Quantity quantity, Scope scope, int row)
{
    SetValueLimits limits;
    BaseModule *current = currentModule();
    if (!current)
        return limits;

    const bool voltage = quantity == Quantity::Voltage;
    m_access.run(*current, [&](BaseModule &module) {
        const SetValueRange range = scope == Scope::Channel ? SetValueRule::channelRange(module, quantity, row)
                                                            : SetValueRule::moduleRange(module, quantity);
        limits.maximum = range.maximum;
        limits.limit = range.limit;
        // Only a bipolar module's voltage goes below zero; every module of
        // the crate is set from zero up.
        limits.bipolar = range.bipolar && scope != Scope::AllModules;
        limits.minimum = limits.bipolar ? range.minimum : 0.0;
        limits.unit = range.unit;
        // The start value and precision come from row, whatever the scope.
        limits.start = voltage ? module.channelVoltageSet(row) : module.channelCurrentSet(row);
        limits.decimals = voltage ? module.voltagePrecision() : module.currentPrecision();
    });
    return limits;
}

QString Session::setChannelsValue(Quantity quantity, const QList<int> &channels, double value)
{
    quint32 mask = 0;
    // One bit per listed channel; a duplicate channel sets the same bit again.
    for (int channel : channels)
        mask |= ChannelMask::of(channel);
    QString refused;
    // An empty return means the value passed the checks and was sent; a write failure is reported
    // separately through command.
    onCurrentModule([&](BaseModule &shown) {
        // One channel within its own range; several within the range the
        // prompt gave (each channel is held to its own nominal by the module).
        if (channels.size() == 1)
            refused = SetValueRule::checkChannel(shown, quantity, channels.first(), value);
        else
            refused = SetValueRule::checkSelectedChannels(shown, quantity, value);
        if (!refused.isEmpty())
            return;
        command(&shown, quantity == Quantity::Voltage ? tr("Set Voltage") : tr("Set Current"), mask,
                [&](BaseModule &module) {
            for (int channel : channels)
                setChannelSetValue(module, quantity, channel, float(value));
        });
    });
    return refused;
}

QString Session::setAllChannelsValue(Quantity quantity, double value)
{
    QString refused;
    onCurrentModule([&](BaseModule &module) {
        // The write happens only when the check refuses nothing.
        refused = SetValueRule::checkAllChannels(module, quantity, value);
        if (refused.isEmpty())
            command(&module, quantity == Quantity::Voltage ? tr("Set All Voltages") : tr("Set All Currents"),
                    AllChannels, [&](BaseModule &target) { setAllChannelsSetValue(target, quantity, float(value)); });
    });
    return refused;
}

// The operator's value is one physical quantity: each module takes it in its
// own display unit. Every module is checked before the first one is written.
QString Session::setAllModulesValue(Quantity quantity, double value, const QString &unit)
{
    // Two passes. The first converts and checks every module without writing and stops at the
    // first refusal. The second writes the stored value of each module in list order, with the
    // index in values matching the module's position.
    QString refused;
    QList<double> values;
    onEveryModule([&](BaseModule &module) {
        if (!refused.isEmpty())
            return;
        // A load module has no set voltage: it takes none and limits none.
        if (quantity == Quantity::Voltage && module.has(BaseModule::MeasurementSwitches)) {
            // A placeholder that keeps values aligned with the module list; the second pass skips
            // writing the voltage to such a module.
            values.append(0.0);
            return;
        }
        const SetValueRange range = SetValueRule::moduleRange(module, quantity);
        double converted = 0;
        if (!SetValueRule::convert(quantity, value, unit, range.unit, &converted)) {
            refused = tr("Module %1 shows its values in \"%2\", which %3 cannot be converted into. "
                         "Nothing was written.").arg(module.address(), range.unit, unit);
            return;
        }
        const QString problem = SetValueRule::refusal(range, converted, tr("All channels"));
        if (!problem.isEmpty()) {
            refused = tr("Module %1: %2").arg(module.address(), problem);
            // A channel of -1 records the refusal against the whole module.
            SetValueRule::noteRefusal(module, quantity, -1, converted, range.unit, refused);
        }
        // Appended even after a refusal, but a refused check returns before anything is written.
        values.append(converted);
    });
    if (!refused.isEmpty())
        return refused;
    int next = 0;
    // A module list rebuilt meanwhile gets nothing rather than another's value.
    const QList<BaseModule *> modules = m_modules;
    if (modules.size() != values.size())
        return tr("The module list changed. Nothing was written.");
    QStringList failures;
    for (BaseModule *module : modules) {
        const double converted = values.at(next++);
        const QString failure = runCommand(*module, AllChannels, [&](BaseModule &target) {
            if (quantity == Quantity::Current || !target.has(BaseModule::MeasurementSwitches))
                setAllChannelsSetValue(target, quantity, float(converted));
        });
        if (!failure.isEmpty())
            failures.append(failure);
    }
    if (!failures.isEmpty())
        emit commandFailed(commandFailureText(quantity == Quantity::Voltage ? tr("Set All Modules Voltage")
                                                                            : tr("Set All Modules Current"),
                                              failures));
    return QString();
}

void Session::writeVoltageStaircase()
{
    // top is the absolute nominal voltage of channel 0, and step is top divided by the channel
    // count, capped at 100. With top 3000 and 8 channels the step is 100: a rising write gives
    // channel 0 2300 up to channel 7 3000, and the next, falling write gives channel 0 3000 down
    // to channel 7 2300. With top 400 the step is 50, from 50 to 400. Each value is floored, and
    // every call flips the direction.
    commandOnCurrentModule(tr("Set Incremental Voltages"), AllChannels, [&](BaseModule &module) {
        const int channels = module.channelNumber();
        if (channels <= 0)
            return;
        const double top = std::fabs(decimalValue(module.channelVoltageNominal(0)));
        const double step = qMin(100.0, top / channels);
        for (int channel = 0; channel < channels; ++channel) {
            const int stepsDown = m_staircaseFalling ? channel : channels - 1 - channel;
            module.setChannelVoltageSet(channel, float(std::floor(top - stepsDown * step)));
        }
        m_staircaseFalling = !m_staircaseFalling;
    });
}

bool Session::setChannelNominal(const WriteTarget &target, Quantity quantity, float value)
{
    const int channel = target.channel;
    // A negative channel writes nothing; otherwise the result is whatever onTarget returns.
    if (channel < 0)
        return false;
    return onTarget(target, [&](BaseModule &shown) {
        command(&shown, tr("Set User Nominal Values"), ChannelMask::of(channel), [&](BaseModule &module) {
            // A status that could not be read is no Stop: nothing is written, and that is said.
            quint32 status = 0;
            // The status is read inside readToModify. A nominal is written only when that read
            // succeeded and the module reports Stopped.
            if (!module.readToModify([&] { status = module.status(); })
                    || !ModuleStatusFlags::fromInt(status).testFlag(ModuleStatusBit::Stopped))
                return;
            if (quantity == Quantity::Voltage)
                module.setChannelVoltageNominal(channel, value);
            else
                module.setChannelCurrentNominal(channel, value);
        });
    });
}

void Session::beginNominalValues(BaseModule *module)
{
    if (!module)
        return;
    // Read-modify-write of the control word: only the StopRequest bit is set, and a control word
    // that could not be read is not written.
    command(module, tr("Set User Nominal Values"), 0, [](BaseModule &target) {
        quint32 control = 0;
        if (target.readToModify([&] { control = target.control(); }))
            target.setControl(control | quint32(ModuleControlBit::StopRequest));
    });
}

void Session::endNominalValues(BaseModule *module)
{
    if (!module)
        return;
    command(module, tr("Set User Nominal Values"), 0, [](BaseModule &target) {
        quint32 control = 0;
        if (target.readToModify([&] { control = target.control(); }))
            target.setControl(control & ~quint32(ModuleControlBit::StopRequest));
        // Set to Unknown, so the next bus check finds the module as if new, marks it Established,
        // and the next tick reads its identity and nominals again.
        target.setConnectionState(BaseModule::ConnectionUnknown);
    });
}

// ---------------------------------------------------------------------------
// Bounds

// Bounds are only written once the channel has taken the asymmetric-bounds
// bits of its control word; otherwise the module would read them the old way.
Session::BoundsResult Session::writeChannelBounds(const WriteTarget &target, bool asymmetricVoltageBounds,
                                                  float voltageMaxSet, float voltageMinSet,
                                                  bool asymmetricCurrentBounds, float currentMaxSet,
                                                  float currentMinSet)
{
    // Three phases: write the two bounds-mode bits, poll until the channel shows the written
    // control word, then write the bounds. A QPointer is used because waitWithEvents runs the
    // event loop, and the module may be deleted meanwhile; each phase checks again that the target
    // still holds. ModuleGone means the module or target no longer holds; ControlWordRefused means
    // the word could not be read or was never seen.
    QPointer<BaseModule> module = currentModule();
    if (!module || target.channel < 0)
        return BoundsResult::ModuleGone;
    const int channel = target.channel;

    // Only the two bounds modes of the live word change: the other bits stay
    // as the channel holds them, and a word that could not be read is not written.
    const QString name = tr("Set Bounds");
    const quint32 channelMask = ChannelMask::of(channel);
    ChannelControlFlags control;
    bool written = false;
    const bool holds = m_access.run(*module, [&](BaseModule &current) {
        if (!targetHolds(current, target))
            return false;
        command(&current, name, channelMask, [&](BaseModule &channelModule) {
            if (!channelModule.readToModify([&] { control = ChannelControlFlags::fromInt(channelModule.channelControl(channel)); }))
                return;
            control.setFlag(ChannelControlBit::AsymmetricVoltageBounds, asymmetricVoltageBounds);
            control.setFlag(ChannelControlBit::AsymmetricCurrentBounds, asymmetricCurrentBounds);
            channelModule.setChannelControl(channel, control.toInt());
            written = true;
        });
        return true;
    });
    if (!holds)
        return BoundsResult::ModuleGone;
    if (!written)
        return BoundsResult::ControlWordRefused;

    bool taken = false;
    // At most 199 read-backs with a wait of about 1 ms between them; the loop also ends if the
    // module is deleted.
    for (int attempt = 0; attempt < ChannelControlReadBacks && module; ++attempt) {
        m_access.run(*module, [&](BaseModule &current) {
            // The whole word is compared, so a change to any other bit meanwhile also keeps this
            // polling.
            taken = current.channelControl(channel) == control.toInt();
        });
        if (taken)
            break;
        waitWithEvents(1);
    }
    if (!module || module != currentModule())
        return BoundsResult::ModuleGone;   // the module list was rebuilt, or another module chosen, while waiting
    if (!taken)
        return BoundsResult::ControlWordRefused;

    // The units may have changed while waiting: the values are then not
    // those the operator gave.
    const bool holdsStill = m_access.run(*module, [&](BaseModule &shown) {
        if (!targetHolds(shown, target))
            return false;
        command(&shown, name, channelMask, [&](BaseModule &current) {
            current.setChannelVoltageInterlockMaxSet(channel, voltageMaxSet);
            current.setChannelCurrentInterlockMaxSet(channel, currentMaxSet);
            // Minimum bounds are written only in asymmetric mode; in symmetric mode only the
            // maximums are written.
            if (asymmetricVoltageBounds)
                current.setChannelVoltageInterlockMinSet(channel, voltageMinSet);
            if (asymmetricCurrentBounds)
                current.setChannelCurrentInterlockMinSet(channel, currentMinSet);
        });
        return true;
    });
    return holdsStill ? BoundsResult::Written : BoundsResult::ModuleGone;
}

void Session::switchEverythingOff()
{
    // Writes each module directly, not through command: no failure text and no switch-off
    // expectation, unlike switchOffEveryModule.
    onEveryModule([](BaseModule &module) { module.setSelectedChannelsOff(AllChannels); });
}
