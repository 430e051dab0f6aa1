// Interpreter against recompiler on the same programs and the same start state: edge
// programs first, then seeded random streams per instruction class under swept settings.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recompiler/program_gen.h"
#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"

using namespace recdiff;
using namespace r5900;

namespace {

// Settings a seed sweeps; the recompiled run must not depend on any of them.
struct Sweep {
    int32_t cycleRate;
    uint32_t eeOptions;
    int32_t gameFixes;
    bool sse3, ssse3, sse41;
};

class SettingsScope {
public:
    explicit SettingsScope(const Sweep& s)
        : rate_(emuSettings.EECycleRate)
        , options_(emuSettings.eeOptions)
        , fixes_(emuSettings.GameFixes)
        , sse3_(hostCpu.hasSse3)
        , ssse3_(hostCpu.hasSsse3)
        , sse41_(hostCpu.hasSse41)
    {
        emuSettings.EECycleRate = s.cycleRate;
        emuSettings.eeOptions = s.eeOptions;
        emuSettings.GameFixes = s.gameFixes;
        hostCpu.hasSse3 = s.sse3 ? sse3_ : 0;
        hostCpu.hasSsse3 = s.ssse3 ? ssse3_ : 0;
        hostCpu.hasSse41 = s.sse41 ? sse41_ : 0;
    }
    ~SettingsScope()
    {
        emuSettings.EECycleRate = rate_;
        emuSettings.eeOptions = options_;
        emuSettings.GameFixes = fixes_;
        hostCpu.hasSse3 = sse3_;
        hostCpu.hasSsse3 = ssse3_;
        hostCpu.hasSse41 = sse41_;
    }

private:
    int32_t rate_;
    uint32_t options_;
    int32_t fixes_;
    uint32_t sse3_, ssse3_, sse41_;
};

Sweep sweepOf(uint32_t seed)
{
    static const uint32_t clamps[] = { 0, 1, 3, 7 };
    return { int32_t(seed % 3), clamps[(seed / 3) % 4], int32_t((seed * 0x2f) & 0x2f), (seed & 64) == 0,
        (seed & 128) == 0, (seed & 256) == 0 };
}

std::string compare(const StartState& s)
{
    const RunResult a = runInterpreted(s);
    const RunResult b = runRecompiled(s);
    if (!a.finished && a.fault.empty())
        return "the interpreted run did not reach the end (program fault)";
    return firstDifference(a, b);
}

StartState program(std::vector<uint32_t> words)
{
    StartState s;
    for (int r = 1; r < 16; ++r) {
        s.gpr[r].UD[0] = 0x0123456789abcdefull * uint64_t(r);
        s.gpr[r].UD[1] = ~s.gpr[r].UD[0];
    }
    s.gpr[20].SD[0] = int32_t(kDataBase);
    s.gpr[21].SD[0] = int32_t(kDevicePage);
    s.code = std::move(words);
    s.stopPc = kCodeBase + 4u * uint32_t(s.code.size());
    s.code.push_back(kStopLoop);
    s.code.push_back(NOP);
    return s;
}

struct EdgeCase {
    const char* name;
    std::vector<uint32_t> code;
};

} // namespace

