// superVU's block graph of hand-made micro programs: blocks, splits, successors in their
// order, delay slots, writebacks as pseudo-instructions, VI branch delays and the limits.
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "svu_program.h"

namespace {

using namespace svuenc;

// Checks how micro programs, laid over idle filler in VU0 or VU1 memory, turn into blocks, console
// lines and cycle counts. The tests keep one order: fill the unit's memory, write the case's pairs
// if it has any, then call build. The outcome is read from renderAll, from svuBlocks, from the
// block that build returns or from a log capture opened beforehand. Cases of one test share a
// fixture and its micro memory, so the fill in the loop is what separates them. The last test also
// steps the interpreter through the same pairs and takes its cycle counter as the expected value.
class SvuGraph : public SvuProgramTest {};

// A block string gives start-end in hex, f with the flags in hex, c with the cycles in decimal,
// the successors' start addresses after >, then entries as value@cycle. "8-20 f8 c10 >8,20" covers
// the pairs at 8, 16 and 24, takes ten cycles and leads to 8 or 0x20. Entries stand in list order,
// which need not be cycle order: in that block 180@7 comes before 180@3.
struct GraphCase {
    const char* name;
    int vu;
    std::vector<std::pair<uint32_t, VuPair>> pairs; // address, pair
    // A byte address that need not be a multiple of 8: 0xffd lies in the pair at 0xff8, so its
    // expected block starts at ff8.
    uint32_t start;
    std::vector<std::string> blocks; // in creation order
};

// The order of successors is part of the check. With an IBNE at 0 to 32 and an IBEQ to 48 in its
// delay slot, the list is 20,10,30: the IBNE's target, the fall-through at 16, then the IBEQ's
// target.
TEST_F(SvuGraph, BlocksOfHandMadePrograms)
{
    // Addresses a case leaves out hold kIdle. One more pair belongs to the block after an end bit
    // or a branch, so kEnd at 16 gives an end of 0x20; at 0xff8 no pair is left and the block ends
    // at 0x1000. A branch back into the middle of a block cuts it: the IBNE at 16 to 8 turns 0-20
    // into 0-8 and 8-20.
    const std::vector<GraphCase> cases = {
        { "loop into its own middle", 1,
            { { 0, { add(1, 2, 3), kNopLower } }, { 8, { add(4, 1, 1), kNopLower } },
                { 16, { kNopUpper, ibne(1, 2, 16, 8) } }, { 32, kEnd } },
            0,
            // The first half ends after its pair; the second half keeps the ADD's stall on the
            // first's result and ends where the uncut block did; the first's flag write lands
            // ahead of the ADD.
            { "0-8 fa c1 >8: 0@0",
                "8-20 f8 c10 >8,20: 180@7 180@3 0@3 0@4 4@5",
                "20-30 fd c2 >: 0@0 180@1 4@1 8000@0" } },
        { "loop to its own start takes its flags back in", 1,
            { { 8, { add(1, 2, 3), kNopLower } }, { 16, { kNopUpper, b(16, 0) } } }, 0,
            { "0-20 fa c4 >0: 0@0 180@4 0@1 0@2 4@3" } },
        { "jump into its own delay slot", 1, { { 0, { kNopUpper, b(0, 8) } }, { 16, kEnd } }, 0,
            { "0-10 f2 c2 >8: 0@0 4@1", "8-20 f5 c3 >: 0@0 0@1 4@2 8000@0" } },
        { "IBNE with B in its delay slot", 1,
            { { 0, { kNopUpper, ibne(1, 2, 0, 32) } }, { 8, { kNopUpper, b(8, 48) } }, { 16, kEnd }, { 32, kEnd },
                { 48, kEnd } },
            0, { "0-10 f2 c2 >20,30: 0@0 4@1", "20-30 f5 c2 >: 0@0 4@1 8000@0", "30-40 f5 c2 >: 0@0 4@1 8000@0" } },
        { "IBNE with IBEQ in its delay slot", 1,
            { { 0, { kNopUpper, ibne(1, 2, 0, 32) } }, { 8, { kNopUpper, ibeq(3, 4, 8, 48) } }, { 16, kEnd },
                { 32, kEnd }, { 48, kEnd } },
            0,
            { "0-10 f2 c2 >20,10,30: 0@0 4@1", "20-30 f5 c2 >: 0@0 4@1 8000@0", "10-20 f5 c2 >: 0@0 4@1 8000@0",
                "30-40 f5 c2 >: 0@0 4@1 8000@0" } },
        { "end bit on the last pair but one", 0, { { 0xff0, kEnd } }, 0xff0, { "ff0-1000 f7 c2 >: 0@0 4@1 8000@0" } },
        { "end bit on the very last pair", 0, { { 0xff8, kEnd } }, 0xff8, { "ff8-1000 f7 c1 >: 0@0 8000@0" } },
        { "misaligned start runs from its pair", 0, { { 0xff8, kEnd } }, 0xffd, { "ff8-1000 f7 c1 >: 0@0 8000@0" } },
        { "DIV with Q read in the block", 1,
            { { 0, { kNopUpper, kDiv } }, { 8, { kMulQ, kNopLower } }, { 64, { kMulQ, kNopLower } }, { 72, kEnd } }, 0,
            { "0-58 f7 c11 >: 0@0q7 1@1 0@2 0@3 0@4 180@5 0@5 0@6 200@7 0@7 1@8 0@9 4@10 180@11 8000@0" } },
        { "DIV with Q read in a successor", 1,
            { { 0, { kNopUpper, kDiv } }, { 8, { kNopUpper, b(8, 24) } }, { 24, { kMulQ, kNopLower } }, { 80, kEnd } },
            0,
            { "0-18 f2 c3 >18: 0@0q7 0@1 4@2",
                "18-60 f5 c9 >: 1@0 0@1 0@2 0@3 180@4 0@4 0@5 0@6 0@7 4@8 8000@0" } },
        { "DIV with Q never read", 1, { { 0, { kNopUpper, kDiv } }, { 8, kEnd } }, 0, { "0-18 f7 c3 >: 0@0q7 0@1 4@2 8000@0" } },
        { "JR keeps its writebacks", 1, { { 0, { add(1, 2, 3), jr(1) } } }, 0, { "0-10 f3 c2 >: 0@0 4@1 180@2 8000@0" } },
        { "JALR keeps its writebacks", 1, { { 0, { add(1, 2, 3), jalr(5, 1) } }, { 16, kEnd } }, 0,
            { "0-10 f2 c2 >10: 0@0 4@1 180@2 8000@0", "10-20 f5 c2 >: 0@0 4@1 8000@0" } },
        { "three-deep VI branch delay", 1,
            { { 0, { kNopUpper, iaddiu(1, 0, 1) } }, { 8, { kNopUpper, iaddiu(1, 1, 1) } },
                { 16, { kNopUpper, iaddiu(1, 1, 1) } }, { 24, { kNopUpper, ibne(1, 2, 24, 48) } }, { 40, kEnd },
                { 48, kEnd } },
            0,
            { "0-28 f2 c5 >30,28: 400@0v1 0@1 0@2 0@3v1 4@4", "30-40 f5 c2 >: 0@0 4@1 8000@0",
                "28-38 f5 c2 >: 0@0 4@1 8000@0" } },
        { "VI branch delay cut by a flag read", 1,
            { { 0, { kNopUpper, iaddiu(1, 0, 1) } }, { 8, { kNopUpper, fmand(1, 1) } },
                { 16, { kNopUpper, iaddiu(1, 1, 1) } }, { 24, { kNopUpper, ibne(1, 2, 24, 48) } }, { 40, kEnd },
                { 48, kEnd } },
            0,
            { "0-28 fa c5 >30,28: 0@0 0@1 400@2v1 0@3v1 4@4", "30-40 f5 c2 >: 0@0 4@1 8000@0",
                "28-38 f5 c2 >: 0@0 4@1 8000@0" } },
    };
    for (const GraphCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the refill, pairs of the previous case would stay at addresses this one does not
        // write, and a stray end bit or branch would change the graph.
        fill(c.vu, kIdle);
        for (const auto& [at, p] : c.pairs)
            write(c.vu, { p }, at);
        build(c.vu, c.start);
        // Comparing the whole vector also catches a missing, extra or reordered block.
        EXPECT_EQ(renderAll(), c.blocks);
    }
}

} // namespace

