// The integer ALU translators and the templates under them: interpreter against recompiler
// on random streams and edge programs under forced register-file choices, the zero-operand
// copies after 64-bit producers, folding without code, the templates' register choices
// through recording forms, and the bytes of the in-place and compare sequences.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/opcodes.h"
#include "ee/registers.h"
#include "foundation/hostmem.h"
#include "recompiler/cache_translators.h"
#include "recompiler/compile_scope.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_templates.h"
#include "recompiler/forced_choice.h"
#include "recompiler/program_gen.h"
#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "x86emit/output.h"

using namespace compilescope;
using namespace forcedchoice;
using namespace recdiff;
using namespace r5900;

namespace {

// Recompiled code never raises the overflow exception: its reference is the interpreter
// running the non-trapping twin of each trapping add and subtract.
StartState withoutOverflowTraps(StartState s)
{
    for (uint32_t& w : s.code) {
        const uint32_t op = w >> 26, fn = w & 0x3f;
        if (op == 0 && (fn == 32 || fn == 34 || fn == 44 || fn == 46))
            w += 1;
        else if (op == 8 || op == 24)
            w += 1u << 26;
    }
    return s;
}

std::string compare(const StartState& s)
{
    RunResult a = runInterpreted(withoutOverflowTraps(s));
    const RunResult b = runRecompiled(s);
    // The code words themselves are the program's, not the twin's.
    std::memcpy(a.ram.data() + (s.codeBase & 0x1fffffff), s.code.data(), 4 * s.code.size());
    if (!a.finished && a.fault.empty())
        return "the interpreted run did not reach the end (program fault)";
    return firstDifference(a, b);
}

StartState program(std::vector<uint32_t> words, std::vector<std::pair<int, uint64_t>> regs = {})
{
    StartState s;
    for (int r = 1; r < 16; ++r) {
        s.gpr[r].UD[0] = 0x0123456789abcdefull * uint64_t(r);
        s.gpr[r].UD[1] = ~s.gpr[r].UD[0];
    }
    for (const auto& [r, v] : regs)
        s.gpr[r].UD[0] = v;
    s.gpr[20].SD[0] = int32_t(kDataBase);
    s.code = std::move(words);
    s.stopPc = kCodeBase + 4u * uint32_t(s.code.size());
    s.code.push_back(kStopLoop);
    s.code.push_back(NOP);
    return s;
}

constexpr uint32_t add(uint32_t d, uint32_t s, uint32_t t)
{
    return special(s, t, d, 0, 32);
}
constexpr uint32_t sub(uint32_t d, uint32_t s, uint32_t t)
{
    return special(s, t, d, 0, 34);
}
constexpr uint32_t subu(uint32_t d, uint32_t s, uint32_t t)
{
    return special(s, t, d, 0, 35);
}
constexpr uint32_t and_(uint32_t d, uint32_t s, uint32_t t)
{
    return special(s, t, d, 0, 36);
}
constexpr uint32_t nor(uint32_t d, uint32_t s, uint32_t t)
{
    return special(s, t, d, 0, 39);
}
constexpr uint32_t slt(uint32_t d, uint32_t s, uint32_t t)
{
    return special(s, t, d, 0, 42);
}
constexpr uint32_t sltu(uint32_t d, uint32_t s, uint32_t t)
{
    return special(s, t, d, 0, 43);
}
constexpr uint32_t dsub(uint32_t d, uint32_t s, uint32_t t)
{
    return special(s, t, d, 0, 46);
}
constexpr uint32_t sll(uint32_t d, uint32_t t, uint32_t sa)
{
    return special(0, t, d, sa, 0);
}
constexpr uint32_t imm(uint32_t op, uint32_t t, uint32_t s, uint32_t v)
{
    return iType(op, s, t, v);
}

// Seeds that once failed; each stays as a regression case. Mmi 2015 and 2046, Memory 4015:
// an undefined MMI word, a PMFHL format that writes nothing and a store that raised an
// address error each found an earlier result with its high word unstored.
const struct {
    GenClass cls;
    uint32_t seed;
    Force force;
} kKeptSeeds[] = {
    { GenClass::Mmi, 2015, Force::Analysis },
    { GenClass::Mmi, 2046, Force::Analysis },
    { GenClass::Memory, 4015, Force::Analysis },
    // XMM allowed: a destination whose XMM slot was not yet valid went home under the name of
    // its constant source (ADDU r5, r5, r3 after r5 folded).
    { GenClass::AluImm, 12028, Force::XmmAllowed },
    { GenClass::AluReg, 11018, Force::XmmAllowed },
    // XMM allowed: the XMM allocation of a destination that is also the constant source
    // ended the constant before the form read it (XOR r4, r4, r5 after r4 folded).
    { GenClass::AluReg, 101264, Force::XmmAllowed },
    { GenClass::AluImm, 112110, Force::XmmAllowed },
};

void runStream(GenClass cls, uint32_t firstSeed, int count, const std::string& where)
{
    int failures = 0;
    for (int k = 0; k < count && failures < 3; ++k) {
        const uint32_t seed = firstSeed + uint32_t(k);
        ProgramGen gen(seed, cls);
        const std::string diff = compare(gen.build(48));
        if (!diff.empty()) {
            ++failures;
            ADD_FAILURE() << where << ": class " << int(cls) << " seed " << seed << ": " << diff;
        }
    }
}

} // namespace

