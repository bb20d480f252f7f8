/*
 * Keeps the journal table in a local SQLite file or a PostgreSQL database, through one Qt SQL
 * connection per JournalDatabase. open() connects, creating a missing PostgreSQL database first.
 * bringSchemaUp() then runs the upgrade steps in one transaction, under an advisory lock on
 * PostgreSQL, and adds the outbox table only in SQLite. insert() writes entries in batches and,
 * when asked, queues their ids in the outbox in the same transaction. outbox() and
 * removeFromOutbox() read and clear that queue in position order. query() and
 * unacknowledgedAlarmRows() read rows back in the column order of Columns.
 */
#include "journaldatabase.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QUrl>

namespace {

// Numbers each connection name, so no two JournalDatabase objects share a registered Qt
// connection. Relaxed ordering is enough, since only uniqueness matters.
QAtomicInt connectionCounter;

// The error's text with surrounding whitespace removed, as it is put into longer messages.
QString sqlError(const QSqlError &error)
{
    return error.text().trimmed();
}

// A null QVariant that still has type double, so a missing value binds as a typed NULL to the
// DOUBLE PRECISION columns.
QVariant nullDouble()
{
    return QVariant(QMetaType::fromType<double>());
}

// The columns in the order of every statement below.
constexpr char Columns[] = "id, time_ms, kind, source, user_name, host, module_serial, module_address, channel, "
                           "quantity, value, previous_value, result, alarm_id, text";

// Version 1: one table for writes and alarm rows. The types read the same in
// SQLite and PostgreSQL but for seq, the order in which the database took
// the rows (entries of the same millisecond are shown in that order).
const char *const SchemaVersion1[] = {
    "CREATE TABLE IF NOT EXISTS journal ("
    " seq %1,"
    " id TEXT NOT NULL UNIQUE,"
    " time_ms BIGINT NOT NULL,"
    " kind TEXT NOT NULL,"
    " source TEXT,"
    " user_name TEXT,"
    " host TEXT,"
    " module_serial INTEGER,"
    " module_address TEXT,"
    " channel INTEGER,"
    " quantity TEXT,"
    " value DOUBLE PRECISION,"
    " previous_value DOUBLE PRECISION,"
    " result TEXT,"
    " alarm_id TEXT,"
    " text TEXT)",
    "CREATE INDEX IF NOT EXISTS journal_time ON journal (time_ms)",
    "CREATE INDEX IF NOT EXISTS journal_alarm ON journal (alarm_id)",
};

// Only in the local SQLite file: the entries not yet in the shared database.
constexpr char OutboxTable[] = "CREATE TABLE IF NOT EXISTS outbox ("
                               " position INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " entry_id TEXT NOT NULL)";

// Any PostgreSQL session that creates or upgrades the schema holds this lock
// for its transaction, so that two programs starting at once do not collide.
constexpr qint64 SchemaLockKey = 0x4f72766f4a6e6c;   // "OrvoJnl"

// Reads columns by position 0 to 14, so every SELECT must list them in the order of Columns;
// outbox() adds position as column 15. A NULL channel becomes -1, and a NULL value or previous
// leaves that QVariant null.
JournalEntry entryFrom(const QSqlQuery &query)
{
    JournalEntry entry;
    entry.id = query.value(0).toString();
    entry.timeMs = query.value(1).toLongLong();
    JournalEntry::kindFromName(query.value(2).toString(), &entry.kind);
    entry.source = query.value(3).toString();
    entry.user = query.value(4).toString();
    entry.host = query.value(5).toString();
    entry.serialNumber = query.value(6).toInt();
    entry.address = query.value(7).toString();
    entry.channel = query.value(8).isNull() ? -1 : query.value(8).toInt();
    entry.quantity = query.value(9).toString();
    if (!query.value(10).isNull())
        entry.value = query.value(10).toDouble();
    if (!query.value(11).isNull())
        entry.previous = query.value(11).toDouble();
    entry.result = query.value(12).toString();
    entry.alarmId = query.value(13).toString();
    entry.text = query.value(14).toString();
    return entry;
}

