// Interpreter against recompiler on the same programs and the same start state: edge
// programs first, then seeded random streams per instruction class under swept settings.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recompiler/cache_translators.h"
#include "recompiler/fpu_interp_scope.h"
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
    StartState s = seededProgram(std::move(words), 15);
    s.gpr[20].SD[0] = int32_t(kDataBase);
    s.gpr[21].SD[0] = int32_t(kDevicePage);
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

// Word i of a program and a branch offset from index from to index to.
constexpr uint32_t at(int i)
{
    return kCodeBase + 4u * uint32_t(i);
}
constexpr int32_t off(int from, int to)
{
    return to - from - 1;
}
constexpr uint32_t kEret = 0x42000018;
constexpr uint32_t bc0(uint32_t kind, int32_t o)
{
    return iType(16, 8, kind, uint32_t(o));
}
constexpr uint32_t bc2(uint32_t kind, int32_t o)
{
    return iType(18, 8, kind, uint32_t(o));
}
// The J that a store writes over a delay slot, and the NOP that writes it back.
constexpr uint32_t kPatchJump = j(at(14));

// Chains of branches and jumps in delay slots: a branch in a slot makes the outer branch's
// target its own slot. In order: the chain at a block's start, in its middle and reached by
// a linked exit; every kind of branch and jump in slots and around them; a slot changed
// into a branch and back. The interpreter stops its slices between the links.
struct ChainCase {
    const char* name;
    std::vector<uint32_t> code;
    // A chain headed by a BC0x/BC1x/BC2x form: its routine leaves the event checks to the
    // recompiler when that is the active back end, and so runs the chain without pausing.
    bool coprocessorHead = false;
};

