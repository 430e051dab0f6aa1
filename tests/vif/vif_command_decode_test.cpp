// The VIF decoders fed directly: i-bit stops and their offsets, unknown codes, command sizes,
// STROW across blocks, MPG's compare-first upload and its end of micro memory, program starts
// with the TOPS double buffer, DIRECT quadwords split over blocks, the bounded VU1 wait and
// MSKPATH3.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "dma/gif.h"
#include "support/log_capture.h"
#include "vif_dma_machine.h"
#include "vu/vu_encode.h"

namespace {

constexpr uint32_t kNopUpper = 0x2ff;
constexpr uint32_t kNopLower = 0x8000033c;
constexpr uint32_t kEbit = 0x40000000;
constexpr uint32_t kBlock = 0x30000;

// Takes the words by value so that callers can pass a braced list or a slice of a vector. The
// result is the decoder's own: the tests here expect 0 when the block was taken to its end and -2
// when the decoder stopped early.
int feed(int unit, std::vector<uint32_t> words)
{
    return unit == 0 ? VIF0transfer(words.data(), int(words.size()), 0)
                     : VIF1transfer(words.data(), int(words.size()), 0);
}

// Kept at namespace scope because the provider slot is a plain function pointer and has no way to
// carry a pointer to the test object.
std::vector<std::pair<uint32_t, uint32_t>> invalidations;
void PS2E_CALL recordInvalidate(uint32_t addr, uint32_t size) { invalidations.emplace_back(addr, size); }

class VifDecode : public VifDmaMachine {
protected:
    void SetUp() override
    {
        VifDmaMachine::SetUp();
        invalidations.clear();
        savedInvalidate_ = vu1ActiveProvider.invalidateRange;
        // A lambda without captures converts to the plain function pointer that the slot holds.
        // Adding a capture would break this assignment.
        vu1ActiveProvider.invalidateRange = [](uint32_t a, uint32_t s) { recordInvalidate(a, s); };
    }
    void TearDown() override
    {
        vu1ActiveProvider.invalidateRange = savedInvalidate_;
        VifDmaMachine::TearDown();
    }
    // The channel as a normal block of qwc at kBlock, so the decoder's MADR/QWC moves show.
    static void channelBlock(int unit, uint32_t qwc)
    {
        DmaChannelRegs& c = ch(unit == 0 ? kDmaVif0 : kDmaVif1);
        c.madr = kBlock;
        c.qwc = qwc;
    }

private:
    void (*savedInvalidate_)(uint32_t, uint32_t) = nullptr;
};

TEST_F(VifDecode, IbitStopsLeaveTheOffsetStatusAndChannelAsTheirCodeSays)
{
    // irqOffset counts the words already taken in the quadword where the decoder stopped, the
    // i-bit word included. An i-bit at word 5 means 6 words taken: one whole quadword and 2 words,
    // so the offset is 2 and 1 of 2 quadwords is left. An i-bit on word 3 completes its quadword,
    // so the offset is 0. debt is 2 cycles per whole quadword taken, hence 4 for the case that
    // runs through both.
    struct Case {
        const char* name;
        int unit;
        std::vector<uint32_t> words;
        uint32_t err;
        int result;
        uint32_t irqOffset;
        bool vis;
        uint32_t qwcLeft;
        int32_t debt;
    };
    // The i-bit NOP is shared by the cases that differ in unit, position or ERR. MARK has its own
    // entry because it stops with the same -2 but must leave VIS clear.
    const uint32_t nopI = vifCode(0, 0, 0, true);
    const Case cases[] = {
        {"VIF1 NOP with i-bit at word 1", 1, {0, nopI, 0, 0, 0, 0, 0, 0}, 0, -2, 2, true, 2, 0},
        {"VIF0 NOP with i-bit at word 1", 0, {0, nopI, 0, 0, 0, 0, 0, 0}, 0, -2, 2, true, 2, 0},
        {"VIF1 i-bit at word 5", 1, {0, 0, 0, 0, 0, nopI, 0, 0}, 0, -2, 2, true, 1, 2},
        {"MARK with i-bit", 1, {0, vifCode(0x07, 0, 9, true), 0, 0}, 0, -2, 2, false, 1, 0},
        {"ERR.MII ignores the i-bit", 1, {0, nopI, 0, 0, 0, 0, 0, 0}, 1, 0, 0, false, 0, 4},
        {"i-bit on the last word", 0, {0, 0, 0, nopI}, 0, -2, 0, true, 0, 2},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh machine, since a stall, an offset or cycle debt left by
        // the case before would change the expected values.
        SCOPED_TRACE(c.name);
        SetUp();
        VifRegisterBlock& r = c.unit == 0 ? vif0Regs() : vif1Regs();
        VifUnitState& u = c.unit == 0 ? vif0Unit : vif1Unit;
        r.err.v = c.err;
        channelBlock(c.unit, uint32_t(c.words.size() / 4));
        EXPECT_EQ(feed(c.unit, c.words), c.result);
        EXPECT_EQ(u.irqOffset, c.irqOffset);
        EXPECT_EQ(u.stalled, c.result == -2 ? 1 : 0);
        EXPECT_EQ((r.stat.v & kVifStatVis) != 0, c.vis);
        EXPECT_EQ(u.irq, c.err ? 0u : 1u);
        // A quadword cut by the stop does not count as taken: MADR and QWC stay on it, and
        // irqOffset tells where to go on inside it.
        const uint32_t taken = uint32_t(c.words.size() / 4) - c.qwcLeft;
        // The unit number is used directly as the channel index, which relies on kDmaVif0 and
        // kDmaVif1 being 0 and 1.
        EXPECT_EQ(ch(c.unit).qwc, c.qwcLeft);
        EXPECT_EQ(ch(c.unit).madr, kBlock + 16 * taken);
        EXPECT_EQ(vifCycleDebt, c.debt);
        TearDown();
    }
}

TEST_F(VifDecode, UnknownCodesSetEr1AndStopUnlessMe1)
{
    struct Case {
        int unit;
        uint32_t code;
        uint32_t err;
    };
    // What counts as unknown depends on the unit: 0x50 is an error on VIF0 but is DIRECT on VIF1,
    // and 0x02 is likewise used as a valid VIF1 code further down. An err value of 4 is the ME1
    // mask.
    const Case cases[] = {{0, vifCode(0x02), 0}, {1, vifCode(0x08), 0}, {1, vifCode(0x5f), 0}, {0, vifCode(0x50), 4},
                          {1, vifCode(0x08), 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "unit " << c.unit << " code " << std::hex << c.code);
        SetUp();
        VifRegisterBlock& r = c.unit == 0 ? vif0Regs() : vif1Regs();
        r.err.v = c.err;
        LogCapture log;
        // The ITOPS code behind the unknown one is a probe. ITOPS becomes 0x33 if decoding went on
        // and stays 0 if it stopped.
        const int result = feed(c.unit, {c.code, vifCode(0x04, 0, 0x33), 0, 0});
        if (c.err) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(r.stat.v & kVifStatEr1, 0u);
            EXPECT_EQ(r.itops.v, 0x33u);
        } else {
            EXPECT_EQ(result, -2);
            EXPECT_EQ(r.stat.v & kVifStatEr1, kVifStatEr1);
            EXPECT_EQ(r.itops.v, 0u);
            EXPECT_NE(log.text().find("UNKNOWN VifCmd"), std::string::npos);
        }
        TearDown();
    }
}

