// VIF DMA in source-chain and normal mode: a chain that uploads, feeds and starts a VU1
// program whose XGKICK reaches the GS, the i-bit park and FBRST.STC resume, the step timing,
// the stall drain, and bus errors.
#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"
#include "vif_dma_machine.h"
#include "vu/vu_encode.h"

namespace {

using namespace vuenc;

constexpr uint32_t kNopUpper = 0x2ff;
constexpr uint32_t kNopLower = 0x8000033c;
constexpr uint32_t kEbit = 0x40000000;

constexpr uint32_t kChain = 0x00010000; // tags
constexpr uint32_t kVif1ChainStart = 0x105; // STR, chain, DIR to VIF1
constexpr uint32_t kVif0ChainStart = 0x104;

// A code stream padded with NOPs to whole quadwords.
struct Stream {
    std::vector<uint32_t> w;
    Stream& add(std::initializer_list<uint32_t> words)
    {
        w.insert(w.end(), words);
        return *this;
    }
    Stream& pad()
    {
        while (w.size() % 4)
            w.push_back(0);
        return *this;
    }
    uint32_t qwc() const { return uint32_t(w.size() / 4); }
};

// Pairs as MPG data: lower word first.
std::vector<uint32_t> pairs(std::initializer_list<std::pair<uint32_t, uint32_t>> ps)
{
    std::vector<uint32_t> words;
    for (const auto& [upper, lower] : ps) {
        words.push_back(lower);
        words.push_back(upper);
    }
    return words;
}

class VifChain : public VifDmaMachine {
protected:
    // Tags at kChain + 0x100 × i; each tag's data follows it.
    uint32_t putBlock(int i, uint32_t id, const Stream& s, bool irq = false)
    {
        const uint32_t at = kChain + 0x100 * uint32_t(i);
        putRamTag(at, id, s.qwc(), 0, irq);
        putWords(at + 16, s.w);
        // CNT and END data follow the tag; the next CNT tag follows the data.
        return at;
    }
};

// The program: VF1 = the vertex at qword 11, VF2 = the offset vertex at 20, the sum back to
// 11, then XGKICK of the packet at qword 10.
std::vector<uint32_t> vertexProgram()
{
    return pairs({{kNopUpper, lo(0x00, 0xf, 1, 0, 11)},
                  {kNopUpper, lo(0x00, 0xf, 2, 0, 20)},
                  {up(0x28, 0xf, 2, 1, 3), kNopLower},
                  {kNopUpper, kNopLower},
                  {kNopUpper, kNopLower},
                  {kNopUpper, kNopLower},
                  {kNopUpper, kNopLower},
                  {kNopUpper, lo(0x01, 0xf, 0, 3, 11)},
                  {kNopUpper, lo(0x08, 0, 1, 0, 10)},
                  {kNopUpper, lox(0, 0x1b, 0, 0, 1)},
                  {kNopUpper | kEbit, kNopLower},
                  {kNopUpper, kNopLower}});
}

TEST_F(VifChain, ChainUploadsFeedsAndStartsAVu1ProgramWhoseKickReachesTheGs)
{
    const std::vector<uint32_t> prog = vertexProgram();
    Stream b1;
    b1.add({0, 0, vifCode(0x01, 0, 4 | 4 << 8), vifCode(0x4a, uint32_t(prog.size() / 2), 0)});
    b1.w.insert(b1.w.end(), prog.begin(), prog.end());
    b1.pad();
    // GIF tag: NLOOP 1, EOP, PACKED, NREG 1, REGS XYZ2.
    const uint32_t gifTag[4] = {0x8001, 1u << 28, 0x5, 0};
    Stream b2;
    b2.add({0, 0, 0, vifCode(0x6c, 2, 10)});
    b2.add({gifTag[0], gifTag[1], gifTag[2], gifTag[3]});
    b2.add({floatBits(1), floatBits(2), floatBits(3), floatBits(4)});
    // Offset mode adds the row as integers: one more exponent step doubles each row value.
    b2.add({vifCode(0x30), floatBits(0.5f), floatBits(1.5f), floatBits(2.5f), floatBits(3.5f)});
    b2.add({vifCode(0x05, 0, 1), 0, vifCode(0x6c, 1, 20), 0x800000, 0x800000, 0x800000, 0x800000}).pad();
    Stream b3;
    b3.add({vifCode(0x14, 0, 0), vifCode(0x10), 0, 0});

    putBlock(0, 1, b1);
    putRamTag(kChain + 16 + 16 * b1.qwc(), 2, 0, kChain + 0x1000); // NEXT to block 2
    putBlock(0x10, 1, b2);
    putRamTag(kChain + 0x1000 + 16 + 16 * b2.qwc(), 2, 0, kChain + 0x2000);
    putBlock(0x20, 7, b3);

    const uint32_t start = cpuRegs.cycle;
    program(kDmaVif1, 0, 0, kChain, kVif1ChainStart);
    runEvents();

    EXPECT_EQ(std::memcmp(vu1Micro(), prog.data(), prog.size() * 4), 0);
    ASSERT_EQ(gsVif.path1.size(), 1u);
    const uint32_t sum[4] = {floatBits(2), floatBits(5), floatBits(8), floatBits(11)};
    std::vector<uint8_t> expected(32);
    std::memcpy(expected.data(), gifTag, 16);
    std::memcpy(expected.data() + 16, sum, 16);
    EXPECT_EQ(gsVif.path1[0], expected);
    EXPECT_EQ(vpuStat & 0x100, 0u);
    EXPECT_EQ(ch(kDmaVif1).chcr & kChcrStr, 0u);
    // Per tag 1 cycle for the tag and 2 per quadword of data; NEXT tags carry none. Five tag
    // steps and three data blocks, the end at the event after the last block.
    const int32_t expectedEnd = 5 * 1 + 2 * int32_t(b1.qwc() + b2.qwc() + b3.qwc());
    EXPECT_EQ(cycleOfStat(1u << kDmaVif1, start), expectedEnd);
    EXPECT_EQ(vifStat(1) & (kVifStatVps | kVifStatFqc), 0u);
}

TEST_F(VifChain, IbitOnANopMidQuadwordParksVif1UntilStcThenTheQuadwordGoesOn)
{
    Stream s;
    s.add({vifCode(0x00), vifCode(0x00, 0, 0, true), vifCode(0x07, 0, 0x1234), vifCode(0x04, 0, 0x55)});
    s.add({vifCode(0x01, 0, 0x0102), 0, 0, 0});
    putBlock(0, 7, s);
    program(kDmaVif1, 0, 0, kChain, kVif1ChainStart);
    runEvents();

    EXPECT_EQ(vif1Unit.irqOffset, 2u);
    EXPECT_EQ(vifStat(1) & (kVifStatVis | kVifStatInt), kVifStatVis | kVifStatInt);
    EXPECT_EQ(intcStat() & (1u << 5), 1u << 5);
    EXPECT_EQ(ch(kDmaVif1).chcr & kChcrStr, 0u);
    EXPECT_EQ(vifStat(1) & kVifStatFqc, 0u);
    EXPECT_EQ(vif1Regs().mark.v, 0u); // the rest of the quadword waits
    EXPECT_EQ(stat() & (1u << kDmaVif1), 0u);

    vtlbWrite32(0x10003c10, 8); // FBRST.STC
    runEvents();
    EXPECT_EQ(vif1Regs().mark.v, 0x1234u);
    EXPECT_EQ(vif1Regs().itops.v, 0x55u);
    EXPECT_EQ(vif1Regs().cycle.cl, 2u);
    EXPECT_EQ(vif1Regs().cycle.wl, 1u);
    EXPECT_EQ(stat() & (1u << kDmaVif1), 1u << kDmaVif1);
    EXPECT_EQ(ch(kDmaVif1).chcr & kChcrStr, 0u);
}

TEST_F(VifChain, IbitInTheTagWordsResumesWithTheRestOfTheTagAndItsData)
{
    struct Case {
        const char* name;
        uint32_t w2, w3;
        bool parks;
    };
    const Case cases[] = {
        {"MARK with i-bit in word 3", vifCode(0x01, 0, 0x0304), vifCode(0x07, 0, 0x11, true), false},
        {"NOP with i-bit in word 2", vifCode(0x00, 0, 0, true), vifCode(0x07, 0, 0x11), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        putTag(memRam + kChain, 1, 1, 0, false, c.w2, c.w3);
        putWords(kChain + 16, {vifCode(0x04, 0, 0x22), 0, 0, 0});
        putRamTag(kChain + 32, 7, 0, 0);
        program(kDmaVif1, 0, 0, kChain, kVif1ChainStart | kChcrTte);
        runEvents();
        EXPECT_EQ(intcStat() & (1u << 5), 1u << 5);
        if (c.parks) {
            EXPECT_EQ(ch(kDmaVif1).chcr & kChcrStr, 0u);
            EXPECT_EQ(vif1Regs().mark.v, 0u);
            vtlbWrite32(0x10003c10, 8);
            runEvents();
        }
        EXPECT_EQ(vif1Regs().mark.v, 0x11u);
        EXPECT_EQ(vif1Regs().itops.v, 0x22u);
        EXPECT_EQ(stat() & 2u, 2u);
        EXPECT_EQ(ch(kDmaVif1).chcr & kChcrStr, 0u);
        TearDown();
    }
}

TEST_F(VifChain, MarkWithIbitRaisesTheInterruptAndGoesOn)
{
    Stream s;
    s.add({vifCode(0x07, 0, 0x77, true), vifCode(0x04, 0, 0x66), 0, 0});
    putBlock(0, 7, s);
    program(kDmaVif1, 0, 0, kChain, kVif1ChainStart);
    runEvents();
    EXPECT_EQ(vifStat(1) & kVifStatVis, 0u);
    EXPECT_EQ(intcStat() & (1u << 5), 1u << 5);
    EXPECT_EQ(vif1Regs().itops.v, 0x66u);
    EXPECT_EQ(stat() & (1u << kDmaVif1), 1u << kDmaVif1);
}

TEST_F(VifChain, Vif0EndTagWithTwoQuadwordsEndsAtItsSecondEvent)
{
    Stream s;
    s.add({vifCode(0x04, 0, 0x12), 0, 0, 0, vifCode(0x07, 0, 0x99), 0, 0, 0});
    putBlock(0, 7, s);
    const uint32_t start = cpuRegs.cycle;
    program(kDmaVif0, 0, 0, kChain, kVif0ChainStart);
    EXPECT_TRUE(pending(kEventVif0));
    runEvents();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].slot, kEventVif0);
    EXPECT_EQ(runs[0].stat & 1u, 0u);
    EXPECT_EQ(vif0Regs().itops.v, 0x12u);
    EXPECT_EQ(vif0Regs().mark.v, 0x99u);
    // The tag (1) and two quadwords (4) after the start's event at 0.
    EXPECT_EQ(int32_t(runs[1].cycle - start), 5);
    EXPECT_EQ(runs[1].stat & 1u, 1u);
    EXPECT_EQ(ch(kDmaVif0).chcr & kChcrStr, 0u);
}

