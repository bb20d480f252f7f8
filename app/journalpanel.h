#ifndef JOURNALPANEL_H
#define JOURNALPANEL_H

#include "dialogjournal.h"
#include "session.h"

#include <QLabel>
#include <QList>
#include <QObject>
#include <QPointer>

class AlarmList;
class Journal;
class OperatorPrompts;
class QAction;
class QDockWidget;
class QMainWindow;
class QMenu;
class QPushButton;
class QTableWidget;

// The main window's part of the operator journal: the journal itself (every
// write of the session's modules goes to it), the alarm list fed by the
// session's supervision, the dock "Alarms", the count of unacknowledged
// alarms in the status bar, and View -> Journal... .
class JournalPanel : public QObject
{
    Q_OBJECT

public:
    // Adds the View menu before the menu entry before, the dock and the
    // status bar count to the window.
    JournalPanel(QMainWindow *window, Session *session, OperatorPrompts *prompts, QAction *before);
    ~JournalPanel() override;

    Journal *journal() const { return m_journal; }
    AlarmList *alarms() const { return m_alarms; }
    QDockWidget *alarmsDock() const { return m_dock; }
    QTableWidget *alarmsTable() const { return m_table; }
    QLabel *alarmsLabel() const { return m_label; }
    QMenu *viewMenu() const { return m_viewMenu; }
    DialogJournal *journalDialog() const { return m_dialog; }

    // One pass of supervision's findings.
    void supervise(const QList<Session::ModuleFaults> &modules);

public slots:
    void acknowledgeSelected();
    void acknowledgeAll();
    void showJournal();

private:
    void showAlarms();

    QMainWindow *m_window;
    QPointer<Session> m_session;
    OperatorPrompts *m_prompts;
    Journal *m_journal = nullptr;
    AlarmList *m_alarms = nullptr;
    QMenu *m_viewMenu = nullptr;
    QDockWidget *m_dock = nullptr;
    QTableWidget *m_table = nullptr;
    QPushButton *m_acknowledge = nullptr;
    QPushButton *m_acknowledgeAll = nullptr;
    QLabel *m_label = nullptr;   // the status bar's
    QPointer<DialogJournal> m_dialog;
};

#endif // JOURNALPANEL_H
