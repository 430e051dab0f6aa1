// The MAC and status flag code against the interpreter's flag routines, and the truncating
// add and subtract against a model of the VU adder, run as generated code.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>

#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "settings/settings.h"
#include "supervu/code_run.h"
#include "supervu/vu_clamp.h"
#include "supervu/vu_flags_emit.h"
#include "vu/thread_mxcsr.h"
#include "vu/vuflags.h"
#include "x86emit/sse.h"

namespace {

// Flag updates and truncating additions are emitted, executed on a register image, and checked
// against the interpreter's flag routines or a host-float model. runFlags sets up the register
// caches, vu0State and the image, runs one vuUpdateFlags, and returns the outcome as a FlagRun.
// The caches, vu0State and emuSettings are global and shared with the generators, so they must be
// prepared before emission, and the Flags fixture cleans them up afterwards. Other tests compare
// emitted bytes to establish which form was chosen.
constexpr uint32_t kNegZero = 0x80000000u;

// MAC bits 0-7 and status bits 0-1 as the interpreter computes them for the selected lanes.
void interpreterFlags(const uint32_t v[4], int mask, uint32_t& mac, uint32_t& status)
{
    // The unit persists between calls, so both flag fields are cleared first; otherwise lanes from
    // an earlier vector would show up in the result.
    static VuUnitState unit;
    unit.macFlag = 0;
    unit.statusFlag = 0;
    if (mask & 8)
        vuMacUpdateX(unit, std::bit_cast<float>(v[0]));
    if (mask & 4)
        vuMacUpdateY(unit, std::bit_cast<float>(v[1]));
    if (mask & 2)
        vuMacUpdateZ(unit, std::bit_cast<float>(v[2]));
    if (mask & 1)
        vuMacUpdateW(unit, std::bit_cast<float>(v[3]));
    vuStatusUpdate(unit);
    mac = unit.macFlag & 0xff;
    status = unit.statusFlag & 0x3;
}

// Finite values without denormals, with zeros of both signs mixed in.
uint32_t randomLane(std::mt19937& random)
{
    switch (random() % 6) {
    case 0:
        return 0;
    case 1:
        return kNegZero;
    default:
        // The random exponent is masked out and replaced by one from 1 to 253. That excludes
        // denormals (0) as well as infinities and NaNs (255).
        return (random() & 0x807fffffu) | uint32_t(1 + random() % 253) << 23;
    }
}

// Where the result lives relative to TEMP. With notTemp it is in xmm2 and TEMP is xmm7. With
// isTemp both are xmm5 while other slots are free. noSpare is the same, but every other slot is
// occupied.
enum class RegMode { notTemp, isTemp, noSpare };

// Snapshots the whole unit state and all settings, so tests may change either freely. The caches
// are reset on the way out because runFlags leaves slots marked as in use.
class Flags : public ThreadMxcsr {
protected:
    void SetUp() override
    {
        ThreadMxcsr::SetUp();
        savedVu_ = vu0State;
        savedSettings_ = emuSettings;
        emuSettings.vuOptions = clampNormal;
    }
    void TearDown() override
    {
        vu0State = savedVu_;
        emuSettings = savedSettings_;
        xmmCacheReset();
        x86CacheReset();
        ThreadMxcsr::TearDown();
    }

