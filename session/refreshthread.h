#ifndef REFRESHTHREAD_H
#define REFRESHTHREAD_H

#include <QObject>

class FairRecursiveLock;
class QSocketNotifier;

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The thread on which the periodic reads of the modules run, so that a slow
// bus never stalls the window. A job runs on this thread and returns what is
// to be done with its result on the thread that owns this object (the GUI):
// jobs run one at a time in the order they were posted, and their results
// are handed back in the same order. Every module call a job makes goes
// through the session's ModuleAccess, like any other.
//
// Results pass through a queue under a mutex; the GUI thread is woken
// through an event counter (a file descriptor its event loop watches), so
// nothing a job read crosses threads but through that mutex.
class RefreshThread : public QObject
{
    Q_OBJECT

public:
    using Delivery = std::function<void()>;
    using Job = std::function<Delivery()>;

    explicit RefreshThread(QObject *parent = nullptr);
    ~RefreshThread() override;

    // Queues a job. Its delivery (if it returns one) runs later on this
    // object's thread, from the event loop.
    void post(Job job);

    // Drops the queued jobs and the undelivered results, asks the running
    // job to stop (see cancelled) and waits until it has. Afterwards no job
    // of before touches a module: the modules may go. The caller must not
    // hold the access lock (checked in the Debug builds once it is set): the
    // running job may be waiting for it.
    void discard();

    // The lock the jobs take for their module calls (the session's).
    void setAccessLock(const FairRecursiveLock *lock);

    // True on the refresh thread while a discard waits for the running job:
    // a job ends early at its next step.
    bool cancelled() const { return m_cancelled.load(std::memory_order_acquire); }

    // Jobs queued or running, and results not yet delivered.
    int outstanding() const;

    // True on the refresh thread.
    static bool onRefreshThread();

signals:
    // A discard dropped whatever was under way.
    void discarded();

private slots:
    void deliver();

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::deque<Delivery> m_results;
    bool m_running = false;
    bool m_stopping = false;
    bool m_deliveryPosted = false;
    std::atomic<bool> m_cancelled { false };
    const FairRecursiveLock *m_accessLock = nullptr;
    int m_wakeUp = -1;                         // eventfd: results are waiting
    QSocketNotifier *m_wakeUpNotifier = nullptr;
    std::thread m_thread;
};

#endif // REFRESHTHREAD_H
