// Micro programs run by superVU against the micro interpreter: the same start state on
// both, then registers, flags, data memory and TPC compared; and the program cache, the
// run end and the flow-control exits of compiled code.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include <xmmintrin.h>

#include "ee/registers.h"
#include "foundation/exceptions.h"
#include "foundation/simdstate.h"
#include "gs/gs_link.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"
#include "supervu/supervu.h"
#include "svu_machine.h"

using namespace vuenc;

namespace {

constexpr uint32_t kXyzw = 15;

constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); }
constexpr uint32_t isubiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x09, imm >> 11, it, is, imm); }
constexpr uint32_t iadd(uint32_t id, uint32_t is, uint32_t it) { return los(0x30, it, is, id); }
constexpr uint32_t addv(uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x28, kXyzw, ft, fs, fd); }
constexpr uint32_t mulv(uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x2a, kXyzw, ft, fs, fd); }
constexpr uint32_t subv(uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x2c, kXyzw, ft, fs, fd); }
constexpr uint32_t lq(uint32_t ft, uint32_t is, uint32_t imm) { return lo(0x00, kXyzw, ft, is, imm); }
constexpr uint32_t sq(uint32_t fs, uint32_t it, uint32_t imm) { return lo(0x01, kXyzw, it, fs, imm); }
constexpr uint32_t b(int32_t imm) { return lo(0x20, 0, 0, 0, uint32_t(imm)); }
constexpr uint32_t bal(uint32_t it, int32_t imm) { return lo(0x21, 0, it, 0, uint32_t(imm)); }
constexpr uint32_t jr(uint32_t is) { return lo(0x24, 0, 0, is, 0); }
constexpr uint32_t jalr(uint32_t it, uint32_t is) { return lo(0x25, 0, it, is, 0); }
constexpr uint32_t ibne(uint32_t it, uint32_t is, int32_t imm) { return lo(0x29, 0, it, is, uint32_t(imm)); }
constexpr uint32_t ibeq(uint32_t it, uint32_t is, int32_t imm) { return lo(0x28, 0, it, is, uint32_t(imm)); }
constexpr uint32_t ibgtz(uint32_t is, int32_t imm) { return lo(0x2d, 0, 0, is, uint32_t(imm)); }
constexpr uint32_t ibltz(uint32_t is, int32_t imm) { return lo(0x2c, 0, 0, is, uint32_t(imm)); }
constexpr uint32_t divq(uint32_t fs, uint32_t ft) { return lox(0, 0x0e, 0, ft, fs); } // fsf = ftf = x
constexpr uint32_t mfq(uint32_t ft) { return up(0x1c, kXyzw, 0, 0, ft); }             // MULq ft = VF0 * Q
constexpr uint32_t xgkick(uint32_t is) { return lox(0, 0x1b, 0, 0, is); }
constexpr uint32_t fmand(uint32_t it, uint32_t is) { return lo(0x1a, 0, it, is, 0); }
constexpr uint32_t fsand(uint32_t it, uint32_t imm) { return lo(0x16, 0, it, 0, imm); }
constexpr VuPair nop() { return { kNopUpper, kNopLower }; }

struct UnitImage {
    VuVector vf[32];
    VuSlot vi[32];
    VuVector acc;
    std::vector<uint8_t> data;
};

class SvuRun : public SvuMachine {
protected:
    static VuUnitState& unit(int vu) { return vu == 0 ? vu0State : *vu1State; }
    static uint32_t runBit(int vu) { return vu == 0 ? 0x1u : 0x100u; }
    static uint32_t dataSize(int vu) { return vu == 0 ? 0x1000u : 0x4000u; }

    static UnitImage save(int vu)
    {
        VuUnitState& u = unit(vu);
        UnitImage im;
        std::memcpy(im.vf, u.vf, sizeof im.vf);
        std::memcpy(im.vi, u.vi, sizeof im.vi);
        im.acc = u.acc;
        im.data.assign(u.dataMem, u.dataMem + dataSize(vu));
        return im;
    }
    static void load(int vu, const UnitImage& im)
    {
        VuUnitState& u = unit(vu);
        std::memcpy(u.vf, im.vf, sizeof im.vf);
        std::memcpy(u.vi, im.vi, sizeof im.vi);
        u.acc = im.acc;
        std::memcpy(u.dataMem, im.data.data(), im.data.size());
    }

