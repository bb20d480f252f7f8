#ifndef ORVO_SIM_SIMCLOCK_H
#define ORVO_SIM_SIMCLOCK_H

#include <chrono>

// The time the crate's physics runs on, in seconds. The simulator runs on the
// monotonic wall clock; tests hand in a clock they step themselves.
class SimClock
{
public:
    virtual ~SimClock() = default;
    virtual double now() const = 0;
};

class SteadyClock : public SimClock
{
public:
    double now() const override
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};

#endif // ORVO_SIM_SIMCLOCK_H
