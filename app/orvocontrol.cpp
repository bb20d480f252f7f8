/*
 * The program's main window: the constructor reads the start-up access word, gives the session a
 * module factory, builds the refresh presenter, timers and status-bar labels, and opens the
 * controller through initModuleAccess, which fills the module list and starts the periodic
 * refresh. Reads go through RefreshPresenter, while entries typed into the channel table are
 * range-checked and written through Session::command inside Session::onTarget. Every question,
 * message and input box passes through the OperatorPrompts object, so prompts can be replaced
 * without touching this window. m_started separates the first opening, whose fatal error is left
 * to the caller, from later ones, where the window ends the program. Closing waits while the
 * session's claim is held and, depending on a setting, switches everything off first.
 */
#include "orvocontrol.h"
#include "journalpanel.h"
#include "ui_orvocontrol.h"

#include "controllerbackend.h"
#include "accesscodes.h"
#include "applicationsettings.h"
#include "applogging.h"
#include "basemodule.h"
#include "channelmask.h"
#include "decimalvalue.h"
#include "dialogcrate.h"
#include "modulelistdelegate.h"
#include "operatorprompts.h"
#include "programinfo.h"
#include "refreshpresenter.h"
#include "vmemodule.h"

#include <QBrush>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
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
constexpr int CratePowerOnWait = 5;         // s
constexpr int RefusedEntryMessageTime = 5000;   // ms
constexpr int CommandFailureMessageTime = 60000;   // ms

// Translated on each call rather than once, so a prompt shown after a language change carries the
// translated name.
QString programName()
{
    return QCoreApplication::translate("OrvoControl", ProgramName);
}

} // namespace