TEST(RecAlu, KeptSeedsStillMatch)
{
    for (const auto& k : kKeptSeeds) {
        ForceScope force(k.force);
        runStream(k.cls, k.seed, 1, forceName(k.force));
    }
}

TEST(RecAlu, RandomStreamsMatchUnderEveryForcedChoice)
{
    underEveryChoice([](const std::string& where) {
        runStream(GenClass::AluReg, 11000, 24, where);
        runStream(GenClass::AluImm, 12000, 24, where);
        runStream(GenClass::Alu, 13000, 12, where);
        runStream(GenClass::Memory, 14000, 8, where);
    });
}

TEST(RecAlu, EdgeProgramsMatchUnderEveryForcedChoice)
{
    const uint64_t minus1 = ~0ull;
    const struct {
        const char* name;
        std::vector<uint32_t> code;
        std::vector<std::pair<int, uint64_t>> regs;
    } cases[] = {
        { "ADD 0x7FFFFFFF + 1, high word live", { add(3, 1, 2) }, { { 1, 0x7fffffff }, { 2, 1 } } },
        { "ADD 0x7FFFFFFF + 1, high word dead", { add(3, 1, 2), sll(4, 3, 0), addiu(3, 0, 5) },
            { { 1, 0x7fffffff }, { 2, 1 } } },
        { "ADD rd, rd, rd", { add(1, 1, 1), add(2, 2, 2), sll(5, 2, 0), addiu(2, 0, 1) },
            { { 1, 0x40000000 }, { 2, 0xc0000001 } } },
        { "SUB rd, 0, rd", { sub(1, 0, 1), sub(2, 0, 2) }, { { 1, 0x80000000 }, { 2, 5 } } },
        { "DSUB rd, 0, rd", { dsub(1, 0, 1), dsub(2, 0, 2), dsub(3, 0, 3) },
            { { 1, 0 }, { 2, 0x100000000ull }, { 3, 0x8000000000000000ull } } },
        { "SLT and SLTU of -1 and 0", { slt(3, 1, 0), sltu(4, 1, 0), slt(5, 1, 2), sltu(6, 1, 2), slt(7, 2, 1) },
            { { 1, minus1 }, { 2, 0 } } },
        { "SLT of sign-extended values", { addu(1, 1, 0), addu(2, 2, 0), slt(3, 1, 2), sltu(4, 1, 2), slt(5, 2, 1) },
            { { 1, 0x80000000 }, { 2, 0x7fffffff } } },
        { "AND and NOR with constant 0", { and_(3, 1, 0), nor(4, 1, 0), lui(5, 0), and_(6, 2, 5), nor(7, 5, 2) },
            {} },
        { "ADDI -1 on 0x80000000", { imm(8, 2, 1, 0xffff), imm(8, 1, 1, 0xffff) },
            { { 1, 0xffffffff80000000ull } } },
        { "SLTIU 0xFFFF", { imm(11, 3, 1, 0xffff), imm(11, 4, 2, 0xffff), imm(11, 5, 0, 0xffff) },
            { { 1, minus1 }, { 2, 0xfffffffffffffffeull } } },
        { "SLTI 0x8000", { imm(10, 3, 1, 0x8000), imm(10, 4, 2, 0x8000) },
            { { 1, 0xffffffffffff8000ull }, { 2, 0xffffffffffff7fffull } } },
        { "ANDI, ORI and XORI 0", { imm(12, 3, 1, 0), imm(13, 4, 1, 0), imm(14, 5, 1, 0), imm(13, 1, 1, 0) }, {} },
        { "DADDI rt, rt with a dead high word", { imm(24, 1, 1, 0x8000), sll(2, 1, 0), addiu(1, 0, 1) },
            { { 1, 0x12345678 } } },
        { "three 32-bit results kept in MMX", { addu(3, 1, 2), subu(4, 3, 1), addu(5, 4, 4), sltu(6, 5, 3) }, {} },
    };
    underEveryChoice([&](const std::string& where) {
        for (const auto& c : cases)
            EXPECT_EQ(compare(program(c.code, c.regs)), "") << c.name << " (" << where << ")";
    });
}

