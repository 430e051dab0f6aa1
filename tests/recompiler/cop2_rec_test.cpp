// COP2 inside EE blocks: seeded streams of transfers, BC2 branches, micro-program calls and
// the lower-type macro instructions against the COP2 interpreter, and hand tables of what
// only the recompiled code defines (FBRST's order, CMSAR1 while VU1 runs, the run slice of a
// constant CTC2, the divider's status, the mended transfers).
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec_cop2.h"
#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "support/log_capture.h"
#include "vu/cop2.h"
#include "vu/vumicro.h"
#include "x86emit/output.h"

using namespace recdiff;

namespace {

// COP2 words as the EE sees them.
constexpr uint32_t kCop2 = 18u << 26;
constexpr uint32_t xfer(uint32_t rs, uint32_t rt, uint32_t fs, uint32_t interlock = 0)
{
    return kCop2 | rs << 21 | rt << 16 | fs << 11 | interlock;
}
constexpr uint32_t qmfc2(uint32_t rt, uint32_t fs, uint32_t i = 0) { return xfer(1, rt, fs, i); }
constexpr uint32_t cfc2(uint32_t rt, uint32_t fs, uint32_t i = 0) { return xfer(2, rt, fs, i); }
constexpr uint32_t qmtc2(uint32_t rt, uint32_t fs, uint32_t i = 0) { return xfer(5, rt, fs, i); }
constexpr uint32_t ctc2(uint32_t rt, uint32_t fs, uint32_t i = 0) { return xfer(6, rt, fs, i); }
constexpr uint32_t bc2(uint32_t cond, int32_t off) { return kCop2 | 8u << 21 | cond << 16 | (uint32_t(off) & 0xffff); }
constexpr uint32_t sp1(uint32_t funct, uint32_t dest, uint32_t ft, uint32_t fs, uint32_t fd)
{
    return kCop2 | 1u << 25 | dest << 21 | ft << 16 | fs << 11 | (fd & 31) << 6 | funct;
}
constexpr uint32_t sp2(uint32_t index, uint32_t dest, uint32_t ft, uint32_t fs)
{
    return kCop2 | 1u << 25 | dest << 21 | ft << 16 | fs << 11 | (index >> 2) << 6 | 0x3c | (index & 3);
}
constexpr uint32_t vcallms(uint32_t imm) { return kCop2 | 1u << 25 | (imm & 0x7fff) << 6 | 0x38; }
constexpr uint32_t kVcallmsr = kCop2 | 1u << 25 | 0x39;
constexpr uint32_t dsra32(uint32_t rd, uint32_t rt, uint32_t sa) { return r5900::special(0, rt, rd, sa, 63); }

enum Sp2 : uint32_t {
    kMove = 0x30, kMr32 = 0x31, kLqi = 0x34, kSqi = 0x35, kLqd = 0x36, kSqd = 0x37, kDiv = 0x38,
    kSqrt = 0x39, kRsqrt = 0x3a, kWaitq = 0x3b, kMtir = 0x3c, kMfir = 0x3d, kIlwr = 0x3e, kIswr = 0x3f,
    kRnext = 0x40, kRget = 0x41, kRinit = 0x42, kRxor = 0x43, kNop = 0x2f, kAbs = 0x1d, kFtoi0 = 0x14,
};

// VU0's part of a run's start and end.
struct VuImage {
    VuVector vf[32];
    uint32_t vi[32];
    VuVector acc;
    std::vector<uint8_t> mem;
};

void vuSetup()
{
    static bool done = false;
    if (!done) {
        vuMicroMemInit();
        done = true;
    }
    vu0State.maxDataAddr = 0x47fc;
    vu0State.maxMicroAddr = 0xffc;
    vu1State->maxDataAddr = vu1State->maxMicroAddr = 0x3ffc;
    // A VU0 program of three pairs that ends at once and touches nothing.
    for (uint32_t pc = 0; pc < 0x40; pc += 8) {
        const uint32_t lower = 0x8000033c, upper = 0x2ff | (pc == 8 ? 0x40000000u : 0);
        std::memcpy(vu0State.microMem + pc, &lower, 4);
        std::memcpy(vu0State.microMem + pc + 4, &upper, 4);
    }
}

void loadVu(const VuImage& v)
{
    vuSetup();
    std::memcpy(vu0State.vf, v.vf, sizeof v.vf);
    for (int r = 0; r < 32; ++r) {
        std::memset(&vu0State.vi[r], 0, sizeof vu0State.vi[r]);
        vu0State.vi[r].u = v.vi[r];
    }
    vu0State.acc = v.acc;
    vu0State.statusFlag = v.vi[kVuRegStatus];
    vu0State.macFlag = v.vi[kVuRegMac];
    vu0State.clipFlag = v.vi[kVuRegClip];
    vu0State.q.u = v.vi[kVuRegQ];
    vu0State.p.u = v.vi[kVuRegP];
    vu0State.runFlags = 0;
    vu0State.branchCountdown = vu0State.endCountdown = 0;
    std::memcpy(vu0State.dataMem, v.mem.data(), kVu0MemSize);
}

VuImage captureVu()
{
    vu0CompleteProgram();
    VuImage v;
    std::memcpy(v.vf, vu0State.vf, sizeof v.vf);
    for (int r = 0; r < 32; ++r)
        v.vi[r] = vu0State.vi[r].u;
    v.acc = vu0State.acc;
    v.mem.assign(vu0State.dataMem, vu0State.dataMem + kVu0MemSize);
    return v;
}

std::string vuDifference(const VuImage& a, const VuImage& b)
{
    char buf[160];
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 4; ++c)
            if (a.vf[r].u[c] != b.vf[r].u[c]) {
                snprintf(buf, sizeof buf, "VF%d lane %d: %08x vs %08x", r, c, a.vf[r].u[c], b.vf[r].u[c]);
                return buf;
            }
    for (int r = 0; r < 32; ++r)
        if (a.vi[r] != b.vi[r]) {
            snprintf(buf, sizeof buf, "VI%d: %08x vs %08x", r, a.vi[r], b.vi[r]);
            return buf;
        }
    if (std::memcmp(&a.acc, &b.acc, 16) != 0)
        return "ACC";
    for (size_t i = 0; i < a.mem.size(); ++i)
        if (a.mem[i] != b.mem[i]) {
            snprintf(buf, sizeof buf, "VU0 memory at %04zx: %02x vs %02x", i, a.mem[i], b.mem[i]);
            return buf;
        }
    return {};
}

