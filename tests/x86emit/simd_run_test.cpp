// Generated SIMD code runs on this processor and computes what the same operation does in C.
// Each snippet loads its inputs from memory, runs one instruction (or a few), stores the
// results back and returns; the SSE3, SSSE3 and SSE4.1 snippets run only where hostCpu
// reports the set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/cpudetect.h"
#include "foundation/hostmem.h"
#include "x86emit/memwriters.h"
#include "x86emit/mmx.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"
#include "x86emit/sse3plus.h"

using namespace x86;

namespace {

// One 16-byte register image seen as lanes of different types: writing f[1] and reading u[1] gives
// the bits of that float, which GCC and Clang allow through a union. Lane 0 has the lowest
// address, so uq[0] covers u[0] and u[1].
union Vec {
    float f[4];
    double d[2];
    int32_t i[4];
    uint32_t u[4];
    int16_t w[8];
    uint16_t uw[8];
    int8_t sb[16];
    uint8_t b[16];
    int64_t q[2];
    uint64_t uq[2];
};

// What the snippets read and write: the three inputs (loaded into XMM1, XMM2 and XMM0, or
// the low halves into MM1 and MM2), the result register, EAX and the flags after the
// instruction.
struct alignas(16) Io {
    // The alignment of 16 holds for each of the four, as a Vec is 16 bytes long. MOVAPS, and SSE
    // arithmetic with a 128-bit memory operand such as MULPS with io.b, faults on an address that
    // is not a multiple of 16.
    Vec a, b, c, out;
    uint32_t eax, flags;
};
// A global, because the snippets are lambdas without captures: only those convert to the plain
// Emit pointer, and they can still name io. Its address is written into the generated code.
Io io;

constexpr uint32_t kFlagCF = 0x01, kFlagZF = 0x40;

using Emit = void (*)();
using Ref = void (*)(const Vec& a, const Vec& b, const Vec& c, Vec& r);

// Says where the answer is. xmm means io.out, for the MMX cases too; for eax and flags the
// reference puts the expected value into lane u[0].
enum class Result { xmm, eax, flags };

// The snippet finds its inputs in registers or in io and must leave a vector result in XMM1 or
// MM1, since run() stores only that register. The reference computes the same in C++ from the
// original inputs.
struct RunCase {
    const char* name;
    Emit emit;
    Ref ref;
    Result result = Result::xmm;
};

// Owns one mapped page for its lifetime and rewrites it on each run. The constructor does not
// report a failed mapping, so ready() has to be checked before run(), whose first step writes to
// the page.
class CodePage {
public:
    CodePage()
        : page(static_cast<uint8_t*>(hostPagesMap(nullptr, kSize)))
    {
    }
    ~CodePage() { hostPagesUnmap(page, kSize); }

    // Emits the snippet body between the loads and the stores of the given register file
    // and runs it.
    void run(bool mmx, Emit body)
    {
        // 0xCC is INT3, so control that strays outside the emitted bytes traps. Refilling also
        // removes the code of an earlier run.
        std::memset(page, 0xCC, kSize);
        emitSetOutPtr(page);
        if (mmx) {
            emitMOVQ_mm_m64(mm1, &io.a);
            emitMOVQ_mm_m64_legacy(2, &io.b);
        } else {
            emitMOVAPSorMOVUPS_xmm_m128_typed(xmm1, &io.a);
            emitMOVAPSorMOVUPS_xmm_m128(2, &io.b);
            emitMOVAPS_xmm_m128(xmm0, &io.c);
        }
        // Gives snippets that read EAX a known source: MOVD, PINSRW and CVTSI2SS take 0x5A5A5A5A
        // from here, and their references repeat the constant.
        emitMovRegImm32(eax, 0x5A5A5A5A, false);
        body();
        // EAX has to be saved first, because PUSHFD and POP EAX replace it with the flags. The
        // store is a plain MOV, which leaves EFLAGS as the snippet set them.
        storeEaxTo(&io.eax);
        emitWrite8(0x9C); // pushfd
        emitWrite8(0x58); // pop eax
        storeEaxTo(&io.flags);
        // The MMX registers overlay the x87 stack, and using them marks it as occupied. EMMS
        // empties it again, once the result is stored, so that later x87 code finds a free stack.
        if (mmx) {
            emitMOVQ_m64_mm(&io.out, mm1);
            emitEMMS();
        } else {
            emitMOVAPS_m128_xmm(&io.out, xmm1);
        }
        emitRET();
        // The generated code saves no registers, so under cdecl a snippet may change EAX, ECX, EDX
        // and the vector registers, but must leave EBX, ESI, EDI and EBP as they were.
        reinterpret_cast<void (*)()>(page)();
    }

    bool ready() const { return page != nullptr; }

private:
    static void storeEaxTo(const void* address)
    {
        // Opcode A3 takes a bare 32-bit address and no ModRM byte. The cast below cuts the pointer
        // to 32 bits, which loses nothing only in a 32-bit process.
        emitWrite8(0xA3); // mov [address], eax
        emitWrite32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
    }

