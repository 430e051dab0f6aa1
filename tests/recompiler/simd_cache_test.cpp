// The MMX and XMM caches: which register an allocation takes, and what the code they emit
// leaves in the guest registers' homes when it runs on this processor.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/ee_machine.h"
#include "ee/registers.h"
#include "foundation/cpudetect.h"
#include "foundation/exceptions.h"
#include "foundation/hostmem.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_hooks.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "support/log_capture.h"
#include "vu/vumicro.h"
#include "x86emit/integer.h"
#include "x86emit/mmx.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

namespace {

// A page of host code: the snippet's body is emitted between begin() and run(), which ends
// it with EMMS and RET and calls it.
class Snippet {
public:
    // Filling the page with 0xCC, the INT3 opcode, makes control that strays past the emitted code
    // trap at once. The emitter has one global output pointer, so a Snippet must exist before the
    // first allocation whose code it should hold, and building a second one takes the output away
    // from the first.
    Snippet()
        : page_(static_cast<uint8_t*>(hostPagesMap(nullptr, kSize)))
    {
        std::memset(page_, 0xcc, kSize);
        emitSetOutPtr(page_);
    }
    ~Snippet() { hostPagesUnmap(page_, kSize); }
    // EMMS goes in before the return because snippets may leave MMX state behind, which would
    // upset x87 code in the caller. Guest memory changes only here: allocations and drops merely
    // emit instructions, so homes and out are checked after this call, cache slots before or after
    // it.
    void run()
    {
        emitEMMS();
        emitRET();
        reinterpret_cast<void (*)()>(page_)();
    }
    // The end is the emitter's current position, so the result is meaningful only while output
    // still goes to this page.
    std::vector<uint8_t> bytes() const { return { page_, emitGetOutPtr() }; }
    bool contains(const std::vector<uint8_t>& seq) const
    {
        const std::vector<uint8_t> b = bytes();
        return std::search(b.begin(), b.end(), seq.begin(), seq.end()) != b.end();
    }

private:
    static constexpr size_t kSize = 4096;
    uint8_t* page_;
};

// curInstInfo points at the second record, which leaves one before it and two after it inside the
// array.
EeInstInfo records[4];

// Empty caches, the constant state of a block start and every register live and preferring
// nothing in the current record.
void resetCompileState()
{
    // Caches, constants and the liveness record are globals shared by the tests, so each scenario
    // starts here, before its Snippet is built.
    testRam();
    vuMicroMemInit();
    mmxCacheReset();
    xmmCacheReset();
    x86CacheReset();
    constStateReset();
    for (EeInstInfo& r : records)
        instInfoClear(r);
    // As the cases below use the byte, 0x01, 0x02 and 0x04 mark the low word, high word and upper
    // half live, 0x08 a last use, 0x10 an MMX preference, 0x20 an XMM preference and 0x40 a
    // reference. 0x47 is therefore fully live and referenced, with no preference.
    for (EeInstInfo& r : records)
        for (uint8_t& g : r.gpr)
            g = 0x47;
    curInstInfo = &records[1];
    // Eight bytes from recPc to recBlockEnd make a block of two instructions.
    recPc = 0x1000;
    recBlockEnd = 0x1008;
    mmxStateUsed = 0;
}

// MOVAPS faults on an unaligned operand, hence the alignment. The four words differ so that a
// swapped or half-copied register shows up; tests that change pattern[0] put it back at their end.
alignas(16) uint32_t pattern[4] = { 0x11111111, 0x22222222, 0x33333333, 0x44444444 };
alignas(16) uint32_t out[4];

// Writes the home in memory directly, past both caches and any pending constant; lo is bits 0 to
// 63 and hi bits 64 to 127.
void setGpr(int gpr, uint64_t lo, uint64_t hi)
{
    cpuRegs.GPR[gpr].UD[0] = lo;
    cpuRegs.GPR[gpr].UD[1] = hi;
}

} // namespace

