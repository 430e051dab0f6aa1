// Patch tests on a bare EE memory map (32 MB of RAM at 0, 0x80000000 and 0xA0000000) and
// the IOP memory, with a helper that fills the patch table.
#pragma once

#include <cstdint>
#include <initializer_list>

#include <gtest/gtest.h>

#include "ee/ee_machine.h"
#include "iop/memory.h"
#include "support/log_capture.h"
#include "system/patch.h"
#include "system/patch_extended.h"

struct TestPatch {
    int32_t type;
    uint32_t address;
    uint64_t data;
    int32_t cpu = kPatchCpuEe;
    int32_t place = 1;
    int32_t enabled = 1;
};

inline void setPatches(std::initializer_list<TestPatch> patches)
{
    patchClear();
    for (const TestPatch& p : patches) {
        const int i = patchAddEntry(p.place, p.cpu, p.address, p.type, p.data);
        patchTable[i].enabled = p.enabled;
    }
}

class PatchMachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        eeTestReset();
        psxMemAlloc();
        psxMemRebuild();
        extSkipCount = extPending = extAddress = extStep = extCount = extWidth = 0;
        patchClear();
    }
    void TearDown() override { patchClear(); }

    static uint32_t word(uint32_t address) { return vtlbRead32(address); }
    static uint16_t half(uint32_t address) { return vtlbRead16(address); }
    static uint8_t byte(uint32_t address) { return vtlbRead8(address); }
};

// An address that no mapping covers: every access raises a TLB miss.
inline constexpr uint32_t kUnmapped = 0x04000000;
