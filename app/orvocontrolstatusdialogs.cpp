// The openers of the channel and module status dialogs, the bounds dialog and
// the interlock-output dialog: created on first use, kept while the window
// lives, fed by the signals of the refresh cycle.

#include "orvocontrol.h"
#include "ui_orvocontrol.h"

#include "bringtofront.h"

#include "basemodule.h"
#include "channelmask.h"
#include "channeltable.h"
#include "session.h"
#include "dialogchannelbounds.h"
#include "dialogchannelcontrol.h"
#include "dialoginterlockout.h"
#include "dialogmodulecontrol.h"
#include "targetedwindow.h"

namespace {

// The two bits of the channel control word that the bounds dialog may change (0x0400 and 0x0800).
// setChannelBoundsModes takes every other bit from the channel itself, so with a channel word of
// 0x0001 and a dialog word of 0x0FFF the write is (0x0001 & ~0x0C00) | (0x0FFF & 0x0C00) = 0x0C01.
constexpr quint32 ChannelControlBoundsModes = 0x0C00;   // setAVBND, setACBND

} // namespace

// Points every open targeted dialog at what the main window now shows. Channel windows get the
// table's current channel of that module, and module windows get the module itself, with channel
// -1.
void OrvoControl::updateWriteTargets(int serialNumber)
{
    m_shownSerialNumber = serialNumber;
    const WriteTarget module = m_session->shownTarget(serialNumber, -1);
    const int row = ui->table->currentRow();
    // With no current row, currentRow() is -1 and the channel windows get a default WriteTarget. A
    // write from them then fails the channel compare in writeRequested.
    const WriteTarget channel = row >= 0 ? m_session->shownTarget(serialNumber, row) : WriteTarget();
    const DialogChannelBounds *bounds = m_dialogs.bounds;
    // Taken before the loops so that the compare below shows whether this call moved the bounds
    // dialog to another target.
    const WriteTarget boundsBefore = bounds ? bounds->writeTarget() : WriteTarget();
    for (TargetedWindow *dialog : m_dialogs.channelWindows())
        dialog->setWriteTarget(channel);
    for (TargetedWindow *dialog : m_dialogs.moduleWindows())
        dialog->setWriteTarget(module);
    // A bounds dialog for another channel or in other units takes that
    // channel's units, decimals and maxima at once.
    if (bounds && bounds->writeTarget() != boundsBefore && channel.isValid())
        prepareBoundsDialog(serialNumber, row);
}

// When a signal from a TargetedWindow invoked the slot, the write goes where that dialog was
// pointed, not to whatever is current now. A direct call, or a sender of another type, gives a
// null cast and falls back to the session's current target.
WriteTarget OrvoControl::requestTarget(int channel) const
{
    if (const auto *dialog = dynamic_cast<const TargetedWindow *>(sender()))
        return dialog->writeTarget();
    return m_session->currentTarget(channel);
}

// Returns true only when the target is for the same channel and onTarget ran the lambda. Every
// other case is reported as a changed target and returns false, so callers need not report it
// again.
bool OrvoControl::writeRequested(const QString &command, int channel, const std::function<void(BaseModule &)> &write)
{
    const WriteTarget target = requestTarget(channel);
    // The target is compared and the command run in one module call; a write
    // that does not go through is reported by the session.
    if (target.channel == channel && m_session->onTarget(target, [&](BaseModule &module) {
            // A channel write carries the mask of that one channel; a module-wide write (channel
            // -1) carries mask 0.
            m_session->command(&module, command, channel >= 0 ? ChannelMask::of(channel) : 0, write);
        }))
        return true;
    // Reached both when the dialog's target is for another channel and when onTarget refuses to
    // run the write.
    reportRefused(targetChangedText(channel), false);
    return false;
}

