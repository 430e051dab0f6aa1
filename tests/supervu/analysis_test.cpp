// The compile-time pipeline model and the per-pair analysis, driven through encoded pairs in
// VU0's micro memory, and a sweep of arbitrary words through the analysis.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "recompiler/ee_rec.h"
#include "supervu/vu_info.h"
#include "supervu/vu_pipe_model.h"
#include "support/log_capture.h"
#include "vu/vu_encode.h"

namespace {

using namespace vuenc;

// The upper word is listed first, but micro memory holds the lower word first, so the two are
// copied separately and never as a whole struct.
struct Pair {
    uint32_t upper;
    uint32_t lower;
};

constexpr Pair kNop { kNopUpper, kNopLower };
// ADD vf5.xyz, vf1, vf2: an FMAC result for VF5 x, y, z.
constexpr Pair kWriteVf5xyz { up(0x28, 0xe, 2, 1, 5), kNopLower };
// ADD vf6, vf5, vf3 reading VF5 in the given lanes.
constexpr Pair readVf5(uint32_t lanes)
{
    // In the lane mask x is 8, y is 4, z is 2 and w is 1, so 0xe means xyz.
    return { up(0x28, lanes, 3, 5, 6), kNopLower };
}
// ILW vi1, 0(vi0): an integer load, 3 cycles.
constexpr Pair kIlwVi1 { kNopUpper, lo(0x04, 0xf, 1, 0, 0) };
// IADD vi2, vi1, vi0: reads VI1.
constexpr Pair kReadVi1 { kNopUpper, los(0x30, 0, 1, 2) };
// DIV q, vf1.x, vf2.x (6 cycles) and ESQRT p, vf1.x (11 cycles).
constexpr Pair kDiv { kNopUpper, lox(0, 0x0e, comps(0, 0), 2, 1) };
constexpr Pair kEsqrt { kNopUpper, lox(0, 0x1e, comps(0, 0), 0, 1) };

// Runs on the global VU0 state, with micro memory pointed at a buffer of the fixture. Tests with
// several cases call SetUp again to start each with empty pipelines.
class Analysis : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = vu0State;
        // Clears everything from fmac to the end of the struct and nothing before it, so the
        // pipeline fields must stay behind fmac in VuUnitState.
        std::memset(vu0State.fmac, 0, sizeof(VuUnitState) - offsetof(VuUnitState, fmac));
        micro_.assign(0x4000, 0);
        // Taken after assign, which may move the buffer.
        vu0State.microMem = micro_.data();
        // These globals carry the analysis from one pair to the next, so a value left over would
        // shift the cycles and addresses of the next case.
        vuAnalysisCycle = 0;
        recPc = 0;
        recBranchState = 0;
    }
    void TearDown() override { vu0State = saved_; }

    // Analyses the pairs in order; returns the last pair's record.
    SvuInstInfo run(const std::vector<Pair>& pairs, VuRegUsage usage[2])
    {
        SvuInstInfo info {};
        for (size_t i = 0; i < pairs.size(); ++i) {
            // recPc is moved on by 8 by the analysis itself, so each pair is written where the
            // next analysis will read. The caller must keep the list within the buffer.
            std::memcpy(micro_.data() + recPc, &pairs[i].lower, 4);
            std::memcpy(micro_.data() + recPc + 4, &pairs[i].upper, 4);
            // Cleared for each pair so that nothing from an earlier one shows in the record
            // returned; usage likewise ends up describing the last pair.
            info = {};
            SuperVUAnalyzeInst(vu0State, info, usage);
        }
        return info;
    }

    std::vector<uint8_t> micro_;
    VuUnitState saved_;
};

// The leading NOPs issue one per cycle, so the first pair of rest starts at cycle nops rather than
// 0.
std::vector<Pair> after(int nops, std::vector<Pair> rest)
{
    std::vector<Pair> pairs(size_t(nops), kNop);
    pairs.insert(pairs.end(), rest.begin(), rest.end());
    return pairs;
}