const std::vector<ChainCase>& chainCases()
{
    static const std::vector<ChainCase> cases = {
        { "four BEQs, each in the previous one's slot",
            { beq(0, 0, off(0, 6)), beq(0, 0, off(1, 8)), beq(0, 0, off(2, 9)), beq(0, 0, off(3, 10)),
                addiu(1, 0, 1), addiu(2, 0, 2), addiu(3, 3, 1), addiu(4, 0, 4), addiu(5, 0, 5),
                addiu(6, 0, 6), addiu(7, 0, 7) } },
        { "jumps whose targets are jumps",
            { j(at(4)), j(at(6)), addiu(1, 0, 1), addiu(2, 0, 2), j(at(8)), addiu(3, 0, 3), j(at(10)),
                addiu(4, 0, 4), addiu(5, 5, 1), addiu(6, 0, 6), addiu(7, 0, 7), addiu(8, 0, 8) } },
        { "eight BEQ zero, zero, 0: every word runs twice",
            { beq(0, 0, 0), beq(0, 0, 0), beq(0, 0, 0), beq(0, 0, 0), beq(0, 0, 0), beq(0, 0, 0),
                beq(0, 0, 0), beq(0, 0, 0), addiu(1, 1, 1), addiu(2, 0, 2) } },
        { "a pair in the middle of a block",
            { addiu(1, 0, 1), addiu(2, 0, 2), beq(0, 0, off(2, 7)), j(at(9)), addiu(3, 0, 3), addiu(4, 0, 4),
                addiu(5, 0, 5), addiu(6, 6, 1), addiu(7, 0, 7), addiu(8, 0, 8) } },
        { "a loop whose branch back sits in a slot",
            { ori(1, 0, 3), daddiu(1, 1, 0xffff), beq(0, 0, off(2, 5)), bne(1, 0, off(3, 1)), addiu(5, 5, 1),
                addiu(2, 2, 1), addiu(3, 0, 3) } },
        { "an outer branch not taken runs the inner one as an ordinary branch",
            { bne(0, 0, off(0, 5)), beq(0, 0, off(1, 4)), addiu(2, 0, 2), addiu(3, 0, 3), addiu(4, 0, 4),
                addiu(5, 0, 5) } },
        { "an outer likely branch not taken skips the inner one",
            { bnel(0, 0, off(0, 5)), beq(0, 0, off(1, 4)), addiu(2, 0, 2), addiu(3, 0, 3), addiu(4, 0, 4),
                addiu(5, 0, 5) } },
        { "an inner branch not taken",
            { beq(0, 0, off(0, 4)), bne(0, 0, off(1, 6)), addiu(2, 0, 2), addiu(3, 0, 3), addiu(4, 0, 4),
                addiu(5, 0, 5), addiu(6, 0, 6) } },
        { "an inner likely branch not taken skips the outer target",
            { beq(0, 0, off(0, 4)), bnel(0, 0, off(1, 7)), addiu(2, 0, 2), addiu(3, 0, 3), addiu(4, 0, 4),
                addiu(5, 0, 5), addiu(6, 0, 6), addiu(7, 0, 7), beql(0, 0, off(8, 11)),
                regimm(2, 0, off(9, 13)), addiu(8, 0, 8), addiu(9, 0, 9), addiu(10, 0, 10),
                addiu(11, 0, 11) } },
        { "likely branches taken in likely slots",
            { beql(0, 0, off(0, 4)), beql(0, 0, off(1, 6)), addiu(2, 0, 2), addiu(3, 0, 3), addiu(4, 4, 1),
                addiu(5, 0, 5), addiu(6, 0, 6) } },
        { "links in slots, taken or not",
            { lui(1, 0x8000), beq(0, 0, off(1, 6)), regimm(16, 1, off(2, 9)), addiu(2, 0, 2), addiu(3, 0, 3),
                addiu(4, 0, 4), addu(5, 31, 0), addiu(6, 0, 6), addiu(7, 0, 7), j(at(13)),
                regimm(19, 1, off(10, 16)), addiu(8, 0, 8), addiu(9, 0, 9), addiu(10, 0, 10), addu(11, 31, 0),
                addiu(12, 0, 12), regimm(17, 1, off(16, 19)), regimm(18, 0, off(17, 19)), addiu(13, 0, 13),
                jal(at(22)), jal(at(24)), addiu(14, 0, 14), addu(15, 31, 0), addiu(16, 0, 16),
                addiu(17, 0, 17) } },
        { "register jumps in slots",
            { lui(25, 0x0010), ori(25, 25, 4 * 8), lui(26, 0x0010), ori(26, 26, 4 * 11), jr(25), jalr(31, 26),
                addiu(3, 0, 3), addiu(4, 0, 4), addu(2, 31, 0), addiu(5, 0, 5), addiu(6, 0, 6),
                addiu(7, 0, 7), lui(27, 0x0010), ori(27, 27, 4 * 19), jal(at(17)), jalr(27, 27),
                addiu(9, 0, 9), addu(8, 27, 0), addiu(10, 0, 10), addiu(11, 0, 11), lui(25, 0x0010),
                ori(25, 25, 4 * 26), lui(26, 0x0010), ori(26, 26, 4 * 28), jr(25), jr(26), addiu(12, 12, 1),
                addiu(13, 0, 13), addiu(14, 0, 14) } },
        { "BC1F taken in a slot and a branch in the slot of BC1F",
            { beq(0, 0, off(0, 4)), bc1(0, off(1, 7)), addiu(2, 0, 2), addiu(3, 0, 3), addiu(4, 4, 1),
                addiu(5, 0, 5), addiu(6, 0, 6), addiu(7, 0, 7), bc1(0, off(8, 12)), beq(0, 0, off(9, 14)),
                addiu(8, 0, 8), addiu(9, 0, 9), addiu(10, 10, 1), addiu(11, 0, 11), addiu(12, 0, 12) },
            true },
        { "BC1TL and BC1T not taken in slots",
            { j(at(4)), bc1(3, off(1, 7)), addiu(2, 0, 2), addiu(3, 0, 3), addiu(4, 4, 1), addiu(5, 0, 5),
                addiu(6, 0, 6), addiu(7, 0, 7), j(at(11)), bc1(1, off(9, 13)), addiu(8, 0, 8), addiu(9, 9, 1),
                addiu(10, 0, 10), addiu(11, 0, 11) } },
        { "BC0 and BC2 forms in slots and around them",
            { beq(0, 0, off(0, 4)), bc0(1, off(1, 7)), bc0(0, off(2, 8)), addiu(3, 0, 3), addiu(4, 4, 1),
                addiu(5, 0, 5), addiu(6, 0, 6), addiu(7, 0, 7), bc0(3, off(8, 12)), bc0(2, off(9, 13)),
                addiu(8, 0, 8), addiu(9, 0, 9), addiu(10, 10, 1), addiu(11, 0, 11), j(at(18)),
                bc2(0, off(15, 20)), bc2(3, off(16, 21)), addiu(12, 0, 12), addiu(13, 13, 1),
                addiu(14, 0, 14), addiu(15, 0, 15), bc2(2, off(21, 24)), bc2(1, off(22, 24)),
                addiu(16, 0, 16), addiu(17, 0, 17) },
            true },
        { "ERET in a delay slot", { beq(0, 0, off(0, 3)), kEret, addiu(2, 0, 2), addiu(3, 0, 3) } },
        { "a store makes a slot a jump",
            { ori(1, 0, 2), lui(9, 0x0010), lui(11, kPatchJump >> 16), ori(11, 11, kPatchJump & 0xffff),
                beq(0, 0, off(4, 8)), addiu(3, 3, 1), addiu(5, 5, 1), addiu(6, 6, 1), addiu(4, 4, 1),
                sw(11, 9, 20), daddiu(1, 1, 0xffff), bne(1, 0, off(11, 4)), addiu(7, 7, 1), addiu(8, 8, 1),
                addiu(10, 0, 10) } },
        { "a store makes a jump in a slot a NOP",
            { ori(1, 0, 2), lui(9, 0x0010), beq(0, 0, off(2, 6)), j(at(7)), addiu(5, 5, 1), addiu(6, 6, 1),
                addiu(4, 4, 1), sw(0, 9, 12), daddiu(1, 1, 0xffff), bne(1, 0, off(9, 2)), addiu(7, 7, 1),
                addiu(8, 8, 1), addiu(12, 0, 12), addiu(13, 0, 13), addiu(10, 0, 10) } },
    };
    return cases;
}

} // namespace

