// The generated dispatcher, exit stub, key compare and block head as GNU objdump reads
// them, with the instance's addresses filled in.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/simdstate.h"
#include "microvu/microvu_internal.h"
#include "mvu_machine.h"

using namespace vuenc;

namespace {

// objdump's reading of the bytes at vma: one "mnemonic operands" line per instruction,
// blanks collapsed; empty when objdump cannot be run.
std::vector<std::string> disassemble(const uint8_t* code, size_t size, std::vector<uint32_t>* addresses = nullptr)
{
    // Stays empty on Windows, where the fixture then skips its tests.
    std::vector<std::string> out;
#ifdef _WIN32
    (void)code;
    (void)size;
    (void)addresses;
#else
    const auto path = std::filesystem::temp_directory_path() / ("kovra_mvu_" + std::to_string(KOVRA_TEST_PID) + ".bin");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before objdump opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(code), std::streamsize(size));
    char cmd[512];
    // Raw bytes carry no header, so the architecture is given by hand. The adjusted vma makes
    // relative calls and jumps print absolute targets that can be compared with hex() of a
    // pointer, and -w keeps a long instruction on one line.
    std::snprintf(cmd, sizeof cmd, "objdump -D -w -b binary -m i386 --adjust-vma=0x%x %s 2>/dev/null",
        unsigned(reinterpret_cast<uintptr_t>(code)), path.string().c_str());
    FILE* pipe = popen(cmd, "r");
    if (pipe == nullptr)
        return out;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // "  addr:\tbytes\tmnemonic operands"
        const char* tab1 = std::strchr(line, '\t');
        // Only instruction lines have a colon right before their first tab; objdump's heading
        // lines are dropped here.
        if (tab1 == nullptr || tab1 == line || tab1[-1] != ':')
            continue;
        const char* tab2 = std::strchr(tab1 + 1, '\t');
        if (tab2 == nullptr)
            continue;
        // Pushed only for lines that also reach out, so an address and its text share an index.
        // strtoul skips the leading blanks and stops at the colon.
        if (addresses != nullptr)
            addresses->push_back(uint32_t(std::strtoul(line, nullptr, 16)));
        std::string text;
        for (const char* p = tab2 + 1; *p != '\0' && *p != '\n'; ++p) {
            if (*p == ' ' && (text.empty() || text.back() == ' '))
                continue;
            text += *p;
        }
        // objdump can pad a mnemonic that has no operands; without this trim "ret" would not match
        // the whole-line compares.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out.push_back(text);
    }
    pclose(pipe);
    std::filesystem::remove(path);
#endif
    return out;
}

// Lower-case digits without leading zeros, as objdump prints addresses.
std::string hex(const void* p)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", unsigned(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

class MvuListing : public MvuMachine {
protected:
    void SetUp() override
    {
        MvuMachine::SetUp();
        // Probes with a single RET byte. The base SetUp has already run, because googletest calls
        // TearDown for a skipped test too.
        if (disassemble(reinterpret_cast<const uint8_t*>("\xc3"), 1).empty())
            GTEST_SKIP() << "objdump cannot be run here";
    }
    // Keeps the lines through the first one equal to last. Callers disassemble a fixed window that
    // can run past the code, and this drops the excess. With no match all lines stay, so the
    // caller's comparison or bounds check has to catch it.
    static std::vector<std::string> upTo(std::vector<std::string> lines, const std::string& last)
    {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == last) {
                lines.resize(i + 1);
                break;
            }
        return lines;
    }
    static std::string vi(int vu, int n) { return hex(&unit(vu).vi[n]); }
};

