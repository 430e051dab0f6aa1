// microVU's divide unit, elementary-function unit, the waits and MFP: the divider's table of
// results and flags, the clamps, the Q and P instances in xmm7, each E instruction against
// the micro interpreter within its error, the analysis latencies, and random streams of
// these instructions with Q readers on both units, with and without SSE4.1.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "ee/memory.h"
#include "microvu/microvu_analysis.h"
#include "microvu/microvu_fdiv.h"
#include "microvu/microvu_ops.h"
#include "mvu_compile_harness.h"
#include "mvu_prog_builder.h"

using namespace mvuprog;

namespace {

constexpr uint32_t kFmax = 0x7f7fffff;
constexpr uint32_t kNegFmax = 0xff7fffff;
constexpr uint32_t kInvalid = 0x1040000;
constexpr uint32_t kDivZero = 0x2080000;

uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float floatOf(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Lower words: fs/fsf and ft/ftf for the divider, fs/fsf or the xyz mask for the EFU.
uint32_t div(uint32_t fs, uint32_t fsf, uint32_t ft, uint32_t ftf)
{
    return lox(0, 0x0e, comps(fsf, ftf), ft, fs);
}
uint32_t sqrtQ(uint32_t ft, uint32_t ftf)
{
    return lox(1, 0x0e, comps(0, ftf), ft, 0);
}
uint32_t rsqrt(uint32_t fs, uint32_t fsf, uint32_t ft, uint32_t ftf)
{
    return lox(2, 0x0e, comps(fsf, ftf), ft, fs);
}
constexpr uint32_t waitq = lox(3, 0x0e, 0, 0, 0);
constexpr uint32_t waitp = lox(3, 0x1e, 0, 0, 0);
uint32_t mfp(uint32_t mask, uint32_t ft)
{
    return lox(0, 0x19, mask, ft, 0);
}
// ADDq.mask fd, fs, Q (upper).
uint32_t addq(uint32_t mask, uint32_t fd, uint32_t fs)
{
    return up(0x20, mask, 0, fs, fd);
}

struct EfuOp {
    const char* name;
    uint32_t group, entry;
    bool vector;
    int latency;
    double relError; // 0: exact
    float lo, hi; // operand domain
};
// The series are checked in their domains; the sums and reciprocals within 2 ulp.
constexpr double kUlp2 = 2.5e-7;
const EfuOp kEfuOps[] = {
    { "ESADD", 0, 0x1c, true, 11, kUlp2, -100.0f, 100.0f },
    { "ERSADD", 1, 0x1c, true, 18, kUlp2, 0.5f, 100.0f },
    { "ELENG", 2, 0x1c, true, 18, kUlp2, -100.0f, 100.0f },
    { "ERLENG", 3, 0x1c, true, 24, kUlp2, 0.5f, 100.0f },
    { "ESUM", 2, 0x1d, true, 12, kUlp2, 0.5f, 100.0f },
    { "EATANxy", 0, 0x1d, true, 54, 2e-6, 0.05f, 20.0f },
    { "EATANxz", 1, 0x1d, true, 54, 2e-6, 0.05f, 20.0f },
    { "ESQRT", 0, 0x1e, false, 12, 0, 0.0f, 1000.0f },
    { "ERSQRT", 1, 0x1e, false, 18, kUlp2, 0.01f, 1000.0f },
    { "ERCPR", 2, 0x1e, false, 12, 0, -1000.0f, 1000.0f },
    { "ESIN", 0, 0x1f, false, 29, 2e-6, -1.5f, 1.5f },
    { "EATAN", 1, 0x1f, false, 54, 2e-6, 0.05f, 20.0f },
    { "EEXP", 2, 0x1f, false, 44, 2e-6, 0.0f, 1.0f },
};

uint32_t efuWord(const EfuOp& op, uint32_t fs, uint32_t fsf)
{
    return lox(op.group, op.entry, op.vector ? 0xe : comps(fsf, 0), 0, fs);
}

// Close enough: equal bits, or within rel of the larger magnitude.
bool near(uint32_t got, uint32_t want, double rel)
{
    if (got == want)
        return true;
    if (rel == 0)
        return false;
    const double g = floatOf(got), w = floatOf(want);
    return std::fabs(g - w) <= rel * std::max(std::fabs(g), std::fabs(w)) + 1e-30;
}

struct Outcome {
    MvuSnapshot s;
    uint32_t q, p, divFlag;
};

class MvuFdiv : public MvuCompileMachine {
protected:
    void TearDown() override
    {
        emuSettings.vuOptions = savedOptions_;
        MvuCompileMachine::TearDown();
    }

    // One run from pair 0; the start values of VF1-VF9 replace the random ones.
    static Outcome runOn(MvuBackend b, int vu, const Prog& p, const MvuStart& s)
    {
        select(b);
        upload(vu, p.pairs);
        (vu == 0 ? vu0ActiveProvider : vu1ActiveProvider).invalidateRange(0, memSize(vu));
        load(vu, s);
        mvu(vu).divFlag = 0xdeadbeef;
        runToEnd(vu, 0);
        const VuUnitState& u = unit(vu);
        return { snap(vu), u.vi[kVuRegQ].u, u.vi[kVuRegP].u, mvu(vu).divFlag };
    }

    static MvuStart quietStart(uint32_t seed)
    {
        std::mt19937 rng(seed);
        MvuStart s = randomStart(rng);
        s.status = 0;
        return s;
    }

    void streamSeed(uint32_t seed, bool sse41);

    uint32_t savedOptions_ = emuSettings.vuOptions;
};

// ---- the divider

struct DivCase {
    const char* name;
    uint32_t word;
    float fs, ft; // VF1.y and VF2.z
    uint32_t q, divFlag;
    bool interpreterAgrees;
};

TEST_F(MvuFdiv, DividerResultsAndFlags)
{
    const DivCase cases[] = {
        { "6 / 3", div(1, 1, 2, 2), 6.0f, 3.0f, bitsOf(2.0f), 0, true },
        { "1 / 0", div(1, 1, 2, 2), 1.0f, 0.0f, kFmax, kDivZero, true },
        { "-1 / +0", div(1, 1, 2, 2), -1.0f, 0.0f, kNegFmax, kDivZero, true },
        { "1 / -0", div(1, 1, 2, 2), 1.0f, -0.0f, kNegFmax, kDivZero, true },
        { "0 / 0", div(1, 1, 2, 2), 0.0f, 0.0f, kFmax, kInvalid, true },
        { "-0 / -0", div(1, 1, 2, 2), -0.0f, -0.0f, kFmax, kInvalid, true },
        { "SQRT 9", sqrtQ(2, 2), 0.0f, 9.0f, bitsOf(3.0f), 0, true },
        { "SQRT -4", sqrtQ(2, 2), 0.0f, -4.0f, bitsOf(2.0f), kInvalid, true },
        { "RSQRT 8, 4", rsqrt(1, 1, 2, 2), 8.0f, 4.0f, bitsOf(4.0f), 0, true },
        { "RSQRT 8, -4", rsqrt(1, 1, 2, 2), 8.0f, -4.0f, bitsOf(4.0f), kInvalid, true },
        { "RSQRT 3, 0", rsqrt(1, 1, 2, 2), 3.0f, 0.0f, kFmax, kDivZero, true },
        // The sign is Fs's alone; the interpreter takes Fs xor Ft here, and a signed zero
        // for 0 / 0.
        { "RSQRT -3, -0", rsqrt(1, 1, 2, 2), -3.0f, -0.0f, kNegFmax, kDivZero, false },
        { "RSQRT 0, 0", rsqrt(1, 1, 2, 2), 0.0f, 0.0f, kFmax, kInvalid, false },
        // The divisor read whole (ftf x) and VF0's components.
        { "DIV by VF0.w", div(1, 1, 0, 3), 5.0f, 0.0f, bitsOf(5.0f), 0, true },
        { "DIV by VF0.x", div(1, 1, 0, 0), 5.0f, 0.0f, kFmax, kDivZero, true },
    };
    for (int vu = 0; vu < 2; ++vu) {
        for (bool sse41 : { false, true }) {
            if (sse41 && !hostHasSse41())
                continue;
            Sse41Override o(sse41);
            for (const DivCase& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << " VU" << vu << (sse41 ? " SSE4.1" : ""));
                MvuStart s = quietStart(7);
                s.vf[1].f[1] = c.fs;
                s.vf[2].f[2] = c.ft;
                Prog p;
                p.op(c.word).op(waitq).end();
                const Outcome m = runOn(MvuBackend::MicroVu, vu, p, s);
                EXPECT_EQ(m.q, c.q);
                EXPECT_EQ(m.divFlag, c.divFlag);
                // Current and sticky I (bits 4, 10) and D (bits 5, 11) from divFlag.
                const uint32_t want = (c.divFlag & 0x40000 ? 0x410u : 0u) | (c.divFlag & 0x80000 ? 0x820u : 0u);
                EXPECT_EQ(m.s.status & 0xc30, want);
                if (c.interpreterAgrees) {
                    const Outcome i = runOn(MvuBackend::Interpreter, vu, p, s);
                    EXPECT_EQ(m.q, i.q);
                    EXPECT_EQ(m.s.status & 0x30, i.s.status & 0x30);
                }
            }
        }
    }
}

// Clamping with vuOptions bit 0 only: Fmax / tiny overflows to +Inf without it; SQRT of +Inf
// is clamped first with it.
TEST_F(MvuFdiv, DividerClampsOnlyWithTheOption)
{
    struct Row {
        const char* name;
        uint32_t word;
        uint32_t fs, ft;
        uint32_t off, on;
    } rows[] = {
        { "DIV Fmax / tiny", div(1, 1, 2, 2), kFmax, bitsOf(1e-30f), 0x7f800000, kFmax },
        { "DIV -Fmax / tiny", div(1, 1, 2, 2), kNegFmax, bitsOf(1e-30f), 0xff800000, kNegFmax },
        { "RSQRT Fmax / tiny", rsqrt(1, 1, 2, 2), kFmax, bitsOf(1e-30f), 0x7f800000, kFmax },
        { "SQRT +Inf", sqrtQ(2, 2), 0, 0x7f800000, 0x7f800000, bitsOf(std::sqrt(floatOf(kFmax))) },
    };
    for (const Row& r : rows) {
        for (uint32_t option : { 0u, 1u }) {
            SCOPED_TRACE(testing::Message() << r.name << " vuOptions " << option);
            emuSettings.vuOptions = option;
            MvuStart s = quietStart(3);
            s.vf[1].u[1] = r.fs;
            s.vf[2].u[2] = r.ft;
            Prog p;
            p.op(r.word).op(waitq).end();
            EXPECT_EQ(runOn(MvuBackend::MicroVu, 1, p, s).q, option ? r.on : r.off);
        }
    }
}

// Two quotients in flight at once land in both Q instances; each reader sees its own.
TEST_F(MvuFdiv, TwoQuotientsKeepTheirInstances)
{
    MvuStart s = quietStart(11);
    s.vf[1] = { { 6.0f, 10.0f, 9.0f, 1.0f } };
    s.vf[2] = { { 3.0f, 2.0f, 3.0f, 1.0f } };
    Prog p;
    p.op(div(1, 0, 2, 0)); // Q = 2
    p.op(waitq);
    p.pairs.push_back({ addq(8, 3, 0), div(1, 1, 2, 1) }); // VF3.x = 2 while Q = 5 is computed
    p.op(nop);
    p.op(waitq);
    p.pairs.push_back({ addq(8, 4, 0), div(1, 2, 2, 2) }); // VF4.x = 5, Q = 3 follows
    p.pairs.push_back({ addq(4, 4, 0), waitq }); // the stall lands Q = 3 first
    p.end();
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        const Outcome m = runOn(MvuBackend::MicroVu, vu, p, s);
        const Outcome i = runOn(MvuBackend::Interpreter, vu, p, s);
        for (int n = 0; n < 32; ++n)
            for (int l = 0; l < 4; ++l)
                EXPECT_EQ(m.s.vf[n].u[l], i.s.vf[n].u[l]) << "VF" << n << " lane " << l;
        EXPECT_EQ(m.q, i.q);
        EXPECT_EQ(m.s.vf[3].f[0], 2.0f);
        EXPECT_EQ(m.s.vf[4].f[0], 5.0f);
        EXPECT_EQ(m.s.vf[4].f[1], 3.0f);
        EXPECT_EQ(m.q, bitsOf(3.0f));
    }
}

