// Flag chains on the micro interpreter, microVU and superVU, each unit, without and with
// SSE4.1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mvu_compile_harness.h"
#include "mvu_prog_builder.h"
#include "supervu/supervu.h"
#include "supervu/vu_diff.h"

using namespace vuenc;

namespace {

using vudiff::unit;

void interpRun(int vu, uint32_t start)
{
    MvuThreeBackendMachine::select(MvuBackend::Interpreter);
    vudiff::interpRun(vu, start);
}
constexpr VuDiffBackend kInterp { "interpreter", vudiff::interpPrepare, interpRun };

void mvuPrepare(int vu) { microVUResetState(vu); }
void mvuRun(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    for (int n = 0; n < 20000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n)
        microVURunProgram(u.vi[kVuRegTpc].u, vu == 0 ? 768 : 3000000, vu);
}
constexpr VuDiffBackend kMvu { "microVU", mvuPrepare, mvuRun };

void svuPrepare(int vu) { SuperVUClearAll(vu); }
void svuRun(int vu, uint32_t start)
{
    unit(vu).vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    for (int n = 0; n < 20000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n)
        SuperVUExecuteProgram(unit(vu).vi[kVuRegTpc].u & (svuMicroSize[vu] - 1), vu);
}
constexpr VuDiffBackend kSvu { "superVU", svuPrepare, svuRun };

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

VuDiffProgram hand(int vu, std::vector<VuPair> pairs)
{
    VuDiffProgram p;
    p.vu = vu;
    p.pairs = std::move(pairs);
    for (int k = 0; k < 4; ++k)
        p.pairs.push_back(kIdle);
    p.pairs.push_back({ kNopUpper | kE, kNopLower });
    p.pairs.push_back(kIdle);
    p.vf[0].f[3] = 1.0f;
    p.r = 0x3f800000;
    p.data.assign(vudiff::dataSize(vu), 0);
    return p;
}

void vec(VuVector& v, float x, float y, float z, float w)
{
    const float c[4] = { x, y, z, w };
    std::memcpy(v.f, c, 16);
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (size_t k = 0; k < lines.size() && k < 12; ++k)
        s += "\n  " + lines[k];
    return s;
}

class MvuChainDiff : public MvuThreeBackendMachine {
protected:
    void SetUp() override
    {
        MvuThreeBackendMachine::SetUp();
        emuSettings.GameFixes = 0;
    }

    // One program on a back end; VU0's stores into the VU1 register window are undone after.
    static VuDiffResult runOn(const VuDiffProgram& prog, const VuDiffBackend& b)
    {
        uint8_t window[0x400];
        std::memcpy(window, vu1State, sizeof window);
        VuDiffResult r = vudiff::runProgram(prog, b);
        std::memcpy(reinterpret_cast<uint8_t*>(vu1State), window, sizeof window);
        return r;
    }

    // The compared fields that differ. The flag registers a program leaves are left out:
    // microVU writes MAC only for its readers; the readers in the programs compare them.
    static std::vector<std::string> differences(const VuDiffResult& ref, const VuDiffResult& got)
    {
        std::vector<std::string> d;
        for (const std::string& line : vudiff::compare(ref, got))
            if (line.rfind("MAC 0-7", 0) != 0 && line.rfind("status 0-1", 0) != 0)
                d.push_back(line);
        return d;
    }

    // Every program on the three back ends, each unit, both SSE4.1 modes; check gets the
    // interpreter's, microVU's and superVU's results.
    template <class Make, class Check>
    void onEverySetting(Make&& make, Check&& check)
    {
        for (bool sse41 : { false, true }) {
            if (sse41 && !hostHasSse41())
                continue;
            Sse41Override sse(sse41);
            for (int vu = 0; vu < 2; ++vu) {
                SCOPED_TRACE(std::string(sse41 ? "SSE4.1" : "no SSE4.1") + " on VU" + std::to_string(vu));
                const VuDiffProgram p = make(vu);
                const VuDiffResult ref = runOn(p, kInterp);
                const VuDiffResult mvu = runOn(p, kMvu);
                const VuDiffResult svu = runOn(p, kSvu);
                ASSERT_FALSE(ref.running);
                check(ref, mvu, svu);
            }
        }
    }
};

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

} // namespace
