// The operator's channel and module commands of the main window: the menu
// and context-menu actions, the input boxes behind them, the three small
// dialogs of the window and the slots through which tool dialogs request
// changes. Every command addresses the current module, except the "All
// Modules" commands, which address every module in list order. The window
// asks; the session carries the command out.

#include "orvocontrol.h"
#include "ui_orvocontrol.h"

#include "basemodule.h"
#include "channelmask.h"
#include "channeltable.h"
#include "decimalvalue.h"
#include "dialoginhibit.h"
#include "dialogsetcurrent.h"
#include "dialogsetusernominalvalues.h"
#include "operatorprompts.h"

#include <QDialog>
#include <QPointer>

#include <cmath>

namespace {

// Only marked for translation here, in the "OrvoControl" context; every use passes it through
// tr(), so the title appears in the language that is active when the box opens.
const char *const messageTitle = QT_TRANSLATE_NOOP("OrvoControl", "orvo VME Control");

// Every bit of the 32-bit channel mask set: the mask the session is given for commands that reach
// all channels of a module, and the argument to the module's per-mask calls.
constexpr quint32 AllChannels = 0xFFFFFFFF;

// A number for a prompt: locale conventions, shortest general format.
QString promptNumber(const QString &text, double value)
{
    // QString::arg fills the lowest-numbered placeholder still in the text, so nested calls fill
    // %L1 first and %L2 next. FloatingPointShortest prints the fewest digits that still give the
    // value back, e.g. 500.0 as "500" and 0.25 as "0.25"; the %L form makes the number follow the
    // locale.
    return text.arg(value, 0, 'g', QLocale::FloatingPointShortest);
}

// A prompt with a note in a paragraph of its own.
QString withNote(const QString &text, const QString &note)
{
    // The pattern itself goes through translation, so a translator can change the order or the
    // spacing; as written, a blank line separates the prompt from the note.
    return QCoreApplication::translate("OrvoControl", "%1\n\n%2").arg(text, note);
}

using Scope = Session::Scope;

} // namespace

// ---------------------------------------------------------------------------
// Targets

int OrvoControl::commandRow() const
{
    // The table's current row, or -1 when the table has none; the commands that act on "the
    // channel" read it rather than the selection.
    return ui->table->currentRow();
}

// The selected rows, each once, in selection order. The table's current cell
// is no choice of the operator's (the table gets one with the focus, with
// nothing selected), so the commands that name no channel before they act
// take the selected rows only: with none selected they do nothing.
QList<int> OrvoControl::selectedRows() const
{
    // Rows are collected by hand rather than taken as they come, so a row that the table reports
    // more than once is added only once, and negative rows are dropped.
    QList<int> rows;
    const QList<int> selected = ui->table->selectedRows();
    for (int row : selected) {
        if (row >= 0 && !rows.contains(row))
            rows.append(row);
    }
    return rows;
}

// Row n sets bit n; a row of 32 or more has no bit in a 32-bit mask and is left out. Example: rows
// 0 and 3 give 0x9. No selection gives 0, which the callers take as "do nothing".
quint32 OrvoControl::selectedRowsMask() const
{
    quint32 mask = 0;
    for (int row : selectedRows()) {
        if (row < 32)
            mask |= 1u << row;
    }
    return mask;
}

// The status bar's message label, in the red of an error; the text of the
// report is the system's own, shown as it is.
void OrvoControl::showCommandFailure(const QString &message)
{
    // The text is HTML-escaped before it is wrapped in the font tag, so characters such as '<' in
    // the report are shown as they are and are not read as markup.
    m_messageLabel.setText(QStringLiteral("<font color=\"red\">") + message.toHtmlEscaped()
                           + QStringLiteral("</font>"));
    // QTimer::start restarts a timer that is already running, so each new failure is shown for the
    // full time instead of the rest of an earlier report's time.
    m_commandFailureTimer->start();
}

// A write a window's values were read for that no longer describes the
// module: refused, and said so.
QString OrvoControl::targetChangedText(int channel) const
{
    // A channel of -1 means a module-wide write, and the text then names no channel.
    return channel >= 0 ? tr("Channel %1: the module or its display units changed since the values were shown. "
                             "Nothing was written.").arg(channel)
                        : tr("The module or its display units changed since the values were shown. "
                             "Nothing was written.");
}

// ---------------------------------------------------------------------------
// Simple commands

void OrvoControl::on_actionSetChannelOn_triggered()
{
    // The if-initializer skips the whole command when no row is selected (mask 0), so nothing is
    // written and nothing is logged.
    if (const quint32 mask = selectedRowsMask())
        m_session->commandOnCurrentModule(tr("Set Channel On"), mask,
                                          [mask](BaseModule &module) { module.setSelectedChannelsOn(mask); });
}

void OrvoControl::on_actionSetChannelOff_triggered()
{
    // Switch-offs go through the session's switchOff with the kind of check to make, not through
    // the generic command, and the target is given explicitly as the current module.
    if (const quint32 mask = selectedRowsMask())
        m_session->switchOff(currentModule(), SwitchOffCheck::Kind::Off, tr("Set Channel Off"), mask);
}

