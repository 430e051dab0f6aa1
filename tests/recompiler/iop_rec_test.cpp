// The IOP recompiler against the IOP interpreter: the same program from the same state on
// both back ends, run in slices to a stop loop, then GPRs, HI/LO, CP0 and RAM compared
// (cycles are not: the two charge differently). Hand programs first, then seeded random
// streams; seeds that once failed stay in the list.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "iop/interpreter.h"
#include "iop/iop_machine.h"
#include "recompiler/iop_rec.h"
#include "settings/settings.h"

namespace {

namespace r3k {
constexpr uint32_t R(int rs, int rt, int rd, int sa, int f)
{
    return (uint32_t(rs) << 21) | (uint32_t(rt) << 16) | (uint32_t(rd) << 11) | (uint32_t(sa) << 6)
        | uint32_t(f);
}
constexpr uint32_t I(int op, int rs, int rt, int imm)
{
    return (uint32_t(op) << 26) | (uint32_t(rs) << 21) | (uint32_t(rt) << 16) | (uint32_t(imm) & 0xffff);
}
constexpr uint32_t nop = 0;
constexpr uint32_t addiu(int t, int s, int i)
{
    return I(9, s, t, i);
}
constexpr uint32_t ori(int t, int s, int i)
{
    return I(13, s, t, i);
}
constexpr uint32_t lui(int t, int i)
{
    return I(15, 0, t, i);
}
constexpr uint32_t addu(int d, int s, int t)
{
    return R(s, t, d, 0, 33);
}
constexpr uint32_t beq(int s, int t, int off)
{
    return I(4, s, t, off);
}
constexpr uint32_t bne(int s, int t, int off)
{
    return I(5, s, t, off);
}
constexpr uint32_t sw(int t, int s, int i)
{
    return I(43, s, t, i);
}
constexpr uint32_t lw(int t, int s, int i)
{
    return I(35, s, t, i);
}
constexpr uint32_t div(int s, int t)
{
    return R(s, t, 0, 0, 26);
}
constexpr uint32_t mult(int s, int t)
{
    return R(s, t, 0, 0, 24);
}
constexpr uint32_t bltzal(int s, int off)
{
    return I(1, s, 16, off);
}
constexpr uint32_t syscall = 12;
constexpr uint32_t j(uint32_t target)
{
    return (2u << 26) | ((target >> 2) & 0x3ffffff);
}
constexpr uint32_t jal(uint32_t target)
{
    return (3u << 26) | ((target >> 2) & 0x3ffffff);
}
constexpr uint32_t jr(int s)
{
    return R(s, 0, 0, 0, 8);
}
constexpr uint32_t jalr(int d, int s)
{
    return R(s, 0, d, 0, 9);
}
constexpr uint32_t stop = beq(0, 0, -1);
} // namespace r3k
using namespace r3k;

constexpr uint32_t kCode = 0x1000;
constexpr uint32_t kData = 0x100000;
constexpr uint32_t kVector = 0x80; // 0x80000080 with BEV clear

struct Outcome {
    IopCpuState cpu;
    std::vector<uint8_t> ram;
    bool stopped;
};

class IopRecTest : public IopMachine {
protected:
    void SetUp() override
    {
        IopMachine::SetUp();
        static const bool reserved = [] {
            iopRecReserve();
            return true;
        }();
        ASSERT_TRUE(reserved);
        iopRecResetState();
        savedDouble_ = emuSettings.IOPCycleDouble;
    }
    void TearDown() override
    {
        emuSettings.IOPCycleDouble = savedDouble_;
        IopMachine::TearDown();
    }

