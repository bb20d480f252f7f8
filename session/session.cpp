#include "session.h"

#include "applicationsettings.h"
#include "basecontroller.h"
#include "basecrate.h"
#include "controllerbackend.h"
#include "decimalvalue.h"
#include "modulebits.h"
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

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

// The update rate the OPC server is asked for: one refresh tick, ms.
constexpr int OpcUpdateRate = 200;

// Bus scan: the 64 A16 base addresses a module can be jumpered to.
constexpr quint32 ScanFirstAddress = 0x0000;
constexpr quint32 ScanStep = 0x0400;
constexpr quint32 ScanEnd = 0x10000;
constexpr int DeviceClassTxj01 = 20;
constexpr int DeviceClassTxj02 = 29;

constexpr int ModuleRefreshTicks = 10;   // module refresh after the 11th tick
constexpr int ChannelControlReadBacks = 199;

constexpr quint32 AllChannels = 0xFFFFFFFF;
const char DecoderModuleType[] = "TXJ02";
const char BipolarModuleType[] = "TXA05";

// Largest and smallest absolute nominal over some channels.
struct NominalRange
{
    double maximum = 0.0;
    double limit = std::numeric_limits<double>::max();

    void add(float nominal)
    {
        const double value = std::fabs(decimalValue(nominal));
        maximum = qMax(maximum, value);
        limit = qMin(limit, value);
    }
};

using Quantity = Session::Quantity;

float channelNominal(BaseModule &module, Quantity quantity, int channel)
{
    return quantity == Quantity::Voltage ? module.channelVoltageNominal(channel)
                                         : module.channelCurrentNominal(channel);
}

void addModuleNominals(NominalRange &range, BaseModule &module, Quantity quantity)
{
    const int channels = module.channelNumber();
    for (int channel = 0; channel < channels; ++channel)
        range.add(channelNominal(module, quantity, channel));
}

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

void Session::waitWithEvents(int milliseconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 remaining = milliseconds;
    while (remaining > 0) {
        QEventLoop pass;
        QTimer::singleShot(int(qMin<qint64>(remaining, 100)), &pass, &QEventLoop::quit);
        pass.exec();
        remaining = milliseconds - elapsed.elapsed();
    }
}

Session::Session(QObject *parent)
    : QObject(parent)
    , m_refreshThread(new RefreshThread(this))
    , m_moduleFactory([](VmeController *controller, quint16 baseAddress) -> BaseModule * {
        return new VmeModule(controller, baseAddress);
    })
{
    // Before the modules go, a read on the refresh thread ends (without the
    // lock held here, which it may be waiting for) and nothing it read before
    // is shown afterwards.
    connect(this, &Session::modulesAboutToChange, m_refreshThread, &RefreshThread::discard);
}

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

void Session::setModuleFactory(ModuleFactory factory)
{
    m_moduleFactory = std::move(factory);
}

