// The MFIFO ring drained by VIF1 when the guest places the ring across the end of EE RAM: the
// drain reads RAM up to its end and no further (the ROM image lies behind it on the host).
#include <gtest/gtest.h>

#include "ee/memory.h"
#include "support/log_capture.h"
#include "vif_dma_machine.h"

namespace {

class VifMfifoRegion : public VifDmaMachine {};

TEST_F(VifMfifoRegion, RingAcrossTheEndOfRamIsReadUpToThatEnd)
{
    // RBOR 0x1FFF000 with a 64 KB mask: ring positions run from there to 0x200EFF0.
    vtlbWrite32(0x1000e000, 0x09); // DMAE, the ring drains to VIF1
    vtlbWrite32(0x1000e050, 0x01fff000);
    vtlbWrite32(0x1000e040, 0xfff0);
    // END 2 whose data sits at ring position 0xFF0: the last quadword of RAM and one past it.
    putRamTag(0x01ff0fe0, 7, 2, 0);
    putWords(0x01fffff0, {vifCode(0x07, 0, 0x11), 0, 0, 0});
    uint8_t romBefore[16];
    std::memcpy(romBefore, memRom, 16);
    const uint32_t romCode[4] = {vifCode(0x07, 0, 0x22), 0, 0, 0};
    std::memcpy(memRom, romCode, 16);
    vifMfifoQwc = 3;

    LogCapture log;
    program(kDmaVif1, 0, 0, 0x01ff0fe0, 0x105);
    runEvents();
    std::memcpy(memRom, romBefore, 16);

    EXPECT_EQ(vif1Regs().mark.v, 0x11u);
    EXPECT_EQ(stat() & 0x8000, 0x8000u); // the bus error
    EXPECT_EQ(ch(kDmaVif1).chcr & kChcrStr, 0u);
    EXPECT_EQ(dmaQwc(ch(kDmaVif1)), 0u);
}

} // namespace
