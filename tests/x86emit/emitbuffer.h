// A scratch code buffer that the emitter writes into and the tests read back.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "x86emit/output.h"

class EmitBuffer {
public:
    EmitBuffer()
    {
        std::memset(bytes, 0xAA, sizeof bytes);
        emitSetOutPtr(bytes);
    }

    std::vector<uint8_t> written() const { return std::vector<uint8_t>(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(emitGetOutPtr())); }

    alignas(16) uint8_t bytes[256];
};