void OrvoControl::on_actionSetChannelEmergencyOff_triggered()
{
    if (const quint32 mask = selectedRowsMask())
        m_session->switchOff(currentModule(), SwitchOffCheck::Kind::EmergencyOff, tr("Set Emergency Off"), mask);
}

void OrvoControl::on_actionClearChannelEmergencyOff_triggered()
{
    if (const quint32 mask = selectedRowsMask())
        m_session->commandOnCurrentModule(tr("Clear Emergency Off"), mask, [mask](BaseModule &module) {
            module.clearSelectedChannelsEmergencyOff(mask);
        });
}

void OrvoControl::on_actionClearChannelEvents_triggered()
{
    // Unlike the other selection commands this one runs even with nothing selected: it then has
    // mask 0 and an empty row list, and the write loops over nothing.
    const QList<int> rows = selectedRows();
    // rows is captured by reference, so the session has to run the write before this slot returns;
    // the lambda must not be kept past that point.
    m_session->commandOnCurrentModule(tr("Clear Channel Events"), selectedRowsMask(), [&rows](BaseModule &module) {
        for (int row : rows)
            module.clearChannelEventStatus(row);
    });
}

void OrvoControl::on_actionSetAllChannelsOn_triggered()
{
    // The same all-ones mask serves twice: once to tell the session which channels are addressed,
    // and once as the module's own selection of channels to switch on.
    m_session->commandOnCurrentModule(tr("Set All Channels On"), AllChannels,
                                      [](BaseModule &module) { module.setSelectedChannelsOn(AllChannels); });
}

void OrvoControl::on_actionSetAllChannelsOff_triggered()
{
    m_session->switchOff(currentModule(), SwitchOffCheck::Kind::Off, tr("Set All Channels Off"), AllChannels);
}

void OrvoControl::on_actionSetAllChannelsEmergencyOff_triggered()
{
    m_session->switchOff(currentModule(), SwitchOffCheck::Kind::EmergencyOff, tr("Set All Channels Emergency Off"),
                         AllChannels);
}

void OrvoControl::on_actionClearAllChannelsEmergencyOff_triggered()
{
    m_session->commandOnCurrentModule(tr("Clear All Channels Emergency Off"), AllChannels, [](BaseModule &module) {
        module.clearSelectedChannelsEmergencyOff(AllChannels);
    });
}

void OrvoControl::on_actionClearAllEvents_triggered()
{
    // Mask 0: the clear acts on the module as a whole, not on channels.
    m_session->commandOnCurrentModule(tr("Clear All Events"), 0, [](BaseModule &module) { module.doClear(); });
}

void OrvoControl::on_actionSetKillEnable_triggered()
{
    m_session->commandOnCurrentModule(tr("Set Kill Enable"), 0,
                                      [](BaseModule &module) { module.setKillEnable(true); });
}

void OrvoControl::on_actionSetKillDisable_triggered()
{
    m_session->commandOnCurrentModule(tr("Set Kill Disable"), 0,
                                      [](BaseModule &module) { module.setKillEnable(false); });
}

void OrvoControl::on_actionSetFineAdjustmentOn_triggered()
{
    m_session->commandOnCurrentModule(tr("Fine Adjustment On"), 0,
                                      [](BaseModule &module) { module.setFineAdjustmentOn(true); });
}

void OrvoControl::on_actionSetFineAdjustmentOff_triggered()
{
    m_session->commandOnCurrentModule(tr("Fine Adjustment Off"), 0,
                                      [](BaseModule &module) { module.setFineAdjustmentOn(false); });
}

void OrvoControl::on_actionSetAllModulesOn_triggered()
{
    // The site-wide question comes first; when it is declined, the command is neither run nor
    // logged.
    if (!confirmEveryModule(tr("Set All Modules On")))
        return;
    // With no broker crates, confirmEveryModule asks nothing, so on a bus or a single crate this
    // reaches every module straight away.
    m_session->commandOnEveryModule(tr("Set All Modules On"), AllChannels,
                                    [](BaseModule &module) { module.setSelectedChannelsOn(AllChannels); });
}

void OrvoControl::on_actionSetAllModulesOff_triggered()
{
    if (!confirmEveryModule(tr("Set All Modules Off")))
        return;
    // The switch-off of every module goes through the session's own switch-off path, not through
    // commandOnEveryModule, with the same kind of check that the single-module commands use.
    m_session->switchOffEveryModule(SwitchOffCheck::Kind::Off, tr("Set All Modules Off"));
}

void OrvoControl::on_actionSetAllModulesEmergencyOff_triggered()
{
    if (!confirmEveryModule(tr("Set All Modules Emergency Off")))
        return;
    m_session->switchOffEveryModule(SwitchOffCheck::Kind::EmergencyOff, tr("Set All Modules Emergency Off"));
}

void OrvoControl::on_actionClearAllModulesEmergencyOff_triggered()
{
    if (!confirmEveryModule(tr("Clear All Modules Emergency Off")))
        return;
    m_session->commandOnEveryModule(tr("Clear All Modules Emergency Off"), AllChannels,
                                    [](BaseModule &module) { module.clearSelectedChannelsEmergencyOff(AllChannels); });
}

void OrvoControl::on_actionClearAllModulesEvents_triggered()
{
    if (!confirmEveryModule(tr("Clear All Modules Events")))
        return;
    m_session->commandOnEveryModule(tr("Clear All Modules Events"), 0, [](BaseModule &module) { module.doClear(); });
}

