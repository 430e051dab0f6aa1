// The operand word: the COP2 and superVU register setup on the XMM cache, the spare
// temporary, VI-space addresses and the lane operations.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "foundation/exceptions.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "supervu/code_run.h"
#include "supervu/svu_builder.h"
#include "supervu/svu_emit.h"
#include "supervu/vu_info.h"
#include "vu/vu_encode.h"

namespace {

using namespace vuenc;

class InfoWord : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = vu0State;
        xmmCacheReset();
        // The loads the cache emits go to a scratch buffer.
        emitSetOutPtr(buffer_);
    }
    void TearDown() override
    {
        xmmCacheReset();
        vu0State = saved_;
    }

    // The register holding VF vf of VU0, or -1.
    static int regOfVf(int vf)
    {
        for (int x = 0; x < 8; ++x) {
            const XmmCacheSlot& s = xmmCache[x];
            if (s.inUse && s.kind == kXmmVf && s.reg == vf && s.vuIndex == 0)
                return x;
        }
        return -1;
    }

    VuRegUsage usageOf(uint32_t word, void (*analyser)(const VuUnitState&, VuRegUsage*))
    {
        vu0State.instrWord = word;
        VuRegUsage u {};
        analyser(vu0State, &u);
        return u;
    }

    VuUnitState saved_;
    uint8_t buffer_[4096];
};

TEST_F(InfoWord, Cop2Operands)
{
    // VADD vf1, vf2, vf3 on all lanes.
    VuInfoWord w = vuAllocCop2Regs(vu0State, usageOf(up(0x28, 0xf, 3, 2, 1), vuRegUsageADD));
    EXPECT_EQ(vuInfoS(w), regOfVf(2));
    EXPECT_EQ(vuInfoT(w), regOfVf(3));
    EXPECT_EQ(vuInfoD(w), regOfVf(1));
    EXPECT_EQ(vuInfoAcc(w), 0);
    EXPECT_EQ(std::set<int>({ vuInfoS(w), vuInfoT(w), vuInfoD(w), vuInfoTemp(w) }).size(), 4u);
    EXPECT_EQ(w & 0xf00000ffu, 0u) << "no mode bits";
    EXPECT_FALSE(xmmCache[vuInfoTemp(w)].inUse) << "TEMP only reserved by number";

    // VADD vf3, vf2, vf3: a destination that is Ft and a second source stays in D.
    xmmCacheReset();
    w = vuAllocCop2Regs(vu0State, usageOf(up(0x28, 0xf, 3, 2, 3), vuRegUsageADD));
    EXPECT_EQ(vuInfoD(w), regOfVf(3));
    EXPECT_EQ(vuInfoT(w), regOfVf(3));
    EXPECT_NE(vuInfoD(w), 0);

    // MOVE vf4, vf6: the destination is Ft and there is no second source.
    xmmCacheReset();
    w = vuAllocCop2Regs(vu0State, usageOf(lox(0, 0x0c, 0xf, 4, 6), vuRegUsageMOVE));
    EXPECT_EQ(vuInfoT(w), regOfVf(4));
    EXPECT_EQ(vuInfoS(w), regOfVf(6));
    EXPECT_EQ(vuInfoD(w), 0);

    // CLIP: two more temporaries in D and ACC.
    xmmCacheReset();
    w = vuAllocCop2Regs(vu0State, usageOf(upx(3, 0x07, 0xe, 2, 1), vuRegUsageCLIP));
    EXPECT_EQ(std::set<int>({ vuInfoS(w), vuInfoT(w), vuInfoD(w), vuInfoAcc(w), vuInfoTemp(w) }).size(), 5u);

    // An accumulator op: ADDA reads VF2 and VF3 and writes ACC.
    xmmCacheReset();
    w = vuAllocCop2Regs(vu0State, usageOf(upx(2, 0x0a, 0xf, 3, 2), vuRegUsageADDA));
    int accReg = -1;
    for (int x = 0; x < 8; ++x) {
        if (xmmCache[x].inUse && xmmCache[x].kind == kXmmVuAcc)
            accReg = x;
    }
    EXPECT_EQ(vuInfoAcc(w), accReg);
    EXPECT_NE(xmmCache[accReg].mode & kModeWrite, 0);
}