TEST_F(MvuListing, TheDispatcherBuildsTheEnvironmentAndTheExitStubRestoresIt)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        MicroVuInstance& m = mvu(vu);
        const void* enter = vu == 0 ? reinterpret_cast<const void*>(&microVUEnterProgramVU0)
                                    : reinterpret_cast<const void*>(&microVUEnterProgramVU1);
        const void* clean = vu == 0 ? reinterpret_cast<const void*>(&microVUCleanUpVU0)
                                    : reinterpret_cast<const void*>(&microVUCleanUpVU1);
        // The entry function leaves the code address in EAX, which nothing below overwrites before
        // the final jump. The status word is spread out by three shifts and masks: bits 6-7 go to
        // 3-4, 0-1 to 11-12, 2-5 to 16-19 and 8-11 to 22-25, so 0x041 becomes 0x808 and 0xfff
        // becomes 0x3cf1818. EBX, EBP, ESI and EDI all start with that value. The last shufps puts
        // VI22 in lanes 0 and 1 of XMM7 and VI23 in lanes 2 and 3.
        const std::vector<std::string> dispatcher = {
            "call " + hex(enter),
            "push %ebx",
            "push %ebp",
            "push %esi",
            "push %edi",
            "ldmxcsr " + hex(&activeVuMxcsr),
            "mov $" + vi(vu, 9) + ",%edx",
            "mov " + vi(vu, 16) + ",%ebx",
            "mov %ebx,%ebp",
            "shr $0x3,%ebp",
            "and $0x18,%ebp",
            "mov %ebx,%esi",
            "shl $0xb,%esi",
            "and $0x1800,%esi",
            "or %esi,%ebp",
            "shl $0xe,%ebx",
            "and $0x3cf0000,%ebx",
            "or %ebx,%ebp",
            "mov %ebp,%ebx",
            "mov %ebp,%esi",
            "mov %ebp,%edi",
            "movaps " + vi(vu, 17) + ",%xmm0",
            "shufps $0x0,%xmm0,%xmm0",
            "movaps %xmm0," + hex(m.macFlag),
            "movaps " + vi(vu, 18) + ",%xmm0",
            "shufps $0x0,%xmm0,%xmm0",
            "movaps %xmm0," + hex(m.clipFlag),
            "movaps " + vi(vu, 23) + ",%xmm0",
            "movaps " + vi(vu, 22) + ",%xmm7",
            "shufps $0x0,%xmm0,%xmm7",
            "jmp *%eax",
        };
        // The exit stub begins where the dispatcher ends, so the size is exact and one extra
        // instruction would fail the comparison.
        EXPECT_EQ(disassemble(m.dispatcher, size_t(m.exitStub - m.dispatcher)), dispatcher);
        // The EE's MXCSR is back before the clean-up function is called, and the pops mirror the
        // dispatcher's pushes in reverse.
        const std::vector<std::string> exitStub = {
            "ldmxcsr " + hex(&activeEeMxcsr),
            "call " + hex(clean),
            "pop %edi",
            "pop %esi",
            "pop %ebp",
            "pop %ebx",
            "ret",
        };
        EXPECT_EQ(upTo(disassemble(m.exitStub, 64), "ret"), exitStub);
        EXPECT_EQ(m.dispatcher, m.cacheBase);
    }
}