BaseModule *Session::currentModule() const
{
    if (m_currentModule < 0 || m_currentModule >= m_modules.size())
        return nullptr;
    return m_modules.at(m_currentModule);
}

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
    emit modulesAboutToChange();
    return m_access.runOnController([this] {
        const bool opened = openController();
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
    deleteModules();
    deleteCrates();
    delete m_controller;
    m_controller = nullptr;
    m_currentModule = 0;

    switch (ControllerBackendSetting::selected()) {
    case ControllerBackend::Opc:
        return openOpcServer();
    case ControllerBackend::Snmp:
        return openMpodCrate();
    case ControllerBackend::Vme:
        break;
    }

    VmeController *controller = nullptr;
    if (ApplicationSettings::vmeController() == QLatin1String(ApplicationSettings::ControllerV1718))
        controller = new V1718;
    else
        controller = new VmUsb;
    m_controller = controller;

    if (!m_controller->connected()) {
        m_modules.append(m_moduleFactory(controller, 0));
        return false;
    }

    for (quint32 address = ScanFirstAddress; address < ScanEnd; address += ScanStep) {
        VmeModule probe(controller, quint16(address));
        const int deviceClass = probe.deviceClass();
        if (deviceClass != DeviceClassTxj01 && deviceClass != DeviceClassTxj02)
            continue;
        BaseModule *module = m_moduleFactory(controller, quint16(address));
        // A fresh VME module object spends its first register call on
        // detecting its layout and answers 0; detect before asking it.
        if (auto *vmeModule = qobject_cast<VmeModule *>(module))
            vmeModule->deviceClass();
        m_modules.append(module);
    }
    return true;
}

// An MPOD crate on the network at the stored crate address: its occupied
// slots become the modules, and the crate itself the one crate.
bool Session::openMpodCrate()
{
    auto *controller = new SnmpController;
    m_controller = controller;
    controller->connectToHost(ApplicationSettings::open().value(QLatin1String(ApplicationSettings::IpAddress)).toString());
    if (!controller->connected()) {
        m_modules.append(new SnmpModule(controller, 0));
        return false;
    }
    for (int slot = 0; slot < SnmpModule::CrateSlots; ++slot) {
        auto *module = new SnmpModule(controller, slot);
        if (module->connected())
            m_modules.append(module);
        else
            delete module;
    }
    m_crates.append(new SnmpCrate(controller));
    return true;
}

bool Session::setStaticIpAddress(const QString &address)
{
    return m_access.runOnController([this, &address] {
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
    m_controller = controller;
    for (const QString &address : controller->moduleList()) {
        if (!address.isEmpty())
            m_modules.append(new OpcModule(controller, address));
    }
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

QString Session::connectionInfo()
{
    return m_access.runOnController([this] { return m_controller ? m_controller->connectionInfo() : QString(); });
}

Session::SelectResult Session::selectModule(int index)
{
    SelectResult result;
    if (index < 0 || index >= m_modules.size())
        return result;
    const int previous = m_currentModule;
    m_currentModule = index;
    m_access.run(*m_modules.at(index), [&](BaseModule &module) {
        if (module.connectionState() == BaseModule::ConnectionActive)
            module.setConnectionState(BaseModule::ConnectionEstablished);
        result.connected = module.connected();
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
    RefreshPlan plan;
    plan.commandCount = m_access.commandCount();
    if (++m_busCheckCounter >= 1000 / RefreshInterval) {
        m_busCheckCounter = 0;
        plan.busCheck = true;
        plan.crates = crates;
        plan.modules = m_modules;
    }
    return plan;
}

Session::RefreshPlan Session::planTick(int tableRows, bool crates)
{
    RefreshPlan plan = planBusCheck(crates);
    if (++m_tickCounter > ModuleRefreshTicks) {
        m_tickCounter = 0;
        m_moduleRefreshDue = true;
    }
    plan.tick = true;
    plan.module = currentModule();
    plan.tableRows = tableRows;
    return plan;
}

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
        tick.serialNumber = module.serialNumber();
        tick.state = module.connectionState();
        if (tick.state != BaseModule::ConnectionEstablished)
            return;

        module.setConnectionState(BaseModule::ConnectionActive);
        tick.identified = true;
        ModuleIdentity &identity = tick.identity;
        identity.firmwareRelease = module.firmwareRelease();
        identity.hasDecoder = tick.firmwareName == QLatin1String(DecoderModuleType);
        if (identity.hasDecoder)
            identity.decoderRelease = module.decoderRelease();
        identity.address = module.address();
        identity.channels = qMax(0, module.channelNumber());
        for (int row = 0; row < identity.channels; ++row) {
            identity.currentNominalTexts.append(module.formatCurrent(module.channelCurrentNominal(row)));
            identity.voltageNominalTexts.append(module.formatVoltage(module.channelVoltageNominal(row)));
        }
        identity.voltageUnit = module.voltageUnit(0);
        identity.currentUnit = module.currentUnit(0);
        rows = identity.channels;
    });
    if (tick.state == BaseModule::ConnectionFailed)
        return tick;

    // One channel per module call: a command waits for one channel's
    // reading at most, never for the whole table.
    tick.channels.reserve(rows);
    for (int ch = 0; ch < rows && !m_refreshThread->cancelled(); ++ch) {
        ChannelReading reading;
        runCounted(*plan.module, failedReads, [&](BaseModule &module) {
            reading.voltageUnit = module.voltageUnit(ch);
            reading.currentUnit = module.currentUnit(ch);
            reading.voltageSet = module.channelVoltageSet(ch);
            reading.voltageSetText = module.formatVoltage(reading.voltageSet);
            reading.currentSet = module.channelCurrentSet(ch);
            reading.currentSetText = module.formatCurrent(reading.currentSet);
            reading.voltageMeasureText = module.formatVoltage(module.channelVoltageMeasure(ch));
            reading.currentMeasureText = module.formatCurrent(module.channelCurrentMeasure(ch));
            reading.control = module.channelControl(ch);
            reading.status = module.channelStatus(ch);
            reading.eventStatus = module.channelEventStatus(ch);
            reading.eventMask = module.channelEventMask(ch);
        });
        tick.channels.append(reading);
    }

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
        tick.moduleRefreshDue = m_moduleRefreshDue;
        m_moduleRefreshDue = false;
        break;
    case BaseModule::ConnectionEstablished:
        // An identity that failed is read again; the module refresh waits for it.
        if (tick.identified) {
            tick.moduleRefreshDue = true;
            m_moduleRefreshDue = false;
        }
        break;
    case BaseModule::ConnectionFailed:
        break;
    }
    tick.stale = overtaken(plan);
}

// Once a second: the bridge's state and whether each module answers. A
// module that answers again is read afresh; one that stops is marked. Every
// module is supervised: its status and event status name what is wrong.
Session::BusCheck Session::readBus(const RefreshPlan &plan)
{
    BusCheck check;
    if (!plan.busCheck)
        return check;
    check.done = true;

    m_access.runOnController([&] {
        if (m_controller) {
            check.controllerPresent = true;
            check.connectionInfo = m_controller->connectionInfo();
            check.liveInsertion = m_controller->liveInsertionMode();
        }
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
            const BaseModule::ModuleConnectionState state = module.connectionState();
            const bool answers = module.connected();
            if (answers)
                ++answering;
            switch (state) {
            case BaseModule::ConnectionUnknown:
            case BaseModule::ConnectionFailed:
                if (answers) {
                    const int serial = module.serialNumber();
                    line.name = serial != 0 ? QString::number(serial) : module.firmwareName();
                    report(ModuleAnswer::Answers);
                    module.setConnectionState(BaseModule::ConnectionEstablished);
                    module.channelVoltageNominal(0);
                    module.channelCurrentNominal(0);
                } else {
                    if (state == BaseModule::ConnectionUnknown)
                        report(ModuleAnswer::Connecting);
                    faults.faults.append({ Fault::NotConnected, {} });
                }
                break;
            case BaseModule::ConnectionEstablished:
            case BaseModule::ConnectionActive:
                if (!answers) {
                    report(ModuleAnswer::NotConnected);
                    module.setConnectionState(BaseModule::ConnectionFailed);
                    faults.faults.append({ Fault::NotConnected, {} });
                }
                break;
            }
        });
        if (faults.faults.isEmpty())
            faults.faults = superviseModule(*plan.modules.at(i));
        check.faults.append(faults);
    }
    check.bridgeAnswers = plan.modules.isEmpty() || answering > 0;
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
    QList<FaultReport> faults;
    quint32 status = 0;
    quint32 eventStatus = 0;
    int channels = 0;
    m_access.run(module, [&](BaseModule &target) {
        status = target.status();
        eventStatus = target.eventStatus();
        channels = target.channelNumber();
    });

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
        for (const auto &entry : channelFaults)
            found.append({ entry.fault, {} });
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

    const ModuleEventFlags events = ModuleEventFlags::fromInt(eventStatus);
    if (events.testFlag(ModuleEventBit::SafetyLoopNotGood))
        faults.append({ Fault::SafetyLoop, {} });
    if (events.testFlag(ModuleEventBit::SupplyNotGood))
        faults.append({ Fault::Supply, {} });
    if (events.testFlag(ModuleEventBit::TemperatureNotGood))
        faults.append({ Fault::Temperature, {} });
    return faults;
}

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
        qDebug("%d: SpecialControlCommand = %08X, SpecialControlStatus = %08X",
               int(stopwatch.elapsed()), reading.specialControlCommand, reading.specialControlStatus);
    }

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
    if (!m_access.runOnController([this, serialNumber] { return findCrate(serialNumber) != nullptr; }))
        return false;
    // The modules of a crate without power are gone; discovery finds them again.
    if (!on)
        emit modulesAboutToChange();
    m_access.runOnController([&] {
        if (BaseCrate *crate = findCrate(serialNumber))
            crate->setPowerOn(on);
        if (!on)
            deleteModules();
    });
    return true;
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

