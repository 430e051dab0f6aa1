// The lower-instruction emitters one instruction at a time, on VU0 and on VU1: the generated
// code against the interpreter's routine on a copy of the state, the arithmetic EFU results
// against a model of the emitted single steps, the hand tables of the values only the
// generated code defines, and random addresses that must stay inside the unit's memory.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "ee/vtlb.h"
#include "foundation/cpudetect.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "settings/settings.h"
#include "supervu/code_run.h"
#include "supervu/vu_info.h"
#include "supervu/vu_lower_emit.h"
#include "supervu/vu_upper_emit.h"
#include "vu/lower.h"
#include "vu/regusage.h"
#include "vu/vuflags.h"
#include "vu/vumicro.h"

namespace {

using EmitFn = void (*)(VuUnitState&, VuInfoWord);
using InterpFn = void (*)(VuUnitState&);
using UsageFn = void (*)(const VuUnitState&, VuRegUsage*);

struct LowerOp {
    const char* name;
    EmitFn emit;
    InterpFn interp;
    UsageFn usage;
};

#define LOWER_OP(n) LowerOp{ #n, recVU##n, vu##n, vuRegUsage##n }
const LowerOp kOps[] = {
    LOWER_OP(DIV), LOWER_OP(SQRT), LOWER_OP(RSQRT), LOWER_OP(IADD), LOWER_OP(ISUB), LOWER_OP(IAND),
    LOWER_OP(IOR), LOWER_OP(IADDI), LOWER_OP(IADDIU), LOWER_OP(ISUBIU), LOWER_OP(LQ), LOWER_OP(LQD),
    LOWER_OP(LQI), LOWER_OP(SQ), LOWER_OP(SQD), LOWER_OP(SQI), LOWER_OP(ILW), LOWER_OP(ISW),
    LOWER_OP(ILWR), LOWER_OP(ISWR), LOWER_OP(FSAND), LOWER_OP(FSEQ), LOWER_OP(FSOR), LOWER_OP(FSSET),
    LOWER_OP(FMAND), LOWER_OP(FMEQ), LOWER_OP(FMOR), LOWER_OP(FCAND), LOWER_OP(FCEQ), LOWER_OP(FCOR),
    LOWER_OP(FCSET), LOWER_OP(FCGET), LOWER_OP(MOVE), LOWER_OP(MR32), LOWER_OP(MFIR), LOWER_OP(MTIR),
    LOWER_OP(MFP), LOWER_OP(RINIT), LOWER_OP(RGET), LOWER_OP(RNEXT), LOWER_OP(RXOR), LOWER_OP(XITOP),
    LOWER_OP(XTOP), LOWER_OP(WAITQ), LOWER_OP(WAITP), LOWER_OP(ESADD), LOWER_OP(ERSADD),
    LOWER_OP(ELENG), LOWER_OP(ERLENG), LOWER_OP(ESUM), LOWER_OP(ERCPR), LOWER_OP(ESQRT),
    LOWER_OP(ERSQRT), LOWER_OP(EATANxy), LOWER_OP(EATANxz), LOWER_OP(ESIN), LOWER_OP(EATAN),
    LOWER_OP(EEXP),
};
const LowerOp kUpperOps[] = {
    LOWER_OP(MAX), LOWER_OP(MAXi), LOWER_OP(MAXx), LOWER_OP(MAXy), LOWER_OP(MAXz), LOWER_OP(MAXw),
    LOWER_OP(MINI), LOWER_OP(MINIi), LOWER_OP(MINIx), LOWER_OP(MINIy), LOWER_OP(MINIz), LOWER_OP(MINIw),
    LOWER_OP(ABS), LOWER_OP(FTOI0), LOWER_OP(FTOI4), LOWER_OP(FTOI12), LOWER_OP(FTOI15), LOWER_OP(ITOF0),
    LOWER_OP(ITOF4), LOWER_OP(ITOF12), LOWER_OP(ITOF15), LOWER_OP(CLIP), LOWER_OP(NOP),
};
#define ARITH_FORMS(n) LOWER_OP(n), LOWER_OP(n##i), LOWER_OP(n##q), LOWER_OP(n##x), LOWER_OP(n##y), LOWER_OP(n##z), LOWER_OP(n##w)
const LowerOp kArithOps[] = {
    ARITH_FORMS(ADD), ARITH_FORMS(ADDA), ARITH_FORMS(SUB), ARITH_FORMS(SUBA), ARITH_FORMS(MUL),
    ARITH_FORMS(MULA), ARITH_FORMS(MADD), ARITH_FORMS(MADDA), ARITH_FORMS(MSUB), ARITH_FORMS(MSUBA),
    LOWER_OP(OPMULA), LOWER_OP(OPMSUB),
};
#undef ARITH_FORMS
#undef LOWER_OP

const LowerOp& opNamed(const std::string& name)
{
    for (const LowerOp& op : kOps)
        if (name == op.name)
            return op;
    for (const LowerOp& op : kUpperOps)
        if (name == op.name)
            return op;
    for (const LowerOp& op : kArithOps)
        if (name == op.name)
            return op;
    throw std::runtime_error("no op " + name);
}

bool isOneOf(const std::string& name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

bool isMemoryOp(const std::string& n)
{
    return isOneOf(n, { "LQ", "LQD", "LQI", "SQ", "SQD", "SQI", "ILW", "ISW", "ILWR", "ISWR" });
}
bool isArithmeticEfu(const std::string& n)
{
    return isOneOf(n, { "ESADD", "ERSADD", "ELENG", "ERLENG", "ESUM", "ERCPR", "ESQRT", "ERSQRT" });
}
bool isTranscendentalEfu(const std::string& n)
{
    return isOneOf(n, { "EATANxy", "EATANxz", "ESIN", "EATAN", "EEXP" });
}

uint8_t x87TagByte()
{
    alignas(16) uint8_t area[512];
    asm volatile("fxsave %0" : "=m"(area));
    return area[4];
}

// A normal float with an exponent of 100-154 (or, small, of 0.25-4) and a random sign.
uint32_t randomFloat(std::mt19937& rng, bool small, bool positive)
{
    const uint32_t exponent = small ? 125 + rng() % 4 : 100 + rng() % 55;
    const uint32_t sign = positive ? 0 : (rng() & 1) << 31;
    return sign | exponent << 23 | (rng() & 0x7fffff);
}

float asFloat(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}
uint32_t bitsOf(float f)
{
    return std::bit_cast<uint32_t>(f);
}

// The emitted EFU arithmetic, step by single step.
uint32_t efuModel(const std::string& name, const VuUnitState& u, bool sse3)
{
    const uint32_t w = u.instrWord;
    const VuVector& s = u.vf[(w >> 11) & 31];
    const __m128 x = _mm_set_ss(asFloat(s.u[0])), y = _mm_set_ss(asFloat(s.u[1]));
    const __m128 z = _mm_set_ss(asFloat(s.u[2])), wv = _mm_set_ss(asFloat(s.u[3]));
    const __m128 lane = _mm_set_ss(asFloat(s.u[(w >> 21) & 3]));
    const __m128 one = _mm_set_ss(1.0f);
    auto squares = [&] {
        return _mm_add_ss(_mm_add_ss(_mm_mul_ss(x, x), _mm_mul_ss(y, y)), _mm_mul_ss(z, z));
    };
    auto abs = [](__m128 v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); };
    __m128 r = _mm_setzero_ps();
    if (name == "ESADD")
        r = squares();
    else if (name == "ERSADD")
        r = _mm_div_ss(one, squares());
    else if (name == "ELENG")
        r = _mm_sqrt_ss(squares());
    else if (name == "ERLENG")
        r = _mm_div_ss(one, _mm_sqrt_ss(squares()));
    else if (name == "ESUM")
        r = sse3 ? _mm_add_ss(_mm_add_ss(x, y), _mm_add_ss(z, wv)) : _mm_add_ss(_mm_add_ss(z, x), _mm_add_ss(wv, y));
    else if (name == "ERCPR")
        r = _mm_div_ss(one, lane);
    else if (name == "ESQRT")
        r = _mm_sqrt_ss(abs(lane));
    else if (name == "ERSQRT")
        r = _mm_div_ss(one, _mm_sqrt_ss(abs(lane)));
    return bitsOf(_mm_cvtss_f32(r));
}

int ulpDistance(uint32_t a, uint32_t b)
{
    if (((a ^ b) & 0x80000000u) != 0)
        return a == b ? 0 : 1000;
    return std::abs(int(a & 0x7fffffff) - int(b & 0x7fffffff));
}

class LowerEmit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        vtlbReserveBuffer();
        vuMicroMemInit();
        x86DetectCpu();
    }

    void SetUp() override
    {
        ASSERT_TRUE(runner_.ready());
        savedMxcsr_ = _mm_getcsr();
        _mm_setcsr(0x9fc0);
        saved0_ = vu0State;
        saved1_ = *vu1State;
        savedSettings_ = emuSettings;
        savedCpu_ = hostCpu;
        emuSettings.vuOptions = clampNormal;
        for (VuUnitState* u : { &vu0State, vu1State }) {
            u->vifRegBlock = reinterpret_cast<VifRegisterBlock*>(vifBlock_);
            u->maxDataAddr = u == &vu0State ? 0x47fc : 0x3ffc;
            u->maxMicroAddr = u == &vu0State ? 0xffc : 0x3ffc;
        }
    }
    void TearDown() override
    {
        xmmCacheReset();
        x86CacheReset();
        vu0State = saved0_;
        *vu1State = saved1_;
        emuSettings = savedSettings_;
        hostCpu = savedCpu_;
        _mm_setcsr(savedMxcsr_);
    }

    static uint32_t memSize(const VuUnitState& u) { return &u == &vu0State ? kVu0MemSize : kVu1MemSize; }

    // Random registers and memory: VI1-15 below 0x200, VF normal floats, flags without
    // the divider's I and D bits, status and its previous copy alike.
    void randomState(VuUnitState& u, std::mt19937& rng, bool smallFloats)
    {
        for (int r = 1; r < 32; ++r)
            for (int c = 0; c < 4; ++c)
                u.vf[r].u[c] = randomFloat(rng, smallFloats, false);
        u.vf[0] = {};
        u.vf[0].f[3] = 1.0f;
        for (int r = 0; r < 32; ++r)
            std::memset(&u.vi[r], 0, sizeof u.vi[r]);
        for (int r = 1; r < 16; ++r)
            u.vi[r].u = 1 + rng() % 0x1ff;
        u.vi[kVuRegStatus].u = rng() & 0xfcf;
        u.vi[kVuRegMac].u = rng() & 0xffff;
        u.vi[kVuRegClip].u = rng() & 0xffffff;
        u.vi[kVuRegR].u = 0x3f800000 | (rng() & 0x7fffff);
        u.vi[kVuRegI].u = randomFloat(rng, false, false);
        u.vi[kVuRegQ].u = randomFloat(rng, false, false);
        u.vi[kVuRegP].u = randomFloat(rng, false, false);
        u.statusFlag = u.vi[kVuRegStatus].u;
        u.macFlag = u.vi[kVuRegMac].u;
        u.clipFlag = u.vi[kVuRegClip].u;
        u.q.u = u.vi[kVuRegQ].u;
        u.p.u = u.vi[kVuRegP].u;
        for (uint32_t i = 0; i < memSize(u); i += 4) {
            const uint32_t v = (rng() & 3) == 0 ? rng() : randomFloat(rng, false, false);
            std::memcpy(u.dataMem + i, &v, 4);
        }
        for (uint32_t i = 0; i < sizeof vifBlock_; ++i)
            vifBlock_[i] = uint8_t(rng());
    }

    // Emits the instruction the way the COP2 translator does and runs it.
    void runEmitted(VuUnitState& u, const LowerOp& op, uint32_t word, int busyTemps = 0, VuInfoWord mode = 0)
    {
        RegImage image {};
        runner_.run(image, [&] {
            xmmCacheReset();
            x86CacheReset();
            std::vector<int> busy;
            for (int i = 0; i < busyTemps; ++i)
                busy.push_back(xmmAllocTemp(1, -1));
            u.instrWord = word;
            VuRegUsage usage {};
            op.usage(u, &usage);
            const VuInfoWord info = vuAllocCop2Regs(u, usage) | mode;
            op.emit(u, info);
            x86FreeAll();
            for (int b : busy)
                xmmFreeSlot(b);
            xmmFreeAll();
        });
    }

    // The interpreter's routine on a copy of u with its own copy of the data memory.
    VuUnitState runInterpreted(const VuUnitState& u, const LowerOp& op, uint32_t word, std::vector<uint8_t>& mem)
    {
        mem.assign(u.dataMem, u.dataMem + memSize(u));
        VuUnitState ref = u;
        ref.dataMem = mem.data();
        ref.instrWord = word;
        VuFloatScope scope;
        op.interp(ref);
        return ref;
    }

    CodeRunner runner_;
    uint32_t savedMxcsr_ = 0;
    VuUnitState saved0_, saved1_;
    EmuSettings savedSettings_;
    HostCpuInfo savedCpu_;
    alignas(16) static inline uint8_t vifBlock_[0x100];
};

