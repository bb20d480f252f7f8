/*
 * Records journal entries from any thread into m_pending under m_lock. A thread started by the
 * constructor writes them to a local database every CommitInterval, or sooner when asked. When a
 * shared PostgreSQL journal is set, that thread also forwards the local outbox to it. It removes
 * entries older than the retention days from each open database and retries a database that failed
 * after retryInterval. flush() and flushShared() wait on counters this thread advances, the
 * destructor stops it after a last pass, and each distinct error is reported once through
 * errorOccurred.
 */
#include "journal.h"

#include "applicationsettings.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QSysInfo>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

namespace {

// Outbox entries sent to the shared database per round trip.
constexpr int ForwardBatch = 500;
constexpr qint64 RetentionInterval = 3600 * 1000;   // ms between two removals of old entries

QString resultName(ModuleWrite::Result result)
{
    // A value outside the listed cases gives an empty string.
    switch (result) {
    case ModuleWrite::Result::Done:
        return QStringLiteral("done");
    case ModuleWrite::Result::Refused:
        return QStringLiteral("refused");
    case ModuleWrite::Result::Failed:
        return QStringLiteral("failed");
    }
    return QString();
}

} // namespace

// warning must be non-null and gets one line per setting that is not used. A location that parses
// but is not PostgreSQL leaves the journal local only.
Journal::Settings Journal::fromApplicationSettings(QString *warning)
{
    Settings settings;
    settings.local = JournalLocation::sqlite(JournalLocation::defaultSqlitePath());
    const QSettings stored = ApplicationSettings::open();
    const QString shared = stored.value(QLatin1String(ApplicationSettings::JournalDatabase)).toString();
    if (!shared.trimmed().isEmpty()) {
        JournalLocation location;
        QString error;
        if (JournalLocation::parse(shared, &location, &error) && location.kind == JournalLocation::Kind::PostgreSQL) {
            settings.shared = true;
            settings.sharedLocation = location;
        } else {
            *warning = error;
        }
    }
    bool valid = false;
    // Any value that is not a whole number above 0 keeps DefaultRetentionDays and adds a line to
    // warning.
    const int days = stored.value(QLatin1String(ApplicationSettings::JournalRetentionDays), DefaultRetentionDays).toInt(&valid);
    if (valid && days > 0) {
        settings.retentionDays = days;
    } else {
        const QString problem = QStringLiteral("JournalRetentionDays must be a number of days above 0; %1 days are kept")
                .arg(DefaultRetentionDays);
        *warning = warning->isEmpty() ? problem : *warning + QLatin1Char('\n') + problem;
    }
    return settings;
}

QString Journal::loginName()
{
    // Takes the effective user's name from the password database; USER is read only when no entry
    // exists.
    if (const passwd *entry = getpwuid(geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

QString Journal::hostName()
{
    return QSysInfo::machineHostName();
}

Journal::Journal(const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    if (m_settings.user.isEmpty())
        m_settings.user = loginName();
    if (m_settings.host.isEmpty())
        m_settings.host = hostName();
    // The thread runs run() until the destructor sets m_stopping.
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName(QStringLiteral("journal"));
    m_thread->start();
}

Journal::~Journal()
{
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Waits for run() to finish its last pass, which writes what is still pending before the
    // thread ends.
    m_thread->wait();
    delete m_thread;
}

// Callable from any thread. Empty fields are filled before the lock is taken, and m_recorded
// counts every entry so flush() can tell when all of them are committed.
void Journal::record(JournalEntry entry)
{
    if (entry.id.isEmpty())
        entry.id = JournalEntry::newId();
    if (entry.timeMs == 0)
        entry.timeMs = QDateTime::currentMSecsSinceEpoch();
    if (entry.user.isEmpty())
        entry.user = m_settings.user;
    if (entry.host.isEmpty())
        entry.host = m_settings.host;
    const std::lock_guard<std::mutex> hold(m_lock);
    m_pending.append(std::move(entry));
    ++m_recorded;
}

void Journal::moduleWritten(const ModuleWrite &write)
{
    JournalEntry entry;
    entry.kind = JournalEntry::Kind::Write;
    entry.timeMs = write.timeMs;
    entry.source = write.source;
    entry.serialNumber = write.serialNumber;
    entry.address = write.address;
    entry.channel = write.channel;
    entry.quantity = write.quantity;
    entry.value = write.value;
    if (write.previousKnown)
        entry.previous = write.previous;
    entry.result = resultName(write.result);
    entry.text = write.text;
    record(std::move(entry));
}

// Waits until everything recorded so far is committed and m_passes has risen by at least two. The
// pass running at the call may have taken m_pending before the newest entries, so only the next
// one is sure to have started after them. Returns false on timeout.
bool Journal::flush(int timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_lock);
    const quint64 target = m_recorded;
    const quint64 pass = m_passes;
    m_flushRequested = true;
    m_wake.notify_all();
    return m_written.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_committed >= target && m_passes > pass + 1; });
}

