/*
 * Holds one channel number and one of four actions for the main window. setChannel writes the
 * description, setAction checks the matching radio button, and action() reads the choice back
 * through the same button() mapping.
 */
#include "dialoginhibit.h"
#include "ui_dialoginhibit.h"

DialogInhibit::DialogInhibit(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogInhibit)
{
    ui->setupUi(this);
    // Starts on channel 0; any negative channel reads as any channel.
    setChannel(0);
}

DialogInhibit::~DialogInhibit()
{
    delete ui;
}

int DialogInhibit::channel() const
{
    return m_channel;
}

void DialogInhibit::setChannel(int channel)
{
    m_channel = channel;
    if (channel >= 0)
        ui->description->setText(tr("When an External Inhibit on channel %1 occurs, perform the following action.")
                                     .arg(channel));
    else
        ui->description->setText(tr("When an External Inhibit on any channel occurs, perform the following action."));
}

// The buttons stand for the actions 0 to 3 in their order on the form.
QRadioButton *DialogInhibit::button(int action) const
{
    // Any value outside the three named actions maps to the ignore button, so setAction never gets
    // a null button.
    switch (action) {
    case BaseModule::RampDownChannel:
        return ui->rampDownChannel;
    case BaseModule::ShutDownChannel:
        return ui->shutDownChannel;
    case BaseModule::ShutDownModule:
        return ui->shutDownModule;
    default:
        return ui->ignoreFailure;
    }
}

BaseModule::OutputSupervisionAction DialogInhibit::action() const
{
    // Scans from ShutDownModule downward and returns the first checked button; if none of the
    // other three is checked, the result is IgnoreFailure.
    for (int action = BaseModule::ShutDownModule; action > BaseModule::IgnoreFailure; --action) {
        if (button(action)->isChecked())
            return BaseModule::OutputSupervisionAction(action);
    }
    return BaseModule::IgnoreFailure;
}

void DialogInhibit::setAction(BaseModule::OutputSupervisionAction action)
{
    button(action)->setChecked(true);
}
