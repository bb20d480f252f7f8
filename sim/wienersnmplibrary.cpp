// Stand-in for the Wiener MPOD library "WIENER_SNMP": a session leads to the
// MPOD crate of the crate simulator instead of an SNMP agent on the network.
// Plain C++, no Qt: this library is loaded into the program. It keeps no
// crate state; every call is one request to the simulator, and the texts and
// blocks it returns live in the session until its next call of the same kind.
//
// Built in variants for the tests of the back-end's handling of broken
// libraries: ORVO_SNMP_INIT_FAILS (initialisation fails), ORVO_SNMP_PARTIAL
// (only the session, identity and description calls), ORVO_SNMP_INCOMPLETE
// (only the initialisation).

#include "simclient.h"
#include "socketpath.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

// extern "C" keeps the names unmangled and default visibility exports them, so the program can
// look up each function by its plain name.
#define ORVO_EXPORT extern "C" __attribute__((visibility("default")))

#if !defined(ORVO_SNMP_PARTIAL) && !defined(ORVO_SNMP_INCOMPLETE)
// The crate, module and channel functions below are compiled in only when neither reduced variant
// is chosen.
#define ORVO_SNMP_FULL 1
#endif

namespace {

// Calls so far, for tests that check a back-end without a session calls nothing.
std::atomic<long> sessionCalls { 0 };

} // namespace

// The opaque handle the caller gets from snmpOpen. Each session has its own client, and the text
// and block pointers it hands out point into its own fields, so they stay valid until the next
// text or block call on the same session or until snmpClose.
struct SnmpSession
{
    explicit SnmpSession(const std::string &crateAddress)
        : address(crateAddress)
        , client(SimSocketPath::defaultPath())
    {
    }

    std::string address;
    SimClient client;
    std::string text;           // last text answer
    std::vector<char> block;    // last block answer
};

namespace {

[[maybe_unused]] std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// One call: address, function, arguments on lines of their own. False when the
// crate did not answer; *reply gets the answer text.
bool ask(SnmpSession *session, const char *function, const std::vector<std::string> &arguments,
         std::string *reply = nullptr)
{
    // Counted before the null check, so calls with a null session also show in
    // orvo_sim_snmp_calls.
    ++sessionCalls;
    if (!session)
        return false;
    // For address "crate7", function getModuleAuxTemperature, slot 3 and sensor 1, the request is
    // "crate7\ngetModuleAuxTemperature\n3\n1".
    std::string request = session->address + "\n" + function;
    for (const std::string &argument : arguments)
        request += "\n" + argument;
    int32_t code = 0;
    std::string answer;
    // A failed exchange and any code other than Ok both count as no answer, and *reply is then
    // left as it was.
    if (!session->client.transact(SimProtocol::OpSnmp, request, &code, &answer) || code != SimProtocol::Ok)
        return false;
    if (reply)
        *reply = answer;
    return true;
}

[[maybe_unused]] int askInt(SnmpSession *session, const char *function, const std::vector<std::string> &arguments)
{
    std::string reply;
    // A failed call and a non-numeric answer both give 0; the 64-bit parse is narrowed to int.
    return ask(session, function, arguments, &reply) ? int(std::strtoll(reply.c_str(), nullptr, 10)) : 0;
}

[[maybe_unused]] double askReal(SnmpSession *session, const char *function, const std::vector<std::string> &arguments)
{
    std::string reply;
    // A failed call and a non-numeric answer both give 0.0.
    return ask(session, function, arguments, &reply) ? std::strtod(reply.c_str(), nullptr) : 0.0;
}

[[maybe_unused]] const char *askText(SnmpSession *session, const char *function, const std::vector<std::string> &arguments)
{
    std::string reply;
    // On failure the session keeps its previous text and the caller gets null.
    if (!ask(session, function, arguments, &reply))
        return nullptr;
    // Copying into the session keeps the returned pointer valid after reply goes out of scope.
    session->text = reply;
    return session->text.c_str();
}

// Lines of a bulk answer: the count, then one value per line.
[[maybe_unused]] std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    size_t start = 0;
    // An empty text still yields one empty line, so values[0] in the block readers always exists;
    // "2\n5\n7" yields "2", "5" and "7".
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        // end - start is the line's length; when no newline follows, npos takes the rest of the
        // text.
        result.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return result;
}