    static constexpr size_t kSize = 4096;
    uint8_t* page;
};

// Inputs with mixed signs, saturating sums and distinct lanes.
constexpr Vec kIntA = { .b
    = { 0x01, 0x80, 0x7F, 0xFF, 0x10, 0x20, 0xF0, 0x33, 0x99, 0x00, 0xAB, 0x7E, 0x81, 0xC0, 0x3C, 0x55 } };
// Against kIntA, byte 0 adds to 0x01 + 0xFF = 256, which PADDUSB caps at 255; word 0 adds as
// signed to -32767 - 32513, which PADDSW caps at -32768; byte 12 subtracts to -127 - 127, which
// PSUBSB caps at -128. Byte 1 is 0x80 in both, so PCMPEQB has a lane that matches.
constexpr Vec kIntB = { .b
    = { 0xFF, 0x80, 0x02, 0x01, 0xF0, 0x7F, 0x10, 0xCC, 0x99, 0x11, 0x22, 0x7F, 0x7F, 0x40, 0x0F, 0xAA } };
// The smallest integer, 0, -1 and the largest. PABSD leaves lane 0 at 0x80000000, because
// +2147483648 does not fit, and BLENDVPS, which looks at the sign bits of XMM0, takes lanes 0 and
// 2 from b.
constexpr Vec kIntC = { .u = { 0x80000000u, 0, 0xFFFFFFFFu, 0x7FFFFFFFu } };
constexpr Vec kFloatA = { .f = { 1.5f, -2.25f, 3.0e10f, 0.1f } };
constexpr Vec kFloatB = { .f = { 0.75f, 4.0f, -1.0e-3f, 0.1f } };
// CVTDQ2PS reads these as the smallest integer, 0, -1 and 1. CMPUNORDPS reads them as floats,
// where lane 2 is a NaN, so with kFloatA only that lane compares as unordered.
constexpr Vec kFloatC = { .u = { 0x80000000u, 0, 0xFFFFFFFFu, 0x00000001u } };

// For each case, fills io, runs the snippet, computes the expected value with the reference and
// compares the part that k.result names. A failed comparison does not stop the loop, so one run
// reports the other failing cases as well, each under its name.
void runCases(bool mmx, const RunCase* cases, size_t count, const Vec& a, const Vec& b, const Vec& c)
{
    CodePage code;
    ASSERT_TRUE(code.ready());
    for (size_t n = 0; n < count; ++n) {
        const RunCase& k = cases[n];
        SCOPED_TRACE(k.name);
        // Filled anew for each case, because a snippet may use io as scratch: the MOVLPS/MOVHPS
        // and the MOVQ store cases overwrite io.c.
        io.a = a;
        io.b = b;
        io.c = c;
        std::memset(&io.out, 0xEE, sizeof io.out);
        code.run(mmx, k.emit);
        Vec want;
        // Starting from zero lets a reference set only the lanes that are not zero. The one for
        // PSRLW by 0xFF sets none, since a count above 15 clears every word.
        std::memset(&want, 0, sizeof want);
        if (k.result == Result::xmm && mmx) {
            // The upper half of a 64-bit result is left as the output was.
            std::memset(&want.b[8], 0xEE, 8);
        }
        k.ref(a, b, c, want);
        // Vector lanes are compared as 32-bit integers, not as floats, so the match is exact: -0
        // differs from +0, and a NaN matches a NaN with the same bits.
        switch (k.result) {
        case Result::xmm:
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(io.out.u[i], want.u[i])
                    << "lane " << i << std::hex << " got 0x" << io.out.u[i] << " want 0x" << want.u[i];
            break;
        case Result::eax:
            EXPECT_EQ(io.eax, want.u[0]) << std::hex;
            break;
        case Result::flags:
            // Bit 1 of EFLAGS always reads as 1 and other bits can carry over from earlier code,
            // so all but CF and ZF are masked off.
            EXPECT_EQ(io.flags & (kFlagCF | kFlagZF), want.u[0]) << std::hex;
            break;
        }
    }
}

template <size_t N> void runXmm(const RunCase (&cases)[N], const Vec& a, const Vec& b, const Vec& c)
{
    runCases(false, cases, N, a, b, c);
}

template <size_t N> void runMmx(const RunCase (&cases)[N], const Vec& a, const Vec& b, const Vec& c)
{
    runCases(true, cases, N, a, b, c);
}

// The x87 tag word: 0xFFFF when every register is empty, as EMMS leaves it.
uint16_t x87TagWord()
{
    // FNSTENV stores 28 bytes in 32-bit protected mode, hence 14 words. The 16-bit fields fill the
    // low halves of dwords: the control word is env[0], the status word env[2] and the tag word
    // env[4].
    uint16_t env[14];
    asm volatile("fnstenv %0" : "=m"(env));
    // FNSTENV also masks all x87 exceptions after storing, so the saved control word is loaded
    // back to keep the caller's settings.
    asm volatile("fldcw %0" : : "m"(env[0]));
    return env[4];
}

template <class T> T saturate(int64_t v)
{
    // The argument has 64 bits, so a sum or difference of narrower lanes arrives uncut. For
    // uint8_t, 0x01 + 0xFF = 256 becomes 255; for uint16_t, a negative difference becomes 0.
    return static_cast<T>(
        std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// clang-format off
const RunCase kMmxCases[] = {
    { "paddw", [] { emitPADDW_mm_mm(mm1, mm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.uw[i] = uint16_t(a.uw[i] + b.uw[i]); } },
    { "paddsw", [] { emitPADDSW_mm_mm_legacy(1, 2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.w[i] = saturate<int16_t>(a.w[i] + b.w[i]); } },
    { "paddusb", [] { emitPADDUSB_mm_m64(mm1, &io.b); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 8; ++i) r.b[i] = saturate<uint8_t>(a.b[i] + b.b[i]); } },
    { "psubd", [] { emitPSUBD_mm_mm(mm1, mm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 2; ++i) r.u[i] = a.u[i] - b.u[i]; } },
    { "psubsb", [] { emitPSUBSB_mm_mm(mm1, mm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 8; ++i) r.sb[i] = saturate<int8_t>(a.sb[i] - b.sb[i]); } },
    { "pmuludq", [] { emitPMULUDQ_mm_mm(mm1, mm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r.uq[0] = uint64_t(a.u[0]) * b.u[0]; } },
    { "pcmpgtd", [] { emitPCMPGTD_mm_mm(mm1, mm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 2; ++i) r.u[i] = a.i[i] > b.i[i] ? ~0u : 0; } },
    { "pcmpeqb", [] { emitPCMPEQB_mm_mm(mm1, mm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 8; ++i) r.b[i] = a.b[i] == b.b[i] ? 0xFF : 0; } },
    { "punpckhdq", [] { emitPUNPCKHDQ_mm_mm(mm1, mm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r.u[0] = a.u[1]; r.u[1] = b.u[1]; } },
    { "pandn", [] { emitPANDN_mm_mm(mm1, mm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r.uq[0] = ~a.uq[0] & b.uq[0]; } },
    { "pmaxsw", [] { emitPMAXSW_mm_mm(mm1, mm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.w[i] = std::max(a.w[i], b.w[i]); } },
    { "psllq 3", [] { emitPSLLQ_mm_i8(mm1, 3); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { r.uq[0] = a.uq[0] << 3; } },
    { "psraw 5", [] { emitPSRAW_mm_i8_legacy(1, 5); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.w[i] = int16_t(a.w[i] >> 5); } },
    { "psrld by mm", [] { emitMOVD_mm_r32(mm2, eax); emitPSRLD_mm_mm(mm1, mm2); },
      [](const Vec&, const Vec&, const Vec&, Vec& r) { r.uq[0] = 0; } },
    { "psrlq by m64", [] { emitPSRLQ_mm_m64(mm1, &io.c); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { r.uq[0] = a.uq[0] >> 12; } },
    { "pshufw 0x1b", [] { emitPSHUFW_mm_mm_i8(mm1, mm2, 0x1B); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.uw[i] = b.uw[3 - i]; } },
    { "pinsrw", [] { emitPINSRW_mm_r32_i8(mm1, eax, 2); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { r.uq[0] = a.uq[0]; r.uw[2] = 0x5A5A; } },
    { "pmovmskb", [] { emitPMOVMSKB_r32_mm(eax, mm2); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 8; ++i) r.u[0] |= (b.b[i] >> 7) << i; },
      Result::eax },
    { "movd eax, mm", [] { emitMOVD_r32_mm(eax, mm2); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r.u[0] = b.u[0]; }, Result::eax },
    { "movq mm1, mm7", [] { emitMOVQ_mm_mm(mm7, mm2); emitMOVQ_mm_mm_legacy(1, 7); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r.uq[0] = b.uq[0]; } },
};
// clang-format on

} // namespace

// The 12 in the third vector is the count that the PSRLQ case reads from io.c. The tag word is
// checked at the end because the registers would still count as occupied if run() left out EMMS.
TEST(SimdRun, MmxArithmeticAndShiftsEndingWithEmms)
{
    // psrld by mm shifts by the count 0x5A5A5A5A, which clears every lane.
    runMmx(kMmxCases, kIntA, kIntB, Vec { .uq = { 12, 0 } });
    EXPECT_EQ(x87TagWord(), 0xFFFF);
}

namespace {

// The x86 conversion's answer: toward zero, and the integer indefinite 0x80000000 for NaN
// and values out of range.
int32_t truncateToInt(float f)
{
    // -2147483904 is the next float below -2^31, as floats are 256 apart there, so -2147483648
    // itself is accepted. The upper bound 2^31 no longer fits an int. A NaN fails both
    // comparisons, and the negation catches it. The guard also keeps the cast below defined, since
    // C++ leaves an out-of-range conversion undefined.
    if (!(f > -2147483904.0f && f < 2147483648.0f))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(f);
}

// ANDPS with this mask clears just the sign bit of each lane, so SQRTPS gets |b| and no negative
// input. As a 128-bit memory operand it needs the alignment.
alignas(16) const Vec kSignClear = { .u = { 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu } };

uint32_t mask(bool v)
{
    return v ? 0xFFFFFFFFu : 0;
}

// clang-format off
const RunCase kFloatCases[] = {
    { "addps", [] { emitADDPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.f[i] = a.f[i] + b.f[i]; } },
    { "subps", [] { emitSUBPS_xmm_xmm_legacy(1, 2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.f[i] = a.f[i] - b.f[i]; } },
    { "mulps m128", [] { emitMULPS_xmm_m128(xmm1, &io.b); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.f[i] = a.f[i] * b.f[i]; } },
    { "divps", [] { emitDIVPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.f[i] = a.f[i] / b.f[i]; } },
    { "minps", [] { emitMINPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.f[i] = a.f[i] < b.f[i] ? a.f[i] : b.f[i]; } },
    { "maxps m128", [] { emitMAXPS_xmm_m128_legacy(1, &io.b); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.f[i] = a.f[i] > b.f[i] ? a.f[i] : b.f[i]; } },
    { "sqrtps of |b|", [] { emitANDPS_xmm_m128(xmm2, &kSignClear); emitSQRTPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.f[i] = std::sqrt(std::fabs(b.f[i])); } },
    { "addss", [] { emitADDSS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r = a; r.f[0] = a.f[0] + b.f[0]; } },
    { "mulss m32", [] { emitMULSS_xmm_m32(xmm1, &io.b.f[1]); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r = a; r.f[0] = a.f[0] * b.f[1]; } },
    { "maxss", [] { emitMAXSS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r = a; r.f[0] = std::max(a.f[0], b.f[0]); } },
    { "andnps", [] { emitANDNPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.u[i] = ~a.u[i] & b.u[i]; } },
    { "orps", [] { emitORPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.u[i] = a.u[i] | b.u[i]; } },
    { "xorps", [] { emitXORPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.u[i] = a.u[i] ^ b.u[i]; } },
    { "cmpltps", [] { emitCMPLTPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.u[i] = mask(a.f[i] < b.f[i]); } },
    { "cmpeqps", [] { emitCMPEQPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.u[i] = mask(a.f[i] == b.f[i]); } },
    { "cmpnleps", [] { emitCMPNLEPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.u[i] = mask(!(a.f[i] <= b.f[i])); } },
    { "cmpunordps", [] { emitCMPUNORDPS_xmm_xmm(xmm1, xmm0); },
      [](const Vec& a, const Vec&, const Vec& c, Vec& r) { for (int i = 0; i < 4; ++i) r.u[i] = mask(std::isnan(a.f[i]) || std::isnan(c.f[i])); } },
    { "cmpless", [] { emitCMPLESS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r = a; r.u[0] = mask(a.f[0] <= b.f[0]); } },
    { "cmpneqss m32", [] { emitCMPNEQSS_xmm_m32(xmm1, &io.b.f[3]); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r = a; r.u[0] = mask(a.f[0] != b.f[3]); } },
    { "shufps 0x4e", [] { emitSHUFPS_xmm_xmm_i8(xmm1, xmm2, 0x4E); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r.f[0] = a.f[2]; r.f[1] = a.f[3]; r.f[2] = b.f[0]; r.f[3] = b.f[1]; } },
    { "unpcklps", [] { emitUNPCKLPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r.f[0] = a.f[0]; r.f[1] = b.f[0]; r.f[2] = a.f[1]; r.f[3] = b.f[1]; } },
    { "unpckhps", [] { emitUNPCKHPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r.f[0] = a.f[2]; r.f[1] = b.f[2]; r.f[2] = a.f[3]; r.f[3] = b.f[3]; } },
    { "movhlps", [] { emitMOVHLPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r = a; r.uq[0] = b.uq[1]; } },
    { "movlhps", [] { emitMOVLHPS_xmm_xmm_legacy(1, 2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r = a; r.uq[1] = b.uq[0]; } },
    { "movss xmm, xmm", [] { emitMOVSS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r = a; r.u[0] = b.u[0]; } },
    { "movss m32 load", [] { emitMOVSS_xmm_m32(xmm1, &io.b.f[2]); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r.f[0] = b.f[2]; } },
    { "movaps xmm7 and back", [] { emitMOVAPS_xmm_xmm(xmm7, xmm2); emitMOVAPS_xmm_xmm_legacy(1, 7); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r = b; } },
    { "movlps/movhps swap halves", [] { emitMOVLPS_m64_xmm(&io.c.f[2], xmm2); emitMOVHPS_m64_xmm(&io.c.f[0], xmm2);
                                      // The stores above put the low half of b at c.f[2] and its
                                      // high half at c.f[0], so loading io.c in its normal order
                                      // gives b with the halves swapped.
                                      emitMOVLPS_xmm_m64(xmm1, &io.c.f[0]); emitMOVHPS_xmm_m64_legacy(1, &io.c.f[2]); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r.uq[0] = b.uq[1]; r.uq[1] = b.uq[0]; } },
    { "movmskps", [] { emitMOVMSKPS_r32_xmm(eax, xmm1); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.u[0] |= (a.u[i] >> 31) << i; },
      Result::eax },
    { "ucomiss below", [] { emitUCOMISS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r.u[0] = (a.f[0] < b.f[0] ? kFlagCF : 0) | (a.f[0] == b.f[0] ? kFlagZF : 0); },
      Result::flags },
    { "ucomiss equal", [] { emitUCOMISS_xmm_m32(xmm1, &io.a.f[0]); },
      [](const Vec&, const Vec&, const Vec&, Vec& r) { r.u[0] = kFlagZF; }, Result::flags },
    { "cvtdq2ps", [] { emitCVTDQ2PS_xmm_xmm(xmm1, xmm0); },
      [](const Vec&, const Vec&, const Vec& c, Vec& r) { for (int i = 0; i < 4; ++i) r.f[i] = float(c.i[i]); } },
    { "cvttps2dq", [] { emitCVTTPS2DQ_xmm_xmm(xmm1, xmm2); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 4; ++i) r.i[i] = truncateToInt(b.f[i]); } },
    { "cvttss2si", [] { emitCVTTSS2SI_r32_xmm(eax, xmm1); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { r.i[0] = truncateToInt(a.f[0]); }, Result::eax },
    { "cvtsi2ss", [] { emitCVTSI2SS_xmm_r32(xmm1, eax); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { r = a; r.f[0] = float(0x5A5A5A5A); } },
    { "cvtss2sd, addsd, cvtsd2ss", [] { emitCVTSS2SD_xmm_xmm(xmm1, xmm1); emitCVTSS2SD_xmm_xmm(xmm2, xmm2);
                                        // CVTSS2SD writes a whole double into the low quadword, so
                                        // both operands are doubles before ADDSD. CVTSD2SS then
                                        // writes just the lowest 32 bits of XMM1 and leaves the
                                        // rest.
                                        emitADDSD_xmm_xmm(xmm1, xmm2); emitCVTSD2SS_xmm_xmm_legacy(1, 1); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) {
          const double sum = double(a.f[0]) + double(b.f[0]);
          uint64_t bits;
          std::memcpy(&bits, &sum, 8);
          r.f[0] = float(sum);
          // Lane 1 keeps the upper half of the double sum, because the last conversion overwrites
          // lane 0 alone. For 1.5 + 0.75 = 2.25 that half is 0x40020000.
          r.u[1] = uint32_t(bits >> 32);
          r.uq[1] = a.uq[1];
      } },
};
// clang-format on

} // namespace

TEST(SimdRun, SseFloatArithmeticComparesAndMoves)
{
    runXmm(kFloatCases, kFloatA, kFloatB, kFloatC);
    // Equal and unordered lanes.
    const Vec a = { .f = { 1.0f, std::numeric_limits<float>::quiet_NaN(), -0.0f, 7.0f } };
    // Lane 0 is equal, lanes 1 and 3 have a NaN on one side, and lane 2 compares -0 with +0, which
    // are equal. For a NaN lane CMPLTPS gives 0 but CMPNLEPS all ones, and MINPS returns its
    // second operand whenever the first is not smaller, just as a < b ? a : b does.
    const Vec b = { .f = { 1.0f, 2.0f, 0.0f, std::numeric_limits<float>::quiet_NaN() } };
    runXmm(kFloatCases, a, b, kFloatC);
}

namespace {

// Fills one lane view of a result from a function of the lane index. The member passed in fixes
// lane type and count: r.b gives 16 bytes, r.uq 2 quadwords. What f returns is converted to T on
// assignment.
template <class T, size_t N> void forEach(T (&r)[N], auto f)
{
    for (size_t i = 0; i < N; ++i)
        r[i] = f(i);
}

// clang-format off
const RunCase kIntegerCases[] = {
    { "paddb", [] { emitPADDB_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.b, [&](size_t i) { return uint8_t(a.b[i] + b.b[i]); }); } },
    { "paddd", [] { emitPADDD_xmm_xmm_legacy(1, 2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.u, [&](size_t i) { return a.u[i] + b.u[i]; }); } },
    { "paddq m128", [] { emitPADDQ_xmm_m128(xmm1, &io.b); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.uq, [&](size_t i) { return a.uq[i] + b.uq[i]; }); } },
    { "paddsw", [] { emitPADDSW_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.w, [&](size_t i) { return saturate<int16_t>(a.w[i] + b.w[i]); }); } },
    { "paddusb", [] { emitPADDUSB_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.b, [&](size_t i) { return saturate<uint8_t>(a.b[i] + b.b[i]); }); } },
    { "psubusw", [] { emitPSUBUSW_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.uw, [&](size_t i) { return saturate<uint16_t>(a.uw[i] - b.uw[i]); }); } },
    { "psubsb", [] { emitPSUBSB_xmm_m128_legacy(1, &io.b); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.sb, [&](size_t i) { return saturate<int8_t>(a.sb[i] - b.sb[i]); }); } },
    { "psubq", [] { emitPSUBQ_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.uq, [&](size_t i) { return a.uq[i] - b.uq[i]; }); } },
    { "pmullw", [] { emitPMULLW_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.uw, [&](size_t i) { return uint16_t(a.w[i] * b.w[i]); }); } },
    { "pmulhw", [] { emitPMULHW_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.w, [&](size_t i) { return int16_t((a.w[i] * b.w[i]) >> 16); }); } },
    { "pmuludq", [] { emitPMULUDQ_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.uq, [&](size_t i) { return uint64_t(a.u[2 * i]) * b.u[2 * i]; }); } },
    { "pmaddwd", [] { emitPMADDWD_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.i, [&](size_t i) { return int32_t(uint32_t(a.w[2 * i] * b.w[2 * i]) + uint32_t(a.w[2 * i + 1] * b.w[2 * i + 1])); }); } },
    { "pminsw", [] { emitPMINSW_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.w, [&](size_t i) { return std::min(a.w[i], b.w[i]); }); } },
    { "pmaxub", [] { emitPMAXUB_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.b, [&](size_t i) { return std::max(a.b[i], b.b[i]); }); } },
    { "pand", [] { emitPAND_xmm_xmm(1, 2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.u, [&](size_t i) { return a.u[i] & b.u[i]; }); } },
    { "pandn", [] { emitPANDN_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.u, [&](size_t i) { return ~a.u[i] & b.u[i]; }); } },
    { "pxor", [] { emitPXOR_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.u, [&](size_t i) { return a.u[i] ^ b.u[i]; }); } },
    { "pcmpeqw", [] { emitPCMPEQW_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.uw, [&](size_t i) { return uint16_t(a.uw[i] == b.uw[i] ? 0xFFFF : 0); }); } },
    { "pcmpgtb", [] { emitPCMPGTB_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.b, [&](size_t i) { return uint8_t(a.sb[i] > b.sb[i] ? 0xFF : 0); }); } },
    { "psllw by xmm", [] { emitPSLLW_xmm_xmm(xmm1, xmm0); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { forEach(r.uw, [&](size_t i) { return uint16_t(a.uw[i] << 3); }); } },
    { "psrad by m128", [] { emitPSRAD_xmm_m128(xmm1, &io.c); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { forEach(r.i, [&](size_t i) { return a.i[i] >> 3; }); } },
    { "psrlw 0xff", [] { emitPSRLW_xmm_i8(xmm1, 0xFF); },
      [](const Vec&, const Vec&, const Vec&, Vec&) {} },
    { "psraw 15", [] { emitPSRAW_xmm_i8(xmm1, 15); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { forEach(r.w, [&](size_t i) { return int16_t(a.w[i] < 0 ? -1 : 0); }); } },
    { "psllq 33", [] { emitPSLLQ_xmm_i8_legacy(1, 33); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { forEach(r.uq, [&](size_t i) { return a.uq[i] << 33; }); } },
    { "psrldq 5", [] { emitPSRLDQ_xmm_i8_legacy(1, 5); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { forEach(r.b, [&](size_t i) { return i + 5 < 16 ? a.b[i + 5] : uint8_t(0); }); } },
    { "pslldq 3", [] { emitPSLLDQ_xmm_i8(xmm1, 3); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { forEach(r.b, [&](size_t i) { return i >= 3 ? a.b[i - 3] : uint8_t(0); }); } },
    { "packsswb", [] { emitPACKSSWB_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.sb, [&](size_t i) { return saturate<int8_t>(i < 8 ? a.w[i] : b.w[i - 8]); }); } },
    { "packssdw", [] { emitPACKSSDW_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.w, [&](size_t i) { return saturate<int16_t>(i < 4 ? a.i[i] : b.i[i - 4]); }); } },
    { "packuswb", [] { emitPACKUSWB_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.b, [&](size_t i) { return saturate<uint8_t>(i < 8 ? a.w[i] : b.w[i - 8]); }); } },
    { "punpcklbw", [] { emitPUNPCKLBW_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.b, [&](size_t i) { return i % 2 ? b.b[i / 2] : a.b[i / 2]; }); } },
    { "punpckhwd", [] { emitPUNPCKHWD_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.uw, [&](size_t i) { return i % 2 ? b.uw[4 + i / 2] : a.uw[4 + i / 2]; }); } },
    { "punpcklqdq", [] { emitPUNPCKLQDQ_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r.uq[0] = a.uq[0]; r.uq[1] = b.uq[0]; } },
    { "punpckhqdq", [] { emitPUNPCKHQDQ_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r.uq[0] = a.uq[1]; r.uq[1] = b.uq[1]; } },
    { "pshufd 0x1b", [] { emitPSHUFD_xmm_xmm_i8(xmm1, xmm2, 0x1B); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { forEach(r.u, [&](size_t i) { return b.u[3 - i]; }); } },
    { "pshuflw 0xe1", [] { emitPSHUFLW_xmm_xmm_i8(xmm1, xmm2, 0xE1); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r = b; r.uw[0] = b.uw[1]; r.uw[1] = b.uw[0]; r.uw[2] = b.uw[2]; r.uw[3] = b.uw[3]; } },
    { "pshufhw 0x00 m128", [] { emitPSHUFHW_xmm_m128_i8(xmm1, &io.b, 0x00); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r = b; forEach(r.uw, [&](size_t i) { return i < 4 ? b.uw[i] : b.uw[4]; }); } },
    { "movq xmm, xmm", [] { emitMOVQ_xmm_xmm(xmm1, xmm2); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r.uq[0] = b.uq[0]; } },
    { "movq m64 store and load", [] { emitMOVQ_m64_xmm(&io.c.uq[1], xmm2); emitMOVQ_xmm_m64_legacy(1, &io.c.uq[1]); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r.uq[0] = b.uq[0]; } },
    { "movd xmm, r32", [] { emitMOVD_xmm_r32(xmm1, eax); },
      [](const Vec&, const Vec&, const Vec&, Vec& r) { r.u[0] = 0x5A5A5A5A; } },
    { "movd r32, xmm", [] { emitMOVD_r32_xmm_legacy(0, 2); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r.u[0] = b.u[0]; }, Result::eax },
    { "movq2dq and movdq2q", [] { emitMOVDQ2Q_mm_xmm(mm3, xmm2); emitMOVQ2DQ_xmm_mm_legacy(1, 3); emitEMMS(); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r.uq[0] = b.uq[0]; } },
    { "pmovmskb", [] { emitPMOVMSKB_r32_xmm(eax, xmm2); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 16; ++i) r.u[0] |= (b.b[i] >> 7) << i; },
      Result::eax },
    { "pextrw 5", [] { emitPEXTRW_r32_xmm_i8(eax, xmm2, 5); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r.u[0] = b.uw[5]; }, Result::eax },
    { "pinsrw 6", [] { emitPINSRW_xmm_r32_i8_legacy(1, 0, 6); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { r = a; r.uw[6] = 0x5A5A; } },
};
// clang-format on

} // namespace

