// Two flag chains on the micro interpreter, microVU and superVU, each unit, without and with
// SSE4.1: OPMULA then OPMSUB with their MAC and status readers, and CLIP chains read by
// FCAND, FCOR, FCEQ and FCGET with immediates that hit and miss.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mvu_compile_harness.h"
#include "mvu_prog_builder.h"
#include "mvu_vu_diff.h"
#include "supervu/svu_diff_backend.h"

using namespace vuenc;

namespace {

using vudiff::unit;

void interpRun(int vu, uint32_t start)
{
    MvuThreeBackendMachine::select(MvuBackend::Interpreter);
    vudiff::interpRun(vu, start);
}
constexpr VuDiffBackend kInterp { "interpreter", vudiff::interpPrepare, interpRun };

using mvudiff::joined;
using mvudiff::runOn;

constexpr VuPair kIdle { kNopUpper, kNopLower };

constexpr uint32_t fmand(uint32_t it, uint32_t is) { return lo(0x1a, 0, it, is, 0); }
constexpr uint32_t fsand(uint32_t it, uint32_t imm) { return lo(0x16, imm >> 11, it, 0, imm); }
constexpr uint32_t fcand(uint32_t imm) { return 0x12u << 25 | imm; }
constexpr uint32_t fceq(uint32_t imm) { return 0x10u << 25 | imm; }
constexpr uint32_t fcor(uint32_t imm) { return 0x13u << 25 | imm; }
constexpr uint32_t fcget(uint32_t it) { return lo(0x1c, 0, it, 0, 0); }
constexpr uint32_t opmula(uint32_t fs, uint32_t ft) { return upx(2, 0x0b, 0xe, ft, fs); }
constexpr uint32_t opmsub(uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x2e, 0xe, ft, fs, fd); }
constexpr uint32_t clip(uint32_t fs, uint32_t ft) { return upx(3, 0x07, 0xe, ft, fs); }

// Four idle pairs behind the program, for the last readers' producers to land.
VuDiffProgram hand(int vu, std::vector<VuPair> pairs)
{
    pairs.insert(pairs.end(), 4, kIdle);
    return mvudiff::hand(vu, std::move(pairs));
}

void vec(VuVector& v, float x, float y, float z, float w)
{
    const float c[4] = { x, y, z, w };
    std::memcpy(v.f, c, 16);
}

class MvuChainDiff : public MvuThreeBackendMachine {
protected:
    void SetUp() override
    {
        MvuThreeBackendMachine::SetUp();
        emuSettings.GameFixes = 0;
    }

    // The compared fields that differ. The flag registers a program leaves are left out:
    // microVU writes MAC only for its readers; the readers in the programs compare them.
    static std::vector<std::string> differences(const VuDiffResult& ref, const VuDiffResult& got)
    {
        std::vector<std::string> d;
        for (const std::string& line : vudiff::compare(ref, got))
            if (!mvudiff::leftFlags(line))
                d.push_back(line);
        return d;
    }

    // Every program on the three back ends, each unit, both SSE4.1 modes; check gets the
    // interpreter's, microVU's and superVU's results.
    template <class Make, class Check>
    void onEverySetting(Make&& make, Check&& check)
    {
        mvudiff::onEachUnitAndSse41([&](int vu) {
            const VuDiffProgram p = make(vu);
            const VuDiffResult ref = runOn(p, kInterp);
            const VuDiffResult mvu = runOn(p, mvudiff::kMvuBackend);
            const VuDiffResult svu = runOn(p, vudiff::kSvuBackend);
            ASSERT_FALSE(ref.running);
            check(ref, mvu, svu);
        });
    }
};

// ---- OPMULA then OPMSUB

// The readers of both chains: the six pairs after the producer, MAC through VI14 into VI5-VI10,
// then the status Z and S bits into VI11.
constexpr uint32_t kMacMaskVi = 14;

struct OuterCase {
    const char* what;
    float a[3], b[3];
    bool swapped; // OPMSUB with the operands swapped: the cross product a x b
    uint32_t fd; // OPMSUB's destination (2 or 3: a source)
};