// An integer block: int count, then count ints.
[[maybe_unused]] const void *askIntBlock(SnmpSession *session, const char *function, int first, int count)
{
    std::string reply;
    if (!ask(session, function, { std::to_string(first), std::to_string(count) }, &reply))
        return nullptr;
    const std::vector<std::string> values = lines(reply);
    // A non-numeric first line parses to 0. For "3\n10\n20" the crate claims 3 values but sends 2,
    // so present is 2 and the block becomes {2, 10, 20}.
    const int answered = int(std::strtol(values[0].c_str(), nullptr, 10));
    const int present = answered > 0 ? std::min(answered, int(values.size()) - 1) : 0;
    // The block is 1 + present ints, zero-filled, with the count first.
    session->block.assign(sizeof(int) * size_t(1 + present), 0);
    int *block = reinterpret_cast<int *>(session->block.data());
    // A negative claimed count yields a count of 0 and no values.
    block[0] = answered < 0 ? 0 : present;
    for (int n = 0; n < present; ++n)
        block[1 + n] = int(std::strtol(values[size_t(1 + n)].c_str(), nullptr, 10));
    return session->block.data();
}

// A real block: int count, then from byte 8 count doubles.
[[maybe_unused]] const void *askRealBlock(SnmpSession *session, const char *function, int first, int count)
{
    std::string reply;
    if (!ask(session, function, { std::to_string(first), std::to_string(count) }, &reply))
        return nullptr;
    const std::vector<std::string> values = lines(reply);
    const int answered = int(std::strtol(values[0].c_str(), nullptr, 10));
    const int present = answered > 0 ? std::min(answered, int(values.size()) - 1) : 0;
    // The count is an int at byte 0 and the doubles start at byte 8; for present 2 the block is 24
    // bytes.
    session->block.assign(8 + sizeof(double) * size_t(present), 0);
    // The header holds the number of doubles actually stored, not the number the crate claimed.
    const int header = present;
    std::memcpy(session->block.data(), &header, sizeof header);
    for (int n = 0; n < present; ++n) {
        const double value = std::strtod(values[size_t(1 + n)].c_str(), nullptr);
        std::memcpy(session->block.data() + 8 + sizeof(double) * size_t(n), &value, sizeof value);
    }
    return session->block.data();
}

// Reads a caller's block in the layout askIntBlock returns: an int count at byte 0, then count
// ints right after it. A null block or a negative count returns 0 without a request and without
// counting a call.
[[maybe_unused]] int sendIntBlock(SnmpSession *session, const char *function, int first, const void *block)
{
    if (!block)
        return 0;
    int count = 0;
    std::memcpy(&count, block, sizeof count);
    if (count < 0)
        return 0;
    // The arguments are first, count, then each value: first 4 with block {2, 7, 9} sends "4",
    // "2", "7", "9". A count of 0 still sends a request, with no values.
    std::vector<std::string> arguments = { std::to_string(first), std::to_string(count) };
    const char *bytes = static_cast<const char *>(block);
    for (int n = 0; n < count; ++n) {
        int value = 0;
        std::memcpy(&value, bytes + sizeof(int) * size_t(1 + n), sizeof value);
        arguments.push_back(std::to_string(value));
    }
    return ask(session, function, arguments) ? 1 : 0;
}

// Works like sendIntBlock, but the doubles are read from byte 8 on, as askRealBlock lays them out,
// and printed with full precision by number.
[[maybe_unused]] int sendRealBlock(SnmpSession *session, const char *function, int first, const void *block)
{
    if (!block)
        return 0;
    int count = 0;
    std::memcpy(&count, block, sizeof count);
    if (count < 0)
        return 0;
    std::vector<std::string> arguments = { std::to_string(first), std::to_string(count) };
    const char *bytes = static_cast<const char *>(block);
    for (int n = 0; n < count; ++n) {
        double value = 0;
        std::memcpy(&value, bytes + 8 + sizeof(double) * size_t(n), sizeof value);
        arguments.push_back(number(value));
    }
    return ask(session, function, arguments) ? 1 : 0;
}

} // namespace

// ---- Library and session -----------------------------------------------------

ORVO_EXPORT int snmpInit()
{
#ifdef ORVO_SNMP_INIT_FAILS
    // The ORVO_SNMP_INIT_FAILS variant reports a failed initialisation with 0.
    return 0;
#else
    return 1;
#endif
}

#ifndef ORVO_SNMP_INCOMPLETE

// All state lives in the sessions, so there is nothing library-wide to release.
ORVO_EXPORT void snmpCleanup()
{
}

