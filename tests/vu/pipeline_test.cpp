// The interpreter pipeline model driven by real instruction words: stalls, late flags,
// late Q and P, and the flush.
#include <gtest/gtest.h>

#include "foundation/trace.h"
#include "support/log_capture.h"
#include "vu/lower.h"
#include "vu/pipeline.h"
#include "vu/regusage.h"
#include "vu/upper.h"
#include "vu/vuflags.h"
#include "vu_encode.h"

namespace {

using namespace vuenc;

using Routine = void (*)(VuUnitState&);

struct Half {
    uint32_t word;
    Routine run;
    VuRegUsageRoutine usage;
};

// The upper NOP; and IADD VI00, VI00, VI00 as a lower half that adds no pipeline entry of
// its own (the lower NOP, a MOVE, adds a flag-carrying FMAC entry).
const Half kUpperNop = {upx(3, 0x0b, 0, 0, 0), vuNOP, vuRegUsageNOP};
const Half kLowerIdle = {los(0x30, 0, 0, 0), vuIADD, vuRegUsageIADD};
const Half kLowerNop = {lox(0, 0x0c, 0, 0, 0), vuMOVE, vuRegUsageMOVE};

// One step in the stepper's order; returns the cycle at which the pair executed.
uint32_t step(VuUnitState& u, const Half& upper, const Half& lower = kLowerIdle)
{
    VuRegUsage ur{}, lr{};
    u.instrWord = upper.word;
    upper.usage(u, &ur);
    vuTestUpperStalls(u, ur);
    u.instrWord = lower.word;
    lower.usage(u, &lr);
    vuTestLowerStalls(u, lr);
    uint32_t executedAt = u.cycle;
    u.instrWord = upper.word;
    upper.run(u);
    u.instrWord = lower.word;
    lower.run(u);
    vuAddUpperStalls(u, ur);
    vuAddLowerStalls(u, lr);
    vuTestPipes(u);
    u.cycle += 1;
    return executedAt;
}

class VuPipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        u = {};
        u.vf[0].f[3] = 1.0f;
        u.vf[2].f[0] = -1.0f; // VF02 + VF03 = -1 in x: the ADD's MAC flag is x sign, 0x80
        u.vf[6].f[0] = 0.0f;
        u.vf[6].f[1] = 0.0f;
    }

    VuFloatScope scope_;
    VuUnitState u;
};

// ADD VF01.x = VF02 + VF03 and MUL VF05 = VF01 * VF06 reading VF01 in the components of mask.
const Half kAddX = {up(0x28, 8, 3, 2, 1), vuADD, vuRegUsageADD};
Half mulReading(uint32_t mask) { return {up(0x2a, mask, 6, 1, 5), vuMUL, vuRegUsageMUL}; }

TEST_F(VuPipeline, ReaderOfAPendingResultStallsUntilItRetires)
{
    struct Case {
        int nopsBetween;
        uint32_t readMask;
        uint32_t executesAt;
        bool sawAddFlags; // VI[17] holds the ADD's MAC when the reader executes
    };
    const Case cases[] = {
        {0, 8, 104, true},  // at 101: 3 - 1 + 1 = 3 cycles
        {2, 8, 104, true},  // at 103: still busy, 3 - 3 + 1 = 1 cycle
        {3, 8, 104, true},  // at 104: retired at the end of step 103, nothing to wait for
        {0, 4, 101, false}, // y after an x writer: no overlap, no stall
    };
    for (const Case& c : cases) {
        SetUp();
        u.cycle = 100;
        EXPECT_EQ(step(u, kAddX), 100u);
        EXPECT_EQ(u.fmac[0].target, 1);
        EXPECT_EQ(u.fmac[0].compMask, 8);
        EXPECT_EQ(u.fmac[0].startCycle, 100u);
        for (int n = 0; n < c.nopsBetween; ++n)
            step(u, kUpperNop);
        VuRegUsage record{};
        Half mul = mulReading(c.readMask);
        u.instrWord = mul.word;
        mul.usage(u, &record);
        vuTestUpperStalls(u, record);
        EXPECT_EQ(u.cycle, c.executesAt) << c.nopsBetween << " " << c.readMask;
        EXPECT_EQ(u.vi[kVuRegMac].u, c.sawAddFlags ? 0x80u : 0u) << c.nopsBetween << " " << c.readMask;
    }
}

