// Guest exceptions raised by the instruction in a branch's delay slot, and accesses that
// raise the guest's TLB miss partway through an instruction.
#include <gtest/gtest.h>

#include "boot_machine.h"
#include "ee/exceptions.h"
#include "ee/vtlb.h"
#include "support/log_capture.h"

namespace {

constexpr uint32_t kBranch = 0x00100000;
constexpr uint32_t kTarget = 0x00100040;
constexpr uint32_t kUnserved = 0xb8000010;  // a window that serves 16-bit accesses only

constexpr uint32_t itype(int op, int rs, int rt, int imm)
{
    return (uint32_t(op) << 26) | (uint32_t(rs) << 21) | (uint32_t(rt) << 16) | (uint32_t(imm) & 0xffff);
}
constexpr uint32_t kBeqTaken = itype(4, 0, 0, 15);  // beq zero, zero, kTarget
constexpr uint32_t kSyscall = 0x0000000c;
constexpr uint32_t kBreak = 0x0000000d;
constexpr uint32_t kEi = 0x42000038;
constexpr uint32_t mtc0(int rt, int rd) { return 0x40800000u | uint32_t(rt) << 16 | uint32_t(rd) << 11; }

enum { t0 = 8, t1 = 9, t2 = 10 };

class DelaySlot : public BootMachine {
protected:
    void SetUp() override
    {
        BootMachine::SetUp();
        coldReset();
        cpuRegs.CP0[cop0Status] = 0;  // kernel mode, vectors in kseg0, nothing enabled
        cpuRegs.GPR[t1].UD[0] = 0xffffffffb8000010ull;
        cpuRegs.pc = kBranch;
    }

    void load(std::initializer_list<uint32_t> words)
    {
        uint32_t a = 0x80000000 | kBranch;
        for (uint32_t w : words) {
            vtlbWrite32(a, w);
            a += 4;
        }
    }

