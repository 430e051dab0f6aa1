// Recompiled loads and stores: the stub page, the bytes of the constant-address forms, the
// device log and the registers against the interpreter at every width with dynamic and
// constant bases, handlers that clobber the SIMD registers or raise guest exceptions, and
// stores into pages that hold compiled code.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/cop0.h"
#include "ee/exceptions.h"
#include "ee/memory.h"
#include "ee/ram_protect.h"
#include "recompiler/cache_translators.h"
#include "recompiler/program_gen.h"
#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"
#include "recompiler/vtlb_codegen.h"
#include "foundation/hostmem.h"
#include "recompiler/simd_cache.h"
#include "settings/settings.h"
#include "x86emit/integer.h"
#include "x86emit/output.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace recdiff;
using namespace r5900;

namespace {

// The helpers take the target register, then the base, then the offset, and reorder them for
// iType, which wants the base first. So lb(1, 20, 3) loads r1 from r20 + 3. The offset ends up as
// a signed 16-bit immediate, so 0xf000 means -0x1000.
constexpr uint32_t lb(uint32_t t, uint32_t b, uint32_t o) { return iType(32, b, t, o); }
constexpr uint32_t lh(uint32_t t, uint32_t b, uint32_t o) { return iType(33, b, t, o); }
constexpr uint32_t lbu(uint32_t t, uint32_t b, uint32_t o) { return iType(36, b, t, o); }
constexpr uint32_t lhu(uint32_t t, uint32_t b, uint32_t o) { return iType(37, b, t, o); }
constexpr uint32_t lwu(uint32_t t, uint32_t b, uint32_t o) { return iType(39, b, t, o); }
constexpr uint32_t sb(uint32_t t, uint32_t b, uint32_t o) { return iType(40, b, t, o); }
constexpr uint32_t sh(uint32_t t, uint32_t b, uint32_t o) { return iType(41, b, t, o); }
constexpr uint32_t lq(uint32_t t, uint32_t b, uint32_t o) { return iType(30, b, t, o); }
constexpr uint32_t sq(uint32_t t, uint32_t b, uint32_t o) { return iType(31, b, t, o); }
constexpr uint32_t ldl(uint32_t t, uint32_t b, uint32_t o) { return iType(26, b, t, o); }
constexpr uint32_t ldr(uint32_t t, uint32_t b, uint32_t o) { return iType(27, b, t, o); }
constexpr uint32_t lwl(uint32_t t, uint32_t b, uint32_t o) { return iType(34, b, t, o); }
constexpr uint32_t swr(uint32_t t, uint32_t b, uint32_t o) { return iType(46, b, t, o); }
constexpr uint32_t lwc1(uint32_t t, uint32_t b, uint32_t o) { return iType(49, b, t, o); }
constexpr uint32_t swc1(uint32_t t, uint32_t b, uint32_t o) { return iType(57, b, t, o); }
constexpr uint32_t lqc2(uint32_t t, uint32_t b, uint32_t o) { return iType(54, b, t, o); }
constexpr uint32_t sqc2(uint32_t t, uint32_t b, uint32_t o) { return iType(62, b, t, o); }
// Operands come in assembler order, destination first: por(4, 5, 6) is r4 = r5 | r6 over 128 bits.
// The test programs use it to put full quadwords into registers, while daddu makes 64-bit values.
constexpr uint32_t por(uint32_t d, uint32_t s, uint32_t t) { return rType(28, s, t, d, 18, 41); }
// The general register comes first and the COP0 register second in both moves, so mtc0(1, 12)
// writes r1 to Status and mfc0(2, 12) reads it back into r2.
constexpr uint32_t mfc0(uint32_t t, uint32_t r) { return rType(16, 0, t, r, 0, 0); }
constexpr uint32_t mtc0(uint32_t t, uint32_t r) { return rType(16, 4, t, r, 0, 0); }
// Bit 0 of kind selects the condition value that takes the branch and bit 1 selects the likely
// form, which skips the delay slot when not taken. The offset counts words from the delay slot.
constexpr uint32_t bc0(uint32_t kind, int32_t o) { return iType(16, 8, kind, uint32_t(o)); }

// Builds the start state shared by the tests here. The seeded registers are overwritten where a
// case depends on them: r20 points at RAM, r21 at the device page, and the float and vector
// registers get known contents.
StartState program(std::vector<uint32_t> words)
{
    StartState s = seededProgram(std::move(words), 15);
    // The cast through int32_t sign-extends the address to 64 bits, the form LUI would leave in a
    // register. An address with bit 31 set would otherwise start as a value no 32-bit guest
    // operation produces.
    s.gpr[20].SD[0] = int32_t(kDataBase);
    s.gpr[21].SD[0] = int32_t(kDevicePage);
    // Each float register differs in its low bits, f1 being 0x3f800001 and f2 0x3f800002, so a
    // load or store that picks the wrong register shows up. They all remain ordinary numbers just
    // above 1.0.
    for (uint32_t f = 0; f < 32; ++f)
        s.fpr[f] = 0x3f800000 + f;
    s.seedVf = true;
    return s;
}

// One guest program and the label that appears in the failure output. The code holds only the
// instructions under test; program() supplies the registers.
struct Case {
    const char* name;
    std::vector<uint32_t> code;
};

// Returns an empty string on a match, otherwise a description of the first mismatch. The
// recompiled run has to come second: tests that look at recBlocksEE, memRam or cpuRegs afterwards
// rely on them being what the recompiler left.
std::string compare(const StartState& s)
{
    const RunResult a = runInterpreted(s);
    const RunResult b = runRecompiled(s);
    // A run that stopped on a guest fault still serves as a reference, since the misaligned
    // constant address case is meant to end that way. Only a run with neither an end nor a fault
    // is rejected, because two equally stuck runs would compare equal.
    if (!a.finished && a.fault.empty())
        return "the interpreted run did not reach the end";
    std::string d = firstDifference(a, b);
    // A nonzero depth means a handler call saved SIMD registers and did not release the entry. It
    // is looked at only when the results agree, so it doesn't hide a real difference.
    if (d.empty() && vtlbSimdSaveDepth() != 0)
        d = "handler-call save stack not empty";
    return d;
}

// Mismatches are reported with EXPECT, so one failing case does not keep the later ones from
// running, and callers get to restore the global settings they changed.
void expectAllMatch(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compare(program(c.code)), "") << c.name;
    }
}

