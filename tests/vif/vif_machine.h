// The VIF units over freshly allocated machine memory: hardware page and VU memory zeroed,
// both units initialised and reset as at power-on.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "dma/vif.h"
#include "dma/vif_unpack.h"
#include "ee/dmac.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "foundation/simdstate.h"
#include "system/memory_setup.h"
#include "vu/vumicro.h"

class VifMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool allocated = sysAllocMemory();
        ASSERT_TRUE(allocated);
        std::memset(memHw, 0, kMemHwSize);
        std::memset(vuMemBlock, 0, kVuMemBlockSize);
        cpuRegs.pendingEvents = 0;
        vifRowCopy0 = vifRowCopy1 = vifColCopy0 = vifColCopy1 = {};
        vif0HwInit();
        vif1HwInit();
        vif0ResetState();
        vif1ResetState();
        vifCycleDebt = 0;
        vifUnpackElementOnly = false;
    }
    void TearDown() override
    {
        vifUnpackElementOnly = false;
        eeRecCodeActive = 0;
    }

    static VifRegisterBlock& regs(int unit) { return unit == 0 ? vif0Regs() : vif1Regs(); }
    static VifUnitState& unitState(int unit) { return unit == 0 ? vif0Unit : vif1Unit; }
    static VifVector& rowCopy(int unit) { return unit == 0 ? vifRowCopy0 : vifRowCopy1; }
    static VifVector& colCopy(int unit) { return unit == 0 ? vifColCopy0 : vifColCopy1; }
    static uint8_t* vuData(int unit) { return vuMemBlock + (unit == 0 ? kVu0DataOffset : kVu1DataOffset); }
    static uint32_t vuLimit(int unit) { return unit == 0 ? kVu0MemSize : kVu1MemSize; }
    static uint32_t vuWord(int unit, uint32_t addr) // byte address of a word
    {
        uint32_t v;
        std::memcpy(&v, vuData(unit) + addr, 4);
        return v;
    }
    // A block of VIF codes and data straight into the unit's decoder.
    static void sendWords(int unit, uint32_t* data, int words)
    {
        (unit == 0 ? VIF0transfer : VIF1transfer)(data, words, 0);
    }
    // An UNPACK V4-32 (code, with its NUM and address) whose first vector gets only two of its
    // words, 0x11 and 0x22: the unit waits inside the vector at element 2.
    static void startSplitUnpack(int unit, uint32_t code)
    {
        uint32_t first[3] = {code, 0x11, 0x22};
        sendWords(unit, first, 3);
    }
    static void regWrite(int unit, uint32_t offset, uint32_t value)
    {
        if (unit == 0)
            vif0RegWrite32(0x10003800 + offset, value);
        else
            vif1RegWrite32(0x10003c00 + offset, value);
    }
};
