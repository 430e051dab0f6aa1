// Runs through the dispatcher, compiled blocks, their budget test and the exit stub.
#include <cstring>
#include <string>
#include <vector>

#include "ee/registers.h"
#include "microvu/microvu_internal.h"
#include "microvu/microvu_jump.h"
#include "x86emit/jumps.h"
#include "mvu_machine.h"
#include "settings/settings.h"
#include "x86emit/output.h"

using namespace vuenc;

namespace {

// Runs short programs on both units and compares the registers, cycle counts and log lines they
// leave. Compiled blocks charge their cycles against the budget before they run; VU1 ends at the
// block head once it is spent, while VU0 goes on until an M bit or an overrun bound. After a run
// cyclesLeft holds the cycles used, not those remaining. Other tests call the end-of-run routines
// directly with prepared counters, and the last one checks the short jump emitter on a buffer of
// its own.
class MvuRun : public MvuMachine {
protected:
    // Twelve pairs from 0: the E bit on pair 10, its delay slot on pair 11.
    void twelvePairs(int vu)
    {
        // The block costs 12 cycles and ends with TPC at 0x60, the numbers the budget tests below
        // rely on.
        fill(vu, {kNopUpper, kNopLower});
        program(unit(vu), {{kNopUpper | kE, kNopLower}}, 0x50);
    }
    void setQp(int vu)
    {
        // Both values are exact in binary, so the tests can compare them with plain equality.
        unit(vu).vi[kVuRegQ].f = 1.5f;
        unit(vu).vi[kVuRegP].f = -2.25f;
    }
    uint32_t vifStat(int vu) { return vu == 0 ? vif0Stat() : vif1Stat(); }
};

TEST_F(MvuRun, AnEBitEndsTheProgramAfterItsDelaySlot)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        fill(vu, {kNopUpper, kNopLower});
        program(unit(vu), {{kNopUpper | kE, kNopLower}}, 0x18);
        unit(vu).vi[kVuRegStatus].u = 0x0fff & ~0x0c0u; // every flag but the two the round trip drops
        unit(vu).vi[kVuRegMac].u = 0x1234;
        unit(vu).vi[kVuRegClip].u = 0xabcdef;
        setQp(vu);
        const uint32_t cycle = unit(vu).cycle;
        run(vu, 0, 1000);
        EXPECT_EQ(vpuStat & runBit(vu), 0u);
        // The E bit is on pair 3 and its delay slot is pair 4, so five pairs run: TPC is 5 * 8 =
        // 0x28 and the cost is 5 cycles.
        EXPECT_EQ(unit(vu).vi[kVuRegTpc].u, 0x28u);
        EXPECT_EQ(mvu(vu).cyclesLeft, 5);
        EXPECT_EQ(unit(vu).cycle - cycle, 5u);
        EXPECT_EQ(unit(vu).vi[kVuRegStatus].u, 0x0fffu & ~0x0c0u);
        EXPECT_EQ(unit(vu).vi[kVuRegMac].u, 0x1234u);
        EXPECT_EQ(unit(vu).vi[kVuRegClip].u, 0xabcdefu);
        EXPECT_EQ(unit(vu).vi[kVuRegQ].f, 1.5f);
        EXPECT_EQ(unit(vu).vi[kVuRegP].f, -2.25f);
    }
}

TEST_F(MvuRun, IBitPairsLoadIAndMBitPairsMarkTheRunFlags)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        fill(vu, {kNopUpper, kNopLower});
        program(unit(vu), {{kNopUpper | kI, 0x3f800000}, {kNopUpper | kM, kNopLower}, {kNopUpper | kE | kI, 0x7f800000}, {kNopUpper, kNopLower}});
        unit(vu).runFlags = 0;
        run(vu, 0, 1000);
        EXPECT_EQ(unit(vu).vi[kVuRegI].u, 0x7f800000u);
        EXPECT_EQ(unit(vu).runFlags & 2, 2u);
    }
    // With clamping the infinity becomes the largest finite value.
    emuSettings.vuOptions |= 1;
    // The reset drops the block compiled without clamping; a cached one would keep loading the
    // infinity.
    microVUResetState(1);
    LogCapture log;
    run(1, 0, 1000);
    EXPECT_EQ(vu1State->vi[kVuRegI].u, 0x7f7fffffu);
    EXPECT_NE(log.text().find("microVU1: Clamping I Reg"), std::string::npos);
}

