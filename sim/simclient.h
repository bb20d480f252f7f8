#ifndef ORVO_SIM_SIMCLIENT_H
#define ORVO_SIM_SIMCLIENT_H

#include "protocol.h"

#include <mutex>
#include <string>

// One connection to the crate simulator, as a bridge's USB link is one
// connection to the crate. Requests are serialised, so two threads of the
// program never mix the halves of two cycles. A broken link is opened again
// on the next request, so a restarted simulator is found again.
class SimClient
{
public:
    explicit SimClient(std::string socketPath);
    ~SimClient();

    SimClient(const SimClient &) = delete;
    SimClient &operator=(const SimClient &) = delete;

    bool open();
    void close();
    void setTimeoutMilliseconds(int milliseconds);

    // One D16 cycle. Returns false when the simulator could not be reached
    // (then *code is not written); otherwise *code is the completion code.
    bool read16(uint32_t address, uint16_t addressModifier, uint16_t *datum, int32_t *code);
    bool write16(uint32_t address, uint16_t addressModifier, uint16_t datum, int32_t *code);

    // A request carrying text (hello, control, system reset); the answer text lands in *reply.
    bool transact(SimProtocol::Operation operation, const std::string &text, int32_t *code, std::string *reply);

private:
    bool exchange(const SimProtocol::Request &request, const std::string &text,
                  SimProtocol::Answer *answer, std::string *reply);
    void applyTimeout();
    bool sendAll(const void *data, size_t length);
    bool receiveAll(void *data, size_t length);

    std::string m_socketPath;
    int m_socket = -1;
    int m_timeoutMilliseconds = 3000;
    std::mutex m_mutex;
};

#endif // ORVO_SIM_SIMCLIENT_H