TEST(RecDifferential, BranchesInDelaySlotsMatchTheInterpreter)
{
    for (const ChainCase& c : chainCases()) {
        SCOPED_TRACE(c.name);
        const StartState s = program(c.code);
        const RunResult a = runInterpreted(s);
        const RunResult b = runRecompiled(s);
        EXPECT_TRUE(a.finished) << c.name;
        EXPECT_EQ(firstDifference(a, b), "") << c.name;
    }
}

// A chain stopped between two links by a slice end goes on as the interpreter would on the
// other back end: at each pause the interpreted run hands over to the recompiler and the
// recompiled run to the interpreter.
TEST(RecDifferential, AChainPausedAtASliceEndResumesOnTheOtherBackEnd)
{
    int switches = 0;
    for (const ChainCase& c : chainCases()) {
        SCOPED_TRACE(c.name);
        const StartState s = program(c.code);
        const RunResult a = runInterpreted(s);
        for (int k = 1; k <= a.pauses; ++k) {
            for (const bool recFirst : { false, true }) {
                const RunResult b = runOn(s, recFirst, k);
                EXPECT_EQ(firstDifference(a, b), "")
                    << c.name << ": switch at pause " << k << (recFirst ? " of the recompiled run" : "");
                switches += b.pauses >= k ? 1 : 0;
            }
        }
    }
    EXPECT_GT(switches, 40);
}