// ---- the elementary-function unit

TEST_F(MvuFdiv, SeriesConstantsByTheirBits)
{
    const struct {
        const uint32_t* c;
        uint32_t bits;
    } rows[] = {
        { efuAtanT1, 0x3F7FFFF5 }, { efuAtanT2, 0xBEAAA61C }, { efuAtanT3, 0x3E4C40A6 },
        { efuAtanT4, 0xBE0E6C63 }, { efuAtanT5, 0x3DC577DF }, { efuAtanT6, 0xBD6501C4 },
        { efuAtanT7, 0x3CB31652 }, { efuAtanT8, 0xBB84D7E7 }, { efuPiOver4, 0x3F490FDB },
        { efuSinS2, 0xBE2AAAA4 }, { efuSinS3, 0x3C08873E }, { efuSinS4, 0xB94FB21F },
        { efuSinS5, 0x362E9C14 }, { efuExpE1, 0x3E7FFFA8 }, { efuExpE2, 0x3D0007F4 },
        { efuExpE3, 0x3B29D3FF }, { efuExpE4, 0x3933E553 }, { efuExpE5, 0x36B63510 },
        { efuExpE6, 0x353961AC },
    };
    for (const auto& r : rows) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r.c) & 15, 0u);
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(r.c[l], r.bits);
    }
}

