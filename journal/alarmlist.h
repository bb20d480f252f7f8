#ifndef ALARMLIST_H
#define ALARMLIST_H

#include "session.h"

#include <QList>
#include <QObject>
#include <QString>

class Journal;

// One fault of one module (and channel) from when supervision first saw it
// until an operator acknowledged it and it cleared.
struct Alarm
{
    QString id;
    int serialNumber = 0;
    QString address;
    int channel = -1;
    QString fault;          // Session::faultName
    QString text;           // Session::faultText
    qint64 raisedMs = 0;
    qint64 clearedMs = 0;   // 0: still active
    qint64 acknowledgedMs = 0;
    QString acknowledgedBy;

    bool active() const { return clearedMs == 0; }
    bool acknowledged() const { return acknowledgedMs != 0; }
};

// The alarm list: fed with what the once-a-second supervision found, it
// raises an alarm for each fault (per channel) that is new and clears the
// ones that went; every change is recorded in the journal. An alarm leaves
// the list once it is both cleared and acknowledged. QtCore only, so that a
// program without a window keeps the same list.
class AlarmList : public QObject
{
    Q_OBJECT

public:
    // The source the journal names for supervision's rows.
    static QString supervisionSource();

    explicit AlarmList(Journal *journal, QObject *parent = nullptr);

    // The alarms of an earlier run that nobody acknowledged, from the journal.
    void restore();

    // One pass of supervision over the modules it names. While a module does
    // not answer, its other alarms stay as they were: nothing was read.
    void supervise(const QList<Session::ModuleFaults> &modules);

    // Newest first.
    const QList<Alarm> &alarms() const { return m_alarms; }
    int unacknowledgedCount() const;

    // By the journal's user, now. False for an alarm not in the list or
    // acknowledged already.
    bool acknowledge(const QString &id);
    int acknowledgeAll();

signals:
    void changed();

private:
    void raise(const Session::ModuleFaults &module, const Session::FaultReport &report, int channel);
    void clear(int index, qint64 nowMs);
    void recordRow(const Alarm &alarm, int kind, qint64 timeMs);
    void dropFinished();

    Journal *m_journal;
    QList<Alarm> m_alarms;
};

#endif // ALARMLIST_H