// The debugger's step on the recompiler is the interpreter's: one instruction, or the next
// link of a paused chain.
TEST(RecDifferential, StepOnceGoesThroughAChainAsTheInterpreter)
{
    for (const ChainCase& c : chainCases()) {
        SCOPED_TRACE(c.name);
        const StartState s = program(c.code);
        std::vector<uint32_t> trace[2];
        RunResult end[2];
        for (int rec = 0; rec < 2; ++rec) {
            loadStart(s);
            useBackEnd(rec != 0, true);
            const EeCpuProvider& p = rec != 0 ? eeRecProvider : eeInterpProvider;
            for (int n = 0; n < 200 && cpuRegs.pc != s.stopPc; ++n) {
                p.stepOnce();
                trace[rec].insert(
                    trace[rec].end(), { cpuRegs.pc, cpuRegs.branchPending, cpuRegs.slotTarget });
            }
            end[rec] = capture();
        }
        if (!c.coprocessorHead) {
            EXPECT_EQ(trace[0], trace[1]) << c.name;
        }
        EXPECT_EQ(firstDifference(end[0], end[1]), "") << c.name;
    }
}

// Guest exceptions inside a chain: raised by an instruction running as a link's slot, or an
// interrupt due between two links. The handlers at the three vectors jump to the stop loop.
TEST(RecDifferential, ExceptionsInsideAChainMatch)
{
    const uint32_t timerOn = kStatusIE | kStatusEIE | kStatusIM7;
    const struct {
        EdgeCase c;
        uint32_t status;
    } cases[] = {
        { { "SYSCALL as the first link",
              { j(at(3)), j(at(5)), addiu(1, 0, 1), syscall(), addiu(2, 0, 2), addiu(3, 0, 3) } },
            0 },
        { { "BREAK as the third link",
              { j(at(3)), j(at(5)), addiu(1, 0, 1), j(at(7)), addiu(2, 0, 2), j(at(8)), addiu(3, 0, 3),
                  special(0, 0, 0, 0, 13), addiu(4, 0, 4), addiu(5, 0, 5) } },
            0 },
        { { "a TLB miss as a link",
              { lui(1, 0x0400), beq(0, 0, off(1, 4)), bne(1, 0, off(2, 6)), addiu(2, 0, 2), lw(3, 1, 0),
                  addiu(4, 0, 4), addiu(5, 0, 5) } },
            0 },
        { { "a trap as a link",
              { j(at(3)), j(at(5)), addiu(1, 0, 1), teq(0, 0), addiu(2, 0, 2), addiu(3, 0, 3) } },
            0 },
        { { "an address error as a link",
              { addiu(1, 20, 2), j(at(4)), j(at(6)), addiu(2, 0, 2), lw(3, 1, 0), addiu(4, 0, 4),
                  addiu(5, 0, 5) } },
            0 },
        { { "a bus error as a link",
              { lui(1, 0x5000), j(at(4)), j(at(6)), addiu(2, 0, 2), sw(2, 1, 0), addiu(4, 0, 4),
                  addiu(5, 0, 5) } },
            0 },
        { { "a timer interrupt between two links",
              { j(at(3)), j(at(5)), addiu(1, 0, 1), addiu(2, 2, 1), addiu(3, 0, 3), addiu(4, 0, 4) } },
            timerOn },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.c.name);
        StartState s = program(k.c.code);
        s.status = k.status;
        const uint32_t stop = s.stopPc;
        const uint32_t words[] = { lui(26, stop >> 16), ori(26, 26, stop & 0xffff), jr(26), NOP };
        for (const uint32_t vector : { 0x80000000u, 0x80000180u, 0x80000200u })
            for (uint32_t w = 0; w < 4; ++w)
                s.data.push_back({ vector + 4 * w, words[w] });
        const RunResult a = runInterpreted(s);
        const RunResult b = runRecompiled(s);
        EXPECT_TRUE(a.finished || !a.fault.empty()) << k.c.name;
        EXPECT_EQ(firstDifference(a, b), "") << k.c.name;
    }
}

