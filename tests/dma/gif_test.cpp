// GIF DMA on path 3: normal and chain transfers into the GS double, the event cycles, the
// REFS stall against SPR0, path-3 masking and arbitration, and the failure paths.
#include <gtest/gtest.h>

#include <string>

#include "dma_machine.h"
#include "support/log_capture.h"

namespace {

constexpr uint32_t kGifChcr = 0x1000a000;

class GifTest : public DmaMachine {
protected:
    static uint32_t csrFifo()
    {
        uint32_t csr;
        std::memcpy(&csr, gsRegisterCopy + 0x1000, 4);
        return csr & 0xc000;
    }
    // Appends a tag's data (qwc quadwords named by seed) at address and to the expected stream.
    static void data(uint32_t address, uint32_t qwc, uint32_t seed, std::vector<uint8_t>& expect)
    {
        fillQwords(memRam + address, qwc, seed);
        const std::vector<uint8_t> q = qwords(qwc, seed);
        expect.insert(expect.end(), q.begin(), q.end());
    }
};

TEST_F(GifTest, NormalTransferHandsItsBlockOverAndEndsTwiceItsQwcLater)
{
    std::vector<uint8_t> expect;
    data(0x100000, 100, 0x1000, expect);
    const uint32_t start = cpuRegs.cycle;
    program(kDmaGif, 0x00100000, 100, 0, 0x100);
    ASSERT_EQ(gsRecording.packets.size(), 1u);
    EXPECT_EQ(gsReceived(), expect);
    EXPECT_EQ(reg(kHwGifStat) & 0x10000e40, 0x10000e40u);
    EXPECT_EQ(csrFifo(), 0x8000u);
    runEvents();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].cycle - start, 200u);
    EXPECT_EQ(runs[0].stat & 4, 4u);
    EXPECT_EQ(ch(kDmaGif).chcr & kChcrStr, 0u);
    EXPECT_EQ(ch(kDmaGif).madr, 0x00100000u + 1600);
    EXPECT_EQ(reg(kHwGifStat) & 0x1f000e40, 0u);
    EXPECT_EQ(csrFifo(), 0x4000u);
}

TEST_F(GifTest, ChainWalksEveryTagKindInOrder)
{
    std::vector<uint8_t> expect;
    putRamTag(0x10000, 1, 2, 0); // CNT
    data(0x10010, 2, 0x10, expect);
    putRamTag(0x10030, 2, 1, 0x11000); // NEXT
    data(0x10040, 1, 0x20, expect);
    putRamTag(0x11000, 3, 2, 0x30000); // REF
    data(0x30000, 2, 0x30, expect);
    putRamTag(0x11010, 5, 1, 0x12000); // CALL
    data(0x11020, 1, 0x40, expect);
    putRamTag(0x12000, 6, 1, 0); // RET
    data(0x12010, 1, 0x50, expect);
    putRamTag(0x11030, 7, 1, 0); // END
    data(0x11040, 1, 0x60, expect);
    const uint32_t start = cpuRegs.cycle;
    program(kDmaGif, 0, 0, 0x00010000, 0x105);
    runEvents();
    EXPECT_EQ(gsReceived(), expect);
    EXPECT_EQ(gsRecording.packets.size(), 6u);
    EXPECT_EQ(cycleOfStat(4, start), 36);
    EXPECT_EQ(ch(kDmaGif).chcr & (kChcrStr | kChcrAsp), 0u);
    EXPECT_EQ(ch(kDmaGif).chcr >> 16, 0x7000u);
    EXPECT_EQ(stat() & 0x8000, 0u);

    // Started with QWC above 0, a chain sends that data and reads no tag (TADR is bad).
    gsRecording = {};
    expect.clear();
    data(0x40000, 3, 0x70, expect);
    LogCapture log;
    program(kDmaGif, 0x00040000, 3, 0x10003000, 0x105);
    runEvents();
    EXPECT_EQ(gsReceived(), expect);
    EXPECT_EQ(log.text().find("BUSERR"), std::string::npos);
    EXPECT_EQ(ch(kDmaGif).chcr & kChcrStr, 0u);
}

