// superVU failures: a compile that throws inside a run (the lookup compiled code calls) and
// a code area that cannot be placed below its bound.
#include <gtest/gtest.h>

#include <string>

#include <xmmintrin.h>

#include "foundation/exceptions.h"
#include "foundation/hostmem.h"
#include "foundation/simdstate.h"
#include "supervu/supervu.h"
#include "vu/micro_machine.h"

using namespace vuenc;

namespace {

constexpr uint32_t jr(uint32_t is) { return lo(0x24, 0, 0, is, 0); }
constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); }
constexpr uint32_t xitop(uint32_t it) { return lox(1, 0x1a, 0, it, 0); }
constexpr VuPair nop() { return { kNopUpper, kNopLower }; }

class SvuFailure : public MicroMachine {
protected:
    void SetUp() override
    {
        MicroMachine::SetUp();
        savedMxcsr_[0] = activeEeMxcsr;
        savedMxcsr_[1] = activeVuMxcsr;
        activeEeMxcsr = _mm_getcsr();
        activeVuMxcsr = 0x9fc0;
    }
    void TearDown() override
    {
        SuperVUFree(-1);
        activeEeMxcsr = savedMxcsr_[0];
        activeVuMxcsr = savedMxcsr_[1];
        MicroMachine::TearDown();
    }
    void allocBoth()
    {
        for (int vu = 0; vu < 2; ++vu) {
            SuperVUAlloc(vu);
            SuperVUClearAll(vu);
        }
        SuperVUClearAll(-1);
    }

    uint32_t savedMxcsr_[2] = {};
};

TEST_F(SvuFailure, ACompileThatThrowsInARunEndsItAndRethrowsAtTheEntry)
{
    allocBoth();
    // 0x00 jumps through VI3 to 0x40, whose XITOP needs the VIF register block. With the
    // block gone only the compile behind the jump fails, from inside compiled code.
    vu1State->vi[3].u = 0x40 / 8;
    program(*vu1State, { { kNopUpper, jr(3) }, nop(), { kNopUpper | kE, kNopLower }, nop() });
    program(*vu1State, { { kNopUpper, xitop(5) }, { kNopUpper | kE, iaddiu(6, 0, 7) }, nop() }, 0x40);
    VifRegisterBlock* const vif = vu1State->vifRegBlock;
    vu1State->vifRegBlock = nullptr;
    vu1State->vi[kVuRegTpc].u = 0;
    vpuStat |= 0x100;
    bool threw = false;
    try {
        SuperVUExecuteProgram(0, 1);
    } catch (const Exception::LogicError& ex) {
        threw = true;
        EXPECT_NE(ex.message.find("VIF register block"), std::string::npos) << ex.message;
    } catch (...) {
        ADD_FAILURE() << "another exception type came out of the run";
    }
    vu1State->vifRegBlock = vif;
    ASSERT_TRUE(threw);
    EXPECT_EQ(vu1State->vi[kVuRegTpc].u, 0x40u);
    EXPECT_NE(vpuStat & 0x100, 0u);

    // Nothing is left pending: the next run restarts at the stored TPC and completes.
    vu1State->vi[6].u = 0;
    SuperVUExecuteProgram(vu1State->vi[kVuRegTpc].u, 1);
    EXPECT_EQ(vu1State->vi[6].u & 0xffff, 7u);
    EXPECT_EQ(vpuStat & 0x100, 0u);
}

} // namespace