    // The interpreter to the end of the program (VU0 slices until it stops).
    static void runInterp(int vu, uint32_t start)
    {
        const uint32_t saved = _mm_getcsr();
        _mm_setcsr(kVuRecVuMxcsr);
        if (vu == 0) {
            vu0ExecMicro(start);
            for (int i = 0; i < 1000 && (vpuStat & 1) != 0; ++i)
                vu0InterpProvider.runSlice();
        } else {
            vu1ExecMicro(start);
            for (int i = 0; i < 100000 && (vpuStat & 0x100) != 0; ++i)
                vu1InterpProvider.runSlice();
        }
        _mm_setcsr(saved);
    }
    // superVU's entry, run after run while the unit stays on (at most runs times).
    static int runSvu(int vu, uint32_t start, int runs = 1000)
    {
        unit(vu).vi[kVuRegTpc].u = start;
        vpuStat |= runBit(vu);
        int n = 0;
        while ((vpuStat & runBit(vu)) != 0 && n < runs) {
            SuperVUExecuteProgram(unit(vu).vi[kVuRegTpc].u & (svuMicroSize[vu] - 1), vu);
            ++n;
        }
        return n;
    }

    // The program from the same state on both; every compared field equal.
    void expectSame(int vu, uint32_t start = 0)
    {
        const UnitImage before = save(vu);
        runInterp(vu, start);
        const UnitImage interp = save(vu);
        load(vu, before);
        // Micro memory was written behind the cache's back.
        SuperVUClearAll(vu);
        runSvu(vu, start);
        const UnitImage svu = save(vu);
        EXPECT_EQ(vpuStat & runBit(vu), 0u);
        for (int i = 0; i < 32; ++i)
            for (int l = 0; l < 4; ++l)
                EXPECT_EQ(svu.vf[i].u[l], interp.vf[i].u[l]) << "VF" << i << " lane " << l;
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(svu.vi[i].u & 0xffff, interp.vi[i].u & 0xffff) << "VI" << i;
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(svu.acc.u[l], interp.acc.u[l]) << "ACC lane " << l;
        // superVU materialises status and MAC only where a reader exists: the programs move
        // them into VI registers (FSAND, FMAND) where they matter.
        EXPECT_EQ(svu.vi[kVuRegClip].u, interp.vi[kVuRegClip].u);
        EXPECT_EQ(svu.vi[kVuRegQ].u, interp.vi[kVuRegQ].u);
        EXPECT_EQ(svu.vi[kVuRegTpc].u, interp.vi[kVuRegTpc].u);
        EXPECT_TRUE(svu.data == interp.data) << "data memory differs";
    }

    void randomState(int vu, uint32_t seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(-100.0f, 100.0f);
        VuUnitState& u = unit(vu);
        for (int i = 1; i < 32; ++i)
            setVf(u, i, d(rng), d(rng), d(rng), d(rng));
        for (int i = 1; i < 16; ++i)
            u.vi[i].u = rng() & 0xff;
        for (uint32_t a = 0; a < dataSize(vu); a += 4) {
            const float f = d(rng);
            std::memcpy(u.dataMem + a, &f, 4);
        }
    }
};

TEST_F(SvuRun, StraightLineProgramsMatchTheInterpreter)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        randomState(vu, 11 + vu);
        program(unit(vu), { { addv(1, 2, 3), iaddiu(1, 0, 5) }, { mulv(4, 1, 5), lq(6, 0, 3) },
                              { subv(7, 4, 6), sq(4, 1, 2) }, { addv(8, 7, 7) | kE, iadd(2, 1, 1) }, nop() });
        expectSame(vu);
    }
}

