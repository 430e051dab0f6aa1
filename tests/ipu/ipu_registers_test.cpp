// IPU registers, command dispatch, pending commands and their continuation, the FIFOs.
#include <string>

#include "dma/ipu_tables.h"
#include "ipu_machine.h"

namespace {

// Commands are written to the command register, and one that lacks data stays pending with BUSY
// set until something lets it go on: a register access through ipuRegRead32 or ipuRegWrite32, or
// the start of a DMA channel. The fixture's busy() and plain ipuReg() look at the stored words and
// do not advance anything, so the tests can inspect a waiting command between steps. Feeding the
// FIFO alone is not taken as such a step. The interrupt line stays up until clearIntc(), so it is
// cleared before a step whose own interrupt is to be judged.
class IpuRegisters : public IpuMachine {};

std::vector<uint8_t> counting(int n, uint8_t seed)
{
    // Byte i is i + seed modulo 256, so up to 256 bytes are distinct and a shifted or misplaced
    // read shows.
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = uint8_t(i + seed);
    return v;
}

// An intra macroblock of DC-only blocks (size 0, end of block), then the given byte.
std::vector<uint8_t> dcOnlyMacroblock(uint8_t after)
{
    std::vector<uint8_t> v = {0x94, 0xa5, 0x22, 0x20};
    // Fills up to one quadword, the unit the FIFO takes, so the 12 bytes behind the first 4 equal
    // the given one.
    v.resize(16, after);
    return v;
}

// IPU0 takes a whole 16-bit macroblock into EE RAM.
void drainIpu0()
{
    DmaChannelRegs& r = dmaChannel(kDmaIpu0);
    r.madr = 0x200000;
    // Six blocks of 64 samples at 2 bytes are 768 bytes, or 48 quadwords.
    r.qwc = 48;
    // Stored directly rather than through dmaChcrWrite32, because a channel start would already
    // let a pending command continue.
    r.chcr = kChcrStr;
}

TEST_F(IpuRegisters, UnknownCommandPendsUntilTheNextAccess)
{
    LogCapture log;
    ipuRegWrite32(0x10002000, 0xA0000000);
    EXPECT_TRUE(busy());
    EXPECT_TRUE(ipuIrq());
    // The command number is the top four bits: 0xA0000000 >> 28 = 10. The message is held back
    // until an access continues the command, which then drops it.
    EXPECT_EQ(ipuCurCmd, 10);
    EXPECT_EQ(log.text().find("Unknown IPU command"), std::string::npos);

    const uint32_t c = ipuRegRead32(0x10002010);
    EXPECT_EQ(c & kIpuCtrlBusy, 0u);
    EXPECT_EQ(ipuCurCmd, -1);
    EXPECT_NE(log.text().find("Unknown IPU command: a"), std::string::npos) << log.text();
}

TEST_F(IpuRegisters, CtrlWriteKeepsStatusAndFixesPrecision)
{
    struct Case {
        uint32_t before, value, after;
        bool message;
    };
    // The low half and BUSY come from the old word, the writable upper bits from the new one. In
    // the second row the upper half 0xbfff loses bits 18-19, 27-29 and 31, giving 0x07f3, and
    // precision 3 turns into 1: 0x07f1, with the old 0xffff below.
    const Case cases[] = {
        {0x00000000, 0x00030000, 0x00010000, true},  // IDP 3 becomes 1
        {0x0000ffff, 0xffffffff & ~kIpuCtrlRst, 0x07f1ffff, true},
        {0x8000c0f3, 0x3f0c0000, 0x8700c0f3, false}, // bits 18-19, 27-29 dropped, BUSY kept
        {0x00000000, 0x00f20000, 0x00f20000, false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ipuReg(kIpuCtrl) = c.before;
        ipuCurCmd = kIpuSetiq; // with BUSY set the write continues it first; it keeps waiting
        ipuRegWrite32(0x10002010, c.value);
        ipuCurCmd = -1;
        // Looks at the stored word, because a 32-bit register read would refresh the FIFO count
        // and the block pattern in it.
        EXPECT_EQ(ipuReg(kIpuCtrl), c.after) << std::hex << c.value;
        EXPECT_EQ(log.text().find("IPU Invalid Intra DC Precision, switching to 9 bits") != std::string::npos,
                  c.message);
    }
}

TEST_F(IpuRegisters, ResetThroughCtrlClearsFifosAndPosition)
{
    const std::vector<uint8_t> data = counting(48, 1);
    feedFifo(data);
    g_BP.BP = 40;
    g_nCmdPos[0] = 12;
    iq[5] = 0x55;
    // Bit 30 is the reset. The AS bit written with it does not survive, as the whole register ends
    // at zero.
    ipuRegWrite32(0x10002010, 0x40000000 | kIpuCtrlAs);
    EXPECT_EQ(ipuReg(kIpuCtrl), 0u);
    EXPECT_EQ(g_BP.BP, 0);
    EXPECT_EQ(g_BP.IFC, 0);
    // The two positions are joined by OR, so one comparison fails if either is not zero.
    EXPECT_EQ(FIreadpos | FIwritepos, 0);
    EXPECT_EQ(g_nCmdPos[0], 0);
    EXPECT_EQ(ipuCurCmd, -1);
    EXPECT_EQ(iq[5], 0x55); // the matrices stay
    EXPECT_EQ(ipuTablesReady, 1);
}

TEST_F(IpuRegisters, BpReadShowsPositionFillAndLookAhead)
{
    g_BP.BP = 163;
    g_BP.IFC = 5;
    g_BP.FP = 2;
    g_BP.spare = 1;
    // The position is shown modulo 128: 163 - 128 = 35. The fill count 5 goes to bit 8, and FP 2
    // with the spare bit gives 3 at bit 16. The read also stores the word back, as the next line
    // checks.
    EXPECT_EQ(ipuRegRead32(0x10002020), 35u | 5u << 8 | 3u << 16);
    EXPECT_EQ(ipuReg(kIpuBp), 35u | 5u << 8 | 3u << 16);
}

TEST_F(IpuRegisters, CtrlReadRefreshesFifoCountAndPattern)
{
    const std::vector<uint8_t> data = counting(64, 0);
    feedFifo(data);
    coded_block_pattern = 0x2a;
    EXPECT_EQ(ipuReg(kIpuCtrl) & 0xf, 0u); // the FIFO write leaves the register alone
    // Four quadwords appear in bits 0-3 and the pattern 0x2a in bits 8-13, which makes 0x2a04
    // under the mask.
    EXPECT_EQ(ipuRegRead32(0x10002010) & 0x3f0f, 0x2a04u);
}

TEST_F(IpuRegisters, WideReadsWarnForCtrlAndBp)
{
    LogCapture log;
    ipuReg(kIpuCtrl) = 0x1234;
    ipuReg(kIpuCtrl + 4) = 0x5678;
    // The low digit 4 survives although the FIFO is empty: a 64-bit read returns the two stored
    // words and does not refresh the count as a 32-bit read does.
    EXPECT_EQ(ipuRegRead64(0x10002010), 0x0000567800001234ull);
    ipuRegRead64(0x10002020);
    ipuRegRead64(0x10002030);
    const std::string text = log.text();
    EXPECT_NE(text.find("reading 64bit IPU ctrl"), std::string::npos);
    EXPECT_NE(text.find("reading 64bit IPU top"), std::string::npos);
}

TEST_F(IpuRegisters, OtherOffsetsAreStoredRaw)
{
    ipuRegWrite32(0x10002038, 0xdeadbeef);
    EXPECT_EQ(ipuRegRead32(0x10002038), 0xdeadbeefu);
    // The low word is passed first, the high word second.
    ipuRegWrite64(0x10002028, 0x11111111, 0x22222222);
    EXPECT_EQ(ipuRegRead64(0x10002028), 0x2222222211111111ull);
}

TEST_F(IpuRegisters, SetiqWaitsForTheFourthQuadword)
{
    const std::vector<uint8_t> m = counting(64, 0x40);
    feedFifo({m.begin(), m.begin() + 48});
    ipuRegWrite32(0x10002000, 0x50000000);
    // The 48 bytes taken so far are remembered, so the command resumes at byte 48 of the matrix
    // and does not need the earlier ones again.
    EXPECT_EQ(g_nCmdPos[0], 48);
    EXPECT_TRUE(busy());
    EXPECT_TRUE(ipuIrq());
    EXPECT_EQ(ipuCurCmd, kIpuSetiq);

    clearIntc();
    // An access that finds the command still short of data raises the line once more, whereas the
    // one that completes it does not.
    ipuRegRead32(0x10002030); // nothing new: still waiting, the line again
    EXPECT_TRUE(busy());
    EXPECT_TRUE(ipuIrq());

    clearIntc();
    feedFifo({m.begin() + 48, m.end()});
    ipuRegRead32(0x10002030);
    EXPECT_FALSE(busy());
    EXPECT_FALSE(ipuIrq());
    EXPECT_EQ(ipuCurCmd, -1);
    EXPECT_EQ(std::vector<uint8_t>(iq, iq + 64), m);
}

TEST_F(IpuRegisters, SetiqSkipsBitsAndFillsTheNonIntraMatrix)
{
    // Four skipped bits: the matrix is the stream shifted by half a byte.
    std::vector<uint8_t> s = counting(80, 0x10);
    feedFifo(s);
    // Bit 27 selects the non-intra matrix and the low bits give the 4 bits to skip. The last entry
    // then needs half of a 65th byte, which is why more than 64 are fed. Entry 0 comes from 0x10
    // and 0x11: the low half of the first and the high half of the second make 0x01.
    ipuRegWrite32(0x10002000, 0x58000004);
    ASSERT_FALSE(busy());
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(niq[i], uint8_t(s[size_t(i)] << 4 | s[size_t(i) + 1] >> 4)) << i;
    EXPECT_FALSE(ipuIrq()); // done in the write: no interrupt
}

TEST_F(IpuRegisters, SetvqAndSetth)
{
    const std::vector<uint8_t> t = counting(32, 0x80);
    feedFifo(t);
    ipuRegWrite32(0x10002000, 0x60000000);
    EXPECT_FALSE(busy());
    EXPECT_EQ(std::memcmp(vqclut, t.data(), 32), 0);
    EXPECT_FALSE(ipuIrq());

    ipuRegWrite32(0x10002000, 0x9125A1FF);
    // Eight bits of each half of the command are kept: 0xA1FF gives 0xFF and 0x9125 gives 0x25.
    // Unlike SETVQ above, SETTH raises the interrupt even though it finishes in the write.
    EXPECT_EQ(s_thresh[0], 0xFF);
    EXPECT_EQ(s_thresh[1], 0x25);
    EXPECT_TRUE(ipuIrq());
}

TEST_F(IpuRegisters, InFifoTakesWhatFitsAndOutFifoReadOfNothingKeepsDest)
{
    std::vector<uint8_t> d = counting(160, 0);
    // The FIFO has room for 8 quadwords, so a caller has to go by the returned count and offer the
    // other 2 again later.
    EXPECT_EQ(ipuInFifoWrite(d.data(), 10), 8);
    EXPECT_EQ(g_BP.IFC, 8);
    EXPECT_EQ(ipuInFifoWrite(d.data(), 1), 0);

    uint8_t q[16];
    std::memset(q, 0x77, 16);
    ipuOutFifoRead(q);
    for (uint8_t b : q)
        EXPECT_EQ(b, 0x77);
    EXPECT_EQ(FOreadpos, 0);
}

TEST_F(IpuRegisters, FifoRingsWrapAndZeroWhatWasRead)
{
    std::vector<uint8_t> d = counting(16 * 12, 3);
    uint8_t q[16];
    // Six quadwords in and out move both positions to word 24 of 32, so the second batch of six
    // crosses the end of the ring after two quadwords.
    ASSERT_EQ(ipuInFifoWrite(d.data(), 6), 6);
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(ipuInFifoRead(q));
    ASSERT_EQ(ipuInFifoWrite(d.data() + 96, 6), 6); // wraps at word 32
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(ipuInFifoRead(q));
        EXPECT_EQ(std::memcmp(q, d.data() + 96 + 16 * i, 16), 0) << i;
    }
    EXPECT_FALSE(ipuInFifoRead(q)); // IPU1 idle: nothing to pull
    // Reading clears the words it takes, so after both batches the whole ring is zero again.
    for (uint32_t w : fifo_input)
        EXPECT_EQ(w, 0u);

    ASSERT_EQ(ipuOutFifoWrite(d.data(), 10), 8); // IPU0 idle: 8 fit
    EXPECT_EQ(ipuCtrlOfc(), 8u);
    for (int i = 0; i < 8; ++i) {
        ipuOutFifoRead(q);
        EXPECT_EQ(std::memcmp(q, d.data() + 16 * i, 16), 0) << i;
    }
    EXPECT_EQ(ipuCtrlOfc(), 0u);
}

TEST_F(IpuRegisters, BclrSetsPositionAndEndsAPendingVdecButNotItsTopWord)
{
    ipuRegWrite32(0x10002000, 0x30000000); // VDEC with an empty FIFO
    ASSERT_TRUE(busy());
    EXPECT_EQ(ipuReg(kIpuCmdBusy), kIpuBusyWord);
    EXPECT_EQ(ipuReg(kIpuTopBusy), kIpuBusyWord);
    const std::vector<uint8_t> d = counting(32, 0);
    feedFifo(d);
    clearIntc();

    // Calls the command handler directly, since a register access could first let the waiting VDEC
    // go on with the data just fed. BCLR throws that data away, sets the bit position to 0x7F and
    // clears BUSY and the command word, but leaves the top word busy.
    ipuCommandWrite(0x0000007F);
    EXPECT_EQ(g_BP.BP, 0x7F);
    EXPECT_FALSE(busy());
    EXPECT_EQ(ipuReg(kIpuCmdBusy), 0u);
    EXPECT_EQ(ipuReg(kIpuTopBusy), kIpuBusyWord);
    EXPECT_EQ(g_BP.IFC, 0);
    EXPECT_EQ(g_BP.FP, 0);
    EXPECT_TRUE(ipuIrq());
    EXPECT_EQ(ipuCurCmd, kIpuVdec); // left as it was, but nothing continues it
    // Without BUSY a read does not resume anything, so the leftover command number is harmless to
    // it.
    ipuRegRead32(0x10002010);
    EXPECT_EQ(ipuCurCmd, kIpuVdec);
}

TEST_F(IpuRegisters, CommandWhileBusyWins)
{
    LogCapture log;
    ipuRegWrite32(0x10002000, 0x50000000); // SETIQ, no data
    ASSERT_TRUE(busy());
    clearIntc();
    // The new command is carried out even though SETIQ is still waiting. It leaves its own word in
    // the command register, and the log gets a message.
    ipuCommandWrite(0x90000000u);
    EXPECT_NE(log.text().find("IPU BUSY!"), std::string::npos);
    EXPECT_EQ(ipuReg(kIpuCmd), 0x90000000u);
    EXPECT_TRUE(ipuIrq());
}

TEST_F(IpuRegisters, DecoderWaitsInItsCoroutineAndFinishesOnAnAccess)
{
    ipuRegWrite32(0x10002000, 0x28000000); // intra BDEC, nothing in the FIFO
    EXPECT_TRUE(busy());
    EXPECT_FALSE(ipuIrq()); // no interrupt when it starts
    EXPECT_EQ(ipuReg(kIpuTopBusy), kIpuBusyWord);
    EXPECT_EQ(ipuCurCmd, kIpuBdec);
    // The decoder's progress lives in the coroutine, which has to exist for as long as the command
    // waits and is gone once it completes.
    ASSERT_NE(ipuCoroutine, nullptr);

    ipuRegRead32(0x10002010); // still nothing: continues, waits again
    EXPECT_TRUE(busy());
    EXPECT_TRUE(ipuIrq());

    clearIntc();
    // The output has to have somewhere to go before the data arrives: a macroblock is 48 quadwords
    // and the output FIFO holds 8, so without IPU0 the decoder would wait again.
    drainIpu0();
    feedFifo(dcOnlyMacroblock(0xff));
    ipuRegRead32(0x10002010);
    EXPECT_FALSE(busy());
    EXPECT_EQ(ipuReg(kIpuTopBusy) | ipuReg(kIpuCmdBusy), 0u);
    EXPECT_EQ(ipuCurCmd, -1);
    EXPECT_EQ(ipuCoroutine, nullptr);
    EXPECT_FALSE(ipuIrq()); // no ECD or SCD
}

// On completion only BDEC raises the line, and only with ECD or SCD (set by the decoder).
TEST_F(IpuRegisters, DecoderCompletionInterruptsOnlyForBdecWithStatus)
{
    struct Case {
        uint32_t command, status;
        uint8_t after; // the byte after the macroblock: 0 starts a start code
        bool irq;
    };
    const Case cases[] = {
        {0x28000000, 0, 0x00, true},
        {0x28000000, kIpuCtrlEcd, 0xff, true},
        {0x28000000, 0, 0xff, false},
        {0x10000000, 0, 0x00, false},
    };
    for (const Case& c : cases) {
        SetUp();
        // Issued before its data, so that the command finishes in a later access, which is the
        // path that decides about the interrupt.
        ipuRegWrite32(0x10002000, c.command);
        ASSERT_TRUE(busy());
        // Added while the decoder waits, so the status is there when it completes. In the first
        // case the bit comes from the decoder itself, on meeting the zero bytes.
        ipuReg(kIpuCtrl) |= c.status;
        drainIpu0();
        feedFifo(c.command >> 28 == kIpuIdec ? counting(16, 0) : dcOnlyMacroblock(c.after));
        // The wait may have raised the line already; clearing it leaves just the completion's own
        // interrupt to be seen.
        clearIntc();
        ipuRegRead32(0x10002030);
        EXPECT_FALSE(busy());
        EXPECT_EQ(ipuIrq(), c.irq) << std::hex << c.command << " " << c.status << " " << int(c.after);
    }
}

TEST_F(IpuRegisters, ContinuationNeverEntersAMissingCoroutine)
{
    LogCapture log;
    // Builds a state in which a decoder command is marked busy with no coroutine behind it. The
    // next access has to drop the command, clear BUSY and the top word, and log it, not resume a
    // null handle.
    ipuCurCmd = kIpuIdec;
    ipuCoroutine = nullptr;
    ipuReg(kIpuCtrl) |= kIpuCtrlBusy;
    ipuReg(kIpuTopBusy) = kIpuBusyWord;
    ipuRegRead32(0x10002010);
    EXPECT_FALSE(busy());
    EXPECT_EQ(ipuCurCmd, -1);
    EXPECT_EQ(ipuReg(kIpuTopBusy), 0u);
    EXPECT_NE(log.text().find("dropped"), std::string::npos);
}

TEST_F(IpuRegisters, Ipu0StartLetsAPendingCommandGoOn)
{
    ipuRegWrite32(0x10002000, 0x60000000); // SETVQ, no data
    ASSERT_TRUE(busy());
    // The data alone does not move the command. The IPU0 start that follows is what continues it,
    // with no IPU register touched in between.
    feedFifo(counting(32, 9));
    dmaChcrWrite32(kDmaIpu0, kChcrStr);
    EXPECT_FALSE(busy());
    EXPECT_EQ(ipuCurCmd, -1);
}

TEST_F(IpuRegisters, DumpPrintsTheStateLines)
{
    LogCapture log;
    ipuDumpState();
    const std::string text = log.text();
    // With no command running, ipuCurCmd is -1, which prints as 0xffffffff.
    for (const char* label : {"g_nDMATransfer = 0x0.", "FIreadpos = 0x0, FIwritepos = 0x0.", "ipuCurCmd = 0xffffffff.",
                              "temp will equal 0x0."})
        EXPECT_NE(text.find(label), std::string::npos) << label;
}

// SETIQ and SETVQ written before their data: IPU1 brings it from EE RAM, by a normal
// transfer and by a chain, and the channel start lets the command finish.
TEST_F(IpuRegisters, TableLoadsFedByIpu1ContinueOnTheChannelStart)
{
    for (bool chain : {false, true}) {
        SCOPED_TRACE(chain ? "chain" : "normal");
        SetUp();
        writePattern(0x10000, 4, 0x21);
        ipuRegWrite32(0x10002000, 0x50000000);
        ASSERT_TRUE(busy());
        if (chain) {
            // The two tags split the same 64 bytes, 0x10000 and 0x10020 with 2 quadwords each, so
            // the matrix check below holds for both kinds of transfer.
            putTag(0x20000, 3 /* REF */, 2, 0x10000);
            putTag(0x20010, 0 /* REFE */, 2, 0x10020);
            ipu1().tadr = 0x20000;
            ipu1().qwc = 0;
            dmaChcrWrite32(kDmaIpu1, kChcrStr | kChcrModChain);
        } else {
            ipu1().madr = 0x10000;
            ipu1().qwc = 4;
            dmaChcrWrite32(kDmaIpu1, kChcrStr);
        }
        EXPECT_FALSE(busy());
        EXPECT_EQ(std::memcmp(iq, memRam + 0x10000, 64), 0);
        EXPECT_TRUE(pending(kEventIpu1));
        // The end event has to run before the channel is used again, because a pending one would
        // keep the next transfer from moving data.
        fire(kEventIpu1);
        EXPECT_EQ(ipu1().chcr & kChcrStr, 0u);

        // SETVQ waits for the next start of the channel.
        writePattern(0x30000, 2, 0x66);
        ipu1().madr = 0x30000;
        ipu1().qwc = 2;
        ipuRegWrite32(0x10002000, 0x60000000);
        ASSERT_TRUE(busy());
        dmaChcrWrite32(kDmaIpu1, kChcrStr);
        EXPECT_FALSE(busy());
        EXPECT_EQ(std::memcmp(vqclut, memRam + 0x30000, 32), 0);
    }
}

} // namespace