// When no prompts object is passed, the production widget prompts are created; m_prompts holds
// whichever one is used, and every dialog below goes through it.
OrvoControl::OrvoControl(QWidget *parent, OperatorPrompts *prompts, const QStringList &arguments)
    : QMainWindow(parent)
    , ui(new Ui::OrvoControl)
    , m_session(new Session(this))
    , m_prompts(prompts ? prompts : new WidgetPrompts)
{
    // setupUi must run before any ui-> access below.
    ui->setupUi(this);

    m_organisationName = QLatin1String(ApplicationSettings::OrganisationName);
    m_applicationName = QLatin1String(ApplicationSettings::ApplicationName);
    // The profile path is simply the user's home directory.
    m_profilePath = QDir::homePath();
    qCDebug(lcApp) << "Using Profile path:" << m_profilePath;

    setWindowTitle(tr("%1 Version %2").arg(QLatin1String(ProgramName), QLatin1String(ProgramVersion)));

    // This can already show a password box, so it relies on m_prompts having been set in the
    // initialiser list.
    applyAccessWord(arguments);

    // The module objects come from this window's (overridable) factory.
    m_session->setModuleFactory([this](VmeController *controller, quint16 baseAddress) {
        return createModule(controller, baseAddress);
    });
    // Custom policies make the table and module list emit customContextMenuRequested, handled by
    // the on_..._customContextMenuRequested slots below.
    ui->table->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->lstModules->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->lstModules->setItemDelegate(new ModuleListDelegate(ui->lstModules));
    // The presenter gets the window's ui, session, dialog set and two status labels, plus a
    // callback that points the dialogs' writes at a serial number. It must exist before
    // initModuleAccess, which calls refreshChannelTable and so the presenter.
    m_refresh = std::make_unique<RefreshPresenter>(this, ui, m_session, &m_dialogs, &m_connectionLabel,
                                                   &m_liveInsertionLabel,
                                                   [this](int serialNumber) { updateWriteTargets(serialNumber); });

    // Ticks at Session::RefreshInterval to refresh the table; it is started only once modules have
    // been opened.
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(Session::RefreshInterval);
    connect(m_refreshTimer, &QTimer::timeout, this, &OrvoControl::refreshChannelTable);
    // Reads that were under way when the modules were replaced are dropped.
    connect(m_session->refreshThread(), &RefreshThread::discarded, this, [this]() { m_refresh->discarded(); });
    // Drives autoTimerUpdate every 30 s; nothing in the constructor starts it.
    m_autoTimer = new QTimer(this);
    m_autoTimer->setInterval(AutoTimerInterval);
    connect(m_autoTimer, &QTimer::timeout, this, &OrvoControl::autoTimerUpdate);

    ui->table->setFocus();
    // The edit start and end signals record which module an edit belongs to, so
    // tableCellDataChanged can send the value there.
    connect(ui->table, &ChannelTable::cellDataChanged, this, &OrvoControl::tableCellDataChanged);
    connect(ui->table, &ChannelTable::editStarted, this, &OrvoControl::tableEditStarted);
    connect(ui->table, &ChannelTable::editEnded, this, &OrvoControl::tableEditEnded);

    ui->actionAutomatic->setVisible(true);
    // The script console is there for those who turn it on in the settings.
    ui->actionScript->setVisible(ApplicationSettings::open()
                                         .value(QLatin1String(ApplicationSettings::ScriptConsole), false).toBool());
    // The OPC server has crates and a live-insertion mode, an MPOD crate has
    // itself and a network address; neither has a VME bridge to choose.
    const BackendDescriptor &backend = ControllerBackendSetting::selectedDescriptor();
    ui->actionCrates->setVisible(backend.crates);
    ui->actionSetLiveInsertion->setVisible(backend.liveInsertion);
    ui->actionSetCrateAddress->setVisible(backend.crateAddress);
    ui->actionController->setEnabled(backend.choosesBridge);

    // Until modules are found, nothing offers to command them.
    setModuleActionsEnabled(false);

    // Object names let the labels be looked up by name with findChild.
    m_liveInsertionLabel.setObjectName(QStringLiteral("liveInsertionLabel"));
    m_messageLabel.setObjectName(QStringLiteral("messageLabel"));
    m_connectionLabel.setObjectName(QStringLiteral("connectionLabel"));
    // Permanent widgets are placed on the right of the status bar in the order they are added.
    statusBar()->addPermanentWidget(&m_liveInsertionLabel);
    statusBar()->addPermanentWidget(&m_messageLabel);
    statusBar()->addPermanentWidget(&m_connectionLabel);

    // Single-shot: once started, it clears the message label 60 s later, so a failure text stays
    // visible for a minute.
    m_commandFailureTimer = new QTimer(this);
    m_commandFailureTimer->setSingleShot(true);
    m_commandFailureTimer->setInterval(CommandFailureMessageTime);
    connect(m_commandFailureTimer, &QTimer::timeout, &m_messageLabel, &QLabel::clear);
    // A failed command and a switch-off the check did not take are both shown by the same slot.
    connect(m_session, &Session::commandFailed, this, &OrvoControl::showCommandFailure);
    connect(&m_session->switchOffCheck(), &SwitchOffCheck::notTaken, this, &OrvoControl::showCommandFailure);

    // Every write of the session's modules is journaled from here on.
    m_journalPanel = new JournalPanel(this, m_session, m_prompts.get(), ui->menuHelp->menuAction());

    // Runs while m_started is still false, so a fatal error here is only stored in m_fatalError
    // and not shown or acted on by the window.
    initModuleAccess();
    m_started = true;
}

// The timers go first so no tick reaches a session that is being deleted.
OrvoControl::~OrvoControl()
{
    delete m_refreshTimer;
    m_refreshTimer = nullptr;
    delete m_autoTimer;
    m_autoTimer = nullptr;

    // A running script ends before the modules it calls go.
    endScripting();

    // Modules, crates and controller go with the session.
    delete m_session;
    m_session = nullptr;

    // The dialogs are deleted only after the session they read from.
    m_dialogs.deleteAll();

    delete ui;
}

// Null-checked because the destructor deletes and clears the timer pointer.
bool OrvoControl::refreshTimerActive() const
{
    return m_refreshTimer && m_refreshTimer->isActive();
}

bool OrvoControl::refreshPending() const
{
    // Counts as pending while the presenter waits for an answer or the refresh thread still has
    // reads outstanding.
    return m_refresh->pending() || m_session->refreshThread()->outstanding() > 0;
}

// These four forward to the presenter; refreshChannelTable is also the refresh timer's slot.
void OrvoControl::refreshChannelTable()
{
    m_refresh->refreshChannelTable();
}

void OrvoControl::refreshCrateData()
{
    m_refresh->refreshCrateData();
}

void OrvoControl::refreshModule()
{
    m_refresh->refreshModule();
}

void OrvoControl::refreshOverview()
{
    m_refresh->refreshOverview();
}

bool OrvoControl::autoTimerActive() const
{
    return m_autoTimer && m_autoTimer->isActive();
}