// A random word for op with the constraints under which the interpreter is the oracle.
uint32_t randomWord(const std::string& name, const VuUnitState& u, std::mt19937& rng)
{
    const bool vu0 = &u == &vu0State;
    uint32_t w = rng() & 0x1ffffff;
    if (isMemoryOp(name)) {
        // Addresses below VU0's window onto VU1's registers, which the interpreter lacks.
        int imm = int(rng() % 0x200) - 0x100;
        const bool constBase = ((w >> (name[0] == 'S' ? 16 : 11)) & 15) == 0;
        if (vu0 && constBase && imm < 0)
            imm = -imm;
        w = (w & ~0x7ffu) | (uint32_t(imm) & 0x7ff);
    }
    if (isOneOf(name, { "ILW", "ILWR" }))
        w = (w & ~(15u << 21)) | (8u >> (rng() % 4)) << 21; // one lane: several take the first
    if (name == "RNEXT" && ((w >> 16) & 31) == 0)
        w |= 1u << 16;
    return w;
}

// Operands that keep the results in range and away from the cases the interpreter defines
// otherwise (zero divisors, negative roots, several ILW lanes).
void fixOperands(const std::string& name, VuUnitState& u, uint32_t w, std::mt19937& rng)
{
    const int fs = int((w >> 11) & 31), ft = int((w >> 16) & 31);
    const int fsfLane = int((w >> 21) & 3), ftfLane = int((w >> 23) & 3);
    if (isOneOf(name, { "SQRT", "RSQRT" }) && ft != 0)
        u.vf[ft].u[ftfLane] &= 0x7fffffff;
    if (isOneOf(name, { "ESQRT", "ERSQRT" }) && fs != 0)
        u.vf[fs].u[fsfLane] &= 0x7fffffff;
    (void)rng;
}