TEST_F(SvuRun, CountedLoopsAndBranchesMatchTheInterpreter)
{
    // VI1 counts down from 5; each turn adds VF2 to VF1 and stores it at VI2, VI2 += 1.
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        randomState(vu, 21 + vu);
        program(unit(vu), {
            { kNopUpper, iaddiu(1, 0, 5) },
            { kNopUpper, iaddiu(2, 0, 10) },
            { addv(1, 1, 2), isubiu(1, 1, 1) }, // loop head at 0x10
            { kNopUpper, sq(1, 2, 0) },
            { kNopUpper, iaddiu(2, 2, 1) },
            { kNopUpper, ibne(1, 0, -4) }, // back to 0x10 while VI1 != 0
            nop(),
            { kNopUpper | kE, iaddiu(3, 0, 7) },
            nop(),
        });
        expectSame(vu);
    }
    // Taken and not-taken single-operand branches, B and BAL with their links.
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        randomState(vu, 31 + vu);
        unit(vu).vi[4].u = 0x8000;
        program(unit(vu), {
            { kNopUpper, ibltz(4, 2) }, // taken to 0x18
            { kNopUpper, iaddiu(5, 0, 1) },
            { kNopUpper, iaddiu(6, 0, 2) },
            { kNopUpper, ibgtz(4, 3) }, // 0x18: not taken
            { kNopUpper, iaddiu(7, 0, 3) },
            { kNopUpper, bal(15, 2) }, // 0x28: to 0x40, VI15 = 6
            { kNopUpper, iaddiu(8, 0, 4) },
            { kNopUpper, iaddiu(9, 0, 5) },
            { kNopUpper | kE, iaddiu(10, 0, 6) }, // 0x40
            nop(),
        });
        expectSame(vu);
        EXPECT_EQ(unit(vu).vi[15].u & 0xffff, 7u);
    }
}

TEST_F(SvuRun, JumpsThroughRegistersMatchTheInterpreter)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        randomState(vu, 41 + vu);
        unit(vu).vi[3].u = 6; // 0x30
        program(unit(vu), {
            { kNopUpper, jalr(14, 3) },
            { kNopUpper, iaddiu(5, 0, 1) },
            { kNopUpper, iaddiu(6, 0, 2) },
            { kNopUpper, iaddiu(7, 0, 3) },
            { kNopUpper | kE, iaddiu(8, 0, 4) },
            nop(),
            { kNopUpper, jr(14) }, // 0x30: back to 0x10
            { kNopUpper, iaddiu(9, 0, 9) },
        });
        expectSame(vu);
        EXPECT_EQ(unit(vu).vi[14].u & 0xffff, 2u);
    }
}

TEST_F(SvuRun, QOfADivideReachesTheReaderAndVi22)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        randomState(vu, 51 + vu);
        setVf(unit(vu), 2, 9.0f, 0, 0, 0);
        setVf(unit(vu), 3, 3.0f, 0, 0, 0);
        program(unit(vu), { { kNopUpper, divq(2, 3) }, nop(), nop(), nop(), nop(), nop(), nop(), nop(),
                              { mfq(4), kNopLower }, { kNopUpper | kE, kNopLower }, nop() });
        expectSame(vu);
        EXPECT_EQ(unit(vu).vi[kVuRegQ].f, 3.0f);
    }
}

