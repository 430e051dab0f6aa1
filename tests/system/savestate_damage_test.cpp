// Slot files damaged in one field of the machine walk's own sections are refused as
// corrupted, before anything runs on the values.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ee/registers.h"
#include "savestate_machine.h"

namespace {

class SavestateDamage : public SavestateMachine {
protected:
    // Offset of the first byte after the tag in the uncompressed stream, past the memories.
    static size_t afterTag(const Bytes& s, const std::string& tag)
    {
        const auto from = s.begin() + long(kMemRamSize);
        const auto it = std::search(from, s.end(), tag.begin(), tag.end());
        return it == s.end() ? 0 : size_t(it - s.begin()) + tag.size();
    }
    static void put32(Bytes& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }
};

// Before the check, a debt near INT32_MAX overflowed at the next event check, and a sync
// point far from the cycle counter handed the IOP billions of cycles in one slice.
TEST_F(SavestateDamage, IopCycleDebtOrSyncPointFarFromAnyRunIsRefused)
{
    cpuRegs.cycle = 0x10000000;
    eeIopSyncCycle = cpuRegs.cycle;
    eeIopCycleDebt = -100;
    saveTo("sstates/good.bin");
    const Bytes good = gunzipFile("sstates/good.bin");
    const size_t cycles = afterTag(good, "Cycles");
    ASSERT_NE(cycles, 0u);
    loadFrom("sstates/good.bin"); // what a run leaves loads

    struct Damage {
        size_t field; // 0 the debt, 4 the sync point
        uint32_t value;
    };
    const Damage damages[] = {
        {0, uint32_t(INT32_MAX)},
        {0, uint32_t(INT32_MIN)},
        {0, (1u << 28) + 1},
        {4, 0x10000000u - 0x80000000u},
        {4, 0x10000000u + 0x40000000u},
    };
    for (const Damage& d : damages) {
        Bytes bad = good;
        put32(bad, cycles + d.field, d.value);
        gzipFile("sstates/bad.bin", bad);
        EXPECT_THROW(loadFrom("sstates/bad.bin"), Exception::BadSavedState) << d.field << " " << d.value;
    }
}

} // namespace
