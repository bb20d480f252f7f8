// The session's one door to the modules, used from two threads at once: a
// value crossing the bus in two cycles is never torn, a procedure holding the
// lock lets another thread in only while it waits, and whoever calls modules
// hears of a rebuilt module list before the old modules go.

#include "../app/windowtestenvironment.h"

#include "recordingvmecontroller.h"
#include "session.h"
#include "simulatorfixture.h"
#include "vmemodule.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

class TestModuleAccess : public QObject
{
    Q_OBJECT

private slots:
    void concurrentCallsNeverTearAValue();
    void heldLockLetsOthersInOnlyWhileWaiting();
    void modulesAboutToChangeComesBeforeTheModulesGo();
    void fairLockKeepsEveryThreadGoing();
    void fairLockServesInTheOrderAsked();
    void breachesOfTheLockRuleAreCaught_data();
    void breachesOfTheLockRuleAreCaught();
};

namespace {

bool splitAccesses(SimulatedCrate &crate, qint64 *total)
{
    QString output;
    if (!crate.control({ QStringLiteral("stats") }, &output))
        return false;
    *total = 0;
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        *total += line.section(QLatin1Char(' '), -1).toLongLong();
    return !lines.isEmpty();
}

} // namespace

// A second thread writes a float set value over and over while this thread
// reads it back and runs refresh ticks, each through ModuleAccess, with an
// added bus latency that widens the gap between the two halves.
void TestModuleAccess::concurrentCallsNeverTearAValue()
{
    WindowTestEnvironment environment;
    SimulatedCrate crate;
    QVERIFY2(crate.isRunning(), qPrintable(crate.errorString()));
    Session session;
    QVERIFY(session.open());
    QVERIFY(!session.modules().isEmpty());
    BaseModule *module = session.modules().first();
    ModuleAccess &access = session.moduleAccess();

    constexpr int Channel = 2;
    constexpr float First = 1234.5f;
    constexpr float Second = 567.25f;
    access.run(*module, [](BaseModule &target) { target.setChannelVoltageSet(Channel, First); });
    QVERIFY(crate.control({ QStringLiteral("latency"), QStringLiteral("100") }));
    QVERIFY(crate.control({ QStringLiteral("stats"), QStringLiteral("reset") }));

    constexpr int Writes = 300;
    std::atomic<bool> done { false };
    std::thread writer([&] {
        for (int i = 1; i <= Writes; ++i)
            access.run(*module, [i](BaseModule &target) { target.setChannelVoltageSet(Channel, i % 2 ? Second : First); });
        done = true;
    });
    int reads = 0;
    int strays = 0;
    float stray = 0;
    while (!done) {
        const float value = access.run(*module, [](BaseModule &target) { return target.channelVoltageSet(Channel); });
        if (value != First && value != Second) {
            ++strays;
            stray = value;
        }
        // Now and then a whole refresh tick's reading, one channel per call.
        const Session::Tick tick = reads % 8 == 0 ? session.readTick(session.planTick(12, false)) : Session::Tick();
        if (tick.channels.size() > Channel) {
            const float ticked = tick.channels.at(Channel).voltageSet;
            if (ticked != First && ticked != Second) {
                ++strays;
                stray = ticked;
            }
        }
        ++reads;
    }
    writer.join();
    QVERIFY(crate.control({ QStringLiteral("latency"), QStringLiteral("0") }));

    QVERIFY2(strays == 0, qPrintable(QStringLiteral("%1 torn reads, e.g. %2").arg(strays).arg(double(stray))));
    QVERIFY2(reads > 10, "the reading thread never got a turn");
    qint64 split = -1;
    QVERIFY(splitAccesses(crate, &split));
    QCOMPARE(split, qint64(0));
    QCOMPARE(access.run(*module, [](BaseModule &target) { return target.channelVoltageSet(Channel); }),
             Writes % 2 ? Second : First);
}

