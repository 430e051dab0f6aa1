// The graph builder and the passes on programs no compiler would write: random micro memory
// from every start address, and the longest chain of blocks VU1 can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "foundation/paths.h"
#include "supervu/svu_dump.h"
#include "support/log_capture.h"
#include "svu_program.h"

namespace {

using namespace svuenc;

class SvuGraphStress : public SvuProgramTest {};

// Every block stays inside micro memory, owns its slots and is in the lists it names.
void checkGraph(int vu)
{
    for (const SvuBlock* b : svuBlocks) {
        ASSERT_LT(b->startPc, svuMicroSize[vu]);
        ASSERT_LE(b->endPc, svuMicroSize[vu]);
        ASSERT_EQ(b->startPc % 8, 0);
        ASSERT_FALSE(b->insts.empty());
        for (const SvuBlock* child : b->children)
            ASSERT_NE(std::find(svuBlocks.begin(), svuBlocks.end(), child), svuBlocks.end());
    }
}

TEST_F(SvuGraphStress, RandomMicroMemoryFromEveryStartAddress)
{
    std::mt19937 rng(0x5eed);
    LogCapture log; // the scan's complaints about such code
    for (int vu = 0; vu < 2; ++vu) {
        for (bool endBits : { false, true }) {
            SCOPED_TRACE(testing::Message() << "VU" << vu << (endBits ? " with end bits" : " without end bits"));
            for (uint32_t at = 0; at < svuMicroSize[vu]; at += 4) {
                uint32_t w = uint32_t(rng());
                // One upper word in 16 ends the program when end bits are wanted.
                if ((at & 4) != 0)
                    w = endBits && (rng() & 15) == 0 ? w | kE : w & ~kE;
                std::memcpy(unit(vu).microMem + at, &w, 4);
            }
            // Every pair, each from one of its eight byte offsets in turn; VU0 from every byte.
            const uint32_t step = vu == 0 ? 1 : 8;
            for (uint32_t start = 0; start < svuMicroSize[vu]; start += step) {
                const uint32_t pc = vu == 0 ? start : start + (start / 8) % 8;
                build(vu, pc, true);
                checkGraph(vu);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// 1024 blocks of two pairs, each branching to the next: the scan and the recursive passes
// run as deep as the chain.
TEST_F(SvuGraphStress, LongestChainOfBlocksBuildsAnalysesAndDumps)
{
    fill(1, kIdle);
    for (uint32_t pc = 0; pc < 0x4000; pc += 16)
        write(1, { { add(1, 2, 3), pc + 16 < 0x4000 ? b(pc, pc + 16) : kNopLower } }, pc);
    write(1, { kEnd }, 0x4000 - 16);
    build(1, 0, true);
    ASSERT_EQ(svuBlocks.size(), 1024u);
    checkGraph(1);
    EXPECT_EQ(svuBlocks.back()->flags & kSvuBlockHasEnd, kSvuBlockHasEnd);
    const std::string savedDir = pathCurrentDir();
    const auto dir = std::filesystem::temp_directory_path() / ("kovra_svuchain_" + std::to_string(KOVRA_TEST_PID));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(pathSetCurrentDir(dir.string()));
    emuSettings.Options |= optVu1Rec;
    SuperVUDumpProgram(svuBlocks);
    pathSetCurrentDir(savedDir);
    EXPECT_GT(std::filesystem::file_size(dir / "dumps" / "svu0dump0000.txt"), 100000u);
    std::filesystem::remove_all(dir);
}

} // namespace
