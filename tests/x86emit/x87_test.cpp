// x87 snippets written by the emitter and run from an executable page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/hostmem.h"
#include "x86emit/integer.h"
#include "x86emit/output.h"
#include "x86emit/x87.h"

namespace {

// Mailbox between the C++ test and the emitted code: the test fills the inputs, the snippet reads
// and writes these fields by address, and the test checks the outputs after the call returns.
struct Values {
    float a, b, out, out2;
    int32_t integer;
    uint16_t controlWord, savedControlWord, readBack;
    uint32_t flags;
};
Values v;

template <typename T> uint32_t addressOf(const T& object)
{
    // The emitters take a 32-bit absolute address, so the object must lie in the low 4 GB; the
    // cast drops any higher bits.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&object));
}

// Each test gets its own page and a zeroed `v`, while several runs within one test reuse both.
class X87 : public testing::Test {
protected:
    static constexpr size_t kPage = 4096;

    void SetUp() override
    {
        page = static_cast<uint8_t*>(hostPagesMap(nullptr, kPage));
        ASSERT_NE(page, nullptr);
        std::memset(&v, 0, sizeof v);
    }
    void TearDown() override { hostPagesUnmap(page, kPage); }

    // Writes body and a RET to the page and calls it; the body leaves the x87 stack empty.
    template <typename Body> void run(Body body)
    {
        // 0xCC is INT3, so execution that strays past the snippet traps instead of running
        // leftovers of an earlier, longer one.
        std::memset(page, 0xCC, kPage);
        emitSetOutPtr(page);
        // The body runs here as ordinary C++ and only writes bytes; its instructions execute in
        // the call below. Values it reads from C++ variables are therefore fixed at emission.
        body();
        emitRET();
        reinterpret_cast<void (*)()>(page)();
    }

    uint8_t* page = nullptr;
};

// CF, PF and ZF of an ordered or unordered compare.
constexpr uint32_t kCompareFlags = 0x45;
// EFLAGS bits 0, 2 and 6; together 0x01 + 0x04 + 0x40 = 0x45, the mask above.
constexpr uint32_t kCF = 0x01, kPF = 0x04, kZF = 0x40;

} // namespace

TEST_F(X87, ArithmeticOnMemoryOperands)
{
    v.a = 1.5f;
    v.b = 2.0f;
    run([] {
        emitFLD_m32(addressOf(v.a)); // 1.5
        emitFADD_m32(addressOf(v.b)); // 3.5
        emitFMUL_m32(addressOf(v.b)); // 7
        emitFSUB_m32(addressOf(v.a)); // 5.5
        emitFDIV_m32(addressOf(v.b)); // 2.75
        // FST keeps st0, so the FSTP that follows must store the same value and empties the stack.
        emitFST_m32(addressOf(v.out2));
        emitFSTP_m32(addressOf(v.out));
    });
    EXPECT_EQ(v.out, 2.75f);
    EXPECT_EQ(v.out2, 2.75f);
}

TEST_F(X87, RegisterFormsAndFixedForms)
{
    // Negative on purpose: without a working FABS, the FSQRT would yield a NaN rather than 2.5.
    v.a = -6.25f;
    v.b = 3.0f;
    run([] {
        emitFLD_m32(addressOf(v.b)); // st0 = 3
        emitFLD_m32(addressOf(v.a)); // st0 = -6.25, st1 = 3
        emitFABS(); // 6.25
        emitFSQRT(); // 2.5
        emitFLD_st(1); // 3, 2.5, 3
        emitFMUL_st0_st(0); // 9, 2.5, 3
        // Operand order matters: 2.5 - 9 is -6.5, while the reverse would end up as -6.5 after
        // FCHS and flip the sign of the quotient.
        emitFSUB_st_st0(1); // 9, -6.5, 3  (st1 = st1 - st0)
        emitFSTP_st(0); // -6.5, 3
        emitFCHS(); // 6.5, 3
        emitFDIVP_st_st0(1); // 3 / 6.5
        emitFSTP_m32(addressOf(v.out));
        emitFLD1();
        emitFLDL2E();
        emitFSUBP(); // 1 - log2(e)
        emitFSTP_m32(addressOf(v.out2));
    });
    EXPECT_FLOAT_EQ(v.out, 3.0f / 6.5f);
    EXPECT_FLOAT_EQ(v.out2, static_cast<float>(1.0 - 1.4426950408889634));
}

TEST_F(X87, IntegerConversionUnderEachRoundingMode)
{
    struct Case {
        float value;
        uint16_t rounding; // RC field, bits 10-11
        int32_t result;
    };
    // 0x000 rounds to nearest with ties to even, 0x400 down, 0x800 up and 0xC00 toward zero. The
    // halves tell the modes apart: -2.5 gives -3 only when rounding down.
    const Case cases[] = {
        { 2.5f, 0x000, 2 },
        { -2.5f, 0x000, -2 },
        { 3.5f, 0x000, 4 },
        { 2.5f, 0x400, 2 },
        { -2.5f, 0x400, -3 },
        { 2.5f, 0x800, 3 },
        { -2.5f, 0x800, -2 },
        { 2.75f, 0xC00, 2 },
        { -2.75f, 0xC00, -2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " rounding " << std::hex << c.rounding);
        v.a = c.value;
        run([&] {
            emitFNSTCW_m16(addressOf(v.savedControlWord));
            emitMOV_r16_m16(x86::ax, addressOf(v.savedControlWord));
            // 0xF3FF clears bits 10-11 and keeps the precision and exception mask bits, so the OR
            // puts in just the case's mode.
            emitAND_r16_i16(x86::ax, 0xF3FF);
            emitOR_r16_i16(x86::ax, c.rounding);
            emitMOV_m16_r16(addressOf(v.controlWord), x86::ax);
            emitFLDCW_m16(addressOf(v.controlWord));
            emitFLD_m32(addressOf(v.a));
            emitFISTP_m32(addressOf(v.integer));
            emitFNSTCW_m16(addressOf(v.readBack));
            // Restores the caller's rounding mode, which would otherwise stay in force for the C++
            // code and later cases.
            emitFLDCW_m16(addressOf(v.savedControlWord));
        });
        EXPECT_EQ(v.integer, c.result);
        EXPECT_EQ(v.readBack, v.controlWord);
        EXPECT_EQ(v.readBack & 0xC00, c.rounding);
    }
    v.integer = -123456;
    v.b = 0.25f;
    run([] {
        emitFILD_m32(addressOf(v.integer));
        emitFMUL_m32(addressOf(v.b));
        emitFSTP_m32(addressOf(v.out));
    });
    EXPECT_EQ(v.out, -30864.0f);
}

