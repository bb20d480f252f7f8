#ifndef DIALOGSETCURRENT_H
#define DIALOGSETCURRENT_H

#include "basemodule.h"

#include <QDialog>

namespace Ui {
class DialogSetCurrent;
}

// Asks for a set current of one channel (or of all channels, channel -1)
// together with the delayed trip that turns the channel off when the current
// reaches it. Filled and read back by the main window; reads no hardware.
class DialogSetCurrent : public QDialog
{
    Q_OBJECT

public:
    explicit DialogSetCurrent(QWidget *parent = nullptr);
    ~DialogSetCurrent() override;

    int channel() const;
    void setChannel(int channel);
    double maximum() const;
    void setMaximum(double maximum);
    double limit() const;
    void setLimit(double limit);
    QString unit() const;
    void setUnit(const QString &unit);

    // Set the decimals before the value: the spin box rounds to them.
    void setDecimals(int decimals);
    double value() const;
    void setValue(double value);

    bool isDelayedTripAvailable() const;
    void setDelayedTripAvailable(bool available);
    bool isDelayedTripEnabled() const;
    void setDelayedTripEnabled(bool enabled);
    void setRampDown(bool rampDown);
    int delay() const;
    void setDelay(int delay);
    // The longest delay the module holds (ms); set it before the delay.
    void setDelayMaximum(int maximum);

    BaseModule::OutputSupervisionAction action() const;
    void setAction(BaseModule::OutputSupervisionAction action);

private slots:
    void on_chkDelayedTrip_toggled(bool checked);

private:
    void updatePrompt();
    void updateDelayedTripWidgets();

    Ui::DialogSetCurrent *ui;
    int m_channel = 0;
    bool m_delayedTripAvailable = true;
    double m_maximum = 0.0;
    double m_limit = 0.0;
    QString m_unit;
};

#endif // DIALOGSETCURRENT_H
