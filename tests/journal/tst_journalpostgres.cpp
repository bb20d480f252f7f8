// The shared journal on a real PostgreSQL server that the test starts (a
// private cluster on a free loopback port): its database and schema are made
// on first use, two writers share it, and entries written while the server
// is away are kept locally and sent once it is back, none lost and none twice.

#include "journal.h"
#include "journaldatabase.h"
#include "postgresserver.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString Database = QStringLiteral("hvjournal");

Journal::Settings sharedSettings(const QString &localPath, const PostgresServer &server, const QString &host)
{
    Journal::Settings settings;
    settings.local = JournalLocation::sqlite(localPath);
    settings.shared = true;
    QString error;
    if (!JournalLocation::parse(server.url(Database), &settings.sharedLocation, &error))
        qFatal("%s", qPrintable(error));
    settings.retryInterval = 200;
    settings.user = QStringLiteral("tester");
    settings.host = host;
    return settings;
}

void recordWrites(Journal &journal, const QString &source, int first, int count)
{
    for (int n = first; n < first + count; ++n) {
        JournalEntry entry;
        entry.source = source;
        entry.serialNumber = 480112;
        entry.address = QStringLiteral("VME BA 0x4000");
        entry.channel = n % 12;
        entry.quantity = QStringLiteral("voltage set");
        entry.value = double(n);
        entry.result = QStringLiteral("done");
        journal.record(entry);
    }
}

// Rows in the shared journal per host, and whether any id is there twice.
struct SharedRows
{
    QMap<QString, int> perHost;
    int total = 0;
    int distinct = 0;
    QSet<int> values;
};

SharedRows sharedRows(const PostgresServer &server)
{
    SharedRows rows;
    JournalDatabase database;
    QString error;
    JournalLocation location;
    JournalLocation::parse(server.url(Database), &location, &error);
    if (!database.open(location, &error))
        qFatal("%s", qPrintable(error));
    QSqlQuery query(database.connection());
    query.exec(QStringLiteral("SELECT host, COUNT(*) FROM journal GROUP BY host"));
    while (query.next())
        rows.perHost.insert(query.value(0).toString(), query.value(1).toInt());
    query.exec(QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT id) FROM journal"));
    query.next();
    rows.total = query.value(0).toInt();
    rows.distinct = query.value(1).toInt();
    query.exec(QStringLiteral("SELECT value FROM journal"));
    while (query.next())
        rows.values.insert(query.value(0).toInt());
    return rows;
}

} // namespace

class JournalPostgresTest : public QObject
{
    Q_OBJECT

private slots:
    void twoWritersShareOneJournal();
    void serverAwayLosesNoEntry();

private:
    QTemporaryDir m_folder;
};

void JournalPostgresTest::twoWritersShareOneJournal()
{
    PostgresServer server;
    if (!server.start())
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server can be run here: ") + server.errorString()));

    // Two PCs: each its own local file, one shared database, made on first use.
    Journal first(sharedSettings(m_folder.filePath(QStringLiteral("pc1.sqlite")), server, QStringLiteral("pc1")));
    Journal second(sharedSettings(m_folder.filePath(QStringLiteral("pc2.sqlite")), server, QStringLiteral("pc2")));
    for (int round = 0; round < 5; ++round) {
        recordWrites(first, QStringLiteral("operator"), round * 100, 100);
        recordWrites(second, QStringLiteral("script"), 1000 + round * 100, 100);
        QTest::qWait(50);
    }
    QVERIFY2(first.flushShared(30000), qPrintable(first.lastError()));
    QVERIFY2(second.flushShared(30000), qPrintable(second.lastError()));

    const SharedRows rows = sharedRows(server);
    QCOMPARE(rows.perHost.value(QStringLiteral("pc1")), 500);
    QCOMPARE(rows.perHost.value(QStringLiteral("pc2")), 500);
    QCOMPARE(rows.total, 1000);
    QCOMPARE(rows.distinct, 1000);

    // Either program reads the shared journal, the other's rows too.
    JournalDatabase::Filter filter;
    filter.source = QStringLiteral("script");
    QString error;
    QCOMPARE(first.query(filter, &error).size(), 500);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    JournalDatabase database;
    QVERIFY2(database.open(sharedSettings(QString(), server, QString()).sharedLocation, &error), qPrintable(error));
    QCOMPARE(database.storedSchemaVersion(), JournalDatabase::SchemaVersion);
}

void JournalPostgresTest::serverAwayLosesNoEntry()
{
    PostgresServer server;
    if (!server.start())
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server can be run here: ") + server.errorString()));

    const QString localPath = m_folder.filePath(QStringLiteral("away.sqlite"));
    Journal journal(sharedSettings(localPath, server, QStringLiteral("pc1")));
    QSignalSpy errors(&journal, &Journal::errorOccurred);
    recordWrites(journal, QStringLiteral("operator"), 0, 200);
    QVERIFY2(journal.flushShared(30000), qPrintable(journal.lastError()));

    QVERIFY2(server.stop(), qPrintable(server.errorString()));
    recordWrites(journal, QStringLiteral("operator"), 200, 300);
    // Kept in the local file while the server is away, and said so.
    QVERIFY(journal.flush());
    QVERIFY(!journal.flushShared(1000));
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 10000);
    QVERIFY(errors.last().first().toString().contains(QStringLiteral("kept locally")));

    QVERIFY2(server.start(), qPrintable(server.errorString()));
    recordWrites(journal, QStringLiteral("operator"), 500, 100);
    QVERIFY2(journal.flushShared(30000), qPrintable(journal.lastError()));

    const SharedRows rows = sharedRows(server);
    QCOMPARE(rows.total, 600);
    QCOMPARE(rows.distinct, 600);
    QCOMPARE(rows.values.size(), 600);
    QCOMPARE(*std::min_element(rows.values.cbegin(), rows.values.cend()), 0);
    QCOMPARE(*std::max_element(rows.values.cbegin(), rows.values.cend()), 599);

    // Sent twice (the program stopped between the send and its mark): stored once.
    JournalDatabase local;
    QString error;
    QVERIFY2(local.open(JournalLocation::sqlite(localPath), &error), qPrintable(error));
    QCOMPARE(local.outboxSize(), 0);
    QSqlQuery requeue(local.connection());
    QVERIFY(requeue.exec(QStringLiteral("INSERT INTO outbox (entry_id) SELECT id FROM journal")));
    local.close();
    recordWrites(journal, QStringLiteral("operator"), 600, 1);
    QVERIFY2(journal.flushShared(30000), qPrintable(journal.lastError()));
    const SharedRows again = sharedRows(server);
    QCOMPARE(again.total, 601);
    QCOMPARE(again.distinct, 601);
}

QTEST_GUILESS_MAIN(JournalPostgresTest)
#include "tst_journalpostgres.moc"