// The rows a prepared query selects (the journal's columns), newest or oldest
// first as it orders them; none, with the database's error, when it fails.
QList<JournalEntry> entriesOf(QSqlQuery &query, QString *error)
{
    QList<JournalEntry> entries;
    // The caller has prepared and bound the query; on failure the list stays empty and error is
    // set.
    if (!query.exec()) {
        *error = sqlError(query.lastError());
        return entries;
    }
    while (query.next())
        entries.append(entryFrom(query));
    return entries;
}

// Binds fifteen values by position in the order of Columns, so insert() can append them row after
// row to match its placeholders. A null value or previous is bound as a NULL typed double.
void bindEntry(QSqlQuery &query, const JournalEntry &entry)
{
    query.addBindValue(entry.id);
    query.addBindValue(entry.timeMs);
    query.addBindValue(JournalEntry::kindName(entry.kind));
    query.addBindValue(entry.source);
    query.addBindValue(entry.user);
    query.addBindValue(entry.host);
    query.addBindValue(entry.serialNumber);
    query.addBindValue(entry.address);
    query.addBindValue(entry.channel);
    query.addBindValue(entry.quantity);
    query.addBindValue(entry.value.isNull() ? nullDouble() : QVariant(entry.value.toDouble()));
    query.addBindValue(entry.previous.isNull() ? nullDouble() : QVariant(entry.previous.toDouble()));
    query.addBindValue(entry.result);
    query.addBindValue(entry.alarmId);
    query.addBindValue(entry.text);
}

} // namespace

// ---- Location ------------------------------------------------------------

bool JournalLocation::parse(const QString &text, JournalLocation *location, QString *error)
{
    // Empty text means no shared database: the location is the default SQLite file, and parsing
    // succeeds.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        *location = sqlite(defaultSqlitePath());
        return true;
    }
    // StrictMode makes a malformed URL invalid instead of tolerated. Both the postgresql and the
    // postgres schemes are accepted.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres"))) {
        *error = QStringLiteral("JournalDatabase must read postgresql://USER@HOST:PORT/DATABASE");
        return false;
    }
    if (!url.password().isEmpty()) {
        // Never taken from the settings file: it would lie there in the clear.
        *error = QStringLiteral("JournalDatabase holds a password; it belongs in ~/.pgpass, not in the settings. "
                                "The journal is kept locally.");
        return false;
    }
    // The result is built aside and copied in only after every check, so *location is untouched on
    // each failure.
    JournalLocation parsed;
    parsed.kind = Kind::PostgreSQL;
    parsed.user = url.userName();
    parsed.host = url.host();
    // The port is 5432 when the URL names none. The path's leading slash is dropped, so /journal
    // gives the database journal, while /a/b is refused below.
    parsed.port = url.port(5432);
    parsed.database = url.path().mid(1);
    if (parsed.host.isEmpty() || parsed.database.isEmpty() || parsed.database.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("JournalDatabase must name a host and a database: postgresql://USER@HOST:PORT/DATABASE");
        return false;
    }
    *location = parsed;
    return true;
}

JournalLocation JournalLocation::sqlite(const QString &path)
{
    JournalLocation location;
    location.kind = Kind::SQLite;
    location.path = path;
    return location;
}

// Under the platform's generic data folder (for example ~/.local/share on Linux); openSqlite
// creates the subfolder when it is missing.
QString JournalLocation::defaultSqlitePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Orvotronik/journal.sqlite");
}