struct Cop2Run {
    RunResult ee;
    VuImage vu;
};

Cop2Run runWithVu(const StartState& s, const VuImage& v, bool recompiled)
{
    machineSetup();
    loadVu(v);
    Cop2Run r;
    r.ee = runOn(s, recompiled);
    r.vu = captureVu();
    return r;
}

std::string compareCop2(const StartState& s, const VuImage& v)
{
    const Cop2Run a = runWithVu(s, v, false);
    const Cop2Run b = runWithVu(s, v, true);
    if (!a.ee.finished)
        return "the interpreted run did not reach the end";
    std::string d = firstDifference(a.ee, b.ee);
    if (d.empty())
        d = vuDifference(a.vu, b.vu);
    return d;
}

// --- The streams ---------------------------------------------------------------------------
//
// VF1-8 hold positive normal floats (the divider's operands, QMTC2 from r1-r6, loads through
// VI1-2 from the float half of memory); VF9-15 take anything. VI1-2 address the float half
// (quadwords 0x00-0x7F), VI3-4 the integer half (0x80-0xFF); VI5-12 are free. CTC2 writes
// small values from r13-15 only.

uint32_t positiveFloat(std::mt19937& rng)
{
    return (100 + rng() % 55) << 23 | (rng() & 0x7fffff);
}

class Cop2Gen {
public:
    explicit Cop2Gen(uint32_t seed)
        : rng_(seed)
    {
    }

