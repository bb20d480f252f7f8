#ifndef FAIRRECURSIVELOCK_H
#define FAIRRECURSIVELOCK_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// A recursive lock that serves its callers in the order they came: a thread
// that releases it and asks again at once (a script calling in a loop, the
// refresh reading channel after channel) queues behind a thread already
// waiting, so neither side starves the other.
//
// Every waiter is woken when the lock moves on: each waits for its own
// ticket, and waking one thread at random may wake one whose turn it is not
// while the thread whose turn it is sleeps on.
class FairRecursiveLock
{
public:
    void lock()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        const std::thread::id me = std::this_thread::get_id();
        if (m_depth > 0 && m_owner == me) {
            ++m_depth;
            return;
        }
        const std::uint64_t ticket = m_nextTicket++;
        m_turn.wait(guard, [&] { return m_serving == ticket; });
        m_owner = me;
        m_depth = 1;
    }

    void unlock()
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (--m_depth > 0)
            return;
        m_owner = std::thread::id();
        ++m_serving;
        m_turn.notify_all();
    }

    // How many times the calling thread holds the lock (it is recursive):
    // 0 when another thread or none holds it. For the checks of the lock rule.
    int heldByCurrentThread() const
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_depth > 0 && m_owner == std::this_thread::get_id() ? m_depth : 0;
    }

    // Threads that have asked for the lock and wait for their turn.
    int waiting() const
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return int(m_nextTicket - m_serving) - (m_depth > 0 ? 1 : 0);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_nextTicket = 0;
    std::uint64_t m_serving = 0;
    std::thread::id m_owner;
    int m_depth = 0;
};

#endif // FAIRRECURSIVELOCK_H