// Each E instruction on operands of its domain, P read back by MFP (x and the y, w pair)
// and, on VU1, from the P register: against the interpreter within the op's error.
TEST_F(MvuFdiv, EachEfuOpMatchesTheInterpreter)
{
    for (const EfuOp& op : kEfuOps) {
        for (int vu = 0; vu < 2; ++vu) {
            for (bool sse41 : { false, true }) {
                if (sse41 && !hostHasSse41())
                    continue;
                Sse41Override o(sse41);
                std::mt19937 rng(uint32_t(op.entry * 16 + op.group));
                std::uniform_real_distribution<float> d(op.lo, op.hi);
                for (int trial = 0; trial < 12; ++trial) {
                    SCOPED_TRACE(testing::Message()
                        << op.name << " VU" << vu << (sse41 ? " SSE4.1" : "") << " trial " << trial);
                    MvuStart s = quietStart(uint32_t(trial));
                    for (int l = 0; l < 4; ++l)
                        s.vf[5].f[l] = d(rng);
                    const uint32_t fsf = uint32_t(trial & 3);
                    Prog p;
                    p.op(efuWord(op, 5, fsf)).op(waitp).op(mfp(8, 10)).op(mfp(5, 11)).end();
                    const Outcome i = runOn(MvuBackend::Interpreter, vu, p, s);
                    const Outcome m = runOn(MvuBackend::MicroVu, vu, p, s);
                    EXPECT_TRUE(near(m.s.vf[10].u[0], i.s.vf[10].u[0], op.relError))
                        << floatOf(m.s.vf[10].u[0]) << " against " << floatOf(i.s.vf[10].u[0]);
                    for (int l = 1; l < 4; ++l)
                        EXPECT_EQ(m.s.vf[10].u[l], i.s.vf[10].u[l]) << "unmasked lane " << l;
                    EXPECT_EQ(m.s.vf[11].u[1], m.s.vf[10].u[0]);
                    EXPECT_EQ(m.s.vf[11].u[3], m.s.vf[10].u[0]);
                    EXPECT_EQ(m.s.vf[11].u[0], i.s.vf[11].u[0]);
                    EXPECT_EQ(m.s.vf[11].u[2], i.s.vf[11].u[2]);
                    if (vu == 1) {
                        EXPECT_EQ(m.p, m.s.vf[10].u[0]);
                    }
                }
            }
        }
    }
}