bool skipOn(const std::string& name, const VuUnitState& u, uint32_t w)
{
    const int fs = int((w >> 11) & 31), ft = int((w >> 16) & 31);
    const int fsfLane = int((w >> 21) & 3), ftfLane = int((w >> 23) & 3);
    // VF0's x, y and z are zero: divisors, reciprocals and x of EATANxy.
    if (isOneOf(name, { "DIV", "RSQRT" }) && (ft == 0 ? ftfLane != 3 : false))
        return true;
    if (isOneOf(name, { "ERCPR", "ERSQRT", "ESQRT" }) && fs == 0 && fsfLane != 3)
        return true;
    if (isOneOf(name, { "ESADD", "ERSADD", "ELENG", "ERLENG", "EATANxy", "EATANxz" }) && fs == 0)
        return true;
    if (name == "XTOP" && &u == &vu0State)
        return true; // VU0's VIF has no TOP register
    return false;
}

void compareStates(const VuUnitState& got, const VuUnitState& want, const std::string& name,
                   const std::vector<uint8_t>& wantMem, const uint8_t* gotMem, uint32_t size)
{
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(got.vf[r].u[c], want.vf[r].u[c]) << name << " VF" << r << " lane " << c;
    for (int r = 0; r < 32; ++r) {
        if ((name == "FCSET" || name == "CLIP") && r == kVuRegClip)
            continue; // the interpreter shows the new clip flag at once
        if (isArithmeticEfu(name) && r == kVuRegP)
            continue;
        EXPECT_EQ(got.vi[r].u, want.vi[r].u) << name << " VI" << r;
    }
    EXPECT_EQ(0, std::memcmp(&got.acc, &want.acc, sizeof got.acc)) << name << " ACC";
    EXPECT_EQ(got.q.u, want.q.u) << name << " Q";
    if (!isArithmeticEfu(name) && !isTranscendentalEfu(name)) {
        EXPECT_EQ(got.p.u, want.p.u) << name << " P";
    }
    EXPECT_EQ(got.statusFlag, want.statusFlag) << name << " status";
    EXPECT_EQ(got.macFlag, want.macFlag) << name << " MAC";
    EXPECT_EQ(got.clipFlag, want.clipFlag) << name << " clip";
    EXPECT_EQ(0, std::memcmp(gotMem, wantMem.data(), size)) << name << " data memory";
}

TEST_F(LowerEmit, EveryEmitterMatchesTheInterpreterOnBothUnits)
{
    std::mt19937 rng(0x10e3);
    const bool hostSse3 = hostCpu.hasSse3 != 0, hostSse41 = hostCpu.hasSse41 != 0;
    for (int unit = 0; unit < 2; ++unit) {
        VuUnitState& u = unit == 0 ? vu0State : *vu1State;
        for (const LowerOp& op : kOps) {
            const std::string name = op.name;
            for (int k = 0; k < 40; ++k) {
                static const uint32_t options[] = { 0, clampNormal, clampExtra };
                emuSettings.vuOptions = options[k % 3];
                hostCpu.hasSse3 = hostSse3 && (k & 4) == 0;
                hostCpu.hasSse41 = hostSse41 && (k & 8) == 0;
                const bool efu = isArithmeticEfu(name) || isTranscendentalEfu(name);
                randomState(u, rng, efu);
                const uint32_t w = randomWord(name, u, rng);
                if (skipOn(name, u, w))
                    continue;
                fixOperands(name, u, w, rng);
                std::vector<uint8_t> refMem;
                const VuUnitState want = runInterpreted(u, op, w, refMem);
                const int busy = (k % 5 == 4) ? 5 : 0;
                runEmitted(u, op, w, busy);
                SCOPED_TRACE(name + (unit ? " on VU1" : " on VU0") + " word " + std::to_string(w) + " case "
                             + std::to_string(k));
                compareStates(u, want, name, refMem, u.dataMem, memSize(u));
                EXPECT_EQ(x87TagByte(), 0) << name << " left the x87 stack in use";
                if (isArithmeticEfu(name)) {
                    VuUnitState in = want;
                    in.instrWord = w;
                    std::memcpy(in.vf, u.vf, sizeof in.vf);
                    EXPECT_EQ(u.p.u, efuModel(name, in, hostCpu.hasSse3 != 0)) << name << " P";
                }
                if (isTranscendentalEfu(name)) {
                    EXPECT_LE(ulpDistance(u.p.u, want.p.u), 1)
                        << name << " P " << std::hex << u.p.u << " vs " << want.p.u;
                }
                if (HasFailure())
                    return;
            }
        }
    }
}