TEST_F(Analysis, IssueCyclesFollowThePipelines)
{
    struct Case {
        const char* name;
        std::vector<Pair> pairs;
        uint32_t cycle; // of the last pair
    } cases[] = {
        { "x reader one cycle after the write", after(10, { kWriteVf5xyz, readVf5(8) }), 14 },
        { "w reader of an xyz write", after(10, { kWriteVf5xyz, readVf5(1) }), 11 },
        { "reader three cycles later", { kWriteVf5xyz, kNop, kNop, readVf5(4) }, 4 },
        { "reader four cycles later", { kWriteVf5xyz, kNop, kNop, kNop, readVf5(2) }, 4 },
        { "integer load, reader next cycle", { kIlwVi1, kReadVi1 }, 4 },
        { "divider busy", after(4, { kDiv, kNop, kDiv }), 11 },
        { "EFU busy", after(4, { kEsqrt, kNop, kEsqrt }), 15 },
        { "I bit: no lower stall", { kIlwVi1, { kNopUpper | kI, los(0x30, 0, 1, 2) } }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        VuRegUsage usage[2];
        EXPECT_EQ(run(c.pairs, usage).cycle, c.cycle);
    }
}

TEST_F(Analysis, FlagAndQpUseOfPairs)
{
    struct Case {
        const char* name;
        Pair pair;
        // In these masks 2 marks a read and 4 a write, so ADD with FMAND gives 4 | 2 = 6 for the
        // MAC flags.
        uint8_t statusUse, macUse, qUse, pUse;
        // The numbers are separate for the two units: 1 appears for both RSQRT and EEXP, and only
        // qUse or pUse tells which one is meant. DIV has 0, the same as a pair that uses neither.
        uint16_t pqInst;
        uint32_t pqLatency;
    } cases[] = {
        { "MAX + FSAND", { up(0x2b, 0xf, 1, 2, 3), lo(0x16, 0, 1, 0, 0) }, 2, 0, 0, 0, 0, 0 },
        { "ADD + FMAND", { up(0x28, 0xf, 1, 2, 3), lo(0x1a, 0, 1, 2, 0) }, 4, 6, 0, 0, 0, 0 },
        { "undefined upper writes flags", { up(0x3b, 0xf, 1, 2, 3), kNopLower }, 4, 4, 0, 0, 0, 0 },
        { "NOP + FSSET", { kNopUpper, lo(0x15, 0, 0, 0, 0) }, 4, 0, 0, 0, 0, 0 },
        { "CLIP writes neither", { upx(3, 0x07, 0xe, 2, 1), kNopLower }, 0, 0, 0, 0, 0, 0 },
        { "ITOF4", { upx(1, 0x04, 0xf, 2, 1), kNopLower }, 0, 0, 0, 0, 0, 0 },
        { "MULq reads Q", { up(0x1c, 0xf, 0, 1, 2), kNopLower }, 4, 4, 2, 0, 0, 0 },
        { "DIV", { kNopUpper, kDiv.lower }, 0, 0, 4, 0, 0, 6 },
        { "RSQRT", { kNopUpper, lox(2, 0x0e, 0, 2, 1) }, 0, 0, 4, 0, 1, 12 },
        { "WAITQ", { kNopUpper, lox(3, 0x0e, 0, 0, 0) }, 0, 0, 9, 0, 0, 0 },
        { "ERSADD", { kNopUpper, lox(1, 0x1c, 0xe, 0, 1) }, 0, 0, 0, 4, 4, 17 },
        { "ESADD", { kNopUpper, lox(0, 0x1c, 0xe, 0, 1) }, 0, 0, 0, 4, 6, 10 },
        { "EEXP", { kNopUpper, lox(2, 0x1f, 0, 0, 1) }, 0, 0, 0, 4, 1, 0 },
        { "WAITP", { kNopUpper, lox(3, 0x1e, 0, 0, 0) }, 0, 0, 0, 9, 0, 0 },
        { "MFP reads P", { kNopUpper, lox(0, 0x19, 0xf, 1, 0) }, 0, 0, 0, 2, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        VuRegUsage usage[2];
        SvuInstInfo info = run({ c.pair }, usage);
        EXPECT_EQ(info.statusUse, c.statusUse);
        EXPECT_EQ(info.macUse, c.macUse);
        EXPECT_EQ(info.qUse, c.qUse);
        EXPECT_EQ(info.pUse, c.pUse);
        EXPECT_EQ(info.pqInst, c.pqInst);
        // A 0 in the table means that the latency is not compared, not that it has to be 0.
        if (c.pqLatency != 0) {
            EXPECT_EQ(info.pqLatency, c.pqLatency);
        }
        // Holds for the CLIP case as well.
        EXPECT_EQ(info.clipUse, 0);
    }
}

TEST_F(Analysis, PairRecordsAndBlockState)
{
    VuRegUsage usage[2];
    // With the records filled beforehand, zeros afterwards prove that the analysis cleared the
    // lower one and did not merely skip it.
    std::memset(usage, 0xAB, sizeof usage);
    run({ { kNopUpper | kI | kE, kIlwVi1.lower } }, usage);
    const VuRegUsage zero {};
    EXPECT_EQ(std::memcmp(&usage[0], &zero, sizeof zero), 0) << "I-bit pair: no lower record";
    // The E bit sets 8 here; the branch in the second half of the test sets 1.
    EXPECT_EQ(recBranchState, 8u);
    EXPECT_EQ(recPc, 8u);
    EXPECT_EQ(vuAnalysisCycle, 1u);

    SetUp();
    run({ { upx(3, 0x07, 0xe, 2, 1), lo(0x20, 0, 0, 0, 4) } }, usage); // CLIP + B
    EXPECT_EQ(recBranchState, 1u);
    EXPECT_EQ(vu0State.fmac[0].busy, 1);
    // CLIP still takes an FMAC entry for 3 cycles. Its negative target can match no VF number from
    // 0 to 31, and the lane mask is empty.
    EXPECT_EQ(vu0State.fmac[0].target, -18);
    EXPECT_EQ(vu0State.fmac[0].compMask, 0);
    EXPECT_EQ(vu0State.fmac[0].latency, 3u);
}

TEST_F(Analysis, ModelStallRules)
{
    // Of two results in flight for the same lanes, the lower entry is tested and freed.
    vuPipeAddFmac(vu0State, 5, 8);
    vuAnalysisCycle = 2;
    vuPipeAddFmac(vu0State, 5, 8);
    vuPipeStallFmacReg(vu0State, 5, 8);
    // The first result started at 0 and gives 0 + 3 + 1 = 4. Waiting for the second, started at 2,
    // would have given 6; its entry stays busy.
    EXPECT_EQ(vuAnalysisCycle, 4u);
    EXPECT_EQ(vu0State.fmac[0].busy, 0);
    EXPECT_EQ(vu0State.fmac[1].busy, 1);

    // An IALU result with latency 2 at 0, read at 1: issue at 3.
    SetUp();
    vuPipeAddIalu(vu0State, 3, 2);
    vuAnalysisCycle = 1;
    vuPipeStallIaluReg(vu0State, 3);
    EXPECT_EQ(vuAnalysisCycle, 3u);

    // Of VI1, VI5 and VI9 only the lowest and the highest are tested.
    SetUp();
    vuPipeAddIalu(vu0State, 1, 2);
    // If VI5 were tested, its latency of 10 would push the issue to 0 + 10 + 1 = 11 instead of 3.
    vuPipeAddIalu(vu0State, 5, 10);
    vuPipeAddIalu(vu0State, 9, 2);
    VuRegUsage reader {};
    reader.pipe = kVuPipeIalu;
    reader.viRead = 1u << 1 | 1u << 5 | 1u << 9 | 1u;
    vuPipeStallLower(vu0State, reader);
    EXPECT_EQ(vuAnalysisCycle, 3u);
    EXPECT_EQ(vu0State.ialu[1].busy, 1) << "VI5 untested";

    // Upper halves never wait on VI registers.
    SetUp();
    vuPipeAddIalu(vu0State, 1, 2);
    reader = {};
    reader.pipe = kVuPipeFmac;
    reader.viRead = 1u << 1;
    vuPipeStallUpper(vu0State, reader);
    EXPECT_EQ(vuAnalysisCycle, 0u);
    // The same record does wait when passed as a lower half, so the cycle was kept above by the
    // kind of half and not by the contents of the record.
    vuPipeStallLower(vu0State, reader);
    EXPECT_EQ(vuAnalysisCycle, 3u);

    // Elapsed time wraps with the counter.
    SetUp();
    vuAnalysisCycle = 0xfffffffe;
    vuPipeAddFmac(vu0State, 7, 1);
    // Unsigned subtraction gives 1 - 0xfffffffe = 3 cycles elapsed, one short of the four needed,
    // so the read issues at 2.
    vuAnalysisCycle = 1;
    vuPipeStallFmacReg(vu0State, 7, 1);
    EXPECT_EQ(vuAnalysisCycle, 2u);
}

TEST_F(Analysis, NinthResultIsReportedAndDropped)
{
    LogCapture log;
    // Each pipeline has eight entries. The ninth add finds none free, and the eighth entry must
    // still hold register 8 afterwards.
    for (int i = 0; i < 9; ++i)
        vuPipeAddFmac(vu0State, i + 1, 0xf);
    for (int i = 0; i < 9; ++i)
        vuPipeAddIalu(vu0State, i + 1, 5);
    EXPECT_EQ(vu0State.fmac[7].target, 8);
    // Nothing was sent to the divider, so any change here would mean that a surplus result was
    // stored outside its own entries.
    EXPECT_EQ(vu0State.fdiv.busy, 0);
    EXPECT_EQ(vu0State.fdiv.startCycle, 0u);
    EXPECT_EQ(vu0State.ialu[7].target, 8);
    std::string text = log.text();
    EXPECT_NE(text.find("*KOVRA*: error , out of fmacs"), std::string::npos);
    EXPECT_NE(text.find("*KOVRA*: error , out of ialus"), std::string::npos);
}

// Any word in either half stays inside the records and the pipeline entries.
TEST_F(Analysis, ArbitraryWordsStayInsideTheRecords)
{
    // The fixed seed gives the same words on every run, so a failure can be repeated.
    std::mt19937 random(53);
    for (int n = 0; n < 200000; ++n) {
        // The analysis moves recPc on after each pair, so it is taken back to 0 before a pair
        // would cross the end of the buffer.
        if (recPc + 8 > micro_.size())
            recPc = 0;
        uint32_t lower = random();
        uint32_t upper = random();
        // During the first 8192 rounds the low 11 bits of the upper word run through all 2048
        // values four times and the top 7 bits of the lower word through all 128 values; the
        // remaining bits stay random. After that both words are fully random.
        if (n < 4 * 32 * 64) {
            upper = (upper & ~0x7ffu) | uint32_t(n & 0x7ff); // every upper opcode and ext entry
            lower = (lower & 0x01ffffffu) | uint32_t(n & 0x7f) << 25;
        }
        std::memcpy(micro_.data() + recPc, &lower, 4);
        std::memcpy(micro_.data() + recPc + 4, &upper, 4);
        SvuInstInfo info {};
        VuRegUsage usage[2];
        SuperVUAnalyzeInst(vu0State, info, usage);
        for (const VuRegUsage& u : usage) {
            // kVuPipeXgkick is the highest pipe number accepted, and the register numbers must
            // stay below 32 even for undefined opcodes.
            ASSERT_LE(u.pipe, kVuPipeXgkick);
            ASSERT_LT(u.vfWrite, 32);
            ASSERT_LT(u.vfRead0, 32);
            ASSERT_LT(u.vfRead1, 32);
        }
        ASSERT_EQ(info.clipUse, 0);
        // Empties the pipelines now and then, so the words also meet units that have just become
        // free; the cycle counter runs on.
        if (n % 1000 == 0)
            std::memset(vu0State.fmac, 0, sizeof(VuUnitState) - offsetof(VuUnitState, fmac));
    }
}

} // namespace
