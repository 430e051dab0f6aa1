// The microVU masked moves, clamps and address wrap, run as generated code against models of
// what each must leave in memory and registers, with the SSE4.1 forms forced off and on.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "mvu_emit_support.h"
#include "settings/settings.h"

namespace {

// The source and destination differ, so a merge that wrote to the wrong register would show up.
// Register 2 serves as the base for the indexed forms, and the tests load it with an address
// themselves.
constexpr int kSrc = 3;
constexpr int kDst = 5;
constexpr int kBase = 2; // EDX
constexpr int32_t kDisp = 0x30;

// The alignment lets whole-vector stores use aligned moves, and static storage gives the emitted
// code a fixed address to encode.
alignas(16) uint32_t storeMem[4];

// The kinds differ in where a single component is read from. The direct form takes it from its own
// lane, while lane-0 and indexed take it from lane 0. For mask 4 (y), direct stores source lane 1
// and the other two store source lane 0, each into component 1.
enum class StoreKind { direct, directLaneZero, indexed };
const char* kindName(StoreKind k)
{
    return k == StoreKind::direct ? "direct" : k == StoreKind::directLaneZero ? "lane-0" : "indexed";
}

// Each combination of kind, mask and seed is emitted, run on random registers and memory, and
// compared with a per-component model. Unselected components must keep their old memory. The
// results of the first SSE4.1 setting are kept, so the second can be held against them as well as
// against the model.
TEST(MicroVuEmit, MaskedStoreWritesTheSelectedComponentsOnEitherPath)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    // (kind, mask, seed) -> memory after the store, per SSE4.1 setting.
    std::map<std::tuple<int, int, int>, std::vector<uint32_t>> seen;
    for (bool on : sse41Modes()) {
        Sse41Override sse(on);
        for (StoreKind kind : { StoreKind::direct, StoreKind::directLaneZero, StoreKind::indexed }) {
            for (int mask = 0; mask < 16; ++mask) {
                for (int seed = 0; seed < 4; ++seed) {
                    SCOPED_TRACE(std::string(kindName(kind)) + " mask " + std::to_string(mask) + " sse4.1 "
                                 + std::to_string(on) + " seed " + std::to_string(seed));
                    // The seed leaves out the SSE4.1 setting on purpose: both settings must start
                    // from the same registers and memory, or the comparison through the map at the
                    // end would mean nothing.
                    std::mt19937 rng(uint32_t(mask * 131 + seed * 7 + int(kind)));
                    RegImage image {};
                    randomImage(image, rng);
                    // The displacement is subtracted here and added back by the addressing mode,
                    // so base plus displacement lands exactly on storeMem. A form that dropped the
                    // displacement would write 0x30 bytes too low.
                    image.gpr[kBase] = addressOf(storeMem) - kDisp;
                    uint32_t before[4];
                    for (auto& w : before)
                        w = rng();
                    std::memcpy(storeMem, before, sizeof before);
                    // The run overwrites image with the registers as the snippet left them, so the
                    // inputs the model needs are copied first.
                    RegImage in = image;
                    runner.run(image, [&] {
                        if (kind == StoreKind::indexed)
                            emitStoreMaskedIndexed(kSrc, kBase, kDisp, mask);
                        else
                            emitStoreMasked(kSrc, storeMem, mask, kind == StoreKind::directLaneZero);
                    });
                    // Only a single component can come from lane 0. With several selected, every
                    // kind takes each component from its own lane.
                    bool laneZero = kind != StoreKind::direct && mvuSingleComponent(mask);
                    for (int c = 0; c < 4; ++c) {
                        // Mask 0 counts as a store of the whole vector here, unlike in the merge
                        // test below, where mask 0 selects nothing.
                        bool stored = mask == 0 || laneSelected(mask, c);
                        uint32_t want = !stored ? before[c] : laneZero ? in.xmm[kSrc][0] : in.xmm[kSrc][c];
                        EXPECT_EQ(storeMem[c], want) << "component " << c;
                    }
                    // The source register is left out because a masked store may rearrange it. The
                    // cache model in the register allocator tests forgets the register's lanes
                    // after a partial store for the same reason.
                    for (int r = 0; r < 8; ++r) {
                        if (r != kSrc) {
                            EXPECT_EQ(0, std::memcmp(image.xmm[r], in.xmm[r], 16)) << "xmm" << r;
                        }
                    }
                    EXPECT_EQ(0, std::memcmp(image.gpr, in.gpr, sizeof in.gpr));
                    std::vector<uint32_t> mem(storeMem, storeMem + 4);
                    auto key = std::make_tuple(int(kind), mask, seed);
                    // The first setting finds no entry and records its memory; a later one finds
                    // it and must match. Where the processor lacks SSE4.1 there is one setting, so
                    // this branch is not reached.
                    if (seen.count(key)) {
                        EXPECT_EQ(seen[key], mem) << "SSE4.1 forms differ from SSE2";
                    } else {
                        seen[key] = mem;
                    }
                }
            }
        }
    }
}