void TestModuleAccess::heldLockLetsOthersInOnlyWhileWaiting()
{
    ModuleAccess access;
    std::atomic<bool> entered { false };
    std::thread other;
    {
        ModuleAccess::Hold hold(access);
        other = std::thread([&] { access.runOnController([&] { entered = true; }); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QVERIFY(!entered);
        // The holder's own calls go on while it holds the lock.
        QCOMPARE(access.runOnController([] { return 7; }), 7);
        const bool enteredWhileWaiting = hold.unlocked([&] {
            for (int waited = 0; waited < 10000 && !entered; waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return bool(entered);
        });
        QVERIFY(enteredWhileWaiting);
    }
    other.join();
}

void TestModuleAccess::modulesAboutToChangeComesBeforeTheModulesGo()
{
    WindowTestEnvironment environment;
    Session session;
    session.open();   // no simulator: one module object at base 0 stands in
    QCOMPARE(session.modules().size(), 1);
    QPointer<BaseModule> old = session.modules().first();

    int notices = 0;
    bool aliveAtSignal = false;
    connect(&session, &Session::modulesAboutToChange, this, [&] {
        ++notices;
        aliveAtSignal = !old.isNull();
    });
    session.open();
    QCOMPARE(notices, 1);
    QVERIFY(aliveAtSignal);
    QVERIFY(old.isNull());
}

// Three threads take the lock in a tight loop for a second: each keeps
// getting it. (A lock that woke one waiter where each waits for its own
// ticket would wake the wrong one and freeze; that is also caught here,
// without hanging the test.)
void TestModuleAccess::fairLockKeepsEveryThreadGoing()
{
    constexpr int Threads = 3;
    struct Shared
    {
        FairRecursiveLock lock;
        std::atomic<long> turns[Threads] = {};
        std::atomic<int> finished { 0 };
        std::atomic<int> started { 0 };
    };
    // Left to the threads if they freeze, so that nothing they use goes away.
    auto shared = std::make_shared<Shared>();
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        threads.emplace_back([shared, i] {
            // The second counts from when all three are there: a thread that a
            // busy machine starts late is not held against the lock.
            ++shared->started;
            while (shared->started < Threads)
                std::this_thread::yield();
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (std::chrono::steady_clock::now() < end) {
                const std::lock_guard<FairRecursiveLock> hold(shared->lock);
                ++shared->turns[i];
            }
            ++shared->finished;
        });
    }
    const bool finished = QTest::qWaitFor([&] { return shared->finished == Threads; }, 30000);
    for (std::thread &thread : threads) {
        if (finished)
            thread.join();
        else
            thread.detach();
    }
    QVERIFY2(finished, "the lock froze: a thread waits for a turn that never comes");
    // A fair lock gives each about a third of the turns; a loaded machine
    // may hold one thread back now and then, but never for most of them.
    long total = 0;
    for (const auto &turns : shared->turns)
        total += turns;
    for (int i = 0; i < Threads; ++i) {
        QVERIFY2(shared->turns[i] * Threads * 4 > total,
                 qPrintable(QStringLiteral("thread %1 got %2 of %3 turns").arg(i).arg(long(shared->turns[i])).arg(total)));
    }
}

// While A holds the lock, B and then C ask for it; A releases it and asks
// again at once: B gets it first, then C, then A. The lock also tells each
// thread how often it holds it.
void TestModuleAccess::fairLockServesInTheOrderAsked()
{
    FairRecursiveLock lock;
    QStringList order;   // written under the lock
    lock.lock();
    lock.lock();
    QCOMPARE(lock.heldByCurrentThread(), 2);
    lock.unlock();
    QCOMPARE(lock.heldByCurrentThread(), 1);

    int heldByOther = -1;
    const auto asker = [&](const QString &name) {
        return std::thread([&lock, &order, &heldByOther, name] {
            const std::lock_guard<FairRecursiveLock> hold(lock);
            order << name;
            if (name == QLatin1String("B"))
                heldByOther = lock.heldByCurrentThread();
        });
    };
    std::thread b = asker(QStringLiteral("B"));
    QVERIFY(QTest::qWaitFor([&] { return lock.waiting() == 1; }, 10000));
    std::thread c = asker(QStringLiteral("C"));
    QVERIFY(QTest::qWaitFor([&] { return lock.waiting() == 2; }, 10000));

    lock.unlock();
    QCOMPARE(lock.heldByCurrentThread(), 0);
    lock.lock();
    order << QStringLiteral("A");
    lock.unlock();
    b.join();
    c.join();
    QCOMPARE(order, QStringList({ "B", "C", "A" }));
    QCOMPARE(heldByOther, 1);
    QCOMPARE(lock.waiting(), 0);
}

namespace {

// Run as a child with ORVO_LOCK_CHILD set: a module whose controller has the
// access lock set reads a register with the lock held ("held"), without it
// ("free"), or with it held by another thread ("other").
int runLockChild(const QByteArray &mode)
{
    if (mode == "discard held" || mode == "discard free") {
        ModuleAccess access;
        RefreshThread refresh;
        refresh.setAccessLock(&access.lock());
        if (mode == "discard held")
            access.runOnController([&] { refresh.discard(); });
        else
            refresh.discard();
        std::printf("read\n");
        return 0;
    }
    if (mode == "unlocked nested" || mode == "unlocked outermost") {
        ModuleAccess access;
        ModuleAccess::Hold hold(access);
        if (mode == "unlocked nested")
            access.runOnController([&] { hold.unlocked([] {}); });
        else
            hold.unlocked([] {});
        std::printf("read\n");
        return 0;
    }
    RecordingVmeController controller;
    FairRecursiveLock lock;
    controller.setAccessLock(&lock);
    VmeModule module(&controller, 0x4000);
    std::thread other;
    std::atomic<bool> holding { false };
    std::atomic<bool> release { false };
    if (mode == "other") {
        other = std::thread([&] {
            const std::lock_guard<FairRecursiveLock> hold(lock);
            holding = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!holding)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (mode == "held")
        lock.lock();
    module.status();
    std::printf("read\n");
    std::fflush(stdout);
    if (mode == "held")
        lock.unlock();
    release = true;
    if (other.joinable())
        other.join();
    return 0;
}

} // namespace

// The lock rule checks itself in the Debug builds: a module's bus access
// without the session's lock, discarding the refresh with the lock held (its
// job may wait for it) and letting the lock go from inside a call end the
// program there and then.
void TestModuleAccess::breachesOfTheLockRuleAreCaught_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("caught");
    const QString busAccess = QStringLiteral("a module was called without the session's access lock");
    const QString discard = QStringLiteral("called with the access lock held");
    const QString unlocked = QStringLiteral("not the outermost hold of the access lock");
    QTest::newRow("held") << QByteArray("held") << QString();
    QTest::newRow("free") << QByteArray("free") << busAccess;
    QTest::newRow("held by another thread") << QByteArray("other") << busAccess;
    QTest::newRow("discard, lock free") << QByteArray("discard free") << QString();
    QTest::newRow("discard, lock held") << QByteArray("discard held") << discard;
    QTest::newRow("unlocked, outermost hold") << QByteArray("unlocked outermost") << QString();
    QTest::newRow("unlocked, inside a call") << QByteArray("unlocked nested") << unlocked;
}

void TestModuleAccess::breachesOfTheLockRuleAreCaught()
{
#ifdef QT_NO_DEBUG
    QSKIP("the lock rule is checked in the Debug builds only");
#endif
    QFETCH(QByteArray, mode);
    QFETCH(QString, caught);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVO_LOCK_CHILD"), QString::fromLatin1(mode));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    if (!caught.isEmpty()) {
        QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0, qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("read")), qPrintable(output));
        QVERIFY2(errors.contains(caught), qPrintable(errors));
    } else {
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(output, QStringLiteral("read\n"));
    }
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("ORVO_LOCK_CHILD"))
        return runLockChild(qgetenv("ORVO_LOCK_CHILD"));
    TestModuleAccess test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_moduleaccess.moc"