void OrvoControl::on_actionSetAllModulesFineAdjustmentOn_triggered()
{
    if (!confirmEveryModule(tr("All Modules Fine Adjustment On")))
        return;
    m_session->commandOnEveryModule(tr("All Modules Fine Adjustment On"), 0,
                                    [](BaseModule &module) { module.setFineAdjustmentOn(true); });
}

void OrvoControl::on_actionSetAllModulesFineAdjustmentOff_triggered()
{
    if (!confirmEveryModule(tr("All Modules Fine Adjustment Off")))
        return;
    m_session->commandOnEveryModule(tr("All Modules Fine Adjustment Off"), 0,
                                    [](BaseModule &module) { module.setFineAdjustmentOn(false); });
}

void OrvoControl::on_actionDoMultiplex_triggered()
{
    m_session->commandOnCurrentModule(tr("Multiplex"), 0, [](BaseModule &module) { module.doMultiplex(); });
}

void OrvoControl::on_actionDisableAllResistors_triggered()
{
    // The number chooses the resistors named by the action: 0 for none, 1 and 2 for one each, and
    // 3 for both.
    selectResistors(0);
}

void OrvoControl::on_actionEnableResistor1_triggered()
{
    selectResistors(1);
}

void OrvoControl::on_actionEnableResistor2_triggered()
{
    selectResistors(2);
}

void OrvoControl::on_actionEnableBothResistors_triggered()
{
    selectResistors(3);
}

// Every resistor action ends here, so all of them share one command name in the session.
void OrvoControl::selectResistors(int resistor)
{
    m_session->commandOnCurrentModule(tr("Select Resistor"), 0,
                                      [resistor](BaseModule &module) { module.setResistor(resistor); });
}

void OrvoControl::on_actionSetChannelExternalMeasurementOn_triggered()
{
    setMeasurements(true, false, true);
}

void OrvoControl::on_actionSetChannelExternalMeasurementOff_triggered()
{
    setMeasurements(true, false, false);
}

void OrvoControl::on_actionSetChannelRippleMeasurementOn_triggered()
{
    setMeasurements(false, true, true);
}

void OrvoControl::on_actionSetChannelRippleMeasurementOff_triggered()
{
    setMeasurements(false, true, false);
}

void OrvoControl::on_actionAutoSwitchMeasurement_triggered()
{
    // The auto-switch action is checkable: its state after the click decides whether both
    // measurements are switched on or off together.
    setMeasurements(true, true, ui->actionAutoSwitchMeasurement->isChecked());
}

// The current row's external or ripple measurement, or both together.
void OrvoControl::setMeasurements(bool external, bool ripple, bool enabled)
{
    // These commands use the current row, not the selection, and with no current row (-1) they do
    // nothing.
    const int row = commandRow();
    if (row < 0)
        return;
    // The flags are captured by value, so the write keeps the operator's choice however the
    // session runs it. With both flags set, one call sets both measurements instead of two
    // separate writes.
    m_session->commandOnCurrentModule(tr("Set Measurement"), ChannelMask::of(row), [=](BaseModule &module) {
        if (external && ripple)
            module.setChannelBothMeasurementsEnabled(row, enabled);
        else if (external)
            module.setChannelExternalMeasurementEnabled(row, enabled);
        else
            module.setChannelRippleMeasurementEnabled(row, enabled);
    });
}

// ---------------------------------------------------------------------------
// Forwarding slots for the tool dialogs: the serial number names the module
// the dialog shows, which is always the current one.

void OrvoControl::setModuleControl(int, quint32 control)
{
    // Channel -1 marks a module-wide request. writeRequested refuses the write when the target the
    // dialog's values came from no longer holds; the result is not needed here.
    writeRequested(tr("Set Module Control"), -1, [control](BaseModule &module) { module.setControl(control); });
}

void OrvoControl::setModuleEventMask(int, quint32 eventMask)
{
    writeRequested(tr("Set Module Event Mask"), -1, [eventMask](BaseModule &module) { module.setEventMask(eventMask); });
}

void OrvoControl::clearModuleEvents(int)
{
    writeRequested(tr("Clear Module Events"), -1, [](BaseModule &module) { module.clearEventStatus(); });
}

void OrvoControl::setModuleEventChannelMask(int, quint32 mask)
{
    writeRequested(tr("Set Event Channel Mask"), -1, [mask](BaseModule &module) { module.setEventChannelMask(mask); });
}

void OrvoControl::clearModuleEventChannelStatus(int)
{
    writeRequested(tr("Clear Event Channel Status"), -1, [](BaseModule &module) { module.clearEventChannelStatus(); });
}

void OrvoControl::setModuleEventGroupMask(int, quint32 mask)
{
    writeRequested(tr("Set Event Group Mask"), -1, [mask](BaseModule &module) { module.setEventGroupMask(mask); });
}

void OrvoControl::clearModuleEventGroupStatus(int)
{
    writeRequested(tr("Clear Event Group Status"), -1, [](BaseModule &module) { module.clearEventGroupStatus(); });
}

void OrvoControl::setRestartTime(int, quint32 restartTime)
{
    writeRequested(tr("Set Restart Time"), -1, [restartTime](BaseModule &module) { module.setRestartTime(restartTime); });
}