// The default factory makes one VmeModule per base address the session finds.
BaseModule *OrvoControl::createModule(VmeController *controller, quint16 baseAddress)
{
    return new VmeModule(controller, baseAddress);
}

// The start-up access word: the first argument, or, so that it never shows
// in the process list, asked for ("--ask-access-word") or read from the
// first line of a file ("--access-word-file FILE").
void OrvoControl::applyAccessWord(const QStringList &arguments)
{
    // With no arguments the special mode simply stays disabled.
    if (arguments.isEmpty())
        return;
    const QString first = arguments.first();
    const QLatin1String fileOption("--access-word-file");
    QString word;
    if (first == QLatin1String("--ask-access-word")) {
        bool ok = false;
        word = m_prompts->getText(this, programName(), tr("Please enter the access word:"), QLineEdit::Password,
                                  QString(), &ok);
        if (!ok)
            return;
    } else if (first == fileOption || first.startsWith(fileOption + QLatin1Char('='))) {
        // Two forms: "--access-word-file FILE" takes the next argument (empty when there is none,
        // which the check below refuses), and "--access-word-file=FILE" takes the text after '=':
        // the option is 18 characters, so mid(19) starts just past the '='.
        const QString fileName = first == fileOption ? arguments.value(1) : first.mid(fileOption.size() + 1);
        // A small regular file only: a pipe would hold the start-up.
        constexpr qint64 MaximumSize = 4096;
        const QFileInfo info(fileName);
        QFile file(fileName);
        // isFile refuses directories and special files, and the size check refuses anything over
        // 4096 bytes before the file is opened.
        if (fileName.isEmpty() || !info.isFile() || info.size() > MaximumSize || !file.open(QIODevice::ReadOnly)) {
            m_prompts->warning(this, programName(),
                               tr("The access word file '%1' is not a readable file of at most %2 bytes; "
                                  "the special mode stays locked.").arg(fileName).arg(MaximumSize));
            return;
        }
        // Only the first line is read, and both '\n' and '\r' are removed so a file with Windows
        // line ends gives the same word.
        word = QString::fromUtf8(file.readLine(MaximumSize)).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    } else {
        // Any other first argument is taken as the access word itself.
        word = first;
    }
    // A word that does not match leaves special mode disabled, with no message.
    if (AccessCodes::matches(AccessCodes::AccessWord, word))
        ui->actionSpecialMode->setEnabled(true);
}

// The list holds menu actions too, so whole submenus (Module, Channel and both load-module menus)
// are greyed together with their entries.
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

    // Enabling also turns on the crates action and the System menu; disabling leaves those two as
    // they are.
    if (enabled) {
        ui->actionCrates->setEnabled(true);
        ui->menuSystem->menuAction()->setEnabled(true);
    }
}

// ---------------------------------------------------------------------------
// Controller selection and module discovery

