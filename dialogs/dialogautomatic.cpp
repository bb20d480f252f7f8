/*
 * Reads the stepping settings straight from the form's widgets and tracks Start/Stop in m_running,
 * which the button flips and setStopped clears. The main window learns of changes only through the
 * two signals.
 */
#include "dialogautomatic.h"
#include "ui_dialogautomatic.h"

DialogAutomatic::DialogAutomatic(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogAutomatic)
{
    ui->setupUi(this);
}

DialogAutomatic::~DialogAutomatic()
{
    delete ui;
}

double DialogAutomatic::upperLimit() const
{
    return ui->sbUpper->value();
}

double DialogAutomatic::lowerLimit() const
{
    return ui->sbLower->value();
}

double DialogAutomatic::increment() const
{
    return ui->sbIncrement->value();
}

int DialogAutomatic::intervalMs() const
{
    // The spin box holds seconds: 5 gives 5000 ms.
    return ui->sbInterval->value() * 1000;
}

// The first ticked box wins, in this order; with none ticked, the scope is the selected module.
int DialogAutomatic::scope() const
{
    if (ui->chkChannel->isChecked())
        return SelectedChannel;
    if (ui->chkSystem->isChecked())
        return WholeSystem;
    if (ui->chkSpecial->isChecked())
        return SpecialModules;
    return SelectedModule;
}

void DialogAutomatic::log(QString message)
{
    ui->txtLog->append(message);
}

void DialogAutomatic::setStopped()
{
    m_running = false;
    ui->btnStartStop->setText(tr("Start"));
}

void DialogAutomatic::on_btnStartStop_clicked()
{
    m_running = !m_running;
    ui->btnStartStop->setText(m_running ? tr("Stop") : tr("Start"));
    emit automaticTimerEnabled(m_running);
}

void DialogAutomatic::on_sbInterval_valueChanged(int seconds)
{
    emit automaticTimerIntervalChanged(seconds * 1000);
}