    // A start state: registers from the seed (with a few edge values), status 0 (no
    // interrupts, vectors in RAM), r28 the data base, the stop loops at the end and at the
    // exception vector.
    static void prepare(const std::vector<uint32_t>& program, uint32_t seed)
    {
        std::mt19937 prng(seed);
        for (int r = 1; r < 34; ++r)
            iopCpuState.GPR[r] = prng();
        const uint32_t edges[] = { 0, 0xffffffff, 0x80000000, 1, 0x7fffffff };
        for (int k = 0; k < 5; ++k)
            iopCpuState.GPR[1 + int(prng() % 27)] = edges[k];
        iopCpuState.GPR[28] = kData;
        iopCpuState.CP0[12] = 0;
        iopCpuState.pc = kCode;
        for (uint32_t i = 0; i < 0x1000; i += 4)
            setRamWord(kData + i, prng());
        loadWords(kVector, { stop, nop });
        uint32_t at = kCode;
        for (uint32_t w : program) {
            setRamWord(at, w);
            at += 4;
        }
        loadWords(at, { stop, nop });
    }

    static bool atStop(uint32_t stopPc)
    {
        return (iopCpuState.pc == stopPc || iopCpuState.pc == 0x80000000 + kVector)
            && iopCpuState.eventDelta[kIopSlotBranchWait] == 0;
    }

    static Outcome runOn(const IopCpuProvider* cpu, uint32_t stopPc, int32_t slice)
    {
        iopActiveCpu = cpu;
        bool stopped = false;
        int32_t debt = 0;
        for (int n = 0; n < 20000 && !stopped; ++n) {
            debt = cpu->runSlice(debt + slice);
            stopped = atStop(stopPc);
        }
        iopActiveCpu = &iopInterpProvider;
        return { iopCpuState, std::vector<uint8_t>(iopRam, iopRam + kIopRamSize), stopped };
    }