TEST(RecXmmCache, EvictionPrefersDeadThenUnreferencedThenTemporariesThenOldest)
{
    // Each case starts from the same full cache, applies setup as a small change to it, and names
    // the register the allocator must then choose.
    struct Case {
        const char* name;
        void (*setup)();
        int expected;
    };
    // Register x holds GPR x+1, so the hint in gpr[7] decides the fate of register 6. Stamps run
    // from 100 to 107, which makes register 0 the oldest and the default victim unless a case
    // changes something.
    auto fill = [] {
        for (int x = 0; x < 8; ++x)
            xmmCache[x] = { 1, uint8_t(x + 1), kXmmGpr, kModeRead, 0, 0, uint16_t(100 + x) };
        for (int x = 0; x < 8; ++x)
            curInstInfo->gpr[x + 1] = 0x67; // live, prefers XMM, used
    };
    const Case cases[] = {
        { "an unused register first", [] { xmmCache[4].inUse = 0; }, 4 },
        { "the oldest stamp", [] { xmmCache[5].counter = 3; }, 5 },
        { "a dead GPR before everything",
            [] {
                // Three candidates compete: register 6 holds a dead GPR (0x60 has no live bit),
                // register 3 one without an XMM preference, and register 2 a temporary. The dead
                // one must win.
                curInstInfo->gpr[7] = 0x60;
                curInstInfo->gpr[4] = 0x47;
                xmmCache[2].kind = kXmmTemp;
            },
            6 },
        { "a needed dead GPR is kept",
            [] {
                // Register 6 is dead but marked needed, so it is passed over, and stamp 1 makes
                // register 3 the oldest of the rest.
                curInstInfo->gpr[7] = 0x60;
                xmmCache[6].needed = 1;
                xmmCache[3].counter = 1;
            },
            3 },
        { "no XMM preference before a temporary",
            [] {
                // GPR 4 sits in register 3 and has lost its XMM preference, which ranks it ahead
                // of the temporary in register 2.
                curInstInfo->gpr[4] = 0x47;
                xmmCache[2].kind = kXmmTemp;
            },
            3 },
        { "a temporary before the oldest", [] { xmmCache[2].kind = kXmmTemp, xmmCache[5].counter = 0; }, 2 },
        { "a stamp of 0xFFFF never qualifies",
            [] {
                // Seven stamps are at the 16-bit maximum and only register 7 is below it, by one.
                for (XmmCacheSlot& s : xmmCache)
                    s.counter = 0xffff;
                xmmCache[7].counter = 0xfffe;
            },
            7 },
    };
    // Evictions may emit code, so the emitter needs a valid target; this buffer is never executed.
    std::vector<uint8_t> scratch(4096);
    for (const Case& c : cases) {
        resetCompileState();
        emitSetOutPtr(scratch.data());
        fill();
        c.setup();
        // Set to the same value for every case, so that a result cannot depend on what an earlier
        // allocation left there.
        xmmNextFree = 3;
        EXPECT_EQ(_getFreeXMMreg(), c.expected) << c.name;
    }

    // Nothing to take: the message, -1, and an allocation throws instead of encoding -1.
    resetCompileState();
    // No register is free, dead, unpreferred or temporary, and every stamp is 0xFFFF, so each rule
    // in turn finds nothing.
    emitSetOutPtr(scratch.data());
    fill();
    for (XmmCacheSlot& s : xmmCache)
        s.counter = 0xffff;
    LogCapture log;
    EXPECT_EQ(_getFreeXMMreg(), -1);
    EXPECT_NE(log.text().find("*KOVRA*: XMM Reg Allocation Error in _getFreeXMMreg()!"), std::string::npos);
    // GPR 20 is not among the cached GPRs 1 to 8, so this call has to ask for a new register and
    // meets the failure.
    EXPECT_THROW(xmmAllocGpr(-1, 20, kModeRead), Exception::LogicError);
    EXPECT_THROW(xmmFindCached(6, 1, kModeRead), Exception::LogicError);
}