// Waits until a completed forward to the shared database covers every entry recorded up to now.
bool Journal::flushShared(int timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_lock);
    const quint64 target = m_recorded;
    m_flushRequested = true;
    m_wake.notify_all();
    return m_written.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_sharedUpTo >= target; });
}

QString Journal::lastError() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_lastError;
}

// A message equal to the last one is not emitted again. forwardToShared clears m_lastError after a
// successful forward, so the same problem is announced again if it comes back. The signal is
// emitted outside the lock.
void Journal::report(const QString &message)
{
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_lastError == message)
            return;
        m_lastError = message;
    }
    emit errorOccurred(message);
}

void Journal::run()
{
    JournalDatabase local;
    JournalDatabase shared;
    qint64 nextLocalTry = 0;
    qint64 nextSharedTry = 0;
    qint64 nextRetention = 0;
    for (;;) {
        QList<JournalEntry> batch;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            // Wakes after CommitInterval ms, or at once for a flush or a stop. The whole pending
            // list is taken in one swap, so record() waits for the lock only briefly.
            m_wake.wait_for(hold, std::chrono::milliseconds(CommitInterval),
                            [this] { return m_stopping || m_flushRequested; });
            m_flushRequested = false;
            stopping = m_stopping;
            batch.swap(m_pending);
        }

        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // A database that failed is tried again only after retryInterval, not on every pass.
        if (!local.isOpen() && now >= nextLocalTry) {
            QString error;
            if (!local.open(m_settings.local, &error)) {
                report(QStringLiteral("The journal %1 cannot be opened: %2").arg(m_settings.local.describe(), error));
                nextLocalTry = now + m_settings.retryInterval;
            }
        }
        if (!batch.isEmpty()) {
            QString error;
            if (local.isOpen() && local.insert(batch, m_settings.shared, &error)) {
                const std::lock_guard<std::mutex> hold(m_lock);
                m_committed += quint64(batch.size());
            } else {
                if (local.isOpen()) {
                    report(QStringLiteral("The journal %1 cannot be written: %2").arg(m_settings.local.describe(), error));
                    local.close();
                    nextLocalTry = now + m_settings.retryInterval;
                }
                // Kept, in their order, for the next try.
                const std::lock_guard<std::mutex> hold(m_lock);
                // The failed batch goes ahead of entries recorded meanwhile, so the order of
                // record() calls is kept.
                m_pending = batch + m_pending;
            }
        }
        // Closing does not wait for a server that is away: its entries wait
        // in the outbox for the next start.
        if (local.isOpen() && m_settings.shared && (!stopping || shared.isOpen()))
            forwardToShared(local, shared, &nextSharedTry);
        // nextRetention starts at 0, so old entries are removed on the first pass with an open
        // local database, then once an hour.
        if (local.isOpen() && now >= nextRetention) {
            removeOld(local);
            if (shared.isOpen())
                removeOld(shared);
            nextRetention = now + RetentionInterval;
        }
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            // Counted even for an empty pass, since flush() waits on it.
            ++m_passes;
        }
        m_written.notify_all();

        if (stopping) {
            // While stopping, the loop runs again only if entries remain and the local database is
            // open; a failed write closes it, so the loop ends then.
            const std::lock_guard<std::mutex> hold(m_lock);
            // What could not be written now is lost only when the file cannot
            // be opened at all: said once more, with the count.
            if (m_pending.isEmpty() || !local.isOpen())
                break;
        }
    }
    // Whatever is still pending is lost and logged with its count.
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_pending.isEmpty())
        qWarning("Journal: %d entries could not be written to %s", int(m_pending.size()),
                 qPrintable(m_settings.local.describe()));
}

