// The VU upper macro instructions inside EE blocks, every form and dest mask, against an
// oracle that steps the EE interpreter: the COP2 interpreter's results for the instructions
// that round once, and for the MADD, MSUB and OPMSUB families (which the generated code
// rounds twice, the product and then the sum) a model of those two single roundings in
// place of the interpreter's one. Streams with aliased operands and with most XMM registers
// held by live EE GPRs; every clamp mode; the SSE3 and SSE4.1 forms on and off.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"
#include "vu/vuflags.h"
#include "vu/vumicro.h"

using namespace recdiff;

namespace {

constexpr uint32_t kCop2 = 18u << 26;
constexpr uint32_t xfer(uint32_t rs, uint32_t rt, uint32_t fs)
{
    return kCop2 | rs << 21 | rt << 16 | fs << 11;
}
constexpr uint32_t qmfc2(uint32_t rt, uint32_t fs)
{
    return xfer(1, rt, fs);
}
constexpr uint32_t cfc2(uint32_t rt, uint32_t fs)
{
    return xfer(2, rt, fs);
}
constexpr uint32_t qmtc2(uint32_t rt, uint32_t fs)
{
    return xfer(5, rt, fs);
}
constexpr uint32_t bc2(uint32_t cond, int32_t off)
{
    return kCop2 | 8u << 21 | cond << 16 | (uint32_t(off) & 0xffff);
}
constexpr uint32_t sp1(uint32_t funct, uint32_t dest, uint32_t ft, uint32_t fs, uint32_t fd)
{
    return kCop2 | 1u << 25 | dest << 21 | ft << 16 | fs << 11 | (fd & 31) << 6 | funct;
}
constexpr uint32_t sp2(uint32_t index, uint32_t dest, uint32_t ft, uint32_t fs)
{
    return kCop2 | 1u << 25 | dest << 21 | ft << 16 | fs << 11 | (index >> 2) << 6 | 0x3c | (index & 3);
}
constexpr uint32_t kMove = 0x30;
constexpr uint32_t dsra32(uint32_t rd, uint32_t rt, uint32_t sa)
{
    return r5900::special(0, rt, rd, sa, 63);
}

// --- VU0's side of a run -------------------------------------------------------------------

struct VuImage {
    VuVector vf[32];
    uint32_t vi[32];
    VuVector acc;
};

void loadVu(const VuImage& v)
{
    static bool done = false;
    if (!done) {
        vuMicroMemInit();
        done = true;
    }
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
}

VuImage captureVu()
{
    VuImage v;
    std::memcpy(v.vf, vu0State.vf, sizeof v.vf);
    for (int r = 0; r < 32; ++r)
        v.vi[r] = vu0State.vi[r].u;
    v.acc = vu0State.acc;
    return v;
}

std::string vuDifference(const VuImage& want, const VuImage& got)
{
    char buf[160];
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 4; ++c)
            if (want.vf[r].u[c] != got.vf[r].u[c]) {
                snprintf(
                    buf, sizeof buf, "VF%d lane %d: %08x vs %08x", r, c, want.vf[r].u[c], got.vf[r].u[c]);
                return buf;
            }
    for (int c = 0; c < 4; ++c)
        if (want.acc.u[c] != got.acc.u[c]) {
            snprintf(buf, sizeof buf, "ACC lane %d: %08x vs %08x", c, want.acc.u[c], got.acc.u[c]);
            return buf;
        }
    // MAC bits 0-7 and status bits 0-1 (with the divider's, which nothing here touches): the
    // rest of both words is the flag code's own.
    auto shown = [](int r, uint32_t v) {
        return r == kVuRegStatus ? v & 0xc33 : r == kVuRegMac ? v & 0xff : v;
    };
    for (int r = 0; r < 32; ++r)
        if (shown(r, want.vi[r]) != shown(r, got.vi[r])) {
            snprintf(buf, sizeof buf, "VI%d: %08x vs %08x", r, want.vi[r], got.vi[r]);
            return buf;
        }
    return {};
}

