/*
 * Holds the exception family's out-of-line parts, two conditional or unconditional throwers and
 * integer-to-text helpers.
 */
#include "foundation/exceptions.h"

#include "foundation/format.h"

namespace Exception {

// Even a pure virtual destructor needs a body, because the destructors of derived classes call it.
BaseException::~BaseException() = default;
Ps2Generic::~Ps2Generic() = default;

UnsupportedStateVersion::UnsupportedStateVersion(uint32_t version)
    : StateLoadError_Recoverable(strFromFormat("Unknown or unsupported savestate version: 0x%x", version)),
      stateVersion(version)
{
}

} // namespace Exception

void throwNoDefault()
{
    throw Exception::LogicError(kNoDefaultMessage);
}

void assertOrThrow(bool flag, const char* text)
{
    if (!flag)
        throw Exception::AssertionFailure(text);
}

std::string strFromUnsigned(uint32_t value)
{
    return std::to_string(value);
}

std::string strFromInt(int32_t value)
{
    return std::to_string(value);
}