// The edge values, on microVU and on the interpreter: where they differ, each side keeps its
// own rule (the interpreter stores a negative root operand unchanged and 0 for 1 / 0,
// microVU takes the magnitude and gives +Inf).
TEST_F(MvuFdiv, EfuEdgeValues)
{
    struct Row {
        const char* name;
        uint32_t word;
        VuVector fs;
        uint32_t p, interp;
    } rows[] = {
        { "ERCPR 0", lox(2, 0x1e, comps(0, 0), 0, 5), { { 0.0f, 7.0f, 7.0f, 7.0f } }, 0x7f800000, 0 },
        { "ESUM 1 2 3 4", lox(2, 0x1d, 0xf, 0, 5), { { 1.0f, 2.0f, 3.0f, 4.0f } }, bitsOf(10.0f), bitsOf(10.0f) },
        { "ESADD 1 2 3", lox(0, 0x1c, 0xe, 0, 5), { { 1.0f, 2.0f, 3.0f, 100.0f } }, bitsOf(14.0f), bitsOf(14.0f) },
        { "ESQRT -16", lox(0, 0x1e, comps(2, 0), 0, 5), { { 0.0f, 0.0f, -16.0f, 0.0f } }, bitsOf(4.0f),
            bitsOf(-16.0f) },
        { "ERSQRT -4", lox(1, 0x1e, comps(3, 0), 0, 5), { { 0.0f, 0.0f, 0.0f, -4.0f } }, bitsOf(0.5f),
            bitsOf(-4.0f) },
    };
    for (const Row& r : rows) {
        for (bool sse41 : { false, true }) {
            if (sse41 && !hostHasSse41())
                continue;
            Sse41Override o(sse41);
            SCOPED_TRACE(testing::Message() << r.name << (sse41 ? " SSE4.1" : ""));
            MvuStart s = quietStart(5);
            s.vf[5] = r.fs;
            Prog p;
            p.op(r.word).op(waitp).op(mfp(15, 10)).end();
            const Outcome m = runOn(MvuBackend::MicroVu, 1, p, s);
            EXPECT_EQ(m.p, r.p);
            for (int l = 0; l < 4; ++l)
                EXPECT_EQ(m.s.vf[10].u[l], r.p);
            EXPECT_EQ(m.s.status & 0xc30, 0u) << "no flag";
            const Outcome i = runOn(MvuBackend::Interpreter, 1, p, s);
            EXPECT_EQ(i.p, r.interp);
            EXPECT_EQ(i.s.vf[10].u[0], r.interp);
        }
    }
}

