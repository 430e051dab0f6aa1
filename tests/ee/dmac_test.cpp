// The DMAC: CHCR start rules at every width, starts queued while DMAE is clear, the
// DMAC_STAT rule and the DMAC line, the tag steps of source chains and the MFIFO ring.
#include <gtest/gtest.h>

#include <string>

#include "dma/vif.h"
#include "ee/dmac.h"
#include "ee/events.h"
#include "ee/registers.h"
#include "hw_machine.h"
#include "support/log_capture.h"

namespace {

// Exercises the DMAC by putting register words in place with setReg, then driving it with guest
// stores through the virtual TLB or with direct calls of its functions. What happened is read back
// from the register words, from startsRun (the numbers of the started channels, in order), from
// the dmaPendingStarts bit mask and from the captured console text. The queue and the start list
// outlive a single store, so tables that reuse them clear them for each row. The ring tests extend
// the same fixture and check guest RAM itself.
class DmacTest : public HwMachine {
protected:
    void SetUp() override
    {
        HwMachine::SetUp();
        recordAllStarts();
    }
};

TEST_F(DmacTest, ChcrStoresFollowTheStartRules)
{
    struct Case {
        const char* what;
        int width;
        uint32_t address; // of the store
        // Words in place before the store. A CHCR of 0x100 here means the channel is already
        // running, and putting it there counts as no start.
        uint32_t ctrl, chcr, qwc;
        uint64_t value;
        int32_t fixes;
        uint32_t chcrAfter, qwcAfter;
        int starts;         // calls of the channel's start routine
        bool pending;       // the channel's bit in dmaPendingStarts
        const char* warning; // expected console text, or null for none
    };
    const uint32_t vif0 = 0x10008000;
    // A 32-bit store takes the old TAG half only in chain mode with a zero TAG: 0x105 over
    // 0xabcd0000 gives 0xabcd0105, while 0x101 and 0x109 leave no TAG. Narrower stores merge, so
    // byte 0x01 at offset 1 turns 0xabcd00c5 into 0xabcd01c5. A QWC with upper bits set becomes 0
    // as a whole, not 5 for 0x00010005. The fix rejects the store completely, but just for a
    // 32-bit store to a running channel.
    const Case cases[] = {
        {"start", 32, vif0, 1, 0, 5, 0x100, 0, 0x100, 5, 1, false, nullptr},
        {"no STR", 32, vif0, 1, 0, 5, 0x001, 0, 0x001, 5, 0, false, nullptr},
        {"DMAC off", 32, vif0, 0, 0, 5, 0x100, 0, 0x100, 5, 0, true, "32 bit VIF0 DMA Start while DMAC Disabled"},
        {"no STR, DMAC off", 32, vif0, 0, 0, 5, 0x000, 0, 0x000, 5, 0, false, nullptr},
        {"chain keeps TAG", 32, vif0, 1, 0xabcd0000, 0, 0x105, 0, 0xabcd0105, 0, 1, false, nullptr},
        {"chain with TAG", 32, vif0, 1, 0xabcd0000, 0, 0x12340105, 0, 0x12340105, 0, 1, false, nullptr},
        {"normal drops TAG", 32, vif0, 1, 0xabcd0000, 0, 0x101, 0, 0x101, 0, 1, false, nullptr},
        {"interleave drops TAG", 32, vif0, 1, 0xabcd0000, 0, 0x109, 0, 0x109, 0, 1, false, nullptr},
        {"QWC upper half", 32, vif0, 1, 0, 0x00010005, 0x100, 0, 0x100, 0, 1, false, nullptr},
        {"running again", 32, vif0, 1, 0x100, 0x00010005, 0x101, 0, 0x101, 0, 1, false, nullptr},
        {"running, fix on", 32, vif0, 1, 0x100, 0x00010005, 0x101, fixDmaExec, 0x100, 0x00010005, 0, false, nullptr},
        {"fix on, not running", 32, vif0, 1, 0, 5, 0x100, fixDmaExec, 0x100, 5, 1, false, nullptr},
        {"16 start keeps TAG", 16, vif0, 1, 0xabcd0000, 0x00020001, 0x101, 0, 0xabcd0101, 0, 1, false, nullptr},
        {"16 running, fix on", 16, vif0, 1, 0x100, 0, 0x100, fixDmaExec, 0x100, 0, 1, false, nullptr},
        {"16 DMAC off", 16, vif0, 0, 0, 0, 0x100, 0, 0x100, 0, 0, true, "16 bit VIF0 DMA Start while DMAC Disabled"},
        {"8 start", 8, vif0 + 1, 1, 0xabcd00c5, 0, 0x01, 0, 0xabcd01c5, 0, 1, false, nullptr},
        {"8 stop", 8, vif0 + 1, 1, 0xabcd01c5, 0x00030000, 0x00, 0, 0xabcd00c5, 0, 0, false, nullptr},
        {"8 running, fix on", 8, vif0 + 1, 1, 0x100, 0, 0x01, fixDmaExec, 0x100, 0, 1, false, nullptr},
        {"8 DMAC off", 8, vif0 + 1, 0, 0, 0, 0x01, 0, 0x100, 0, 0, true, "8 bit VIF0 DMA Start while DMAC Disabled"},
        {"64 is no CHCR store", 64, vif0, 1, 0, 0, 0x100, 0, 0x100, 0, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Constructed inside the loop so that a warning from one row can't satisfy or spoil the
        // text check of the next.
        LogCapture log;
        startsRun.clear();
        // A row with the DMAC off leaves bit 0 queued; without this the following row, which
        // expects no pending start, would fail.
        dmaPendingStarts = 0;
        emuSettings.GameFixes = c.fixes;
        setReg(kHwDmacCtrl, c.ctrl);
        setReg(0x8000, c.chcr);
        setReg(0x8020, c.qwc);
        store(c.width, c.address, c.value);
        EXPECT_EQ(reg(0x8000), c.chcrAfter);
        EXPECT_EQ(reg(0x8020), c.qwcAfter);
        EXPECT_EQ(int(startsRun.size()), c.starts);
        EXPECT_EQ((dmaPendingStarts & 1) != 0, c.pending);
        std::string text = log.text();
        // Rows without a warning look for the phrase without its width prefix, so a message from a
        // store of another width is caught too.
        if (c.warning)
            EXPECT_NE(text.find(c.warning), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("DMA Start while DMAC Disabled"), std::string::npos) << text;
    }
}

// With DMAE set, each store starts its channel at once. Comparing the whole list shows that a
// store starts exactly one channel, and the one whose base was written.
TEST_F(DmacTest, EveryChannelStartsFromItsOwnChcr)
{
    setReg(kHwDmacCtrl, 1);
    for (int n = 0; n < kDmaChannelCount; ++n)
        vtlbWrite32(0x10000000 + kDmaChannelBase[n], 0x100);
    EXPECT_EQ(startsRun, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // A VIF1 start with STR clears the unit's done flag.
    vif1Unit.done = 1;
    // The loop above left STR set in this CHCR. Storing 0 first shows that done is cleared by STR
    // and not by just any store to the register.
    vtlbWrite32(0x10009000, 0x000);
    EXPECT_EQ(vif1Unit.done, 1);
    vtlbWrite32(0x10009000, 0x100);
    EXPECT_EQ(vif1Unit.done, 0);
}

// Unlike a 32-bit start, the 64-bit store with DMAE clear is neither queued nor warned about; CHCR
// just holds the value. With DMAE set the same store does start the channel.
TEST_F(DmacTest, GifDoubleWordStoreStartsWithoutQueueing)
{
    LogCapture log;
    // The low word 0x100 is the CHCR value. The high word 0xdead0000 is a marker that must not
    // reach the word at 0xa004.
    const uint64_t start = 0xdead000000000100ull;
    vtlbWrite64(0x1000a000, &start);
    EXPECT_EQ(reg(0xa000), 0x100u);
    EXPECT_EQ(reg(0xa004), 0u);
    EXPECT_TRUE(startsRun.empty());
    EXPECT_EQ(dmaPendingStarts, 0);
    EXPECT_EQ(log.text().find("DMA Start while DMAC Disabled"), std::string::npos);

    setReg(kHwDmacCtrl, 1);
    // Takes away the STR left by the first store, so that the second one is a start from a stopped
    // channel.
    setReg(0xa000, 0);
    vtlbWrite64(0x1000a000, &start);
    EXPECT_EQ(startsRun, (std::vector<int>{2}));
}

TEST_F(DmacTest, PendingStartsRunOnceEachInChannelOrderWhenDmaeTurnsOn)
{
    // Stored out of order on purpose: the queue is a bit mask, so the starts later run by
    // ascending channel number and not in the order of the stores.
    for (int n : {9, 4, 0, 7})
        vtlbWrite32(0x10000000 + kDmaChannelBase[n], 0x100);
    EXPECT_EQ(dmaPendingStarts, (1u << 0) | (1u << 4) | (1u << 7) | (1u << 9));
    EXPECT_TRUE(startsRun.empty());

    // A reset of the page keeps the queue.
    coldReset();
    EXPECT_EQ(dmaPendingStarts, (1u << 0) | (1u << 4) | (1u << 7) | (1u << 9));

    vtlbWrite32(0x1000e000, 0); // DMAE still clear: nothing runs
    EXPECT_TRUE(startsRun.empty());
    vtlbWrite32(0x1000e000, 1);
    EXPECT_EQ(startsRun, (std::vector<int>{0, 4, 7, 9}));
    EXPECT_EQ(dmaPendingStarts, 0);
    // The queue was emptied when it ran, so writing DMAE again must not start the four channels a
    // second time.
    vtlbWrite32(0x1000e000, 1);
    EXPECT_EQ(startsRun.size(), 4u);

    // The 64-bit form stores both words and runs the queue the same way.
    vtlbWrite32(0x1000e000, 0);
    // DMAE was just cleared, so this start is queued again and becomes the fifth once the 64-bit
    // store turns DMAE on.
    vtlbWrite32(0x10008000, 0x100);
    const uint64_t on = 0x1234567800000001ull;
    vtlbWrite64(0x1000e000, &on);
    EXPECT_EQ(startsRun.size(), 5u);
    EXPECT_EQ(reg(0xe004), 0x12345678u);
}

TEST_F(DmacTest, StatClearsStatusTogglesMaskThenTestsTheLine)
{
    cpuRegs.CP0[cop0Status] = 0x10801;
    // Cleared so that the DMAC bit tested below can come only from what follows.
    cpuRegs.pendingEvents = 0;
    setReg(kHwDmacStat, 0x00010003);
    // The low half clears status bits written as 1: 3 without 1 leaves 2. The high half flips mask
    // bits: 1 xor 3 gives 2. Together that is 0x00020002.
    vtlbWrite32(0x1000e010, 0x00030001);
    EXPECT_EQ(reg(kHwDmacStat), 0x00020002u);
    // Status bit 1 now meets its mask bit: the DMAC line is scheduled.
    EXPECT_NE(cpuRegs.pendingEvents & (1u << kEventDmac), 0u);

    // Other DMAC registers are plain storage.
    vtlbWrite32(0x1000e040, 0xff0);
    vtlbWrite32(0x1000e050, 0x100000);
    EXPECT_EQ(reg(kHwDmacRbsr), 0xff0u);
    EXPECT_EQ(reg(kHwDmacRbor), 0x100000u);
}

TEST_F(DmacTest, RaiseSetsTheStatusBitAndTheLineFollowsStatusAndCtrl)
{
    struct Case {
        uint32_t status, stat, ctrl;
        bool taken;
    };
    // The line needs Status bits 0, 11 and 16 set, bits 1 (EXL) and 2 (ERL) clear, and DMAE on in
    // ctrl. The Status rows after the first break one of these each. Of the stat values,
    // 0x00200000 is the mask for channel 5, and 0x8000 takes the line with no mask bit at all.
    const Case cases[] = {
        {0x10801, 0x00200000, 1, true},  {0x10803, 0x00200000, 1, false}, {0x10805, 0x00200000, 1, false},
        {0x00801, 0x00200000, 1, false}, {0x10001, 0x00200000, 1, false}, {0x10800, 0x00200000, 1, false},
        {0x10801, 0x00000000, 1, false}, {0x10801, 0x00008000, 1, true},  {0x10801, 0x00200000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status << " " << c.stat << " " << c.ctrl);
        // Written again for each row because a taken exception leaves EXL set, which would hold
        // back the next one.
        cpuRegs.CP0[cop0Status] = c.status;
        cpuRegs.CP0[cop0Cause] = 0;
        cpuRegs.pc = 0x00100000;
        setReg(kHwDmacStat, c.stat);
        setReg(kHwDmacCtrl, c.ctrl);
        // Rows with an empty mask half skip the raise, so the 0x8000 row tests that status bit
        // alone.
        if (c.stat & 0xffff0000)
            dmacRaise(5);
        EXPECT_EQ(reg(kHwDmacStat) & 0xffff, (c.stat & 0xffff) | ((c.stat >> 16) ? 0x20u : 0u));
        dmacInterrupt();
        // The starting pc is no exception vector, so a changed pc means the interrupt was taken.
        EXPECT_EQ(cpuRegs.pc != 0x00100000, c.taken);
        if (c.taken) {
            // Bit 31, the branch delay flag, is left out. The remaining 0x800 is the pending bit
            // at the same position as the Status mask bit for this line.
            EXPECT_EQ(cpuRegs.CP0[cop0Cause] & 0x7fffffff, 0x800u);
        }
    }
}

TEST_F(DmacTest, TagStepsByIdAndCallDepth)
{
    struct Case {
        const char* what;
        bool stacked;
        uint32_t id, asp;
        uint32_t madr, tadr, asr0, asr1; // before; the caller left the tag's ADDR in MADR
        // The step's return value: true when the chain stops after this tag.
        bool ends;
        uint32_t madrAfter, tadrAfter, asr0After, asr1After, aspAfter;
    };
    // QWC is 2 (0x20 bytes) in every case; the tag sits at 0x1000, its ADDR is 0x5000.
    const Case cases[] = {
        {"REFE", true, 0, 0, 0x5000, 0x1000, 0, 0, true, 0x5000, 0x1000, 0, 0, 0},
        {"CNT", true, 1, 0, 0x5000, 0x1000, 0, 0, false, 0x1010, 0x1030, 0, 0, 0},
        {"NEXT", true, 2, 0, 0x5000, 0x1000, 0, 0, false, 0x1010, 0x5000, 0, 0, 0},
        {"REF", true, 3, 0, 0x5000, 0x1000, 0, 0, false, 0x5000, 0x1010, 0, 0, 0},
        {"REFS", true, 4, 0, 0x5000, 0x1000, 0, 0, false, 0x5000, 0x1010, 0, 0, 0},
        {"CALL 0", true, 5, 0, 0x5000, 0x1000, 0, 0, false, 0x1010, 0x5000, 0x1030, 0, 1},
        {"CALL 1", true, 5, 1, 0x5000, 0x1000, 0x7000, 0, false, 0x1010, 0x5000, 0x7000, 0x1030, 2},
        {"CALL 2", true, 5, 2, 0x5000, 0x1000, 0x7000, 0x8000, true, 0x1010, 0x1000, 0x7000, 0x8000, 2},
        {"RET 0", true, 6, 0, 0x5000, 0x1000, 0, 0, true, 0x1010, 0x1000, 0, 0, 0},
        {"RET 1", true, 6, 1, 0x5000, 0x1000, 0x7000, 0, false, 0x1010, 0x7000, 0, 0, 0},
        {"RET 2", true, 6, 2, 0x5000, 0x1000, 0x7000, 0x8000, false, 0x1010, 0x8000, 0x7000, 0, 1},
        {"RET 3", true, 6, 3, 0x5000, 0x1000, 0x7000, 0x8000, true, 0x1010, 0x1000, 0x7000, 0x8000, 3},
        {"END", true, 7, 0, 0x5000, 0x1000, 0, 0, true, 0x1010, 0x1000, 0, 0, 0},
        {"flat CNT", false, 1, 0, 0x5000, 0x1000, 0, 0, false, 0x1010, 0x1030, 0, 0, 0},
        {"flat NEXT", false, 2, 0, 0x5000, 0x1000, 0, 0, false, 0x1010, 0x5000, 0, 0, 0},
        {"flat CALL", false, 5, 0, 0x5000, 0x1000, 0, 0, false, 0x5000, 0x1000, 0, 0, 0},
        {"flat RET", false, 6, 1, 0x5000, 0x1000, 0x7000, 0, false, 0x5000, 0x1000, 0x7000, 0, 1},
        {"flat END", false, 7, 0, 0x5000, 0x1000, 0, 0, true, 0x1010, 0x1000, 0, 0, 0},
        {"flat REFE", false, 0, 0, 0x5000, 0x1000, 0, 0, true, 0x5000, 0x1000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DmaChannelRegs& r = dmaChannel(kDmaGif);
        // ASP sits in bits 4 and 5. The rest is a pattern that must come back unchanged, as
        // checked below with those two bits masked out.
        r.chcr = 0xabcd0004 | c.asp << 4;
        r.madr = c.madr;
        r.tadr = c.tadr;
        r.qwc = 2;
        r.asr0 = c.asr0;
        r.asr1 = c.asr1;
        bool ends = c.stacked ? dmacTagStepStacked(r, c.id) : dmacTagStep(r, c.id);
        EXPECT_EQ(ends, c.ends);
        EXPECT_EQ(r.madr, c.madrAfter);
        EXPECT_EQ(r.tadr, c.tadrAfter);
        EXPECT_EQ(r.asr0, c.asr0After);
        EXPECT_EQ(r.asr1, c.asr1After);
        EXPECT_EQ((r.chcr >> 4) & 3, c.aspAfter);
        EXPECT_EQ(r.chcr & ~0x30u, 0xabcd0004u);
        // QWC is used to find the end of the data but must survive the step, since the tag's data
        // is still to be moved.
        EXPECT_EQ(r.qwc, 2u);
    }
}

TEST_F(DmacTest, ThirdNestedCallOverflowsTheStack)
{
    LogCapture log;
    DmaChannelRegs& r = dmaChannel(kDmaVif1);
    r.chcr = 0x104;
    r.tadr = 0x1000;
    bool ended = false;
    int calls = 0;
    while (!ended && calls < 3) {
        // Set on each pass because the step replaces MADR with the address of the data behind the
        // tag. The tags therefore sit at 0x1000, 0x2000 and 0x4000.
        r.madr = 0x2000 * (calls + 1); // each CALL's ADDR
        r.qwc = 1;
        ended = dmacTagStepStacked(r, 5);
        ++calls;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(calls, 3);
    // Return addresses are tag + 0x10 + one quadword: 0x1000 gives 0x1020 and 0x2000 gives 0x2020.
    // The third call found both slots full and overwrote neither.
    EXPECT_EQ(r.asr0, 0x1020u);
    EXPECT_EQ(r.asr1, 0x2020u);
    EXPECT_NE(log.text().find("Call Stack Overflow (report if it fixes/breaks anything)"), std::string::npos);
}

// Adds the ring registers to the DMAC fixture. A write lands at base + (address & mask), and with
// the low four mask bits clear the ring is mask + 16 bytes long, so 0xff0 describes 0x1000 bytes.
class MfifoTest : public DmacTest {
protected:
    static void ring(uint32_t base, uint32_t mask)
    {
        setReg(kHwDmacRbor, base);
        setReg(kHwDmacRbsr, mask);
    }
};

TEST_F(MfifoTest, WritesWrapAtTheRingEnd)
{
    uint8_t src[48];
    // Values run from 1 to 48 and are never zero, so that counting nonzero bytes in the cleared
    // ring counts the bytes written.
    for (int i = 0; i < 48; ++i)
        src[i] = uint8_t(i + 1);
    struct Case {
        uint32_t address, size;
        uint32_t firstAt, firstSize, secondAt; // RAM offsets; the second part is the rest
    };
    // 0x5020 & 0xff0 is 0x20, so that row lands where 0x0020 does. A write that ends exactly at
    // 0x1000 stays in one piece; from 0xfe0, 48 bytes split into 32 at the end and 16 at the base.
    const Case cases[] = {
        {0x0ff0, 32, 0x100ff0, 16, 0x100000}, // the Part's own example: half at the end, half at the base
        {0x0020, 32, 0x100020, 32, 0},        // inside the ring
        {0x5020, 32, 0x100020, 32, 0},        // the address is taken modulo the ring
        {0x0fe0, 32, 0x100fe0, 32, 0},        // ends exactly at the ring end
        {0x0fd0, 48, 0x100fd0, 48, 0},
        {0x0fe0, 48, 0x100fe0, 32, 0x100000},
    };
    ring(0x100000, 0xff0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.size);
        std::memset(memRam + 0x100000, 0, 0x1000);
        EXPECT_TRUE(mfifoRingWrite(c.address, src, c.size));
        EXPECT_EQ(std::memcmp(memRam + c.firstAt, src, c.firstSize), 0);
        if (c.firstSize < c.size) {
            EXPECT_EQ(std::memcmp(memRam + c.secondAt, src + c.firstSize, c.size - c.firstSize), 0);
        }
        uint32_t touched = 0;
        for (uint32_t i = 0; i < 0x1000; ++i)
            touched += memRam[0x100000 + i] != 0;
        // Catches bytes written elsewhere in the ring, which the two compares above would not see.
        EXPECT_EQ(touched, c.size);
    }
}

TEST_F(MfifoTest, RingOutsideEeMemoryCopiesNothing)
{
    uint8_t src[0x200];
    std::memset(src, 0x5a, sizeof(src));
    struct Case {
        const char* what;
        uint32_t base, mask, address, size;
    };
    // The first row starts at 0x1fffff0, 16 bytes before the end of RAM, and runs past it. In the
    // fifth, the 32-bit sum wraps: 0x100 bytes would fit at RAM offset 0xf00, but the rest belongs
    // at 0xfffff000. Both parts must therefore be checked before the first one is copied.
    const Case cases[] = {
        {"copy runs past the end of RAM", 0x1ffff00, 0xff0, 0xf0, 0x200},
        {"ring starts past RAM", 0x2000000, 0xff0, 0, 16},
        {"ring in the BIOS ROM", 0x1fc00000, 0xff0, 0x10, 16},
        {"ring on the hardware page", 0x10000000, 0xff0, 0x10, 16},
        {"first part in RAM, wrapped part in the ROM", 0xfffff000, 0x1ff0, 0x1f00, 0x200},
        {"huge ring registers", 0xfffffff0, 0xfffffff0, 0xffffffff, 0x200},
    };
    // Sized to cover where a partial copy would show: RAM 0xf00 to 0xfff for the wrapped row, the
    // last bytes of RAM for the overrun, and ROM offset 0x10.
    uint8_t ramHead[0x1000], ramTail[0x100], rom[0x40];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Snapshots are taken afresh for each row, before the call, so a difference belongs to
        // that row.
        std::memcpy(ramHead, memRam, sizeof(ramHead));
        std::memcpy(ramTail, memRam + kMemRamSize - sizeof(ramTail), sizeof(ramTail));
        std::memcpy(rom, memRom, sizeof(rom));
        ring(c.base, c.mask);
        EXPECT_FALSE(mfifoRingWrite(c.address, src, c.size));
        EXPECT_EQ(std::memcmp(ramHead, memRam, sizeof(ramHead)), 0);
        EXPECT_EQ(std::memcmp(ramTail, memRam + kMemRamSize - sizeof(ramTail), sizeof(ramTail)), 0);
        EXPECT_EQ(std::memcmp(rom, memRom, sizeof(rom)), 0);
    }
}

} // namespace
