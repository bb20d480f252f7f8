// Module profiles: saving the current module's configuration to a file, and
// loading a file, previewing it and writing it into the current module. The
// file format is ModuleProfileFile's, the write procedure ProfileWriter's;
// the window chooses the files, shows the preview and the progress, and
// keeps polling and the other commands off the module meanwhile.

#include "orvocontrol.h"
#include "ui_orvocontrol.h"

#include "basemodule.h"
#include "modulebits.h"
#include "dialogwriteprofile.h"
#include "moduleprofile.h"
#include "moduleprofilefile.h"
#include "operatorprompts.h"
#include "procedureguards.h"
#include "profilewriter.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

namespace {

// Used only through tr(), as in the other window files.
const char *const messageTitle = QT_TRANSLATE_NOOP("OrvoControl", "orvo VME Control");

// A free function has no tr(), so it translates in the OrvoControl context directly.
// ModuleProfileFile::Suffix is put after the asterisk.
QString profileFilter()
{
    return QCoreApplication::translate("OrvoControl", "Profile Files (*%1)")
            .arg(QLatin1String(ModuleProfileFile::Suffix));
}

} // namespace

// Gives the current module only if it reports connected. answers stays false when the callback
// does not run, so no module and a silent module get the same message.
BaseModule *OrvoControl::answeringModule()
{
    BaseModule *module = currentModule();
    bool answers = false;
    m_session->onModule(module, [&](BaseModule &target) { answers = target.connected(); });
    if (answers)
        return module;
    m_prompts->information(this, tr(messageTitle),
                           tr("No module answers. Please select a connected module and try again."));
    return nullptr;
}

DialogWriteProfile *OrvoControl::writeProfileDialog()
{
    // The log connection is made once, when the dialog is created. Every later call reuses both
    // the dialog and the connection.
    auto *dialog = WindowDialogs::obtain(m_dialogs.writeProfile, this, [this](DialogWriteProfile *dialog) {
        connect(this, &OrvoControl::addLineToWriteProfileLog, dialog, &DialogWriteProfile::addToLog);
    });
    return dialog;
}

void OrvoControl::on_actionSaveProfile_triggered()
{
    if (profileWriteRunning())
        return;
    QPointer<BaseModule> module = answeringModule();
    if (!module)
        return;

    int serial = 0;
    m_session->onModule(module, [&](BaseModule &target) { serial = target.serialNumber(); });
    // Proposes the serial number as the file name in the last profile folder. For example, serial
    // 1234 gives "<folder>/1234" followed by the suffix.
    const QString proposed = QStringLiteral("%1/%2%3").arg(QDir(m_profilePath).absolutePath())
            .arg(serial).arg(QLatin1String(ModuleProfileFile::Suffix));
    QString fileName = m_prompts->getSaveFileName(this, tr("Save Module Profile"), proposed, profileFilter());
    if (fileName.isEmpty())
        return;
    // The suffix is ensured on the name the operator typed. The chosen folder is remembered as the
    // start for the next chooser.
    fileName = ModuleProfileFile::withSuffix(fileName);
    m_profilePath = QFileInfo(fileName).absolutePath();

    // These pauses last until the method returns, which covers both the read and the file write.
    TimerPause refresh(m_refreshTimer);
    TimerPause automatic(m_autoTimer);
    // The chooser let events run: the module must still be there and answer,
    // before and after it was read, or the file would hold zeros.
    bool answeredBefore = false;
    bool answeredAfter = false;
    ModuleProfile profile;
    // answeredAfter is only set if the module answered before, so each of the two messages below
    // stands for one case.
    m_session->onModule(module, [&](BaseModule &target) {
        answeredBefore = target.connected();
        if (!answeredBefore)
            return;
        profile = ModuleProfile::fromModule(&target);
        answeredAfter = target.connected();
    });
    if (!answeredBefore) {
        m_prompts->information(this, tr(messageTitle),
                               tr("The module no longer answers. The profile was not saved."));
        return;
    }
    if (!answeredAfter) {
        m_prompts->information(this, tr(messageTitle),
                               tr("The module stopped answering while it was read. The profile was not saved."));
        return;
    }
    QString error;
    // The file is written only after both checks have passed. On failure the writer's error text
    // is shown.
    if (!ModuleProfileFile::write(fileName, profile, &error)) {
        statusBar()->clearMessage();
        m_prompts->information(this, tr(messageTitle), tr("The profile was not saved: %1").arg(error));
        return;
    }
    statusBar()->showMessage(tr("Profile saved to file %1.").arg(fileName));
}