// --- The two-rounding model ----------------------------------------------------------------

// A MADD, MSUB or OPMSUB word: where its second operand comes from and where it writes.
struct TwoRounding {
    bool toAcc, sub, cross;
    int source; // 0-3 broadcast lane, 4 the vector, 5 I, 6 Q
};

bool twoRounding(uint32_t w, TwoRounding& t)
{
    if ((w >> 25) != (kCop2 >> 25 | 1))
        return false;
    const bool special2 = (w & 0x3c) == 0x3c;
    const uint32_t index = special2 ? ((w >> 4) & 0x7c) | (w & 3) : w & 0x3f;
    t = { special2, false, false, 4 };
    if (index >= 0x08 && index <= 0x0f) {
        t.sub = index >= 0x0c;
        t.source = int(index & 3);
        return true;
    }
    switch (index) {
    case 0x21:
    case 0x23:
    case 0x25:
    case 0x27:
        t.sub = index >= 0x25;
        t.source = (index & 2) != 0 ? 5 : 6;
        return true;
    case 0x29:
    case 0x2d:
        t.sub = index == 0x2d;
        return true;
    case 0x2e:
        if (special2)
            return false; // OPMULA rounds once
        t.sub = t.cross = true;
        return true;
    default:
        return false;
    }
}

float asFloat(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// ACC + product, the product rounded first; MSUB adds the negated product. The lanes and the
// flags as the COP2 interpreter would leave them with these results.
void applyModel(VuUnitState& u, uint32_t w, const TwoRounding& t)
{
    const unsigned savedCsr = _mm_getcsr();
    _mm_setcsr(0x9fc0);
    const uint32_t fs = (w >> 11) & 31, ft = (w >> 16) & 31, fd = (w >> 6) & 31;
    const VuVector s = u.vf[fs], tv = u.vf[ft], acc = u.acc;
    uint32_t lanes[4] = {};
    for (int c = 0; c < 4; ++c) {
        uint32_t a = s.u[c],
                 b = t.source < 4 ? tv.u[t.source]
            : t.source == 4       ? tv.u[c]
            : t.source == 5       ? u.vi[kVuRegI].u
                                  : u.vi[kVuRegQ].u;
        if (t.cross) {
            static const int fsLane[4] = { 1, 2, 0, 0 }, ftLane[4] = { 2, 0, 1, 0 };
            a = s.u[fsLane[c]];
            b = tv.u[ftLane[c]];
        }
        __m128 p = _mm_mul_ss(_mm_set_ss(asFloat(a)), _mm_set_ss(asFloat(b)));
        if (t.sub)
            p = _mm_xor_ps(p, _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u))));
        const float r = _mm_cvtss_f32(_mm_add_ss(_mm_set_ss(asFloat(acc.u[c])), p));
        std::memcpy(&lanes[c], &r, 4);
    }
    _mm_setcsr(savedCsr);
    VuVector scratch;
    VuVector& dst = t.toAcc ? u.acc : fd == 0 ? scratch : u.vf[fd];
    const uint32_t mask = t.cross ? 14 : (w >> 21) & 15;
    for (int c = 0; c < 4; ++c) {
        if ((mask & (8u >> c)) != 0) {
            uint32_t bits = 0;
            switch (c) {
            case 0:
                bits = vuMacUpdateX(u, asFloat(lanes[0]));
                break;
            case 1:
                bits = vuMacUpdateY(u, asFloat(lanes[1]));
                break;
            case 2:
                bits = vuMacUpdateZ(u, asFloat(lanes[2]));
                break;
            default:
                bits = vuMacUpdateW(u, asFloat(lanes[3]));
                break;
            }
            dst.u[c] = bits;
        } else {
            switch (c) {
            case 0:
                vuMacClearX(u);
                break;
            case 1:
                vuMacClearY(u);
                break;
            case 2:
                vuMacClearZ(u);
                break;
            default:
                vuMacClearW(u);
                break;
            }
        }
    }
    vuStatusUpdate(u);
    u.vi[kVuRegStatus].u = u.statusFlag;
    u.vi[kVuRegMac].u = u.macFlag;
}