    // Runs the branch and its slot as one slice, as the interpreter does.
    std::string runBranch()
    {
        captureLogBegin();
        eeInterpProvider.runSlice();
        return captureLogEnd();
    }
};

TEST_F(DelaySlot, EachKindOfGuestExceptionReturnsToTheBranch)
{
    struct Case {
        const char* name;
        uint32_t slot;
        uint32_t status;
        uint32_t vector;
        uint32_t cause;  // ExcCode and pending bits
    };
    const uint32_t timerOn = kStatusIE | kStatusEIE | kStatusIM7;
    const Case cases[] = {
        {"syscall", kSyscall, 0, 0x80000180, 0x20},
        {"break", kBreak, 0, 0x80000180, 0x24},
        {"tlb miss on load", itype(35, t1, t2, 0), 0, 0x80000000, kCauseTlbLoad},
        {"tlb miss on store", itype(43, t1, t2, 0), 0, 0x80000000, kCauseTlbStore},
        {"timer made due by MTC0 Status", mtc0(t0, cop0Status), 0, 0x80000200, 0x8000},
        {"timer made due by EI", kEi, kStatusIE | kStatusIM7, 0x80000200, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        load({kBeqTaken, c.slot});
        cpuRegs.CP0[cop0Status] = c.status;
        cpuRegs.GPR[t0].UD[0] = timerOn;
        cpuRegs.CP0[cop0Compare] = 0;
        cpuRegs.CP0[cop0Count] = 10;
        cop0CountSyncCycle = cpuRegs.cycle;
        const std::string out = runBranch();

        EXPECT_EQ(cpuRegs.pc, c.vector) << std::hex << cpuRegs.pc;
        EXPECT_EQ(cpuRegs.CP0[cop0EPC], kBranch);
        EXPECT_EQ(cpuRegs.CP0[cop0Cause], 0x80000000u | c.cause) << std::hex << cpuRegs.CP0[cop0Cause];
        EXPECT_EQ(cpuRegs.branchPending, 0u);
        EXPECT_NE(out.find("branch delay!!"), std::string::npos);
        EXPECT_TRUE(cpuRegs.CP0[cop0Status] & kStatusEXL);
    }
}

// The handler runs exactly once, and its ERET comes back to the branch, which completes.
TEST_F(DelaySlot, TimerFromTheSlotIsTakenOnceAndTheBranchRunsAfterEret)
{
    load({kBeqTaken, mtc0(t0, cop0Status)});
    // Handler at the interrupt vector: count the entries in t2, move Compare away, ERET.
    const uint32_t handler = 0x80000200;
    const uint32_t words[] = {itype(9, t2, t2, 1), mtc0(t0, cop0Compare), 0x42000018};
    for (uint32_t i = 0; i < 3; ++i)
        vtlbWrite32(handler + 4 * i, words[i]);
    cpuRegs.GPR[t0].UD[0] = kStatusIE | kStatusEIE | kStatusIM7;
    cpuRegs.CP0[cop0Compare] = 0;
    cpuRegs.CP0[cop0Count] = 0;
    cop0CountSyncCycle = cpuRegs.cycle;

    captureLogBegin();
    for (int i = 0; i < 20 && cpuRegs.pc != kTarget; ++i)
        eeInterpProvider.runSlice();
    captureLogEnd();
    EXPECT_EQ(cpuRegs.pc, kTarget);
    EXPECT_EQ(cpuRegs.GPR[t2].UD[0], 1u);
    EXPECT_EQ(cpuRegs.CP0[cop0Status] & kStatusEXL, 0u);
}

// A load that raises the guest's TLB miss writes no register; a merging store takes one
// exception for its read, a store miss, and writes nothing.
TEST_F(DelaySlot, FaultingAccessesTakeOneExceptionAndChangeNothing)
{
    struct Case {
        const char* name;
        uint32_t word;
        uint32_t cause;
    };
    const uint32_t ld = kCauseTlbLoad, st = kCauseTlbStore;
    const Case cases[] = {
        {"lb", itype(32, t1, t2, 0), ld}, {"lbu", itype(36, t1, t2, 0), ld},
        {"lw", itype(35, t1, t2, 0), ld}, {"lwu", itype(39, t1, t2, 0), ld},
        {"lwl", itype(34, t1, t2, 1), ld}, {"lwr", itype(38, t1, t2, 1), ld},
        {"ldl", itype(26, t1, t2, 1), ld}, {"ldr", itype(27, t1, t2, 1), ld},
        {"swl", itype(42, t1, t2, 1), st}, {"swr", itype(46, t1, t2, 1), st},
        {"sdl", itype(44, t1, t2, 1), st}, {"sdr", itype(45, t1, t2, 1), st},
        {"lwc1", itype(49, t1, t2, 0), ld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        load({c.word});
        cpuRegs.GPR[t2].UD[0] = 0x1122334455667788ull;
        cop1Regs.FPR[t2] = 0x3f800000;
        captureLogBegin();
        eeInterpProvider.stepOnce();
        const std::string out = captureLogEnd();
        EXPECT_EQ(cpuRegs.GPR[t2].UD[0], 0x1122334455667788ull);
        EXPECT_EQ(cop1Regs.FPR[t2], 0x3f800000u);
        EXPECT_EQ(cpuRegs.pc, 0x80000000u) << "a second exception goes to 0x80000180";
        EXPECT_EQ(cpuRegs.CP0[cop0EPC], kBranch);
        EXPECT_EQ(cpuRegs.CP0[cop0Cause], c.cause);
        size_t first = out.find("cpuTlbMiss");
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(out.find("cpuTlbMiss", first + 1), std::string::npos) << out;
    }
    // The flag of the merging read is down again: a plain load after a store's miss is a load miss.
    SetUp();
    load({itype(42, t1, t2, 1), itype(35, t1, t2, 0)});
    captureLogBegin();
    eeInterpProvider.stepOnce();
    cpuRegs.CP0[cop0Status] = 0;
    cpuRegs.pc = kBranch + 4;
    eeInterpProvider.stepOnce();
    captureLogEnd();
    EXPECT_EQ(cpuRegs.CP0[cop0Cause], kCauseTlbLoad);
}

// Fetching from a window that serves no word reads is a fault of the fetched instruction:
// EPC is its address (or the branch's, with BD, in a delay slot), and nothing of it runs.
TEST_F(DelaySlot, FetchFromAWindowWithoutWordReadsFaultsAtTheFetchedAddress)
{
    struct Case {
        const char* name;
        uint32_t status;
        uint32_t epc;
        uint32_t vector;
    };
    const Case cases[] = {
        {"handler not running", 0, kUnserved, 0x80000000},
        {"inside a handler: EPC stays", kStatusEXL, 0x1234, 0x80000180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        cpuRegs.CP0[cop0Status] = c.status;
        cpuRegs.CP0[cop0EPC] = 0x1234;
        cpuRegs.pc = kUnserved;
        eeInterpCycleAcc = 0;
        captureLogBegin();
        eeInterpProvider.stepOnce();
        const std::string out = captureLogEnd();
        EXPECT_EQ(cpuRegs.pc, c.vector) << std::hex << cpuRegs.pc;
        EXPECT_EQ(cpuRegs.CP0[cop0EPC], c.epc) << std::hex << cpuRegs.CP0[cop0EPC];
        EXPECT_EQ(cpuRegs.CP0[cop0Cause], kCauseTlbLoad);
        EXPECT_EQ(eeInterpCycleAcc, 0u) << "the word was charged";
        EXPECT_NE(out.find("cpuTlbMiss"), std::string::npos);
    }

    // A jump into the window: its slot runs, then the fetch at the target faults there.
    SetUp();
    cpuRegs.GPR[t0].UD[0] = 0xffffffffb8000010ull;
    load({0x01000008, itype(9, t2, t2, 1)});  // jr t0; addiu t2, t2, 1
    captureLogBegin();
    eeInterpProvider.runSlice();
    eeInterpProvider.stepOnce();
    captureLogEnd();
    EXPECT_EQ(cpuRegs.GPR[t2].UD[0], 1u);
    EXPECT_EQ(cpuRegs.pc, 0x80000000u);
    EXPECT_EQ(cpuRegs.CP0[cop0EPC], kUnserved);
    EXPECT_EQ(cpuRegs.CP0[cop0Cause], kCauseTlbLoad);
}

} // namespace
