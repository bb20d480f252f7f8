// The openers of the measurement recording, the automatic stepping and the
// trend plots, and the main window's side of the stepping: its timer, the
// step and the check. The recording is DialogStatistic's and the plots are
// DialogTrend's, both fed by the refresh signals only; the stepping
// procedure is AutomaticStepper's.

#include "orvocontrol.h"
#include "ui_orvocontrol.h"

#include "applogging.h"
#include "bringtofront.h"

#include "automaticstepper.h"
#include "basemodule.h"
#include "dialogautomatic.h"
#include "dialogstatistic.h"
#include "dialogtrend.h"
#include "operatorprompts.h"

#include <QDebug>
#include <QStatusBar>
#include <QTime>
#include <QTimer>

// Maps each module's serial number to its channel count. With no modules the hash is empty; for a
// serial that appears twice, the module visited later replaces the earlier count.
QHash<int, int> OrvoControl::moduleChannelCounts()
{
    QHash<int, int> counts;
    m_session->onEveryModule([&counts](BaseModule &module) {
        counts.insert(module.serialNumber(), module.channelNumber());
    });
    return counts;
}

void OrvoControl::on_actionStatistic_triggered()
{
    auto *dialog = WindowDialogs::obtain(m_dialogs.statistic, this, [this](DialogStatistic *dialog) {
        // The dialog asks for its save file name and shows its warnings through the window's
        // OperatorPrompts, handed to it as two callables.
        OperatorPrompts *prompts = m_prompts.get();
        dialog->setPrompts(
                    [prompts](QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
                        return prompts->getSaveFileName(parent, caption, dir, filter);
                    },
                    [prompts](QWidget *parent, const QString &title, const QString &text) {
                        prompts->warning(parent, title, text);
                    });
        connect(this, &OrvoControl::updateChannelVoltageMeasure, dialog, &DialogStatistic::updateChannelVoltageMeasure);
        connect(this, &OrvoControl::updateChannelCurrentMeasure, dialog, &DialogStatistic::updateChannelCurrentMeasure);
        connect(this, &OrvoControl::updateAllModulesStarted, dialog, &DialogStatistic::updateAllModulesStarted);
        connect(this, &OrvoControl::updateAllModulesCompleted, dialog, &DialogStatistic::updateAllModulesCompleted);
        connect(this, &OrvoControl::updateModuleTemperature, dialog, &DialogStatistic::updateModuleTemperature);
        // The module list may be rebuilt (another controller) while the dialog lives.
        connect(this, &OrvoControl::currentModuleChanged, dialog,
                [this, dialog] { dialog->setModuleChannels(moduleChannelCounts()); });
    });
    // Filled again on each opening, not only when the dialog is created.
    dialog->setModuleChannels(moduleChannelCounts());
    // Stays 0 when no module is current.
    int channels = 0;
    m_session->onCurrentModule([&channels](BaseModule &module) { channels = module.channelNumber(); });
    dialog->setChannelNumber(channels);
    // The temperature of the records comes with the module values.
    m_session->requestModuleRefresh();
    bringToFront(dialog);
}

void OrvoControl::on_actionTrend_triggered()
{
    auto *dialog = WindowDialogs::obtain(m_dialogs.trend, this, [this](DialogTrend *dialog) {
        // As for the statistic dialog, but the file prompt asks for a file to open.
        OperatorPrompts *prompts = m_prompts.get();
        dialog->setPrompts(
                    [prompts](QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
                        return prompts->getOpenFileName(parent, caption, dir, filter);
                    },
                    [prompts](QWidget *parent, const QString &title, const QString &text) {
                        prompts->warning(parent, title, text);
                    });
        connect(this, &OrvoControl::updateChannelVoltageMeasure, dialog, &DialogTrend::updateChannelVoltageMeasure);
        connect(this, &OrvoControl::updateChannelCurrentMeasure, dialog, &DialogTrend::updateChannelCurrentMeasure);
        connect(this, &OrvoControl::updateChannelVoltage, dialog, &DialogTrend::updateChannelVoltage);
        connect(this, &OrvoControl::updateChannelCurrent, dialog, &DialogTrend::updateChannelCurrent);
        // The plot follows the current module.
        connect(this, &OrvoControl::currentModuleChanged, dialog, [this, dialog](int serialNumber) {
            int channels = 0;
            m_session->onCurrentModule([&channels](BaseModule &module) { channels = module.channelNumber(); });
            dialog->setModule(serialNumber, channels);
        });
    });
    // Serial -1 and 0 channels are passed when no module is current.
    int serialNumber = -1;
    int channels = 0;
    m_session->onCurrentModule([&](BaseModule &module) {
        serialNumber = module.serialNumber();
        channels = module.channelNumber();
    });
    dialog->setModule(serialNumber, channels);
    bringToFront(dialog);
}

