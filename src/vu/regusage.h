// Register-usage records: what one VU instruction reads, writes and occupies. The pipeline
// model stalls and adds entries from them; the micro-mode stepper checks the hazards between
// the halves of a pair; the superVU compiler reads the same records for its own analysis.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vu/lower.h"
#include "vu/upper.h"
#include "vu/vumicro.h"

enum VuPipe : uint8_t {
    kVuPipeNone = 0,
    kVuPipeFmac = 1,
    kVuPipeFdiv = 2,
    kVuPipeEfu = 3,
    kVuPipeIalu = 4,
    kVuPipeBranch = 5,
    kVuPipeXgkick = 6,
};

struct VuRegUsage {
    uint8_t pipe;
    uint8_t vfWrite; // 0 none
    uint8_t vfWriteMask; // x = 8, y = 4, z = 2, w = 1
    uint8_t vfRead0Mask;
    uint8_t vfRead1Mask;
    uint8_t vfRead0; // 0 none
    uint8_t vfRead1;
    uint32_t viWrite; // one bit per register, below
    uint32_t viRead;
    int32_t cycles; // latency of an FDIV or EFU result; integer loads 3
};
static_assert(offsetof(VuRegUsage, vfRead1) == 6 && offsetof(VuRegUsage, viWrite) == 8);
static_assert(offsetof(VuRegUsage, viRead) == 12 && offsetof(VuRegUsage, cycles) == 16);
static_assert(sizeof(VuRegUsage) == 20);

// Bits of viWrite and viRead beyond VI00-VI15.
inline constexpr uint32_t kVuUseStatus = 1u << 16;
inline constexpr uint32_t kVuUseMac = 1u << 17;
inline constexpr uint32_t kVuUseClip = 1u << 18;
inline constexpr uint32_t kVuUseAcc = 1u << 19;
inline constexpr uint32_t kVuUseR = 1u << 20;
inline constexpr uint32_t kVuUseI = 1u << 21;
inline constexpr uint32_t kVuUseQ = 1u << 22;
inline constexpr uint32_t kVuUseP = 1u << 23;
inline constexpr uint32_t kVuUseVf00 = 1u << 24;

// One analyser per instruction: fills only the fields its instruction names and leaves the
// others as the caller prepared them.
using VuRegUsageRoutine = void (*)(const VuUnitState& unit, VuRegUsage* record);

#define VU_DECLARE_REG_USAGE(n) void vuRegUsage##n(const VuUnitState& unit, VuRegUsage* record);
VU_UPPER_LIST(VU_DECLARE_REG_USAGE)
VU_LOWER_LIST(VU_DECLARE_REG_USAGE)
#undef VU_DECLARE_REG_USAGE
