/*
 * Checks how the host's SIMD state is loaded and set aside around recompiled code: the control
 * register MXCSR, then the MMX and XMM registers. A stash test loads a known pattern into the real
 * registers, saves, loads another pattern, restores, copies the registers out and compares. A
 * counter for each register kind decides whether a call moves registers or just counts, so the
 * tests follow counter and registers side by side. The fixture clears both counters around each
 * test, because a leftover count would turn a first save into a nested one.
 */
#include "foundation/simdstate.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/cpudetect.h"
#include "foundation/hostmem.h"
#include "mmxregs.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/output.h"

namespace {

uint32_t readMxcsr()
{
    uint32_t v;
    asm volatile("stmxcsr %0" : "=m"(v));
    return v;
}

void writeMxcsr(uint32_t v)
{
    // Bits 16 to 31 of v must be clear: loading a reserved MXCSR bit raises a general protection
    // fault.
    asm volatile("ldmxcsr %0" : : "m"(v));
}

// Keeps the thread's MXCSR, the SSE2 flag and the stash counters as each test found them.
class SimdState : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedMxcsr = readMxcsr();
        savedSse2 = hostCpu.hasSse2;
        g_globalMMXSaved = g_globalXMMSaved = 0;
        eeRecCodeActive = 0;
    }
    void TearDown() override
    {
        writeMxcsr(savedMxcsr);
        hostCpu.hasSse2 = savedSse2;
        g_globalMMXSaved = g_globalXMMSaved = 0;
        eeRecCodeActive = 0;
    }

    uint32_t savedMxcsr = 0;
    uint32_t savedSse2 = 0;
};

} // namespace

TEST_F(SimdState, ApplyMxcsrConfigLoadsTheEeImageIntoThisThread)
{
    hostCpu.hasSse2 = 1;
    // The upper halves are dropped before the load: 0x12347F80 becomes 0x7F80 and 0xABCDFFC0
    // becomes 0xFFC0. With SSE2 present, bit 6 (0x40, denormals are zero) stays in the VU image.
    applyMxcsrConfig(0x12347F80, 0xABCDFFC0);
    const uint32_t loaded = readMxcsr();
    // Put back before the checks, so that they do not run with the rounding towards zero that
    // 0x7F80 selects.
    writeMxcsr(savedMxcsr);
    EXPECT_EQ(activeEeMxcsr, 0x7F80u);
    EXPECT_EQ(activeVuMxcsr, 0xFFC0u);
    EXPECT_EQ(loaded, 0x7F80u);

    applyMxcsrConfig(kMxcsrDefault, 0x1F80);
    EXPECT_EQ(readMxcsr(), kMxcsrDefault);
    writeMxcsr(savedMxcsr);
}

TEST_F(SimdState, WithoutSse2DenormalsAreZeroIsDropped)
{
    hostCpu.hasSse2 = 0;
    // Bit 6 is cleared from both images, 0xFFC0 - 0x40 = 0xFF80, since a processor without that
    // mode faults when the bit is loaded.
    applyMxcsrConfig(0xFFC0, 0xFFC0);
    const uint32_t loaded = readMxcsr();
    writeMxcsr(savedMxcsr);
    EXPECT_EQ(activeEeMxcsr, 0xFF80u);
    EXPECT_EQ(activeVuMxcsr, 0xFF80u);
    EXPECT_EQ(loaded, 0xFF80u);
}

TEST_F(SimdState, NestedMmxStashesRestoreTheOutermostRegisters)
{
    uint64_t first[8], inner[8], got[8];
    mmxPattern(first, 1);
    mmxPattern(inner, 2);

    mmxLoadAll(first);
    stashMmxRegs(true);
    EXPECT_EQ(g_globalMMXSaved, 1);
    mmxLoadAll(inner);
    // The counter is already 1, so this save just raises it to 2; the stash still holds the first
    // pattern.
    stashMmxRegs(true);
    EXPECT_EQ(g_globalMMXSaved, 2);
    // 2 to 1: not the last restore, so the registers keep the inner pattern.
    stashMmxRegs(false);
    mmxStoreAll(got);
    EXPECT_EQ(g_globalMMXSaved, 1);
    EXPECT_EQ(std::memcmp(got, inner, sizeof got), 0) << "the inner restore must not move registers";

    mmxLoadAll(inner);
    // 1 to 0: this restore loads the stash, which brings back the first pattern.
    stashMmxRegs(false);
    mmxStoreAll(got);
    EXPECT_EQ(g_globalMMXSaved, 0);
    EXPECT_EQ(std::memcmp(got, first, sizeof got), 0);

    // Nothing saved: a restore is ignored.
    mmxLoadAll(inner);
    stashMmxRegs(false);
    mmxStoreAll(got);
    EXPECT_EQ(g_globalMMXSaved, 0);
    EXPECT_EQ(std::memcmp(got, inner, sizeof got), 0);
}