// ---------------------------------------------------------------------------
// Automatic voltage stepping

void OrvoControl::on_actionAutomatic_triggered()
{
    auto *dialog = WindowDialogs::obtain(m_dialogs.automatic, this, [this](DialogAutomatic *dialog) {
        // One stepper for the window, made on first need. Its log lines are passed on as
        // autoTimerControlLog, the signal the dialog logs from.
        if (!m_stepper) {
            m_stepper = new AutomaticStepper(m_session, this);
            connect(m_stepper, &AutomaticStepper::logLine, this, &OrvoControl::autoTimerControlLog);
        }
        connect(dialog, &DialogAutomatic::automaticTimerEnabled, this, &OrvoControl::autoTimerEnabled);
        connect(dialog, &DialogAutomatic::automaticTimerIntervalChanged, this, &OrvoControl::autoTimerIntervalChanged);
        connect(this, &OrvoControl::autoTimerControlLog, dialog, &DialogAutomatic::log);
    });
    bringToFront(dialog);
}

void OrvoControl::autoTimerIntervalChanged(int interval)
{
    qCDebug(lcApp) << "autoTimer interval" << interval;
    // The same interval also sets the delay of the check after each step, through checkDelay in
    // autoTimerUpdate.
    m_autoTimer->setInterval(interval);
}

void OrvoControl::autoTimerEnabled(bool enabled)
{
    qCDebug(lcApp) << "autoTimer enabled" << enabled;
    // Starting restarts the interval: the first step comes one interval after Start.
    if (enabled)
        m_autoTimer->start();
    else
        m_autoTimer->stop();
}

// Why no module may be stepped or checked now; empty when they may.
QString OrvoControl::stepRefusal() const
{
    // While the session's claim is held, the refusal is the holder's own text.
    if (m_session->claim().held())
        return m_session->claim().holderText();
    // The service procedures stop the polling while they have a module; without
    // a controller there is no polling either.
    if (!refreshTimerActive())
        return tr("the modules are not being polled (a service procedure runs, or no controller is connected)");
    // The empty string is the only "go ahead" value; both callers test isEmpty().
    return QString();
}

// Runs on each tick of m_autoTimer. It does nothing unless both the dialog and the stepper exist,
// logs instead of stepping while stepRefusal gives a reason, and otherwise steps the table's
// current row with the limits, increment and scope read from the dialog at this tick.
void OrvoControl::autoTimerUpdate()
{
    auto *dialog = m_dialogs.automatic.data();
    if (!dialog || !m_stepper)
        return;
    const QString refusal = stepRefusal();
    if (!refusal.isEmpty()) {
        // For example "14:03:07: No step: " followed by the refusal and a full stop. The timer
        // keeps running, so the next tick tries again.
        emit autoTimerControlLog(tr("%1: No step: %2.").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                                                            refusal));
        return;
    }
    AutomaticStepper::Settings settings;
    settings.upperLimit = dialog->upperLimit();
    settings.lowerLimit = dialog->lowerLimit();
    settings.increment = dialog->increment();
    // The dialog's scope index is cast straight to the stepper's Scope enum, so the two orders
    // must match.
    settings.scope = AutomaticStepper::Scope(dialog->scope());
    switch (m_stepper->step(settings, ui->table->currentRow())) {
    case AutomaticStepper::StepResult::Stepped:
        // After a step, a check is scheduled checkDelay(interval) later; the check tests the
        // refusal again when it fires.
        QTimer::singleShot(AutomaticStepper::checkDelay(m_autoTimer->interval()), this,
                           &OrvoControl::autoTimerControlUpdate);
        break;
    // Nothing is scheduled; the next tick tries a step again.
    case AutomaticStepper::StepResult::Skipped:
        break;
    case AutomaticStepper::StepResult::Stopped:
        // Nothing is stepped again until the operator starts it anew.
        m_autoTimer->stop();
        dialog->setStopped();
        statusBar()->showMessage(tr("Automatic stepping stopped: %1").arg(m_stepper->stopReason()));
        break;
    }
}

// Needs only the stepper, not the dialog, so a check that was already scheduled runs even if the
// dialog is gone.
void OrvoControl::autoTimerControlUpdate()
{
    if (!m_stepper)
        return;
    const QString refusal = stepRefusal();
    if (!refusal.isEmpty()) {
        emit autoTimerControlLog(tr("%1: No check: %2.").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                                                             refusal));
        return;
    }
    m_stepper->check();
}
