#ifndef DIALOGSUPPLIESTEMPLIMITS_H
#define DIALOGSUPPLIESTEMPLIMITS_H

#include <QDialog>

class QLCDNumber;

namespace Ui {
class DialogSuppliesTempLimits;
}

// Shows the supply voltages, temperatures and hardware limits of the current
// module. Values for any other module (the overview feeds every module's
// temperature through the same signal) are dropped.
class DialogSuppliesTempLimits : public QDialog
{
    Q_OBJECT

public:
    explicit DialogSuppliesTempLimits(QWidget *parent = nullptr);
    ~DialogSuppliesTempLimits() override;

    int serialNumber() const { return m_serialNumber; }

public slots:
    // The module whose values are shown. Another module blanks every display
    // until its own values arrive.
    void setSerialNumber(int serialNumber);

    void updateModuleSupplyP5(int serialNumber, float value);
    void updateModuleSupplyP12(int serialNumber, float value);
    void updateModuleSupplyN12(int serialNumber, float value);
    void updateModuleTemperature(int serialNumber, int index, float temperature);
    void updateModuleVoltageHardwareLimit(int serialNumber, float value);
    void updateModuleCurrentHardwareLimit(int serialNumber, float value);

private:
    void showValue(QLCDNumber *lcd, int serialNumber, float value);
    void blank();

    Ui::DialogSuppliesTempLimits *ui;
    int m_serialNumber = -1;
};

#endif // DIALOGSUPPLIESTEMPLIMITS_H
