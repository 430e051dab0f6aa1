// superVU failures: a compile that throws inside a run (the lookup compiled code calls) and
// a code area that cannot be placed below its bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <xmmintrin.h>

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/hostmem.h"
#include "foundation/simdstate.h"
#include "recompiler/ee_rec.h"
#include "recompiler/iop_rec.h"
#include "supervu/supervu.h"
#include "system/lifecycle.h"
#include "vu/vu_rec_machine.h"

using namespace vuenc;

namespace {

constexpr uint32_t jr(uint32_t is) { return lo(0x24, 0, 0, is, 0); }
constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); }
constexpr uint32_t xitop(uint32_t it) { return lox(1, 0x1a, 0, it, 0); }
constexpr VuPair nop() { return { kNopUpper, kNopLower }; }

class SvuFailure : public VuRecMachine {
protected:
    void TearDown() override
    {
        SuperVUFree(-1);
        VuRecMachine::TearDown();
    }
    void allocBoth()
    {
        for (int vu = 0; vu < 2; ++vu) {
            SuperVUAlloc(vu);
            SuperVUClearAll(vu);
        }
        SuperVUClearAll(-1);
    }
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

// A program without an E bit longer than the scan's runaway limit (0x79A pairs on VU1): the
// last block has no successor to link to. The run ends through the end stub with the unit
// still running at the next pair, where the next run goes on.
TEST_F(SvuFailure, ARunawayBlockEndsTheRun)
{
    allocBoth();
    for (uint32_t at = 0; at < 0x4000; at += 8)
        program(*vu1State, { { kNopUpper, iaddiu(6, 6, 1) } }, at);
    vu1State->vi[6].u = 0;
    vu1State->vi[kVuRegTpc].u = 0;
    vpuStat |= 0x100;
    SuperVUExecuteProgram(0, 1);
    EXPECT_EQ(vu1State->vi[6].u & 0xffff, 0x79au);
    EXPECT_EQ(vu1State->vi[kVuRegTpc].u, 0x79au * 8);
    EXPECT_NE(vpuStat & 0x100, 0u);
}

std::vector<std::string> shownMessages;

TEST_F(SvuFailure, ACodeAreaAboveTheBoundFailsTheReserveAndTheVusFallBack)
{
    // With the preferred base taken, the area goes wherever the host puts it. That can only
    // break the bound where the host's own choice lies above it (it does on 32-bit Linux;
    // Windows hands out low addresses first).
    SuperVUFree(-1);
    void* hold = hostPagesMap(reinterpret_cast<void*>(uintptr_t(kSvuCodeBase)), kSvuCodeSize);
    ASSERT_NE(hold, nullptr);
    void* probe = hostPagesMap(nullptr, kSvuCodeSize);
    const bool below = probe != nullptr && uint64_t(reinterpret_cast<uintptr_t>(probe)) + kSvuCodeSize <= kSvuCodeBound;
    hostPagesUnmap(probe, kSvuCodeSize);
    if (below) {
        hostPagesUnmap(hold, kSvuCodeSize);
        GTEST_SKIP() << "the host places the area below the bound";
    }

    std::string message;
    try {
        SuperVUAlloc(1);
        ADD_FAILURE() << "the reserve succeeded";
    } catch (const Exception::OutOfMemory& ex) {
        message = ex.message;
    }
    EXPECT_EQ(message, "SuperVU Error > failed to allocate recompiler memory (addr: 0x0)");
    EXPECT_EQ(svuCodeBase, nullptr);

    shownMessages.clear();
    auto* savedHook = showMsgBoxHook;
    showMsgBoxHook = [](const char* text, const char*) { shownMessages.emplace_back(text); };
    emuSettings.Options |= optVu0Rec | optVu1Rec;
    sysRecFailMask = 0;
    sysAllocRecompilers();
    showMsgBoxHook = savedHook;
    eeRecProvider.release();
    iopRecProvider.release();
    hostPagesUnmap(hold, kSvuCodeSize);

    EXPECT_EQ(sysRecFailMask & 6, 6);
    int shown = 0;
    for (const std::string& m : shownMessages) {
        for (const char* unit : { "The VU0 recompiler failed", "The VU1 recompiler failed" }) {
            if (m.find(unit) == std::string::npos)
                continue;
            ++shown;
            EXPECT_NE(m.find(message), std::string::npos) << m;
            EXPECT_NE(m.find("interpreter will be used"), std::string::npos) << m;
        }
    }
    EXPECT_EQ(shown, 2);
    vuSelectMicroProviders();
    EXPECT_EQ(vu0ActiveProvider.runSlice, vu0InterpProvider.runSlice);
    EXPECT_EQ(vu1ActiveProvider.runSlice, vu1InterpProvider.runSlice);
}

} // namespace
