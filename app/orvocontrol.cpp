#include "orvocontrol.h"
#include "ui_orvocontrol.h"

#include "controllerbackend.h"
#include "accesscodes.h"
#include "applicationsettings.h"
#include "basemodule.h"
#include "brixmodulestatusbits.h"
#include "controllerfatalerror.h"
#include "decimalvalue.h"
#include "operatorprompts.h"
#include "programinfo.h"
#include "vmemodule.h"

#include <QBrush>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QLocale>
#include <QMenu>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QtMath>

#include <memory>

namespace {

const char *const ProgramName = ProgramInfo::Name;
const char *const ProgramVersion = ProgramInfo::Version;

constexpr int AutoTimerInterval = 30000;    // ms, automatic stepping
constexpr int DeferredCallDelay = 20;       // ms
constexpr int CratePowerOnWait = 5;         // s
constexpr int RefusedEntryMessageTime = 5000;   // ms

const char LoadModuleType[] = "TXH01";

// A ramp speed in the shortest general form of the float itself, so that
// 0.1234567 %/s is shown in full and 1.2 does not turn into 1.2000000476837158.
QString rampSpeedText(float speed)
{
    return QCoreApplication::translate("OrvoControl", "%1 %/s")
            .arg(decimalValue(speed), 0, 'g', QLocale::FloatingPointShortest);
}

QString programName()
{
    return QCoreApplication::translate("OrvoControl", ProgramName);
}

} // namespace

OrvoControl::OrvoControl(QWidget *parent, OperatorPrompts *prompts, const QStringList &arguments)
    : QMainWindow(parent)
    , ui(new Ui::OrvoControl)
    , m_session(new Session(this))
    , m_prompts(prompts ? prompts : new WidgetPrompts)
{
    ui->setupUi(this);

    m_organisationName = QLatin1String(ApplicationSettings::OrganisationName);
    m_applicationName = QLatin1String(ApplicationSettings::ApplicationName);
    m_profilePath = QDir::homePath();
    qDebug() << "Using Profile path:" << m_profilePath;

    setWindowTitle(tr("%1 Version %2").arg(QLatin1String(ProgramName), QLatin1String(ProgramVersion)));

    applyAccessWord(arguments);

    // The module objects come from this window's (overridable) factory.
    m_session->setModuleFactory([this](VmeController *controller, quint16 baseAddress) {
        return createModule(controller, baseAddress);
    });
    ui->table->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->lstModules->setContextMenuPolicy(Qt::CustomContextMenu);

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(Session::RefreshInterval);
    connect(m_refreshTimer, &QTimer::timeout, this, &OrvoControl::refreshChannelTable);
    // Reads that were under way when the modules were replaced are dropped.
    connect(m_session->refreshThread(), &RefreshThread::discarded, this, [this]() {
        m_tickPending = false;
        m_moduleReadingPending = false;
        m_overviewPending = false;
    });
    m_autoTimer = new QTimer(this);
    m_autoTimer->setInterval(AutoTimerInterval);
    connect(m_autoTimer, &QTimer::timeout, this, &OrvoControl::autoTimerUpdate);

    ui->table->setFocus();
    connect(ui->table, &ChannelTable::cellDataChanged, this, &OrvoControl::tableCellDataChanged);
    connect(ui->table, &ChannelTable::editStarted, this, &OrvoControl::tableEditStarted);
    connect(ui->table, &ChannelTable::editEnded, this, &OrvoControl::tableEditEnded);

    ui->actionAutomatic->setVisible(true);
    ui->actionCrates->setVisible(false);
    ui->actionSetCrateAddress->setVisible(false);
    ui->actionSetLiveInsertion->setVisible(false);
    // The script console is there for those who turn it on in the settings.
    ui->actionScript->setVisible(ApplicationSettings::open()
                                         .value(QLatin1String(ApplicationSettings::ScriptConsole), false).toBool());
    // The OPC server has crates and a live-insertion mode, an MPOD crate has
    // itself and a network address; neither has a VME bridge to choose.
    const ControllerBackend backend = ControllerBackendSetting::selected();
    if (backend != ControllerBackend::Vme) {
        ui->actionCrates->setVisible(true);
        ui->actionSetLiveInsertion->setVisible(backend == ControllerBackend::Opc);
        ui->actionSetCrateAddress->setVisible(backend == ControllerBackend::Snmp);
        ui->actionController->setEnabled(false);
    }

    // Until modules are found, nothing offers to command them.
    setModuleActionsEnabled(false);

    // A back-end that cannot go on (its vendor library is missing) tells the
    // operator through the window before the program ends.
    ControllerFatalError::setHandler([this](const QString &, const QString &text) {
        m_prompts->critical(this, programName(), text);
    });

    m_liveInsertionLabel.setObjectName(QStringLiteral("liveInsertionLabel"));
    m_messageLabel.setObjectName(QStringLiteral("messageLabel"));
    m_connectionLabel.setObjectName(QStringLiteral("connectionLabel"));
    statusBar()->addPermanentWidget(&m_liveInsertionLabel);
    statusBar()->addPermanentWidget(&m_messageLabel);
    statusBar()->addPermanentWidget(&m_connectionLabel);

    initModuleAccess();
}

OrvoControl::~OrvoControl()
{
    ControllerFatalError::setHandler(nullptr);
    delete m_refreshTimer;
    m_refreshTimer = nullptr;
    delete m_autoTimer;
    m_autoTimer = nullptr;

    // A running script ends before the modules it calls go.
    endScripting();

    // Modules, crates and controller go with the session.
    delete m_session;
    m_session = nullptr;

    const QList<QPointer<QWidget>> dialogs = {
        m_suppliesDialog, m_channelControlDialog, m_moduleControlDialog, m_boundsDialog,
        m_variableGroupsDialog, m_factoryDialog, m_specialModeDialog, m_interlockOutDialog,
        m_writeProfileLogDialog, m_statisticDialog, m_automaticDialog, m_trendDialog
    };
    for (const QPointer<QWidget> &dialog : dialogs)
        delete dialog.data();

    delete ui;
}

