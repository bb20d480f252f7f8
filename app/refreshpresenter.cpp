#include "refreshpresenter.h"

#include "orvocontrol.h"
#include "journalpanel.h"
#include "ui_orvocontrol.h"
#include "windowdialogs.h"

#include "basemodule.h"
#include "brixmodulestatusbits.h"
#include "decimalvalue.h"
#include "refreshthread.h"

#include <QBrush>
#include <QDebug>
#include <QLocale>
#include <QStatusBar>
#include <QTimer>

#include <memory>

namespace {

constexpr int DeferredCallDelay = 20;       // ms

// A ramp speed in the shortest general form of the float itself, so that
// 0.1234567 %/s is shown in full and 1.2 does not turn into 1.2000000476837158.
QString rampSpeedText(float speed)
{
    return QCoreApplication::translate("OrvoControl", "%1 %/s")
            .arg(decimalValue(speed), 0, 'g', QLocale::FloatingPointShortest);
}

} // namespace

RefreshPresenter::RefreshPresenter(OrvoControl *window, Ui::OrvoControl *ui, Session *session,
                                   const WindowDialogs *dialogs, QLabel *connectionLabel,
                                   QLabel *liveInsertionLabel, std::function<void(int)> updateWriteTargets)
    : m_window(window)
    , ui(ui)
    , m_session(session)
    , m_dialogs(dialogs)
    , m_connectionLabel(connectionLabel)
    , m_liveInsertionLabel(liveInsertionLabel)
    , m_updateWriteTargets(std::move(updateWriteTargets))
{
}

bool RefreshPresenter::pending() const
{
    return m_tickPending || m_moduleReadingPending || m_overviewPending;
}

// The refresh thread dropped what it had not delivered: nothing is under way.
void RefreshPresenter::discarded()
{
    m_tickPending = false;
    m_moduleReadingPending = false;
    m_overviewPending = false;
}

// A tick reads on the refresh thread and is shown when its values are back.
// It never overlaps the tick before: while the bus is slower than the
// period, ticks are skipped, not queued.
void RefreshPresenter::refreshChannelTable()
{
    if (m_tickPending)
        return;
    m_tickPending = true;
    const Session::RefreshPlan plan = m_session->planTick(ui->table->rowCount(), m_dialogs->cratesShown());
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
void RefreshPresenter::showTick(const Session::Tick &tick)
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
        QTimer::singleShot(DeferredCallDelay, m_window, &OrvoControl::refreshModule);

    // Values read before a command reached the module are not shown: after
    // "set 500 V" the old set value never comes back. The next tick reads afresh.
    const int serial = tick.serialNumber;
    // The dialogs' targets follow the module as it was just read (its
    // display units may have been changed by a script or the settings).
    if (tick.state != BaseModule::ConnectionUnknown)
        m_updateWriteTargets(serial);
    const bool loadModule = tick.measurementSwitches;
    const int rows = tick.stale ? 0 : qMin(int(tick.channels.size()), table->rowCount());
    for (int ch = 0; ch < rows; ++ch) {
        const Session::ChannelReading &channel = tick.channels.at(ch);
        table->setCellText(ch, ChannelTable::ColumnVoltageSet, channel.voltageSetText);
        emit m_window->updateChannelVoltage(serial, ch, channel.voltageSet, channel.voltageUnit);
        table->setCellText(ch, ChannelTable::ColumnCurrentSet, channel.currentSetText);
        emit m_window->updateChannelCurrent(serial, ch, channel.currentSet, channel.currentUnit);
        table->setCellText(ch, ChannelTable::ColumnVoltageMeasure, channel.voltageMeasureText);
        emit m_window->updateChannelVoltageMeasure(serial, ch, channel.voltageMeasureText);
        table->setCellText(ch, ChannelTable::ColumnCurrentMeasure, channel.currentMeasureText);
        emit m_window->updateChannelCurrentMeasure(serial, ch, channel.currentMeasureText);

        emit m_window->updateChannelControl(serial, ch, channel.control);
        emit m_window->updateChannelStatus(serial, ch, channel.status);
        if (loadModule)
            table->drawLoadModuleStatusCell(ch, channel.control);
        else
            table->drawStatusCell(ch, channel.control, channel.status);

        emit m_window->updateChannelEventStatus(serial, ch, channel.eventStatus);
        emit m_window->updateChannelEventMask(serial, ch, channel.eventMask);
    }
    scheduleOverview();
}