TEST_F(VifDecode, CommandSetUpGivesTheDataSizeAndAddress)
{
    // size is in 32-bit words and addr in bytes. An expected cmd of 0 means the code was dropped,
    // so its address and VPS are not checked.
    struct Case {
        const char* name;
        int unit;
        uint32_t cl, wl, tops;
        uint32_t code;
        uint32_t size;
        uint32_t addr;
        uint32_t cmd;
    };
    // V3-16 with NUM 3 is 18 bytes, rounded up to 5 words. When WL exceeds CL, only CL of every WL
    // vectors come from the stream: NUM 6 with CL 1 and WL 4 reads 1 for the full cycle and 1 for
    // the rest, 2 vectors of 4 words, so 8. NUM 7 with CL 2 and WL 3 reads 2 × 2 + 1 = 5. With
    // FLG, 0x3f0 + TOPS 0x20 = 0x410 wraps to 0x10, which is byte 0x100. MPG addresses count
    // 8-byte pairs: 0x7ff × 8 = 0x3ff8.
    const Case cases[] = {
        {"UNPACK V4-32 NUM 0 is 256", 1, 4, 4, 0, vifCode(0x6c, 0, 5), 1024, 0x50, 0x6c},
        {"UNPACK V3-16 NUM 3", 0, 4, 4, 0, vifCode(0x69, 3, 2), 5, 0x20, 0x69},
        {"UNPACK filling CL 1 WL 4 NUM 6", 1, 1, 4, 0, vifCode(0x6c, 6, 0), 8, 0, 0x6c},
        {"UNPACK filling CL 2 WL 3 NUM 7", 1, 2, 3, 0, vifCode(0x60, 7, 0), 5, 0, 0x60},
        {"UNPACK FLG adds TOPS", 1, 4, 4, 0x20, vifCode(0x6c, 1, 0x83f0), 4, 0x100, 0x6c},
        {"VIF0 ADDR has 8 bits", 0, 4, 4, 0, vifCode(0x6c, 1, 0x1ff), 4, 0xff0, 0x6c},
        {"WL 0 with CL 2 drops the UNPACK", 1, 2, 0, 0, vifCode(0x6c, 1, 0), 0, 0, 0},
        {"MPG NUM 0 is 256 pairs", 1, 4, 4, 0, vifCode(0x4a, 0, 0x7ff), 512, 0x3ff8, 0x4a},
        {"VIF0 MPG address has 9 bits", 0, 4, 4, 0, vifCode(0x4a, 1, 0x3ff), 2, 0xff8, 0x4a},
        {"DIRECT IMMEDIATE 0 is 65536 quadwords", 1, 4, 4, 0, vifCode(0x50, 0, 0), 262144, 0, 0x50},
        {"DIRECTHL 3 quadwords", 1, 4, 4, 0, vifCode(0x51, 0, 3), 12, 0, 0x51},
        {"STMASK", 0, 4, 4, 0, vifCode(0x20), 1, 0, 0x20},
        {"STCOL", 1, 4, 4, 0, vifCode(0x31), 4, 0, 0x31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        VifRegisterBlock& r = c.unit == 0 ? vif0Regs() : vif1Regs();
        VifUnitState& u = c.unit == 0 ? vif0Unit : vif1Unit;
        r.cycle.cl = uint8_t(c.cl);
        r.cycle.wl = uint8_t(c.wl);
        r.tops.v = c.tops;
        // The code is fed without its data, so the command stays open and its set-up values can
        // still be read.
        EXPECT_EQ(feed(c.unit, {c.code}), 0);
        EXPECT_EQ(u.size, c.size);
        EXPECT_EQ(u.cmd, c.cmd);
        if (c.cmd != 0) {
            EXPECT_EQ(u.addr, c.addr);
            EXPECT_EQ(r.stat.v & kVifStatVps, 1u);
        }
        TearDown();
    }
}

TEST_F(VifDecode, StrowSplitOverBlocksContinuesAtTheNextRowRegister)
{
    EXPECT_EQ(feed(1, {vifCode(0x30), 11, 12}), 0);
    // While STROW is open, addr is the index of the next row register. Two words were taken, so
    // the next block must begin at register 2.
    EXPECT_EQ(vif1Unit.addr, 2u);
    // The block finishes STROW and then runs STCOL and STMASK, so a wrong count of remaining words
    // would make data be decoded as codes.
    EXPECT_EQ(feed(1, {13, 14, vifCode(0x31), 21, 22, 23, 24, vifCode(0x20), 0xe4}), 0);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(vif1Regs().r[i].v, 11 + i);
        EXPECT_EQ(vifRowCopy1.u[i], 11 + i);
        EXPECT_EQ(vif1Regs().c[i].v, 21 + i);
        EXPECT_EQ(vifColCopy1.u[i], 21 + i);
    }
    EXPECT_EQ(vif1Regs().mask.v, 0xe4u);
    EXPECT_EQ(vif1Unit.cmd, 0u);
}

