/*
 * Calls the EE exception entry routines directly, with no guest program, and checks what they
 * leave in the global cpuRegs. A test seeds registers such as Status, EPC and pc, makes the call
 * between captureLogBegin and captureLogEnd, then compares pc, the CP0 registers and, in most
 * cases, the log text. The final test covers the overflow helpers and the R5900Exception objects,
 * which report pc, cycle and delay-slot state taken from cpuRegs. Because that state is global,
 * the fixture resets it before each test.
 */
#include <gtest/gtest.h>

#include "support/log_capture.h"

#include "ee/exceptions.h"
#include "ee_machine.h"

namespace {

class EeExceptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        eeTestReset();
        // The TLB test never writes Status itself, so it depends on EXL, ERL and BEV being clear
        // here.
        cpuRegs.CP0[cop0Status] = 0;
    }
};

TEST_F(EeExceptions, CpuExceptionVectorsAndEpc)
{
    // The vector is a base plus an offset: BEV moves the base from 0x80000000 to 0xbfc00200, so
    // code 0x400 lands at 0xbfc00400. That code uses offset 0x200 normally but 0x180 once EXL is
    // set, and then EPC keeps its old value. A delay-slot fault stores pc - 4, here 0x000ffffc,
    // and sets bit 31 of Cause.
    struct Case {
        uint32_t status, code, pc, branchDelay;
        uint32_t wantPc, wantEpc, wantCause;
        bool wantExl;
    } cases[] = {
        {0, 0x20, 0x00100000, 0, 0x80000180, 0x00100000, 0x20, true},
        {0, 0x20, 0x00100000, 1, 0x80000180, 0x000ffffc, 0x80000020, true},
        {kStatusEXL, 0x400, 0x00100000, 0, 0x80000180, 0xdeadbeef, 0x400, true},
        {kStatusBEV, 0x400, 0x00100000, 0, 0xbfc00400, 0x00100000, 0x400, true},
        {0, 0x808000, 0x2000, 0, 0x80000200, 0x2000, 0x8000, true},
        {0, 8, 0x2000, 0, 0x80000000, 0x2000, 8, true},
    };
    for (const Case& c : cases) {
        cpuRegs.CP0[cop0Status] = c.status;
        cpuRegs.CP0[cop0EPC] = 0xdeadbeef;
        cpuRegs.pc = c.pc;
        // Starts nonzero so that the later check proves exception entry cancels a pending branch.
        cpuRegs.branchPending = 1;
        captureLogBegin();
        cpuException(c.code, c.branchDelay);
        std::string out = captureLogEnd();
        EXPECT_EQ(cpuRegs.pc, c.wantPc) << std::hex << c.code;
        EXPECT_EQ(cpuRegs.CP0[cop0EPC], c.wantEpc) << std::hex << c.code;
        EXPECT_EQ(cpuRegs.CP0[cop0Cause], c.wantCause) << std::hex << c.code;
        EXPECT_EQ((cpuRegs.CP0[cop0Status] & kStatusEXL) != 0, c.wantExl);
        EXPECT_EQ(cpuRegs.branchPending, 0u);
        // The delay-slot message belongs to the path that writes EPC, so it is absent when EXL was
        // already set.
        EXPECT_EQ(out.find("branch delay!!") != std::string::npos, c.branchDelay != 0 && !(c.status & kStatusEXL));
    }
}

// With ERL set, code 0 goes to the reset vector and must leave EPC and Status alone, unlike the
// other level-two kinds below, which set EXL.
TEST_F(EeExceptions, LevelTwoResetRequestChangesOnlyPc)
{
    cpuRegs.CP0[cop0Status] = kStatusERL;
    cpuRegs.CP0[cop0EPC] = 0x1234;
    cpuRegs.pc = 0x00200000;
    captureLogBegin();
    cpuException(0, 0);
    std::string out = captureLogEnd();
    EXPECT_EQ(cpuRegs.pc, 0xbfc00000u);
    EXPECT_EQ(cpuRegs.CP0[cop0EPC], 0x1234u);
    EXPECT_EQ(cpuRegs.CP0[cop0Status], kStatusERL);
    EXPECT_NE(out.find("Reset request"), std::string::npos);

    // An unknown level-2 kind still lands on a sensible vector.
    cpuRegs.pc = 0x00200000;
    captureLogBegin();
    cpuException(0x20000, 0);
    out = captureLogEnd();
    EXPECT_EQ(cpuRegs.pc, 0x80000180u);
    EXPECT_NE(out.find("Unknown Level 2 Exception!! Cause 20000"), std::string::npos);
}