void OrvoControl::initModuleAccess()
{
    // The modules an edit could belong to are replaced.
    ui->table->discardEdit();
    // The old module list and table are cleared before opening, so no value of a previous
    // controller stays on screen.
    m_messageLabel.clear();
    m_connectionLabel.clear();
    ui->lblConnect->clear();
    ui->lstModules->clear();
    ui->table->clearContents();
    ui->table->setRowCount(0);

    m_connectionLabel.setText(tr("Connecting to VME controller..."));

    // The fatal error is looked at before the open result: it wins whether or not the open
    // succeeded.
    const bool opened = m_session->open();
    m_fatalError = m_session->fatalError();
    if (!m_fatalError.isEmpty()) {
        // No module is left to read or command.
        m_refreshTimer->stop();
        // Both the refresh and the module commands stop, since no module is left.
        setModuleActionsEnabled(false);
        // At start-up main shows the error and ends the program; later (another
        // controller chosen, a crate switched on) the window does.
        if (m_started) {
            showFatalError();
            // exit(1) leaves the event loop with exit code 1.
            QCoreApplication::exit(1);
        }
        return;
    }
    if (opened) {
        // On success the label shows the session's connection description instead of the
        // connecting text.
        m_connectionLabel.setText(m_session->connectionInfo());
        const QList<BaseModule *> &modules = m_session->modules();
        for (BaseModule *module : modules) {
            QString address;
            int serial = 0;
            // The address and serial are read inside onModule; each list entry shows them on two
            // lines, address first.
            m_session->onModule(module, [&](BaseModule &target) {
                address = target.address();
                serial = target.serialNumber();
            });
            ui->lstModules->addItem(tr("%1\n%2").arg(address).arg(serial));
        }
        // The count is that of the session's modules, which may be zero.
        ui->connectedModules->setText(tr("%1 Modules found.").arg(modules.size()));
        // Changing the current row raises on_lstModules_currentRowChanged, which selects the
        // module in the session.
        ui->lstModules->setCurrentRow(0);
        // Module actions are only offered when at least one module was found.
        setModuleActionsEnabled(!modules.isEmpty());
        m_refreshTimer->start();
        // The first tick does not wait for the timer.
        refreshChannelTable();
    } else if (ControllerBackendSetting::selected() == ControllerBackend::Mqtt) {
        // No USB here: the broker, the site or the login is what to look at.
        const QString error = m_session->controllerError();
        m_prompts->warning(this, programName(), tr("Can not connect to the site through the MQTT broker:\n%1").arg(error));
        // The label shows rich text, so the broker's error is HTML-escaped before it is shown in
        // red.
        m_connectionLabel.setText(QStringLiteral("<font color=\"red\">") + error.toHtmlEscaped());
    } else {
        // Any other backend that fails to open gets the USB advice and the controller's name.
        const QString controllerName = m_session->controllerName();
        m_prompts->warning(this, programName(),
                           tr("Can not init VME controller %1!\nMaybe there is no controller connected via USB?\n\n"
                              "You can try resetting the crate and replugging the USB cord\n"
                              "and then select menu File --> Select VME Controller --> Yes.").arg(controllerName));
        m_connectionLabel.setText(QStringLiteral("<font color=\"red\">")
                                  + tr("Not connected to VME controller %1!").arg(controllerName));
    }
}

void OrvoControl::showFatalError()
{
    // An empty error shows nothing, so calling this without a fatal error is harmless.
    if (!m_fatalError.isEmpty())
        m_prompts->critical(this, programName(), m_fatalError);
}

void OrvoControl::on_actionController_triggered()
{
    // The previous timer state is restored only when the operator cancels; after a choice,
    // initModuleAccess decides whether to refresh.
    const bool wasActive = m_refreshTimer->isActive();
    m_refreshTimer->stop();

    const QString stored = ApplicationSettings::vmeController();
    const QString vmUsbEntry = tr("Wiener VM-USB");
    const QString v1718Entry = tr("CAEN V1718");
    const QStringList entries = { vmUsbEntry, v1718Entry };
    // A stored V1718 choice preselects the second entry; any other stored value preselects the
    // first.
    const int current = stored == QLatin1String(ApplicationSettings::ControllerV1718) ? 1 : 0;

    bool ok = false;
    const QString choice = m_prompts->getItem(this, programName(),
                                              tr("Please select the VME controller to connect to:"),
                                              entries, current, false, &ok);
    // The list is not editable, so an accepted choice is always one of the two entries.
    if (ok && !choice.isEmpty()) {
        const char *value = choice == v1718Entry ? ApplicationSettings::ControllerV1718
                                                 : ApplicationSettings::ControllerVmUsb;
        QString fileName;
        // A choice that could not be saved is still used: the warning names the file and the
        // controller is opened again anyway.
        if (!ApplicationSettings::setVmeController(QLatin1String(value), &fileName))
            m_prompts->warning(this, programName(),
                               tr("The controller choice could not be saved in %1.\n"
                                  "It holds until the program ends.").arg(QDir::toNativeSeparators(fileName)));
        initModuleAccess();
    } else if (wasActive) {
        m_refreshTimer->start();
    }
}

// When the session refuses the switch, no message or bus check follows.
void OrvoControl::setCratePowerOn(int serialNumber, bool setOn)
{
    if (!m_session->setCratePowerOn(serialNumber, setOn))
        return;
    // Only switching on waits; switching off goes straight to the bus check below.
    if (setOn) {
        const QString waiting = QStringLiteral("<font color=\"yellow\"><b>")
                + tr("Waiting %1 seconds for Crate to switch on...").arg(CratePowerOnWait);
        m_messageLabel.setText(waiting);
        // The timer captures the waiting text so it clears the label only while that text is still
        // shown, and a newer message stays.
        QTimer::singleShot(CratePowerOnWait * 1000, this, [this, waiting] {
            // An MPOD crate's slots are looked at again (they may hold other
            // modules now). The OPC server lists every module of every crate
            // whether on or off: the crate's modules answer again by
            // themselves, and the other crates' modules are left alone.
            if (ControllerBackendSetting::selectedDescriptor().searchAfterCratePowerOn)
                initModuleAccess();
            else if (m_messageLabel.text() == waiting)
                m_messageLabel.clear();
        });
    }
    // Which modules answer now, at once rather than at the next second: the
    // modules of a crate switched off are marked and, if current, greyed.
    m_refresh->showBusCheck(m_session->readBus(m_session->planBusCheckNow()));
}

