// The shared journal on a real PostgreSQL server that the test starts (a
// private cluster on a free loopback port): its database and schema are made
// on first use, two writers share it, and entries written while the server
// is away are kept locally and sent once it is back, none lost and none twice.

#include "journal.h"
#include "journaldatabase.h"
#include "postgresserver.h"

#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <cstring>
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

// One of the two programs of the sharing test: journals count entries in
// small bursts through its own local file, and ends once the shared database
// holds them all (exit code 0).
int sharedWriter(const QString &localPath, const QString &url, const QString &host, int count)
{
    int argc = 1;
    char name[] = "shared-writer";
    char *argv[] = { name, nullptr };
    QCoreApplication application(argc, argv);
    Journal::Settings settings;
    settings.local = JournalLocation::sqlite(localPath);
    settings.shared = true;
    QString error;
    if (!JournalLocation::parse(url, &settings.sharedLocation, &error))
        return 2;
    settings.retryInterval = 200;
    settings.user = QStringLiteral("tester");
    settings.host = host;
    Journal journal(settings);
    for (int first = 0; first < count; first += 20) {
        recordWrites(journal, QStringLiteral("operator"), first, qMin(20, count - first));
        QThread::msleep(5);
    }
    return journal.flushShared(60000) ? 0 : 1;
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

    // Two programs on two PCs: each its own local file, one shared database,
    // made (with its schema) by whichever comes first.
    QList<std::shared_ptr<QProcess>> programs;
    for (const QString &host : { QStringLiteral("pc1"), QStringLiteral("pc2") }) {
        auto program = std::make_shared<QProcess>();
        program->setProcessChannelMode(QProcess::ForwardedChannels);
        program->start(QCoreApplication::applicationFilePath(),
                       { QStringLiteral("--shared-writer"), m_folder.filePath(host + QStringLiteral(".sqlite")),
                         server.url(Database), host, QStringLiteral("500") });
        programs.append(program);
    }
    for (const auto &program : std::as_const(programs)) {
        QVERIFY(program->waitForFinished(90000));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
    }

    const SharedRows rows = sharedRows(server);
    QCOMPARE(rows.perHost.value(QStringLiteral("pc1")), 500);
    QCOMPARE(rows.perHost.value(QStringLiteral("pc2")), 500);
    QCOMPARE(rows.total, 1000);
    QCOMPARE(rows.distinct, 1000);

    // A third program reads the shared journal: both PCs' rows.
    Journal reader(sharedSettings(m_folder.filePath(QStringLiteral("pc3.sqlite")), server, QStringLiteral("pc3")));
    JournalDatabase::Filter filter;
    QString error;
    QCOMPARE(reader.query(filter, &error).size(), 1000);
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

int main(int argc, char *argv[])
{
    // The private server speaks plain TCP on the loopback: libpq need not try
    // Kerberos or TLS first (the writer programs inherit this).
    qputenv("PGGSSENCMODE", "disable");
    qputenv("PGSSLMODE", "disable");
    if (argc == 6 && std::strcmp(argv[1], "--shared-writer") == 0)
        return sharedWriter(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                            QString::fromLocal8Bit(argv[4]), std::atoi(argv[5]));
    QCoreApplication application(argc, argv);
    JournalPostgresTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_journalpostgres.moc"