// ---- analysis

class MvuFdivAnalysis : public MvuMachine { };

TEST_F(MvuFdivAnalysis, LatenciesAndStalls)
{
    MicroVuInstance& mVU = mvu(1);
    struct Row {
        const char* name;
        MicroOp entry;
        uint32_t word;
        int q, p;
    };
    std::vector<Row> rows = {
        { "DIV", mvuEmitDIV, div(1, 0, 2, 0), 7, 0 },
        { "SQRT", mvuEmitSQRT, sqrtQ(2, 0), 7, 0 },
        { "RSQRT", mvuEmitRSQRT, rsqrt(1, 0, 2, 0), 13, 0 },
    };
    const MicroOp efuEntries[] = { mvuEmitESADD, mvuEmitERSADD, mvuEmitELENG, mvuEmitERLENG, mvuEmitESUM,
        mvuEmitEATANxy, mvuEmitEATANxz, mvuEmitESQRT, mvuEmitERSQRT, mvuEmitERCPR, mvuEmitESIN, mvuEmitEATAN,
        mvuEmitEEXP };
    for (size_t k = 0; k < std::size(kEfuOps); ++k)
        rows.push_back({ kEfuOps[k].name, efuEntries[k], efuWord(kEfuOps[k], 5, 0), 0, kEfuOps[k].latency });
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        mVU.iPC = 1;
        mVU.code = r.word;
        mVU.workBlock.pState = MicroPipeState {};
        mVU.workBlock.pState.q = 5;
        mVU.workBlock.pState.p = 9;
        mvuCurInfo(mVU) = MicroInstInfo {};
        mVU.temps = MicroPairTemps {};
        r.entry(mVU, kMvuPassAnalyse);
        EXPECT_EQ(mVU.temps.qLat, r.q);
        EXPECT_EQ(mVU.temps.pLat, r.p);
        // A divider op waits out Q; an E op waits out P but one.
        EXPECT_EQ(mvuCurInfo(mVU).stall, r.q != 0 ? 5 : 8);
    }
    const struct {
        MicroOp entry;
        uint8_t q, p, stall;
    } waits[] = {
        { mvuEmitWAITQ, 6, 0, 6 },
        { mvuEmitWAITQ, 0, 9, 0 },
        { mvuEmitWAITP, 6, 9, 8 },
        { mvuEmitWAITP, 0, 0, 0 },
        { mvuEmitWAITP, 0, 1, 0 },
    };
    for (const auto& w : waits) {
        mVU.workBlock.pState = MicroPipeState {};
        mVU.workBlock.pState.q = w.q;
        mVU.workBlock.pState.p = w.p;
        mvuCurInfo(mVU) = MicroInstInfo {};
        mVU.temps = MicroPairTemps {};
        w.entry(mVU, kMvuPassAnalyse);
        EXPECT_EQ(mvuCurInfo(mVU).stall, w.stall);
        EXPECT_EQ(mVU.temps.qLat, 0);
        EXPECT_EQ(mVU.temps.pLat, 0);
    }
    // MFP to VF0 does nothing.
    mvuCurInfo(mVU) = MicroInstInfo {};
    mVU.code = mfp(15, 0);
    mvuEmitMFP(mVU, kMvuPassAnalyse);
    EXPECT_EQ(mvuCurInfo(mVU).lowerNop, 1);
}

