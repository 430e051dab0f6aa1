// Scratchpad DMA: normal, chain and interleave transfers of both channels, the stall
// address, the bad-input paths and the savestate section.
#include <gtest/gtest.h>

#include <string>

#include "dma_machine.h"
#include "support/log_capture.h"

namespace {

// Adds two readers to the shared DMA machine. Both return copies taken straight from the host
// arrays, so a check does not go through the guest mapping and a later transfer cannot change what
// was read.
class SprTest : public DmaMachine {
protected:
    static std::vector<uint8_t> ram(uint32_t address, uint32_t qwc)
    {
        return {memRam + address, memRam + address + qwc * 16};
    }
    // The offset is not wrapped at 16 KB, so a transfer that runs over the end has to be checked
    // in two pieces, as the SADR 0x7fe0 case below does.
    static std::vector<uint8_t> scratch(uint32_t offset, uint32_t qwc)
    {
        return {memScratchpad + offset, memScratchpad + offset + qwc * 16};
    }
};

TEST_F(SprTest, NormalTransfersMoveTheirBlockAndEndAtHalfTheirQwc)
{
    fillQwords(memScratchpad + 0x100, 8, 0x10);
    const uint32_t start = cpuRegs.cycle;
    // CHCR 0x100 is STR alone, a normal transfer. Eight quadwords are 0x80 bytes, so MADR ends at
    // 0x200080 and SADR at 0x180, and the interrupt bit comes 8 / 2 = 4 cycles after the start.
    program(kDmaSpr0, 0x00200000, 8, 0, 0x100, 0x100);
    EXPECT_TRUE(pending(kEventSpr0));
    runEvents();
    EXPECT_EQ(ram(0x200000, 8), qwords(8, 0x10));
    EXPECT_EQ(cycleOfStat(1u << 8, start), 4);
    EXPECT_EQ(ch(kDmaSpr0).chcr & kChcrStr, 0u);
    EXPECT_EQ(ch(kDmaSpr0).madr, 0x00200080u);
    EXPECT_EQ(ch(kDmaSpr0).sadr, 0x180u);
    EXPECT_EQ(ch(kDmaSpr0).qwc, 0u);

    // SPR1 with SADR past 16 KB: used modulo 16 KB, wrapping to offset 0, stored unmasked.
    fillQwords(memRam + 0x300000, 4, 0x40);
    runs.clear();
    const uint32_t start1 = cpuRegs.cycle;
    // 0x7fe0 modulo 0x4000 is 0x3fe0, which leaves room for two quadwords before the end; the
    // other two land at offset 0. The register itself just gains 4 * 16, giving 0x8020.
    program(kDmaSpr1, 0x00300000, 4, 0, 0x100, 0x7fe0);
    runEvents();
    const std::vector<uint8_t> data = qwords(4, 0x40);
    EXPECT_EQ(scratch(0x3fe0, 2), std::vector<uint8_t>(data.begin(), data.begin() + 32));
    EXPECT_EQ(scratch(0, 2), std::vector<uint8_t>(data.begin() + 32, data.end()));
    EXPECT_EQ(ch(kDmaSpr1).sadr, 0x8020u);
    EXPECT_EQ(cycleOfStat(1u << 9, start1), 2);
    EXPECT_EQ(stat() & 0x8000, 0u);
}

TEST_F(SprTest, InterleaveSkipsSqwcBetweenTqwcBlocks)
{
    struct Case {
        uint32_t sqwcReg;
        uint32_t madrAdvance;
        std::vector<uint32_t> blockStarts; // quadword offsets in memory of the moved blocks
        std::vector<uint32_t> blockSizes;
    };
    // The register holds the skip in its low half and the block size in its high half. With 2 and
    // 4, ten quadwords move as 4, 4 and 2, and a skip follows the short last block too: 10 + 3 * 2
    // = 16 quadwords, or 256 bytes. A block size of 0 moves all ten at once and skips once: 12
    // quadwords, or 192 bytes.
    const Case cases[] = {
        {0x00040002, 256, {0, 6, 12}, {4, 4, 2}},
        {0x00000002, 192, {0}, {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.madrAdvance);
        std::memset(memScratchpad, 0, kMemScratchpadSize);
        fillQwords(memRam + 0x400000, 16, 0x80);
        vtlbWrite32(0x1000e030, c.sqwcReg);
        program(kDmaSpr1, 0x00400000, 10, 0, 0x108, 0x200);
        runEvents();
        EXPECT_EQ(ch(kDmaSpr1).madr, 0x00400000 + c.madrAdvance);
        // Only the memory side skips. The scratchpad side is packed, so SADR grows by just the ten
        // quadwords moved.
        EXPECT_EQ(ch(kDmaSpr1).sadr, 0x200u + 160);
        EXPECT_EQ(ch(kDmaSpr1).qwc, 0u);
        uint32_t at = 0x200;
        for (size_t b = 0; b < c.blockStarts.size(); ++b) {
            EXPECT_EQ(scratch(at, c.blockSizes[b]), qwords(c.blockSizes[b], 0x80 + c.blockStarts[b])) << b;
            at += c.blockSizes[b] * 16;
        }
        EXPECT_EQ(stat() & (1u << 9), 1u << 9);
    }

    // SPR0 the other way: blocks of the scratchpad to every sixth quadword.
    fillQwords(memScratchpad, 10, 0x20);
    std::memset(memRam + 0x500000, 0, 0x200);
    vtlbWrite32(0x1000e030, 0x00040002);
    program(kDmaSpr0, 0x00500000, 10, 0, 0x108, 0);
    runEvents();
    EXPECT_EQ(ram(0x500000, 4), qwords(4, 0x20));
    EXPECT_EQ(ram(0x500040, 2), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(ram(0x500060, 4), qwords(4, 0x24));
    EXPECT_EQ(ram(0x5000c0, 2), qwords(2, 0x28));
    EXPECT_EQ(ch(kDmaSpr0).madr, 0x00500100u);
}

TEST_F(SprTest, Spr1ChainWithTtePutsEachTagBeforeItsData)
{
    // CNT 2 at 0x10000, REF 1 (data at 0x20000), END 3.
    putTag(memRam + 0x10000, 1, 2, 0, false, 0xaaaa, 0xbbbb);
    fillQwords(memRam + 0x10010, 2, 0x01);
    putTag(memRam + 0x10030, 3, 1, 0x20000);
    fillQwords(memRam + 0x20000, 1, 0x05);
    putTag(memRam + 0x10040, 7, 3, 0);
    fillQwords(memRam + 0x10050, 3, 0x09);
    const uint32_t start = cpuRegs.cycle;
    // 0x145 is STR, TTE (0x40), chain mode (0x4) and the from-memory direction (0x1). QWC is 0, so
    // the channel starts with the tag at TADR.
    program(kDmaSpr1, 0, 0, 0x00010000, 0x145, 0);
    runEvents();

    std::vector<uint8_t> expect;
    auto add = [&](const uint8_t* p, uint32_t qwc) { expect.insert(expect.end(), p, p + qwc * 16); };
    add(memRam + 0x10000, 3);
    add(memRam + 0x10030, 1);
    add(memRam + 0x20000, 1);
    add(memRam + 0x10040, 4);
    EXPECT_EQ(scratch(0, 9), expect);
    // Each event comes after half the next tag's QWC: 1, then 0, then 1.
    ASSERT_EQ(runs.size(), 3u);
    // The cycles are totals from the start: 2 / 2 = 1, then 1 / 2 = 0 more, then 3 / 2 = 1 more.
    EXPECT_EQ(runs[0].cycle - start, 1u);
    EXPECT_EQ(runs[1].cycle - start, 1u);
    EXPECT_EQ(runs[2].cycle - start, 2u);
    EXPECT_EQ(runs[2].stat & (1u << 9), 1u << 9);
    EXPECT_EQ(runs[1].stat & (1u << 9), 0u);
    // The upper half of CHCR keeps bits 16 to 31 of the last tag; id 7 in bits 28 to 30 reads as
    // 0x7000.
    EXPECT_EQ(ch(kDmaSpr1).chcr >> 16, 0x7000u);
}

TEST_F(SprTest, Spr0ChainSetsTheStallAddressAndEndsAtEndOrIrq)
{
    struct Case {
        const char* what;
        uint32_t ctrl, chcr;
        uint32_t ids[3];
        bool irqOnFirst;
        int events;            // events until channel 8 is raised
        uint32_t stadr;
    };
    // Bit 5 of ctrl makes this channel the stall source. STADR then ends as the end of the second
    // CNTS block, 0x600020 plus four quadwords; the END block, which would give 0x600070, does not
    // set it. CHCR 0x184 adds TIE (0x80), which lets the IRQ bit of the first tag end the chain
    // after one event.
    const Case cases[] = {
        {"CNTS as stall source", 0x21, 0x104, {0, 0, 7}, false, 3, 0x00600020 + 0x40},
        {"CNTS, other source", 0x01, 0x104, {0, 1, 7}, false, 3, 0},
        {"ids 2-6 go on like CNT", 0x01, 0x104, {2, 6, 7}, false, 3, 0},
        {"IRQ with TIE", 0x01, 0x184, {1, 1, 7}, true, 1, 0},
        {"IRQ without TIE", 0x01, 0x104, {1, 1, 7}, true, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runs.clear();
        vtlbWrite32(0x1000e000, c.ctrl);
        hwReg(kHwDmacStadr) = 0;
        hwReg(kHwDmacStat) = 0;
        // Tags with 2, 4 and 3 quadwords to 0x600000, 0x600020, 0x600040.
        const uint32_t sizes[3] = {2, 4, 3};
        uint32_t off = 0;
        for (int t = 0; t < 3; ++t) {
            // This chain reads its tags from the scratchpad, each followed by its data. With these
            // sizes the tags sit at 0, 0x30 and 0x80.
            putTag(memScratchpad + off, c.ids[t], sizes[t], 0x00600000 + 0x20 * t, t == 0 && c.irqOnFirst);
            fillQwords(memScratchpad + off + 16, sizes[t], 0x10 * t);
            off += 16 + sizes[t] * 16;
        }
        program(kDmaSpr0, 0, 0, 0, c.chcr, 0);
        runEvents();
        EXPECT_EQ(int(runs.size()), c.events);
        EXPECT_EQ(stat() & (1u << 8), 1u << 8);
        EXPECT_EQ(ch(kDmaSpr0).chcr & kChcrStr, 0u);
        EXPECT_EQ(reg(kHwDmacStadr), c.stadr);
        // Only the first block is compared. The second covers 0x600020 to 0x60005f and the third
        // overwrites part of it from 0x600040, and in the TIE case neither of them moves.
        EXPECT_EQ(ram(0x600000, 2), qwords(2, 0));
    }

    // A chain started with QWC above 0 moves that data and reads no tag.
    runs.clear();
    putTag(memScratchpad, 1, 9, 0x00700000);
    fillQwords(memScratchpad, 5, 0x33);
    program(kDmaSpr0, 0x00700100, 5, 0, 0x104, 0);
    runEvents();
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(ram(0x700100, 5), qwords(5, 0x33));
    EXPECT_EQ(ch(kDmaSpr0).madr, 0x00700150u);
}

TEST_F(SprTest, BlockPastRamEndMovesWhatFitsAndLeavesTheHostBytesBehindRam)
{
    const std::vector<uint8_t> behind(memRam + kMemRamSize, memRam + kMemRamSize + 0x1000);
    fillQwords(memScratchpad, 0x100, 0x100);
    LogCapture log;
    // Only 0x100 of the 0x1000 bytes fit below the RAM end at 0x02000000. Those 16 quadwords move,
    // MADR stops at the end, and the error line names that first address outside.
    program(kDmaSpr0, 0x01ffff00, 0x100, 0, 0x100, 0);
    runEvents();
    EXPECT_EQ(ram(0x1ffff00, 16), qwords(16, 0x100));
    EXPECT_EQ(std::vector<uint8_t>(memRam + kMemRamSize, memRam + kMemRamSize + 0x1000), behind);
    EXPECT_NE(log.text().find("*KOVRA*: DMA error: 02000000"), std::string::npos) << log.text();
    EXPECT_EQ(stat() & 0x8100, 0x8100u);
    EXPECT_EQ(ch(kDmaSpr0).madr, 0x02000000u);

    // The same from memory into the scratchpad.
    hwReg(kHwDmacStat) = 0;
    std::memset(memScratchpad, 0, kMemScratchpadSize);
    fillQwords(memRam + 0x1ffff00, 16, 0x7);
    program(kDmaSpr1, 0x01ffff00, 0x100, 0, 0x100, 0);
    runEvents();
    EXPECT_EQ(scratch(0, 16), qwords(16, 0x7));
    EXPECT_EQ(scratch(0x100, 1), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(stat() & 0x8200, 0x8200u);
}

TEST_F(SprTest, UntranslatableAddressesEndWithBusError)
{
    // Normal SPR1 from a register page: nothing moves, interrupt and bus error.
    {
        LogCapture log;
        program(kDmaSpr1, 0x10003000, 4, 0, 0x100, 0x40);
        runEvents();
        EXPECT_NE(log.text().find("DMA error: 10003000"), std::string::npos);
        EXPECT_EQ(stat() & 0x8200, 0x8200u);
        EXPECT_EQ(ch(kDmaSpr1).madr, 0x10003000u);
        EXPECT_EQ(ch(kDmaSpr1).sadr, 0x40u);
    }
    // SPR1 chain with a TADR in a register page: both lines, bit 15, ended at the event.
    hwReg(kHwDmacStat) = 0;
    runs.clear();
    LogCapture log;
    program(kDmaSpr1, 0, 0, 0x10003000, 0x105, 0);
    runEvents();
    const std::string text = log.text();
    const size_t error = text.find("*KOVRA*: DMA error: 10003000");
    EXPECT_NE(error, std::string::npos) << text;
    // The search starts at the DMA error line, so the tag message has to come after it.
    EXPECT_NE(text.find("SPR1 Tag BUSERR", error), std::string::npos) << text;
    EXPECT_EQ(stat() & 0x8200, 0x8200u);
    EXPECT_EQ(ch(kDmaSpr1).chcr & kChcrStr, 0u);
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(SprTest, SectionRoundTripsAndAWrongNameFailsTheLoad)
{
    // Three different values would show swapped fields, and 0x55 shows that a flag is stored as it
    // is and not reduced to 1.
    sprDmaState = {1, 0x55, 0x1234};
    checkSectionRoundTrip(sprDmaFreeze, "SPRdma", {1, 0x55, 0x1234}, [] { sprDmaState = {}; });
    EXPECT_EQ(sprDmaState.spr0Finished, 1u);
    EXPECT_EQ(sprDmaState.spr1Finished, 0x55u);
    EXPECT_EQ(sprDmaState.mfifoPendingQwc, 0x1234u);
}

} // namespace