TEST_F(MvuRun, RerunningTheCurrentProgramReusesItsBlock)
{
    twelvePairs(1);
    run(1, 0, 1000);
    // The cursor moves when code is emitted, so finding it unchanged after a later run shows that
    // nothing was compiled.
    uint8_t* const cursor = mvu(1).codeCursor;
    ASSERT_EQ(mvu(1).progs[0].block[0]->count(), 1);
    run(1, 0, 1000);
    EXPECT_EQ(mvu(1).codeCursor, cursor);
    EXPECT_EQ(mvu(1).progs[0].block[0]->count(), 1);
    // A write through the provider's invalidate path searches again and still finds it.
    emuSettings.Options |= optVu1MicroVU;
    vu1RecInvalidateRange(0x1000, 8);
    EXPECT_EQ(mvu(1).cleared, 1u);
    run(1, 0, 1000);
    EXPECT_EQ(mvu(1).curProg, 0);
    // cachedCount is the index of the newest program, so 0 means one program and -1 none.
    EXPECT_EQ(mvu(1).cachedCount, 0);
    EXPECT_EQ(mvu(1).codeCursor, cursor);
    // A change inside its range makes a second program.
    program(unit(1), {{kNopUpper | kE, kNopLower}}, 0x30);
    // The new E bit sits on pair 6, so with its delay slot the second program ends at 8 * 8 =
    // 0x40.
    microVUInvalidateRange(1);
    run(1, 0, 1000);
    EXPECT_EQ(mvu(1).cachedCount, 1);
    EXPECT_EQ(unit(1).vi[kVuRegTpc].u, 0x40u);
}

TEST_F(MvuRun, WithoutAnEBitTheBlockCoversTheWholeMemoryAndWraps)
{
    fill(0, {kNopUpper, kNopLower});
    LogCapture log;
    run(0, 0, 1000);
    EXPECT_NE(log.text().find("microVU0: Possible infinite compiling loop!"), std::string::npos);
    // VU0's 0x1000 bytes hold 512 pairs. Running them all takes 512 cycles, and TPC wraps from
    // 0x1000 to 0.
    EXPECT_EQ(vu0State.vi[kVuRegTpc].u, 0u);
    EXPECT_EQ(mvu(0).cyclesLeft, 512);
    // The block's end is the last pair, reached after wrapping: its range has no real end,
    // and the next search compares the whole memory.
    microVUInvalidateRange(0);
    run(0, 0, 1000);
    EXPECT_NE(log.text().find("microVU0: Negative Range![1][1]"), std::string::npos) << log.text();
    EXPECT_EQ(mvu(0).curProg, 0);
}

TEST_F(MvuRun, Vu1LeavesASpentBudgetAtTheBlockHeadAsEnded)
{
    twelvePairs(1);
    setQp(1);
    hwReg(kHwVif1Stat) = 4;
    // A start value that no run here leaves behind, so the checks on TPC show that the exit really
    // wrote it.
    unit(1).vi[kVuRegTpc].u = 0x123;
    LogCapture log;
    // The block needs 12 cycles and 12 - 12 leaves nothing, which counts as spent; with 13 one
    // cycle is left and the block runs.
    run(1, 0, 12);
    EXPECT_EQ(vpuStat & 0x100, 0u);
    EXPECT_EQ(vif1Stat() & 4, 0u);
    EXPECT_EQ(unit(1).vi[kVuRegTpc].u, 0u);
    EXPECT_EQ(unit(1).vi[kVuRegQ].f, 1.5f);
    EXPECT_EQ(unit(1).vi[kVuRegP].f, -2.25f);
    // The charge comes before the test, so the block's 12 cycles are counted although the run left
    // at its head.
    EXPECT_EQ(mvu(1).cyclesLeft, 12);
    EXPECT_NE(log.text().find("microVU1 Warning: Exiting from Possible Infinite Loop ["), std::string::npos);

    // One cycle more and the block runs.
    unit(1).vi[kVuRegTpc].u = 0x123;
    run(1, 0, 13);
    EXPECT_EQ(unit(1).vi[kVuRegTpc].u, 0x60u);
}

