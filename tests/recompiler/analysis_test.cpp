// The backward liveness pass: what each rule leaves in the record before an instruction and
// in the instruction's own record.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recompiler/ee_inst_info.h"
#include "recompiler/r5900_asm.h"

using namespace r5900;

namespace {

struct Use {
    uint8_t kind, reg;
    bool operator==(const Use&) const = default;
};

std::vector<EeInstInfo> analyse(const std::vector<uint32_t>& code)
{
    std::vector<EeInstInfo> records(code.size() + 1);
    eeRecAnalyzeBlock(code.data(), int(code.size()), records.data());
    return records;
}

std::vector<Use> writes(const EeInstInfo& r)
{
    std::vector<Use> out;
    for (int i = 0; i < 3 && r.writeKind[i] != 0; ++i)
        out.push_back({ r.writeKind[i], r.writeReg[i] });
    return out;
}

std::vector<Use> reads(const EeInstInfo& r)
{
    std::vector<Use> out;
    for (int i = 0; i < 4 && r.readKind[i] != 0; ++i)
        out.push_back({ r.readKind[i], r.readReg[i] });
    return out;
}

constexpr uint32_t mmi(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn)
{
    return rType(28, rs, rt, rd, sa, fn);
}
constexpr uint32_t cop1s(uint32_t ft, uint32_t fs, uint32_t fd, uint32_t fn)
{
    return rType(17, 16, ft, fs, fd, fn);
}

} // namespace

TEST(RecAnalysis, AdduExamplesGiveLastUseAndKill)
{
    // The last instruction of a block: the exit keeps everything live.
    auto one = analyse({ addu(2, 4, 5) });
    EXPECT_EQ(one[1].gpr[2], 0x4f);
    EXPECT_EQ(one[1].gpr[4] & kInstLastUse, kInstLastUse);
    EXPECT_EQ(one[1].gpr[5] & kInstLastUse, kInstLastUse);
    EXPECT_EQ(one[0].gpr[4], 0x47); // read: live0 | used, and the exit's live bits
    EXPECT_EQ(one[1].info, kInstInfoMmx);
    EXPECT_EQ(writes(one[1]), (std::vector<Use> { { 5, 2 } }));
    EXPECT_EQ(reads(one[1]), (std::vector<Use> { { 5, 4 }, { 5, 5 } }));

    // GPR 8 is overwritten by the first, read and written by the second.
    auto two = analyse({ addu(8, 9, 10), addu(8, 8, 11) });
    EXPECT_EQ(two[1].gpr[8] & kInstLive0, kInstLive0);
    EXPECT_EQ(two[1].gpr[8] & kInstLastUse, 0);
    EXPECT_EQ(two[0].gpr[8] & 0x03, 0);
    EXPECT_EQ(two[0].gpr[8] & kInstUsed, kInstUsed);
    EXPECT_EQ(two[2].gpr[11] & kInstLastUse, kInstLastUse);
    EXPECT_EQ(two[2].gpr[8] & kInstLastUse, kInstLastUse);
}

TEST(RecAnalysis, InstructionsThatMayLeaveTheBlockMakeEverythingLiveBefore)
{
    // addu 8 before the instruction would kill GPR 8's low words.
    const struct {
        const char* name;
        uint32_t code;
        bool clears;
    } cases[] = {
        { "SYSCALL", syscall(), true },
        { "BREAK", special(0, 0, 0, 0, 13), true },
        { "BEQL", beql(1, 2, 1), true },
        { "BGEZALL", regimm(19, 3, 1), true },
        { "BC1T", bc1(1, 1), true },
        { "ERET", rType(16, 16, 0, 0, 0, 0x18), true },
        { "SYNC", special(0, 0, 0, 0, 15), false },
        { "BEQ", beq(1, 2, 1), false },
    };
    for (const auto& c : cases) {
        auto r = analyse({ c.code, addu(8, 9, 10) });
        EXPECT_EQ(r[0].gpr[8] & 0x07, c.clears ? 0x07 : 0x04) << c.name;
    }
    // A likely branch reads its operands after the clear.
    auto likely = analyse({ beql(1, 2, 1), NOP });
    EXPECT_EQ(likely[0].gpr[1], 0x47);
    EXPECT_EQ(likely[0].gpr[3], 0x07);
}

