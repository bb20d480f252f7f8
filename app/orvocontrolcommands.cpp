// The operator's channel and module commands of the main window: the menu
// and context-menu actions, the input boxes behind them, the three small
// dialogs of the window and the slots through which tool dialogs request
// changes. Every command addresses the current module, except the "All
// Modules" commands, which address every module in list order.

#include "orvocontrol.h"
#include "ui_orvocontrol.h"

#include "basemodule.h"
#include "channeltable.h"
#include "dialoginhibit.h"
#include "dialogsetcurrent.h"
#include "dialogsetusernominalvalues.h"
#include "operatorprompts.h"

#include <QDialog>
#include <QPointer>

#include <cmath>
#include <limits>

namespace {

const char *const messageTitle = QT_TRANSLATE_NOOP("OrvoControl", "orvo VME Control");

// Bits of the module control and status words used here.
constexpr quint32 ModuleControlSetNominal = 0x0004;  // allows writing user nominal values
constexpr quint32 ModuleStatusNominalWritable = 0x0004;
// Channel control bits that select asymmetric bounds.
constexpr quint32 ChannelControlAsymmetricVoltageBounds = 0x0800;
constexpr quint32 ChannelControlAsymmetricCurrentBounds = 0x0400;
constexpr int ChannelControlReadBacks = 199;

constexpr quint32 AllChannels = 0xFFFFFFFF;
const QString BipolarFirmware = QStringLiteral("TXA05");

// A number for a prompt: locale conventions, shortest general format.
QString promptNumber(const QString &text, double value)
{
    return text.arg(value, 0, 'g', QLocale::FloatingPointShortest);
}

// Largest and smallest absolute nominal over the channels of some modules.
struct NominalRange
{
    double maximum = 0.0;
    double limit = std::numeric_limits<double>::max();

    void add(float nominal)
    {
        const double value = std::fabs(OrvoControl::decimalValue(nominal));
        maximum = qMax(maximum, value);
        limit = qMin(limit, value);
    }
};

using Quantity = OrvoControl::Quantity;

// A module's values of one quantity.
float channelNominal(BaseModule *module, Quantity quantity, int channel)
{
    return quantity == Quantity::Voltage ? module->channelVoltageNominal(channel)
                                         : module->channelCurrentNominal(channel);
}

float channelSetValue(BaseModule *module, Quantity quantity, int channel)
{
    return quantity == Quantity::Voltage ? module->channelVoltageSet(channel) : module->channelCurrentSet(channel);
}

QString channelUnit(BaseModule *module, Quantity quantity, int channel)
{
    return quantity == Quantity::Voltage ? module->voltageUnit(channel) : module->currentUnit(channel);
}

int precision(BaseModule *module, Quantity quantity)
{
    return quantity == Quantity::Voltage ? module->voltagePrecision() : module->currentPrecision();
}

void setChannelSetValue(BaseModule *module, Quantity quantity, int channel, float value)
{
    if (quantity == Quantity::Voltage)
        module->setChannelVoltageSet(channel, value);
    else
        module->setChannelCurrentSet(channel, value);
}

void setAllChannelsSetValue(BaseModule *module, Quantity quantity, float value)
{
    if (quantity == Quantity::Voltage)
        module->setAllChannelsVoltageSet(value);
    else
        module->setAllChannelsCurrentSet(value);
}

NominalRange nominalRange(const QList<BaseModule *> &modules, Quantity quantity)
{
    NominalRange range;
    for (BaseModule *module : modules) {
        const int channels = module->channelNumber();
        for (int channel = 0; channel < channels; ++channel)
            range.add(channelNominal(module, quantity, channel));
    }
    return range;
}

} // namespace

// ---------------------------------------------------------------------------
// Targets

int OrvoControl::commandRow() const
{
    return ui->table->currentRow();
}

// The selected rows, each once, in selection order; with nothing selected
// the current row, so that a confirmed command is never silently dropped.
QList<int> OrvoControl::commandRows() const
{
    QList<int> rows;
    const QList<int> selected = ui->table->selectedRows();
    for (int row : selected) {
        if (row >= 0 && !rows.contains(row))
            rows.append(row);
    }
    if (rows.isEmpty() && ui->table->currentRow() >= 0)
        rows.append(ui->table->currentRow());
    return rows;
}