TEST_F(VifChain, NormalVif1TransferMovesTheBlockAtTwoCyclesAndEndsAfterIt)
{
    putWords(0x20000, {vifCode(0x04, 0, 0x21), 0, 0, 0, 0, 0, 0, vifCode(0x07, 0, 3)});
    const uint32_t start = cpuRegs.cycle;
    program(kDmaVif1, 0x20000, 2, 0, 0x101);
    ASSERT_TRUE(pending(kEventVif1));
    runEvents();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(int32_t(runs[0].cycle - start), 2);
    EXPECT_EQ(vif1Regs().mark.v, 3u);
    EXPECT_EQ(int32_t(runs[1].cycle - start), 6);
    EXPECT_EQ(runs[1].stat & 2u, 2u);
    EXPECT_EQ(ch(kDmaVif1).madr, 0x20020u);
}

TEST_F(VifChain, RefsReachingTheStallAddressRaisesBit13AndMovesNothing)
{
    vtlbWrite32(0x1000e000, 1 | 1 << 6); // VIF1 is the stall drain
    vtlbWrite32(0x1000e060, 0x20010);    // STADR
    putRamTag(kChain, 4, 2, 0x20000);
    putWords(0x20000, {vifCode(0x07, 0, 5), 0, 0, 0});
    program(kDmaVif1, 0, 0, kChain, kVif1ChainStart);
    runEvents(20);
    EXPECT_EQ(stat() & (1u << 13), 1u << 13);
    EXPECT_EQ(vif1Regs().mark.v, 0u);
    EXPECT_EQ(ch(kDmaVif1).tadr, kChain);
    EXPECT_EQ(ch(kDmaVif1).madr, 0x20000u);
}

