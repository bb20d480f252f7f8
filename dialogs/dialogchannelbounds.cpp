/*
 * Keeps the shown channel's bounds fields in step with readings that arrive for every channel. A
 * reading passes only if it is for the shown channel and, once a write target is set, for its
 * module and in its units. Each field has two flags: m_known means it holds a value read or typed
 * for this channel, and m_edited means the operator changed it. The Set button opens only when the
 * control word and all four fields are known. Spin-box ranges start at zero and widen as the
 * nominal values arrive, and a change of channel or target clears every flag.
 */
#include "dialogchannelbounds.h"
#include "ui_dialogchannelbounds.h"

#include "modulebits.h"

#include <QSignalBlocker>

namespace {

// These are the masks of the two bounds-mode bits, taken from the shared channel control bit list.
constexpr quint32 ControlAsymmetricVoltageBounds = quint32(ChannelControlBit::AsymmetricVoltageBounds);
constexpr quint32 ControlAsymmetricCurrentBounds = quint32(ChannelControlBit::AsymmetricCurrentBounds);
// The upper interlock level may lie 1 % above the nominal value.
constexpr double MaximumOverNominal = 1.01;

} // namespace

DialogChannelBounds::DialogChannelBounds(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogChannelBounds)
{
    ui->setupUi(this);
    // Each lambda copies its field index, so every spin box reports its own field.
    for (int field = 0; field < FieldCount; ++field) {
        QDoubleSpinBox *box = spinBox(Field(field));
        // Nothing is known of the channel yet: no value is accepted until its nominal value arrives.
        box->setRange(0, 0);
        // Changes made by code run under a QSignalBlocker, so only operator edits reach
        // fieldEdited.
        connect(box, &QDoubleSpinBox::valueChanged, this, [this, field] { fieldEdited(Field(field)); });
    }
    // With both bounds boxes unchecked the min fields start disabled, and with channel -1 every
    // write control starts disabled.
    applyBoundsModes();
    updateEnabled();
}

DialogChannelBounds::~DialogChannelBounds()
{
    delete ui;
}

QDoubleSpinBox *DialogChannelBounds::spinBox(Field field) const
{
    switch (field) {
    case VoltageMax:
        return ui->spbVoltageIlkMax;
    case VoltageMin:
        return ui->spbVoltageIlkMin;
    case CurrentMax:
        return ui->spbCurrentIlkMax;
    default:
        return ui->spbCurrentIlkMin;
    }
}

void DialogChannelBounds::setVoltageUnit(const QString &unit, int decimals)
{
    m_voltageUnit = unit;
    for (Field field : { VoltageMax, VoltageMin }) {
        // Changing decimals can round the value; the blocker keeps that from counting as an
        // operator edit.
        const QSignalBlocker blocker(spinBox(field));
        spinBox(field)->setDecimals(decimals);
    }
    renewLabels();
}

void DialogChannelBounds::setCurrentUnit(const QString &unit, int decimals)
{
    m_currentUnit = unit;
    for (Field field : { CurrentMax, CurrentMin }) {
        const QSignalBlocker blocker(spinBox(field));
        spinBox(field)->setDecimals(decimals);
    }
    renewLabels();
}

void DialogChannelBounds::setWriteTarget(const WriteTarget &target)
{
    // Setting the same target again keeps what was read.
    if (target == m_target)
        return;
    // The target also sets the shown channel and units, and then all readings are dropped.
    m_target = target;
    m_serialNumber = target.serialNumber;
    m_channel = target.channel;
    m_voltageUnit = target.voltageUnit;
    m_currentUnit = target.currentUnit;
    forgetReadings();
}

void DialogChannelBounds::currentChannelChanged(int serialNumber, int channel)
{
    // The same channel again keeps its readings.
    if (serialNumber == m_serialNumber && channel == m_channel)
        return;
    m_serialNumber = serialNumber;
    m_channel = channel;
    forgetReadings();
}

bool DialogChannelBounds::forShownTarget(int serialNumber, int channel) const
{
    // The channel must always match; the module is checked only when a valid target is set.
    // Example: target module 12, channel 3 accepts (12, 3) and rejects (7, 3); without a target,
    // (7, 3) passes.
    return channel == m_channel && (!m_target.isValid() || serialNumber == m_target.serialNumber);
}

bool DialogChannelBounds::inShownUnit(Field field, const QString &unit) const
{
    // An empty unit, or no valid target, accepts the value as it is.
    if (!m_target.isValid() || unit.isEmpty())
        return true;
    return unit == (field == VoltageMax || field == VoltageMin ? m_target.voltageUnit : m_target.currentUnit);
}

