// Widening of a single-precision pattern for "%f" done in integer arithmetic, so that the
// text does not depend on the calling thread's MXCSR (the emulation thread runs with
// denormals-are-zero, which would turn a denormal into 0 in a hardware conversion).
#pragma once

#include <bit>
#include <cstdint>

inline double disasmWidenFloat(uint32_t bits)
{
    const uint64_t sign = uint64_t(bits >> 31) << 63;
    uint32_t exponent = (bits >> 23) & 0xff;
    uint64_t mantissa = bits & 0x7fffff;
    if (exponent == 0xff)
        return std::bit_cast<double>(sign | (uint64_t(0x7ff) << 52) | (mantissa << 29));
    if (exponent == 0) {
        if (mantissa == 0)
            return std::bit_cast<double>(sign);
        // Normalise the denormal: shift until the hidden bit appears.
        int shift = 0;
        while ((mantissa & 0x800000) == 0) {
            mantissa <<= 1;
            ++shift;
        }
        mantissa &= 0x7fffff;
        return std::bit_cast<double>(sign | (uint64_t(1023 - 126 - shift) << 52) | (mantissa << 29));
    }
    return std::bit_cast<double>(sign | (uint64_t(exponent - 127 + 1023) << 52) | (mantissa << 29));
}

inline double disasmWidenFloat(float value) { return disasmWidenFloat(std::bit_cast<uint32_t>(value)); }