quint32 OrvoControl::commandRowsMask() const
{
    quint32 mask = 0;
    for (int row : commandRows()) {
        if (row < 32)
            mask |= 1u << row;
    }
    return mask;
}

// ---------------------------------------------------------------------------
// Simple commands

void OrvoControl::on_actionSetChannelOn_triggered()
{
    BaseModule *module = currentModule();
    const quint32 mask = commandRowsMask();
    if (module && mask)
        module->setSelectedChannelsOn(mask);
}

void OrvoControl::on_actionSetChannelOff_triggered()
{
    BaseModule *module = currentModule();
    const quint32 mask = commandRowsMask();
    if (module && mask)
        module->setSelectedChannelsOff(mask);
}

void OrvoControl::on_actionSetChannelEmergencyOff_triggered()
{
    BaseModule *module = currentModule();
    const quint32 mask = commandRowsMask();
    if (module && mask)
        module->setSelectedChannelsEmergencyOff(mask);
}

void OrvoControl::on_actionClearChannelEmergencyOff_triggered()
{
    BaseModule *module = currentModule();
    const quint32 mask = commandRowsMask();
    if (module && mask)
        module->clearSelectedChannelsEmergencyOff(mask);
}

void OrvoControl::on_actionClearChannelEvents_triggered()
{
    if (BaseModule *module = currentModule()) {
        for (int row : commandRows())
            module->clearChannelEventStatus(row);
    }
}

void OrvoControl::on_actionSetAllChannelsOn_triggered()
{
    if (BaseModule *module = currentModule())
        module->setSelectedChannelsOn(AllChannels);
}

void OrvoControl::on_actionSetAllChannelsOff_triggered()
{
    if (BaseModule *module = currentModule())
        module->setSelectedChannelsOff(AllChannels);
}

void OrvoControl::on_actionSetAllChannelsEmergencyOff_triggered()
{
    if (BaseModule *module = currentModule())
        module->setSelectedChannelsEmergencyOff(AllChannels);
}

void OrvoControl::on_actionClearAllChannelsEmergencyOff_triggered()
{
    if (BaseModule *module = currentModule())
        module->clearSelectedChannelsEmergencyOff(AllChannels);
}

void OrvoControl::on_actionClearAllEvents_triggered()
{
    if (BaseModule *module = currentModule())
        module->doClear();
}

void OrvoControl::on_actionSetKillEnable_triggered()
{
    if (BaseModule *module = currentModule())
        module->setKillEnable(true);
}

void OrvoControl::on_actionSetKillDisable_triggered()
{
    if (BaseModule *module = currentModule())
        module->setKillEnable(false);
}

void OrvoControl::on_actionSetFineAdjustmentOn_triggered()
{
    if (BaseModule *module = currentModule())
        module->setFineAdjustmentOn(true);
}

void OrvoControl::on_actionSetFineAdjustmentOff_triggered()
{
    if (BaseModule *module = currentModule())
        module->setFineAdjustmentOn(false);
}

void OrvoControl::on_actionSetAllModulesOn_triggered()
{
    for (BaseModule *module : std::as_const(m_modules))
        module->setSelectedChannelsOn(AllChannels);
}

void OrvoControl::on_actionSetAllModulesOff_triggered()
{
    for (BaseModule *module : std::as_const(m_modules))
        module->setSelectedChannelsOff(AllChannels);
}

void OrvoControl::on_actionSetAllModulesEmergencyOff_triggered()
{
    for (BaseModule *module : std::as_const(m_modules))
        module->setSelectedChannelsEmergencyOff(AllChannels);
}

void OrvoControl::on_actionClearAllModulesEmergencyOff_triggered()
{
    for (BaseModule *module : std::as_const(m_modules))
        module->clearSelectedChannelsEmergencyOff(AllChannels);
}

void OrvoControl::on_actionClearAllModulesEvents_triggered()
{
    for (BaseModule *module : std::as_const(m_modules))
        module->doClear();
}

void OrvoControl::on_actionSetAllModulesFineAdjustmentOn_triggered()
{
    for (BaseModule *module : std::as_const(m_modules))
        module->setFineAdjustmentOn(true);
}

