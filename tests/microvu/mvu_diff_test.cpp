// microVU as a third back end beside the micro interpreter and superVU: the same programs
// from the same state through each unit's active provider, micro memory re-uploaded
// through the provider's invalidate path between runs, and every compared field equal.
#include <cstring>
#include <random>
#include <vector>

#include "mvu_compile_harness.h"
#include "settings/settings.h"
#include "supervu/code_run.h"
#include "supervu/supervu.h"

using namespace vuenc;

namespace {

struct Snapshot {
    VuVector vf[32];
    uint32_t vi[16];
    VuVector acc;
    uint32_t status45, clip, r, i, q, p, tpc, vpu, vifBusy;
    std::vector<uint8_t> data;
};

// One upload: pairs written from byte address at, then a run from start.
struct Upload {
    uint32_t at;
    std::vector<VuPair> pairs;
    uint32_t start;
};

class MvuDiff : public MvuThreeBackendMachine {
protected:
    static Snapshot snap(int vu)
    {
        VuUnitState& u = unit(vu);
        Snapshot s;
        std::memcpy(s.vf, u.vf, sizeof s.vf);
        for (int n = 0; n < 16; ++n)
            s.vi[n] = u.vi[n].u & 0xffff;
        s.acc = u.acc;
        s.status45 = u.vi[kVuRegStatus].u & 0x30;
        s.clip = u.vi[kVuRegClip].u;
        s.r = u.vi[kVuRegR].u;
        s.i = u.vi[kVuRegI].u;
        s.q = u.vi[kVuRegQ].u;
        s.p = vu == 1 ? u.vi[kVuRegP].u : 0;
        s.tpc = u.vi[kVuRegTpc].u;
        s.vpu = vpuStat;
        s.vifBusy = (vu == 0 ? vif0Stat() : vif1Stat()) & 4;
        s.data.assign(u.dataMem, u.dataMem + memSize(vu));
        return s;
    }

    // The whole sequence on one back end from the saved state; one snapshot per run.
    std::vector<Snapshot> play(MvuBackend b, int vu, const std::vector<uint8_t>& micro, const Snapshot& start,
        const std::vector<Upload>& uploads)
    {
        VuUnitState& u = unit(vu);
        std::memcpy(u.microMem, micro.data(), micro.size());
        std::memcpy(u.vf, start.vf, sizeof start.vf);
        for (int n = 0; n < 16; ++n)
            u.vi[n].u = start.vi[n];
        u.acc = start.acc;
        // The flag registers and the interpreter's current flags agree, as after any run.
        u.vi[kVuRegStatus].u = u.statusFlag = start.status45;
        u.vi[kVuRegMac].u = u.macFlag = 0;
        u.vi[kVuRegClip].u = u.clipFlag = start.clip;
        u.vi[kVuRegR].u = start.r;
        u.vi[kVuRegI].u = start.i;
        u.vi[kVuRegQ].u = start.q;
        u.vi[kVuRegP].u = start.p;
        std::memcpy(u.dataMem, start.data.data(), start.data.size());
        vpuStat = 0;
        select(b);
        const VuCpuProvider& provider = vu == 0 ? vu0ActiveProvider : vu1ActiveProvider;
        std::vector<Snapshot> out;
        for (const Upload& up : uploads) {
            if (!up.pairs.empty()) {
                program(u, {}, 0);
                for (size_t k = 0; k < up.pairs.size(); ++k)
                    program(u, {up.pairs[k]}, (up.at + uint32_t(k) * 8) & (memSize(vu) - 8));
                provider.invalidateRange(up.at, uint32_t(up.pairs.size() * 8));
            }
            runToEnd(vu, up.start);
            out.push_back(snap(vu));
        }
        return out;
    }

    static void expectSame(const Snapshot& a, const Snapshot& b, const char* what)
    {
        SCOPED_TRACE(what);
        for (int n = 0; n < 32; ++n)
            for (int l = 0; l < 4; ++l)
                EXPECT_EQ(a.vf[n].u[l], b.vf[n].u[l]) << "VF" << n << " lane " << l;
        for (int n = 0; n < 16; ++n)
            EXPECT_EQ(a.vi[n], b.vi[n]) << "VI" << n;
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(a.acc.u[l], b.acc.u[l]) << "ACC lane " << l;
        EXPECT_EQ(a.status45, b.status45);
        EXPECT_EQ(a.clip, b.clip);
        EXPECT_EQ(a.r, b.r);
        EXPECT_EQ(a.i, b.i);
        EXPECT_EQ(a.q, b.q);
        EXPECT_EQ(a.p, b.p);
        EXPECT_EQ(a.tpc, b.tpc);
        EXPECT_EQ(a.vpu, b.vpu);
        EXPECT_EQ(a.vifBusy, b.vifBusy);
        EXPECT_TRUE(a.data == b.data) << "data memory differs";
    }
};

// A stream of NOP pairs with I-bit and M-bit pairs sprinkled in and E bits at random pairs
// no closer than three pairs apart; the run starts at a random pair before the first E bit
// it meets, and that E bit's delay slot is never the last pair.
struct StreamMaker {
    std::mt19937 rng;
    int vu;
    uint32_t pairs() const { return vu == 0 ? 0x200 : 0x800; }

