// The journal on the real back-end against a private crate simulator: every
// kind of write leaves exactly its entries (source, channel, quantity, value in
// volts, the value read before, the result), and supervision's faults become
// alarms that stay until acknowledged. The journal is a SQLite file in a
// temporary data folder.

#include "alarmlist.h"
#include "journal.h"
#include "moduleprofile.h"
#include "profilewriter.h"
#include "scriptthread.h"
#include "session.h"
#include "simulatorfixture.h"

#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// The first module's channel count: init reads this many channels, and the profile test expects
// exactly this many voltage-set entries, one per channel.
constexpr quint32 FirstModuleChannels = 12;

// Blocks the caller for the given time while a local event loop keeps delivering the thread's
// timers and queued signals. The profile writer gets it as its wait hook, so the session and
// journal keep running during the writer's pauses.
void waitWithEvents(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// What a test compares of a write entry.
struct Written
{
    QString source;
    int channel;
    QString quantity;
    // Compared with a tolerance in operator==, not exactly: the module may hand back a float that
    // differs slightly from the double asked for.
    double value;
    QString result;
    QString text;
};

// Every field must match exactly except value. Value may differ by at most 1e-6 times the larger
// of 1 and |a.value|: for 260.5 that allows 2.605e-4, and below 1 it allows an absolute 1e-6. This
// operator lets QCOMPARE compare whole QList<Written> lists.
bool operator==(const Written &a, const Written &b)
{
    return a.source == b.source && a.channel == b.channel && a.quantity == b.quantity
            && qAbs(a.value - b.value) <= 1e-6 * qMax(1.0, qAbs(a.value)) && a.result == b.result && a.text == b.text;
}

// QTest calls this to print both sides when a QCOMPARE of Written values fails, for example
// (script, ch 7, voltage set = 250, done, ""). The buffer comes from QTest::toString, which the
// test library frees.
char *toString(const Written &w)
{
    return QTest::toString(QStringLiteral("(%1, ch %2, %3 = %4, %5, \"%6\")")
                           .arg(w.source).arg(w.channel).arg(w.quantity).arg(w.value).arg(w.result, w.text));
}

} // namespace

// init gives each test a fresh simulator, journal and session, and cleanup destroys them. m_mark,
// taken at the end of init, keeps the setup's own activity out of every query.
class JournalWritesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void operatorSetValueAndRefusal();
    void offAndFailedWrite();
    void profileWrite();
    void scriptWrite();
    void tripBecomesAlarmUntilAcknowledged();

private:
    // The write entries since the mark, oldest first.
    QList<JournalEntry> writesSinceMark();
    QList<Written> writtenSinceMark();
    // Stores the current wall-clock time in milliseconds; later queries use it as their lower
    // bound.
    void mark() { m_mark = QDateTime::currentMSecsSinceEpoch(); }

    QTemporaryDir m_folder;
    std::unique_ptr<SimulatedCrate> m_crate;
    std::unique_ptr<Journal> m_journal;
    std::unique_ptr<Session> m_session;
    qint64 m_mark = 0;
};

// Sends the XDG config and data homes and the QSettings user path into the temporary folder. The
// default SQLite journal path then falls inside that folder, which init checks, and no test
// touches the user's real files.
void JournalWritesTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.filePath(QStringLiteral("data"))));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_folder.filePath(QStringLiteral("config")));
}

void JournalWritesTest::init()
{
    // A new simulator per test, so trips, bus failures and set values from one test never carry
    // into the next.
    m_crate = std::make_unique<SimulatedCrate>();
    QVERIFY2(m_crate->isRunning(), qPrintable(m_crate->errorString()));
    QVERIFY(m_crate->control({ QStringLiteral("noise"), QStringLiteral("off") }));
    Journal::Settings settings;
    // Only a local file is set, with no shared location, so every entry stays in this test's
    // SQLite journal.
    settings.local = JournalLocation::sqlite(JournalLocation::defaultSqlitePath());
    QVERIFY(settings.local.path.startsWith(m_folder.path()));
    settings.user = QStringLiteral("operator-a");
    settings.host = QStringLiteral("pc-17");
    m_journal = std::make_unique<Journal>(settings);
    m_session = std::make_unique<Session>();
    // The observer is set before open, so every module write the session makes is reported to the
    // journal.
    m_session->setWriteObserver(m_journal.get());
    QVERIFY(m_session->open());
    QCOMPARE(m_session->modules().size(), 3);
    // The serial number and the values the program knows, as the refresh reads them.
    m_session->onCurrentModule([](BaseModule &module) {
        module.serialNumber();
        for (int channel = 0; channel < int(FirstModuleChannels); ++channel) {
            module.channelVoltageSet(channel);
            module.channelControl(channel);
        }
    });
    // Taken after the setup reads, so the queries that follow see only the writes each test makes
    // itself.
    mark();
}