// The second run exchanges the inputs, so compares, minima and saturating subtractions see each
// pair from both sides. The MOVQ2DQ case emits its own EMMS, because run() adds none when mmx is
// false.
TEST(SimdRun, Sse2IntegerForms)
{
    // XMM0 and the memory count hold a shift count of 3 in their low quadword.
    runXmm(kIntegerCases, kIntA, kIntB, Vec { .uq = { 3, 0 } });
    // A shift count is the low quadword of its operand and the high one is ignored, so even with
    // all ones up there PSLLW and PSRAD must shift by 3.
    runXmm(kIntegerCases, kIntB, kIntA, Vec { .uq = { 3, 0xFFFFFFFFFFFFFFFFull } });
}

namespace {

struct alignas(16) MxcsrIo {
    Vec in, rounded;
    // MXCSR at four moments: on entry, as requested, as read back after loading, and after the
    // entry value has been put back.
    uint32_t saved, set, readBack, restored;
    int32_t bigInt;
    float bigFloat;
};
MxcsrIo mx;

} // namespace

TEST(SimdRun, ConversionsFollowTheMxcsrRoundingMode)
{
    CodePage code;
    ASSERT_TRUE(code.ready());
    struct Mode {
        // Rounding control is bits 13 and 14 of MXCSR: 0 rounds to nearest with ties to even,
        // 0x2000 down, 0x4000 up and 0x6000 toward zero. So 2.5 becomes 2, 2, 3 and 2.
        uint32_t bits;
        int32_t rounded[4];
        // Above 2^24 = 16777216 floats are 2 apart, so 16777219 lies between 16777218 and
        // 16777220. Rounding to nearest takes 16777220, whose significand is even.
        float bigFloat;
    };
    // 1.5, -1.5, 2.5, -2.7; 16777219 lies halfway between two floats.
    const Mode modes[] = {
        { 0x0000, { 2, -2, 2, -3 }, 16777220.0f },
        { 0x2000, { 1, -2, 2, -3 }, 16777218.0f },
        { 0x4000, { 2, -1, 3, -2 }, 16777220.0f },
        { 0x6000, { 1, -1, 2, -2 }, 16777218.0f },
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(testing::Message() << "rounding 0x" << std::hex << m.bits);
        mx = {};
        mx.in = Vec { .f = { 1.5f, -1.5f, 2.5f, -2.7f } };
        // 0x1F80 masks all six SSE exceptions. The conversions are inexact and would trap if the
        // precision exception were unmasked.
        mx.set = 0x1F80 | m.bits;
        mx.bigInt = 16777219;
        code.run(false, [] {
            // The entry value is saved before anything changes it and loaded back before the code
            // returns; otherwise the C++ code that follows would go on computing in the rounding
            // mode under test.
            emitSTMXCSR_m32(&mx.saved);
            emitLDMXCSR_m32(&mx.set);
            // Read before any conversion, because an inexact one sets a status flag in MXCSR and
            // readBack would no longer equal set.
            emitSTMXCSR_m32(&mx.readBack);
            emitCVTPS2DQ_xmm_m128(xmm3, &mx.in);
            emitMOVAPS_m128_xmm_legacy(&mx.rounded, 3);
            emitCVTSI2SS_xmm_m32(xmm4, &mx.bigInt);
            emitMOVSS_m32_xmm(&mx.bigFloat, xmm4);
            emitLDMXCSR_m32_legacy(&mx.saved);
            emitSTMXCSR_m32(&mx.restored);
        });
        EXPECT_EQ(mx.readBack, mx.set);
        EXPECT_EQ(mx.restored, mx.saved);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(mx.rounded.i[i], m.rounded[i]) << "lane " << i;
        EXPECT_EQ(mx.bigFloat, m.bigFloat);
    }
}

