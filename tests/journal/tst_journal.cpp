// The journal's storage on SQLite: where it lies, its schema version, what is
// stored and found again, retention, the CSV export, the alarm list's rules,
// and a program killed while journaling.

#include "alarmlist.h"
#include "applicationsettings.h"
#include "journal.h"
#include "journalcsv.h"
#include "journaldatabase.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <thread>
#include <cstring>

namespace {

constexpr qint64 Day = 24 * 3600 * 1000;

JournalEntry writeEntry(const QString &source, int serial, int channel, double value, qint64 timeMs = 0)
{
    JournalEntry entry;
    entry.id = JournalEntry::newId();
    entry.timeMs = timeMs ? timeMs : QDateTime::currentMSecsSinceEpoch();
    entry.source = source;
    entry.serialNumber = serial;
    entry.address = QStringLiteral("VME BA 0x4000");
    entry.channel = channel;
    entry.quantity = QStringLiteral("voltage set");
    entry.value = value;
    entry.result = QStringLiteral("done");
    return entry;
}

Journal::Settings localSettings(const QString &path)
{
    Journal::Settings settings;
    settings.local = JournalLocation::sqlite(path);
    settings.user = QStringLiteral("tester");
    settings.host = QStringLiteral("bench");
    return settings;
}

Session::ModuleFaults moduleFaults(const QString &address, QList<Session::FaultReport> faults)
{
    Session::ModuleFaults module;
    module.address = address;
    module.serialNumber = 4711;
    module.faults = std::move(faults);
    return module;
}

// The child of the crash test: journals one entry per millisecond and notes
// each one's number and time in the progress file after recording it.
int journalChild(const char *databasePath, const char *progressPath)
{
    int argc = 1;
    char name[] = "journal-child";
    char *argv[] = { name, nullptr };
    QCoreApplication application(argc, argv);
    Journal journal(localSettings(QString::fromLocal8Bit(databasePath)));
    QFile progress(QString::fromLocal8Bit(progressPath));
    if (!progress.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return 2;
    QElapsedTimer clock;
    clock.start();
    for (qint64 n = 0;; ++n) {
        while (clock.elapsed() < n)
            QThread::usleep(200);
        JournalEntry entry = writeEntry(QStringLiteral("child"), 1, int(n % 12), double(n));
        entry.id = QStringLiteral("child-%1").arg(n);
        journal.record(entry);
        progress.write(QStringLiteral("%1 %2\n").arg(n).arg(entry.timeMs).toLatin1());
    }
}

} // namespace

class JournalTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void location_data();
    void location();
    void settingsChooseTheJournal();
    void writeOriginScopes();
    void schemaVersion();
    void storedOnceAndFound_data();
    void storedOnceAndFound();
    void retentionRemovesOldEntries();
    void csvQuotesEveryField();
    void alarmStaysUntilAcknowledgedAndCleared();
    void unacknowledgedAlarmsComeBack();
    void killedWhileJournalingLosesAtMostTheLastSecond();

private:
    QTemporaryDir m_folder;
};

void JournalTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.filePath(QStringLiteral("data"))));
}

void JournalTest::location_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("described");   // or a part of the error

    QTest::newRow("empty: the user's data folder") << QString() << true
            << m_folder.filePath(QStringLiteral("data/Orvotronik/journal.sqlite"));
    QTest::newRow("PostgreSQL") << QStringLiteral("postgresql://hv@lab-db:5433/journal") << true
            << QStringLiteral("postgresql://hv@lab-db:5433/journal");
    QTest::newRow("default port") << QStringLiteral("postgresql://hv@lab-db/journal") << true
            << QStringLiteral("postgresql://hv@lab-db:5432/journal");
    QTest::newRow("password in the settings") << QStringLiteral("postgresql://hv:secret@lab-db:5433/journal")
            << false << QStringLiteral("~/.pgpass");
    QTest::newRow("no database") << QStringLiteral("postgresql://hv@lab-db:5433/") << false
            << QStringLiteral("must name a host and a database");
    QTest::newRow("another scheme") << QStringLiteral("mysql://hv@lab-db/journal") << false
            << QStringLiteral("postgresql://USER@HOST:PORT/DATABASE");
}

void JournalTest::location()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, described);
    JournalLocation location;
    QString error;
    QCOMPARE(JournalLocation::parse(text, &location, &error), valid);
    if (valid) {
        QCOMPARE(location.describe(), described);
    } else {
        QVERIFY2(error.contains(described), qPrintable(error));
        QVERIFY(!error.contains(QStringLiteral("secret")));
    }
}