// A zero operand copies the low word sign-extended: only a value known to be sign-extended
// with its high word valid may be copied whole.
TEST(RecAlu, ZeroOperandCopiesAfter64BitProducersSignExtend)
{
    const uint64_t wide = 0x123456789abcdef0ull;
    const std::vector<std::pair<const char*, uint32_t>> producers = {
        { "DADDU", daddu(1, 5, 6) },
        { "LD", ld(1, 20, 8) },
        { "DSLL32", dsll32(1, 5, 0) },
        { "an ADDU reading it", addu(7, 1, 1) },
    };
    const std::vector<std::pair<const char*, uint32_t>> copies = {
        { "ADDU rd, rs, 0", addu(2, 1, 0) },
        { "ADDU rd, 0, rt", addu(2, 0, 1) },
        { "SUBU rd, rs, 0", subu(2, 1, 0) },
        { "ADDIU rt, rs, 0", addiu(2, 1, 0) },
        { "SUBU rd, rd, 0", subu(1, 1, 0) },
        { "ADDU rd, rd, 0", addu(1, 1, 0) },
        { "ADDIU rt, rt, 0", addiu(1, 1, 0) },
    };
    underEveryChoice([&](const std::string& where) {
        for (const auto& [pName, p] : producers)
            for (const auto& [cName, c] : copies) {
                const StartState s = program({ p, c, daddu(3, 2, 1) }, { { 1, wide }, { 5, wide }, { 6, wide >> 3 } });
                EXPECT_EQ(compare(s), "") << cName << " after " << pName << " (" << where << ")";
            }
    });
}

namespace {

const std::vector<uint32_t> kAluWords = {
    special(1, 2, 3, 0, 32), special(1, 2, 3, 0, 33), special(1, 2, 3, 0, 34), special(1, 2, 3, 0, 35),
    special(1, 2, 3, 0, 36), special(1, 2, 3, 0, 37), special(1, 2, 3, 0, 38), special(1, 2, 3, 0, 39),
    special(1, 2, 3, 0, 42), special(1, 2, 3, 0, 43), special(1, 2, 3, 0, 44), special(1, 2, 3, 0, 45),
    special(1, 2, 3, 0, 46), special(1, 2, 3, 0, 47), special(1, 1, 1, 0, 33), iType(8, 1, 3, 0x8000),
    iType(9, 1, 3, 0x7fff), iType(10, 1, 3, 0xffff), iType(11, 1, 3, 0x8000), iType(12, 1, 3, 0xff00),
    iType(13, 1, 3, 0x00ff), iType(14, 1, 3, 0xffff), iType(24, 1, 3, 0xfffe), iType(25, 1, 3, 0x0001),
};

} // namespace