TEST(RecMmxCache, EvictionPrefersDeadThenUnreferencedThenTemporariesThenOldest)
{
    // Same layout as the XMM fill: register m holds GPR m+1, with stamps 200 to 207, so register 0
    // goes first by default.
    auto fill = [] {
        for (int m = 0; m < 8; ++m)
            mmxCache[m] = { 1, uint8_t(m + 1), kModeRead, 0, uint16_t(200 + m) };
        for (int m = 0; m < 8; ++m)
            curInstInfo->gpr[m + 1] = 0x57; // live, prefers MMX, used
    };
    // An MMX register holds only the low 64 bits of a GPR. With 0x54 the two low words are dead
    // and only the upper half is live, so register 5 has nothing worth keeping. With 0x17 the live
    // bits are set but the 0x40 bit is clear, and that too counts as dead.
    const struct {
        const char* name;
        void (*setup)();
        int expected;
    } cases[] = {
        { "the oldest stamp, whatever its value",
            [] {
                for (MmxCacheSlot& s : mmxCache)
                    s.counter = 0xffff;
                mmxCache[6].counter = 0xfffe;
            },
            6 },
        { "only the upper half live counts as dead", [] { curInstInfo->gpr[6] = 0x54; }, 5 },
        { "an unreferenced GPR counts as dead", [] { curInstInfo->gpr[7] = 0x17; }, 6 },
        { "no MMX preference before a temporary",
            [] {
                curInstInfo->gpr[4] = 0x47;
                mmxCache[1].reg = kMmxTemp;
            },
            3 },
        { "a temporary before the oldest", [] { mmxCache[1].reg = kMmxTemp, mmxCache[5].counter = 0; }, 1 },
    };
    std::vector<uint8_t> scratch(4096);
    for (const auto& c : cases) {
        resetCompileState();
        emitSetOutPtr(scratch.data());
        fill();
        c.setup();
        EXPECT_EQ(mmxGetFreeReg(), c.expected) << c.name;
    }
    resetCompileState();
    emitSetOutPtr(scratch.data());
    fill();
    // High stamps do not exclude an MMX register, as the first case shows, so marking all eight as
    // needed is what exhausts this cache.
    for (MmxCacheSlot& s : mmxCache)
        s.needed = 1;
    LogCapture log;
    EXPECT_EQ(mmxGetFreeReg(), -1);
    EXPECT_NE(log.text().find("*KOVRA*: mmx error"), std::string::npos);
    EXPECT_THROW(mmxAllocReg(-1, 20, kModeRead), Exception::LogicError);
}

TEST(RecXmmCache, AllocationsLoadOnceAndSetTheDataKind)
{
    resetCompileState();
    std::vector<uint8_t> scratch(4096);
    emitSetOutPtr(scratch.data());
    // An argument of -1 lets the allocator pick the register; a number from 0 to 7 asks for that
    // one.
    const int a = xmmAllocVF(&vu0State, -1, 5, kModeRead);
    const int b = xmmAllocVF(vu1State, -1, 5, kModeRead);
    EXPECT_NE(a, b); // VU0 and VU1 VF5 are two slots
    EXPECT_EQ(xmmCache[b].vuIndex, 1);
    // A second request for a cached VF returns the same register and adds the new mode bits to the
    // old ones.
    EXPECT_EQ(xmmAllocVF(&vu0State, -1, 5, kModeRead | kModeWrite), a);
    EXPECT_EQ(xmmCache[a].mode, kModeRead | kModeWrite);
    EXPECT_EQ(xmmRegDataType[a], 1);
    const int g = xmmAllocGpr(-1, 9, kModeRead);
    EXPECT_EQ(xmmRegDataType[g], 0);
    const int t = xmmAllocTemp(1, -1);
    EXPECT_EQ(xmmRegDataType[t], 1);
    EXPECT_EQ(xmmCache[t].kind, kXmmTemp);
    // GPR 0 loads as PXOR, never from memory.
    uint8_t* before = emitGetOutPtr();
    const int z = xmmAllocGpr(-1, 0, kModeRead);
    // Comparing the whole emitted range proves that there is one instruction and no load. The last
    // byte names the register twice: for register 3 it is 0xC0 | 0x18 | 3 = 0xDB.
    EXPECT_EQ(std::vector<uint8_t>(before, emitGetOutPtr()),
        (std::vector<uint8_t> { 0x66, 0x0f, 0xef, uint8_t(0xc0 | z << 3 | z) }));
    // A GPR lives in one cache: taking it into MMX drops the XMM copy.
    const int m = mmxAllocReg(-1, 9, kModeRead);
    EXPECT_EQ(mmxCache[m].reg, 9);
    EXPECT_EQ(xmmCache[g].inUse, 0);
}

