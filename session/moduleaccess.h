#ifndef MODULEACCESS_H
#define MODULEACCESS_H

#include "basemodule.h"

#include <mutex>
#include <utility>

// The one door through which every thread reaches a module: the GUI thread,
// the script thread and a refresh worker alike.
//
// The lock rule. The session has one bus controller at a time, and this is
// its lock: the module and controller classes take no locks of their own, and
// two threads must never be on the bus through the same controller at once
// (the halves of a 32-bit or float value would interleave with another
// caller's cycles). A call run here holds the lock for one whole module call:
// a single register access, or a sequence that must not be interleaved with
// another caller (both halves of a 32-bit value, a read-modify-write of a
// control word, a table of readings taken together). Any thread may take it.
//   - Inside a call: no waiting for the operator, no sleep, no event
//     processing, and no waiting for another thread (that thread may be
//     waiting for this lock). Keep calls short: a caller in another thread
//     waits at most for one call.
//   - The lock is recursive: a call may run another call on the same thread.
//   - The lock outlives the controller (it belongs to the session), so a
//     controller can be replaced while another thread waits for it; such a
//     thread must have given up its module pointers first (the session says
//     so before it drops its modules).
//   - The controller itself and the crates behind it are reached through
//     runOnController, under the same lock: they share the vendor library.
class ModuleAccess
{
public:
    ModuleAccess() = default;
    ModuleAccess(const ModuleAccess &) = delete;
    ModuleAccess &operator=(const ModuleAccess &) = delete;

    template<typename Call>
    auto run(BaseModule &module, Call &&call) -> decltype(call(module))
    {
        const std::lock_guard<std::recursive_mutex> hold(m_lock);
        return std::forward<Call>(call)(module);
    }

    template<typename Call>
    auto runOnController(Call &&call) -> decltype(call())
    {
        const std::lock_guard<std::recursive_mutex> hold(m_lock);
        return std::forward<Call>(call)();
    }

    // For a procedure that makes many module calls between its waits: holds
    // the lock from construction to destruction and gives it up only for what
    // it runs through unlocked() (a wait, a question to the operator). Take
    // it outside any call, so that unlocked() really lets the lock go.
    class Hold
    {
    public:
        explicit Hold(ModuleAccess &access) : m_lock(access.m_lock) {}

        template<typename Wait>
        auto unlocked(Wait &&wait) -> decltype(wait())
        {
            struct Relock
            {
                std::unique_lock<std::recursive_mutex> &lock;
                ~Relock() { lock.lock(); }
            } relock{ m_lock };
            m_lock.unlock();
            return std::forward<Wait>(wait)();
        }

    private:
        std::unique_lock<std::recursive_mutex> m_lock;
    };

private:
    std::recursive_mutex m_lock;
};

#endif // MODULEACCESS_H