    // Runs the program on both back ends; returns false with a message on a difference.
    static ::testing::AssertionResult same(
        const std::vector<uint32_t>& program, uint32_t seed, int32_t slice = 800)
    {
        iopRecResetState();
        prepare(program, seed);
        const IopCpuState start = iopCpuState;
        const std::vector<uint8_t> ram(iopRam, iopRam + kIopRamSize);
        const uint32_t stopPc = kCode + 4 * uint32_t(program.size());
        const Outcome ref = runOn(&iopInterpProvider, stopPc, slice);
        iopCpuState = start;
        std::memcpy(iopRam, ram.data(), kIopRamSize);
        const Outcome rec = runOn(&iopRecProvider, stopPc, slice);
        if (!ref.stopped || !rec.stopped)
            return ::testing::AssertionFailure()
                << "no stop: interpreter " << ref.stopped << ", recompiler " << rec.stopped;
        for (int r = 0; r < 34; ++r)
            if (ref.cpu.GPR[r] != rec.cpu.GPR[r])
                return ::testing::AssertionFailure() << "GPR " << r << ": interpreter " << std::hex
                                                     << ref.cpu.GPR[r] << ", recompiler " << rec.cpu.GPR[r];
        for (int r = 0; r < 32; ++r)
            if (ref.cpu.CP0[r] != rec.cpu.CP0[r])
                return ::testing::AssertionFailure() << "CP0 " << r << ": interpreter " << std::hex
                                                     << ref.cpu.CP0[r] << ", recompiler " << rec.cpu.CP0[r];
        if (ref.cpu.pc != rec.cpu.pc)
            return ::testing::AssertionFailure() << "pc " << std::hex << ref.cpu.pc << " / " << rec.cpu.pc;
        for (uint32_t i = 0; i < kIopRamSize; ++i)
            if (ref.ram[i] != rec.ram[i])
                return ::testing::AssertionFailure() << "RAM byte " << std::hex << i;
        return ::testing::AssertionSuccess();
    }

private:
    uint8_t savedDouble_ = 0;
};

// Hand programs: each case names what it covers.
struct HandCase {
    const char* name;
    std::vector<uint32_t> program;
};

TEST_F(IopRecTest, HandProgramsMatchTheInterpreter)
{
    const HandCase cases[] = {
        { "counted loop with a BNE back into the block",
            { addiu(8, 0, 50), addiu(9, 0, 0), addu(9, 9, 8), addiu(8, 8, -1), bne(8, 0, -3), nop } },
        { "nested loops",
            { addiu(8, 0, 5), addiu(10, 0, 7), addu(11, 11, 10), addiu(10, 10, -1), bne(10, 0, -3), nop,
                addiu(8, 8, -1), bne(8, 0, -7), nop } },
        { "JAL and JR back",
            { jal(kCode + 16), addiu(2, 0, 3), j(kCode + 28), nop, jr(31), addiu(3, 0, 4), nop } },
        { "JALR rd = rs jumps to the old value",
            { lui(9, 0), ori(9, 9, kCode + 16), jalr(9, 9), nop, addiu(4, 0, 9) } },
        { "loads and stores of every width",
            { sw(5, 28, 0), I(40, 28, 6, 5), I(41, 28, 7, 10), I(32, 28, 8, 5), I(36, 28, 9, 5),
                I(33, 28, 10, 10), I(37, 28, 11, 10), lw(12, 28, 0), I(34, 28, 13, 7), I(38, 28, 14, 9),
                I(42, 28, 15, 13), I(46, 28, 16, 18), lw(0, 28, 4) } },
        { "LW through the segments and a mirror",
            { lui(9, 0x8010), lw(10, 9, 8), lui(9, 0xa030), lw(11, 9, 12) } },
        { "DIV 0x80000000 / -1, plain, constant divisor, constant dividend, all constant",
            { lui(8, 0x8000), addiu(9, 0, -1), div(8, 9), R(0, 0, 20, 0, 16), R(0, 0, 21, 0, 18),
                lui(10, 0x8000), addu(10, 10, 0), addiu(11, 0, -1), addu(11, 11, 0), div(10, 11),
                R(0, 0, 22, 0, 16), R(0, 0, 23, 0, 18), div(10, 9), R(0, 0, 24, 0, 16), R(0, 0, 25, 0, 18),
                div(8, 11), R(0, 0, 26, 0, 16), R(0, 0, 27, 0, 18) } },
        { "constant 0 dividend by a zero divisor keeps HI and LO",
            { sw(0, 28, 0), lw(9, 28, 0), div(0, 9), R(0, 0, 21, 0, 18), R(0, 0, 20, 0, 16),
                R(0, 9, 0, 0, 27) } },
        { "MULT, MULTU, DIVU with constants and not",
            { mult(5, 6), R(5, 6, 0, 0, 25), R(5, 6, 0, 0, 27), R(0, 0, 7, 0, 16), addiu(8, 0, 77),
                mult(8, 6), R(0, 0, 9, 0, 18) } },
        { "BLTZAL not taken writes r31", { addiu(8, 0, 5), bltzal(8, 2), nop, addiu(2, 31, 0) } },
        { "BLTZAL on r31 tests the old value", { lui(31, 0x8000), bltzal(31, 2), nop, addiu(2, 0, 1), nop } },
        { "SYSCALL in the delay slot of BEQ", { beq(0, 0, 3), syscall, nop } },
        { "SYSCALL", { addiu(8, 0, 1), syscall } },
        { "undefined REGIMM and COP0 words run as nothing", { I(1, 5, 7, 0), 0x42000001, addiu(8, 0, 3) } },
        { "RFE pops the status stack",
            { addiu(8, 0, 0x28), R(16 << 5 | 4, 8, 12, 0, 0), 0x42000010, R(16 << 5, 9, 12, 0, 0) } },
        { "SLTIU 0xFFFF and BEQ/BNE r3, r3",
            { I(11, 5, 8, 0xffff), I(11, 0, 9, 0xffff), beq(3, 3, 2), nop, addiu(10, 0, 1), bne(3, 3, 2), nop,
                addiu(11, 0, 1) } },
        { "a branch whose delay slot holds a branch",
            { beq(0, 0, 4), j(kCode + 24), nop, nop, addiu(8, 0, 1), nop, addiu(9, 0, 2) } },
    };
    for (const HandCase& c : cases)
        for (int32_t slice : { 8, 800 })
            EXPECT_TRUE(same(c.program, 7, slice)) << c.name << ", slice " << slice;

    // A straight run longer than the block bound is cut into linked blocks, each within
    // the room the code area keeps free.
    std::vector<uint32_t> longRun;
    for (int i = 0; i < 700; ++i)
        longRun.push_back(i % 2 ? sw(i % 32, 28, 0x800 + 4 * (i % 256)) : I(40, 28, i % 32, 0x900 + i));
    EXPECT_TRUE(same(longRun, 7, 8000));
    EXPECT_EQ(recBlocksIOP.at(recBlocksIOP.indexContaining(kCode)).guestWords, kIopRecMaxBlockWords);
    EXPECT_GT(recBlocksIOP.count(), 3);
}

// Seeded random streams: straight code with forward branches (never in a delay slot),
// loads and stores around r28, multiply and divide, shifts and immediates.
std::vector<uint32_t> randomProgram(uint32_t seed)
{
    std::mt19937 g(seed);
    const int n = 20 + int(g() % 120);
    std::vector<uint32_t> p;
    auto reg = [&] { return int(g() % 28); };
    auto dst = [&] {
        int r = 1 + int(g() % 31);
        return r == 28 ? 27 : r;
    };
    auto plain = [&]() -> uint32_t {
        switch (g() % 16) {
        case 0: {
            static const int fs[] = { 32, 33, 34, 35, 36, 37, 38, 39, 42, 43, 4, 6, 7 };
            return R(reg(), reg(), dst(), 0, fs[g() % 13]);
        }
        case 1:
            return R(0, reg(), dst(), int(g() % 32), int(g() % 4 == 1 ? 0 : g() % 4));
        case 2:
            return I(8 + int(g() % 7), reg(), dst(), int(g()));
        case 3:
            return lui(dst(), int(g()));
        case 4:
            return R(reg(), reg(), 0, 0, 24 + int(g() % 4));
        case 5:
            return R(0, 0, dst(), 0, g() % 2 ? 16 : 18);
        case 6:
            return R(reg(), 0, 0, 0, g() % 2 ? 17 : 19);
        case 7: {
            static const int ops[] = { 32, 33, 35, 36, 37, 34, 38 };
            const int op = ops[g() % 7];
            const int align = op == 35 ? 4 : (op == 33 || op == 37) ? 2 : 1;
            return I(op, 28, dst(), int((g() % 0x800) & ~uint32_t(align - 1)));
        }
        case 8: {
            static const int ops[] = { 40, 41, 43, 42, 46 };
            const int op = ops[g() % 5];
            const int align = op == 43 ? 4 : op == 41 ? 2 : 1;
            return I(op, 28, reg(), int(0x800 + ((g() % 0x800) & ~uint32_t(align - 1))));
        }
        case 9:
            return addiu(dst(), 0, int(g()));
        case 10:
            return R(16 << 5 | 4, reg(), 4 + int(g() % 2), 0, 0); // MTC0 to a scratch register
        case 11:
            return R(16 << 5, dst(), int(g() % 16), 0, 0); // MFC0
        default:
            return addu(dst(), reg(), reg());
        }
    };
    while (int(p.size()) < n) {
        if (g() % 6 == 0 && int(p.size()) + 10 < n) {
            const int off = 1 + int(g() % 8);
            const int s = reg(), t = reg();
            switch (g() % 8) {
            case 0:
                p.push_back(beq(s, t, off));
                break;
            case 1:
                p.push_back(bne(s, t, off));
                break;
            case 2:
                p.push_back(I(6, s, 0, off));
                break;
            case 3:
                p.push_back(I(7, s, 0, off));
                break;
            case 4:
                p.push_back(I(1, s, 0, off));
                break;
            case 5:
                p.push_back(I(1, s, 1, off));
                break;
            case 6:
                p.push_back(bltzal(s, off));
                break;
            default:
                p.push_back(I(1, s, 17, off));
                break;
            }
            p.push_back(plain());
            continue;
        }
        p.push_back(plain());
    }
    return p;
}

TEST_F(IopRecTest, RandomStreamsMatchTheInterpreter)
{
    std::vector<uint32_t> seeds = { 1, 2, 3 };
    for (uint32_t s = 100; s < 400; ++s)
        seeds.push_back(s);
    for (uint32_t seed : seeds) {
        emuSettings.IOPCycleDouble = uint8_t(seed & 1);
        EXPECT_TRUE(same(randomProgram(seed), seed, 64 + int32_t(seed % 7) * 200)) << "seed " << seed;
    }
}

} // namespace

