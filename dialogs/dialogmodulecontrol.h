#ifndef DIALOGMODULECONTROL_H
#define DIALOGMODULECONTROL_H

#include "bitboxes.h"
#include "targetedwindow.h"

#include <QDialog>

namespace Ui {
class DialogModuleControl;
}

// Status, event status, event mask and control word of the current module,
// its event channel and event group words as grids of 32 boxes, and the
// restart time. Reads no hardware: the main window feeds the polled words
// and carries out the requests. A value the operator may be editing is
// repainted only when the module's value changes, and the buttons that write
// a whole word stay disabled until that word has been read for the module the
// dialog shows (its write target); words read for another module are not taken.
class DialogModuleControl : public QDialog, public TargetedWindow
{
    Q_OBJECT

public:
    explicit DialogModuleControl(QWidget *parent = nullptr);
    ~DialogModuleControl() override;

    // Enables the event channel mask boxes of the channels the module has.
    void setChannelNumber(int channels);

    void setWriteTarget(const WriteTarget &target) override;
    WriteTarget writeTarget() const override { return m_target; }

public slots:
    // Another module became current: every word is read afresh.
    void currentModuleChanged(int serialNumber);

    void updateModuleStatus(int serialNumber, quint32 status);
    void updateModuleEventStatus(int serialNumber, quint32 eventStatus);
    void updateModuleEventMask(int serialNumber, quint32 eventMask);
    void updateModuleControl(int serialNumber, quint32 control);
    void updateModuleRestartTime(int serialNumber, quint32 restartTime);
    void updateModuleEventChannelStatus(int serialNumber, quint32 status);
    void updateModuleEventChannelMask(int serialNumber, quint32 mask);
    void updateModuleEventGroupStatus(int serialNumber, quint32 status);
    void updateModuleEventGroupMask(int serialNumber, quint32 mask);

signals:
    void setModuleControl(int serialNumber, quint32 control);
    void setModuleEventMask(int serialNumber, quint32 eventMask);
    void clearModuleEvents(int serialNumber);
    void setRestartTime(int serialNumber, quint32 restartTime);
    void clearModuleEventChannelStatus(int serialNumber);
    void setModuleEventChannelMask(int serialNumber, quint32 mask);
    void clearModuleEventGroupStatus(int serialNumber);
    void setModuleEventGroupMask(int serialNumber, quint32 mask);

private slots:
    void on_btnSetControl_clicked();
    void on_btnSetMask_clicked();
    void on_btnClearEvents_clicked();
    void on_btnSetRestartTime_clicked();
    void on_btnClearECS_clicked();
    void on_btnSelectECM_clicked();
    void on_btnSetECM_clicked();
    void on_btnClearEGS_clicked();
    void on_btnSelectEGM_clicked();
    void on_btnSetEGM_clicked();

private:
    struct Word
    {
        BitBoxes boxes;
        quint32 value = 0;
        bool known = false;
    };
    // Stores and shows the word; false when it equals the word shown already.
    bool update(Word *word, int serialNumber, quint32 value);
    void updateButtons();

    void forgetWords();

    Ui::DialogModuleControl *ui;
    WriteTarget m_target;
    int m_serialNumber = 0;
    Word m_status;
    Word m_eventStatus;
    Word m_eventMask;
    Word m_control;
    Word m_eventChannelStatus;
    Word m_eventChannelMask;
    Word m_eventGroupStatus;
    Word m_eventGroupMask;
    quint32 m_restartTime = 0;
    bool m_restartTimeKnown = false;

    // "Select All" / "Unselect All": one state per grid, shared by every
    // instance of the dialog.
    static bool s_channelMaskSelected;
    static bool s_groupMaskSelected;
};

#endif // DIALOGMODULECONTROL_H