// Mask 5 is binary 0101, that is y and w. The test compares emitted bytes rather than memory,
// because two different code sequences could leave the same result.
TEST(MicroVuEmit, IndexedStoreOfYwNeverUsesSse41)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    Sse41Override on(true);
    auto indexed = runner.bytesOf([] { emitStoreMaskedIndexed(kSrc, kBase, kDisp, 5); });
    // This override is created while the first is still alive, and C++ destroys the two in reverse
    // order.
    Sse41Override off(false);
    EXPECT_EQ(indexed, runner.bytesOf([] { emitStoreMaskedIndexed(kSrc, kBase, kDisp, 5); }));
}

// A selected lane comes from the source, the rest stay as the destination had them. With lane-0
// mode on and mask 2, destination lane 2 takes source lane 0; with mask 3 the mode has no effect,
// and lanes 2 and 3 take source lanes 2 and 3.
TEST(MicroVuEmit, MergeTakesTheSelectedComponentsOnEitherPath)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    std::map<std::tuple<int, int, int>, std::vector<uint32_t>> seen;
    for (bool on : sse41Modes()) {
        Sse41Override sse(on);
        for (bool laneZeroMode : { false, true }) {
            for (int mask = 0; mask < 16; ++mask) {
                for (int seed = 0; seed < 4; ++seed) {
                    SCOPED_TRACE("mask " + std::to_string(mask) + " lane-0 " + std::to_string(laneZeroMode)
                                 + " sse4.1 " + std::to_string(on) + " seed " + std::to_string(seed));
                    // As in the store test, the SSE4.1 setting is not part of the seed, so both
                    // settings merge the same vectors.
                    std::mt19937 rng(uint32_t(mask * 17 + seed * 3 + laneZeroMode));
                    RegImage image {};
                    randomImage(image, rng);
                    RegImage in = image;
                    runner.run(image, [&] { emitMergeMasked(kDst, kSrc, mask, laneZeroMode); });
                    bool laneZero = laneZeroMode && mvuSingleComponent(mask);
                    for (int c = 0; c < 4; ++c) {
                        uint32_t want = !laneSelected(mask, c) ? in.xmm[kDst][c]
                                        : laneZero            ? in.xmm[kSrc][0]
                                                              : in.xmm[kSrc][c];
                        EXPECT_EQ(image.xmm[kDst][c], want) << "lane " << c;
                    }
                    // The source is exempt from this check as well as the destination, so callers
                    // cannot count on its contents after a merge.
                    for (int r = 0; r < 8; ++r) {
                        if (r != kSrc && r != kDst) {
                            EXPECT_EQ(0, std::memcmp(image.xmm[r], in.xmm[r], 16)) << "xmm" << r;
                        }
                    }
                    std::vector<uint32_t> dst(image.xmm[kDst], image.xmm[kDst] + 4);
                    auto key = std::make_tuple(int(laneZeroMode), mask, seed);
                    if (seen.count(key)) {
                        EXPECT_EQ(seen[key], dst) << "SSE4.1 forms differ from SSE2";
                    } else {
                        seen[key] = dst;
                    }
                }
            }
        }
    }
}