TEST_F(SvuRun, WritesRetireProgramsAndIdenticalBytesBringThemBack)
{
    program(*vu1State, { { kNopUpper, iaddiu(1, 0, 1) }, { kNopUpper | kE, iaddiu(2, 0, 2) }, nop() }, 0x100);
    runSvu(1, 0x100);
    const size_t active = svuActivePrograms[1].size();
    ASSERT_EQ(active, 1u);
    uint8_t* entry = svuProgramSlots[1][0x100 / 8]->entry;

    // An 8-byte write that ends where the range starts retires it; so does one byte inside.
    SuperVUFlushRange(0xf8, 8, 1);
    EXPECT_EQ(svuProgramSlots[1][0x100 / 8], nullptr);
    EXPECT_EQ(svuRetiredPrograms[1][0x100 / 8].size(), 1u);
    // Same bytes: reactivated without compiling.
    EXPECT_EQ(SuperVUFindProgram(0x100, 1), entry);
    EXPECT_EQ(svuRetiredPrograms[1][0x100 / 8].size(), 0u);
    SuperVUFlushRange(0x10a, 1, 1);
    EXPECT_EQ(svuProgramSlots[1][0x100 / 8], nullptr);
    // A write well before the range leaves it alone.
    SuperVUFindProgram(0x100, 1);
    SuperVUFlushRange(0x80, 8, 1);
    EXPECT_NE(svuProgramSlots[1][0x100 / 8], nullptr);

    // Changed bytes compile anew; 31 images keep 30.
    for (uint32_t i = 0; i < 31; ++i) {
        program(*vu1State, { { kNopUpper, iaddiu(1, 0, 100 + i) } }, 0x100);
        SuperVUFlushRange(0x100, 8, 1);
        runSvu(1, 0x100);
        EXPECT_EQ(vu1State->vi[1].u & 0xffff, 100 + i);
    }
    SuperVUFlushRange(0x100, 8, 1);
    EXPECT_EQ(svuRetiredPrograms[1][0x100 / 8].size(), 30u);
}

TEST_F(SvuRun, RunEndAccountsCyclesToTheUnitAndTheEe)
{
    // 5000 VU1 cycles of a counted loop against VUCycleSteal 2.
    emuSettings.VUCycleSteal = 2;
    program(*vu1State, {
        { kNopUpper, iaddiu(1, 0, 1000) },
        { kNopUpper, isubiu(1, 1, 1) }, // 0x08
        nop(),
        { kNopUpper, ibne(1, 0, -3) },
        nop(),
        { kNopUpper | kE, kNopLower },
        nop(),
    });
    expectSame(1);
    const uint32_t ee = cpuRegs.cycle;
    const uint32_t vuc = vu1State->cycle;
    runSvu(1, 0);
    const uint32_t ran = vu1State->cycle - vuc;
    EXPECT_GT(ran, 3000u);
    EXPECT_EQ(cpuRegs.cycle - ee, 2u * 3000u);
    emuSettings.VUCycleSteal = 0;
    const uint32_t ee2 = cpuRegs.cycle;
    runSvu(1, 0);
    EXPECT_EQ(cpuRegs.cycle, ee2);
}

TEST_F(SvuRun, EndlessLoopsEndTheRunAtTheLoopHead)
{
    // VU0: a B to its own block, and two blocks joined by B.
    const std::vector<std::vector<VuPair>> loops = {
        { { kNopUpper, iaddiu(1, 1, 1) }, { kNopUpper, b(-2) }, nop() },
        { { kNopUpper, b(2) }, nop(), { kNopUpper, iaddiu(1, 1, 1) }, { kNopUpper, b(-4) }, nop() },
    };
    for (const auto& loop : loops) {
        SuperVUClearAll(0);
        std::memset(vu0State.microMem, 0, 0x1000);
        for (size_t i = 0; i < loop.size(); ++i)
            program(vu0State, { loop[i] }, uint32_t(i * 8));
        const uint32_t c = vu0State.cycle;
        EXPECT_EQ(runSvu(0, 0, 1), 1);
        EXPECT_GE(vu0State.cycle - c, 512u);
        EXPECT_LT(vu0State.cycle - c, 600u);
        EXPECT_NE(vpuStat & 1, 0u);
        const uint32_t tpc = vu0State.vi[kVuRegTpc].u;
        EXPECT_TRUE(tpc == 0 || tpc == 0x10) << tpc;
    }
    // VU1: the provider's slice returns after 2^24 cycles, the program still running.
    program(*vu1State, { { kNopUpper, iaddiu(1, 1, 1) }, { kNopUpper, b(-2) }, nop() });
    emuSettings.Options |= optVu1Rec;
    vpuStat |= 0x100;
    vu1State->vi[kVuRegTpc].u = 0;
    const uint32_t c = vu1State->cycle;
    vu1RecProvider.runSlice();
    EXPECT_NE(vpuStat & 0x100, 0u);
    EXPECT_GE(vu1State->cycle - c, 0x1000000u);
    EXPECT_EQ(vu1State->vi[kVuRegTpc].u, 0u);
}

