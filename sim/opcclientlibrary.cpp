// Stand-in for the maker's OPC client library "orvoOpcClientLibrary": every
// call is one request to the OPC section of the crate simulator, which holds
// every item. Plain C++, no Qt: this library is loaded into the program.
//
// Call shapes (C linkage):
//   int32_t     opc_init(int32_t updateRateMilliseconds)
//   int32_t     opc_quit(void)
//   bool        opc_getBool(const char *item, uint8_t *success)
//   uint8_t     opc_getByte(const char *item, uint8_t *success)
//   uint16_t    opc_getUnsignedShort(const char *item, uint8_t *success)
//   uint32_t    opc_getUnsignedLong(const char *item, uint8_t *success)
//   float       opc_getFloat(const char *item, uint8_t *success)
//   const char *opc_getString(const char *item, uint8_t *success)
//   const char *opc_getModuleList(uint8_t *success)
//   const char *opc_getChannelList(uint8_t *success)
//   int32_t     opc_setBool(const char *item, bool value)
//   int32_t     opc_setByte(const char *item, uint8_t value)
//   int32_t     opc_setUnsignedShort(const char *item, uint16_t value)
//   int32_t     opc_setUnsignedLong(const char *item, uint32_t value)
//   int32_t     opc_setFloat(const char *item, float value)
// The success byte is 1 when the value is valid, 0 otherwise (value 0 or "").
// A text stays valid until the calling thread's next call of this library.
// The set functions answer 0 when the server took the value, -1 otherwise.

#include "simclient.h"
#include "socketpath.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr int32_t Done = 0;
constexpr int32_t Failed = -1;

// The link to the server: opened by opc_init (so a server found at another
// socket is reached), closed by opc_quit.
std::mutex linkMutex;
std::shared_ptr<SimClient> link;

std::shared_ptr<SimClient> server(bool renew = false)
{
    std::lock_guard<std::mutex> lock(linkMutex);
    if (renew || !link)
        link = std::make_shared<SimClient>(SimSocketPath::defaultPath());
    return link;
}

// One request to the server; true with the answer text when it answered Ok.
bool ask(const std::string &request, std::string *answer)
{
    int32_t code = 0;
    std::string reply;
    if (!server()->transact(SimProtocol::OpOpc, request, &code, &reply) || code != SimProtocol::Ok)
        return false;
    if (answer)
        *answer = reply;
    return true;
}

bool validName(const char *item)
{
    return item && *item && !std::strchr(item, '\n');
}

bool get(const char *item, uint8_t *success, std::string *value)
{
    const bool ok = validName(item) && ask(std::string("get\n") + item, value);
    if (success)
        *success = ok ? 1 : 0;
    return ok;
}

int32_t set(const char *item, const std::string &value)
{
    return validName(item) && ask(std::string("set\n") + item + "\n" + value, nullptr) ? Done : Failed;
}

// Numbers travel in the C locale whatever the program's locale is.
unsigned long long whole(const std::string &text)
{
    unsigned long long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

float decimal(const std::string &text)
{
    float value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

const char *keep(const std::string &text)
{
    thread_local std::string kept;
    kept = text;
    return kept.c_str();
}

const char *list(const char *request, uint8_t *success)
{
    std::string text;
    const bool ok = ask(request, &text);
    if (success)
        *success = ok ? 1 : 0;
    return keep(ok ? text : std::string());
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t opc_init(int32_t updateRate)
{
    server(true);
    return ask("init\n" + std::to_string(updateRate), nullptr) ? Done : Failed;
}

__attribute__((visibility("default"))) int32_t opc_quit()
{
    const bool ok = ask("quit", nullptr);
    std::lock_guard<std::mutex> lock(linkMutex);
    link.reset();
    return ok ? Done : Failed;
}

__attribute__((visibility("default"))) bool opc_getBool(const char *item, uint8_t *success)
{
    std::string value;
    return get(item, success, &value) && whole(value) != 0;
}

__attribute__((visibility("default"))) uint8_t opc_getByte(const char *item, uint8_t *success)
{
    std::string value;
    return get(item, success, &value) ? uint8_t(whole(value)) : 0;
}

__attribute__((visibility("default"))) uint16_t opc_getUnsignedShort(const char *item, uint8_t *success)
{
    std::string value;
    return get(item, success, &value) ? uint16_t(whole(value)) : 0;
}

__attribute__((visibility("default"))) uint32_t opc_getUnsignedLong(const char *item, uint8_t *success)
{
    std::string value;
    return get(item, success, &value) ? uint32_t(whole(value)) : 0;
}

__attribute__((visibility("default"))) float opc_getFloat(const char *item, uint8_t *success)
{
    std::string value;
    return get(item, success, &value) ? decimal(value) : 0.0f;
}

__attribute__((visibility("default"))) const char *opc_getString(const char *item, uint8_t *success)
{
    std::string value;
    return keep(get(item, success, &value) ? value : std::string());
}

__attribute__((visibility("default"))) const char *opc_getModuleList(uint8_t *success)
{
    return list("modules", success);
}

__attribute__((visibility("default"))) const char *opc_getChannelList(uint8_t *success)
{
    return list("channels", success);
}

__attribute__((visibility("default"))) int32_t opc_setBool(const char *item, bool value)
{
    return set(item, value ? "1" : "0");
}

__attribute__((visibility("default"))) int32_t opc_setByte(const char *item, uint8_t value)
{
    return set(item, std::to_string(value));
}

__attribute__((visibility("default"))) int32_t opc_setUnsignedShort(const char *item, uint16_t value)
{
    return set(item, std::to_string(value));
}

__attribute__((visibility("default"))) int32_t opc_setUnsignedLong(const char *item, uint32_t value)
{
    return set(item, std::to_string(value));
}

__attribute__((visibility("default"))) int32_t opc_setFloat(const char *item, float value)
{
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return set(item, std::string(text, end.ptr));
}

} // extern "C"
