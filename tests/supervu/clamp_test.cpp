// The clamp and merge generators, run as generated code against a model of the VU clamp
// rule, with the SSE4.1 forms forced on and off, under both thread MXCSR settings.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "supervu/code_run.h"
#include "supervu/vu_clamp.h"
#include "support/log_capture.h"
#include "vu/thread_mxcsr.h"

namespace {

// Generated snippets are run on a register image and compared with the image taken beforehand, or
// compared as raw bytes when only the chosen encoding matters. seedImage supplies the inputs,
// clampModel gives the expected lanes, and usesFloatMin, mayChangeTmp and mayChangeEax describe
// how the result and the clobbered registers vary by table. The Clamp fixture sets the clamp
// options and carries the MXCSR parameter that daz() reads. An Sse41Override has to be alive
// before a generator is called, because the flag is read while code is emitted.
constexpr int kReg = 3;
constexpr int kTmp = 6;

// Every class of pattern a lane can hold.
constexpr uint32_t kPatterns[] = {
    0x7f800000, 0xff800000, // infinities
    0x7fc00000, 0x7f800001, 0x7fffffff, // positive NaNs
    0xffc00000, 0xff800001, 0xffffffff, // negative NaNs
    0x7f7fffff, 0xff7fffff, // largest finite
    0x00000000, 0x80000000, // zeros
    0x00000001, 0x807fffff, 0x00400000, // denormals
    0x3f800000, 0xc0490fdb, 0x00800000, 0x7f000000, // normal values
};
constexpr int kPatternCount = int(sizeof kPatterns / sizeof kPatterns[0]);

bool isDenormal(uint32_t v)
{
    return (v & 0x7f800000) == 0 && (v & 0x7fffff) != 0;
}

// Expected result for one selected lane. With keepSign, 0xffc00000 becomes 0xff7fffff; without it,
// the same NaN becomes 0x7f7fffff. Infinities keep their sign in both cases, and a flushed
// denormal keeps its sign as well, so 0x807fffff turns into 0x80000000.
uint32_t clampModel(uint32_t v, bool keepSign, bool denormalsToZero)
{
    if ((v & 0x7f800000) == 0x7f800000) {
        if ((v & 0x7fffff) == 0) // infinity
            return v == 0x7f800000 ? 0x7f7fffff : 0xff7fffff;
        return keepSign && (v & 0x80000000) != 0 ? 0xff7fffff : 0x7f7fffff;
    }
    if (denormalsToZero && isDenormal(v))
        return v & 0x80000000;
    return v;
}

// The value selects the expectations for a table: sign handling, possible denormal flushing, and
// which scratch registers may be lost.
enum class Table { plain, eax, temp, sign, signEax };

struct TableCase {
    const char* name;
    Table table;
    VuLaneRoutine* routines;
};

const TableCase kTables[] = {
    { "plain", Table::plain, vuClampPlainTable },
    { "eax", Table::eax, vuClampEaxTable },
    { "temp", Table::temp, vuClampTempTable },
    { "sign", Table::sign, vuClampSignTable },
    { "signEax", Table::signEax, vuClampSignEaxTable },
};

// Where a floating-point minimum meets a selected lane, denormals-are-zero may flush it.
bool usesFloatMin(Table t, int mask, bool sse41)
{
    // With SSE4.1 the temp table has four masks without a float minimum: 5, 6, 9 and 10, which
    // pick one lane from each half of the register. The two sign tables avoid it for every mask,
    // so denormals there must come through unchanged even under denormals-are-zero.
    switch (t) {
    case Table::plain:
    case Table::eax:
        return true;
    case Table::temp:
        return !(sse41 && (mask == 5 || mask == 6 || mask == 9 || mask == 10));
    case Table::sign:
    case Table::signEax:
        return !sse41;
    }
    return true;
}

// A true result exempts kTmp from the unchanged-register check. It permits a change and does not
// demand one, so a form that leaves the register alone passes too.
bool mayChangeTmp(Table t)
{
    return t == Table::temp || t == Table::sign || t == Table::signEax;
}
bool mayChangeEax(Table t)
{
    return t == Table::eax || t == Table::signEax;
}

RegImage seedImage(int k)
{
    RegImage image {};
    for (int r = 0; r < 8; ++r) {
        // The steps 0, 5, 10 and 15 differ modulo the 19 patterns, so the four lanes of a register
        // hold four different patterns, and k from 0 to 18 takes every lane through the whole
        // list. For k = 0, xmm3 starts at index 9 and gets patterns 9, 14, 0 and 5: largest
        // negative, a denormal, +infinity and a negative NaN.
        for (int lane = 0; lane < 4; ++lane)
            image.xmm[r][lane] = kPatterns[(k + 5 * lane + 3 * r) % kPatternCount];
        image.gpr[r] = 0x5a5a0000u + uint32_t(r);
    }
    return image;
}

// Mask bits run opposite to lane numbers: bit 3 is lane 0 (x) and bit 0 is lane 3 (w). Mask 10,
// binary 1010, therefore selects lanes 0 and 2.
bool selects(int mask, int lane)
{
    return ((mask >> (3 - lane)) & 1) != 0;
}

// The options are global, so they are saved here and put back before the base class is torn down.
// Tests may overwrite them freely in between.
class Clamp : public ThreadMxcsr {
protected:
    void SetUp() override
    {
        ThreadMxcsr::SetUp();
        savedOptions_ = emuSettings.vuOptions;
        emuSettings.vuOptions = clampFull;
    }
    void TearDown() override
    {
        emuSettings.vuOptions = savedOptions_;
        ThreadMxcsr::TearDown();
    }
    // Bit 6 of MXCSR is denormals-are-zero.
    bool daz() const { return (GetParam() & 0x40) != 0; }