void JournalWritesTest::cleanup()
{
    // Reset in reverse dependency order: the session holds a raw pointer to the journal as its
    // write observer, so it goes first, and the crate it talks to goes last.
    m_session.reset();
    m_journal.reset();
    m_crate.reset();
}

QList<JournalEntry> JournalWritesTest::writesSinceMark()
{
    // QVERIFY returns from the enclosing function on failure, which only works in a void function.
    // The immediately called lambda records the failure and lets this list-returning method go on.
    [&] { QVERIFY(m_journal->flush()); }();
    JournalDatabase::Filter filter;
    filter.fromMs = m_mark;
    QString error;
    // The flush before the query is needed because recorded entries may still be buffered and not
    // yet in the file.
    QList<JournalEntry> entries = m_journal->query(filter, &error);
    [&] { QVERIFY2(error.isEmpty(), qPrintable(error)); }();
    QList<JournalEntry> writes;
    // The query result is walked from its end, so the list comes out in the reverse of the query's
    // order. Only write entries are kept; alarm entries and any other kinds are dropped.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (it->kind == JournalEntry::Kind::Write)
            writes.append(*it);
    }
    return writes;
}

QList<Written> JournalWritesTest::writtenSinceMark()
{
    QList<Written> written;
    for (const JournalEntry &entry : writesSinceMark())
        written.append({ entry.source, entry.channel, entry.quantity, entry.value.toDouble(), entry.result, entry.text });
    return written;
}

void JournalWritesTest::operatorSetValueAndRefusal()
{
    // An empty result means the write was accepted; the next line expects a non-empty result for
    // the refusal.
    QVERIFY(m_session->setChannelsValue(Session::Quantity::Voltage, { 3 }, 100.0).isEmpty());
    // A value beyond the channel's 3000 V is refused and written nowhere.
    QVERIFY(!m_session->setChannelsValue(Session::Quantity::Voltage, { 4 }, 3500.0).isEmpty());

    const QList<JournalEntry> writes = writesSinceMark();
    // Two entries: the refused write is journaled too, with result "refused", even though nothing
    // reached the module.
    QCOMPARE(writes.size(), 2);
    const JournalEntry &set = writes.at(0);
    QCOMPARE(set.source, QStringLiteral("operator"));
    QCOMPARE(set.serialNumber, 480112);
    QCOMPARE(set.address, QStringLiteral("VME BA 0x4000"));
    QCOMPARE(set.channel, 3);
    QCOMPARE(set.quantity, QStringLiteral("voltage set"));
    QCOMPARE(set.value.toDouble(), 100.0);
    // The default crate starts with its set values at 0: what the program read.
    QVERIFY(!set.previous.isNull());
    QCOMPARE(set.previous.toDouble(), 0.0);
    QCOMPARE(set.result, QStringLiteral("done"));
    QCOMPARE(set.user, QStringLiteral("operator-a"));
    QCOMPARE(set.host, QStringLiteral("pc-17"));

    const JournalEntry &refused = writes.at(1);
    QCOMPARE(refused.channel, 4);
    QCOMPARE(refused.value.toDouble(), 3500.0);
    QCOMPARE(refused.result, QStringLiteral("refused"));
    QVERIFY(refused.text.contains(QStringLiteral("Nothing was written")));

    // The next write's value before is the one read after the first.
    m_session->onCurrentModule([](BaseModule &module) { module.channelVoltageSet(3); });
    // Marked again, so only the 150 V write is seen, and its value before must be the 100 V read
    // back after the first write.
    mark();
    QVERIFY(m_session->setChannelsValue(Session::Quantity::Voltage, { 3 }, 150.0).isEmpty());
    const QList<JournalEntry> second = writesSinceMark();
    QCOMPARE(second.size(), 1);
    QCOMPARE(second.first().previous.toDouble(), 100.0);
}