namespace {

// bytes lies at offset 0, out at 64 with 16 bytes per element, and word at 128; the displacements
// in the test below count on this. With the struct aligned to 16, the elements of out are valid
// MOVAPS targets.
struct alignas(16) MemoryIo {
    uint8_t bytes[64];
    Vec out[4];
    uint32_t word;
};
MemoryIo mem;

} // namespace

// The register-plus-offset and X86MemOperand forms address what they should, and the
// MOVAPS-or-MOVUPS choice keeps an unaligned load from faulting.
TEST(SimdRun, MemoryOperandFormsAddressTheirData)
{
    CodePage code;
    ASSERT_TRUE(code.ready());
    // 7 is odd, so i * 7 + 1 takes 64 different values modulo 256, and a load from a wrong offset
    // shows up as other bytes.
    for (size_t i = 0; i < sizeof mem.bytes; ++i)
        mem.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    std::memset(mem.out, 0, sizeof mem.out);
    xmmRegDataType[5] = 0;
    code.run(false, [] {
        // ECX holds the address of mem and EDX the index 3, so [ECX + EDX*8 + d] means offset 24 +
        // d. Both registers may be changed freely under cdecl.
        emitMovRegImm32(ecx, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&mem)), false);
        emitMovRegImm32(edx, 3, false);
        // Unaligned through ECX + 4, stored through [ECX + EDX*8 + 72] (out[2]).
        emitMOVAPSorMOVUPS_xmm_rm128(6, 1, 4);
        // 24 + 72 = 96, which is 64 for out plus two elements of 16.
        emitMOVAPSorMOVUPS_ri_xmm(X86Address { ecx.id, edx.id, 8, 72 }.normalize(), xmm6);
        // Scalar load at ECX + 9 (MOVD for integer data), stored to out[0] through ECX.
        emitMOVSSorMOVD_xmm_rm32(5, 1, 9);
        // Stores all 16 bytes: a scalar load from memory clears the three upper lanes, which the
        // check of out[0] relies on.
        emitMOVAPS_rm128_xmm(1, 5, offsetof(MemoryIo, out));
        // MOVHPS from [ECX + EDX*8 - 8] (bytes 16..23), then SHUFPS with [ECX + 32], into out[1].
        emitXORPS_xmm_xmm(xmm7, xmm7);
        // 24 - 8 = 16, loaded into the upper half of XMM7. The shuffle below drops the lower half,
        // which XORPS has cleared.
        emitMOVHPS_xmm_ri(xmm7, X86Address { ecx.id, edx.id, 8, -8 }.normalize());
        // 0xEE is 11 10 11 10 in bit pairs: lanes 2 and 3 of XMM7 go to the lower half, lanes 2
        // and 3 of the memory operand, bytes 40 to 47, to the upper.
        emitSHUFPS_xmm_rm128_i8(7, 1, 32, 0xEE);
        // The offset of word is 128, one more than a signed byte holds, so this operand needs a
        // 32-bit displacement.
        emitMOVSS_ri_xmm(X86MemOperand::fromRegister(ecx).plusOffset(offsetof(MemoryIo, word)), xmm5);
        emitMOVAPSorMOVUPS_rm128_xmm(1, 7, offsetof(MemoryIo, out) + 16);
    });
    Vec want;
    std::memcpy(&want, &mem.bytes[4], 16);
    EXPECT_EQ(std::memcmp(&mem.out[2], &want, 16), 0) << "movups through [ecx+edx*16+16]";
    std::memset(&want, 0, 16);
    std::memcpy(&want, &mem.bytes[9], 4);
    EXPECT_EQ(std::memcmp(&mem.out[0], &want, 16), 0) << "movd from [ecx+9]";
    EXPECT_EQ(std::memcmp(&mem.word, &mem.bytes[9], 4), 0) << "movss to [ecx+word]";
    // SHUFPS 0xEE: the destination's high half, then the source's high half.
    std::memcpy(&want.b[0], &mem.bytes[16], 8);
    std::memcpy(&want.b[8], &mem.bytes[40], 8);
    EXPECT_EQ(std::memcmp(&mem.out[1], &want, 16), 0) << "movhps and shufps";
}