// ---- random streams

// Straight-line programs of divider, E, wait and MFP instructions with Q readers (ADDq) in
// the upper half and MOVEs mixed in. Sources VF1-VF8 hold domain values of every series,
// VF9 negatives for the roots; results go to VF10-VF20.
Prog randomStream(std::mt19937& rng)
{
    Prog p;
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    const int pairs = 12 + int(pick(20));
    for (int k = 0; k < pairs; ++k) {
        uint32_t lower = nop;
        switch (pick(10)) {
        case 0:
            lower = div(1 + pick(8), pick(4), pick(5) == 0 ? 0 : 1 + pick(8), pick(4));
            break;
        case 1:
            lower = sqrtQ(1 + pick(9), pick(4));
            break;
        case 2:
            lower = rsqrt(1 + pick(8), pick(4), 1 + pick(9), pick(4));
            break;
        case 3:
            lower = pick(2) ? waitq : waitp;
            break;
        case 4:
            lower = mfp(1 + pick(15), 10 + pick(11));
            break;
        case 9:
            break;
        case 5:
            lower = move(1 + pick(15), 10 + pick(11), 1 + pick(8));
            break;
        default: {
            const EfuOp& op = kEfuOps[pick(uint32_t(std::size(kEfuOps)))];
            lower = efuWord(op, 1 + pick(8), pick(4));
            break;
        }
        }
        // Q readers sit beside lowers that never stall themselves.
        const bool quiet = lower == nop || (lower & 0x7ff) == 0x33c || (lower & 0x7ff) == 0x67c;
        const uint32_t upper = quiet && pick(2) == 0 ? addq(1 + pick(15), 10 + pick(11), 1 + pick(8)) : kNopUpper;
        p.pairs.push_back({ upper, lower });
    }
    p.op(waitq).op(waitp).op(mfp(15, 21)).end();
    return p;
}

MvuStart streamStart(uint32_t seed)
{
    std::mt19937 rng(seed * 7919u);
    MvuStart s = MvuCompileMachine::randomStart(rng);
    std::uniform_real_distribution<float> d(0.1f, 1.0f);
    for (int n = 1; n <= 8; ++n)
        for (int l = 0; l < 4; ++l)
            s.vf[n].f[l] = d(rng);
    for (int l = 0; l < 4; ++l)
        s.vf[9].f[l] = -d(rng) * 10.0f;
    s.status = 0;
    return s;
}

void MvuFdiv::streamSeed(uint32_t seed, bool sse41)
{
    const int vu = int(seed & 1);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " VU" << vu << (sse41 ? " SSE4.1" : ""));
    std::mt19937 rng(seed);
    const Prog p = randomStream(rng);
    const MvuStart s = streamStart(seed);
    const Outcome i = runOn(MvuBackend::Interpreter, vu, p, s);
    const Outcome m = runOn(MvuBackend::MicroVu, vu, p, s);
    ASSERT_EQ(i.s.vpu, 0u);
    for (int n = 0; n < 32; ++n)
        for (int l = 0; l < 4; ++l)
            EXPECT_TRUE(near(m.s.vf[n].u[l], i.s.vf[n].u[l], 4e-6))
                << "VF" << n << " lane " << l << ": " << floatOf(m.s.vf[n].u[l]) << " against "
                << floatOf(i.s.vf[n].u[l]);
    EXPECT_TRUE(near(m.q, i.q, 4e-6)) << "Q";
    EXPECT_EQ(m.s.status & 0x30, i.s.status & 0x30) << "status I and D";
    EXPECT_EQ(m.s.tpc, i.s.tpc);
}

// Seeds whose MFP meets the longer divider stall (below): the P result of an E instruction in
// flight across a stalling DIV lands a pair earlier on microVU than on the interpreter.
constexpr uint32_t kStallSeeds[] = { 17, 59 };

TEST_F(MvuFdiv, RandomStreamsMatchTheInterpreter)
{
    for (bool sse41 : { false, true }) {
        if (sse41 && !hostHasSse41())
            continue;
        Sse41Override o(sse41);
        for (uint32_t seed = 1; seed <= 80; ++seed) {
            if (std::find(std::begin(kStallSeeds), std::end(kStallSeeds), seed) != std::end(kStallSeeds))
                continue;
            streamSeed(seed, sse41);
        }
    }
}