// --- Values only the generated code defines ------------------------------------------------

constexpr uint32_t fields(uint32_t dest, uint32_t ft, uint32_t fs, uint32_t low11)
{
    return dest << 21 | ft << 16 | fs << 11 | (low11 & 0x7ff);
}
constexpr uint32_t kFmax = 0x7f7fffff;

TEST_F(LowerEmit, EdgeCasesOfTheUnitsTable)
{
    std::mt19937 rng(7);
    VuUnitState& u = vu0State;
    auto reset = [&] {
        randomState(u, rng, false);
        randomState(*vu1State, rng, false);
    };
    auto run = [&](const char* name, uint32_t w) { runEmitted(u, opNamed(name), w); };

    // VU0 LQ with a constant address of -1 reads VU1's registers at 0x43F0; through VI = 0
    // it wraps to 0xFF0 of VU0's own memory.
    reset();
    for (int b = 0; b < 16; ++b)
        vu1State->vi[31].bytes[b] = uint8_t(0xa0 + b);
    uint32_t window[4];
    std::memcpy(window, vu1State->vi[31].bytes, 16);
    ASSERT_EQ(u.dataMem + 0x43f0, vu1State->vi[31].bytes);
    run("LQ", fields(15, 1, 0, 0x7ff));
    EXPECT_EQ(0, std::memcmp(u.vf[1].u, window, 16));
    u.vi[2].u = 0;
    run("LQ", fields(15, 3, 2, 0x7ff));
    EXPECT_EQ(0, std::memcmp(u.vf[3].u, u.dataMem + 0xff0, 16));

    // IADDI from VI0 with -1, ISUBIU of 1 from a register holding 0 onto itself.
    reset();
    run("IADDI", fields(0, 4, 0, 0x1f << 6));
    EXPECT_EQ(u.vi[4].u, 0xffffu);
    u.vi[5].u = 0;
    run("ISUBIU", fields(0, 5, 5, 1));
    EXPECT_EQ(u.vi[5].u, 0xffffu);

    // LQD and LQI without a target still move VI.
    reset();
    u.vi[6].u = 0x20;
    run("LQD", fields(15, 0, 6, 0));
    EXPECT_EQ(u.vi[6].u, 0x1fu);
    run("LQI", fields(15, 0, 6, 0));
    run("LQI", fields(15, 0, 6, 0));
    EXPECT_EQ(u.vi[6].u, 0x21u);

    // SQ of VF0 stores its constant.
    reset();
    u.vi[7].u = 0x10;
    run("SQ", fields(15, 7, 0, 0));
    const uint32_t vf0[4] = { 0, 0, 0, 0x3f800000 };
    EXPECT_EQ(0, std::memcmp(u.dataMem + 0x100, vf0, 16));

    // ILW takes the low half of the first selected lane.
    reset();
    const uint32_t words[4] = { 0xabcd1234, 0x5555aaaa, 0x12345678, 0xffffeeee };
    std::memcpy(u.dataMem + 0x200, words, 16);
    u.vi[8].u = 0x20;
    run("ILW", fields(4, 9, 8, 0));
    EXPECT_EQ(u.vi[9].u, 0xaaaau);
    run("ILW", fields(5, 9, 8, 0));
    EXPECT_EQ(u.vi[9].u, 0xaaaau);
    run("ILW", fields(10, 9, 8, 0));
    EXPECT_EQ(u.vi[9].u, 0x1234u);

    // FCOR with every bit; RNEXT's feedback; FSSET keeps bits 0-5.
    reset();
    u.vi[kVuRegClip].u = 0;
    run("FCOR", 0xffffff);
    EXPECT_EQ(u.vi[1].u, 1u);
    u.vi[kVuRegR].u = 0x3f800010;
    run("RNEXT", fields(15, 10, 0, 0));
    EXPECT_EQ(u.vi[kVuRegR].u, 0x3f800021u);
    EXPECT_EQ(u.vf[10].u[2], 0x3f800021u);
    u.statusFlag = u.vi[kVuRegStatus].u = 0xfff;
    run("FSSET", 1u << 21 | 0x0c5);
    EXPECT_EQ(u.statusFlag, 0x8ffu);
    u.vi[kVuRegClip].u = 0x111;
    run("FCSET", 0xabcdef);
    EXPECT_EQ(u.clipFlag, 0xabcdefu);
    EXPECT_EQ(u.vi[kVuRegClip].u, 0x111u);
}

// The divider: status AND 0xFCF, then 0x410 for 0/0 and negative roots or 0x820 for a zero
// divisor, ±Fmax by the XOR of the signs; earlier I and D bits only cleared.
TEST_F(LowerEmit, DividerStatusAndSpecialResults)
{
    struct Row {
        const char* op;
        uint32_t s, t, statusIn, q, statusOut;
    };
    const Row rows[] = {
        { "DIV", 0x00000000, 0x00000000, 0, kFmax, 0x410 },
        { "DIV", 0x80000000, 0x00000000, 0, 0x80000000 | kFmax, 0x410 },
        { "DIV", 0x3f800000, 0x00000000, 0, kFmax, 0x820 },
        { "DIV", 0x3f800000, 0x80000000, 0, 0x80000000 | kFmax, 0x820 },
        { "DIV", 0x40c00000, 0xc0400000, 0x031, 0xc0000000, 0x001 },
        { "DIV", 0x3f800000, 0x00000000, 0x031, kFmax, 0x821 },
        { "DIV", 0x40c00000, 0x40400000, 0xc00, 0x40000000, 0xc00 },
        { "SQRT", 0, 0xc0800000, 0, 0x40000000, 0x410 },
        { "SQRT", 0, 0x40800000, 0x030, 0x40000000, 0x000 },
        { "RSQRT", 0x40800000, 0xc0800000, 0, 0x40000000, 0x410 },
        { "RSQRT", 0x3f800000, 0x00000000, 0, kFmax, 0x820 },
        { "RSQRT", 0x00000000, 0x00000000, 0, kFmax, 0x410 },
    };
    for (int unit = 0; unit < 2; ++unit) {
        VuUnitState& u = unit == 0 ? vu0State : *vu1State;
        for (const Row& r : rows) {
            for (int busy : { 0, 5 }) {
                SCOPED_TRACE(std::string(r.op) + (unit ? " VU1" : " VU0") + " busy " + std::to_string(busy));
                u.vf[2].u[1] = r.s;
                u.vf[3].u[2] = r.t;
                u.statusFlag = r.statusIn;
                runEmitted(u, opNamed(r.op), fields(1 | 2 << 2, 3, 2, 0), busy);
                EXPECT_EQ(u.q.u, r.q);
                EXPECT_EQ(u.statusFlag, r.statusOut);
            }
        }
    }
}