QString JournalLocation::describe() const
{
    if (kind == Kind::SQLite)
        return path;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

// ---- Database ------------------------------------------------------------

JournalDatabase::JournalDatabase()
    : m_connectionName(QStringLiteral("orvo-journal-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
{
}

JournalDatabase::~JournalDatabase()
{
    close();
}

// Does nothing for a connection never added. The handle is dropped before removeDatabase, because
// Qt keeps a connection, with a warning, while a QSqlDatabase copy of it is alive.
void JournalDatabase::close()
{
    if (!m_database.isValid())
        return;
    m_database.close();
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool JournalDatabase::isOpen() const
{
    return m_database.isValid() && m_database.isOpen();
}

// Any earlier connection is closed first, so one object can be reopened. A failed connect or
// schema step closes again, leaving isOpen() false.
bool JournalDatabase::open(const JournalLocation &location, QString *error)
{
    close();
    m_location = location;
    const bool opened = location.kind == JournalLocation::Kind::SQLite ? openSqlite(error) : openPostgres(error);
    if (!opened || !bringSchemaUp(error)) {
        close();
        return false;
    }
    return true;
}

bool JournalDatabase::openSqlite(QString *error)
{
    const QFileInfo file(m_location.path);
    // mkpath also succeeds when the folder already exists; it fails only when the folder cannot be
    // made.
    if (!QDir().mkpath(file.absolutePath())) {
        *error = QStringLiteral("cannot create the folder %1").arg(file.absolutePath());
        return false;
    }
    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_database.setDatabaseName(m_location.path);
    // Another program on this PC may be writing: wait for its transaction.
    m_database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!m_database.open()) {
        *error = sqlError(m_database.lastError());
        return false;
    }
    // The write-ahead log with a sync at every commit: a crash or a power cut
    // loses no committed transaction and never leaves a damaged file.
    QSqlQuery mode(m_database);
    if (!mode.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !mode.next()
            || mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        *error = QStringLiteral("the journal file cannot use a write-ahead log: %1").arg(sqlError(mode.lastError()));
        return false;
    }
    return exec(QStringLiteral("PRAGMA synchronous=FULL"), error);
}

bool JournalDatabase::openPostgres(QString *error)
{
    // Registers a connection under the same name on each call. The retry after creating the
    // database calls it again, once the failed connection has been removed.
    const auto connect = [this] {
        m_database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
        m_database.setHostName(m_location.host);
        m_database.setPort(m_location.port);
        m_database.setDatabaseName(m_location.database);
        if (!m_location.user.isEmpty())
            m_database.setUserName(m_location.user);
        // No password: libpq reads ~/.pgpass. A server that does not answer
        // is given up on quickly; the entries wait in the local file.
        m_database.setConnectOptions(QStringLiteral("connect_timeout=3"));
        return m_database.open();
    };
    if (connect())
        return true;
    // Read before m_database is replaced, since the failed connection holds the error.
    const QSqlError failure = m_database.lastError();
    // The database is created on first use (SQLSTATE 3D000: it does not exist).
    if (failure.nativeErrorCode() == QLatin1String("3D000")
            || failure.text().contains(QLatin1String("does not exist"))) {
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        if (createPostgresDatabase(error) && connect())
            return true;
        // Creation leaves error as it was when it succeeds. A failed reconnect therefore supplies
        // its own message if error is still empty.
        if (error->isEmpty())
            *error = sqlError(m_database.lastError());
        return false;
    }
    *error = sqlError(failure);
    return false;
}

bool JournalDatabase::createPostgresDatabase(QString *error)
{
    // A name is an identifier, which cannot be bound: only plain names are created.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    // Example: journal_2 passes, but my-journal or a name over 63 characters is refused. The name
    // goes into the statement's text, inside double quotes.
    if (!plainName.match(m_location.database).hasMatch()) {
        *error = QStringLiteral("database %1 does not exist, and only a database with a plain name "
                                "(letters, digits, underscores) is created").arg(m_location.database);
        return false;
    }
    bool created = false;
    {
        const QString name = m_connectionName + QStringLiteral("-create");
        QSqlDatabase maintenance = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        maintenance.setHostName(m_location.host);
        maintenance.setPort(m_location.port);
        maintenance.setDatabaseName(QStringLiteral("postgres"));
        if (!m_location.user.isEmpty())
            maintenance.setUserName(m_location.user);
        maintenance.setConnectOptions(QStringLiteral("connect_timeout=3"));
        if (maintenance.open()) {
            QSqlQuery create(maintenance);
            created = create.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(m_location.database));
            // Another program may have created it a moment before.
            if (!created && create.lastError().nativeErrorCode() == QLatin1String("42P04"))
                created = true;
            if (!created)
                *error = sqlError(create.lastError());
        } else {
            *error = sqlError(maintenance.lastError());
        }
        maintenance.close();
        maintenance = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    return created;
}

// Runs a statement with no bound values; on failure it sets error and returns false.
bool JournalDatabase::exec(const QString &statement, QString *error)
{
    QSqlQuery query(m_database);
    if (query.exec(statement))
        return true;
    *error = sqlError(query.lastError());
    return false;
}

// Gives 0 when the table is empty (MAX is NULL, read as 0) or when the query fails, so a new
// database starts its upgrades from version 0.
int JournalDatabase::storedSchemaVersion()
{
    QSqlQuery query(m_database);
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !query.next())
        return 0;
    return query.value(0).toInt();
}

bool JournalDatabase::bringSchemaUp(QString *error)
{
    const bool postgres = m_location.kind == JournalLocation::Kind::PostgreSQL;
    // Every step below runs in one transaction, so a failed upgrade leaves the schema as it was
    // and stores no version row.
    if (!m_database.transaction()) {
        *error = sqlError(m_database.lastError());
        return false;
    }
    const auto fail = [&] {
        m_database.rollback();
        return false;
    };
    // pg_advisory_xact_lock waits until no other session holds the key, and releases it at commit
    // or rollback.
    if (postgres) {
        QSqlQuery lock(m_database);
        lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
        lock.addBindValue(SchemaLockKey);
        if (!lock.exec()) {
            *error = sqlError(lock.lastError());
            return fail();
        }
    }
    // The driver's table list is checked first; IF NOT EXISTS still covers a table another program
    // creates in between.
    if (!m_database.tables().contains(QStringLiteral("schema_version"))
            && !exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY)"), error))
        return fail();
    int version = storedSchemaVersion();
    // A newer schema is refused and rolled back, so nothing in it changes.
    if (version > SchemaVersion) {
        *error = QStringLiteral("the journal has schema version %1, newer than this program's %2; "
                                "it is left as it is").arg(version).arg(SchemaVersion);
        return fail();
    }
    // Each step stores its own version row. For example, a new database at 0 runs upgradeFrom(0)
    // and stores version 1, and the loop stops when version equals SchemaVersion.
    while (version < SchemaVersion) {
        if (!upgradeFrom(version, error))
            return fail();
        ++version;
        QSqlQuery mark(m_database);
        mark.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        mark.addBindValue(version);
        if (!mark.exec()) {
            *error = sqlError(mark.lastError());
            return fail();
        }
    }
    // The outbox exists only in SQLite. It is created on every open, which IF NOT EXISTS makes
    // harmless.
    if (!postgres && !exec(QString::fromLatin1(OutboxTable), error))
        return fail();
    // A failed commit still rolls back through fail().
    if (!m_database.commit()) {
        *error = sqlError(m_database.lastError());
        return fail();
    }
    return true;
}

// One step from a version to the next; a later version adds its step here.
bool JournalDatabase::upgradeFrom(int version, QString *error)
{
    switch (version) {
    case 0:
        for (const char *statement : SchemaVersion1) {
            // The %1 in the table statement becomes each dialect's auto-numbered key for seq. The
            // index statements hold no %1 and pass unchanged.
            const bool postgres = m_location.kind == JournalLocation::Kind::PostgreSQL;
            const QString text = QString::fromLatin1(statement)
                    .replace(QStringLiteral("%1"), postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                                            : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"));
            if (!exec(text, error))
                return false;
        }
        return true;
    default:
        *error = QStringLiteral("no upgrade of the journal from schema version %1").arg(version);
        return false;
    }
}

bool JournalDatabase::insert(const QList<JournalEntry> &entries, bool outbox, QString *error)
{
    // An empty list opens no transaction and counts as success.
    if (entries.isEmpty())
        return true;
    if (!m_database.transaction()) {
        *error = sqlError(m_database.lastError());
        return false;
    }
    const auto fail = [&](const QSqlQuery &query) {
        *error = sqlError(query.lastError());
        m_database.rollback();
        return false;
    };
    // Many rows a statement (one round trip to a server for each), every
    // value bound; the statement's text depends on the row count alone.
    constexpr int RowsPerStatement = 64;
    const QString row = QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    QSqlQuery query(m_database);
    // prepared holds the row count of the statement now prepared, so the text is rebuilt only when
    // the count changes. For example, 150 entries give batches of 64, 64 and 22, and the statement
    // is prepared twice.
    int prepared = 0;
    for (int first = 0; first < entries.size(); first += RowsPerStatement) {
        const int rows = int(qMin<qsizetype>(RowsPerStatement, entries.size() - first));
        if (rows != prepared) {
            QStringList values;
            for (int i = 0; i < rows; ++i)
                values.append(row);
            // ON CONFLICT (id) DO NOTHING skips an entry already stored under its id, so a resent
            // entry is kept once in both databases.
            query.prepare(QStringLiteral("INSERT INTO journal (%1) VALUES %2 ON CONFLICT (id) DO NOTHING")
                          .arg(QLatin1String(Columns), values.join(QStringLiteral(", "))));
            prepared = rows;
        }
        // Fifteen values per row, bound in the order of the placeholders.
        for (int i = first; i < first + rows; ++i)
            bindEntry(query, entries.at(i));
        if (!query.exec())
            return fail(query);
    }
    // The outbox ids are added in the same transaction as the rows, so any failure rolls back the
    // rows and their outbox ids together.
    if (outbox) {
        QSqlQuery queue(m_database);
        prepared = 0;
        for (int first = 0; first < entries.size(); first += RowsPerStatement) {
            const int rows = int(qMin<qsizetype>(RowsPerStatement, entries.size() - first));
            if (rows != prepared) {
                QStringList values;
                for (int i = 0; i < rows; ++i)
                    values.append(QStringLiteral("(?)"));
                queue.prepare(QStringLiteral("INSERT INTO outbox (entry_id) VALUES %1")
                              .arg(values.join(QStringLiteral(", "))));
                prepared = rows;
            }
            for (int i = first; i < first + rows; ++i)
                queue.addBindValue(entries.at(i).id);
            if (!queue.exec())
                return fail(queue);
        }
    }
    // A failed commit is rolled back, so the connection is not left inside the transaction.
    if (!m_database.commit()) {
        *error = sqlError(m_database.lastError());
        m_database.rollback();
        return false;
    }
    return true;
}

// Returns the oldest entries first, by outbox position, joined to the journal for the full rows;
// an outbox id with no journal row is left out by the join. lastPosition is the last row's
// position, or 0 when the outbox is empty, and is passed to removeFromOutbox once those rows are
// sent. When the query fails, lastPosition is left as it was.
QList<JournalEntry> JournalDatabase::outbox(int limit, qint64 *lastPosition, QString *error)
{
    QList<JournalEntry> entries;
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("SELECT j.id, j.time_ms, j.kind, j.source, j.user_name, j.host, j.module_serial, "
                                 "j.module_address, j.channel, j.quantity, j.value, j.previous_value, j.result, "
                                 "j.alarm_id, j.text, o.position FROM outbox o JOIN journal j ON j.id = o.entry_id "
                                 "ORDER BY o.position LIMIT ?"));
    query.addBindValue(limit);
    if (!query.exec()) {
        *error = sqlError(query.lastError());
        return entries;
    }
    *lastPosition = 0;
    while (query.next()) {
        entries.append(entryFrom(query));
        *lastPosition = query.value(15).toLongLong();
    }
    return entries;
}

// Removes every outbox row up to and including the position, for example up to 120 after rows 101
// to 120 were sent.
bool JournalDatabase::removeFromOutbox(qint64 upToPosition, QString *error)
{
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("DELETE FROM outbox WHERE position <= ?"));
    query.addBindValue(upToPosition);
    if (query.exec())
        return true;
    *error = sqlError(query.lastError());
    return false;
}

// Gives -1 when the count cannot be read, so a failure can be told apart from an empty outbox.
int JournalDatabase::outboxSize()
{
    QSqlQuery query(m_database);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM outbox")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

// Returns the number of rows removed, or -1 with error set.
int JournalDatabase::removeOlderThan(qint64 cutMs, QString *error)
{
    // Rows still waiting for the shared database are kept until they are sent.
    QSqlQuery query(m_database);
    // Only SQLite has an outbox, so only there does the condition keep the unsent rows.
    if (m_location.kind == JournalLocation::Kind::SQLite)
        query.prepare(QStringLiteral("DELETE FROM journal WHERE time_ms < ? AND id NOT IN (SELECT entry_id FROM outbox)"));
    else
        query.prepare(QStringLiteral("DELETE FROM journal WHERE time_ms < ?"));
    query.addBindValue(cutMs);
    if (!query.exec()) {
        *error = sqlError(query.lastError());
        return -1;
    }
    return query.numRowsAffected();
}

QList<JournalEntry> JournalDatabase::query(const Filter &filter, QString *error)
{
    // The time bounds always apply and include both ends. The other conditions are added only when
    // the filter sets them, with their values bound in the same order.
    QStringList conditions = { QStringLiteral("time_ms >= ?"), QStringLiteral("time_ms <= ?") };
    QVariantList values = { filter.fromMs, filter.toMs };
    if (filter.serialNumber >= 0) {
        conditions.append(QStringLiteral("module_serial = ?"));
        values.append(filter.serialNumber);
    }
    // Any channel from -1 up is matched as a value; a channel below -1 leaves the channel
    // unfiltered.
    if (filter.channel >= -1) {
        conditions.append(QStringLiteral("channel = ?"));
        values.append(filter.channel);
    }
    if (!filter.source.isEmpty()) {
        // A source begins with its kind ("profile" finds every profile file).
        conditions.append(QStringLiteral("substr(source, 1, ?) = ?"));
        // Compares the first N characters of the source, N being the filter's length, so profile
        // matches any source that starts with profile.
        values.append(int(filter.source.size()));
        values.append(filter.source);
    }
    QSqlQuery query(m_database);
    // Newest first. seq orders entries of the same millisecond as the database took them, and
    // limit caps the count.
    query.prepare(QStringLiteral("SELECT %1 FROM journal WHERE %2 ORDER BY time_ms DESC, seq DESC LIMIT ?")
                  .arg(QLatin1String(Columns), conditions.join(QStringLiteral(" AND "))));
    for (const QVariant &value : std::as_const(values))
        query.addBindValue(value);
    query.addBindValue(filter.limit);
    return entriesOf(query, error);
}

// Returns every row of each alarm that has an AlarmRaised row but no AlarmAcknowledged row, oldest
// first. For example, an alarm raised and then acknowledged is left out, while an alarm only
// raised comes back with all its rows.
QList<JournalEntry> JournalDatabase::unacknowledgedAlarmRows(QString *error)
{
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("SELECT %1 FROM journal WHERE alarm_id IN ("
                                 " SELECT alarm_id FROM journal WHERE kind = ? AND alarm_id NOT IN ("
                                 "  SELECT alarm_id FROM journal WHERE kind = ?)) ORDER BY time_ms, seq")
                  .arg(QLatin1String(Columns)));
    query.addBindValue(JournalEntry::kindName(JournalEntry::Kind::AlarmRaised));
    query.addBindValue(JournalEntry::kindName(JournalEntry::Kind::AlarmAcknowledged));
    return entriesOf(query, error);
}
