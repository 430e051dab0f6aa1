// Properties of the SIMD instruction forms that the assembler tables do not show.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "emitbuffer.h"
#include "x86emit/mmx.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"
#include "x86emit/sse3plus.h"

using namespace x86;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes written(const std::function<void()>& emit)
{
    EmitBuffer buf;
    emit();
    return buf.written();
}

} // namespace

// Register numbers from outside keep only their low three bits: a number above 7 lands in
// its own field, never in mod, the neighbouring field or the choice of a SIB byte.
TEST(SimdForms, RegisterNumbersKeepTheirLowThreeBits)
{
    struct Case {
        const char* name;
        std::function<void(int)> emit; // called with n and with n + 8 * k
    };
    const Case cases[] = {
        { "paddd mm", [](int n) { emitPADDD_mm_mm_legacy(n, n + 1); } },
        { "psllq mm i8", [](int n) { emitPSLLQ_mm_i8_legacy(n, 3); } },
        { "movd mm rm32", [](int n) { emitMOVD_mm_rm32(n, n + 3, 0x40); } },
        { "movq rm64 mm", [](int n) { emitMOVQ_rm64_mm(n + 2, n, 0x400); } },
        { "addps", [](int n) { emitADDPS_xmm_xmm_legacy(n, n + 5); } },
        { "cmpltss m32", [](int n) { emitCMPLTSS_xmm_m32_legacy(n, 0x1000u); } },
        { "movaps self", [](int n) { emitMOVAPS_xmm_xmm_legacy(n, n); } },
        { "movss rm32", [](int n) { emitMOVSS_xmm_rm32(n, n + 4, 8); } },
        { "movaps rm128", [](int n) { emitMOVAPS_rm128_xmm(n + 1, n, 0); } },
        { "shufps rm128", [](int n) { emitSHUFPS_xmm_rm128_i8(n, n + 5, 0, 0x1B); } },
        { "movups rm128", [](int n) { emitMOVAPSorMOVUPS_xmm_rm128(n, n + 4, 16); } },
        { "movssormovd rm32", [](int n) { emitMOVSSorMOVD_rm32_xmm(n + 4, n, 4); } },
        { "orpsorpor", [](int n) { emitORPSorPOR_xmm_xmm(n, n + 2); } },
        { "psrldq", [](int n) { emitPSRLDQ_xmm_i8_legacy(n, 8); } },
        { "movd rm32 xmm", [](int n) { emitMOVD_rm32_xmm(n + 5, n, 0); } },
        { "pextrw", [](int n) { emitPEXTRW_r32_xmm_i8_legacy(n + 7, n, 1); } },
        { "extractps", [](int n) { emitEXTRACTPS_r32_xmm_i8_legacy(n, n + 3, 2); } },
        { "pabsw", [](int n) { emitPABSW_xmm_xmm(n, n + 6); } },
    };
    std::memset(xmmRegDataType, 0, sizeof xmmRegDataType);
    for (const Case& c : cases) {
        for (int n = 0; n < 8; ++n) {
            const Bytes plain = written([&] { c.emit(n); });
            for (int high : { 8, 16, 0x78, -8 }) {
                EXPECT_EQ(written([&] { c.emit(n + high); }), plain)
                    << c.name << " register " << n << " + " << high;
            }
        }
    }
    // A number and its low three bits name the same register: a move between them is a
    // move onto itself, and the data kind is that register's.
    EXPECT_EQ(written([] { emitMOVAPS_xmm_xmm_legacy(3, 11); }), Bytes {});
    EXPECT_EQ(written([] { emitMOVSS_xmm_xmm_legacy(0x0C, 4); }), Bytes {});
    EXPECT_EQ(written([] { emitMOVSD_xmm_xmm_legacy(7, 15); }), Bytes {});
    EXPECT_EQ(written([] { emitMOVQ_mm_mm_legacy(9, 1); }), Bytes {});
    xmmRegDataType[2] = 1;
    EXPECT_EQ(written([] { emitORPSorPOR_xmm_xmm(1, 10); }), (Bytes { 0x0F, 0x56, 0xCA }));
    EXPECT_EQ(written([] { emitMOVSSorMOVD_m32_xmm(0x10u, 0x1A); }),
        (Bytes { 0xF3, 0x0F, 0x11, 0x15, 0x10, 0, 0, 0 }));
    xmmRegDataType[2] = 0;
}