TEST_F(LowerEmit, EsaddWithoutASpareRegisterResetsP)
{
    VuUnitState& u = vu0State;
    u.p.u = 0x12345678;
    RegImage image {};
    runner_.run(image, [&] {
        xmmCacheReset();
        x86CacheReset();
        u.instrWord = fields(14, 0, 4, 0);
        recVUESADD(u, VuInfoWord(3) << kVuInfoShiftS | VuInfoWord(5) << kVuInfoShiftD | VuInfoWord(5) << kVuInfoShiftTemp);
    });
    EXPECT_EQ(u.p.u, 0u);
}

// Random VI values and immediates: every store stays inside the unit's memory (VU0's also
// in its window onto VU1's registers); nothing around it changes.
TEST_F(LowerEmit, RandomAddressesStayInsideTheUnitsMemory)
{
    std::mt19937 rng(99);
    const char* stores[] = { "SQ", "SQD", "SQI", "ISW", "ISWR", "LQ", "LQD", "LQI", "ILW", "ILWR" };
    std::vector<uint8_t> before(kVuMemBlockSize);
    for (int unit = 0; unit < 2; ++unit) {
        for (int k = 0; k < 300; ++k) {
            VuUnitState& u = unit == 0 ? vu0State : *vu1State;
            randomState(u, rng, false);
            for (int r = 1; r < 16; ++r)
                u.vi[r].u = rng() & 0xffff;
            std::memcpy(before.data(), vuMemBlock, kVuMemBlockSize);
            const char* name = stores[rng() % 10];
            runEmitted(u, opNamed(name), rng() & 0x1ffffff);
            // VU0: its data memory and VU1's VF and VI registers; VU1: its data memory and its
            // own record, whose VI registers the cache writes back.
            auto allowed = [&](uint32_t at) {
                if (unit == 0)
                    return (at >= kVu0DataOffset && at < kVu0DataOffset + kVu0MemSize)
                        || (at >= kVu1StateOffset && at < kVu1StateOffset + 0x400);
                return (at >= kVu1DataOffset) || (at >= kVu1StateOffset && at < kVu1StateOffset + sizeof(VuUnitState));
            };
            for (uint32_t at = 0; at < kVuMemBlockSize; ++at)
                if (!allowed(at) && before[at] != vuMemBlock[at]) {
                    ADD_FAILURE() << name << " on VU" << unit << " wrote offset " << at;
                    return;
                }
        }
    }
}

// superVU marks the register into which it reloaded, for the lower half, a VF register the
// paired upper instruction writes (dirty with the same-cycle bit 0x20): the R and x87
// emitters read that register, not the older value in memory.
TEST_F(LowerEmit, SameCycleOperandsComeFromTheRegister)
{
    std::mt19937 rng(21);
    alignas(16) static uint32_t fresh[4];
    static uint32_t memoryAfter[4];
    for (int unit = 0; unit < 2; ++unit) {
        VuUnitState& u = unit == 0 ? vu0State : *vu1State;
        for (const char* name : { "RINIT", "RXOR", "EATANxy", "EATANxz", "ESIN", "EATAN", "EEXP" }) {
            for (int k = 0; k < 8; ++k) {
                randomState(u, rng, true);
                for (uint32_t& f : fresh)
                    f = randomFloat(rng, true, false);
                const LowerOp& op = opNamed(name);
                const uint32_t w = (rng() & 0x1e007ff) | (1 + rng() % 31) << 11;
                const int fs = int((w >> 11) & 31);
                const VuVector saved = u.vf[fs];
                VuUnitState in = u;
                std::memcpy(in.vf[fs].u, fresh, 16);
                std::vector<uint8_t> refMem;
                const VuUnitState want = runInterpreted(in, op, w, refMem);
                RegImage image {};
                runner_.run(image, [&] {
                    xmmCacheReset();
                    x86CacheReset();
                    u.instrWord = w;
                    VuRegUsage usage {};
                    op.usage(u, &usage);
                    const VuInfoWord info = vuAllocCop2Regs(u, usage);
                    const int s = vuInfoS(info);
                    emitMOVAPS_xmm_m128_legacy(s, fresh);
                    xmmCache[s].mode |= kModeWrite | 0x20;
                    op.emit(u, info);
                    // The home still holds the older value: nothing was written back.
                    for (int c = 0; c < 4; ++c) {
                        emitMOV_r32_m32_legacy(0, uint32_t(uintptr_t(&u.vf[fs].u[c])));
                        emitMOV_m32_r32_legacy(uint32_t(uintptr_t(&memoryAfter[c])), 0);
                    }
                    x86FreeAll();
                    xmmFreeAll();
                });
                SCOPED_TRACE(std::string(name) + (unit ? " VU1" : " VU0"));
                EXPECT_EQ(0, std::memcmp(memoryAfter, saved.u, 16));
                EXPECT_EQ(0, std::memcmp(u.vf[fs].u, fresh, 16));
                EXPECT_EQ(u.vi[kVuRegR].u, want.vi[kVuRegR].u);
                EXPECT_LE(ulpDistance(u.p.u, want.p.u), 1) << std::hex << u.p.u << " vs " << want.p.u;
                EXPECT_EQ(x87TagByte(), 0);
                if (HasFailure())
                    return;
            }
        }
    }
}