namespace {

// Seeds that once failed; each stays as a regression case.
struct KeptSeed {
    GenClass cls;
    uint32_t seed;
};
// 7011 and 7048: a trap in the slot of a branch not taken was reported as in a delay slot.
// 8000, 8005 and 8006: a branch in a delay slot was skipped instead of taking the outer
// branch's target as its slot.
// Alu 91009: the analysis took DSRL32 for a reader of rt's low word only, so an earlier
// SLTIU into rt left rt's high word unwritten. Mmi 92004: it took PDIVBW for a writer of rd,
// so an earlier ANDI into that register left its high word unwritten.
// Mmi 122673 and 122714: PMTHL writes only words 0 and 2 of LO and HI, but counted as a
// write of all of them, and a pipe-0 divide or multiply took its part of HI for dead when
// only word 0 was; the words PMTHL keeps went unwritten.
const KeptSeed kKeptSeeds[] = { { GenClass::Alu, 1 }, { GenClass::Trap, 7011 }, { GenClass::Trap, 7048 },
    { GenClass::SlotBranch, 8000 }, { GenClass::SlotBranch, 8005 }, { GenClass::SlotBranch, 8006 },
    { GenClass::Alu, 91009 }, { GenClass::Mmi, 92004 }, { GenClass::Mmi, 122673 }, { GenClass::Mmi, 122714 } };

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
        { GenClass::SlotBranch, 8000, 150 },
    };
    for (const auto& st : streams) {
        SCOPED_TRACE(int(st.cls));
        // The FPU stream draws any bit pattern: its arithmetic runs through the interpreter
        // routines, its transfers and branches recompiled.
        std::optional<fpuinterp::Scope> fpu;
        if (st.cls == GenClass::Fpu)
            fpu.emplace();
        runStream(st.cls, st.firstSeed, st.count, 48);
    }
}

namespace {

// Seeds that once failed under the cache translators. 1004, 1013, 1015 and 6032: an
// interpreter fallback left its destination a compile-time constant.
const KeptSeed kKeptCachedSeeds[]
    = { { GenClass::Alu, 1004 }, { GenClass::Alu, 1013 }, { GenClass::Alu, 1015 }, { GenClass::Loop, 6032 } };

} // namespace

// Values kept in MMX and XMM registers and as constants across instructions, moved between
// the caches, flushed at calls, branches and exits, and branches folded on constants.
TEST(RecDifferential, CachedStreamsMatch)
{
    cachetx::TranslatorScope scope;
    for (const KeptSeed& k : kKeptCachedSeeds)
        runStream(k.cls, k.seed, 1, 48);
    const struct {
        GenClass cls;
        uint32_t firstSeed;
        int count;
        int length;
    } streams[] = {
        { GenClass::Cached, 8000, 300, 48 },
        { GenClass::Cached, 9000, 60, 160 },
        { GenClass::Alu, 1000, 40, 48 },
        { GenClass::Branch, 5000, 60, 48 },
        { GenClass::Loop, 6000, 40, 48 },
    };
    for (const auto& st : streams) {
        SCOPED_TRACE(int(st.cls));
        runStream(st.cls, st.firstSeed, st.count, st.length);
    }
}

