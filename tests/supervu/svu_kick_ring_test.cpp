// XGKICK through the GS thread's ring: superVU compiled with the ring running hands the same
// packets to the GS plugin as the interpreter does, in order.
#include "gs/gs_fake.h"

#include <xmmintrin.h>

#include "foundation/simdstate.h"
#include "supervu/supervu.h"
#include "vu/vu_rec_machine.h"

namespace {

using namespace vuenc;

constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); }
constexpr uint32_t sq(uint32_t fs, uint32_t it, uint32_t imm) { return lo(0x01, 0xf, it, fs, imm); }
constexpr uint32_t xgkick(uint32_t is) { return lox(0, 0x1b, 0, 0, is); }
constexpr VuPair kIdle { kNopUpper, kNopLower };

class SvuKickRing : public VuRecMachine {
protected:
    void SetUp() override
    {
        VuRecMachine::SetUp();
        savedExports_ = GsExportSet::current();
        SuperVUAlloc(1);
        SuperVUClearAll(1);
        SuperVUClearAll(-1);
    }
    void TearDown() override
    {
        fakeGsUnbind(savedExports_);
        SuperVUFree(-1);
        VuRecMachine::TearDown();
    }

    // Two packets, each built by a store under its tag and kicked, the second one in the
    // pair after the first kick; both are left alone for four pairs (superVU transfers after
    // the kick's next pair, the interpreter at once). Returns the heads the plugin saw.
    std::vector<std::vector<uint8_t>> kickTwice(bool svu)
    {
        VuUnitState& u = *vu1State;
        std::memset(u.dataMem, 0, 0x4000);
        for (const uint32_t at : { 0x100u, 0x200u })
            gifTag(reinterpret_cast<uint32_t*>(u.dataMem + at * 16), 1, true, 0, 1, 0xe);
        for (int i = 1; i <= 4; ++i)
            for (int l = 0; l < 4; ++l)
                u.vf[i].u[l] = uint32_t(i * 0x1000 + l);
        program(u, { { kNopUpper, iaddiu(1, 0, 0x100) }, { kNopUpper, iaddiu(2, 0, 0x200) },
                       { kNopUpper, sq(1, 1, 1) }, { kNopUpper, sq(3, 2, 1) }, { kNopUpper, xgkick(1) },
                       { kNopUpper, xgkick(2) }, kIdle, kIdle, kIdle, kIdle, { kNopUpper, sq(2, 1, 1) },
                       { kNopUpper, sq(4, 2, 1) }, { kNopUpper | kE, kNopLower }, kIdle });
        seen_.clear();
        const uint32_t before = gsRingThread->writePos();
        if (svu) {
            SuperVUClearAll(1);
            u.vi[kVuRegTpc].u = 0;
            vpuStat |= 0x100;
            for (int n = 0; n < 10 && (vpuStat & 0x100) != 0; ++n)
                SuperVUExecuteProgram(u.vi[kVuRegTpc].u, 1);
        } else {
            vu1ExecMicro(0);
            for (int n = 0; n < 10 && (vpuStat & 0x100) != 0; ++n)
                vu1InterpProvider.runSlice();
        }
        queued_ = gsRingThread->writePos() - before;
        gsRingThread->waitIdle();
        return seen_;
    }

    static inline std::vector<std::vector<uint8_t>> seen_;
    uint32_t queued_ = 0; // ring units the run queued
    static void PS2E_CALL transfer1(uint32_t* mem, uint32_t addr)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(mem) + addr;
        seen_.emplace_back(p, p + 32);
    }

    GsExportSet savedExports_;
    FakeGs fake_; // outlives the test body: the GS closes in TearDown
};

TEST_F(SvuKickRing, PacketsReachThePluginThroughTheRingAsFromTheInterpreter)
{
    fakeGsBind(fake_);
    GSgifTransfer1 = transfer1;
    emuSettings.Options = 0x400 | optMtgs;
    ASSERT_EQ(gsOpen(), 0);
    ASSERT_NE(gsRingThread, nullptr);

    const auto interp = kickTwice(false);
    const uint32_t interpQueued = queued_;
    const auto svu = kickTwice(true);
    // Both went through the ring, not around it.
    EXPECT_GT(interpQueued, 0u);
    EXPECT_EQ(queued_, interpQueued);
    ASSERT_EQ(interp.size(), 2u);
    EXPECT_EQ(svu, interp);
    // Each packet carries the store under its tag.
    uint32_t word[2];
    std::memcpy(&word[0], svu[0].data() + 16, 4);
    std::memcpy(&word[1], svu[1].data() + 16, 4);
    EXPECT_EQ(word[0], 0x1000u);
    EXPECT_EQ(word[1], 0x3000u);
    // The GIF status shows no path 1 transfer left running.
    EXPECT_EQ(hwReg(0x3020) & 0x600, 0u);
}

} // namespace