TEST_F(MvuChainDiff, OpmulaThenOpmsub)
{
    const OuterCase cases[] = {
        { "cross product", { 1.0f, 2.0f, 3.0f }, { 4.0f, 5.0f, 6.0f }, true, 4 },
        { "same order: zero", { 1.0f, 2.0f, 3.0f }, { 4.0f, 5.0f, 6.0f }, false, 4 },
        { "signs", { -1.5f, 0.25f, 2.0f }, { 0.5f, -3.0f, 1.25f }, true, 4 },
        { "parallel: zero", { 0.5f, -1.0f, 2.0f }, { 1.0f, -2.0f, 4.0f }, true, 4 },
        { "one zero lane", { 1.0f, 0.0f, 2.0f }, { 3.0f, 0.0f, 6.0f }, true, 4 },
        { "into a source", { 1.0f, -2.0f, 0.75f }, { -0.5f, 3.0f, 1.0f }, true, 2 },
        { "into the other source", { 0.125f, 7.0f, -1.0f }, { 2.0f, 0.5f, -4.0f }, true, 3 },
    };
    for (const OuterCase& c : cases) {
        for (int gap : { 0, 3 }) {
            for (bool wBefore : { false, true }) {
                for (uint32_t mask : { 0xffu, 0xeeu }) {
                    SCOPED_TRACE(std::string(c.what) + ", gap " + std::to_string(gap) + (wBefore ? ", MUL.w before" : "")
                        + ", mask " + std::to_string(mask));
                    auto make = [&](int vu) {
                        // MUL.w leaves a negative w in the MAC flag first where asked.
                        std::vector<VuPair> pairs = { { wBefore ? up(0x2a, 0x1, 8, 7, 9) : kNopUpper, kNopLower },
                            kIdle, kIdle, kIdle, { opmula(2, 3), kNopLower } };
                        for (int k = 0; k < gap; ++k)
                            pairs.push_back(kIdle);
                        pairs.push_back({ c.swapped ? opmsub(c.fd, 3, 2) : opmsub(c.fd, 2, 3), kNopLower });
                        for (uint32_t k = 0; k < 6; ++k)
                            pairs.push_back({ kNopUpper, fmand(5 + k, kMacMaskVi) });
                        pairs.push_back({ kNopUpper, fsand(11, 3) });
                        VuDiffProgram p = hand(vu, pairs);
                        vec(p.vf[2], c.a[0], c.a[1], c.a[2], 9.0f);
                        vec(p.vf[3], c.b[0], c.b[1], c.b[2], -5.0f);
                        vec(p.vf[4], 11.0f, 12.0f, 13.0f, 14.0f);
                        vec(p.vf[7], 1.0f, 1.0f, 1.0f, -2.0f);
                        vec(p.vf[8], 1.0f, 1.0f, 1.0f, 3.0f);
                        vec(p.acc, 21.0f, 22.0f, 23.0f, 24.0f);
                        p.vi[kMacMaskVi] = mask;
                        return p;
                    };
                    onEverySetting(make, [&](const VuDiffResult& ref, const VuDiffResult& mvu, const VuDiffResult& svu) {
                        EXPECT_TRUE(differences(svu, mvu).empty()) << "against superVU" << joined(differences(svu, mvu));
                        // The interpreter keeps the w bits of the MAC flag through OPMULA and
                        // OPMSUB, and folds MUL.w's sign bit kept there into the status S
                        // bit; microVU carries only their xyz bits.
                        std::vector<std::string> d;
                        for (const std::string& line : differences(ref, mvu)) {
                            const int vi = line.rfind("VI", 0) == 0 ? std::atoi(line.c_str() + 2) : 0;
                            const uint32_t apart = ref.vi[vi] ^ mvu.vi[vi];
                            const bool keptW = wBefore
                                && ((vi >= 5 && vi <= 10 && mask == 0xff && (apart & ~0x11u) == 0)
                                    || (vi == 11 && apart == 2));
                            if (!keptW)
                                d.push_back(line);
                        }
                        EXPECT_TRUE(d.empty()) << "against the interpreter" << joined(d);
                        // The result: a x b, 0, or a x a's cancellation; w of fd and ACC kept.
                        const float* a = c.a;
                        const float* b = c.b;
                        const float want[3] = { c.swapped ? a[1] * b[2] - a[2] * b[1] : 0.0f,
                            c.swapped ? a[2] * b[0] - a[0] * b[2] : 0.0f, c.swapped ? a[0] * b[1] - a[1] * b[0] : 0.0f };
                        for (int l = 0; l < 3; ++l)
                            EXPECT_EQ(mvu.vf[c.fd].f[l], want[l]) << "lane " << l;
                        EXPECT_EQ(mvu.vf[c.fd].f[3], c.fd == 4 ? 14.0f : c.fd == 2 ? 9.0f : -5.0f);
                        EXPECT_EQ(mvu.acc.f[3], 24.0f);
                        // The last MAC reader sees OPMSUB: its zero bits are those of the result.
                        uint32_t zeros = 0;
                        for (int l = 0; l < 3; ++l)
                            zeros |= want[l] == 0.0f ? 8u >> l : 0;
                        EXPECT_EQ(mvu.vi[10] & 0x0f & mask, zeros & mask);
                    });
                }
            }
        }
    }
}