// The compare, conversion and clip emitters on in-range operands (exponents of 0.25-4, so
// no FTOI overflows): the interpreter's results, VI[18] aside, which it updates at once.
TEST_F(LowerEmit, CompareAndConversionEmittersMatchTheInterpreter)
{
    std::mt19937 rng(0x55);
    for (int unit = 0; unit < 2; ++unit) {
        VuUnitState& u = unit == 0 ? vu0State : *vu1State;
        for (const LowerOp& op : kUpperOps) {
            const std::string name = op.name;
            for (int k = 0; k < 60; ++k) {
                static const uint32_t options[] = { 0, clampNormal, clampExtra, clampFull };
                emuSettings.vuOptions = options[k % 4];
                randomState(u, rng, true);
                uint32_t w = rng() & 0x1ffffff;
                if (name.back() == 'i')
                    w &= ~(31u << 16); // the I forms encode ft as 0
                if (k % 7 == 0)
                    w &= ~(31u << 11 | 31u << 16); // VF0 against VF0
                std::vector<uint8_t> refMem;
                const VuUnitState want = runInterpreted(u, op, w, refMem);
                runEmitted(u, op, w, k % 5 == 4 ? (name == "CLIP" ? 3 : 4) : 0);
                SCOPED_TRACE(name + (unit ? " on VU1" : " on VU0") + " word " + std::to_string(w));
                compareStates(u, want, name, refMem, u.dataMem, memSize(u));
                if (HasFailure())
                    return;
            }
        }
    }
}

// Special operands, where the interpreter (which sanitises) is no oracle.
TEST_F(LowerEmit, CompareAndConversionSpecialOperands)
{
    VuUnitState& u = vu0State;
    auto run = [&](const char* name, uint32_t w) { runEmitted(u, opNamed(name), w); };
    auto set = [&](int vf, uint32_t x, uint32_t y, uint32_t z, uint32_t ww) {
        u.vf[vf].u[0] = x, u.vf[vf].u[1] = y, u.vf[vf].u[2] = z, u.vf[vf].u[3] = ww;
    };
    auto lanes = [&](int vf) { return std::vector<uint32_t>(u.vf[vf].u, u.vf[vf].u + 4); };
    using V = std::vector<uint32_t>;
    set(0, 0, 0, 0, 0x3f800000);
    constexpr uint32_t inf = 0x7f800000, nan = 0x7fc00000, negNan = 0xffc00000, negZero = 0x80000000;
    // Every clamp mode, then again with the SSE3 and SSE4.1 forms off: the same values.
    const HostCpuInfo hostNow = hostCpu;
    for (int pass = 0; pass < 8; ++pass) {
        static const uint32_t modes[] = { 0u, clampNormal, clampExtra, clampFull };
        const uint32_t options = modes[pass & 3];
        emuSettings.vuOptions = options;
        hostCpu.hasSse3 = pass < 4 ? hostNow.hasSse3 : 0;
        hostCpu.hasSse41 = pass < 4 ? hostNow.hasSse41 : 0;
        SCOPED_TRACE(std::to_string(options) + (pass < 4 ? "" : " without SSE3/SSE4.1"));
        // Sign and magnitude order: a NaN above +Inf above Fmax, -0 below +0.
        set(1, inf, nan, 0, negNan);
        set(2, kFmax, inf, negZero, 0xff7fffff);
        run("MAX", fields(15, 2, 1, 3 << 6));
        EXPECT_EQ(lanes(3), (V { inf, nan, 0, 0xff7fffff }));
        run("MINI", fields(15, 2, 1, 4 << 6));
        EXPECT_EQ(lanes(4), (V { kFmax, inf, negZero, negNan }));
        // VF0 against VF0's w: MAXw gives 1.0 everywhere, MINIw VF0 itself.
        set(5, 7, 7, 7, 7);
        run("MAXw", fields(15, 0, 0, 5 << 6));
        EXPECT_EQ(lanes(5), (V { 0x3f800000, 0x3f800000, 0x3f800000, 0x3f800000 }));
        run("MINIw", fields(15, 0, 0, 5 << 6));
        EXPECT_EQ(lanes(5), (V { 0, 0, 0, 0x3f800000 }));
        // FTOI saturates positive overflow to 0x7FFFFFFF, truncates toward zero.
        set(6, 0x4f32d05e, 0xcf32d05e, 0xbfc00000, 0x3fc00000); // 3e9, -3e9, -1.5, 1.5
        run("FTOI0", fields(15, 7, 6, 0));
        EXPECT_EQ(lanes(7), (V { 0x7fffffff, 0x80000000, 0xffffffff, 1 }));
        run("FTOI4", fields(15, 8, 6, 0));
        EXPECT_EQ(u.vf[8].u[3], 24u);
        set(9, 4096, 0xfffff000, 0, 1);
        run("ITOF12", fields(15, 10, 9, 0));
        EXPECT_EQ(lanes(10), (V { 0x3f800000, 0xbf800000, 0, 0x39800000 }));
        // CLIP of (2, -2, 0.5) against 1.0: +x, -y; then against VF0's w, shifted in.
        set(11, 0x40000000, 0xc0000000, 0x3f000000, 0);
        set(12, 0, 0, 0, 0xbf800000);
        u.clipFlag = 0;
        run("CLIP", fields(14, 12, 11, 0));
        EXPECT_EQ(u.clipFlag, 0x9u);
        run("CLIP", fields(14, 0, 11, 0));
        EXPECT_EQ(u.clipFlag, 0x249u);
    }
}

// --- The arithmetic families -------------------------------------------------------------

// Lane c of the second operand of an upper word by its form (the name's last letter).
uint32_t secondOperand(const VuUnitState& u, const std::string& name, int c)
{
    const uint32_t w = u.instrWord;
    const VuVector& t = u.vf[(w >> 16) & 31];
    switch (name.back()) {
    case 'i':
        return u.vi[kVuRegI].u;
    case 'q':
        return u.vi[kVuRegQ].u;
    case 'x':
        return t.u[0];
    case 'y':
        return t.u[1];
    case 'z':
        return t.u[2];
    case 'w':
        return t.u[3];
    default:
        return t.u[c];
    }
}

bool sameOrBothZero(uint32_t a, uint32_t b)
{
    return a == b || ((a | b) & 0x7fffffff) == 0;
}

