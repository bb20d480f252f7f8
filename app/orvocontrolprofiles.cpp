// Module profiles: saving the current module's configuration to a file, and
// loading a file, previewing it and writing it into the current module. The
// file format is ModuleProfileFile's, the write procedure ProfileWriter's;
// the window chooses the files, shows the preview and the progress, and
// keeps polling and the other commands off the module meanwhile.

#include "orvocontrol.h"
#include "ui_orvocontrol.h"

#include "basemodule.h"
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

const char *const messageTitle = QT_TRANSLATE_NOOP("OrvoControl", "orvo VME Control");

QString profileFilter()
{
    return QCoreApplication::translate("OrvoControl", "Profile Files (*%1)")
            .arg(QLatin1String(ModuleProfileFile::Suffix));
}

} // namespace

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
    auto *dialog = qobject_cast<DialogWriteProfile *>(m_writeProfileLogDialog.data());
    if (!dialog) {
        dialog = new DialogWriteProfile(this);
        m_writeProfileLogDialog = dialog;
        connect(this, &OrvoControl::addLineToWriteProfileLog, dialog, &DialogWriteProfile::addToLog);
    }
    return dialog;
}

void OrvoControl::on_actionSaveProfile_triggered()
{
    if (m_profileWriteRunning)
        return;
    QPointer<BaseModule> module = answeringModule();
    if (!module)
        return;

    int serial = 0;
    m_session->onModule(module, [&](BaseModule &target) { serial = target.serialNumber(); });
    const QString proposed = QStringLiteral("%1/%2%3").arg(QDir(m_profilePath).absolutePath())
            .arg(serial).arg(QLatin1String(ModuleProfileFile::Suffix));
    QString fileName = m_prompts->getSaveFileName(this, tr("Save Module Profile"), proposed, profileFilter());
    if (fileName.isEmpty())
        return;
    fileName = ModuleProfileFile::withSuffix(fileName);
    m_profilePath = QFileInfo(fileName).absolutePath();

    TimerPause refresh(m_refreshTimer);
    TimerPause automatic(m_autoTimer);
    // The chooser let events run: the module must still be there and answer,
    // before and after it was read, or the file would hold zeros.
    bool answeredBefore = false;
    bool answeredAfter = false;
    ModuleProfile profile;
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
    if (!ModuleProfileFile::write(fileName, profile, &error)) {
        statusBar()->clearMessage();
        m_prompts->information(this, tr(messageTitle), tr("The profile was not saved: %1").arg(error));
        return;
    }
    statusBar()->showMessage(tr("Profile saved to file %1.").arg(fileName));
}

void OrvoControl::on_actionLoadProfile_triggered()
{
    if (m_profileWriteRunning)
        return;
    QPointer<BaseModule> module = answeringModule();
    if (!module)
        return;

    const QString fileName = m_prompts->getOpenFileName(this, tr("Load Module Profile"), m_profilePath,
                                                        profileFilter());
    if (fileName.isEmpty())
        return;
    m_profilePath = QFileInfo(fileName).absolutePath();

    TimerPause refresh(m_refreshTimer);
    // An automatic step between two steps of the write would be stored with it.
    TimerPause automatic(m_autoTimer);
    // The module previewed is the module written: nothing else may choose
    // another module or command this one until the write has ended.
    QList<QAction *> actions;
    const QList<QAction *> helpActions = ui->menuHelp->actions();
    for (QAction *action : findChildren<QAction *>()) {
        if (action != ui->menuHelp->menuAction() && !helpActions.contains(action))
            actions.append(action);
    }
    m_profileWriteRunning = true;
    CommandLock lock(actions, { ui->lstModules, ui->table });
    struct RunningFlag {
        bool *flag;
        ~RunningFlag() { *flag = false; }
    } running{ &m_profileWriteRunning };

    DialogWriteProfile *dialog = writeProfileDialog();
    dialog->showPreview();
    if (!module)
        return;
    QStringList lines;
    int channels = 0;
    m_session->onModule(module, [&](BaseModule &target) { channels = target.channelNumber(); });
    const ModuleProfile profile = ModuleProfileFile::read(fileName, channels, &lines);
    for (const QString &line : std::as_const(lines))
        emit addLineToWriteProfileLog(line);

    if (m_prompts->exec(dialog) != QDialog::Accepted)
        return;
    bool answers = false;
    int serial = 0;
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
    hooks.access = &m_session->moduleAccess();
    hooks.inform = [this](const QString &text) { m_prompts->information(this, tr(messageTitle), text); };
    hooks.askTryAgain = [this](const QString &question) {
        return m_prompts->question(this, tr(messageTitle), question, QMessageBox::Yes | QMessageBox::No)
                == QMessageBox::Yes;
    };
    ProfileWriter writer(module, profile, hooks);
    connect(&writer, &ProfileWriter::logLine, this, &OrvoControl::addLineToWriteProfileLog);
    const ProfileWriter::Outcome outcome = writer.run();

    QString result;
    switch (outcome) {
    case ProfileWriter::Outcome::Written:
        result = tr("Profile %1 written into module sn. %2.").arg(QFileInfo(fileName).fileName()).arg(serial);
        break;
    case ProfileWriter::Outcome::StopNotReached:
        result = tr("Nothing was written: the module did not reach mode STOP.");
        break;
    case ProfileWriter::Outcome::NotVerified:
        result = tr("The write was given up; the module stays in mode STOP.");
        break;
    case ProfileWriter::Outcome::NotSaved:
        result = tr("The set values were not stored permanently; the module stays in mode STOP.");
        break;
    case ProfileWriter::Outcome::ModuleLost:
        result = tr("The module went away during the write.");
        break;
    }
    m_messageLabel.clear();
    statusBar()->showMessage(result);
    if (m_writeProfileLogDialog)
        dialog->showResult(result);
}
