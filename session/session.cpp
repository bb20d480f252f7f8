#include "session.h"

#include "applicationsettings.h"
#include "basecontroller.h"
#include "basecrate.h"
#include "controllerbackend.h"
#include "decimalvalue.h"
#include "modulebits.h"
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
    , m_moduleFactory([](VmeController *controller, quint16 baseAddress) -> BaseModule * {
        return new VmeModule(controller, baseAddress);
    })
{
}

Session::~Session()
{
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
    return m_access.runOnController([this] { return openController(); });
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

Session::Tick Session::tick(int tableRows)
{
    Tick tick;
    if (++m_tickCounter > ModuleRefreshTicks) {
        m_tickCounter = 0;
        m_moduleRefreshDue = true;
    }

    BaseModule *current = currentModule();
    if (!current)
        return tick;
    tick.hasModule = true;

    int rows = tableRows;
    bool failed = false;
    // Reads that failed in this tick's own calls (a script's calls between
    // them are not the tick's).
    quint64 failedReads = 0;
    m_access.run(*current, [&](BaseModule &module) {
        const quint64 failedBefore = module.failedReads();
        tick.firmwareName = module.firmwareName();
        tick.serialNumber = module.serialNumber();
        tick.state = module.connectionState();

        switch (tick.state) {
        case BaseModule::ConnectionUnknown:
        case BaseModule::ConnectionActive:
            tick.moduleRefreshDue = m_moduleRefreshDue;
            m_moduleRefreshDue = false;
            break;

        case BaseModule::ConnectionFailed:
            failed = true;
            return;

        case BaseModule::ConnectionEstablished: {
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
            tick.moduleRefreshDue = true;
            m_moduleRefreshDue = false;
            break;
        }
        }
        failedReads += module.failedReads() - failedBefore;
    });
    if (failed)
        return tick;

    // One channel per call: another thread's call may come between two
    // channels, never within one.
    tick.channels.reserve(rows);
    for (int ch = 0; ch < rows; ++ch) {
        m_access.run(*current, [&](BaseModule &module) {
            const quint64 failedBefore = module.failedReads();
            ChannelReading reading;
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
            tick.channels.append(reading);
            failedReads += module.failedReads() - failedBefore;
        });
    }

    tick.readFailed = failedReads != 0;
    if (tick.readFailed && tick.identified) {
        // An identity read in failed cycles is none: take it again.
        m_access.run(*current, [](BaseModule &module) {
            module.setConnectionState(BaseModule::ConnectionEstablished);
        });
        tick.identified = false;
        tick.state = BaseModule::ConnectionEstablished;
        m_moduleRefreshDue = tick.moduleRefreshDue;
        tick.moduleRefreshDue = false;
    }
    return tick;
}

// Once a second: the bridge's state and whether each module answers. A
// module that answers again is read afresh; one that stops is marked.
Session::BusCheck Session::checkBus()
{
    BusCheck check;
    if (++m_busCheckCounter < 1000 / RefreshInterval)
        return check;
    m_busCheckCounter = 0;
    check.done = true;

    m_access.runOnController([&] {
        if (m_controller) {
            check.controllerPresent = true;
            check.connectionInfo = m_controller->connectionInfo();
            check.liveInsertion = m_controller->liveInsertionMode();
        }
    });

    int answering = 0;
    for (int i = 0; i < m_modules.size(); ++i) {
        m_access.run(*m_modules.at(i), [&](BaseModule &module) {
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
                } else if (state == BaseModule::ConnectionUnknown) {
                    report(ModuleAnswer::Connecting);
                }
                break;
            case BaseModule::ConnectionEstablished:
            case BaseModule::ConnectionActive:
                if (!answers) {
                    report(ModuleAnswer::NotConnected);
                    module.setConnectionState(BaseModule::ConnectionFailed);
                }
                break;
            }
        });
    }
    check.bridgeAnswers = m_modules.isEmpty() || answering > 0;
    return check;
}

