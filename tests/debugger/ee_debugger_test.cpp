// The local debugger's workings on a booted machine: the code lists, the run commands and
// their breakpoint test, the dump files byte for byte, the register texts and the memory
// view's lines, with the guest faults of unmapped and device pages contained.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debugger/ee_debugger.h"
#include "debugger/ee_disasm.h"
#include "debugger/iop_disasm.h"
#include "ee/boot_machine.h"
#include "ee/opcodes.h"
#include "ee/syscall.h"
#include "ee/vtlb.h"
#include "foundation/format.h"
#include "foundation/trace.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "vu/vumicro.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kNop = 0;
constexpr uint32_t kAddiuV0 = 0x24420001; // addiu v0, v0, 1
constexpr uint32_t kJrRa = 0x03E00008;
// The offset counts words from the delay slot, so 0xFFFF, which is -1, gives at + 4 - 4: the
// branch's own address. In kBeqAhead the offset 3 gives at + 4 + 12.
constexpr uint32_t kLoopSelf = 0x1000FFFF; // beq zero, zero, .
constexpr uint32_t kBeqAhead = 0x10000003; // beq zero, zero, . + 16
constexpr uint32_t kUnmapped = 0x50000000; // kuseg, no TLB entry after the boot
constexpr uint32_t kDevicePage = 0x10000000; // the EE timers' registers

// Opcode 3 sits above a 26-bit word index: jal(0x00100100) is 0x0C040040. The top four address
// bits do not fit in the word, so the target has to lie in the same 256 MB region as the call.
uint32_t jal(uint32_t target)
{
    return (3u << 26) | ((target >> 2) & 0x3FFFFFF);
}