TEST_F(SvuRun, UnpairedJumpsLeaveThroughTheEndStub)
{
    // JR with B in its delay slot; JR with JR in its delay slot; JALR with B (a bad pair).
    const uint32_t pairs[3][2] = { { jr(3), b(4) }, { jr(3), jr(4) }, { jalr(5, 3), b(4) } };
    for (const auto& p : pairs) {
        SuperVUClearAll(1);
        std::memset(vu1State->microMem, 0, 0x4000);
        vu1State->vi[3].u = 4;
        vu1State->vi[4].u = 8;
        program(*vu1State, { { kNopUpper, p[0] }, { kNopUpper, p[1] }, { kNopUpper | kE, kNopLower }, nop() });
        program(*vu1State, { { kNopUpper | kE, kNopLower }, nop() }, 0x20);
        program(*vu1State, { { kNopUpper | kE, kNopLower }, nop() }, 0x40);
        EXPECT_GE(runSvu(1, 0, 1), 1);
        // The unit is still on or ended; either way the host stack survived the exit and
        // TPC names a pair of micro memory.
        EXPECT_LT(vu1State->vi[kVuRegTpc].u, 0x4000u);
        vpuStat &= ~0x100u;
    }
}

TEST_F(SvuRun, DBitWithDeClearRaisesNothing)
{
    vu1State->vi[kVuRegFbrst].u = 0;
    program(*vu1State, { { kNopUpper | kD, iaddiu(1, 0, 3) }, { kNopUpper | kE, kNopLower }, nop() });
    runSvu(1, 0);
    EXPECT_EQ(vpuStat & 0x200, 0u);
    EXPECT_EQ(vu1State->vi[1].u & 0xffff, 3u);
    vu1State->vi[kVuRegFbrst].u = 0x400;
    SuperVUClearAll(1);
    runSvu(1, 0);
    EXPECT_NE(vpuStat & 0x200, 0u);
}

// The first word of the packet when the GS got it.
std::vector<uint32_t> kickedWords;
void recordKick(uint32_t* mem, uint32_t addr)
{
    kickedWords.push_back(mem[addr / 4]);
}

TEST_F(SvuRun, XgkickTransfersAfterTheNextPairAndNeverPastTheBlock)
{
    auto* saved = GSgifTransfer1;
    GSgifTransfer1 = recordKick;
    // VI1 = 0 names the packet at data 0; VF2..VF5 hold 2, 3, 4, 5 in x; each following pair
    // stores one of them over the packet's first word.
    struct Case {
        bool fix;
        uint32_t seen;
    };
    for (const Case c : { Case { false, 2 }, Case { true, 4 } }) {
        SCOPED_TRACE(c.fix);
        emuSettings.GameFixes = c.fix ? fixXgkick : 0;
        SuperVUClearAll(1);
        kickedWords.clear();
        VuUnitState& u = *vu1State;
        u.vi[1].u = 0;
        for (int i = 2; i <= 6; ++i) {
            u.vf[i].u[0] = uint32_t(i);
            u.vf[i].u[1] = u.vf[i].u[2] = u.vf[i].u[3] = 0;
        }
        std::memset(u.dataMem, 0, 16);
        program(u, { { kNopUpper, xgkick(1) }, { kNopUpper, sq(2, 0, 0) }, { kNopUpper, sq(3, 0, 0) },
                       { kNopUpper, sq(4, 0, 0) }, { kNopUpper, sq(5, 0, 0) }, { kNopUpper | kE, sq(6, 0, 0) }, nop() });
        runSvu(1, 0);
        ASSERT_EQ(kickedWords.size(), 1u);
        EXPECT_EQ(kickedWords[0], c.seen);
    }
    // The block's last pair: at once. A B's delay slot ends the block.
    emuSettings.GameFixes = fixXgkick;
    SuperVUClearAll(1);
    kickedWords.clear();
    std::memset(vu1State->dataMem, 0, 16);
    program(*vu1State, { { kNopUpper, b(1) }, { kNopUpper, xgkick(1) }, nop(), { kNopUpper | kE, sq(2, 0, 0) }, nop() });
    runSvu(1, 0);
    ASSERT_EQ(kickedWords.size(), 1u);
    EXPECT_EQ(kickedWords[0], 0u);
    // VU0 has no path to the GS.
    kickedWords.clear();
    program(vu0State, { { kNopUpper, xgkick(1) }, nop(), { kNopUpper | kE, kNopLower }, nop() });
    runSvu(0, 0);
    EXPECT_TRUE(kickedWords.empty());
    GSgifTransfer1 = saved;
}