TEST_F(GifTest, RefsStallWaitsUntilSpr0MovesTheStallAddress)
{
    vtlbWrite32(0x1000e000, 0xa1); // SPR0 stall source, GIF stall drain
    hwReg(kHwDmacStadr) = 0x00200000;
    std::vector<uint8_t> expect;
    putRamTag(0x10000, 1, 1, 0);
    data(0x10010, 1, 0x10, expect);
    putRamTag(0x10020, 4, 4, 0x00200000); // REFS over what SPR0 is to write
    putRamTag(0x10030, 7, 0, 0);
    // SPR0: two CNTS tags of 2 quadwords to 0x200000 and 0x200020, then END.
    putTag(memScratchpad, 0, 2, 0x00200000);
    fillQwords(memScratchpad + 0x10, 2, 0x80);
    putTag(memScratchpad + 0x30, 0, 2, 0x00200020);
    fillQwords(memScratchpad + 0x40, 2, 0x82);
    putTag(memScratchpad + 0x60, 7, 0, 0);
    const std::vector<uint8_t> sprData = qwords(4, 0x80);
    expect.insert(expect.end(), sprData.begin(), sprData.end());

    LogCapture log;
    const uint32_t start = cpuRegs.cycle;
    program(kDmaGif, 0, 0, 0x00010000, 0x105);
    runEvents(20);
    EXPECT_EQ(cycleOfStat(1u << 13, start), 2); // the REFS tag read stalls
    ASSERT_GE(runs.size(), 4u);
    EXPECT_EQ(runs[3].cycle - runs[2].cycle, 2u); // and retries after gsCycles
    EXPECT_EQ(ch(kDmaGif).tadr, 0x00010020u);     // rewound to the REFS tag
    EXPECT_EQ(gsRecording.packets.size(), 1u);
    EXPECT_TRUE(pending(kEventGif));
    EXPECT_NE(log.text().find("GS Stall Control Source = 2, Drain = 2"), std::string::npos);

    program(kDmaSpr0, 0, 0, 0, 0x104, 0);
    runEvents();
    EXPECT_EQ(reg(kHwDmacStadr), 0x00200040u);
    EXPECT_EQ(gsReceived(), expect);
    EXPECT_EQ(stat() & 0x104, 0x104u);
    EXPECT_EQ(ch(kDmaGif).chcr & kChcrStr, 0u);
}

TEST_F(GifTest, MaskedPath3StopsAtThePacketEndUntilUnmasked)
{
    std::vector<uint8_t> expect;
    putRamTag(0x10000, 1, 2, 0);
    data(0x10010, 2, 0x10, expect);
    putRamTag(0x10030, 1, 2, 0);
    data(0x10040, 2, 0x20, expect);
    putRamTag(0x10060, 1, 0, 0);
    putRamTag(0x10070, 7, 1, 0);
    data(0x10080, 1, 0x30, expect);
    program(kDmaGif, 0, 0, 0x00010000, 0x105);
    EXPECT_EQ(gsRecording.packets.size(), 1u);

    // GIF_MODE.M3R with no packet open: the next tag is read, then the transfer waits.
    vtlbWrite32(0x10003010, 1);
    hwReg(kHwVif1Stat) |= 8;
    runEvents();
    EXPECT_EQ(gsRecording.packets.size(), 1u);
    EXPECT_FALSE(pending(kEventGif));
    EXPECT_EQ(ch(kDmaGif).qwc, 2u);
    EXPECT_EQ(reg(kHwVif1Stat) & 8, 0u);

    // Inside an open packet the masked step still sends the block.
    gifPath3State = 1;
    eeScheduleEvent(kEventGif, 4);
    runEvents(4);
    EXPECT_EQ(gsRecording.packets.size(), 2u);

    // VIF1's MSKPATH3 word masks as well: a tag without data polls after 16 cycles, the
    // next one with data waits with nothing scheduled.
    vtlbWrite32(0x10003010, 0);
    hwImageWrite<uint32_t>(kHwVif1Path3Mask, 1);
    gifPath3State = 2;
    runs.clear();
    runEvents();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].cycle - runs[0].cycle, 16u);
    EXPECT_EQ(gsRecording.packets.size(), 2u);
    EXPECT_EQ(ch(kDmaGif).qwc, 1u);
    EXPECT_FALSE(pending(kEventGif));

    // Unmasked as VIF1 does it: packet state 1 and the event after 4 cycles.
    hwImageWrite<uint32_t>(kHwVif1Path3Mask, 0);
    gifPath3State = 1;
    eeScheduleEvent(kEventGif, 4);
    runEvents();
    EXPECT_EQ(gsReceived(), expect);
    EXPECT_EQ(stat() & 4, 4u);
}