std::string readText(const fs::path& path)
{
    // Binary mode keeps line ends and zero bytes as they were written, which the byte-for-byte
    // comparisons need.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives a test a cold-reset machine on which ExecuteBios has run, and a default debugger state.
// The member pc keeps the guest address reached at that point; tests place their code there and
// measure moves of cpuRegs.pc from it.
class EeDebugger : public BootMachine {
protected:
    void SetUp() override
    {
        BootMachine::SetUp();
        coldReset();
        ExecuteBios();
        eeDebugger = EeDebuggerState{};
        // Taken after ExecuteBios, so that it matches the address from which a test's first
        // listing or run starts.
        pc = cpuRegs.pc;
        file = fs::temp_directory_path() / ("kovra_eedbg_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".txt");
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing out of TearDown. A test
        // that never called written() has no file to remove.
        std::error_code ignored;
        fs::remove(file, ignored);
    }
    void code(uint32_t at, std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            vtlbWrite32(at, w);
            at += 4;
        }
        // The loop has moved `at` past the last word, so the start is computed back: five words at
        // pc leave pc + 20, less 20. The second argument counts words, not bytes. Without this
        // call the cpu could go on using what it holds for the old words.
        eeActiveCpu->invalidateRange(at - 4 * uint32_t(words.size()), uint32_t(words.size()));
    }
    // The file is closed before it is read back, since buffered output may not have reached it
    // earlier. Opening with "wb" empties it, so one test can call this repeatedly without seeing
    // the previous dump.
    template <typename F>
    std::string written(F&& f)
    {
        FILE* out = std::fopen(file.string().c_str(), "wb");
        f(out);
        std::fclose(out);
        return readText(file);
    }
    uint32_t pc = 0;
    fs::path file;
};

// The words load v1 with 0x3C and later with 0x85, each time just before a syscall. Nothing is
// executed here, so the list has to find the call number in the preceding word: 0x3C is printed by
// its entry in biosCallNames, 0x85 as a bare number.
TEST_F(EeDebugger, EeListFromThePcAndScrolled)
{
    code(pc, {kAddiuV0, 0x2403003C, 0x0000000C, 0x24030085, 0x0000000C});
    std::vector<std::string> lines = dbgEeListLines();
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(eeDebugger.eeTop, pc);
    std::string want;
    for (uint32_t i = 0; i < 29; ++i) {
        if (i == 2 || i == 4)
            continue;
        eeDisassemble(want, vtlbRead32(pc + 4 * i), pc + 4 * i);
        EXPECT_EQ(lines[i], want) << i;
    }
    char syscallLine[64];
    std::snprintf(syscallLine, sizeof syscallLine, "%08X:\tsyscall\t%s", pc + 8, biosCallNames[0x3C]);
    EXPECT_EQ(lines[2], syscallLine);
    std::snprintf(syscallLine, sizeof syscallLine, "%08X:\tsyscall\t0x85", pc + 16);
    EXPECT_EQ(lines[4], syscallLine);

    // With eeTop set, the list starts there although cpuRegs.pc has not moved.
    eeDebugger.eeTop += 4; // one line down
    lines = dbgEeListLines();
    eeDisassemble(want, vtlbRead32(pc + 4), pc + 4);
    EXPECT_EQ(lines[0], want);

    // Physical addresses that no memory backs.
    eeDebugger.eeTop = 0x0A000000;
    lines = dbgEeListLines();
    EXPECT_EQ(lines[0], "0a000000 00000000: NULL MEMORY");
    // The last of 29 lines lies 28 words below the top: 28 * 4 = 0x70.
    EXPECT_EQ(lines[28], "0a000070 00000000: NULL MEMORY");
}

TEST_F(EeDebugger, IopListIsElevenPlainLines)
{
    const std::vector<std::string> lines = dbgIopListLines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(eeDebugger.iopTop, iopCpuState.pc);
    // Eleven lines, so the last word is 10 * 4 bytes past the pc.
    const uint32_t last = iopCpuState.pc + 40;
    EXPECT_EQ(lines[10], iopDisassemblePlain(iopBusRead32(last), last));
}

// A type 2 entry compares the cycle counter with a margin of 10 on both sides, ends included: for
// 1000 it hits from 990 to 1010. The loop runs five cycles past each end to catch a window that is
// too wide.
TEST_F(EeDebugger, CountBreakpointWindow)
{
    eeDebugger.breakpoints[1] = {2, 1000};
    for (uint32_t cycle = 985; cycle <= 1015; ++cycle) {
        cpuRegs.cycle = cycle;
        EXPECT_EQ(dbgBreakpointHit(), cycle >= 990 && cycle <= 1010 ? 1 : 0) << cycle;
    }
    // Slot 1 is emptied so that a hit can come from slot 0 alone. Type 1 compares the address with
    // cpuRegs.pc, and type 0 disables the slot even though its address still matches.
    eeDebugger.breakpoints[1] = {};
    eeDebugger.breakpoints[0] = {1, pc};
    EXPECT_EQ(dbgBreakpointHit(), 1);
    eeDebugger.breakpoints[0].type = 0;
    EXPECT_EQ(dbgBreakpointHit(), 0);
}

// The run goes from pc to pc + 4 and pc + 8, meets the breakpoint there and takes one further
// step, ending at pc + 12. That last step is what lets a repeated Go move on from a breakpoint
// instead of sticking to it.
TEST_F(EeDebugger, GoStopsOneStepAfterTheBreakpoint)
{
    code(pc, {kAddiuV0, kAddiuV0, kAddiuV0, kAddiuV0, kLoopSelf, kNop});
    eeDebugger.breakpoints[0] = {1, pc + 8};
    EXPECT_TRUE(dbgGo(nullptr));
    EXPECT_EQ(cpuRegs.pc, pc + 12); // the instruction at the breakpoint ran
    EXPECT_EQ(eeDebugger.running, 0);
    EXPECT_EQ(eeDebugger.eeTop, 0u);
    // At the breakpoint already: a single step.
    cpuRegs.pc = pc + 8;
    EXPECT_TRUE(dbgGo(nullptr));
    EXPECT_EQ(cpuRegs.pc, pc + 12);
}

// "Break" during a run in an endless loop: the pump sees it between steps.
void pressBreak()
{
    eeDebugger.breakFlag = 1;
}

TEST_F(EeDebugger, BreakEndsAGoInAnEndlessLoop)
{
    code(pc, {kLoopSelf, kNop});
    EXPECT_TRUE(dbgGo(pressBreak));
    EXPECT_EQ(eeDebugger.breakFlag, 0);
    // The loop consists of the branch and its delay slot, so these two addresses are the possible
    // stops; which one it is depends on where the cpu ends a step.
    EXPECT_TRUE(cpuRegs.pc == pc || cpuRegs.pc == pc + 4) << std::hex << cpuRegs.pc;
}

// For a call, the run continues until control is back behind the delay slot, at pc + 8. The two
// additions in the subroutine show up in v0, which proves that the call was executed and not
// skipped.
TEST_F(EeDebugger, RunOverCallsAndOtherWords)
{
    const uint32_t sub = pc + 0x100;
    code(sub, {kAddiuV0, kAddiuV0, kJrRa, kNop});
    code(pc, {jal(sub), kNop, kNop, kBeqAhead, kNop});
    const uint32_t v0 = cpuRegs.GPR[2].UL[0];
    EXPECT_TRUE(dbgRunOver(nullptr));
    EXPECT_EQ(cpuRegs.pc, pc + 8);
    EXPECT_EQ(cpuRegs.GPR[2].UL[0], v0 + 2);
    // BEQ: what one step gives.
    cpuRegs.pc = pc + 12;
    // The expected pc is taken from a real step, so the check holds whether a step stops in the
    // delay slot or at the branch target. The branch compares zero with zero, so running it twice
    // from the same pc gives the same result.
    eeActiveCpu->stepOnce();
    const uint32_t stepped = cpuRegs.pc;
    cpuRegs.pc = pc + 12;
    EXPECT_TRUE(dbgRunOver(nullptr));
    EXPECT_EQ(cpuRegs.pc, stepped);
    // An unreadable pc is stepped: its fault ends the run and is reported.
    cpuRegs.pc = kUnmapped;
    EXPECT_FALSE(dbgRunOver(nullptr));
    EXPECT_FALSE(eeDebugger.fault.empty());
    EXPECT_EQ(eeDebugger.running, 0);
}

// The breakpoint at pc + 4 lies between start and cursor. With false the run passes it and reaches
// the cursor; with true it stops early, under the same one-more-step rule as dbgGo.
TEST_F(EeDebugger, RunToCursorAndStepToCursor)
{
    code(pc, {kAddiuV0, kAddiuV0, kAddiuV0, kAddiuV0, kAddiuV0});
    eeDebugger.breakpoints[0] = {1, pc + 4};
    EXPECT_TRUE(dbgRunToCursor(pc + 12, false, nullptr));
    EXPECT_EQ(cpuRegs.pc, pc + 12); // breakpoints are not tested
    cpuRegs.pc = pc;
    EXPECT_TRUE(dbgRunToCursor(pc + 12, true, nullptr));
    EXPECT_EQ(cpuRegs.pc, pc + 8); // hit at pc + 4, one more step
}

TEST_F(EeDebugger, SkipJumpAndLog)
{
    dbgSkip();
    EXPECT_EQ(cpuRegs.pc, pc + 4);
    // The address is first aligned down to a word, giving 0x00100000, then 0x38 is subtracted.
    // That is 14 lines of 4 bytes, which puts the target in the middle of the 29-line list.
    dbgJumpTo("00100003");
    EXPECT_EQ(eeDebugger.eeTop, 0xFFFC8u);
    dbgJumpTo("123456789"); // eight characters at most
    EXPECT_EQ(eeDebugger.eeTop, 0x12345678u - 0x38);

    const uint32_t saved = DevLogFlags;
    // Bit 31 is the switch: when set it is cleared and the other bits stay. When it is clear it
    // gets set if the whole value is 0; other flags without it, such as 0x00000004, are left
    // alone.
    const struct {
        uint32_t before, after;
    } cases[] = {{0x80000001, 0x00000001}, {0, 0x80000000}, {0x80000000, 0}, {0x00000004, 0x00000004}};
    for (const auto& c : cases) {
        DevLogFlags = c.before;
        dbgToggleLog();
        EXPECT_EQ(DevLogFlags, c.after) << std::hex << c.before;
    }
    // DevLogFlags is global and outlives the test, so the value from before the cases is put back.
    DevLogFlags = saved;
}

// The two blanks after the title are part of the expected bytes. The IOP dump's first title has
// one blank, so the texts cannot be shared.
std::string eeHeader()
{
    return "----------------------------------\nEE DISASM TEXT DOCUMENT BY KOVRA  \n"
           "----------------------------------\n";
}

std::string eeTrailer()
{
    return "\n\n\n----------------------------------\nEE REGISTER DISASM TEXT DOCUMENT BY KOVRA  \n"
           "----------------------------------\n";
}

TEST_F(EeDebugger, EeCodeDumpFiles)
{
    code(pc, {kAddiuV0, jal(pc + 0x100)});
    // The register listing is produced on its own first, to serve as the expected tail of the code
    // dumps. This works as long as the test changes no guest register between the two.
    FILE* probe = std::tmpfile();
    dbgWriteEeRegisters(probe);
    std::fseek(probe, 0, SEEK_END);
    std::string listing(size_t(std::ftell(probe)), '\0');
    std::rewind(probe);
    ASSERT_EQ(std::fread(listing.data(), 1, listing.size(), probe), listing.size());
    std::fclose(probe);

    // Gives the text without address prefix. The record's routine reads the word from cpuRegs.code
    // and the address from disasmPc, so both are set first; the code word is put back so that
    // building the expectation does not alter cpuRegs.
    auto instr = [](uint32_t word, uint32_t at) {
        disasmPc = at;
        const uint32_t saved = cpuRegs.code;
        cpuRegs.code = word;
        std::string t;
        eeOpcodeLookup()->disassemble(t);
        cpuRegs.code = saved;
        return t;
    };
    char line[160];
    std::string want = eeHeader();
    std::snprintf(line, sizeof line, "%08X %08X: %s\n", pc, kAddiuV0, instr(kAddiuV0, pc).c_str());
    want += line;
    std::snprintf(line, sizeof line, "%08X %08X: %s\n", pc + 4, jal(pc + 0x100), instr(jal(pc + 0x100), pc + 4).c_str());
    want += line;
    // The end's low bits are cleared: pc + 7 ends at pc + 4, inclusive.
    EXPECT_EQ(written([&](FILE* f) { dbgDumpEeCode(f, pc, pc + 7); }), want + eeTrailer() + listing);

    // A hit breakpoint marks every line; start above end writes no line.
    eeDebugger.breakpoints[0] = {1, cpuRegs.pc};
    EXPECT_NE(written([&](FILE* f) { dbgDumpEeCode(f, pc, pc); }).find(": *addiu"), std::string::npos);
    EXPECT_EQ(written([&](FILE* f) { dbgDumpEeCode(f, pc + 8, pc); }), eeHeader() + eeTrailer() + listing);

    // Unmapped words as the list's line; the top of the address space ends the dump.
    const std::string unmapped = written([&](FILE* f) { dbgDumpEeCode(f, kUnmapped, kUnmapped + 4); });
    EXPECT_NE(unmapped.find("50000000 00000000: NULL MEMORY\n50000004 00000000: NULL MEMORY\n"), std::string::npos);
    // The address after 0xFFFFFFFC wraps to 0, which is again below the end, so a plain "while at
    // <= end" would never finish. Four lines are expected, for F0, F4, F8 and FC.
    const std::string top = written([&](FILE* f) { dbgDumpEeCode(f, 0xFFFFFFF0, 0xFFFFFFFC); });
    const std::string lines = top.substr(eeHeader().size(), top.find(eeTrailer()) - eeHeader().size());
    ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
    // Both spellings are accepted because unreadable words are listed with lower-case addresses
    // and readable ones with upper-case addresses; the test does not depend on which applies here.
    EXPECT_EQ(lines.rfind("fffffff0 ", 0) == 0 || lines.rfind("FFFFFFF0 ", 0) == 0, true) << lines;
    EXPECT_TRUE(lines.find("fffffffc ") != std::string::npos || lines.find("FFFFFFFC ") != std::string::npos);
}

TEST_F(EeDebugger, IopCodeDumpDropsTheAddressPrefix)
{
    const uint32_t at = iopCpuState.pc;
    const std::string dump = written([&](FILE* f) { dbgDumpIopCode(f, at, at); });
    const uint32_t word = iopBusRead32(at);
    std::string text = iopDisassemblePlain(word, at);
    // The plain line begins with its own address and a tab. The dump prints address and word
    // itself, so the expected text starts behind the tab.
    text = text.substr(text.find('\t') + 1);
    char line[160];
    std::snprintf(line, sizeof line, "%08X %08X: %s\n", at, word, text.c_str());
    EXPECT_EQ(dump.rfind("----------------------------------\nIOP DISASM TEXT DOCUMENT BY KOVRA \n"
                         "----------------------------------\n",
                  0),
        0u);
    EXPECT_NE(dump.find(std::string(line) + "\n\n\n----------------------------------\n"
                                            "IOP REGISTER DISASM TEXT DOCUMENT BY KOVRA  \n"),
        std::string::npos)
        << dump;
    EXPECT_NE(dump.find("GPR Register 1: 0\n"), std::string::npos);
}

TEST_F(EeDebugger, RegisterTextsAndListings)
{
    // Four different words show the order: the text runs from UL[3] down to UL[0], highest word
    // first.
    cpuRegs.GPR[1].UL[3] = 1;
    cpuRegs.GPR[1].UL[2] = 2;
    cpuRegs.GPR[1].UL[1] = 3;
    cpuRegs.GPR[1].UL[0] = 4;
    cpuRegs.GPR[0] = Gpr128{};
    const std::vector<std::string> ee = regTextsEe();
    ASSERT_EQ(ee.size(), 35u);
    EXPECT_EQ(ee[1], "0x00000001_00000002_00000003_00000004");
    EXPECT_EQ(ee[32], strFromFormat("%x", cpuRegs.pc));
    const std::string listing = written([](FILE* f) { dbgWriteEeRegisters(f); });
    // The listing numbers registers from 1 while regTextsEe counts from 0, so GPR[1] appears as
    // register 2 and the cleared GPR[0] as register 1.
    EXPECT_EQ(listing.rfind("GPR Register 1: 0_0_0_0\nGPR Register 2: 1_2_3_4\n", 0), 0u) << listing;
    EXPECT_NE(listing.find(strFromFormat("PC Register : 0x%x\nGPR Register HI: ", cpuRegs.pc)), std::string::npos);
    EXPECT_NE(listing.find("COP0 Register 32: 0x"), std::string::npos);

    vu0State.vf[5].f[0] = 1;
    vu0State.vf[5].f[1] = 2;
    vu0State.vf[5].f[2] = 3;
    vu0State.vf[5].f[3] = 4;
    // Components are printed from f[3] down to f[0], as with the general registers.
    EXPECT_EQ(regTextsVuFloat(vu0State)[5], "4.000000_3.000000_2.000000_1.000000");
    vu0State.vi[3].u = 0xBEEF;
    const std::vector<std::string> vi = regTextsVuInt(vu0State);
    ASSERT_EQ(vi.size(), 33u);
    EXPECT_EQ(vi[3], "beef");
    iopCpuState.GPR[4] = 0x1234;
    const std::vector<std::string> iop = regTextsIop();
    ASSERT_EQ(iop.size(), 35u);
    EXPECT_EQ(iop[4], "0x00001234");
    EXPECT_EQ(iop[32], strFromFormat("%x", iopCpuState.pc));
    EXPECT_EQ(regTextsCop0().size(), 32u);
    EXPECT_EQ(regTextsCop1().size(), 35u);
}

TEST_F(EeDebugger, MemoryViewLines)
{
    const uint32_t at = 0x00180000;
    for (uint32_t i = 0; i < 16; ++i)
        vtlbWrite8(at + i, uint8_t(i == 0 ? 0x7F : i == 1 ? 0x80 : i == 2 ? 0x1F : i == 3 ? 0x20 : 'A' + i));
    // The text column shows 0x20 to 0x7F as they are and replaces 0x80 and 0x1F with blanks. The
    // remaining bytes are 'A' + 4 to 'A' + 15, thus E to P.
    EXPECT_EQ(memViewLine(at), "00180000:  7F 80 1F 20 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  \x7F   EFGHIJKLMNOP");
    // An unmapped page appears as zeros with a blank text column, a device page as question marks,
    // so the two can be told apart in the view.
    EXPECT_EQ(memViewLine(kUnmapped), "50000000:  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00                  ");
    EXPECT_EQ(memViewLine(kDevicePage), "10000000:  ?? ?? ?? ?? ?? ?? ?? ??  ?? ?? ?? ?? ?? ?? ?? ??                  ");
}

TEST_F(EeDebugger, PatchAndRawDump)
{
    const uint32_t at = 0x00180000;
    EXPECT_TRUE(memViewPatch(at, 0x11223344));
    EXPECT_EQ(vtlbRead32(at), 0x11223344u);
    EXPECT_FALSE(memViewPatch(at + 2, 0)); // misaligned
    EXPECT_FALSE(memViewPatch(kUnmapped, 0));
    EXPECT_EQ(vtlbRead32(at), 0x11223344u);

    // Starts at a value that the calls should not return, so the 0 below has to come from
    // memDumpRaw.
    uint32_t unreadable = 99;
    EXPECT_EQ(written([&](FILE* f) { unreadable = memDumpRaw(f, at, at); }), "");
    EXPECT_EQ(unreadable, 0u);
    // The end is exclusive here, unlike in the code dumps: at to at + 4 gives four bytes, lowest
    // address first, hence 44 33 22 11.
    EXPECT_EQ(written([&](FILE* f) { unreadable = memDumpRaw(f, at, at + 4); }), std::string("\x44\x33\x22\x11", 4));
    // Unreadable bytes are written as zeros so that file offsets still match addresses, and the
    // return value counts them: 8 for two words.
    EXPECT_EQ(written([&](FILE* f) { unreadable = memDumpRaw(f, kUnmapped, kUnmapped + 8); }), std::string(8, '\0'));
    EXPECT_EQ(unreadable, 8u);
    EXPECT_EQ(written([&](FILE* f) { memDumpRaw(f, at + 8, at); }), "");
}

} // namespace
