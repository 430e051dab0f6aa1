// The micro-mode stepper and its slices: the order of a pair's halves, the control bits,
// branches and the end of a program, overflow of the program counter, and the slice bound.
#include <gtest/gtest.h>

#include <bit>

#include <xmmintrin.h>

#include "micro_machine.h"
#include "support/log_capture.h"
#include "vu/pipeline.h"

namespace {

using namespace vuenc;

// Runs short hand-encoded micro programs on the two VU units and checks the registers, flags,
// program counter and cycle count they leave behind. A program is a list of upper/lower word
// pairs, eight bytes each, with control bits such as kE ORed into the upper word. Some tests run a
// whole program through vu1ExecMicro; the others set the running bits in vpuStat themselves (0x1
// for VU0, 0x100 for VU1) and drive the interpreter with stepOnce or runSlice. The bit has to be
// set before a slice, because a stopped unit executes nothing.
constexpr uint32_t kXyzw = 0xf;

// IADDIU VI[it] = VI[is] + imm (15 bits: 4 in the dest field, 11 in the low bits).
constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); }
// Operands come in assembly order, destination first, while up takes ft, fs, fd; swapping them
// here would silently change every program below.
constexpr uint32_t addv(uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x28, kXyzw, ft, fs, fd); }

class MicroStep : public MicroMachine {};

TEST_F(MicroStep, EndBitRunsItsDelaySlotThenFlushesAndStops)
{
    VuUnitState& vu1 = *vu1State;
    setVf(vu1, 2, 1, 2, 3, 4);
    setVf(vu1, 3, 10, 20, 30, 40);
    // The pairs sit at byte addresses 0, 8 and 16. E on the first lets the pair at 8 run as its
    // delay slot, so the program counter rests at 16 and VI02 stays zero.
    program(vu1, {{addv(1, 2, 3) | kE, kNopLower}, {addv(4, 2, 3), iaddiu(1, 0, 5)}, {kNopUpper, iaddiu(2, 0, 7)}});
    vu1ExecMicro(0);

    EXPECT_EQ(vpuStat & 0x100, 0u);
    EXPECT_EQ(vif1Stat() & 4, 0u);
    EXPECT_EQ(vu1.vf[4].f[3], 44.0f);
    EXPECT_EQ(vu1.vi[1].u, 5u);
    EXPECT_EQ(vu1.vi[2].u, 0u); // after the delay slot nothing runs
    EXPECT_EQ(vu1.vi[kVuRegTpc].u, 16u);
    // The delay slot's ADD (issued at cycle 1, three cycles' latency) is visible.
    for (const VuFmacPipe& p : vu1.fmac)
        EXPECT_EQ(p.busy, 0);
    EXPECT_GE(vu1.cycle, 1u + kVuFmacLatency);
}

TEST_F(MicroStep, BranchWithEndInItsDelaySlotRunsOnePairAtTheTarget)
{
    VuUnitState& vu1 = *vu1State;
    // The branch offset counts pairs from the delay slot: 0 + 8 + 2 * 8 = 24, the fourth pair. E
    // in the delay slot at 8 claims one more pair, which is now the target, so VI03 is written,
    // VI02 and VI04 are not, and the counter stops at 32.
    program(vu1, {{kNopUpper, lo(0x20, 0, 0, 0, 2)},
                  {kNopUpper | kE, iaddiu(1, 0, 1)},
                  {kNopUpper, iaddiu(2, 0, 2)},
                  {kNopUpper, iaddiu(3, 0, 3)},
                  {kNopUpper, iaddiu(4, 0, 4)}});
    vu1ExecMicro(0);
    EXPECT_EQ(vpuStat & 0x100, 0u);
    EXPECT_EQ(vu1.vi[1].u, 1u);
    EXPECT_EQ(vu1.vi[2].u, 0u);
    EXPECT_EQ(vu1.vi[3].u, 3u);
    EXPECT_EQ(vu1.vi[4].u, 0u);
    EXPECT_EQ(vu1.vi[kVuRegTpc].u, 32u);
}

