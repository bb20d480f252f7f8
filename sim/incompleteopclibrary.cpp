// An OPC client library that offers only the two list functions, under the
// maker's name, for the tests of a back-end facing missing functions.

#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) const char *opc_getModuleList(uint8_t *success)
{
    *success = 1;
    return "can9.m01";
}

__attribute__((visibility("default"))) const char *opc_getChannelList(uint8_t *success)
{
    *success = 1;
    return "can9.m01.ch00;can9.m01.ch01";
}

} // extern "C"
