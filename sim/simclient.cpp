#include "simclient.h"

#include "socketpath.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A bus cycle without added latency is answered within a few microseconds.
constexpr int SpinMicroseconds = 30;

} // namespace

SimClient::SimClient(std::string socketPath)
    : m_socketPath(std::move(socketPath))
{
}

SimClient::~SimClient()
{
    close();
}

bool SimClient::open()
{
    if (m_socket >= 0)
        return true;
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (m_socketPath.empty() || m_socketPath.size() >= sizeof address.sun_path)
        return false;
    if (!SimSocketPath::folderIsPrivate(m_socketPath))
        return false;
    std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The time-out covers the connection too: a simulator that takes no new
    // client (its queue full) must not hang the caller.
    m_socket = fd;
    applyTimeout();
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        m_socket = -1;
        return false;
    }
    return true;
}

void SimClient::applyTimeout()
{
    // A blocking call with a time-out costs one system call per answer.
    timeval timeout;
    timeout.tv_sec = m_timeoutMilliseconds / 1000;
    timeout.tv_usec = (m_timeoutMilliseconds % 1000) * 1000;
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void SimClient::close()
{
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

void SimClient::setTimeoutMilliseconds(int milliseconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeoutMilliseconds = milliseconds > 0 ? milliseconds : 3000;
    if (m_socket >= 0)
        applyTimeout();
}

bool SimClient::read16(uint32_t address, uint16_t addressModifier, uint16_t *datum, int32_t *code)
{
    SimProtocol::Request request = { SimProtocol::OpRead16, 0, addressModifier, address, 0 };
    SimProtocol::Answer answer;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!exchange(request, std::string(), &answer, nullptr))
        return false;
    *datum = static_cast<uint16_t>(answer.data);
    *code = answer.code;
    return true;
}

bool SimClient::write16(uint32_t address, uint16_t addressModifier, uint16_t datum, int32_t *code)
{
    SimProtocol::Request request = { SimProtocol::OpWrite16, 0, addressModifier, address, datum };
    SimProtocol::Answer answer;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!exchange(request, std::string(), &answer, nullptr))
        return false;
    *code = answer.code;
    return true;
}

bool SimClient::transact(SimProtocol::Operation operation, const std::string &text, int32_t *code,
                         std::string *reply)
{
    SimProtocol::Request request = { operation, 0, 0, 0, static_cast<uint32_t>(text.size()) };
    SimProtocol::Answer answer;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!exchange(request, text, &answer, reply))
        return false;
    *code = answer.code;
    return true;
}

bool SimClient::exchange(const SimProtocol::Request &request, const std::string &text,
                         SimProtocol::Answer *answer, std::string *reply)
{
    // A link that broke earlier is opened again once; a request is never sent twice.
    if (m_socket < 0 && !open())
        return false;
    std::string frame(reinterpret_cast<const char *>(&request), sizeof request);
    frame += text;
    if (!sendAll(frame.data(), frame.size()) || !receiveAll(answer, sizeof *answer)) {
        close();
        return false;
    }
    if (SimProtocol::carriesText(request.operation)) {
        if (answer->data > SimProtocol::MaximumTextLength) {
            close();
            return false;
        }
        std::string received(answer->data, '\0');
        if (answer->data && !receiveAll(&received[0], answer->data)) {
            close();
            return false;
        }
        if (reply)
            *reply = received;
    }
    return true;
}

bool SimClient::sendAll(const void *data, size_t length)
{
    const char *bytes = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t sent = send(m_socket, bytes, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool SimClient::receiveAll(void *data, size_t length)
{
    char *bytes = static_cast<char *>(data);
    // The answer to a bus cycle usually comes within microseconds: wait for it
    // briefly without sleeping, which saves a wake-up per cycle, then block.
    // Each pass gives the core away, so that a simulator that shares the core
    // gets it to answer.
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(SpinMicroseconds);
    bool spinning = true;
    while (length > 0) {
        const ssize_t received = recv(m_socket, bytes, length, spinning ? MSG_DONTWAIT : 0);
        if (received < 0 && spinning && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            spinning = std::chrono::steady_clock::now() < spinUntil;
            sched_yield();
            continue;
        }
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return false;
        bytes += received;
        length -= static_cast<size_t>(received);
    }
    return true;
}