// The EE interpreter one step at a time; a two-rounding word (never in a delay slot or a
// region a branch skips, in these streams) runs on the interpreter and then has its results
// replaced by the model's, from the state before it.
struct OracleRun {
    RunResult ee;
    VuImage vu;
};

OracleRun runOracle(const StartState& s, const VuImage& v)
{
    machineSetup();
    loadVu(v);
    loadStart(s);
    useBackEnd(false, true);
    OracleRun out;
    for (int i = 0; i < 100000 && cpuRegs.pc != s.stopPc; ++i) {
        eeNextCheckCycle = cpuRegs.cycle + s.checkEvery;
        cop0TimerSchedule();
        uint32_t w;
        std::memcpy(&w, memRam + cpuRegs.pc, 4);
        TwoRounding t {};
        const bool model = cpuRegs.branchPending == 0 && twoRounding(w, t);
        const bool opmula = (w & 0xfe0007ff) == sp2(0x2e, 0, 0, 0);
        VuImage before {};
        uint32_t mac = 0, status = 0;
        if (model || opmula) {
            before = captureVu();
            mac = vu0State.macFlag;
            status = vu0State.statusFlag;
        }
        eeInterpStepOnce();
        if (model) {
            std::memcpy(vu0State.vf, before.vf, sizeof before.vf);
            vu0State.acc = before.acc;
            vu0State.macFlag = mac;
            vu0State.statusFlag = status;
            applyModel(vu0State, w, t);
        } else if (opmula) {
            // A listed difference: the interpreter's OPMULA leaves w's MAC bits, the emitted
            // flags of dest xyz clear them.
            vu0State.macFlag = vu0State.vi[kVuRegMac].u & ~0x1111u;
            vu0State.statusFlag = status;
            vuStatusUpdate(vu0State);
            vu0State.vi[kVuRegStatus].u = vu0State.statusFlag;
            vu0State.vi[kVuRegMac].u = vu0State.macFlag;
        }
    }
    out.ee = capture();
    out.ee.finished = cpuRegs.pc == s.stopPc;
    out.vu = captureVu();
    return out;
}

OracleRun runCompiled(const StartState& s, const VuImage& v)
{
    machineSetup();
    loadVu(v);
    OracleRun out;
    out.ee = runRecompiled(s);
    out.vu = captureVu();
    return out;
}

std::string compareWithOracle(const StartState& s, const VuImage& v)
{
    const OracleRun a = runOracle(s, v);
    if (!a.ee.finished)
        return "the oracle's run did not reach the end";
    const OracleRun b = runCompiled(s, v);
    std::string d = firstDifference(a.ee, b.ee);
    if (d.empty())
        d = vuDifference(a.vu, b.vu);
    return d;
}

// --- The streams ---------------------------------------------------------------------------
//
// VF1-4 hold positive floats of 2^-7 to 2^8, VF5-8 floats of either sign of 2^-27 to 2^14:
// products, sums and FTOI15 stay in range. VF9-12 are scratch registers that an aliased
// pattern first loads from VF0-8 (MOVE or QMTC2); VF13-15 take results only. Where VF0 is
// an operand the other one is positive, so that no result is a zero of the other sign. I and
// Q are positive; ACC is only ever written from VF0-8.

uint32_t floatIn(std::mt19937& rng, uint32_t lowExp, uint32_t highExp, bool negative)
{
    return (negative ? 0x80000000u : 0) | (lowExp + rng() % (highExp - lowExp + 1)) << 23
        | (rng() & 0x7fffff);
}

enum class Kind { Fmac, FmacAcc };

// Upper words of table 1 (fd) and 2 (ACC) by family.
struct UpperOp {
    uint32_t index;
    bool special2;
    char form; // 'v' vector, 'b' broadcast (index | lane), 'i', 'q'
};