// Spin-box ranges stay as they were; the cleared nominal flags keep new values out until the new
// nominals arrive.
void DialogChannelBounds::forgetReadings()
{
    // Everything shown belonged to the previous channel, or was in other units.
    m_controlKnown = false;
    m_voltageNominalKnown = false;
    m_currentNominalKnown = false;
    for (int field = 0; field < FieldCount; ++field) {
        m_known[field] = false;
        m_edited[field] = false;
    }
    setWindowTitle(tr("Channel %1 Voltage and Current Bounds").arg(m_channel));
    ui->lblChannel->setText(tr("Voltage and Current Bounds for Channel %1").arg(m_channel));
    renewLabels();
    updateEnabled();
}

void DialogChannelBounds::updateChannelControl(int serialNumber, int channel, quint32 control)
{
    // A repeated word is skipped, so polling the same value does not repaint or rerun the mode
    // logic.
    if (!forShownTarget(serialNumber, channel) || (m_controlKnown && control == m_control))
        return;
    m_control = control;
    m_controlKnown = true;
    {
        // Showing the channel's word is no request to change it.
        const QSignalBlocker voltageBlocker(ui->chkAVBND);
        const QSignalBlocker currentBlocker(ui->chkACBND);
        ui->chkAVBND->setChecked(control & ControlAsymmetricVoltageBounds);
        ui->chkACBND->setChecked(control & ControlAsymmetricCurrentBounds);
    }
    // The blocked boxes did not run their stateChanged slots, so the labels and min fields are
    // updated here.
    applyBoundsModes();
    updateEnabled();
}

void DialogChannelBounds::updateChannelVoltageNominal(int serialNumber, int channel, float vnominal, QString unit)
{
    if (!forShownTarget(serialNumber, channel) || !inShownUnit(VoltageMax, unit))
        return;
    // A reading with a unit renames the shown unit; an empty unit leaves it.
    if (!unit.isEmpty())
        m_voltageUnit = unit;
    const QSignalBlocker maxBlocker(ui->spbVoltageIlkMax);
    const QSignalBlocker minBlocker(ui->spbVoltageIlkMin);
    // Example: nominal 3000 lets the max field reach 3030 and the min field 3000. A lower maximum
    // clamps a shown value, and the blockers keep that from counting as an edit.
    ui->spbVoltageIlkMax->setMaximum(MaximumOverNominal * vnominal);
    ui->spbVoltageIlkMin->setMaximum(vnominal);
    m_voltageNominalKnown = true;
    renewLabels();
}

void DialogChannelBounds::updateChannelCurrentNominal(int serialNumber, int channel, float inominal, QString unit)
{
    if (!forShownTarget(serialNumber, channel) || !inShownUnit(CurrentMax, unit))
        return;
    if (!unit.isEmpty())
        m_currentUnit = unit;
    const QSignalBlocker maxBlocker(ui->spbCurrentIlkMax);
    const QSignalBlocker minBlocker(ui->spbCurrentIlkMin);
    ui->spbCurrentIlkMax->setMaximum(MaximumOverNominal * inominal);
    ui->spbCurrentIlkMin->setMaximum(inominal);
    m_currentNominalKnown = true;
    renewLabels();
}

void DialogChannelBounds::showValue(Field field, int serialNumber, int channel, float value, const QString &unit)
{
    if (!forShownTarget(serialNumber, channel) || !inShownUnit(field, unit))
        return;
    QDoubleSpinBox *box = spinBox(field);
    // A field the operator is typing in or has changed keeps the operator's
    // value. A field that has shown no value yet takes the first one even
    // while it has the focus (the dialog opens with the focus in a field).
    const bool nominalKnown = field == VoltageMax || field == VoltageMin ? m_voltageNominalKnown
                                                                         : m_currentNominalKnown;
    // Before the nominal is known the range is 0 to 0, so a value of 2500 would be clamped to 0
    // and then marked known; such values wait.
    if (channel != m_channel || !nominalKnown || m_edited[field] || (m_known[field] && box->hasFocus()))
        return;
    const QSignalBlocker blocker(box);
    box->setValue(value);
    // The Set button opens once all four fields are known.
    m_known[field] = true;
    updateEnabled();
}

void DialogChannelBounds::updateChannelVoltageInterlockMaxSet(int serialNumber, int channel, float value, QString unit)
{
    showValue(VoltageMax, serialNumber, channel, value, unit);
}