namespace {

// Runs one slice of the given budget on a back end from the prepared state.
int32_t sliceOn(const IopCpuProvider* cpu, int32_t budget)
{
    iopActiveCpu = cpu;
    const int32_t left = cpu->runSlice(budget);
    iopActiveCpu = &iopInterpProvider;
    return left;
}

TEST_F(IopRecTest, SlicesReturnTheBudgetLessEightPerCycle)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> program;
        int32_t budget;
        uint8_t cycleDouble;
        uint32_t cycles; // IOP cycles the recompiled slice adds
    };
    const uint32_t stopAt = kCode + 0x100;
    const Case cases[] = {
        { "MULT: 3 + 7", { mult(5, 6), j(stopAt), nop }, 8, 0, 10 },
        { "DIV: 3 + 40", { div(5, 6), j(stopAt), nop }, 8, 0, 43 },
        { "IOPCycleDouble: 5 instructions",
            { addiu(8, 0, 1), addiu(9, 0, 2), addiu(10, 0, 3), j(stopAt), nop }, 8, 1, 10 },
        { "budget 0 runs nothing", { addiu(8, 0, 1), j(stopAt), nop }, 0, 0, 0 },
        { "budget -5 runs nothing", { addiu(8, 0, 1), j(stopAt), nop }, -5, 0, 0 },
        { "budget 8 ends at the first test", { stop, nop }, 8, 0, 2 },
        { "a long budget runs on through linked blocks", { addiu(8, 0, 1), j(stopAt), nop }, 800, 0,
            3 + 49 * 2 },
    };
    for (const Case& c : cases) {
        emuSettings.IOPCycleDouble = c.cycleDouble;
        iopRecResetState();
        prepare(c.program, 3);
        loadWords(stopAt, { stop, nop });
        const uint32_t before = iopCpuState.cycle;
        const int32_t left = sliceOn(&iopRecProvider, c.budget);
        const uint32_t ran = iopCpuState.cycle - before;
        EXPECT_EQ(ran, c.cycles) << c.name;
        EXPECT_EQ(left, c.budget > 0 ? c.budget - int32_t(8 * ran) : c.budget) << c.name;
        if (c.budget <= 0) {
            EXPECT_EQ(iopCpuState.pc, kCode) << c.name;
            EXPECT_EQ(sliceOn(&iopInterpProvider, c.budget), c.budget) << c.name;
        }
    }
}

