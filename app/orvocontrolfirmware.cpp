// Special mode and the firmware update: the opener of the special-mode
// dialog and the slots that forward its requests to the current module. An
// update belongs to the module it started on: when another module becomes
// current during the update, it ends and nothing more is written.

#include "orvocontrol.h"
#include "ui_orvocontrol.h"

#include "bringtofront.h"

#include "applicationsettings.h"
#include "basemodule.h"
#include "dialogspecial.h"
#include "firmwareupdate.h"
#include "operatorprompts.h"

#include <QTimer>

DialogSpecial *OrvoControl::specialDialog()
{
    return WindowDialogs::obtain(m_dialogs.specialMode, this, [this](DialogSpecial *dialog) {
        dialog->setPrompts(
                [this](QWidget *parent, const QString &title, const QString &text, QMessageBox::StandardButtons buttons) {
                    return m_prompts->question(parent, title, text, buttons);
                },
                [this](QWidget *parent, const QString &title, const QString &text) {
                    m_prompts->information(parent, title, text);
                },
                [this](QWidget *parent, const QString &title, const QString &text) {
                    m_prompts->warning(parent, title, text);
                },
                [this](QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
                    return m_prompts->getOpenFileName(parent, caption, dir, filter);
                });

        connect(this, &OrvoControl::updateModuleControl, dialog, &DialogSpecial::updateModuleControl);
        connect(this, &OrvoControl::updateModuleStatus, dialog, &DialogSpecial::updateModuleStatus);
        connect(this, &OrvoControl::updateModuleSpecialControlStatus,
                dialog, &DialogSpecial::updateModuleSpecialControlStatus);
        connect(dialog, &DialogSpecial::setModuleControl, this, [this](int serialNumber, quint32 control) {
            const WriteOrigin origin(firmwareWriteSource());
            if (firmwareModuleIsCurrent())
                setModuleControl(serialNumber, control);
        });
        connect(dialog, &DialogSpecial::setSpecialControl, this, &OrvoControl::setSpecialControl);
        connect(dialog, &DialogSpecial::sendHexLine, this, &OrvoControl::sendHexLine);
        connect(dialog, &DialogSpecial::runningChanged, this, &OrvoControl::firmwareRunningChanged);
        // After the module selection has been taken by the session.
        connect(ui->lstModules, &QListWidget::currentRowChanged, this, &OrvoControl::firmwareCurrentModuleChanged);
    });
}

// What the dialog needs to know of the current module.
void OrvoControl::showSpecialDialogModule(DialogSpecial *dialog)
{
    int deviceClass = 0;
    int recordWindow = 0;
    const bool present = m_session->onCurrentModule([&](BaseModule &module) {
        deviceClass = module.deviceClass();
        recordWindow = module.hexRecordWindow();
    });
    dialog->setModulePresent(present);
    dialog->updateDeviceClass(quint16(deviceClass));
    dialog->setRecordWindow(recordWindow);
}

void OrvoControl::on_actionSpecialMode_triggered()
{
    const QString defaultName = ApplicationSettings::open()
            .value(QLatin1String(ApplicationSettings::DefaultHexFileName)).toString();
    DialogSpecial *dialog = specialDialog();
    showSpecialDialogModule(dialog);
    // The file being sent stays in view while an update runs.
    if (!dialog->running())
        dialog->setHexFilename(defaultName);
    // The control word comes with the next module refresh, not 2.2 s later.
    m_session->requestModuleRefresh();
    bringToFront(dialog);
}

void OrvoControl::firmwareRunningChanged(bool running)
{
    // The update holds the modules from its start to its end; one that
    // starts while another procedure holds them gets no module command.
    if (running) {
        if (!m_session->claim().take(Procedure::FirmwareUpdate, m_session->currentModule()))
            statusBar()->showMessage(tr("%1. Nothing was written.").arg(m_session->claim().holderSentence()));
    } else {
        m_session->claim().give(Procedure::FirmwareUpdate);
    }
    // However the update ended, the polling it stopped for its preparation runs again.
    if (!running && !m_refreshTimer->isActive() && !m_session->modules().isEmpty())
        m_refreshTimer->start();
}

// False, and the update is ended, when the current module is no longer the
// one the running update started on.
bool OrvoControl::firmwareModuleIsCurrent()
{
    if (m_session->claim().holder() != Procedure::FirmwareUpdate)
        return true;
    BaseModule *updated = m_session->claim().module();
    if (updated && updated == m_session->currentModule())
        return true;
    // The update's own module is not left in special mode and Stop, where it
    // would show no nominal values and take no command.
    m_session->onModule(updated, [](BaseModule &module) {
        module.setSpecialControlCommand(FirmwareUpdate::CommandEndSpecial);
        quint32 control = 0;
        if (module.readToModify([&] { control = module.control(); }))
            module.setControl(control & 0xFFFF & ~FirmwareUpdate::ControlSpecialAndStop);
    });
    if (auto *dialog = m_dialogs.specialMode.data())
        dialog->currentModuleChanged();
    return false;
}

void OrvoControl::firmwareCurrentModuleChanged()
{
    auto *dialog = m_dialogs.specialMode.data();
    if (!dialog)
        return;
    if (m_session->claim().holder() == Procedure::FirmwareUpdate && firmwareModuleIsCurrent())
        return;
    // The dialog forgets what it read from the module shown before.
    dialog->currentModuleChanged();
    showSpecialDialogModule(dialog);
}

void OrvoControl::setSpecialControl(quint32 control)
{
    const WriteOrigin origin(firmwareWriteSource());
    // A factory reset, an address programming or a profile write holds the modules meanwhile.
    if (heldByAnother(Procedure::FirmwareUpdate) || !firmwareModuleIsCurrent() || !m_session->currentModule())
        return;
    if (control == FirmwareUpdate::CommandStartWrite || control == FirmwareUpdate::CommandCompareOnly
            || control == FirmwareUpdate::CommandEndSpecial)
        m_refreshTimer->start();
    m_session->onCurrentModule([control](BaseModule &module) { module.setSpecialControlCommand(control); });
    if (control == FirmwareUpdate::CommandPrepare)
        m_refreshTimer->stop();
    if (control == FirmwareUpdate::CommandLiveInsertion) {
        if (m_session->modules().size() == 1)
            m_refreshTimer->stop();
        else
            on_actionNextModule_triggered();
    }
}

void OrvoControl::sendHexLine(QByteArray line)
{
    if (heldByAnother(Procedure::FirmwareUpdate) || !firmwareModuleIsCurrent())
        return;
    const WriteOrigin origin(WriteOrigin::firmwareUpdateSource());
    m_session->onCurrentModule([&line](BaseModule &module) { module.sendHexLine(line); });
}

// The special-mode dialog's control words are the firmware update's while one
// runs, else the operator's own.
QString OrvoControl::firmwareWriteSource() const
{
    return m_session->claim().holder() == Procedure::FirmwareUpdate ? WriteOrigin::firmwareUpdateSource()
                                                                    : WriteOrigin::current();
}