// The host code of the block at pc after a recompiled run.
std::vector<uint8_t> blockCode(uint32_t pc)
{
    // The lookup accepts a pc anywhere inside a block. With no such block the result is empty, and
    // a later search for a pattern in it simply fails.
    const RecBlockInfo* b = recBlocksEE.blockContaining(pc);
    if (b == nullptr)
        return {};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(b->hostCode));
    return { p, p + b->hostSize };
}

// Plain byte search at every offset, with no regard to instruction boundaries. Patterns should
// therefore include a full address or immediate, as a bare opcode could match in the middle of
// another instruction.
bool contains(const std::vector<uint8_t>& code, const std::vector<uint8_t>& pattern)
{
    if (code.size() < pattern.size())
        return false;
    for (size_t i = 0; i + pattern.size() <= code.size(); ++i)
        if (std::memcmp(&code[i], pattern.data(), pattern.size()) == 0)
            return true;
    return false;
}

// Gives the byte order x86 uses for immediates and addresses: 0x12340000 becomes 00 00 34 12.
std::vector<uint8_t> le32(uint32_t v)
{
    return { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) };
}

// The first vector is taken by value, so appending to it leaves the caller's copy alone and calls
// can be nested to build longer patterns.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Device accesses and loads at every width, dynamic bases (r20 RAM, r21 the device).
const std::vector<Case> kWidthCases = {
    { "loads of every width from RAM and the device",
        { lb(1, 20, 3), lbu(2, 20, 5), lh(3, 20, 6), lhu(4, 20, 10), lw(5, 20, 12), lwu(6, 20, 16),
            ld(7, 20, 24), lq(8, 20, 32), lb(9, 21, 3), lbu(10, 21, 5), lh(11, 21, 6), lhu(12, 21, 10),
            lw(13, 21, 12), lwu(14, 21, 16), ld(15, 21, 24), lq(16, 21, 32) } },
    { "stores of every width to RAM and the device",
        { sb(1, 20, 3), sh(2, 20, 6), sw(3, 20, 12), sd(4, 20, 24), sq(5, 20, 48), sb(6, 21, 3), sh(7, 21, 6),
            sw(8, 21, 12), sd(9, 21, 24), sq(10, 21, 48), ld(11, 20, 0), lq(12, 20, 48) } },
    { "LQ and SQ at base + 0x1F",
        { lq(1, 20, 0x1f), sq(1, 20, 0x3f), lq(2, 21, 0x1f), sq(2, 21, 0x5f), lq(3, 20, 0x30) } },
    { "loads into r0 still access",
        { lw(0, 21, 4), lb(0, 21, 1), lhu(0, 21, 2), ld(0, 21, 8), lq(0, 21, 16), ld(0, 20, 8), lq(0, 20, 16) } },
    { "LWC1 and SWC1", { lwc1(1, 20, 8), swc1(1, 20, 0x20), lwc1(2, 21, 4), swc1(2, 21, 8), swc1(3, 20, 0x2c) } },
    { "misaligned COP1 accesses are skipped", { lwc1(1, 20, 2), swc1(1, 20, 0x21), lwc1(4, 21, 6) } },
    { "LQC2 and SQC2 misaligned",
        { lqc2(1, 20, 4), sqc2(1, 20, 0x24), lqc2(2, 21, 0x0c), sqc2(2, 21, 0x14), sqc2(1, 20, 0x47),
            lqc2(0, 20, 0x09), lw(3, 20, 0x24), ld(4, 20, 0x28) } },
    { "the merge forms", { ldl(1, 20, 7), ldr(1, 20, 0), lwl(2, 20, 5), swr(2, 20, 9), ldl(3, 21, 3) } },
    // On the top page a handler target plus the offset carries past 2^32.
    { "a byte load from the top of the address space", { lui(1, 0xffff), ori(1, 1, 0xffff), lb(2, 1, 0) } },
    { "a load into its own base register", { lw(20, 20, 4), lw(21, 21, 8), ld(22, 22, 0) } },
    { "loads and stores in delay slots",
        { beq(0, 0, 1), lw(1, 21, 8), addiu(2, 0, 2), bne(0, 0, 1), sd(1, 21, 16), addiu(3, 0, 3),
            beql(0, 0, 1), lq(4, 21, 32), addiu(5, 0, 5) } },
};

} // namespace

// Checks the layout that generated code depends on when it jumps to a stub by number: equal
// spacing, a common beginning, a fixed ending and padding, plus the page protection.
TEST(RecMemory, TheStubPageHoldsTenStubsAndIsNotWritable)
{
    machineSetup();
    ASSERT_NE(vtlbStubBuffer, nullptr);
    const uint8_t head[] = { 0x0f, 0xb6, 0xc0, 0x81, 0xe9, 0x00, 0x00, 0x00, 0x80, 0x29, 0xc1 };
    for (uint32_t slot = 0; slot < 10; ++slot) {
        const uint8_t* stub = vtlbStubBuffer + slot * kVtlbStubSpacing;
        EXPECT_EQ(std::memcmp(stub, head, sizeof(head)), 0) << "stub " << slot;
        // The code ends in JMP EBX; JMP EDX, then INT3 to the next stub.
        int end = 63;
        // Walks back over the padding to the last code byte. That byte is the second one of JMP
        // EDX, so end - 3 and end - 2 are the two bytes of JMP EBX before it.
        while (end > 0 && stub[end] == 0xcc)
            --end;
        EXPECT_EQ(stub[end - 3], 0xff);
        EXPECT_EQ(stub[end - 2], 0xe3);
        EXPECT_EQ(stub[end], 0xe2);
        // At least one padding byte must remain in the slot. A stub that filled its slot
        // completely would leave no sign that it had not run on into the next.
        EXPECT_LT(end, 63);
    }
    // The rest of the page must be INT3 too, so a jump to a stub number out of range traps at
    // once. ASSERT stops at the first wrong byte instead of reporting thousands.
    for (uint32_t i = 10 * kVtlbStubSpacing; i < 4096; ++i)
        ASSERT_EQ(vtlbStubBuffer[i], 0xcc) << "offset " << i;
#ifdef _WIN32
    MEMORY_BASIC_INFORMATION info {};
    ASSERT_NE(VirtualQuery(vtlbStubBuffer, &info, sizeof(info)), 0u);
    EXPECT_EQ(info.Protect, DWORD(PAGE_EXECUTE_READ));
#else
    // Linux has no direct query for a page's protection, so the test finds the mapping that
    // contains the stub page in the process map and reads its permission letters.
    FILE* maps = std::fopen("/proc/self/maps", "r");
    ASSERT_NE(maps, nullptr);
    char line[512];
    std::string perms;
    const uintptr_t at = uintptr_t(vtlbStubBuffer);
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long lo = 0, hi = 0;
        char p[8] = {};
        // The end address of a mapping is exclusive, hence the strict comparison. The width of 7
        // in the format leaves room for the terminating zero in p.
        if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, p) == 3 && at >= lo && at < hi)
            perms = p;
    }
    std::fclose(maps);
    // The fourth letter only tells private from shared mappings and is left out. If no mapping
    // matched, perms is empty and the comparison fails as it should.
    EXPECT_EQ(perms.substr(0, 3), "r-x");