TEST_F(IopRecTest, FoldedConstantsEmitNoCode)
{
    // LUI + ORI leave one constant store at the exit, as an ADDIU of r8 would; NOPs and
    // writes to r0 emit nothing at all.
    auto blockSize = [](const std::vector<uint32_t>& program) {
        iopRecResetState();
        prepare(program, 1);
        iopRecCompileBlock(kCode);
        return recBlocksIOP.at(recBlocksIOP.indexContaining(kCode)).hostSize;
    };
    const uint16_t lone = blockSize({ addiu(8, 0, 0x5678), j(kCode + 0x40), nop });
    EXPECT_EQ(blockSize({ lui(8, 0x1234), ori(8, 8, 0x5678), j(kCode + 0x40), nop }), lone);
    EXPECT_EQ(blockSize({ addiu(8, 0, 0x5678), addiu(0, 1, 5), nop, j(kCode + 0x40), nop }), lone);
    EXPECT_EQ(blockSize({ addiu(8, 0, 0x5678), beq(3, 3, 0x3e), nop }), lone);
    EXPECT_EQ(blockSize({ addiu(8, 0, 0x5678), bne(3, 3, 0x3e), nop }), lone);
}

TEST_F(IopRecTest, StoresAndDmaDropCompiledCode)
{
    // The loop stores a new first instruction over its own block: the first pass runs the
    // old ADDIU 1, the later passes the new ADDIU 100, as in the interpreter.
    for (uint32_t base : { kCode, kCode + 0x200000, 0x80000000u + kCode, 0xa0000000u + kCode + 0x600000 }) {
        const std::vector<uint32_t> program
            = { addiu(8, 8, 1), sw(9, 10, 0), addiu(11, 11, -1), bne(11, 0, -4), nop };
        iopRecResetState();
        prepare(program, 5);
        iopCpuState.GPR[8] = 0;
        iopCpuState.GPR[9] = addiu(8, 8, 100);
        iopCpuState.GPR[10] = base;
        iopCpuState.GPR[11] = 3;
        iopActiveCpu = &iopRecProvider;
        for (int n = 0; n < 50 && iopCpuState.pc != kCode + 20; ++n)
            iopRecProvider.runSlice(40);
        iopActiveCpu = &iopInterpProvider;
        EXPECT_EQ(iopCpuState.GPR[8], 201u) << std::hex << base;
    }

    // A DMA that delivers new code reports the words it wrote; the block goes and the new
    // code runs next.
    iopRecResetState();
    prepare({ addiu(8, 0, 1), j(kCode + 0x40), nop }, 5);
    loadWords(kCode + 0x40, { stop, nop });
    sliceOn(&iopRecProvider, 8);
    EXPECT_EQ(iopCpuState.GPR[8], 1u);
    setRamWord(kCode, addiu(8, 0, 2));
    iopRecProvider.invalidateRange(kCode, 1);
    EXPECT_EQ(recBlocksIOP.indexContaining(kCode), -1);
    iopCpuState.pc = kCode;
    sliceOn(&iopRecProvider, 8);
    EXPECT_EQ(iopCpuState.GPR[8], 2u);
}

