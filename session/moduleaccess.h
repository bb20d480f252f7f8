#ifndef MODULEACCESS_H
#define MODULEACCESS_H

#include "basemodule.h"
#include "refreshthread.h"

#include <atomic>
#include <mutex>
#include <utility>

// The one door through which the session reaches a module. A call run here
// is one whole module call: a single register access, or a sequence that must
// not be interleaved with another caller (both halves of a 32-bit value, a
// read-modify-write of a control word, a table of readings taken together).
// When the refresh moves to a thread of its own, the controller's lock is
// taken here, and nowhere else; nothing that waits for the operator or sleeps
// runs inside a call.
class ModuleAccess
{
public:
    template<typename Call>
    auto run(BaseModule &module, Call &&call) -> decltype(call(module))
    {
        const std::lock_guard<std::recursive_mutex> lock(m_lock);
        const CommandCount counted(*this);
        return std::forward<Call>(call)(module);
    }

    // How many calls have ended that did not come from the refresh thread:
    // operator commands, procedures, scripts. A refresh reading taken while
    // this number moved may hold a value from before such a call.
    quint64 commandCount() const { return m_commands.load(std::memory_order_acquire); }

private:
    // Counts a call when it has ended, so that a reading that began after the
    // count was taken saw the call's effect.
    class CommandCount
    {
    public:
        explicit CommandCount(ModuleAccess &access)
            : m_access(RefreshThread::onRefreshThread() ? nullptr : &access)
        {
        }
        ~CommandCount()
        {
            if (m_access)
                m_access->m_commands.fetch_add(1, std::memory_order_acq_rel);
        }
        CommandCount(const CommandCount &) = delete;
        CommandCount &operator=(const CommandCount &) = delete;

    private:
        ModuleAccess *m_access;
    };

    std::recursive_mutex m_lock;   // the session's one controller
    std::atomic<quint64> m_commands { 0 };
};

#endif // MODULEACCESS_H
