// The DMA address translation, the run cut at a host region's end, and the tag loaders.
#include <gtest/gtest.h>

#include <string>

#include "dma_machine.h"
#include "iop/memory.h"
#include "support/log_capture.h"
#include "vu/vumicro.h"

namespace {

using DmaTranslateTest = DmaMachine;

// Each row goes through dmaTranslateAddress with a log capture of its own, so a null result must
// come with the error line and a host pointer must come without one.
TEST_F(DmaTranslateTest, AddressesReachRamScratchpadOrTheDmaError)
{
    struct Case {
        uint32_t address;
        uint8_t* expected;
    };
    // The low four address bits are dropped: 0x00100008 gives RAM offset 0x100000 and 0x70003ff8
    // gives scratchpad offset 0x3ff0. Scratchpad offsets wrap at 16 KB, so 0x70004010 lands at
    // 0x10.
    const Case cases[] = {
        {0x00100000, memRam + 0x100000},
        {0x20100000, memRam + 0x100000},
        {0x00100008, memRam + 0x100000},
        {0x70003ff8, memScratchpad + 0x3ff0},
        {0x80001230, memScratchpad + 0x1230},
        {0x70004010, memScratchpad + 0x0010},
        {0x1100c010, vu1State->dataMem + 0x10},
        {0x10003000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        LogCapture log;
        EXPECT_EQ(dmaTranslateAddress(c.address), c.expected);
        const std::string text = log.text();
        if (c.expected == nullptr)
            EXPECT_NE(text.find("*KOVRA*: DMA error: 10003000"), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("DMA error"), std::string::npos) << text;
    }
    // IOP RAM repeats every 2 MB, so 0x00200010 less 0x200000 leaves offset 0x10.
    EXPECT_EQ(iopMemPointer(0x00200010), iopRam + 0x10);
}

TEST_F(DmaTranslateTest, OrFaultSetsBusErrorAndChannelBitAndStopsTheChannel)
{
    DmaChannelRegs& r = ch(kDmaSif1);
    r.chcr = 0x105;
    LogCapture log;
    EXPECT_EQ(dmaTranslateAddressOrFault(0x00001000, r, kDmaSif1), memRam + 0x1000);
    // 0x8000 is the bus error bit and 0x40 the bit of channel 6, SIF1. Both must stay clear after
    // a good address, or the check after the bad one would prove nothing.
    EXPECT_EQ(stat() & 0x8040, 0u);
    EXPECT_EQ(dmaTranslateAddressOrFault(0x10003000, r, kDmaSif1), nullptr);
    EXPECT_EQ(stat() & 0x8040, 0x8040u);
    // Only the start bit, 0x100, is cleared; the mode and direction bits of 0x105 survive.
    EXPECT_EQ(r.chcr, 0x005u);
    EXPECT_NE(log.text().find("DMA error: 10003000"), std::string::npos);
}

TEST_F(DmaTranslateTest, RunsEndAtTheirHostRegion)
{
    struct Case {
        const char* what;
        uint32_t address, qwc;
        uint8_t* host;
        uint32_t runQwc;
        bool cut;
        const char* error; // DMA error text, or null
    };
    // From 0x01ffff00 to the end of RAM at 0x02000000 there are 0x100 bytes, so 16 of the 0x100
    // quadwords fit, and the error names the first address past the region. A block ending exactly
    // there is not cut. The scratchpad run is shortened as well, but without cut or error, because
    // a walk can go on from its start.
    const Case cases[] = {
        {"fits in RAM", 0x00100000, 0xffff, memRam + 0x100000, 0xffff, false, nullptr},
        {"RAM end", 0x01ffff00, 0x100, memRam + 0x1ffff00, 16, true, "DMA error: 02000000"},
        {"last RAM quadword", 0x01fffff0, 1, memRam + 0x1fffff0, 1, false, nullptr},
        {"scratchpad end", 0x70003fe0, 4, memScratchpad + 0x3fe0, 2, false, nullptr},
        {"VU0 data end", 0x11004fe0, 4, vu0State.dataMem + 0xfe0, 2, true, "DMA error: 11005000"},
        {"VU1 data end", 0x1100ffe0, 8, vu1State->dataMem + 0x3fe0, 2, true, "DMA error: 11010000"},
        {"IOP RAM mirror end", 0x1c1fffe0, 3, iopRam + 0x1fffe0, 2, true, "DMA error: 1c200000"},
        {"register page", 0x10003000, 1, nullptr, 0, false, "DMA error: 10003000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const DmaRun run = dmaTranslateRun(c.address, c.qwc);
        EXPECT_EQ(run.host, c.host);
        EXPECT_EQ(run.qwc, c.runQwc);
        EXPECT_EQ(run.cut, c.cut);
        const std::string text = log.text();
        if (c.error)
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("DMA error"), std::string::npos) << text;
    }
}

TEST_F(DmaTranslateTest, WalkWrapsOnTheScratchpadAndStopsPastOtherRegions)
{
    std::vector<std::pair<uint8_t*, uint32_t>> seen;
    // The returned count tells the walk how much was consumed; returning all of n lets it move on
    // to the next run.
    auto take = [&](uint8_t* host, uint32_t n) {
        seen.emplace_back(host, n);
        return n;
    };
    LogCapture log;
    // 0x402 quadwords from the last scratchpad quadword split into 1 up to the end, a full lap of
    // 0x400, and 1 more at the start.
    DmaWalk w = dmaWalkBlock(0x80003ff0, 0x402, take);
    EXPECT_EQ(w.taken, 0x402u);
    EXPECT_FALSE(w.failed);
    const std::vector<std::pair<uint8_t*, uint32_t>> wrapped = {
        {memScratchpad + 0x3ff0, 1}, {memScratchpad, 0x400}, {memScratchpad, 1}};
    EXPECT_EQ(seen, wrapped);

    seen.clear();
    // Two quadwords fit before 0x02000000, so the taker is called once and the other three make
    // the walk fail.
    w = dmaWalkBlock(0x01ffffe0, 5, take);
    EXPECT_EQ(w.taken, 2u);
    EXPECT_TRUE(w.failed);
    ASSERT_EQ(seen.size(), 1u);

    // A taker that stops early ends the walk without a failure.
    w = dmaWalkBlock(0x70003fe0, 4, [](uint8_t*, uint32_t) { return 1u; });
    EXPECT_EQ(w.taken, 1u);
    EXPECT_FALSE(w.failed);
    EXPECT_EQ(log.text().find("DMA error: 01ffffe0"), std::string::npos);
}

TEST_F(DmaTranslateTest, TagWordsAndLoads)
{
    struct Case {
        uint32_t word0, qwc, id, irq;
    };
    // The id is bits 28-30, bit 31 is the interrupt flag and the low 16 bits are QWC. In
    // 0x3c000010 bits 26 and 27 are set too and must not leak into the id, which stays 3.
    const Case cases[] = {{0x80000000, 0, 0, 1}, {0x7000ffff, 65535, 7, 0}, {0x3c000010, 16, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word0);
        const DmaTag tag = {c.word0, 0x1234, {0, 0}};
        EXPECT_EQ(dmaTagId(&tag), c.id);
        EXPECT_EQ(dmaTagIrq(c.word0), c.irq);
        DmaChannelRegs& r = ch(kDmaGif);
        // The upper half starts with a stale 0xabcd to show that the tag's upper half replaces it
        // while the lower 0x01c5 is kept: 0x7000ffff leaves 0x700001c5.
        r.chcr = 0xabcd01c5;
        r.qwc = 0;
        dmaTagLoad(&tag, r);
        EXPECT_EQ(r.chcr, (c.word0 & 0xffff0000) | 0x01c5);
        EXPECT_EQ(r.qwc, c.qwc);
    }
    EXPECT_EQ(chcrMod(0x10c), 3u);
    EXPECT_EQ(chcrAsp(0x120), 2u);
    EXPECT_EQ(chcrStr(0x100), 1u);
    // Each flag comes back shifted down to 1, so the sum is 3; unshifted bits would give 0xc1.
    EXPECT_EQ(chcrTte(0x40) + chcrTie(0x80) + chcrDir(1), 3u);
}

TEST_F(DmaTranslateTest, MissingTagReportsBusErrorAndKeepsRegisters)
{
    DmaChannelRegs& r = ch(kDmaSpr1);
    r.chcr = 0x12340105;
    r.qwc = 7;
    LogCapture log;
    EXPECT_FALSE(dmaTagLoadChecked(nullptr, r, "SPR1 Tag"));
    EXPECT_NE(log.text().find("SPR1 Tag BUSERR"), std::string::npos);
    EXPECT_EQ(stat() & 0x8000, 0x8000u);
    // The start bit in 0x105 is still set: unlike dmaTranslateAddressOrFault, this path reports
    // the bus error without stopping the channel.
    EXPECT_EQ(r.chcr, 0x12340105u);
    EXPECT_EQ(r.qwc, 7u);
}

} // namespace
