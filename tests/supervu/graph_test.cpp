// superVU's block graph of hand-made micro programs: blocks, splits, successors in their
// order, delay slots, writebacks as pseudo-instructions, VI branch delays and the limits.
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "svu_program.h"

namespace {

using namespace svuenc;

class SvuGraph : public SvuProgramTest {};

struct GraphCase {
    const char* name;
    int vu;
    std::vector<std::pair<uint32_t, VuPair>> pairs; // address, pair
    uint32_t start;
    std::vector<std::string> blocks; // in creation order
};

TEST_F(SvuGraph, BlocksOfHandMadePrograms)
{
    const std::vector<GraphCase> cases = {
        { "loop into its own middle", 1,
            { { 0, { add(1, 2, 3), kNopLower } }, { 8, { add(4, 1, 1), kNopLower } },
                { 16, { kNopUpper, ibne(1, 2, 16, 8) } }, { 32, kEnd } },
            0,
            { "0-8 fa c4 >8: 0@0 180@4", // the boundary's flag write stays in the first half
                "8-20 f8 c7 >8,20: 0@0 180@7 0@1 4@2", // the cycle gap of 4 to the split is kept
                "20-30 f5 c2 >: 0@0 180@1 4@1 8000@0" } },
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
        fill(c.vu, kIdle);
        for (const auto& [at, p] : c.pairs)
            write(c.vu, { p }, at);
        build(c.vu, c.start);
        EXPECT_EQ(renderAll(), c.blocks);
    }
}

} // namespace
