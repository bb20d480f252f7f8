#ifndef DIALOGAUTOMATIC_H
#define DIALOGAUTOMATIC_H

#include <QDialog>

namespace Ui {
class DialogAutomatic;
}

// The settings of the automatic voltage stepping, its Start/Stop button and
// its log. The stepping itself runs in the main window, on its timer; it
// goes on while this dialog is closed.
class DialogAutomatic : public QDialog
{
    Q_OBJECT

public:
    enum Scope { SelectedChannel = 0, SelectedModule = 1, WholeSystem = 2, SpecialModules = 3 };

    explicit DialogAutomatic(QWidget *parent = nullptr);
    ~DialogAutomatic() override;

    double upperLimit() const;
    double lowerLimit() const;
    double increment() const;
    int intervalMs() const;
    int scope() const;
    bool running() const { return m_running; }

signals:
    void automaticTimerIntervalChanged(int interval);
    void automaticTimerEnabled(bool enabled);

public slots:
    void log(QString message);
    // The stepping was stopped by the main window (it could not go on): the
    // button offers Start again. Emits nothing.
    void setStopped();

private slots:
    void on_btnStartStop_clicked();
    void on_sbInterval_valueChanged(int seconds);

private:
    Ui::DialogAutomatic *ui;
    bool m_running = false;
};

#endif // DIALOGAUTOMATIC_H
