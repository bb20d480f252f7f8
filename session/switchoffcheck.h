#ifndef SWITCHOFFCHECK_H
#define SWITCHOFFCHECK_H

#include "basemodule.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class ModuleAccess;
class RefreshThread;

// Reads back the channels a switch-off command was for. A write that reached
// the bridge is not yet a channel that is off: the module may refuse the
// control word, the OPC server may be offline or the MPOD crate unreachable,
// and the Off is then lost. So after every switch-off the channels' control
// and status words are read on the next refreshes (on the refresh thread,
// through the module lock) until each channel shows the command taken; a
// channel that does not within ReadBacks readings is reported.
class SwitchOffCheck : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Off, EmergencyOff };

    // One reading per interval; a channel has this many readings to show
    // the command taken.
    static constexpr int ReadBacks = 5;

    SwitchOffCheck(ModuleAccess &access, RefreshThread *refreshThread, int interval, QObject *parent = nullptr);

    // After a switch-off command reached a module: channels is a mask (bit n
    // for channel n; all bits for every channel of the module). moduleName
    // and command name the module and the command in the report.
    void expect(BaseModule *module, const QString &moduleName, const QString &command, Kind kind,
                quint32 channels);

    bool pending() const { return !m_pending.isEmpty(); }

    // The modules are about to go: what was not confirmed is reported as not read back.
    void abandon();

    // Whether a channel's words show the command taken.
    static bool taken(Kind kind, quint32 control, quint32 status);

signals:
    // Channels that did not show the command taken, in a sentence for the operator.
    void notTaken(const QString &message);

private:
    struct Pending
    {
        QPointer<BaseModule> module;
        BaseModule *target = nullptr;   // the object the readings are taken from
        QString moduleName;
        QString command;
        Kind kind = Kind::Off;
        quint32 channels = 0;
        quint32 unreadable = 0;   // channels whose last reading failed
        int readings = 0;
        quint64 id = 0;
    };

    // What one reading of a module found.
    struct Reading
    {
        BaseModule *module = nullptr;
        bool failed = false;
        QList<quint32> control;
        QList<quint32> status;
    };

    void poll();
    void evaluate(const QList<Reading> &readings, const QList<quint64> &ids);
    void report(const Pending &entry, quint32 stillOn, quint32 unreadable);

    ModuleAccess &m_access;
    RefreshThread *m_refreshThread;
    QTimer m_timer;
    QList<Pending> m_pending;
    quint64 m_nextId = 1;
    bool m_readingPending = false;
};

#endif // SWITCHOFFCHECK_H