namespace {

using namespace svuenc;

// A substring match, so the absent entry "inf vu0 prog" rules the message out whatever address
// follows it.
bool contains(const std::string& text, const char* line) { return text.find(line) != std::string::npos; }

TEST_F(SvuGraph, ConsoleLinesOfTheScan)
{
    // The branch delay lines print two hex addresses. For the three-deep chain these are 60, the
    // pair after the branch at 0x58, and 40, where the chain's first IADDIU stands; the four-deep
    // one gives 28 and 0 in the same way.
    struct Case {
        const char* name;
        int vu;
        std::vector<std::pair<uint32_t, VuPair>> pairs;
        uint32_t start;
        std::vector<const char*> lines;
        std::vector<const char*> absent;
    } cases[] = {
        { "end bit on the very last pair", 0, { { 0xff8, kEnd } }, 0xff8, { "inf vu0 prog ff8" }, {} },
        { "end bit one pair earlier", 0, { { 0xff0, kEnd } }, 0xff0, {}, { "inf vu0 prog" } },
        { "VU1 says vu0 too", 1, { { 0x3ff8, kEnd } }, 0x3ff8, { "inf vu0 prog 3ff8" }, {} },
        { "three-deep chain", 1,
            { { 0x40, { kNopUpper, iaddiu(1, 0, 1) } }, { 0x48, { kNopUpper, iaddiu(1, 1, 1) } },
                { 0x50, { kNopUpper, iaddiu(1, 1, 1) } }, { 0x58, { kNopUpper, ibne(1, 2, 0x58, 0x58) } },
                { 0x60, kEnd } },
            0x40, { "supervu: 3 cycle branch delay detected: 60 40" }, { "maximum" } },
        { "four-deep chain", 1,
            { { 0, { kNopUpper, iaddiu(1, 0, 1) } }, { 8, { kNopUpper, iaddiu(1, 1, 1) } },
                { 16, { kNopUpper, iaddiu(1, 1, 1) } }, { 24, { kNopUpper, iaddiu(1, 1, 1) } },
                { 32, { kNopUpper, ibne(1, 2, 32, 32) } }, { 40, kEnd } },
            0, { "supervu: cycle branch delay maximum (4) is reached", "supervu: 4 cycle branch delay detected: 28 0" },
            {} },
        { "JR in an IBNE's delay slot", 1, { { 0, { kNopUpper, ibne(1, 2, 0, 32) } }, { 8, { kNopUpper, jr(3) } }, { 32, kEnd } },
            0, { "svurec bad jr jump!" }, {} },
        { "JALR in an IBNE's delay slot", 1,
            { { 0, { kNopUpper, ibne(1, 2, 0, 32) } }, { 8, { kNopUpper, jalr(4, 3) } }, { 32, kEnd } }, 0,
            { "svurec bad jalr jump!" }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened inside the loop and before build, so that the text belongs to this case's scan.
        LogCapture log;
        fill(c.vu, kIdle);
        // An end bit at 0xfe0 on VU0 or 0x3fe0 on VU1 keeps idle filler below it from leading a
        // scan to the last pair. The cases starting at 0xff0, 0xff8 and 0x3ff8 lie past it. It
        // goes in before the case's own pairs, which would win at the same address.
        write(c.vu, { kEnd }, svuMicroSize[c.vu] - 0x20);
        for (const auto& [at, p] : c.pairs)
            write(c.vu, { p }, at);
        build(c.vu, c.start);
        const std::string text = log.text();
        for (const char* line : c.lines)
            EXPECT_TRUE(contains(text, line)) << line << "\n" << text;
        for (const char* line : c.absent)
            EXPECT_FALSE(contains(text, line)) << line << "\n" << text;
    }
}

TEST_F(SvuGraph, RunawayBlocksStopAtTheUnitsLimits)
{
    struct Case {
        int vu;
        // Address just past the last pair taken: 0x1000 is 512 pairs of 8 bytes, and 0x79a * 8 is
        // 0x3cd0, below VU1's 0x4000.
        uint16_t endPc;
        uint16_t flags;
        bool runaway;
    } cases[] = {
        // VU0's limit of 0x201 pairs lies beyond its 512 pairs: the end of memory comes first.
        { 0, 0x1000, 0x7, false },
        // VU1 stops after 0x79A pairs, short of its 2048.
        { 1, 0x79a * 8, 0x2, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vu);
        LogCapture log;
        // Nothing is written over the filler, so no branch or end bit can close the block before a
        // limit does.
        fill(c.vu, kIdle);
        SvuBlock* b = build(c.vu, 0);
        EXPECT_EQ(svuBlocks.size(), 1u);
        EXPECT_EQ(b->endPc, c.endPc);
        EXPECT_EQ(b->flags, c.flags);
        EXPECT_TRUE(b->children.empty());
        const std::string text = log.text();
        EXPECT_TRUE(contains(text, "inf vu0 prog 0"));
        // Compares two booleans, so the line must also be missing for VU0, where the end of memory
        // stops the block.
        EXPECT_EQ(contains(text, "VuRec base block doesn't terminate!"), c.runaway);
    }
}

// Straight-line FMAC pairs: the block's cycles are the interpreter's cycle count for the same
// pairs (run without the end bit, so that no final flush adds to it).
TEST_F(SvuGraph, StraightLineCyclesMatchTheInterpreter)
{
    struct Case {
        const char* name;
        std::vector<VuPair> pairs;
        int superVuExtra; // cycles the block counts beyond the interpreter
    } cases[] = {
        { "independent adds", { { add(1, 2, 3), kNopLower }, { add(4, 2, 3), kNopLower }, { add(5, 2, 3), kNopLower } }, 0 },
        { "reader right after the write", { { add(1, 2, 3), kNopLower }, { add(4, 1, 1), kNopLower } }, 0 },
        { "chain of three", { { add(1, 2, 3), kNopLower }, { add(4, 1, 1), kNopLower }, { add(5, 4, 4), kNopLower } }, 0 },
        { "reader two pairs later, one lane",
            { { add(1, 2, 3, 0x8), kNopLower }, { kNopUpper, kNopLower }, { add(4, 1, 1, 0x8), kNopLower } }, 0 },
        { "lower move of a pending result", { { add(1, 2, 3), kNopLower }, { kNopUpper, move(6, 1) } }, 0 },
        // The divider's busy wait counts one cycle more here than in the interpreter.
        { "DIV after DIV", { { kNopUpper, kDiv }, { kNopUpper, kDiv } }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VuUnitState& vu1 = *vu1State;
        fill(1, kIdle);
        std::vector<VuPair> pairs = c.pairs;
        // Two idle pairs follow the case's own: the first later carries the end bit, the second is
        // the pair that still runs after it.
        pairs.push_back(kIdle);
        pairs.push_back(kIdle);
        uint32_t at = 0;
        for (const VuPair& p : pairs) {
            write(1, { p }, at);
            at += 8;
        }
        // Zeroes the state from fmac to the end of the struct, so results pending from the
        // previous case cannot stall this one. It depends on member order: a field placed after
        // fmac is cleared too.
        std::memset(vu1.fmac, 0, sizeof(VuUnitState) - offsetof(VuUnitState, fmac));
        vu1.vi[kVuRegTpc].u = 0;
        vu1.cycle = 0;
        // One step for each pair, the two idle ones included, so the counter covers the same
        // stretch as the block built below.
        for (size_t i = 0; i < pairs.size(); ++i)
            vu1InterpProvider.stepOnce();
        const uint32_t interpCycles = vu1.cycle;

        // Sets the end bit on the last pair but one, keeping its lower word. With three adds there
        // are five pairs and at is 40, so it lands at 24 and the block should end at 40.
        write(1, { { pairs[pairs.size() - 2].upper | kE, pairs[pairs.size() - 2].lower } }, at - 16);
        std::memset(vu1.fmac, 0, sizeof(VuUnitState) - offsetof(VuUnitState, fmac));
        SvuBlock* b = build(1, 0);
        // Ties the two counts together: the cycles compare only if the block spans exactly the
        // pairs the interpreter stepped through.
        EXPECT_EQ(b->endPc, at);
        EXPECT_EQ(b->cycles, int32_t(interpCycles) + c.superVuExtra);
    }
}

} // namespace