TEST_F(VifDecode, MpgCopiesAndInvalidatesOnlyWhatDiffers)
{
    // Three NOPs put the MPG code in the last word of its quadword. Its data, 2 pairs or 16 bytes,
    // goes to 4 × 8 = byte 32.
    std::vector<uint32_t> block = {0, 0, 0, vifCode(0x4a, 2, 4)};
    for (uint32_t i = 0; i < 4; ++i)
        block.push_back(0xa0 + i);
    EXPECT_EQ(feed(1, block), 0);
    ASSERT_EQ(invalidations.size(), 1u);
    EXPECT_EQ(invalidations[0], std::make_pair(32u, 16u));
    EXPECT_EQ(std::memcmp(vu1Micro() + 32, block.data() + 4, 16), 0);

    invalidations.clear();
    // The same upload again finds equal memory, so nothing may be invalidated.
    EXPECT_EQ(feed(1, block), 0);
    EXPECT_TRUE(invalidations.empty());

    // Split over two blocks with the second half changed: only that half.
    block[7] = 0x77;
    // Words 4 and 5 are the unchanged first pair. The rest holds the changed word 7, so the
    // invalidation covers the second pair: 8 bytes at 32 + 8 = 40.
    EXPECT_EQ(feed(1, {block.begin(), block.begin() + 6}), 0);
    EXPECT_TRUE(invalidations.empty());
    EXPECT_EQ(feed(1, {block.begin() + 6, block.end()}), 0);
    ASSERT_EQ(invalidations.size(), 1u);
    EXPECT_EQ(invalidations[0], std::make_pair(40u, 8u));
    EXPECT_EQ(std::memcmp(vu1Micro() + 40, block.data() + 6, 8), 0);
}