// obtain hands back the dialog held in m_dialogs.channelControl; the lambda wires the window's
// refresh signals into it and its requests back to the window's slots.
void OrvoControl::on_actionChannelStatusControl_triggered()
{
    auto *dialog = WindowDialogs::obtain(m_dialogs.channelControl, this, [this](DialogChannelControl *dialog) {
        using D = DialogChannelControl;
        connect(this, &OrvoControl::updateModuleControl, dialog, &D::updateModuleControl);
        connect(this, &OrvoControl::updateModuleStatus, dialog, &D::updateModuleStatus);
        connect(this, &OrvoControl::updateChannelControl, dialog, &D::updateChannelControl);
        connect(this, &OrvoControl::updateChannelStatus, dialog, &D::updateChannelStatus);
        connect(this, &OrvoControl::updateChannelEventStatus, dialog, &D::updateChannelEventStatus);
        connect(this, &OrvoControl::updateChannelEventMask, dialog, &D::updateChannelEventMask);
        connect(this, &OrvoControl::updateChannelVoltageNominal, dialog, &D::updateChannelVoltageNominal);
        connect(this, &OrvoControl::updateChannelCurrentNominal, dialog, &D::updateChannelCurrentNominal);
        connect(this, &OrvoControl::updateModuleFirmwareName, dialog, &D::updateModuleFirmwareName);
        connect(this, &OrvoControl::updateChannelVoltageHardwareNominal, dialog,
                &D::updateChannelVoltageHardwareNominal);
        connect(this, &OrvoControl::updateChannelCurrentHardwareNominal, dialog,
                &D::updateChannelCurrentHardwareNominal);
        connect(this, &OrvoControl::currentChannelChanged, dialog, &D::currentChannelChanged);
        connect(dialog, &D::clearChannelEvents, this, &OrvoControl::clearChannelEvents);
        connect(dialog, &D::setChannelControl, this, &OrvoControl::setChannelControl);
        connect(dialog, &D::setChannelEventMask, this, &OrvoControl::setChannelEventMask);
    });
    // Without a current module the dialog gets serial 0, an empty firmware name and channel -1,
    // and the write targets are left as they were.
    int serial = 0;
    QString firmwareName;
    const bool hasModule = m_session->onCurrentModule([&](BaseModule &module) {
        serial = module.serialNumber();
        firmwareName = module.firmwareName();
    });
    dialog->updateModuleFirmwareName(serial, firmwareName);
    // The channel is the table's current row, but only while a module is current.
    dialog->currentChannelChanged(serial, hasModule ? ui->table->currentRow() : -1);
    if (hasModule)
        updateWriteTargets(serial);
    bringToFront(dialog);
}