// The counters are 8 bits wide: the 256th nested save wraps to 0 and stores the registers
// again, as a first save does.
TEST_F(SimdState, CountersWrapAtEightBitsAndTheWrappedSaveStores)
{
    uint64_t first[8], wrapped[8];
    mmxPattern(first, 3);
    mmxPattern(wrapped, 4);
    mmxLoadAll(first);
    stashMmxRegs(true);
    // One save above and 254 here bring the counter to 255, the highest value it can hold.
    for (int i = 1; i < 255; ++i)
        stashMmxRegs(true);
    EXPECT_EQ(g_globalMMXSaved, 255);
    mmxLoadAll(wrapped);
    stashMmxRegs(true);
    EXPECT_EQ(g_globalMMXSaved, 0);
    EXPECT_EQ(std::memcmp(mmxStashArea, wrapped, sizeof wrapped), 0);

    const XmmFile xmmFirst = xmmPattern(5), xmmWrapped = xmmPattern(6);
    xmmLoadAll(xmmFirst);
    // Set by hand in place of 255 saves; the next save wraps it just as above.
    g_globalXMMSaved = 255;
    xmmLoadAll(xmmWrapped);
    stashXmmRegs(true);
    EXPECT_EQ(g_globalXMMSaved, 0);
    EXPECT_EQ(std::memcmp(xmmStashArea, &xmmWrapped, sizeof xmmStashArea), 0);
}

TEST_F(SimdState, NestedXmmStashesRestoreTheOutermostRegisters)
{
    const XmmFile first = xmmPattern(1), inner = xmmPattern(2);
    XmmFile got;

    xmmLoadAll(first);
    stashXmmRegs(true);
    xmmLoadAll(inner);
    stashXmmRegs(true);
    stashXmmRegs(false);
    xmmStoreAll(got);
    EXPECT_EQ(g_globalXMMSaved, 1);
    EXPECT_EQ(std::memcmp(&got, &inner, sizeof got), 0);
    EXPECT_EQ(std::memcmp(&xmmStashArea[5], first.w[5], 16), 0) << "slot n holds register n";

    xmmLoadAll(inner);
    stashXmmRegs(false);
    xmmStoreAll(got);
    EXPECT_EQ(g_globalXMMSaved, 0);
    EXPECT_EQ(std::memcmp(&got, &first, sizeof got), 0);

    // At 0 a restore must leave the counter alone: counting down would wrap it to 255.
    stashXmmRegs(false);
    EXPECT_EQ(g_globalXMMSaved, 0);
}

TEST_F(SimdState, HostStashOnlyWhileRecompiledCodeIsActive)
{
    // SetUp left eeRecCodeActive at 0, so neither counter moves.
    stashHostRegs(true);
    EXPECT_EQ(g_globalMMXSaved, 0);
    EXPECT_EQ(g_globalXMMSaved, 0);

    eeRecCodeActive = 1;
    const XmmFile xmm = xmmPattern(9);
    uint64_t mmx[8], gotMmx[8];
    mmxPattern(mmx, 9);
    XmmFile gotXmm;
    xmmLoadAll(xmm);
    mmxLoadAll(mmx);
    stashHostRegs(true);
    EXPECT_EQ(g_globalMMXSaved, 1);
    EXPECT_EQ(g_globalXMMSaved, 1);
    uint64_t junk[8];
    mmxPattern(junk, 10);
    xmmLoadAll(xmmPattern(10));
    mmxLoadAll(junk);
    stashHostRegs(false);
    xmmStoreAll(gotXmm);
    mmxStoreAll(gotMmx);
    EXPECT_EQ(g_globalMMXSaved, 0);
    EXPECT_EQ(g_globalXMMSaved, 0);
    EXPECT_EQ(std::memcmp(&gotXmm, &xmm, sizeof xmm), 0);
    EXPECT_EQ(std::memcmp(gotMmx, mmx, sizeof mmx), 0);
}

TEST_F(SimdState, EmittedStashMovesARegisterToItsSlotAndBack)
{
    auto* code = static_cast<uint8_t*>(hostPagesMap(nullptr, 4096));
    ASSERT_NE(code, nullptr);
    emitSetOutPtr(code);
    emitXmmStash(3);
    emitRET_legacy();
    uint8_t* unstash = emitGetOutPtr();
    emitXmmUnstash(6);
    emitRET_legacy();

    const uint32_t slot3 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&xmmStashArea[3]));
    // 0F 29 is MOVAPS to memory. 1D names register 3 and a plain 32-bit address, which follows low
    // byte first, and C3 is the return. The load below differs in 28 for the direction and 35 for
    // register 6.
    const uint8_t expectStash[] = {0x0F, 0x29, 0x1D, uint8_t(slot3), uint8_t(slot3 >> 8), uint8_t(slot3 >> 16),
                                   uint8_t(slot3 >> 24), 0xC3};
    EXPECT_EQ(std::memcmp(code, expectStash, sizeof expectStash), 0);
    EXPECT_EQ(unstash[0], 0x0F);
    EXPECT_EQ(unstash[1], 0x28);
    EXPECT_EQ(unstash[2], 0x35);

    const XmmFile regs = xmmPattern(42);
    XmmFile got;
    // Cleared so that a match can come from the emitted store alone.
    std::memset(&xmmStashArea[3], 0, 16);
    xmmLoadAll(regs);
    reinterpret_cast<void (*)()>(code)();
    EXPECT_EQ(std::memcmp(&xmmStashArea[3], regs.w[3], 16), 0);

    // Slot 6 gets register 1's pattern, so a load that did nothing would leave register 6 with its
    // own and fail.
    std::memcpy(&xmmStashArea[6], regs.w[1], 16);
    reinterpret_cast<void (*)()>(unstash)();
    xmmStoreAll(got);
    EXPECT_EQ(std::memcmp(got.w[6], regs.w[1], 16), 0);
    hostPagesUnmap(code, 4096);
}
