#ifndef BUSCONTROLLER_H
#define BUSCONTROLLER_H

#include <QtGlobal>

// A module's (or crate's) way to its controller. Every call through it is a
// bus access, and two threads on the bus through one controller would
// interleave their cycles: so each call checks, in the Debug and sanitizer
// builds, that the calling thread holds the controller's access lock (see
// BaseController::setAccessLock). In the other builds it is a plain pointer.
template<typename Controller>
class BusController
{
public:
    BusController(Controller *controller) : m_controller(controller) {}

    Controller *operator->() const
    {
        Q_ASSERT_X(!m_controller || m_controller->accessLockHeld(), "bus access",
                   "a module was called without the session's access lock");
        return m_controller;
    }

    explicit operator bool() const { return m_controller != nullptr; }

private:
    Controller *m_controller;
};

#endif // BUSCONTROLLER_H