    VuPair randomPair()
    {
        switch (rng() % 6) {
        case 0: return {kNopUpper | kI, 0x3f800000u + (rng() & 0xfffff)};
        case 1: return {kNopUpper | kM, kNopLower};
        default: return {kNopUpper, kNopLower};
        }
    }
    // The whole memory, and a start pair whose program ends within reach.
    std::vector<VuPair> memory(uint32_t& start)
    {
        std::vector<VuPair> m(pairs());
        for (VuPair& p : m)
            p = randomPair();
        start = uint32_t(rng() % (pairs() - 40));
        const uint32_t e = start + uint32_t(rng() % 32);
        m[e].upper |= kE;
        // Further E bits elsewhere, away from the one that ends this run.
        for (int k = 0; k < 3; ++k) {
            const uint32_t other = uint32_t(rng() % (pairs() - 2));
            if (other + 3 < start || other > e + 3)
                m[other].upper |= kE;
        }
        return m;
    }
};

TEST_F(MvuDiff, NopStreamsWithEBitsMatchTheInterpreterAndSuperVu)
{
    // Seeds kept: each names the streams, start pairs, re-uploads and start state of a case.
    const bool sse41[] = {false, true};
    for (bool withSse41 : sse41) {
        if (withSse41 && !hostHasSse41())
            continue;
        Sse41Override sse(withSse41);
        for (uint32_t seed = 1; seed <= 24; ++seed) {
            const int vu = int(seed & 1);
            SCOPED_TRACE(seed);
            SCOPED_TRACE(withSse41 ? "SSE4.1" : "no SSE4.1");
            StreamMaker maker {std::mt19937(seed * 7919u + (withSse41 ? 1 : 0)), vu};
            uint32_t startPair = 0;
            const std::vector<VuPair> mem = maker.memory(startPair);
            std::vector<uint8_t> micro(memSize(vu));
            for (size_t k = 0; k < mem.size(); ++k) {
                std::memcpy(&micro[k * 8], &mem[k].lower, 4);
                std::memcpy(&micro[k * 8 + 4], &mem[k].upper, 4);
            }
            // The first run as uploaded; the stretch it ran rewritten and run from the same
            // start; a stretch elsewhere rewritten around a new start; the first program's
            // bytes back again.
            std::vector<Upload> uploads;
            uploads.push_back({0, {}, startPair * 8});
            for (int k = 0; k < 2; ++k) {
                uint32_t s2 = 0;
                std::vector<VuPair> fresh = maker.memory(s2);
                if (k == 0) {
                    // The same start, its E bit elsewhere.
                    for (uint32_t p = 0; p < 40; ++p)
                        fresh[std::min<size_t>(startPair + p, fresh.size() - 1)].upper &= ~kE;
                    fresh[startPair + 1 + (seed % 30)].upper |= kE;
                    s2 = startPair;
                }
                const uint32_t from = s2 < 8 ? 0 : s2 - 8;
                std::vector<VuPair> stretch(fresh.begin() + from, fresh.begin() + std::min<size_t>(fresh.size(), s2 + 40));
                uploads.push_back({from * 8, stretch, s2 * 8});
            }
            std::vector<VuPair> back(mem.begin(), mem.end());
            uploads.push_back({0, back, startPair * 8});

            std::mt19937 rng(seed);
            Snapshot start {};
            for (int n = 1; n < 32; ++n)
                for (int l = 0; l < 4; ++l)
                    start.vf[n].f[l] = float(int(rng() % 2001) - 1000) / 8.0f;
            for (int n = 1; n < 16; ++n)
                start.vi[n] = rng() & 0xffff;
            start.status45 = rng() & 0xfff;
            start.clip = rng() & 0xffffff;
            start.r = 0x3f800000u | (rng() & 0x7fffff);
            start.i = rng();
            start.q = 0x40000000u | (rng() & 0x7fffff);
            start.p = 0x40400000u | (rng() & 0x7fffff);
            start.data.resize(memSize(vu));
            for (uint8_t& b : start.data)
                b = uint8_t(rng());

            const auto interp = play(MvuBackend::Interpreter, vu, micro, start, uploads);
            const auto svu = play(MvuBackend::SuperVu, vu, micro, start, uploads);
            const auto mvuRuns = play(MvuBackend::MicroVu, vu, micro, start, uploads);
            for (size_t r = 0; r < uploads.size(); ++r) {
                SCOPED_TRACE(r);
                EXPECT_EQ(interp[r].vpu & (vu == 0 ? 1u : 0x100u), 0u) << "the program did not end";
                expectSame(mvuRuns[r], interp[r], "microVU against the interpreter");
                expectSame(mvuRuns[r], svu[r], "microVU against superVU");
            }
        }
    }
}

} // namespace