void OrvoControl::on_actionSetAllModulesFineAdjustmentOff_triggered()
{
    for (BaseModule *module : std::as_const(m_modules))
        module->setFineAdjustmentOn(false);
}

void OrvoControl::on_actionDoMultiplex_triggered()
{
    if (BaseModule *module = currentModule())
        module->doMultiplex();
}

void OrvoControl::on_actionDisableAllResistors_triggered()
{
    if (BaseModule *module = currentModule())
        module->setResistor(0);
}

void OrvoControl::on_actionEnableResistor1_triggered()
{
    if (BaseModule *module = currentModule())
        module->setResistor(1);
}

void OrvoControl::on_actionEnableResistor2_triggered()
{
    if (BaseModule *module = currentModule())
        module->setResistor(2);
}

void OrvoControl::on_actionEnableBothResistors_triggered()
{
    if (BaseModule *module = currentModule())
        module->setResistor(3);
}

void OrvoControl::on_actionSetChannelExternalMeasurementOn_triggered()
{
    BaseModule *module = currentModule();
    if (module && commandRow() >= 0)
        module->setChannelExternalMeasurementEnabled(commandRow(), true);
}

void OrvoControl::on_actionSetChannelExternalMeasurementOff_triggered()
{
    BaseModule *module = currentModule();
    if (module && commandRow() >= 0)
        module->setChannelExternalMeasurementEnabled(commandRow(), false);
}

void OrvoControl::on_actionSetChannelRippleMeasurementOn_triggered()
{
    BaseModule *module = currentModule();
    if (module && commandRow() >= 0)
        module->setChannelRippleMeasurementEnabled(commandRow(), true);
}

void OrvoControl::on_actionSetChannelRippleMeasurementOff_triggered()
{
    BaseModule *module = currentModule();
    if (module && commandRow() >= 0)
        module->setChannelRippleMeasurementEnabled(commandRow(), false);
}

void OrvoControl::on_actionAutoSwitchMeasurement_triggered()
{
    BaseModule *module = currentModule();
    if (module && commandRow() >= 0)
        module->setChannelBothMeasurementsEnabled(commandRow(), ui->actionAutoSwitchMeasurement->isChecked());
}

// ---------------------------------------------------------------------------
// Forwarding slots for the tool dialogs: the serial number names the module
// the dialog shows, which is always the current one.

void OrvoControl::setModuleControl(int, quint32 control)
{
    if (BaseModule *module = currentModule())
        module->setControl(control);
}

void OrvoControl::setModuleEventMask(int, quint32 eventMask)
{
    if (BaseModule *module = currentModule())
        module->setEventMask(eventMask);
}

void OrvoControl::clearModuleEvents(int)
{
    if (BaseModule *module = currentModule())
        module->clearEventStatus();
}

void OrvoControl::setModuleEventChannelMask(int, quint32 mask)
{
    if (BaseModule *module = currentModule())
        module->setEventChannelMask(mask);
}

void OrvoControl::clearModuleEventChannelStatus(int)
{
    if (BaseModule *module = currentModule())
        module->clearEventChannelStatus();
}

void OrvoControl::setModuleEventGroupMask(int, quint32 mask)
{
    if (BaseModule *module = currentModule())
        module->setEventGroupMask(mask);
}

void OrvoControl::clearModuleEventGroupStatus(int)
{
    if (BaseModule *module = currentModule())
        module->clearEventGroupStatus();
}

void OrvoControl::setRestartTime(int, quint32 restartTime)
{
    if (BaseModule *module = currentModule())
        module->setRestartTime(restartTime);
}

void OrvoControl::setInterlockOutControl(int, quint32 control)
{
    if (BaseModule *module = currentModule())
        module->SetModuleIlkOutControl(control);
}

// The current module when it has this channel: a request for a channel that
// is not chosen (-1) or not there reaches no register.
BaseModule *OrvoControl::moduleWithChannel(int channel) const
{
    BaseModule *module = currentModule();
    return module && channel >= 0 && channel < module->channelNumber() ? module : nullptr;
}

void OrvoControl::setChannelControl(int, int channel, quint32 control)
{
    if (BaseModule *module = moduleWithChannel(channel))
        module->setChannelControl(channel, control);
}