void OrvoControl::on_actionModuleStatusControl_triggered()
{
    // Same pattern as the channel dialog, with the module-level event, mask, channel-event,
    // group-event and restart-time words.
    auto *dialog = WindowDialogs::obtain(m_dialogs.moduleControl, this, [this](DialogModuleControl *dialog) {
        using D = DialogModuleControl;
        connect(this, &OrvoControl::updateModuleControl, dialog, &D::updateModuleControl);
        connect(this, &OrvoControl::updateModuleStatus, dialog, &D::updateModuleStatus);
        connect(this, &OrvoControl::updateModuleEventStatus, dialog, &D::updateModuleEventStatus);
        connect(this, &OrvoControl::updateModuleEventMask, dialog, &D::updateModuleEventMask);
        connect(this, &OrvoControl::updateModuleRestartTime, dialog, &D::updateModuleRestartTime);
        connect(this, &OrvoControl::updateModuleEventChannelStatus, dialog, &D::updateModuleEventChannelStatus);
        connect(this, &OrvoControl::updateModuleEventChannelMask, dialog, &D::updateModuleEventChannelMask);
        connect(this, &OrvoControl::updateModuleEventGroupStatus, dialog, &D::updateModuleEventGroupStatus);
        connect(this, &OrvoControl::updateModuleEventGroupMask, dialog, &D::updateModuleEventGroupMask);
        // Another module: its words and its channel count replace the previous module's.
        connect(this, &OrvoControl::currentModuleChanged, dialog, [this, dialog](int serialNumber) {
            // The dialog takes the new serial first, then the channel count is read from the
            // session's current module in its own module call.
            dialog->currentModuleChanged(serialNumber);
            // When there is no current module, the dialog keeps the channel count it had.
            m_session->onCurrentModule([dialog](BaseModule &module) { dialog->setChannelNumber(module.channelNumber()); });
        });
        connect(dialog, &D::clearModuleEvents, this, &OrvoControl::clearModuleEvents);
        connect(dialog, &D::setModuleControl, this, &OrvoControl::setModuleControl);
        connect(dialog, &D::setModuleEventMask, this, &OrvoControl::setModuleEventMask);
        connect(dialog, &D::clearModuleEventChannelStatus, this, &OrvoControl::clearModuleEventChannelStatus);
        connect(dialog, &D::setModuleEventChannelMask, this, &OrvoControl::setModuleEventChannelMask);
        connect(dialog, &D::clearModuleEventGroupStatus, this, &OrvoControl::clearModuleEventGroupStatus);
        connect(dialog, &D::setModuleEventGroupMask, this, &OrvoControl::setModuleEventGroupMask);
        connect(dialog, &D::setRestartTime, this, &OrvoControl::setRestartTime);
    });
    int serial = 0;
    // The channel count and the serial come from one module call, and the write targets are
    // updated only when it ran.
    if (m_session->onCurrentModule([&](BaseModule &module) {
            dialog->setChannelNumber(module.channelNumber());
            serial = module.serialNumber();
        }))
        updateWriteTargets(serial);
    // The dialog is filled by the next tick instead of up to 2.2 s later.
    m_session->requestModuleRefresh();
    bringToFront(dialog);
}

// The bounds dialog's own setChannelControl is routed to setChannelBoundsModes below, not to
// setChannelControl, so a click writes the two bounds bits only.
void OrvoControl::on_actionBounds_triggered()
{
    auto *dialog = WindowDialogs::obtain(m_dialogs.bounds, this, [this](DialogChannelBounds *dialog) {
        using D = DialogChannelBounds;
        connect(this, &OrvoControl::updateChannelVoltageNominal, dialog, &D::updateChannelVoltageNominal);
        connect(this, &OrvoControl::updateChannelCurrentNominal, dialog, &D::updateChannelCurrentNominal);
        connect(this, &OrvoControl::updateChannelControl, dialog, &D::updateChannelControl);
        connect(this, &OrvoControl::updateChannelVoltageInterlockMinSet, dialog,
                &D::updateChannelVoltageInterlockMinSet);
        connect(this, &OrvoControl::updateChannelVoltageInterlockMaxSet, dialog,
                &D::updateChannelVoltageInterlockMaxSet);
        connect(this, &OrvoControl::updateChannelCurrentInterlockMinSet, dialog,
                &D::updateChannelCurrentInterlockMinSet);
        connect(this, &OrvoControl::updateChannelCurrentInterlockMaxSet, dialog,
                &D::updateChannelCurrentInterlockMaxSet);
        connect(this, &OrvoControl::currentChannelChanged, dialog, &D::currentChannelChanged);
        // After the dialog took the new channel: its units and nominal values, which set the field maxima.
        connect(this, &OrvoControl::currentChannelChanged, this, &OrvoControl::prepareBoundsDialog);
        connect(dialog, &D::setChannelBounds, this, &OrvoControl::setChannelBounds);
        connect(dialog, &D::setChannelControl, this, &OrvoControl::setChannelBoundsModes);
    });
    int serial = 0;
    const bool hasModule = m_session->onCurrentModule([&](BaseModule &module) { serial = module.serialNumber(); });
    const int channel = hasModule ? ui->table->currentRow() : -1;
    dialog->currentChannelChanged(serial, channel);
    // Unlike the other openers, this runs even without a current module, then with serial 0. If it
    // moves the bounds dialog to another target, it prepares the dialog itself, and the next line
    // prepares it once more.
    updateWriteTargets(serial);
    prepareBoundsDialog(serial, channel);
    m_session->requestModuleRefresh();
    bringToFront(dialog);
}