const UpperOp kFmacOps[] = {
    // ADD, SUB, MUL, MADD, MSUB into fd
    { 0x00, false, 'b' },
    { 0x04, false, 'b' },
    { 0x18, false, 'b' },
    { 0x08, false, 'b' },
    { 0x0c, false, 'b' },
    { 0x28, false, 'v' },
    { 0x2c, false, 'v' },
    { 0x2a, false, 'v' },
    { 0x29, false, 'v' },
    { 0x2d, false, 'v' },
    { 0x22, false, 'i' },
    { 0x26, false, 'i' },
    { 0x1e, false, 'i' },
    { 0x23, false, 'i' },
    { 0x27, false, 'i' },
    { 0x20, false, 'q' },
    { 0x24, false, 'q' },
    { 0x1c, false, 'q' },
    { 0x21, false, 'q' },
    { 0x25, false, 'q' },
    // the same into ACC
    { 0x00, true, 'b' },
    { 0x04, true, 'b' },
    { 0x18, true, 'b' },
    { 0x08, true, 'b' },
    { 0x0c, true, 'b' },
    { 0x28, true, 'v' },
    { 0x2c, true, 'v' },
    { 0x2a, true, 'v' },
    { 0x29, true, 'v' },
    { 0x2d, true, 'v' },
    { 0x22, true, 'i' },
    { 0x26, true, 'i' },
    { 0x1e, true, 'i' },
    { 0x23, true, 'i' },
    { 0x27, true, 'i' },
    { 0x20, true, 'q' },
    { 0x24, true, 'q' },
    { 0x1c, true, 'q' },
    { 0x21, true, 'q' },
    { 0x25, true, 'q' },
};

class UpperGen {
public:
    UpperGen(uint32_t seed, bool crowded, bool aliased)
        : rng_(seed)
        , crowded_(crowded)
        , aliased_(aliased)
    {
    }

    void build(int length, StartState& s, VuImage& v)
    {
        for (int r = 1; r < 32; ++r)
            for (int w = 0; w < 4; ++w)
                s.gpr[r].UL[w] = uint32_t(rng_());
        s.checkEvery = 1 + rng_() % 200;
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 4; ++c)
                v.vf[r].u[c] = r <= 4 ? floatIn(rng_, 120, 135, false)
                    : r <= 12         ? floatIn(rng_, 100, 141, (rng_() & 1) != 0)
                                      : uint32_t(rng_());
        v.vf[0] = {};
        v.vf[0].f[3] = 1.0f;
        for (uint32_t& x : v.vi)
            x = 0;
        for (int r = 1; r <= 15; ++r)
            v.vi[r] = rng_() & 0xffff;
        v.vi[kVuRegStatus] = rng_() & 0x3cf;
        v.vi[kVuRegMac] = rng_() & 0xffff;
        v.vi[kVuRegClip] = rng_() & 0xffffff;
        v.vi[kVuRegR] = 0x3f800000 | (rng_() & 0x7fffff);
        v.vi[kVuRegI] = floatIn(rng_, 110, 140, false);
        v.vi[kVuRegQ] = floatIn(rng_, 110, 140, false);
        v.vi[kVuRegVpuStat] = (rng_() & 1) != 0 ? 0x100 : 0;
        for (int c = 0; c < 4; ++c)
            v.acc.u[c] = floatIn(rng_, 110, 145, (rng_() & 3) == 0);
        if (crowded_) {
            // Six or seven GPRs copied from the pool, kept live to the block's end.
            for (uint32_t r = 7; r <= 12 + (rng_() & 1); ++r)
                add(qmfc2(r, pick(1, 8)));
        }
        while (int(code_.size()) < length) {
            const uint32_t k = rng_() % 16;
            if (k == 0) {
                const uint32_t skip = pick(1, 3);
                add(bc2(pick(0, 3), int32_t(skip)));
                single(true, true);
                for (uint32_t i = 0; i < skip; ++i)
                    single();
            } else if (k <= 6) {
                fmac(true);
            } else if (k == 7) {
                opmsubPair();
            } else {
                single();
            }
            if (crowded_ && (rng_() & 3) == 0)
                add(qmtc2(pick(7, 12), pick(9, 12))); // the GPR's XMM copy stays in use
        }
        if (crowded_)
            for (uint32_t r = 7; r <= 12; ++r)
                add(dsra32(16 + (r & 3), r, 0));
        s.code = code_;
        s.stopPc = kCodeBase + 4u * uint32_t(s.code.size());
        s.code.push_back(r5900::kStopLoop);
        s.code.push_back(r5900::NOP);
    }

