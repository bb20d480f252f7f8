#include "orvocontrol.h"
#include "ui_orvocontrol.h"

#include "basecontroller.h"
#include "basecrate.h"
#include "basemodule.h"
#include "brixmodulestatusbits.h"
#include "controllerfatalerror.h"
#include "ipv4inputdialog.h"
#include "snmpcontroller.h"
#include "snmpcrate.h"
#include "snmpmodule.h"
#include "operatorprompts.h"
#include "vmecontroller.h"
#include "vmemodule.h"
#include "v1718.h"
#include "vmusb.h"

#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QLocale>
#include <QMenu>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QtMath>

#include <charconv>
#include <cstdlib>

namespace {

const char ProgramName[] = "orvo VME Control";
const char ProgramVersion[] = "1.0.8.7";
const char OrganisationName[] = "Orvotronik";
const char ApplicationName[] = "orvocontrol";

const char SettingVmeController[] = "VmeController";
const char SettingIpAddress[] = "IpAddress";
const char SettingControllerBackend[] = "ControllerBackend";
const char BackendSnmp[] = "SNMP";
const char SettingCloseBehavior[] = "CloseBehavior";

const char ControllerVmUsb[] = "VM-USB";
const char ControllerV1718[] = "V1718";

// The access codes are kept as SHA-256 hashes in the settings; the defaults
// below are the hashes of the codes the modules were delivered with.
const char SettingSpecialModePasswordHash[] = "SpecialModePasswordHash";
const char SettingCrateAddressPasswordHash[] = "CrateAddressPasswordHash";
const char SettingExpertPasswordHash[] = "ExpertPasswordHash";
const char SettingAccessWordHash[] = "AccessWordHash";
const char DefaultSpecialModePasswordHash[] = "ed98a9b5db9b57ae93c006b3f9881fcc741f2c03572f754599cd108ca03b56d8";
const char DefaultCrateAddressPasswordHash[] = "1629154d1efac5fdb24ed1db5a6f071fbfe6f6f6bb497ad709aaac3dedd823c6";
const char DefaultExpertPasswordHash[] = "ee569e0d9e5615887f51c960d25f482ac339b6d929694cf53690678647e813ba";
const char DefaultAccessWordHash[] = "280f8bb8c43d532f389ef0e2a5321220b0782b065205dcdfcb8d8f02ed5115b9";

// Bus scan: the 64 A16 base addresses a module can be jumpered to.
constexpr quint32 ScanFirstAddress = 0x0000;
constexpr quint32 ScanStep = 0x0400;
constexpr quint32 ScanEnd = 0x10000;
constexpr int DeviceClassTxj01 = 20;
constexpr int DeviceClassTxj02 = 29;

constexpr int RefreshInterval = 200;        // ms, one tick
constexpr int AutoTimerInterval = 30000;    // ms, automatic stepping
constexpr int ModuleRefreshTicks = 10;      // module refresh after the 11th tick
constexpr int DeferredCallDelay = 20;       // ms
constexpr int CratePowerOnWait = 5;         // s
constexpr int CrateAddressWait = 5;         // s: the crate restarts its network interface

// Module status bits read by the refresh.
constexpr quint32 ModuleStatusHardwareNominalAccess = 0x0004;
constexpr quint32 ModuleStatusSpecialMode = 0x0040;

// Channel status bits that rate a channel in the overview.
constexpr quint32 ChannelStatusErrorMask = 0x3020;   // isEMCY, isEINH, isTRIP
constexpr quint32 ChannelStatusRamp = 0x0010;        // isRAMP
constexpr quint32 ChannelStatusOn = 0x0008;          // isON

constexpr quint32 AllChannels = 0xFFFFFFFF;

const char LoadModuleType[] = "TXH01";
const char DecoderModuleType[] = "TXJ02";

QSettings applicationSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope,
                     QLatin1String(OrganisationName), QLatin1String(ApplicationName));
}

// True when the text hashes to the stored access-code hash. The text itself is
// neither kept nor logged.
bool matchesAccessCode(const QString &text, const char *key, const char *defaultHash)
{
    const QByteArray stored = applicationSettings()
            .value(QLatin1String(key), QLatin1String(defaultHash)).toString().trimmed().toLatin1().toLower();
    const QByteArray entered = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
    return !stored.isEmpty() && entered == stored;
}

// A ramp speed in the shortest general form of the float itself, so that
// 0.1234567 %/s is shown in full and 1.2 does not turn into 1.2000000476837158.
QString rampSpeedText(float speed)
{
    return QCoreApplication::translate("OrvoControl", "%1 %/s")
            .arg(OrvoControl::decimalValue(speed), 0, 'g', QLocale::FloatingPointShortest);
}