void OrvoControl::on_actionLoadProfile_triggered()
{
    // Not while another procedure holds the modules (nor a second write).
    if (m_session->claim().held()) {
        statusBar()->showMessage(tr("%1. Nothing was written.").arg(m_session->claim().holderSentence()));
        return;
    }
    QPointer<BaseModule> module = answeringModule();
    if (!module)
        return;

    const QString fileName = m_prompts->getOpenFileName(this, tr("Load Module Profile"), m_profilePath,
                                                        profileFilter());
    if (fileName.isEmpty())
        return;
    m_profilePath = QFileInfo(fileName).absolutePath();

    // What the file holds decides before anything is shown or written.
    const ModuleProfileFile::Contents contents = ModuleProfileFile::inspect(fileName);
    // A refusal from inspect comes first and is shown with its own text. Only a file without one
    // is checked for holding a profile.
    if (!contents.refusal.isEmpty()) {
        m_prompts->information(this, tr(messageTitle), tr("%1 Nothing was written.").arg(contents.refusal));
        return;
    }
    if (!contents.holdsProfile) {
        m_prompts->information(this, tr(messageTitle),
                               tr("The file %1 holds no module profile. Nothing was written.").arg(fileName));
        return;
    }
    int moduleChannels = 0;
    int moduleSerial = 0;
    m_session->onModule(module, [&](BaseModule &target) {
        moduleChannels = target.channelNumber();
        moduleSerial = target.serialNumber();
    });
    // Example: a profile with 12 channels on an 8-channel module gives common 8, "channels 0 to
    // 7", and leaves out the profile's 8 to 11. An 8-channel profile on a 16-channel module keeps
    // the module's 8 to 15.
    if (contents.channelCount != moduleChannels) {
        const int common = qMin(contents.channelCount, moduleChannels);
        QString detail;
        if (common == 0)
            detail = tr("No channel would be written.");
        else if (contents.channelCount > moduleChannels)
            detail = tr("Only channels 0 to %1 would be written; the profile's channels %2 to %3 are left out.")
                    .arg(common - 1).arg(common).arg(contents.channelCount - 1);
        else
            detail = tr("Only channels 0 to %1 would be written; the module's channels %2 to %3 keep their values.")
                    .arg(common - 1).arg(common).arg(moduleChannels - 1);
        const QString question = tr("The profile in %1 holds %2 channels, the module sn. %3 has %4.\n%5\n\n"
                                    "Load it anyway?")
                .arg(fileName).arg(contents.channelCount).arg(moduleSerial).arg(moduleChannels).arg(detail);
        // With nothing in common the operator is not asked. The question built above is not used.
        if (common == 0) {
            m_prompts->information(this, tr(messageTitle),
                                   tr("The profile in %1 holds %2 channels, the module sn. %3 has %4. "
                                      "Nothing was written.")
                                   .arg(fileName).arg(contents.channelCount).arg(moduleSerial).arg(moduleChannels));
            return;
        }
        if (m_prompts->question(this, tr(messageTitle), question, QMessageBox::Yes | QMessageBox::No)
                != QMessageBox::Yes)
            return;
    }

    // The pause covers the rest of the method: the preview, the confirmation and the write.
    TimerPause refresh(m_refreshTimer);
    // An automatic step between two steps of the write would be stored with it.
    TimerPause automatic(m_autoTimer);
    // The module previewed is the module written: nothing else may choose
    // another module or command this one until the write has ended.
    QList<QAction *> actions;
    // Unlike procedureLockedActions, only the help menu stays free here. The journal panel's
    // view-menu actions are locked as well.
    const QList<QAction *> helpActions = ui->menuHelp->actions();
    for (QAction *action : findChildren<QAction *>()) {
        if (action != ui->menuHelp->menuAction() && !helpActions.contains(action))
            actions.append(action);
    }
    // Another procedure may have begun while the file was chosen.
    const ModuleClaim::Scope claim(m_session->claim(), Procedure::ProfileWrite, module);
    // A refused claim returns before the lock is taken. The timer pauses end as the method
    // returns.
    if (!claim.taken()) {
        statusBar()->showMessage(tr("%1. Nothing was written.").arg(m_session->claim().holderSentence()));
        return;
    }
    // Taken only after the claim has succeeded, and held until the method returns.
    CommandLock lock(actions, { ui->lstModules, ui->table });

    DialogWriteProfile *dialog = writeProfileDialog();
    dialog->showPreview();
    // showPreview may let events run, so the module is checked before the file is read for it.
    if (!module)
        return;
    QStringList lines;
    // Only the channels both sides have are read, as the operator was told above. lines receives
    // the file's preview text.
    const ModuleProfile profile = ModuleProfileFile::read(fileName, qMin(contents.channelCount, moduleChannels),
                                                          &lines);
    // The channels that go on once the module leaves Stop.
    QStringList switchedOn;
    // The count read from the file bounds the loop. The On bit of each channel's control word
    // decides whether it is listed.
    for (int ch = 0; ch < profile.channelCount; ++ch) {
        if (profile.channels[size_t(ch)].control & quint32(ChannelControlBit::On))
            switchedOn.append(QString::number(ch));
    }
    lines.append(QString());
    lines.append(switchedOn.isEmpty() ? tr("The profile switches no channel on.")
                                      : tr("The profile switches on channel(s) %1.")
                                        .arg(switchedOn.join(QStringLiteral(", "))));
    // These lines reach the dialog's log through the connection made in writeProfileDialog.
    for (const QString &line : std::as_const(lines))
        emit addLineToWriteProfileLog(line);

    // Closing or declining the preview ends here without any write.
    if (m_prompts->exec(dialog) != QDialog::Accepted)
        return;
    bool answers = false;
    int serial = 0;
    // The preview was modal and let events run, so the module is checked again before any write.
    m_session->onModule(module, [&](BaseModule &target) {
        answers = target.connected();
        serial = target.serialNumber();
    });
    if (!answers) {
        m_prompts->information(this, tr(messageTitle),
                               tr("The module no longer answers. Nothing was written."));
        return;
    }

    m_messageLabel.setText(QStringLiteral("<font color=\"yellow\"><b>")
                           + tr("Writing profile into module sn. %1 ...").arg(serial));
    statusBar()->clearMessage();
    dialog->showProgress();

    ProfileWriter::Hooks hooks;
    hooks.wait = &Session::waitWithEvents;
    // The writer gets the session's module access and only the file name, without its folder, for
    // its messages.
    hooks.access = &m_session->moduleAccess();
    hooks.fileName = QFileInfo(fileName).fileName();
    hooks.inform = [this](const QString &text) { m_prompts->information(this, tr(messageTitle), text); };
    // Gives true only for Yes. Any other answer counts as not trying again.
    hooks.askTryAgain = [this](const QString &question) {
        return m_prompts->question(this, tr(messageTitle), question, QMessageBox::Yes | QMessageBox::No)
                == QMessageBox::Yes;
    };
    ProfileWriter writer(module, profile, hooks);
    // The writer's log lines go to the same signal, so the preview and the progress share one log.
    connect(&writer, &ProfileWriter::logLine, this, &OrvoControl::addLineToWriteProfileLog);
    const ProfileWriter::Outcome outcome = writer.run();

    QString result;
    // Every outcome sets a result. It is shown in the status bar and, while the dialog still
    // exists, in the dialog too.
    switch (outcome) {
    case ProfileWriter::Outcome::Written:
        result = tr("Profile %1 written into module sn. %2.").arg(QFileInfo(fileName).fileName()).arg(serial);
        break;
    case ProfileWriter::Outcome::NotWritable:
        result = tr("Nothing was written: the profile does not fit the module.");
        break;
    case ProfileWriter::Outcome::StopNotReached:
        result = tr("Nothing was written: the module did not reach mode STOP.");
        break;
    case ProfileWriter::Outcome::NotVerified:
        result = tr("The write was given up; the module's earlier values were written back.");
        break;
    case ProfileWriter::Outcome::NotRestored:
        result = tr("The write was given up and the earlier values could not be written back; "
                    "the module stays in mode STOP.");
        break;
    case ProfileWriter::Outcome::NotSaved:
        result = tr("The set values were not stored permanently; the module stays in mode STOP.");
        break;
    case ProfileWriter::Outcome::ModuleLost:
        result = tr("The module went away during the write.");
        break;
    }
    // The table shows the nominal values the module holds now: its identity
    // is read again on the next tick.
    m_session->onModule(module, [](BaseModule &target) {
        // Only a module in ConnectionActive is moved back. Other states are left for the polling.
        if (target.connectionState() == BaseModule::ConnectionActive)
            target.setConnectionState(BaseModule::ConnectionEstablished);
    });
    m_messageLabel.clear();
    statusBar()->showMessage(result);
    // The stored pointer is tested first, so a dialog destroyed while the write let events run is
    // not touched through the raw pointer.
    if (m_dialogs.writeProfile)
        dialog->showResult(result);
}