// The home still holds 0x1111 while the constant is pending, so a load from memory alone would
// give out[0] = 0x1111 instead of 6. A constant covers only the low 64 bits; the upper half must
// still come from the home, giving 0x2222.
TEST(RecXmmCache, ReadModifyWriteOfAPendingConstantReadsTheConstant)
{
    resetCompileState();
    setGpr(17, 0x1111, 0x2222);
    constSetGpr(17, 0x0000000500000006ull);
    Snippet s;
    const int x = xmmAllocGpr(-1, 17, kModeRead | kModeWrite);
    // The register is about to be written, so the constant must stop being the GPR's known value.
    EXPECT_FALSE(constGprIs(17));
    // Prefix 66 with opcode 0F 7F is MOVDQA to memory, an aligned 16-byte store.
    emitSimdRegAbs(kSimdPrefix66, 0x7f, X86RegisterSSE(x), out);
    xmmCacheReset();
    s.run();
    EXPECT_EQ(out[0], 6u);
    EXPECT_EQ(out[1], 5u);
    EXPECT_EQ(out[2], 0x2222u);
}

TEST(RecXmmCache, DirtyVfWithXyzAndNoFreeRegisterIsWrittenBackIntact)
{
    resetCompileState();
    for (int i = 0; i < 4; ++i)
        vu0State.vf[5].u[i] = 0xa0 + uint32_t(i);
    Snippet s;
    // Register 3 is requested by number so that the SHUFPS bytes checked below can be fixed.
    const int x = xmmAllocVF(&vu0State, 3, 5, kModeWrite | kModeVfXyz);
    emitMOVAPS_xmm_m128(X86RegisterSSE(x), pattern);
    // Temporaries take the other seven registers, leaving the write-back no scratch register to
    // move z through.
    for (int t = 0; t < 8; ++t)
        if (t != x)
            xmmAllocTemp(0, t);
    xmmFreeSlot(x);
    emitMOVAPS_m128_xmm(out, X86RegisterSSE(x));
    // Selector 0xC6 is binary 11 00 01 10: lanes 0 and 2 change places, 1 and 3 stay. That brings
    // z to the low lane for a scalar store, and the same shuffle again restores the register,
    // which the copy to out confirms.
    EXPECT_TRUE(s.contains({ 0x0f, 0xc6, 0xdb, 0xc6 })); // SHUFPS xmm3, xmm3, 0xC6
    s.run();
    EXPECT_EQ(vu0State.vf[5].u[0], pattern[0]);
    EXPECT_EQ(vu0State.vf[5].u[1], pattern[1]);
    EXPECT_EQ(vu0State.vf[5].u[2], pattern[2]);
    EXPECT_EQ(vu0State.vf[5].u[3], 0xa3u); // w stays
    EXPECT_EQ(std::memcmp(out, pattern, 16), 0); // the register as it was

    // With a free register the high half goes through it; x/y alone is one MOVLPS.
    resetCompileState();
    for (int i = 0; i < 4; ++i)
        vu0State.vf[6].u[i] = 0xb0 + uint32_t(i);
    Snippet s2;
    const int y = xmmAllocVF(&vu0State, -1, 6, kModeWrite | kModeVfXy);
    emitMOVAPS_xmm_m128(X86RegisterSSE(y), pattern);
    // The write-back has to be emitted before run(), or the home would never receive x and y.
    xmmFreeAll();
    s2.run();
    EXPECT_EQ(vu0State.vf[6].u[1], pattern[1]);
    EXPECT_EQ(vu0State.vf[6].u[2], 0xb2u);
}

TEST(RecXmmCache, GprFromDirtyMmxTakesTheLowHalfAndStoresIt)
{
    resetCompileState();
    setGpr(7, 0x0101010102020202ull, 0x0303030304040404ull);
    Snippet s;
    // Write mode alone marks the register dirty; the MOVQ that follows supplies its value.
    const int m = mmxAllocReg(-1, 7, kModeWrite);
    emitMOVQ_mm_m64(X86RegisterMMX(m), pattern);
    // Ends the hold that the allocation put on the register, as between two guest instructions.
    mmxClearNeeded();
    const int x = xmmAllocGpr(-1, 7, kModeRead);
    emitSimdRegAbs(kSimdPrefix66, 0x7f, X86RegisterSSE(x), out);
    EXPECT_EQ(mmxCache[m].inUse, 0);
    EXPECT_EQ(mmxStateUsed, 1);
    s.run();
    EXPECT_EQ(out[0], pattern[0]);
    EXPECT_EQ(out[1], pattern[1]);
    // The upper half was never in MMX, so it comes from the home: 0x0303030304040404 puts
    // 0x04040404 in the lower word and 0x03030303 in the higher.
    EXPECT_EQ(out[2], 0x04040404u);
    EXPECT_EQ(out[3], 0x03030303u);
    EXPECT_EQ(cpuRegs.GPR[7].UD[0], (uint64_t(pattern[1]) << 32) | pattern[0]); // MMX stored
    EXPECT_EQ(cpuRegs.GPR[7].UD[1], 0x0303030304040404ull);
}

