// microVU on the VU differential's random programs with the divider, the E instructions,
// WAITQ, WAITP and MFP mixed into its loops, branches, subroutine calls, FMAC uppers, Q
// readers, loads, stores and kicks: both units, without and with SSE4.1, against the micro
// interpreter. Q is exact; P and what MFP read are exact for ESQRT and ERCPR, within 2 ulp
// for the sums and reciprocals, within the series' error for the series on their domains;
// status bits 4-5 are exact; everything else the harness compares is equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mvu_machine.h"
#include "mvu_vu_diff.h"
#include "supervu/code_run.h"

using namespace vuenc;

namespace {

using vudiff::EfuClass;
using vudiff::unit;

using mvudiff::joined;
using mvudiff::kMvuBackend;
using mvudiff::runOn;

float floatOf(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The relative error allowed to P and to what MFP read, by the class of E instructions.
double efuError(EfuClass c)
{
    switch (c) {
    case EfuClass::Sums: return 2.5e-7; // 2 ulp
    case EfuClass::Series: return 2e-6;
    default: return 0;
    }
}

bool near(uint32_t got, uint32_t want, double rel)
{
    if (got == want)
        return true;
    const double g = floatOf(got), w = floatOf(want);
    return rel != 0 && std::fabs(g - w) <= rel * std::max(std::fabs(g), std::fabs(w));
}

// Every difference is a lane of the register reader ("VF3x" and so on).
void expectOnlyLanesOf(const std::vector<std::string>& d, const std::string& reader)
{
    for (const std::string& line : d)
        EXPECT_TRUE(line.rfind(reader, 0) == 0 && line.size() > reader.size()
            && std::strchr("xyzw", line[reader.size()]) != nullptr)
            << line;
}

const char* className(EfuClass c)
{
    return c == EfuClass::Exact ? "ESQRT ERCPR" : c == EfuClass::Sums ? "sums" : "series";
}

// How often each kind of the new instructions appears in a program.
struct Census {
    int divider = 0, efu = 0, waitq = 0, waitp = 0, mfp = 0;
};
Census census(const VuDiffProgram& p)
{
    Census c;
    for (const VuPair& pair : p.pairs) {
        if ((pair.upper & kI) != 0 || (pair.lower & 0xfe00003cu) != 0x8000003cu)
            continue;
        const uint32_t e = (pair.lower >> 6) & 31, g = pair.lower & 3;
        if (e == 0x0e)
            (g == 3 ? c.waitq : c.divider) += 1;
        else if (e == 0x1e && g == 3)
            c.waitp += 1;
        else if (e >= 0x1c && e <= 0x1f)
            c.efu += 1;
        else if (e == 0x19 && g == 0)
            c.mfp += 1;
    }
    return c;
}

class MvuMixedDiff : public MvuMachine {
protected:
    void SetUp() override
    {
        MvuMachine::SetUp();
        emuSettings.GameFixes = 0;
    }

    // The differences of one program, with P, the P sinks and status bits 4-5 checked by
    // their own rules; skipped is set when the reference left the exact range.
    static std::vector<std::string> diff(const VuDiffProgram& prog, EfuClass c, bool& skipped)
    {
        const VuDiffResult ref = runOn(prog, vudiff::kInterpBackend);
        skipped = vudiff::outOfRange(ref);
        if (skipped)
            return {};
        const VuDiffResult got = runOn(prog, kMvuBackend);
        std::vector<std::string> d;
        if (ref.running)
            d.push_back("the reference did not end");
        auto sink = [](const std::string& line) {
            for (uint32_t k = vudiff::kPSinkVf; k < vudiff::kEfuSrcVf; ++k)
                if (line.rfind("VF" + std::to_string(k), 0) == 0)
                    return true;
            return false;
        };
        // The flag registers a program leaves are microVU's own where no reader needs them.
        for (const std::string& line : vudiff::compare(ref, got))
            if (!mvudiff::leftFlags(line) && line.rfind("P:", 0) != 0 && !sink(line))
                d.push_back(line);
        const double err = efuError(c);
        char line[120];
        for (uint32_t k = vudiff::kPSinkVf; k < vudiff::kEfuSrcVf; ++k)
            for (int l = 0; l < 4; ++l)
                if (!near(got.vf[k].u[l], ref.vf[k].u[l], err)) {
                    std::snprintf(line, sizeof line, "VF%u%c (MFP): %.9g, reference %.9g", k, "xyzw"[l],
                        floatOf(got.vf[k].u[l]), floatOf(ref.vf[k].u[l]));
                    d.emplace_back(line);
                }
        // VU0 keeps P in the recompiler's register alone.
        if (prog.vu == 1 && !near(got.vi[kVuRegP], ref.vi[kVuRegP], err)) {
            std::snprintf(line, sizeof line, "P: %.9g, reference %.9g", floatOf(got.vi[kVuRegP]),
                floatOf(ref.vi[kVuRegP]));
            d.emplace_back(line);
        }
        if ((got.vi[kVuRegStatus] & 0x30) != (ref.vi[kVuRegStatus] & 0x30)) {
            std::snprintf(line, sizeof line, "status 4-5: %x, reference %x", got.vi[kVuRegStatus] & 0x30,
                ref.vi[kVuRegStatus] & 0x30);
            d.emplace_back(line);
        }
        return d;
    }
};

// Seeds 1-150: the unit by the seed's low bit, the class of E instructions by the seed mod 3.
TEST_F(MvuMixedDiff, RandomProgramsWithDividerAndEfuMatchTheInterpreter)
{
    Census total;
    int kept = 0;
    for (bool sse41 : { false, true }) {
        if (sse41 && !hostHasSse41())
            continue;
        Sse41Override o(sse41);
        for (uint32_t seed = 1; seed <= 150; ++seed) {
            const int vu = int(seed & 1);
            const EfuClass c = EfuClass(1 + seed % 3);
            const VuDiffProgram prog = vudiff::generate(vu, seed, c);
            bool skipped = false;
            const auto d = diff(prog, c, skipped);
            if (skipped)
                continue;
            EXPECT_TRUE(d.empty()) << "seed " << seed << " VU" << vu << " " << className(c)
                                   << (sse41 ? " SSE4.1" : "") << joined(d);
            if (!sse41) {
                ++kept;
                const Census n = census(prog);
                total.divider += n.divider;
                total.efu += n.efu;
                total.waitq += n.waitq;
                total.waitp += n.waitp;
                total.mfp += n.mfp;
            }
        }
    }
    EXPECT_GE(kept, 120);
    // The streams hold every new kind, and plenty of it.
    EXPECT_GE(total.divider, 100);
    EXPECT_GE(total.efu, 200);
    EXPECT_GE(total.waitq, 40);
    EXPECT_GE(total.waitp, 100);
    EXPECT_GE(total.mfp, 90);
}

// The generator keeps Q and P readers away from the one rule of the two pipeline models not
// shown in the divider tests: the interpreter's XGKICK first lands every pending result,
// microVU's waits only for an earlier kick. A reader right after a kick sees the new Q or P
// on the interpreter, the old one on microVU; after WAITQ or WAITP both see the new one.
TEST_F(MvuMixedDiff, AKickLandsThePendingQOrPOnTheInterpreterOnly)
{
    struct Case {
        const char* name;
        VuPair producer, firstRead, wait, secondRead;
    };
    const Case cases[] = {
        { "P", { kNopUpper, lox(2, 0x1e, comps(0, 0), 0, 24) }, // ERCPR P, VF24.x
            { kNopUpper, lox(0, 0x19, 0x8, 20, 0) }, // MFP.x VF20
            { kNopUpper, lox(3, 0x1e, 0, 0, 0) }, // WAITP
            { kNopUpper, lox(0, 0x19, 0x8, 21, 0) } }, // MFP.x VF21
        { "Q", { kNopUpper, lox(0, 0x0e, comps(0, 0), 25, 24) }, // DIV Q, VF24.x / VF25.x
            { up(0x20, 0x8, 0, 0, 20), kNopLower }, // ADDq.x VF20, VF0, Q
            { kNopUpper, lox(3, 0x0e, 0, 0, 0) }, // WAITQ
            { up(0x20, 0x8, 0, 0, 21), kNopLower } }, // ADDq.x VF21, VF0, Q
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VuDiffProgram p = mvudiff::hand(1,
            { c.producer, { kNopUpper, lox(0, 0x1b, 0, 0, 0) }, // XGKICK VI0
                c.firstRead, c.wait, c.secondRead });
        // ERCPR(4) and 1/4 both give 0.25; the old Q or P is 3.0.
        p.vf[24].f[0] = c.name[0] == 'P' ? 4.0f : 1.0f;
        p.vf[25].f[0] = 4.0f;
        p.p = 0x40400000;
        p.q = 0x40400000;
        const uint32_t tag[4] = { 0x8000, 0, 0, 0 }; // an empty packet with EOP
        std::memcpy(p.data.data(), tag, 16);
        const VuDiffResult ref = runOn(p, vudiff::kInterpBackend);
        const VuDiffResult got = runOn(p, kMvuBackend);
        ASSERT_EQ(ref.kicks.size(), 1u);
        EXPECT_EQ(got.kicks, ref.kicks);
        EXPECT_EQ(ref.vf[20].f[0], 0.25f);
        EXPECT_EQ(got.vf[20].f[0], 3.0f);
        EXPECT_EQ(ref.vf[21].f[0], 0.25f);
        EXPECT_EQ(got.vf[21].f[0], 0.25f);
    }
}

// Three more rules of the pipeline models meet a Q or P reader at the edge of its latency
// (a divide readable 7 cycles after its issue, ERCPR 12, on both when nothing stalls):
// - a pair that waits for an FMAC result: on the interpreter every result due at the cycle
//   the wait ends lands before the pair runs, on microVU a result lands a cycle after it is
//   due, so the waiting pair's Q or P reader sees the new value on the interpreter only;
// - a pair that reads a VF two entries write waits on the interpreter for the first entry
//   in slot order, on microVU for the latest: a later Q or P reader sees the new value on
//   microVU only;
// - a pair that reads the VI an ILW loads waits on microVU until four cycles after the load
//   (two cycles with one pair between), where the interpreter's integer results are there
//   at once: a later Q or P reader sees the new value on microVU only.
// Each case: what the reader in VF20 gets on each; after WAITQ or WAITP both agree in VF21.
TEST_F(MvuMixedDiff, StallsLandAPendingQOrPByEachModelsRule)
{
    const uint32_t div = lox(0, 0x0e, comps(0, 0), 25, 24); // DIV Q, VF24.x / VF25.x
    const uint32_t ercpr = lox(2, 0x1e, comps(0, 0), 0, 25); // ERCPR P, VF25.x
    const VuPair idle { kNopUpper, kNopLower };
    const VuPair add2 { up(0x28, 0x8, 1, 1, 2), kNopLower }; // ADD.x VF2, VF1, VF1
    const VuPair ilw { kNopUpper, lo(0x04, 0x8, 1, 0, 0) }; // ILW.x VI1, 0(VI0)
    const VuPair iaddiu { kNopUpper, lo(0x08, 0, 1, 1, 1) }; // IADDIU VI1, VI1, 1
    const uint32_t mfp20 = lox(0, 0x19, 0x8, 20, 0); // MFP.x VF20
    struct Case {
        const char* name;
        std::vector<VuPair> pairs;
        bool q; // the reader reads Q (else P)
        float interp, mvu;
    };
    const Case cases[] = {
        { "ADDq waiting for VF2", { { kNopUpper, div }, idle, add2, { up(0x20, 0x8, 0, 2, 20), kNopLower } },
            true, 2.25f, 5.0f }, // ADDq.x VF20, VF2, Q
        { "MFP beside an ADD waiting for VF2",
            { { kNopUpper, ercpr }, idle, idle, idle, idle, idle, idle, add2,
                { up(0x28, 0x8, 2, 2, 3), mfp20 } },
            false, 0.25f, 3.0f },
        { "ADDq after a wait for the later of two writers",
            { { up(0x28, 0x1, 1, 1, 2), div }, add2, { up(0x28, 0x9, 2, 2, 3), kNopLower }, idle,
                { up(0x20, 0x8, 0, 0, 20), kNopLower } },
            true, 3.0f, 0.25f }, // ADD.w VF2, ADD.x VF2, ADD.xw VF3 reading both
        { "MFP after a wait for the later of two writers",
            { { up(0x28, 0x1, 1, 1, 2), ercpr }, add2, { up(0x28, 0x9, 2, 2, 3), kNopLower }, idle, idle,
                idle, idle, idle, idle, { kNopUpper, mfp20 } },
            false, 3.0f, 0.25f },
        { "ADDq after an integer load's wait",
            { { kNopUpper, div }, ilw, idle, iaddiu, idle, { up(0x20, 0x8, 0, 0, 20), kNopLower } }, true,
            3.0f, 0.25f },
        { "MFP after an integer load's wait",
            { { kNopUpper, ercpr }, ilw, idle, iaddiu, idle, idle, idle, idle, idle, idle,
                { kNopUpper, mfp20 } },
            false, 3.0f, 0.25f },
    };
    mvudiff::onEachUnitAndSse41([&](int vu) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<VuPair> pairs = c.pairs;
            if (c.q) {
                pairs.push_back({ kNopUpper, lox(3, 0x0e, 0, 0, 0) }); // WAITQ
                pairs.push_back({ up(0x20, 0x8, 0, 0, 21), kNopLower }); // ADDq.x VF21, VF0, Q
            } else {
                pairs.push_back({ kNopUpper, lox(3, 0x1e, 0, 0, 0) }); // WAITP
                pairs.push_back({ kNopUpper, lox(0, 0x19, 0x8, 21, 0) }); // MFP.x VF21
            }
            VuDiffProgram p = mvudiff::hand(vu, pairs);
            p.vf[1].f[0] = p.vf[1].f[3] = 1.0f;
            p.vf[24].f[0] = 1.0f;
            p.vf[25].f[0] = 4.0f;
            p.q = p.p = 0x40400000;
            const VuDiffResult ref = runOn(p, vudiff::kInterpBackend);
            const VuDiffResult got = runOn(p, kMvuBackend);
            EXPECT_EQ(ref.vf[20].f[0], c.interp);
            EXPECT_EQ(got.vf[20].f[0], c.mvu);
            EXPECT_EQ(ref.vf[21].f[0], 0.25f);
            EXPECT_EQ(got.vf[21].f[0], 0.25f);
        }
    });
}

