// GPR constants: the bytes constFlushAll stores them with, the flush before a branch, the
// masks' previous copies, the 64-bit pool and the call emitters' argument kinds.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/exceptions.h"
#include "foundation/hostmem.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_hooks.h"
#include "recompiler/rec_call.h"
#include "recompiler/rec_machine.h"
#include "recompiler/iop_rec.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/mmx.h"
#include "x86emit/output.h"
#include "x86emit/sse2int.h"

namespace {

// One mapped page that serves as the emitter's output buffer and then as a callable function. The
// constructor redirects the global output pointer, so code emitted afterwards lands here until
// something else sets that pointer. Create the page after the setup and before the calls under
// test.
class CodePage {
public:
    CodePage()
        : page_(static_cast<uint8_t*>(hostPagesMap(nullptr, 4096)))
    {
        // 0xcc is the one-byte breakpoint instruction, so execution that strays past the emitted
        // code traps instead of running stale bytes.
        std::memset(page_, 0xcc, 4096);
        emitSetOutPtr(page_);
    }
    ~CodePage() { hostPagesUnmap(page_, 4096); }
    std::vector<uint8_t> bytes() const { return { page_, emitGetOutPtr() }; }
    // Ends the code and calls it from the start of the page. It appends EMMS and RET to the
    // output, so a test that compares bytes() with an expectation must do that before run().
    void run()
    {
        // MMX instructions leave the x87 tags marked in use; without EMMS, later floating-point
        // code in the test process could fail.
        emitEMMS();
        emitRET();
        reinterpret_cast<void (*)()>(page_)();
    }

private:
    uint8_t* page_;
};

EeInstInfo records[4];

void resetCompileState()
{
    recdiff::machineSetup();
    mmxCacheReset();
    xmmCacheReset();
    x86CacheReset();
    constStateReset();
    for (EeInstInfo& r : records)
        instInfoClear(r);
    // Record 1 is the instruction being compiled, which makes record 2 the next one; tests
    // describe the following instruction by filling record 2.
    curInstInfo = &records[1];
    // Four words remain between recPc and recBlockEnd, so the current instruction does not count
    // as the block's last. A test of the last-instruction case sets the two equal.
    recPc = 0x1000;
    recBlockEnd = 0x1010;
}

// Expected bytes: XOR EAX, EAX; NOT EAX; MOV [a], EAX; MOV dword [a], imm32.
using Bytes = std::vector<uint8_t>;
void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
// The absolute address of word w of a GPR, 0 for bits 0-31 and 1 for bits 32-63. The cast to 32
// bits relies on cpuRegs lying at an address that fits.
uint32_t word(int gpr, int w)
{
    return uint32_t(uintptr_t(&cpuRegs.GPR[gpr].UL[w]));
}
Bytes xorEax()
{
    return { 0x31, 0xc0 };
}
Bytes notEax()
{
    return { 0xf7, 0xd0 };
}
// A3 is the short form that exists for EAX: 5 bytes, against 10 for the immediate store C7 05
// below. That gap is what makes it pay to route zeros and repeated -1 words through EAX.
Bytes storeEax(int gpr, int w)
{
    Bytes b { 0xa3 };
    put32(b, word(gpr, w));
    return b;
}
Bytes storeImm(int gpr, int w, uint32_t v)
{
    Bytes b { 0xc7, 0x05 };
    put32(b, word(gpr, w));
    put32(b, v);
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(RecConstants, FlushAllStoresWithTheFewestBytes)
{
    struct Row {
        const char* name;
        std::vector<std::pair<int, uint64_t>> constants;
        Bytes (*expected)();
    };
    const Row rows[] = {
        // The zero high word of 5 goes through EAX in the first pass.
        { "0, -1 and 5", { { 3, 0 }, { 4, ~uint64_t(0) }, { 5, 5 } },
            [] {
                // NOT EAX turns the zero in EAX into -1, so the zero stores have to come before
                // it. Here that gives 2 + 15 + 2 + 10 + 10 = 39 bytes, against 60 for six
                // immediate stores.
                return cat({ xorEax(), storeEax(3, 0), storeEax(3, 1), storeEax(5, 1), notEax(),
                    storeEax(4, 0), storeEax(4, 1), storeImm(5, 0, 5) });
            } },
        { "a lone -1 word", { { 6, 0x12345678ffffffffull } },
            [] {
                return cat({ storeImm(6, 0, 0xffffffff), storeImm(6, 1, 0x12345678) });
            } },
        { "low 0, high 7", { { 7, 0x0000000700000000ull } },
            [] {
                return cat({ xorEax(), storeEax(7, 0), storeImm(7, 1, 7) });
            } },
        { "two -1 words", { { 8, ~uint64_t(0) } },
            [] {
                return cat({ xorEax(), notEax(), storeEax(8, 0), storeEax(8, 1) });
            } },
        { "a stored constant stays", { { 9, 0x1234 } }, [] { return Bytes {}; } },
    };
    for (const Row& row : rows) {
        resetCompileState();
        for (const auto& [gpr, value] : row.constants) {
            constSetGpr(gpr, value);
            // constSetGpr records the value at compile time; the pattern in the home shows up in
            // the later check if the flush leaves a word unstored.
            cpuRegs.GPR[gpr].UD[0] = 0x5a5a5a5a5a5a5a5aull;
        }
        // Marking GPR 9 as already flushed must make the flush emit nothing. Its home therefore
        // still holds the 0x5a pattern, and the value check below passes over it.
        if (std::string(row.name) == "a stored constant stays")
            constGprFlushed |= 1u << 9;
        // GPR 0 is never stored, even with its flushed bit lost.
        constGprFlushed &= ~1u;
        CodePage page;
        constFlushAll();
        EXPECT_EQ(page.bytes(), row.expected()) << row.name;
        // After the flush the constants are still constants, now all marked as stored. Bit 0 is
        // forced on because the test cleared it above.
        EXPECT_EQ(constGprFlushed | 1u, constGprMask) << row.name;
        page.run();
        for (const auto& [gpr, value] : row.constants)
            if (gpr != 9) {
                EXPECT_EQ(cpuRegs.GPR[gpr].UD[0], value) << row.name;
            }
    }
}

TEST(RecConstants, FlushForBranchKeepsWhatTheNextInstructionReferences)
{
    resetCompileState();
    // The next instruction references GPR 3 and GPR 6, not GPR 4 and GPR 5.
    records[2].gpr[3] = 0x47;
    records[2].gpr[6] = 0x47;
    records[2].gpr[4] = records[2].gpr[5] = 0x07;
    // Zeroed homes show what was stored once the code runs: GPR 4 and 5 receive 44 and 55, while
    // GPR 3 and 6 stay at 0.
    cpuRegs.GPR[3].UD[0] = cpuRegs.GPR[4].UD[0] = 0;
    cpuRegs.GPR[5].UD[0] = cpuRegs.GPR[6].UD[0] = 0;
    constSetGpr(3, 33);
    constSetGpr(4, 44);
    alignas(8) static const uint64_t v5 = 55, v6 = 66;
    CodePage page;
    const int m5 = mmxAllocReg(-1, 5, kModeWrite);
    emitMOVQ_mm_m64(X86RegisterMMX(m5), &v5);
    const int m6 = mmxAllocReg(-1, 6, kModeWrite);
    emitMOVQ_mm_m64(X86RegisterMMX(m6), &v6);
    const int vf = xmmAllocVF(&vu0State, -1, 2, kModeRead);
    mmxClearNeeded();
    xmmClearNeeded();
    recFlushForBranch();
    EXPECT_TRUE(constGprIs(3) && ((constGprFlushed >> 3) & 1) == 0);
    EXPECT_TRUE(((constGprFlushed >> 4) & 1) != 0);
    EXPECT_EQ(mmxCache[m5].inUse, 1);
    EXPECT_EQ(mmxCache[m5].mode & kModeWrite, 0);
    EXPECT_EQ(mmxCache[m6].mode & kModeWrite, kModeWrite);
    EXPECT_EQ(xmmCache[vf].inUse, 0); // every non-GPR XMM slot goes
    // The reset forgets GPR 6's pending write without emitting a store, which is why its home is
    // still 0 after the run.
    mmxCacheReset();
    page.run();
    EXPECT_EQ(cpuRegs.GPR[3].UD[0], 0u);
    EXPECT_EQ(cpuRegs.GPR[4].UD[0], 44u);
    EXPECT_EQ(cpuRegs.GPR[5].UD[0], 55u);
    EXPECT_EQ(cpuRegs.GPR[6].UD[0], 0u);

    // At the block's last instruction the current record decides.
    resetCompileState();
    // With recPc equal to recBlockEnd the flush must look at record 1, which references GPR 3.
    // Record 2 says the opposite, so reading it by mistake would emit a store.
    recPc = recBlockEnd;
    records[1].gpr[3] = 0x47;
    records[2].gpr[3] = 0x07;
    constSetGpr(3, 33);
    CodePage again;
    recFlushForBranch();
    EXPECT_TRUE(again.bytes().empty());
}

TEST(RecConstants, NoteWriteAndDropKeepThePreviousMasks)
{
    resetCompileState();
    constSetGpr(5, 7);
    gprUpperLiveMask = 0xfffffffe;
    eeNoteGprWrite(5, 1);
    EXPECT_FALSE(constGprIs(5));
    EXPECT_EQ(gprUpperLiveMaskPrev, 0xfffffffeu);
    EXPECT_EQ(gprSignExtMaskPrev, 0u);
    EXPECT_EQ(gprSignExtMask, 1u << 5);
    // Each note replaces the previous copies: the bit set by the first call, 0x20, is now in the
    // Prev mask and gone from the current one.
    eeNoteGprWrite(5, 0);
    EXPECT_EQ(gprSignExtMaskPrev, 1u << 5);
    EXPECT_EQ(gprSignExtMask, 0u);

    // eeDropGpr with flush stores a constant and keeps it; without, the constant goes.
    std::vector<uint8_t> scratch(256);
    emitSetOutPtr(scratch.data());
    constSetGpr(6, 1);
    eeDropGpr(6, 1);
    EXPECT_TRUE(constGprIs(6));
    EXPECT_TRUE(((constGprFlushed >> 6) & 1) != 0);
    eeDropGpr(6, 0);
    EXPECT_FALSE(constGprIs(6));
    eeDropGpr(0, 0);
    EXPECT_TRUE(constGprIs(0));
}

TEST(RecConstants, Const64PoolGivesOneRecordPerValue)
{
    recdiff::machineSetup();
    eeRecResetState();
    const uint32_t a = recConst64(1, 0x10);
    EXPECT_EQ(recConst64(1, 0x10), a);
    const uint32_t b = recConst64(2, 0x10); // same low word, another value
    EXPECT_NE(b, a);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(uintptr_t(b))[1], 2u);
    const uint32_t c = recConst64(1, 0x10 + kRecConst64Entries); // same hash entry
    EXPECT_NE(c, a);
    // a left the table but is found again in the area, where it still is.
    EXPECT_EQ(recConst64(1, 0x10), recConst64(1, 0x10));
    const uint32_t* rec = reinterpret_cast<const uint32_t*>(uintptr_t(recConst64(1, 0x10)));
    EXPECT_EQ(rec[0], 0x10u);
    EXPECT_EQ(rec[1], 1u);

    // A full area: a value in it is found, a new one is refused rather than aliased.
    recStackPtr = recStackBase + kRecConstAreaSize;
    // The value is looked up before space is demanded, so a full area still answers for values it
    // holds.
    const uint32_t found = recConst64(1, 0x10 + kRecConst64Entries);
    EXPECT_EQ(found, c);
    EXPECT_THROW(recConst64(9, 9), Exception::LogicError);
    eeRecResetState();
    EXPECT_EQ(recStackPtr, recStackBase);
}

namespace {

uint32_t argA, argB;
void checkArgs(uint32_t a, uint32_t b)
{
    argA = a;
    argB = b;
}
void checkArg(uint32_t a)
{
    argA = a;
}

} // namespace

TEST(RecCallEmitters, EveryArgumentKindReachesTheCallee)
{
    static uint32_t memWord = 0xfeedf00d;
    alignas(8) static const uint64_t mmxValue = 0x00000000c0ffee01ull;
    static const uint32_t xmmValue = 0xc0ffee02;
    struct Row {
        const char* name;
        uint32_t kind;
        uint32_t value;
        void (*setup)(); // emits what puts the argument where the kind says
        uint32_t expected;
    };
    const Row rows[] = {
        { "x86 register", kRecArgX86 | 1, 0, [] { emitMOV_r32_i32_legacy(1, 0x11110001); }, 0x11110001 },
        { "immediate", kRecArgImm, 0x22220002, [] {}, 0x22220002 },
        { "GPR low word in memory", kRecArgGprLow | 9, 0, [] { cpuRegs.GPR[9].UD[0] = 0x99990009; },
            0x99990009 },
        { "GPR low word of a constant", kRecArgGprLow | 10, 0, [] { constSetGpr(10, 0x7777000a); },
            0x7777000a },
        { "GPR low word in MMX", kRecArgGprLow | 11, 0,
            [] {
                const int m = mmxAllocReg(-1, 11, kModeWrite);
                emitMOVQ_mm_m64(X86RegisterMMX(m), &mmxValue);
                mmxClearNeeded();
            },
            0xc0ffee01 },
        { "XMM register", kRecArgXmm | 2, 0, [] { emitMOVD_xmm_m32(X86RegisterSSE(2), &xmmValue); },
            0xc0ffee02 },
        { "MMX register", kRecArgMmx | 3, 0, [] { emitMOVQ_mm_m64(X86RegisterMMX(3), &mmxValue); },
            0xc0ffee01 },
        { "EE constant", kRecArgEeConst | (12u << 16), 0, [] { constSetGpr(12, 0x123456789abcdef0ull); },
            0x9abcdef0 },
        { "IOP constant", kRecArgIopConst | (7u << 16), 0, [] { iopConstGprValue[7] = 0x10070007; },
            0x10070007 },
        { "memory word", kRecArgMem, uint32_t(uintptr_t(&memWord)), [] {}, 0xfeedf00d },
        { "plain register number", 2, 0, [] { emitMOV_r32_i32_legacy(2, 0x33330003); }, 0x33330003 },
    };
    for (const Row& row : rows) {
        // Form 0 passes the argument alone; form 1 passes it second, after the immediate 0x5eed,
        // so that a clash between the two arguments shows up in argA or argB.
        for (int form = 0; form < 2; ++form) {
            resetCompileState();
            xmmRegDataType[2] = 0;
            cpuRegs.GPR[12].UD[0] = 0;
            argA = argB = 0;
            CodePage page;
            // Runs after the page exists, because several setups emit loads that have to come
            // ahead of the call in the same code.
            row.setup();
            if (form == 0)
                recEmitCall1(reinterpret_cast<const void*>(&checkArg), row.kind, row.value);
            else
                recEmitCall2(
                    reinterpret_cast<const void*>(&checkArgs), kRecArgImm, row.kind, 0x5eed, row.value);
            page.run();
            EXPECT_EQ(form == 0 ? argA : argB, row.expected) << row.name << " form " << form;
            if (form == 1) {
                EXPECT_EQ(argA, 0x5eedu) << row.name;
            }
        }
    }
    // The EE constant is pushed without touching its home.
    EXPECT_EQ(cpuRegs.GPR[12].UD[0], 0u);
    iopConstGprValue[7] = 0;
}

// A constant can be handed out by address in two ways: a pooled copy when a later instruction
// overwrites the GPR, which saves the store, or its real home after storing it.
TEST(RecConstants, ConstGprAddressByWhatTheBlockDoesNext)
{
    resetCompileState();
    eeRecResetState();
    std::vector<uint8_t> scratch(256);
    emitSetOutPtr(scratch.data());
    // Record 2 (the next instruction) writes GPR 5.
    instInfoAddUse(records[2], kInstUseGpr, 5, true);
    constSetGpr(5, 0x0000000200000001ull);
    const uint32_t pooled = recConstGprAddress(5);
    EXPECT_NE(pooled, uint32_t(uintptr_t(&cpuRegs.GPR[5])));
    EXPECT_EQ(reinterpret_cast<const uint64_t*>(uintptr_t(pooled))[0], 0x0000000200000001ull);
    EXPECT_TRUE(scratch.data() == emitGetOutPtr()); // nothing stored
    // Nothing later writes GPR 6: stored now, its home returned.
    constSetGpr(6, 3);
    EXPECT_EQ(recConstGprAddress(6), uint32_t(uintptr_t(&cpuRegs.GPR[6])));
    EXPECT_TRUE(((constGprFlushed >> 6) & 1) != 0);
    EXPECT_EQ(recConstGprAddress(6), uint32_t(uintptr_t(&cpuRegs.GPR[6])));
    eeRecResetState();
}