QString programName()
{
    return QCoreApplication::translate("OrvoControl", ProgramName);
}

} // namespace

OrvoControl::OrvoControl(QWidget *parent, OperatorPrompts *prompts, const QStringList &arguments)
    : QMainWindow(parent)
    , ui(new Ui::OrvoControl)
    , m_prompts(prompts ? prompts : new WidgetPrompts)
{
    ui->setupUi(this);

    m_organisationName = QLatin1String(OrganisationName);
    m_applicationName = QLatin1String(ApplicationName);
    m_profilePath = QDir::homePath();
    qDebug() << "Using Profile path:" << m_profilePath;

    setWindowTitle(tr("%1 Version %2").arg(QLatin1String(ProgramName), QLatin1String(ProgramVersion)));

    applyAccessWord(arguments);

    m_currentModule = 0;
    m_moduleRefreshDue = 0;
    ui->table->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->lstModules->setContextMenuPolicy(Qt::CustomContextMenu);

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(RefreshInterval);
    connect(m_refreshTimer, &QTimer::timeout, this, &OrvoControl::refreshChannelTable);
    // The automatic voltage stepping connects to this timer's timeout.
    m_autoTimer = new QTimer(this);
    m_autoTimer->setInterval(AutoTimerInterval);

    ui->table->setFocus();
    connect(ui->table, &ChannelTable::cellDataChanged, this, &OrvoControl::tableCellDataChanged);

    ui->actionAutomatic->setVisible(true);
    ui->actionCrates->setVisible(false);
    ui->actionSetCrateAddress->setVisible(false);
    ui->actionSetLiveInsertion->setVisible(false);
    // An MPOD crate has crates and a crate address, and no VME bridge to choose.
    if (applicationSettings().value(QLatin1String(SettingControllerBackend)).toString()
            == QLatin1String(BackendSnmp)) {
        ui->actionSetCrateAddress->setVisible(true);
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

    deleteModules();
    deleteCrates();
    delete m_controller;
    m_controller = nullptr;

    const QList<QPointer<QWidget>> dialogs = {
        m_suppliesDialog, m_channelControlDialog, m_moduleControlDialog, m_boundsDialog,
        m_variableGroupsDialog, m_factoryDialog, m_specialModeDialog, m_interlockOutDialog,
        m_writeProfileLogDialog, m_statisticDialog
    };
    for (const QPointer<QWidget> &dialog : dialogs)
        delete dialog.data();

    delete ui;
}

BaseModule *OrvoControl::currentModule() const
{
    if (m_currentModule < 0 || m_currentModule >= m_modules.size())
        return nullptr;
    return m_modules.at(m_currentModule);
}

bool OrvoControl::refreshTimerActive() const
{
    return m_refreshTimer && m_refreshTimer->isActive();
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
    if (!arguments.isEmpty() && matchesAccessCode(arguments.first(), SettingAccessWordHash, DefaultAccessWordHash))
        ui->actionSpecialMode->setEnabled(true);
}

double OrvoControl::decimalValue(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

bool OrvoControl::dialogVisible(const QWidget *dialog)
{
    return dialog && dialog->isVisible();
}

void OrvoControl::deleteModules()
{
    qDeleteAll(m_modules);
    m_modules.clear();
}

void OrvoControl::deleteCrates()
{
    qDeleteAll(m_crates);
    m_crates.clear();
}

BaseCrate *OrvoControl::findCrate(int serialNumber) const
{
    for (int i = m_crates.size() - 1; i >= 0; --i) {
        if (m_crates.at(i)->serialNumber() == serialNumber)
            return m_crates.at(i);
    }
    return nullptr;
}

void OrvoControl::setModuleActionsEnabled(bool enabled)
{
    const QList<QAction *> actions = {
        ui->actionStatistic, ui->actionModuleOverview,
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

void OrvoControl::setModuleStatusLine(int index, const QString &statusLine)
{
    QListWidgetItem *item = ui->lstModules->item(index);
    BaseModule *module = m_modules.value(index);
    if (!item || !module)
        return;
    item->setText(tr("%1\n%2").arg(module->address(), statusLine));
}

// ---------------------------------------------------------------------------
// Controller selection and module discovery

void OrvoControl::initModuleAccess()
{
    deleteModules();
    deleteCrates();
    delete m_controller;
    m_controller = nullptr;

    m_messageLabel.clear();
    m_connectionLabel.clear();
    ui->lblConnect->clear();
    ui->lstModules->clear();
    ui->table->clearContents();
    ui->table->setRowCount(0);

    m_connectionLabel.setText(tr("Connecting to VME controller..."));

    if (applicationSettings().value(QLatin1String(SettingControllerBackend)).toString()
            == QLatin1String(BackendSnmp)) {
        connectMpodCrate();
        return;
    }

    VmeController *controller = nullptr;
    if (applicationSettings().value(QLatin1String(SettingVmeController), QLatin1String(ControllerVmUsb)).toString()
            == QLatin1String(ControllerV1718))
        controller = new V1718;
    else
        controller = new VmUsb;
    m_controller = controller;
    const QString controllerName = m_controller->name();

    if (m_controller->connected()) {
        m_connectionLabel.setText(m_controller->connectionInfo());

        for (quint32 address = ScanFirstAddress; address < ScanEnd; address += ScanStep) {
            VmeModule probe(controller, quint16(address));
            const int deviceClass = probe.deviceClass();
            if (deviceClass != DeviceClassTxj01 && deviceClass != DeviceClassTxj02)
                continue;
            BaseModule *module = createModule(controller, quint16(address));
            // A fresh VME module object spends its first register call on
            // detecting its layout and answers 0; detect before asking it.
            if (auto *vmeModule = qobject_cast<VmeModule *>(module))
                vmeModule->deviceClass();
            m_modules.append(module);
            ui->lstModules->addItem(tr("%1\n%2").arg(module->address()).arg(module->serialNumber()));
        }

        ui->connectedModules->setText(tr("%1 Modules found.").arg(m_modules.size()));
        ui->lstModules->setCurrentRow(0);
        setModuleActionsEnabled(!m_modules.isEmpty());
        m_refreshTimer->start();
    } else {
        m_prompts->warning(this, programName(),
                           tr("Can not init VME controller %1!\nMaybe there is no controller connected via USB?\n\n"
                              "You can try resetting the crate and replugging the USB cord\n"
                              "and then select menu File --> Select VME Controller --> Yes.").arg(controllerName));
        m_connectionLabel.setText(QStringLiteral("<font color=\"red\">")
                                  + tr("Not connected to VME controller %1!").arg(controllerName));
        // The current module index always designates a module object.
        m_modules.append(createModule(controller, 0));
        m_currentModule = 0;
    }
}

// An MPOD crate on the network at the stored crate address: its HV modules
// by slot, and the crate itself.
void OrvoControl::connectMpodCrate()
{
    auto *controller = new SnmpController;
    m_controller = controller;
    const QString controllerName = m_controller->name();
    controller->connectToHost(applicationSettings().value(QLatin1String(SettingIpAddress)).toString());

    if (m_controller->connected()) {
        m_connectionLabel.setText(m_controller->connectionInfo());
        for (int slot = 0; slot < SnmpModule::CrateSlots; ++slot) {
            auto *module = new SnmpModule(controller, slot);
            if (!module->connected()) {
                delete module;
                continue;
            }
            m_modules.append(module);
            ui->lstModules->addItem(tr("%1\n%2").arg(module->address()).arg(module->serialNumber()));
        }
        m_crates.append(new SnmpCrate(controller));

        ui->connectedModules->setText(tr("%1 Modules found.").arg(m_modules.size()));
        ui->lstModules->setCurrentRow(0);
        setModuleActionsEnabled(!m_modules.isEmpty());
        m_refreshTimer->start();
    } else {
        m_prompts->warning(this, programName(),
                           tr("Can not init VME controller %1!\nMaybe there is no controller connected via USB?\n\n"
                              "You can try resetting the crate and replugging the USB cord\n"
                              "and then select menu File --> Select VME Controller --> Yes.").arg(controllerName));
        m_connectionLabel.setText(QStringLiteral("<font color=\"red\">")
                                  + tr("Not connected to VME controller %1!").arg(controllerName));
        m_modules.append(new SnmpModule(controller, 0));
        m_currentModule = 0;
    }
}

void OrvoControl::on_actionController_triggered()
{
    const bool wasActive = m_refreshTimer->isActive();
    m_refreshTimer->stop();

    const QString stored = applicationSettings()
            .value(QLatin1String(SettingVmeController), QLatin1String(ControllerVmUsb)).toString();
    const QString vmUsbEntry = tr("Wiener VM-USB");
    const QString v1718Entry = tr("CAEN V1718");
    const QStringList entries = { vmUsbEntry, v1718Entry };
    const int current = stored == QLatin1String(ControllerV1718) ? 1 : 0;

    bool ok = false;
    const QString choice = m_prompts->getItem(this, programName(),
                                              tr("Please select the VME controller to connect to:"),
                                              entries, current, false, &ok);
    if (ok && !choice.isEmpty()) {
        QSettings settings = applicationSettings();
        if (choice == vmUsbEntry)
            settings.setValue(QLatin1String(SettingVmeController), QLatin1String(ControllerVmUsb));
        else if (choice == v1718Entry)
            settings.setValue(QLatin1String(SettingVmeController), QLatin1String(ControllerV1718));
        settings.sync();
        initModuleAccess();
    } else if (wasActive) {
        m_refreshTimer->start();
    }
}

void OrvoControl::setCratePowerOn(int serialNumber, bool setOn)
{
    BaseCrate *crate = findCrate(serialNumber);
    if (!crate)
        return;
    crate->setPowerOn(setOn);
    if (setOn) {
        m_messageLabel.setText(QStringLiteral("<font color=\"yellow\"><b>")
                               + tr("Waiting %1 seconds for Crate to switch on...").arg(CratePowerOnWait));
        QTimer::singleShot(CratePowerOnWait * 1000, this, &OrvoControl::initModuleAccess);
    } else {
        if (m_controller)
            m_connectionLabel.setText(m_controller->connectionInfo());
        setModuleActionsEnabled(false);
        deleteModules();
        ui->table->setEnabled(false);
    }
}

void OrvoControl::on_actionSetCrateAddress_triggered()
{
    if (!m_controller || !m_controller->connected())
        return;
    m_refreshTimer->stop();
    QString address = applicationSettings().value(QLatin1String(SettingIpAddress)).toString();
    IpV4InputDialog dialog(this);
    dialog.setWindowTitle(programName());
    dialog.setLabelText(tr("<p>Input a new static IP Address for the MPOD Crate:</p>"
                           "<p>Note: The address 0.0.0.0 switches the MPOD to DHCP mode.</p>"));
    dialog.setAddress(address);
    if (m_prompts->exec(&dialog) != QDialog::Accepted) {
        m_refreshTimer->start();
        return;
    }
    address = dialog.address();
    // A crate that did not take the address still answers at the old one: keep that.
    if (!m_controller->setStaticIpAddress(address)) {
        m_prompts->warning(this, programName(),
                           tr("The crate did not take the address %1.\n\nIt keeps its present address.")
                               .arg(address));
        m_refreshTimer->start();
        return;
    }
    QSettings settings = applicationSettings();
    settings.setValue(QLatin1String(SettingIpAddress), address);
    ui->table->setEnabled(false);
    QTimer::singleShot(CrateAddressWait * 1000, this, &OrvoControl::initModuleAccess);
}

void OrvoControl::setCrateFanSpeed(int serialNumber, int fanSpeed)
{
    if (BaseCrate *crate = findCrate(serialNumber))
        crate->setFanSpeed(fanSpeed);
}

void OrvoControl::on_lstModules_currentRowChanged(int currentRow)
{
    const int previous = m_currentModule;
    if (currentRow >= 0 && currentRow < m_modules.size()) {
        m_currentModule = currentRow;
        BaseModule *module = m_modules.at(currentRow);
        if (module->connectionState() == BaseModule::ConnectionActive)
            module->setConnectionState(BaseModule::ConnectionEstablished);
        if (module->connected()) {
            if (currentRow != previous) {
                const int serial = module->serialNumber();
                emit currentModuleChanged(serial);
                emit currentChannelChanged(serial, ui->table->currentRow());
            }
        } else {
            ui->table->clearContents();
        }
    }
    ui->table->setFocus();
}

void OrvoControl::on_actionSelectModule_triggered()
{
    const int last = int(m_modules.size()) - 1;
    if (last < 0)
        return;
    bool ok = false;
    const int row = m_prompts->getInt(this, programName(), tr("Select Module (0...%1):").arg(last),
                                      m_currentModule, 0, last, 1, &ok);
    if (ok)
        ui->lstModules->setCurrentRow(row);
}

void OrvoControl::on_actionPreviousModule_triggered()
{
    const int count = int(m_modules.size());
    if (count == 0)
        return;
    const int row = m_currentModule - 1;
    ui->lstModules->setCurrentRow(row < 0 ? count - 1 : row);
}

void OrvoControl::on_actionNextModule_triggered()
{
    const int count = int(m_modules.size());
    if (count == 0)
        return;
    const int row = m_currentModule + 1;
    ui->lstModules->setCurrentRow(row >= count ? 0 : row);
}

// ---------------------------------------------------------------------------
// Refresh cycle

void OrvoControl::refreshChannelTable()
{
    if (++m_tickCounter > ModuleRefreshTicks) {
        m_tickCounter = 0;
        m_moduleRefreshDue = 1;
    }

    QElapsedTimer stopwatch;
    stopwatch.start();

    refreshCrateData();

    BaseModule *module = currentModule();
    if (!module)
        return;

    const QString firmwareName = module->firmwareName();
    const int serial = module->serialNumber();
    ChannelTable *table = ui->table;

    switch (module->connectionState()) {
    case BaseModule::ConnectionUnknown:
        table->setEnabled(false);
        if (m_moduleRefreshDue) {
            m_moduleRefreshDue = 0;
            QTimer::singleShot(DeferredCallDelay, this, &OrvoControl::refreshModule);
        }
        break;

    case BaseModule::ConnectionFailed:
        ui->lblConnect->setText(QStringLiteral("<font color=\"red\">") + tr("Can not connect to Module!"));
        table->setEnabled(false);
        return;

    case BaseModule::ConnectionEstablished: {
        module->setConnectionState(BaseModule::ConnectionActive);
        emit updateModuleFirmwareName(serial, firmwareName);

        const bool loadModule = firmwareName == QLatin1String(LoadModuleType);
        ui->menuChannelLoadModule->menuAction()->setEnabled(loadModule);
        ui->menuModuleLoadModule->menuAction()->setEnabled(loadModule);

        ui->lblModuleType->setText(firmwareName);
        ui->lblSerial->setText(QString::number(serial));
        ui->lblFirmware->setText(module->firmwareRelease());

        if (firmwareName == QLatin1String(DecoderModuleType)) {
            const quint32 release = module->decoderRelease();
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
            ui->lblConnect->setText(tr("Connected to %1 at %3").arg(firmwareName, module->address()));
        else
            ui->lblConnect->setText(tr("Connected to %1 sn. %2 at %3")
                                    .arg(firmwareName).arg(serial).arg(module->address()));

        statusBar()->clearMessage();
        table->setEnabled(true);
        table->setChannelCount(qMax(0, module->channelNumber()));
        for (int row = 0; row < table->rowCount(); ++row) {
            table->setCellText(row, ChannelTable::ColumnCurrentNominal,
                               module->formatCurrent(module->channelCurrentNominal(row)));
            table->setCellText(row, ChannelTable::ColumnVoltageNominal,
                               module->formatVoltage(module->channelVoltageNominal(row)));
        }

        const QString voltageUnit = module->voltageUnit(0);
        const QString currentUnit = module->currentUnit(0);
        emit updateChannelVoltageUnit(serial, 0, voltageUnit);
        emit updateChannelCurrentUnit(serial, 0, currentUnit);
        table->setVoltageUnit(voltageUnit);
        table->setCurrentUnit(currentUnit);

        m_moduleRefreshDue = 0;
        QTimer::singleShot(DeferredCallDelay, this, &OrvoControl::refreshModule);
        break;
    }

    case BaseModule::ConnectionActive:
        if (m_moduleRefreshDue) {
            m_moduleRefreshDue = 0;
            QTimer::singleShot(DeferredCallDelay, this, &OrvoControl::refreshModule);
        }
        break;
    }

    const bool loadModule = firmwareName == QLatin1String(LoadModuleType);
    for (int ch = 0; ch < table->rowCount(); ++ch) {
        const QString voltageUnit = module->voltageUnit(ch);
        const QString currentUnit = module->currentUnit(ch);

        const float voltageSet = module->channelVoltageSet(ch);
        table->setCellText(ch, ChannelTable::ColumnVoltageSet, module->formatVoltage(voltageSet));
        emit updateChannelVoltage(serial, ch, voltageSet, voltageUnit);

        const float currentSet = module->channelCurrentSet(ch);
        table->setCellText(ch, ChannelTable::ColumnCurrentSet, module->formatCurrent(currentSet));
        emit updateChannelCurrent(serial, ch, currentSet, currentUnit);

        const QString voltageMeasure = module->formatVoltage(module->channelVoltageMeasure(ch));
        table->setCellText(ch, ChannelTable::ColumnVoltageMeasure, voltageMeasure);
        emit updateChannelVoltageMeasure(serial, ch, voltageMeasure);

        const QString currentMeasure = module->formatCurrent(module->channelCurrentMeasure(ch));
        table->setCellText(ch, ChannelTable::ColumnCurrentMeasure, currentMeasure);
        emit updateChannelCurrentMeasure(serial, ch, currentMeasure);

        const quint32 control = module->channelControl(ch);
        emit updateChannelControl(serial, ch, control);
        const quint32 status = module->channelStatus(ch);
        emit updateChannelStatus(serial, ch, status);

        if (loadModule)
            table->drawLoadModuleStatusCell(ch, control);
        else
            table->drawStatusCell(ch, control, status);

        emit updateChannelEventStatus(serial, ch, module->channelEventStatus(ch));
        emit updateChannelEventMask(serial, ch, module->channelEventMask(ch));
    }

    // The statistic dialog raises this property for a single measurement of all modules.
    if (dialogVisible(m_overviewDialog)
            || (m_statisticDialog && m_statisticDialog->property("singleMeasurementPending").toBool()))
        QTimer::singleShot(DeferredCallDelay, this, &OrvoControl::refreshOverview);

    Q_UNUSED(stopwatch)
}

void OrvoControl::refreshCrateData()
{
    if (++m_slowTickCounter < 1000 / RefreshInterval)
        return;
    m_slowTickCounter = 0;

    if (m_controller) {
        m_connectionLabel.setText(m_controller->connectionInfo());
        if (m_controller->liveInsertionMode())
            m_liveInsertionLabel.setText(QStringLiteral("<font color=\"green\">") + tr("Live Insertion active."));
        else
            m_liveInsertionLabel.clear();
    }

    for (int i = 0; i < m_modules.size(); ++i) {
        BaseModule *module = m_modules.at(i);
        switch (module->connectionState()) {
        case BaseModule::ConnectionUnknown:
            setModuleStatusLine(i, tr("Connecting..."));
            Q_FALLTHROUGH();
        case BaseModule::ConnectionFailed:
            if (module->connected()) {
                const int serial = module->serialNumber();
                setModuleStatusLine(i, serial != 0 ? QString::number(serial) : module->firmwareName());
                module->setConnectionState(BaseModule::ConnectionEstablished);
                module->channelVoltageNominal(0);
                module->channelCurrentNominal(0);
            }
            break;
        case BaseModule::ConnectionEstablished:
        case BaseModule::ConnectionActive:
            if (!module->connected()) {
                setModuleStatusLine(i, tr("Not connected"));
                module->setConnectionState(BaseModule::ConnectionFailed);
            }
            break;
        }
    }

    if (dialogVisible(m_cratesDialog)) {
        for (BaseCrate *crate : std::as_const(m_crates)) {
            const int serial = crate->serialNumber();
            emit updateCrateFirmwareRelease(serial, crate->firmwareRelease());
            emit updateCrateSupply5V(serial, crate->supply5V());
            emit updateCrateSupply24V(serial, crate->supply24V());
            emit updateCrateBattery24V(serial, crate->battery24V());
            emit updateCrateTemperatureBackPlane(serial, crate->temperatureBackPlane());
            emit updateCrateTemperaturePowerSupply(serial, crate->temperaturePowerSupply());
            emit updateCrateFanSpeed(serial, crate->fanSpeed());
            emit updateCrateStatus(serial, crate->status());
            emit updateCratePowerOn(serial, crate->powerOn());
        }
    }
}

void OrvoControl::refreshModule()
{
    QElapsedTimer stopwatch;
    stopwatch.start();

    BaseModule *module = currentModule();
    if (!module)
        return;
    const int serial = module->serialNumber();

    ui->lblVRampSpeed->setText(rampSpeedText(module->voltageRampSpeed()));
    if (module->currentControl())
        ui->lblIRampSpeed->setText(rampSpeedText(module->currentRampSpeed()));
    else
        ui->lblIRampSpeed->setText(QStringLiteral("---"));

    const bool suppliesVisible = dialogVisible(m_suppliesDialog);
    if (suppliesVisible || dialogVisible(m_statisticDialog)) {
        for (int index = 0; index < 4; ++index)
            emit updateModuleTemperature(serial, index, module->temperature(index));
    }
    if (suppliesVisible) {
        emit updateModuleSupplyP5(serial, module->supplyP5());
        emit updateModuleSupplyP12(serial, module->supplyP12());
        emit updateModuleSupplyN12(serial, module->supplyN12());
        emit updateModuleVoltageHardwareLimit(serial, module->voltageLimit());
        emit updateModuleCurrentHardwareLimit(serial, module->currentLimit());
    }

    const quint32 status = module->status();
    const quint32 eventStatus = module->eventStatus();
    emit updateModuleStatus(serial, status & 0xFFFF);
    emit updateModuleEventStatus(serial, eventStatus);

    BrixModuleStatusBits bits;
    ui->lblModuleStatus->setText(bits.statusText(status & 0xFFFF));
    ui->lblModuleEventStatus->setText(bits.eventStatusText(eventStatus));

    const quint32 control = module->control();
    const quint32 eventMask = module->eventMask();
    const quint32 restartTime = module->restartTime();
    ui->lblModuleControl->setText(bits.controlText(control));
    ui->lblModuleEventMask->setText(QStringLiteral("0x%1").arg(eventMask, 4, 16, QLatin1Char('0')));
    emit updateModuleControl(serial, control);
    emit updateModuleEventMask(serial, eventMask);
    emit updateModuleRestartTime(serial, restartTime);

    emit updateModuleEventChannelStatus(serial, module->eventChannelStatus());
    emit updateModuleEventChannelMask(serial, module->eventChannelMask());
    emit updateModuleEventGroupStatus(serial, module->eventGroupStatus());
    emit updateModuleEventGroupMask(serial, module->eventGroupMask());

    const int rows = ui->table->rowCount();
    for (int ch = 0; ch < rows; ++ch) {
        const QString voltageUnit = module->voltageUnit(ch);
        const QString currentUnit = module->currentUnit(ch);
        emit updateChannelVoltageInterlockMaxSet(serial, ch, module->channelVoltageInterlockMaxSet(ch), voltageUnit);
        emit updateChannelVoltageInterlockMinSet(serial, ch, module->channelVoltageInterlockMinSet(ch), voltageUnit);
        emit updateChannelCurrentInterlockMaxSet(serial, ch, module->channelCurrentInterlockMaxSet(ch), currentUnit);
        emit updateChannelCurrentInterlockMinSet(serial, ch, module->channelCurrentInterlockMinSet(ch), currentUnit);
    }

    if (dialogVisible(m_interlockOutDialog)) {
        emit updateInterlockStatus(serial, module->GetModuleIlkOutStatus());
        emit updateInterlockControl(serial, module->GetModuleIlkOutControl());
        emit updateInterlockCount(serial, module->GetModuleIlkOutCount());
        emit updateInterlockLastTrigger(serial, module->GetModuleIlkOutLastTrigger());
        emit updateInterlockChannelActualActive(serial, module->GetModuleIlkOutChnActualActive());
        emit updateInterlockChannelEverTriggered(serial, module->GetModuleIlkOutChnEverTriggered());
    }

    if (status & ModuleStatusSpecialMode) {
        const quint32 command = module->specialControlCommand();
        const quint32 specialStatus = module->specialControlStatus();
        qDebug("%d: SpecialControlCommand = %08X, SpecialControlStatus = %08X",
               int(stopwatch.elapsed()), command, specialStatus);
        emit updateModuleSpecialControlStatus(serial, command, specialStatus);
    }

    if (status & ModuleStatusHardwareNominalAccess) {
        for (int ch = 0; ch < rows; ++ch) {
            emit updateChannelVoltageHardwareNominal(serial, ch, module->channelVoltageHardwareNominal(ch),
                                                     module->voltageUnit(ch));
            emit updateChannelCurrentHardwareNominal(serial, ch, module->channelCurrentHardwareNominal(ch),
                                                     module->currentUnit(ch));
        }
    }
}

void OrvoControl::refreshOverview()
{
    emit updateAllModulesStarted();
    for (BaseModule *module : std::as_const(m_modules)) {
        const int serial = module->serialNumber();
        const int channels = module->channelNumber();
        emit updateModuleStarted(serial);
        emit updateChannelVoltageUnit(serial, 0, module->voltageUnit(0));
        emit updateChannelCurrentUnit(serial, 0, module->currentUnit(0));
        emit updateModuleTemperature(serial, 0, module->temperature(0));

        int rating = 0;
        for (int ch = 0; ch < channels; ++ch) {
            emit updateChannelVoltageMeasure(serial, ch, module->formatVoltage(module->channelVoltageMeasure(ch)));
            emit updateChannelCurrentMeasure(serial, ch, module->formatCurrent(module->channelCurrentMeasure(ch)));
            emit updateChannelVoltage(serial, ch, module->channelVoltageSet(ch), module->voltageUnit(ch));

            const quint32 status = module->channelStatus(ch);
            int channelRating = 0;
            if (status & ChannelStatusErrorMask)
                channelRating = 3;
            else if (status & ChannelStatusRamp)
                channelRating = 2;
            else if (status & ChannelStatusOn)
                channelRating = 1;
            rating = qMax(rating, channelRating);
        }

        static const char *const runningStates[] = {
            QT_TR_NOOP("HV Off"), QT_TR_NOOP("HV On"), QT_TR_NOOP("Ramping"), QT_TR_NOOP("Error")
        };
        emit updateModuleRunningState(serial, tr(runningStates[rating]), QColor(Qt::black));
        emit updateModuleCompleted(serial);
    }
    emit updateAllModulesCompleted();
}

void OrvoControl::waitWithEvents(int milliseconds)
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

// ---------------------------------------------------------------------------
// Channel table

void OrvoControl::tableCellDataChanged(int row, int column, QString text)
{
    bool ok = false;
    const float value = text.trimmed().toFloat(&ok);
    // A typed "inf" or "nan" is no set value.
    if (!ok || !qIsFinite(value))
        return;
    BaseModule *module = currentModule();
    if (!module)
        return;
    if (column == ChannelTable::ColumnVoltageSet)
        module->setChannelVoltageSet(row, value);
    else if (column == ChannelTable::ColumnCurrentSet)
        module->setChannelCurrentSet(row, value);
}

void OrvoControl::on_table_itemSelectionChanged()
{
    const int row = ui->table->currentRow();
    ui->lblChannel->setText(tr("Channel %1 selected").arg(row));
    if (row == m_lastSelectedRow)
        return;
    m_lastSelectedRow = row;
    BaseModule *module = currentModule();
    if (!module)
        return;
    emit currentChannelChanged(module->serialNumber(), row);
    if (ui->actionAutoSwitchMeasurement->isChecked() && module->firmwareName() == QLatin1String(LoadModuleType))
        module->setChannelBothMeasurementsEnabled(row, true);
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

static void addMenuEntry(QMenu *menu, const QString &text, QAction *action)
{
    menu->addAction(text, action, &QAction::trigger);
}

void OrvoControl::on_table_customContextMenuRequested(const QPoint &)
{
    QMenu menu(this);
    const bool multiple = ui->table->hasMultipleSelection();
    addMenuTitle(&menu, multiple ? tr("Selected Channels Menu")
                                 : tr("Channel %1 Menu").arg(ui->table->currentRow()));

    BaseModule *module = currentModule();
    if (module && module->firmwareName() == QLatin1String(LoadModuleType)) {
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
        QAction *statusControl = menu.addAction(tr("Status / Control..."), ui->actionChannelStatusControl,
                                                &QAction::trigger);
        statusControl->setEnabled(!multiple);
    }
    menu.exec(QCursor::pos());
}

// ---------------------------------------------------------------------------
// Window: close, context menus, help, password

void OrvoControl::closeEvent(QCloseEvent *event)
{
    const int behavior = applicationSettings().value(QLatin1String(SettingCloseBehavior), 0).toInt();
    m_refreshTimer->stop();

    if (behavior == 2) {
        event->accept();
        return;
    }
    if (behavior == 0 && !m_modules.isEmpty()) {
        const QMessageBox::StandardButton answer =
                m_prompts->question(this, programName(), tr("Ramp down all high voltages?"),
                                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::No) {
            event->accept();
            return;
        }
        if (answer != QMessageBox::Yes) {
            m_refreshTimer->start();
            event->ignore();
            return;
        }
    }
    for (BaseModule *module : std::as_const(m_modules))
        module->setSelectedChannelsOff(AllChannels);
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
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::currentPath() + QLatin1String("/documentation/index.html")));
}

void OrvoControl::on_actionPassword_triggered()
{
    bool ok = false;
    const QString text = m_prompts->getText(this, programName(), tr("Please enter password:"),
                                            QLineEdit::Password, QString(), &ok);
    if (!ok)
        return;

    if (matchesAccessCode(text, SettingSpecialModePasswordHash, DefaultSpecialModePasswordHash)) {
        ui->actionSpecialMode->setEnabled(true);
    } else if (matchesAccessCode(text, SettingCrateAddressPasswordHash, DefaultCrateAddressPasswordHash)) {
        ui->actionSetCrateAddress->setEnabled(true);
        if (m_cratesDialog) {
            if (QWidget *fanSpeed = m_cratesDialog->findChild<QWidget *>(QStringLiteral("setFanSpeed")))
                fanSpeed->setEnabled(true);
        }
    } else if (matchesAccessCode(text, SettingExpertPasswordHash, DefaultExpertPasswordHash)) {
        ui->actionSetFineAdjustmentOn->setEnabled(true);
        ui->actionSetFineAdjustmentOff->setEnabled(true);
        ui->actionSetAllModulesFineAdjustmentOn->setEnabled(true);
        ui->actionSetAllModulesFineAdjustmentOff->setEnabled(true);
    }
}
