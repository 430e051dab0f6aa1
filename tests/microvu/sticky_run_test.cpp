// Status updates that carry only sticky bits, in a row: their zero and sign lanes are
// gathered in registers and only the last update of a row writes its status instance. An
// instance that something else reads (the block end's arrangement for a successor's FSAND)
// keeps its own value. The FSAND results and the sticky bits at the end are those of the
// flag-instance model; the rest is compared with the interpreter, whose FSAND across a
// branch sees the flags a pair later.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mvu_machine.h"
#include "mvu_vu_diff.h"

using namespace vuenc;

namespace {

using vudiff::unit;

using mvudiff::kMvuBackend;
using mvudiff::runOn;

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr uint32_t add(uint32_t fd, uint32_t fs, uint32_t ft, uint32_t mask = 0xf)
{
    return up(0x28, mask, ft, fs, fd);
}
constexpr uint32_t fsand(uint32_t it, uint32_t imm) { return lo(0x16, 0, it, 0, imm); }
constexpr uint32_t branch(uint32_t imm11) { return lo(0x20, 0, 0, 0, imm11); }

class MvuStickyRun : public MvuMachine {};

struct Case {
    const char* what;
    std::vector<VuPair> pairs;
    uint32_t fsand; // VI6 the FSAND leaves
};

} // namespace

TEST_F(MvuStickyRun, RowsOfStickyUpdatesMatchTheInterpreter)
{
    // VF2 + VF3 has a zero lane, VF4 + VF5 a negative one, VF6 + VF7 neither.
    const VuPair zero { add(8, 2, 3), kNopLower }, negative { add(9, 4, 5), kNopLower },
        plain { add(10, 6, 7), kNopLower }, partial { add(11, 6, 7, 0x7), kNopLower };
    const Case cases[] = {
        // Six updates: the first two are written again in the block and need no instance;
        // the sticky zero of the first and sign of the second reach the end.
        { "row to the program end", { zero, negative, plain, plain, plain, plain, kIdle, kIdle, kIdle, kIdle }, 0 },
        // The block end arranges the instances for a successor's FSAND: it reads the
        // newest, the row's last, which holds all three.
        { "row before a branch", { zero, negative, plain, kIdle, kIdle, kIdle, { kNopUpper, branch(2) }, kIdle,
                                     kIdle, { kNopUpper, fsand(6, 0xc0) }, kIdle, kIdle, kIdle, kIdle },
            0xc0 },
        // Close behind the branch the FSAND sees the first update only (and the updates in
        // the block's last pairs carry their current bits: no row there).
        { "instance read by the block end", { zero, negative, { kNopUpper, branch(3) }, kIdle, plain, kIdle,
                                                { kNopUpper, fsand(6, 0xc0) }, kIdle, kIdle, kIdle, kIdle },
            0x40 },
        // A partial mask ends one row; the next starts behind it.
        { "broken by a partial mask", { zero, plain, partial, negative, plain, plain, plain, kIdle, kIdle, kIdle, kIdle },
            0 },
    };
    for (int vu = 0; vu < 2; ++vu) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on VU" + std::to_string(vu));
            VuDiffProgram p = mvudiff::hand(vu, c.pairs);
            const float a[4] = { 1, 2, 3, 4 }, b[4] = { -1, 1, 1, 1 };
            const float c4[4] = { -3, 1, 1, 1 }, d[4] = { 1, 1, 1, 1 };
            const float e[4] = { 2, 2, 2, 2 }, f[4] = { 1, 1, 1, 1 };
            std::memcpy(p.vf[2].f, a, 16);
            std::memcpy(p.vf[3].f, b, 16);
            std::memcpy(p.vf[4].f, c4, 16);
            std::memcpy(p.vf[5].f, d, 16);
            std::memcpy(p.vf[6].f, e, 16);
            std::memcpy(p.vf[7].f, f, 16);
            const VuDiffResult ref = runOn(p, vudiff::kInterpBackend);
            const VuDiffResult got = runOn(p, kMvuBackend);
            std::string d2;
            for (const std::string& line : vudiff::compare(ref, got))
                if (!mvudiff::leftFlags(line) && line.rfind("VI6:", 0) != 0)
                    d2 += "\n  " + line;
            EXPECT_TRUE(d2.empty()) << d2;
            EXPECT_FALSE(ref.running);
            EXPECT_EQ(got.vi[6], c.fsand);
            EXPECT_EQ(got.vi[kVuRegStatus] & 0xc0, 0xc0u); // a zero and a negative lane were met
        }
    }
}