// A MAC read before the first MAC value of the run's first block is due sees the value the
// run started with: three pairs after a producer behind four idle pairs, and in the pair a
// branch reaches three cycles after the block's first ADD.
TEST_F(MvuChainDiff, MacReadBeforeTheFirstMacValueIsDue)
{
    const std::vector<VuPair> inBlock = { kIdle, kIdle, kIdle, kIdle, { up(0x2c, 0xe, 3, 2, 12), kNopLower },
        { up(0x2a, 0xe, 2, 3, 13), kNopLower }, { kNopUpper, fmand(5, 14) }, { kNopUpper, fmand(6, 14) },
        { kNopUpper, fmand(7, 14) } };
    const std::vector<VuPair> atTarget = { { up(0x28, 0x8, 3, 2, 1), kNopLower },
        { up(0x28, 0x8, 3, 2, 4), mvuprog::b(6) }, kIdle, kIdle, kIdle, kIdle, kIdle, kIdle,
        { up(0x28, 0xf, 3, 2, 7), fmand(5, 14) }, { kNopUpper, fmand(6, 14) }, { kNopUpper, fmand(7, 14) } };
    for (const auto* pairs : { &inBlock, &atTarget }) {
        SCOPED_TRACE(pairs == &inBlock ? "in the block" : "at the branch target");
        auto make = [&](int vu) {
            VuDiffProgram p = hand(vu, *pairs);
            vec(p.vf[2], -1.0f, 0.5f, 2.0f, 1.0f);
            vec(p.vf[3], -1.0f, 1.0f, 4.0f, 1.0f);
            p.vi[14] = 0xff;
            return p;
        };
        onEverySetting(make, [&](const VuDiffResult& ref, const VuDiffResult& mvu, const VuDiffResult& svu) {
            EXPECT_TRUE(differences(svu, mvu).empty()) << "against superVU" << joined(differences(svu, mvu));
            EXPECT_TRUE(differences(ref, mvu).empty()) << "against the interpreter" << joined(differences(ref, mvu));
            EXPECT_EQ(mvu.vi[5], 0u) << "the MAC flag the run started with";
            EXPECT_NE(mvu.vi[7], 0u);
        });
    }
}

// ---- CLIP chains

// The judgement of one CLIP: +x, -x, +y, -y, +z, -z against |w|.
uint32_t judge(const float* s, float w)
{
    const float m = w < 0 ? -w : w;
    uint32_t bits = 0;
    for (int c = 0; c < 3; ++c)
        bits |= (s[c] > m ? 1u : 0) << (2 * c) | (s[c] < -m ? 1u : 0) << (2 * c + 1);
    return bits;
}

struct ClipInput {
    float s[3], w;
};