TEST(RecDifferential, EdgeProgramsMatchTheInterpreter)
{
    const std::vector<EdgeCase> cases = {
        { "counted loop", { ori(1, 0, 5), addu(2, 2, 1), daddiu(1, 1, 0xffff), bne(1, 0, -3), NOP } },
        { "loop with its counter in the slot", { ori(1, 0, 4), bne(1, 0, -1), daddiu(1, 1, 0xffff) } },
        { "likely taken and not",
            { ori(1, 0, 3), beql(1, 1, 2), addiu(2, 0, 7), addiu(3, 0, 9), bnel(1, 1, 2), addiu(4, 0, 1),
                addiu(5, 0, 2) } },
        { "likely loop", { ori(1, 0, 3), daddiu(1, 1, 0xffff), bnel(1, 0, -2), addiu(2, 2, 1) } },
        { "BEQ r0 r0 and BNE r5 r5",
            { beq(0, 0, 1), addiu(1, 0, 1), addiu(2, 0, 2), bne(5, 5, 1), addiu(3, 0, 3), addiu(4, 0, 4) } },
        { "BEQ on equal low words, different high words",
            { ori(1, 0, 7), dsll32(2, 1, 0), ori(2, 2, 7), beq(1, 2, 1), NOP, addiu(3, 0, 5) } },
        { "BLEZ and BGTZ on the 64-bit value",
            { dsll32(1, 0, 0), blez(1, 1), addiu(2, 0, 1), ori(1, 0, 1), blez(1, 1), addiu(3, 0, 1),
                lui(4, 0xffff), dsll32(4, 4, 0), bgtz(4, 1), addiu(5, 0, 1), addiu(6, 0, 2) } },
        { "BLTZAL links when not taken", { ori(1, 0, 1), regimm(16, 1, 1), NOP, addu(2, 31, 0) } },
        { "BGEZALL on r31 tests the old value",
            { lui(31, 0x8000), regimm(19, 31, 1), addiu(2, 0, 1), addiu(3, 0, 3) } },
        { "BGEZL on a negative value skips its slot",
            { lui(1, 0x8000), regimm(3, 1, 1), addiu(2, 0, 1), addiu(3, 0, 3) } },
        { "JAL and JR back",
            { jal(kCodeBase + 4 * 4), addiu(1, 0, 1), j(kCodeBase + 4 * 7), NOP, addiu(2, 0, 2), jr(31),
                addiu(3, 31, 4), addiu(4, 0, 4) } },
        { "JALR r31, r31 jumps to the old value",
            { lui(31, 0x0010), ori(31, 31, 0x0014), jalr(31, 31), NOP, addiu(9, 0, 9), addiu(2, 31, 0) } },
        { "JALR with the link in rd",
            { lui(25, 0x0010), ori(25, 25, 0x0014), jalr(7, 25), addu(8, 7, 0), addiu(9, 0, 9),
                addiu(2, 7, 0) } },
        { "a load in a delay slot",
            { beq(0, 0, 1), lw(1, 20, 8), addiu(2, 0, 2), bne(0, 0, 1), ld(3, 20, 16), addiu(4, 0, 4) } },
        { "a store in a delay slot", { beq(0, 0, 1), sw(1, 20, 8), addiu(2, 0, 2), lw(5, 20, 8) } },
        { "device accesses in a slot and in a block",
            { lw(1, 21, 4), bne(1, 0, 1), sd(2, 21, 16), ld(3, 21, 24), sw(3, 21, 40) } },
        { "a trap that does not fire in a slot", { beq(0, 0, 1), tne(0, 0), addiu(2, 0, 2) } },
        { "a trap that fires in a slot", { beq(0, 0, 1), teq(0, 0), addiu(2, 0, 2) } },
        { "a trap that fires in a block", { addiu(2, 0, 2), teq(3, 3), addiu(4, 0, 4) } },
        { "an unmapped load in a slot", { lui(1, 0x0400), beq(0, 0, 1), lw(2, 1, 0), addiu(3, 0, 3) } },
        { "a misaligned load", { addiu(1, 20, 2), lw(2, 1, 0) } },
        { "a bus error in a block", { lui(1, 0x5000), addiu(2, 0, 2), sw(2, 1, 0), addiu(3, 0, 3) } },
        { "a bus error in a delay slot", { lui(1, 0x5000), bne(1, 0, 1), lw(2, 1, 4), addiu(3, 0, 3) } },
        { "BC1T taken and BC1F not",
            { mtc1(1, 0), mtc1(1, 1), ceqs(0, 1), bc1(1, 1), addiu(2, 0, 2), addiu(3, 0, 3), bc1(0, 1),
                addiu(4, 0, 4), addiu(5, 0, 5) } },
        { "BC1TL not taken skips its slot",
            { mtc1(1, 0), mtc1(2, 1), ceqs(0, 1), bc1(3, 1), addiu(2, 0, 2), addiu(3, 0, 3) } },
        { "a jump to an unmapped pc", { lui(1, 0x0400), jr(1), NOP } },
        { "a jump to a TLB-less kuseg pc beyond RAM", { lui(1, 0x0200), jr(1), NOP } },
        { "code on a TLB-style mapping runs stepped",
            { lui(1, 0x4010), ori(1, 1, 0x0018), lui(6, 0x0010), ori(6, 6, 0x002c), jr(1), NOP,
                addiu(2, 2, 1), bne(0, 0, 1), addiu(3, 0, 3), jr(6), addiu(4, 0, 4), addiu(5, 0, 5) } },
        { "running off the end of RAM", { lui(1, 0x01ff), ori(1, 1, 0xfff8), jr(1), NOP } },
        { "a mirror of the code runs the same block",
            { lui(1, 0x2010), ori(1, 1, 0x0010), jr(1), NOP, addiu(2, 2, 1), lui(3, 0x3010),
                ori(3, 3, 0x0028), jr(3), NOP, addiu(4, 0, 9), addiu(4, 4, 1), lui(5, 0x0010),
                ori(5, 5, 0x0040), jr(5), NOP, addiu(6, 0, 6) } },
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StartState s = program(c.code);
        const std::string diff = compare(s);
        EXPECT_EQ(diff, "") << c.name;
    }
}