// Micro memory of random words, the divider and E opcodes made common: every run ends at its
// E bit or budget (VU0 with an M bit on every pair, so that a budget ends it) with no host
// fault, and the EE's RAM is untouched.
TEST_F(MvuFdiv, RandomWordsRunWithoutHarm)
{
    select(MvuBackend::MicroVu);
    const uint64_t ramSum = eeRamSum();
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        const int vu = int(seed % 3 == 0);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " VU" << vu);
        std::mt19937 rng(seed * 2654435761u);
        VuUnitState& u = unit(vu);
        vuClearRunState(u);
        for (uint32_t at = 0; at < memSize(vu); at += 8) {
            uint32_t lower = rng(), upper = rng() & ~(kE | kD | kT);
            if (rng() % 2 == 0) {
                const EfuOp& op = kEfuOps[rng() % std::size(kEfuOps)];
                lower = efuWord(op, rng() & 31, rng() & 3) | (lower & (0xf << 21));
            } else if (rng() % 3 == 0) {
                lower = (lower & 0x01fff800) | 0x8000003c | ((rng() % 3) << 0) | (0x0e << 6);
            }
            // No kicks: there is no GS behind this machine.
            if ((lower & 0xfe00003f) == 0x8000003c && ((lower >> 6) & 31) == 0x1b)
                lower = nop;
            if (vu == 0)
                upper |= kM;
            if (rng() % 64 == 0)
                upper |= kE;
            program(u, { { upper, lower } }, at);
        }
        (vu == 0 ? vu0ActiveProvider : vu1ActiveProvider).invalidateRange(0, memSize(vu));
        u.vi[kVuRegTpc].u = 0;
        vpuStat |= runBit(vu);
        const uint32_t csr = _mm_getcsr();
        for (int n = 0; n < 8 && (vpuStat & runBit(vu)) != 0; ++n)
            microVURunProgram(u.vi[kVuRegTpc].u & (memSize(vu) - 8), vu == 0 ? 768 : 20000, vu);
        _mm_setcsr(csr);
        vpuStat = 0;
    }
    EXPECT_EQ(eeRamSum(), ramSum);
}

// The two pipeline models part ways around divider and EFU stalls, each by its own rule:
// - a divider op or WAITQ that waits for the divider issues on the interpreter at the cycle
//   the result is due (DIV 6 after its issue), on microVU a cycle later, when the result is
//   readable (7): a P result in flight across that stall meets a reader one pair sooner on
//   microVU;
// - an E op that waits for the EFU retires on the interpreter only the EFU's result, so an
//   upper Q reader beside it sees the old Q even when the divider was due during the wait;
//   microVU lands every result due by the end of the stall.
// Each case: what the interpreter's reader and microVU's reader get; a pair later both agree.
TEST_F(MvuFdiv, StallsLandResultsByEachModelsRule)
{
    const uint32_t ercpr5 = lox(2, 0x1e, comps(0, 0), 0, 5); // ERCPR P, VF5.x
    const uint32_t esadd5 = lox(0, 0x1c, 0xe, 0, 5); // ESADD P, VF5
    struct Case {
        const char* name;
        std::vector<VuPair> pairs;
        int vf; // the early reader's result; vf + 1 the later one's
        uint32_t interp, mvu; // the early reader's value on each
    };
    MvuStart s = quietStart(21);
    s.vf[1] = { { 6.0f, 9.0f, 1.0f, 1.0f } };
    s.vf[2] = { { 3.0f, 4.5f, 1.0f, 1.0f } };
    s.vf[5] = { { 4.0f, 1.0f, 2.0f, 3.0f } };
    const uint32_t oldP = 0x40400000, oldQ = 0x40000000; // as the start state loads them
    const Case cases[] = {
        { "MFP after a DIV waiting for a DIV",
            { { kNopUpper, ercpr5 }, { kNopUpper, div(1, 0, 2, 0) }, { kNopUpper, div(1, 1, 2, 1) }, { kNopUpper, nop },
                { kNopUpper, nop }, { kNopUpper, nop }, { kNopUpper, mfp(8, 10) }, { kNopUpper, mfp(8, 11) } },
            10, oldP, bitsOf(0.25f) },
        { "ADDq beside an E op waiting for the EFU",
            { { kNopUpper, esadd5 }, { kNopUpper, div(1, 0, 2, 0) }, { addq(8, 10, 0), ercpr5 },
                { addq(8, 11, 0), nop } },
            10, oldQ, bitsOf(2.0f) },
    };
    for (int vu = 0; vu < 2; ++vu) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " VU" << vu);
            Prog p;
            p.pairs = c.pairs;
            p.op(waitq).op(waitp).end();
            const Outcome i = runOn(MvuBackend::Interpreter, vu, p, s);
            const Outcome m = runOn(MvuBackend::MicroVu, vu, p, s);
            EXPECT_EQ(i.s.vf[c.vf].u[0], c.interp);
            EXPECT_EQ(m.s.vf[c.vf].u[0], c.mvu);
            EXPECT_EQ(i.s.vf[c.vf + 1].u[0], c.mvu);
            EXPECT_EQ(m.s.vf[c.vf + 1].u[0], c.mvu);
        }
    }
    // The random seeds that meet the first rule still differ there, and only in what MFP read.
    for (uint32_t seed : kStallSeeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const int vu = int(seed & 1);
        std::mt19937 rng(seed);
        const Prog p = randomStream(rng);
        const MvuStart st = streamStart(seed);
        const Outcome i = runOn(MvuBackend::Interpreter, vu, p, st);
        const Outcome m = runOn(MvuBackend::MicroVu, vu, p, st);
        int differing = 0;
        for (int n = 0; n < 32; ++n)
            for (int l = 0; l < 4; ++l)
                differing += !near(m.s.vf[n].u[l], i.s.vf[n].u[l], 4e-6);
        EXPECT_GT(differing, 0) << "the seed agrees now: move it back into the random test";
        EXPECT_TRUE(near(m.q, i.q, 4e-6));
        EXPECT_EQ(m.s.status & 0x30, i.s.status & 0x30);
    }
}