void JournalWritesTest::offAndFailedWrite()
{
    BaseModule *module = m_session->currentModule();
    // The mask 1u << 2 selects channel 2, the channel the lambda switches on; the journal reports
    // it as channel 2.
    QVERIFY(m_session->command(module, QStringLiteral("On"), 1u << 2,
                               [](BaseModule &target) { target.setChannelOn(2); }));
    m_session->switchOff(module, SwitchOffCheck::Kind::Off, QStringLiteral("Off"), 1u << 2);
    // The bus fails the next cycle: the read a read-modify-write builds on.
    QVERIFY(m_crate->control({ QStringLiteral("fail"), QStringLiteral("1") }));
    // The command returns false because the bus fails, but it is still journaled, with result
    // "failed" and value 0.
    QVERIFY(!m_session->command(module, QStringLiteral("On"), 1u << 5,
                                [](BaseModule &target) { target.setChannelOn(5); }));

    const QList<Written> expected = {
        { QStringLiteral("operator"), 2, QStringLiteral("control"), 0x0008, QStringLiteral("done"), QStringLiteral("On") },
        { QStringLiteral("operator"), 2, QStringLiteral("control"), 0x0000, QStringLiteral("done"), QStringLiteral("Off") },
        { QStringLiteral("operator"), 5, QStringLiteral("control"), 0, QStringLiteral("failed"), QStringLiteral("On") },
    };
    QCOMPARE(writtenSinceMark(), expected);
    // The control word before the On was read (Off); the one of the failed
    // write was not: its read failed, and no value stands in for it.
    const QList<JournalEntry> writes = writesSinceMark();
    QCOMPARE(writes.first().previous, QVariant(0.0));
    QVERIFY(writes.last().previous.isNull());
}

void JournalWritesTest::profileWrite()
{
    BaseModule *module = m_session->currentModule();
    ModuleProfile profile;
    // The profile is taken from the module through the session's own access, so it starts from the
    // values the module holds.
    m_session->onModule(module, [&](BaseModule &target) { profile = ModuleProfile::fromModule(&target); });
    // Only channels 0 and 11 change; every other channel keeps the value read, which is 0 on the
    // default crate.
    profile.channels[0].voltageSet = 1200.0f;
    profile.channels[11].voltageSet = 800.0f;

    ProfileWriter::Hooks hooks;
    hooks.wait = waitWithEvents;
    hooks.access = &m_session->moduleAccess();
    hooks.inform = [](const QString &) {};
    // Answering no to every retry question makes any failure end the run, so the run returns
    // Written only if every write went through.
    hooks.askTryAgain = [](const QString &) { return false; };
    // A comma and quotes in the name check that the source text is "profile " followed by the file
    // name unchanged.
    hooks.fileName = QStringLiteral("lab, \"A\".prf");
    ProfileWriter writer(module, profile, hooks);
    QCOMPARE(writer.run(), ProfileWriter::Outcome::Written);

    const QList<JournalEntry> writes = writesSinceMark();
    QVERIFY(!writes.isEmpty());
    QMap<int, double> voltageSets;
    for (const JournalEntry &entry : writes) {
        QCOMPARE(entry.source, QStringLiteral("profile lab, \"A\".prf"));
        QCOMPARE(entry.result, QStringLiteral("done"));
        if (entry.quantity == QLatin1String("voltage set")) {
            QVERIFY2(!voltageSets.contains(entry.channel), "one voltage set per channel");
            voltageSets.insert(entry.channel, entry.value.toDouble());
        }
    }
    QCOMPARE(voltageSets.size(), int(FirstModuleChannels));
    QCOMPARE(voltageSets.value(0), 1200.0);
    QCOMPARE(voltageSets.value(11), 800.0);
    // Channel 5 was not changed, but it still has its own voltage-set entry, with its unchanged
    // value 0: the writer writes every channel.
    QCOMPARE(voltageSets.value(5), 0.0);

    // What the operator does while the writer waits is the operator's own.
    mark();
    // Run after the writer has finished, this write must be logged as the operator's, not the
    // profile's.
    QVERIFY(m_session->setChannelsValue(Session::Quantity::Voltage, { 1 }, 10.0).isEmpty());
    QCOMPARE(writesSinceMark().first().source, QStringLiteral("operator"));
}

