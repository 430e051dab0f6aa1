// A divide's status bits in the cell of a status write still in flight, which lands on each
// way out of the divide's block, against the micro interpreter on both units.
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "vu_diff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace vuenc;

class SvuDivideStatusWays : public SvuQuietMachine { };

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };
// ADD vfd = vfs + vf0 in every lane.
constexpr uint32_t add(uint32_t fd, uint32_t fs) { return up(0x28, 0xf, 0, fs, fd); }
constexpr uint32_t ibne(uint32_t it, uint32_t is, int32_t imm) { return lo(0x29, 0, it, is, uint32_t(imm & 0x7ff)); }
constexpr uint32_t fsand(uint32_t it, uint32_t imm) { return lo(0x16, 0, it, 0, imm); }
constexpr uint32_t kWaitq = lox(3, 0x0e, 0, 0, 0);

// The ADD beside the branch is in flight past the block, whose delay slot divides: the divide
// puts its invalid or divide-by-zero bit into the ADD's status. Both ways lead to a WAITQ, so
// the target's pairs issue by the way in and the ADD's write lands there only when taken; on
// the fall-through way it lands in the block before, where nothing reads it before a later
// ADD writes the status again. That ADD keeps the divide's bit, which the FSAND reads. An
// ADD before the branch lands in the same blocks a cycle earlier, without the bit.
TEST_F(SvuDivideStatusWays, ADivideKeepsItsBitsInAWriteLandingOnEitherWay)
{
    struct Divide {
        const char* name;
        uint32_t lower;
    };
    const Divide divides[] = {
        { "RSQRT of a negative", lox(2, 0x0e, comps(0, 0), 4, 3) }, // Q = VF3.x / sqrt VF4.x
        { "SQRT of a negative", lox(1, 0x0e, comps(0, 0), 4, 0) }, // Q = sqrt VF4.x
        { "DIV by zero", lox(0, 0x0e, comps(0, 0), 5, 3) }, // Q = VF3.x / VF5.x
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Divide& divide : divides)
            for (const uint32_t target : { 0x30u, 0x38u, 0x48u })
                for (const bool before : { false, true })
                    for (const bool taken : { false, true }) {
                        char trace[112];
                        std::snprintf(trace, sizeof trace, "VU%d %s, WAITQ at %03x%s%s", vu, divide.name, target,
                            before ? ", an ADD before" : "", taken ? ", taken" : "");
                        SCOPED_TRACE(trace);
                        std::vector<VuPair> pairs(0x140 / 8, kIdle);
                        if (before)
                            pairs[0] = { add(8, 2), kNopLower };
                        pairs[0x08 / 8] = { add(1, 2), ibne(1, 0, int32_t(target - 0x10) / 8) };
                        pairs[0x10 / 8] = { kNopUpper, divide.lower };
                        pairs[target / 8] = { kNopUpper, kWaitq };
                        pairs[0x98 / 8] = { add(6, 2), kNopLower };
                        pairs[0x100 / 8] = { kNopUpper, fsand(7, 0x30) };
                        pairs[0x110 / 8] = kEnd;
                        VuDiffProgram p = vudiff::quietProgram(vu, pairs);
                        p.vi[1] = taken ? 1 : 0;
                        p.vf[2].f[0] = -1.0f;
                        p.vf[3].f[0] = 1.0f;
                        p.vf[4].f[0] = -4.0f;
                        VuDiffResult ref;
                        const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
                        EXPECT_NE(ref.vi[7], 0u);
                        EXPECT_TRUE(d.empty()) << vudiff::joined(d);
                    }
}

} // namespace