// Seeds past the range above that differ by that rule, kept. The generator counts a divide's
// window in pairs made, and a B may skip some: seed 9081's RSQRT sits in a B's delay slot, a
// kick follows at the target, and a random ADDq twelve pairs on reads Q while the divider
// still works on microVU. Each seed differs only in its reader's register and agrees once
// its kicks are taken out.
TEST_F(MvuMixedDiff, KeptSeedsDifferOnlyWhereAKickLandsAPendingQ)
{
    struct Kept {
        uint32_t seed;
        const char* reader; // the register the Q reader writes
    };
    const Kept kept[] = { { 9081, "VF3" } };
    for (bool sse41 : { false, true }) {
        if (sse41 && !hostHasSse41())
            continue;
        Sse41Override o(sse41);
        for (const Kept& k : kept) {
            SCOPED_TRACE(testing::Message() << "seed " << k.seed << (sse41 ? " SSE4.1" : ""));
            const int vu = int(k.seed & 1);
            const EfuClass c = EfuClass(1 + k.seed % 3);
            VuDiffProgram prog = vudiff::generate(vu, k.seed, c);
            bool skipped = false;
            const auto d = diff(prog, c, skipped);
            ASSERT_FALSE(skipped);
            EXPECT_FALSE(d.empty()) << "agrees now: list it with the fixed seeds";
            expectOnlyLanesOf(d, k.reader);
            int kicks = 0;
            for (VuPair& pair : prog.pairs)
                if ((pair.upper & kI) == 0 && (pair.lower & 0xfe0007ffu) == lox(0, 0x1b, 0, 0, 0)) {
                    pair.lower = kNopLower;
                    ++kicks;
                }
            EXPECT_GT(kicks, 0);
            EXPECT_TRUE(diff(prog, c, skipped).empty())
                << "without its kicks" << joined(diff(prog, c, skipped));
        }
    }
}