void RefreshPresenter::scheduleOverview()
{
    // The statistic dialog raises this property for a single measurement of all modules.
    if (m_dialogs->overviewShown() || m_dialogs->statisticMeasurementPending())
        QTimer::singleShot(DeferredCallDelay, m_window, &OrvoControl::refreshOverview);
}

void RefreshPresenter::setModuleStatusLine(int index, const QString &address, const QString &statusLine)
{
    if (QListWidgetItem *item = ui->lstModules->item(index))
        item->setText(tr("%1\n%2").arg(address, statusLine));
}

// While the current module does not answer, its table and panel keep the
// values last read, greyed out; they come back to life with the next
// complete reading.
void RefreshPresenter::showModuleAnswers(bool answers)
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
void RefreshPresenter::showIdentity(const Session::Tick &tick)
{
    const Session::ModuleIdentity &identity = tick.identity;
    const QString &firmwareName = tick.firmwareName;
    const int serial = tick.serialNumber;
    emit m_window->updateModuleFirmwareName(serial, firmwareName);

    const bool loadModule = tick.measurementSwitches;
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

    // The line is rich text (its failure is red); the module's texts show as they are.
    const QString name = firmwareName.toHtmlEscaped();
    const QString address = identity.address.toHtmlEscaped();
    if (serial == 0)
        ui->lblConnect->setText(tr("Connected to %1 at %2").arg(name, address));
    else
        ui->lblConnect->setText(tr("Connected to %1 sn. %2 at %3").arg(name).arg(serial).arg(address));

    m_window->statusBar()->clearMessage();
    ChannelTable *table = ui->table;
    showModuleAnswers(true);
    table->setChannelCount(identity.channels);
    for (int row = 0; row < identity.channels; ++row) {
        table->setCellText(row, ChannelTable::ColumnCurrentNominal, identity.currentNominalTexts.at(row));
        table->setCellText(row, ChannelTable::ColumnVoltageNominal, identity.voltageNominalTexts.at(row));
    }

    emit m_window->updateChannelVoltageUnit(serial, 0, identity.voltageUnit);
    emit m_window->updateChannelCurrentUnit(serial, 0, identity.currentUnit);
    table->setVoltageUnit(identity.voltageUnit);
    table->setCurrentUnit(identity.currentUnit);
}

// Once a second (every fifth call): the bridge, whether each module answers,
// and the crates while their dialog is shown. A tick plans this look itself;
// called on its own, it reads on the refresh thread too.
void RefreshPresenter::refreshCrateData()
{
    const Session::RefreshPlan plan = m_session->planBusCheck(m_dialogs->cratesShown());
    if (!plan.busCheck)
        return;
    Session *session = m_session;
    session->refreshThread()->post([this, session, plan]() -> RefreshThread::Delivery {
        auto check = std::make_shared<Session::BusCheck>(session->readBus(plan));
        return [this, check]() { showBusCheck(*check); };
    });
}