// The type-choosing forms read xmmRegDataType and never write it.
TEST(SimdForms, TypeChoosingFormsLeaveTheDataKindsAlone)
{
    const std::function<void()> forms[] = {
        [] { emitORPSorPOR_xmm_xmm(1, 2); },
        [] { emitXORPSorPXOR_xmm_m128(3, 0x1000u); },
        [] { emitANDPSorPAND_xmm_xmm(7, 0); },
        [] { emitANDNPSorPANDN_xmm_m128(0, 0x1000u); },
        [] { emitUNPCKLPSorPUNPCKLDQ_xmm_xmm(4, 5); },
        [] { emitUNPCKHPSorPUNPCKHDQ_xmm_m128(6, 0x1000u); },
        [] { emitMOVSSorMOVD_xmm_m32(2, 0x1000u); },
        [] { emitMOVSSorMOVD_xmm_rm32(5, 1, 4); },
        [] { emitMOVSSorMOVD_m32_xmm(0x1000u, 6); },
        [] { emitMOVSSorMOVD_rm32_xmm(0, 7, 8); },
    };
    for (const int32_t pattern : { 0, 1, -1, 0x55 }) {
        int32_t kinds[8];
        for (int i = 0; i < 8; ++i)
            kinds[i] = (pattern >> i) & 1 ? pattern : 0;
        std::memcpy(xmmRegDataType, kinds, sizeof kinds);
        for (const auto& form : forms)
            written(form);
        EXPECT_EQ(std::memcmp(xmmRegDataType, kinds, sizeof kinds), 0) << "pattern " << pattern;
    }
}

// Any non-zero entry means float data.
TEST(SimdForms, AnyNonZeroDataKindIsFloat)
{
    for (const int32_t kind : { 1, -1, 2, 0x40000000 }) {
        xmmRegDataType[2] = kind;
        EXPECT_EQ(written([] { emitORPSorPOR_xmm_xmm(1, 2); }), (Bytes { 0x0F, 0x56, 0xCA })) << kind;
        EXPECT_EQ(written([] { emitMOVSSorMOVD_xmm_m32(2, 0x10u); }),
            (Bytes { 0xF3, 0x0F, 0x10, 0x15, 0x10, 0, 0, 0 }))
            << kind;
    }
    xmmRegDataType[2] = 0;
    EXPECT_EQ(written([] { emitORPSorPOR_xmm_xmm(1, 2); }), (Bytes { 0x66, 0x0F, 0xEB, 0xCA }));
}

// An absolute operand given as a host pointer encodes that pointer's address.
TEST(SimdForms, AbsoluteAddressFromPointerOrValue)
{
    alignas(16) static uint8_t data[32];
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
    EXPECT_EQ(written([&] { emitMOVAPS_xmm_m128(xmm3, data); }),
        written([&] { emitMOVAPS_xmm_m128(xmm3, address); }));
    EXPECT_EQ(written([&] { emitMOVAPSorMOVUPS_xmm_m128(1, data + 16); })[1], 0x28);
    EXPECT_EQ(written([&] { emitMOVAPSorMOVUPS_xmm_m128(1, data + 4); })[1], 0x10);
    const Bytes bytes = written([&] { emitPADDD_xmm_m128(xmm1, data); });
    ASSERT_EQ(bytes.size(), 8u);
    uint32_t encoded;
    std::memcpy(&encoded, &bytes[4], 4);
    EXPECT_EQ(encoded, address);
}

// Callers lay out fixed-size table entries with these.
TEST(SimdForms, ByteShiftsByImmediateWriteFiveBytes)
{
    for (int reg = 0; reg < 8; ++reg) {
        for (int count : { 0, 1, 15, 16, 0xFF }) {
            EXPECT_EQ(written([&] { emitPSRLDQ_xmm_i8_legacy(reg, uint8_t(count)); }).size(), 5u);
            EXPECT_EQ(written([&] { emitPSLLDQ_xmm_i8_legacy(reg, uint8_t(count)); }).size(), 5u);
        }
    }
}
