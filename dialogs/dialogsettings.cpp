/*
 * Edits the display settings of a module: controller units or own units, the voltage and current
 * unit and precision, and the scope they are saved for. The caller sets the firmware name and
 * serial number, which also label the scope choices, and the current values; accept() builds a
 * Resolution from the widgets and saves it for the chosen scope, keeping the result of the save
 * before closing.
 */
#include "dialogsettings.h"
#include "ui_dialogsettings.h"

#include "resolution.h"

namespace {

// MICRO SIGN, U+00B5, as the current unit box lists it.
const QChar MicroSign(0x00B5);

// The store and the modules both take "uA" for the micro sign.
QString comboCurrentUnit(const QString &unit)
{
    // Every other unit passes through unchanged.
    if (unit == QLatin1String("uA"))
        return QString(MicroSign) + QLatin1Char('A');
    return unit;
}

} // namespace

DialogSettings::DialogSettings(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogSettings)
{
    ui->setupUi(this);
    // Gives the scope choices their labels before the caller sets the real identity.
    setFirmwareName(QString());
    setSerialNumber(0);
    // Brings the group enable states into line with the form's initial choice, since toggled fires
    // only on a change.
    on_controllerSettings_toggled(ui->controllerSettings->isChecked());
}

DialogSettings::~DialogSettings()
{
    delete ui;
}

void DialogSettings::setFirmwareName(const QString &firmwareName)
{
    m_firmwareName = firmwareName;
    ui->modulesWithFirmwareName->setText(tr("All modules of type %1").arg(firmwareName));
}

void DialogSettings::setSerialNumber(int serialNumber)
{
    m_serialNumber = serialNumber;
    ui->moduleWithSerialNumber->setText(tr("Selected module (serial number %1)").arg(serialNumber));
}

void DialogSettings::setUseControllerUnits(bool useControllerUnits)
{
    if (useControllerUnits)
        ui->controllerSettings->setChecked(true);
    else
        ui->userSettings->setChecked(true);
}

void DialogSettings::setVoltageUnit(const QString &unit)
{
    const int index = ui->voltageUnit->findText(unit);
    // A voltage unit the box does not list selects its first entry.
    ui->voltageUnit->setCurrentIndex(index >= 0 ? index : 0);
}

void DialogSettings::setVoltagePrecision(int precision)
{
    ui->voltagePrecision->setValue(precision);
}

void DialogSettings::setCurrentUnit(const QString &unit)
{
    const int index = ui->currentUnit->findText(comboCurrentUnit(unit));
    // Modules read any unit they do not know as ampere.
    ui->currentUnit->setCurrentIndex(index >= 0 ? index : ui->currentUnit->count() - 1);
}

void DialogSettings::setCurrentPrecision(int precision)
{
    ui->currentPrecision->setValue(precision);
}

bool DialogSettings::useControllerUnits() const
{
    return ui->controllerSettings->isChecked();
}

QString DialogSettings::voltageUnit() const
{
    return ui->voltageUnit->currentText();
}

int DialogSettings::voltagePrecision() const
{
    return ui->voltagePrecision->value();
}

QString DialogSettings::currentUnit() const
{
    // The box text is returned as listed, so a micro unit comes back with the micro sign, not as
    // "uA".
    return ui->currentUnit->currentText();
}

int DialogSettings::currentPrecision() const
{
    return ui->currentPrecision->value();
}

int DialogSettings::scope() const
{
    // All modules wins over the firmware-name choice; with neither checked the selected module
    // alone is the scope.
    if (ui->allModules->isChecked())
        return Resolution::AllModules;
    if (ui->modulesWithFirmwareName->isChecked())
        return Resolution::ModulesWithFirmwareName;
    return Resolution::ModuleWithSerialNumber;
}

void DialogSettings::on_controllerSettings_toggled(bool checked)
{
    // With controller units the own format and scope groups are disabled, while their values are
    // still read and saved by accept().
    ui->grpVoltageFormat->setEnabled(!checked);
    ui->grpCurrentFormat->setEnabled(!checked);
    ui->grpModuleSettings->setEnabled(!checked);
}

void DialogSettings::accept()
{
    Resolution resolution;
    resolution.setUseControllerUnits(useControllerUnits());
    resolution.setFirmwareName(m_firmwareName);
    resolution.setSerialNumber(m_serialNumber);
    resolution.setVoltageUnit(voltageUnit());
    resolution.setVoltagePrecision(voltagePrecision());
    resolution.setCurrentUnit(currentUnit());
    resolution.setCurrentPrecision(currentPrecision());
    // The dialog is accepted even when the save fails; m_saved keeps the result for the caller.
    m_saved = resolution.save(scope());
    QDialog::accept();
}
