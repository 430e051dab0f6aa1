// The GIF draining the MFIFO ring that SPR0 fills: the split at the ring end, the empty-ring
// waits and their resume by SPR0's hand-off, REF data outside the ring, and SPR0's end.
#include <gtest/gtest.h>

#include <string>

#include "dma_machine.h"
#include "support/log_capture.h"

namespace {

constexpr uint32_t kRing = 0x00100000;

class GifMfifoTest : public DmaMachine {
protected:
    void SetUp() override
    {
        DmaMachine::SetUp();
        vtlbWrite32(0x1000e000, 0x0d); // DMAE, the ring drains to the GIF
        vtlbWrite32(0x1000e050, kRing);
        vtlbWrite32(0x1000e040, 0x0ff0);
    }

    // SPR0 writes qwc quadwords from the scratchpad at sadr to the ring at its MADR.
    void spr0Writes(uint32_t sadr, uint32_t qwc)
    {
        program(kDmaSpr0, ch(kDmaSpr0).madr, qwc, 0, 0x100, sadr);
    }
    // The first run of slot that raised DMAC_STAT bit.
    int firstSlotRaising(uint32_t bit) const
    {
        for (const EventRun& r : runs)
            if (r.stat & bit)
                return r.slot;
        return -1;
    }
};

TEST_F(GifMfifoTest, RingFilledBySpr0DrainsAcrossItsEndToEnd)
{
    // CNT 3 at 0x100FD0 (data across the ring end), END 1 at 0x100010.
    putTag(memScratchpad, 1, 3, 0);
    fillQwords(memScratchpad + 0x10, 3, 0x10);
    putTag(memScratchpad + 0x40, 7, 1, 0);
    fillQwords(memScratchpad + 0x50, 1, 0x13);

    program(kDmaGif, 0, 0, 0x00100fd0, 0x105);
    EXPECT_EQ(gifDmaState.mfifoState, 0x10u);
    EXPECT_EQ(stat() & (1u << 14), 1u << 14);
    EXPECT_FALSE(pending(kEventGifMfifo));

    ch(kDmaSpr0).madr = 0x00100fd0;
    spr0Writes(0, 6);
    runEvents();

    EXPECT_EQ(std::vector<uint8_t>(memRam + 0x100fd0, memRam + 0x101000),
              std::vector<uint8_t>(memScratchpad, memScratchpad + 0x30));
    EXPECT_EQ(std::vector<uint8_t>(memRam + kRing, memRam + kRing + 0x30),
              std::vector<uint8_t>(memScratchpad + 0x30, memScratchpad + 0x60));
    ASSERT_EQ(gsRecording.packets.size(), 3u);
    EXPECT_EQ(gsRecording.packets[0].size(), 32u); // 0x100FE0-0x100FFF
    EXPECT_EQ(gsRecording.packets[1].size(), 16u); // 0x100000
    EXPECT_EQ(gsReceived(), qwords(4, 0x10));
    EXPECT_EQ(stat() & 0x104, 0x104u);
    EXPECT_EQ(firstSlotRaising(1u << 8), kEventGifMfifo);
    EXPECT_EQ(ch(kDmaSpr0).chcr & kChcrStr, 0u);
    EXPECT_EQ(ch(kDmaGif).chcr & kChcrStr, 0u);
    EXPECT_EQ(ch(kDmaGif).tadr, 0x00100030u);
    EXPECT_EQ(gifDmaState.mfifoState, 0u);
    EXPECT_EQ(gifDmaState.mfifoQwc, 0u);
}

TEST_F(GifMfifoTest, RingRunningEmptyDuringTheLastTagsDataResumes)
{
    // CNT 1, then END 4 of which only 2 quadwords are in the ring at first.
    putTag(memScratchpad, 1, 1, 0);
    fillQwords(memScratchpad + 0x10, 1, 0x20);
    putTag(memScratchpad + 0x20, 7, 4, 0);
    fillQwords(memScratchpad + 0x30, 4, 0x21);

    program(kDmaGif, 0, 0, kRing, 0x105);
    ch(kDmaSpr0).madr = kRing;
    spr0Writes(0, 2);
    runEvents();
    EXPECT_EQ(gifDmaState.mfifoState, 0x10u);
    spr0Writes(0x20, 3);
    runEvents();
    EXPECT_EQ(gsReceived(), qwords(3, 0x20));
    EXPECT_EQ(ch(kDmaGif).qwc, 2u); // the END tag's data not yet in the ring
    EXPECT_EQ(gifDmaState.mfifoState, 0x12u);
    EXPECT_FALSE(pending(kEventGifMfifo));

    hwReg(kHwDmacStat) = 0;
    spr0Writes(0x50, 2);
    runEvents();
    EXPECT_EQ(gsReceived(), qwords(5, 0x20));
    EXPECT_EQ(stat() & 4, 4u);
    EXPECT_EQ(ch(kDmaGif).chcr & kChcrStr, 0u);
}

TEST_F(GifMfifoTest, RingTagsSetMadrTadrAndTheState)
{
    struct Case {
        const char* what;
        uint32_t id, addr;
        bool irq;
        uint32_t madr, tadr, state;
    };
    // Tags without data at 0x100FF0; a state of 2 becomes 1 once the (empty) data is sent.
    const Case cases[] = {
        {"REFE", 0, 0x00300000, false, 0x00300000, 0x00100000, 1},
        {"CNT", 1, 0, false, 0x00100000, 0x00100000, 0},
        {"NEXT", 2, 0x00100400, false, 0x00100000, 0x00100400, 0},
        {"REF", 3, 0x00300000, false, 0x00300000, 0x00100000, 0},
        {"REFS", 4, 0x00300000, false, 0x00300000, 0x00100000, 0},
        {"CALL", 5, 0x00300000, false, 0x00300000, 0x00100ff0, 7},
        {"RET", 6, 0x00300000, false, 0x00300000, 0x00100ff0, 7},
        {"END", 7, 0, false, 0x00100000, 0x00100000, 1},
        {"CNT with IRQ", 1, 0, true, 0x00100000, 0x00100000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putRamTag(0x100ff0, c.id, 0, c.addr, c.irq);
        DmaChannelRegs& r = ch(kDmaGif);
        r.chcr = 0x185;
        r.qwc = 0;
        r.tadr = 0x00100ff0;
        gifDmaState.mfifoState = 7;
        gifDmaState.mfifoQwc = 10;
        mfifoGIFtransfer(0);
        EXPECT_EQ(r.madr, c.madr);
        EXPECT_EQ(r.tadr, c.tadr);
        EXPECT_EQ(gifDmaState.mfifoState, c.state);
        EXPECT_EQ(gifDmaState.mfifoQwc, 9u);
        EXPECT_EQ(gifDmaState.mfifoIrqSeen, c.irq ? 1 : 0);
        EXPECT_TRUE(pending(kEventGifMfifo));
        EXPECT_EQ(cpuRegs.eventDelta[kEventGifMfifo], 2);
    }
}

TEST_F(GifMfifoTest, EmptyRingAtTadrWaitsAndSpr0ResumesAtOnce)
{
    putTag(memScratchpad, 7, 1, 0);
    fillQwords(memScratchpad + 0x10, 1, 0x30);
    ch(kDmaSpr0).madr = kRing + 0x40;
    ch(kDmaGif).tadr = kRing + 0x40;
    ch(kDmaGif).chcr = 0x105;
    gifDmaState.mfifoQwc = 1;
    mfifoGIFtransfer(0);
    EXPECT_EQ(stat() & (1u << 14), 1u << 14);
    EXPECT_EQ(gifDmaState.mfifoState, 0x10u);
    EXPECT_FALSE(pending(kEventGifMfifo));

    const uint32_t start = cpuRegs.cycle;
    spr0Writes(0, 2);
    runEvents(1);
    ASSERT_EQ(gsRecording.packets.size(), 1u);
    EXPECT_EQ(runs.back().cycle - start, 1u); // within SPR0's own event
    runEvents();
    EXPECT_EQ(gsReceived(), qwords(1, 0x30));
    EXPECT_EQ(stat() & 4, 4u);
}

TEST_F(GifMfifoTest, RefOutsideTheRingSendsWholeAndCostsTwoCyclesAQuadword)
{
    putTag(memScratchpad, 3, 3, 0x00300000);
    putTag(memScratchpad + 0x10, 7, 0, 0);
    fillQwords(memRam + 0x300000, 3, 0x40);
    program(kDmaGif, 0, 0, kRing, 0x105);
    ch(kDmaSpr0).madr = kRing;
    spr0Writes(0, 2);
    runEvents(1);
    EXPECT_EQ(gsReceived(), qwords(3, 0x40));
    EXPECT_EQ(gifDmaState.mfifoQwc, 1u);
    EXPECT_EQ(cpuRegs.eventDelta[kEventGifMfifo], 2 + 6);
    runEvents();
    EXPECT_EQ(stat() & 4, 4u);
}

TEST_F(GifMfifoTest, UntranslatableRingTagReportsBusErrorAndSchedulesNothing)
{
    vtlbWrite32(0x1000e050, 0x10000000);
    gifDmaState.mfifoQwc = 1;
    LogCapture log;
    program(kDmaGif, 0, 0, 0x10000020, 0x105);
    const std::string text = log.text();
    const size_t error = text.find("*KOVRA*: DMA error: 10000020");
    EXPECT_NE(error, std::string::npos) << text;
    EXPECT_NE(text.find("Gif BUSERR", error), std::string::npos) << text;
    EXPECT_EQ(stat() & 0x8000, 0x8000u);
    EXPECT_FALSE(pending(kEventGifMfifo));
    EXPECT_TRUE(gsRecording.packets.empty());
}

TEST_F(GifMfifoTest, Spr0WritesOutsideTheAreaOrIntoNoMemory)
{
    // Outside the ring's area: the line, the data at the masked ring position, not counted.
    fillQwords(memScratchpad, 2, 0x50);
    LogCapture log;
    ch(kDmaSpr0).madr = 0x00200040;
    spr0Writes(0, 2);
    runEvents();
    EXPECT_NE(log.text().find("SPR MFIFO Write outside MFIFO area"), std::string::npos);
    EXPECT_EQ(std::vector<uint8_t>(memRam + kRing + 0x40, memRam + kRing + 0x60), qwords(2, 0x50));
    EXPECT_EQ(gifDmaState.mfifoQwc, 0u);
    EXPECT_EQ(ch(kDmaSpr0).madr, kRing + 0x60);
    EXPECT_EQ(stat() & 0x8100, 0x100u);

    // A ring without memory behind it: the DMA error and the bus error, nothing written.
    hwReg(kHwDmacStat) = 0;
    vtlbWrite32(0x1000e050, 0x10000000);
    ch(kDmaSpr0).madr = 0x00200000;
    spr0Writes(0, 2);
    runEvents();
    EXPECT_NE(log.text().find("*KOVRA*: DMA error: 10000000"), std::string::npos) << log.text();
    EXPECT_EQ(stat() & 0x8100, 0x8100u);
    EXPECT_EQ(ch(kDmaSpr0).madr, 0x00200000u);
}

TEST_F(GifMfifoTest, EventWithTheChannelStoppedCancelsItsSlot)
{
    LogCapture log;
    eeScheduleEvent(kEventGifMfifo, 0);
    gifMFIFOEvent();
    EXPECT_NE(log.text().find("WTF GIFMFIFO"), std::string::npos);
    EXPECT_FALSE(pending(kEventGifMfifo));
}

} // namespace