// The divide flags reach the status readers by each model's rule: on the interpreter through
// the status every later FMAC-pipe entry captures (FSAND's own here), from the fifth pair after
// DIV; on microVU at the divider's latency, where the pair marked for the merge writes its
// status instance, from the seventh.
TEST_F(MvuFdiv, DivideFlagsReachStatusReadersByEachModelsTiming)
{
    MvuStart s = quietStart(9);
    s.vf[1].f[0] = 1.0f;
    s.vf[2].f[0] = 0.0f;
    Prog p;
    p.op(div(1, 0, 2, 0)).op(nop);
    for (uint32_t k = 2; k < 10; ++k)
        p.op(fsand(k, 0x30));
    p.end();
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        const Outcome i = runOn(MvuBackend::Interpreter, vu, p, s);
        const Outcome m = runOn(MvuBackend::MicroVu, vu, p, s);
        for (uint32_t k = 2; k < 10; ++k) {
            EXPECT_EQ(i.s.vi[k], k >= 5 ? 0x20u : 0u) << "interpreter, pair " << k;
            EXPECT_EQ(m.s.vi[k], k >= 7 ? 0x20u : 0u) << "microVU, pair " << k;
        }
    }
}

// The sticky I and D bits (10, 11) by each side's rule: the interpreter's divide moves the
// current I and D bits from before it into them, microVU's divide sets them with its own.
TEST_F(MvuFdiv, StickyDivideBitsFollowEachSidesRule)
{
    struct Row {
        const char* name;
        uint32_t word, status; // the start status
        float fs, ft;
        uint32_t interp, mvu; // status bits 4, 5, 10, 11 at the end
    } rows[] = {
        { "1 / 0 from clear flags", div(1, 1, 2, 2), 0, 1.0f, 0.0f, 0x020, 0x820 },
        { "SQRT 9 after an invalid", sqrtQ(2, 2), 0x010, 0.0f, 9.0f, 0x400, 0x000 },
        { "0 / 0 after a divide by zero", div(1, 1, 2, 2), 0x820, 0.0f, 0.0f, 0x810, 0xc10 },
    };
    for (int vu = 0; vu < 2; ++vu) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.name << " VU" << vu);
            MvuStart s = quietStart(13);
            s.status = r.status;
            s.vf[1].f[1] = r.fs;
            s.vf[2].f[2] = r.ft;
            Prog p;
            p.op(r.word).op(waitq).end();
            EXPECT_EQ(runOn(MvuBackend::Interpreter, vu, p, s).s.status & 0xc30, r.interp);
            EXPECT_EQ(runOn(MvuBackend::MicroVu, vu, p, s).s.status & 0xc30, r.mvu);
        }
    }
}

} // namespace
