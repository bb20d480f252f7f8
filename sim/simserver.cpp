#include "simserver.h"

#include "protocol.h"
#include "simclock.h"
#include "simcrate.h"
#include "socketpath.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

constexpr int TickMilliseconds = 100;   // coarse timer of the module physics
constexpr int SpinMicroseconds = 30;    // how long a client's next request is awaited without sleeping
constexpr int BurstMicroseconds = 2000; // how long one client is served before the others are looked at
constexpr int AcceptPauseMilliseconds = 100;    // no new client for this long after running out of descriptors
// The added bus latency is slept to a deadline; the kernel may wake the
// simulator this much late, so the last stretch is spun instead.
constexpr int WakeUpMarginMicroseconds = 60;

using Clock = std::chrono::steady_clock;

// Returns at the deadline (steady_clock is CLOCK_MONOTONIC): sleeps until a
// little before it, however late the sleep began or often it was
// interrupted, and spins the rest. The client waits for this answer
// meanwhile and needs no core; yielding here would only let a busy machine
// take the core away past the deadline.
void waitUntil(Clock::time_point deadline)
{
    const Clock::time_point wakeUp = deadline - std::chrono::microseconds(WakeUpMarginMicroseconds);
    if (Clock::now() < wakeUp) {
        const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(wakeUp.time_since_epoch());
        timespec until;
        until.tv_sec = time_t(sinceEpoch.count() / 1000000000);
        until.tv_nsec = long(sinceEpoch.count() % 1000000000);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
    while (Clock::now() < deadline) {
    }
}

bool fillAddress(const std::string &path, sockaddr_un *address, QString *error)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) {
        *error = QStringLiteral("%1: the socket path is empty or too long").arg(QString::fromStdString(path));
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

SimServer::SimServer(SimCrate *crate, const SimClock *clock)
    : m_crate(crate)
    , m_clock(clock)
{
}

SimServer::~SimServer()
{
    for (Client &client : m_clients)
        close(client.socket);
    if (m_listener >= 0) {
        close(m_listener);
        unlink(m_path.c_str());
    }
}

bool SimServer::listen(const std::string &path, QString *error)
{
    const QString shown = QString::fromStdString(path);
    std::string why;
    if (!SimSocketPath::prepareFolder(path, &why)) {
        *error = QString::fromStdString(why);
        return false;
    }
    sockaddr_un address;
    if (!fillAddress(path, &address, error))
        return false;

    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            *error = QStringLiteral("%1 exists and is not a socket; not replacing it").arg(shown);
            return false;
        }
        // A simulator too busy to take the probe within a second is alive too.
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval patience = { 1, 0 };
        if (probe >= 0)
            setsockopt(probe, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        const bool live = probe >= 0
                && (connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 || errno == EAGAIN);
        if (probe >= 0)
            close(probe);
        if (live) {
            *error = QStringLiteral("another simulator is serving %1").arg(shown);
            return false;
        }
        unlink(path.c_str());   // stale: its simulator is gone
    }

    m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listener < 0) {
        *error = QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Only this user may connect: the socket is created with mode 0600.
    const mode_t previous = umask(0177);
    const int bound = bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    umask(previous);
    if (bound != 0 || chmod(path.c_str(), 0600) != 0 || ::listen(m_listener, 16) != 0) {
        *error = QStringLiteral("%1: %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
        close(m_listener);
        m_listener = -1;
        return false;
    }
    m_path = path;
    return true;
}

void SimServer::run()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = requestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Sleeps end when asked, not up to 50 µs later: the added latency is exact.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    double lastTick = m_clock->now();
    size_t firstServed = 0;
    while (!stopRequested) {
        // A client whose answers pile up unread is not read from until it
        // takes them: its requests wait in its own socket, not in our memory.
        // A client with whole requests already buffered is served at once.
        std::vector<pollfd> watched;
        const bool accepting = SteadyClock().now() >= m_acceptPausedUntil;
        watched.push_back({ accepting ? m_listener : -1, POLLIN, 0 });
        bool work = false;
        for (const Client &client : m_clients) {
            const bool reading = client.output.size() < MaximumPendingOutput;
            watched.push_back({ client.socket, short((reading ? POLLIN : 0) | (client.output.empty() ? 0 : POLLOUT)), 0 });
            work = work || (reading && hasRequest(client));
        }
        const int timeout = work ? 0 : accepting ? TickMilliseconds : AcceptPauseMilliseconds;
        const int ready = poll(watched.data(), watched.size(), timeout);
        if (ready < 0 && errno != EINTR)
            break;

        if (ready >= 0) {
            if (watched[0].revents & POLLIN)
                accept();
            // Every client gets its turn; the one served first changes from pass to pass.
            const size_t count = watched.size() - 1;
            std::vector<bool> keep(count, true);
            for (size_t k = 0; k < count; ++k) {
                const size_t i = (firstServed + k) % count;
                Client &client = m_clients[i];
                const short events = watched[i + 1].revents;
                if ((events & POLLOUT) && !flush(&client)) {
                    keep[i] = false;
                    continue;
                }
                const bool reading = client.output.size() < MaximumPendingOutput;
                if ((reading && (events & (POLLIN | POLLHUP | POLLERR))) || (reading && hasRequest(client)))
                    keep[i] = serveBurst(&client);
                else if (events & (POLLHUP | POLLERR))
                    keep[i] = !(events & POLLERR) && flush(&client);
            }
            std::vector<Client> kept;
            for (size_t i = 0; i < count; ++i) {
                if (keep[i])
                    kept.push_back(std::move(m_clients[i]));
                else
                    close(m_clients[i].socket);
            }
            // Clients accepted in this pass were appended after the watched ones.
            for (size_t i = count; i < m_clients.size(); ++i)
                kept.push_back(std::move(m_clients[i]));
            m_clients = std::move(kept);
            firstServed = m_clients.empty() ? 0 : (firstServed + 1) % m_clients.size();
        }
        const double t = m_clock->now();
        if (t - lastTick >= TickMilliseconds / 1000.0) {
            m_crate->advance(t);
            lastTick = t;
        }
    }
}