bool OrvoControl::refreshTimerActive() const
{
    return m_refreshTimer && m_refreshTimer->isActive();
}

bool OrvoControl::refreshPending() const
{
    return m_tickPending || m_moduleReadingPending || m_overviewPending
            || m_session->refreshThread()->outstanding() > 0;
}

bool OrvoControl::autoTimerActive() const
{
    return m_autoTimer && m_autoTimer->isActive();
}

BaseModule *OrvoControl::createModule(VmeController *controller, quint16 baseAddress)
{
    return new VmeModule(controller, baseAddress);
}

void OrvoControl::applyAccessWord(const QStringList &arguments)
{
    if (!arguments.isEmpty() && AccessCodes::matches(AccessCodes::AccessWord, arguments.first()))
        ui->actionSpecialMode->setEnabled(true);
}

bool OrvoControl::dialogVisible(const QWidget *dialog)
{
    return dialog && dialog->isVisible();
}

void OrvoControl::setModuleActionsEnabled(bool enabled)
{
    const QList<QAction *> actions = {
        ui->actionStatistic, ui->actionTrend, ui->actionModuleOverview,
        ui->actionSetAllModulesOn, ui->actionSetAllModulesOff,
        ui->actionSetAllModulesVoltage, ui->actionSetAllModulesCurrent,
        ui->actionSetAllModulesVoltageRamp, ui->actionSetAllModulesCurrentRamp,
        ui->actionClearAllModulesEvents,
        ui->actionSetAllModulesEmergencyOff, ui->actionClearAllModulesEmergencyOff,
        ui->menuModule->menuAction(),
        ui->actionSetModulesVoltageRamp, ui->actionSetModulesCurrentRamp,
        ui->actionClearAllEvents, ui->actionModuleStatusControl,
        ui->actionSetAllChannelsOn, ui->actionSetAllChannelsOff,
        ui->actionSetAllVoltages, ui->actionSetAllCurrents,
        ui->actionSetAllChannelsCurrentTrip, ui->actionSetAllChannelsExternalInhibitAction,
        ui->actionSetAllChannelsVoltageIncremental,
        ui->actionSetAllChannelsEmergencyOff, ui->actionClearAllChannelsEmergencyOff,
        ui->actionSetKillEnable, ui->actionSetKillDisable,
        ui->menuModuleLoadModule->menuAction(), ui->menuChannel->menuAction(),
        ui->actionSelectChannel, ui->actionSetChannelVoltage, ui->actionSetChannelCurrent,
        ui->actionSetChannelCurrentTrip, ui->actionSetChannelExternalInhibitAction,
        ui->actionSetChannelOn, ui->actionSetChannelOff,
        ui->actionSetChannelEmergencyOff, ui->actionClearChannelEmergencyOff,
        ui->actionClearChannelEvents, ui->actionChannelStatusControl,
        ui->menuChannelLoadModule->menuAction()
    };
    for (QAction *action : actions)
        action->setEnabled(enabled);

    if (enabled) {
        ui->actionCrates->setEnabled(true);
        ui->menuSystem->menuAction()->setEnabled(true);
    }
}

void OrvoControl::setModuleStatusLine(int index, const QString &address, const QString &statusLine)
{
    if (QListWidgetItem *item = ui->lstModules->item(index))
        item->setText(tr("%1\n%2").arg(address, statusLine));
}

// ---------------------------------------------------------------------------
// Controller selection and module discovery

void OrvoControl::initModuleAccess()
{
    // The modules an edit could belong to are replaced.
    ui->table->discardEdit();
    m_messageLabel.clear();
    m_connectionLabel.clear();
    ui->lblConnect->clear();
    ui->lstModules->clear();
    ui->table->clearContents();
    ui->table->setRowCount(0);

    m_connectionLabel.setText(tr("Connecting to VME controller..."));

    if (m_session->open()) {
        m_connectionLabel.setText(m_session->connectionInfo());
        const QList<BaseModule *> &modules = m_session->modules();
        for (BaseModule *module : modules) {
            QString address;
            int serial = 0;
            m_session->onModule(module, [&](BaseModule &target) {
                address = target.address();
                serial = target.serialNumber();
            });
            ui->lstModules->addItem(tr("%1\n%2").arg(address).arg(serial));
        }
        ui->connectedModules->setText(tr("%1 Modules found.").arg(modules.size()));
        ui->lstModules->setCurrentRow(0);
        setModuleActionsEnabled(!modules.isEmpty());
        m_refreshTimer->start();
        // The first tick does not wait for the timer.
        refreshChannelTable();
    } else {
        const QString controllerName = m_session->controllerName();
        m_prompts->warning(this, programName(),
                           tr("Can not init VME controller %1!\nMaybe there is no controller connected via USB?\n\n"
                              "You can try resetting the crate and replugging the USB cord\n"
                              "and then select menu File --> Select VME Controller --> Yes.").arg(controllerName));
        m_connectionLabel.setText(QStringLiteral("<font color=\"red\">")
                                  + tr("Not connected to VME controller %1!").arg(controllerName));
    }
}

