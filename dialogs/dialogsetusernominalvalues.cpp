/*
 * Wraps the two spin boxes of the nominal-values form. Each setter sets decimals, range and unit
 * before the value, and each getter reads the box back, so a caller fills the dialog, runs it,
 * then reads both the edited nominals and the limits they were held to.
 */
#include "dialogsetusernominalvalues.h"
#include "ui_dialogsetusernominalvalues.h"

DialogSetUserNominalValues::DialogSetUserNominalValues(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogSetUserNominalValues)
{
    ui->setupUi(this);
}

DialogSetUserNominalValues::~DialogSetUserNominalValues()
{
    delete ui;
}

void DialogSetUserNominalValues::setVoltageNominal(double maximum, double value, int decimals,
                                                   const QString &unit)
{
    // A QDoubleSpinBox rounds to its current decimals and clamps to its current range, so 12.345
    // set into a box still at 1 decimal would come back as 12.3.
    ui->userVoltageNominal->setDecimals(decimals);
    ui->userVoltageNominal->setRange(0.0, maximum);
    ui->userVoltageNominal->setValue(value);
    ui->voltageUnit->setText(unit);
}

void DialogSetUserNominalValues::setCurrentNominal(double maximum, double value, int decimals,
                                                   const QString &unit)
{
    ui->userCurrentNominal->setDecimals(decimals);
    ui->userCurrentNominal->setRange(0.0, maximum);
    ui->userCurrentNominal->setValue(value);
    ui->currentUnit->setText(unit);
}

double DialogSetUserNominalValues::voltageNominal() const
{
    return ui->userVoltageNominal->value();
}

double DialogSetUserNominalValues::voltageMaximum() const
{
    // The maximum is the one given to setVoltageNominal, so the caller gets back the limit the
    // value was clamped to.
    return ui->userVoltageNominal->maximum();
}

double DialogSetUserNominalValues::currentNominal() const
{
    return ui->userCurrentNominal->value();
}

double DialogSetUserNominalValues::currentMaximum() const
{
    return ui->userCurrentNominal->maximum();
}
