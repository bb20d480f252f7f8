#ifndef DIALOGCRATE_H
#define DIALOGCRATE_H

#include <QDialog>

#include <functional>

class QLineEdit;

namespace Ui {
class DialogCrate;
}

// Shows the supplies, temperatures, fan, status and main power of the crates
// the main window re-broadcasts, one crate at a time: the list on the left
// holds every crate number seen, in ascending order; only the current one is
// shown. Power and fan-speed requests go out as signals; reads no hardware.
class DialogCrate : public QDialog
{
    Q_OBJECT

public:
    explicit DialogCrate(QWidget *parent = nullptr);
    ~DialogCrate() override;

    // How the dialog asks for a number and warns; by default the toolkit's
    // input and message boxes. The main window routes them through its prompts.
    using AskInteger = std::function<int(QWidget *parent, const QString &title, const QString &label, int value,
                                         int minimum, int maximum, int step, bool *ok)>;
    using Warn = std::function<void(QWidget *parent, const QString &title, const QString &text)>;
    void setPrompts(AskInteger askInteger, Warn warn);

    // The number of the current crate, 0 when the list is empty.
    int currentCrate() const;
    bool powerOn() const { return m_powerOn; }
    void clearCrateList();

signals:
    void setPowerOn(int serialNumber, bool setOn);
    void setFanSpeed(int serialNumber, int fanSpeed);

public slots:
    void updateFirmwareRelease(int serialNumber, QString firmwareRelease);
    void updateSupply5V(int serialNumber, float value);
    void updateSupply24V(int serialNumber, float value);
    void updateBattery24V(int serialNumber, float value);
    void updateTemperatureBackPlane(int serialNumber, float value);
    void updateTemperaturePowerSupply(int serialNumber, float value);
    void updateCrateFanSpeed(int serialNumber, int fanSpeed);
    void updateStatus(int serialNumber, int status);
    void updatePowerOn(int serialNumber, bool powerOn);

    void on_btnPowerOn_clicked();
    void on_setFanSpeed_clicked();

private:
    bool showsCrate(int serialNumber);
    void renewPowerText();
    static void setBackground(QLineEdit *field, bool red);
    static QString number(float value);

    Ui::DialogCrate *ui;
    AskInteger m_askInteger;
    Warn m_warn;
    bool m_powerOn = false;
};

#endif // DIALOGCRATE_H