void RefreshPresenter::showBusCheck(const Session::BusCheck &check)
{
    if (!check.done)
        return;

    if (check.controllerPresent) {
        if (check.bridgeAnswers)
            m_connectionLabel->setText(check.connectionInfo);
        else
            m_connectionLabel->setText(QStringLiteral("<font color=\"red\">")
                                      + tr("No answer from VME controller %1!").arg(m_session->controllerName()));
        if (check.liveInsertion)
            m_liveInsertionLabel->setText(QStringLiteral("<font color=\"green\">") + tr("Live Insertion active."));
        else
            m_liveInsertionLabel->clear();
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
            // The current module's values are no measurement from now on.
            if (line.index == ui->lstModules->currentRow())
                showModuleAnswers(false);
            break;
        }
    }

    // The OPC server that was silent at start answers: its modules and
    // crates are found as at start (after this delivery, not inside it).
    if (check.serverAnswersAgain)
        QTimer::singleShot(0, m_window, &OrvoControl::initModuleAccess);

    for (const Session::ModuleFaults &faults : check.faults)
        showModuleFaults(faults);
    if (JournalPanel *journal = m_window->journalPanel())
        journal->supervise(check.faults);

    if (m_dialogs->cratesShown()) {
        for (const Session::CrateReading &crate : check.crates) {
            const int serial = crate.serialNumber;
            emit m_window->updateCrateFirmwareRelease(serial, crate.firmwareRelease);
            emit m_window->updateCrateSupply5V(serial, crate.supply5V);
            emit m_window->updateCrateSupply24V(serial, crate.supply24V);
            emit m_window->updateCrateBattery24V(serial, crate.battery24V);
            emit m_window->updateCrateTemperatureBackPlane(serial, crate.temperatureBackPlane);
            emit m_window->updateCrateTemperaturePowerSupply(serial, crate.temperaturePowerSupply);
            emit m_window->updateCrateFanSpeed(serial, crate.fanSpeed);
            emit m_window->updateCrateStatus(serial, crate.status);
            emit m_window->updateCratePowerOn(serial, crate.powerOn);
        }
    }
}

// A module's list entry is marked while the module has a fault, with a tool
// tip that names it; the mark goes when the fault does.
void RefreshPresenter::showModuleFaults(const Session::ModuleFaults &faults)
{
    QListWidgetItem *item = ui->lstModules->item(faults.index);
    if (!item)
        return;
    QStringList lines;
    for (const Session::FaultReport &report : faults.faults)
        lines.append(Session::faultText(report));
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

// The module panel and the dialogs' module values, read on the refresh
// thread. One reading at a time: a request meanwhile is kept for the next tick.
void RefreshPresenter::refreshModule()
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
    const bool suppliesVisible = m_dialogs->suppliesShown();
    request.supplies = suppliesVisible;
    // A recording keeps the module temperature of its records current, also with its dialog closed.
    request.temperatures = suppliesVisible || m_dialogs->statisticWantsTemperatures();
    request.interlock = m_dialogs->interlockShown();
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

void RefreshPresenter::showModuleReading(const Session::ModuleReading &reading)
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
            emit m_window->updateModuleTemperature(serial, index, reading.temperatures[index]);
    }
    if (reading.suppliesRead) {
        emit m_window->updateModuleSupplyP5(serial, reading.supplyP5);
        emit m_window->updateModuleSupplyP12(serial, reading.supplyP12);
        emit m_window->updateModuleSupplyN12(serial, reading.supplyN12);
        emit m_window->updateModuleVoltageHardwareLimit(serial, reading.voltageLimit);
        emit m_window->updateModuleCurrentHardwareLimit(serial, reading.currentLimit);
    }

    emit m_window->updateModuleStatus(serial, reading.status & 0xFFFF);
    emit m_window->updateModuleEventStatus(serial, reading.eventStatus);

    BrixModuleStatusBits bits;
    ui->lblModuleStatus->setText(bits.statusText(reading.status & 0xFFFF));
    ui->lblModuleEventStatus->setText(bits.eventStatusText(reading.eventStatus));
    ui->lblModuleControl->setText(bits.controlText(reading.control));
    ui->lblModuleEventMask->setText(QStringLiteral("0x%1").arg(reading.eventMask, 4, 16, QLatin1Char('0')));
    emit m_window->updateModuleControl(serial, reading.control);
    emit m_window->updateModuleEventMask(serial, reading.eventMask);
    emit m_window->updateModuleRestartTime(serial, reading.restartTime);

    emit m_window->updateModuleEventChannelStatus(serial, reading.eventChannelStatus);
    emit m_window->updateModuleEventChannelMask(serial, reading.eventChannelMask);
    emit m_window->updateModuleEventGroupStatus(serial, reading.eventGroupStatus);
    emit m_window->updateModuleEventGroupMask(serial, reading.eventGroupMask);

    for (int ch = 0; ch < reading.bounds.size(); ++ch) {
        const Session::ChannelBounds &bounds = reading.bounds.at(ch);
        emit m_window->updateChannelVoltageInterlockMaxSet(serial, ch, bounds.voltageMaxSet, bounds.voltageUnit);
        emit m_window->updateChannelVoltageInterlockMinSet(serial, ch, bounds.voltageMinSet, bounds.voltageUnit);
        emit m_window->updateChannelCurrentInterlockMaxSet(serial, ch, bounds.currentMaxSet, bounds.currentUnit);
        emit m_window->updateChannelCurrentInterlockMinSet(serial, ch, bounds.currentMinSet, bounds.currentUnit);
    }

    if (reading.interlockRead) {
        emit m_window->updateInterlockStatus(serial, reading.interlockStatus);
        emit m_window->updateInterlockControl(serial, reading.interlockControl);
        emit m_window->updateInterlockCount(serial, reading.interlockCount);
        emit m_window->updateInterlockLastTrigger(serial, reading.interlockLastTrigger);
        emit m_window->updateInterlockChannelActualActive(serial, reading.interlockChannelActualActive);
        emit m_window->updateInterlockChannelEverTriggered(serial, reading.interlockChannelEverTriggered);
    }

    if (reading.specialMode)
        emit m_window->updateModuleSpecialControlStatus(serial, reading.specialControlCommand, reading.specialControlStatus);

    for (int ch = 0; ch < reading.hardwareNominals.size(); ++ch) {
        const Session::HardwareNominal &nominal = reading.hardwareNominals.at(ch);
        emit m_window->updateChannelVoltageHardwareNominal(serial, ch, nominal.voltage, nominal.voltageUnit);
        emit m_window->updateChannelCurrentHardwareNominal(serial, ch, nominal.current, nominal.currentUnit);
    }
}