// All-constant operands fold at compile time: no bytes, the destination constant and not
// stored, and the interpreter's value (the non-trapping one for the trapping forms).
TEST(RecAlu, AllConstantOperandsFoldWithoutCode)
{
    std::mt19937 rng(47);
    const uint64_t edges[] = { 0, 1, ~0ull, 0x7fffffff, 0x80000000, 0xffffffff80000000ull, 0x7fffffffffffffffull,
        0x8000000000000000ull, 0xffffffffull };
    for (int round = 0; round < 200; ++round) {
        const uint64_t a = round < 81 ? edges[round % 9] : (uint64_t(rng()) << 32 | rng());
        const uint64_t b = round < 81 ? edges[round / 9] : (uint64_t(rng()) << 32 | rng());
        for (uint32_t word : kAluWords) {
            CompileScope scope;
            constSetGpr(1, a);
            constSetGpr(2, b);
            cpuRegs.code = word;
            const EeOpcodeInfo* record = eeOpcodeLookup();
            record->recompile();
            const int dst = (word >> 26) != 0 ? int((word >> 16) & 31) : int((word >> 11) & 31);
            EXPECT_TRUE(scope.bytes().empty()) << record->name;
            ASSERT_TRUE(constGprIs(dst)) << record->name;
            EXPECT_EQ((constGprFlushed >> dst) & 1, 0u) << record->name;
            const uint64_t folded = constGprValue[dst];

            cpuRegs.GPR[1].UD[0] = a;
            cpuRegs.GPR[2].UD[0] = b;
            cpuRegs.GPR[3].UD[0] = 0x5555;
            cpuRegs.code = withoutOverflowTraps(program({ word })).code[0];
            eeOpcodeLookup()->interpret();
            EXPECT_EQ(folded, cpuRegs.GPR[dst].UD[0]) << record->name << " " << std::hex << a << ", " << b;
        }
    }
}

namespace {

std::vector<uint32_t> seenInfo;
int seenForm = -1;
void seenConst()
{
    seenForm = 0;
}
void seenS(uint32_t i)
{
    seenForm = 1;
    seenInfo.push_back(i);
}
void seenT(uint32_t i)
{
    seenForm = 2;
    seenInfo.push_back(i);
}
void seenReg(uint32_t i)
{
    seenForm = 3;
    seenInfo.push_back(i);
}
void seenFpu(uint32_t i)
{
    seenInfo.push_back(i);
}

void recordTemplate(uint32_t word, uint32_t xmmInfo)
{
    seenInfo.clear();
    seenForm = -1;
    cpuRegs.code = word;
    eeCompileThreeReg(seenConst, seenS, seenT, seenReg, xmmInfo);
}

} // namespace

TEST(RecTemplates, ThreeRegisterChoicesAndReuse)
{
    {
        // ADD rd, rs, rs with rs dying: on the MMX path rd takes rs's register.
        CompileScope scope;
        scope.record().info = kInstInfoMmx;
        scope.record().gpr[4] = kInstLastUse | kInstPrefMmx;
        scope.record().gpr[3] = 0x07;
        recordTemplate(special(4, 4, 3, 0, 32), 0xd0);
        ASSERT_EQ(seenForm, 3);
        const uint32_t i = seenInfo[0];
        EXPECT_EQ(i & 3u, uint32_t(kInfoMmx));
        EXPECT_EQ(infoD(i), infoS(i));
        EXPECT_EQ(infoD(i), infoT(i));
        const int m = infoD(i);
        EXPECT_EQ(mmxCache[m].inUse, 1);
        EXPECT_EQ(mmxCache[m].reg, 3);
        EXPECT_FALSE(constGprIs(3));
    }
    {
        // MOVZ (0x70) reads D: the dying source is not reused.
        CompileScope scope;
        scope.record().info = kInstInfoMmx;
        scope.record().gpr[4] = kInstLastUse | kInstPrefMmx;
        scope.record().gpr[5] = kInstLastUse | kInstPrefMmx;
        recordTemplate(special(4, 5, 3, 0, 10), 0x70);
        ASSERT_EQ(seenForm, 3);
        const uint32_t i = seenInfo[0];
        EXPECT_NE(infoD(i), infoS(i));
        EXPECT_NE(infoD(i), infoT(i));
    }
    {
        // One constant, the other operand neither in nor preferring MMX: XMM when allowed ...
        CompileScope scope;
        scope.record().info = kInstInfoMmx | kInstInfoXmm;
        scope.record().gpr[4] = kInstPrefXmm | 0x07;
        constSetGpr(5, 9);
        recordTemplate(special(4, 5, 3, 0, 33), 0xd0);
        ASSERT_EQ(seenForm, 2);
        EXPECT_EQ(seenInfo[0] & 3u, uint32_t(kInfoXmm));
        EXPECT_EQ(xmmCache[infoS(seenInfo[0])].reg, 4);
    }
    {
        // ... else the memory form with info 0.
        CompileScope scope;
        scope.record().info = kInstInfoMmx;
        scope.record().gpr[4] = 0x07;
        constSetGpr(5, 9);
        recordTemplate(special(4, 5, 3, 0, 33), 0xd0);
        ASSERT_EQ(seenForm, 2);
        EXPECT_EQ(seenInfo[0], 0u);
    }
    {
        // GPR 0 as destination: nothing; all constants: folded, no form with registers.
        CompileScope scope;
        recordTemplate(special(4, 5, 0, 0, 33), 0xd0);
        EXPECT_EQ(seenForm, -1);
        constSetGpr(4, 1);
        constSetGpr(5, 2);
        recordTemplate(special(4, 5, 3, 0, 33), 0xd0);
        EXPECT_EQ(seenForm, 0);
        EXPECT_TRUE(constGprIs(3));
        EXPECT_TRUE(scope.bytes().empty());
    }
}