void OrvoControl::on_actionController_triggered()
{
    const bool wasActive = m_refreshTimer->isActive();
    m_refreshTimer->stop();

    const QString stored = ApplicationSettings::vmeController();
    const QString vmUsbEntry = tr("Wiener VM-USB");
    const QString v1718Entry = tr("CAEN V1718");
    const QStringList entries = { vmUsbEntry, v1718Entry };
    const int current = stored == QLatin1String(ApplicationSettings::ControllerV1718) ? 1 : 0;

    bool ok = false;
    const QString choice = m_prompts->getItem(this, programName(),
                                              tr("Please select the VME controller to connect to:"),
                                              entries, current, false, &ok);
    if (ok && !choice.isEmpty()) {
        const char *value = choice == v1718Entry ? ApplicationSettings::ControllerV1718
                                                 : ApplicationSettings::ControllerVmUsb;
        QString fileName;
        if (!ApplicationSettings::setVmeController(QLatin1String(value), &fileName))
            m_prompts->warning(this, programName(),
                               tr("The controller choice could not be saved in %1.\n"
                                  "It holds until the program ends.").arg(QDir::toNativeSeparators(fileName)));
        initModuleAccess();
    } else if (wasActive) {
        m_refreshTimer->start();
    }
}

void OrvoControl::setCratePowerOn(int serialNumber, bool setOn)
{
    if (!m_session->setCratePowerOn(serialNumber, setOn))
        return;
    if (setOn) {
        m_messageLabel.setText(QStringLiteral("<font color=\"yellow\"><b>")
                               + tr("Waiting %1 seconds for Crate to switch on...").arg(CratePowerOnWait));
        QTimer::singleShot(CratePowerOnWait * 1000, this, &OrvoControl::initModuleAccess);
    } else {
        m_connectionLabel.setText(m_session->connectionInfo());
        setModuleActionsEnabled(false);
        ui->table->setEnabled(false);
    }
}

void OrvoControl::setCrateFanSpeed(int serialNumber, int fanSpeed)
{
    m_session->setCrateFanSpeed(serialNumber, fanSpeed);
}

void OrvoControl::on_lstModules_currentRowChanged(int currentRow)
{
    // An entry being typed belongs to the module shown so far.
    ui->table->commitEdit();
    const Session::SelectResult selected = m_session->selectModule(currentRow);
    if (currentRow >= 0 && currentRow < m_session->modules().size()) {
        if (!selected.connected) {
            ui->table->clearContents();
        } else if (selected.changed) {
            emit currentModuleChanged(selected.serialNumber);
            emit currentChannelChanged(selected.serialNumber, ui->table->currentRow());
        }
    }
    ui->table->setFocus();
}

void OrvoControl::on_actionSelectModule_triggered()
{
    const int last = int(m_session->modules().size()) - 1;
    if (last < 0)
        return;
    bool ok = false;
    const int row = m_prompts->getInt(this, programName(), tr("Select Module (0...%1):").arg(last),
                                      m_session->currentIndex(), 0, last, 1, &ok);
    if (ok)
        ui->lstModules->setCurrentRow(row);
}

void OrvoControl::on_actionPreviousModule_triggered()
{
    const int count = int(m_session->modules().size());
    if (count == 0)
        return;
    const int row = m_session->currentIndex() - 1;
    ui->lstModules->setCurrentRow(row < 0 ? count - 1 : row);
}

void OrvoControl::on_actionNextModule_triggered()
{
    const int count = int(m_session->modules().size());
    if (count == 0)
        return;
    const int row = m_session->currentIndex() + 1;
    ui->lstModules->setCurrentRow(row >= count ? 0 : row);
}

// ---------------------------------------------------------------------------
// Refresh cycle: the session reads, the window shows and broadcasts.

// A tick reads on the refresh thread and is shown when its values are back.
// It never overlaps the tick before: while the bus is slower than the
// period, ticks are skipped, not queued.
void OrvoControl::refreshChannelTable()
{
    if (m_tickPending)
        return;
    m_tickPending = true;
    const Session::RefreshPlan plan = m_session->planTick(ui->table->rowCount(), dialogVisible(m_cratesDialog));
    Session *session = m_session;
    session->refreshThread()->post([this, session, plan]() -> RefreshThread::Delivery {
        auto check = std::make_shared<Session::BusCheck>(session->readBus(plan));
        auto tick = std::make_shared<Session::Tick>(session->readTick(plan));
        return [this, plan, check, tick]() {
            m_tickPending = false;
            showBusCheck(*check);
            m_session->settleTick(*tick, plan);
            showTick(*tick);
        };
    });
}

// The current module's tick: the table and the channel signals.
void OrvoControl::showTick(const Session::Tick &tick)
{
    if (!tick.hasModule)
        return;

    ChannelTable *table = ui->table;
    if (tick.readFailed) {
        // The module did not answer every read: what was read is no
        // measurement. The table and the panel keep the values last read,
        // greyed, and nothing is broadcast.
        showModuleAnswers(false);
        scheduleOverview();
        return;
    }
    switch (tick.state) {
    case BaseModule::ConnectionUnknown:
        table->setEnabled(false);
        break;
    case BaseModule::ConnectionFailed:
        ui->lblConnect->setText(QStringLiteral("<font color=\"red\">") + tr("Can not connect to Module!"));
        showModuleAnswers(false);
        return;
    case BaseModule::ConnectionEstablished:
        showIdentity(tick);
        break;
    case BaseModule::ConnectionActive:
        showModuleAnswers(true);
        break;
    }
    if (tick.moduleRefreshDue)
        QTimer::singleShot(DeferredCallDelay, this, &OrvoControl::refreshModule);

    // Values read before a command reached the module are not shown: after
    // "set 500 V" the old set value never comes back. The next tick reads afresh.
    const int serial = tick.serialNumber;
    const bool loadModule = tick.firmwareName == QLatin1String(LoadModuleType);
    const int rows = tick.stale ? 0 : qMin(int(tick.channels.size()), table->rowCount());
    for (int ch = 0; ch < rows; ++ch) {
        const Session::ChannelReading &channel = tick.channels.at(ch);
        table->setCellText(ch, ChannelTable::ColumnVoltageSet, channel.voltageSetText);
        emit updateChannelVoltage(serial, ch, channel.voltageSet, channel.voltageUnit);
        table->setCellText(ch, ChannelTable::ColumnCurrentSet, channel.currentSetText);
        emit updateChannelCurrent(serial, ch, channel.currentSet, channel.currentUnit);
        table->setCellText(ch, ChannelTable::ColumnVoltageMeasure, channel.voltageMeasureText);
        emit updateChannelVoltageMeasure(serial, ch, channel.voltageMeasureText);
        table->setCellText(ch, ChannelTable::ColumnCurrentMeasure, channel.currentMeasureText);
        emit updateChannelCurrentMeasure(serial, ch, channel.currentMeasureText);

        emit updateChannelControl(serial, ch, channel.control);
        emit updateChannelStatus(serial, ch, channel.status);
        if (loadModule)
            table->drawLoadModuleStatusCell(ch, channel.control);
        else
            table->drawStatusCell(ch, channel.control, channel.status);

        emit updateChannelEventStatus(serial, ch, channel.eventStatus);
        emit updateChannelEventMask(serial, ch, channel.eventMask);
    }
    scheduleOverview();
}

