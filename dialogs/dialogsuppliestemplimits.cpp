/*
 * Shows the current module's values on LCD displays. Every update slot goes through showValue,
 * which drops values of any other serial number. setSerialNumber blanks all displays when the
 * module changes, so no value of the previous module stays on screen.
 */
#include "dialogsuppliestemplimits.h"
#include "ui_dialogsuppliestemplimits.h"

#include <QLCDNumber>

namespace {
// Supplies, temperatures and limits are all shown with two decimals.
constexpr int Decimals = 2;
}

DialogSuppliesTempLimits::DialogSuppliesTempLimits(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogSuppliesTempLimits)
{
    ui->setupUi(this);
    blank();
}

DialogSuppliesTempLimits::~DialogSuppliesTempLimits()
{
    delete ui;
}

void DialogSuppliesTempLimits::setSerialNumber(int serialNumber)
{
    // The same module again keeps its values; blanking here would make the displays flash on each
    // repeat.
    if (serialNumber == m_serialNumber)
        return;
    m_serialNumber = serialNumber;
    blank();
}

void DialogSuppliesTempLimits::blank()
{
    // findChildren reaches every LCD of the form, so a display added to the form is blanked with
    // no change here.
    for (QLCDNumber *lcd : findChildren<QLCDNumber *>())
        lcd->display(QStringLiteral("-----"));
}

void DialogSuppliesTempLimits::showValue(QLCDNumber *lcd, int serialNumber, float value)
{
    if (serialNumber != m_serialNumber)
        return;
    // Fixed notation with two decimals: 4.987 shows as "4.99".
    lcd->display(QString::number(double(value), 'f', Decimals));
}

void DialogSuppliesTempLimits::updateModuleSupplyP5(int serialNumber, float value)
{
    showValue(ui->lcdP5, serialNumber, value);
}

void DialogSuppliesTempLimits::updateModuleSupplyP12(int serialNumber, float value)
{
    showValue(ui->lcdP12, serialNumber, value);
}

void DialogSuppliesTempLimits::updateModuleSupplyN12(int serialNumber, float value)
{
    showValue(ui->lcdN12, serialNumber, value);
}

void DialogSuppliesTempLimits::updateModuleTemperature(int serialNumber, int index, float temperature)
{
    // Index 0, and any index outside 1 to 3, goes to the first temperature display.
    QLCDNumber *lcd = ui->lcdTemp0;
    if (index == 1)
        lcd = ui->lcdTemp1;
    else if (index == 2)
        lcd = ui->lcdTemp2;
    else if (index == 3)
        lcd = ui->lcdTemp3;
    showValue(lcd, serialNumber, temperature);
}

void DialogSuppliesTempLimits::updateModuleVoltageHardwareLimit(int serialNumber, float value)
{
    showValue(ui->lcdVmax, serialNumber, value);
}

void DialogSuppliesTempLimits::updateModuleCurrentHardwareLimit(int serialNumber, float value)
{
    showValue(ui->lcdImax, serialNumber, value);
}