TEST(RecDifferential, CachedEdgeProgramsMatch)
{
    cachetx::TranslatorScope scope;
    const std::vector<EdgeCase> cases = {
        { "BEQ folded on two constants",
            { lui(1, 0x1234), ori(1, 1, 5), lui(2, 0x1234), ori(2, 2, 5), beq(1, 2, 1), addiu(3, 0, 3),
                addiu(4, 0, 4) } },
        { "BNE folded on constants with equal low words",
            { lui(1, 0x8000), dsll32(2, 1, 0), NOP, ori(3, 0, 0), bne(3, 0, 1), addiu(5, 0, 5),
                addiu(6, 0, 6) } },
        { "MMX values across a branch",
            { daddu(1, 2, 3), special(1, 4, 5, 0, 37), bne(1, 5, 2), daddu(6, 1, 5), daddu(7, 6, 6),
                special(8, 7, 7, 0, 37) } },
        { "a branch on dirty MMX values the slot reads",
            { special(2, 0, 1, 0, 37), special(2, 0, 5, 0, 37), bne(1, 5, 2), daddu(6, 1, 5), addiu(7, 0, 7),
                addiu(8, 0, 8) } },
        { "a sign branch on a dirty MMX value the slot reads",
            { lui(3, 0x8000), daddu(1, 3, 3), special(3, 0, 1, 0, 37), regimm(0, 1, 2), daddu(6, 1, 1),
                addiu(7, 0, 7), addiu(8, 0, 8) } },
        { "XMM from a dirty MMX value",
            { daddu(1, 2, 3), rType(28, 1, 4, 5, 18, 41), rType(28, 5, 1, 6, 14, 9), daddu(5, 5, 6) } },
        { "MMX from a dirty XMM value",
            { rType(28, 2, 3, 1, 18, 41), daddu(4, 1, 1), rType(28, 1, 4, 5, 18, 9) } },
        { "a register jump to a cached value",
            { lui(25, 0x0010), ori(25, 25, 0x0000), daddiu(25, 25, 0x20), special(25, 0, 24, 0, 37), jr(24),
                daddu(1, 24, 24), NOP, NOP, addiu(2, 0, 2) } },
        { "JALR rd = rs on a cached value",
            { lui(9, 0x0010), daddiu(9, 9, 0x20), special(9, 0, 9, 0, 37), jalr(9, 9), daddu(3, 9, 9), NOP,
                NOP, NOP, addiu(4, 9, 0) } },
        { "a fallback between cached values",
            { daddu(1, 2, 3), addu(4, 1, 1), daddu(5, 1, 4), sw(5, 20, 0), ld(6, 20, 0), daddu(7, 6, 1) } },
        { "more live values than MMX registers",
            { daddu(1, 2, 3), daddu(4, 5, 6), daddu(7, 8, 9), daddu(10, 11, 12), daddu(13, 14, 15),
                daddu(2, 1, 4), daddu(3, 7, 10), daddu(5, 13, 2), daddu(6, 3, 5), daddu(8, 6, 1),
                daddu(9, 8, 7), daddu(11, 9, 13), rType(28, 1, 2, 12, 18, 41) } },
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compare(program(c.code)), "") << c.name;
    }
}

// A block ends while the constant pool has room for the next instruction's values; the
// next block starts after a reset, and the run still matches.
TEST(RecDifferential, ABlockEndsBeforeTheConstantPoolRunsFull)
{
    cachetx::TranslatorScope scope;
    const StartState s = program({ ori(1, 2, 1), ori(3, 4, 2), ori(5, 6, 3), ori(7, 8, 4), daddu(9, 1, 7) });
    const RunResult a = runInterpreted(s);
    loadStart(s);
    eeActiveCpu = &eeRecProvider;
    eeRecResetState();
    recStackPtr = recStackBase + kRecConstAreaSize - 256 - 16;
    eeRecCompileBlock(kCodeBase);
    EXPECT_EQ(recBlocksEE.blockContaining(kCodeBase)->guestWords, 2);
    for (int i = 0; i < 1000 && cpuRegs.pc != s.stopPc; ++i) {
        eeNextCheckCycle = cpuRegs.cycle + 64;
        eeRecRunSlice();
    }
    RunResult b = capture();
    b.finished = cpuRegs.pc == s.stopPc;
    EXPECT_EQ(firstDifference(a, b), "");
}
