#ifndef DIALOGCHANNELBOUNDS_H
#define DIALOGCHANNELBOUNDS_H

#include "targetedwindow.h"

#include <QDialog>
#include <QString>

class QDoubleSpinBox;

namespace Ui {
class DialogChannelBounds;
}

// Voltage and current bounds of the shown channel: symmetric (one value
// each) or asymmetric (an upper and a lower interlock level), chosen by the
// control bits setAVBND (bit 11) and setACBND (bit 10). Reads no hardware.
//
// Values arrive for every channel of the module; the dialog takes those of
// the shown channel only, shows them without writing anything back, and
// leaves a field alone while the operator edits it. Only an operator's click
// on a bounds box asks for a control-word change, and it carries the shown
// channel's own word. Values count only when they come for the dialog's write
// target in its units; a new target (another module or channel, other
// display units) empties the fields until they are read again.
class DialogChannelBounds : public QDialog, public TargetedWindow
{
    Q_OBJECT

public:
    explicit DialogChannelBounds(QWidget *parent = nullptr);
    ~DialogChannelBounds() override;

    int channel() const { return m_channel; }
    // Display units and their decimals, from the module's resolution settings.
    void setVoltageUnit(const QString &unit, int decimals);
    void setCurrentUnit(const QString &unit, int decimals);

    void setWriteTarget(const WriteTarget &target) override;
    WriteTarget writeTarget() const override { return m_target; }

public slots:
    void currentChannelChanged(int serialNumber, int channel);
    void updateChannelControl(int serialNumber, int channel, quint32 control);
    void updateChannelVoltageNominal(int serialNumber, int channel, float vnominal, QString unit);
    void updateChannelCurrentNominal(int serialNumber, int channel, float inominal, QString unit);
    void updateChannelVoltageInterlockMaxSet(int serialNumber, int channel, float value, QString unit);
    void updateChannelVoltageInterlockMinSet(int serialNumber, int channel, float value, QString unit);
    void updateChannelCurrentInterlockMaxSet(int serialNumber, int channel, float value, QString unit);
    void updateChannelCurrentInterlockMinSet(int serialNumber, int channel, float value, QString unit);

signals:
    void setChannelControl(int serialNumber, int channel, quint32 control);
    void setChannelBounds(int channel, bool avbnd, float voltageIlkMax, float voltageIlkMin, bool acbnd,
                          float currentIlkMax, float currentIlkMin);

private slots:
    void on_chkAVBND_stateChanged(int state);
    void on_chkACBND_stateChanged(int state);
    void on_btnSetBounds_clicked();

private:
    enum Field { VoltageMax, VoltageMin, CurrentMax, CurrentMin, FieldCount };

    QDoubleSpinBox *spinBox(Field field) const;
    void showValue(Field field, int serialNumber, int channel, float value, const QString &unit);
    // A value read for the target the dialog shows, in its units.
    bool forShownTarget(int serialNumber, int channel) const;
    bool inShownUnit(Field field, const QString &unit) const;
    void forgetReadings();
    void fieldEdited(Field field);
    void applyBoundsModes();
    void renewLabels();
    void updateEnabled();

    Ui::DialogChannelBounds *ui;
    WriteTarget m_target;
    int m_serialNumber = 0;
    int m_channel = -1;
    quint32 m_control = 0;
    bool m_controlKnown = false;
    // The spin boxes take values only within the limits of the shown channel's nominal values.
    bool m_voltageNominalKnown = false;
    bool m_currentNominalKnown = false;
    QString m_voltageUnit;
    QString m_currentUnit;
    bool m_known[FieldCount] = {};
    bool m_edited[FieldCount] = {};
};

#endif // DIALOGCHANNELBOUNDS_H