    void build(int length, StartState& s, VuImage& v)
    {
        for (int r = 1; r < 32; ++r)
            for (int w = 0; w < 4; ++w)
                s.gpr[r].UL[w] = r <= 6 ? positiveFloat(rng_) : uint32_t(rng_());
        for (int r = 13; r <= 15; ++r)
            s.gpr[r].UD[0] = rng_() % 0x40;
        s.gpr[20].SD[0] = int32_t(kDataBase);
        s.checkEvery = 1 + rng_() % 200;
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 4; ++c)
                v.vf[r].u[c] = r <= 8 ? positiveFloat(rng_) : uint32_t(rng_());
        v.vf[0] = {};
        v.vf[0].f[3] = 1.0f;
        for (uint32_t& x : v.vi)
            x = 0;
        v.vi[1] = 0x30 + rng_() % 0x20;
        v.vi[2] = 0x30 + rng_() % 0x20;
        v.vi[3] = 0xa0 + rng_() % 0x20;
        v.vi[4] = 0xa0 + rng_() % 0x20;
        for (int r = 5; r <= 12; ++r)
            v.vi[r] = rng_() & 0xffff;
        v.vi[kVuRegMac] = rng_() & 0xffff;
        v.vi[kVuRegClip] = rng_() & 0xffffff;
        v.vi[kVuRegR] = 0x3f800000 | (rng_() & 0x7fffff);
        v.vi[kVuRegI] = rng_();
        v.vi[kVuRegQ] = positiveFloat(rng_);
        v.vi[kVuRegP] = positiveFloat(rng_);
        v.vi[kVuRegVpuStat] = (rng_() & 1) != 0 ? 0x100 : 0;
        for (int c = 0; c < 4; ++c)
            v.acc.u[c] = positiveFloat(rng_);
        v.mem.resize(kVu0MemSize);
        for (uint32_t i = 0; i < kVu0MemSize; i += 4) {
            const uint32_t x = i < 0x800 ? positiveFloat(rng_) : uint32_t(rng_());
            std::memcpy(&v.mem[i], &x, 4);
        }
        while (int(code_.size()) < length)
            item();
        s.code = code_;
        s.stopPc = kCodeBase + 4u * uint32_t(s.code.size());
        s.code.push_back(r5900::kStopLoop);
        s.code.push_back(r5900::NOP);
    }

private:
    uint32_t pick(uint32_t lo, uint32_t hi) { return lo + rng_() % (hi - lo + 1); }
    uint32_t anyVf() { return pick(0, 15); }
    uint32_t poolVf() { return pick(1, 8); }
    uint32_t otherVf() { return pick(9, 15); }
    uint32_t freeVi() { return (rng_() & 15) == 0 ? 0 : pick(5, 12); }
    uint32_t anyVi() { return pick(0, 12); }
    uint32_t dest() { return pick(1, 15); }
    uint32_t interlock() { return (rng_() & 3) == 0 ? 1 : 0; }
    uint32_t outGpr() { return (rng_() & 7) == 0 ? 0 : pick(7, 12); }

    void add(uint32_t w) { code_.push_back(w); }

    // One instruction that may sit in a delay slot.
    void plain()
    {
        switch (rng_() % 22) {
        case 0: {
            const bool pool = (rng_() & 1) != 0;
            add(qmtc2(pool ? pick(1, 6) : pick(7, 15), pool ? poolVf() : otherVf(), interlock()));
            break;
        }
        case 1:
            add(qmfc2(outGpr(), anyVf(), interlock()));
            break;
        case 2: {
            static const uint32_t regs[] = { 0, 1, 5, 9, 12, 15, 16, 17, 18, 20, 21, 22, 23, 27, 28 };
            add(cfc2(outGpr(), regs[rng_() % 15], interlock()));
            break;
        }
        case 3: {
            static const uint32_t regs[] = { 0, 5, 8, 11, 12, 17, 18, 20, 21, 22, 23, 26, 29 };
            add(ctc2(pick(13, 15), regs[rng_() % 13], interlock()));
            break;
        }
        case 4:
            add(sp1(0x30 + pick(0, 1), 0, anyVi(), anyVi(), freeVi()));
            break;
        case 5:
            add(sp1((rng_() & 1) != 0 ? 0x34 : 0x35, 0, anyVi(), anyVi(), freeVi()));
            break;
        case 6:
            add(sp1(0x32, 0, freeVi(), anyVi(), rng_() & 31));
            break;
        case 7: {
            const bool pool = (rng_() & 1) != 0;
            add(sp2((rng_() & 1) != 0 ? kMove : kMr32, dest(), pool ? poolVf() : otherVf(), pool ? poolVf() : anyVf()));
            break;
        }
        case 8: { // float half: loads into the pool, stores from it
            const uint32_t op = pick(0, 3);
            const uint32_t base = pick(1, 2);
            if (op == 0 || op == 2)
                add(sp2(op == 0 ? kLqi : kLqd, dest(), (rng_() & 7) == 0 ? 0 : poolVf(), base));
            else
                add(sp2(op == 1 ? kSqi : kSqd, dest(), base, (rng_() & 7) == 0 ? 0 : poolVf()));
            break;
        }
        case 9: { // integer half
            const uint32_t op = pick(0, 3);
            const uint32_t base = pick(3, 4);
            if (op == 0 || op == 2)
                add(sp2(op == 0 ? kLqi : kLqd, dest(), otherVf(), base));
            else
                add(sp2(op == 1 ? kSqi : kSqd, dest(), base, anyVf()));
            break;
        }
        case 10:
            add(sp2(kDiv, pick(0, 3) | pick(0, 3) << 2, poolVf(), poolVf()));
            break;
        case 11:
            add(sp2((rng_() & 1) != 0 ? kSqrt : kRsqrt, pick(0, 3) | pick(0, 3) << 2, poolVf(), poolVf()));
            break;
        case 12:
            add(sp2(kMtir, pick(0, 3), freeVi(), anyVf()));
            break;
        case 13:
            add(sp2(kMfir, dest(), otherVf(), anyVi()));
            break;
        case 14:
            add(sp2(kIlwr, 8u >> pick(0, 3), freeVi(), pick(1, 4)));
            break;
        case 15:
            add(sp2(kIswr, dest(), anyVi(), pick(3, 4)));
            break;
        case 16:
            add(sp2((rng_() & 1) != 0 ? kRinit : kRxor, pick(0, 3), 0, anyVf()));
            break;
        case 17:
            if ((rng_() & 1) != 0)
                add(sp2(kRnext, dest(), pick(1, 15), 0));
            else
                add(sp2(kRget, dest(), otherVf(), 0));
            break;
        case 18:
            add(sp2((rng_() & 1) != 0 ? kNop : kWaitq, 0, 0, 0));
            break;
        case 19: // upper-type stand-ins that leave the flags alone
            add(sp2((rng_() & 1) != 0 ? kAbs : kFtoi0, dest(), otherVf(), anyVf()));
            break;
        case 20:
            add(r5900::ori(pick(13, 15), 0, rng_() % 0x40));
            break;
        default:
            add(dsra32(pick(16, 19), pick(7, 12), 0));
            break;
        }
    }

    void item()
    {
        const uint32_t k = rng_() % 40;
        if (k == 0) {
            add((rng_() & 1) != 0 ? vcallms(0) : kVcallmsr);
        } else if (k <= 2) {
            const uint32_t skip = pick(1, 3);
            add(bc2(pick(0, 3), int32_t(skip)));
            plain();
            for (uint32_t i = 0; i < skip; ++i)
                plain();
        } else {
            plain();
        }
    }

    std::mt19937 rng_;
    std::vector<uint32_t> code_;
};