TEST_F(InfoWord, SpareTemporary)
{
    for (int x = 0; x < 7; ++x)
        xmmCache[x] = { 1, uint8_t(x + 1), kXmmVf, kModeRead, 1, 0, 0 };
    const VuInfoWord onlyTempFree = VuInfoWord(7) << kVuInfoShiftTemp;
    EXPECT_EQ(vuGetSpareTemp(onlyTempFree), -1);
    EXPECT_FALSE(xmmCache[7].inUse);

    xmmCache[6].inUse = 0;
    EXPECT_EQ(vuGetSpareTemp(onlyTempFree), 6);
    EXPECT_TRUE(xmmCache[6].inUse) << "held until the caller frees it";
    EXPECT_FALSE(xmmCache[7].inUse);
}

TEST_F(InfoWord, SuperVuHalves)
{
    svuCurVuState = &vu0State;
    SvuInst inst {};
    std::memset(inst.xmmWrite, -1, 2);
    std::memset(inst.xmmRead0, -1, 2);
    std::memset(inst.xmmRead1, -1, 2);
    std::memset(inst.xmmAcc, -1, 2);
    std::memset(inst.xmmFlush, -1, 2);
    inst.xmmTemps[0] = inst.xmmTemps[1] = 0x80000000u;

    // Upper ADD vf1, vf2, vf3 with the registers the assignment chose.
    inst.regs[1] = usageOf(up(0x28, 0xf, 3, 2, 1), vuRegUsageADD);
    inst.xmmRead0[1] = 4;
    inst.xmmRead1[1] = 2;
    inst.xmmWrite[1] = 6;
    inst.xmmTemps[1] = 0x7;
    VuInfoWord w = SuperVUSetupInstRegs(inst, 1);
    EXPECT_EQ(w & kVuInfoUpdateFlags, 0u) << "no flag write in either half";
    inst.regs[0].viWrite = kVuUseMac; // the flag writes superVU's passes leave in the records
    w = SuperVUSetupInstRegs(inst, 1);
    EXPECT_EQ(regOfVf(2), 4);
    EXPECT_EQ(regOfVf(3), 2);
    EXPECT_EQ(regOfVf(1), 6);
    EXPECT_EQ(w, kVuInfoSuperVu | kVuInfoUpdateFlags | 4u << 8 | 2u << 12 | 6u << 16 | 7u << 24);
    EXPECT_FALSE(xmmCache[7].inUse);

    // Upper CLIP: the second and third temporaries become D and ACC; no flag update.
    xmmCacheReset();
    inst.regs[0] = {};
    inst.regs[1] = usageOf(upx(3, 0x07, 0xe, 2, 1), vuRegUsageCLIP);
    inst.xmmWrite[1] = -1;
    inst.xmmTemps[1] = 0x80030500u;
    w = SuperVUSetupInstRegs(inst, 1);
    EXPECT_EQ(vuInfoD(w), 5);
    EXPECT_EQ(vuInfoAcc(w), 3);
    EXPECT_EQ(vuInfoTemp(w), 0);
    EXPECT_EQ(w & kVuInfoUpdateFlags, 0u);
    EXPECT_FALSE(xmmCache[5].inUse);
    EXPECT_FALSE(xmmCache[3].inUse);

    // A lower MOVE into Ft: the destination goes into T.
    xmmCacheReset();
    inst = {};
    std::memset(inst.xmmRead1, -1, 2);
    std::memset(inst.xmmAcc, -1, 2);
    std::memset(inst.xmmFlush, -1, 2);
    inst.regs[0] = usageOf(lox(0, 0x0c, 0xf, 4, 6), vuRegUsageMOVE);
    inst.xmmRead0[0] = 1;
    inst.xmmWrite[0] = 3;
    inst.xmmTemps[0] = 0x80000000u;
    w = SuperVUSetupInstRegs(inst, 0);
    EXPECT_EQ(vuInfoT(w), 3);
    EXPECT_EQ(vuInfoD(w), 0);
    svuCurVuState = nullptr;
}

