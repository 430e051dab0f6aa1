/*
 * Checks the exact text that the EE disassembler gives for instruction words. The golden tests fix
 * whole lines with operands and spacing, while the table walks build a word for each slot they
 * visit and compare little more than the mnemonic. Words go through dis(), or through cop2() where
 * the address prefix is not wanted. The symbol map, cpuRegs.code and disasmPc are global state
 * behind these calls: the fixture empties the map around each test, because a leftover symbol
 * would change branch and jump lines.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "debugger/ee_disasm.h"
#include "debugger/symbol_map.h"
#include "ee/opcodes.h"
#include "ee/registers.h"

namespace {

std::string dis(uint32_t code, uint32_t pc = 0x00100000)
{
    // The old content must be gone from the result: eeDisassemble replaces the string, whereas the
    // record routines called directly further down append to it.
    std::string out = "stale";
    eeDisassemble(out, code, pc);
    return out;
}

class EePlainDisasm : public ::testing::Test {
protected:
    void SetUp() override { symbolMapClear(); }
    void TearDown() override { symbolMapClear(); }
};

TEST_F(EePlainDisasm, GoldenLines)
{
    // Branch offsets count from the delay slot: 0x10850000 at 0x00100004 has offset 0 and prints
    // 0x00100008. Jumps take their top four bits from their own address: at 0x1FFFFFFC index 4
    // gives 0x10000010, where the delay slot's address would give 0x20000010. Immediates are
    // printed as raw 16-bit values, so -4 appears as 0xFFFC. Values shifted by 6 fill the sa
    // field, which is a shift amount in dsrl but selects the suffix in pmfhl.
    const struct {
        uint32_t code;
        uint32_t pc;
        const char* line;
    } cases[] = {
        {0x00000000, 0x00100000, "00100000:\tnop"},
        {0x00000080, 0x00100000, "00100000:\tsll\tzero, zero, 0x02"},
        {0x0320F809, 0x00100000, "00100000:\tjalr\tt9"},
        {0x03201009, 0x00100000, "00100000:\tjalr\tv0, t9"},
        {0x1000FFFF, 0x00100004, "00100004:\tbeq\tzero, zero, 0x00100004"},
        {0x10850000, 0x00100004, "00100004:\tbeq\ta0, a1, 0x00100008"},
        {0x08000004, 0x1FFFFFFC, "1FFFFFFC:\tj\t0x10000010"}, // region bits of the jump itself
        {0x0C000100, 0xBFC00010, "BFC00010:\tjal\t0xB0000400"},
        {0x27BDFFFF, 0x00100000, "00100000:\taddiu\tsp, sp, 0xFFFF"},
        {0x8C82FFFC, 0x00100000, "00100000:\tlw\tv0, 0xFFFC(a0)"},
        {0x3C1F8000, 0x00100000, "00100000:\tlui\tra, 0x8000"},
        {0x70A62000, 0x00100000, "00100000:\tmadd\ta0, a1 a2"},
        {0x70052068, 0x00100000, "00100000:\tpabswa0, a1"},
        {0x70052168, 0x00100000, "00100000:\tpabsha0, a1"},
        {0x70002030 | 2 << 6, 0x00100000, "00100000:\tpmfhl.slw \ta0"},
        {0x70002030 | 7 << 6, 0x00100000, "00100000:\tpmfhl.<NULL> \ta0"},
        {0x70A00031 | 4 << 6, 0x00100000, "00100000:\tpmthl.sh \ta1"},
        {0x70052074 | 3 << 6, 0x00100000, "00100000:\tpsllh   \ta0, a1, 0x03"},
        {0x04890010, 0x00100000, "00100000:\ttgeiu\ta0,0x0010"},
        {0x04880010, 0x00100000, "00100000:\ttgei\ta0, 0x0010"},
        {0x0000000D | 0x12345 << 6, 0x00100000, "00100000:\tbreak   ---"},
        {0x0000000C | 0x12345 << 6, 0x00100000, "00100000:\tsyscall ---"},
        {0xBC850010, 0x00100000, "00100000:\tcache   ---"},
        {0xCC850010, 0x00100000, "00100000:\tpref ---"},
        {0x0000000F, 0x00100000, "00100000:\tSYNC"},
        {0x4C000000, 0x00100000, "00100000:\t?????"},
        {0x70000002, 0x00100000, "00100000:\tMMI ??"},
        {0x40400000, 0x00100000, "00100000:\tCOP0 ??"},
        {0x44200000, 0x00100000, "00100000:\tFPU ??"},
        {0x70853109, 0x00100000, "00100000:\tmsubw\ta2, a0, a1"},
        {0x70853089, 0x00100000, "00100000:\tpsllvw\ta2, a0, a1"},
        {0x70853029, 0x00100000, "00100000:\tpmadduw\ta2, a1, a0"},
        {0x00853004, 0x00100000, "00100000:\tsllv\ta2, a1, a0"},
        {0x0085001A, 0x00100000, "00100000:\tdiv\ta0, a1"},
        {0x00853018, 0x00100000, "00100000:\tmult\ta2, a0, a1"},
        {0x0005303C | 5 << 6, 0x00100000, "00100000:\tdsll32\ta2, a1, 0x05"},
        {0x700536E9, 0x00100000, "00100000:\tpcpyh\ta2, a1"},
        {0x70803004, 0x00100000, "00100000:\tplzcw\ta2, a0"},
        {0x40026000, 0x00100000, "00100000:\tmfc0\tv0, Status"},
        {0x4082E800, 0x00100000, "00100000:\tmtc0\tv0, TagHi"},
        {0x42000018, 0x00100000, "00100000:\teret"},
        {0x41030003, 0x00100000, "00100000:\tbc0tl\t0x00100010"},
        {0x45000000, 0x00100000, "00100000:\tbc1f\t0x00100004"},
        {0x4405F800, 0x00100000, "00100000:\tmfc1\ta1, f31"},
        {0x4445F800, 0x00100000, "00100000:\tcfc1\ta1, fcr31"},
        {0x460530C0 | 2, 0x00100000, "00100000:\tmul.s\tf03, f06, f05"},
        {0x46053004, 0x00100000, "00100000:\tsqrt.s\tf00, f05"},
        {0x460031E4, 0x00100000, "00100000:\tcvt.w.s\tf07, f06"},
        {0x468031E0, 0x00100000, "00100000:\tcvt.s.w\tf07, f06"},
        {0x46053032, 0x00100000, "00100000:\tc.eq.s\tf06, f05"},
        {0x4605301E, 0x00100000, "00100000:\tmadda.s\tf06, f05"},
        {0xC4820010, 0x00100000, "00100000:\tlwc1\tf02, 0x0010(a0)"},
        {0xF8850020, 0x00100000, "00100000:\tsqc2\tvf05, 0x0020(a0)"},
        {0x78850010, 0x00100000, "00100000:\tlq\ta1, 0x0010(a0)"},
        {0x0005303A | 31 << 6, 0x00100000, "00100000:\tdsrl\ta2, a1, 0x1F"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dis(c.code, c.pc), c.line) << std::hex << c.code;
}

TEST_F(EePlainDisasm, SymbolBeforeExactTargetsOnly)
{
    symbolMapAdd(0x00100100, "loop_top");
    // 40 characters go in and the jump line below shows 32 of them, so this entry tests the length
    // limit of a printed symbol.
    symbolMapAdd(0x00200000, std::string(40, 'n').c_str());
    // beq zero, zero to 0x00100100 from 0x00100000: offset (0x100 - 4) / 4 = 0x3F.
    EXPECT_EQ(dis(0x1000003F), "00100000:\tbeq\tzero, zero, loop_top 0x00100100");
    // One word past loop_top: the nearest lower symbol is not used, and the bare address is
    // printed.
    EXPECT_EQ(dis(0x10000040), "00100000:\tbeq\tzero, zero, 0x00100104");
    // The jump index 0x80000 times 4 is 0x00200000, the address of the long name.
    EXPECT_EQ(dis(0x08080000), "00100000:\tj\t" + std::string(32, 'n') + " 0x00200000");
    EXPECT_EQ(dis(0x0C040040), "00100000:\tjal\tloop_top 0x00100100");
    EXPECT_EQ(dis(0x4901003F), "00100000:\tbc2t\tloop_top 0x00100100");
}

TEST_F(EePlainDisasm, CodeIsBorrowedAndPcKept)
{
    // A marker value. eeDisassemble has to place its own word in cpuRegs.code for the record
    // routines, and the check below shows that the marker is back afterwards, while disasmPc keeps
    // the address last passed in.
    cpuRegs.code = 0x12345678;
    std::string out;
    eeDisassemble(out, 0x27BDFFF0, 0x00123450);
    EXPECT_EQ(cpuRegs.code, 0x12345678u);
    EXPECT_EQ(disasmPc, 0x00123450u);
    // The record routines read the word and disasmPc that the caller sets.
    cpuRegs.code = 0x1000FFFF;
    // Offset -1 from the delay slot at 0x00300004 leads back to 0x00300000, so the branch's own
    // address is expected.
    disasmPc = 0x00300000;
    // The prefix has to survive, since record routines append to the caller's string.
    out = "pre:";
    eeDisBEQ(out);
    EXPECT_EQ(out, "pre:beq\tzero, zero, 0x00300000");
    out.clear();
    disasmBranchTarget(out);
    EXPECT_EQ(out, "0x00300000");
    cpuRegs.code = 0x08000004;
    out.clear();
    disasmJumpTarget(out);
    // Index 4 times 4 is 0x10; the region bits come from disasmPc, still 0x00300000, and are zero.
    EXPECT_EQ(out, "0x00000010");
}

// The name the record's routine must print first, by the record's name.
std::string expectedMnemonic(const std::string& name)
{
    // Holds the names that the general rule below cannot produce: reordered ones such as CVT_W,
    // those with an added suffix such as C_EQ, and the texts for undefined slots. The entries for
    // PMFHL and PMTHL end in a dot because the printed variant follows it.
    static const std::map<std::string, std::string> special = {
        {"CVT_W", "cvt.w.s"}, {"CVT_S", "cvt.s.w"}, {"C_F", "c.f.s"}, {"C_EQ", "c.eq.s"}, {"C_LT", "c.lt.s"},
        {"C_LE", "c.le.s"}, {"PMSUBW", "msubw"}, {"SYNC", "SYNC"}, {"PMFHL", "pmfhl."}, {"PMTHL", "pmthl."},
        {"Unknown", "?????"}, {"MMI_Unknown", "MMI ??"}, {"COP0_Unknown", "COP0 ??"}, {"COP1_Unknown", "FPU ??"},
    };
    if (auto it = special.find(name); it != special.end())
        return it->second;
    std::string m;
    for (char c : name)
        m += char(std::tolower(static_cast<unsigned char>(c)));
    // ADD_S has become "add_s" by now and turns into "add.s". The length test comes first because
    // size() - 2 would wrap around for a shorter name.
    if (m.size() > 2 && m.compare(m.size() - 2, 2, "_s") == 0)
        m.replace(m.size() - 2, 2, ".s");
    return m;
}

// Every slot of every instruction table prints its record's mnemonic.
TEST_F(EePlainDisasm, EverySlotReachesItsRecord)
{
    const EeOpcodeTables& t = eeOpcodeTables;
    // base holds the fixed bits that lead the decoder to a table, and shift is the position of the
    // slot index in the word. For slot 5 of mmi0 that gives 0x70000008 | 5 << 6 = 0x70000148. In
    // the tables with shift 6 the index itself occupies the sa field, so the extra sa bit must not
    // be added there or it would select another slot.
    const struct {
        const EeOpcodeInfo* slots;
        int count;
        uint32_t base;
        int shift;
    } tables[] = {
        {t.main, 64, 0, 26}, {t.special, 64, 0, 0}, {t.regimm, 32, 1u << 26, 16}, {t.mmi, 64, 28u << 26, 0},
        {t.mmi0, 32, 28u << 26 | 8, 6}, {t.mmi1, 32, 28u << 26 | 40, 6}, {t.mmi2, 32, 28u << 26 | 9, 6},
        {t.mmi3, 32, 28u << 26 | 41, 6}, {t.cop0, 32, 16u << 26, 21}, {t.cop0Bc0, 4, 16u << 26 | 8 << 21, 16},
        {t.cop0C0, 64, 16u << 26 | 16 << 21, 0}, {t.cop1, 32, 17u << 26, 21}, {t.cop1Bc1, 32, 17u << 26 | 8 << 21, 16},
        {t.cop1S, 64, 17u << 26 | 16 << 21, 0}, {t.cop1W, 64, 17u << 26 | 20 << 21, 0},
    };
    int checked = 0;
    for (const auto& table : tables) {
        for (int i = 0; i < table.count; ++i) {
            const EeOpcodeInfo& r = table.slots[i];
            // A record with a selector leads on to another table, which has its own row above.
            // COP2 words are decoded by separate tables, covered by the tests further down.
            if (r.selector != nullptr || std::strcmp(r.name, "COP2") == 0)
                continue;
            // sa 1 keeps SLL off the nop word.
            const uint32_t code = table.base | uint32_t(i) << table.shift | (table.shift == 6 ? 0 : 1u << 6);
            // Ten characters are cut off: eight address digits, the colon and the tab.
            const std::string text = dis(code).substr(10);
            const std::string want = expectedMnemonic(r.name);
            EXPECT_EQ(text.substr(0, want.size()), want) << r.name << " " << std::hex << code;
            const char next = text.size() > want.size() ? text[want.size()] : '\0';
            // What follows the mnemonic must be a separator, otherwise "addu" would pass for
            // "add". Names ending in a dot are exempt because their variant follows directly, and
            // so are records with A as second letter, since pabsw is printed without a separator,
            // as in "pabswa0".
            EXPECT_TRUE(next == '\0' || next == '\t' || next == ' ' || want.back() == '.' || r.name[1] == 'A')
                << r.name << ": " << text;
            ++checked;
        }
    }
    // Guards against a walk that passes because it skipped nearly everything: the rows above add
    // up to 644 slots, so at most 43 may be left out.
    EXPECT_GT(checked, 600);
}

std::string cop2(uint32_t code) { return dis(code).substr(10); }

// The index is split: its upper five bits go to bits 6 to 10 and its lower two to bits 0 and 1,
// with 0x3C marking the second table. Index 68 is 17 * 4 + 0, which gives 0x4A00047C when fields
// is 0.
uint32_t special2(int index, uint32_t fields) { return 0x4A000000 | fields | uint32_t(index >> 2) << 6 | 0x3C | (index & 3); }

TEST_F(EePlainDisasm, Cop2GoldenLines)
{
    // The destination mask occupies bits 21 to 24 with x highest: 0xE is xyz, 0x8 is x and 0x1 is
    // w.
    const uint32_t xyzw = 0xF << 21;
    // Register fields start at bits 16, 11 and 6. 0x4A031068 holds 3, 2 and 1 there and prints
    // vf01, vf02, vf03; its mask is 0, so nothing follows the dot in "vadd.". In vdiv the mask
    // bits hold two component numbers instead: 1 << 21 selects y for vf01 and 3 << 23 selects w
    // for vf02.
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0x48000000, "COP2 ??"},
        {0x49200000, "COP2 ??"},
        {0x49E00000, "COP2 ??"},
        {special2(68, xyzw), "COP2 ??"},
        {special2(127, 0), "COP2 ??"},
        {0x4A031068, "vadd. vf01, vf02, vf03"},
        {0x4A000000 | xyzw | 3 << 16 | 2 << 11 | 1 << 6 | 24, "vmulx.xyzw vf01,vf02,vf03x"},
        {0x4A000000 | xyzw | 3 << 16 | 2 << 11 | 1 << 6 | 3, "vaddw.xyzw vf01, vf02, vf03w"},
        {0x4A000000 | xyzw | 2 << 11 | 1 << 6 | 28, "vmulq.xyzw vf01,vf02,Q"},
        {0x4A000000 | xyzw | 2 << 11 | 1 << 6 | 31, "vminii.xyzw vf01,vf02,I"},
        {0x4A000000 | 0xE << 21 | 3 << 16 | 2 << 11 | 1 << 6 | 46, "vopmsub.xyz vf01, vf02, vf03"},
        {special2(56, 3 << 23 | 1 << 21 | 2 << 16 | 1 << 11), "vdiv Q, vf01y, vf02w"},
        {special2(57, 2 << 23 | 5 << 16), "vsqrt Q, vf05z"},
        {0x4A000000 | 3 << 16 | 4 << 11 | 31 << 6 | 50, "viaddi vi03, vi04, 0x1f"},
        {0x4A000000 | 3 << 16 | 4 << 11 | 5 << 6 | 48, "viadd vi05, vi04, vi03"},
        {0x48420000 | 28 << 11, "cfc2\tv0, FBRST"},
        {0x48C20000 | 19 << 11, "ctc2\tv0, c2c19"},
        {0x48220000 | 7 << 11, "qmfc2\tv0, vf07"},
        {special2(61, 1u << 24 | 4 << 16 | 3 << 11), "vmfir vf04x, vi03"},
        {special2(64, xyzw | 1 << 16), "vrnext vi01xyzw, R"},
        {special2(66, 1 << 21 | 2 << 11), "vrinit R, vi02w"}, // fsf is not shown, the dest is,
        {special2(30, xyzw | 5 << 11), "vmulai.xyzw ACC vf05, I"},
        {special2(35, xyzw | 5 << 11), "vmaddai.xyzw ACC vf05, I"},
        {special2(28, xyzw | 5 << 11), "vmulaq.xyzw ACC vf05, Q"},
        {special2(48, xyzw | 3 << 16 | 2 << 11), "vmove.xyzw, vf03, vf02"},
        {special2(31, 0xE << 21 | 3 << 16 | 2 << 11), "vclip vf02xyz, vf03w"},
        {special2(46, 0xE << 21 | 3 << 16 | 2 << 11), "vopmula.xyz vf02xyz, vf03xyz"},
        {special2(0, xyzw | 3 << 16 | 2 << 11), "vaddax.xyzw ACC,vf02,vf03x"},
        {special2(19, 0x1 << 21 | 3 << 16 | 2 << 11), "vitof15.w vf03, vf02"},
        {special2(53, 0x1 << 21 | 3 << 16 | 2 << 11), "vsqi vf02w, (vi03++)"},
        {special2(54, 0x1 << 21 | 3 << 16 | 2 << 11), "vlqd vf03w, (--vi02)"},
        {special2(62, 0x8 << 21 | 3 << 16 | 2 << 11), "vilwr vi03, (vi02)x"},
        {special2(60, 0x2 << 21 | 3 << 16 | 2 << 11), "vmtir vi03, vf02z"},
        {0x4A000038 | 0x7FFF << 6, "vcallms"},
        {0x4A000039, "callmsr"},
        {special2(47, 0), "vnop"},
        {special2(59, 0), "vwaitq"},
        {0x4A000033, "COP2 ??"},
        {0x4A00003B, "COP2 ??"},
        {special2(43, 0), "COP2 ??"},
        {special2(50, 0), "COP2 ??"},
        {special2(51, 0), "COP2 ??"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cop2(c.code), c.text) << std::hex << c.code;
}

TEST_F(EePlainDisasm, Bc2SelectsOnBits16And17Only)
{
    const char* const names[4] = {"bc2f", "bc2t", "bc2fl", "bc2tl"};
    // All 32 values of the field are tried, and the upper three bits must not matter: 6 & 3 is 2,
    // so 6 prints bc2fl just as 2 does. The offset is 0, so the target is the delay slot.
    for (uint32_t rt = 0; rt < 32; ++rt)
        EXPECT_EQ(cop2(0x49000000 | rt << 16), std::string(names[rt & 3]) + "\t0x00100004") << rt;
}

// Every slot of the four COP2 tables: the golden mnemonic, or "COP2 ??".
TEST_F(EePlainDisasm, EveryCop2SlotReachesItsRow)
{
    const char* const special1 =
        "vaddx vaddy vaddz vaddw vsubx vsuby vsubz vsubw vmaddx vmaddy vmaddz vmaddw vmsubx vmsuby vmsubz vmsubw "
        "vmaxx vmaxy vmaxz vmaxw vminix vminiy vminiz vminiw vmulx vmuly vmulz vmulw vmulq vmaxi vmuli vminii "
        "vaddq vmaddq vaddi vmaddi vsubq vmsubq vsubi vmsubi vadd vmadd vmul vmax vsub vmsub vopmsub vmini "
        "viadd visub viaddi - viand vior - - vcallms callmsr - - S2 S2 S2 S2";
    const char* const special2Names =
        "vaddax vadday vaddaz vaddaw vsubax vsubay vsubaz vsubaw vmaddax vmadday vmaddaz vmaddaw "
        "vmsubax vmsubay vmsubaz vmsubaw vitof0 vitof4 vitof12 vitof15 vftoi0 vftoi4 vftoi12 vftoi15 "
        "vmulax vmulay vmulaz vmulaw vmulaq vabs vmulai vclip vaddaq vmaddaq vaddai vmaddai vsubaq vmsubaq "
        "vsubai vmsubai vadda vmadda vmula - vsuba vmsuba vopmula vnop vmove vmr32 - - vlqi vsqi vlqd vsqd "
        "vdiv vsqrt vrsqrt vwaitq vmtir vmfir vilwr viswr vrnext vrget vrinit vrxor";
    auto mnemonic = [](const std::string& text) { return text.substr(0, text.find_first_of("\t .")); };
    std::istringstream s1(special1);
    std::string want;
    for (int i = 0; i < 64; ++i) {
        s1 >> want;
        if (want == "S2")
            continue;
        for (uint32_t rs = 16; rs < 32; rs += 5)
            EXPECT_EQ(mnemonic(cop2(0x48000000 | rs << 21 | 0xF << 21 | i)), want == "-" ? "COP2" : want) << i;
    }
    std::istringstream s2(special2Names);
    for (int i = 0; i < 128; ++i) {
        // The list has 68 names, so reading fails from index 68 on, and the remaining slots up to
        // 127 are expected to be undefined.
        if (!(s2 >> want))
            want = "-";
        EXPECT_EQ(mnemonic(cop2(special2(i, 0xF << 21))), want == "-" ? "COP2" : want) << i;
    }
    const char* const first[32] = {nullptr, "qmfc2", "cfc2", nullptr, nullptr, "qmtc2", "ctc2"};
    for (uint32_t rs = 0; rs < 16; ++rs) {
        // 8 is the branch group, which the bc2 test above covers; its mnemonic depends on further
        // bits.
        if (rs == 8)
            continue;
        EXPECT_EQ(mnemonic(cop2(0x48000000 | rs << 21)), first[rs] ? first[rs] : "COP2") << rs;
    }
}

} // namespace