TEST(RecMmxCache, GprFromXmmStoresTheUpperHalfFirst)
{
    resetCompileState();
    setGpr(9, 1, 2);
    Snippet s;
    const int x = xmmAllocGpr(-1, 9, kModeWrite);
    emitMOVAPS_xmm_m128(X86RegisterSSE(x), pattern);
    xmmClearNeeded();
    // The upper 64 bits have no place in an MMX register, so they must reach the home when the XMM
    // copy is dropped. The low half moves over still dirty and is stored by mmxFreeAll().
    const int m = mmxAllocReg(-1, 9, kModeRead);
    emitMOVQ_m64_mm(out, X86RegisterMMX(m));
    EXPECT_EQ(xmmCache[x].inUse, 0);
    EXPECT_EQ(mmxCache[m].mode & kModeWrite, kModeWrite); // the XMM copy was dirty
    mmxFreeAll();
    s.run();
    EXPECT_EQ(out[0], pattern[0]);
    EXPECT_EQ(out[1], pattern[1]);
    EXPECT_EQ(std::memcmp(&cpuRegs.GPR[9], pattern, 16), 0);
}

TEST(RecSimdCaches, DropsWriteBackByHow)
{
    // For each drop function and each value of how, written says whether the dirty value reaches
    // its home and cached whether the register still holds it afterwards. Note that 2 discards an
    // MMX GPR or an FPR but still writes an XMM GPR back.
    struct Row {
        const char* name;
        int cache; // 0 XMM GPR, 1 MMX GPR, 2 XMM FPR
        int how;
        bool written;
        bool cached;
    };
    const Row rows[] = {
        { "xmmDropGpr 0", 0, 0, true, false },
        { "xmmDropGpr 1", 0, 1, true, true },
        { "xmmDropGpr 2", 0, 2, true, false },
        { "mmxDropReg 0", 1, 0, true, false },
        { "mmxDropReg 1", 1, 1, true, true },
        { "mmxDropReg 2", 1, 2, false, false },
        { "xmmDropFpr 0", 2, 0, true, false },
        { "xmmDropFpr 1", 2, 1, true, true },
        { "xmmDropFpr 2", 2, 2, false, false },
    };
    for (const Row& row : rows) {
        resetCompileState();
        // The homes start at zero, so finding pattern[0] there after the run can only mean that a
        // write-back was emitted.
        setGpr(11, 0, 0);
        cop1Regs.FPR[4] = 0;
        Snippet s;
        int reg;
        bool cached;
        if (row.cache == 0) {
            reg = xmmAllocGpr(-1, 11, kModeWrite);
            emitMOVAPS_xmm_m128(X86RegisterSSE(reg), pattern);
            xmmDropGpr(11, row.how);
            cached = xmmCache[reg].inUse != 0;
        } else if (row.cache == 1) {
            reg = mmxAllocReg(-1, 11, kModeWrite);
            emitMOVQ_mm_m64(X86RegisterMMX(reg), pattern);
            mmxDropReg(11, row.how);
            cached = mmxCache[reg].inUse != 0;
        } else {
            reg = xmmAllocFpr(-1, 4, kModeWrite);
            emitMOVAPS_xmm_m128(X86RegisterSSE(reg), pattern);
            xmmDropFpr(4, row.how);
            cached = xmmCache[reg].inUse != 0;
        }
        // A value kept after its write-back must lose the write bit, or a later flush would store
        // it again.
        const bool clean = row.cache == 1 ? (mmxCache[reg].mode & kModeWrite) == 0
                                          : (xmmCache[reg].mode & kModeWrite) == 0;
        s.run();
        const bool written
            = row.cache == 2 ? cop1Regs.FPR[4] == pattern[0] : cpuRegs.GPR[11].UL[0] == pattern[0];
        EXPECT_EQ(written, row.written) << row.name;
        EXPECT_EQ(cached, row.cached) << row.name;
        if (row.cached) {
            EXPECT_TRUE(clean) << row.name;
        }
    }
}