// Opens the shared database when due, then sends the outbox in batches of ForwardBatch until a
// batch comes back short. Any error is reported, ends the round and leaves the rest in the outbox.
void Journal::forwardToShared(JournalDatabase &local, JournalDatabase &shared, qint64 *nextTry)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!shared.isOpen()) {
        if (now < *nextTry)
            return;
        QString error;
        if (!shared.open(m_settings.sharedLocation, &error)) {
            report(QStringLiteral("The shared journal %1 does not answer (%2); entries are kept locally and sent "
                                  "when it is back.").arg(m_settings.sharedLocation.describe(), error));
            *nextTry = now + m_settings.retryInterval;
            return;
        }
    }
    quint64 committedBefore = 0;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        // m_committed is read before the outbox, so the m_sharedUpTo set at the end never counts
        // entries committed while forwarding.
        committedBefore = m_committed;
    }
    for (;;) {
        QString error;
        qint64 position = 0;
        const QList<JournalEntry> entries = local.outbox(ForwardBatch, &position, &error);
        if (!error.isEmpty()) {
            report(QStringLiteral("The journal's outbox cannot be read: %1").arg(error));
            return;
        }
        if (entries.isEmpty())
            break;
        if (!shared.insert(entries, false, &error)) {
            report(QStringLiteral("The shared journal %1 does not answer (%2); entries are kept locally and sent "
                                  "when it is back.").arg(m_settings.sharedLocation.describe(), error));
            shared.close();
            *nextTry = now + m_settings.retryInterval;
            return;
        }
        // Sent before marked: a stop in between sends them again, and the
        // shared database keeps the first copy.
        if (!local.removeFromOutbox(position, &error)) {
            report(QStringLiteral("The journal's outbox cannot be written: %1").arg(error));
            return;
        }
        // A short batch means the outbox is empty; 1200 waiting entries go as 500, 500 and 200.
        if (entries.size() < ForwardBatch)
            break;
    }
    const std::lock_guard<std::mutex> hold(m_lock);
    // Reached only when the outbox emptied without error. This also clears the last error, so
    // report() will announce the next problem.
    m_sharedUpTo = committedBefore;
    if (!m_lastError.isEmpty())
        m_lastError.clear();
}

void Journal::removeOld(JournalDatabase &database)
{
    // The cast to qint64 comes first, so the millisecond product cannot overflow int: 30 days is
    // 2,592,000,000 ms.
    const qint64 cut = QDateTime::currentMSecsSinceEpoch() - qint64(m_settings.retentionDays) * 24 * 3600 * 1000;
    QString error;
    // A negative count means the removal failed.
    if (database.removeOlderThan(cut, &error) < 0)
        report(QStringLiteral("Old entries of the journal %1 cannot be removed: %2")
               .arg(database.location().describe(), error));
}

// Opens a fresh connection for each call instead of using the writer thread's. The shared journal
// answers when it is set and opens; otherwise the local file does, and a shared opening error is
// cleared once the local one opens.
QList<JournalEntry> Journal::query(const JournalDatabase::Filter &filter, QString *error) const
{
    if (m_settings.shared) {
        JournalDatabase shared;
        if (shared.open(m_settings.sharedLocation, error))
            return shared.query(filter, error);
    }
    JournalDatabase local;
    if (!local.open(m_settings.local, error))
        return {};
    error->clear();
    return local.query(filter, error);
}

// Reads from the local database only, as AlarmList::restore() uses it.
QList<JournalEntry> Journal::unacknowledgedAlarmRows(QString *error) const
{
    JournalDatabase local;
    if (!local.open(m_settings.local, error))
        return {};
    return local.unacknowledgedAlarmRows(error);
}
