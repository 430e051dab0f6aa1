// Programs run on the micro interpreter, superVU and microVU from one start state, and the
// registers, flags and TPC they leave compared; each program runs twice, so that the second
// run goes through the blocks and links the first one compiled.
#pragma once

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mvu_machine.h"
#include "settings/settings.h"
#include "supervu/code_run.h"
#include "supervu/supervu.h"

enum class MvuBackend { Interpreter, SuperVu, MicroVu };

struct MvuSnapshot {
    VuVector vf[32];
    uint32_t vi[16];
    uint32_t status, mac, clip, tpc, i, q, vpu;
};

// The state a program starts from.
struct MvuStart {
    VuVector vf[32];
    uint32_t vi[16];
    uint32_t status, mac, clip;
};

// The microVU machine with superVU allocated beside it, and the choice of the back end both
// units' providers run.
class MvuThreeBackendMachine : public MvuMachine {
public:
    void reserveBeforeMicroVu() override
    {
        try {
            for (int vu = 0; vu < 2; ++vu)
                SuperVUAlloc(vu);
        } catch (const Exception::BaseException& ex) {
            FAIL() << "superVU did not start: " << ex.message;
        }
    }
    void TearDown() override
    {
        SuperVUFree(-1);
        MvuMachine::TearDown();
    }

    static void select(MvuBackend b)
    {
        uint32_t& o = emuSettings.Options;
        o &= ~(optVu0Rec | optVu1Rec | optVu0MicroVU | optVu1MicroVU);
        if (b != MvuBackend::Interpreter)
            o |= optVu0Rec | optVu1Rec;
        if (b == MvuBackend::MicroVu)
            o |= optVu0MicroVU | optVu1MicroVU;
        vuSelectMicroProviders();
    }

    // Starts the unit at start and runs its slices until it stops (bounded).
    static void runToEnd(int vu, uint32_t start)
    {
        const uint32_t saved = _mm_getcsr();
        if (vu == 0) {
            vu0ExecMicro(start);
            for (int n = 0; n < 1000 && (vpuStat & 1) != 0; ++n)
                vu0ActiveProvider.runSlice();
        } else {
            vu1ExecMicro(start);
            for (int n = 0; n < 100000 && (vpuStat & 0x100) != 0; ++n)
                vu1ActiveProvider.runSlice();
        }
        _mm_setcsr(saved);
    }
};

class MvuCompileMachine : public MvuThreeBackendMachine {
public:
    // The status bits expectSame compares; each test starts with all twelve.
    static inline uint32_t statusCompared = 0xfff;
    void SetUp() override
    {
        MvuThreeBackendMachine::SetUp();
        statusCompared = 0xfff;
    }

    static MvuStart randomStart(std::mt19937& rng)
    {
        MvuStart s {};
        for (int n = 1; n < 32; ++n)
            for (int l = 0; l < 4; ++l)
                s.vf[n].f[l] = float(int(rng() % 2001) - 1000) / 4.0f;
        s.vf[0].f[3] = 1.0f;
        for (int n = 1; n < 16; ++n)
            s.vi[n] = rng() & 0xffff;
        s.status = rng() & 0xfff;
        s.mac = rng() & 0xffff;
        s.clip = rng() & 0xffffff;
        return s;
    }

    static void load(int vu, const MvuStart& s)
    {
        VuUnitState& u = unit(vu);
        // Nothing in flight from an earlier run.
        vuClearRunState(u);
        std::memcpy(u.vf, s.vf, sizeof s.vf);
        for (int n = 0; n < 16; ++n)
            u.vi[n].u = s.vi[n];
        u.vi[kVuRegStatus].u = u.statusFlag = s.status;
        u.vi[kVuRegMac].u = u.macFlag = s.mac;
        u.vi[kVuRegClip].u = u.clipFlag = s.clip;
        u.vi[kVuRegI].u = 0x3f800000;
        u.vi[kVuRegQ].u = 0x40000000;
        u.vi[kVuRegP].u = 0x40400000;
        vpuStat = 0;
        hwReg(kHwVif0Regs) = 0;
        hwReg(kHwVif1Stat) = 0;
    }

    static MvuSnapshot snap(int vu)
    {
        VuUnitState& u = unit(vu);
        MvuSnapshot s {};
        std::memcpy(s.vf, u.vf, sizeof s.vf);
        for (int n = 0; n < 16; ++n)
            s.vi[n] = u.vi[n].u & 0xffff;
        s.status = u.vi[kVuRegStatus].u & 0xfff;
        s.mac = u.vi[kVuRegMac].u & 0xffff;
        s.clip = u.vi[kVuRegClip].u & 0xffffff;
        s.tpc = u.vi[kVuRegTpc].u;
        s.i = u.vi[kVuRegI].u;
        s.q = u.vi[kVuRegQ].u;
        s.vpu = vpuStat & (vu == 0 ? 1u : 0x100u);
        return s;
    }

