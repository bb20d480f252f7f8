// The main window's side of the crate-capable back-ends: the crate dialog and
// the live-insertion command.

#include "orvocontrol.h"
#include "ui_orvocontrol.h"

#include "dialogcrate.h"
#include "operatorprompts.h"
#include "session.h"

namespace {

QString programName()
{
    return QCoreApplication::translate("OrvoControl", "orvo VME Control");
}

} // namespace

void OrvoControl::on_actionCrates_triggered()
{
    DialogCrate *dialog = qobject_cast<DialogCrate *>(m_cratesDialog.data());
    if (!dialog) {
        dialog = new DialogCrate(this);
        m_cratesDialog = dialog;
        OperatorPrompts *prompts = m_prompts.get();
        dialog->setPrompts(
                    [prompts](QWidget *parent, const QString &title, const QString &label, int value, int minimum,
                              int maximum, int step, bool *ok) {
                        return prompts->getInt(parent, title, label, value, minimum, maximum, step, ok);
                    },
                    [prompts](QWidget *parent, const QString &title, const QString &text) {
                        prompts->warning(parent, title, text);
                    });
        connect(this, &OrvoControl::updateCrateFirmwareRelease, dialog, &DialogCrate::updateFirmwareRelease);
        connect(this, &OrvoControl::updateCrateSupply5V, dialog, &DialogCrate::updateSupply5V);
        connect(this, &OrvoControl::updateCrateSupply24V, dialog, &DialogCrate::updateSupply24V);
        connect(this, &OrvoControl::updateCrateBattery24V, dialog, &DialogCrate::updateBattery24V);
        connect(this, &OrvoControl::updateCrateTemperatureBackPlane, dialog, &DialogCrate::updateTemperatureBackPlane);
        connect(this, &OrvoControl::updateCrateTemperaturePowerSupply, dialog,
                &DialogCrate::updateTemperaturePowerSupply);
        connect(this, &OrvoControl::updateCrateFanSpeed, dialog, &DialogCrate::updateCrateFanSpeed);
        connect(this, &OrvoControl::updateCrateStatus, dialog, &DialogCrate::updateStatus);
        connect(this, &OrvoControl::updateCratePowerOn, dialog, &DialogCrate::updatePowerOn);
        connect(dialog, &DialogCrate::setPowerOn, this, &OrvoControl::setCratePowerOn);
        connect(dialog, &DialogCrate::setFanSpeed, this, &OrvoControl::setCrateFanSpeed);
    }
    dialog->clearCrateList();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void OrvoControl::on_actionSetLiveInsertion_triggered()
{
    const bool active = m_session->liveInsertionMode();
    const QString text = active
            ? tr("End the Live Insertion mode for the whole system?")
            : tr("Begin the Live Insertion mode for the whole system?\n\n"
                 "Note: to plug out a module, turn off all channels in this module first!");
    if (m_prompts->question(this, programName(), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        m_session->setLiveInsertionMode(!active);
}
