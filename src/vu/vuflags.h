// The VU float rule: operands lose their infinities, NaNs and denormals before use, results
// are reported per component in the MAC flag word, which the status flag word folds.
#pragma once

#include <bit>
#include <cstdint>

#include "vu/vumicro.h"

// Exponent 0 becomes a zero of the same sign, exponent 255 the largest finite value of the
// same sign; every other pattern is kept.
inline float vuSanitizeFloat(uint32_t bits)
{
    uint32_t exp = bits & 0x7f800000;
    if (exp == 0)
        bits &= 0x80000000;
    else if (exp == 0x7f800000)
        bits = (bits & 0x80000000) | 0x7f7fffff;
    return std::bit_cast<float>(bits);
}

// Component shifts of the flag words: x 3, y 2, z 1, w 0.
template <int Shift>
inline uint32_t vuMacUpdate(VuUnitState& unit, float value)
{
    uint32_t bits = std::bit_cast<uint32_t>(value);
    uint32_t mac = unit.macFlag & ~(0x1111u << Shift);
    if ((bits & 0x80000000) != 0)
        mac |= 0x10u << Shift;
    uint32_t exp = bits & 0x7f800000;
    // Judged on the bits: with denormals-are-zero a denormal would compare equal to zero.
    if ((bits & 0x7fffffff) == 0) {
        mac |= 0x1u << Shift;
    } else if (exp == 0) {
        mac |= 0x101u << Shift;
        bits &= 0x80000000;
    } else if (exp == 0x7f800000) {
        mac |= 0x1000u << Shift;
        bits = (bits & 0x80000000) | 0x7f7fffff;
    }
    unit.macFlag = mac;
    return bits;
}

template <int Shift>
inline void vuMacClear(VuUnitState& unit)
{
    unit.macFlag &= ~(0x1111u << Shift);
}

inline uint32_t vuMacUpdateX(VuUnitState& unit, float value) { return vuMacUpdate<3>(unit, value); }
inline uint32_t vuMacUpdateY(VuUnitState& unit, float value) { return vuMacUpdate<2>(unit, value); }
inline uint32_t vuMacUpdateZ(VuUnitState& unit, float value) { return vuMacUpdate<1>(unit, value); }
inline uint32_t vuMacUpdateW(VuUnitState& unit, float value) { return vuMacUpdate<0>(unit, value); }
inline void vuMacClearX(VuUnitState& unit) { vuMacClear<3>(unit); }
inline void vuMacClearY(VuUnitState& unit) { vuMacClear<2>(unit); }
inline void vuMacClearZ(VuUnitState& unit) { vuMacClear<1>(unit); }
inline void vuMacClearW(VuUnitState& unit) { vuMacClear<0>(unit); }

// Bits 0-3 from the MAC groups, bits 6-9 the previous bits 0-3 (replaced, not accumulated);
// the divider's bits 4, 5, 10 and 11 pass.
inline void vuStatusUpdate(VuUnitState& unit)
{
    uint32_t mac = unit.macFlag;
    uint32_t now = ((mac & 0x000f) != 0 ? 1u : 0u) | ((mac & 0x00f0) != 0 ? 2u : 0u) |
                   ((mac & 0x0f00) != 0 ? 4u : 0u) | ((mac & 0xf000) != 0 ? 8u : 0u);
    uint32_t old = unit.statusFlag;
    unit.statusFlag = (old & 0xc30) | ((old & 0xf) << 6) | now;
}

// VU arithmetic rounds to nearest and keeps denormal results, whatever the thread runs with
// (the emulation thread holds the EE image: toward zero, flush to zero). A micro-mode slice
// or a COP2 macro instruction opens one scope around its work.
class VuFloatScope {
public:
    VuFloatScope();
    ~VuFloatScope();
    VuFloatScope(const VuFloatScope&) = delete;
    VuFloatScope& operator=(const VuFloatScope&) = delete;

private:
    uint32_t saved_;
};

// All exceptions masked, round to nearest, no flush to zero, no denormals-are-zero.
inline constexpr uint32_t kVuFloatMxcsr = 0x1f80;