// The emitted multiply-add: the product rounded, then the sum; MSUB adds the negated product.
struct ModelResult {
    uint32_t lanes[4];
    int mask;
};
ModelResult multiplyAddModel(const VuUnitState& u, const std::string& name)
{
    const uint32_t w = u.instrWord;
    const VuVector& s = u.vf[(w >> 11) & 31];
    const VuVector& t = u.vf[(w >> 16) & 31];
    ModelResult r {};
    const bool cross = name == "OPMSUB";
    const bool sub = name.rfind("MSUB", 0) == 0 || cross;
    r.mask = cross ? 14 : int((w >> 21) & 15);
    for (int c = 0; c < 4; ++c) {
        uint32_t a = s.u[c], b = secondOperand(u, name, c);
        if (cross) {
            static const int fsLane[3] = { 1, 2, 0 }, ftLane[3] = { 2, 0, 1 };
            if (c == 3)
                continue;
            a = s.u[fsLane[c]];
            b = t.u[ftLane[c]];
        }
        __m128 p = _mm_mul_ss(_mm_set_ss(asFloat(a)), _mm_set_ss(asFloat(b)));
        if (sub)
            p = _mm_xor_ps(p, _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u))));
        r.lanes[c] = bitsOf(_mm_cvtss_f32(_mm_add_ss(_mm_set_ss(asFloat(u.acc.u[c])), p)));
    }
    return r;
}

void expectedFlags(const uint32_t lanes[4], int mask, uint32_t& mac, uint32_t& status)
{
    VuUnitState unit {};
    if (mask & 8)
        vuMacUpdateX(unit, asFloat(lanes[0]));
    if (mask & 4)
        vuMacUpdateY(unit, asFloat(lanes[1]));
    if (mask & 2)
        vuMacUpdateZ(unit, asFloat(lanes[2]));
    if (mask & 1)
        vuMacUpdateW(unit, asFloat(lanes[3]));
    vuStatusUpdate(unit);
    mac = unit.macFlag & 0xff;
    status = unit.statusFlag & 3;
}

// In-range operands, every clamp mode, with and without spare registers: ADD, SUB, MUL and
// OPMULA give the interpreter's results; the multiply-add families the model of the emitted
// two roundings. MAC bits 0-7 and status bits 0-1 follow, but where a result is a zero of
// another sign than the interpreter's.
TEST_F(LowerEmit, ArithmeticEmittersMatchTheInterpreterOrTheTwoRoundingModel)
{
    std::mt19937 rng(0xadd);
    const bool hostSse41 = hostCpu.hasSse41 != 0;
    for (int unit = 0; unit < 2; ++unit) {
        VuUnitState& u = unit == 0 ? vu0State : *vu1State;
        for (const LowerOp& op : kArithOps) {
            const std::string name = op.name;
            const bool twoRoundings = name.rfind("MADD", 0) == 0 || name.rfind("MSUB", 0) == 0 || name == "OPMSUB";
            bool toAcc = name == "OPMULA";
            for (const char* prefix : { "ADDA", "SUBA", "MULA", "MADDA", "MSUBA" })
                toAcc |= name.rfind(prefix, 0) == 0;
            for (int k = 0; k < 48; ++k) {
                static const uint32_t options[] = { 0, clampNormal, clampExtra, clampFull };
                emuSettings.vuOptions = options[k % 4];
                hostCpu.hasSse41 = hostSse41 && (k & 8) == 0;
                randomState(u, rng, false);
                for (int c = 0; c < 4; ++c)
                    u.acc.u[c] = randomFloat(rng, false, false);
                uint32_t w = rng() & 0x1ffffff;
                const char form = name.back();
                if (form == 'i' || form == 'q')
                    w &= ~(31u << 16);
                if (name.rfind("OP", 0) == 0)
                    w = (w & ~(15u << 21)) | 14u << 21; // written as xyz
                if (k % 9 == 0)
                    w = (w & ~(31u << 16)) | ((w >> 11) & 31) << 16; // fs = ft
                if (k % 11 == 0)
                    w = (w & ~(31u << 6)) | ((w >> 11) & 31) << 6; // fd = fs
                if (k % 13 == 0)
                    w &= ~(31u << 11 | 31u << 16); // VF0 operands
                u.instrWord = w;
                std::vector<uint8_t> refMem;
                const VuUnitState before = u;
                const VuUnitState want = runInterpreted(u, op, w, refMem);
                runEmitted(u, op, w, k % 5 == 4 ? 3 : 0, kVuInfoUpdateFlags);
                SCOPED_TRACE(name + (unit ? " on VU1" : " on VU0") + " word " + std::to_string(w) + " case "
                             + std::to_string(k));
                const int fd = int((w >> 6) & 31);
                const bool accForm = toAcc;
                uint32_t expect[4];
                int mask = name.rfind("OP", 0) == 0 ? 14 : int((w >> 21) & 15);
                if (twoRoundings) {
                    VuUnitState in = before;
                    in.instrWord = w;
                    const ModelResult m = multiplyAddModel(in, name);
                    const VuVector& old = accForm ? before.acc : before.vf[fd];
                    for (int c = 0; c < 4; ++c)
                        expect[c] = (m.mask & (8 >> c)) != 0 ? m.lanes[c] : old.u[c];
                    mask = m.mask;
                } else {
                    const VuVector& res = accForm ? want.acc : want.vf[fd];
                    std::memcpy(expect, res.u, 16);
                }
                const VuVector& got = accForm ? u.acc : u.vf[fd];
                bool zeroSigns = false;
                if (accForm || fd != 0) {
                    for (int c = 0; c < 4; ++c) {
                        EXPECT_TRUE(sameOrBothZero(got.u[c], expect[c]))
                            << "lane " << c << ": " << std::hex << got.u[c] << " vs " << expect[c];
                        zeroSigns |= got.u[c] != expect[c];
                    }
                }
                // The flag code's sign of a -0 result is the emitter foundation's own.
                for (int c = 0; c < 4; ++c)
                    zeroSigns |= (mask & (8 >> c)) != 0 && expect[c] == 0x80000000u;
                for (int r = 0; r < 32; ++r) {
                    if (r == fd && !accForm)
                        continue;
                    EXPECT_EQ(0, std::memcmp(u.vf[r].u, before.vf[r].u, 16)) << "VF" << r << " changed";
                }
                if (!accForm) {
                    EXPECT_EQ(0, std::memcmp(u.acc.u, before.acc.u, 16)) << "ACC changed";
                }
                if (!zeroSigns && (accForm || fd != 0)) {
                    uint32_t mac, status;
                    expectedFlags(expect, mask, mac, status);
                    EXPECT_EQ(u.macFlag & 0xff, mac);
                    EXPECT_EQ(u.statusFlag & 3, status);
                }
                if (HasFailure())
                    return;
            }
        }
    }
}