TEST_F(MicroStep, LowerHalfSeesTheRegistersAsBeforeThePair)
{
    VuUnitState& vu1 = *vu1State;
    setVf(vu1, 1, 1, 1, 1, 1);
    setVf(vu1, 2, 2, 2, 2, 2);
    setVf(vu1, 5, 7, 7, 7, 7);
    const float loaded[4] = {-1, -2, -3, -4};
    std::memcpy(vu1.dataMem + 0x100, loaded, 16);
    // LQ addresses memory in quadwords, so 0x10 in VI03 means byte 0x10 * 16 = 0x100, where the
    // negative values were just stored. If the load took effect, VF07 would hold -1 to -4 instead
    // of 1 * 2 = 2.
    vu1.vi[3].u = 0x10;
    program(vu1, {{addv(5, 1, 2), lox(0, 0x0c, kXyzw, 6, 5)}, // ADD VF05 | MOVE VF06, VF05
                  {up(0x2a, kXyzw, 2, 1, 7), lo(0x00, kXyzw, 7, 3, 0)}, // MUL VF07 | LQ VF07
                  {kNopUpper | kE, kNopLower},
                  {kNopUpper, kNopLower}});
    vu1ExecMicro(0);
    EXPECT_EQ(vu1.vf[6].f[0], 7.0f);
    EXPECT_EQ(vu1.vf[5].f[0], 3.0f);
    EXPECT_EQ(vu1.vf[7].f[0], 2.0f); // the LQ did not happen
    EXPECT_EQ(vu1.vf[7].f[3], 2.0f);
}

TEST_F(MicroStep, IBitLoadsIAfterTheUpperHalf)
{
    VuUnitState& vu1 = *vu1State;
    setVf(vu1, 2, 10, 10, 10, 10);
    vu1.vi[kVuRegI].f = 1.0f;
    const uint32_t two = std::bit_cast<uint32_t>(2.0f);
    program(vu1, {{up(0x22, kXyzw, 0, 2, 1) | kI, two}, // ADDi VF01 with I = 2.0 loaded
                  {up(0x22, kXyzw, 0, 2, 3) | kE, kNopLower},
                  {kNopUpper, kNopLower}});
    vu1ExecMicro(0);
    EXPECT_EQ(vu1.vf[1].f[0], 11.0f);
    EXPECT_EQ(vu1.vi[kVuRegI].u, two);
    EXPECT_EQ(vu1.vf[3].f[0], 12.0f);
}

TEST_F(MicroStep, ClipWrittenByBothHalvesWarnsAndDropsTheLower)
{
    VuUnitState& vu1 = *vu1State;
    setVf(vu1, 1, 5, 0, 0, 0);
    setVf(vu1, 2, 0, 0, 0, 1);
    LogCapture log;
    // CLIP compares x, y and z of VF01 with the w of VF02. Only x = 5 exceeds 1, giving clip bit
    // 0, whereas the FCSET in the lower half would have left 0x7ff.
    program(vu1, {{upx(3, 0x07, 0xe, 2, 1) | kE, lo(0x11, 0, 0, 0, 0x7ff)}, {kNopUpper, kNopLower}});
    vu1ExecMicro(0);
    EXPECT_NE(log.text().find("*KOVRA*: Warning, VI write to the same reg in both lower/upper cycle"),
              std::string::npos);
    EXPECT_EQ(vu1.clipFlag, 0x1u); // x > +w; the FCSET of 0x7FF did not happen
}

struct ControlCase {
    int unit;
    uint32_t fbrst;
    uint32_t bit; // D or T
    uint32_t statBits; // VPU-STAT bits set
    uint32_t intcBits;
};