// The fan speed goes straight to the session, with no check here.
void OrvoControl::setCrateFanSpeed(int serialNumber, int fanSpeed)
{
    m_session->setCrateFanSpeed(serialNumber, fanSpeed);
}

void OrvoControl::on_lstModules_currentRowChanged(int currentRow)
{
    // An entry being typed belongs to the module shown so far.
    ui->table->commitEdit();
    // The session answers whether the row's module is connected, whether the selection changed,
    // and its serial number.
    const Session::SelectResult selected = m_session->selectModule(currentRow);
    // A row of -1 (list cleared) or past the last module changes nothing more.
    if (currentRow >= 0 && currentRow < m_session->modules().size()) {
        if (!selected.connected) {
            // For a module that does not answer, the table is emptied rather than left with
            // another module's values.
            ui->table->clearContents();
        } else if (selected.changed) {
            // The channel signal follows the module signal, so listeners learn the module before
            // the channel row in it.
            emit currentModuleChanged(selected.serialNumber);
            emit currentChannelChanged(selected.serialNumber, ui->table->currentRow());
        }
        // What the dialogs show was read for the module shown before.
        updateWriteTargets(selected.serialNumber);
    }
    ui->table->setFocus();
}

void OrvoControl::on_actionSelectModule_triggered()
{
    // With no modules, last is -1 and nothing is asked.
    const int last = int(m_session->modules().size()) - 1;
    if (last < 0)
        return;
    bool ok = false;
    // The box is held to 0...last and starts at the current module.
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
    // Wraps around: with 4 modules, going back from index 0 gives -1 and so row 3.
    const int row = m_session->currentIndex() - 1;
    ui->lstModules->setCurrentRow(row < 0 ? count - 1 : row);
}

void OrvoControl::on_actionNextModule_triggered()
{
    const int count = int(m_session->modules().size());
    if (count == 0)
        return;
    // Wraps around: with 4 modules, going on from index 3 gives 4 and so row 0.
    const int row = m_session->currentIndex() + 1;
    ui->lstModules->setCurrentRow(row >= count ? 0 : row);
}

// ---------------------------------------------------------------------------
// Channel table

// An entry typed into the table goes to the module whose table it was typed
// in, even when another module is shown by the time it is committed, and
// nowhere when that module is gone. An entry that comes without an edit (a
// script) goes to the current module.
void OrvoControl::tableCellDataChanged(int row, int column, QString text)
{
    // Only the voltage and current set columns are written; edits in any other column are ignored.
    const bool voltage = column == ChannelTable::ColumnVoltageSet;
    if (!voltage && column != ChannelTable::ColumnCurrentSet)
        return;
    // The pending edit's module and target are taken, then reset before any early return, so a
    // refused entry leaves nothing for the next change.
    BaseModule *target = m_editPending ? m_editModule.data() : currentModule();
    const WriteTarget typedIn = m_editPending ? m_editTarget : m_session->currentTarget(-1);
    m_editPending = false;
    m_editModule = nullptr;
    m_editTarget = WriteTarget();

    double value = 0;
    // The text is parsed with the table's locale, so the decimal separator is the one the table
    // showed.
    if (!operatorNumber(text, ui->table->locale(), &value)) {
        // Refused where the operator looks, never dropped in silence.
        if (target && target == currentModule())
            ui->table->flashRefusedCell(row, column);
        statusBar()->showMessage(tr("\"%1\" is not a number: nothing was written.").arg(text.trimmed()),
                                 RefusedEntryMessageTime);
        return;
    }
    // The value is in the units the table showed when the edit began, and
    // within the channel's range in them, or it is not written.
    const Quantity quantity = voltage ? Quantity::Voltage : Quantity::Current;
    QString refused;
    // onTarget runs the lambda only while the target still matches what was shown when the edit
    // began; the range check and the write happen together inside it.
    const bool holds = m_session->onTarget(target, typedIn, [&](BaseModule &shown) {
        // An empty answer means the value is within the channel's range; otherwise it holds the
        // reason for refusing.
        refused = SetValueRule::checkChannel(shown, quantity, row, value);
        if (!refused.isEmpty())
            return;
        // The write goes through the session as a named command for the one channel in the mask,
        // with the value narrowed to float.
        m_session->command(&shown, voltage ? tr("Set Voltage") : tr("Set Current"), ChannelMask::of(row),
                           [&](BaseModule &module) {
            if (voltage)
                module.setChannelVoltageSet(row, float(value));
            else
                module.setChannelCurrentSet(row, float(value));
        });
    });
    // A false answer with a target means the module no longer matches; with no target at all
    // nothing is written and nothing is reported.
    if (!holds && target)
        refused = targetChangedText(row);
    if (refused.isEmpty())
        return;
    // The cell flashes only when the module it was typed for is still the one shown.
    if (target && target == currentModule())
        ui->table->flashRefusedCell(row, column);
    // The refusal goes to the status bar only, with no message box.
    reportRefused(refused, false);
}

