// The VU float rule: sanitising, the MAC update and clear of one component, the status fold,
// and the float scope the arithmetic runs in.
#include <gtest/gtest.h>

#include <bit>

#include <xmmintrin.h>

#include "vu/vuflags.h"

namespace {

TEST(VuSanitize, ExponentClasses)
{
    struct Case {
        uint32_t in, out;
    };
    const Case cases[] = {
        {0x7fc00000, 0x7f7fffff}, {0xff800000, 0xff7fffff}, {0x7f800000, 0x7f7fffff},
        {0x00000001, 0x00000000}, {0x807fffff, 0x80000000}, {0x80000000, 0x80000000},
        {0x00800000, 0x00800000}, {0x3f800000, 0x3f800000}, {0xff7fffff, 0xff7fffff},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::bit_cast<uint32_t>(vuSanitizeFloat(c.in)), c.out) << std::hex << c.in;
}

TEST(VuMacFlags, UpdateSetsTheComponentsFourFlagsAndStoresTheRule)
{
    using Update = uint32_t (*)(VuUnitState&, float);
    struct Case {
        Update update;
        uint32_t value, stored, mac;
    };
    const Case cases[] = {
        {vuMacUpdateX, 0x80000000, 0x80000000, 0x0088},      // -0: Z and S
        {vuMacUpdateY, 0x00000001, 0x00000000, 0x0404},      // denormal: Z and U
        {vuMacUpdateY, 0x80000001, 0x80000000, 0x0444},      // negative denormal: Z, U, S
        {vuMacUpdateZ, 0x7f800000, 0x7f7fffff, 0x2000},      // infinity: O
        {vuMacUpdateW, 0xff800000, 0xff7fffff, 0x1010},      // -infinity: O and S
        {vuMacUpdateX, 0x3f800000, 0x3f800000, 0x0000},      // ordinary: nothing
        {vuMacUpdateW, 0x00000000, 0x00000000, 0x0001},      // +0: Z
    };
    for (const Case& c : cases) {
        VuUnitState u{};
        // Every flag of every component set: the update replaces only its own four.
        u.macFlag = 0xffff;
        uint32_t stored = c.update(u, std::bit_cast<float>(c.value));
        EXPECT_EQ(stored, c.stored) << std::hex << c.value;
        uint32_t own = 0x1111u << (c.update == vuMacUpdateX ? 3 : c.update == vuMacUpdateY ? 2
                                                               : c.update == vuMacUpdateZ ? 1 : 0);
        EXPECT_EQ(u.macFlag, (0xffff & ~own) | c.mac) << std::hex << c.value;
    }
}

TEST(VuMacFlags, ClearDropsOnlyItsComponent)
{
    void (*const clears[4])(VuUnitState&) = {vuMacClearX, vuMacClearY, vuMacClearZ, vuMacClearW};
    const uint32_t kept[4] = {0x7777, 0xbbbb, 0xdddd, 0xeeee};
    for (int c = 0; c < 4; ++c) {
        VuUnitState u{};
        u.macFlag = 0xffff;
        clears[c](u);
        EXPECT_EQ(u.macFlag, kept[c]);
    }
}

TEST(VuStatusFlag, PreviousBitsAreReplacedNotAccumulated)
{
    VuUnitState u{};
    // Divider bits 4, 5, 10, 11 set; bits 6-9 hold stale values.
    u.statusFlag = 0xc30 | 0x3c0;
    u.macFlag = 0x0001;
    vuStatusUpdate(u);
    EXPECT_EQ(u.statusFlag, 0xc30u | 0x1u);
    u.macFlag = 0;
    vuStatusUpdate(u);
    EXPECT_EQ(u.statusFlag, 0xc30u | 0x40u);
    vuStatusUpdate(u);
    EXPECT_EQ(u.statusFlag, 0xc30u);
    u.macFlag = 0xf0f0;
    vuStatusUpdate(u);
    EXPECT_EQ(u.statusFlag, 0xc30u | 0xau);
    u.macFlag = 0x0f0f;
    vuStatusUpdate(u);
    EXPECT_EQ(u.statusFlag, 0xc30u | 0xa << 6 | 0x5u);
}

// A single-precision denormal result: under the EE image (flush to zero) it would be lost.
float denormalProduct(float a, float b)
{
    volatile float x = a, y = b;
    return x * y;
}

TEST(VuFloatScope, RoundsToNearestKeepsDenormalsAndRestores)
{
    const uint32_t saved = _mm_getcsr();
    for (uint32_t outer : {0xffc0u, 0x1f80u, 0x7f80u}) {
        _mm_setcsr(outer);
        {
            VuFloatScope scope;
            EXPECT_EQ(_mm_getcsr() & 0xffc0, kVuFloatMxcsr);
            EXPECT_EQ(std::bit_cast<uint32_t>(denormalProduct(1e-20f, 1e-20f)) & 0x7f800000, 0u);
            EXPECT_NE(std::bit_cast<uint32_t>(denormalProduct(1e-20f, 1e-20f)), 0u);
            // 1 + 1.5 ulp: to nearest (tie to even) 0x3F800002; toward zero would give 0x3F800001.
            volatile double d = 1.0 + 3.0 / 16777216.0;
            EXPECT_EQ(std::bit_cast<uint32_t>(float(d)), 0x3f800002u);
        }
        EXPECT_EQ(_mm_getcsr(), outer);
    }
    _mm_setcsr(saved);
}

} // namespace