// Seeds past the range above that differ by those three rules, kept: an MFP in a pair whose
// wait for an FMAC result ends at the cycle P is due (411, 1588, 4659, 5110, 9600, 9732;
// 5110 waits for an ABS of its loop's pass before); an MFP 24 pairs after an ESIN, past a BAL's
// delay slot that waits for the later of two writers of VF30 (9584); an ADDq twelve pairs
// after an RSQRT, with an ILW's wait and a B that skips two pairs between (3710). Each
// differs only in its reader's register.
TEST_F(MvuMixedDiff, KeptSeedsDifferOnlyWhereAStallMeetsAPendingQOrP)
{
    struct Kept {
        uint32_t seed;
        const char* reader; // the register the Q or P reader writes
    };
    const Kept kept[] = { { 411, "VF23" }, { 1588, "VF22" }, { 4659, "VF23" }, { 5110, "VF21" },
        { 9600, "VF21" }, { 9732, "VF20" }, { 9584, "VF23" }, { 3710, "VF15" } };
    for (bool sse41 : { false, true }) {
        if (sse41 && !hostHasSse41())
            continue;
        Sse41Override o(sse41);
        for (const Kept& k : kept) {
            SCOPED_TRACE(testing::Message() << "seed " << k.seed << (sse41 ? " SSE4.1" : ""));
            const EfuClass c = EfuClass(1 + k.seed % 3);
            const VuDiffProgram prog = vudiff::generate(int(k.seed & 1), k.seed, c);
            bool skipped = false;
            const auto d = diff(prog, c, skipped);
            ASSERT_FALSE(skipped);
            EXPECT_FALSE(d.empty()) << "agrees now: list it with the fixed seeds";
            expectOnlyLanesOf(d, k.reader);
        }
    }
}