void OrvoControl::setChannelEventMask(int, int channel, quint32 eventMask)
{
    if (BaseModule *module = moduleWithChannel(channel))
        module->setChannelEventMask(channel, eventMask);
}

void OrvoControl::clearChannelEvents(int, int channel)
{
    if (BaseModule *module = moduleWithChannel(channel))
        module->clearChannelEventStatus(channel);
}

void OrvoControl::setFlexGroup(int groupNumber, quint32 member, quint32 type)
{
    if (BaseModule *module = currentModule())
        module->setFlexGroup(groupNumber, member, type);
}

void OrvoControl::getFlexGroupData(int groupNumber)
{
    BaseModule *module = currentModule();
    if (!module)
        return;
    const quint32 type = module->flexGroupType(groupNumber);
    const quint32 member = module->flexGroupMemberList(groupNumber);
    emit updateModuleFlexGroups(module->serialNumber(), groupNumber, member, type);
}

// The module takes user nominal values only while it reports (status bit 2)
// that writing them is allowed.
void OrvoControl::setChannelVoltageNominal(int channel, float value)
{
    BaseModule *module = currentModule();
    if (module && (module->status() & ModuleStatusNominalWritable))
        module->setChannelVoltageNominal(channel, value);
}

void OrvoControl::setChannelCurrentNominal(int channel, float value)
{
    BaseModule *module = currentModule();
    if (module && (module->status() & ModuleStatusNominalWritable))
        module->setChannelCurrentNominal(channel, value);
}

