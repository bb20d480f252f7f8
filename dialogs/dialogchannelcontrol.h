#ifndef DIALOGCHANNELCONTROL_H
#define DIALOGCHANNELCONTROL_H

#include "bitboxes.h"
#include "targetedwindow.h"

#include <QDialog>
#include <QString>

namespace Ui {
class DialogChannelControl;
}

// Status, event status, event mask and control word of one channel as rows
// of check boxes. Reads no hardware: the main window feeds the polled words
// and carries out the requests. The buttons that write stay disabled while no
// channel is shown and until the word they start from has been read.
class DialogChannelControl : public QDialog, public TargetedWindow
{
    Q_OBJECT

public:
    explicit DialogChannelControl(QWidget *parent = nullptr);
    ~DialogChannelControl() override;

    int serialNumber() const { return m_serialNumber; }
    int channel() const { return m_channel; }
    float voltageNominal() const { return m_voltageNominal; }
    float currentNominal() const { return m_currentNominal; }

    // Words read for another module or channel than the target's are not taken.
    void setWriteTarget(const WriteTarget &target) override;
    WriteTarget writeTarget() const override { return m_target; }

public slots:
    void currentChannelChanged(int serialNumber, int channel);
    void updateChannelStatus(int serialNumber, int channel, quint32 status);
    void updateChannelEventStatus(int serialNumber, int channel, quint32 eventStatus);
    void updateChannelEventMask(int serialNumber, int channel, quint32 eventMask);
    void updateChannelControl(int serialNumber, int channel, quint32 control);
    void updateModuleFirmwareName(int serialNumber, QString firmwareName);
    void updateChannelVoltageNominal(int serialNumber, int channel, float vnominal, QString unit);
    void updateChannelCurrentNominal(int serialNumber, int channel, float inominal, QString unit);
    void updateChannelVoltageHardwareNominal(int serialNumber, int channel, float vmax, QString unit);
    void updateChannelCurrentHardwareNominal(int serialNumber, int channel, float imax, QString unit);
    void updateModuleControl(int serialNumber, quint32 control);
    void updateModuleStatus(int serialNumber, quint32 status);

signals:
    void setChannelControl(int serialNumber, int channel, quint32 control);
    void clearChannelEvents(int serialNumber, int channel);
    void setChannelEventMask(int serialNumber, int channel, quint32 eventMask);

private slots:
    void on_btnSetControl_clicked();
    void on_btnClearEvents_clicked();
    void on_btnSetMask_clicked();

private:
    // One polled word and the boxes that show it.
    struct Word
    {
        BitBoxes boxes;
        quint32 value = 0;
        bool known = false;     // read for the shown channel since it was chosen
    };
    void update(Word *word, int serialNumber, int channel, quint32 value);
    void forgetWords();
    void updateButtons();

    Ui::DialogChannelControl *ui;
    WriteTarget m_target;
    int m_serialNumber = 0;
    int m_channel = -1;
    Word m_status;
    Word m_eventStatus;
    Word m_eventMask;
    Word m_control;
    quint32 m_moduleControl = 0;
    quint32 m_moduleStatus = 0;
    float m_voltageNominal = 0;
    float m_currentNominal = 0;
    float m_voltageHardwareNominal = 0;
    float m_currentHardwareNominal = 0;
    QString m_voltageUnit;
    QString m_currentUnit;
};

#endif // DIALOGCHANNELCONTROL_H