// An empty text means nothing was refused, so nothing is shown.
void OrvoControl::reportRefused(const QString &text, bool messageBox)
{
    if (text.isEmpty())
        return;
    statusBar()->showMessage(text, RefusedEntryMessageTime);
    if (messageBox)
        m_prompts->warning(this, programName(), text);
}

void OrvoControl::tableEditStarted()
{
    // Records the module and write target at edit start, so a commit after the shown module
    // changes still reaches the right module.
    m_editPending = true;
    m_editModule = currentModule();
    m_editTarget = m_session->currentTarget(-1);
}

void OrvoControl::tableEditEnded()
{
    m_editPending = false;
    m_editModule = nullptr;
    m_editTarget = WriteTarget();
}

void OrvoControl::on_table_itemSelectionChanged()
{
    followCurrentRow();
}

// The current row moves without the selection too (Ctrl+arrow keys, a click
// with Ctrl held): the channel dialogs name and write the current row, so they
// follow it at once, not at the next refresh.
void OrvoControl::on_table_currentCellChanged(int currentRow, int currentColumn, int previousRow, int previousColumn)
{
    Q_UNUSED(currentRow)
    Q_UNUSED(currentColumn)
    Q_UNUSED(previousRow)
    Q_UNUSED(previousColumn)
    followCurrentRow();
}

void OrvoControl::followCurrentRow()
{
    // The label follows every call, but the rest runs only when the row really moved, since both
    // the selection and current-cell signals can bring the same row.
    const int row = ui->table->currentRow();
    ui->lblChannel->setText(tr("Channel %1 selected").arg(row));
    if (row == m_lastSelectedRow)
        return;
    m_lastSelectedRow = row;
    int serial = 0;
    bool loadModule = false;
    // found is false when there is no current module; then no signal or write follows.
    const bool found = m_session->onCurrentModule([&](BaseModule &module) {
        serial = module.serialNumber();
        loadModule = module.has(BaseModule::MeasurementSwitches);
    });
    if (!found)
        return;
    emit currentChannelChanged(serial, row);
    updateWriteTargets(serial);
    // With automatic switching on, a module with measurement switches enables both measurements of
    // the newly chosen channel.
    if (ui->actionAutoSwitchMeasurement->isChecked() && loadModule)
        m_session->onCurrentModule([row](BaseModule &module) { module.setChannelBothMeasurementsEnabled(row, true); });
}

static QAction *addMenuTitle(QMenu *menu, const QString &text)
{
    // The title is a disabled bold entry followed by a separator, so it reads as a heading and
    // cannot be triggered.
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
    // The entry triggers the action; its enabled state is copied once, when the menu is built.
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
        loadModule = module.has(BaseModule::MeasurementSwitches);
    });
    // Modules with measurement switches get measurement, multiplex and resistor entries; others
    // get the set, on/off, emergency and event entries.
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
        // Status / Control works on one channel, so it is greyed while several are selected.
        statusControl->setEnabled(statusControl->isEnabled() && !multiple);
    }
    // exec blocks until an entry is chosen or the menu is dismissed.
    menu.exec(QCursor::pos());
}

// ---------------------------------------------------------------------------
// Window: close, context menus, help, password

