#ifndef DIALOGOVERVIEW_H
#define DIALOGOVERVIEW_H

#include <QColor>
#include <QDialog>
#include <QList>
#include <QString>

class OverviewItemDelegate;
class QTableWidgetItem;

namespace Ui {
class DialogOverview;
}

// All modules of the system side by side: one column per module (at most
// 16), its running state, its units and the measured voltage and current of
// every channel. Fed by the main window's overview refresh.
class DialogOverview : public QDialog
{
    Q_OBJECT

public:
    static constexpr int ModuleColumns = 16;
    static constexpr int ChannelRows = 32;
    static constexpr int StatusRow = 0;
    static constexpr int UnitsRow = 1;
    static constexpr int FirstChannelRow = 2;

    explicit DialogOverview(QWidget *parent = nullptr);
    ~DialogOverview() override;

    // Forgets every module; the next updates (or setModule) place them anew.
    void clearModules();
    // The column of a module: its header text and the tool tip with its identity.
    void setModule(int serialNumber, const QString &header, const QString &firmwareName,
                   const QString &firmwareRelease);
    // The column of a module, -1 when it has none.
    int column(int serialNumber) const;
    QList<int> serialNumbers() const { return m_serialNumbers; }
    int displayMode() const;
    bool moduleAnswers(int serialNumber) const;

public slots:
    void updateModuleRunningState(int serialNumber, QString runningState, QColor color);
    void updateChannelVoltageMeasure(int serialNumber, int channel, QString value);
    void updateChannelCurrentMeasure(int serialNumber, int channel, QString value);
    void updateChannelVoltage(int serialNumber, int channel, float voltage, QString unit);
    void updateChannelVoltageUnit(int serialNumber, int channel, QString unit);
    void updateChannelCurrentUnit(int serialNumber, int channel, QString unit);
    // While a module does not answer, its column keeps the values last read, greyed.
    void updateModuleAnswers(int serialNumber, bool answers);

private slots:
    void on_showVoltages_clicked();
    void on_showCurrents_clicked();
    void on_showBoth_clicked();

private:
    int columnFor(int serialNumber);
    QTableWidgetItem *cell(int row, int column);
    void setDisplayMode(int mode);

    Ui::DialogOverview *ui;
    OverviewItemDelegate *m_delegate = nullptr;
    QList<int> m_serialNumbers;
};

#endif // DIALOGOVERVIEW_H