void JournalTest::settingsChooseTheJournal()
{
    const QString folder = m_folder.filePath(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    QSettings stored = ApplicationSettings::open();
    QString warning;

    Journal::Settings settings = Journal::fromApplicationSettings(&warning);
    QVERIFY(warning.isEmpty());
    QVERIFY(!settings.shared);
    QCOMPARE(settings.local.path, m_folder.filePath(QStringLiteral("data/Orvotronik/journal.sqlite")));
    QCOMPARE(settings.retentionDays, 365);

    stored.setValue(QStringLiteral("JournalDatabase"), QStringLiteral("postgresql://hv@lab-db:5433/journal"));
    stored.setValue(QStringLiteral("JournalRetentionDays"), 30);
    stored.sync();
    settings = Journal::fromApplicationSettings(&warning);
    QVERIFY(warning.isEmpty());
    QVERIFY(settings.shared);
    QCOMPARE(settings.sharedLocation.describe(), QStringLiteral("postgresql://hv@lab-db:5433/journal"));
    QCOMPARE(settings.retentionDays, 30);

    // A password in the settings: refused, and the journal stays local.
    stored.setValue(QStringLiteral("JournalDatabase"), QStringLiteral("postgresql://hv:secret@lab-db/journal"));
    stored.setValue(QStringLiteral("JournalRetentionDays"), QStringLiteral("forever"));
    stored.sync();
    settings = Journal::fromApplicationSettings(&warning);
    QVERIFY(!settings.shared);
    QCOMPARE(settings.retentionDays, 365);
    QVERIFY(!warning.isEmpty());
    stored.clear();
}

// The source of a write is the innermost scope of the thread that makes it;
// while a procedure waits (a pause), writes are the operator's again.
void JournalTest::writeOriginScopes()
{
    QCOMPARE(WriteOrigin::current(), QStringLiteral("operator"));
    {
        const WriteOrigin profile(WriteOrigin::profileSource(QStringLiteral("a.prf")));
        QCOMPARE(WriteOrigin::current(), QStringLiteral("profile a.prf"));
        QString otherThread;
        std::thread([&] { otherThread = WriteOrigin::current(); }).join();
        QCOMPARE(otherThread, QStringLiteral("operator"));
        {
            const WriteOrigin::Pause waiting;
            QCOMPARE(WriteOrigin::current(), QStringLiteral("operator"));
            const WriteOrigin stepping(WriteOrigin::steppingSource());
            QCOMPARE(WriteOrigin::current(), QStringLiteral("stepping"));
        }
        QCOMPARE(WriteOrigin::current(), QStringLiteral("profile a.prf"));
        const WriteOrigin remote(WriteOrigin::remoteClientSource(QStringLiteral("17")));
        QCOMPARE(WriteOrigin::current(), QStringLiteral("remote client 17"));
    }
    QCOMPARE(WriteOrigin::current(), QStringLiteral("operator"));
}

void JournalTest::schemaVersion()
{
    const QString path = m_folder.filePath(QStringLiteral("schema.sqlite"));
    QString error;
    {
        JournalDatabase database;
        QVERIFY2(database.open(JournalLocation::sqlite(path), &error), qPrintable(error));
        QCOMPARE(database.storedSchemaVersion(), JournalDatabase::SchemaVersion);
        QSqlQuery mode(database.connection());
        QVERIFY(mode.exec(QStringLiteral("PRAGMA journal_mode")) && mode.next());
        QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
    }
    {
        // Opened again: the schema is there once, and a later version's file is left alone.
        JournalDatabase database;
        QVERIFY2(database.open(JournalLocation::sqlite(path), &error), qPrintable(error));
        QSqlQuery rows(database.connection());
        QVERIFY(rows.exec(QStringLiteral("SELECT COUNT(*) FROM schema_version")) && rows.next());
        QCOMPARE(rows.value(0).toInt(), 1);
        QVERIFY(rows.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (2)")));
    }
    JournalDatabase database;
    QVERIFY(!database.open(JournalLocation::sqlite(path), &error));
    QVERIFY2(error.contains(QStringLiteral("newer than this program")), qPrintable(error));
}

void JournalTest::storedOnceAndFound_data()
{
    QTest::addColumn<int>("serial");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("fromEntry");   // time range: from this entry's time on
    QTest::addColumn<QList<int>>("expected");   // entry numbers, newest first

    QTest::newRow("everything") << -1 << -2 << QString() << 0 << QList<int>{ 4, 3, 2, 1, 0 };
    QTest::newRow("one module") << 480245 << -2 << QString() << 0 << QList<int>{ 4, 2 };
    QTest::newRow("one channel") << -1 << 3 << QString() << 0 << QList<int>{ 3, 1 };
    QTest::newRow("the module itself") << -1 << -1 << QString() << 0 << QList<int>{ 4 };
    QTest::newRow("one source") << -1 << -2 << QStringLiteral("script") << 0 << QList<int>{ 3, 2 };
    QTest::newRow("time range") << -1 << -2 << QString() << 2 << QList<int>{ 4, 3, 2 };
    QTest::newRow("all at once") << 480112 << 3 << QStringLiteral("script") << 1 << QList<int>{ 3 };
}

void JournalTest::storedOnceAndFound()
{
    QFETCH(int, serial);
    QFETCH(int, channel);
    QFETCH(QString, source);
    QFETCH(int, fromEntry);
    QFETCH(QList<int>, expected);

    const QString path = m_folder.filePath(QStringLiteral("found-%1.sqlite").arg(QTest::currentDataTag()));
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - 10000;
    const QList<JournalEntry> entries = {
        writeEntry(QStringLiteral("operator"), 480112, 0, 100, start),
        writeEntry(QStringLiteral("operator"), 480112, 3, 200.5, start + 1000),
        writeEntry(QStringLiteral("script"), 480245, 0, 300, start + 2000),
        writeEntry(QStringLiteral("script"), 480112, 3, 400, start + 3000),
        writeEntry(QStringLiteral("profile a.prf"), 480245, -1, 500, start + 4000),
    };
    {
        Journal journal(localSettings(path));
        for (const JournalEntry &entry : entries)
            journal.record(entry);
        // The same entry again (sent twice): stored once.
        journal.record(entries.at(2));
        QVERIFY(journal.flush());
    }

    Journal journal(localSettings(path));
    JournalDatabase::Filter filter;
    filter.serialNumber = serial;
    filter.channel = channel;
    filter.source = source;
    filter.fromMs = entries.at(fromEntry).timeMs;
    QString error;
    const QList<JournalEntry> found = journal.query(filter, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QList<int> numbers;
    for (const JournalEntry &entry : found) {
        for (int i = 0; i < entries.size(); ++i) {
            if (entries.at(i).id == entry.id)
                numbers.append(i);
        }
    }
    QCOMPARE(numbers, expected);
    for (const JournalEntry &entry : found) {
        QCOMPARE(entry.user, QStringLiteral("tester"));
        QCOMPARE(entry.host, QStringLiteral("bench"));
        QVERIFY(entry.previous.isNull());
    }
    QCOMPARE(found.first().value.toDouble(), entries.at(expected.first()).value.toDouble());
    QCOMPARE(found.first().timeMs, entries.at(expected.first()).timeMs);
}

void JournalTest::retentionRemovesOldEntries()
{
    const QString path = m_folder.filePath(QStringLiteral("retention.sqlite"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const JournalEntry old = writeEntry(QStringLiteral("operator"), 1, 0, 1, now - 400 * Day);
    const JournalEntry recent = writeEntry(QStringLiteral("operator"), 1, 0, 2, now - 300 * Day);
    {
        JournalDatabase database;
        QString error;
        QVERIFY2(database.open(JournalLocation::sqlite(path), &error), qPrintable(error));
        QVERIFY2(database.insert({ old, recent }, false, &error), qPrintable(error));
    }
    Journal journal(localSettings(path));   // one year by default
    QVERIFY(journal.flush());
    QString error;
    const QList<JournalEntry> kept = journal.query({}, &error);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().id, recent.id);
}

void JournalTest::csvQuotesEveryField()
{
    JournalEntry entry = writeEntry(QStringLiteral("profile \"lab, 3\".prf"), 480112, 2, 1234.5, 86400000);
    entry.text = QStringLiteral("line one\nline two");
    entry.previous = 1000.0;
    entry.id = QStringLiteral("e1");
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(JournalCsv::write(buffer, { entry }));
    const QString text = QString::fromUtf8(buffer.data());
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 3);   // header, the entry, and nothing after the last CR LF
    QVERIFY(lines.at(0).startsWith(QStringLiteral("\"time (UTC)\",\"kind\",\"source\"")));
    QCOMPARE(lines.at(1), QStringLiteral("\"1970-01-02T00:00:00.000Z\",\"write\",\"profile \"\"lab, 3\"\".prf\","
                                         "\"\",\"\",\"480112\",\"VME BA 0x4000\",\"2\",\"voltage set\","
                                         "\"1234.5\",\"1000\",\"done\",\"line one\nline two\",\"\",\"e1\""));
    QCOMPARE(lines.at(2), QString());
}

void JournalTest::alarmStaysUntilAcknowledgedAndCleared()
{
    Journal journal(localSettings(m_folder.filePath(QStringLiteral("alarms.sqlite"))));
    AlarmList alarms(&journal);
    QSignalSpy changed(&alarms, &AlarmList::changed);
    const QString a = QStringLiteral("VME BA 0x4000");
    const QString b = QStringLiteral("VME BA 0x8000");

    alarms.supervise({ moduleFaults(a, { { Session::Fault::Trip, { 1, 4 } } }), moduleFaults(b, {}) });
    QCOMPARE(alarms.alarms().size(), 2);
    QCOMPARE(changed.size(), 1);
    // The same faults again change nothing.
    alarms.supervise({ moduleFaults(a, { { Session::Fault::Trip, { 1, 4 } } }) });
    QCOMPARE(changed.size(), 1);

    // Acknowledged while active: it stays (no longer counted) until it clears.
    const QString channel4 = alarms.alarms().at(0).channel == 4 ? alarms.alarms().at(0).id : alarms.alarms().at(1).id;
    QVERIFY(alarms.acknowledge(channel4));
    QVERIFY(!alarms.acknowledge(channel4));
    QCOMPARE(alarms.alarms().size(), 2);
    QCOMPARE(alarms.unacknowledgedCount(), 1);

    // A module that stops answering keeps its channel alarms: nothing was read.
    alarms.supervise({ moduleFaults(a, { { Session::Fault::NotConnected, {} } }) });
    QCOMPARE(alarms.alarms().size(), 3);
    QCOMPARE(alarms.alarms().first().text, QStringLiteral("Not connected"));
    QCOMPARE(alarms.unacknowledgedCount(), 2);

    // Back, and well: channel 4 (acknowledged) leaves; channel 1 and the
    // connection alarm stay, cleared, until acknowledged.
    alarms.supervise({ moduleFaults(a, {}) });
    QCOMPARE(alarms.alarms().size(), 2);
    for (const Alarm &alarm : alarms.alarms())
        QVERIFY(!alarm.active() && !alarm.acknowledged());
    QCOMPARE(alarms.acknowledgeAll(), 2);
    QCOMPARE(alarms.alarms().size(), 0);
    QCOMPARE(alarms.unacknowledgedCount(), 0);
}

void JournalTest::unacknowledgedAlarmsComeBack()
{
    const QString path = m_folder.filePath(QStringLiteral("restore.sqlite"));
    const QString a = QStringLiteral("VME BA 0x4000");
    QString acknowledged;
    {
        Journal journal(localSettings(path));
        AlarmList alarms(&journal);
        alarms.supervise({ moduleFaults(a, { { Session::Fault::Trip, { 1 } }, { Session::Fault::Supply, {} } }) });
        alarms.supervise({ moduleFaults(a, { { Session::Fault::Supply, {} } }) });
        for (const Alarm &alarm : alarms.alarms()) {
            if (alarm.fault == QLatin1String("supply"))
                acknowledged = alarm.id;
        }
        QVERIFY(alarms.acknowledge(acknowledged));
        QVERIFY(journal.flush());
    }
    Journal journal(localSettings(path));
    AlarmList alarms(&journal);
    alarms.restore();
    QCOMPARE(alarms.alarms().size(), 1);
    const Alarm trip = alarms.alarms().first();
    QCOMPARE(trip.fault, QStringLiteral("trip"));
    QCOMPARE(trip.channel, 1);
    QCOMPARE(trip.serialNumber, 4711);
    QVERIFY(!trip.active());
    QVERIFY(!trip.acknowledged());
}

void JournalTest::killedWhileJournalingLosesAtMostTheLastSecond()
{
    const QString path = m_folder.filePath(QStringLiteral("killed.sqlite"));
    const QString progressPath = m_folder.filePath(QStringLiteral("killed.progress"));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--journal-child"), path, progressPath });
    QVERIFY(child.waitForStarted());
    // About 19 characters a line, one line a millisecond: 2.5 s of entries.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(progressPath).size() > 2500 * 19, 30000);
    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QFile progress(progressPath);
    QVERIFY(progress.open(QIODevice::ReadOnly));
    QList<qint64> due;
    int recorded = 0;
    for (const QByteArray &line : progress.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        ++recorded;
        if (parts.at(1).toLongLong() < killedAt - 1000)
            due.append(parts.at(0).toLongLong());
    }
    QVERIFY2(recorded > 1500, qPrintable(QString::number(recorded)));
    QVERIFY(!due.isEmpty());

    JournalDatabase database;
    QString error;
    QVERIFY2(database.open(JournalLocation::sqlite(path), &error), qPrintable(error));
    QSqlQuery check(database.connection());
    QVERIFY(check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next());
    QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
    QSet<qint64> stored;
    QVERIFY(check.exec(QStringLiteral("SELECT value FROM journal WHERE source = 'child'")));
    while (check.next())
        stored.insert(check.value(0).toLongLong());
    int missing = 0;
    for (qint64 n : std::as_const(due))
        missing += stored.contains(n) ? 0 : 1;
    QVERIFY2(missing == 0, qPrintable(QStringLiteral("%1 of %2 entries recorded more than a second before the kill "
                                                     "are missing (%3 stored)").arg(missing).arg(due.size())
                                      .arg(stored.size())));
}

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--journal-child") == 0)
        return journalChild(argv[2], argv[3]);
    QCoreApplication application(argc, argv);
    JournalTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