void DialogChannelBounds::updateChannelVoltageInterlockMinSet(int serialNumber, int channel, float value, QString unit)
{
    showValue(VoltageMin, serialNumber, channel, value, unit);
}

void DialogChannelBounds::updateChannelCurrentInterlockMaxSet(int serialNumber, int channel, float value, QString unit)
{
    showValue(CurrentMax, serialNumber, channel, value, unit);
}

void DialogChannelBounds::updateChannelCurrentInterlockMinSet(int serialNumber, int channel, float value, QString unit)
{
    showValue(CurrentMin, serialNumber, channel, value, unit);
}

void DialogChannelBounds::fieldEdited(Field field)
{
    // Typing in a field also counts as knowing it, so an operator's value can complete the set for
    // the button.
    m_edited[field] = true;
    m_known[field] = true;
    updateEnabled();
}

void DialogChannelBounds::applyBoundsModes()
{
    const bool asymmetricVoltage = ui->chkAVBND->isChecked();
    ui->lblVoltageIlkMin->setEnabled(asymmetricVoltage);
    ui->spbVoltageIlkMin->setEnabled(asymmetricVoltage);
    const bool asymmetricCurrent = ui->chkACBND->isChecked();
    ui->lblCurrentIlkMin->setEnabled(asymmetricCurrent);
    ui->spbCurrentIlkMin->setEnabled(asymmetricCurrent);
    renewLabels();
}

void DialogChannelBounds::renewLabels()
{
    // Without the asymmetric mode, the max field holds the single symmetric bound and is labelled
    // as such.
    ui->lblVoltageIlkMax->setText(ui->chkAVBND->isChecked()
                                          ? tr("Voltage Interlock Max Set (%1)").arg(m_voltageUnit)
                                          : tr("Voltage Bounds (%1)").arg(m_voltageUnit));
    ui->lblVoltageIlkMin->setText(tr("Voltage Interlock Min Set (%1)").arg(m_voltageUnit));
    ui->lblCurrentIlkMax->setText(ui->chkACBND->isChecked()
                                          ? tr("Current Interlock Max Set (%1)").arg(m_currentUnit)
                                          : tr("Current Bounds (%1)").arg(m_currentUnit));
    ui->lblCurrentIlkMin->setText(tr("Current Interlock Min Set (%1)").arg(m_currentUnit));
}

void DialogChannelBounds::updateEnabled()
{
    // Nothing is written to a channel that is not shown, nor from a word or
    // values that were never read for it.
    const bool channelShown = m_channel >= 0;
    ui->chkAVBND->setEnabled(channelShown && m_controlKnown);
    ui->chkACBND->setEnabled(channelShown && m_controlKnown);
    // All four fields must be known, including a min field that is disabled in symmetric mode.
    bool valuesKnown = true;
    for (bool known : m_known)
        valuesKnown = valuesKnown && known;
    ui->btnSetBounds->setEnabled(channelShown && m_controlKnown && valuesKnown);
}

void DialogChannelBounds::on_chkAVBND_stateChanged(int state)
{
    applyBoundsModes();
    // Before the word is known, a tick changes only the labels; only a word that was read is
    // changed bit by bit and sent.
    if (m_channel < 0 || !m_controlKnown)
        return;
    // Only this one bit of the channel's own word is changed; all other bits are sent as read.
    m_control = state ? m_control | ControlAsymmetricVoltageBounds : m_control & ~ControlAsymmetricVoltageBounds;
    emit setChannelControl(m_serialNumber, m_channel, m_control);
}

void DialogChannelBounds::on_chkACBND_stateChanged(int state)
{
    applyBoundsModes();
    if (m_channel < 0 || !m_controlKnown)
        return;
    m_control = state ? m_control | ControlAsymmetricCurrentBounds : m_control & ~ControlAsymmetricCurrentBounds;
    emit setChannelControl(m_serialNumber, m_channel, m_control);
}

void DialogChannelBounds::on_btnSetBounds_clicked()
{
    // The slot can be reached without the button, so the enabled state is checked again.
    if (!ui->btnSetBounds->isEnabled())
        return;
    // The signal carries the channel but no serial number; afterwards every field is open to new
    // readings again.
    emit setChannelBounds(m_channel, ui->chkAVBND->isChecked(), float(ui->spbVoltageIlkMax->value()),
                          float(ui->spbVoltageIlkMin->value()), ui->chkACBND->isChecked(),
                          float(ui->spbCurrentIlkMax->value()), float(ui->spbCurrentIlkMin->value()));
    // From now on the fields show what the channel holds.
    for (bool &edited : m_edited)
        edited = false;
}