// SNMP is connectionless: a session is opened for any address; whether a crate
// answers there shows on the first call.
ORVO_EXPORT SnmpSession *snmpOpen(const char *address)
{
    // A null or empty address gives no session.
    if (!address || !*address)
        return nullptr;
    return new SnmpSession(address);
}

ORVO_EXPORT void snmpClose(SnmpSession *session)
{
    // Deleting the session frees its text and block, so pointers returned from it must not be used
    // afterwards.
    delete session;
}

ORVO_EXPORT const char *getPsSerialNumber(SnmpSession *session)
{
    return askText(session, "getPsSerialNumber", {});
}

ORVO_EXPORT const char *getSysDescr(SnmpSession *session)
{
    return askText(session, "getSysDescr", {});
}

ORVO_EXPORT int getMainSwitch(SnmpSession *session)
{
    return askInt(session, "getMainSwitch", {});
}

ORVO_EXPORT const char *getModuleDescription(SnmpSession *session, int slot)
{
    return askText(session, "getModuleDescription", { std::to_string(slot) });
}

#endif // ORVO_SNMP_INCOMPLETE

#ifdef ORVO_SNMP_FULL

// ---- Crate -------------------------------------------------------------------

ORVO_EXPORT int setMainSwitch(SnmpSession *session, int on)
{
    // On success the value asked for is echoed back; on failure the result is 0.
    return ask(session, "setMainSwitch", { std::to_string(on) }) ? on : 0;
}

// The address word holds the four octets in written order in memory.
ORVO_EXPORT int setIpStaticAddress(SnmpSession *session, unsigned int address)
{
    unsigned char octets[4];
    // The octets go out in the word's memory order, octets[0] first; on a little-endian machine
    // that is the least significant byte first.
    std::memcpy(octets, &address, sizeof octets);
    return ask(session, "setIpStaticAddress", { std::to_string(octets[0]), std::to_string(octets[1]),
                                                std::to_string(octets[2]), std::to_string(octets[3]) })
            ? 1 : 0;
}

ORVO_EXPORT double getPsAuxVoltage(SnmpSession *session, int index)
{
    return askReal(session, "getPsAuxVoltage", { std::to_string(index) });
}

ORVO_EXPORT int getFanNominalSpeed(SnmpSession *session)
{
    return askInt(session, "getFanNominalSpeed", {});
}

ORVO_EXPORT int setFanNominalSpeed(SnmpSession *session, int rpm)
{
    // On success the requested speed is echoed back; otherwise the result is 0.
    return ask(session, "setFanNominalSpeed", { std::to_string(rpm) }) ? rpm : 0;
}

ORVO_EXPORT int setHighVoltageGroupsSwitch(SnmpSession *session, int command)
{
    return ask(session, "setHighVoltageGroupsSwitch", { std::to_string(command) }) ? command : 0;
}

// ---- Modules -----------------------------------------------------------------

