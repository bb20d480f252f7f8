#ifndef DIALOGSETUSERNOMINALVALUES_H
#define DIALOGSETUSERNOMINALVALUES_H

#include <QDialog>

namespace Ui {
class DialogSetUserNominalValues;
}

// Edits a channel's user nominal voltage and current, each limited by the
// channel's factory (hardware) nominal. Filled and read back by the main window.
class DialogSetUserNominalValues : public QDialog
{
    Q_OBJECT

public:
    explicit DialogSetUserNominalValues(QWidget *parent = nullptr);
    ~DialogSetUserNominalValues() override;

    // Range, decimals and unit first, then the value, so that the value is
    // neither clamped to an old range nor rounded to old decimals.
    void setVoltageNominal(double maximum, double value, int decimals, const QString &unit);
    void setCurrentNominal(double maximum, double value, int decimals, const QString &unit);

    double voltageNominal() const;
    double voltageMaximum() const;
    double currentNominal() const;
    double currentMaximum() const;

private:
    Ui::DialogSetUserNominalValues *ui;
};

#endif // DIALOGSETUSERNOMINALVALUES_H