TEST_F(VifDecode, MpgPastTheEndOfMicroMemoryWritesOnlyInsideIt)
{
    struct Case {
        int unit;
        uint32_t imm;
        uint32_t firstBlockWords; // data words in the first block
        uint32_t insideBytes;
        const char* warning;
    };
    // Each upload is 4 pairs, 32 bytes. At 0x7ff it starts 8 bytes before the end of VU1 micro
    // memory. At 0x7fe there are 16 bytes of room, and the first block's 24 bytes already cross
    // the end, with 2 words still to come in a second block.
    const Case cases[] = {
        {1, 0x7ff, 8, 8, "Vif1 MPG Overflow"},
        {1, 0x7fe, 6, 16, "Vif1 MPG Split Overflow"},
        {0, 0x1ff, 8, 8, "Vif0 MPG Overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        SetUp();
        uint8_t* micro = vuMemBlock + (c.unit == 0 ? kVu0MicroOffset : kVu1MicroOffset);
        const uint32_t memSize = c.unit == 0 ? kVu0MemSize : kVu1MemSize;
        uint8_t* after = micro + memSize;
        // At most 24 bytes could run over the end, so a copy of 64 bytes is enough to show a stray
        // write.
        const std::vector<uint8_t> afterBefore(after, after + 64);
        std::vector<uint32_t> data;
        for (uint32_t i = 0; i < 8; ++i)
            data.push_back(0xc0de0000 + i);
        LogCapture log;
        std::vector<uint32_t> first = {vifCode(0x4a, 4, c.imm)};
        first.insert(first.end(), data.begin(), data.begin() + c.firstBlockWords);
        feed(c.unit, first);
        if (c.firstBlockWords < data.size())
            feed(c.unit, {data.begin() + c.firstBlockWords, data.end()});
        EXPECT_NE(log.text().find(c.warning), std::string::npos) << log.text();
        EXPECT_EQ(std::memcmp(micro + 8 * c.imm, data.data(), c.insideBytes), 0);
        EXPECT_EQ(std::vector<uint8_t>(after, after + 64), afterBefore);
        // The words that did not fit must still be consumed, or the decoder would go on waiting
        // for data.
        EXPECT_EQ((c.unit == 0 ? vif0Unit : vif1Unit).cmd, 0u);
        TearDown();
    }
}

TEST_F(VifDecode, ProgramStartsSetItopAndDoubleBufferTops)
{
    const uint32_t end[2] = {kNopLower, kNopUpper | kEbit};
    // The start address 8 counts pairs, so the program lies at byte 0x40. The pair at 0x48 is
    // needed because the one after the E-bit still runs.
    std::memcpy(vu1Micro() + 0x40, end, 8);
    std::memcpy(vu1Micro() + 0x48, &kNopLower, 4);
    std::memcpy(vu1Micro() + 0x4c, &kNopUpper, 4);
    // BASE is 0x100 and OFFSET 0x80. The start copies TOPS to TOP, then flips DBF and moves TOPS
    // to BASE + OFFSET = 0x180. The second start below swaps them back.
    feed(1, {vifCode(0x03, 0, 0x100), vifCode(0x02, 0, 0x80), vifCode(0x04, 0, 0x12), vifCode(0x14, 0, 8)});
    VifRegisterBlock& r = vif1Regs();
    EXPECT_EQ(r.itop.v, 0x12u);
    EXPECT_EQ(r.top.v, 0x100u);
    EXPECT_EQ(r.tops.v, 0x180u);
    EXPECT_EQ(r.stat.v & kVifStatDbf, kVifStatDbf);
    EXPECT_EQ(vu1State->vi[kVuRegTpc].u & 0x3fff, 0x50u); // ran to the pair after the E-bit's
    feed(1, {vifCode(0x04, 0, 0x13), vifCode(0x15, 0, 8), 0, 0});
    EXPECT_EQ(r.itop.v, 0x13u);
    EXPECT_EQ(r.top.v, 0x180u);
    EXPECT_EQ(r.tops.v, 0x100u);
    EXPECT_EQ(r.stat.v & kVifStatDbf, 0u);

    LogCapture log;
    // 0x400 is one past the 10-bit range and is put straight in the register. The start logs the
    // overrun yet still passes the value on to ITOP.
    r.itops.v = 0x400;
    feed(1, {vifCode(0x17), 0, 0, 0});
    EXPECT_NE(log.text().find("VIF1 ITOP overrun! 400"), std::string::npos);
    EXPECT_EQ(r.itop.v, 0x400u);
}

TEST_F(VifDecode, DirectSendsSplitQuadwordsOnlyWhenComplete)
{
    std::vector<uint32_t> data;
    for (uint32_t i = 0; i < 12; ++i)
        data.push_back(0xd1000000 + i);
    auto part = [&](uint32_t from, uint32_t to) { return std::vector<uint32_t>(data.begin() + from, data.begin() + to); };

    std::vector<uint32_t> a = {0, 0, 0, vifCode(0x50, 0, 3)};
    a.insert(a.end(), data.begin(), data.begin() + 2);
    feed(1, a);
    EXPECT_TRUE(gsVif.path2.empty());
    // The GIF status bits are already set while PATH2 has received nothing, so they follow the
    // command and not the first data sent.
    EXPECT_EQ(hwReg(kHwGifStat) & 0xa00, 0xa00u);
    feed(1, part(2, 3)); // still one word short
    EXPECT_TRUE(gsVif.path2.empty());
    feed(1, part(3, 9)); // completes the first, sends the second, keeps one word
    feed(1, part(9, 12));

    // The pieces are joined before comparing, because the test fixes the bytes and their order but
    // not how many packets carry them.
    std::vector<uint8_t> all;
    for (const auto& p : gsVif.path2) {
        EXPECT_EQ(p.size() % 16, 0u);
        all.insert(all.end(), p.begin(), p.end());
    }
    EXPECT_EQ(all.size(), 48u);
    EXPECT_EQ(std::memcmp(all.data(), data.data(), 48), 0);
    EXPECT_EQ(vif1Unit.cmd, 0u);
    EXPECT_EQ(vifDirectWords, 0u);
}

int vu1StopPolls;
// Gives false 150000 times and true on the next call, so an exact count of 150001 shows that the
// wait ended at the first true.
bool vu1StopAfterManyPolls() { return ++vu1StopPolls > 150000; }

// FLUSHE waits for a program that never ends past any count of cycles, until the run's
// stop request; the program is left running and the decoder goes on.
TEST_F(VifDecode, FlusheOnANeverEndingVu1ProgramWaitsForTheStopRequest)
{
    using namespace vuenc;
    // Pair 0 branches to itself; pair 1 is its delay slot.
    const uint32_t loop[4] = {lo(0x20, 0, 0, 0, 0x7ff), kNopUpper, kNopLower, kNopUpper};
    // The branch field 0x7ff is -1 in 11 bits, counted from the delay slot at pair 1, so the
    // target is pair 0.
    std::memcpy(vu1Micro(), loop, 16);
    LogCapture log;
    vu1StopPolls = 0;
    vu1WaitStopRequested = vu1StopAfterManyPolls;
    feed(1, {vifCode(0x14, 0, 0), vifCode(0x10), vifCode(0x07, 0, 1), 0});
    // The hook is global and its counter is already past the limit, so a later wait would stop at
    // its first poll if it stayed set.
    vu1WaitStopRequested = nullptr;
    EXPECT_EQ(vu1StopPolls, 150001);
    EXPECT_EQ(vpuStat & 0x100, 0x100u);
    EXPECT_EQ(vif1Regs().mark.v, 1u);
    // The bound is 38,400,000, which fits int32_t. It shows that the time spent waiting is charged
    // to the cycle debt.
    EXPECT_GE(vifCycleDebt, int32_t(2 * 150000 * 128));
    EXPECT_EQ(log.text().find("did not end"), std::string::npos);
}

TEST_F(VifDecode, Mskpath3AppliesAtOnceOrWaitsForTheNextVif1Event)
{
    LogCapture log;
    feed(1, {vifCode(0x06, 0, 0x8000, true), 0, 0, 0});
    EXPECT_EQ(vif1Unit.irq, 1u); // the i-bit survives the command
    EXPECT_EQ(log.text().find("Shouldnt go here"), std::string::npos) << log.text();
    // Cleared by hand so that the interrupt from the first code does not affect the feeds that
    // follow.
    vif1Unit.irq = 0;
    feed(1, {vifCode(0x06, 0, 0x8000), 0, 0, 0});
    EXPECT_EQ(vif1Regs().mskpath3.v, 1u);
    EXPECT_EQ(hwReg(kHwGifStat) & 2, 2u);
    // Unmasking has to wake PATH3 as well as clear the bits, hence the state change and the
    // scheduled GIF event.
    feed(1, {vifCode(0x06, 0, 0), 0, 0, 0});
    EXPECT_EQ(vif1Regs().mskpath3.v, 0u);
    EXPECT_EQ(hwReg(kHwGifStat) & 2, 0u);
    EXPECT_EQ(gifPath3State, 1u);
    EXPECT_TRUE(pending(kEventGif));

    // With the channel running the value waits and the decoder stops after the code.
    ch(kDmaVif1).chcr |= kChcrStr;
    EXPECT_EQ(feed(1, {vifCode(0x06, 0, 0x8000), vifCode(0x07, 0, 2), 0, 0}), -2);
    EXPECT_EQ(vif1Regs().mskpath3.v, 0u);
    EXPECT_EQ(vifPendingMskPath3, 0x11u);
    // The offset points at the MARK behind the code, which has not run yet, so a resume would
    // begin there.
    EXPECT_EQ(vif1Unit.irqOffset, 1u);
    EXPECT_EQ(vif1Regs().mark.v, 0u);
    // Called directly in place of the VIF1 event. The mask takes effect now and the pending value
    // returns to 0, so it is not applied twice.
    vifApplyPendingMskPath3();
    EXPECT_EQ(vif1Regs().mskpath3.v, 1u);
    EXPECT_EQ(vifPendingMskPath3, 0u);
}

TEST_F(VifDecode, FlushaWaitsForARunningGifChannel)
{
    // Setting STR alone makes the GIF channel look busy. No transfer is needed, since the test
    // checks the stop and not the resume.
    ch(kDmaGif).chcr |= kChcrStr;
    EXPECT_EQ(feed(1, {vifCode(0x13), vifCode(0x07, 0, 4), 0, 0}), -2);
    EXPECT_EQ(vif1Regs().stat.v & kVifStatVgw, kVifStatVgw);
    // The wait depends on the GIF channel finishing, so its event must be scheduled or nothing
    // would move it on.
    EXPECT_TRUE(pending(kEventGif));
    EXPECT_EQ(vif1Regs().mark.v, 0u);
    EXPECT_EQ(vif1Unit.irqOffset, 1u);
}

} // namespace