Session::SetValueLimits Session::setValueLimits(Quantity quantity, Scope scope, int row)
{
    SetValueLimits limits;
    BaseModule *current = currentModule();
    if (!current)
        return limits;

    const bool voltage = quantity == Quantity::Voltage;
    NominalRange range;
    if (scope == Scope::AllModules) {
        onEveryModule([&](BaseModule &module) { addModuleNominals(range, module, quantity); });
    } else {
        m_access.run(*current, [&](BaseModule &module) {
            if (scope == Scope::Channel)
                range.add(channelNominal(module, quantity, row));
            else
                addModuleNominals(range, module, quantity);
        });
    }
    limits.maximum = range.maximum;
    limits.limit = qMin(range.limit, range.maximum);

    m_access.run(*current, [&](BaseModule &module) {
        // Only a bipolar module's voltage goes below zero.
        limits.bipolar = voltage && scope != Scope::AllModules
                && module.firmwareName() == QLatin1String(BipolarModuleType);
        limits.minimum = limits.bipolar ? -limits.maximum : 0.0;
        limits.unit = voltage ? module.voltageUnit(row) : module.currentUnit(row);
        limits.start = voltage ? module.channelVoltageSet(row) : module.channelCurrentSet(row);
        limits.decimals = voltage ? module.voltagePrecision() : module.currentPrecision();
    });
    return limits;
}

