#ifndef DIALOGINHIBIT_H
#define DIALOGINHIBIT_H

#include "basemodule.h"

#include <QDialog>

class QRadioButton;

namespace Ui {
class DialogInhibit;
}

// Chooses what a channel (or every channel, channel -1) does when its
// external inhibit input fires. Filled and read back by the main window.
class DialogInhibit : public QDialog
{
    Q_OBJECT

public:
    explicit DialogInhibit(QWidget *parent = nullptr);
    ~DialogInhibit() override;

    int channel() const;
    void setChannel(int channel);

    BaseModule::OutputSupervisionAction action() const;
    void setAction(BaseModule::OutputSupervisionAction action);

private:
    QRadioButton *button(int action) const;

    Ui::DialogInhibit *ui;
    int m_channel = 0;
};

#endif // DIALOGINHIBIT_H