void OrvoControl::setInterlockOutControl(int, quint32 control)
{
    // The same forwarding as the other module requests: the serial number from the dialog is
    // ignored, and the write goes to the current module once its target is checked.
    writeRequested(tr("Set Interlock Out Control"), -1, [control](BaseModule &module) { module.SetModuleIlkOutControl(control); });
}

// A request for a channel that is not chosen (-1) or that the current module
// does not have reaches no register.
bool OrvoControl::hasChannel(int channel) const
{
    // channels stays 0 when there is no current module, so every channel fails the test. Example:
    // on a module with 8 channels, 0 to 7 pass and 8 or -1 do not.
    int channels = 0;
    m_session->onCurrentModule([&](BaseModule &module) { channels = module.channelNumber(); });
    return channel >= 0 && channel < channels;
}

void OrvoControl::setChannelControl(int, int channel, quint32 control)
{
    // The channel is checked before writeRequested, so a request for a channel the module lacks is
    // dropped silently, without a refusal message.
    if (!hasChannel(channel))
        return;
    writeRequested(tr("Set Channel Control"), channel, [=](BaseModule &module) { module.setChannelControl(channel, control); });
}

void OrvoControl::setChannelEventMask(int, int channel, quint32 eventMask)
{
    if (!hasChannel(channel))
        return;
    writeRequested(tr("Set Channel Event Mask"), channel, [=](BaseModule &module) { module.setChannelEventMask(channel, eventMask); });
}

void OrvoControl::clearChannelEvents(int, int channel)
{
    if (!hasChannel(channel))
        return;
    writeRequested(tr("Clear Channel Events"), channel, [channel](BaseModule &module) { module.clearChannelEventStatus(channel); });
}

void OrvoControl::setFlexGroup(int groupNumber, quint32 member, quint32 type)
{
    // The group number is not range-checked here; it goes both into the log name and into the
    // module call.
    writeRequested(tr("Set Variable Group %1").arg(groupNumber), -1, [=](BaseModule &module) { module.setFlexGroup(groupNumber, member, type); });
}

void OrvoControl::getFlexGroupData(int groupNumber)
{
    int serial = 0;
    quint32 type = 0;
    quint32 member = 0;
    // The serial number is taken from the module that was read, not from the request, so the
    // answering signal names the current module.
    const bool found = m_session->onCurrentModule([&](BaseModule &module) {
        type = module.flexGroupType(groupNumber);
        member = module.flexGroupMemberList(groupNumber);
        serial = module.serialNumber();
    });
    // With no current module nothing is emitted, and the asking dialog keeps what it showed.
    if (found)
        emit updateModuleFlexGroups(serial, groupNumber, member, type);
}

void OrvoControl::setChannelVoltageNominal(int channel, float value)
{
    // requestTarget gives the target the dialog's values were read for. When its channel differs
    // from the one requested, or the session refuses the write, the refusal goes to the status bar
    // only (false), since these values were typed in a tool dialog rather than one of the window's
    // own boxes.
    const WriteTarget target = requestTarget(channel);
    if (target.channel != channel || !m_session->setChannelNominal(target, Quantity::Voltage, value))
        reportRefused(targetChangedText(channel), false);
}

void OrvoControl::setChannelCurrentNominal(int channel, float value)
{
    const WriteTarget target = requestTarget(channel);
    if (target.channel != channel || !m_session->setChannelNominal(target, Quantity::Current, value))
        reportRefused(targetChangedText(channel), false);
}

void OrvoControl::setChannelBounds(int channel, bool asymmetricVoltageBounds, float voltageInterlockMaxSet,
                                   float voltageInterlockMinSet, bool asymmetricCurrentBounds,
                                   float currentInterlockMaxSet, float currentInterlockMinSet)
{
    if (!hasChannel(channel))
        return;
    // The values are in the units and for the channel the dialog showed.
    const WriteTarget target = requestTarget(channel);
    // A changed channel target is treated the same as a module that has gone: nothing is written.
    const Session::BoundsResult result =
            target.channel != channel
                    ? Session::BoundsResult::ModuleGone
                    : m_session->writeChannelBounds(target, asymmetricVoltageBounds, voltageInterlockMaxSet,
                                                    voltageInterlockMinSet, asymmetricCurrentBounds,
                                                    currentInterlockMaxSet, currentInterlockMinSet);
    // A refused control word gets a message box; a changed target only a status-bar report; any
    // other result says nothing here.
    if (result == Session::BoundsResult::ControlWordRefused)
        m_prompts->information(this, tr(messageTitle),
                               tr("Error setting Channel %1 Control word. Giving up.").arg(channel));
    else if (result == Session::BoundsResult::ModuleGone)
        reportRefused(targetChangedText(channel), false);
}

// ---------------------------------------------------------------------------
// Input commands

// The set-value commands below exist for the voltage and for the current of
// the channels; each slot passes its quantity to one shared prompt.

void OrvoControl::on_actionSetChannelVoltage_triggered()
{
    promptChannelValue(Quantity::Voltage);
}

void OrvoControl::on_actionSetChannelCurrent_triggered()
{
    promptChannelValue(Quantity::Current);
}