TEST(RecAnalysis, SpecialOperandsAndLists)
{
    // COP2 macro operations describe their registers in the VU part only.
    auto vadd = analyse({ rType(18, 16, 1, 2, 3, 0x28) });
    EXPECT_EQ(vadd[1].info, kInstInfoCop2);
    EXPECT_TRUE(writes(vadd[1]).empty());
    EXPECT_TRUE(reads(vadd[1]).empty());

    EXPECT_EQ(reads(analyse({ mmi(0, 0, 2, 9, 9) })[1]), (std::vector<Use> { { 5, kInstGprLo } })); // PMFLO
    EXPECT_EQ(reads(analyse({ mmi(0, 0, 2, 8, 9) })[1]), (std::vector<Use> { { 5, kInstGprHi } })); // PMFHI

    // MADD fills the write list (rd, LO, HI) and the read list (rs, rt, LO, HI); a fourth
    // write or fifth read finds the lists full and is dropped.
    EeInstInfo r = analyse({ mmi(5, 6, 4, 0, 0) })[1];
    EXPECT_EQ(writes(r), (std::vector<Use> { { 5, 4 }, { 5, 33 }, { 5, 32 } }));
    EXPECT_EQ(reads(r), (std::vector<Use> { { 5, 5 }, { 5, 6 }, { 5, 33 }, { 5, 32 } }));
    instInfoAddUse(r, 3, 7, true);
    instInfoAddUse(r, 3, 8, false);
    EXPECT_EQ(writes(r).size(), 3u);
    EXPECT_EQ(reads(r).size(), 4u);
    EXPECT_EQ(reads(r).back(), (Use { 5, 32 }));

    // The search of the following records' write lists.
    auto block = analyse({ addu(3, 1, 2), addu(4, 1, 2), addu(3, 4, 4) });
    EXPECT_EQ(instInfoFindNextWrite(&block[1], 3, 5, 3), 1);
    EXPECT_EQ(instInfoFindNextWrite(&block[2], 2, 5, 3), 2);
    EXPECT_EQ(instInfoFindNextWrite(&block[2], 1, 5, 3), 0);
    EXPECT_EQ(instInfoFindNextWrite(&block[1], 3, 5, 9), 0);
}

TEST(RecAnalysis, Mult1UsesMmxOnlyWhenHiUpperIsDead)
{
    // After MULT1, PMFHI reads all of HI (upper live); PMTHI overwrites it (upper dead).
    auto upperLive = analyse({ mmi(5, 6, 0, 0, 24), mmi(0, 0, 2, 8, 9) });
    EXPECT_EQ(upperLive[1].info & kInstInfoMmx, 0);
    EXPECT_EQ(upperLive[0].gpr[5] & kInstPrefMmx, 0);
    auto upperDead = analyse({ mmi(5, 6, 0, 0, 24), mmi(7, 0, 0, 8, 41) });
    EXPECT_EQ(upperDead[1].info & kInstInfoMmx, kInstInfoMmx);
    EXPECT_EQ(upperDead[0].gpr[5] & kInstPrefMmx, kInstPrefMmx);
    // Pipe 1 keeps HI's low 64 bits live across MULT1 (kill 0xCB clears live2 only).
    EXPECT_EQ(upperLive[0].gpr[kInstGprHi] & 0x07, 0x03);
}

