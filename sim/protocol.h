#ifndef ORVO_SIM_PROTOCOL_H
#define ORVO_SIM_PROTOCOL_H

// Wire format between the crate simulator and its clients (the stand-in
// bridge libraries and the control tool). One request, one answer, both in
// host byte order: the socket never leaves this machine.
//
// A request is a fixed header, optionally followed by `data` bytes of text
// (control and hello requests). An answer is a fixed header, optionally
// followed by `data` bytes of text.

#include <stdint.h>

namespace SimProtocol {

enum Operation : uint8_t {
    OpRead16 = 1,       // D16 read cycle: address, addressModifier
    OpWrite16 = 2,      // D16 write cycle: address, addressModifier, data
    OpHello = 3,        // which bridge is this? answer text: its serial string
    OpSystemReset = 4,  // VME SYSRESET: every module restarts
    OpOpc = 5,          // request of the OPC client library, words separated by '\n'; answer: text
    OpControl = 16,     // text command of the control tool, arguments separated by '\n'
    OpSnmp = 17         // MPOD library call: crate address, function, arguments on lines; answer text
};

// Requests whose header is followed by text and whose answer carries text.
inline bool carriesText(uint8_t operation)
{
    return operation == OpControl || operation == OpHello || operation == OpSystemReset || operation == OpSnmp
            || operation == OpOpc;
}

struct Request
{
    uint8_t operation;
    uint8_t reserved;
    uint16_t addressModifier;
    uint32_t address;
    uint32_t data;      // datum of a write; length of the text of a hello or control request
};

struct Answer
{
    int32_t code;       // a Completion value
    uint32_t data;      // datum of a read; length of the text that follows
};

enum Completion : int32_t {
    Ok = 0,
    BusError = 1,       // no module answered (empty slot, pulled module, crate off, injected fault)
    Refused = 2,        // a control command that was not carried out; the text says why
    NoAnswer = 3        // no MPOD crate answers at that address
};

constexpr uint32_t MaximumTextLength = 1u << 20;

static_assert(sizeof(Request) == 12, "request header layout");
static_assert(sizeof(Answer) == 8, "answer header layout");

} // namespace SimProtocol

#endif // ORVO_SIM_PROTOCOL_H