void OrvoControl::on_actionSetAllVoltages_triggered()
{
    promptAllChannelsValue(Quantity::Voltage);
}

void OrvoControl::on_actionSetAllCurrents_triggered()
{
    promptAllChannelsValue(Quantity::Current);
}

void OrvoControl::on_actionSetAllModulesVoltage_triggered()
{
    promptAllModulesValue(Quantity::Voltage);
}

void OrvoControl::on_actionSetAllModulesCurrent_triggered()
{
    promptAllModulesValue(Quantity::Current);
}

// The selected channels (or the current one, which the box names) of the
// current module.
void OrvoControl::promptChannelValue(Quantity quantity)
{
    // Needs both a current module and a current row; the box is built around that row even when
    // several rows are selected.
    const int row = commandRow();
    if (!currentModule() || row < 0)
        return;

    const bool voltage = quantity == Quantity::Voltage;
    // Range, unit, start value and decimals come from the session for this row. Example: minimum
    // 0, maximum 500, unit "V", row 2 gives "Input a voltage (0...500 V) for channel 2:".
    const Session::SetValueLimits channel = m_session->setValueLimits(quantity, Scope::Channel, row);
    double maximum = channel.maximum;
    QString label = voltage
            ? promptNumber(promptNumber(tr("Input a voltage (%L1...%L2 %3) for channel %4:"), channel.minimum),
                           maximum)
            : promptNumber(tr("Input a current (0...%L1 %2) for channel %3:"), maximum);
    // The number placeholders are already filled, so these two calls fill the unit and the
    // channel: %3 and %4 for voltage, %2 and %3 for current.
    label = label.arg(channel.unit).arg(row);

    // With several rows selected the upper bound becomes the module-wide maximum, while the lower
    // bound, start value, decimals and unit stay those of the current row.
    if (ui->table->hasMultipleSelection()) {
        const Session::SetValueLimits module = m_session->setValueLimits(quantity, Scope::CurrentModule, row);
        maximum = module.maximum;
        label = promptNumber(voltage ? tr("Input a voltage (0...%L1 %2) for the selected channels:")
                                     : tr("Input a current (0...%L1 %2) for the selected channels:"),
                             maximum).arg(channel.unit);
        // Some channels can allow less than the module-wide maximum; the note names that lower
        // limit, because a value above it may be refused for those channels.
        if (module.maximum > module.limit)
            label = withNote(label, promptNumber(tr("Note: some channels will only allow %L1 %2."), module.limit)
                                    .arg(channel.unit));
    }
    if (channel.bipolar)
        label = withNote(label, tr("Note: the maximum delta for bipolar modules is 3000 V."));

    // The box names the channel it acts on, or says "the selected channels".
    const QList<int> rows = ui->table->hasMultipleSelection() ? selectedRows() : QList<int> { row };
    bool ok = false;
    // The box only accepts values from the minimum to the maximum found above; ok stays false when
    // the operator cancels, and nothing is sent.
    const double value = m_prompts->getNumber(this, tr(messageTitle), label, channel.start,
                                              channel.minimum, maximum, channel.decimals, &ok);
    if (ok)
        reportRefused(m_session->setChannelsValue(quantity, rows, value));
}

// One value for all channels of the current module.
void OrvoControl::promptAllChannelsValue(Quantity quantity)
{
    if (!currentModule())
        return;
    const bool voltage = quantity == Quantity::Voltage;
    // With no current row, row 0 supplies the per-row parts of the limits (unit, start value).
    const Session::SetValueLimits limits =
            m_session->setValueLimits(quantity, Scope::CurrentModule, qMax(0, commandRow()));

    QString label = voltage
            ? promptNumber(promptNumber(tr("Input a Set voltage (%L1...%L2 %3) for all channels:"), limits.minimum),
                           limits.maximum)
            : promptNumber(tr("Input a Set current (0...%L1 %2) for all channels:"), limits.maximum);
    // Both numbers are already filled, so this fills the unit: %3 for voltage, %2 for current.
    label = label.arg(limits.unit);
    if (limits.maximum > limits.limit)
        label = withNote(label, promptNumber(tr("Note: some channels will only allow %L1 %2."), limits.limit)
                                .arg(limits.unit));
    if (limits.bipolar)
        label = withNote(label, tr("Note: the maximum delta for bipolar modules is 3000 V."));

    bool ok = false;
    const double value = m_prompts->getNumber(this, tr(messageTitle), label, limits.start,
                                              limits.minimum, limits.maximum, limits.decimals, &ok);
    // Cancelling writes nothing; otherwise the session's refusal text goes to reportRefused.
    if (ok)
        reportRefused(m_session->setAllChannelsValue(quantity, value));
}