#endif
}

TEST(RecMemory, AccessesOfEveryWidthMatchTheInterpreter)
{
    expectAllMatch(kWidthCases);
}

namespace {

// Every operand prefers MMX: the forms that copy a value known to be sign-extended take
// that shortcut.
void preferMmx(EeInstInfo* records, int count)
{
    // The XMM preference has to be cleared as well as the MMX one set, in each operand and in the
    // instruction's own flags; the remaining bits keep what the analysis found.
    for (int k = 0; k < count; ++k) {
        for (uint8_t& b : records[k].gpr)
            b = uint8_t((b & ~kInstPrefXmm) | kInstPrefMmx);
        records[k].info = uint8_t((records[k].info & ~kInstInfoXmm) | kInstInfoMmx);
    }
}

} // namespace

// A loaded value's sign-extension mark decides whether ADDU rd, rt, r0 copies 64 bits.
TEST(RecMemory, LoadsRecordWhetherTheirResultIsSignExtended)
{
    // The hook is a global that the recompiler consults while compiling, so it must be set before
    // the runs and cleared at the end, or later tests would compile with the MMX preference too.
    recAnalysisHook = preferMmx;
    // LWU of 0x80000000 gives 0x0000000080000000, and ADDU with r0 must turn that into
    // 0xffffffff80000000. If the load were wrongly marked as sign-extended, ADDU would copy 64
    // bits and keep the upper half zero. After LW the same copy is correct.
    expectAllMatch({
        { "LW and LWU of 0x80000000, then ADDU on the LWU result",
            { lui(1, 0x8000), sw(1, 20, 0x40), lwu(2, 20, 0x40), addu(3, 2, 0), lw(4, 20, 0x40), addu(5, 4, 0),
                daddu(6, 2, 0) } },
        { "LDL over a sign-extended word clears its mark",
            { lw(1, 20, 0x10), ldl(1, 20, 0x1f), addu(2, 1, 0), daddu(3, 1, 0) } },
        { "LBU and LHU results are sign-extended words", { lbu(1, 20, 3), addu(2, 1, 0), lhu(3, 21, 2), addu(4, 3, 0) } },
    });
    recAnalysisHook = nullptr;
}

// LUI makes constants: the same programs with constant bases.
TEST(RecMemory, ConstantBaseAccessesMatchTheInterpreter)
{
    cachetx::TranslatorScope scope(true);
    // LUI sets only the upper half of the address, so these programs work only while both bases
    // have zero low 16 bits. The offsets in the accesses supply the rest.
    const uint32_t dataHi = kDataBase >> 16, devHi = kDevicePage >> 16;
    // Quadword accesses ignore the low four address bits, so LQ at offset 0x3f reads from 0x30;
    // with a constant base that masking happens at compile time. The store list also includes r1,
    // itself a constant from LUI, to cover a constant address with constant data.
    expectAllMatch({
        { "constant-base loads of every width",
            { lui(20, dataHi), lui(21, devHi), lb(1, 20, 3), lbu(2, 20, 5), lh(3, 20, 6), lhu(4, 20, 10),
                lw(5, 20, 12), lwu(6, 20, 16), ld(7, 20, 24), lq(8, 20, 0x3f), lb(9, 21, 3), lbu(10, 21, 5),
                lh(11, 21, 6), lhu(12, 21, 10), lw(13, 21, 12), lwu(14, 21, 16), ld(15, 21, 24), lq(16, 21, 0x1f) } },
        { "constant-base stores of every width",
            { lui(20, dataHi), lui(21, devHi), lui(1, 0x1234), sb(1, 20, 3), sh(2, 20, 6), sw(1, 20, 12),
                sd(4, 20, 24), sq(5, 20, 0x3f), sb(6, 21, 3), sh(1, 21, 6), sw(8, 21, 12), sd(1, 21, 24),
                sq(10, 21, 0x5f), ld(11, 20, 0), lq(12, 20, 48) } },
        { "constant-base loads into r0 and coprocessor forms",
            { lui(21, devHi), lui(20, dataHi), lw(0, 21, 4), ld(0, 21, 8), lq(0, 21, 16), lwc1(1, 21, 4),
                swc1(1, 20, 0x10), lqc2(2, 20, 4), sqc2(2, 21, 0x14) } },
        { "misaligned constant addresses raise the address error", { lui(20, dataHi), lw(1, 20, 2) } },
        { "a constant base at a physical address of 0", { lui(1, 0x8000), lw(2, 1, 0), sw(2, 1, 8) } },
    });
}

TEST(RecMemory, KeptAndCachedValuesAcrossAccesses)
{
    // Runs the width cases again with guest values kept in host registers between instructions,
    // then adds programs in which a cached value has to outlive an access.
    cachetx::TranslatorScope scope;
    expectAllMatch(kWidthCases);
    // In the second case POR leaves 128 bits of r1 in an XMM register and LD replaces only the
    // lower 64. The POR after it reads the whole register, so losing the upper half in the
    // write-back or reload would show.
    expectAllMatch({
        { "cached values across device accesses",
            { daddu(1, 2, 3), por(4, 5, 6), ori(7, 0, 0x77), lw(8, 21, 4), daddu(9, 1, 1), por(10, 4, 4),
                sd(1, 21, 8), sq(4, 21, 16), ld(1, 21, 24), lq(4, 21, 32), daddu(11, 1, 7), por(12, 4, 4) } },
        { "a load into a register cached dirty in XMM keeps bits 64-127",
            { por(1, 2, 3), ld(1, 20, 8), por(4, 1, 1), por(5, 6, 7), lw(5, 21, 4), por(8, 5, 5) } },
        { "a load into its base register cached in MMX", { daddu(20, 20, 0), lw(20, 20, 4), daddu(2, 20, 20) } },

    });
}

