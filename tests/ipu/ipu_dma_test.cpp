// IPU0 and IPU1 DMA: normal and chain transfers pulled by the FIFO, their end events,
// TIE stops, the stall control of IPU0, and the limits on guest-made tag chains.
#include <string>

#include "dma/dma_translate.h"
#include "dma/gif.h"
#include "ipu_machine.h"

namespace {

// Data goes out through a channel register setup in EE RAM and comes back through the FIFO, where
// it is compared with a copy of its source. A write by dmaChcrWrite32 starts the channel and may
// fill the FIFO at once, while storing chcr directly arms the channel and leaves the first step to
// the test. End events do not run by themselves: a test checks that the slot is pending and its
// delay, then calls fire() to let the routine clear STR and set the DMAC status bit.
class IpuDma : public IpuMachine {
protected:
    // Reads n quadwords through the FIFO (pulling IPU1 when it runs dry) and checks them
    // against the bytes expected.
    static void drain(const std::vector<uint8_t>& expected, size_t& at, int n)
    {
        // A failed ASSERT leaves this helper but not the test that called it. The offset is the
        // caller's own variable, so successive calls go on through the same expected bytes.
        for (int i = 0; i < n; ++i, at += 16) {
            uint8_t q[16];
            ASSERT_TRUE(ipuInFifoRead(q)) << "quadword " << at / 16;
            ASSERT_EQ(std::memcmp(q, expected.data() + at, 16), 0) << "quadword " << at / 16;
        }
    }
    static std::vector<uint8_t> ram(uint32_t phys, int qwords)
    {
        // Copies the bytes as they are now, so it has to come after the writePattern that fills
        // the range.
        return {memRam + phys, memRam + phys + qwords * 16};
    }
    static uint32_t dmacStat() { return hwReg(kHwDmacStat); }
};

TEST_F(IpuDma, NormalTransferOfTwentyIsPulledAsTheFifoEmpties)
{
    // The FIFO holds 8 quadwords, so the 20 arrive as 8 at the start, 8 on the 9th read and 4 on
    // the 17th. Sixteen reads empty the FIFO but leave the last 4 still to be pulled, hence no
    // event yet.
    writePattern(0x10000, 20, 1);
    ipu1().madr = 0x10000;
    ipu1().qwc = 20;
    dmaChcrWrite32(kDmaIpu1, kChcrStr);
    EXPECT_EQ(g_BP.IFC, 8);
    EXPECT_TRUE(g_nDMATransfer & ipuDmaIpu1Active);
    EXPECT_FALSE(pending(kEventIpu1));

    const std::vector<uint8_t> data = ram(0x10000, 20);
    size_t at = 0;
    drain(data, at, 16);
    EXPECT_FALSE(pending(kEventIpu1));
    drain(data, at, 1); // this pull moves the last 4
    EXPECT_TRUE(pending(kEventIpu1));
    // Two cycles for each quadword of the last pull, not of the whole transfer: 4 * 2 = 8.
    EXPECT_EQ(cpuRegs.eventDelta[kEventIpu1], 8);
    EXPECT_EQ(ipu1().qwc, 0u);
    EXPECT_EQ(ipu1().madr, 0x10000u + 20 * 16);
    drain(data, at, 3);

    fire(kEventIpu1);
    EXPECT_EQ(ipu1().chcr & kChcrStr, 0u);
    EXPECT_TRUE(dmacStat() & 0x10);
}

TEST_F(IpuDma, RefOfAHundredThenEndOfFour)
{
    // Four quadwords already in the FIFO leave room for 4 of the REF block at the start. The other
    // 96 come in 12 pulls of 8, so 4 + 100 reads end exactly on an empty FIFO and the next read
    // has to fetch the END tag.
    std::vector<uint8_t> pre(64, 0xee);
    feedFifo(pre);
    writePattern(0x40000, 100, 2);
    putTag(0x20000, 3 /* REF */, 100, 0x40000);
    putTag(0x20010, 7 /* END */, 4, 0);
    writePattern(0x20020, 4, 9);
    ipu1().tadr = 0x20000;
    ipu1().qwc = 0;
    dmaChcrWrite32(kDmaIpu1, kChcrStr | kChcrModChain);
    EXPECT_EQ(g_BP.IFC, 8);

    std::vector<uint8_t> expected(pre);
    const std::vector<uint8_t> ref = ram(0x40000, 100), end = ram(0x20020, 4);
    expected.insert(expected.end(), ref.begin(), ref.end());
    expected.insert(expected.end(), end.begin(), end.end());
    size_t at = 0;
    drain(expected, at, 104);
    EXPECT_FALSE(pending(kEventIpu1));
    drain(expected, at, 1); // the pull that brings END's data
    EXPECT_TRUE(pending(kEventIpu1));
    // Four quadwords at two cycles make 8, and the call that also read a tag adds 2.
    EXPECT_EQ(cpuRegs.eventDelta[kEventIpu1], 10);
    drain(expected, at, 3);
    // END's data follows its tag, so both addresses finish just past it: 0x20020 + 4 * 16 =
    // 0x20060.
    EXPECT_EQ(ipu1().tadr, ipu1().madr);

    fire(kEventIpu1);
    EXPECT_EQ(ipu1().chcr & kChcrStr, 0u);
}

// A REFE or END block larger than the FIFO ends over several pulls; its last one leaves
// TADR after the REFE tag, or at the end of END's data.
TEST_F(IpuDma, TadrAfterAFinalBlockOfSeveralPulls)
{
    for (const uint32_t id : {0u /* REFE */, 7u /* END */}) {
        SetUp();
        SCOPED_TRACE(id);
        // The same tag serves both ids: REFE takes its data from the address 0x40000, END from
        // 0x20010 right behind the tag. The two areas get different seeds, so reading the wrong
        // one fails the comparison.
        putTag(0x20000, id, 20, 0x40000);
        writePattern(0x40000, 20, 3);
        writePattern(0x20010, 20, 4);
        ipu1().tadr = 0x20000;
        dmaChcrWrite32(kDmaIpu1, kChcrStr | kChcrModChain);
        EXPECT_TRUE(g_nDMATransfer & ipuDmaIpu1Active);
        const std::vector<uint8_t> data = ram(id == 0 ? 0x40000 : 0x20010, 20);
        size_t at = 0;
        // Pulls of 8, 8 and 4 happen at the start and on reads 9 and 17, so the 17th read is the
        // first after which the end event can be pending.
        drain(data, at, 17);
        ASSERT_TRUE(pending(kEventIpu1));
        EXPECT_EQ(ipu1().qwc, 0u);
        EXPECT_EQ(ipu1().tadr, id == 0 ? 0x20010u : 0x20010u + 20 * 16);
        drain(data, at, 3);
        fire(kEventIpu1);
        EXPECT_EQ(ipu1().chcr & kChcrStr, 0u);
    }
}

// A chain block that completes in the call that read its tag goes on to the next tag.
TEST_F(IpuDma, ChainGoesOnPastABlockCompletedInOneCall)
{
    // CNT's two quadwords lie at 0x20010 to 0x2002f, which puts the next tag at 0x20030. Both
    // blocks fit in the FIFO together, so one start brings all 4 quadwords and the end event.
    putTag(0x20000, 1 /* CNT */, 2, 0);
    writePattern(0x20010, 2, 5);
    putTag(0x20030, 7 /* END */, 2, 0);
    writePattern(0x20040, 2, 6);
    ipu1().tadr = 0x20000;
    dmaChcrWrite32(kDmaIpu1, kChcrStr | kChcrModChain);
    EXPECT_EQ(g_BP.IFC, 4);
    ASSERT_TRUE(pending(kEventIpu1));
    EXPECT_EQ(cpuRegs.eventDelta[kEventIpu1], 10);

    std::vector<uint8_t> expected = ram(0x20010, 2);
    const std::vector<uint8_t> end = ram(0x20040, 2);
    expected.insert(expected.end(), end.begin(), end.end());
    size_t at = 0;
    drain(expected, at, 4);
    fire(kEventIpu1);
    EXPECT_EQ(ipu1().chcr & kChcrStr, 0u);
}

// With TIE set in CHCR, a tag with its interrupt bit ends the run after its block, but STR stays
// set and a later pull resumes at the following tag.
TEST_F(IpuDma, TagWithIrqStopsUnderTieAndKeepsTheChannelRunning)
{
    struct Case {
        uint32_t qwc;
        int32_t delay;
    };
    // A block of 2 completes in the call that read the tag: 2 * 2 + 2 = 6 cycles. A block of 12
    // needs a second pull for its last 4, which reads no tag: 4 * 2 = 8.
    for (const Case c : {Case{2, 6}, Case{12, 8}}) {
        SCOPED_TRACE(c.qwc);
        SetUp();
        LogCapture log;
        putTag(0x20000, 3 /* REF */, c.qwc, 0x40000, true);
        putTag(0x20010, 7 /* END */, 1, 0);
        writePattern(0x40000, int(c.qwc), 3);
        writePattern(0x20020, 1, 4);
        ipu1().tadr = 0x20000;
        dmaChcrWrite32(kDmaIpu1, kChcrStr | kChcrModChain | kChcrTie);
        std::vector<uint8_t> expected = ram(0x40000, int(c.qwc));
        size_t at = 0;
        // The short block is pending right after the start, so the loop body is skipped. The long
        // one needs 9 reads. The size bound ends the loop if the event never comes.
        while (!pending(kEventIpu1) && at < expected.size())
            drain(expected, at, 1);
        ASSERT_TRUE(pending(kEventIpu1));
        EXPECT_EQ(cpuRegs.eventDelta[kEventIpu1], c.delay);
        EXPECT_NE(log.text().find("IPU1 TIE"), std::string::npos);
        EXPECT_TRUE(g_nDMATransfer & ipuDmaIpu1Tie);

        fire(kEventIpu1);
        EXPECT_TRUE(ipu1().chcr & kChcrStr);
        EXPECT_TRUE(dmacStat() & 0x10);
        // Empties what the stop left behind, 2 or 3 quadwords, so that the following read finds
        // the FIFO dry and has to pull.
        drain(expected, at, int(expected.size() - at) / 16);
        // The next pull takes the END tag.
        const std::vector<uint8_t> end = ram(0x20020, 1);
        at = 0;
        drain(end, at, 1);
        fire(kEventIpu1);
        EXPECT_EQ(ipu1().chcr & kChcrStr, 0u);
    }
}

// A tag without data still stops the chain when it carries the interrupt bit. Its delay counts the
// 3 quadwords moved earlier in the same call, plus 1: 2 * 3 + 1 = 7.
TEST_F(IpuDma, EmptyTagWithIrqStopsOneCycleAfterTheDataBefore)
{
    LogCapture log;
    putTag(0x20000, 1 /* CNT */, 3, 0);
    writePattern(0x20010, 3, 1);
    putTag(0x20040, 3 /* REF */, 0, 0x40000, true);
    ipu1().tadr = 0x20000;
    dmaChcrWrite32(kDmaIpu1, kChcrStr | kChcrModChain | kChcrTie);
    EXPECT_EQ(g_BP.IFC, 3);
    ASSERT_TRUE(pending(kEventIpu1));
    EXPECT_EQ(cpuRegs.eventDelta[kEventIpu1], 2 * 3 + 1);
    EXPECT_NE(log.text().find("IPU1 TIE"), std::string::npos);
    fire(kEventIpu1);
    EXPECT_TRUE(ipu1().chcr & kChcrStr);
}

// Two tags without data that point at each other would keep a chain walk busy for good. The call
// has to give up, leaving the channel running, no event pending and nothing in the FIFO, so that a
// later pull can try again.
TEST_F(IpuDma, LoopOfEmptyNextTagsReturns)
{
    putTag(0x20000, 2 /* NEXT */, 0, 0x20010);
    putTag(0x20010, 2 /* NEXT */, 0, 0x20000);
    ipu1().tadr = 0x20000;
    dmaChcrWrite32(kDmaIpu1, kChcrStr | kChcrModChain);
    EXPECT_TRUE(ipu1().chcr & kChcrStr);
    EXPECT_FALSE(pending(kEventIpu1));
    uint8_t q[16];
    EXPECT_FALSE(ipuInFifoRead(q));
    // The guest mends the chain: the next pull goes on from where the loop was left.
    putTag(0x20010, 7 /* END */, 1, 0);
    writePattern(0x20020, 1, 8);
    EXPECT_TRUE(ipuInFifoRead(q));
    EXPECT_EQ(std::memcmp(q, memRam + 0x20020, 16), 0);
}

// A pending end event blocks both channels: IPU1 reports 0 quadwords moved, and IPU0 lets data
// pile up in the output FIFO. Counts stay as they were, so nothing is lost or moved twice.
TEST_F(IpuDma, NothingMovesWhileTheEventIsPending)
{
    writePattern(0x10000, 4, 0);
    ipu1().madr = 0x10000;
    ipu1().qwc = 4;
    ipu1().chcr = kChcrStr;
    eeScheduleEvent(kEventIpu1, 100);
    EXPECT_EQ(dmaIPU1(), 0);
    EXPECT_EQ(g_BP.IFC, 0);
    EXPECT_EQ(ipu1().qwc, 4u);

    ipu0().madr = 0x50000;
    ipu0().qwc = 4;
    ipu0().chcr = kChcrStr;
    eeScheduleEvent(kEventIpu0, 100);
    // The return value counts what the FIFO accepted, not what reached memory, so it is 4 even
    // though IPU0 takes nothing.
    EXPECT_EQ(ipuOutFifoWrite(memRam + 0x10000, 4), 4);
    EXPECT_EQ(ipuCtrlOfc(), 4u);
    EXPECT_EQ(ipu0().qwc, 4u);
}

TEST_F(IpuDma, Ipu0TakesWhatItAsksForAndLeavesTheRest)
{
    writePattern(0x10000, 8, 7);
    ipu0().madr = 0x50000;
    ipu0().qwc = 3;
    dmaChcrWrite32(kDmaIpu0, kChcrStr);
    EXPECT_EQ(ipuOutFifoWrite(memRam + 0x10000, 8), 8);
    // Eight came in and the channel wanted 3, so 5 stay queued. The first of them is the fourth
    // source quadword, at 0x10000 + 3 * 16 = 0x10030.
    EXPECT_EQ(ipuCtrlOfc(), 5u);
    EXPECT_EQ(std::memcmp(memRam + 0x50000, memRam + 0x10000, 48), 0);
    EXPECT_EQ(ipu0().madr, 0x50030u);
    ASSERT_TRUE(pending(kEventIpu0));
    EXPECT_EQ(cpuRegs.eventDelta[kEventIpu0], 6);
    fire(kEventIpu0);
    EXPECT_EQ(ipu0().chcr & kChcrStr, 0u);
    EXPECT_TRUE(dmacStat() & 0x08);
    uint8_t q[16];
    ipuOutFifoRead(q);
    EXPECT_EQ(std::memcmp(q, memRam + 0x10030, 16), 0);
}

TEST_F(IpuDma, Ipu0AsStallSourceSetsStadrAndWakesTheDrain)
{
    struct Case {
        uint32_t drain;
        uint32_t flag;
    };
    for (const Case c : {Case{2, ipuDmaGifWait}, Case{1, ipuDmaVif1Wait}}) {
        SCOPED_TRACE(c.drain);
        SetUp();
        LogCapture log;
        // Bit 0 enables the DMAC, 3 in bits 4-5 makes IPU0 the stall source, and bits 6-7 choose
        // the drain channel. For the GIF this gives 1 | 0x30 | 0x80 = 0xb1.
        hwReg(kHwDmacCtrl) = 1 | 3u << 4 | c.drain << 6;
        // A running GIF that is paused (GIF_CTRL.PSE) shows that its step ran, and no more.
        dmaChannel(kDmaGif).chcr = kChcrStr;
        hwReg(kHwGifCtrl) = 8;
        ipu0().madr = 0x50000;
        ipu0().qwc = 2;
        ipu0().chcr = kChcrStr;
        EXPECT_EQ(ipuOutFifoWrite(memRam + 0x10000, 2), 2);
        // The stall address moves to the end of the data written, 0x50000 + 2 * 16. The wait flag
        // stays set until the end event runs and wakes the drain channel.
        EXPECT_EQ(hwReg(kHwDmacStadr), 0x50020u);
        EXPECT_EQ(g_nDMATransfer & (ipuDmaGifWait | ipuDmaVif1Wait), c.flag);
        fire(kEventIpu0);
        EXPECT_EQ(g_nDMATransfer & c.flag, 0u);
        EXPECT_EQ(ipu0().chcr & kChcrStr, 0u);
        // Compares two truths: the GIF's message has to appear in the GIF case and be absent in
        // the VIF1 case.
        EXPECT_EQ(log.text().find("Gif dma temp paused?") != std::string::npos, c.flag == ipuDmaGifWait);
        dmaChannel(kDmaGif).chcr = 0;
    }
}

// The GIF channel is left running and never becomes done, so waiting for it without a limit would
// hang. A return value of 2 shows that IPU1 gave up the wait and still moved its data.
TEST_F(IpuDma, GifFlushEndsWhenTheGifMakesNoProgress)
{
    hwReg(kHwDmacCtrl) = 0; // a masked GIF only reschedules
    dmaChannel(kDmaGif).chcr = kChcrStr;
    gifDmaState.dmaDone = 0;
    writePattern(0x10000, 2, 0);
    ipu1().madr = 0x10000;
    ipu1().qwc = 2;
    ipu1().chcr = kChcrStr;
    EXPECT_EQ(dmaIPU1(), 2);
    dmaChannel(kDmaGif).chcr = 0;
}

// First the tag address, then the data address, lies outside mapped memory. A bad tag raises the
// DMAC's bus error bit and leaves TADR alone; a bad data address moves nothing and keeps the
// count.
TEST_F(IpuDma, UntranslatableAddresses)
{
    LogCapture log;
    ipu1().tadr = 0x08000000;
    dmaChcrWrite32(kDmaIpu1, kChcrStr | kChcrModChain);
    EXPECT_NE(log.text().find("IPU1 BUSERR"), std::string::npos);
    EXPECT_NE(log.text().find("DMA error: 08000000"), std::string::npos);
    EXPECT_TRUE(dmacStat() & 0x8000);
    EXPECT_EQ(ipu1().tadr, 0x08000000u);

    ipu1().chcr = kChcrStr;
    ipu1().madr = 0x08000000;
    ipu1().qwc = 2;
    EXPECT_EQ(dmaIPU1(), 0);
    EXPECT_NE(log.text().find("ipu1dma NULL!"), std::string::npos);
    EXPECT_EQ(ipu1().qwc, 2u);
}

TEST_F(IpuDma, ScratchpadAddressesTranslate)
{
    for (int i = 0; i < 32; ++i)
        memScratchpad[0x100 + i] = uint8_t(0xa0 + i);
    // Bit 31 selects the scratchpad and the low bits are the offset in it, so the block starts at
    // memScratchpad + 0x100.
    ipu1().madr = 0x80000100;
    ipu1().qwc = 2;
    dmaChcrWrite32(kDmaIpu1, kChcrStr);
    uint8_t q[16];
    ASSERT_TRUE(ipuInFifoRead(q));
    EXPECT_EQ(std::memcmp(q, memScratchpad + 0x100, 16), 0);
}

// A decoder that finishes while IPU0 still waits ends the IPU0 transfer at once.
TEST_F(IpuDma, FinishedDecoderEndsIpu0Early)
{
    feedFifo(std::vector<uint8_t>(32, 0x11));
    ipu0().madr = 0x50000;
    ipu0().qwc = 64;
    ipu0().chcr = kChcrStr;
    ipuRegWrite32(0x10002000, 0x10000000); // IDEC
    EXPECT_FALSE(busy());
    // No event is fired here: STR has to be clear and the status bit set by the time the command
    // write returns, with the 64 quadwords not all delivered.
    EXPECT_EQ(ipu0().chcr & kChcrStr, 0u);
    EXPECT_TRUE(dmacStat() & 0x08);
}

} // namespace