void SimServer::accept()
{
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of file descriptors or memory: the connection stays queued
            // and the listener readable. Waiting a moment before trying again
            // keeps this loop from spinning; a client that leaves meanwhile
            // frees a descriptor.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                m_acceptPausedUntil = SteadyClock().now() + AcceptPauseMilliseconds / 1000.0;
            return;
        }
        // Only our own user's processes are served.
        ucred peer;
        socklen_t length = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
            close(fd);
            continue;
        }
        Client client;
        client.socket = fd;
        m_clients.push_back(std::move(client));
    }
}

bool SimServer::serveBurst(Client *client)
{
    // A program polls its modules in bursts of cycles. Waiting a moment for the
    // next request without sleeping saves a wake-up per cycle; the burst ends
    // after a short while so that other clients get their turn. While waiting
    // the core is given away on every pass: on a machine with one free core
    // the client needs it to send that request.
    const Clock::time_point burstEnd = Clock::now() + std::chrono::microseconds(BurstMicroseconds);
    for (;;) {
        if (!serve(client))
            return false;
        if (!client->output.empty() && !flush(client))
            return false;
        if (!client->output.empty())
            return true;    // the client is not reading; poll() tells when it does
        if (hasRequest(*client)) {
            if (Clock::now() >= burstEnd)
                return true;
            continue;
        }
        const Clock::time_point idleEnd = Clock::now() + std::chrono::microseconds(SpinMicroseconds);
        for (;;) {
            char probe;
            const ssize_t waiting = recv(client->socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (waiting > 0)
                break;
            if (waiting == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return false;
            const Clock::time_point t = Clock::now();
            if (t >= idleEnd || t >= burstEnd)
                return true;
            sched_yield();
        }
        if (Clock::now() >= burstEnd)
            return true;
    }
}

bool SimServer::hasRequest(const Client &client)
{
    if (client.input.size() < sizeof(SimProtocol::Request))
        return false;
    SimProtocol::Request request;
    std::memcpy(&request, client.input.data(), sizeof request);
    return client.input.size() >= sizeof request + textLength(request);
}

size_t SimServer::textLength(const SimProtocol::Request &request)
{
    return SimProtocol::carriesText(request.operation) ? request.data : 0;
}

bool SimServer::serve(Client *client)
{
    // Reads no more than one whole request of the largest size can need, and
    // nothing while the client's answers pile up.
    char buffer[65536];
    while (client->output.size() < MaximumPendingOutput && client->input.size() < MaximumPendingInput
           && !hasRequest(*client)) {
        const size_t room = std::min(sizeof buffer, MaximumPendingInput - client->input.size());
        const ssize_t received = recv(client->socket, buffer, room, 0);
        if (received > 0) {
            client->input.append(buffer, size_t(received));
            if (size_t(received) < room)
                break;
            continue;
        }
        if (received == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        return false;
    }

    size_t used = 0;
    while (client->output.size() < MaximumPendingOutput && client->input.size() - used >= sizeof(SimProtocol::Request)) {
        SimProtocol::Request request;
        std::memcpy(&request, client->input.data() + used, sizeof request);
        const size_t length = textLength(request);
        if (length > SimProtocol::MaximumTextLength)
            return false;
        if (client->input.size() - used < sizeof request + length)
            break;
        const std::string text = client->input.substr(used + sizeof request, length);
        answer(client, client->input.data() + used, text);
        used += sizeof request + length;
    }
    client->input.erase(0, used);
    return true;
}

void SimServer::answer(Client *client, const char *raw, const std::string &text)
{
    SimProtocol::Request request;
    std::memcpy(&request, raw, sizeof request);
    SimProtocol::Answer answer = { SimProtocol::Ok, 0 };
    std::string reply;
    // A bus cycle takes the added latency from the moment it is taken up.
    const Clock::time_point cycleEnd = Clock::now() + std::chrono::microseconds(m_crate->latencyMicroseconds());
    const double t = m_clock->now();

    switch (request.operation) {
    case SimProtocol::OpRead16:
    case SimProtocol::OpWrite16: {
        if (m_crate->latencyMicroseconds() > 0)
            waitUntil(cycleEnd);
        bool done = false;
        if (request.operation == SimProtocol::OpRead16) {
            quint16 datum = 0;
            done = m_crate->read16(request.address, request.addressModifier, &datum, t);
            answer.data = datum;
        } else {
            done = m_crate->write16(request.address, request.addressModifier, quint16(request.data), t);
        }
        answer.code = done ? SimProtocol::Ok : SimProtocol::BusError;
        break;
    }
    case SimProtocol::OpHello:
        reply = m_crate->description().bridgeSerial.toStdString();
        break;
    case SimProtocol::OpSystemReset:
        m_crate->systemReset(t);
        break;
    case SimProtocol::OpOpc: {
        const QStringList words = QString::fromUtf8(text.data(), int(text.size())).split(QLatin1Char('\n'));
        answer.code = m_crate->opcRequest(words, t, &reply);
        break;
    }
    case SimProtocol::OpControl: {
        QStringList arguments = QString::fromUtf8(text.data(), int(text.size())).split(QLatin1Char('\n'));
        QString message;
        const bool done = m_crate->control(arguments, t, &message);
        answer.code = done ? SimProtocol::Ok : SimProtocol::Refused;
        reply = message.toStdString();
        break;
    }
    case SimProtocol::OpSnmp: {
        QString message;
        answer.code = m_crate->snmpRequest(QString::fromUtf8(text.data(), int(text.size())).split(QLatin1Char('\n')),
                                           t, &message);
        reply = message.toStdString();
        break;
    }
    default:
        answer.code = SimProtocol::Refused;
        reply = "unknown request";
        break;
    }
    // No answer is longer than the protocol allows, whatever the request held.
    if (reply.size() > SimProtocol::MaximumTextLength)
        reply.resize(SimProtocol::MaximumTextLength);
    if (request.operation != SimProtocol::OpRead16 && request.operation != SimProtocol::OpWrite16)
        answer.data = uint32_t(reply.size());
    client->output.append(reinterpret_cast<const char *>(&answer), sizeof answer);
    client->output += reply;
}

bool SimServer::flush(Client *client)
{
    while (!client->output.empty()) {
        const ssize_t sent = send(client->socket, client->output.data(), client->output.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            client->output.erase(0, size_t(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
    return true;
}