// With every XMM register holding a guest value the 16-byte copy borrows xmm0 and gives it
// back; the copy takes unaligned addresses.
TEST(RecMemory, AQuadwordCopyWithEveryXmmRegisterTakenBorrowsXmm0)
{
    machineSetup();
    xmmCacheReset();
    // Marks the eight registers as holding guest r1 to r8. These entries are made up, which is why
    // the cache is reset right after emission, before anything could try to write them back.
    for (int x = 0; x < 8; ++x)
        xmmCache[x] = { 1, uint8_t(1 + x), kXmmGpr, kModeRead, 1, 0, 0 }; // needed: not evictable
    uint8_t* page = static_cast<uint8_t*>(hostPagesMap(nullptr, 4096));
    ASSERT_NE(page, nullptr);
    // The emitter has one global output position. It is saved here and restored after the RET, so
    // the scratch code does not disturb the recompiler's own.
    uint8_t* const saved = emitGetOutPtr();
    emitSetOutPtr(page);
    vtlbEmitCopy128(2, 1); // [EDX] = [ECX]
    emitRET();
    emitSetOutPtr(saved);
    xmmCacheReset();
    // The page is filled while writable and only then made read-only and executable, so emission
    // has to be finished before this call.
    hostPagesAccess(page, 4096, kPagesReadOnly, true);
    EXPECT_EQ(page[0], 0x0f);
    EXPECT_EQ(page[1], 0x29); // MOVAPS [stash], xmm0 first
    // Both copies start at element 1, four bytes past a 16-byte boundary, so an aligned 16-byte
    // move on either operand would fault.
    alignas(16) uint32_t src[5] = { 0, 0x11111111, 0x22222222, 0x33333333, 0x44444444 };
    alignas(16) uint32_t dst[5] = {};
    alignas(16) const uint32_t sentinel[4] = { 0xa5a5a5a5, 0x5a5a5a5a, 0xc3c3c3c3, 0x3c3c3c3c };
    alignas(16) uint32_t after[4] = {};
    // Loading xmm0, the call and reading xmm0 back sit in one asm statement so the C++ compiler
    // cannot use xmm0 in between. ECX and EDX carry the source and destination, matching register
    // numbers 1 and 2 given to vtlbEmitCopy128.
    asm volatile("movups %[s], %%xmm0\n\tcall *%[f]\n\tmovups %%xmm0, %[a]"
                 : [a] "=m"(after)
                 : [s] "m"(sentinel), [f] "a"(page), "c"(src + 1), "d"(dst + 1)
                 : "xmm0", "memory");
    EXPECT_EQ(std::memcmp(dst + 1, src + 1, 16), 0);
    EXPECT_EQ(std::memcmp(after, sentinel, 16), 0);
    hostPagesAccess(page, 4096, kPagesReadWrite, false);
    hostPagesUnmap(page, 4096);
}

// A read of INTC_STAT at a constant address is one move from the hardware page unless the
// slow setting asks for the handler.
namespace {

// Counts handler calls. The handler returns the same word as the hardware page, so the loaded
// value alone could not tell which path was taken.
int intcReads;
uint32_t intcRead32(uint32_t a)
{
    ++intcReads;
    uint32_t v;
    std::memcpy(&v, memHw + (a & 0xffff), 4);
    return v;
}

} // namespace

TEST(RecMemory, IntcStatAtAConstantAddressReadsTheHardwarePage)
{
    cachetx::TranslatorScope scope(true);
    machineSetup();
    const uint8_t saved = emuSettings.INTCSTATSlow;
    const uint32_t image = 0x5a5;
    for (const uint8_t slow : { uint8_t(0), uint8_t(1) }) {
        SCOPED_TRACE(int(slow));
        emuSettings.INTCSTATSlow = slow;
        // The offset 0xf000 is negative, so the address is 0xb0010000 - 0x1000 = 0xb000f000, which
        // is mapped below to physical 0x1000f000. The ADDU then uses the loaded value, giving 2 *
        // 0x5a5 = 0xb4a.
        StartState s = program({ lui(1, 0xb001), lw(2, 1, 0xf000), addu(3, 2, 2) });
        // The page is mapped again after each run's set-up, as machineSetup rebuilds the map.
        std::memcpy(memHw + 0xf000, &image, 4);
        loadStart(s);
        // The ten slots are reads of 8, 16, 32, 64 and 128 bits, then writes in the same order.
        // Only the 32-bit read is filled in, as the program makes no other access to this page.
        const int id = vtlbAddHandlerSet(nullptr, nullptr, intcRead32, nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr);
        vtlbMapHandlerRange(id, 0x1000f000 & ~0xfffu, 0x1000);
        vtlbMapVirtToPhys(0xb000f000, 0x1000f000, 0x1000);
        useBackEnd(true, true);
        intcReads = 0;
        // The slice limit turns a program that never reaches the stop address into a failed
        // expectation instead of a hang. Each slice gets a new event time 64 cycles ahead.
        for (int i = 0; i < 100 && cpuRegs.pc != s.stopPc; ++i) {
            eeNextCheckCycle = cpuRegs.cycle + 64;
            eeRecRunSlice();
        }
        EXPECT_EQ(cpuRegs.pc, s.stopPc);
        EXPECT_EQ(cpuRegs.GPR[2].UD[0], image);
        EXPECT_EQ(cpuRegs.GPR[3].UD[0], 2 * image);
        // A1 followed by a 32-bit address is the short form of a load into EAX. It must be in the
        // block when the slow setting is off and absent when it is on.
        const std::vector<uint8_t> direct = concat({ 0xa1 }, le32(uint32_t(uintptr_t(memHw + 0xf000))));
        EXPECT_EQ(contains(blockCode(kCodeBase), direct), slow == 0);
        EXPECT_EQ(intcReads, slow == 0 ? 0 : 1);
    }
    emuSettings.INTCSTATSlow = saved;
}