TEST_F(InfoWord, RegisterAddresses)
{
    auto at = [](const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); };
    struct Case {
        int reg, read;
        VuInfoWord info;
        const void* want;
    } cases[] = {
        { 16, 0, kVuInfoCop2, &vu0State.vi[16] },
        { 16, 0, 0, &vu0State.statusFlag },
        { 16, 2, 0, &vu0State.statusFlag },
        { 16, 1, 0, &vu0State.vi[16] },
        { 17, 0, 0, &vu0State.macFlag },
        { 18, 0, 0, &vu0State.clipFlag },
        { 22, 0, 0, &vu0State.q },
        { 23, 0, 0, &vu0State.p },
        { 22, 0, kVuInfoCop2, &vu0State.vi[22] },
        { 5, 0, 0, &vu0State.vi[5] },
        { 21, 0, 0, &vu0State.vi[21] },
    };
    for (const Case& c : cases)
        EXPECT_EQ(vuRegAddr(vu0State, c.reg, c.read, c.info), at(c.want)) << c.reg << " " << c.read;
    // superVU: a write goes to the instruction's cell, a read to the current source; a
    // branch reads its cached VI register from the saved value.
    uint32_t cell = 0;
    SvuInst inst;
    inst.statusCell = &cell;
    svuCurVuState = &vu0State;
    svuEmitInst = &inst;
    svuStatusRead = at(&vu0State.vi[16]);
    EXPECT_EQ(vuRegAddr(vu0State, 16, 0, kVuInfoSuperVu), at(&cell));
    EXPECT_EQ(vuRegAddr(vu0State, 16, 1, kVuInfoSuperVu), at(&vu0State.vi[16]));
    EXPECT_EQ(vuRegAddr(vu0State, 5, 1, kVuInfoSuperVu), at(&vu0State.vi[5]));
    inst.regs[0].pipe = kVuPipeBranch;
    inst.viCached = 5;
    EXPECT_EQ(vuRegAddr(vu0State, 5, 1, kVuInfoSuperVu), at(&svuBranchViValue));
    EXPECT_EQ(vuRegAddr(vu0State, 6, 1, kVuInfoSuperVu), at(&vu0State.vi[6]));
    svuEmitInst = nullptr;
}

TEST(LaneOperations, MoveBroadcastAndRotate)
{
    CodeRunner code;
    ASSERT_TRUE(code.ready());
    for (bool sse41 : { false, true }) {
        if (sse41 && !hostHasSse41())
            continue;
        Sse41Override force(sse41);
        for (int lane = 0; lane < 4; ++lane) {
            SCOPED_TRACE("lane " + std::to_string(lane) + (sse41 ? " sse4.1" : ""));
            RegImage image {};
            for (int x = 0; x < 8; ++x)
                for (int l = 0; l < 4; ++l)
                    image.xmm[x][l] = uint32_t(x << 8 | l);
            RegImage moved = image, broadcast = image, rotated = image;
            code.run(moved, [&] { vuMoveLaneToX(1, 2, lane); });
            EXPECT_EQ(moved.xmm[1][0], image.xmm[2][lane]);
            code.run(broadcast, [&] { vuBroadcastLane(1, 2, lane); });
            for (int l = 0; l < 4; ++l)
                EXPECT_EQ(broadcast.xmm[1][l], image.xmm[2][lane]);
            code.run(rotated, [&] { vuRotateLaneToX(3, lane); });
            EXPECT_EQ(rotated.xmm[3][0], image.xmm[3][lane]);
            EXPECT_EQ(rotated.xmm[3][lane], image.xmm[3][0]);
            code.run(rotated, [&] { vuRotateLaneToX(3, lane); });
            EXPECT_EQ(std::memcmp(rotated.xmm[3], image.xmm[3], 16), 0) << "its own inverse";

            // By the instruction's mask: y, z, w select lanes 1-3; x lane 0.
            VuUnitState& vu = vu0State;
            const uint32_t saved = vu.instrWord;
            vu.instrWord = lane == 0 ? 8u << 21 : (8u >> lane) << 21;
            RegImage selected = image;
            code.run(selected, [&] { vuMoveSelectedToX(vu, 4, 5); });
            EXPECT_EQ(selected.xmm[4][0], image.xmm[5][lane]);
            RegImage rotatedByMask = image;
            code.run(rotatedByMask, [&] { vuRotateToX(vu, 6); });
            EXPECT_EQ(rotatedByMask.xmm[6][0], image.xmm[6][lane]);
            vu.instrWord = saved;
        }
    }
}

} // namespace