TEST(RecMmxCache, SignExtensionHelpersByLiveness)
{
    // A 32-bit result 0x80000010 (or its shift) in an MMX register, finished for GPR 12.
    struct Row {
        const char* name;
        uint8_t gprByte;
        int shift;
        bool fullCache;
        bool inRegister; // the value stays cached
        bool upperStored;
    };
    // In the liveness byte, 0x41 has only the low word live, 0x43 adds the high word and 0x53 an
    // MMX preference as well.
    const Row rows[] = {
        { "high word dead", 0x41, 0, false, true, false },
        { "high word dead, shifted", 0x41, 4, false, true, false },
        { "live, prefers MMX, a free register", 0x53, 4, false, true, false },
        { "live, prefers MMX, no free register", 0x53, 0, true, true, true },
        { "live, no MMX preference", 0x43, 4, false, false, true },
    };
    for (const Row& row : rows) {
        resetCompileState();
        // The filler differs from every expected result, so an untouched word is easy to tell from
        // a stored one.
        setGpr(12, 0x5555555555555555ull, 0x6666666666666666ull);
        curInstInfo->gpr[12] = row.gprByte;
        pattern[0] = 0x80000010;
        Snippet s;
        const int m = mmxAllocReg(-1, 12, kModeWrite);
        emitMOVD_mm_m32(X86RegisterMMX(m), pattern);
        if (row.fullCache)
            for (int t = 0; t < 8; ++t)
                if (t != m)
                    mmxAllocReg(t, 40 + t, kModeRead), curInstInfo->gpr[0] = 0x47;
        // Returns the register that now holds the result, which need not be m, or a negative
        // number when the value is only in memory.
        const int r = mmxSignExtendResult(m, 12, row.shift);
        EXPECT_EQ(r >= 0, row.inRegister) << row.name;
        if (r >= 0) {
            emitMOVQ_m64_mm(out, X86RegisterMMX(r));
            EXPECT_EQ(mmxCache[r].reg, 12) << row.name;
        }
        const bool deadHigh = (row.gprByte & 0x02) == 0;
        // With the high word dead no sign extension is done, and the GPR's bit in the mask must be
        // clear to record that; otherwise it stays set.
        EXPECT_EQ((gprUpperLiveMask >> 12) & 1, deadHigh ? 0u : 1u) << row.name;
        mmxFreeAll();
        s.run();
        // The shift is arithmetic: 0x80000010 by 4 gives 0xF8000001, so the sign word is all ones
        // with or without a shift.
        const int32_t low = int32_t(0x80000010) >> row.shift;
        if (r >= 0) {
            EXPECT_EQ(out[0], uint32_t(low)) << row.name;
            if (!deadHigh) {
                EXPECT_EQ(out[1], 0xffffffffu) << row.name;
            }
        }
        if (!deadHigh || !row.inRegister) {
            EXPECT_EQ(cpuRegs.GPR[12].UL[0], uint32_t(low)) << row.name;
        }
        // The high word arrives by one of two routes: stored by the helper itself, or flushed from
        // the register by mmxFreeAll(). Both must be done by the time the snippet has run.
        if (row.upperStored || (!deadHigh && row.inRegister)) {
            EXPECT_EQ(cpuRegs.GPR[12].UL[1], 0xffffffffu) << row.name;
        }
        // Sign extension ends at bit 63; the upper half of the GPR must keep its old value.
        EXPECT_EQ(cpuRegs.GPR[12].UD[1], 0x6666666666666666ull) << row.name;
    }
    pattern[0] = 0x11111111;

    // The move form: GPR 13 = sign-extended low word of GPR 14, which dies here.
    const struct {
        const char* name;
        uint8_t dstByte, srcByte;
        bool inRegister;
    } moves[] = {
        { "high word dead", 0x41, 0x4f, true },
        { "source dies, prefers MMX", 0x53, 0x4f, true },
        { "source dies, no preference", 0x43, 0x4f, false },
        { "source lives on", 0x53, 0x47, true },
    };
    for (const auto& mv : moves) {
        resetCompileState();
        setGpr(13, 0, 0x7777777777777777ull);
        // The low word is negative but the word above it is zero, so a plain 64-bit copy would
        // leave 0 where the extension must give 0xFFFFFFFF.
        setGpr(14, 0x00000000f0000001ull, 0x1234);
        curInstInfo->gpr[13] = mv.dstByte;
        curInstInfo->gpr[14] = mv.srcByte;
        Snippet s;
        const int src = mmxAllocReg(-1, 14, kModeRead);
        const int dst = mmxAllocReg(-1, 13, kModeWrite);
        const int r = mmxSignExtendMove(dst, 13, src, 14);
        EXPECT_EQ(r >= 0, mv.inRegister) << mv.name;
        if (r >= 0)
            emitMOVQ_m64_mm(out, X86RegisterMMX(r));
        mmxFreeAll();
        s.run();
        if (r >= 0) {
            EXPECT_EQ(out[0], 0xf0000001u) << mv.name;
            if ((mv.dstByte & 0x02) != 0) {
                EXPECT_EQ(out[1], 0xffffffffu) << mv.name;
            }
        }
        EXPECT_EQ(cpuRegs.GPR[13].UL[0], 0xf0000001u) << mv.name;
        if ((mv.dstByte & 0x02) != 0) {
            EXPECT_EQ(cpuRegs.GPR[13].UL[1], 0xffffffffu) << mv.name;
        }
        // A dying source may give up its register to the result, but that must not write the
        // extended value into the source's own home.
        EXPECT_EQ(cpuRegs.GPR[14].UD[0], 0x00000000f0000001ull) << mv.name; // the source intact
    }
}