// All modules, read on the refresh thread; one pass at a time.
void RefreshPresenter::refreshOverview()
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

void RefreshPresenter::showOverview(const QList<Session::OverviewModule> &overview)
{
    static const char *const runningStates[] = {
        QT_TR_NOOP("HV Off"), QT_TR_NOOP("HV On"), QT_TR_NOOP("Ramping"), QT_TR_NOOP("Error")
    };

    emit m_window->updateAllModulesStarted();
    for (const Session::OverviewModule &module : overview) {
        // A module that did not answer every read has no new values to show:
        // its last ones stay, marked as no measurement.
        const int serial = module.serialNumber;
        if (module.readFailed) {
            if (serial != 0)
                emit m_window->updateModuleAnswers(serial, false);
            continue;
        }
        emit m_window->updateModuleAnswers(serial, true);
        emit m_window->updateModuleStarted(serial);
        emit m_window->updateChannelVoltageUnit(serial, 0, module.voltageUnit);
        emit m_window->updateChannelCurrentUnit(serial, 0, module.currentUnit);
        emit m_window->updateModuleTemperature(serial, 0, module.temperature);
        for (int ch = 0; ch < module.channels.size(); ++ch) {
            const Session::OverviewChannel &channel = module.channels.at(ch);
            emit m_window->updateChannelVoltageMeasure(serial, ch, channel.voltageMeasureText);
            emit m_window->updateChannelCurrentMeasure(serial, ch, channel.currentMeasureText);
            emit m_window->updateChannelVoltage(serial, ch, channel.voltageSet, channel.voltageUnit);
        }
        emit m_window->updateModuleRunningState(serial, tr(runningStates[module.runningState]), QColor(Qt::black));
        emit m_window->updateModuleCompleted(serial);
    }
    emit m_window->updateAllModulesCompleted();
}