    // The interpreter steps a program to its end, at most steps pairs; false when it runs on.
    static bool interpreterEnds(
        int vu, const std::vector<VuPair>& prog, uint32_t start, const MvuStart& s, int steps)
    {
        select(MvuBackend::Interpreter);
        upload(vu, prog);
        load(vu, s);
        VuUnitState& u = unit(vu);
        const uint32_t busy = vu == 0 ? 1u : 0x100u;
        vpuStat |= busy;
        u.vi[kVuRegTpc].u = start;
        const VuCpuProvider& p = vu == 0 ? vu0ActiveProvider : vu1ActiveProvider;
        const uint32_t saved = _mm_getcsr();
        for (int n = 0; n < steps && (vpuStat & busy) != 0; ++n)
            p.stepOnce();
        _mm_setcsr(saved);
        const bool ended = (vpuStat & busy) == 0;
        vpuStat = 0;
        return ended;
    }

    static void upload(int vu, const std::vector<VuPair>& prog)
    {
        VuUnitState& u = unit(vu);
        // Past the program every pair ends it.
        for (uint32_t at = 0; at < memSize(vu); at += 8)
            program(u, { { vuenc::kNopUpper | vuenc::kE, vuenc::kNopLower } }, at);
        for (size_t k = 0; k < prog.size(); ++k)
            program(u, { prog[k] }, uint32_t(k * 8) & (memSize(vu) - 8));
    }

    // Two runs of the program from the same start state; micro memory is uploaded through the
    // provider's invalidate path before the first.
    static std::vector<MvuSnapshot> play(
        MvuBackend b, int vu, const std::vector<VuPair>& prog, uint32_t start, const MvuStart& s)
    {
        select(b);
        upload(vu, prog);
        const VuCpuProvider& provider = vu == 0 ? vu0ActiveProvider : vu1ActiveProvider;
        provider.invalidateRange(0, memSize(vu));
        std::vector<MvuSnapshot> out;
        for (int r = 0; r < 2; ++r) {
            load(vu, s);
            runToEnd(vu, start);
            out.push_back(snap(vu));
        }
        return out;
    }

    static void expectSame(const MvuSnapshot& a, const MvuSnapshot& b, const char* what)
    {
        SCOPED_TRACE(what);
        for (int n = 0; n < 32; ++n)
            for (int l = 0; l < 4; ++l)
                EXPECT_EQ(a.vf[n].u[l], b.vf[n].u[l]) << "VF" << n << " lane " << l;
        for (int n = 0; n < 16; ++n)
            EXPECT_EQ(a.vi[n], b.vi[n]) << "VI" << n;
        EXPECT_EQ(a.status & statusCompared, b.status & statusCompared) << "status";
        EXPECT_EQ(a.mac, b.mac) << "MAC";
        EXPECT_EQ(a.clip, b.clip) << "clip";
        EXPECT_EQ(a.tpc, b.tpc) << "TPC";
        EXPECT_EQ(a.i, b.i) << "I";
        EXPECT_EQ(a.q, b.q) << "Q";
        EXPECT_EQ(a.vpu, b.vpu) << "busy";
    }

    // microVU against the interpreter (and superVU when asked), both runs, both SSE4.1 modes.
    void expectLikeInterpreter(
        int vu, const std::vector<VuPair>& prog, uint32_t start, const MvuStart& s, bool alsoSuperVu = true)
    {
        for (bool withSse41 : { false, true }) {
            if (withSse41 && !hostHasSse41())
                continue;
            Sse41Override sse(withSse41);
            SCOPED_TRACE(withSse41 ? "SSE4.1" : "no SSE4.1");
            const auto interp = play(MvuBackend::Interpreter, vu, prog, start, s);
            const auto mvuRuns = play(MvuBackend::MicroVu, vu, prog, start, s);
            ASSERT_EQ(interp[0].vpu, 0u) << "the program did not end on the interpreter";
            for (size_t r = 0; r < 2; ++r) {
                SCOPED_TRACE(r == 0 ? "first run" : "second run");
                expectSame(mvuRuns[r], interp[r], "microVU against the interpreter");
            }
            if (alsoSuperVu) {
                const auto svu = play(MvuBackend::SuperVu, vu, prog, start, s);
                expectSame(mvuRuns[0], svu[0], "microVU against superVU");
            }
        }
    }
};