TEST_F(EeExceptions, LevelTwoVectorsUseDevAndKeepEpcWhenExlIsSet)
{
    // DEV selects the base here as BEV does at level one: 0xbfc00200 + 0x80 with it, 0x80000000 +
    // 0x100 without. An EXL already set forces offset 0x180 and preserves EPC.
    struct Case {
        uint32_t status, code;
        uint32_t wantPc, wantEpc;
        const char* warning;
    } cases[] = {
        {kStatusERL | kStatusDEV, 0x10000, 0xbfc00280, 0x00200000, nullptr},
        {kStatusERL, 0x18000, 0x80000100, 0x00200000, nullptr},
        {kStatusERL | kStatusEXL, 0x10000, 0x80000180, 0xdeadbeef, "cpuException: Status.EXL = 1 cause 10000"},
    };
    for (const Case& c : cases) {
        cpuRegs.CP0[cop0Status] = c.status;
        cpuRegs.CP0[cop0EPC] = 0xdeadbeef;
        cpuRegs.pc = 0x00200000;
        captureLogBegin();
        cpuException(c.code, 0);
        std::string out = captureLogEnd();
        EXPECT_EQ(cpuRegs.pc, c.wantPc) << std::hex << c.status << " " << c.code;
        EXPECT_EQ(cpuRegs.CP0[cop0EPC], c.wantEpc) << std::hex << c.status << " " << c.code;
        EXPECT_EQ(cpuRegs.CP0[cop0Status], c.status | kStatusEXL);
        EXPECT_NE(out.find("*KOVRA* FIX ME: Level 2 cpuException"), std::string::npos);
        if (c.warning != nullptr) {
            EXPECT_NE(out.find(c.warning), std::string::npos) << out;
        }
    }
}

TEST_F(EeExceptions, TlbMissLoadFillsTheCop0Registers)
{
    cpuRegs.CP0[cop0EntryHi] = 0x1fff;
    cpuRegs.pc = 0x00100004;
    captureLogBegin();
    cpuTlbMissLoad(0x12345678, 0);
    captureLogEnd();
    EXPECT_EQ(cpuRegs.CP0[cop0BadVAddr], 0x12345678u);
    // The low 13 bits survive and the rest come from the faulting address: 0x12345678 with those
    // bits cleared is 0x12344000.
    EXPECT_EQ(cpuRegs.CP0[cop0EntryHi], 0x12344000u | 0x1fff);
    // The address shifted right by 9 is 0x91a2b, and the mask drops its low four bits.
    EXPECT_EQ(cpuRegs.CP0[cop0Context] & 0x7ffff0, 0x91a20u);
    EXPECT_EQ(cpuRegs.CP0[cop0Cause], 8u);
    // One instruction before the seeded pc, which has already advanced past the faulting load.
    EXPECT_EQ(cpuRegs.CP0[cop0EPC], 0x00100000u);
    EXPECT_EQ(cpuRegs.pc, 0x80000000u);
    EXPECT_TRUE(cpuRegs.CP0[cop0Status] & kStatusEXL);

    // EXL is still set from the load miss, so this nested miss takes the common vector and must
    // not replace EPC.
    captureLogBegin();
    cpuTlbMissStore(0x2000, 0);
    captureLogEnd();
    EXPECT_EQ(cpuRegs.pc, 0x80000180u);
    EXPECT_EQ(cpuRegs.CP0[cop0Cause], 12u);
    EXPECT_EQ(cpuRegs.CP0[cop0EPC], 0x00100000u);
}

TEST_F(EeExceptions, OverflowTestsAndMessages)
{
    EXPECT_THROW(addOverflow32(0x7fffffff, 1), R5900Exception::Overflow);
    // Two negative operands overflow too; the next line carries out of bit 31 as -1 + 1, which is
    // no signed overflow.
    EXPECT_THROW(addOverflow32(0x80000000, 0xffffffff), R5900Exception::Overflow);
    EXPECT_EQ(addOverflow32(0xffffffff, 1), 0u);
    EXPECT_EQ(addOverflow32(0x7ffffffe, 1), 0x7fffffffu);
    EXPECT_EQ(addOverflow32(0x80000000, 0), 0xffffffff80000000ull);
    EXPECT_THROW(addOverflow64(0x7fffffffffffffffull, 1), R5900Exception::Overflow);
    EXPECT_EQ(addOverflow64(~0ull, 1), 0u);

    cpuRegs.pc = 0x1234;
    cpuRegs.cycle = 99;
    R5900Exception::AddressError e(2, true);
    EXPECT_EQ(e.message, "(EE) Address error, addr=0x2 [store]");
    R5900Exception::AddressError copy(e);
    EXPECT_EQ(copy.faultAddress, 2u);
    EXPECT_EQ(copy.isStore, 1);
    EXPECT_EQ(copy.savedPc(), 0x1234u);
    EXPECT_EQ(copy.cpuState.cycle, 99u);
    EXPECT_EQ(R5900Exception::Trap(0x155).trapCode, 0x155);
    EXPECT_EQ(R5900Exception::Trap().message, "(EE) Trap");
    EXPECT_EQ(R5900Exception::Overflow().message, "(EE) Overflow");
    EXPECT_FALSE(R5900Exception::Overflow().inDelaySlot());
    cpuRegs.branchPending = 1;
    EXPECT_TRUE(R5900Exception::Overflow().inDelaySlot());
    // A stale word in the live file (a loaded state, a debugger write) does not count.
    cpuRegs.branchPending = 0;
    // Only branchPending decides the answer, so delaySlot alone must not turn it true.
    cpuRegs.delaySlot = 1;
    EXPECT_FALSE(R5900Exception::Overflow().inDelaySlot());
}

} // namespace