void OrvoControl::scheduleOverview()
{
    // The statistic dialog raises this property for a single measurement of all modules.
    if (dialogVisible(m_overviewDialog)
            || (m_statisticDialog && m_statisticDialog->property("singleMeasurementPending").toBool()))
        QTimer::singleShot(DeferredCallDelay, this, &OrvoControl::refreshOverview);
}

// While the current module does not answer, its table and panel keep the
// values last read, greyed out; they come back to life with the next
// complete reading.
void OrvoControl::showModuleAnswers(bool answers)
{
    ui->table->setEnabled(answers);
    const QList<QLabel *> moduleValues = {
        ui->lblSerial, ui->lblModuleType, ui->lblFirmware, ui->vmeDecoderDescription, ui->vmeDecoderVersion,
        ui->lblVRampSpeed, ui->lblIRampSpeed, ui->lblModuleStatus, ui->lblModuleControl,
        ui->lblModuleEventStatus, ui->lblModuleEventMask
    };
    for (QLabel *label : moduleValues)
        label->setEnabled(answers);
}

// The module's connection was (re-)established: its identity in the panel,
// its nominal values and units in the table.
void OrvoControl::showIdentity(const Session::Tick &tick)
{
    const Session::ModuleIdentity &identity = tick.identity;
    const QString &firmwareName = tick.firmwareName;
    const int serial = tick.serialNumber;
    emit updateModuleFirmwareName(serial, firmwareName);

    const bool loadModule = firmwareName == QLatin1String(LoadModuleType);
    ui->menuChannelLoadModule->menuAction()->setEnabled(loadModule);
    ui->menuModuleLoadModule->menuAction()->setEnabled(loadModule);

    ui->lblModuleType->setText(firmwareName);
    ui->lblSerial->setText(QString::number(serial));
    ui->lblFirmware->setText(identity.firmwareRelease);

    if (identity.hasDecoder) {
        const quint32 release = identity.decoderRelease;
        ui->vmeDecoderDescription->setText(tr("VME Decoder:"));
        ui->vmeDecoderVersion->setText(tr("%1.%2 / %3.%4")
                                       .arg((release >> 24) & 0xFF).arg((release >> 16) & 0xFF)
                                       .arg((release >> 8) & 0xFF).arg(release & 0xFF));
    } else {
        // Only the 32-bit modules carry a VME decoder; do not leave the
        // previous module's release standing.
        ui->vmeDecoderDescription->clear();
        ui->vmeDecoderVersion->clear();
    }

    if (serial == 0)
        ui->lblConnect->setText(tr("Connected to %1 at %2").arg(firmwareName, identity.address));
    else
        ui->lblConnect->setText(tr("Connected to %1 sn. %2 at %3")
                                .arg(firmwareName).arg(serial).arg(identity.address));

    statusBar()->clearMessage();
    ChannelTable *table = ui->table;
    showModuleAnswers(true);
    table->setChannelCount(identity.channels);
    for (int row = 0; row < identity.channels; ++row) {
        table->setCellText(row, ChannelTable::ColumnCurrentNominal, identity.currentNominalTexts.at(row));
        table->setCellText(row, ChannelTable::ColumnVoltageNominal, identity.voltageNominalTexts.at(row));
    }

    emit updateChannelVoltageUnit(serial, 0, identity.voltageUnit);
    emit updateChannelCurrentUnit(serial, 0, identity.currentUnit);
    table->setVoltageUnit(identity.voltageUnit);
    table->setCurrentUnit(identity.currentUnit);
}

// Once a second (every fifth call): the bridge, whether each module answers,
// and the crates while their dialog is shown. A tick plans this look itself;
// called on its own, it reads on the refresh thread too.
void OrvoControl::refreshCrateData()
{
    const Session::RefreshPlan plan = m_session->planBusCheck(dialogVisible(m_cratesDialog));
    if (!plan.busCheck)
        return;
    Session *session = m_session;
    session->refreshThread()->post([this, session, plan]() -> RefreshThread::Delivery {
        auto check = std::make_shared<Session::BusCheck>(session->readBus(plan));
        return [this, check]() { showBusCheck(*check); };
    });
}

