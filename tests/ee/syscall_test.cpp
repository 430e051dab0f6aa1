#include <gtest/gtest.h>

#include "support/log_capture.h"

#include <cstring>
#include <string>

#include "ee/exceptions.h"
#include "ee/syscall.h"
#include "ee/vtlb.h"
#include "ee_machine.h"
#include "foundation/trace.h"
#include "settings/settings.h"

namespace {

constexpr uint32_t kSyscall = 0x0000000c;
constexpr uint32_t kBreak = 0x0000000d;

class EeSyscall : public ::testing::Test {
protected:
    void SetUp() override
    {
        eeTestReset();
        cpuRegs.CP0[cop0Status] = 0;
    }

    void putText(uint32_t phys, const char* text)
    {
        std::memcpy(testRam() + phys, text, std::strlen(text) + 1);
    }

    // Runs a SYSCALL at 0x00100000 with v1, a0, a1 and returns the console output.
    std::string syscall(uint32_t v1, uint32_t a0, uint32_t a1)
    {
        eeTestLoadWords(0x00100000, {kSyscall});
        cpuRegs.pc = 0x00100000;
        cpuRegs.GPR[3].UD[0] = int64_t(int32_t(v1));
        cpuRegs.GPR[4].UD[0] = a0;
        cpuRegs.GPR[5].UD[0] = a1;
        captureLogBegin();
        eeInterpProvider.stepOnce();
        return captureLogEnd();
    }
};

TEST_F(EeSyscall, SyscallAndBreakEnterTheGuestHandler)
{
    syscall(0x3c, 0, 0);
    EXPECT_EQ(cpuRegs.pc, 0x80000180u);
    EXPECT_EQ(cpuRegs.CP0[cop0EPC], 0x00100000u);
    EXPECT_EQ(cpuRegs.CP0[cop0Cause], 0x20u);
    EXPECT_TRUE(cpuRegs.CP0[cop0Status] & kStatusEXL);

    eeTestReset();
    cpuRegs.CP0[cop0Status] = 0;
    eeTestLoadWords(0x00100000, {kBreak});
    cpuRegs.pc = 0x00100000;
    eeInterpProvider.stepOnce();
    EXPECT_EQ(cpuRegs.CP0[cop0Cause], 0x24u);
    EXPECT_EQ(cpuRegs.CP0[cop0EPC], 0x00100000u);
}

TEST_F(EeSyscall, SyscallInADelaySlotPointsEpcAtTheBranch)
{
    // beq zero, zero, +16 at 0x000ffffc with SYSCALL in its delay slot.
    eeTestLoadWords(0x000ffffc, {0x10000004, kSyscall});
    cpuRegs.pc = 0x000ffffc;
    captureLogBegin();
    eeInterpProvider.runSlice();
    std::string out = captureLogEnd();
    EXPECT_EQ(cpuRegs.pc, 0x80000180u) << "the branch target must be dropped";
    EXPECT_EQ(cpuRegs.CP0[cop0EPC], 0x000ffffcu);
    EXPECT_EQ(cpuRegs.CP0[cop0Cause], 0x80000020u);
    EXPECT_EQ(cpuRegs.branchPending, 0u);
    EXPECT_NE(out.find("branch delay!!"), std::string::npos);
}

TEST_F(EeSyscall, DebugOutputPrintsTheGuestText)
{
    putText(0x50000, "hello from the guest\n");
    vtlbWrite32(0x80050100, 0x00050000);
    std::string out = syscall(0x7c, 0x10, 0x80050100);
    EXPECT_NE(out.find("hello from the guest\n"), std::string::npos) << out;
    EXPECT_EQ(cpuRegs.pc, 0x80000180u);

    // -0x7c selects the same call; the text may cross a page.
    putText(0x50ffa, "across pages");
    vtlbWrite32(0x80050100, 0x80050ffa);
    out = syscall(uint32_t(-0x7c), 0x10, 0x80050100);
    EXPECT_NE(out.find("across pages"), std::string::npos) << out;
}

TEST_F(EeSyscall, DebugOutputRefusesTextOutsideGuestMemory)
{
    struct Case {
        uint32_t pointer;
        const char* warning;
    } cases[] = {
        {0x1fc00000, "runs outside guest memory"},
        {0x01fffff0, "runs outside guest memory"},  // no terminator before the end of RAM
        {0x00060000, "has no terminator within 4096 bytes"},
    };
    std::memset(testRam() + 0x1fffff0, 'A', 16);
    std::memset(testRam() + 0x60000, 'B', 8192);
    for (const Case& c : cases) {
        vtlbWrite32(0x80050100, c.pointer);
        std::string out = syscall(0x7c, 0x10, 0x80050100);
        EXPECT_NE(out.find(c.warning), std::string::npos) << std::hex << c.pointer << ": " << out;
        EXPECT_EQ(out.find("AAAA"), std::string::npos);
        EXPECT_EQ(out.find("BBBB"), std::string::npos);
        EXPECT_EQ(cpuRegs.pc, 0x80000180u);
    }
}

TEST_F(EeSyscall, Deci2OpenAndSend)
{
    // Parameter block at 0x51000: word 1 points at the control block at 0x52000.
    vtlbWrite32(0x80051004, 0x00052000);
    std::string out = syscall(0x7c, 1, 0x80051000);
    EXPECT_EQ(deci2Block, reinterpret_cast<uint32_t*>(testRam() + 0x52000));

    // Control block: length 12 + 5, word 3 set, buffer at 0x53000 (text after a 12-byte header).
    vtlbWrite32(0x80052004, 17);
    vtlbWrite32(0x8005200c, 0x99);
    vtlbWrite32(0x80052010, 0x00053000);
    std::memcpy(testRam() + 0x5300c, "abcdefgh", 8);
    out = syscall(0x7c, 3, 0x80051000);
    EXPECT_NE(out.find("abcde"), std::string::npos) << out;
    EXPECT_EQ(out.find("abcdef"), std::string::npos) << out;
    EXPECT_EQ(vtlbRead32(0x8005200c), 0u);

    // A length of 12 prints nothing and still clears word 3.
    vtlbWrite32(0x80052004, 12);
    vtlbWrite32(0x8005200c, 0x99);
    out = syscall(0x7c, 3, 0x80051000);
    EXPECT_EQ(out.find("abc"), std::string::npos) << out;
    EXPECT_EQ(vtlbRead32(0x8005200c), 0u);

    out = syscall(0x7c, 1, 0x1fc00000);
    EXPECT_NE(out.find("Deci2Call.Open > NULL address ignored."), std::string::npos) << out;
}

TEST_F(EeSyscall, Deci2SendTextSources)
{
    // The control block at 0x52000 as an open leaves it; its buffer word varies per case.
    vtlbWrite32(0x80051004, 0x00052000);
    syscall(0x7c, 1, 0x80051000);
    ASSERT_EQ(deci2Block, reinterpret_cast<uint32_t*>(testRam() + 0x52000));

    std::memcpy(memScratchpad + 0x10c, "from the scratchpad", 20);
    std::memset(testRam() + 0x5400c, 'L', 300);
    const std::string longest(255, 'L'), tooLong(256, 'L');
    struct Case {
        uint32_t buffer, length;
        const char* expect;
        const char* absent;
    } cases[] = {
        // Scratchpad buffers are read from the scratchpad itself, mapped or not.
        {0x70000100, 12 + 19, "from the scratchpad", nullptr},
        {0x80000100, 12 + 19, "from the scratchpad", nullptr},
        {0x1fc00000, 12 + 4, "*KOVRA*: DMA error: 1fc0000c", nullptr},
        {0x00054000, 12 + 300, longest.c_str(), tooLong.c_str()},  // at most 255 bytes
    };
    for (const Case& c : cases) {
        vtlbWrite32(0x80052004, c.length);
        vtlbWrite32(0x8005200c, 0x99);
        vtlbWrite32(0x80052010, c.buffer);
        const std::string out = syscall(0x7c, 3, 0x80051000);
        EXPECT_NE(out.find(c.expect), std::string::npos) << std::hex << c.buffer << ": " << out;
        if (c.absent != nullptr) {
            EXPECT_EQ(out.find(c.absent), std::string::npos) << std::hex << c.buffer;
        }
        EXPECT_EQ(vtlbRead32(0x8005200c), 0u) << std::hex << c.buffer;
        EXPECT_EQ(cpuRegs.pc, 0x80000180u);
    }

    // Before any open a send does nothing at all.
    deci2Block = nullptr;
    vtlbWrite32(0x8005200c, 0x99);
    EXPECT_EQ(syscall(0x7c, 3, 0x80051000), "");
    EXPECT_EQ(vtlbRead32(0x8005200c), 0x99u);
}

// Blocks that start in RAM but end past it are refused, not read beyond the mapped memory.
TEST_F(EeSyscall, GuestBlocksMustLieWhollyInGuestMemory)
{
    const uint32_t savedFlags = DevLogFlags;
    DevLogFlags = traceMask(kTraceEeBios);
    const uint32_t end = kTestRamSize;

    // A parameter block whose last words lie past the end of RAM.
    vtlbWrite32(0x80000000 | (end - 4), 0x00052000);
    std::string out = syscall(0x7c, 1, end - 8);
    EXPECT_NE(out.find("Deci2Call.Open > NULL address ignored."), std::string::npos) << out;

    // A control block that runs past the end of RAM is not kept.
    deci2Block = nullptr;
    vtlbWrite32(0x80051004, end - 16);
    syscall(0x7c, 1, 0x80051000);
    EXPECT_EQ(deci2Block, nullptr);

    // The sceSifSetDma record is traced only when all four words are guest memory.
    out = syscall(0x77, end - 8, 1);
    EXPECT_EQ(out.find("bios_"), std::string::npos) << out;
    out = syscall(0x77, end - 16, 1);
    EXPECT_NE(out.find("bios_sceSifSetDma_isceSifSetDma: n_transfer=0"), std::string::npos) << out;
    DevLogFlags = savedFlags;
}

} // namespace

TEST_F(EeSyscall, BiosTraceFollowsItsLogBit)
{
    const uint32_t savedFlags = DevLogFlags;
    DevLogFlags = 0;
    EXPECT_EQ(syscall(0x02, 0, 0).find("Bios call"), std::string::npos);

    eeTestReset();
    DevLogFlags = traceMask(kTraceEeBios);
    const std::string out = syscall(0x02, 0, 0);
    EXPECT_EQ(out.find("E/00100004 "), 0u) << out;
    EXPECT_NE(out.find(": Bios call: SetGsCrt (2)\n"), std::string::npos) << out;
    DevLogFlags = savedFlags;
}