// Bounds are only written once the channel has taken the asymmetric-bounds
// bits of its control word; otherwise the module would read them the old way.
void OrvoControl::setChannelBounds(int channel, bool asymmetricVoltageBounds, float voltageInterlockMaxSet,
                                   float voltageInterlockMinSet, bool asymmetricCurrentBounds,
                                   float currentInterlockMaxSet, float currentInterlockMinSet)
{
    QPointer<BaseModule> module = moduleWithChannel(channel);
    if (!module)
        return;

    quint32 control = module->channelControl(channel)
                      & ~(ChannelControlAsymmetricVoltageBounds | ChannelControlAsymmetricCurrentBounds);
    if (asymmetricVoltageBounds)
        control |= ChannelControlAsymmetricVoltageBounds;
    if (asymmetricCurrentBounds)
        control |= ChannelControlAsymmetricCurrentBounds;
    module->setChannelControl(channel, control);

    bool taken = false;
    for (int attempt = 0; attempt < ChannelControlReadBacks && module; ++attempt) {
        if (module->channelControl(channel) == control) {
            taken = true;
            break;
        }
        waitWithEvents(1);
    }
    if (!module)
        return;   // the module list was rebuilt while waiting
    if (!taken) {
        m_prompts->information(this, tr(messageTitle),
                               tr("Error setting Channel %1 Control word. Giving up.").arg(channel));
        return;
    }

    module->setChannelVoltageInterlockMaxSet(channel, voltageInterlockMaxSet);
    module->setChannelCurrentInterlockMaxSet(channel, currentInterlockMaxSet);
    if (asymmetricVoltageBounds)
        module->setChannelVoltageInterlockMinSet(channel, voltageInterlockMinSet);
    if (asymmetricCurrentBounds)
        module->setChannelCurrentInterlockMinSet(channel, currentInterlockMinSet);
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

// The selected channels (or the current one) of the current module. Only a
// bipolar module's voltage goes below zero.
void OrvoControl::promptChannelValue(Quantity quantity)
{
    BaseModule *module = currentModule();
    const int row = commandRow();
    if (!module || row < 0)
        return;

    const bool voltage = quantity == Quantity::Voltage;
    const bool bipolar = voltage && module->firmwareName() == BipolarFirmware;
    double maximum = std::fabs(OrvoControl::decimalValue(channelNominal(module, quantity, row)));
    const double minimum = bipolar ? -maximum : 0.0;
    const QString unit = channelUnit(module, quantity, row);
    QString label = voltage
            ? promptNumber(promptNumber(tr("Input a voltage (%L1...%L2 %3) for channel %4:"), minimum), maximum)
            : promptNumber(tr("Input a current (0...%L1 %2) for channel %3:"), maximum);
    label = label.arg(unit).arg(row);

    if (ui->table->hasMultipleSelection()) {
        const NominalRange range = nominalRange({ module }, quantity);
        maximum = range.maximum;
        label = promptNumber(voltage ? tr("Input a voltage (0...%L1 %2) for the selected channels:")
                                     : tr("Input a current (0...%L1 %2) for the selected channels:"),
                             maximum).arg(unit);
        if (range.maximum > range.limit)
            label += promptNumber(tr("\n\nNote: some channels will only allow %L1 %2."), range.limit).arg(unit);
    }
    if (bipolar)
        label += tr("\n\nNote: the maximum delta for bipolar modules is 3000 V.");

    bool ok = false;
    const double value = m_prompts->getDouble(this, tr(messageTitle), label, channelSetValue(module, quantity, row),
                                              minimum, maximum, precision(module, quantity), &ok);
    if (!ok)
        return;
    for (int target : commandRows())
        setChannelSetValue(module, quantity, target, float(value));
}

// One value for all channels of the current module.
void OrvoControl::promptAllChannelsValue(Quantity quantity)
{
    BaseModule *module = currentModule();
    if (!module)
        return;
    const bool voltage = quantity == Quantity::Voltage;
    const int row = qMax(0, commandRow());
    const bool bipolar = voltage && module->firmwareName() == BipolarFirmware;
    const NominalRange range = nominalRange({ module }, quantity);
    const double minimum = bipolar ? -range.maximum : 0.0;
    const QString unit = channelUnit(module, quantity, row);

    QString label = voltage
            ? promptNumber(promptNumber(tr("Input a Set voltage (%L1...%L2 %3) for all channels:"), minimum),
                           range.maximum)
            : promptNumber(tr("Input a Set current (0...%L1 %2) for all channels:"), range.maximum);
    label = label.arg(unit);
    if (range.maximum > range.limit)
        label += promptNumber(tr("\n\nNote: some channels will only allow %L1 %2."), range.limit).arg(unit);
    if (bipolar)
        label += tr("\n\nNote: the maximum delta for bipolar modules is 3000 V.");

    bool ok = false;
    const double value = m_prompts->getDouble(this, tr(messageTitle), label, channelSetValue(module, quantity, row),
                                              minimum, range.maximum, precision(module, quantity), &ok);
    if (ok)
        setAllChannelsSetValue(module, quantity, float(value));
}

// One value for all channels of every module, in list order; the range
// comes from every module, the start value and the unit from the current one.
void OrvoControl::promptAllModulesValue(Quantity quantity)
{
    BaseModule *module = currentModule();
    if (!module)
        return;
    const int row = qMax(0, commandRow());
    const NominalRange range = nominalRange(m_modules, quantity);
    const QString unit = channelUnit(module, quantity, row);

    QString label = promptNumber(quantity == Quantity::Voltage
                                         ? tr("Input a Set voltage (0...%L1 %2) for all channels in all modules:")
                                         : tr("Input a Set current (0...%L1 %2) for all channels in all modules:"),
                                 range.maximum).arg(unit);
    if (range.maximum > range.limit)
        label += promptNumber(tr("\n\nNote: some channels will only allow %L1 %2."), range.limit).arg(unit);

    bool ok = false;
    const double value = m_prompts->getDouble(this, tr(messageTitle), label, channelSetValue(module, quantity, row),
                                              0.0, range.maximum, precision(module, quantity), &ok);
    if (!ok)
        return;
    for (BaseModule *target : std::as_const(m_modules))
        setAllChannelsSetValue(target, quantity, float(value));
}

// Ramp speeds are in percent of the nominal value per second.
void OrvoControl::on_actionSetModulesVoltageRamp_triggered()
{
    BaseModule *module = currentModule();
    if (!module)
        return;
    bool ok = false;
    const double value = m_prompts->getDouble(this, tr(messageTitle), tr("Input Voltage Ramp speed (%/s):"),
                                              OrvoControl::decimalValue(module->voltageRampSpeed()), 0.001, 100.0, 3, &ok);
    if (ok)
        module->setVoltageRampSpeed(float(value));
}

void OrvoControl::on_actionSetModulesCurrentRamp_triggered()
{
    BaseModule *module = currentModule();
    if (!module || !module->currentControl())
        return;
    bool ok = false;
    const double value = m_prompts->getDouble(this, tr(messageTitle), tr("Input Current Ramp speed (%/s):"),
                                              OrvoControl::decimalValue(module->currentRampSpeed()), 1.0, 100.0, 1, &ok);
    if (ok)
        module->setCurrentRampSpeed(float(value));
}

void OrvoControl::on_actionSetAllModulesVoltageRamp_triggered()
{
    BaseModule *module = currentModule();
    if (!module)
        return;
    bool ok = false;
    const double value = m_prompts->getDouble(this, tr(messageTitle), tr("Input Voltage Ramp speed (%/s):"),
                                              OrvoControl::decimalValue(module->voltageRampSpeed()), 0.001, 100.0, 3, &ok);
    if (!ok)
        return;
    for (BaseModule *target : std::as_const(m_modules))
        target->setVoltageRampSpeed(float(value));
}

void OrvoControl::on_actionSetAllModulesCurrentRamp_triggered()
{
    BaseModule *module = currentModule();
    if (!module)
        return;
    bool ok = false;
    const double value = m_prompts->getDouble(this, tr(messageTitle), tr("Input Current Ramp speed (%/s):"),
                                              OrvoControl::decimalValue(module->currentRampSpeed()), 1.0, 100.0, 1, &ok);
    if (!ok)
        return;
    for (BaseModule *target : std::as_const(m_modules))
        target->setCurrentRampSpeed(float(value));
}

void OrvoControl::on_actionAdcSampleRate_triggered()
{
    BaseModule *module = currentModule();
    if (!module)
        return;
    const QStringList items = { QStringLiteral("50"), QStringLiteral("60"), QStringLiteral("100"),
                                QStringLiteral("500") };
    int current = items.indexOf(QString::number(module->adcSamplesPerSecond()));
    if (current < 0)
        current = items.indexOf(QStringLiteral("500"));

    bool ok = false;
    const QString choice = m_prompts->getItem(this, tr(messageTitle),
                                              tr("Choose ADC Sample Rate (samples per second):"),
                                              items, current, false, &ok);
    bool number = false;
    const quint32 value = choice.toUInt(&number, 10);
    if (ok && number)
        module->setAdcSamplesPerSecond(value);
}

void OrvoControl::on_actionDigitalFilter_triggered()
{
    BaseModule *module = currentModule();
    if (!module)
        return;
    const QStringList items = { QStringLiteral("1"), QStringLiteral("16"), QStringLiteral("64"),
                                QStringLiteral("256"), QStringLiteral("1024") };
    int current = items.indexOf(QString::number(module->digitalFilter()));
    if (current < 0)
        current = items.indexOf(QStringLiteral("64"));

    bool ok = false;
    const QString choice = m_prompts->getItem(this, tr(messageTitle), tr("Choose Digital Filter averaging steps:"),
                                              items, current, false, &ok);
    bool number = false;
    const quint32 value = choice.toUInt(&number, 10);
    if (ok && number)
        module->setDigitalFilter(value);
}

void OrvoControl::on_actionSelectChannel_triggered()
{
    BaseModule *module = currentModule();
    if (!module)
        return;
    const int last = module->channelNumber() - 1;
    if (last < 0)
        return;
    bool ok = false;
    const int channel = m_prompts->getInt(this, tr(messageTitle), tr("Select Channel (0...%1):").arg(last),
                                          qBound(0, commandRow(), last), 0, last, 1, &ok);
    if (ok)
        ui->table->setCurrentCell(channel, 0);
}

// A staircase of set voltages, one step (at most 100 of the unit) per
// channel, falling from channel 0 on one use and rising on the next.
void OrvoControl::on_actionSetAllChannelsVoltageIncremental_triggered()
{
    BaseModule *module = currentModule();
    if (!module)
        return;
    const int channels = module->channelNumber();
    if (channels <= 0)
        return;
    const double top = std::fabs(OrvoControl::decimalValue(module->channelVoltageNominal(0)));
    const double step = qMin(100.0, top / channels);
    for (int channel = 0; channel < channels; ++channel) {
        const int stepsDown = m_staircaseFalling ? channel : channels - 1 - channel;
        module->setChannelVoltageSet(channel, float(std::floor(top - stepsDown * step)));
    }
    m_staircaseFalling = !m_staircaseFalling;
}

// ---------------------------------------------------------------------------
// The window's own dialogs, each made for one use

void OrvoControl::on_actionSetChannelCurrentTrip_triggered()
{
    if (commandRow() >= 0)
        runCurrentTripDialog(commandRow());
}

void OrvoControl::on_actionSetAllChannelsCurrentTrip_triggered()
{
    runCurrentTripDialog(-1);
}

// channel -1: all channels of the current module, filled from the current row.
void OrvoControl::runCurrentTripDialog(int channel)
{
    BaseModule *module = currentModule();
    if (!module)
        return;
    const int row = channel >= 0 ? channel : qMax(0, commandRow());

    DialogSetCurrent dialog(this);
    dialog.setChannel(channel);
    dialog.setUnit(module->currentUnit(row));
    dialog.setDecimals(module->currentPrecision());
    if (channel >= 0) {
        const double maximum = std::fabs(OrvoControl::decimalValue(module->channelCurrentNominal(row)));
        dialog.setMaximum(maximum);
        dialog.setLimit(maximum);
    } else {
        const NominalRange range = nominalRange({ module }, Quantity::Current);
        dialog.setMaximum(range.maximum);
        dialog.setLimit(range.limit);
    }
    dialog.setValue(module->channelCurrentSet(row));
    dialog.setDelayedTripAvailable(module->currentControl());
    dialog.setDelayedTripEnabled(module->channelDelayedTripEnabled(row));
    dialog.setRampDown(module->channelDelayedTripRampDown(row));
    dialog.setDelay(module->channelDelayedTripTime(row));

    QPointer<BaseModule> guard = module;
    if (m_prompts->exec(&dialog) != QDialog::Accepted || !guard)
        return;
    if (channel >= 0) {
        module->setChannelCurrentSet(channel, float(dialog.value()));
        module->setChannelDelayedTripAction(channel, dialog.action(), dialog.delay());
    } else {
        module->setAllChannelsCurrentSet(float(dialog.value()));
        module->setAllChannelsDelayedTripAction(dialog.action(), dialog.delay());
    }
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
    BaseModule *module = currentModule();
    if (!module)
        return;
    const int row = channel >= 0 ? channel : qMax(0, commandRow());

    DialogInhibit dialog(this);
    dialog.setChannel(channel);
    dialog.setAction(module->channelInhibitAction(row));

    QPointer<BaseModule> guard = module;
    if (m_prompts->exec(&dialog) != QDialog::Accepted || !guard)
        return;
    if (channel >= 0)
        module->setChannelInhibitAction(channel, dialog.action());
    else
        module->setAllChannelsInhibitAction(dialog.action());
}

// User nominal values can only be written while module control bit 2 is set;
// the bit is cleared again however the dialog ends, and the module is then
// re-read from scratch by the refresh.
void OrvoControl::on_actionSetChannelNominalValues_triggered()
{
    QPointer<BaseModule> module = currentModule();
    const int row = commandRow();
    if (!module || row < 0)
        return;

    module->setControl(module->control() | ModuleControlSetNominal);

    DialogSetUserNominalValues dialog(this);
    dialog.setVoltageNominal(module->channelVoltageHardwareNominal(row), module->channelVoltageNominal(row),
                             module->voltagePrecision(), module->voltageUnit(row));
    dialog.setCurrentNominal(module->channelCurrentHardwareNominal(row), module->channelCurrentNominal(row),
                             module->currentPrecision(), module->currentUnit(row));
    // Compare with what the boxes showed, so an untouched value is not rewritten.
    const double startVoltage = dialog.voltageNominal();
    const double startCurrent = dialog.currentNominal();

    const int result = m_prompts->exec(&dialog);
    if (!module)
        return;
    if (result == QDialog::Accepted) {
        if (dialog.voltageNominal() != startVoltage)
            module->setChannelVoltageNominal(row, float(dialog.voltageNominal()));
        if (dialog.currentNominal() != startCurrent)
            module->setChannelCurrentNominal(row, float(dialog.currentNominal()));
    }

    module->setControl(module->control() & ~ModuleControlSetNominal);
    module->setConnectionState(BaseModule::ConnectionUnknown);
}