void JournalWritesTest::scriptWrite()
{
    // The script runs against the current module through the session's module access, so its
    // writes reach the journal marked as script writes.
    ScriptThread thread(m_session->currentModule(), &m_session->moduleAccess());
    QStringList lines;
    connect(&thread, &ScriptThread::scriptOutput, this, [&](const QStringList &output) { lines << output; });
    thread.setScript(QStringLiteral("mod.setChannelVoltageSet(7, 250); mod.setChannelVoltageSet(8, 260.5);"));
    QVERIFY(thread.startScript());
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 10000);
    // Output lines may arrive only after the thread is seen finished, so they are waited for on
    // their own.
    QTRY_VERIFY(!lines.isEmpty());

    // Script entries carry no text, and the fractional 260.5 must come back within operator=='s
    // tolerance.
    const QList<Written> expected = {
        { QStringLiteral("script"), 7, QStringLiteral("voltage set"), 250.0, QStringLiteral("done"), QString() },
        { QStringLiteral("script"), 8, QStringLiteral("voltage set"), 260.5, QStringLiteral("done"), QString() },
    };
    QCOMPARE(writtenSinceMark(), expected);
}

void JournalWritesTest::tripBecomesAlarmUntilAcknowledged()
{
    AlarmList alarms(m_journal.get());
    // A QVERIFY failure here returns only from the lambda. Each call plans a bus check for now,
    // reads the bus, and hands the faults found to the alarm list.
    const auto supervise = [&] {
        const Session::BusCheck check = m_session->readBus(m_session->planBusCheckNow());
        QVERIFY(check.done);
        alarms.supervise(check.faults);
    };
    supervise();
    QCOMPARE(alarms.alarms().size(), 0);

    // Trips channel 2 of the module at base 0x4000, the same base as the module that the journal
    // entries in the first test report.
    QVERIFY(m_crate->control({ QStringLiteral("trip"), QStringLiteral("0x4000"), QStringLiteral("2") }));
    supervise();
    QCOMPARE(alarms.alarms().size(), 1);
    const Alarm raised = alarms.alarms().first();
    QCOMPARE(raised.serialNumber, 480112);
    QCOMPARE(raised.channel, 2);
    QCOMPARE(raised.text, QStringLiteral("Current trip: channel 2"));
    QVERIFY(raised.active());
    QCOMPARE(alarms.unacknowledgedCount(), 1);
    // A second check while the trip still stands must not raise a second alarm for the same fault.
    supervise();
    QCOMPARE(alarms.alarms().size(), 1);

    // The trip's event cleared by another bus master: the simulator's own side.
    QVERIFY(m_crate->control({ QStringLiteral("write"), QStringLiteral("0x4000"), QStringLiteral("0xC4"),
                               QStringLiteral("0x2000") }));
    supervise();
    QCOMPARE(alarms.alarms().size(), 1);
    // Once cleared, the alarm is no longer active, but it stays listed and counted until someone
    // acknowledges it.
    QVERIFY(!alarms.alarms().first().active());
    QCOMPARE(alarms.unacknowledgedCount(), 1);

    // Acknowledging an alarm that is already cleared removes it from the list entirely.
    QVERIFY(alarms.acknowledge(raised.id));
    QCOMPARE(alarms.alarms().size(), 0);
    QCOMPARE(alarms.unacknowledgedCount(), 0);

    QVERIFY(m_journal->flush());
    JournalDatabase::Filter filter;
    filter.fromMs = m_mark;
    QString error;
    QList<JournalEntry> rows = m_journal->query(filter, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList kinds;
    // Only this alarm's entries are collected, in the reverse of the query's order, giving its
    // raised, cleared and acknowledged entries in that order.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        if (it->alarmId == raised.id) {
            kinds.append(JournalEntry::kindName(it->kind));
            QCOMPARE(it->channel, 2);
            QCOMPARE(it->source, QStringLiteral("supervision"));
        }
    }
    QCOMPARE(kinds, (QStringList{ QStringLiteral("alarm raised"), QStringLiteral("alarm cleared"),
                                  QStringLiteral("alarm acknowledged") }));
    // Supervision entries and write entries alike carry the session's user.
    QCOMPARE(rows.first().user, QStringLiteral("operator-a"));
}

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(JournalWritesTest)
#include "tst_journalwrites_sim.moc"