TEST_F(IopRecTest, InvalidationReachesNestedBlocks)
{
    // A at 0x1000 runs to the jump at 0x1018; C starts inside it at 0x1010; B, compiled
    // last at 0x1008, ends where C starts. A store at 0x1014 hits A and C but not B.
    iopRecResetState();
    prepare({ addiu(8, 0, 1), addiu(9, 0, 2), addiu(10, 0, 3), addiu(11, 0, 4), addiu(12, 0, 5),
                addiu(13, 0, 6), j(kCode + 0x40), nop },
        4);
    iopRecCompileBlock(kCode);
    iopRecCompileBlock(kCode + 0x10);
    iopRecCompileBlock(kCode + 0x08);
    ASSERT_EQ(recBlocksIOP.count(), 3);
    ASSERT_EQ(recBlocksIOP.at(1).guestWords, 2u);
    iopRecInvalidateRange(kCode + 0x14, 1);
    for (int i = 0; i < recBlocksIOP.count(); ++i)
        EXPECT_FALSE(RecBlockMap::contains(recBlocksIOP.at(i), kCode + 0x14)) << i;
    EXPECT_EQ(*iopSlotOf(kCode + 0x14), uint32_t(uintptr_t(iopRecJitCompile)));
    EXPECT_EQ(*iopSlotOf(kCode), uint32_t(uintptr_t(iopRecJitCompile)));
}