#define ORVO_SLOT_REAL_GETTER(name)                                              \
    ORVO_EXPORT double name(SnmpSession *session, int slot)                      \
    {                                                                            \
        return askReal(session, #name, { std::to_string(slot) });               \
    }

// The stringized name is both the exported symbol and the function sent to the crate, so the two
// always match.
ORVO_SLOT_REAL_GETTER(getModuleSupply5)
ORVO_SLOT_REAL_GETTER(getModuleSupply24)
ORVO_SLOT_REAL_GETTER(getModuleHardwareLimitVoltage)
ORVO_SLOT_REAL_GETTER(getModuleHardwareLimitCurrent)
ORVO_SLOT_REAL_GETTER(getModuleRampSpeedVoltage)
ORVO_SLOT_REAL_GETTER(getModuleRampSpeedCurrent)

ORVO_EXPORT double getModuleAuxTemperature(SnmpSession *session, int slot, int sensor)
{
    return askReal(session, "getModuleAuxTemperature", { std::to_string(slot), std::to_string(sensor) });
}

ORVO_EXPORT int setModuleRampSpeedVoltage(SnmpSession *session, int slot, double value)
{
    // Unlike the echoing setters, this returns 1 on success rather than the value.
    return ask(session, "setModuleRampSpeedVoltage", { std::to_string(slot), number(value) }) ? 1 : 0;
}

ORVO_EXPORT int setModuleRampSpeedCurrent(SnmpSession *session, int slot, double value)
{
    return ask(session, "setModuleRampSpeedCurrent", { std::to_string(slot), number(value) }) ? 1 : 0;
}

ORVO_EXPORT int getModuleStatus(SnmpSession *session, int slot)
{
    return askInt(session, "getModuleStatus", { std::to_string(slot) });
}

ORVO_EXPORT int getModuleEventStatus(SnmpSession *session, int slot)
{
    return askInt(session, "getModuleEventStatus", { std::to_string(slot) });
}

// ---- Channels ----------------------------------------------------------------

ORVO_EXPORT int setChannelSwitch(SnmpSession *session, int index, int command)
{
    // On success the command is echoed back, otherwise 0.
    return ask(session, "setChannelSwitch", { std::to_string(index), std::to_string(command) }) ? command : 0;
}

ORVO_EXPORT int setOutputVoltage(SnmpSession *session, int index, double volts)
{
    return ask(session, "setOutputVoltage", { std::to_string(index), number(volts) }) ? 1 : 0;
}

ORVO_EXPORT int setOutputCurrent(SnmpSession *session, int index, double amperes)
{
    return ask(session, "setOutputCurrent", { std::to_string(index), number(amperes) }) ? 1 : 0;
}

ORVO_EXPORT int setOutputSupervisionBehavior(SnmpSession *session, int index, int behavior)
{
    return ask(session, "setOutputSupervisionBehavior", { std::to_string(index), std::to_string(behavior) })
            ? behavior : 0;
}

ORVO_EXPORT int setOutputTripTimeMaxCurrent(SnmpSession *session, int index, int delay)
{
    return ask(session, "setOutputTripTimeMaxCurrent", { std::to_string(index), std::to_string(delay) }) ? delay : 0;
}

// Each generated getter returns the session's int block, which askIntBlock filled, or null when
// the crate did not answer.
#define ORVO_INT_BLOCK_GETTER(name)                                                    \
    ORVO_EXPORT const void *name(SnmpSession *session, int first, int count)           \
    {                                                                                  \
        return askIntBlock(session, #name, first, count);                              \
    }

// Each generated getter returns the session's real block, with its count at byte 0 and its doubles
// from byte 8, or null when the crate did not answer.
#define ORVO_REAL_BLOCK_GETTER(name)                                                   \
    ORVO_EXPORT const void *name(SnmpSession *session, int first, int count)           \
    {                                                                                  \
        return askRealBlock(session, #name, first, count);                             \
    }

ORVO_INT_BLOCK_GETTER(getMultipleChannelStatuses)
ORVO_INT_BLOCK_GETTER(getMultipleOutputSwitches)
ORVO_INT_BLOCK_GETTER(getMultipleOutputSupervisionBehaviors)
ORVO_INT_BLOCK_GETTER(getMultipleOutputTripTimeMaxCurrents)
ORVO_REAL_BLOCK_GETTER(getMultipleOutputVoltages)
ORVO_REAL_BLOCK_GETTER(getMultipleOutputCurrents)
ORVO_REAL_BLOCK_GETTER(getMultipleMeasurementTerminalVoltages)
ORVO_REAL_BLOCK_GETTER(getMultipleMeasurementCurrents)
ORVO_REAL_BLOCK_GETTER(getMultipleOutputConfigMaxTerminalVoltages)
ORVO_REAL_BLOCK_GETTER(getMultipleOutputConfigMaxCurrents)

ORVO_EXPORT int setMultipleOutputVoltages(SnmpSession *session, int first, const void *block)
{
    // The caller's block must carry an int count at byte 0 and the doubles from byte 8 on.
    return sendRealBlock(session, "setMultipleOutputVoltages", first, block);
}

ORVO_EXPORT int setMultipleOutputCurrents(SnmpSession *session, int first, const void *block)
{
    return sendRealBlock(session, "setMultipleOutputCurrents", first, block);
}

ORVO_EXPORT int setMultipleOutputSupervisionBehaviors(SnmpSession *session, int first, const void *block)
{
    // The caller's block must carry an int count followed directly by that many ints.
    return sendIntBlock(session, "setMultipleOutputSupervisionBehaviors", first, block);
}

ORVO_EXPORT int setMultipleOutputTripTimeMaxCurrents(SnmpSession *session, int first, const void *block)
{
    return sendIntBlock(session, "setMultipleOutputTripTimeMaxCurrents", first, block);
}

#endif // ORVO_SNMP_FULL

// Not part of the vendor interface: how many calls came with or without a session.
ORVO_EXPORT long orvo_sim_snmp_calls()
{
    // Includes calls made with a null session, but not block sends turned away before any request.
    return sessionCalls;
}