TEST_F(MvuListing, TheKeyCompareTestsTheFirst32BytesThenTheRestOf160)
{
    const uint8_t* page = microVUStateComparePage();
    const std::vector<std::string> lines = upTo(disassemble(page, 4096), "ret");
    ASSERT_GT(lines.size(), 8u);
    // Equal words compare to all ones and movmskps gathers one bit per lane, so EAX is 0xf only
    // when all 32 bytes match. A difference in lane 2 alone gives 0xb, which is below 0xf and
    // takes the jl.
    std::vector<std::string> expected = {
        "movaps (%ecx),%xmm0",
        "pcmpeqd (%edx),%xmm0",
        "movaps 0x10(%ecx),%xmm1",
        "pcmpeqd 0x10(%edx),%xmm1",
        "pand %xmm1,%xmm0",
        "movmskps %xmm0,%eax",
        "cmp $0xf,%eax",
    };
    expected.push_back(lines[7]); // the jl, whose target is checked below
    // Four passes cover 0x20 to 0x9f, 32 bytes at a time, with the result of pass i in XMM(2i).
    // The last pass reads 0x80 and 0x90, ending at byte 160.
    for (int i = 0; i < 4; ++i) {
        const std::string a = "%xmm" + std::to_string(i * 2);
        const std::string b = "%xmm" + std::to_string(i * 2 + 1);
        const std::string d = hex(uint32_t(0x20 + i * 0x20));
        const std::string e = hex(uint32_t(0x30 + i * 0x20));
        expected.push_back("movaps " + d + "(%ecx)," + a);
        expected.push_back("pcmpeqd " + d + "(%edx)," + a);
        expected.push_back("movaps " + e + "(%ecx)," + b);
        expected.push_back("pcmpeqd " + e + "(%edx)," + b);
        expected.push_back("pand " + b + "," + a);
    }
    // The four results are folded into XMM0. Overwriting the result of the first 32 bytes loses
    // nothing, since this point is reached only when they matched.
    for (const char* s : {"pand %xmm2,%xmm0", "pand %xmm6,%xmm4", "pand %xmm4,%xmm0", "movmskps %xmm0,%eax", "ret"})
        expected.push_back(s);
    EXPECT_EQ(lines, expected);
    // The short jump lands on the RET.
    const std::vector<std::string> all = disassemble(page, 4096);
    ASSERT_EQ(lines[7].rfind("jl 0x", 0), 0u) << lines[7];
    const uint32_t target = uint32_t(std::stoul(lines[7].substr(3), nullptr, 16));
    // A mismatch in the first 32 bytes therefore returns with its partial mask still in EAX.
    EXPECT_EQ(page[target - uint32_t(reinterpret_cast<uintptr_t>(page))], 0xc3);
}

// The address a "jcc 0x..." line jumps to.
uint32_t jumpTarget(const std::string& line)
{
    // Finds the blank before the address, so "jle 0x1234" yields 0x1234; a line without an address
    // yields 0.
    const size_t at = line.find(" 0x");
    return at == std::string::npos ? 0 : uint32_t(std::stoul(line.substr(at + 1), nullptr, 16));
}

TEST_F(MvuListing, TheBlockHeadTestsTheBudgetAndItsExitKeepsQAndP)
{
    fill(1, {kNopUpper, kNopLower});
    program(unit(1), {{kNopUpper | kE, kNopLower}}, 0x8);
    // The program has to run first: the block looked up below is the one this run compiled at
    // address 0.
    run(1, 0, 1000);
    MicroVuInstance& m = mvu(1);
    const uint8_t* start = m.progs[m.curProg].block[0]->blockList.block->x86Start;
    std::vector<uint32_t> at;
    // The subl takes 7 bytes and a jle at most 6, so 16 bytes hold both; a later instruction may
    // be cut short, and its text is not read.
    const std::vector<std::string> head = disassemble(start, 16, &at);
    ASSERT_GE(head.size(), 2u);
    // Three cycles for three pairs: the NOP at 0, the E-bit pair at 8 and its delay slot. Entered
    // with exactly 3 cycles left, the counter reaches 0 and the jle is taken.
    EXPECT_EQ(head[0], "subl $0x3," + hex(&m.cyclesLeft));
    // A block in budget runs on into its body; the exit lies out of line, after the block's
    // own end.
    ASSERT_EQ(head[1].rfind("jle 0x", 0), 0u) << head[1];
    const uint32_t exitAt = jumpTarget(head[1]);
    const uint8_t* exitCode = reinterpret_cast<const uint8_t*>(uintptr_t(exitAt));
    EXPECT_GT(exitCode, start);
    // A near jmp is five bytes long, so these must decode as one jmp; otherwise the block's end
    // could fall through into the exit.
    const std::vector<std::string> before = disassemble(exitCode - 5, 5);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].rfind("jmp ", 0), 0u) << before[0];
    const std::vector<std::string> lines = upTo(disassemble(exitCode, 256), "jmp " + hex(m.exitStub));
    // XMM7 is saved around the call because the callee may change it, and EDX is loaded with the
    // address of VI09 again for the same reason. Q is stored from lane 0, then the shuffle brings
    // lane 2 down for P.
    const std::vector<std::string> exit = {
        "movaps %xmm7," + hex(m.pqBackup),
        "mov $" + hex(&m) + ",%ecx",
        "call " + hex(reinterpret_cast<const void*>(&microVUWarnInfiniteLoopVU1)),
        "movaps " + hex(m.pqBackup) + ",%xmm7",
        "mov $" + vi(1, 9) + ",%edx",
        "movss %xmm7," + vi(1, kVuRegQ),
        "pshufd $0x2,%xmm7,%xmm7",
        "movss %xmm7," + vi(1, kVuRegP),
    };
    ASSERT_GE(lines.size(), exit.size() + 2);
    // Only this opening and the last two lines are checked; whatever lies between is left open.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + long(exit.size())), exit);
    // TPC is the block's own start, 0, because its body has not run when the budget exit is taken.
    EXPECT_EQ(lines[lines.size() - 2], "movl $0x0," + vi(1, kVuRegTpc));
}