// One row per rule table: the record before the instruction (for one register), the info
// byte and the lists of the instruction's own record, each as the last of a block.
TEST(RecAnalysis, OneRowPerRuleTable)
{
    struct Row {
        const char* table;
        uint32_t code;
        bool fpr; // the checked byte is an fpr byte
        int reg;
        uint8_t before;
        uint8_t info;
        std::vector<Use> w, r;
    };
    const std::vector<Row> rows = {
        { "main ORI", ori(3, 4, 1), false, 4, 0x57, 0x10, { { 5, 3 } }, { { 5, 4 } } },
        { "main LQ (may raise: every GPR whole before it)", iType(30, 4, 3, 0), false, 3, 0x47, 0x30, { { 5, 3 } }, { { 5, 4 } } },
        { "main SWC1", iType(57, 4, 2, 0), true, 2, 0x61, 0x00, {}, { { 3, 2 }, { 5, 4 } } },
        { "SPECIAL AND", special(3, 4, 2, 0, 36), false, 3, 0x57, 0x10, { { 5, 2 } },
            { { 5, 3 }, { 5, 4 } } },
        { "SPECIAL DSRL32", special(0, 6, 2, 0, 62), false, 6, 0x57, 0x10, { { 5, 2 } }, { { 5, 6 } } },
        { "SPECIAL MFLO", special(0, 0, 2, 0, 18), false, 33, 0x47, 0x00, { { 5, 2 } }, { { 5, 33 } } },
        { "SPECIAL MOVZ", special(3, 4, 2, 0, 10), false, 2, 0x47, 0x10, { { 5, 2 } },
            { { 5, 3 }, { 5, 4 }, { 5, 2 } } },
        { "REGIMM BGEZL", regimm(3, 5, 1), false, 5, 0x47, 0x30, {}, { { 5, 5 } } },
        { "COP0 MT0", rType(16, 4, 7, 12, 0, 0), false, 7, 0x67, 0x20, {}, { { 5, 7 } } },
        { "COP1 MTC1", mtc1(3, 4), true, 4, 0x40, 0x20, { { 3, 4 } }, { { 5, 3 } } },
        { "COP1 S MADDA", cop1s(2, 1, 0, 30), true, 32, 0x61, 0x20, { { 4, 0 } },
            { { 4, 0 }, { 3, 1 }, { 3, 2 } } },
        { "COP1 S SQRT", cop1s(2, 1, 3, 4), true, 3, 0x40, 0x20, { { 3, 3 } }, { { 3, 2 } } },
        { "COP2 QMFC2", rType(18, 1, 3, 1, 0, 0), false, 3, 0x40, 0x00, { { 5, 3 } }, {} },
        { "MMI MADD1", mmi(5, 6, 4, 0, 32), false, 33, 0x47, 0x00, { { 5, 33 }, { 5, 32 }, { 5, 4 } },
            { { 5, 5 }, { 5, 6 }, { 5, 33 }, { 5, 32 } } },
        { "MMI0 PEXTLW", mmi(3, 4, 2, 18, 8), false, 3, 0x67, 0x20, { { 5, 2 } }, { { 5, 3 }, { 5, 4 } } },
        { "MMI1 PEXTUW", mmi(3, 4, 2, 18, 40), false, 3, 0x67, 0x20, { { 5, 2 } }, { { 5, 3 }, { 5, 4 } } },
        { "MMI2 PSLLVW", mmi(3, 4, 2, 2, 9), false, 2, 0x42, 0x00, { { 5, 2 } }, { { 5, 3 }, { 5, 4 } } },
        { "MMI3 PMTHI", mmi(5, 0, 0, 8, 41), false, 32, 0x40, 0x20, { { 5, 32 } }, { { 5, 5 } } },
        { "MMI3 PDIVUW", mmi(5, 6, 0, 13, 41), false, 5, 0x47, 0x00, { { 5, 33 }, { 5, 32 } },
            { { 5, 5 }, { 5, 6 } } },
    };
    for (const Row& row : rows) {
        auto r = analyse({ row.code });
        EXPECT_EQ(row.fpr ? r[0].fpr[row.reg] : r[0].gpr[row.reg], row.before) << row.table;
        EXPECT_EQ(r[1].info, row.info) << row.table;
        EXPECT_EQ(writes(r[1]), row.w) << row.table;
        EXPECT_EQ(reads(r[1]), row.r) << row.table;
    }
}