    VuUnitState savedVu_;
    EmuSettings savedSettings_;
};

struct FlagRun {
    uint32_t mac, status; // the whole fields after the run
    RegImage before, after;
    // The x86 allocator's position after emission, which shows how many temporaries were taken.
    uint32_t nextFreeX86;
};

constexpr int kReg = 5;
constexpr int kOtherTemp = 2;

// Runs one flag update for the vector v. prevStatus supplies the low half of the old status, and
// extra adds info bits such as kVuInfoCop2.
FlagRun runFlags(
    CodeRunner& code, const uint32_t v[4], int mask, RegMode mode, uint32_t prevStatus, VuInfoWord extra)
{
    FlagRun r;
    xmmCacheReset();
    x86CacheReset();
    // Registers 0-3 hold cached values; with no spare, every register does.
    for (int x = 0; x < (mode == RegMode::noSpare ? 8 : 4); ++x)
        xmmCache[x] = { 1, uint8_t(x + 8), kXmmVf, kModeRead, 1, 0, 0 };
    // The slot shared by the result and TEMP is released after the loop above, which marked it in
    // use in the noSpare case.
    if (mode == RegMode::isTemp || mode == RegMode::noSpare)
        xmmCache[kReg].inUse = 0;
    const int temp = mode == RegMode::notTemp ? 7 : kReg;
    const int reg = mode == RegMode::notTemp ? kOtherTemp : kReg;
    // The four-bit lane mask sits at bits 21 to 24 of the instruction word.
    vu0State.instrWord = uint32_t(mask) << 21;
    // Both homes of the flags get the same seed: the unit's own fields here and the VI registers
    // below. The upper halves are markers that must survive, and the all-ones MAC field reveals
    // stale bits that were not cleared.
    vu0State.statusFlag = 0xabcd0000u | prevStatus;
    vu0State.macFlag = 0x12340000u | 0xffff;
    vu0State.vi[kVuRegStatus].u = 0xabcd0000u | prevStatus;
    vu0State.vi[kVuRegMac].u = 0x12340000u | 0xffff;
    for (int x = 0; x < 8; ++x)
        for (int lane = 0; lane < 4; ++lane)
            r.before.xmm[x][lane] = 0x3f000000u + uint32_t(x * 4 + lane);
    // This must follow the loop that tags the lanes, or the tags would overwrite the input vector.
    std::memcpy(r.before.xmm[reg], v, 16);
    for (int g = 0; g < 8; ++g)
        r.before.gpr[g] = 0x77770000u + uint32_t(g);
    r.after = r.before;
    const VuInfoWord info = kVuInfoUpdateFlags | extra | VuInfoWord(temp) << kVuInfoShiftTemp;
    code.run(r.after, [&] { vuUpdateFlags(vu0State, reg, info); });
    r.nextFreeX86 = x86NextFree;
    const bool macro = (extra & kVuInfoCop2) != 0;
    // The macro bit decides which of the two homes is read back.
    r.mac = macro ? vu0State.vi[kVuRegMac].u : vu0State.macFlag;
    r.status = macro ? vu0State.vi[kVuRegStatus].u : vu0State.statusFlag;
    return r;
}

TEST_P(Flags, RandomVectorsAgreeWithTheInterpreter)
{
    CodeRunner code;
    ASSERT_TRUE(code.ready());
    std::mt19937 random(0x5ec7);
    for (int n = 0; n < 48; ++n) {
        uint32_t v[4];
        for (uint32_t& lane : v)
            lane = randomLane(random);
        for (int mask = 0; mask < 16; ++mask) {
            for (RegMode mode : { RegMode::notTemp, RegMode::isTemp, RegMode::noSpare }) {
                const uint32_t prev = random() & 0xffff;
                const VuInfoWord extra = n % 2 ? kVuInfoCop2 : 0;
                SCOPED_TRACE("vector " + std::to_string(n) + " mask " + std::to_string(mask) + " mode "
                    + std::to_string(int(mode)));
                FlagRun r = runFlags(code, v, mask, mode, prev, extra);
                uint32_t wantMac, interpStatus;
                interpreterFlags(v, mask, wantMac, interpStatus);
                bool negativeZero = false;
                for (int lane = 0; lane < 4; ++lane) {
                    if (v[lane] == kNegZero && (mask >> (3 - lane) & 1)) {
                        // The interpreter gives a negative zero both bits, while the generated
                        // code reports just zero. For -0 in lane 0 the cleared bit is 0x10 << 3 =
                        // 0x80, the x sign.
                        wantMac &= ~(0x10u << (3 - lane)); // zero, never negative
                        negativeZero = true;
                    }
                }
                const uint32_t z = (wantMac & 0xf) != 0, s = (wantMac & 0xf0) != 0;
                // The interpreter derived its status with the sign of -0 still present, so it is a
                // valid cross-check only without such a lane.
                if (!negativeZero) {
                    ASSERT_EQ(z | s << 1, interpStatus);
                }
                // Bits 4 to 11 of the old status are kept; a zero result adds bits 0 and 6, a
                // negative one bits 1 and 7. An old 0x1234 with just a zero result gives 0x0230 |
                // 0x41 = 0x0271.
                const uint32_t wantStatus = (prev & 0x0ff0) | (z ? 0x41 : 0) | (s ? 0x82 : 0);
                ASSERT_EQ(r.mac, 0x12340000u | wantMac);
                ASSERT_EQ(r.status, 0xabcd0000u | wantStatus);

                // Registers: only the result (reversed when it was TEMP), TEMP, EAX and the two
                // x86 temporaries change.
                const int reg = mode == RegMode::notTemp ? kOtherTemp : kReg;
                for (int lane = 0; lane < 4; ++lane) {
                    // When the result shares its register with TEMP, it is left with its lanes in
                    // reverse order, so lane 0 now holds the former lane 3.
                    const int from = mode == RegMode::notTemp ? lane : 3 - lane;
                    ASSERT_EQ(r.after.xmm[reg][lane], r.before.xmm[reg][from]) << lane;
                }
                for (int x = 0; x < 8; ++x) {
                    // With isTemp, slots 4 to 7 were free and may be used as scratch. With
                    // noSpare, nothing but the result register may differ.
                    const bool mayChange = x == reg || (mode == RegMode::notTemp && x == 7)
                        || (mode == RegMode::isTemp && x >= 4);
                    if (!mayChange) {
                        ASSERT_EQ(std::memcmp(r.after.xmm[x], r.before.xmm[x], 16), 0) << "xmm" << x;
                    }
                }
                ASSERT_EQ(r.nextFreeX86, 3u) << "temporaries ECX and EDX";
                // Starts at EBX, since EAX, ECX and EDX may be overwritten.
                for (int g = 3; g < 8; ++g) {
                    if (g != 4) {
                        ASSERT_EQ(r.after.gpr[g], r.before.gpr[g]) << "gpr " << g;
                    }
                }
                // A spare XMM register taken during emission must be given back, leaving the slots
                // as runFlags set them up.
                for (int x = 0; x < 8; ++x) {
                    ASSERT_EQ(xmmCache[x].inUse, mode == RegMode::noSpare ? x != kReg : x < 4)
                        << "slot " << x;
                }
            }
        }
    }
}

TEST_P(Flags, ExamplesAndTheKeptBits)
{
    CodeRunner code;
    ASSERT_TRUE(code.ready());
    const uint32_t mixed[4] = { kNegZero, 0x40a00000, 0xc0400000, 0 }; // -0, 5, -3, 0
    FlagRun r = runFlags(code, mixed, 15, RegMode::notTemp, 0x0fff, 0);
    // Zeros in x and w give 8 + 1, and the negative z gives 0x20, together 0x29. The -0 in x adds
    // no sign bit.
    EXPECT_EQ(r.mac & 0xffff, 0x29u);
    EXPECT_EQ(r.status & 0xffff, 0x0ff0u | 0xc3u);
    const uint32_t yNegative[4] = { 0, 0xbf800000, 0, 0 };
    // Just y is selected, so the zeros in the other lanes must not raise the zero flag.
    r = runFlags(code, yNegative, 4, RegMode::isTemp, 0, kVuInfoCop2);
    EXPECT_EQ(r.mac & 0xffff, 0x40u);
    EXPECT_EQ(r.status & 0xffff, 0x82u);
    // The unit's own fields in micro mode, VI[16] and VI[17] in macro mode.
    EXPECT_EQ(vu0State.macFlag & 0xffff, 0xffffu);
    EXPECT_EQ(vu0State.vi[kVuRegMac].u & 0xffff, 0x40u);
}

// A single selected lane that is negative skips the zero test: one short jump more.
TEST_P(Flags, SingleLaneSignSkipsTheZeroTest)
{
    CodeRunner code;
    ASSERT_TRUE(code.ready());
    // Resetting both caches before each measurement makes the sizes comparable, because every
    // emission then starts from the same allocation state.
    auto size = [&](int mask) {
        vu0State.instrWord = uint32_t(mask) << 21;
        xmmCacheReset();
        x86CacheReset();
        return code.bytesOf([] { vuUpdateFlags(vu0State, 2, kVuInfoUpdateFlags | 7u << kVuInfoShiftTemp); })
            .size();
    };
    // Clamping is switched off so that its code does not add to the sizes.
    emuSettings.vuOptions = clampNone;
    // A short jump takes two bytes. Masks 4 and 8 select one lane and have it; 6 and 12 select two
    // and do not, nor does the full mask below.
    EXPECT_EQ(size(4), size(6) + 2);
    EXPECT_EQ(size(8), size(12) + 2);
    EXPECT_EQ(size(15), size(6));
}

// When the info word does not ask for flags, normal clamping emits nothing and extra clamping
// emits the clamp alone. If the result register is itself TEMP, as with register 6 below, the EAX
// form takes over.
TEST_P(Flags, WithoutFlagsOnlyTheExtraClamp)
{
    CodeRunner code;
    ASSERT_TRUE(code.ready());
    vu0State.instrWord = 0xeu << 21;
    const VuInfoWord info = VuInfoWord(6) << kVuInfoShiftTemp;
    emuSettings.vuOptions = clampNormal;
    EXPECT_TRUE(code.bytesOf([&] { vuUpdateFlags(vu0State, 2, info); }).empty());
    emuSettings.vuOptions = clampExtra;
    EXPECT_EQ(code.bytesOf([&] { vuUpdateFlags(vu0State, 2, info); }),
        code.bytesOf([] { vuClampWithTemp(2, 6, 0xe); }));
    EXPECT_EQ(code.bytesOf([&] { vuUpdateFlags(vu0State, 6, info); }),
        code.bytesOf([] { vuClampUseEax(0, 6, 0xe); }));
}

// The VU adder: the operand with the smaller exponent loses its low bits first.
float truncatedSum(uint32_t d, uint32_t t, bool sub)
{
    // The exponent difference decides how much the smaller operand loses. From 25 on it shrinks to
    // a signed zero; below that its low e - 1 bits go. For e = 3 that is two bits, and for e = 1
    // the shift is zero and nothing is lost.
    const int e = int((d >> 23) & 0xff) - int((t >> 23) & 0xff);
    if (e >= 25)
        t &= 0x80000000u;
    else if (e >= 1)
        t &= ~0u << (e - 1);
    else if (e <= -25)
        d &= 0x80000000u;
    else if (e <= -1)
        d &= ~0u << (-e - 1);
    // The volatile copies make the compiler perform the operation at run time, under the thread's
    // current rounding mode.
    volatile float a = std::bit_cast<float>(d);
    volatile float b = std::bit_cast<float>(t);
    return sub ? a - b : a + b;
}

uint32_t randomPairMember(std::mt19937& random, int exponent)
{
    return (random() & 0x807fffffu) | uint32_t(exponent) << 23;
}

alignas(16) uint32_t memOperand;

TEST_P(Flags, TruncatingAddAndSubtract)
{
    CodeRunner code;
    ASSERT_TRUE(code.ready());
    std::mt19937 random(0xadd);
    constexpr int d = 3, t = 4;
    for (int n = 0; n < 400; ++n) {
        RegImage before {};
        for (int x = 0; x < 8; ++x)
            for (int lane = 0; lane < 4; ++lane)
                before.xmm[x][lane] = random();
        for (int g = 0; g < 8; ++g)
            before.gpr[g] = random();
        for (int lane = 0; lane < 4; ++lane) {
            const int diff = int(random() % 61) - 30;
            // The difference spans -30 to 30, which crosses both cut-offs at 25. With ed between
            // 40 and 209 the other exponent stays within 10 to 239, so neither operand is a
            // denormal, infinity or NaN.
            const int ed = 40 + int(random() % 170);
            before.xmm[d][lane] = randomPairMember(random, ed);
            before.xmm[t][lane] = randomPairMember(random, ed - diff);
        }
        for (int form = 0; form < 3; ++form) { // four lanes, one lane from a register, from memory
            for (bool sub : { false, true }) {
                SCOPED_TRACE(
                    "pair " + std::to_string(n) + " form " + std::to_string(form) + (sub ? " sub" : " add"));
                // A fresh cache for every emission keeps the temporary the same register, which
                // the check on the general registers below relies on.
                x86CacheReset();
                RegImage after = before;
                memOperand = before.xmm[t][0];
                code.run(after, [&] {
                    if (form == 0)
                        vuExactAddSubPs(d, t, sub, 0);
                    else if (form == 1)
                        vuExactAddSubSs(d, t, sub, false, 0);
                    else
                        vuExactAddSubSs(d, uint32_t(reinterpret_cast<uintptr_t>(&memOperand)), sub, true, 0);
                });
                for (int lane = 0; lane < 4; ++lane) {
                    // The scalar forms must leave the upper three lanes of the destination as they
                    // were.
                    uint32_t want = before.xmm[d][lane];
                    if (form == 0 || lane == 0)
                        want = std::bit_cast<uint32_t>(
                            truncatedSum(before.xmm[d][lane], before.xmm[t][lane], sub));
                    ASSERT_EQ(after.xmm[d][lane], want)
                        << "lane " << lane << std::hex << " d " << before.xmm[d][lane] << " t "
                        << before.xmm[t][lane];
                }
                for (int x = 0; x < 8; ++x) {
                    if (x != d) {
                        ASSERT_EQ(std::memcmp(after.xmm[x], before.xmm[x], 16), 0) << "xmm" << x;
                    }
                }
                // The memory form may only read its operand.
                ASSERT_EQ(memOperand, before.xmm[t][0]);
                // ECX is kept; the one x86 temporary is EDX (ECX is passed over).
                for (int g = 0; g < 8; ++g) {
                    if (g != 4 && g != 2) {
                        ASSERT_EQ(after.gpr[g], before.gpr[g]) << "gpr " << g;
                    }
                }
            }
        }
    }
}

TEST_P(Flags, SelectorsEmitThePlainInstructionWithoutTheFix)
{
    CodeRunner code;
    ASSERT_TRUE(code.ready());
    // With the fix off, each selector must match the plain SSE instruction byte for byte. With it
    // on, further down, vuAddPs has to match the exact adder instead.
    emuSettings.GameFixes = 0;
    const uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(&memOperand));
    EXPECT_EQ(code.bytesOf([] { vuAddPs(0, 1, 2); }), code.bytesOf([] { emitADDPS_xmm_xmm_legacy(1, 2); }));
    EXPECT_EQ(code.bytesOf([] { vuSubPs(0, 1, 2); }), code.bytesOf([] { emitSUBPS_xmm_xmm_legacy(1, 2); }));
    EXPECT_EQ(code.bytesOf([] { vuAddSs(0, 1, 2); }), code.bytesOf([] { emitADDSS_xmm_xmm_legacy(1, 2); }));
    EXPECT_EQ(code.bytesOf([] { vuSubSs(0, 1, 2); }), code.bytesOf([] { emitSUBSS_xmm_xmm_legacy(1, 2); }));
    EXPECT_EQ(code.bytesOf([&] { vuAddSsMem(0, 1, address); }),
        code.bytesOf([&] { emitADDSS_xmm_m32_legacy(1, address); }));
    EXPECT_EQ(code.bytesOf([&] { vuSubSsMem(0, 1, address); }),
        code.bytesOf([&] { emitSUBSS_xmm_m32_legacy(1, address); }));
    emuSettings.GameFixes = fixVuAdd;
    x86CacheReset();
    EXPECT_EQ(code.bytesOf([] {
        // Both bodies reset the cache first. Otherwise the second emission could be handed a
        // different temporary, and the bytes would differ although the form is the same.
        x86CacheReset();
        vuAddPs(0, 1, 2);
    }),
        code.bytesOf([] {
            x86CacheReset();
            vuExactAddSubPs(1, 2, false, 0);
        }));
}

KOVRA_THREAD_MXCSR_SUITE(Flags);

} // namespace