TEST(RecMemory, ConstantStoresAndLoadsCompileToDirectMoves)
{
    cachetx::TranslatorScope scope(true);
    // LUI of 0x0018 gives 0x00180000, the value of kDataBase, so r1 is known at compile time and
    // the host address can be written into the code. r20 holds the same address but only as a
    // run-time value, so the last load takes the dynamic path.
    const StartState s = program({ lui(1, 0x0018), lui(2, 0x1234), sw(2, 1, 0x10), lw(3, 1, 0x20), ld(0, 20, 8) });
    EXPECT_EQ(compare(s), "");
    const uint32_t host = uint32_t(uintptr_t(memRam)) + kDataBase;
    const std::vector<uint8_t> code = blockCode(kCodeBase);
    // SW: MOV EDX, imm32; MOV [host], EDX. LW: MOV EAX, [host] (8B 05).
    EXPECT_TRUE(contains(code, concat(concat({ 0xba }, le32(0x12340000)), concat({ 0x89, 0x15 }, le32(host + 0x10)))));
    // The displacement is the host address of the guest word, proving that the address lookup was
    // done while compiling.
    EXPECT_TRUE(contains(code, concat({ 0x8b, 0x05 }, le32(host + 0x20))));
    // LD into r0 wrote the sink.
    uint64_t expect;
    std::memcpy(&expect, memRam + kDataBase + 8, 8);
    // The load has to be carried out even though its target is r0, so its data goes to a dummy
    // location; r0 itself must still read as zero.
    EXPECT_EQ(recDummyQword.d[0], expect);
    EXPECT_EQ(cpuRegs.GPR[0].UD[0], 0u);
}

// A constant address on an unmapped page is looked up when it runs: a TLB write may map the
// page after the block was compiled.
TEST(RecMemory, AConstantAddressOnAnUnmappedPageSeesALaterMapping)
{
    // The address 0x60000010 is constant, so the compiler could settle the lookup early. The first
    // run must raise the miss and a second run of the same block must succeed.
    cachetx::TranslatorScope scope(true);
    const StartState s = program({ lui(1, 0x6000), lw(2, 1, 0x10), sw(2, 1, 0x20), lbu(3, 1, 0x11) });
    loadStart(s);
    useBackEnd(true, true);
    bool missed = false;
    try {
        eeNextCheckCycle = cpuRegs.cycle + 64;
        eeRecRunSlice();
    } catch (const R5900Exception::TLBMiss&) {
        missed = true;
    }
    EXPECT_TRUE(missed);
    ASSERT_NE(recBlocksEE.blockContaining(kCodeBase), nullptr);
    // The block stays compiled; the page now maps RAM.
    vtlbMapVirtToPhys(0x60000000, kDataBase, 0x1000);
    // The miss left the first run as a host exception, so pc is set back by hand to enter the same
    // block from its start.
    cpuRegs.pc = kCodeBase;
    for (int i = 0; i < 100 && cpuRegs.pc != s.stopPc; ++i) {
        eeNextCheckCycle = cpuRegs.cycle + 64;
        eeRecRunSlice();
    }
    ASSERT_EQ(cpuRegs.pc, s.stopPc);
    uint32_t word;
    std::memcpy(&word, memRam + kDataBase + 0x10, 4);
    // LW sign-extends the word to 64 bits, which the chain of casts reproduces. LBU at offset 0x11
    // reads the second byte of the word at 0x10, hence the shift by 8 below.
    EXPECT_EQ(cpuRegs.GPR[2].UD[0], uint64_t(int64_t(int32_t(word))));
    EXPECT_EQ(std::memcmp(memRam + kDataBase + 0x20, &word, 4), 0);
    EXPECT_EQ(cpuRegs.GPR[3].UD[0], uint64_t((word >> 8) & 0xff));
}