TEST_F(MvuRun, Vu0RunsOnPastItsBudgetUntilAnMBitOrTheOverrunBound)
{
    twelvePairs(0);
    setQp(0);
    struct Case {
        const char* name;
        uint32_t runFlags;
        int32_t budget;
        bool leaves;
    } cases[] = {
        {"budget left", 0, 13, false},
        {"spent, no M bit", 0, 12, false},
        {"spent after an M bit", 2, 12, true},
        // A run of 768 cycles gives up once 4096 have passed, as the interpreted wait does.
        {"spent by just under 4096 - 768", 0, 12 - (4096 - 768 - 1), false},
        {"spent by 4096 - 768", 0, 12 - (4096 - 768), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unit(0).runFlags = c.runFlags;
        unit(0).vi[kVuRegTpc].u = 0x123;
        LogCapture log;
        // Negative budgets pass through the unsigned parameter and are counted as signed again.
        run(0, 0, uint32_t(c.budget));
        // Unlike VU1, VU0 stays marked busy when it leaves early, so the program can be resumed
        // from the block head.
        EXPECT_EQ((vpuStat & 1) != 0, c.leaves);
        EXPECT_EQ(unit(0).vi[kVuRegTpc].u, c.leaves ? 0u : 0x60u);
        EXPECT_EQ(unit(0).vi[kVuRegQ].f, 1.5f);
        EXPECT_EQ(mvu(0).cyclesLeft, 12);
        const bool warned = log.text().find("microVU0 Warning: Exiting from Possible Infinite Loop [") != std::string::npos;
        // Stopping after an M bit is an expected exit and logs nothing; the warning belongs to the
        // overrun bound.
        EXPECT_EQ(warned, c.leaves && c.runFlags == 0);
        vpuStat &= ~1u;
    }
}

TEST_F(MvuRun, TheRunEndAddsTheCyclesAndStealsFromTheEe)
{
    struct Case {
        int32_t steal;
        uint32_t executed;
        uint32_t eeCycles;
    } cases[] = {{2, 5000, 6000}, {2, 1000, 2000}, {0, 5000, 0}, {3, 3000, 9000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executed);
        emuSettings.VUCycleSteal = c.steal;
        MicroVuInstance& m = mvu(1);
        // The run's end takes the cycles executed as totalCycles - cyclesLeft, so the 100 added to
        // both cancels out.
        m.totalCycles = c.executed + 100;
        m.cyclesLeft = 100;
        uint8_t* const saved = emitGetOutPtr();
        // The run's end reads the emitter's output pointer as the fill level of the cache, so it
        // has to point into this instance's cache during the call.
        emitSetOutPtr(m.codeCursor);
        const uint32_t ee = cpuRegs.cycle;
        const uint32_t vu = unit(1).cycle;
        microVUCleanUpVU1();
        emitSetOutPtr(saved);
        EXPECT_EQ(m.cyclesLeft, int32_t(c.executed));
        EXPECT_EQ(unit(1).cycle - vu, c.executed);
        EXPECT_EQ(cpuRegs.cycle - ee, c.eeCycles);
    }
}

TEST_F(MvuRun, AFullCacheIsEmptiedAfterTheRun)
{
    twelvePairs(0);
    run(0, 0, 1000);
    ASSERT_EQ(mvu(0).curProg, 0);
    MicroVuInstance& m = mvu(0);
    uint8_t* const saved = emitGetOutPtr();
    // Pretends that compilation has filled the cache, without having to emit that much code.
    emitSetOutPtr(m.cacheEnd);
    // Equal counters make the run zero cycles long, so the unit's cycle count is not moved.
    m.totalCycles = m.cyclesLeft = 0;
    LogCapture log;
    microVUCleanUpVU0();
    emitSetOutPtr(saved);
    EXPECT_NE(log.text().find("microVU0: Program cache limit reached. Size = 0x3ccccc"), std::string::npos)
        << log.text();
    EXPECT_EQ(m.codeCursor, m.cacheStart);
    EXPECT_EQ(m.curProg, -1);
}

} // namespace

namespace {

TEST(MvuShortJump, LandsWithinAByteAndRefusesFartherTargets)
{
    std::vector<uint8_t> buf(512, 0x90);
    uint8_t* const saved = emitGetOutPtr();
    emitSetOutPtr(buf.data());
    {
        MicroShortJump near(kCondL);
        // The displacement counts from the end of the two-byte jump, so 127 filler bytes give 127,
        // the largest a signed byte holds.
        for (int i = 0; i < 127; ++i)
            emitWrite8(0x90);
        near.land();
    }
    EXPECT_EQ(buf[0], 0x7c);
    EXPECT_EQ(buf[1], 127);
    emitSetOutPtr(buf.data() + 256);
    MicroShortJump far(kJumpAlways);
    // One byte more makes the displacement 128, or 0x80, which as a signed byte would jump
    // backwards.
    for (int i = 0; i < 128; ++i)
        emitWrite8(0x90);
    LogCapture log;
    EXPECT_THROW(far.land(), Exception::LogicError);
    // The emitter must stop pointing into buf before the test ends and the vector is freed.
    emitSetOutPtr(saved);
    EXPECT_EQ(buf[256], 0xeb);
    // The refused jump keeps its filler displacement byte, as land throws before patching it.
    EXPECT_EQ(buf[257], 0xcc);
    EXPECT_NE(log.text().find("Emitter Error: Invalid short jump displacement = 0x80"), std::string::npos);
}

} // namespace