// Seeds past the range above whose differences follow two rules of the interpreter, kept:
// - ABS of a denormal gives +0 there, microVU keeps the bits: the integers ISW stores reach
//   ABS through LQ (4104, 5648);
// - FMAC entries that retire together leave the highest slot's flags, which may be older: a
//   CLIP's clip word is lost beside an E instruction's stall, and microVU's clip holds one
//   judgement more (1678, 4205, 5708, 7983, 11792).
TEST_F(MvuMixedDiff, KeptSeedsDifferOnlyByTheInterpretersAbsAndClipRules)
{
    for (bool sse41 : { false, true }) {
        if (sse41 && !hostHasSse41())
            continue;
        Sse41Override o(sse41);
        for (uint32_t seed : { 4104u, 5648u, 1678u, 4205u, 5708u, 7983u, 11792u }) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << (sse41 ? " SSE4.1" : ""));
            const EfuClass c = EfuClass(1 + seed % 3);
            const VuDiffProgram prog = vudiff::generate(int(seed & 1), seed, c);
            bool skipped = false;
            const auto d = diff(prog, c, skipped);
            ASSERT_FALSE(skipped);
            EXPECT_FALSE(d.empty()) << "agrees now: list it with the fixed seeds";
            const VuDiffResult ref = runOn(prog, vudiff::kInterpBackend);
            const VuDiffResult got = runOn(prog, kMvuBackend);
            for (const std::string& line : d) {
                if (line.rfind("clip:", 0) == 0) {
                    EXPECT_EQ(got.vi[kVuRegClip] >> 6, ref.vi[kVuRegClip] & 0x3ffffu) << line;
                    continue;
                }
                EXPECT_EQ(line.rfind("VF", 0), 0u) << line;
            }
            // The P sinks are compared by their own rule above.
            for (uint32_t k = 0; k < 32; ++k)
                for (int l = 0; l < 4; ++l) {
                    const uint32_t g = got.vf[k].u[l], r = ref.vf[k].u[l];
                    if (g != r && (k < vudiff::kPSinkVf || k >= vudiff::kEfuSrcVf)) {
                        EXPECT_TRUE(r == 0 && g != 0 && g < 0x00800000u)
                            << "VF" << k << "xyzw"[l] << ": " << std::hex << g << ", reference " << r;
                    }
                }
        }
    }
}

} // namespace