TEST_F(MvuListing, Vu0LeavesOnASpentBudgetOnlyAfterAnMBitOrFarPastIt)
{
    fill(0, {kNopUpper, kNopLower});
    program(unit(0), {{kNopUpper | kE, kNopLower}}, 0x8);
    run(0, 0, 1000);
    MicroVuInstance& m = mvu(0);
    const uint8_t* start = m.progs[m.curProg].block[0]->blockList.block->x86Start;
    std::vector<uint32_t> headAt;
    const std::vector<std::string> head = disassemble(start, 16, &headAt);
    ASSERT_GE(head.size(), 3u);
    EXPECT_EQ(head[0], "subl $0x3," + hex(&m.cyclesLeft));
    ASSERT_EQ(head[1].rfind("jle 0x", 0), 0u) << head[1];
    // Address of the first instruction after the jle, where the block's body begins.
    const uint32_t body = headAt[2];
    const uint8_t* exitCode = reinterpret_cast<const uint8_t*>(uintptr_t(jumpTarget(head[1])));
    std::vector<uint32_t> at;
    const std::vector<std::string> lines = upTo(disassemble(exitCode, 256, &at), "mov $" + vi(0, 9) + ",%edx");
    ASSERT_EQ(lines.size(), 9u);
    ASSERT_GE(at.size(), 10u);
    // The two jumps are copied from the listing and have their targets checked below. The counter
    // is compared with -3328: at -100 the jg returns to the body, while at -3328 or lower the
    // warning is called and VU0 leaves.
    const std::vector<std::string> exit = {
        "testl $0x2," + hex(&unit(0).runFlags),
        lines[1],
        "cmpl $0xfffff300," + hex(&m.cyclesLeft), // -(4096 - 768)
        lines[3],
        "movaps %xmm7," + hex(m.pqBackup),
        "mov $" + hex(&m) + ",%ecx",
        "call " + hex(reinterpret_cast<const void*>(&microVUWarnInfiniteLoopVU0)),
        "movaps " + hex(m.pqBackup) + ",%xmm7",
        "mov $" + vi(0, 9) + ",%edx",
    };
    EXPECT_EQ(lines, exit);
    // After an M bit the exit follows at once; short of the overrun VU0 goes back to the
    // block's body.
    EXPECT_EQ(lines[1], "jne " + hex(at[8]));
    // Taken while the counter is above -3328, so a spent budget alone does not stop VU0.
    EXPECT_EQ(lines[3], "jg " + hex(body));
}

} // namespace