void OrvoControl::showBusCheck(const Session::BusCheck &check)
{
    if (!check.done)
        return;

    if (check.controllerPresent) {
        if (check.bridgeAnswers)
            m_connectionLabel.setText(check.connectionInfo);
        else
            m_connectionLabel.setText(QStringLiteral("<font color=\"red\">")
                                      + tr("No answer from VME controller %1!").arg(m_session->controllerName()));
        if (check.liveInsertion)
            m_liveInsertionLabel.setText(QStringLiteral("<font color=\"green\">") + tr("Live Insertion active."));
        else
            m_liveInsertionLabel.clear();
    }

    for (const Session::ModuleLine &line : check.changedLines) {
        switch (line.answer) {
        case Session::ModuleAnswer::Connecting:
            setModuleStatusLine(line.index, line.address, tr("Connecting..."));
            break;
        case Session::ModuleAnswer::Answers:
            setModuleStatusLine(line.index, line.address, line.name);
            break;
        case Session::ModuleAnswer::NotConnected:
            setModuleStatusLine(line.index, line.address, tr("Not connected"));
            break;
        }
    }

    for (const Session::ModuleFaults &faults : check.faults)
        showModuleFaults(faults);

    if (dialogVisible(m_cratesDialog)) {
        for (const Session::CrateReading &crate : check.crates) {
            const int serial = crate.serialNumber;
            emit updateCrateFirmwareRelease(serial, crate.firmwareRelease);
            emit updateCrateSupply5V(serial, crate.supply5V);
            emit updateCrateSupply24V(serial, crate.supply24V);
            emit updateCrateBattery24V(serial, crate.battery24V);
            emit updateCrateTemperatureBackPlane(serial, crate.temperatureBackPlane);
            emit updateCrateTemperaturePowerSupply(serial, crate.temperaturePowerSupply);
            emit updateCrateFanSpeed(serial, crate.fanSpeed);
            emit updateCrateStatus(serial, crate.status);
            emit updateCratePowerOn(serial, crate.powerOn);
        }
    }
}

// A module's list entry is marked while the module has a fault, with a tool
// tip that names it; the mark goes when the fault does.
void OrvoControl::showModuleFaults(const Session::ModuleFaults &faults)
{
    QListWidgetItem *item = ui->lstModules->item(faults.index);
    if (!item)
        return;
    QStringList lines;
    for (const Session::FaultReport &report : faults.faults)
        lines.append(faultText(report));
    const QString toolTip = lines.join(QLatin1Char('\n'));
    if (item->toolTip() == toolTip)
        return;
    item->setToolTip(toolTip);
    // Red on a pale red ground: the narrow list keeps the whole address and
    // serial number readable.
    if (lines.isEmpty()) {
        item->setForeground(QBrush());
        item->setBackground(QBrush());
    } else {
        item->setForeground(QColor(Qt::red));
        item->setBackground(QColor(255, 224, 224));
    }
}

QString OrvoControl::faultText(const Session::FaultReport &report)
{
    QStringList channels;
    for (int channel : report.channels)
        channels.append(QString::number(channel));
    const QString where = report.channels.size() == 1 ? tr("channel %1").arg(channels.first())
                                                      : tr("channels %1").arg(channels.join(QStringLiteral(", ")));
    switch (report.fault) {
    case Session::Fault::NotConnected:
        return tr("Not connected");
    case Session::Fault::Trip:
        return tr("Current trip: %1").arg(where);
    case Session::Fault::VoltageLimit:
        return tr("Voltage limit: %1").arg(where);
    case Session::Fault::CurrentLimit:
        return tr("Current limit: %1").arg(where);
    case Session::Fault::ExternalInhibit:
        return tr("External inhibit: %1").arg(where);
    case Session::Fault::EmergencyOff:
        return tr("Emergency off: %1").arg(where);
    case Session::Fault::SafetyLoop:
        return tr("Safety loop event");
    case Session::Fault::Supply:
        return tr("Supply event");
    case Session::Fault::Temperature:
        return tr("Temperature event");
    }
    return QString();
}

// The module panel and the dialogs' module values, read on the refresh
// thread. One reading at a time: a request meanwhile is kept for the next tick.
void OrvoControl::refreshModule()
{
    BaseModule *module = m_session->currentModule();
    if (!module)
        return;
    if (m_moduleReadingPending) {
        m_session->requestModuleRefresh();
        return;
    }
    m_moduleReadingPending = true;

    Session::ModuleReadRequest request;
    const bool suppliesVisible = dialogVisible(m_suppliesDialog);
    request.supplies = suppliesVisible;
    // A recording keeps the module temperature of its records current, also with its dialog closed.
    request.temperatures = suppliesVisible || dialogVisible(m_statisticDialog)
            || (m_statisticDialog && m_statisticDialog->property("recording").toBool());
    request.interlock = dialogVisible(m_interlockOutDialog);
    request.channels = ui->table->rowCount();
    const quint64 commands = m_session->commandCount();
    Session *session = m_session;
    session->refreshThread()->post([this, session, module, request, commands]() -> RefreshThread::Delivery {
        auto reading = std::make_shared<Session::ModuleReading>(session->readModule(module, request));
        return [this, module, reading, commands]() {
            m_moduleReadingPending = false;
            if (m_session->currentModule() != module)
                return;
            // Read before a command reached the module: read again instead.
            if (m_session->commandCount() != commands) {
                m_session->requestModuleRefresh();
                return;
            }
            showModuleReading(*reading);
        };
    });
}