namespace {

const HostCpuInfo& detectedCpu()
{
    // The static initialiser runs the detection once, on the first call; later calls just return
    // hostCpu. The output position is saved and put back around x86DetectCpu, so a caller that is
    // emitting code keeps its place.
    static const bool detected = [] {
        uint8_t* const saved = emitGetOutPtr();
        x86DetectCpu();
        emitSetOutPtr(saved);
        return true;
    }();
    (void)detected;
    return hostCpu;
}

// clang-format off
const RunCase kSse3Cases[] = {
    { "haddps", [] { emitHADDPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r.f[0] = a.f[0] + a.f[1]; r.f[1] = a.f[2] + a.f[3]; r.f[2] = b.f[0] + b.f[1]; r.f[3] = b.f[2] + b.f[3]; } },
    { "haddps m128", [] { emitHADDPS_xmm_m128_legacy(1, &io.b); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r.f[0] = a.f[0] + a.f[1]; r.f[1] = a.f[2] + a.f[3]; r.f[2] = b.f[0] + b.f[1]; r.f[3] = b.f[2] + b.f[3]; } },
    { "movshdup", [] { emitMOVSHDUP_xmm_xmm(xmm1, xmm2); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r.f[0] = r.f[1] = b.f[1]; r.f[2] = r.f[3] = b.f[3]; } },
    { "movsldup", [] { emitMOVSLDUP_xmm_xmm(1, 2); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r.f[0] = r.f[1] = b.f[0]; r.f[2] = r.f[3] = b.f[2]; } },
};

// The PABSD reference subtracts from 0u, because 0u - 0x80000000 wraps to 0x80000000 as the
// instruction does, while negating the int would overflow. PALIGNR joins a above b and shifts the
// pair right by bytes, so 4 gives bytes 4 to 15 of b followed by bytes 0 to 3 of a.
const RunCase kSsse3Cases[] = {
    { "pabsd", [] { emitPABSD_xmm_xmm(xmm1, xmm0); },
      [](const Vec&, const Vec&, const Vec& c, Vec& r) { forEach(r.u, [&](size_t i) { return c.i[i] < 0 ? 0u - c.u[i] : c.u[i]; }); } },
    { "pabsb", [] { emitPABSB_xmm_xmm_legacy(1, 2); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { forEach(r.b, [&](size_t i) { return uint8_t(b.sb[i] < 0 ? -b.sb[i] : b.sb[i]); }); } },
    { "pabsw", [] { emitPABSW_xmm_xmm(1, 2); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { forEach(r.uw, [&](size_t i) { return uint16_t(b.w[i] < 0 ? -b.w[i] : b.w[i]); }); } },
    { "palignr 4", [] { emitPALIGNR_xmm_xmm_i8(xmm1, xmm2, 4); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.b, [&](size_t i) { return i + 4 < 16 ? b.b[i + 4] : a.b[i + 4 - 16]; }); } },
};

// A table of its own because it goes through runMmx. The joined pair is 16 bytes here, so a shift
// of 3 gives bytes 3 to 7 of b, then bytes 0 to 2 of a.
const RunCase kSsse3MmxCases[] = {
    { "palignr mm 3", [] { emitPALIGNR_mm_mm_i8(mm1, mm2, 3); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { for (int i = 0; i < 8; ++i) r.b[i] = i + 3 < 8 ? b.b[i + 3] : a.b[i + 3 - 8]; } },
};

// The INSERTPS immediate has three fields: 0x91 takes source lane 2 (bits 6-7), writes lane 1
// (bits 4-5) and clears lane 0 (bits 0-3). A memory source is a single float, so 0x30 just names
// lane 3 as the target. BLENDPS 0x5 has bits 0 and 2 set and takes those lanes from b. BLENDVPS
// has no operand for its mask: it reads XMM0, which run() loads from io.c.
const RunCase kSse41Cases[] = {
    { "pminsd", [] { emitPMINSD_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.i, [&](size_t i) { return std::min(a.i[i], b.i[i]); }); } },
    { "pmaxsd m128", [] { emitPMAXSD_xmm_m128_legacy(1, &io.b); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.i, [&](size_t i) { return std::max(a.i[i], b.i[i]); }); } },
    { "pminud", [] { emitPMINUD_xmm_xmm_legacy(1, 2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.u, [&](size_t i) { return std::min(a.u[i], b.u[i]); }); } },
    { "pmaxud", [] { emitPMAXUD_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.u, [&](size_t i) { return std::max(a.u[i], b.u[i]); }); } },
    { "pmuldq", [] { emitPMULDQ_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.q, [&](size_t i) { return int64_t(a.i[2 * i]) * b.i[2 * i]; }); } },
    { "pmovsxdq", [] { emitPMOVSXDQ_xmm_xmm(xmm1, xmm0); },
      [](const Vec&, const Vec&, const Vec& c, Vec& r) { forEach(r.q, [&](size_t i) { return int64_t(c.i[i]); }); } },
    { "blendps 0x5", [] { emitBLENDPS_xmm_xmm_i8(xmm1, xmm2, 0x5); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { forEach(r.u, [&](size_t i) { return i % 2 ? a.u[i] : b.u[i]; }); } },
    { "blendvps by xmm0", [] { emitBLENDVPS_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec& c, Vec& r) { forEach(r.u, [&](size_t i) { return c.i[i] < 0 ? b.u[i] : a.u[i]; }); } },
    { "blendvps m128 by xmm0", [] { emitBLENDVPS_xmm_m128(xmm1, &io.b); },
      [](const Vec& a, const Vec& b, const Vec& c, Vec& r) { forEach(r.u, [&](size_t i) { return c.i[i] < 0 ? b.u[i] : a.u[i]; }); } },
    { "insertps 0x91", [] { emitINSERTPS_xmm_xmm_i8(xmm1, xmm2, 0x91); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r = a; r.u[1] = b.u[2]; r.u[0] = 0; } },
    { "insertps m32", [] { emitINSERTPS_xmm_m32_i8(xmm1, &io.b.u[3], 0x30); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) { r = a; r.u[3] = b.u[3]; } },
    { "extractps to eax", [] { emitEXTRACTPS_r32_xmm_i8(xmm2, eax, 3); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r.u[0] = b.u[3]; }, Result::eax },
    { "extractps to m32, pinsrd", [] { emitEXTRACTPS_m32_xmm_i8_legacy(&io.eax, 2, 1); emitPINSRD_xmm_r32_i8(xmm1, eax, 2); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { r = a; r.u[2] = 0x5A5A5A5A; } },
    { "ptest a, b", [] { emitPTEST_xmm_xmm(xmm1, xmm2); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) {
          // PTEST sets ZF when a AND b is zero in all 128 bits, and CF when NOT a AND b is. Both
          // start true, and a single lane with a bit set clears them for good.
          bool zero = true, carry = true;
          for (int i = 0; i < 4; ++i) { zero &= (a.u[i] & b.u[i]) == 0; carry &= (~a.u[i] & b.u[i]) == 0; }
          r.u[0] = (zero ? kFlagZF : 0) | (carry ? kFlagCF : 0);
      }, Result::flags },
    { "ptest a, a", [] { emitPTEST_xmm_xmm_legacy(1, 1); },
      [](const Vec& a, const Vec&, const Vec&, Vec& r) { r.u[0] = kFlagCF | ((a.uq[0] | a.uq[1]) == 0 ? kFlagZF : 0); }, Result::flags },
    { "movntdqa", [] { emitMOVNTDQA_xmm_m128(xmm1, &io.b); },
      [](const Vec&, const Vec& b, const Vec&, Vec& r) { r = b; } },
};

// A separate table because these cases run on float inputs and not on the integer patterns. The
// upper four bits of the DPPS immediate choose the products to add, the lower four the lanes that
// receive the sum; the other lanes become 0.
const RunCase kSse41FloatCases[] = {
    { "dpps 0xf1", [] { emitDPPS_xmm_xmm_i8(xmm1, xmm2, 0xF1); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) {
          // 0xF1 adds all four products into lane 0. They are added in pairs, as DPPS does,
          // because float addition rounds and another order could change the last bits.
          const float t0 = a.f[0] * b.f[0], t1 = a.f[1] * b.f[1], t2 = a.f[2] * b.f[2], t3 = a.f[3] * b.f[3];
          r.f[0] = (t0 + t1) + (t2 + t3);
      } },
    { "dpps 0x3c m128", [] { emitDPPS_xmm_m128_i8(xmm1, &io.b, 0x3C); },
      [](const Vec& a, const Vec& b, const Vec&, Vec& r) {
          // 0x3C adds products 0 and 1 and writes the sum to lanes 2 and 3.
          const float sum = a.f[0] * b.f[0] + a.f[1] * b.f[1];
          r.f[2] = r.f[3] = sum;
      } },
};
// clang-format on

} // namespace

