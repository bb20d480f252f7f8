// The refresh thread: jobs run one at a time off the calling thread, in
// order, and their results come back on the calling thread in the same order;
// a discard drops what is queued or undelivered and waits for the running job.

#include "refreshthread.h"

#include <QtTest>

#include <atomic>
#include <thread>

class RefreshThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void resultsComeBackInOrderOnTheCallingThread();
    void discardDropsQueuedAndUndeliveredWork();
};

void RefreshThreadTest::resultsComeBackInOrderOnTheCallingThread()
{
    RefreshThread thread;
    const std::thread::id caller = std::this_thread::get_id();
    QList<int> ran;
    QList<int> delivered;
    bool jobsOffCaller = true;
    bool deliveriesOnCaller = true;
    std::atomic<int> running { 0 };
    bool overlapped = false;
    for (int i = 0; i < 20; ++i) {
        thread.post([&, i]() -> RefreshThread::Delivery {
            overlapped = overlapped || running.fetch_add(1) != 0;
            jobsOffCaller = jobsOffCaller && std::this_thread::get_id() != caller && RefreshThread::onRefreshThread();
            ran.append(i);
            QThread::usleep(200);
            running.fetch_sub(1);
            return [&, i]() {
                deliveriesOnCaller = deliveriesOnCaller && std::this_thread::get_id() == caller;
                delivered.append(i);
            };
        });
    }
    QVERIFY(thread.outstanding() > 0);
    QTRY_COMPARE(delivered.size(), 20);
    QCOMPARE(thread.outstanding(), 0);
    QList<int> expected;
    for (int i = 0; i < 20; ++i)
        expected.append(i);
    QCOMPARE(delivered, expected);
    QCOMPARE(ran, expected);
    QVERIFY(jobsOffCaller);
    QVERIFY(deliveriesOnCaller);
    QVERIFY(!overlapped);
    QVERIFY(!RefreshThread::onRefreshThread());
}

void RefreshThreadTest::discardDropsQueuedAndUndeliveredWork()
{
    RefreshThread thread;
    QSignalSpy discarded(&thread, &RefreshThread::discarded);
    std::atomic<bool> started { false };
    std::atomic<bool> sawCancel { false };
    int delivered = 0;
    // Delivered once the event loop runs, which it does not before the discard.
    thread.post([&]() -> RefreshThread::Delivery { return [&]() { ++delivered; }; });
    // A long job that ends early when asked to.
    thread.post([&]() -> RefreshThread::Delivery {
        started = true;
        QElapsedTimer clock;
        clock.start();
        while (!thread.cancelled() && clock.elapsed() < 10000)
            QThread::usleep(100);
        sawCancel = thread.cancelled();
        return [&]() { ++delivered; };
    });
    int queuedRan = 0;
    thread.post([&]() -> RefreshThread::Delivery {
        ++queuedRan;
        return [&]() { ++delivered; };
    });
    // No events are processed until after the discard.
    QElapsedTimer clock;
    clock.start();
    while (!started && clock.elapsed() < 10000)
        QThread::usleep(100);
    QVERIFY(started.load());

    clock.restart();
    thread.discard();
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(sawCancel.load());
    QCOMPARE(discarded.size(), 1);
    QCOMPARE(thread.outstanding(), 0);
    QTest::qWait(50);
    QCOMPARE(delivered, 0);
    QCOMPARE(queuedRan, 0);
    QVERIFY(!thread.cancelled());

    // Work posted afterwards runs as usual.
    thread.post([&]() -> RefreshThread::Delivery { return [&]() { ++delivered; }; });
    QTRY_COMPARE(delivered, 1);
}

QTEST_MAIN(RefreshThreadTest)
#include "tst_refreshthread.moc"