// Lane-0 mode is off for the self-merges because there each lane would be copied onto itself. With
// the mode on, a single y would take lane 0 instead, which is not a no-op. Mask 0 selects no lane,
// so it must emit nothing even in lane-0 mode.
TEST(MicroVuEmit, MergeOntoItselfOrWithNoComponentsEmitsNothing)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    for (bool on : sse41Modes()) {
        Sse41Override sse(on);
        for (int mask = 0; mask < 16; ++mask)
            EXPECT_TRUE(runner.bytesOf([&] { emitMergeMasked(kDst, kDst, mask, false); }).empty()) << mask;
        EXPECT_TRUE(runner.bytesOf([] { emitMergeMasked(kDst, kSrc, 0, true); }).empty());
    }
}

// The loads are the counterpart of the lane-0 stores: a single component arrives in lane 0
// whichever component it is, so mask 2 brings 0x33333333 there. Other masks, 0 included, must
// bring the whole vector with every lane in place.
TEST(MicroVuEmit, MaskedLoadsBringASingleComponentToLaneZero)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    alignas(16) static uint32_t vec[4] = { 0x11111111, 0x22222222, 0x33333333, 0x44444444 };
    for (int mask = 0; mask < 16; ++mask) {
        for (bool indexed : { false, true }) {
            SCOPED_TRACE("mask " + std::to_string(mask) + (indexed ? " indexed" : ""));
            RegImage image {};
            // The base lies 0x40 above the vector and the displacement is -0x40, so the indexed
            // form is tried with a negative displacement.
            image.gpr[kBase] = addressOf(vec) + 0x40;
            runner.run(image, [&] {
                if (indexed)
                    emitLoadMaskedIndexed(kDst, kBase, -0x40, mask);
                else
                    emitLoadMasked(kDst, vec, mask);
            });
            if (mvuSingleComponent(mask)) {
                // singleLane returns 3 for anything but 8, 4 and 2, so its answer has a meaning
                // only after the single-component test above.
                EXPECT_EQ(image.xmm[kDst][0], vec[singleLane(mask)]);
            } else {
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(image.xmm[kDst][c], vec[c]) << c;
            }
        }
    }
}

TEST(MicroVuEmit, IRegisterLoadsAsOneFloatOrBroadcast)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    VuUnitState& regs = testVuRegs();
    regs.vi[kVuRegI].u = 0x40490fdb;
    for (int mask : { 8, 4, 2, 1, 15, 12, 3 }) {
        RegImage image {};
        // Lanes 1 to 3 start with a nonzero pattern, so the zeros expected after a
        // single-component load must have been written by the emitted code and cannot be left over
        // from the image.
        image.xmm[kDst][1] = image.xmm[kDst][2] = image.xmm[kDst][3] = 0xdeadbeef;
        runner.run(image, [&] { emitLoadIBroadcast(&regs, kDst, mask); });
        EXPECT_EQ(image.xmm[kDst][0], 0x40490fdbu) << mask;
        // A single-component mask leaves the float in lane 0 with zeros above it; a mask of
        // several components needs the same float in every lane.
        for (int c = 1; c < 4; ++c)
            EXPECT_EQ(image.xmm[kDst][c], mvuSingleComponent(mask) ? 0u : 0x40490fdbu) << mask << " lane " << c;
    }
}