TEST_F(SvuRun, FlagsReadIntoViRegistersMatchTheInterpreter)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        randomState(vu, 61 + vu);
        setVf(unit(vu), 2, -1.0f, 0.0f, 2.0f, 0.0f);
        unit(vu).vi[5].u = 0xffff;
        program(unit(vu), { { addv(1, 2, 0), kNopLower }, nop(), nop(), nop(), { kNopUpper, fmand(3, 5) },
                              { kNopUpper, fsand(4, 0x3f) }, { kNopUpper | kE, kNopLower }, nop() });
        expectSame(vu);
    }
}

TEST_F(SvuRun, RandomStraightProgramsMatchTheInterpreter)
{
    // Seeds kept: each names one program and one start state.
    const uint32_t uppers[] = { 0x28, 0x2a, 0x2c };
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        const int vu = int(seed & 1);
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 7919);
        randomState(vu, seed);
        std::memset(unit(vu).microMem, 0, svuMicroSize[vu]);
        std::vector<VuPair> pairs;
        const int n = 4 + int(rng() % 12);
        for (int i = 0; i < n; ++i) {
            const uint32_t up0 = up(uppers[rng() % 3], kXyzw, 1 + rng() % 8, 1 + rng() % 8, 1 + rng() % 8);
            uint32_t low = kNopLower;
            switch (rng() % 5) {
            case 0: low = iaddiu(1 + rng() % 6, rng() % 6, rng() % 64); break;
            case 1: low = lq(9 + rng() % 4, 0, rng() % 32); break;
            case 2: low = sq(1 + rng() % 12, 0, rng() % 32); break;
            case 3: low = iadd(1 + rng() % 6, rng() % 6, rng() % 6); break;
            default: break;
            }
            pairs.push_back({ up0, low });
        }
        pairs.push_back({ kNopUpper | kE, kNopLower });
        pairs.push_back(nop());
        for (size_t i = 0; i < pairs.size(); ++i)
            program(unit(vu), { pairs[i] }, uint32_t(i * 8));
        expectSame(vu);
    }
}

TEST_F(SvuRun, ACompileInARunThatFindsTheAreaFullEndsTheRun)
{
    // The program jumps through VI3 to a start whose compile fails: the area looks full
    // and a run is in progress, so the compile is refused and the run ends with TPC there.
    vu1State->vi[3].u = 0x10;
    program(*vu1State, { { kNopUpper, jr(3) }, nop(), { kNopUpper | kE, kNopLower }, nop() });
    program(*vu1State, { { kNopUpper | kE, kNopLower }, nop() }, 0x80);
    SuperVUFindProgram(0, 1);
    svuCodeWritePos = svuCodeBase + kSvuCodeRewind;
    runSvu(1, 0, 1);
    EXPECT_EQ(vu1State->vi[kVuRegTpc].u, 0x80u);
    EXPECT_NE(vpuStat & 0x100, 0u);
    // Both units were emptied; the next run compiles again from the start of the area.
    EXPECT_TRUE(svuActivePrograms[0].empty());
    runSvu(1, 0x80, 1);
    EXPECT_EQ(vpuStat & 0x100, 0u);
}

} // namespace