Session::ModuleReading Session::readModule(const ModuleReadRequest &request)
{
    ModuleReading reading;
    BaseModule *current = currentModule();
    if (!current)
        return reading;

    QElapsedTimer stopwatch;
    stopwatch.start();
    // Reads that failed in these calls (not a script's between them).
    quint64 failedReads = 0;
    const auto counted = [&](const std::function<void(BaseModule &)> &call) {
        m_access.run(*current, [&](BaseModule &module) {
            const quint64 failedBefore = module.failedReads();
            call(module);
            failedReads += module.failedReads() - failedBefore;
        });
    };
    counted([&](BaseModule &module) {
        reading.serialNumber = module.serialNumber();
        reading.voltageRampSpeed = module.voltageRampSpeed();
        reading.currentControl = module.currentControl();
        if (reading.currentControl)
            reading.currentRampSpeed = module.currentRampSpeed();

        if (request.temperatures) {
            reading.temperaturesRead = true;
            for (int index = 0; index < 4; ++index)
                reading.temperatures[index] = module.temperature(index);
        }
        if (request.supplies) {
            reading.suppliesRead = true;
            reading.supplyP5 = module.supplyP5();
            reading.supplyP12 = module.supplyP12();
            reading.supplyN12 = module.supplyN12();
            reading.voltageLimit = module.voltageLimit();
            reading.currentLimit = module.currentLimit();
        }

        reading.status = module.status();
        reading.eventStatus = module.eventStatus();
        reading.control = module.control();
        reading.eventMask = module.eventMask();
        reading.restartTime = module.restartTime();
        reading.eventChannelStatus = module.eventChannelStatus();
        reading.eventChannelMask = module.eventChannelMask();
        reading.eventGroupStatus = module.eventGroupStatus();
        reading.eventGroupMask = module.eventGroupMask();
    });

    // One channel per call, as on a tick.
    for (int ch = 0; ch < request.channels; ++ch) {
        counted([&](BaseModule &module) {
            ChannelBounds bounds;
            bounds.voltageUnit = module.voltageUnit(ch);
            bounds.currentUnit = module.currentUnit(ch);
            bounds.voltageMaxSet = module.channelVoltageInterlockMaxSet(ch);
            bounds.voltageMinSet = module.channelVoltageInterlockMinSet(ch);
            bounds.currentMaxSet = module.channelCurrentInterlockMaxSet(ch);
            bounds.currentMinSet = module.channelCurrentInterlockMinSet(ch);
            reading.bounds.append(bounds);
        });
    }

    const ModuleStatusFlags status = ModuleStatusFlags::fromInt(reading.status);
    counted([&](BaseModule &module) {
        if (request.interlock) {
            reading.interlockRead = true;
            reading.interlockStatus = module.GetModuleIlkOutStatus();
            reading.interlockControl = module.GetModuleIlkOutControl();
            reading.interlockCount = module.GetModuleIlkOutCount();
            reading.interlockLastTrigger = module.GetModuleIlkOutLastTrigger();
            reading.interlockChannelActualActive = module.GetModuleIlkOutChnActualActive();
            reading.interlockChannelEverTriggered = module.GetModuleIlkOutChnEverTriggered();
        }

        if (status.testFlag(ModuleStatusBit::SpecialMode)) {
            reading.specialMode = true;
            reading.specialControlCommand = module.specialControlCommand();
            reading.specialControlStatus = module.specialControlStatus();
            qDebug("%d: SpecialControlCommand = %08X, SpecialControlStatus = %08X",
                   int(stopwatch.elapsed()), reading.specialControlCommand, reading.specialControlStatus);
        }
    });

    if (status.testFlag(ModuleStatusBit::Stopped)) {
        for (int ch = 0; ch < request.channels; ++ch) {
            counted([&](BaseModule &module) {
                HardwareNominal nominal;
                nominal.voltage = module.channelVoltageHardwareNominal(ch);
                nominal.voltageUnit = module.voltageUnit(ch);
                nominal.current = module.channelCurrentHardwareNominal(ch);
                nominal.currentUnit = module.currentUnit(ch);
                reading.hardwareNominals.append(nominal);
            });
        }
    }
    reading.readFailed = failedReads != 0;
    return reading;
}

QList<Session::OverviewModule> Session::readOverview()
{
    QList<OverviewModule> overview;
    const QList<BaseModule *> modules = m_modules;
    for (BaseModule *target : modules) {
        OverviewModule entry;
        int channels = 0;
        quint64 failedReads = 0;
        m_access.run(*target, [&](BaseModule &module) {
            const quint64 failedBefore = module.failedReads();
            entry.serialNumber = module.serialNumber();
            channels = module.channelNumber();
            entry.voltageUnit = module.voltageUnit(0);
            entry.currentUnit = module.currentUnit(0);
            entry.temperature = module.temperature(0);
            failedReads += module.failedReads() - failedBefore;
        });

        int rating = HighVoltageOff;
        for (int ch = 0; ch < channels; ++ch) {
            OverviewChannel channel;
            quint32 statusWord = 0;
            // One channel per call, as on a tick.
            m_access.run(*target, [&](BaseModule &module) {
                const quint64 failedBefore = module.failedReads();
                channel.voltageMeasureText = module.formatVoltage(module.channelVoltageMeasure(ch));
                channel.currentMeasureText = module.formatCurrent(module.channelCurrentMeasure(ch));
                channel.voltageSet = module.channelVoltageSet(ch);
                channel.voltageUnit = module.voltageUnit(ch);
                statusWord = module.channelStatus(ch);
                failedReads += module.failedReads() - failedBefore;
            });
            entry.channels.append(channel);

            const ChannelStatusFlags status = ChannelStatusFlags::fromInt(statusWord);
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
        overview.append(entry);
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