void OrvoControl::showModuleReading(const Session::ModuleReading &reading)
{
    if (reading.readFailed) {
        showModuleAnswers(false);
        return;
    }
    const int serial = reading.serialNumber;

    ui->lblVRampSpeed->setText(rampSpeedText(reading.voltageRampSpeed));
    if (reading.currentControl)
        ui->lblIRampSpeed->setText(rampSpeedText(reading.currentRampSpeed));
    else
        ui->lblIRampSpeed->setText(QStringLiteral("---"));

    if (reading.temperaturesRead) {
        for (int index = 0; index < 4; ++index)
            emit updateModuleTemperature(serial, index, reading.temperatures[index]);
    }
    if (reading.suppliesRead) {
        emit updateModuleSupplyP5(serial, reading.supplyP5);
        emit updateModuleSupplyP12(serial, reading.supplyP12);
        emit updateModuleSupplyN12(serial, reading.supplyN12);
        emit updateModuleVoltageHardwareLimit(serial, reading.voltageLimit);
        emit updateModuleCurrentHardwareLimit(serial, reading.currentLimit);
    }

    emit updateModuleStatus(serial, reading.status & 0xFFFF);
    emit updateModuleEventStatus(serial, reading.eventStatus);

    BrixModuleStatusBits bits;
    ui->lblModuleStatus->setText(bits.statusText(reading.status & 0xFFFF));
    ui->lblModuleEventStatus->setText(bits.eventStatusText(reading.eventStatus));
    ui->lblModuleControl->setText(bits.controlText(reading.control));
    ui->lblModuleEventMask->setText(QStringLiteral("0x%1").arg(reading.eventMask, 4, 16, QLatin1Char('0')));
    emit updateModuleControl(serial, reading.control);
    emit updateModuleEventMask(serial, reading.eventMask);
    emit updateModuleRestartTime(serial, reading.restartTime);

    emit updateModuleEventChannelStatus(serial, reading.eventChannelStatus);
    emit updateModuleEventChannelMask(serial, reading.eventChannelMask);
    emit updateModuleEventGroupStatus(serial, reading.eventGroupStatus);
    emit updateModuleEventGroupMask(serial, reading.eventGroupMask);

    for (int ch = 0; ch < reading.bounds.size(); ++ch) {
        const Session::ChannelBounds &bounds = reading.bounds.at(ch);
        emit updateChannelVoltageInterlockMaxSet(serial, ch, bounds.voltageMaxSet, bounds.voltageUnit);
        emit updateChannelVoltageInterlockMinSet(serial, ch, bounds.voltageMinSet, bounds.voltageUnit);
        emit updateChannelCurrentInterlockMaxSet(serial, ch, bounds.currentMaxSet, bounds.currentUnit);
        emit updateChannelCurrentInterlockMinSet(serial, ch, bounds.currentMinSet, bounds.currentUnit);
    }

    if (reading.interlockRead) {
        emit updateInterlockStatus(serial, reading.interlockStatus);
        emit updateInterlockControl(serial, reading.interlockControl);
        emit updateInterlockCount(serial, reading.interlockCount);
        emit updateInterlockLastTrigger(serial, reading.interlockLastTrigger);
        emit updateInterlockChannelActualActive(serial, reading.interlockChannelActualActive);
        emit updateInterlockChannelEverTriggered(serial, reading.interlockChannelEverTriggered);
    }

    if (reading.specialMode)
        emit updateModuleSpecialControlStatus(serial, reading.specialControlCommand, reading.specialControlStatus);

    for (int ch = 0; ch < reading.hardwareNominals.size(); ++ch) {
        const Session::HardwareNominal &nominal = reading.hardwareNominals.at(ch);
        emit updateChannelVoltageHardwareNominal(serial, ch, nominal.voltage, nominal.voltageUnit);
        emit updateChannelCurrentHardwareNominal(serial, ch, nominal.current, nominal.currentUnit);
    }
}

// All modules, read on the refresh thread; one pass at a time.
void OrvoControl::refreshOverview()
{
    if (m_overviewPending)
        return;
    m_overviewPending = true;
    const quint64 commands = m_session->commandCount();
    const QList<BaseModule *> modules = m_session->modules();
    Session *session = m_session;
    session->refreshThread()->post([this, session, modules, commands]() -> RefreshThread::Delivery {
        auto overview = std::make_shared<QList<Session::OverviewModule>>(session->readOverview(modules));
        return [this, overview, commands]() {
            m_overviewPending = false;
            // A pass read before a command reached a module is left out.
            if (m_session->commandCount() != commands)
                return;
            showOverview(*overview);
        };
    });
}

void OrvoControl::showOverview(const QList<Session::OverviewModule> &overview)
{
    static const char *const runningStates[] = {
        QT_TR_NOOP("HV Off"), QT_TR_NOOP("HV On"), QT_TR_NOOP("Ramping"), QT_TR_NOOP("Error")
    };

    emit updateAllModulesStarted();
    for (const Session::OverviewModule &module : overview) {
        // A module that did not answer every read has no new values to show.
        if (module.readFailed)
            continue;
        const int serial = module.serialNumber;
        emit updateModuleStarted(serial);
        emit updateChannelVoltageUnit(serial, 0, module.voltageUnit);
        emit updateChannelCurrentUnit(serial, 0, module.currentUnit);
        emit updateModuleTemperature(serial, 0, module.temperature);
        for (int ch = 0; ch < module.channels.size(); ++ch) {
            const Session::OverviewChannel &channel = module.channels.at(ch);
            emit updateChannelVoltageMeasure(serial, ch, channel.voltageMeasureText);
            emit updateChannelCurrentMeasure(serial, ch, channel.currentMeasureText);
            emit updateChannelVoltage(serial, ch, channel.voltageSet, channel.voltageUnit);
        }
        emit updateModuleRunningState(serial, tr(runningStates[module.runningState]), QColor(Qt::black));
        emit updateModuleCompleted(serial);
    }
    emit updateAllModulesCompleted();
}

// ---------------------------------------------------------------------------
// Channel table

// An entry typed into the table goes to the module whose table it was typed
// in, even when another module is shown by the time it is committed, and
// nowhere when that module is gone. An entry that comes without an edit (a
// script) goes to the current module.
void OrvoControl::tableCellDataChanged(int row, int column, QString text)
{
    const bool voltage = column == ChannelTable::ColumnVoltageSet;
    if (!voltage && column != ChannelTable::ColumnCurrentSet)
        return;
    BaseModule *target = m_editPending ? m_editModule.data() : currentModule();
    m_editPending = false;
    m_editModule = nullptr;

    double value = 0;
    if (!operatorNumber(text, ui->table->locale(), &value)) {
        // Refused where the operator looks, never dropped in silence.
        if (target && target == currentModule())
            ui->table->flashRefusedCell(row, column);
        statusBar()->showMessage(tr("\"%1\" is not a number: nothing was written.").arg(text.trimmed()),
                                 RefusedEntryMessageTime);
        return;
    }
    m_session->onModule(target, [&](BaseModule &module) {
        if (voltage)
            module.setChannelVoltageSet(row, float(value));
        else
            module.setChannelCurrentSet(row, float(value));
    });
}

