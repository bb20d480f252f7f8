#include "decimalvalue.h"

#include <charconv>
#include <cstdlib>

double decimalValue(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}