TEST_F(MvuChainDiff, ClipChainsReadByTheClipFlagTests)
{
    const ClipInput inputs[] = {
        { { 2.0f, -2.0f, 0.5f }, -1.0f }, // +x -y
        { { 0.25f, 0.5f, -0.75f }, 1.0f }, // inside
        { { -3.0f, 4.0f, 5.0f }, 2.0f }, // -x +y +z
        { { 1.0f, -1.0f, -6.0f }, 1.0f }, // on the bounds: only -z
        { { 8.0f, -8.0f, 8.0f }, -0.5f }, // +x -y +z
    };
    for (uint32_t length = 1; length <= 5; ++length) {
        for (int spacing : { 0, 1, 4 }) {
            SCOPED_TRACE("CLIPs " + std::to_string(length) + ", spacing " + std::to_string(spacing));
            const uint32_t start = 0xa5c3e7;
            uint32_t want = start;
            std::vector<uint32_t> seen; // what a reader four pairs after each CLIP sees
            for (uint32_t k = 0; k < length; ++k) {
                want = (want << 6 | judge(inputs[k].s, inputs[k].w)) & 0xffffff;
                seen.push_back(want);
            }
            // Immediates that hit and miss: FCAND a set bit and a clear one, FCEQ the flag
            // and a neighbour, FCOR the complement and the complement less one bit.
            const uint32_t set = want & (0u - want), clear = ~want & (want + 1) & 0xffffff;
            const uint32_t fcTests[] = { fcand(set), fcand(clear), fceq(want), fceq(want ^ 0x40), fcor(~want & 0xffffff),
                fcor(~want & 0xffffff & ~(clear == 0 ? 1u : clear)) };
            auto make = [&](int vu) {
                std::vector<VuPair> pairs;
                uint32_t readers = 0;
                for (uint32_t k = 0; k < length; ++k) {
                    pairs.push_back({ clip(10 + k, 20 + k), kNopLower });
                    for (int g = 0; g < spacing; ++g)
                        pairs.push_back(g == 3 ? VuPair { kNopUpper, fcget(2 + readers++) } : kIdle);
                }
                pairs.insert(pairs.end(), 3, kIdle);
                for (size_t t = 0; t < std::size(fcTests); ++t) {
                    pairs.push_back({ kNopUpper, fcTests[t] });
                    pairs.push_back({ kNopUpper, mvuprog::iadd(uint32_t(10 + t), 1, 0) }); // VI10+ = VI1
                }
                pairs.push_back({ kNopUpper, fcget(7) });
                VuDiffProgram p = hand(vu, pairs);
                for (uint32_t k = 0; k < length; ++k) {
                    vec(p.vf[10 + k], inputs[k].s[0], inputs[k].s[1], inputs[k].s[2], 3.0f);
                    vec(p.vf[20 + k], 0.5f, -0.5f, 0.25f, inputs[k].w);
                }
                p.clip = start;
                p.vi[1] = 0x7777;
                return p;
            };
            onEverySetting(make, [&](const VuDiffResult& ref, const VuDiffResult& mvu, const VuDiffResult& svu) {
                EXPECT_TRUE(differences(svu, mvu).empty()) << "against superVU" << joined(differences(svu, mvu));
                EXPECT_TRUE(differences(ref, mvu).empty()) << "against the interpreter" << joined(differences(ref, mvu));
                EXPECT_EQ(mvu.vi[kVuRegClip] & 0xffffff, want);
                const uint32_t hitMiss[] = { 1, 0, 1, 0, 1, 0 };
                for (size_t t = 0; t < std::size(fcTests); ++t)
                    EXPECT_EQ(mvu.vi[10 + t], hitMiss[t]) << "test " << t;
                EXPECT_EQ(mvu.vi[7], want & 0xfff);
                if (spacing == 4) {
                    for (uint32_t k = 0; k < length; ++k)
                        EXPECT_EQ(mvu.vi[2 + k], seen[k] & 0xfff) << "after CLIP " << k;
                }
            });
        }
    }
}

} // namespace
