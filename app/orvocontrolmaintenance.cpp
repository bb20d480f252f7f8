// Service procedures on the current module: the factory reset and the VME
// test (DialogFactory, FactoryReset) and the programming of a new VME base
// address (BaseAddressProgrammer). The window asks the operator, keeps
// polling and the other commands off the module while a procedure waits,
// and shows how it ended.

#include "orvocontrol.h"
#include "journalpanel.h"
#include "ui_orvocontrol.h"

#include "bringtofront.h"

#include <QMenu>

#include "baseaddressprogrammer.h"
#include "basemodule.h"
#include "dialogfactory.h"
#include "factoryreset.h"
#include "operatorprompts.h"
#include "procedureguards.h"
#include "session.h"

#include <QListWidget>
#include <QStatusBar>

namespace {

// Marked for translation in the OrvoControl context only; each use passes it through tr(), so the
// dialog titles are translated when shown.
const char *const messageTitle = QT_TRANSLATE_NOOP("OrvoControl", "orvo VME Control");

// Four upper-case hex digits, zero-padded: 0x4000 gives "0x4000" and 10 gives "0x000A". The
// address chooser builds its items with this and looks up the old address with it too, so both
// texts must come from this one function to match.
QString addressText(quint16 address)
{
    return QString::asprintf("0x%04X", address);
}

// The module of the list with this serial number, the current one first:
// a factory-dialog procedure gives back what it changed on its own module,
// even when another module has become current meanwhile.
BaseModule *moduleWithSerial(Session *session, int serialNumber)
{
    // A local list: reordering it leaves the session's list as it is. Putting the current module
    // first means that, if two entries report the same serial number, the current one is returned.
    QList<BaseModule *> modules = session->modules();
    if (BaseModule *current = session->currentModule()) {
        modules.removeOne(current);
        modules.prepend(current);
    }
    for (BaseModule *module : std::as_const(modules)) {
        int serial = 0;
        // The serial is read through the session's onModule, like every other module access in
        // this code.
        session->onModule(module, [&serial](BaseModule &m) { serial = m.serialNumber(); });
        if (serial == serialNumber)
            return module;
    }
    // Callers hand this straight to onModule.
    return nullptr;
}

} // namespace

// Every action but the help and view menus': nothing may command the module or choose
// another while a procedure waits with the event loop running.
QList<QAction *> OrvoControl::procedureLockedActions()
{
    // Besides the journal panel's view-menu actions, the help menu's items and the two menus' own
    // menu actions are the only ones left enabled.
    QList<QAction *> actions;
    // The alarms and the journal command no module.
    QList<QAction *> free = ui->menuHelp->actions() + m_journalPanel->viewMenu()->actions();
    free << ui->menuHelp->menuAction() << m_journalPanel->viewMenu()->menuAction();
    // findChildren searches recursively, so actions of widgets and dialogs parented to the window
    // are collected as well, not only those in the menu bar.
    for (QAction *action : findChildren<QAction *>()) {
        if (!free.contains(action))
            actions.append(action);
    }
    return actions;
}