// A handler that fills every MMX and XMM register and the x87 stack with garbage: guest
// values cached there across the access must survive.
namespace {

constexpr uint32_t kClobberPage = 0x70001000;
constexpr uint32_t kClobberPhys = 0x17001000;

// EMMS has to come between the MMX loads and the x87 instructions, because MMX use marks the whole
// x87 stack as occupied. The two constants are then added and popped, leaving the stack empty. The
// result depends on the address, so a wrong address also shows.
uint32_t clobberRead32(uint32_t a)
{
    alignas(16) static const uint32_t junk[4] = { 0xdeadbeef, 0x8badf00d, 0xfeedface, 0x0badc0de };
    asm volatile("movaps %0, %%xmm0\n\tmovaps %0, %%xmm1\n\tmovaps %0, %%xmm2\n\tmovaps %0, %%xmm3\n\t"
                 "movaps %0, %%xmm4\n\tmovaps %0, %%xmm5\n\tmovaps %0, %%xmm6\n\tmovaps %0, %%xmm7\n\t"
                 "movq %0, %%mm0\n\tmovq %0, %%mm1\n\tmovq %0, %%mm2\n\tmovq %0, %%mm3\n\t"
                 "movq %0, %%mm4\n\tmovq %0, %%mm5\n\tmovq %0, %%mm6\n\tmovq %0, %%mm7\n\temms\n\t"
                 "fld1\n\tfldpi\n\tfaddp\n\tfstp %%st(0)"
                 :
                 : "m"(junk)
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "mm0", "mm1", "mm2", "mm3",
                 "mm4", "mm5", "mm6", "mm7", "st", "memory");
    return a * 3;
}
void clobberWrite64(uint32_t a, const uint64_t*)
{
    clobberRead32(a);
}

// The device that raises the guest's TLB miss for 16-bit reads, as an unserved width of a
// device window does.
uint16_t missRead16(uint32_t a)
{
    // The miss is raised from inside the handler, which may still return normally. The value
    // 0x7777 is there to be noticed: it must not turn up in the target register of the load.
    cpuTlbMissLoad(a, cpuRegs.branchPending);
    return 0x7777;
}
void missWrite32(uint32_t a, uint32_t)
{
    cpuTlbMissStore(a, cpuRegs.branchPending);
}
// A register write that lets the COP0 timer interrupt through, which is taken at once.
void timerWrite16(uint32_t, uint16_t)
{
    // Enabling the interrupt from within a store handler means guest control flow changes in the
    // middle of a block, and the rest of that block must not run.
    cop0SetStatus(kStatusIE | kStatusEIE | kStatusIM7);
}

void mapTestDevices()
{
    // After the run's set-up, which rebuilds the map and the handler table.
    int clobber = vtlbAddHandlerSet(nullptr, nullptr, clobberRead32, nullptr, nullptr, nullptr, nullptr, nullptr,
        clobberWrite64, nullptr);
    // The first page serves the clobbering handlers and the next one, at 0x70002000, those that
    // raise exceptions. withVectors() puts the two addresses into r22 and r23.
    vtlbMapHandlerRange(clobber, kClobberPhys, 0x1000);
    vtlbMapVirtToPhys(kClobberPage, kClobberPhys, 0x1000);
    int miss = vtlbAddHandlerSet(nullptr, missRead16, nullptr, nullptr, nullptr, nullptr, timerWrite16,
        missWrite32, nullptr, nullptr);
    vtlbMapHandlerRange(miss, kClobberPhys + 0x1000, 0x1000);
    vtlbMapVirtToPhys(kClobberPage + 0x1000, kClobberPhys + 0x1000, 0x1000);
}

// Runs with the test devices mapped after the run's own set-up.
RunResult runWithDevices(const StartState& s, bool recompiled)
{
    // The order matters: loadStart() rebuilds the memory map, so the devices can only be mapped
    // after it, and the back end is chosen once the map is complete.
    loadStart(s);
    mapTestDevices();
    useBackEnd(recompiled, true);
    RunResult r;
    try {
        runSlicesToStop(s, recompiled, 1000);
    } catch (const R5900Exception::BaseExcept& ex) {
        r = capture();
        noteFault(r, ex);
        return r;
    }
    r = capture();
    r.finished = cpuRegs.pc == s.stopPc;
    return r;
}

// Stricter than compare(): the interpreted run must reach the stop address. These programs take
// their guest exceptions through the vectors, so an exception that escapes to the host counts as a
// failure.
std::string compareWithDevices(const StartState& s)
{
    const RunResult a = runWithDevices(s, false);
    const RunResult b = runWithDevices(s, true);
    if (!a.finished) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "the interpreted run did not reach the end (pc %08x) %s", a.pc, a.fault.c_str());
        return buf;
    }
    std::string d = firstDifference(a, b);
    if (d.empty() && vtlbSimdSaveDepth() != 0)
        d = "handler-call save stack not empty";
    return d;
}

// The TLB miss, general and interrupt vectors jump to the stop loop.
StartState withVectors(StartState s)
{
    // A zero Status selects the vectors in RAM and leaves the exception level clear, so a TLB miss
    // goes to 0x80000000 and other exceptions to 0x80000180. Interrupts start out disabled.
    s.status = 0;
    const uint32_t stop = s.stopPc;
    // LUI and ORI build the full stop address in r26. ORI zero-extends its immediate, so the upper
    // half needs no correction when bit 15 of the address is set. Both back ends overwrite r26
    // alike, so it does not disturb the comparison.
    const uint32_t words[] = { lui(26, stop >> 16), ori(26, 26, stop & 0xffff), jr(26), NOP };
    for (const uint32_t vector : { 0x80000000u, 0x80000180u, 0x80000200u })
        for (uint32_t w = 0; w < 4; ++w)
            s.data.push_back({ vector + 4 * w, words[w] });
    s.gpr[22].SD[0] = int32_t(kClobberPage);
    s.gpr[23].SD[0] = int32_t(kClobberPage + 0x1000);
    return s;
}

} // namespace