TEST(MicroVuEmit, BroadcastLaneFillsEveryLaneFromOne)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    for (int lane = 0; lane < 4; ++lane) {
        RegImage image {};
        for (int c = 0; c < 4; ++c)
            image.xmm[kSrc][c] = 0x100u + uint32_t(c);
        runner.run(image, [&] { emitBroadcastLane(kDst, kSrc, lane); });
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(image.xmm[kDst][c], 0x100u + uint32_t(lane)) << lane;
    }
    // Lane numbers run from 0 to 3. One past either end must emit nothing, rather than code with a
    // wrapped lane number.
    EXPECT_TRUE(runner.bytesOf([] { emitBroadcastLane(kDst, kSrc, 4); }).empty());
    EXPECT_TRUE(runner.bytesOf([] { emitBroadcastLane(kDst, kSrc, -1); }).empty());
}

// ---- clamps ----

constexpr uint32_t kFmax = 0x7f7fffff;
// This is the largest finite float with the sign bit set, the value negative infinity must become.
constexpr uint32_t kNegFmax = 0xff7fffff;
constexpr uint32_t kClampInputs[] = {
    0x7f800000, 0xff800000, // infinities
    0x7fc00000, 0x7f800001, 0x7fffffff, // positive NaN patterns
    0xffc00000, 0xff800001, 0xffffffff, // negative NaN patterns
    kFmax, kNegFmax, 0x3fc00000, 0xc0000000, 0x00000000, 0x80000000,
};

// An exponent of all ones marks an infinity or a NaN; everything else, both zeros included, passes
// through unchanged. An infinity keeps its sign in either mode, but a NaN does so only with
// keepSign: 0xffc00000 becomes 0xff7fffff with it and 0x7f7fffff without.
uint32_t clampModel(uint32_t v, bool keepSign)
{
    if ((v & 0x7f800000) != 0x7f800000)
        return v;
    bool negative = (v & 0x80000000) != 0;
    bool nan = (v & 0x7fffff) != 0;
    if (nan && !keepSign)
        return kFmax;
    return negative ? kNegFmax : kFmax;
}

// The emitters read a global setting, so the guard puts the old value back when the scope ends,
// also when an assertion returns from the test early.
class ClampOptions {
public:
    explicit ClampOptions(uint32_t options)
        : saved_(emuSettings.vuOptions)
    {
        emuSettings.vuOptions = options;
    }
    ~ClampOptions() { emuSettings.vuOptions = saved_; }

private:
    uint32_t saved_;
};

// The two sign-preserving variants differ in the scratch register: one is given xmm6, the other
// passes -1 and leaves the emitter to borrow one from the allocator.
enum class ClampFn { normal, signGivenTemp, signBorrowedTemp };

TEST(MicroVuEmit, ClampsFollowTheVuOptionsBits)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    XmmRegAllocator alloc;
    alloc.bindRegs(&testVuRegs());
    constexpr int kTemp = 6;
    constexpr int count = int(sizeof kClampInputs / sizeof kClampInputs[0]);
    for (uint32_t options : clampModeValues) {
        ClampOptions set(options);
        for (ClampFn fn : { ClampFn::normal, ClampFn::signGivenTemp, ClampFn::signBorrowedTemp }) {
            // Bit 2 matters to the sign-preserving emitter alone, while bit 0 turns clamping on
            // for both. With options 1 that emitter therefore behaves like the normal clamp, and
            // with options 4 the normal clamp emits nothing while the other still works.
            bool keepSign = fn != ClampFn::normal && (options & 4) != 0;
            bool clamps = (options & 1) != 0 || keepSign;
            for (int mask : { 8, 15 }) {
                auto emit = [&] {
                    if (fn == ClampFn::normal)
                        emitClampNormal(kSrc, mask);
                    else
                        emitClampPreserveSign(alloc, kSrc, fn == ClampFn::signGivenTemp ? kTemp : -1, mask);
                };
                if (!clamps) {
                    EXPECT_TRUE(runner.bytesOf(emit).empty()) << "options " << options << " mask " << mask;
                    continue;
                }
                for (int k = 0; k < count; ++k) {
                    SCOPED_TRACE("options " + std::to_string(options) + " fn " + std::to_string(int(fn)) + " mask "
                                 + std::to_string(mask) + " input " + std::to_string(k));
                    // Lane c gets input k + 3c, wrapped at the table's 14 entries. For k = 0 the
                    // lanes hold entries 0, 3, 6 and 9, so one vector mixes infinities, NaNs and
                    // finite values, and over the loop every lane meets every input.
                    RegImage image {};
                    for (int c = 0; c < 4; ++c)
                        image.xmm[kSrc][c] = kClampInputs[(k + 3 * c) % count];
                    RegImage in = image;
                    runner.run(image, emit);
                    // Mask 8 is a single component, which lives in lane 0, so the other lanes are
                    // not checked there.
                    int lanes = mask == 15 ? 4 : 1;
                    for (int c = 0; c < lanes; ++c)
                        EXPECT_EQ(image.xmm[kSrc][c], clampModel(in.xmm[kSrc][c], keepSign)) << "lane " << c;
                    // A borrowed scratch register must be released again. The allocator is shared
                    // by the whole test, so one kept per pass would soon use up its slots.
                    for (const XmmSlot& s : alloc.slots)
                        EXPECT_EQ(s.isNeeded, 0);
                }
            }
        }
    }
}

