// Micro-mode decoding: a VU instruction word selects one of 512 operation slots, in five
// sections, through nine sub-dispatchers that read the unit's instrWord. Two tables execute
// on VU0 or VU1, two describe the register usage for the pipeline model.
#pragma once

#include <cstdint>

#include "vu/regusage.h"

// Section starts within a table.
inline constexpr int kVuLowerMain = 0; // bits 25-31
inline constexpr int kVuLowerSpecialExt = 128; // 4 groups of 32: group bits 0-1, entry bits 6-10
inline constexpr int kVuLowerSpecial = 256; // bits 0-5
inline constexpr int kVuUpperMain = 320; // bits 0-5
inline constexpr int kVuUpperExt = 384; // 4 groups of 32: group bits 0-1, entry bits 6-10
inline constexpr int kVuOpSlots = 512;

using VuExecOp = void (*)();
using VuRegUsageOp = void (*)(VuRegUsage* record);

template <typename Op>
struct VuOpTableOf {
    Op slots[kVuOpSlots];
};
using VuOpTable = VuOpTableOf<VuExecOp>;
using VuRegUsageTable = VuOpTableOf<VuRegUsageOp>;

extern const VuOpTable vu0OpTable;
extern const VuOpTable vu1OpTable;
extern const VuRegUsageTable vu0RegUsageTable;
extern const VuRegUsageTable vu1RegUsageTable;

// The slot a whole word ends in after the sub-dispatchers.
constexpr int vuUpperSlot(uint32_t word)
{
    uint32_t op = word & 0x3f;
    if (op >= 0x3c)
        return kVuUpperExt + 32 * int(word & 3) + int((word >> 6) & 31);
    return kVuUpperMain + int(op);
}

constexpr int vuLowerSlot(uint32_t word)
{
    uint32_t op = word >> 25;
    if (op != 0x40)
        return kVuLowerMain + int(op);
    uint32_t special = word & 0x3f;
    if (special >= 0x3c)
        return kVuLowerSpecialExt + 32 * int(word & 3) + int((word >> 6) & 31);
    return kVuLowerSpecial + int(special);
}

// The mnemonic of the instruction in a slot, as the VU mnemonic list spells it; null for
// unknown and sub-dispatcher slots.
const char* vuMicroSlotName(int slot);