private:
    uint32_t pick(uint32_t lo, uint32_t hi) { return lo + rng_() % (hi - lo + 1); }
    uint32_t mask() { return (rng_() & 15) == 0 ? 0 : pick(1, 15); }
    uint32_t resultVf() { return (rng_() & 7) == 0 ? 0 : pick(13, 15); }
    void add(uint32_t w) { code_.push_back(w); }

    // Two operands of VF0-8; with VF0 on one side the other is positive.
    void operands(uint32_t& fs, uint32_t& ft)
    {
        fs = pick(0, 8);
        ft = pick(0, 8);
        if (fs == 0 && ft > 4)
            ft = pick(0, 4);
        if (ft == 0 && fs > 4)
            fs = pick(0, 4);
    }
    // A scratch register loaded with the value of VF[from] (a MOVE, or through a GPR).
    uint32_t scratchFrom(uint32_t from)
    {
        const uint32_t r = pick(9, 12);
        if (crowded_ && from != 0 && (rng_() & 1) != 0) {
            const uint32_t g = pick(7, 12);
            add(qmfc2(g, from));
            add(qmtc2(g, r));
        } else {
            add(sp2(kMove, 15, r, from));
        }
        return r;
    }

    // An ADD, SUB, MUL, MADD or MSUB in one of its forms; at item level only when it may be
    // a two-rounding word.
    void fmac(bool itemLevel)
    {
        const UpperOp& op = kFmacOps[rng_() % std::size(kFmacOps)];
        const bool twoRound = op.index >= 0x08 && op.index <= 0x0f ? true
                                                                   : op.index == 0x21 || op.index == 0x23
                || op.index == 0x25 || op.index == 0x27 || op.index == 0x29 || op.index == 0x2d;
        if (twoRound && !itemLevel)
            return single(false);
        uint32_t fs, ft;
        operands(fs, ft);
        uint32_t index = op.index;
        if (op.form == 'b')
            index |= pick(0, 3);
        if (op.form == 'i' || op.form == 'q') {
            ft = 0;
            if (fs > 4)
                fs = pick(0, 4); // I and Q are positive: keep VF0 products +0
        }
        uint32_t fd = resultVf();
        // Aliasing: fs = ft, fd = fs, fd = ft, all three.
        const uint32_t pattern = aliased_ ? rng_() % 5 : (rng_() % 4 == 0 ? rng_() % 5 : 0);
        if (pattern == 1 && op.form != 'i' && op.form != 'q')
            ft = fs;
        if (pattern == 4 && !op.special2 && op.form != 'i' && op.form != 'q') {
            if (fs == 0 || ft == 0)
                fs = pick(1, 4);
            fs = ft = fd = scratchFrom(fs);
        } else if (pattern == 2 && !op.special2) {
            fs = fd = scratchFrom(fs);
        } else if (pattern == 3 && !op.special2 && op.form != 'i' && op.form != 'q') {
            ft = fd = scratchFrom(ft);
        }
        if (op.special2)
            add(sp2(index, mask(), ft, fs));
        else
            add(sp1(index, mask(), ft, fs, fd));
    }

    // OPMULA then OPMSUB, their usual pair, with any operands and aliasing.
    void opmsubPair()
    {
        uint32_t fs, ft;
        operands(fs, ft);
        const uint32_t dest = 14; // as assemblers write them: the flags follow dest
        add(sp2(0x2e, dest, ft, fs));
        operands(fs, ft);
        uint32_t fd = resultVf();
        switch (aliased_ ? rng_() % 4 : 0) {
        case 1:
            fs = fd = scratchFrom(fs);
            break;
        case 2:
            ft = fd = scratchFrom(ft);
            break;
        case 3:
            fs = ft = fd = scratchFrom(fs == 0 ? 1 : fs);
            break;
        default:
            break;
        }
        add(sp1(0x2e, dest, ft, fs, fd));
    }

    // A single-rounding upper instruction (or a transfer) that may sit in a delay slot or a
    // region a branch skips. The oracle steps a branch and its slot together.
    void single(bool withFmac = true, bool inSlot = false)
    {
        switch (rng_() % 10) {
        case 0:
            if (withFmac)
                return fmac(false);
            [[fallthrough]];
        case 1: { // MAX, MINI in every form; the results stay in range, so scratch may take them
            static const uint32_t ops[] = { 0x10, 0x14, 0x2b, 0x2f, 0x1d, 0x1f };
            uint32_t index = ops[rng_() % 6];
            if (index < 0x18)
                index |= pick(0, 3);
            const bool i = index == 0x1d || index == 0x1f;
            const uint32_t fs = pick(0, 12);
            const uint32_t ft = i ? 0 : (aliased_ && (rng_() & 1) != 0) ? fs : pick(0, 12);
            const uint32_t fd = (rng_() & 7) == 0 ? 0 : aliased_ && (rng_() & 1) != 0 ? fs : pick(9, 15);
            add(sp1(index, mask(), ft, fs, fd != 0 && fd < 9 ? pick(9, 15) : fd));
            break;
        }
        case 2: { // ABS into scratch or results, from itself too
            const uint32_t fs = pick(0, 12);
            const uint32_t ft = aliased_ && fs >= 9 && (rng_() & 1) != 0 ? fs
                : (rng_() & 7) == 0                                      ? 0
                                                                         : pick(9, 15);
            add(sp2(0x1d, mask(), ft, fs));
            break;
        }
        case 3: // FTOI of in-range floats, results only
            add(sp2(0x14 + pick(0, 3), mask(), resultVf(), pick(0, 8)));
            break;
        case 4: { // ITOF of anything, results only, in place too
            const uint32_t ft = resultVf();
            add(sp2(
                0x10 + pick(0, 3), mask(), ft, aliased_ && ft != 0 && (rng_() & 1) != 0 ? ft : pick(0, 15)));
            break;
        }
        case 5: // CLIP against the w lane, VF0's 1.0 too
            add(sp2(0x1f, 14, pick(0, 12), pick(0, 12)));
            break;
        case 6:
            add(sp2(0x2f, 0, 0, 0)); // NOP
            break;
        case 7:
            add(qmfc2(pick(16, 19), pick(0, 15)));
            break;
        case 8: {
            static const uint32_t regs[] = { 18, 21, 22, 1, 5 };
            add(cfc2(pick(16, 19), regs[rng_() % 5]));
            break;
        }
        default: { // OPMULA alone (not in a slot, where the oracle cannot reach it)
            if (inSlot) {
                add(sp2(0x2f, 0, 0, 0));
                break;
            }
            uint32_t fs, ft;
            operands(fs, ft);
            add(sp2(0x2e, 14, ft, fs));
            break;
        }
        }
    }

    std::mt19937 rng_;
    bool crowded_, aliased_;
    std::vector<uint32_t> code_;
};

