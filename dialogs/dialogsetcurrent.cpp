/*
 * Holds the channel, maximum, limit and unit as fields and rebuilds the prompt labels whenever one
 * of them changes; the value, the delay and the trip choices live only in the widgets and are read
 * straight from them. The delayed trip check box gates the delay box and the action group, and
 * action() maps the three check boxes to an output supervision action while setAction maps one
 * back onto them.
 */
#include "dialogsetcurrent.h"
#include "ui_dialogsetcurrent.h"

#include <QLocale>

DialogSetCurrent::DialogSetCurrent(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogSetCurrent)
{
    ui->setupUi(this);
    // A wide range so that almost any typed number is kept as typed; the prompt, not the box,
    // states the real range.
    ui->sbValue->setRange(-1e9, 1e9);
    updatePrompt();
    // Shows the prompt and trip widgets for the defaults: channel 0, delayed trip available.
    updateDelayedTripWidgets();
}

DialogSetCurrent::~DialogSetCurrent()
{
    delete ui;
}

int DialogSetCurrent::channel() const
{
    return m_channel;
}

void DialogSetCurrent::setChannel(int channel)
{
    m_channel = channel;
    updatePrompt();
}

double DialogSetCurrent::maximum() const
{
    return m_maximum;
}

// The prompt states the range; the box takes any number, so that a value
// typed in a wrong unit is refused as typed rather than cut to fit.
void DialogSetCurrent::setMaximum(double maximum)
{
    m_maximum = maximum;
    updatePrompt();
}

double DialogSetCurrent::limit() const
{
    return m_limit;
}

void DialogSetCurrent::setLimit(double limit)
{
    m_limit = limit;
    updatePrompt();
}

QString DialogSetCurrent::unit() const
{
    return m_unit;
}

void DialogSetCurrent::setUnit(const QString &unit)
{
    m_unit = unit;
    ui->lblUnit->setText(unit);
    updatePrompt();
}

void DialogSetCurrent::setDecimals(int decimals)
{
    ui->sbValue->setDecimals(decimals);
}

double DialogSetCurrent::value() const
{
    return ui->sbValue->value();
}

void DialogSetCurrent::setValue(double value)
{
    ui->sbValue->setValue(value);
}

bool DialogSetCurrent::isDelayedTripAvailable() const
{
    return m_delayedTripAvailable;
}

void DialogSetCurrent::setDelayedTripAvailable(bool available)
{
    m_delayedTripAvailable = available;
    updateDelayedTripWidgets();
}

bool DialogSetCurrent::isDelayedTripEnabled() const
{
    return ui->chkDelayedTrip->isChecked();
}

void DialogSetCurrent::setDelayedTripEnabled(bool enabled)
{
    ui->chkDelayedTrip->setChecked(enabled);
}

void DialogSetCurrent::setRampDown(bool rampDown)
{
    // False checks the shut-down box; it does not uncheck the ramp-down box itself.
    if (rampDown)
        ui->chkRampDown->setChecked(true);
    else
        ui->chkShutDown->setChecked(true);
}

int DialogSetCurrent::delay() const
{
    return ui->sbDelay->value();
}

void DialogSetCurrent::setDelay(int delay)
{
    ui->sbDelay->setValue(delay);
}

void DialogSetCurrent::setDelayMaximum(int maximum)
{
    ui->sbDelay->setMaximum(maximum);
}

BaseModule::OutputSupervisionAction DialogSetCurrent::action() const
{
    // An unchecked trip box means IgnoreFailure whatever the ramp and shut-down boxes show;
    // ShutDownModule is never returned.
    if (!ui->chkDelayedTrip->isChecked())
        return BaseModule::IgnoreFailure;
    if (ui->chkRampDown->isChecked())
        return BaseModule::RampDownChannel;
    return BaseModule::ShutDownChannel;
}

void DialogSetCurrent::setAction(BaseModule::OutputSupervisionAction action)
{
    switch (action) {
    case BaseModule::RampDownChannel:
        ui->chkRampDown->setChecked(true);
        break;
    case BaseModule::ShutDownChannel:
        ui->chkShutDown->setChecked(true);
        break;
    case BaseModule::ShutDownModule:
        // The dialog offers no module-wide shut down: leave it as it is.
        break;
    default:
        // Any other action, such as IgnoreFailure, unchecks the trip box and leaves the ramp and
        // shut-down boxes as they were.
        ui->chkDelayedTrip->setChecked(false);
        break;
    }
}

void DialogSetCurrent::on_chkDelayedTrip_toggled(bool)
{
    // The checked argument is not used; updateDelayedTripWidgets reads the box itself.
    updateDelayedTripWidgets();
}

void DialogSetCurrent::updatePrompt()
{
    const double maximum = m_maximum;
    const int shortest = QLocale::FloatingPointShortest;
    // Any negative channel, as -1 for all channels, gets the all-channels prompt.
    if (m_channel < 0) {
        ui->labelText->setText(tr("Input a Set current (0...%L1 %2) for all channels:")
                                   .arg(maximum, 0, 'g', shortest).arg(m_unit));
        // Example: a maximum of 3 and a limit of 2 adds "Note: some channels will only allow 2"
        // with the unit.
        if (maximum > m_limit)
            ui->labelNote->setText(tr("Note: some channels will only allow %L1 %2.")
                                       .arg(m_limit, 0, 'g', shortest).arg(m_unit));
        else
            ui->labelNote->clear();
    } else {
        ui->labelText->setText(tr("Input a Set current (0...%L1 %2) for channel %3:")
                                   .arg(maximum, 0, 'g', shortest).arg(m_unit).arg(m_channel));
        // A single channel gets no note, even when its maximum exceeds the limit.
        ui->labelNote->clear();
    }
}

void DialogSetCurrent::updateDelayedTripWidgets()
{
    ui->chkDelayedTrip->setEnabled(m_delayedTripAvailable);
    ui->chkDelayedTrip->setToolTip(m_delayedTripAvailable
                                       ? QString()
                                       : tr("Delayed Trip is not available for this channel!"));
    // When the trip is unavailable the delay is disabled even if the box is checked; the box keeps
    // its checked state, and isDelayedTripEnabled and action() read it as it is.
    const bool active = m_delayedTripAvailable && ui->chkDelayedTrip->isChecked();
    ui->sbDelay->setEnabled(active);
    ui->grpDelayedTrip->setEnabled(active);
}
