#ifndef DIALOGSETTINGS_H
#define DIALOGSETTINGS_H

#include <QDialog>
#include <QString>

namespace Ui {
class DialogSettings;
}

// Edits the display units and precisions of the current module and stores
// them in the unit settings store at one of three scopes: every module, every
// module of the current module's type, or the current module alone.
class DialogSettings : public QDialog
{
    Q_OBJECT

public:
    explicit DialogSettings(QWidget *parent = nullptr);
    ~DialogSettings() override;

    void setFirmwareName(const QString &firmwareName);
    void setSerialNumber(int serialNumber);
    void setUseControllerUnits(bool useControllerUnits);
    void setVoltageUnit(const QString &unit);
    void setVoltagePrecision(int precision);
    void setCurrentUnit(const QString &unit);
    void setCurrentPrecision(int precision);

    bool useControllerUnits() const;
    QString voltageUnit() const;
    int voltagePrecision() const;
    QString currentUnit() const;
    int currentPrecision() const;
    // 0 every module, 1 modules of this type, 2 this module (the store's levels).
    int scope() const;

    // True when the last accept() stored the settings.
    bool saved() const { return m_saved; }

public slots:
    // Stores the settings at the chosen scope and closes.
    void accept() override;

private slots:
    void on_controllerSettings_toggled(bool checked);

private:
    Ui::DialogSettings *ui;
    QString m_firmwareName;
    int m_serialNumber = 0;
    bool m_saved = false;
};

#endif // DIALOGSETTINGS_H
