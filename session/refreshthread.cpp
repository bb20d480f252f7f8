/*
 * Runs posted jobs one at a time on its own std::thread and hands the deliveries they return back
 * to the owning thread's event loop. post appends to m_jobs under m_mutex and wakes run through
 * m_wake. run takes each job and runs it with the mutex released and m_running set, then queues
 * its delivery in m_results; only the first result since the last drain writes to the eventfd. The
 * eventfd's socket notifier calls deliver on the owning thread, which empties m_results. discard
 * and the destructor clear both queues and raise m_cancelled.
 */
#include "refreshthread.h"

#include "fairrecursivelock.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Set only at the top of run, so onRefreshThread is true on the worker thread and false on every
// other thread.
thread_local bool isRefreshThread = false;

} // namespace

RefreshThread::RefreshThread(QObject *parent)
    : QObject(parent)
    , m_wakeUp(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_wakeUp >= 0) {
        m_wakeUpNotifier = new QSocketNotifier(qintptr(m_wakeUp), QSocketNotifier::Read, this);
        connect(m_wakeUpNotifier, &QSocketNotifier::activated, this, &RefreshThread::deliver);
    } else {
        // Without the eventfd no result could ever reach the owning thread; qFatal ends the
        // process here.
        qFatal("refresh thread: no eventfd: %s", strerror(errno));
    }
    // Started last, so run finds the eventfd and its notifier already in place.
    m_thread = std::thread([this] { run(); });
}

RefreshThread::~RefreshThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
        m_results.clear();
        m_cancelled.store(true, std::memory_order_release);
    }
    m_wake.notify_all();
    // Joined before the eventfd is closed: a job that ends during shutdown may still write to the
    // eventfd.
    m_thread.join();
    delete m_wakeUpNotifier;
    close(m_wakeUp);
}

bool RefreshThread::onRefreshThread()
{
    return isRefreshThread;
}

void RefreshThread::post(Job job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void RefreshThread::setAccessLock(const FairRecursiveLock *lock)
{
    m_accessLock = lock;
}

void RefreshThread::discard()
{
    Q_ASSERT_X(!m_accessLock || m_accessLock->heldByCurrentThread() == 0, "RefreshThread::discard",
               "called with the access lock held: the running job may be waiting for it");
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_jobs.clear();
        m_results.clear();
        m_cancelled.store(true, std::memory_order_release);
        // Waits for the running job to finish. The flag is lowered only afterwards, so jobs posted
        // after this discard run normally.
        m_idle.wait(lock, [this] { return !m_running; });
        m_cancelled.store(false, std::memory_order_release);
    }
    emit discarded();
}

int RefreshThread::outstanding() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_jobs.size() + m_results.size()) + (m_running ? 1 : 0);
}

void RefreshThread::run()
{
    isRefreshThread = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        lock.unlock();

        Delivery delivery = job();
        job = nullptr;

        lock.lock();
        m_running = false;
        bool wakeReceiver = false;
        // The result of a job that was asked to stop is dropped with the rest.
        if (delivery && !m_cancelled.load(std::memory_order_acquire)) {
            m_results.push_back(std::move(delivery));
            // One eventfd write per batch: deliver clears m_deliveryPosted only after it finds
            // m_results empty, so results that arrive meanwhile ride on the pending wake-up.
            wakeReceiver = !m_deliveryPosted;
            m_deliveryPosted = true;
        }
        m_idle.notify_all();
        if (wakeReceiver) {
            const std::uint64_t one = 1;
            while (write(m_wakeUp, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    }
}

void RefreshThread::deliver()
{
    std::uint64_t count = 0;
    // The read resets the eventfd counter, whatever the count. The eventfd is non-blocking, so a
    // read on an empty counter fails at once and the loop still drains the queue.
    while (read(m_wakeUp, &count, sizeof count) < 0 && errno == EINTR) {
    }
    // One result at a time: a delivery may post jobs or discard the rest.
    for (;;) {
        Delivery delivery;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_results.empty()) {
                m_deliveryPosted = false;
                return;
            }
            delivery = std::move(m_results.front());
            m_results.pop_front();
        }
        // Runs without the mutex held, so the delivery may call post or discard without
        // deadlocking.
        delivery();
    }
}