class Cop2UpperStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        machineSetup();
        saved0_ = vu0State;
        savedSettings_ = emuSettings;
        savedCpu_ = hostCpu;
        emuSettings.sseMXCSR = emuSettings.sseVUMXCSR = 0x9fc0;
        emuSettings.GameFixes = 0;
    }
    void TearDown() override
    {
        vu0State = saved0_;
        emuSettings = savedSettings_;
        hostCpu = savedCpu_;
    }

    // Each seed under one clamp mode, then again with SSE3 and SSE4.1 off: the same results.
    void runStreams(uint32_t firstSeed, int count, int length, bool crowded, bool aliased)
    {
        for (int k = 0; k < count; ++k) {
            const uint32_t seed = firstSeed + uint32_t(k);
            static const uint32_t clamps[] = { 0, 1, 3, 7 };
            emuSettings.vuOptions = clamps[seed % 4];
            StartState s;
            VuImage v;
            UpperGen(seed, crowded, aliased).build(length, s, v);
            for (bool older : { false, true }) {
                hostCpu.hasSse3 = older ? 0 : savedCpu_.hasSse3;
                hostCpu.hasSse41 = older ? 0 : savedCpu_.hasSse41;
                const std::string diff = compareWithOracle(s, v);
                if (!diff.empty()) {
                    ADD_FAILURE() << "seed " << seed << (older ? " without SSE3/SSE4.1" : "") << ": " << diff;
                    hostCpu = savedCpu_;
                    return;
                }
            }
            hostCpu = savedCpu_;
        }
    }

    VuUnitState saved0_;
    EmuSettings savedSettings_;
    HostCpuInfo savedCpu_;
};