TEST_F(VifChain, UntranslatableAddressesGiveTheirLinesAndBit15WithoutHanging)
{
    struct Case {
        const char* name;
        int channel;
        uint32_t tagId;
        uint32_t dataAddr; // for the REF tag
        uint32_t tadr;
        const char* line;
    };
    const Case cases[] = {
        {"VIF1 bad TADR", kDmaVif1, 0, 0, 0x0f000000, "Vif1 Tag BUSERR"},
        {"VIF0 bad TADR", kDmaVif0, 0, 0, 0x0f000000, "Vif0 Tag BUSERR"},
        {"VIF1 REF to bad MADR", kDmaVif1, 3, 0x0f000000, kChain, "DMA error"},
        {"VIF0 REF to bad MADR", kDmaVif0, 3, 0x0f000000, kChain, "DMA error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtlbWrite32(0x1000e010, reg(kHwDmacStat) & 0xffff); // clear the status bits
        runs.clear();
        vif0Unit = {};
        vif1Unit = {};
        putRamTag(kChain, c.tagId, 1, c.dataAddr);
        putRamTag(kChain + 16, 7, 0, 0);
        LogCapture log;
        program(c.channel, 0, 0, c.tadr, c.channel == kDmaVif1 ? kVif1ChainStart : kVif0ChainStart);
        runEvents();
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
        EXPECT_EQ(stat() & 0x8000u, 0x8000u);
        EXPECT_LT(runs.size(), 10u);
    }
}

TEST_F(VifChain, Mskpath3OverDmaHoldsPath3AndTheUnmaskRestartsIt)
{
    Stream mask;
    mask.add({vifCode(0x06, 0, 0x8000), vifCode(0x07, 0, 1), 0, 0});
    putBlock(0, 7, mask);
    program(kDmaVif1, 0, 0, kChain, kVif1ChainStart);
    runEvents();
    EXPECT_EQ(vif1Regs().mskpath3.v, 1u);
    EXPECT_EQ(reg(kHwGifStat) & 2, 2u);
    EXPECT_EQ(vif1Regs().mark.v, 1u); // the block went on after the mask was applied
    EXPECT_EQ(stat() & 2u, 2u);

    fillQwords(memRam + 0x60000, 2, 0x70);
    program(kDmaGif, 0x60000, 2, 0, 0x100);
    runEvents(2000);
    EXPECT_TRUE(gsRecording.packets.empty());
    EXPECT_EQ(ch(kDmaGif).chcr & kChcrStr, kChcrStr);

    Stream unmask;
    unmask.add({vifCode(0x06, 0, 0), vifCode(0x07, 0, 2), 0, 0});
    putBlock(1, 7, unmask);
    program(kDmaVif1, 0, 0, kChain + 0x100, kVif1ChainStart);
    runEvents();
    EXPECT_EQ(vif1Regs().mskpath3.v, 0u);
    EXPECT_EQ(reg(kHwGifStat) & 2, 0u);
    EXPECT_EQ(gsReceived(), qwords(2, 0x70));
    EXPECT_EQ(ch(kDmaGif).chcr & kChcrStr, 0u);
    EXPECT_EQ(vif1Regs().mark.v, 2u);
}

} // namespace
