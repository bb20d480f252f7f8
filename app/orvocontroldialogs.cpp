// The openers of the main window's supplies, overview and variable-groups
// dialogs, and the display-settings command. Each tool dialog is made at its
// first use, connected once and kept; every use hands it the current
// module's data and brings it to the front.

#include "orvocontrol.h"
#include "ui_orvocontrol.h"

#include "bringtofront.h"

#include "basemodule.h"
#include "dialogflexgroups.h"
#include "dialogoverview.h"
#include "dialogsettings.h"
#include "dialogsuppliestemplimits.h"
#include "operatorprompts.h"

#include <QPointer>

namespace {

const char *const messageTitle = QT_TRANSLATE_NOOP("OrvoControl", "orvo VME Control");

} // namespace

void OrvoControl::on_actionSuppliesAndTemperature_triggered()
{
    auto *dialog = WindowDialogs::obtain(m_dialogs.supplies, this, [this](DialogSuppliesTempLimits *dialog) {
        connect(this, &OrvoControl::updateModuleSupplyP5, dialog, &DialogSuppliesTempLimits::updateModuleSupplyP5);
        connect(this, &OrvoControl::updateModuleSupplyP12, dialog, &DialogSuppliesTempLimits::updateModuleSupplyP12);
        connect(this, &OrvoControl::updateModuleSupplyN12, dialog, &DialogSuppliesTempLimits::updateModuleSupplyN12);
        connect(this, &OrvoControl::updateModuleTemperature,
                dialog, &DialogSuppliesTempLimits::updateModuleTemperature);
        connect(this, &OrvoControl::updateModuleVoltageHardwareLimit,
                dialog, &DialogSuppliesTempLimits::updateModuleVoltageHardwareLimit);
        connect(this, &OrvoControl::updateModuleCurrentHardwareLimit,
                dialog, &DialogSuppliesTempLimits::updateModuleCurrentHardwareLimit);
        // The dialog shows the current module's values only.
        connect(this, &OrvoControl::currentModuleChanged, dialog, &DialogSuppliesTempLimits::setSerialNumber);
    });
    m_session->onCurrentModule([dialog](BaseModule &module) { dialog->setSerialNumber(module.serialNumber()); });
    m_session->requestModuleRefresh();
    bringToFront(dialog);
}

void OrvoControl::on_actionModuleOverview_triggered()
{
    auto *dialog = WindowDialogs::obtain(m_dialogs.overview, this, [this](DialogOverview *dialog) {
        connect(this, &OrvoControl::updateChannelVoltageMeasure, dialog, &DialogOverview::updateChannelVoltageMeasure);
        connect(this, &OrvoControl::updateChannelCurrentMeasure, dialog, &DialogOverview::updateChannelCurrentMeasure);
        connect(this, &OrvoControl::updateChannelVoltage, dialog, &DialogOverview::updateChannelVoltage);
        connect(this, &OrvoControl::updateChannelVoltageUnit, dialog, &DialogOverview::updateChannelVoltageUnit);
        connect(this, &OrvoControl::updateChannelCurrentUnit, dialog, &DialogOverview::updateChannelCurrentUnit);
        connect(this, &OrvoControl::updateModuleRunningState, dialog, &DialogOverview::updateModuleRunningState);
        connect(this, &OrvoControl::updateModuleAnswers, dialog, &DialogOverview::updateModuleAnswers);
    });
    // The module list may have been rebuilt since the last use.
    dialog->clearModules();
    m_session->onEveryModule([dialog](BaseModule &module) {
        dialog->setModule(module.serialNumber(), module.address(), module.firmwareName(), module.firmwareRelease());
    });
    bringToFront(dialog);
}

void OrvoControl::on_actionVariableGroups_triggered()
{
    auto *dialog = WindowDialogs::obtain(m_dialogs.variableGroups, this, [this](DialogFlexGroups *dialog) {
        connect(this, &OrvoControl::updateModuleFlexGroups, dialog, &DialogFlexGroups::updateModuleFlexGroups);
        connect(dialog, &DialogFlexGroups::getFlexGroupData, this, &OrvoControl::getFlexGroupData);
        connect(dialog, &DialogFlexGroups::setFlexGroup, this, &OrvoControl::setFlexGroup);
        // The groups are the current module's: its layout and channels follow it.
        connect(this, &OrvoControl::currentModuleChanged, dialog, [this, dialog] {
            m_session->onCurrentModule([dialog](BaseModule &module) {
                dialog->setModule(module.deviceClass(), module.channelNumber());
            });
        });
    });
    int serial = 0;
    if (m_session->onCurrentModule([&](BaseModule &module) {
            dialog->setModule(module.deviceClass(), module.channelNumber());
            serial = module.serialNumber();
        }))
        updateWriteTargets(serial);
    bringToFront(dialog);
}

void OrvoControl::on_actionSettings_triggered()
{
    QPointer<BaseModule> module = currentModule();
    if (!module)
        return;

    DialogSettings dialog(this);
    QString firmwareName;
    m_session->onModule(module, [&](BaseModule &current) {
        firmwareName = current.firmwareName();
        dialog.setFirmwareName(firmwareName);
        dialog.setSerialNumber(current.serialNumber());
        dialog.setUseControllerUnits(current.useControllerUnits());
        dialog.setVoltageUnit(current.voltageUnit(0));
        dialog.setVoltagePrecision(current.voltagePrecision());
        dialog.setCurrentUnit(current.currentUnit(0));
        dialog.setCurrentPrecision(current.currentPrecision());
    });
    if (m_prompts->exec(&dialog) != QDialog::Accepted || !module)
        return;

    // Every module the chosen scope covers takes the new units at once.
    m_session->onEveryModule([&](BaseModule &target) {
        const bool inScope = dialog.scope() == 0
                || (dialog.scope() == 1 && target.firmwareName() == firmwareName)
                || &target == module;
        if (!inScope)
            return;
        target.setUseControllerUnits(dialog.useControllerUnits());
        target.setVoltageUnit(dialog.voltageUnit());
        target.setVoltagePrecision(dialog.voltagePrecision());
        target.setCurrentUnit(dialog.currentUnit());
        target.setCurrentPrecision(dialog.currentPrecision());
    });
    m_session->onModule(module, [](BaseModule &current) { current.setConnectionState(BaseModule::ConnectionUnknown); });
    // Every open dialog shows the new units, decimals and maxima at once; what
    // it read in the old units is read again before it can be written.
    if (module == currentModule())
        updateWriteTargets(m_shownSerialNumber);
    m_session->requestModuleRefresh();
    if (!dialog.saved())
        m_prompts->warning(this, tr(messageTitle),
                           tr("The display settings could not be stored. They apply until the program ends."));
}