TEST(RecXmmCache, StoreSignExt32InItsThreeForms)
{
    const struct {
        const char* name;
        int destroy;
        bool full;
    } forms[] = { { "destroy", 1, false }, { "keep, no free register", 0, true },
        { "keep, a free register", 0, false } };
    // With destroy set, the register's value may be lost. Without it the FPR must stay cached,
    // whether or not a spare register is available to work in.
    for (const auto& f : forms) {
        resetCompileState();
        setGpr(15, 0, 0x9999);
        Snippet s;
        const int x = xmmAllocFpr(-1, 2, kModeWrite);
        pattern[0] = 0x80000005;
        emitMOVAPS_xmm_m128(X86RegisterSSE(x), pattern);
        // Marking the temporaries as needed keeps them from being evicted to make room.
        if (f.full)
            for (int t = 0; t < 8; ++t)
                if (t != x)
                    xmmAllocTemp(0, t), xmmCache[t].needed = 1;
        xmmStoreSignExt32(uint32_t(uintptr_t(&cpuRegs.GPR[15])), x, f.destroy);
        EXPECT_EQ(xmmRegDataType[x], 0) << f.name;
        // The keeping forms may leave the FPR in a different register from x, so it is looked up
        // by kind.
        int holder = -1;
        for (int t = 0; t < 8; ++t)
            if (xmmCache[t].inUse != 0 && xmmCache[t].kind == kXmmFpr)
                holder = t;
        ASSERT_GE(holder, 0) << f.name;
        if (f.destroy == 0)
            emitMOVAPS_m128_xmm(out, X86RegisterSSE(holder));
        s.run();
        EXPECT_EQ(cpuRegs.GPR[15].UL[0], 0x80000005u) << f.name;
        EXPECT_EQ(cpuRegs.GPR[15].UL[1], 0xffffffffu) << f.name;
        // The store is 64 bits wide, so the upper half stays 0x9999.
        EXPECT_EQ(cpuRegs.GPR[15].UD[1], 0x9999u) << f.name;
        if (f.destroy == 0) {
            EXPECT_EQ(out[0], 0x80000005u) << f.name; // the cached value survives
        }
    }
    pattern[0] = 0x11111111;
}

// Only the emitted bytes are compared and nothing is run, so the 3DNow! form can be checked on a
// processor without it: 0F 0E is FEMMS, 0F 77 is EMMS.
TEST(RecMmxCache, ReleaseHighAndEmmsByHost)
{
    const uint32_t saved = hostCpu.has3dnow;
    std::vector<uint8_t> scratch(64);
    for (const uint32_t has3dnow : { 0u, 1u }) {
        resetCompileState();
        hostCpu.has3dnow = has3dnow;
        emitSetOutPtr(scratch.data());
        // The state has to be marked as used first, so that there is something to release and the
        // flag can be seen going back to 0.
        mmxMarkUsed();
        mmxReleaseHighAndEmms();
        EXPECT_EQ(std::vector<uint8_t>(scratch.data(), emitGetOutPtr()),
            (std::vector<uint8_t> { 0x0f, uint8_t(has3dnow ? 0x0e : 0x77) }));
        EXPECT_EQ(mmxStateUsed, 0);
    }
    // hostCpu is global and steers later code generation, so the real value goes back.
    hostCpu.has3dnow = saved;
}