TEST_F(GifTest, IntermittentModeWaitsForPaths1And2InsideAnImagePacket)
{
    struct Case {
        const char* what;
        uint32_t mode, p1q, vifCmd;
        bool waits;
    };
    const Case cases[] = {
        {"path 1 requested", 4, 0x100, 0, true},
        {"VIF1 DIRECT", 4, 0, 0x50, true},
        {"VIF1 DIRECT with interrupt bit", 4, 0, 0xd0, true},
        {"VIF1 DIRECTHL", 4, 0, 0x51, false},
        {"not intermittent", 0, 0x100, 0x50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runs.clear();
        gsRecording = {};
        putRamTag(0x10000, 1, 1, 0);
        putRamTag(0x10020, 7, 1, 0);
        program(kDmaGif, 0, 0, 0x00010000, 0x105);
        vtlbWrite32(0x10003010, c.mode);
        hwReg(kHwGifStat) |= c.p1q;
        vif1Unit.cmd = uint8_t(c.vifCmd);
        gifPath3State = 0;
        runEvents(64);
        EXPECT_EQ(gsRecording.packets.size(), c.waits ? 1u : 2u);
        if (c.waits) {
            ASSERT_GE(runs.size(), 2u);
            EXPECT_EQ(runs[1].cycle - runs[0].cycle, 16u);
        }
        hwReg(kHwGifStat) &= ~0x100u;
        vif1Unit.cmd = 0;
        runEvents();
        EXPECT_EQ(gsRecording.packets.size(), 2u);
        EXPECT_EQ(ch(kDmaGif).chcr & kChcrStr, 0u);
    }
}

TEST_F(GifTest, DisabledDmaAndTemporaryStopHoldTheTransfer)
{
    putRamTag(0x10000, 1, 1, 0);
    putRamTag(0x10020, 7, 1, 0);
    program(kDmaGif, 0, 0, 0x00010000, 0x105);
    LogCapture log;
    vtlbWrite32(0x1000e000, 0);
    runEvents(200);
    ASSERT_GE(runs.size(), 3u);
    EXPECT_EQ(runs[2].cycle - runs[1].cycle, 64u);
    EXPECT_EQ(gsRecording.packets.size(), 1u);
    EXPECT_NE(log.text().find("gs dma masked, re-scheduling..."), std::string::npos);

    vtlbWrite32(0x1000e000, 1);
    vtlbWrite32(0x10003000, 8); // GIF_CTRL.PSE
    runEvents();
    EXPECT_FALSE(pending(kEventGif));
    EXPECT_NE(log.text().find("Gif dma temp paused?"), std::string::npos);
    EXPECT_EQ(gsRecording.packets.size(), 1u);

    vtlbWrite32(0x10003000, 0);
    eeScheduleEvent(kEventGif, 0);
    runEvents();
    EXPECT_EQ(gsRecording.packets.size(), 2u);
    EXPECT_EQ(stat() & 4, 4u);
}

TEST_F(GifTest, BadAddressesReportAndNeverTouchHostMemoryPastRam)
{
    // A TADR in a register page: the DMA error, then the bus error; nothing scheduled.
    {
        LogCapture log;
        program(kDmaGif, 0, 0, 0x10003000, 0x105);
        const std::string text = log.text();
        const size_t error = text.find("*KOVRA*: DMA error: 10003000");
        EXPECT_NE(error, std::string::npos) << text;
        EXPECT_NE(text.find("Gif BUSERR", error), std::string::npos) << text;
        EXPECT_EQ(stat() & 0x8000, 0x8000u);
        EXPECT_FALSE(pending(kEventGif));
        vtlbWrite32(kGifChcr, 0);
    }
    // A MADR in a register page: path 3 is reset and the block dropped.
    {
        hwReg(kHwDmacStat) = 0;
        LogCapture log;
        program(kDmaGif, 0x10003000, 4, 0, 0x100);
        runEvents();
        EXPECT_NE(log.text().find("Hackfix - NULL GIFchain"), std::string::npos);
        EXPECT_EQ(gsRecording.softResets, std::vector<uint32_t>{4});
        EXPECT_TRUE(gsRecording.packets.empty());
        EXPECT_EQ(ch(kDmaGif).madr, 0x10003040u);
        EXPECT_EQ(stat() & 4, 4u);
    }
    // A block running past the end of RAM: what fits is sent, the rest dropped.
    gsRecording = {};
    std::vector<uint8_t> expect;
    data(0x1ffff00, 16, 0x90, expect);
    LogCapture log;
    program(kDmaGif, 0x01ffff00, 0x100, 0, 0x100);
    runEvents();
    EXPECT_EQ(gsReceived(), expect);
    EXPECT_NE(log.text().find("*KOVRA*: DMA error: 02000000"), std::string::npos);
    EXPECT_EQ(gsRecording.softResets, std::vector<uint32_t>{4});
    EXPECT_EQ(ch(kDmaGif).madr, 0x01ffff00u + 0x1000);
    EXPECT_EQ(ch(kDmaGif).qwc, 0u);
}

TEST_F(GifTest, HandOffsRunWithTheHostRegistersStashed)
{
    fillQwords(memRam + 0x100000, 4, 1);
    eeRecCodeActive = 1;
    program(kDmaGif, 0x00100000, 4, 0, 0x100);
    runEvents();
    eeRecCodeActive = 0;
    EXPECT_EQ(gsRecording.packets.size(), 1u);
    EXPECT_FALSE(gsRecording.unstashedCall);
    EXPECT_EQ(g_globalXMMSaved + g_globalMMXSaved, 0);
}

TEST_F(GifTest, SectionRoundTripsAndAWrongNameFailsTheLoad)
{
    gifDmaState = {0x12, 1, -5, 7, 9, 0x345, 1};
    checkSectionRoundTrip(gifDmaFreeze, "GIFdma", {0x12, 0x345, 1, -5}, [] { gifDmaState = {}; });
    EXPECT_EQ(gifDmaState.mfifoState, 0x12u);
    EXPECT_EQ(gifDmaState.mfifoQwc, 0x345u);
    EXPECT_EQ(gifDmaState.dmaDone, 1u);
    EXPECT_EQ(gifDmaState.gsCycles, -5);
    EXPECT_EQ(gifDmaState.stallCycles, 0); // not saved
}

} // namespace