DialogFactory *OrvoControl::factoryDialog()
{
    // The lambda makes the connections when the dialog is created. Later calls get the same dialog
    // back without connecting a second time.
    return WindowDialogs::obtain(m_dialogs.factory, this, [this](DialogFactory *dialog) {
        // Each request goes to the module the dialog names, never to another
        // one that became current meanwhile.
        connect(dialog, &DialogFactory::setModuleControl, this, [this](int serialNumber, quint32 control) {
            // If no module has this serial number, moduleWithSerial gives nullptr and that is what
            // onModule receives.
            m_session->onModule(moduleWithSerial(m_session, serialNumber),
                                [control](BaseModule &module) { module.setControl(control); });
        });
        connect(dialog, &DialogFactory::storeFactorySettings, this, &OrvoControl::storeFactorySettings);
        connect(dialog, &DialogFactory::setModuleEventMask, this, [this](int serialNumber, quint32 mask) {
            m_session->onModule(moduleWithSerial(m_session, serialNumber),
                                [mask](BaseModule &module) { module.setEventMask(mask); });
        });
        connect(dialog, &DialogFactory::setModuleEventChannelMask, this, [this](int serialNumber, quint32 mask) {
            m_session->onModule(moduleWithSerial(m_session, serialNumber),
                                [mask](BaseModule &module) { module.setEventChannelMask(mask); });
        });
        // The window's signals are forwarded to the dialog. The nominal-value signals are also fed
        // by the reset's channelNominals in storeFactorySettings.
        connect(this, &OrvoControl::factoryResetDone, dialog, &DialogFactory::factoryResetDone);
        connect(this, &OrvoControl::factoryResetFailed, dialog, &DialogFactory::factoryResetFailed);
        connect(this, &OrvoControl::updateChannelVoltageNominal, dialog, &DialogFactory::updateChannelVoltageNominal);
        connect(this, &OrvoControl::updateChannelCurrentNominal, dialog, &DialogFactory::updateChannelCurrentNominal);
        connect(this, &OrvoControl::updateModuleControl, dialog, &DialogFactory::updateModuleControl);
        connect(this, &OrvoControl::updateModuleStatus, dialog, &DialogFactory::updateModuleStatus);
        connect(this, &OrvoControl::updateModuleEventMask, dialog, &DialogFactory::updateModuleEventMask);
        connect(this, &OrvoControl::updateModuleEventChannelMask, dialog, &DialogFactory::updateModuleEventChannelMask);
        // The dialog gets the new serial number and the new current module's channel count. With
        // no current module the callback does not run, and the dialog is given 0 channels.
        connect(this, &OrvoControl::currentModuleChanged, dialog, [this, dialog](int serialNumber) {
            dialog->currentModuleChanged(serialNumber);
            int channels = 0;
            m_session->onCurrentModule([&](BaseModule &module) { channels = module.channelNumber(); });
            dialog->setChannelNumber(channels);
        });
    });
}

void OrvoControl::on_actionFactorySettings_triggered()
{
    int channels = 0;
    // onCurrentModule returns false when there is no current module. In that case no dialog is
    // created or shown.
    if (!m_session->onCurrentModule([&](BaseModule &module) { channels = module.channelNumber(); }))
        return;
    DialogFactory *dialog = factoryDialog();
    dialog->setChannelNumber(channels);
    bringToFront(dialog);
    // The dialog starts from the module's words as the next refresh reads them.
    m_session->requestModuleRefresh();
}

void OrvoControl::storeFactorySettings()
{
    // A QPointer. It becomes null if the module object is destroyed while a modal prompt or a wait
    // lets events run, and the later tests rely on that.
    QPointer<BaseModule> module = currentModule();
    // Not while another procedure holds the modules: it is named.
    if (m_session->claim().held()) {
        emit factoryResetFailed(tr("%1. Nothing was written.").arg(m_session->claim().holderSentence()));
        emit factoryResetDone();
        return;
    }
    if (!module) {
        emit factoryResetFailed(tr("No module to reset. Nothing was written."));
        emit factoryResetDone();
        return;
    }

    // This stays ModuleLost only if run() is never reached. Otherwise run() overwrites it inside
    // the block.
    FactoryReset::Outcome outcome = FactoryReset::Outcome::ModuleLost;
    QString failure;
    int serial = 0;
    {
        // Each of these guards is destroyed at the block's closing brace. Whatever they hold
        // therefore ends before the outcome below is shown and before the connection state is
        // changed.
        TimerPause refresh(m_refreshTimer);
        TimerPause automatic(m_autoTimer);
        const ModuleClaim::Scope claim(m_session->claim(), Procedure::FactoryReset, module);
        // Besides the actions, the module list and the table are passed, so no other module can be
        // chosen and the table takes no edits.
        CommandLock lock(procedureLockedActions(), { ui->lstModules, ui->table });
        // The serial is read once, under the claim. The messages and the nominals lambda, which
        // captures it by value, use this value even if the module changes or goes away later.
        m_session->onModule(module, [&](BaseModule &target) { serial = target.serialNumber(); });
        m_messageLabel.setText(QStringLiteral("<font color=\"yellow\"><b>")
                               + tr("Resetting module sn. %1 to factory settings ...").arg(serial));
        statusBar()->clearMessage();

        FactoryReset::Hooks hooks;
        // The reset waits with the event loop running. That is why the claim and the command lock
        // above are taken before it starts.
        hooks.wait = &Session::waitWithEvents;
        hooks.inform = [this](const QString &text) { m_prompts->information(this, tr(messageTitle), text); };
        FactoryReset reset(m_session, module, hooks);
        // Each channel's nominals from the reset become two window signals tagged with the
        // module's serial number. Through the connections in factoryDialog they reach the dialog's
        // update slots.
        connect(&reset, &FactoryReset::channelNominals, this,
                [this, serial](int channel, float voltage, const QString &voltageUnit, float current,
                               const QString &currentUnit) {
                    emit updateChannelVoltageNominal(serial, channel, voltage, voltageUnit);
                    emit updateChannelCurrentNominal(serial, channel, current, currentUnit);
                });
        // Blocks until the reset has ended. Events still run inside it through the wait hook.
        outcome = reset.run();
        failure = reset.failure();
        m_messageLabel.clear();
    }

    // On Done, only a module in ConnectionActive is moved back to ConnectionEstablished. A module
    // in any other state is left as it is.
    if (outcome == FactoryReset::Outcome::Done) {
        statusBar()->showMessage(tr("Module sn. %1 reset to factory settings and stored.").arg(serial));
        // The table shows the module's nominal values afresh.
        m_session->onModule(module, [](BaseModule &target) {
            if (target.connectionState() == BaseModule::ConnectionActive)
                target.setConnectionState(BaseModule::ConnectionEstablished);
        });
    } else {
        statusBar()->showMessage(tr("Factory reset of module sn. %1 failed.").arg(serial));
        // The reset's own failure text goes to the dialog. The status bar only names the module.
        emit factoryResetFailed(failure);
    }
    emit factoryResetDone();
}