TEST_F(VuPipeline, StallTraceNamesTheSlotAndTheCount)
{
    LogCapture capture;
    bool savedEnabled = logEnabled;
    uint32_t savedFlags = DevLogFlags;
    logEnabled = true;
    DevLogFlags = traceMask(kTraceVuMicro);
    u.cycle = 100;
    step(u, kAddX, kLowerNop);
    VuRegUsage record{};
    u.instrWord = mulReading(8).word;
    vuRegUsageMUL(u, &record);
    vuTestUpperStalls(u, record);
    vuFdivAdd(u, 7);
    u.cycle += 2;
    vuFdivTestStall(u);
    logEnabled = savedEnabled;
    DevLogFlags = savedFlags;
    std::string text = capture.text();
    EXPECT_NE(text.find("adding FMAC pipe[0]; xyzw=8"), std::string::npos) << text;
    EXPECT_NE(text.find("FMAC[0] stall 3"), std::string::npos) << text;
    EXPECT_NE(text.find("flushing FMAC pipe[1] (macflag=80)"), std::string::npos) << text;
    EXPECT_NE(text.find("adding FDIV pipe"), std::string::npos) << text;
    EXPECT_NE(text.find("waiting FDIV pipe 5"), std::string::npos) << text;
}

TEST_F(VuPipeline, WaitqWaitsForTheDividerWithoutAnExtraCycle)
{
    u.vf[1].f[0] = 6.0f;
    u.vf[2].f[0] = 3.0f;
    u.cycle = 10;
    u.instrWord = lox(0, 0x0e, comps(0, 0), 2, 1);
    vuDIV(u);
    vuFdivAdd(u, 7);
    EXPECT_EQ(u.vi[kVuRegQ].u, 0u);
    u.cycle = 12;
    step(u, kUpperNop, {lox(3, 0x0e, 0, 0, 0), vuWAITQ, vuRegUsageWAITQ});
    EXPECT_EQ(u.cycle, 18u); // waited 10 + 7 - 12 = 5, then the step's own cycle
    EXPECT_EQ(u.vi[kVuRegQ].f, 2.0f);
    EXPECT_FALSE(u.fdiv.busy);
}

TEST_F(VuPipeline, DivAddsItsEntryWithTheRecordsLatency)
{
    u.vf[1].f[0] = 1.0f;
    u.vf[2].f[0] = 4.0f;
    u.statusFlag = 0x040;
    u.cycle = 50;
    step(u, kUpperNop, {lox(0, 0x0e, comps(0, 0), 2, 1), vuDIV, vuRegUsageDIV});
    EXPECT_TRUE(u.fdiv.busy);
    EXPECT_EQ(u.fdiv.latency, 6u);
    EXPECT_EQ(u.fdiv.startCycle, 50u);
    for (int n = 0; n < 5; ++n)
        step(u, kUpperNop);
    EXPECT_EQ(u.vi[kVuRegQ].u, 0u); // end of the step at 55: not yet due
    step(u, kUpperNop);
    EXPECT_EQ(u.vi[kVuRegQ].f, 0.25f); // due at 56
    EXPECT_EQ(u.vi[kVuRegStatus].u, 0x040u);
}

TEST_F(VuPipeline, EfuWaitJumpsToItsResult)
{
    u.vf[1].f[1] = 4.0f;
    u.cycle = 20;
    step(u, kUpperNop, {lox(2, 0x1e, comps(1, 0), 0, 1), vuERCPR, vuRegUsageERCPR});
    EXPECT_EQ(u.efu.latency, 11u);
    step(u, kUpperNop, {lox(3, 0x1e, 0, 0, 0), vuWAITP, vuRegUsageWAITP});
    EXPECT_EQ(u.cycle, 32u); // waited to 20 + 11, then the step
    EXPECT_EQ(u.vi[kVuRegP].f, 0.25f);
    EXPECT_FALSE(u.efu.busy);
}

