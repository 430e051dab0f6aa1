/*
 * Checks the EE opcode tables for structure, cycle costs and agreement with GNU objdump.
 * allTables() exposes every array for sweeps over all slots, while lookup() stores a word in
 * cpuRegs.code and lets eeOpcodeLookup walk the tables as for a real instruction. The last test
 * joins both views: it parses a disassembly listing, looks up each word, compares the names, and
 * then sweeps the tables for slots that no word reached. Records are identified by address where
 * the slot matters and by name where several slots may share one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ee/opcodes.h"
#include "ee/registers.h"
#include "opcode_objdump.h"

namespace {

struct TableRef {
    const char* name;
    // Points into the global eeOpcodeTables and owns nothing; the addresses can be compared with
    // what lookup() returns.
    const EeOpcodeInfo* slots;
    int count;
    int reachable;  // slots the walk can select
};

std::vector<TableRef> allTables()
{
    const EeOpcodeTables& t = eeOpcodeTables;
    // The counts add up to the 672 records checked below. COP0_BC0 is the one table whose
    // reachable part is smaller than its size, 4 of 32.
    return {
        {"main", t.main, 64, 64}, {"SPECIAL", t.special, 64, 64}, {"REGIMM", t.regimm, 32, 32},
        {"MMI", t.mmi, 64, 64}, {"MMI0", t.mmi0, 32, 32}, {"MMI1", t.mmi1, 32, 32},
        {"MMI2", t.mmi2, 32, 32}, {"MMI3", t.mmi3, 32, 32}, {"COP0", t.cop0, 32, 32},
        {"COP0_BC0", t.cop0Bc0, 32, 4}, {"COP0_C0", t.cop0C0, 64, 64}, {"COP1", t.cop1, 32, 32},
        {"COP1_BC1", t.cop1Bc1, 32, 32}, {"COP1_S", t.cop1S, 64, 64}, {"COP1_W", t.cop1W, 64, 64},
    };
}

const EeOpcodeInfo* lookup(uint32_t code)
{
    // The walk takes its input from cpuRegs.code, so the word must be stored first, and it stays
    // there after the call.
    cpuRegs.code = code;
    return eeOpcodeLookup();
}

bool isUnknownName(const std::string& n)
{
    return n == "Unknown" || n == "MMI_Unknown" || n == "COP0_Unknown" || n == "COP1_Unknown";
}

TEST(OpcodeTables, RecordCountsAndColumns)
{
    // Holds only if the structure consists of the record arrays and nothing else, so an added
    // table or member shows up here.
    EXPECT_EQ(sizeof(EeOpcodeTables) / sizeof(EeOpcodeInfo), 672u);
    std::set<std::string> names;
    int selectors = 0;
    for (const TableRef& t : allTables()) {
        for (int i = 0; i < t.count; ++i) {
            const EeOpcodeInfo& r = t.slots[i];
            names.insert(r.name);
            // A zero in the last checked position means that a name has at most 15 characters.
            EXPECT_EQ(r.name[15], '\0');
            // A record either selects a further table or describes an instruction. Selectors carry
            // no cost and no handlers, whereas instruction records, the unknown ones included,
            // need all three handlers.
            if (r.selector != nullptr) {
                ++selectors;
                EXPECT_EQ(r.cycles, 0u) << r.name;
                EXPECT_EQ(r.recompile, nullptr) << r.name;
                EXPECT_EQ(r.interpret, nullptr) << r.name;
                EXPECT_EQ(r.disassemble, nullptr) << r.name;
            } else {
                EXPECT_NE(r.interpret, nullptr) << r.name;
                EXPECT_NE(r.recompile, nullptr) << r.name;
                EXPECT_NE(r.disassemble, nullptr) << r.name;
            }
        }
    }
    EXPECT_EQ(names.size(), 278u);
    // One selector for each of the 15 tables except main, where the walk begins.
    EXPECT_EQ(selectors, 14);
}

TEST(OpcodeTables, CostsInEighths)
{
    // A sample from each cost group. Counted in eighths, 9 is 1.125 cycles, 16 is 2 and 176 is 22.
    std::map<std::string, uint32_t> expected = {
        {"Unknown", 9}, {"MMI_Unknown", 9}, {"COP0_Unknown", 9}, {"COP1_Unknown", 9},
        {"COP2", 9}, {"CACHE", 9}, {"SYSCALL", 9}, {"J", 9}, {"ADDIU", 9}, {"MTSAH", 9},
        {"MFHI1", 9}, {"LQ", 8}, {"SWC1", 8}, {"SQC2", 8}, {"BEQ", 11}, {"BGEZALL", 11},
        {"TNEI", 11}, {"BC0TL", 11}, {"BC1F", 11}, {"MFC0", 7}, {"CTC1", 7}, {"C_LE", 7},
        {"CVT_W", 7}, {"PLZCW", 14}, {"QFSRV", 14}, {"MULT", 16}, {"MADDU1", 16},
        {"PMFLO", 24}, {"PMADDUW", 24}, {"MUL_S", 32}, {"MSUBA_S", 32}, {"SQRT_S", 48},
        {"RSQRT_S", 64}, {"DIV", 112}, {"DIVU1", 112}, {"PDIVBW", 176},
    };
    std::map<std::string, uint32_t> seen;
    for (const TableRef& t : allTables())
        for (int i = 0; i < t.count; ++i)
            seen[t.slots[i].name] = t.slots[i].cycles;
    // Indexing seen with a name that no table holds yields 0, which matches none of the costs and
    // so fails the check.
    for (const auto& [name, cost] : expected)
        EXPECT_EQ(seen[name], cost) << name;
}

// Every one of the 278 records against the cost table: the rows that name their records,
// then 14 for the rest of the MMI family and 9 for everything else.
TEST(OpcodeTables, EveryRecordCostsWhatTheTableSays)
{
    const std::map<uint32_t, std::vector<std::string>> named = {
        {7, {"MFC0", "MTC0", "TLBR", "TLBWI", "TLBWR", "TLBP", "ERET", "EI", "DI", "MFC1", "CFC1", "MTC1",
             "CTC1", "ADD_S", "ADDA_S", "SUB_S", "SUBA_S", "ABS_S", "MOV_S", "NEG_S", "MAX_S", "MIN_S",
             "C_F", "C_EQ", "C_LT", "C_LE", "CVT_S", "CVT_W"}},
        {8, {"LB", "LBU", "LH", "LHU", "LW", "LWU", "LWL", "LWR", "LD", "LDL", "LDR", "LQ", "LWC1", "LQC2",
             "SB", "SH", "SW", "SWL", "SWR", "SD", "SDL", "SDR", "SQ", "SWC1", "SQC2"}},
        {11, {"BEQ", "BNE", "BLEZ", "BGTZ", "BEQL", "BNEL", "BLEZL", "BGTZL", "BLTZ", "BGEZ", "BLTZL",
              "BGEZL", "BLTZAL", "BGEZAL", "BLTZALL", "BGEZALL", "TGE", "TGEU", "TLT", "TLTU", "TEQ", "TNE",
              "TGEI", "TGEIU", "TLTI", "TLTIU", "TEQI", "TNEI", "BC0F", "BC0T", "BC0FL", "BC0TL", "BC1F",
              "BC1T", "BC1FL", "BC1TL"}},
        {16, {"MULT", "MULTU", "MULT1", "MULTU1", "MADD", "MADDU", "MADD1", "MADDU1"}},
        {24, {"PMADDH", "PHMADH", "PMSUBH", "PHMSBH", "PMULTH", "PMADDW", "PMSUBW", "PMULTW", "PMADDUW",
              "PMULTUW", "PMFHI", "PMFLO"}},
        {32, {"MUL_S", "MULA_S", "MADD_S", "MSUB_S", "MADDA_S", "MSUBA_S"}},
        {48, {"DIV_S", "SQRT_S"}},
        {64, {"RSQRT_S"}},
        {112, {"DIV", "DIVU", "DIV1", "DIVU1"}},
        {176, {"PDIVW", "PDIVUW", "PDIVBW"}},
    };
    // Turns the cost-to-names rows round, so that a cost can be found by record name.
    std::map<std::string, uint32_t> expected;
    for (const auto& [cost, names] : named)
        for (const std::string& n : names)
            expected[n] = cost;

    const EeOpcodeTables& t = eeOpcodeTables;
    const std::vector<TableRef> mmiFamily = {
        {"MMI", t.mmi, 64, 64}, {"MMI0", t.mmi0, 32, 32}, {"MMI1", t.mmi1, 32, 32},
        {"MMI2", t.mmi2, 32, 32}, {"MMI3", t.mmi3, 32, 32},
    };
    std::set<std::string> family;
    // The MMI tables also hold records outside the group that costs 14, such as MFHI1 and
    // MMI_Unknown, hence the filter on a leading P or QFSRV.
    for (const TableRef& table : mmiFamily)
        for (int i = 0; i < table.count; ++i)
            if (table.slots[i].name[0] == 'P' || std::string(table.slots[i].name) == "QFSRV")
                family.insert(table.slots[i].name);

    std::set<std::string> checked;
    for (const TableRef& table : allTables()) {
        for (int i = 0; i < table.count; ++i) {
            const EeOpcodeInfo& r = table.slots[i];
            // The selector test comes first, so selector names never enter checked; a repeated
            // name is examined only once.
            if (r.selector != nullptr || !checked.insert(r.name).second)
                continue;
            auto it = expected.find(r.name);
            // The named rows take precedence over the family: PMFHI starts with P but costs 24,
            // not 14.
            uint32_t want = it != expected.end() ? it->second : family.count(r.name) ? 14u : 9u;
            EXPECT_EQ(r.cycles, want) << table.name << " " << r.name;
        }
    }
    // The 14 selectors skipped above make up the difference to the 278 distinct names.
    EXPECT_EQ(checked.size() + 14, 278u);
    // Catches a misspelt name in the rows above, which would otherwise never be compared.
    for (const auto& [name, cost] : expected)
        EXPECT_EQ(checked.count(name), 1u) << name << " is in no table";
}

TEST(OpcodeTables, WalkEdgeCases)
{
    const EeOpcodeTables& t = eeOpcodeTables;
    EXPECT_STREQ(lookup(19u << 26)->name, "Unknown");
    // Only the low two bits of the rt field choose the slot: 5 & 3 = 1, so the word lands on BC0T.
    EXPECT_EQ(lookup((16u << 26) | (8u << 21) | (5u << 16)), &t.cop0Bc0[1]);
    EXPECT_STREQ(lookup((16u << 26) | (8u << 21) | (5u << 16))->name, "BC0T");
    EXPECT_STREQ(lookup((17u << 26) | (20u << 21) | 32)->name, "CVT_S");
    EXPECT_STREQ(lookup((17u << 26) | (20u << 21) | 33)->name, "COP1_Unknown");
    // The same index 2 under functs 9 and 40 must lead to different tables, MMI2 and MMI1.
    EXPECT_EQ(lookup((28u << 26) | (2u << 6) | 9), &t.mmi2[2]);
    EXPECT_EQ(lookup((28u << 26) | (2u << 6) | 40), &t.mmi1[2]);
    EXPECT_STREQ(lookup((28u << 26) | 2)->name, "MMI_Unknown");
}

// GNU objdump's names for R5900 instructions whose record name differs.
const std::map<std::string, std::string> kObjdumpNames = {
    {"CVT_W_S", "CVT_W"},    // objdump writes cvt.w.s as trunc.w.s: the EE's conversion truncates
    {"TRUNC_W_S", "CVT_W"},
    {"CVT_S_W", "CVT_S"},
    {"C_F_S", "C_F"}, {"C_EQ_S", "C_EQ"}, {"C_LT_S", "C_LT"}, {"C_LE_S", "C_LE"},
    {"PMFHL_LW", "PMFHL"},   // the format suffix of pmfhl/pmthl (sa field 0)
    {"PMTHL_LW", "PMTHL"},
    // Aliases for operands of zero; the generated words avoid them, but a change of operand
    // pattern must not turn them into failures.
    {"NOP", "SLL"}, {"SSNOP", "SLL"}, {"EHB", "SLL"}, {"MOVE", "OR"}, {"B", "BEQ"},
    {"BAL", "BGEZAL"}, {"LI", "ADDIU"}, {"NEGU", "SUBU"}, {"NEG", "SUB"}, {"DNEGU", "DSUBU"},
    {"NOT", "NOR"}, {"BEQZ", "BEQ"}, {"BNEZ", "BNE"}, {"BEQZL", "BEQL"}, {"BNEZL", "BNEL"},
};

// Encodings objdump decodes for other MIPS processors that the R5900 tables leave unknown.
const std::set<std::string> kNotR5900 = {"JALX", "CFC0", "CTC0", "WAIT"};

// Converts an objdump mnemonic to a record name: cvt.s.w becomes CVT_S_W and then CVT_S through
// the map, while add.s becomes ADD_S and has no entry, so it stays.
std::string normalise(std::string m)
{
    // The cast is needed because toupper is undefined for negative char values other than EOF.
    for (char& c : m)
        c = c == '.' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
    auto it = kObjdumpNames.find(m);
    return it == kObjdumpNames.end() ? m : it->second;
}

TEST(OpcodeTables, EverySlotAgreesWithGnuObjdump)
{
    // The listing is read as a C string, so the array has to end with a zero byte.
    std::istringstream in(reinterpret_cast<const char*>(guest_opcode_objdump));
    // Stores addresses, because names such as Unknown occur in many slots and could not show which
    // was reached.
    std::set<const EeOpcodeInfo*> reached;
    int words = 0, compared = 0;
    std::string line;
    while (std::getline(in, line)) {
        unsigned addr, word;
        char mnem[64] = {};
        // Headings and blank lines do not yield all three fields and are skipped. The width 63
        // leaves room for the terminator in mnem.
        if (std::sscanf(line.c_str(), " %x: %x %63s", &addr, &word, mnem) != 3)
            continue;
        if (word == 0)
            continue;  // section padding after the last generated word
        ++words;
        const EeOpcodeInfo* r = lookup(word);
        // Recorded before the skips below, so a slot counts as reached even when its mnemonic
        // cannot be compared.
        reached.insert(r);
        std::string m = mnem;
        std::string recName = r->name;
        // objdump cannot name it, or prints a generic coprocessor form.
        if (m == ".word" || m == "c0" || m == "c1" || m == "c2")
            continue;
        // The COP2 record stands for every VU0 macro instruction.
        if (recName == "COP2")
            continue;
        std::string n = normalise(m);
        // Where the table has no instruction but objdump names one, the name must be among the
        // known exceptions.
        if (isUnknownName(recName)) {
            EXPECT_TRUE(kNotR5900.count(n)) << std::hex << word << ": objdump says " << m
                                             << ", table says " << recName;
            continue;
        }
        ++compared;
        EXPECT_EQ(n, recName) << std::hex << "word 0x" << word << " (" << line << ")";
    }
    // One word for each reachable instruction slot: 672 records less 28 unreachable BC0 slots and
    // 14 selectors.
    EXPECT_EQ(words, 630);
    // A lower bound, so the test cannot pass with most words quietly skipped.
    EXPECT_GE(compared, 250);

    // Every reachable slot that holds an instruction record was reached by its own word.
    int missing = 0;
    for (const TableRef& t : allTables())
        for (int i = 0; i < t.reachable; ++i)
            if (t.slots[i].selector == nullptr && !reached.count(&t.slots[i])) {
                ++missing;
                ADD_FAILURE() << t.name << " slot " << i << " (" << t.slots[i].name << ") not reached";
            }
    EXPECT_EQ(missing, 0);
}

} // namespace