TEST(SimdRun, Sse3Snippets)
{
    // On a processor without SSE3 the snippets would raise an illegal-instruction fault and end
    // the whole test program, so the test is skipped.
    if (!detectedCpu().hasSse3)
        GTEST_SKIP() << "the host processor reports no SSE3";
    runXmm(kSse3Cases, kFloatA, kFloatB, kFloatC);
}

TEST(SimdRun, Ssse3Snippets)
{
    if (!detectedCpu().hasSsse3)
        GTEST_SKIP() << "the host processor reports no SSSE3";
    runXmm(kSsse3Cases, kIntA, kIntB, kIntC);
    runMmx(kSsse3MmxCases, kIntA, kIntB, kIntC);
    EXPECT_EQ(x87TagWord(), 0xFFFF);
}

TEST(SimdRun, Sse41Snippets)
{
    if (!detectedCpu().hasSse41)
        GTEST_SKIP() << "the host processor reports no SSE4.1";
    runXmm(kSse41Cases, kIntA, kIntB, kIntC);
    // The mask has the sign bit set in lanes 1 and 2 only. The 1 in lane 3 shows that BLENDVPS
    // ignores the other bits.
    runXmm(kSse41Cases, kIntB, kIntA, Vec { .u = { 0, 0xFFFFFFFFu, 0x80000000u, 1 } });
    // With equal inputs NOT a AND b is zero, so PTEST a, b sets CF; a AND b is a itself, which is
    // not zero, so ZF stays clear.
    runXmm(kSse41Cases, kIntA, kIntA, kIntC);
    // The products with b are 3, -7, -1 and 1, all exact, so 0xF1 gives -4 in lane 0 and 0x3C
    // gives -4 in lanes 2 and 3.
    const Vec a = { .f = { 1.5f, -2.0f, 0.25f, 8.0f } };
    const Vec b = { .f = { 2.0f, 3.5f, -4.0f, 0.125f } };
    runXmm(kSse41FloatCases, a, b, kFloatC);
    // These products run from about 0.01 to -3.0e7 in size, so the sum rounds and the order of
    // addition matters.
    runXmm(kSse41FloatCases, kFloatA, kFloatB, kFloatC);
}
