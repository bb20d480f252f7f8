#ifndef REFRESHPRESENTER_H
#define REFRESHPRESENTER_H

#include "session.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

#include <functional>

class OrvoControl;
class QLabel;
class WindowDialogs;

namespace Ui {
class OrvoControl;
}

// The showing side of the main window's refresh: the session reads on the
// refresh thread, the presenter shows what was read in the window and
// broadcasts it to the dialogs with the window's update signals, in order.
// The tick (200 ms), the once-a-second bus check and supervision, the module
// refresh and the overview; one read of each kind under way at a time.
//
// The window owns it and forwards its refresh slots to it; its texts are the
// window's (same translation context).
class RefreshPresenter
{
    Q_DECLARE_TR_FUNCTIONS(OrvoControl)

public:
    // updateWriteTargets: tells the open dialogs the target of the values the
    // current module was just read with (its serial number).
    RefreshPresenter(OrvoControl *window, Ui::OrvoControl *ui, Session *session, const WindowDialogs *dialogs,
                     QLabel *connectionLabel, QLabel *liveInsertionLabel,
                     std::function<void(int)> updateWriteTargets);

    void refreshChannelTable();
    void refreshCrateData();
    void refreshModule();
    void refreshOverview();

    // A bus check read elsewhere (on the GUI thread), shown as the refresh's own.
    void showBusCheck(const Session::BusCheck &check);

    // True while a read is under way on the refresh thread or its values are not shown yet.
    bool pending() const;
    // The refresh thread dropped what it had not delivered.
    void discarded();

private:
    void showTick(const Session::Tick &tick);
    void showIdentity(const Session::Tick &tick);
    void showModuleReading(const Session::ModuleReading &reading);
    void showOverview(const QList<Session::OverviewModule> &overview);
    void showModuleFaults(const Session::ModuleFaults &faults);
    void showModuleAnswers(bool answers);
    void setModuleStatusLine(int index, const QString &address, const QString &statusLine);
    void scheduleOverview();

    OrvoControl *m_window;
    Ui::OrvoControl *ui;
    Session *m_session;
    const WindowDialogs *m_dialogs;
    QLabel *m_connectionLabel;
    QLabel *m_liveInsertionLabel;
    std::function<void(int)> m_updateWriteTargets;

    // Reads under way on the refresh thread, one of each kind at a time.
    bool m_tickPending = false;
    bool m_moduleReadingPending = false;
    bool m_overviewPending = false;
};

#endif // REFRESHPRESENTER_H
