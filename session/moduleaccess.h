#ifndef MODULEACCESS_H
#define MODULEACCESS_H

#include "basemodule.h"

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
        return std::forward<Call>(call)(module);
    }
};

#endif // MODULEACCESS_H
