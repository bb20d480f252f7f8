/*
 * Shows the readings of one crate at a time, though the main window pushes updates for any crate
 * by serial number. Every update slot first calls showsCrate, which files an unseen serial number
 * into the ascending list and lets the value through only when that crate's row is current. Power
 * and fan requests are checked, then emitted as signals. Prompts go through the replaceable
 * m_askInteger and m_warn callables. m_powerOn both labels the power button and decides whether a
 * supply field that still carries voltage turns red.
 */
#include "dialogcrate.h"
#include "ui_dialogcrate.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPalette>

namespace {

// Rails that still carry this much with the crate off are shown in red.
constexpr float Supply5Residual = 0.5f;
constexpr float Supply24Residual = 2.0f;

// Fan speeds the fans accept: 0 (stop) or 1200 to 3200 RPM.
constexpr int FanSpeedMaximum = 3200;
constexpr int FanSpeedStep = 100;
constexpr int FanSpeedLowestRunning = 1200;

} // namespace

// By default the prompts forward to QInputDialog::getInt and QMessageBox::warning; setPrompts can
// replace both.
DialogCrate::DialogCrate(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogCrate)
    , m_askInteger([](QWidget *parent, const QString &title, const QString &label, int value, int minimum,
                      int maximum, int step, bool *ok) {
        return QInputDialog::getInt(parent, title, label, value, minimum, maximum, step, ok);
    })
    , m_warn([](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::warning(parent, title, text);
    })
{
    ui->setupUi(this);
    ui->setFanSpeed->setEnabled(false);
    // m_powerOn starts false, so the button first reads On.
    renewPowerText();
}

DialogCrate::~DialogCrate()
{
    delete ui;
}

void DialogCrate::setPrompts(AskInteger askInteger, Warn warn)
{
    m_askInteger = std::move(askInteger);
    m_warn = std::move(warn);
}

int DialogCrate::currentCrate() const
{
    const QListWidgetItem *item = ui->crateList->currentItem();
    // Without a current item the result is 0, which both click handlers take as no crate to act
    // on.
    return item ? item->text().toInt() : 0;
}

void DialogCrate::clearCrateList()
{
    ui->crateList->clear();
}

// Finds or files the crate in the ascending list; true when it is the current one.
bool DialogCrate::showsCrate(int serialNumber)
{
    // Serial number 0 is never filed, so its updates are never shown.
    if (serialNumber == 0)
        return false;
    int row = 0;
    // The scan stops at the first larger entry, so row is the insertion point that keeps the list
    // ascending. For example, with the list 3, 7, serial 5 breaks at row 1 and is inserted between
    // them.
    for (; row < ui->crateList->count(); ++row) {
        const int listed = ui->crateList->item(row)->text().toInt();
        if (listed == serialNumber)
            return row == ui->crateList->currentRow();
        if (listed > serialNumber)
            break;
    }
    ui->crateList->insertItem(row, QString::number(serialNumber));
    // The first crate filed becomes current, so the update that filed it is shown at once.
    if (ui->crateList->count() == 1)
        ui->crateList->setCurrentRow(0);
    return row == ui->crateList->currentRow();
}

QString DialogCrate::number(float value)
{
    // Six significant digits, e.g. 24.0312 or 0.5.
    return QString::number(value, 'g', 6);
}

void DialogCrate::setBackground(QLineEdit *field, bool red)
{
    QPalette palette = field->palette();
    // Writing white as well as red clears a red set by an earlier value.
    palette.setColor(QPalette::Base, red ? Qt::red : Qt::white);
    field->setPalette(palette);
}

void DialogCrate::updateFirmwareRelease(int serialNumber, QString firmwareRelease)
{
    if (showsCrate(serialNumber))
        ui->txtFirmware->setText(firmwareRelease);
}

void DialogCrate::updateSupply5V(int serialNumber, float value)
{
    if (!showsCrate(serialNumber))
        return;
    ui->txtSupply5->setText(number(value));
    // Red only while the crate is off. At 0.7 V with power off, 0.7 > 0.5 gives red; with power
    // on, any value shows white.
    setBackground(ui->txtSupply5, !m_powerOn && value > Supply5Residual);
}

void DialogCrate::updateSupply24V(int serialNumber, float value)
{
    if (!showsCrate(serialNumber))
        return;
    ui->txtSupply24->setText(number(value));
    setBackground(ui->txtSupply24, !m_powerOn && value > Supply24Residual);
}

void DialogCrate::updateBattery24V(int serialNumber, float value)
{
    if (showsCrate(serialNumber))
        ui->txtBattery24->setText(number(value));
}

void DialogCrate::updateTemperatureBackPlane(int serialNumber, float value)
{
    if (showsCrate(serialNumber))
        ui->txtTempBackPlane->setText(number(value));
}

void DialogCrate::updateTemperaturePowerSupply(int serialNumber, float value)
{
    if (showsCrate(serialNumber))
        ui->txtTempPowerSupply->setText(number(value));
}

void DialogCrate::updateCrateFanSpeed(int serialNumber, int fanSpeed)
{
    if (showsCrate(serialNumber))
        ui->txtFan1->setText(QString::number(fanSpeed));
}

void DialogCrate::updateStatus(int serialNumber, int status)
{
    if (showsCrate(serialNumber))
        ui->txtStatus->setText(QString::number(status));
}

void DialogCrate::updatePowerOn(int serialNumber, bool powerOn)
{
    if (!showsCrate(serialNumber))
        return;
    // Only the current crate's state is kept, because showsCrate filters out every other crate.
    m_powerOn = powerOn;
    renewPowerText();
}

void DialogCrate::renewPowerText()
{
    ui->btnPowerOn->setText(m_powerOn ? tr("O&ff") : tr("&On"));
}

void DialogCrate::on_btnPowerOn_clicked()
{
    // Without a crate there is nothing to switch.
    const int crate = currentCrate();
    if (crate == 0)
        return;
    // The state flips locally before the crate confirms; the next updatePowerOn for this crate
    // overwrites it.
    m_powerOn = !m_powerOn;
    emit setPowerOn(crate, m_powerOn);
    renewPowerText();
}

void DialogCrate::on_setFanSpeed_clicked()
{
    const int crate = currentCrate();
    if (crate == 0)
        return;
    bool ok = false;
    // The prompt starts from the fan speed now shown and allows 0 to 3200 in steps of 100.
    const int speed = m_askInteger(this, tr("orvo VME Control"),
                                        tr("Input a new fan rotation speed (0...3200 RPM):\n\n"
                                           "Note: the values 1...1199 are not allowed."),
                                        ui->txtFan1->text().toInt(), 0, FanSpeedMaximum, FanSpeedStep, &ok);
    if (!ok)
        return;
    // The range passed to getInt cannot leave out the gap 1 to 1199, so it is checked here. For
    // example, 800 warns and emits nothing, while 0 or 1200 goes out.
    if (speed > 0 && speed < FanSpeedLowestRunning) {
        m_warn(this, tr("orvo VME Control"),
                           tr("The fan speed %1 RPM is not allowed: use 0 or 1200...3200 RPM.").arg(speed));
        return;
    }
    emit setFanSpeed(crate, speed);
}
