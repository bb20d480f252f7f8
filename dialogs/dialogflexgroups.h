#ifndef DIALOGFLEXGROUPS_H
#define DIALOGFLEXGROUPS_H

#include "targetedwindow.h"

#include <QDialog>
#include <QList>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QTimer;

namespace Ui {
class DialogFlexGroups;
}

// Edits the 32 variable channel groups of the current module: a member word
// (bit n = channel n) and a type word whose bits 14-15 give the kind of group.
// The shown group is read once a second through the main window; the boxes
// follow the module only when a word changes, so the operator's edits stay.
class DialogFlexGroups : public QDialog, public TargetedWindow
{
    Q_OBJECT

public:
    // Kinds of group, bits 14-15 of the type word (and the tab that edits them).
    enum Kind { SetGroup = 0, StatusGroup = 1, MonitorGroup = 2, TimeoutGroup = 3 };

    explicit DialogFlexGroups(QWidget *parent = nullptr);
    ~DialogFlexGroups() override;

    // Class 29 modules keep the master channel in bits 16-20 and the timeout
    // in bits 16-31 of the type word.
    void setDeviceClass(int deviceClass);
    int deviceClass() const { return m_deviceClass; }
    // Enables the member boxes of the channels the module has, in blocks.
    void setChannelNumber(int channelNumber);
    // Another (or the same) module: its layout and channels; its groups are
    // shown in full with the next answer.
    void setModule(int deviceClass, int channelNumber);

    // A group is written only to the module whose groups the dialog shows.
    void setWriteTarget(const WriteTarget &target) override;
    WriteTarget writeTarget() const override { return m_target; }

    // The words the boxes describe now (what "Set Group" sends).
    quint32 memberWord() const;
    quint32 typeWord() const;

    static constexpr int GroupCount = 32;
    static constexpr int PollInterval = 1000;

signals:
    void getFlexGroupData(int num);
    void setFlexGroup(int num, quint32 member, quint32 type);

public slots:
    void updateModuleFlexGroups(int serialNumber, int groupNumber, quint32 member, quint32 type);
    void timeout();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private slots:
    void on_spbGroupNumber_valueChanged(int num);
    void on_btnErase_clicked();
    void on_btnSet_clicked();
    void on_btnMemberSelection_clicked();
    void on_btnHelp_clicked();

private:
    bool wide() const { return m_deviceClass == 29; }
    void forgetShownWords();
    void showMembers(quint32 member);
    void showType(quint32 type);
    static void checkOnly(QButtonGroup *group, int id);
    static int checkedId(QButtonGroup *group, bool lastWins);
    QButtonGroup *makeGroup(const QList<QCheckBox *> &boxes, const QList<int> &ids, bool exclusive);

    Ui::DialogFlexGroups *ui;
    WriteTarget m_target;
    QList<QCheckBox *> m_memberBoxes;
    QButtonGroup *m_copyBoxes = nullptr;
    QButtonGroup *m_statusBoxes = nullptr;
    QButtonGroup *m_monitorStatusBoxes = nullptr;
    QButtonGroup *m_monitorActionBoxes = nullptr;
    QButtonGroup *m_timeoutActionBoxes = nullptr;
    QTimer *m_timer = nullptr;
    int m_deviceClass = 0;
    quint32 m_member = 0;
    quint32 m_type = 0;
    bool m_haveShownWords = false;
};

#endif // DIALOGFLEXGROUPS_H