TEST_F(MicroStep, DebugAndTraceBitsRaiseTheUnitsInterruptWhenEnabled)
{
    // Enable bits are 0x004 (D) and 0x008 (T) for VU0, and the same shifted left by 8 for VU1. The
    // rows with zero results cover no enable at all, the enable of the other control bit, and the
    // enable of the other unit.
    const ControlCase cases[] = {
        {0, 0x000, kD, 0, 0},         {0, 0x004, kD, 0x2, 1u << 6},  {0, 0x008, kT, 0x4, 1u << 6},
        {0, 0x004, kT, 0, 0},         {1, 0x400, kD, 0x200, 1u << 7}, {1, 0x800, kT, 0x400, 1u << 7},
        {1, 0x004, kD, 0, 0},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "unit " << c.unit << " fbrst " << c.fbrst);
        VuUnitState& u = c.unit == 0 ? vu0State : *vu1State;
        const uint32_t running = c.unit == 0 ? 0x1 : 0x100;
        hwReg(kHwIntcStat) = 0;
        // FBRST is held in VU0's control registers for both units, so the VU1 cases set it there
        // too.
        vu0State.vi[kVuRegFbrst].u = c.fbrst;
        u.vi[kVuRegTpc].u = 0;
        vpuStat = running;
        program(u, {{kNopUpper | c.bit, kNopLower}});
        (c.unit == 0 ? vu0InterpProvider : vu1InterpProvider).stepOnce();
        EXPECT_EQ(vpuStat, running | c.statBits);
        // The mask keeps interrupt bits 6 and 7 together, so raising the other unit's interrupt
        // fails the case as well.
        EXPECT_EQ(hwReg(kHwIntcStat) & 0xc0, c.intcBits);
    }
}

TEST_F(MicroStep, MBitMarksVu0Only)
{
    program(vu0State, {{kNopUpper | kM, kNopLower}});
    program(*vu1State, {{kNopUpper | kM, kNopLower}});
    vpuStat = 0x101;
    vu0InterpProvider.stepOnce();
    vu1InterpProvider.stepOnce();
    EXPECT_EQ(vu0State.runFlags, 2u);
    EXPECT_EQ(vu1State->runFlags, 0u);
}

TEST_F(MicroStep, Vu0OverflowWarnsAndStopsVu1OverflowWraps)
{
    LogCapture log;
    vpuStat = 0x101;
    // 0x1000 is the first byte past VU0's 4 KB of micro memory. The step still costs a cycle but
    // leaves the counter where it was, and clears only VU0's running bit.
    vu0State.vi[kVuRegTpc].u = 0x1000;
    vu0InterpProvider.stepOnce();
    EXPECT_NE(log.text().find("VU0 memory overflow!!: 1000"), std::string::npos);
    EXPECT_EQ(vpuStat, 0x100u);
    EXPECT_EQ(vu0State.cycle, 1u);
    EXPECT_EQ(vu0State.vi[kVuRegTpc].u, 0x1000u);

    VuUnitState& vu1 = *vu1State;
    program(vu1, {{kNopUpper, iaddiu(1, 0, 9)}});
    // VU1 has 16 KB, so 0x4000 wraps to 0: the pair there runs and the counter ends at 8.
    vu1.vi[kVuRegTpc].u = 0x4000;
    vu1InterpProvider.stepOnce();
    EXPECT_EQ(vu1.vi[1].u, 9u);
    EXPECT_EQ(vu1.vi[kVuRegTpc].u, 8u);
    EXPECT_EQ(vpuStat, 0x100u);
}