// The guest's exception handler at 0x80000180 jumps to the program's stop loop.
TEST(RecDifferential, SystemCallsAndBreaksEnterTheHandlerAsInterpreted)
{
    const std::vector<EdgeCase> cases = {
        { "SYSCALL in a block", { addiu(1, 0, 1), syscall(), addiu(2, 0, 2) } },
        { "SYSCALL in a delay slot",
            { addiu(1, 0, 1), beq(0, 0, 1), syscall(), addiu(2, 0, 2), addiu(3, 0, 3) } },
        { "BREAK in a not-taken slot", { bne(0, 0, 1), special(0, 0, 0, 0, 13), addiu(2, 0, 2) } },
        { "COP0 moves",
            { lui(1, 0x1234), rType(16, 4, 1, 14, 0, 0), rType(16, 0, 2, 14, 0, 0), rType(16, 0, 3, 12, 0, 0),
                addu(4, 2, 3) } },
        { "SA moves",
            { addiu(1, 0, 5), iType(1, 1, 24, 3), special(0, 0, 2, 0, 40), iType(1, 1, 25, 3),
                special(0, 0, 3, 0, 40) } },
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartState s = program(c.code);
        s.status = 0; // BEV clear: the handler in RAM
        const uint32_t stop = s.stopPc;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t words[] = { lui(26, stop >> 16), ori(26, 26, stop & 0xffff), jr(26), NOP };
            s.data.push_back({ 0x80000180 + 4 * k, words[k] });
        }
        const RunResult a = runInterpreted(s);
        const RunResult b = runRecompiled(s);
        EXPECT_TRUE(a.finished) << c.name;
        EXPECT_EQ(firstDifference(a, b), "") << c.name;
    }
}

namespace {

// Seeds that once failed; each stays as a regression case.
struct KeptSeed {
    GenClass cls;
    uint32_t seed;
};
// 7011 and 7048: a trap in the slot of a branch not taken was reported as in a delay slot.
const KeptSeed kKeptSeeds[] = { { GenClass::Alu, 1 }, { GenClass::Trap, 7011 }, { GenClass::Trap, 7048 } };

void runStream(GenClass cls, uint32_t firstSeed, int count, int length)
{
    int failures = 0;
    for (int k = 0; k < count && failures < 3; ++k) {
        const uint32_t seed = firstSeed + uint32_t(k);
        SettingsScope scope(sweepOf(seed));
        ProgramGen gen(seed, cls);
        const StartState s = gen.build(length);
        const std::string diff = compare(s);
        if (!diff.empty()) {
            ++failures;
            ADD_FAILURE() << "class " << int(cls) << " seed " << seed << ": " << diff;
        }
    }
}

} // namespace

TEST(RecDifferential, KeptSeedsStillMatch)
{
    for (const KeptSeed& k : kKeptSeeds)
        runStream(k.cls, k.seed, 1, 48);
}

TEST(RecDifferential, RandomStreamsPerClassMatch)
{
    const struct {
        GenClass cls;
        uint32_t firstSeed;
        int count;
    } streams[] = {
        { GenClass::Alu, 1000, 60 },
        { GenClass::Mmi, 2000, 60 },
        { GenClass::Fpu, 3000, 60 },
        { GenClass::Memory, 4000, 60 },
        { GenClass::Branch, 5000, 120 },
        { GenClass::Loop, 6000, 80 },
        { GenClass::Trap, 7000, 60 },
    };
    for (const auto& st : streams) {
        SCOPED_TRACE(int(st.cls));
        runStream(st.cls, st.firstSeed, st.count, 48);
    }
}