// One value for all channels of every module, in list order. The operator
// gives it in the current module's unit and within its range; each module
// takes the same quantity in its own unit.
void OrvoControl::promptAllModulesValue(Quantity quantity)
{
    if (!currentModule())
        return;
    // The prompt's range is the current module's: the value is asked in its unit.
    const Session::SetValueLimits limits =
            m_session->setValueLimits(quantity, Scope::AllModules, qMax(0, commandRow()));

    QString label = promptNumber(quantity == Quantity::Voltage
                                         ? tr("Input a Set voltage (0...%L1 %2) for all channels in all modules:")
                                         : tr("Input a Set current (0...%L1 %2) for all channels in all modules:"),
                                 limits.maximum).arg(limits.unit);
    if (limits.maximum > limits.limit)
        label = withNote(label, promptNumber(tr("Note: some channels will only allow %L1 %2."), limits.limit)
                                .arg(limits.unit));

    bool ok = false;
    // The lower bound is fixed at 0 here, unlike the single-module voltage prompt, which uses the
    // session's minimum.
    const double value = m_prompts->getNumber(this, tr(messageTitle), label, limits.start,
                                              0.0, limits.maximum, limits.decimals, &ok);
    // valueAsked is true because the value box already counts as the first question; only the
    // crate and module count is still confirmed. The unit is passed on so that the session knows
    // which unit the value was typed in.
    if (ok && confirmEveryModule(quantity == Quantity::Voltage ? tr("Set All Modules Voltage")
                                                               : tr("Set All Modules Current"), true))
        reportRefused(m_session->setAllModulesValue(quantity, value, limits.unit));
}