TEST_F(MicroStep, SliceRunsOneMoreStepToCompleteAPendingBranch)
{
    VuUnitState& vu1 = *vu1State;
    for (uint32_t i = 0; i < 127; ++i)
        program(vu1, {{kNopUpper, kNopLower}}, i * 8);
    // 0x780 is -128 as a signed 11-bit offset, so the target is 127 * 8 + 8 - 128 * 8 = 0. The
    // branch is the 128th pair, the last step of a slice begun at 0, and its delay slot needs the
    // 129th.
    program(vu1, {{kNopUpper, lo(0x20, 0, 0, 0, 0x780)}}, 127 * 8); // B back to 0
    program(vu1, {{kNopUpper, iaddiu(1, 1, 1)}}, 128 * 8);
    vpuStat = 0x100;
    vu1InterpProvider.runSlice();
    EXPECT_EQ(vu1.cycle, 129u);
    EXPECT_EQ(vu1.vi[1].u, 1u);
    EXPECT_EQ(vu1.vi[kVuRegTpc].u, 0u);
    EXPECT_EQ(vu1.branchCountdown, 0);
    // The branch and its delay slot within the 128 steps: no extra step; a stopped unit
    // takes none.
    vu1.vi[kVuRegTpc].u = 8;
    vu1InterpProvider.runSlice();
    EXPECT_EQ(vu1.cycle, 129u + 128u);
    EXPECT_EQ(vu1.vi[1].u, 2u);
    EXPECT_EQ(vu1.vi[kVuRegTpc].u, 0u);
    vpuStat = 0;
    vu1InterpProvider.runSlice();
    EXPECT_EQ(vu1.cycle, 129u + 128u);
}

// 1 + 1.5 x 2^-24 rounds up to the next float only when rounding to nearest.
constexpr uint32_t kOne = 0x3f800000, kPastHalf = 0x33c00000, kOneUp = 0x3f800001;

TEST_F(MicroStep, SliceRoundsToNearestWhateverTheThreadRunsWith)
{
    VuUnitState& vu1 = *vu1State;
    vu1.vf[1].u[0] = kOne;
    vu1.vf[2].u[0] = kPastHalf;
    program(vu1, {{addv(3, 1, 2) | kE, kNopLower}, {kNopUpper, kNopLower}});
    const uint32_t saved = _mm_getcsr();
    // 0xffc0 selects rounding toward zero, along with flush-to-zero and denormals-are-zero, and
    // masks the exceptions. Truncation would give 0x3f800000, so kOneUp proves the slice switched
    // modes, and reading the register back proves it restored the caller's.
    _mm_setcsr(0xffc0);
    vu1ExecMicro(0);
    const uint32_t after = _mm_getcsr();
    // Restored before the checks, so that a failing one does not leave the test thread truncating.
    _mm_setcsr(saved);
    EXPECT_EQ(vu1.vf[3].u[0], kOneUp);
    EXPECT_EQ(after, 0xffc0u);
}

TEST_F(MicroStep, MicroLogTracesEachHalfAndVu1sCycleLine)
{
    VuUnitState& vu1 = *vu1State;
    program(vu1, {{kNopUpper | kE, iaddiu(1, 0, 5)}, {kNopUpper, kNopLower}});
    logEnabled = true;
    DevLogFlags = traceMask(kTraceVuMicro);
    LogCapture log;
    vu1ExecMicro(0);
    const std::string text = log.text();
    // The printed address is already that of the next pair: 8 for the pair at 0, and 0x10 for the
    // one at 8.
    EXPECT_NE(text.find("00000008 400002ff: NOP"), std::string::npos) << text;
    EXPECT_NE(text.find("00000008 10010005: IADDIU"), std::string::npos);
    EXPECT_NE(text.find("00000010 8000033c: NOP."), std::string::npos) << "MOVE of VF00 onto itself";
    EXPECT_NE(text.find("VU->cycle = 0 (flags st=0;mac=0;clip=0,q=0.000000)"), std::string::npos);
}

// Every step of an unknown word traces, from its analysis and from its execution, however
// often the word comes round.
TEST_F(MicroStep, UnknownWordTracesAtEveryStep)
{
    VuUnitState& vu1 = *vu1State;
    program(vu1, {{0x30, kNopLower}, {0x30, kNopLower}});
    logEnabled = true;
    DevLogFlags = traceMask(kTraceEeCpu);
    LogCapture log;
    vpuStat = 0x100;
    vu1InterpProvider.stepOnce();
    vu1InterpProvider.stepOnce();
    const std::string text = log.text();
    size_t lines = 0;
    for (size_t at = 0; (at = text.find("Unknown VU micromode opcode called", at)) != std::string::npos; ++at)
        ++lines;
    // Two steps with two lines each, one from the analysis and one from the execution.
    EXPECT_EQ(lines, 4u);
}

} // namespace