void OrvoControl::tableEditStarted()
{
    m_editPending = true;
    m_editModule = currentModule();
}

void OrvoControl::tableEditEnded()
{
    m_editPending = false;
    m_editModule = nullptr;
}

void OrvoControl::on_table_itemSelectionChanged()
{
    const int row = ui->table->currentRow();
    ui->lblChannel->setText(tr("Channel %1 selected").arg(row));
    if (row == m_lastSelectedRow)
        return;
    m_lastSelectedRow = row;
    int serial = 0;
    bool loadModule = false;
    const bool found = m_session->onCurrentModule([&](BaseModule &module) {
        serial = module.serialNumber();
        loadModule = module.firmwareName() == QLatin1String(LoadModuleType);
    });
    if (!found)
        return;
    emit currentChannelChanged(serial, row);
    if (ui->actionAutoSwitchMeasurement->isChecked() && loadModule)
        m_session->onCurrentModule([row](BaseModule &module) { module.setChannelBothMeasurementsEnabled(row, true); });
}

static QAction *addMenuTitle(QMenu *menu, const QString &text)
{
    QAction *title = menu->addAction(text);
    QFont font = title->font();
    // Bold: weight 75 on the old 0-99 scale.
    font.setWeight(QFont::Bold);
    title->setFont(font);
    title->setEnabled(false);
    menu->addSeparator();
    return title;
}

// An entry that triggers an action, and is offered only while the action is.
static QAction *addMenuEntry(QMenu *menu, const QString &text, QAction *action)
{
    QAction *entry = menu->addAction(text, action, &QAction::trigger);
    entry->setEnabled(action->isEnabled());
    return entry;
}

void OrvoControl::on_table_customContextMenuRequested(const QPoint &)
{
    QMenu menu(this);
    const bool multiple = ui->table->hasMultipleSelection();
    addMenuTitle(&menu, multiple ? tr("Selected Channels Menu")
                                 : tr("Channel %1 Menu").arg(ui->table->currentRow()));

    bool loadModule = false;
    m_session->onCurrentModule([&](BaseModule &module) {
        loadModule = module.firmwareName() == QLatin1String(LoadModuleType);
    });
    if (loadModule) {
        addMenuEntry(&menu, tr("Set External Measurement On"), ui->actionSetChannelExternalMeasurementOn);
        addMenuEntry(&menu, tr("Set External Measurement Off"), ui->actionSetChannelExternalMeasurementOff);
        addMenuEntry(&menu, tr("Set Ripple Measurement On"), ui->actionSetChannelRippleMeasurementOn);
        addMenuEntry(&menu, tr("Set Ripple Measurement Off"), ui->actionSetChannelRippleMeasurementOff);
        menu.addSeparator();
        addMenuEntry(&menu, tr("Do Multiplex"), ui->actionDoMultiplex);
        menu.addSeparator();
        addMenuEntry(&menu, tr("Disable All Resistors"), ui->actionDisableAllResistors);
        addMenuEntry(&menu, tr("Enable Resistor 1"), ui->actionEnableResistor1);
        addMenuEntry(&menu, tr("Enable Resistor 2"), ui->actionEnableResistor2);
        addMenuEntry(&menu, tr("Enable Both Resistors"), ui->actionEnableBothResistors);
    } else {
        addMenuEntry(&menu, tr("Set Voltage..."), ui->actionSetChannelVoltage);
        addMenuEntry(&menu, tr("Set Current..."), ui->actionSetChannelCurrent);
        menu.addSeparator();
        addMenuEntry(&menu, tr("Set On"), ui->actionSetChannelOn);
        addMenuEntry(&menu, tr("Set Off"), ui->actionSetChannelOff);
        menu.addSeparator();
        addMenuEntry(&menu, tr("Set Emergency Off"), ui->actionSetChannelEmergencyOff);
        addMenuEntry(&menu, tr("Clear Emergency Off"), ui->actionClearChannelEmergencyOff);
        menu.addSeparator();
        addMenuEntry(&menu, tr("Clear Events"), ui->actionClearChannelEvents);
        QAction *statusControl = addMenuEntry(&menu, tr("Status / Control..."), ui->actionChannelStatusControl);
        statusControl->setEnabled(statusControl->isEnabled() && !multiple);
    }
    menu.exec(QCursor::pos());
}

// ---------------------------------------------------------------------------
// Window: close, context menus, help, password

void OrvoControl::closeEvent(QCloseEvent *event)
{
    // A profile write or a service procedure ends on its own; the window stays until then.
    if (m_profileWriteRunning || m_maintenanceRunning) {
        event->ignore();
        return;
    }
    const int behavior = ApplicationSettings::open()
            .value(QLatin1String(ApplicationSettings::CloseBehavior), ApplicationSettings::AskOnClose).toInt();
    m_refreshTimer->stop();

    if (behavior == ApplicationSettings::LeaveOnOnClose) {
        stopScript();
        event->accept();
        return;
    }
    if (behavior == ApplicationSettings::AskOnClose && !m_session->modules().isEmpty()) {
        const QMessageBox::StandardButton answer =
                m_prompts->question(this, programName(), tr("Ramp down all high voltages?"),
                                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::No) {
            stopScript();
            event->accept();
            return;
        }
        if (answer != QMessageBox::Yes) {
            m_refreshTimer->start();
            event->ignore();
            return;
        }
    }
    // No script may switch a channel on again once they are off.
    stopScript();
    m_session->switchEverythingOff();
    event->accept();
}

