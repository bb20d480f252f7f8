#ifndef JOURNALDATABASE_H
#define JOURNALDATABASE_H

#include "journalentry.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <limits>

// Where the journal lies: a SQLite file, or a PostgreSQL database given as
// postgresql://USER@HOST:PORT/DB. A password is never part of it: libpq takes
// it from the user's ~/.pgpass.
struct JournalLocation
{
    enum class Kind { SQLite, PostgreSQL };
    Kind kind = Kind::SQLite;
    QString path;        // SQLite
    QString user;        // PostgreSQL
    QString host;
    int port = 5432;
    QString database;

    // An empty text is the SQLite file in the user's data folder.
    static bool parse(const QString &text, JournalLocation *location, QString *error);
    static JournalLocation sqlite(const QString &path);
    // $XDG_DATA_HOME/Orvotronik/journal.sqlite
    static QString defaultSqlitePath();
    // For messages: the location without anything secret (there is nothing secret in it).
    QString describe() const;
};

// One connection to a journal database, used on one thread (Qt SQL's rule).
// Every statement binds its values; no text from outside becomes SQL.
class JournalDatabase
{
public:
    static constexpr int SchemaVersion = 1;

    struct Filter
    {
        qint64 fromMs = std::numeric_limits<qint64>::min();
        qint64 toMs = std::numeric_limits<qint64>::max();
        int serialNumber = -1;   // -1: any module
        int channel = -2;        // -2: any channel (-1 is the module itself)
        QString source;          // sources that begin with it; empty: any
        int limit = 100000;
    };

    JournalDatabase();
    ~JournalDatabase();
    JournalDatabase(const JournalDatabase &) = delete;
    JournalDatabase &operator=(const JournalDatabase &) = delete;

    // Opens the database and brings its schema to this program's version
    // (creates it in an empty database; a PostgreSQL database that does not
    // exist yet is created first).
    bool open(const JournalLocation &location, QString *error);
    void close();
    bool isOpen() const;
    const JournalLocation &location() const { return m_location; }

    // The schema version the database holds (0: none).
    int storedSchemaVersion();

    // In one transaction; an entry whose id the journal holds already is
    // left as it is (an entry sent twice is stored once). With outbox, the
    // entries are also queued for the shared database (SQLite only).
    bool insert(const QList<JournalEntry> &entries, bool outbox, QString *error);
    // Up to limit entries of the outbox, oldest first, and the outbox
    // position of the last one.
    QList<JournalEntry> outbox(int limit, qint64 *lastPosition, QString *error);
    bool removeFromOutbox(qint64 upToPosition, QString *error);
    int outboxSize();

    // Entries older than the cut (UTC ms) are removed; the number removed, -1 on error.
    int removeOlderThan(qint64 cutMs, QString *error);

    // Newest first.
    QList<JournalEntry> query(const Filter &filter, QString *error);
    // Every row of the alarms that were not acknowledged, oldest first.
    QList<JournalEntry> unacknowledgedAlarmRows(QString *error);

    QSqlDatabase &connection() { return m_database; }

private:
    bool openSqlite(QString *error);
    bool openPostgres(QString *error);
    bool createPostgresDatabase(QString *error);
    bool bringSchemaUp(QString *error);
    bool upgradeFrom(int version, QString *error);
    bool exec(const QString &statement, QString *error);

    QString m_connectionName;
    QSqlDatabase m_database;
    JournalLocation m_location;
};

#endif // JOURNALDATABASE_H
