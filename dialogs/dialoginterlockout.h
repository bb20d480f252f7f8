#ifndef DIALOGINTERLOCKOUT_H
#define DIALOGINTERLOCKOUT_H

#include "bitboxes.h"
#include "targetedwindow.h"

#include <QDialog>

namespace Ui {
class DialogInterlockOut;
}

// The interlock output of the current module: status, control, trigger
// count, last trigger and the channels that are or ever were its source.
// Reads no hardware; "Set Interlock Control" stays disabled until the
// control word has been read, since it writes the whole word.
class DialogInterlockOut : public QDialog, public TargetedWindow
{
    Q_OBJECT

public:
    explicit DialogInterlockOut(QWidget *parent = nullptr);
    ~DialogInterlockOut() override;

    // Words read for another module than the target's are not taken.
    void setWriteTarget(const WriteTarget &target) override;
    WriteTarget writeTarget() const override { return m_target; }

public slots:
    // Another module became current: every word is read afresh.
    void currentModuleChanged(int serialNumber);

    void updateInterlockStatus(int serialNumber, quint32 value);
    void updateInterlockControl(int serialNumber, quint32 value);
    void updateInterlockCount(int serialNumber, quint32 count);
    void updateInterlockLastTrigger(int serialNumber, quint32 value);
    void updateInterlockChannelActualActive(int serialNumber, quint32 value);
    void updateInterlockChannelEverTriggered(int serialNumber, quint32 value);

signals:
    void setInterlockControl(int serialNumber, quint32 control);

private slots:
    void on_btnSetInterlockControl_clicked();

private:
    struct Word
    {
        BitBoxes boxes;
        quint32 value = 0;
        bool known = false;
    };
    void update(Word *word, quint32 value);

    Ui::DialogInterlockOut *ui;
    WriteTarget m_target;
    int m_serialNumber = 0;
    Word m_status;
    Word m_control;
    Word m_lastTrigger;
    Word m_actualActive;
    Word m_everTriggered;
};

#endif // DIALOGINTERLOCKOUT_H
