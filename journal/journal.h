#ifndef JOURNAL_H
#define JOURNAL_H

#include "journaldatabase.h"
#include "journalentry.h"
#include "modulewritelog.h"

#include <QList>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>

class QThread;

// The operator journal: every write to a module and every alarm event, kept
// in a database. Recording only queues the entry; a thread of the journal's
// own writes the queue in one short transaction at least every
// CommitInterval, so that neither the window nor the refresh waits on the
// disk, and a crash loses at most the last interval.
//
// Every entry goes into the local SQLite file. With a shared PostgreSQL
// database configured, the entries are also queued there (an outbox in the
// same file, in the same transaction) and sent in order; while the server does
// not answer they wait and are sent when it is back. Entries carry a unique
// id, so one sent twice (the program stopped between the send and the mark)
// is stored once.
class Journal : public QObject, public ModuleWriteObserver
{
    Q_OBJECT

public:
    static constexpr int CommitInterval = 200;   // ms
    static constexpr int DefaultRetentionDays = 365;

    struct Settings
    {
        JournalLocation local;
        bool shared = false;
        JournalLocation sharedLocation;
        int retentionDays = DefaultRetentionDays;
        int retryInterval = 2000;   // ms between tries to reach the shared database
        QString user;               // empty: the login name
        QString host;               // empty: the host name
    };

    // The program's settings: JournalDatabase (empty: only the local file)
    // and JournalRetentionDays. A value that cannot be used is named in
    // *warning and the journal stays local.
    static Settings fromApplicationSettings(QString *warning);
    static QString loginName();
    static QString hostName();

    explicit Journal(const Settings &settings, QObject *parent = nullptr);
    // Writes what is queued, then ends the thread.
    ~Journal() override;

    const Settings &settings() const { return m_settings; }

    // Thread-safe; the journal fills in id, time, user and host where empty.
    void record(JournalEntry entry);
    void moduleWritten(const ModuleWrite &write) override;

    // Until every entry recorded before the call is committed in the local
    // file (and one pass of the writer, with its removal of old entries, has
    // ended after the call); false on time-out.
    bool flush(int timeoutMs = 10000);
    // Until the shared database holds every entry recorded before the call.
    bool flushShared(int timeoutMs);

    // Reads on the calling thread through a connection of its own: the shared
    // database where one is configured and answers, else the local file.
    QList<JournalEntry> query(const JournalDatabase::Filter &filter, QString *error) const;
    QList<JournalEntry> unacknowledgedAlarmRows(QString *error) const;

    QString lastError() const;

signals:
    // From the journal's thread (connect queued): the database could not be
    // written or reached. The entries are kept and tried again.
    void errorOccurred(const QString &message);

private:
    void run();
    void report(const QString &message);
    void forwardToShared(JournalDatabase &local, JournalDatabase &shared, qint64 *nextTry);
    void removeOld(JournalDatabase &database);

    Settings m_settings;
    QThread *m_thread = nullptr;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    QList<JournalEntry> m_pending;
    quint64 m_recorded = 0;    // entries handed to record()
    quint64 m_committed = 0;   // of those, committed locally
    bool m_sharedEmpty = true; // the outbox was empty after the last send
    quint64 m_sharedUpTo = 0;  // entries recorded before the outbox was last seen empty
    quint64 m_passes = 0;      // passes of the writer's loop, each ending with its writes done
    bool m_flushRequested = false;
    bool m_stopping = false;
    QString m_lastError;
};

#endif // JOURNAL_H