// ---- data-address wrap ----

struct WrapCase {
    int unit;
    // The index counts 16-byte vectors while the offset is in bytes. For unit 1 the table amounts
    // to (index & 0x3ff) * 16. For unit 0 a signed index below 0x400 gives (index & 0xff) * 16,
    // and from there on 0x4000 + (index & 0x3f) * 16, so 0x440 wraps back to 0x4000.
    uint32_t index;
    uint32_t offset;
};
constexpr WrapCase kWrapCases[] = {
    { 1, 0x3ff, 0x3ff0 },
    { 1, 0x400, 0x0000 },
    { 1, 0xffffffff, 0x3ff0 },
    { 0, 0x0ff, 0x0ff0 },
    { 0, 0x100, 0x0000 },
    { 0, 0x3ff, 0x0ff0 },
    { 0, 0x400, 0x4000 }, // VU1's registers
    { 0, 0x43f, 0x43f0 },
    { 0, 0x440, 0x4000 },
    { 0, 0xffffffff, 0x0ff0 }, // a negative sum counts as below 0x400
    { 0, 0x80000400, 0x0000 },
};

TEST(MicroVuEmit, DataAddressWrapsPerUnit)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    for (const WrapCase& c : kWrapCases) {
        // Register 4 is ESP, the stack pointer, which cannot hold a test value while code runs. It
        // is left out here and in the comparison below.
        for (int reg : { 0, 1, 2, 3, 5, 6, 7 }) {
            RegImage image {};
            // Each register gets its own value, so one that was overwritten or swapped with
            // another is noticed.
            for (int r = 0; r < 8; ++r)
                image.gpr[r] = 0x1000u + uint32_t(r);
            image.gpr[reg] = c.index;
            RegImage in = image;
            runner.run(image, [&] { emitDataAddressWrap(c.unit, reg); });
            EXPECT_EQ(image.gpr[reg], c.offset) << "VU" << c.unit << " index 0x" << std::hex << c.index;
            for (int r = 0; r < 8; ++r) {
                if (r != reg && r != 4) {
                    EXPECT_EQ(image.gpr[r], in.gpr[r]);
                }
            }
        }
    }
}

// SSE instructions such as ANDPS fault on a memory operand that is not 16-byte aligned, so
// generated code can use these constants directly only if this holds.
TEST(MicroVuEmit, ConstantVectorsAreAligned)
{
    for (const uint32_t* v : { vuAbsMask, vuSignMask, vuMaxFloat, vuMinFloat, vuOne, minMaxMaskPd, minMaxOrPd })
        EXPECT_EQ(addressOf(v) % 16, 0u);
}

} // namespace