class Cop2Rec : public ::testing::Test {
protected:
    void SetUp() override
    {
        machineSetup();
        vuSetup();
        saved0_ = vu0State;
        savedProvider0_ = vu0ActiveProvider;
        savedProvider1_ = vu1ActiveProvider;
        savedSettings_ = emuSettings;
        emuSettings.sseMXCSR = emuSettings.sseVUMXCSR = 0x9fc0;
        emuSettings.vuOptions = clampNormal;
    }
    void TearDown() override
    {
        vu0State = saved0_;
        vu0ActiveProvider = savedProvider0_;
        vu1ActiveProvider = savedProvider1_;
        emuSettings = savedSettings_;
    }

    VuUnitState saved0_;
    VuCpuProvider savedProvider0_, savedProvider1_;
    EmuSettings savedSettings_;
};

void runStreams(uint32_t firstSeed, int count, int length)
{
    for (int k = 0; k < count; ++k) {
        const uint32_t seed = firstSeed + uint32_t(k);
        static const uint32_t clamps[] = { 0, 1, 3, 7 };
        emuSettings.vuOptions = clamps[seed % 4];
        StartState s;
        VuImage v;
        Cop2Gen(seed).build(length, s, v);
        const std::string diff = compareCop2(s, v);
        if (!diff.empty()) {
            ADD_FAILURE() << "seed " << seed << ": " << diff;
            return;
        }
    }
}

TEST_F(Cop2Rec, KeptSeedsMatchTheInterpreter)
{
    for (uint32_t seed : { 1u, 2u, 3u, 17u, 42u })
        runStreams(seed, 1, 64);
}

TEST_F(Cop2Rec, RandomStreamsMatchTheInterpreter)
{
    runStreams(1000, 150, 48);
}

}