// Special operands of the arithmetic, per clamp mode, on the values only the emitters define.
TEST_F(LowerEmit, ArithmeticSpecialOperands)
{
    VuUnitState& u = vu0State;
    auto set = [&](VuVector& v, uint32_t x, uint32_t y, uint32_t z, uint32_t ww) {
        v.u[0] = x, v.u[1] = y, v.u[2] = z, v.u[3] = ww;
    };
    auto lanes = [&](const VuVector& v) { return std::vector<uint32_t>(v.u, v.u + 4); };
    using V = std::vector<uint32_t>;
    constexpr uint32_t one = 0x3f800000, two = 0x40000000, three = 0x40400000, inf = 0x7f800000;
    auto run = [&](const char* name, uint32_t w) { runEmitted(u, opNamed(name), w, 0, kVuInfoUpdateFlags); };
    // Every clamp mode, then again with the SSE3 and SSE4.1 forms off: the same values.
    const HostCpuInfo hostNow = hostCpu;
    for (int pass = 0; pass < 8; ++pass) {
        static const uint32_t modes[] = { 0u, clampNormal, clampExtra, clampFull };
        const uint32_t options = modes[pass & 3];
        emuSettings.vuOptions = options;
        hostCpu.hasSse3 = pass < 4 ? hostNow.hasSse3 : 0;
        hostCpu.hasSse41 = pass < 4 ? hostNow.hasSse41 : 0;
        SCOPED_TRACE(std::to_string(options) + (pass < 4 ? "" : " without SSE3/SSE4.1"));
        set(u.vf[0], 0, 0, 0, one);
        // VF0 + VF0 into VF0: nothing stored, the flags of (0, 0, 0, 2.0).
        u.macFlag = 0;
        run("ADD", fields(15, 0, 0, 0));
        EXPECT_EQ(lanes(u.vf[0]), (V { 0, 0, 0, one }));
        EXPECT_EQ(u.macFlag & 0xff, 0x0eu);
        set(u.vf[4], 0, 0, 0, 0);
        run("ADD", fields(15, 0, 0, 4 << 6));
        EXPECT_EQ(lanes(u.vf[4]), (V { 0, 0, 0, two }));
        // A register minus itself is +0, infinities too; SUBx of one register onto itself.
        set(u.vf[2], inf, 0xff800000, 0x7fc00000, one);
        run("SUB", fields(15, 2, 2, 1 << 6));
        EXPECT_EQ(lanes(u.vf[1]), (V { 0, 0, 0, 0 }));
        set(u.vf[3], inf, two, three, one);
        run("SUBx", fields(8, 3, 3, 3 << 6));
        EXPECT_EQ(lanes(u.vf[3]), (V { 0, two, three, one }));
        // MULx clamps fs whatever the mode; by VF0 w copies, by VF0 x gives zeros.
        set(u.vf[2], inf, two, two, two);
        set(u.vf[5], one, 0, 0, 0);
        run("MULx", fields(15, 5, 2, 1 << 6));
        EXPECT_EQ(u.vf[1].u[0], 0x7f7fffffu);
        set(u.vf[2], 0x40a00000, two, three, 0xc0e00000);
        set(u.vf[1], 1, 2, 3, 4);
        run("MULw", fields(1, 0, 2, 1 << 6) | 3);
        EXPECT_EQ(lanes(u.vf[1]), (V { 1, 2, 3, 0xc0e00000 }));
        run("MULx", fields(15, 0, 2, 1 << 6));
        EXPECT_EQ(lanes(u.vf[1]), (V { 0, 0, 0, 0 }));
        // MADDi from VF0: ACC + (0, 0, 0, I).
        set(u.acc, one, two, three, one);
        u.vi[kVuRegI].u = two;
        run("MADDi", fields(15, 0, 0, 6 << 6));
        EXPECT_EQ(lanes(u.vf[6]), (V { one, two, three, three }));
        // OPMSUB with dest x still writes x, y and z, never w.
        set(u.vf[7], one, two, three, one);
        set(u.vf[8], two, two, two, two);
        set(u.acc, 0x41000000, 0x41000000, 0x41000000, 0x41000000);
        set(u.vf[9], 5, 5, 5, 5);
        run("OPMSUB", fields(8, 8, 7, 9 << 6));
        // 8 - (y*z, z*x, x*y) of fs (1, 2, 3) and ft (2, 2, 2): 8 - 4, 8 - 6, 8 - 2.
        EXPECT_EQ(lanes(u.vf[9]), (V { 0x40800000, two, 0x40c00000, 5 }));
        // MSUB of an exact cancellation is +0 in every destination shape.
        for (uint32_t fd : { 10u, 11u, 12u, 0u }) {
            for (uint32_t dest : { 15u, 12u, 8u }) {
                set(u.vf[10], three, two, 0x40a00000, one);
                set(u.vf[11], two, three, two, 0x41000000);
                set(u.vf[12], 0, 0, 0, 0);
                set(u.acc, 0x40c00000, 0x40c00000, 0x41200000, 0x41000000);
                run("MSUB", fields(dest, 11, 10, fd << 6));
                const VuVector& r = u.vf[fd];
                for (int c = 0; c < 4; ++c) {
                    if (fd != 0 && (dest & (8 >> c)) != 0) {
                        EXPECT_EQ(r.u[c], 0u) << "fd " << fd << " dest " << dest << " lane " << c;
                    }
                }
            }
        }
    }
    hostCpu = hostNow;
    // The fixVuAdd game fix truncates ADDi and ADDq: 1.0 + 0.75 ulp stays 1.0.
    emuSettings.vuOptions = clampNormal;
    for (bool fix : { false, true }) {
        emuSettings.GameFixes = fix ? fixVuAdd : 0;
        set(u.vf[2], one, one, one, one);
        u.vi[kVuRegI].u = 0x33c00000; // 1.5 * 2^-24
        u.vi[kVuRegQ].u = 0x33c00000;
        run("ADDi", fields(15, 0, 2, 1 << 6));
        EXPECT_EQ(u.vf[1].u[0], fix ? one : one + 1) << "ADDi fix " << fix;
        run("ADDq", fields(8, 0, 2, 3 << 6));
        EXPECT_EQ(u.vf[3].u[0], fix ? one : one + 1) << "ADDq fix " << fix;
    }
}

} // namespace