// Pushes units, decimals and nominal values into the open bounds dialog. The values are read from
// the session's current module; serialNumber only labels the two nominal updates.
void OrvoControl::prepareBoundsDialog(int serialNumber, int channel)
{
    auto *dialog = m_dialogs.bounds.data();
    // No open bounds dialog, or a channel that hasChannel rejects: nothing is read or set.
    if (!dialog || !hasChannel(channel))
        return;
    QString voltageUnit;
    QString currentUnit;
    int voltageDecimals = 0;
    int currentDecimals = 0;
    float voltageNominal = 0;
    float currentNominal = 0;
    // If no module is current, the dialog gets empty units, 0 decimals and nominal values of 0.
    m_session->onCurrentModule([&](BaseModule &module) {
        voltageUnit = module.voltageUnit(channel);
        currentUnit = module.currentUnit(channel);
        // Decimals are read per module, not per channel, while the units and nominal values are
        // per channel.
        voltageDecimals = module.voltagePrecision();
        currentDecimals = module.currentPrecision();
        voltageNominal = module.channelVoltageNominal(channel);
        currentNominal = module.channelCurrentNominal(channel);
    });
    dialog->setVoltageUnit(voltageUnit, voltageDecimals);
    dialog->setCurrentUnit(currentUnit, currentDecimals);
    dialog->updateChannelVoltageNominal(serialNumber, channel, voltageNominal, voltageUnit);
    dialog->updateChannelCurrentNominal(serialNumber, channel, currentNominal, currentUnit);
}

// A click on a bounds box changes that mode of the channel and nothing else:
// the other bits are those the channel holds now, not those the dialog saw.
void OrvoControl::setChannelBoundsModes(int serialNumber, int channel, quint32 control)
{
    // The module is found by writeRequested through the sending dialog's target, not by this
    // serial.
    Q_UNUSED(serialNumber)
    if (!hasChannel(channel))
        return;
    // The read and the write both run inside the one module call that writeRequested makes, so the
    // current word cannot change between them.
    writeRequested(tr("Set Bounds Mode"), channel, [&](BaseModule &module) {
        quint32 current = 0;
        // The write is made only when readToModify reports that it ran; otherwise the channel
        // keeps its word.
        if (module.readToModify([&] { current = module.channelControl(channel); }))
            module.setChannelControl(channel, (current & ~ChannelControlBoundsModes) | (control & ChannelControlBoundsModes));
    });
}

void OrvoControl::on_actionInterlockOut_triggered()
{
    // The dialog follows module changes only; there is no channel wiring.
    auto *dialog = WindowDialogs::obtain(m_dialogs.interlockOut, this, [this](DialogInterlockOut *dialog) {
        using D = DialogInterlockOut;
        connect(this, &OrvoControl::updateInterlockStatus, dialog, &D::updateInterlockStatus);
        connect(this, &OrvoControl::updateInterlockControl, dialog, &D::updateInterlockControl);
        connect(this, &OrvoControl::updateInterlockCount, dialog, &D::updateInterlockCount);
        connect(this, &OrvoControl::updateInterlockLastTrigger, dialog, &D::updateInterlockLastTrigger);
        connect(this, &OrvoControl::updateInterlockChannelActualActive, dialog,
                &D::updateInterlockChannelActualActive);
        connect(this, &OrvoControl::updateInterlockChannelEverTriggered, dialog,
                &D::updateInterlockChannelEverTriggered);
        connect(this, &OrvoControl::currentModuleChanged, dialog, &D::currentModuleChanged);
        connect(dialog, &D::setInterlockControl, this, &OrvoControl::setInterlockOutControl);
    });
    int serial = 0;
    if (m_session->onCurrentModule([&](BaseModule &module) { serial = module.serialNumber(); }))
        updateWriteTargets(serial);
    // The interlock registers are read only while the dialog is shown: read them at the next tick.
    m_session->requestModuleRefresh();
    bringToFront(dialog);
}