void OrvoControl::on_actionProgramNewBaseAddress_triggered()
{
    // Not while a firmware update or another procedure holds the modules.
    if (m_session->claim().held()) {
        statusBar()->showMessage(tr("%1. Nothing was written.").arg(m_session->claim().holderSentence()));
        return;
    }
    // answeringModule shows its own message when nothing answers, so returning here needs no
    // further text.
    QPointer<BaseModule> module = answeringModule();
    if (!module)
        return;

    // Set only by the Restarted and NotBack outcomes. Only those two lead to the crate being
    // scanned again after the block.
    bool rediscover = false;
    int serial = 0;
    quint16 newAddress = 0;
    {
        TimerPause refresh(m_refreshTimer);
        TimerPause automatic(m_autoTimer);
        const ModuleClaim::Scope claim(m_session->claim(), Procedure::AddressProgramming, module);
        CommandLock lock(procedureLockedActions(), { ui->lstModules, ui->table });

        quint16 oldAddress = 0;
        quint32 window = 0;
        m_session->onModule(module, [&](BaseModule &target) {
            oldAddress = target.baseAddress();
            serial = target.serialNumber();
            // The module's window size and the addresses the other modules occupy decide which
            // base addresses are offered.
            window = BaseAddressProgrammer::windowSize(target);
        });
        // Only the addresses in this list can be chosen, because the choice is checked against it
        // again below.
        const QList<quint16> candidates =
                BaseAddressProgrammer::candidates(window, BaseAddressProgrammer::occupants(m_session, module));
        QStringList items;
        for (quint16 candidate : candidates)
            items.append(addressText(candidate));

        bool ok = false;
        const QString choice = m_prompts->getItem(
                this, tr(messageTitle),
                tr("Please choose a new VME Base Address for the module with serial number %1.\n\n"
                   "This new address is programmed in the EEPROM of the module and used after a reset.\n\n"
                   "Please make sure that the address jumper is not set!").arg(serial),
                items, qMax(0, int(items.indexOf(addressText(oldAddress)))), false, &ok);
        // A cancelled chooser or an empty list ends the procedure. The guards are released as the
        // block is left.
        if (!ok || choice.isEmpty())
            return;
        // Example: " 0x4000" is trimmed and loses its prefix ("0X" matches too), leaving "4000",
        // which parses as hex to 16384.
        QString digits = choice.trimmed();
        if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            digits = digits.mid(2);
        const uint chosen = digits.toUInt(&ok, 16);
        // Only an address of the list: any other could share a window with a module.
        if (!ok || chosen > 0xFFFF || !candidates.contains(quint16(chosen)))
            return;
        newAddress = quint16(chosen);
        // The chooser let events run, so the module may have been destroyed meanwhile.
        if (!module)
            return;

        BaseAddressProgrammer::Hooks hooks;
        hooks.wait = &Session::waitWithEvents;
        BaseAddressProgrammer programmer(m_session, module, hooks);
        // The address the module gives back after programming. Anything other than newAddress ends
        // the procedure below.
        const quint16 verified = programmer.program(newAddress);
        // A module that is no longer the current one is treated like one that is gone.
        if (!module || currentModule() != module) {
            m_prompts->information(this, tr(messageTitle),
                                   tr("The module is no longer there. Giving up."));
            return;
        }
        if (verified != newAddress) {
            m_prompts->information(this, tr(messageTitle),
                                   tr("It seems the module did not accept our new address 0x%1.\n\n"
                                      "The module returned 0x%2 instead. Giving up.")
                                   .arg(newAddress, 4, 16, QLatin1Char(' '))
                                   .arg(verified, 4, 16, QLatin1Char(' ')));
            return;
        }
        if (m_prompts->question(this, tr(messageTitle),
                                tr("Module returned new address = 0x%1, which seems to be ok.\n\n"
                                   "Do you want to reset the module to use this new address?")
                                .arg(newAddress, 4, 16, QLatin1Char(' ')),
                                QMessageBox::Yes | QMessageBox::No)
                == QMessageBox::No) {
            m_prompts->information(this, tr(messageTitle),
                                   tr("The Module still uses the old address %1.\n\n"
                                      "You can communicate with it till the next hardware reset.\n\n"
                                      "Please note the new address 0x%2 and use this addressfor communication "
                                      "after the reset.")
                                   .arg(addressText(oldAddress))
                                   .arg(newAddress, 4, 16, QLatin1Char('0')));
            return;
        }
        // The question above let events run, so the module is checked once more before the
        // restart.
        if (!module)
            return;

        m_messageLabel.setText(QStringLiteral("<font color=\"yellow\"><b>")
                               + tr("Restarting module sn. %1 at VME BA %2 ...").arg(serial)
                                 .arg(addressText(newAddress)));
        // The message label stays up only while the restart runs and is cleared whatever the
        // outcome.
        const BaseAddressProgrammer::Restart restart = programmer.restart(newAddress);
        m_messageLabel.clear();
        switch (restart) {
        case BaseAddressProgrammer::Restart::Restarted:
            rediscover = true;
            break;
        case BaseAddressProgrammer::Restart::NoSpecialMode:
            // A module with a channel on does not enter special mode. It is
            // not restarted, so it answers at its old address until it is
            // powered off and on, and the program keeps reaching it there.
            m_prompts->warning(this, tr(messageTitle),
                               tr("Can not set Module to special mode - reset is not possible!\n\n"
                                  "Please try a hardware reset by powering the crate off/on!\n\n"
                                  "Until then the module answers at its old address %1, where the program "
                                  "keeps reaching it; after the reset it answers at %2.")
                               .arg(addressText(oldAddress), addressText(newAddress)));
            return;
        // The module was restarted but did not answer. After the warning the crate is still
        // scanned again, in case it shows up at the new address.
        case BaseAddressProgrammer::Restart::NotBack:
            m_prompts->warning(this, tr(messageTitle),
                               tr("The module did not answer at its new address %1 after the restart.\n\n"
                                  "Please try a hardware reset by powering the crate off/on!")
                               .arg(addressText(newAddress)));
            rediscover = true;
            break;
        // Like NoSpecialMode, this leaves without scanning again.
        case BaseAddressProgrammer::Restart::ModuleLost:
            m_prompts->information(this, tr(messageTitle), tr("The module is no longer there. Giving up."));
            return;
        }
    }

    // At this point the guards have been released, so the scan below runs with polling and the
    // commands back on.
    if (!rediscover)
        return;
    // The crate is scanned again, so that the list shows the module at its
    // new place; the module stays the current one.
    initModuleAccess();
    // The loop takes a module's index in the session's list as its row in lstModules.
    const QList<BaseModule *> &modules = m_session->modules();
    for (int row = 0; row < modules.size(); ++row) {
        int found = 0;
        quint16 base = 0;
        m_session->onModule(modules.at(row), [&](BaseModule &target) {
            found = target.serialNumber();
            base = target.baseAddress();
        });
        // Both the serial number and the new base address must match. If no entry matches, no row
        // is selected and no status message is shown.
        if (found == serial && base == newAddress) {
            ui->lstModules->setCurrentRow(row);
            statusBar()->showMessage(tr("Module sn. %1 now answers at VME BA %2.").arg(serial)
                                     .arg(addressText(newAddress)));
            return;
        }
    }
}