void Session::setChannelsValue(Quantity quantity, const QList<int> &channels, float value)
{
    onCurrentModule([&](BaseModule &module) {
        for (int channel : channels)
            setChannelSetValue(module, quantity, channel, value);
    });
}

void Session::setAllChannelsValue(Quantity quantity, float value)
{
    onCurrentModule([&](BaseModule &module) { setAllChannelsSetValue(module, quantity, value); });
}

void Session::setAllModulesValue(Quantity quantity, float value)
{
    onEveryModule([&](BaseModule &module) { setAllChannelsSetValue(module, quantity, value); });
}

void Session::writeVoltageStaircase()
{
    onCurrentModule([&](BaseModule &module) {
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

void Session::setChannelNominal(Quantity quantity, int channel, float value)
{
    onCurrentModule([&](BaseModule &module) {
        if (!ModuleStatusFlags::fromInt(module.status()).testFlag(ModuleStatusBit::Stopped))
            return;
        if (quantity == Quantity::Voltage)
            module.setChannelVoltageNominal(channel, value);
        else
            module.setChannelCurrentNominal(channel, value);
    });
}

void Session::beginNominalValues(BaseModule *module)
{
    if (!module)
        return;
    m_access.run(*module, [](BaseModule &target) {
        target.setControl(target.control() | quint32(ModuleControlBit::StopRequest));
    });
}

void Session::endNominalValues(BaseModule *module)
{
    if (!module)
        return;
    m_access.run(*module, [](BaseModule &target) {
        target.setControl(target.control() & ~quint32(ModuleControlBit::StopRequest));
        target.setConnectionState(BaseModule::ConnectionUnknown);
    });
}

// ---------------------------------------------------------------------------
// Bounds

// Bounds are only written once the channel has taken the asymmetric-bounds
// bits of its control word; otherwise the module would read them the old way.
Session::BoundsResult Session::writeChannelBounds(int channel, bool asymmetricVoltageBounds, float voltageMaxSet,
                                                  float voltageMinSet, bool asymmetricCurrentBounds,
                                                  float currentMaxSet, float currentMinSet)
{
    QPointer<BaseModule> module = currentModule();
    if (!module)
        return BoundsResult::ModuleGone;

    ChannelControlFlags control;
    m_access.run(*module, [&](BaseModule &target) {
        control = ChannelControlFlags::fromInt(target.channelControl(channel));
        control.setFlag(ChannelControlBit::AsymmetricVoltageBounds, asymmetricVoltageBounds);
        control.setFlag(ChannelControlBit::AsymmetricCurrentBounds, asymmetricCurrentBounds);
        target.setChannelControl(channel, control.toInt());
    });

    bool taken = false;
    for (int attempt = 0; attempt < ChannelControlReadBacks && module; ++attempt) {
        m_access.run(*module, [&](BaseModule &target) {
            taken = target.channelControl(channel) == control.toInt();
        });
        if (taken)
            break;
        waitWithEvents(1);
    }
    if (!module)
        return BoundsResult::ModuleGone;   // the module list was rebuilt while waiting
    if (!taken)
        return BoundsResult::ControlWordRefused;

    m_access.run(*module, [&](BaseModule &target) {
        target.setChannelVoltageInterlockMaxSet(channel, voltageMaxSet);
        target.setChannelCurrentInterlockMaxSet(channel, currentMaxSet);
        if (asymmetricVoltageBounds)
            target.setChannelVoltageInterlockMinSet(channel, voltageMinSet);
        if (asymmetricCurrentBounds)
            target.setChannelCurrentInterlockMinSet(channel, currentMinSet);
    });
    return BoundsResult::Written;
}

void Session::switchEverythingOff()
{
    onEveryModule([](BaseModule &module) { module.setSelectedChannelsOff(AllChannels); });
}