// Through the broker every module of the site is many crates: the operator
// is asked once (the value prompt counts as that), and then to confirm the
// number of crates and modules the command reaches. A bus or a single crate
// asks nothing more.
bool OrvoControl::confirmEveryModule(const QString &name, bool valueAsked)
{
    // Zero crates means no broker site: nothing is asked and the command goes ahead.
    const int crates = m_session->siteCrates();
    if (crates == 0)
        return true;
    const auto yes = [this](const QString &text) {
        // No is the default button, so pressing Enter declines.
        return m_prompts->question(this, tr(messageTitle), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                == QMessageBox::Yes;
    };
    // Skipped when a value box came first. Declining here ends the command before the count is
    // asked.
    if (!valueAsked && !yes(tr("%1: every module of the site?").arg(name)))
        return false;
    // The module count is the whole session list. Example: 12 modules in 3 crates gives "Set All
    // Modules On reaches 12 modules in 3 crates. Really go ahead?".
    return yes(tr("%1 reaches %2 modules in %3 crates. Really go ahead?")
                       .arg(name).arg(m_session->modules().size()).arg(crates));
}

// Ramp speeds are in percent of the nominal value per second; the current
// module gives the start value, the scope says which modules take the speed.
void OrvoControl::promptRampSpeed(Quantity quantity, Session::Scope scope)
{
    const bool voltage = quantity == Quantity::Voltage;
    float speed = 0;
    // offered stays false when there is no current module, or when a current ramp is asked for a
    // single module without current control; no box is shown then. For all modules the current
    // ramp is still offered.
    bool offered = false;
    m_session->onCurrentModule([&](BaseModule &module) {
        // A module without current control has no current ramp of its own.
        if (!voltage && scope == Scope::CurrentModule && !module.currentControl())
            return;
        offered = true;
        speed = voltage ? module.voltageRampSpeed() : module.currentRampSpeed();
    });
    if (!offered)
        return;

    bool ok = false;
    // The ranges differ: the voltage ramp runs from 0.001 to 100 %/s with 3 decimals, the current
    // ramp from 1 to 100 %/s with 1 decimal.
    const double value = voltage
            ? m_prompts->getDouble(this, tr(messageTitle), tr("Input Voltage Ramp speed (%/s):"),
                                   decimalValue(speed), 0.001, 100.0, 3, &ok)
            : m_prompts->getDouble(this, tr(messageTitle), tr("Input Current Ramp speed (%/s):"),
                                   decimalValue(speed), 1.0, 100.0, 1, &ok);
    if (!ok)
        return;
    // Captured by value, so the same write can be handed to every module in turn.
    const auto apply = [voltage, value](BaseModule &module) {
        if (voltage)
            module.setVoltageRampSpeed(float(value));
        else
            module.setCurrentRampSpeed(float(value));
    };
    const QString name = voltage ? tr("Set Voltage Ramp Speed") : tr("Set Current Ramp Speed");
    if (scope == Scope::AllModules) {
        // The ramp box counts as the first question, so only the count is confirmed.
        if (confirmEveryModule(name, true))
            m_session->commandOnEveryModule(name, 0, apply);
    }
    else {
        m_session->commandOnCurrentModule(name, 0, apply);
    }
}

void OrvoControl::on_actionSetModulesVoltageRamp_triggered()
{
    promptRampSpeed(Quantity::Voltage, Scope::CurrentModule);
}

void OrvoControl::on_actionSetModulesCurrentRamp_triggered()
{
    promptRampSpeed(Quantity::Current, Scope::CurrentModule);
}

void OrvoControl::on_actionSetAllModulesVoltageRamp_triggered()
{
    promptRampSpeed(Quantity::Voltage, Scope::AllModules);
}

void OrvoControl::on_actionSetAllModulesCurrentRamp_triggered()
{
    promptRampSpeed(Quantity::Current, Scope::AllModules);
}

void OrvoControl::on_actionAdcSampleRate_triggered()
{
    quint32 rate = 0;
    // No current module: no box.
    if (!m_session->onCurrentModule([&rate](BaseModule &module) { rate = module.adcSamplesPerSecond(); }))
        return;
    const QStringList items = { QStringLiteral("50"), QStringLiteral("60"), QStringLiteral("100"),
                                QStringLiteral("500") };
    // The box preselects the module's present rate. A rate that is not in the list falls back to
    // "500". Example: 60 preselects index 1, and 75 preselects index 3.
    int current = items.indexOf(QString::number(rate));
    if (current < 0)
        current = items.indexOf(QStringLiteral("500"));

    bool ok = false;
    const QString choice = m_prompts->getItem(this, tr(messageTitle),
                                              tr("Choose ADC Sample Rate (samples per second):"),
                                              items, current, false, &ok);
    bool number = false;
    // The choice is parsed back to a number; a cancelled box fails ok, and text that is not a
    // number fails `number`. Both must pass before anything is written.
    const quint32 value = choice.toUInt(&number, 10);
    if (ok && number)
        m_session->commandOnCurrentModule(tr("Set ADC Sample Rate"), 0,
                                          [value](BaseModule &module) { module.setAdcSamplesPerSecond(value); });
}

void OrvoControl::on_actionDigitalFilter_triggered()
{
    quint32 filter = 0;
    if (!m_session->onCurrentModule([&filter](BaseModule &module) { filter = module.digitalFilter(); }))
        return;
    const QStringList items = { QStringLiteral("1"), QStringLiteral("16"), QStringLiteral("64"),
                                QStringLiteral("256"), QStringLiteral("1024") };
    // As with the sample rate, a value that is not in the list preselects the fallback, here "64"
    // (index 2).
    int current = items.indexOf(QString::number(filter));
    if (current < 0)
        current = items.indexOf(QStringLiteral("64"));

    bool ok = false;
    const QString choice = m_prompts->getItem(this, tr(messageTitle), tr("Choose Digital Filter averaging steps:"),
                                              items, current, false, &ok);
    bool number = false;
    const quint32 value = choice.toUInt(&number, 10);
    if (ok && number)
        m_session->commandOnCurrentModule(tr("Set Digital Filter"), 0,
                                          [value](BaseModule &module) { module.setDigitalFilter(value); });
}

void OrvoControl::on_actionSelectChannel_triggered()
{
    int channels = 0;
    if (!m_session->onCurrentModule([&channels](BaseModule &module) { channels = module.channelNumber(); }))
        return;
    const int last = channels - 1;
    // A module that reports no channels gives last = -1, and no box is shown.
    if (last < 0)
        return;
    bool ok = false;
    const int channel = m_prompts->getInt(this, tr(messageTitle), tr("Select Channel (0...%1):").arg(last),
                                          qBound(0, commandRow(), last), 0, last, 1, &ok);
    // Only the table's current cell moves; no command is sent.
    if (ok)
        ui->table->setCurrentCell(channel, 0);
}

void OrvoControl::on_actionSetAllChannelsVoltageIncremental_triggered()
{
    m_session->writeVoltageStaircase();
}

// ---------------------------------------------------------------------------
// The window's own dialogs, each made for one use

void OrvoControl::on_actionSetChannelCurrentTrip_triggered()
{
    // Without a current row there is no channel to name, so nothing opens.
    if (commandRow() >= 0)
        runCurrentTripDialog(commandRow());
}

void OrvoControl::on_actionSetAllChannelsCurrentTrip_triggered()
{
    // -1 asks the dialog for all channels of the current module.
    runCurrentTripDialog(-1);
}

// channel -1: all channels of the current module, filled from the current row.
void OrvoControl::runCurrentTripDialog(int channel)
{
    // The module is held in a QPointer, so its removal during the modal dialog is noticed after
    // exec instead of leaving a dangling pointer.
    QPointer<BaseModule> module = currentModule();
    if (!module)
        return;
    // For all channels the per-channel values that fill the dialog are read from the current row,
    // or from row 0 when there is none.
    const int row = channel >= 0 ? channel : qMax(0, commandRow());
    const Session::SetValueLimits limits = m_session->setValueLimits(
            Quantity::Current, channel >= 0 ? Scope::Channel : Scope::CurrentModule, row);
    // The target is taken before the dialog opens, so what the operator accepts is compared
    // against the module and units that the dialog was filled from.
    const WriteTarget target = m_session->currentTarget(channel);

    DialogSetCurrent dialog(this);
    dialog.setChannel(channel);
    dialog.setUnit(limits.unit);
    dialog.setDecimals(limits.decimals);
    dialog.setMaximum(limits.maximum);
    dialog.setLimit(limits.limit);
    dialog.setValue(limits.start);
    // The delayed-trip fields are filled from the module itself, under the session's access to it.
    m_session->onModule(module, [&](BaseModule &current) {
        dialog.setDelayedTripAvailable(current.currentControl());
        dialog.setDelayedTripEnabled(current.channelDelayedTripEnabled(row));
        dialog.setRampDown(current.channelDelayedTripRampDown(row));
        dialog.setDelayMaximum(current.delayedTripTimeMaximum());
        dialog.setDelay(current.channelDelayedTripTime(row));
    });

    // A rejected dialog, or a module that went away while it was open, ends the command with
    // nothing written.
    if (m_prompts->exec(&dialog) != QDialog::Accepted || !module)
        return;
    const double value = dialog.value();
    const BaseModule::OutputSupervisionAction action = dialog.action();
    const int delay = dialog.delay();
    // Without delayed trip the box could not be changed: its flex group stays as it is.
    const bool delayedTrip = dialog.isDelayedTripAvailable();
    QString refused;
    // onTarget runs the write only while module and units still match the target; a false result
    // turns into the "changed" text.
    const bool holds = m_session->onTarget(module, target, [&](BaseModule &shown) {
        // The set-value rule is checked first; any refusal text ends the write before anything
        // reaches the module.
        refused = channel >= 0 ? SetValueRule::checkChannel(shown, Quantity::Current, channel, value)
                               : SetValueRule::checkAllChannels(shown, Quantity::Current, value);
        if (!refused.isEmpty())
            return;
        // The write goes through the session's command on the exact module that was checked, with
        // a mask of one channel or of all of them.
        m_session->command(&shown, tr("Set Current Trip"), channel >= 0 ? ChannelMask::of(channel) : AllChannels,
                           [&](BaseModule &current) {
            if (channel >= 0) {
                current.setChannelCurrentSet(channel, float(value));
                if (delayedTrip)
                    current.setChannelDelayedTripAction(channel, action, delay);
            } else {
                current.setAllChannelsCurrentSet(float(value));
                if (delayedTrip)
                    current.setAllChannelsDelayedTripAction(action, delay);
            }
        });
    });
    // An empty refusal text stands for a write that went through.
    reportRefused(holds ? refused : targetChangedText(channel));
}

void OrvoControl::on_actionSetChannelExternalInhibitAction_triggered()
{
    if (commandRow() >= 0)
        runInhibitDialog(commandRow());
}

void OrvoControl::on_actionSetAllChannelsExternalInhibitAction_triggered()
{
    runInhibitDialog(-1);
}

void OrvoControl::runInhibitDialog(int channel)
{
    QPointer<BaseModule> module = currentModule();
    if (!module)
        return;
    // The dialog shows the inhibit action of the current row (or row 0) when it is set for all
    // channels.
    const int row = channel >= 0 ? channel : qMax(0, commandRow());

    const WriteTarget target = m_session->currentTarget(channel);
    DialogInhibit dialog(this);
    dialog.setChannel(channel);
    m_session->onModule(module, [&](BaseModule &current) { dialog.setAction(current.channelInhibitAction(row)); });

    // As with the current trip, both a rejection and a vanished module end the command here.
    if (m_prompts->exec(&dialog) != QDialog::Accepted || !module)
        return;
    const BaseModule::OutputSupervisionAction action = dialog.action();
    const bool holds = m_session->onTarget(module, target, [&](BaseModule &shown) {
        m_session->command(&shown, tr("Set External Inhibit Action"),
                           channel >= 0 ? ChannelMask::of(channel) : AllChannels, [&](BaseModule &current) {
            if (channel >= 0)
                current.setChannelInhibitAction(channel, action);
            else
                current.setAllChannelsInhibitAction(action);
        });
    });
    // Success is not reported; only a changed target is.
    if (!holds)
        reportRefused(targetChangedText(channel));
}

// User nominal values can only be written while the module grants access;
// the access is withdrawn again however the dialog ends, and the module is
// then re-read from scratch by the refresh.
void OrvoControl::on_actionSetChannelNominalValues_triggered()
{
    QPointer<BaseModule> module = currentModule();
    const int row = commandRow();
    // Both a module and a current row are needed; otherwise access is never requested.
    if (!module || row < 0)
        return;

    // Access is requested before the values are read and the target is taken, so the dialog shows
    // the module as it is once access has been granted.
    m_session->beginNominalValues(module);
    const WriteTarget target = m_session->currentTarget(row);

    DialogSetUserNominalValues dialog(this);
    m_session->onModule(module, [&](BaseModule &shown) {
        dialog.setVoltageNominal(shown.channelVoltageHardwareNominal(row), shown.channelVoltageNominal(row),
                                 shown.voltagePrecision(), shown.voltageUnit(row));
        dialog.setCurrentNominal(shown.channelCurrentHardwareNominal(row), shown.channelCurrentNominal(row),
                                 shown.currentPrecision(), shown.currentUnit(row));
    });
    // Compare with what the boxes showed, so an untouched value is not rewritten.
    const double startVoltage = dialog.voltageNominal();
    const double startCurrent = dialog.currentNominal();

    // The result is kept, so that access is also withdrawn after a rejected dialog.
    const int result = m_prompts->exec(&dialog);
    if (!module)
        return;
    if (result == QDialog::Accepted) {
        const double voltage = dialog.voltageNominal();
        const double current = dialog.currentNominal();
        const bool holds = m_session->onTarget(module, target, [&](BaseModule &shown) {
            m_session->command(&shown, tr("Set User Nominal Values"), ChannelMask::of(row), [&](BaseModule &written) {
                // Exact comparison with what the box first showed: a value that was not touched
                // compares equal and is not written.
                if (voltage != startVoltage)
                    written.setChannelVoltageNominal(row, float(voltage));
                if (current != startCurrent)
                    written.setChannelCurrentNominal(row, float(current));
            });
        });
        if (!holds)
            reportRefused(targetChangedText(row));
    }
    // Reached after an accepted or a rejected dialog alike, so access is withdrawn either way.
    m_session->endNominalValues(module);
}
