#ifndef MODULEACCESS_H
#define MODULEACCESS_H

#include "basemodule.h"
#include "fairrecursivelock.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>
#include <utility>

// The one door through which every thread reaches a module: the GUI thread,
// the script thread and a refresh worker alike.
//
// The lock rule. The session has one bus controller at a time, and this is
// its lock: two threads must never be on the bus through the same controller
// at once (the halves of a 32-bit or float value would interleave with
// another caller's cycles). The module classes and the VME controllers take
// no locks of their own; the SNMP controller takes a short one around each
// library call, and the OPC controller has one that a module holds over an
// item's read-modify-write. Both are taken inside this lock, never around it.
// A call run here holds the lock for one whole module call: a single register
// access, or a sequence that must not be interleaved with another caller
// (both halves of a 32-bit value, a read-modify-write of a control word, a
// table of readings taken together). Any thread may take it.
//   - Inside a call: no waiting for the operator, no sleep, no event
//     processing, and no waiting for another thread (that thread may be
//     waiting for this lock). Keep calls short: a caller in another thread
//     waits at most for one call.
//   - The lock is recursive: a call may run another call on the same thread.
//   - The lock is fair: waiting callers get it in the order they asked, so a
//     thread in a tight loop of calls cannot keep another one out.
//   - The lock outlives the controller (it belongs to the session), so a
//     controller can be replaced while another thread waits for it; such a
//     thread must have given up its module pointers first (the session says
//     so before it drops its modules).
//   - The controller itself and the crates behind it are reached through
//     runOnController, under the same lock: they share the vendor library.
//   - The rule is checked in the Debug and sanitizer builds: the session
//     gives this lock to its controller, and every bus access of a module or
//     crate asserts that the calling thread holds it (see BusController).
//   - Module calls made on the GUI thread are counted (see commandCount),
//     so that the refresh can tell a reading that such a call
//     may have made old.
class ModuleAccess
{
public:
    ModuleAccess() = default;
    ModuleAccess(const ModuleAccess &) = delete;
    ModuleAccess &operator=(const ModuleAccess &) = delete;

    template<typename Call>
    auto run(BaseModule &module, Call &&call) -> decltype(call(module))
    {
        const std::lock_guard<FairRecursiveLock> hold(m_lock);
        const CommandCount counted(*this);
        return std::forward<Call>(call)(module);
    }

    template<typename Call>
    auto runOnController(Call &&call) -> decltype(call())
    {
        const std::lock_guard<FairRecursiveLock> hold(m_lock);
        return std::forward<Call>(call)();
    }

    // For a procedure that makes many module calls between its waits: holds
    // the lock from construction to destruction and gives it up only for what
    // it runs through unlocked() (a wait, a question to the operator). Take
    // it outside any call, so that unlocked() really lets the lock go.
    class Hold
    {
    public:
        explicit Hold(ModuleAccess &access) : m_access(access), m_lock(access.m_lock) {}
        ~Hold() { m_access.countCommand(); }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

        template<typename Wait>
        auto unlocked(Wait &&wait) -> decltype(wait())
        {
            // Only the outermost hold can let the lock go: inside a call or
            // another hold the wait would run with the lock still held.
            Q_ASSERT_X(m_access.m_lock.heldByCurrentThread() == 1, "ModuleAccess::Hold::unlocked",
                       "not the outermost hold of the access lock");
            struct Relock
            {
                std::unique_lock<FairRecursiveLock> &lock;
                ~Relock() { lock.lock(); }
            } relock{ m_lock };
            // What the procedure did so far counts before another caller runs;
            // what others write meanwhile on this thread is not the procedure's.
            m_access.countCommand();
            const WriteOrigin::Pause paused;
            m_lock.unlock();
            return std::forward<Wait>(wait)();
        }

    private:
        ModuleAccess &m_access;
        std::unique_lock<FairRecursiveLock> m_lock;
    };

    // How many module calls (and procedure stretches under a Hold) have
    // ended on the GUI thread: the operator's commands and the procedures.
    // A refresh reading taken while this number moved may hold a value from
    // before such a call, and is not shown. A script's calls (on its own
    // thread) are not counted: a script calling in a loop would otherwise
    // keep every reading from being shown; a value it changed shows at the
    // next tick.
    quint64 commandCount() const { return m_commands.load(std::memory_order_acquire); }

    // The lock itself: for the checks of the lock rule (BaseController::setAccessLock,
    // RefreshThread::setAccessLock), and for a caller that holds it over one
    // expression, as runOnController does (no command is counted).
    FairRecursiveLock &lock() { return m_lock; }

private:
    // Counted when the call has ended (still under the lock), so that a
    // reading that began after the count was taken saw the call's effect.
    void countCommand()
    {
        const QCoreApplication *application = QCoreApplication::instance();
        if (application && QThread::currentThread() == application->thread())
            m_commands.fetch_add(1, std::memory_order_acq_rel);
    }

    class CommandCount
    {
    public:
        explicit CommandCount(ModuleAccess &access) : m_access(access) {}
        ~CommandCount() { m_access.countCommand(); }
        CommandCount(const CommandCount &) = delete;
        CommandCount &operator=(const CommandCount &) = delete;

    private:
        ModuleAccess &m_access;
    };

    FairRecursiveLock m_lock;
    std::atomic<quint64> m_commands { 0 };
};

#endif // MODULEACCESS_H