// A successor's budget exit stores the status instance its entry state names, the oldest of
// the four the block before left: the first of four sticky updates here. That instance
// must hold the first update's flags although only the next update reads it in the block.
TEST_F(MvuStickyRun, BudgetExitOfTheSuccessorSeesTheFirstUpdateOfARow)
{
    microVUResetState(0);
    VuUnitState& u = unit(0);
    fill(0, kIdle);
    std::vector<VuPair> pairs = { { add(8, 2, 3) | kM, kNopLower }, { add(9, 6, 7), kNopLower },
        { add(10, 6, 7), kNopLower }, { add(11, 6, 7), kNopLower } };
    // MAX sets no flags; each waits three cycles for the one before: the block outlasts the
    // budget, and the successor leaves on it at its start.
    for (int k = 0; k < 200; ++k)
        pairs.push_back({ up(0x2b, 0xf, 12, 12, 12), kNopLower });
    const uint32_t successor = uint32_t(pairs.size()) + 3;
    pairs.push_back({ kNopUpper, branch(2) });
    pairs.push_back(kIdle);
    pairs.push_back(kIdle);
    // The successor produces flags and reads none for four pairs: its key leaves the
    // instances where the block put them.
    pairs.push_back({ add(13, 6, 7), kNopLower });
    for (int k = 0; k < 6; ++k)
        pairs.push_back(kIdle);
    pairs.push_back({ kNopUpper | kE, kNopLower });
    pairs.push_back(kIdle);
    for (size_t k = 0; k < pairs.size(); ++k)
        program(u, { pairs[k] }, uint32_t(k * 8));
    const float a[4] = { 1, 2, 3, 4 }, b[4] = { -1, 1, 1, 1 }, e[4] = { 2, 2, 2, 2 }, f[4] = { 1, 1, 1, 1 };
    std::memcpy(u.vf[2].f, a, 16);
    std::memcpy(u.vf[3].f, b, 16);
    std::memcpy(u.vf[6].f, e, 16);
    std::memcpy(u.vf[7].f, f, 16);
    u.vi[kVuRegStatus].u = 0;
    u.runFlags = 0;
    run(0, 0, 768);
    EXPECT_EQ(u.vi[kVuRegTpc].u, successor * 8);
    EXPECT_EQ(u.vi[kVuRegStatus].u & 0xc0, 0x40u); // the zero lane of the first ADD, sticky
}

// A delayed XGKICK between two updates writes back and frees every register: a row ends
// before it, and the registers after it hold VU registers again.
TEST_F(MvuStickyRun, RowEndsBeforeADelayedKick)
{
    std::vector<VuPair> pairs = { { kNopUpper, lo(0x08, 0, 9, 0, 0x380) }, // IADDIU VI9, VI0, 0x380
        { add(8, 2, 3), lox(0, 0x1b, 0, 0, 9) }, // XGKICK VI9, performed a pair later
        { add(10, 6, 7), kNopLower } };
    for (uint32_t fd = 11; fd < 24; ++fd)
        pairs.push_back({ fd == 20 ? add(fd, 4, 5) : add(fd, 6, fd - 1), kNopLower });
    for (int k = 0; k < 4; ++k)
        pairs.push_back(kIdle);
    VuDiffProgram p = mvudiff::hand(1, pairs);
    const uint32_t tag[4] = { 0x8001u, 1u << 28, 0xe, 0 };
    std::memcpy(&p.data[0x380 * 16], tag, 16);
    const float a[4] = { 1, 2, 3, 4 }, b[4] = { -1, 1, 1, 1 }, c[4] = { -3, 1, 1, 1 }, one[4] = { 1, 1, 1, 1 };
    const float e[4] = { 0.5f, 0.25f, 2, 8 };
    std::memcpy(p.vf[2].f, a, 16);
    std::memcpy(p.vf[3].f, b, 16);
    std::memcpy(p.vf[4].f, c, 16);
    std::memcpy(p.vf[5].f, one, 16);
    std::memcpy(p.vf[6].f, e, 16);
    std::memcpy(p.vf[7].f, one, 16);
    const VuDiffResult ref = runOn(p, vudiff::kInterpBackend);
    const VuDiffResult got = runOn(p, kMvuBackend);
    std::string d;
    for (const std::string& line : vudiff::compare(ref, got))
        if (!mvudiff::leftFlags(line))
            d += "\n  " + line;
    EXPECT_TRUE(d.empty()) << d;
    EXPECT_EQ(got.kicks.size(), 1u);
    EXPECT_EQ(got.vi[kVuRegStatus] & 0xc0, 0xc0u);
}