// 168, 3107, 6029 and 7038 found the VF0 folds of ADDbc, MULbc and MADDbc shuffling their
// source (fs, ACC or VF0's register) in a partial merge without BLENDPS.
TEST_F(Cop2UpperStreams, KeptSeedsMatchTheOracle)
{
    for (uint32_t seed : { 1u, 2u, 3u, 4u })
        runStreams(seed, 1, 64, false, false);
    runStreams(168, 1, 48, false, false);
    runStreams(3107, 1, 48, false, true);
    runStreams(6029, 1, 48, true, false);
    runStreams(7038, 1, 48, true, true);
}

TEST_F(Cop2UpperStreams, RandomStreamsMatchTheOracle)
{
    runStreams(100, 90, 48, false, false);
}

TEST_F(Cop2UpperStreams, AliasedOperandStreamsMatchTheOracle)
{
    runStreams(3000, 90, 48, false, true);
}

TEST_F(Cop2UpperStreams, StreamsWithMostXmmRegistersHeldByGprsMatchTheOracle)
{
    runStreams(6000, 80, 48, true, false);
    runStreams(7000, 60, 48, true, true);
}

// The oracle itself: a MADD whose product rounds away a bit gives the two-rounding result,
// not the interpreter's, and an ADD the interpreter's.
TEST_F(Cop2UpperStreams, TheOracleRoundsTheMultiplyAddTwice)
{
    StartState s;
    s.code = { sp1(0x29, 8, 2, 1, 3), sp1(0x28, 4, 2, 1, 4) }; // MADD.x vf3, vf1, vf2; ADD.y vf4
    s.stopPc = kCodeBase + 8;
    s.code.push_back(r5900::kStopLoop);
    s.code.push_back(r5900::NOP);
    VuImage v {};
    v.vf[0].f[3] = 1.0f;
    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24: the product ties to even (1 + 2^-11), plus ACC's
    // 2^-23 that is 0x3f801001; rounded once, the exact sum ties to 0x3f801002.
    v.vf[1].u[0] = v.vf[2].u[0] = 0x3f800800;
    v.vf[1].u[1] = 0x3f800000, v.vf[2].u[1] = 0x40000000;
    v.acc.u[0] = 0x34000000; // 2^-23
    const OracleRun r = runOracle(s, v);
    ASSERT_TRUE(r.ee.finished);
    EXPECT_EQ(r.vu.vf[3].u[0], 0x3f801001u); // 1 + 2^-11 + 2^-23
    EXPECT_EQ(r.vu.vf[4].u[1], 0x40400000u);
    EXPECT_EQ(compareWithOracle(s, v), "");
}

} // namespace