    uint32_t savedOptions_ = 0;
};

TEST_P(Clamp, EveryTableAndMaskFollowsTheModel)
{
    CodeRunner code;
    ASSERT_TRUE(code.ready());
    for (bool sse41 : { false, true }) {
        // Running SSE4.1 code on a host without it would raise an illegal instruction. The check
        // asks the processor itself, so the override below cannot influence it.
        if (sse41 && !hostHasSse41())
            continue;
        Sse41Override force(sse41);
        for (const TableCase& t : kTables) {
            for (int mask = 0; mask < 16; ++mask) {
                for (int k = 0; k < kPatternCount; ++k) {
                    SCOPED_TRACE(std::string(t.name) + " mask " + std::to_string(mask) + " seed "
                        + std::to_string(k) + (sse41 ? " sse4.1" : " sse2"));
                    RegImage before = seedImage(k);
                    // The image is copied because run() writes the final registers back into its
                    // argument, and the checks below need the values from before.
                    RegImage after = before;
                    code.run(after, [&] { t.routines[mask](kReg, kTmp); });
                    const bool keepSign = t.table == Table::sign || t.table == Table::signEax;
                    // Flushing needs both conditions: the thread setting and a form that passes
                    // the lane through a float minimum.
                    const bool flush = daz() && usesFloatMin(t.table, mask, sse41);
                    for (int lane = 0; lane < 4; ++lane) {
                        uint32_t in = before.xmm[kReg][lane];
                        // Unselected lanes are compared bit for bit, so a NaN or denormal there
                        // must survive untouched.
                        uint32_t want = selects(mask, lane) ? clampModel(in, keepSign, flush) : in;
                        ASSERT_EQ(after.xmm[kReg][lane], want) << "lane " << lane << " in " << std::hex << in;
                    }
                    for (int r = 0; r < 8; ++r) {
                        if (r == kReg || (r == kTmp && mayChangeTmp(t.table)))
                            continue;
                        ASSERT_EQ(std::memcmp(after.xmm[r], before.xmm[r], 16), 0) << "xmm" << r;
                    }
                    for (int r = 0; r < 8; ++r) {
                        // Slot 4 stands for ESP, which the runner neither loads nor stores, so
                        // comparing it would show nothing.
                        if (r == 4 || (r == 0 && mayChangeEax(t.table)))
                            continue;
                        ASSERT_EQ(after.gpr[r], before.gpr[r]) << "gpr " << r;
                    }
                }
            }
        }
    }
}

// First checks when the wrappers emit code at all, then what the mode-driven one does to the sign
// of a NaN.
TEST_P(Clamp, WrappersFollowTheOptions)
{
    CodeRunner code;
    ASSERT_TRUE(code.ready());
    // Gives wrappers with different parameter lists one signature taking the mask. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    struct Wrapper {
        const char* name;
        void (*emit)(int mask);
    } wrappers[] = {
        { "noTemp", [](int m) { vuClampNoTemp(0, kReg, m); } },
        { "useEax", [](int m) { vuClampUseEax(0, kReg, m); } },
        { "withTemp", [](int m) { vuClampWithTemp(kReg, kTmp, m); } },
        { "signWithTemp", [](int m) { vuClampSignWithTemp(kReg, kTmp, m); } },
        { "signUseEax", [](int m) { vuClampSignUseEax(kReg, kTmp, m); } },
        { "byMode", [](int m) { vuClampByMode(kReg, kTmp, m); } },
        { "byModeEax", [](int m) { vuClampByModeEax(kReg, kTmp, m); } },
        { "mem32", [](int) { vuClampMem32(0x1000); } },
    };
    for (const Wrapper& w : wrappers) {
        SCOPED_TRACE(w.name);
        // With clamping off, even a full mask must produce no bytes. These bodies are emitted but
        // not executed, so the address 0x1000 used by mem32 is never read.
        emuSettings.vuOptions = clampNone;
        EXPECT_TRUE(code.bytesOf([&] { w.emit(15); }).empty());
        emuSettings.vuOptions = clampFull;
        // mem32 ignores its mask argument, so the empty-mask rule does not apply to it.
        if (std::string(w.name) != "mem32") {
            EXPECT_TRUE(code.bytesOf([&] { w.emit(0); }).empty()) << "mask 0";
        }
        EXPECT_FALSE(code.bytesOf([&] { w.emit(15); }).empty());
    }