void OrvoControl::closeEvent(QCloseEvent *event)
{
    // Ended now, a firmware update would leave its module in special mode,
    // halfway through writing its flash.
    if (m_session->claim().holder() == Procedure::FirmwareUpdate) {
        m_prompts->information(this, programName(),
                               tr("A firmware update is running. The window stays open until it has ended, so "
                                  "that the module is not left in special mode halfway through the update."));
        event->ignore();
        return;
    }
    // A profile write or a service procedure ends on its own; the window stays until then.
    if (m_session->claim().held()) {
        event->ignore();
        return;
    }
    // Without a stored setting, the operator is asked.
    const int behavior = ApplicationSettings::open()
            .value(QLatin1String(ApplicationSettings::CloseBehavior), ApplicationSettings::AskOnClose).toInt();
    // The refresh stops before any question, so no read runs while the box is open; it restarts
    // only when the close is cancelled.
    m_refreshTimer->stop();

    // Leave on: the script is stopped and the channels are left as they are.
    if (behavior == ApplicationSettings::LeaveOnOnClose) {
        stopScript();
        event->accept();
        return;
    }
    // The question is asked only with modules present; with none, the code falls through to the
    // switch-off below.
    if (behavior == ApplicationSettings::AskOnClose && !m_session->modules().isEmpty()) {
        const QMessageBox::StandardButton answer =
                m_prompts->question(this, programName(), tr("Ramp down all high voltages?"),
                                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::No) {
            stopScript();
            event->accept();
            return;
        }
        // Cancel, or any answer other than Yes, keeps the window open and restarts the refresh.
        if (answer != QMessageBox::Yes) {
            m_refreshTimer->start();
            event->ignore();
            return;
        }
    }
    // No script may switch a channel on again once they are off.
    stopScript();
    // Reached after a Yes, or under any setting other than leave-on and ask.
    m_session->switchEverythingOff();
    event->accept();
}

void OrvoControl::changeEvent(QEvent *event)
{
    // The base class is called first so the usual handling of every change event still happens.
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
    // The labels' texts are saved by position because retranslateUi resets them to the form's
    // design texts.
    QStringList texts;
    for (const QLabel *label : valueLabels)
        texts.append(label->text());
    ui->retranslateUi(this);
    for (int i = 0; i < valueLabels.size(); ++i)
        valueLabels.at(i)->setText(texts.at(i));
    // The title is not part of the form, so it is rebuilt with the new language here.
    setWindowTitle(tr("%1 Version %2").arg(QLatin1String(ProgramName), QLatin1String(ProgramVersion)));
}

// The window's own context menu holds the current-module entries; each is offered only while its
// action is enabled.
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

// The module list's menu holds the entries that act on all modules.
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
    // close() goes through closeEvent, so the firmware-update and switch-off rules apply to Quit
    // as well.
    close();
}

// Left empty on purpose: triggering the action does nothing.
void OrvoControl::on_actionSystemReset_triggered()
{
    // The bus reset is not offered: asserting SYSRESET would restart every module in the crate.
}

void OrvoControl::on_actionAbout_triggered()
{
    // The about box shows the translated program name and the version.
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
    // The help path is built from the current working directory, so it depends on where the
    // program was started.
    const QString index = QDir::currentPath() + QLatin1String("/documentation/index.html");
    // A missing file and a file no program would open get different warnings.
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
    // A cancelled box does nothing.
    if (!ok)
        return;

    // The codes are tried in order and the first match wins; a word matching none is ignored with
    // no message.
    if (AccessCodes::matches(AccessCodes::SpecialMode, text)) {
        ui->actionSpecialMode->setEnabled(true);
    } else if (AccessCodes::matches(AccessCodes::CrateAddress, text)) {
        ui->actionSetCrateAddress->setEnabled(true);
        // The crates dialog may not exist yet; when it does, its fan-speed control is found by
        // object name and enabled too.
        if (m_dialogs.crates) {
            if (QWidget *fanSpeed = m_dialogs.crates->findChild<QWidget *>(QStringLiteral("setFanSpeed")))
                fanSpeed->setEnabled(true);
        }
    } else if (AccessCodes::matches(AccessCodes::Expert, text)) {
        // The expert code enables fine adjustment for the current module and for all modules.
        ui->actionSetFineAdjustmentOn->setEnabled(true);
        ui->actionSetFineAdjustmentOff->setEnabled(true);
        ui->actionSetAllModulesFineAdjustmentOn->setEnabled(true);
        ui->actionSetAllModulesFineAdjustmentOff->setEnabled(true);
    }
}
