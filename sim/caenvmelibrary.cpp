// Stand-in for the CAEN V1718 bridge library "CAENVME": board handles lead
// to the crate simulator instead of a USB device. Plain C++, no Qt: this
// library is loaded into the program.

#include "simclient.h"
#include "socketpath.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Completion codes of this library.
constexpr int Success = 0;
// Negative completion codes: BusError when the simulator answered with a code other than Ok,
// CommunicationError when it could not be reached, and GenericError for bad arguments, an unknown
// handle or no free slot.
constexpr int BusError = -1;
constexpr int CommunicationError = -2;
constexpr int GenericError = -3;

// Only board type 0 on link 0, board 0 can be opened, and only 16-bit data cycles are carried.
constexpr int BoardV1718 = 0;
constexpr int DataWidthD16 = 2;
constexpr int MaximumBoards = 16;

const char softwareReleaseText[] = "1.0-orvo-sim";
const char boardFirmwareText[] = "1.0-sim";

// Bus-cycle calls so far, for tests that check a back-end leaves the library alone.
std::atomic<long> cycleCalls { 0 };

// The mutex guards the handle table; handles run 1..16, and 0 or anything outside that range names
// no board.
std::mutex boardsMutex;
std::shared_ptr<SimClient> boards[MaximumBoards];   // handle h is boards[h - 1]

// Returns a copy of the shared pointer taken under the lock, so a board closed by CAENVME_End
// during a cycle stays alive until that cycle returns; null for a handle out of range or not open.
std::shared_ptr<SimClient> board(int32_t handle)
{
    std::lock_guard<std::mutex> lock(boardsMutex);
    if (handle < 1 || handle > MaximumBoards)
        return nullptr;
    return boards[handle - 1];
}

// Maps one simulator exchange to a completion code: no reply gives a communication error, and any
// reply code other than Ok gives a bus error.
int completion(bool reached, int32_t code)
{
    if (!reached)
        return CommunicationError;
    return code == SimProtocol::Ok ? Success : BusError;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int CAENVME_SWRelease(char *release)
{
    if (!release)
        return GenericError;
    // Copies the text with its terminating zero; the caller's buffer must hold all of it.
    std::memcpy(release, softwareReleaseText, sizeof softwareReleaseText);
    return Success;
}

__attribute__((visibility("default"))) int CAENVME_Init(int boardType, short link, short boardNumber,
                                                       int32_t *handle)
{
    if (!handle || boardType != BoardV1718 || link != 0 || boardNumber != 0)
        return GenericError;
    // Each Init opens its own connection and greets the simulator before a handle is given out; a
    // failed greeting leaves the table unchanged.
    auto client = std::make_shared<SimClient>(SimSocketPath::defaultPath());
    int32_t code = 0;
    std::string serial;
    if (!client->transact(SimProtocol::OpHello, std::string(), &code, &serial) || code != SimProtocol::Ok)
        return CommunicationError;
    std::lock_guard<std::mutex> lock(boardsMutex);
    // The lowest free slot is taken; with all 16 in use the new client is dropped and GenericError
    // returned.
    for (int i = 0; i < MaximumBoards; ++i) {
        if (!boards[i]) {
            boards[i] = client;
            *handle = i + 1;
            return Success;
        }
    }
    return GenericError;
}

__attribute__((visibility("default"))) int CAENVME_End(int32_t handle)
{
    std::lock_guard<std::mutex> lock(boardsMutex);
    if (handle < 1 || handle > MaximumBoards || !boards[handle - 1])
        return GenericError;
    // Clearing the slot frees it for the next Init; a cycle still holding a copy of the client
    // keeps it until it returns.
    boards[handle - 1].reset();
    return Success;
}

__attribute__((visibility("default"))) int CAENVME_BoardFWRelease(int32_t handle, char *release)
{
    if (!board(handle) || !release)
        return GenericError;
    std::memcpy(release, boardFirmwareText, sizeof boardFirmwareText);
    return Success;
}

__attribute__((visibility("default"))) int CAENVME_ReadCycle(int32_t handle, uint32_t address, void *data,
                                                            int addressModifier, int dataWidth)
{
    // Counted before any argument check, so refused calls are counted too.
    ++cycleCalls;
    const std::shared_ptr<SimClient> client = board(handle);
    if (!client || !data || dataWidth != DataWidthD16)
        return GenericError;
    uint16_t datum = 0;
    int32_t code = 0;
    const bool reached = client->read16(address, static_cast<uint16_t>(addressModifier), &datum, &code);
    const int result = completion(reached, code);
    // A failed cycle hands back 0 and not whatever the client left in datum.
    datum = result == Success ? datum : 0;
    std::memcpy(data, &datum, sizeof datum);
    return result;
}

__attribute__((visibility("default"))) int CAENVME_WriteCycle(int32_t handle, uint32_t address, void *data,
                                                             int addressModifier, int dataWidth)
{
    ++cycleCalls;
    const std::shared_ptr<SimClient> client = board(handle);
    if (!client || !data || dataWidth != DataWidthD16)
        return GenericError;
    uint16_t datum = 0;
    std::memcpy(&datum, data, sizeof datum);
    int32_t code = 0;
    const bool reached = client->write16(address, static_cast<uint16_t>(addressModifier), datum, &code);
    return completion(reached, code);
}

// The time-out is taken in milliseconds.
__attribute__((visibility("default"))) int CAENVME_SetTimeout(int32_t handle, int timeout)
{
    const std::shared_ptr<SimClient> client = board(handle);
    if (!client)
        return GenericError;
    client->setTimeoutMilliseconds(timeout);
    return Success;
}

__attribute__((visibility("default"))) int CAENVME_SystemReset(int32_t handle)
{
    const std::shared_ptr<SimClient> client = board(handle);
    if (!client)
        return GenericError;
    int32_t code = 0;
    std::string reply;
    // The reply text is discarded; only whether the simulator answered and with which code decides
    // the result.
    return completion(client->transact(SimProtocol::OpSystemReset, std::string(), &code, &reply), code);
}

// Not part of the vendor interface: how many bus cycles the caller asked for.
__attribute__((visibility("default"))) long orvo_sim_cycle_calls()
{
    // One counter for all handles, read atomically.
    return cycleCalls;
}

} // extern "C"