    // (+inf, -inf, negative NaN, 1.0) with mask 15 by mode: normal, then sign-preserving.
    for (bool sse41 : { false, true }) {
        if (sse41 && !hostHasSse41())
            continue;
        Sse41Override force(sse41);
        for (uint32_t options : { clampExtra, clampFull }) {
            emuSettings.vuOptions = options;
            RegImage image = seedImage(0);
            const uint32_t in[4] = { 0x7f800000, 0xff800000, 0xffc00000, 0x3f800000 };
            std::memcpy(image.xmm[kReg], in, 16);
            code.run(image, [] { vuClampByModeEax(kReg, kTmp, 15); });
            // Lane 2 holds 0xffc00000. It becomes 0xff7fffff under clampFull and 0x7f7fffff under
            // clampExtra; the other three lanes have the same result in both modes.
            const uint32_t neg = options == clampFull ? 0xff7fffff : 0x7f7fffff;
            EXPECT_EQ(image.xmm[kReg][0], 0x7f7fffffu);
            EXPECT_EQ(image.xmm[kReg][1], 0xff7fffffu);
            EXPECT_EQ(image.xmm[kReg][2], neg);
            EXPECT_EQ(image.xmm[kReg][3], 0x3f800000u);
        }
    }
}

// Static storage gives the word a fixed address that can be encoded in the snippet and reached
// from a lambda without captures.
alignas(16) uint32_t memWord;

TEST_P(Clamp, OneFloatInMemory)
{
    CodeRunner code;
    ASSERT_TRUE(code.ready());
    // Input and expected output. Negative NaNs stay negative here, as in 0xffffffff to 0xff7fffff.
    // There are no denormals in the list, so one expected column serves both MXCSR settings.
    const uint32_t cases[][2] = {
        { 0xff800000, 0xff7fffff },
        { 0x7fc00000, 0x7f7fffff },
        { 0x80000000, 0x80000000 },
        { 0xffffffff, 0xff7fffff },
        { 0x7f800000, 0x7f7fffff },
        { 0x7f7fffff, 0x7f7fffff },
        { 0x3f800000, 0x3f800000 },
        { 0xbf800000, 0xbf800000 },
    };
    for (const auto& c : cases) {
        // The clamp works in place, so the word is loaded afresh for every case.
        memWord = c[0];
        RegImage image = seedImage(1);
        code.run(image, [] { vuClampMem32(uint32_t(reinterpret_cast<uintptr_t>(&memWord))); });
        EXPECT_EQ(memWord, c[1]) << std::hex << c[0];
    }
}