TEST(RecMemory, AHandlerClobberingTheSimdRegistersLeavesCachedValues)
{
    cachetx::TranslatorScope scope;
    // Each program computes values, makes an access whose handler destroys the host registers,
    // then uses those values again. A register that was neither written back nor saved around the
    // call gives a wrong sum or OR afterwards.
    const std::vector<Case> cases = {
        { "values in MMX and XMM across a clobbering read",
            { daddu(1, 2, 3), daddu(4, 5, 6), por(7, 8, 9), por(10, 11, 12), lw(13, 22, 4), daddu(14, 1, 4),
                por(15, 7, 10), lw(16, 22, 8), daddu(17, 14, 1), por(18, 15, 7) } },
        { "a clobbering 64-bit write with cached values",
            { daddu(1, 2, 3), por(4, 5, 6), sd(1, 22, 8), daddu(7, 1, 1), por(8, 4, 4) } },
        { "a clobbering read in a delay slot",
            { daddu(1, 2, 3), por(4, 5, 6), beq(0, 0, 1), lw(7, 22, 12), daddu(8, 1, 1), por(9, 4, 4) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compareWithDevices(withVectors(program(c.code))), "") << c.name;
    }
}

// A handler that raises the guest's TLB miss itself: EPC, Cause, BadVAddr and pc as the
// interpreter has them, no register written, and the block left at the vector with every
// earlier result stored.
TEST(RecMemory, AGuestExceptionRaisedByAHandlerKeepsTheInterpretersState)
{
    for (const bool cached : { false, true }) {
        SCOPED_TRACE(cached);
        // The scope lives in an optional so that its argument can vary with the loop, and it ends
        // with each pass before the next one sets up its own translators.
        std::optional<cachetx::TranslatorScope> scope;
        scope.emplace(!cached);
        // The ADDIU after each faulting access is the witness: if the block ran on past the
        // exception, r9 would hold 9. In the delay slot cases EPC must name the branch rather than
        // the access, and Cause must carry the delay slot flag.
        const std::vector<Case> cases = {
            { "an unserved width mid-block",
                { ori(1, 0, 0x1111), daddu(2, 3, 4), por(5, 6, 7), lh(8, 23, 2), addiu(9, 0, 9), addiu(8, 8, 1) } },
            { "into the base register", { lh(23, 23, 6), addiu(9, 23, 1) } },
            { "into a register cached dirty in MMX", { daddu(8, 3, 4), lh(8, 23, 2), addiu(9, 0, 9) } },
            { "into a register cached dirty in XMM", { por(8, 3, 4), ld(8, 23, 8), addiu(9, 0, 9) } },
            { "an unserved width in a delay slot",
                { ori(1, 0, 0x2222), daddu(2, 3, 4), bne(2, 0, 1), lh(8, 23, 2), addiu(9, 0, 9), addiu(10, 0, 10) } },
            { "a store in a not-taken slot", { bne(0, 0, 1), sw(1, 23, 4), addiu(9, 0, 9) } },
            { "a store in a likely slot", { beql(0, 0, 1), sw(1, 23, 4), addiu(9, 0, 9), addiu(10, 0, 10) } },
            { "a store that lets an interrupt through", { daddu(2, 3, 4), sh(1, 23, 4), addiu(9, 0, 9), daddu(5, 2, 2) } },
            { "a store in a delay slot that lets an interrupt through",
                { daddu(2, 3, 4), bne(2, 0, 1), sh(1, 23, 4), addiu(9, 0, 9), addiu(10, 0, 10) } },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(compareWithDevices(withVectors(program(c.code))), "") << c.name;
        }
    }
}

// Stores into compiled code: the host page fault unprotects the page and drops its blocks,
// the store lands, cached values survive, and the changed code runs on the next entry.
TEST(RecMemory, StoresIntoCompiledCodeRunTheNewCodeNext)
{
    constexpr uint32_t kOther = kCodeBase + 0x1000;
    for (const bool constant : { false, true }) {
        SCOPED_TRACE(constant);
        cachetx::TranslatorScope scope;
        // The BNE is word 14 and its delay slot word 15, so an offset of -14 leads back to word 1,
        // the JAL. Adding or removing an instruction in the loop means changing this number.
        const int32_t back = -14;
        // Offset 12 from r10 is word 3 of this program and offset 0x1000 is the first word of the
        // routine at kOther. Both ways of setting r10 give kCodeBase; they differ in whether the
        // compiler knows the store address.
        StartState s = program({
            ori(30, 0, 2),
            jal(kOther), // 1: loop head
            NOP,
            addiu(14, 14, 1), // 3: replaced by the store below
            lw(7, 20, 0),
            lw(13, 20, 4),
            daddu(1, 2, 3),
            por(4, 5, 6),
            constant ? lui(10, 0x0010) : daddu(10, 29, 0),
            sw(7, 10, 0x1000), // into the other block's page
            sw(13, 10, 12), // into this block's page
            daddu(11, 1, 1),
            por(12, 4, 4),
            daddiu(30, 30, 0xffff),
            bne(30, 0, back),
            NOP,
        });
        s.gpr[29].SD[0] = int32_t(kCodeBase);
        // The replacement instructions are kept as data. The first pass adds 1 and then stores
        // them, the second adds 0x100, which makes the total of 0x101 checked below for r9 and
        // r14.
        s.data.push_back({ kDataBase, addiu(9, 9, 0x100) });
        s.data.push_back({ kDataBase + 4, addiu(14, 14, 0x100) });
        s.data.push_back({ kOther, addiu(9, 9, 1) });
        s.data.push_back({ kOther + 4, jr(31) });
        s.data.push_back({ kOther + 8, NOP });
        const RunResult a = runInterpreted(s);
        const RunResult b = runRecompiled(s);
        EXPECT_TRUE(a.finished);
        EXPECT_EQ(firstDifference(a, b), "");
        // The first pass ran the old words, the second the new ones.
        EXPECT_EQ(b.gpr[9].UL[0] - s.gpr[9].UL[0], 0x101u);
        EXPECT_EQ(b.gpr[14].UL[0] - s.gpr[14].UL[0], 0x101u);
        // Both pages were written while protected.
        EXPECT_EQ(mmapPageState(kOther), 1);
        EXPECT_EQ(mmapPageState(kCodeBase), 1);
    }
}

// COP0 moves, the BC0 condition and the SA moves.
TEST(RecCop0, CountAdvancesAtLeastOnePerRead)
{
    // Register 9 is Count. The third read discards its value into r0 but must still advance the
    // counter, so r3 ends 2 above r2 while r2 is only 1 above r1.
    StartState s = program({ mfc0(1, 9), mfc0(2, 9), mfc0(0, 9), mfc0(3, 9) });
    const RunResult b = runRecompiled(s);
    ASSERT_TRUE(b.finished);
    EXPECT_EQ(b.gpr[2].UL[0] - b.gpr[1].UL[0], 1u);
    EXPECT_EQ(b.gpr[3].UL[0] - b.gpr[2].UL[0], 2u);
}

TEST(RecCop0, MovesMatchTheInterpreter)
{
    cachetx::TranslatorScope scope;
    const std::vector<Case> cases = {
        { "Status reads masked", { lui(1, 0xffff), ori(1, 1, 0xffff), mtc0(1, 12), mfc0(2, 12), addu(3, 2, 0) } },
        { "MTC0 Status from a dirty MMX value and a constant",
            { daddu(1, 2, 3), ori(4, 0, 0x33), mtc0(1, 12), mfc0(5, 12), mtc0(4, 12), mfc0(6, 12), daddu(7, 4, 1) } },
        { "MTC0 and MFC0 of other registers",
            { lui(1, 0x8765), ori(1, 1, 0x4321), mtc0(1, 14), mfc0(2, 14), mtc0(1, 11), mfc0(3, 11), mtc0(0, 4),
                mfc0(4, 4), mfc0(5, 15) } },
        { "PCCR and the counters", { ori(1, 0, 0), mtc0(1, 25), mfc0(2, 25) } },
        { "SA moves",
            { addiu(1, 0, 5), iType(1, 1, 24, 3), special(0, 0, 2, 0, 40), iType(1, 1, 25, 3), special(0, 0, 3, 0, 40),
                special(1, 0, 0, 0, 41), special(0, 0, 4, 0, 40), daddu(5, 6, 7), iType(1, 5, 24, 0x1234),
                special(0, 0, 8, 0, 40), special(5, 0, 0, 0, 41), special(0, 0, 9, 0, 40) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compare(program(c.code)), "") << c.name;
    }
    // MTSAB 5,3 gives 6, MTSAH 5,3 gives 12.
    for (const bool folded : { false, true }) {
        // The value 5 in r1 comes either from ORI, which the compiler can fold, or from r2 at run
        // time, so both code paths for the SA moves are covered.
        const std::vector<uint32_t> prefix = folded ? std::vector<uint32_t> { ori(1, 0, 5) }
                                                    : std::vector<uint32_t> { daddu(1, 2, 0) };
        StartState s = program({ prefix[0], iType(1, 1, 24, 3), special(0, 0, 2, 0, 40), iType(1, 1, 25, 3) });
        s.gpr[2].UD[0] = 5;
        const RunResult b = runRecompiled(s);
        // MTSAB combines the operands with XOR, 5 ^ 3 = 6, and the move into r2 picks that up
        // before MTSAH replaces it. MTSAH counts halfwords, so the same 6 becomes 12 bytes.
        EXPECT_EQ(b.gpr[2].UD[0], 6u) << folded;
        EXPECT_EQ(b.sa, 12u) << folded;
    }
}

// Count starts at Compare: an MTC0 that enables the timer interrupt takes it at once.
TEST(RecCop0, AnMtc0StatusThatLetsTheTimerInterruptThroughEntersItsVector)
{
    cachetx::TranslatorScope scope;
    // LUI 1 and ORI 0x8001 make 0x18001, which sets IE (bit 0), the timer's mask bit IM7 (bit 15)
    // and EIE (bit 16). The ADDIU into r5 must not run before the interrupt is taken.
    const std::vector<Case> cases = {
        { "in a block",
            { daddu(1, 2, 3), lui(4, 1), ori(4, 4, 0x8001), mtc0(4, 12), addiu(5, 0, 5), daddu(6, 1, 1) } },
        { "in a delay slot",
            { lui(4, 1), ori(4, 4, 0x8001), daddu(1, 2, 3), bne(1, 0, 1), mtc0(4, 12), addiu(5, 0, 5),
                addiu(6, 0, 6) } },
        { "from a register", { daddu(4, 20, 0), lui(7, 1), ori(7, 7, 0x8001), daddu(4, 7, 0), mtc0(4, 12), addiu(5, 0, 5) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StartState s = withVectors(program(c.code));
        const RunResult a = runInterpreted(s);
        const RunResult b = runRecompiled(s);
        EXPECT_TRUE(a.finished) << c.name;
        // A nonzero EPC shows that the interrupt was really taken. Without this check both back
        // ends could ignore it and still agree.
        EXPECT_NE(a.cp0[cop0EPC], 0u) << c.name;
        EXPECT_EQ(firstDifference(a, b), "") << c.name;
    }
}

TEST(RecCop0, TheFourBc0FormsOnTheDmaCondition)
{
    const struct {
        uint32_t pcr, stat;
    } conditions[] = { { 0x3ff, 0x3ff }, { 0x3ff, 0x1ff }, { 0x001, 0x001 }, { 0x000, 0x000 }, { 0x402, 0x400 } };
    for (const auto& c : conditions)
        for (uint32_t kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(kind);
            // The two words are written directly into the hardware page before the runs, because
            // the branch condition is worked out from them. They are cleared at the end so that
            // later tests do not inherit a condition.
            std::memcpy(memHw + 0xe020, &c.pcr, 4);
            std::memcpy(memHw + 0xe010, &c.stat, 4);
            const StartState s
                = program({ addiu(1, 0, 1), bc0(kind, 2), addiu(2, 0, 2), addiu(3, 0, 3), addiu(4, 0, 4), addiu(5, 5, 5) });
            const RunResult a = runInterpreted(s);
            const RunResult b = runRecompiled(s);
            EXPECT_EQ(firstDifference(a, b), "") << c.pcr << " " << c.stat;
            // The condition holds when each of the ten channels selected in pcr has its bit set in
            // stat. With pcr 0 nothing is selected and it is true. With 0x402 and 0x400 bit 10 is
            // ignored, channel 1 is selected but not set, and it is false.
            const bool cond = ((~c.pcr | c.stat) & 0x3ff) == 0x3ff;
            const bool taken = (kind & 1) != 0 ? cond : !cond;
            EXPECT_EQ(b.gpr[3].UD[0] == 3, !taken);
        }
    const uint32_t zero = 0;
    std::memcpy(memHw + 0xe020, &zero, 4);
    std::memcpy(memHw + 0xe010, &zero, 4);
}

TEST(RecCop0, SystemCallsMidBlockWithCachedValues)
{
    cachetx::TranslatorScope scope;
    // Both instructions enter the general exception vector, which leads to the stop loop. Values
    // still held in MMX or XMM must be written back before that, and the ADDIU after the call must
    // leave no trace.
    const std::vector<Case> cases = {
        { "SYSCALL after cached values", { daddu(1, 2, 3), por(4, 5, 6), ori(7, 0, 7), syscall(), addiu(8, 0, 8) } },
        { "BREAK after cached values", { daddu(1, 2, 3), ori(7, 0, 7), special(0, 0, 0, 0, 13), addiu(8, 0, 8) } },
        { "SYSCALL in a delay slot", { daddu(1, 2, 3), bne(1, 0, 1), syscall(), addiu(8, 0, 8), addiu(9, 0, 9) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartState s = withVectors(program(c.code));
        const RunResult a = runInterpreted(s);
        const RunResult b = runRecompiled(s);
        EXPECT_TRUE(a.finished) << c.name;
        EXPECT_EQ(firstDifference(a, b), "") << c.name;
    }
}

// Seeded streams of loads and stores: plain, with LUI folding the bases into constants, and
// with values cached in MMX and XMM across the accesses.
TEST(RecMemory, RandomAccessStreamsMatch)
{
    // Mode 0 runs without a translator scope, mode 1 passes true for constant folding and mode 2
    // passes false for register caching. The optional ends with each pass, so the modes do not
    // mix.
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        std::optional<cachetx::TranslatorScope> scope;
        if (mode != 0)
            scope.emplace(mode == 1);
        int failures = 0;
        // Each mode covers seeds 11000 to 11099 but stops after three failures, as one fault in
        // the compiler tends to break many streams. The message gives mode and seed, enough to
        // rebuild the same program.
        for (uint32_t seed = 11000; seed < 11100 && failures < 3; ++seed) {
            ProgramGen gen(seed, GenClass::Access);
            const std::string diff = compare(gen.build(48));
            if (!diff.empty()) {
                ++failures;
                ADD_FAILURE() << "mode " << mode << " seed " << seed << ": " << diff;
            }
        }
    }
}