TEST_F(X87, CompareIntoEflags)
{
    using Emit = void (*)(int);
    struct Case {
        float a, b;
        uint32_t flags;
    };
    const float nan = std::nanf("");
    // No NaN here: FCOMI and FCOMIP signal an invalid operation even for a quiet NaN, whereas the
    // FUCOMI forms accept it.
    const Case ordered[] = { { 1.0f, 2.0f, kCF }, { 2.0f, 1.0f, 0 }, { -3.0f, -3.0f, kZF } };
    const Case unordered[] = { { nan, 1.0f, kCF | kPF | kZF }, { 1.0f, 2.0f, kCF }, { 5.0f, 5.0f, kZF } };
    struct Form {
        Emit compare;
        bool pops;
        bool unorderedOk;
    };
    const Form forms[] = {
        { emitFCOMI_st, false, false },
        { emitFCOMIP_st, true, false },
        { emitFUCOMI_st, false, true },
        { emitFUCOMIP_st, true, true },
    };
    for (const Form& form : forms) {
        // The conditional picks an array by reference, which compiles only while both tables have
        // the same length.
        for (const Case& c : form.unorderedOk ? unordered : ordered) {
            SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b << (form.pops ? " pop" : ""));
            v.a = c.a;
            v.b = c.b;
            run([&] {
                emitFLD_m32(addressOf(v.b));
                emitFLD_m32(addressOf(v.a)); // st0 = a, st1 = b
                form.compare(1);
                // The push and the pop balance, so RET still finds its return address on top of
                // the stack.
                emitPUSHFD();
                emitPOP_m32(addressOf(v.flags));
                // The popping forms have already removed a, leaving only b; the others leave both
                // values to discard.
                if (!form.pops)
                    emitFSTP_st(0);
                emitFSTP_st(0);
            });
            EXPECT_EQ(v.flags & kCompareFlags, c.flags);
        }
    }
}

TEST_F(X87, PowerOfTwoThroughF2xm1FscaleAndFrndint)
{
    for (float x : { 3.3f, -1.75f, 0.5f, 10.0f }) {
        v.a = x;
        run([] {
            emitFLD_m32(addressOf(v.a)); // x
            emitFLD_st(0); // x, x
            // Rounds to nearest under the default control word, so the fraction stays within ±0.5,
            // inside F2XM1's domain of -1 to 1. For -1.75, n is -2 and f is 0.25, giving 2^0.25 *
            // 2^-2, about 0.297.
            emitFRNDINT(); // n, x
            emitFSUB_st_st0(1); // n, x - n
            emitFXCH_st(1); // f, n
            emitF2XM1(); // 2^f - 1, n
            emitFLD1(); // 1, 2^f - 1, n
            emitFADD_st0_st(1); // 2^f, 2^f - 1, n
            emitFSTP_st(1); // 2^f, n
            emitFSCALE(); // 2^x, n
            // FSCALE does not pop its exponent, so n is dropped here by storing the result over
            // it.
            emitFSTP_st(1); // 2^x
            emitFSTP_m32(addressOf(v.out));
        });
        // The tolerance scales with the result, which ranges from about 0.3 to 1024.
        EXPECT_NEAR(v.out, std::exp2(x), std::exp2(x) * 1e-6) << x;
    }
}

TEST_F(X87, ArctangentAndSineWithinTolerance)
{
    struct Case {
        float y, x;
    };
    // The signs of both operands choose the quadrant: (1, -1) gives 3π/4, not the -π/4 of a plain
    // arctangent of y/x, and x = 0 gives π/2 without a division fault.
    for (const Case& c : { Case { 1.0f, -1.0f }, Case { -0.5f, 2.0f }, Case { 3.0f, 0.0f } }) {
        v.a = c.y;
        v.b = c.x;
        run([] {
            emitFLD_m32(addressOf(v.a)); // y
            emitFLD_m32(addressOf(v.b)); // x, y
            // Takes y from st1 and x from st0, then pops once, so y has to be loaded first and one
            // result remains.
            emitFPATAN(); // atan2(y, x)
            emitFSTP_m32(addressOf(v.out));
        });
        EXPECT_NEAR(v.out, std::atan2(c.y, c.x), 1e-6) << c.y << ", " << c.x;
    }
    for (float x : { 0.5f, -2.0f, 3.0f }) {
        v.a = x;
        run([] {
            emitFLD_m32(addressOf(v.a));
            emitFSIN();
            emitFSTP_m32(addressOf(v.out));
        });
        EXPECT_NEAR(v.out, std::sin(x), 1e-6) << x;
    }
}
