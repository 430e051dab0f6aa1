// VIF1 draining the MFIFO ring that SPR0 fills (the split at the ring end, the empty ring and
// its resume), DIRECT over DMA blocks, and the GS download into memory.
#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"
#include "vif_dma_machine.h"

namespace {

// Builds DMA tags and VIF codes in scratchpad or RAM, starts channels through their registers and
// lets the event queue run. The outcome is read back from the channel registers, D_STAT, the VIF1
// registers and the recordings of the GS double. In the ring tests VIF1 is started first on an
// empty ring and SPR0 then supplies the data in portions, so each runEvents() shows how far the
// drain gets with what has arrived. The other tests switch the ring off and use VIF1 alone, from
// RAM or towards it.
constexpr uint32_t kRing = 0x00100000;

class VifMfifo : public VifDmaMachine {
protected:
    void SetUp() override
    {
        VifDmaMachine::SetUp();
        vtlbWrite32(0x1000e000, 0x09); // DMAE, the ring drains to VIF1
        // Base and mask of the ring: with mask 0x0FF0 it spans 4 KB, so the quadword after offset
        // 0xFF0 is at offset 0.
        vtlbWrite32(0x1000e050, kRing);
        vtlbWrite32(0x1000e040, 0x0ff0);
    }
    // Hands the channel its own MADR back, so a second call goes on in the ring where the first
    // one stopped.
    void spr0Writes(uint32_t sadr, uint32_t qwc) { program(kDmaSpr0, ch(kDmaSpr0).madr, qwc, 0, 0x100, sadr); }
    static void putScratch(uint32_t offset, std::initializer_list<uint32_t> words)
    {
        std::memcpy(memScratchpad + offset, words.begin(), words.size() * 4);
    }
    // Joins the recorded calls, so the tests check bytes and order but not how the data was
    // divided among path-2 calls.
    static std::vector<uint8_t> path2All()
    {
        std::vector<uint8_t> all;
        for (const auto& p : gsVif.path2)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

TEST_F(VifMfifo, RingDrainsAcrossItsEndSleepsWhenEmptyAndResumesOnSpr0Data)
{
    // CNT 3 at ring offset 0xFD0: its data runs across the ring end; END 1 follows at 0x010.
    putTag(memScratchpad, 1, 3, 0);
    // DIRECT is the last word of its quadword, so its data starts on the next one. With the tag at
    // 0xFD0 and these codes at 0xFE0, the two data quadwords land at 0xFF0 and 0x000, on either
    // side of the ring end.
    putScratch(0x10, {vifCode(0x07, 0, 1), vifCode(0x04, 0, 2), 0, vifCode(0x50, 0, 2)});
    fillQwords(memScratchpad + 0x20, 2, 0x40);
    putTag(memScratchpad + 0x40, 7, 1, 0);
    putScratch(0x50, {vifCode(0x07, 0, 0x55), 0, 0, 0});

    ch(kDmaSpr0).madr = kRing + 0xfd0;
    program(kDmaVif1, 0, 0, kRing + 0xfd0, 0x105);
    EXPECT_EQ(stat() & (1u << 14), 1u << 14); // empty at the start
    EXPECT_FALSE(pending(kEventVifMfifo));

    // Four quadwords are the CNT tag and its three of data. TADR then stands at 0x010, where the
    // END tag is still to come, so STR stays set.
    spr0Writes(0, 4);
    runEvents();
    EXPECT_EQ(vif1Regs().itops.v, 2u);
    EXPECT_EQ(path2All(), qwords(2, 0x40));
    EXPECT_EQ(ch(kDmaVif1).tadr, kRing + 0x10);
    EXPECT_EQ(ch(kDmaVif1).chcr & kChcrStr, kChcrStr);
    EXPECT_EQ(stat() & (1u << kDmaVif1), 0u);
    EXPECT_FALSE(pending(kEventVifMfifo)); // asleep until SPR0 adds data

    vtlbWrite32(0x1000e010, 1u << 14);
    ASSERT_EQ(stat() & (1u << 14), 0u);
    // The END tag goes to 0x010 and its data to 0x020, which leaves TADR at 0x030. The chain ends
    // just as the ring runs out, and the empty bit stays clear.
    spr0Writes(0x40, 2);
    runEvents();
    EXPECT_EQ(vif1Regs().mark.v, 0x55u);
    EXPECT_EQ(stat() & (1u << kDmaVif1), 1u << kDmaVif1);
    EXPECT_EQ(stat() & (1u << 14), 0u);
    EXPECT_EQ(ch(kDmaVif1).chcr & kChcrStr, 0u);
    EXPECT_EQ(ch(kDmaVif1).tadr, kRing + 0x30);
    EXPECT_EQ(vifMfifoQwc, 0u);
}

TEST_F(VifMfifo, TagWhoseDataIsNotInTheRingYetWaitsForSpr0)
{
    putTag(memScratchpad, 7, 2, 0);
    putScratch(0x10, {vifCode(0x04, 0, 0x31), 0, 0, 0, vifCode(0x07, 0, 0x32), 0, 0, 0});
    ch(kDmaSpr0).madr = kRing;
    program(kDmaVif1, 0, 0, kRing, 0x105);
    spr0Writes(0, 1); // the tag alone
    runEvents();
    // The tag has been taken and its count loaded, but no VIF code was decoded.
    EXPECT_EQ(ch(kDmaVif1).qwc, 2u);
    EXPECT_EQ(vif1Regs().itops.v, 0u);
    EXPECT_FALSE(pending(kEventVifMfifo));

    spr0Writes(0x10, 2);
    runEvents();
    EXPECT_EQ(vif1Regs().itops.v, 0x31u);
    EXPECT_EQ(vif1Regs().mark.v, 0x32u);
    EXPECT_EQ(stat() & 2u, 2u);
}

TEST_F(VifMfifo, DirectOverChainBlocksReachesPath2InOrder)
{
    // Only DMAE: the drain set in SetUp is off, so the chain is read from plain RAM.
    vtlbWrite32(0x1000e000, 1);
    // CNT 2: DIRECT 3 and the first quadword and a half; CNT 1: the rest; END.
    const uint32_t t = 0x50000;
    putRamTag(t, 1, 2, 0);
    // The first block carries one of the three DIRECT quadwords and the next block the other two,
    // so the command has to survive the tag between them.
    putWords(t + 0x10, {0, 0, 0, vifCode(0x50, 0, 3), 0xe0, 0xe1, 0xe2, 0xe3});
    putRamTag(t + 0x30, 1, 2, 0);
    putWords(t + 0x40, {0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xeb});
    putRamTag(t + 0x60, 7, 1, 0);
    putWords(t + 0x70, {vifCode(0x07, 0, 7), 0, 0, 0});
    program(kDmaVif1, 0, 0, t, 0x105);
    runEvents();
    std::vector<uint8_t> expected;
    // Each word is little-endian: 0xE0 + i in the low byte, then three zero bytes.
    for (uint32_t i = 0; i < 12; ++i)
        for (uint32_t b = 0; b < 4; ++b)
            expected.push_back(b == 0 ? uint8_t(0xe0 + i) : 0);
    EXPECT_EQ(path2All(), expected);
    EXPECT_EQ(vif1Regs().mark.v, 7u);
    EXPECT_EQ(stat() & 2u, 2u);
}

TEST_F(VifMfifo, GsDownloadFillsMemoryFromThePlugin)
{
    struct Case {
        const char* name;
        bool fifo2;
        uint32_t madr;
        uint32_t qwc;
        uint32_t filled; // quadwords that land in memory
    };
    // The bounded cases start 32 bytes below the end of RAM at 0x02000000, so two of their four
    // quadwords fit.
    const Case cases[] = {
        {"GSreadFIFO2", true, 0x40000, 3, 3},
        {"GSreadFIFO for every quadword", false, 0x40000, 3, 3},
        {"GSreadFIFO2 bounded by the end of RAM", true, 0x01ffffe0, 4, 2},
        {"GSreadFIFO bounded by the end of RAM", false, 0x01ffffe0, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        runs.clear();
        vtlbWrite32(0x1000e000, 1);
        GSreadFIFO2 = c.fifo2 ? recordReadFifo2 : nullptr;
        // Clears the last two quadwords of RAM, so data from an earlier bounded case cannot pass
        // for this one's.
        std::memset(memRam + 0x01ffffe0, 0, 32);
        vif1RegWrite32(0x10003c00, kVifStatFdr);
        const uint32_t start = cpuRegs.cycle;
        program(kDmaVif1, c.madr, c.qwc, 0, 0x100);
        runEvents();
        EXPECT_EQ(gsVif.nextRead, c.filled);
        for (uint32_t q = 0; q < c.filled; ++q)
            for (uint32_t w = 0; w < 4; ++w)
                EXPECT_EQ(ramWord(c.madr + 16 * q + 4 * w), 0xd0000000 + 4 * q + w) << "quadword " << q;
        // The FIFO window keeps the last quadword handed out: with three filled, its first word is
        // 0xD0000008.
        uint32_t window[4];
        std::memcpy(window, memHw + kHwVif1Fifo, 16);
        EXPECT_EQ(window[0], 0xd0000000 + 4 * (c.filled - 1));
        if (c.fifo2) {
            EXPECT_EQ(gsVif.read2Calls, std::vector<int32_t>{int32_t(c.filled)});
        }
        EXPECT_EQ(ch(kDmaVif1).qwc, 0u);
        // The channel counts the full transfer even when RAM ends early: from 0x01FFFFE0 with QWC
        // 4, MADR ends at 0x02000020 and the end bit comes after 10 cycles.
        EXPECT_EQ(ch(kDmaVif1).madr, c.madr + 16 * c.qwc);
        EXPECT_EQ(cycleOfStat(2u, start), int32_t(2 + 2 * c.qwc));
        TearDown();
    }
}

TEST_F(VifMfifo, DownloadToAnUntranslatableAddressEndsWithBit15)
{
    vtlbWrite32(0x1000e000, 1);
    vif1RegWrite32(0x10003c00, kVifStatFdr);
    LogCapture log;
    program(kDmaVif1, 0x0f000000, 2, 0, 0x100);
    runEvents();
    EXPECT_NE(log.text().find("Vif1 Tag BUSERR"), std::string::npos);
    // Bit 15 comes together with bit 1, the channel's normal end bit, and the plugin was not asked
    // for any data.
    EXPECT_EQ(stat() & 0x8002u, 0x8002u);
    EXPECT_EQ(gsVif.nextRead, 0u);
    EXPECT_EQ(ch(kDmaVif1).chcr & kChcrStr, 0u);
}

} // namespace