TEST_F(VuPipeline, FlagOnlyEntriesDeliverLate)
{
    // CLIP: target -18, mask 0; VI[18] is set again from the captured word 3 cycles later.
    u.vf[1].f[0] = 5.0f;
    u.vf[2].f[3] = 1.0f;
    u.cycle = 100;
    step(u, {upx(3, 7, 0xe, 2, 1), vuCLIP, vuRegUsageCLIP});
    EXPECT_EQ(u.fmac[0].target, -18);
    EXPECT_EQ(u.fmac[0].compMask, 0);
    EXPECT_EQ(u.fmac[0].clipFlag, 1u);
    u.vi[kVuRegClip].u = 0x123;
    step(u, kUpperNop);
    step(u, kUpperNop);
    EXPECT_EQ(u.vi[kVuRegClip].u, 0x123u);
    step(u, kUpperNop);
    EXPECT_EQ(u.vi[kVuRegClip].u, 1u);

    // FSSET: the new Status reaches VI[16] through the lower FMAC entry.
    u.vi[kVuRegStatus].u = 0x005;
    step(u, kUpperNop, {lo(0x15, 1, 0, 0, 0x7c0), vuFSSET, vuRegUsageFSSET});
    EXPECT_EQ(u.statusFlag, 0xfc5u);
    EXPECT_EQ(u.vi[kVuRegStatus].u, 0x005u);
    step(u, kUpperNop);
    step(u, kUpperNop);
    EXPECT_EQ(u.vi[kVuRegStatus].u, 0x005u);
    step(u, kUpperNop);
    EXPECT_EQ(u.vi[kVuRegStatus].u, 0xfc5u);

    // The lower NOP is a MOVE: it too carries the flags of its moment to the registers.
    u.statusFlag = 0x001;
    step(u, kUpperNop, kLowerNop);
    u.statusFlag = 0x002;
    for (int n = 0; n < 3; ++n)
        step(u, kUpperNop);
    EXPECT_EQ(u.vi[kVuRegStatus].u, 0x001u);
}

TEST(VuPipelineParts, RetiringTogetherLeavesTheLastEntrysFlags)
{
    VuUnitState u{};
    u.cycle = 10;
    const uint32_t macs[3] = {0x1, 0x2, 0x3};
    for (int i = 0; i < 3; ++i) {
        u.macFlag = macs[i];
        u.statusFlag = 0x100u + uint32_t(i);
        vuFmacAdd(u, 0, 0);
    }
    u.statusFlag = 0x800;
    vuFdivAdd(u, 3);
    u.fmac[1].busy = 0; // a free slot in the middle is taken first
    u.macFlag = 0x7;
    vuFmacAdd(u, 4, 8);
    EXPECT_EQ(u.fmac[1].target, 4);
    EXPECT_EQ(u.fmac[1].macFlag, 0x7u);
    u.cycle = 13;
    vuTestPipes(u);
    EXPECT_EQ(u.vi[kVuRegMac].u, 0x3u);       // slot 2 retires last
    EXPECT_EQ(u.vi[kVuRegStatus].u, 0x800u);  // and the divider's Status overwrites it
    for (const VuFmacPipe& e : u.fmac)
        EXPECT_FALSE(e.busy);
}

// The stalled-on slot retires before the others: an older entry in a lower slot that falls
// due in the same pass delivers its flags after it.
TEST(VuPipelineParts, StallRetiresItsSlotFirst)
{
    VuUnitState u{};
    u.cycle = 100;
    u.macFlag = 0x11;
    vuFmacAdd(u, 1, 8);
    u.macFlag = 0x22;
    vuFmacAdd(u, 2, 8);
    u.cycle = 101;
    vuFmacTestStall(u, 2, 8);
    EXPECT_EQ(u.cycle, 104u);
    EXPECT_EQ(u.vi[kVuRegMac].u, 0x11u);
    EXPECT_FALSE(u.fmac[0].busy);
    EXPECT_FALSE(u.fmac[1].busy);
}

TEST(VuPipelineParts, DueTestIsUnsigned)
{
    struct Case {
        uint32_t start, cycle;
        bool due;
    };
    const Case cases[] = {
        {0xfffffffe, 0xffffffff, false}, // start + latency wraps to 1: not due yet
        {0xfffffffe, 0x00000001, true},
        {0xffffffff, 0x00000001, false},
    };
    for (const Case& c : cases) {
        VuUnitState u{};
        u.cycle = c.start;
        vuFmacAdd(u, 1, 8);
        u.cycle = c.cycle;
        vuFmacFlush(u);
        EXPECT_EQ(u.fmac[0].busy == 0, c.due) << std::hex << c.start << " " << c.cycle;
    }
}

TEST(VuPipelineParts, FlushAllAdvancesOneMoreThanNeeded)
{
    VuUnitState u{};
    u.cycle = 500;
    vuFlushAllPipes(u);
    EXPECT_EQ(u.cycle, 501u);

    u.cycle = 100;
    vuFmacAdd(u, 1, 8);
    u.cycle = 101;
    u.p.f = 3.0f;
    vuEfuAdd(u, 2);
    vuFlushAllPipes(u); // the FMAC entry is due at 103, the EFU entry at 103
    EXPECT_EQ(u.cycle, 105u);
    EXPECT_FALSE(u.fmac[0].busy);
    EXPECT_EQ(u.vi[kVuRegP].f, 3.0f);
}

} // namespace