TEST_F(IopRecTest, ARecompiledRecordTakesTheNewEntryAndItsLinks)
{
    // The record of a block compiled again at the same key follows the new code, and so
    // do the jumps aimed at it.
    iopRecResetState();
    prepare({ addiu(8, 0, 1), j(kCode + 0x40), nop }, 6);
    loadWords(kCode + 0x40, { addiu(9, 0, 2), j(kCode + 0x40), nop });
    iopRecCompileBlock(kCode + 0x40);
    iopRecCompileBlock(kCode);
    *iopSlotOf(kCode + 0x40) = uint32_t(uintptr_t(iopRecJitCompile));
    iopRecCompileBlock(kCode + 0x40);
    ASSERT_EQ(recBlocksIOP.count(), 2);
    const uint32_t entry = recBlocksIOP.at(recBlocksIOP.indexContaining(kCode + 0x40)).hostCode;
    EXPECT_EQ(*iopSlotOf(kCode + 0x40), entry);
    // The last five bytes of the block at kCode are its linked JMP rel32.
    const RecBlockInfo& a = recBlocksIOP.at(recBlocksIOP.indexContaining(kCode));
    uint32_t field;
    std::memcpy(&field, reinterpret_cast<const uint8_t*>(uintptr_t(a.hostCode)) + a.hostSize - 4, 4);
    EXPECT_EQ(field + a.hostCode + a.hostSize, entry);
}

TEST_F(IopRecTest, LongFirstPathRetriesWithoutStaleLinks)
{
    // The delay slot's LW and the exit make the first path longer than a short jump
    // reaches: it is compiled again behind a long jump. Creating and then dropping the
    // block at its target re-points only live jump fields.
    iopRecResetState();
    prepare({ bne(5, 6, 8), lw(9, 28, 0), j(kCode + 0x40), nop }, 9);
    iopRecCompileBlock(kCode);
    const RecBlockInfo b = recBlocksIOP.at(recBlocksIOP.indexContaining(kCode));
    const auto* host = reinterpret_cast<const uint8_t*>(uintptr_t(b.hostCode));
    const std::vector<uint8_t> before(host, host + b.hostSize);
    EXPECT_EQ(recBlocksIOP.linkCount(kCode + 8), 1u);
    loadWords(kCode + 8, { addiu(8, 0, 1), j(kCode + 0x40), nop });
    iopRecCompileBlock(kCode + 8);
    iopRecInvalidateRange(kCode + 8, 1);
    EXPECT_EQ(std::vector<uint8_t>(host, host + b.hostSize), before);
}

TEST_F(IopRecTest, PcsWithoutSlotsRunInTheInterpreterStep)
{
    // 0x1F800000 has no slots: the words there run one by one in the interpreter.
    const std::vector<uint32_t> program = { lui(9, 0x1f80), jr(9), nop };
    auto loadPad = [] {
        const uint32_t words[] = { addiu(8, 0, 5), lui(9, 0), ori(9, 9, kCode + 12), jr(9), addiu(10, 8, 1) };
        for (uint32_t i = 0; i < 5; ++i)
            iopBusWrite32(0x1f800000 + 4 * i, words[i]);
        ASSERT_EQ(iopBusRead32(0x1f800000), words[0]) << "no readable words without slots there";
    };
    loadPad();
    EXPECT_TRUE(same(program, 2));
    EXPECT_EQ(iopCpuState.GPR[10], 6u);

    // A run into unmapped space (words read as 0) steps there too and faults nothing on
    // the host.
    constexpr uint32_t kNowhere = 0x0c000000;
    ASSERT_EQ(iopBusRead32(kNowhere), 0u);
    iopRecResetState();
    prepare({ j(kNowhere), nop }, 2);
    const IopCpuState start = iopCpuState;
    for (int n = 0; n < 4; ++n)
        sliceOn(&iopRecProvider, 400);
    EXPECT_GT(iopCpuState.pc, kNowhere + 100);
    EXPECT_LT(iopCpuState.pc, kNowhere + 0x1000);
    EXPECT_EQ(std::memcmp(iopCpuState.GPR, start.GPR, sizeof(start.GPR)), 0);
}

} // namespace
