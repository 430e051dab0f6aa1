// IPU0 and IPU1 blocks that reach the end of the memory they lie in: a scratchpad block goes
// on at the scratchpad's start, a block at the end of EE RAM stops there; neither touches the
// host memory after the region.
#include "ipu_machine.h"

namespace {

struct RegionCase {
    const char* name;
    uint32_t madr;      // the block's last quadword in its region
    uint8_t* last;      // that quadword on the host
    uint8_t* next;      // where the block goes on, or null when it stops
    uint8_t* after;     // the host bytes just past the region
};

std::vector<RegionCase> regionCases()
{
    return {
        {"scratchpad", 0x80003ff0, memScratchpad + 0x3ff0, memScratchpad, nullptr},
        {"ram end", 0x01fffff0, memRam + 0x1fffff0, nullptr, memRam + kMemRamSize},
    };
}

class IpuDmaRegion : public IpuMachine {
protected:
    // A fresh IPU with the case's quadwords filled: the last in the region, then the next.
    void start(const RegionCase& c, uint8_t last, uint8_t next)
    {
        SetUp();
        cpuRegs.pendingEvents = 0;
        g_nDMATransfer = 0;
        std::memset(c.last, last, 16);
        if (c.next != nullptr)
            std::memset(c.next, next, 16);
    }
};

TEST_F(IpuDmaRegion, Ipu1ReadsNoFurtherThanTheRegionEnd)
{
    for (const RegionCase& c : regionCases()) {
        SCOPED_TRACE(c.name);
        start(c, 0xa1, 0xb2);
        LogCapture log;
        ipu1().madr = c.madr;
        ipu1().qwc = 2;
        ipu1().chcr = kChcrStr;
        dmaIPU1();
        ASSERT_EQ(g_BP.IFC, 1);
        dmaIPU1();
        uint8_t q[16], want[16];
        ASSERT_TRUE(ipuInFifoRead(q));
        std::memset(want, 0xa1, 16);
        EXPECT_EQ(std::memcmp(q, want, 16), 0);
        if (c.next != nullptr) {
            ASSERT_TRUE(ipuInFifoRead(q));
            std::memset(want, 0xb2, 16);
            EXPECT_EQ(std::memcmp(q, want, 16), 0);
            EXPECT_EQ(ipu1().qwc, 0u);
        } else {
            EXPECT_EQ(g_BP.IFC, 0);
            EXPECT_EQ(ipu1().qwc, 1u);
        }
    }
}

TEST_F(IpuDmaRegion, Ipu0WritesNoFurtherThanTheRegionEnd)
{
    for (const RegionCase& c : regionCases()) {
        SCOPED_TRACE(c.name);
        start(c, 0, 0);
        uint8_t afterBefore[16] = {};
        if (c.after != nullptr)
            std::memcpy(afterBefore, c.after, 16);
        LogCapture log;
        ipu0().madr = c.madr;
        ipu0().qwc = 2;
        ipu0().chcr = kChcrStr;
        alignas(16) uint8_t data[32];
        std::memset(data, 0xc3, 16);
        std::memset(data + 16, 0xd4, 16);
        ASSERT_EQ(ipuOutFifoWrite(data, 2), 2);
        dmaIPU0();
        EXPECT_EQ(std::memcmp(c.last, data, 16), 0);
        if (c.next != nullptr) {
            EXPECT_EQ(std::memcmp(c.next, data + 16, 16), 0);
            EXPECT_EQ(ipu0().qwc, 0u);
        } else {
            EXPECT_EQ(std::memcmp(c.after, afterBefore, 16), 0);
            EXPECT_EQ(ipu0().qwc, 1u);
            EXPECT_EQ(ipuCtrlOfc(), 1u);
        }
    }
}

} // namespace