TEST(RecTemplates, FpuOperandsAndAccumulator)
{
    {
        // T at its last use and not cached: no T register, the emitter reads memory.
        CompileScope scope;
        scope.record().fpr[2] = kInstLastUse;
        seenInfo.clear();
        cpuRegs.code = rType(17, 16, 2, 1, 3, 0); // ADD.S f3, f1, f2
        fpuCompileOp(seenFpu, nullptr, 0xd0);
        ASSERT_EQ(seenInfo.size(), 1u);
        EXPECT_EQ(seenInfo[0] & kInfoHasT, 0u);
        EXPECT_NE(seenInfo[0] & kInfoHasS, 0u);
    }
    {
        // MADDA.S takes the accumulator for read and write and marks it dirty, cached or not.
        CompileScope scope;
        const int acc = xmmAllocFpAcc(-1, kModeRead);
        xmmClearNeeded();
        ASSERT_EQ(xmmCache[acc].mode & kModeWrite, 0);
        seenInfo.clear();
        cpuRegs.code = rType(17, 16, 2, 1, 0, 30);
        fpuCompileOp(seenFpu, nullptr, 0x6c0);
        ASSERT_EQ(seenInfo.size(), 1u);
        EXPECT_NE(seenInfo[0] & kInfoHasLo, 0u);
        EXPECT_EQ(infoAcc(seenInfo[0]), acc);
        EXPECT_NE(xmmCache[acc].mode & kModeWrite, 0);
    }
}

// The bytes of the in-place sign step and of an SLT compare chain (as objdump -D -b binary
// -mi386 decodes them).
TEST(RecAlu, InPlaceAndCompareBytes)
{
    const uint32_t r1 = uint32_t(uintptr_t(&cpuRegs.GPR[1].UL[0]));
    const uint32_t r2 = uint32_t(uintptr_t(&cpuRegs.GPR[2].UL[0]));
    {
        // ADD r1, r1, r1: shl DWORD PTR [r1],1; lahf; sar ax,0xf; cwde; mov [r1+4],eax
        CompileScope scope;
        cpuRegs.code = special(1, 1, 1, 0, 32);
        eeOpcodeLookup()->recompile();
        EXPECT_EQ(scope.bytes(), cat({ { 0xd1, 0x25 }, le(r1), { 0x9f, 0x66, 0xc1, 0xf8, 0x0f, 0x98, 0xa3 }, le(r1 + 4) }));
    }
    {
        // SLT r1, r2, r0 (rt the constant 0): mov eax,1; cmp DWORD PTR [r2+4],0; jl; jg;
        // cmp DWORD PTR [r2],0; jb; xor eax,eax; mov [r1],eax; mov DWORD PTR [r1+4],0
        CompileScope scope;
        cpuRegs.code = special(2, 0, 1, 0, 42);
        eeOpcodeLookup()->recompile();
        EXPECT_EQ(scope.bytes(),
            cat({ { 0xb8, 1, 0, 0, 0, 0x83, 0x3d }, le(r2 + 4), { 0x00, 0x7c, 0x0d, 0x7f, 0x09, 0x83, 0x3d }, le(r2),
                { 0x00, 0x72, 0x02, 0x31, 0xc0, 0xa3 }, le(r1), { 0xc7, 0x05 }, le(r1 + 4), le(0) }));
    }
}