TEST_P(Clamp, MergesTakeTheSelectedLanes)
{
    CodeRunner code;
    ASSERT_TRUE(code.ready());
    constexpr int d = 2, s = 5;
    for (bool sse41 : { false, true }) {
        if (sse41 && !hostHasSse41())
            continue;
        Sse41Override force(sse41);
        for (int keepSrc = 0; keepSrc < 2; ++keepSrc) {
            for (int viaWrapper = 0; viaWrapper < 2; ++viaWrapper) {
                for (int mask = 0; mask < 16; ++mask) {
                    SCOPED_TRACE("mask " + std::to_string(mask) + (keepSrc ? " keepSrc" : "")
                        + (viaWrapper ? " wrapper" : " table") + (sse41 ? " sse4.1" : ""));
                    RegImage before = seedImage(mask);
                    for (int lane = 0; lane < 4; ++lane) {
                        // The tags name both register and lane, which exposes a lane taken from
                        // the wrong position as well as from the wrong register. Mask 10 must give
                        // 22220000, 11110001, 22220002, 11110003.
                        before.xmm[d][lane] = 0x11110000u + uint32_t(lane);
                        before.xmm[s][lane] = 0x22220000u + uint32_t(lane);
                    }
                    RegImage after = before;
                    code.run(after, [&] {
                        if (viaWrapper)
                            (keepSrc ? vuMergeRegsKeepSrc : vuMergeRegs)(d, s, mask);
                        else
                            (keepSrc ? vuMergeKeepSrcTable : vuMergeTable)[mask](d, s);
                    });
                    for (int lane = 0; lane < 4; ++lane) {
                        uint32_t want = selects(mask, lane) ? before.xmm[s][lane] : before.xmm[d][lane];
                        ASSERT_EQ(after.xmm[d][lane], want) << "lane " << lane;
                    }
                    // A blend only reads its source, so the SSE4.1 wrapper preserves it even
                    // without keepSrc. Masks 8 and 15 go through the table entry instead, where
                    // the source may be lost.
                    const bool srcKept = keepSrc || (viaWrapper && sse41 && mask != 8 && mask != 15);
                    for (int r = 0; r < 8; ++r) {
                        if (r == d || (r == s && !srcKept))
                            continue;
                        ASSERT_EQ(std::memcmp(after.xmm[r], before.xmm[r], 16), 0) << "xmm" << r;
                    }
                }
            }
        }
    }
}

TEST(MergeForms, MoveInsteadOfBlendForMasks8And15)
{
    CodeRunner code;
    ASSERT_TRUE(code.ready());
    // No host check is needed, since this test compares bytes and executes none of them.
    Sse41Override force(true);
    for (int mask = 1; mask < 16; ++mask) {
        std::vector<uint8_t> wrapper = code.bytesOf([&] { vuMergeRegs(1, 4, mask); });
        std::vector<uint8_t> table = code.bytesOf([&] { vuMergeTable[mask](1, 4); });
        // BLENDPS between registers is 66 0F 3A 0C, a ModRM byte and the lane immediate, six bytes
        // in all. Testing the size first keeps the indexing in range.
        const bool blend
            = wrapper.size() == 6 && wrapper[1] == 0x0f && wrapper[2] == 0x3a && wrapper[3] == 0x0c;
        if (mask == 8 || mask == 15)
            EXPECT_EQ(wrapper, table) << mask;
        else
            EXPECT_TRUE(blend) << mask;
    }
    // Merging all lanes of a register into itself changes nothing, so no code is expected.
    EXPECT_TRUE(code.bytesOf([] { vuMergeRegs(3, 3, 15); }).empty());
}

KOVRA_THREAD_MXCSR_SUITE(Clamp);

} // namespace

namespace {

// The first half checks that selected NaNs turn into zero while ordinary values and the unselected
// w lane stay. The second half checks that a single report covers overflow in both directions.
TEST(ClampAids, NanLanesToZeroAndTheOverflowReport)
{
    CodeRunner code;
    ASSERT_TRUE(code.ready());
    Sse41Override force(false);
    RegImage image = seedImage(2);
    const uint32_t in[4] = { 0x7fc00000, 0xffc00000, 0x3f800000, 0x7f800001 };
    std::memcpy(image.xmm[kReg], in, 16);
    RegImage before = image;
    code.run(image, [] { vuClampNanToZero(kReg, 0xe); }); // x, y, z
    EXPECT_EQ(image.xmm[kReg][0], 0u);
    EXPECT_EQ(image.xmm[kReg][1], 0u);
    EXPECT_EQ(image.xmm[kReg][2], 0x3f800000u);
    EXPECT_EQ(image.xmm[kReg][3], 0x7f800001u) << "unselected";
    for (int r = 0; r < 8; ++r) {
        if (r != kReg) {
            EXPECT_EQ(std::memcmp(image.xmm[r], before.xmm[r], 16), 0) << "xmm" << r;
        }
    }

    // Capture has to begin before the run, because the messages appear during it.
    LogCapture log;
    // Lane 0 is +infinity and yields the +Fmax message. Lane 1 has a full exponent, a nonzero
    // mantissa and the sign bit, so a negative NaN pattern counts as overflow towards -Fmax.
    const uint32_t overflowed[4] = { 0x7f800000, 0xff812345, 0x3f800000, 0 };
    std::memcpy(image.xmm[kReg], overflowed, 16);
    code.run(image, [] { vuEmitOverflowReport(0, kReg); });
    const std::string text = log.text();
    EXPECT_NE(text.find("VU OVERFLOW!: Changing to +Fmax!!!!!!!!!!!!"), std::string::npos);
    EXPECT_NE(text.find("VU OVERFLOW!: Changing to -Fmax!!!!!!!!!!!!"), std::string::npos);
}

} // namespace