void OrvoControl::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void OrvoControl::retranslate()
{
    // The form re-applies its own texts; the values the refresh wrote stay.
    const QList<QLabel *> valueLabels = {
        ui->connectedModules, ui->lblConnect, ui->lblSerial, ui->lblModuleType, ui->lblFirmware,
        ui->lblVRampSpeed, ui->lblIRampSpeed, ui->lblModuleStatus, ui->lblModuleControl,
        ui->lblModuleEventStatus, ui->lblModuleEventMask, ui->lblChannel,
        ui->vmeDecoderDescription, ui->vmeDecoderVersion
    };
    QStringList texts;
    for (const QLabel *label : valueLabels)
        texts.append(label->text());
    ui->retranslateUi(this);
    for (int i = 0; i < valueLabels.size(); ++i)
        valueLabels.at(i)->setText(texts.at(i));
    setWindowTitle(tr("%1 Version %2").arg(QLatin1String(ProgramName), QLatin1String(ProgramVersion)));
}

void OrvoControl::contextMenuEvent(QContextMenuEvent *)
{
    QMenu menu(this);
    addMenuTitle(&menu, tr("Module Menu"));
    addMenuEntry(&menu, tr("Set All Voltages..."), ui->actionSetAllVoltages);
    addMenuEntry(&menu, tr("Set All Currents..."), ui->actionSetAllCurrents);
    menu.addSeparator();
    addMenuEntry(&menu, tr("Set All On"), ui->actionSetAllChannelsOn);
    addMenuEntry(&menu, tr("Set All Off"), ui->actionSetAllChannelsOff);
    menu.addSeparator();
    addMenuEntry(&menu, tr("Set All Emergency Off"), ui->actionSetAllChannelsEmergencyOff);
    addMenuEntry(&menu, tr("Clear All Emergency Off"), ui->actionClearAllChannelsEmergencyOff);
    menu.addSeparator();
    addMenuEntry(&menu, tr("Clear All Events"), ui->actionClearAllEvents);
    menu.addSeparator();
    addMenuEntry(&menu, tr("Status / Control..."), ui->actionModuleStatusControl);
    menu.addSeparator();
    addMenuEntry(&menu, tr("Set Voltage Ramp..."), ui->actionSetModulesVoltageRamp);
    addMenuEntry(&menu, tr("Set Current Ramp..."), ui->actionSetModulesCurrentRamp);
    menu.exec(QCursor::pos());
}

void OrvoControl::on_lstModules_customContextMenuRequested(const QPoint &)
{
    QMenu menu(this);
    addMenuTitle(&menu, tr("System Menu"));
    addMenuEntry(&menu, tr("Set All Voltages..."), ui->actionSetAllModulesVoltage);
    addMenuEntry(&menu, tr("Set All Currents..."), ui->actionSetAllModulesCurrent);
    menu.addSeparator();
    addMenuEntry(&menu, tr("Set All On"), ui->actionSetAllModulesOn);
    addMenuEntry(&menu, tr("Set All Off"), ui->actionSetAllModulesOff);
    menu.addSeparator();
    addMenuEntry(&menu, tr("Set All Emergency Off"), ui->actionSetAllModulesEmergencyOff);
    addMenuEntry(&menu, tr("Clear All Emergency Off"), ui->actionClearAllModulesEmergencyOff);
    menu.addSeparator();
    addMenuEntry(&menu, tr("Set Voltage Ramp..."), ui->actionSetAllModulesVoltageRamp);
    addMenuEntry(&menu, tr("Set Current Ramp..."), ui->actionSetAllModulesCurrentRamp);
    menu.addSeparator();
    addMenuEntry(&menu, tr("Clear All Events"), ui->actionClearAllModulesEvents);
    menu.exec(QCursor::pos());
}

void OrvoControl::on_actionQuit_triggered()
{
    close();
}

void OrvoControl::on_actionSystemReset_triggered()
{
    // The bus reset is not offered: asserting SYSRESET would restart every module in the crate.
}

void OrvoControl::on_actionAbout_triggered()
{
    m_prompts->about(this, tr("About %1").arg(programName()),
                     tr("<h3>%1</h3>"
                        "<p>Version %2</p>"
                        "<p>Watches and sets the high-voltage channels of the HV modules in a VME crate, "
                        "reached through a Wiener VM-USB or a CAEN V1718 bus bridge.</p>"
                        "<p>Orvotronik, high-voltage supplies for detector physics<br>"
                        "support: support@orvotronik.example</p>")
                     .arg(programName(), QLatin1String(ProgramVersion)));
}

void OrvoControl::on_actionAboutQt_triggered()
{
    m_prompts->aboutQt(this);
}

void OrvoControl::on_actionIndex_triggered()
{
    const QString index = QDir::currentPath() + QLatin1String("/documentation/index.html");
    if (!QFileInfo::exists(index))
        m_prompts->warning(this, programName(), tr("The help index %1 does not exist.").arg(index));
    else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(index)))
        m_prompts->warning(this, programName(),
                           tr("No program could open the help index %1.\nOpen it with a web browser.").arg(index));
}

void OrvoControl::on_actionPassword_triggered()
{
    bool ok = false;
    const QString text = m_prompts->getText(this, programName(), tr("Please enter password:"),
                                            QLineEdit::Password, QString(), &ok);
    if (!ok)
        return;

    if (AccessCodes::matches(AccessCodes::SpecialMode, text)) {
        ui->actionSpecialMode->setEnabled(true);
    } else if (AccessCodes::matches(AccessCodes::CrateAddress, text)) {
        ui->actionSetCrateAddress->setEnabled(true);
        if (m_cratesDialog) {
            if (QWidget *fanSpeed = m_cratesDialog->findChild<QWidget *>(QStringLiteral("setFanSpeed")))
                fanSpeed->setEnabled(true);
        }
    } else if (AccessCodes::matches(AccessCodes::Expert, text)) {
        ui->actionSetFineAdjustmentOn->setEnabled(true);
        ui->actionSetFineAdjustmentOff->setEnabled(true);
        ui->actionSetAllModulesFineAdjustmentOn->setEnabled(true);
        ui->actionSetAllModulesFineAdjustmentOff->setEnabled(true);
    }
}
