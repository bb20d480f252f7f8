#ifndef ORVO_SIM_SIMSERVER_H
#define ORVO_SIM_SIMSERVER_H

#include "protocol.h"

#include <QString>

#include <string>
#include <vector>

class SimClock;
class SimCrate;

// Serves the crate on a Unix-domain socket that only this user can reach:
// one poll() loop, any number of clients, one answer per request.
class SimServer
{
public:
    SimServer(SimCrate *crate, const SimClock *clock);
    ~SimServer();

    // Binds the socket. Refuses a live socket of another simulator and
    // replaces a stale one.
    bool listen(const std::string &path, QString *error);

    // Runs until SIGINT or SIGTERM; removes the socket on the way out.
    void run();

private:
    struct Client
    {
        int socket = -1;
        std::string input;
        std::string output;
    };

    // What one client may have waiting with us: its unread answers (we stop
    // reading its requests beyond this) and its unprocessed requests (one
    // request of the largest size, and a little more).
    static constexpr size_t MaximumPendingOutput = 64 * 1024;
    static constexpr size_t MaximumPendingInput = sizeof(SimProtocol::Request) + SimProtocol::MaximumTextLength + 64 * 1024;

    void accept();
    static bool hasRequest(const Client &client);
    static size_t textLength(const SimProtocol::Request &request);
    bool serveBurst(Client *client);    // false: close the client
    bool serve(Client *client);
    bool flush(Client *client);
    void answer(Client *client, const char *request, const std::string &text);

    SimCrate *m_crate;
    const SimClock *m_clock;
    int m_listener = -1;
    double m_acceptPausedUntil = 0;     // steady-clock seconds
    std::string m_path;
    std::vector<Client> m_clients;
};

#endif // ORVO_SIM_SIMSERVER_H
