/*
 * Checks the exact text of the EE disassembly form that prints operand values next to register
 * names. The tests write known values into the global register files, then pass one instruction
 * word at a time to the fixture's helper, which stores it in cpuRegs.code and calls
 * eeDisassembleCurrent. The tests of single lines compare the whole string, so padding, operand
 * order and the trailing comma all count. The last test instead builds a word for each slot of
 * each decode table and compares the mnemonic alone. Since registers and symbol map are global,
 * the fixture resets them before a test and puts the registers back after it.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>

#include "debugger/ee_value_disasm.h"
#include "debugger/symbol_map.h"
#include "ee/registers.h"
#include "vu/vumicro.h"

namespace {

// Gives every test zeroed registers and an empty symbol map, so an expected line depends on
// nothing but what the test itself writes. The earlier register contents come back afterwards,
// while the symbol map is simply emptied.
class EeValueDisasm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The copies must be taken before the resets below, or TearDown would put back zeros.
        savedEe_ = cpuRegs;
        savedFpu_ = cop1Regs;
        savedVu_ = vu0State;
        cpuRegs = EeRegisterFile{};
        cop1Regs = Cop1RegisterFile{};
        // Clears just the bytes in front of member q. TearDown copies back the same range, so a
        // test that writes q or a member after it would leave the change behind for later tests.
        std::memset(static_cast<void*>(&vu0State), 0, offsetof(VuUnitState, q));
        symbolMapClear();
    }
    void TearDown() override
    {
        cpuRegs = savedEe_;
        cop1Regs = savedFpu_;
        std::memcpy(static_cast<void*>(&vu0State), &savedVu_, offsetof(VuUnitState, q));
        symbolMapClear();
    }
    // Disassembles one word against the registers as they stand. The caller sets cpuRegs.pc
    // beforehand if the line shows a branch target.
    static std::string line(uint32_t code)
    {
        cpuRegs.code = code;
        // The old content shows that the call replaces the string: if it appended, "stale" would
        // head every line and the comparisons would fail.
        std::string out = "stale";
        const char* text = eeDisassembleCurrent(out);
        // Both sides are char pointers, so this compares addresses: the returned text has to be
        // the buffer of the caller's own string.
        EXPECT_EQ(text, out.c_str());
        return out;
    }
    // The FPU registers are held as raw 32-bit words, so the float's bits are copied; a plain
    // assignment would convert 1.0f to the integer 1.
    static void setFloat(uint32_t& slot, float f) { std::memcpy(&slot, &f, 4); }

private:
    EeRegisterFile savedEe_;
    Cop1RegisterFile savedFpu_;
    VuUnitState savedVu_;
};

TEST_F(EeValueDisasm, GeneralRegisterLines)
{
    // Each register gets a value of its own, so a line that reads the wrong register or the wrong
    // half shows up in the text.
    cpuRegs.GPR[29].UL[0] = 0x70003FF0;
    cpuRegs.GPR[4].UD[0] = 0x1111111122222222ull;
    cpuRegs.GPR[4].UD[1] = 0x3333333344444444ull;
    cpuRegs.GPR[5].UL[0] = 0x55555555;
    cpuRegs.GPR[6].UL[0] = 0x66666666;
    cpuRegs.GPR[31].UL[0] = 0x00100ABC;
    cpuRegs.HI.UD[0] = 0xAAAAAAAA0000000Bull;
    cpuRegs.sa = 0x78;
    // Targets come out as pc + 4 + offset * 4: with this pc, BGEZALL with offset 1 gives 0010000c
    // and BEQ with offset -1 gives 00100004.
    cpuRegs.pc = 0x00100004; // the interpreter has stepped past the traced word
    // Values are those held at the call, destination included, and their width follows the
    // instruction: four groups for PCPYUD, two for ADDIU's rt, one for a base address. Word 0 is
    // NOP, but 00000040 differs in the shift amount and is SLL. Immediates print unsigned, so fff0
    // is 65520 and not -16. DSLL32 adds 32 to its shift field: 5 becomes 37, printed as 25 (37).
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0x00000000, "(00000000) NOP    \t"},
        {0x00000040, "(00000040) SLL    \t00000000_00000000 (r0),00000000 (r0),01 (1),"},
        {0x27BDFFF0, "(27bdfff0) ADDIU  \t00000000_70003ff0 (sp),70003ff0 (sp),fff0 (65520),"},
        {0x4C000000, "(4c000000) *** Bad OP ***\t"},
        {0x70000000, "(70000000) *** Bad OP ***\t"},
        {0x04930001, "(04930001) BGEZALL\t11111111_22222222 (a0),0010000c,"},
        {0x1000FFFF, "(1000ffff) BEQ    \t00000000_00000000 (r0),00000000_00000000 (r0),00100004,"},
        {0x0C040040, "(0c040040) JAL    \t00100100,00100abc (ra),"},
        {0x00853018, "(00853018) MULT   \t22222222 (a0),55555555 (a1),66666666 (a2),"},
        {0x708533A9, "(708533a9) PCPYUD \t00000000_00000000_00000000_66666666 (a2),"
                     "00000000_00000000_00000000_55555555 (a1),33333333_44444444_11111111_22222222 (a0),"},
        {0x78A40010, "(78a40010) LQ     \t33333333_44444444_11111111_22222222 (a0),0010 (55555555 (a1)),"},
        {0xACA4FFFC, "(aca4fffc) SW     \t11111111_22222222 (a0),fffc (55555555 (a1)),"},
        {0x0004317C, "(0004317c) DSLL32 \t00000000_66666666 (a2),11111111_22222222 (a0),25 (37),"},
        {0xBCBF0010, "(bcbf0010) CACHE  , 1f,0010 (55555555 (a1)),"},
        {0x00A00008, "(00a00008) JR     \t55555555 (a1),"},
        {0x0000000C | 0x12345 << 6, "(0048d14c) SYSCALL\t00012345,"},
        {0x00003010, "(00003010) MFHI   \t00000000_66666666 (a2),aaaaaaaa_0000000b (hi),"},
        {0x00800013, "(00800013) MTLO   \t00000000_00000000 (lo),11111111_22222222 (a0),"},
        {0x00003028, "(00003028) MFSA   \t00000000_66666666 (a2),00000078,"},
        {0x708534A8, "(708534a8) PEXTUW \t00000000_00000000_00000000_66666666 (a2),"
                     "33333333_44444444 (a0),00000000_00000000 (a1),"},
        {0x0085302F, "(0085302f) DSDBU  \t00000000_66666666 (a2),11111111_22222222 (a0),00000000_55555555 (a1),"},
        {0x70053788, "(70053788) PEXTS  \t"},
        {0x0000000D, "(0000000d) BREAK  \t"},
        {0x04990010, "(04990010) MTSAH  \t11111111_22222222 (a0),0010 (16),"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(line(c.code), c.text) << std::hex << c.code;
}

// A symbol name is appended after the final comma, so a line without one still ends in that comma.
// J and JAL look up the encoded target, JR and JALR the address held in the register, here t9.
TEST_F(EeValueDisasm, JumpSymbolsFollowTheLastComma)
{
    cpuRegs.pc = 0x00100004;
    cpuRegs.GPR[25].UL[0] = 0x00100100;
    cpuRegs.GPR[31].UL[0] = 0x00100008;
    // Run while the map is still empty, to pin the form without a name.
    EXPECT_EQ(line(0x0C040040), "(0c040040) JAL    \t00100100,00100008 (ra),");
    symbolMapAdd(0x00100100, "callee");
    symbolMapAdd(0x00100104, "next");
    EXPECT_EQ(line(0x0C040040), "(0c040040) JAL    \t00100100,00100008 (ra),callee");
    EXPECT_EQ(line(0x08040041), "(08040041) J      \t00100104,next");
    EXPECT_EQ(line(0x03200008), "(03200008) JR     \t00100100 (t9),callee");
    EXPECT_EQ(line(0x0320F809), "(0320f809) JALR   \t00100100 (t9),00100008 (ra),callee");
    // Offset 3f gives 00100004 + 4 + fc = 00100104, the address of "next", so the name is absent
    // because of the instruction and not because the lookup had nothing to find.
    EXPECT_EQ(line(0x1000003F), "(1000003f) BEQ    \t00000000_00000000 (r0),00000000_00000000 (r0),00100104,")
        << "branches name no symbol";
}

TEST_F(EeValueDisasm, Cop0AndFpuLines)
{
    cpuRegs.GPR[2].UL[0] = 0x12345678;
    cpuRegs.CP0[12] = 0x70030C13;
    // Register 7 has no name of its own: the MTC0 line must show *RES* and still print the stored
    // 77.
    cpuRegs.CP0[7] = 0x77;
    cpuRegs.GPR[4].UL[0] = 0x00200000;
    // These values are exact in binary, so the six printed decimals involve no rounding.
    setFloat(cop1Regs.FPR[3], 1.0f);
    setFloat(cop1Regs.FPR[2], -2.5f);
    setFloat(cop1Regs.ACC, 0.125f);
    cop1Regs.FCR[31] = 0x00000C00;
    cpuRegs.pc = 0x00100004;
    // BC0T prints its target but BC1T prints no operands. CVTSw shows its source as a float too,
    // although the instruction treats those bits as an integer.
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0x40026000, "(40026000) MFC0   \t12345678 (v0),70030c13 (Status),"},
        {0x40823800, "(40823800) MTC0   \t00000077 (*RES*),12345678 (v0),"},
        {0x4002A000, "(4002a000) MFC0   \t12345678 (v0),00000000 (*RES*),"},
        {0x41010002, "(41010002) BC0T   \t00100010,"},
        {0x45010002, "(45010002) BC1T   \t"},
        {0x4442F800, "(4442f800) CFC1   \t00000000_12345678 (v0),00000c00 (FStatus),"},
        {0x44420000, "(44420000) CFC1   \t00000000_12345678 (v0),00000000 (FRevID),"},
        {0x44C20800, "(44c20800) CTC1   \t00000000 (*RES*),00000000_12345678 (v0),"},
        {0x44021800, "(44021800) MFC1   \t00000000_12345678 (v0),1.000000 (FPR3),"},
        {0xC4820010, "(c4820010) LWC1   \t-2.500000 (FPR2),0010 (00200000 (a0)),"},
        {0x460218A8, "(460218a8) MAXs   \t-2.500000 (FPR2),1.000000 (FPR3),-2.500000 (FPR2),"},
        {0x46021069, "(46021069) MINs   \t0.000000 (FPR1),-2.500000 (FPR2),-2.500000 (FPR2),"},
        {0x4602185C, "(4602185c) MADDs  \t0.000000 (FPR1),0.125000 (ACC),1.000000 (FPR3),-2.500000 (FPR2),"},
        {0x46021818, "(46021818) ADDAs  \t0.125000 (ACC),1.000000 (FPR3),-2.500000 (FPR2),"},
        {0x46021084, "(46021084) SQRTs  \t-2.500000 (FPR2),-2.500000 (FPR2),"},
        {0x468018A0, "(468018a0) CVTSw  \t-2.500000 (FPR2),1.000000 (FPR3),"},
        {0x468018A1, "(468018a1) *** Bad OP ***\t"},
        {0x42000018, "(42000018) ERET   \t"},
        {0x42000038, "(42000038) EI     \t"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(line(c.code), c.text) << std::hex << c.code;
}

TEST_F(EeValueDisasm, Cop2Lines)
{
    // Index 0 is x and index 3 is w, while the lines print w first, so the expected strings below
    // list these arrays backwards.
    const float vf1[4] = {1, 2, 3, 4}, vf5[4] = {0.5f, -1, 8, 0};
    std::memcpy(vu0State.vf[1].f, vf1, 16);
    std::memcpy(vu0State.vf[5].f, vf5, 16);
    vu0State.vi[22].f = 0.25f;
    vu0State.vi[21].f = -3.0f;
    vu0State.vi[28].u = 0x00000202;
    vu0State.acc.f[0] = 9;
    cpuRegs.GPR[8].UL[0] = 0xCAFE;
    const std::string vf01 = "w=4.000000 z=3.000000 y=2.000000 x=1.000000 (VF01),";
    const std::string vf05 = "w=0.000000 z=8.000000 y=-1.000000 x=0.500000 (VF05),";
    // All zero because SetUp cleared the register: the line prints what is stored, not the
    // constant w of 1 that VF00 has on the hardware.
    const std::string vf00 = "w=0.000000 z=0.000000 y=0.000000 x=0.000000 (VF00),";
    // VADDy prints the whole second source, whereas VMADDz and VMULAx print just the component
    // they use. VSQRT takes its component from bits 23-24: they hold 2 in 4b4503bd, which selects
    // z, hence 8.000000.
    const struct {
        uint32_t code;
        std::string text;
    } cases[] = {
        {0x4BE50860, "(4be50860) VADDq  \t" + vf01 + vf01 + "0.250000 (Q),"},
        {0x4BE50862, "(4be50862) VADDi  \t" + vf01 + vf01 + "-3.000000 (I),"},
        {0x4BE50841, "(4be50841) VADDy  \t" + vf01 + vf01 + vf05},
        {0x4BE5004A, "(4be5004a) VMADDz \t" + vf01 + "w=0.000000 z=0.000000 y=0.000000 x=9.000000 (ACC)," + vf00 +
                         "z=8.000000 (VF05),"},
        {0x4BE509BC, "(4be509bc) VMULAx \tw=0.000000 z=0.000000 y=0.000000 x=9.000000 (ACC)," + vf01 +
                         "x=0.500000 (VF05),"},
        {0x4BE509BD, "(4be509bd) VMULAy \t"},
        {0x4B4503BD, "(4b4503bd) VSQRT  \tQ z=8.000000 (VF05),"},
        {0x48C8E000, "(48c8e000) CTC2   \t00000202 (FBRST),0000cafe (t0),"},
        {0x48480000, "(48480000) CFC2   \t0000cafe (t0),00000000 (VI00),"},
        {0x4A000039, "(4a000039) VCALLMSR\t"},
        {0x4BE50B3C, "(4be50b3c) VMOVE  \t" + vf05 + vf01},
        {0xD8A10010, "(d8a10010) LQC2   \t" + vf01 + "0010 (00000000 (a1)),"},
        {0x4A00077D, "(4a00077d) *** Bad OP ***\t"}, // SPECIAL2 29
        {0x4A0007FF, "(4a0007ff) *** Bad OP ***\t"}, // SPECIAL2 31
        {0x48000000, "(48000000) *** Bad OP ***\t"},
        {0x49040000, "(49040000) *** Bad OP ***\t"},
        {0x49030000, "(49030000) BC2TL  \t"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(line(c.code), c.text) << std::hex << c.code;
}

// Each of the 19 tables, slot by slot: the row's mnemonic, every other slot the unknown text.
struct TableCase {
    const char* name;
    // Number of slots to visit. Slot numbers in rows must stay below it, because they index a
    // vector of this size without a bounds check.
    int slots;
    // Builds a word that the decoder leads to the given slot. SPECIAL2 splits its index: slot 57
    // puts 57 >> 2 = 14 in bits 6-10 and 57 & 3 = 1 in the low bits, giving 3bd there, which is
    // VSQRT.
    uint32_t (*word)(int slot);
    // Entries are split at whitespace, so each wrapped literal needs its closing space, or two
    // entries would merge. A slot not listed must decode to the unknown text; "-" skips the slot.
    const char* rows; // "slot:MNEMONIC ..."
};

// Bit 6 in the primary and SPECIAL words keeps slot 0 from being the all-zero word, which prints
// NOP and not SLL. Where a slot leads on to a further table, extra low bits pick a known entry
// there: COP0 slot 16 adds 2 to reach TLBWI, COP1 slot 20 adds 32 for CVTSw, and COP2 slots from
// 16 up add 28 hex for VADD. MMI0 to MMI3 carry 8, 40, 9 and 41 in the low six bits, the slots
// that MMI skips.
const TableCase kTables[] = {
    {"primary", 64, [](int i) { return uint32_t(i) << 26 | 1u << 6; },
     "2:J 3:JAL 4:BEQ 5:BNE 6:BLEZ 7:BGTZ 8:ADDI 9:ADDIU 10:SLTI 11:SLTIU 12:ANDI 13:ORI 14:XORI 15:LUI "
     "20:BEQL 21:BNEL 22:BLEZL 23:BGTZL 24:DADDI 25:DADDIU 26:LDL 27:LDR 30:LQ 31:SQ 32:LB 33:LH 34:LWL 35:LW "
     "36:LBU 37:LHU 38:LWR 39:LWU 40:SB 41:SH 42:SWL 43:SW 44:SDL 45:SDR 46:SWR 47:CACHE 49:LWC1 51:PREF 54:LQC2 "
     "55:LD 57:SWC1 62:SQC2 63:SD 0:- 1:- 16:- 17:- 18:- 28:-"},
    {"SPECIAL", 64, [](int i) { return uint32_t(i) | 1u << 6; },
     "0:SLL 2:SRL 3:SRA 4:SLLV 6:SRLV 7:SRAV 8:JR 9:JALR 10:MOVZ 11:MOVN 12:SYSCALL 13:BREAK 15:SYNC 16:MFHI "
     "17:MTHI 18:MFLO 19:MTLO 20:DSLLV 22:DSRLV 23:DSRAV 24:MULT 25:MULTU 26:DIV 27:DIVU 32:ADD 33:ADDU 34:SUB "
     "35:SUBU 36:AND 37:OR 38:XOR 39:NOR 40:MFSA 41:MTSA 42:SLT 43:SLTU 44:DADD 45:DADDU 46:DSUB 47:DSDBU 48:TGE "
     "49:TGEU 50:TLT 51:TLTU 52:TEQ 54:TNE 56:DSLL 58:DSRL 59:DSRA 60:DSLL32 62:DSRL32 63:DSRA32"},
    {"REGIMM", 32, [](int i) { return 1u << 26 | uint32_t(i) << 16; },
     "0:BLTZ 1:BGEZ 2:BLTZL 3:BGEZL 8:TGEI 9:TGEIU 10:TLTI 11:TLTIU 12:TEQI 14:TNEI 16:BLTZAL 17:BGEZAL "
     "18:BLTZALL 19:BGEZALL 24:MTSAB 25:MTSAH"},
    {"MMI", 64, [](int i) { return 28u << 26 | uint32_t(i) | (i == 8 || i == 9 || i == 40 || i == 41 ? 0 : 1u << 6); },
     "24:MULT1 25:MULTU1 8:- 9:- 40:- 41:-"},
    {"MMI0", 32, [](int i) { return 28u << 26 | 8 | uint32_t(i) << 6; },
     "0:PADDW 1:PSUBW 2:PCGTW 3:PMAXW 4:PADDH 5:PSUBH 6:PCGTH 7:PMAXH 8:PADDB 9:PSUBB 10:PCGTB 16:PADDSW "
     "17:PSUBSW 18:PEXTLW 19:PPACW 20:PADDSH 21:PSUBSH 22:PEXTLH 23:PPACH 24:PADDSB 25:PSUBSB 26:PEXTLB 27:PPACB "
     "30:PEXTS 31:PPACS"},
    {"MMI1", 32, [](int i) { return 28u << 26 | 40 | uint32_t(i) << 6; },
     "1:PABSW 2:PCEQW 3:PMINW 4:PADSBH 5:PABSH 6:PCEQH 7:PMINH 10:PCEQB 16:PADDUW 17:PSUBUW 18:PEXTUW 20:PADDUH "
     "21:PSUBUH 22:PEXTUH 24:PADDUB 25:PSUBUB 26:PEXTUB 27:QFSRV"},
    {"MMI2", 32, [](int i) { return 28u << 26 | 9 | uint32_t(i) << 6; },
     "0:PMADDW 2:PSLLVW 3:PSRLVW 4:PMSUBW 8:PMFHI 9:PMFLO 10:PINTH 12:PMULTW 13:PDIVW 14:PCPYLD 16:PMADDH "
     "17:PHMADH 18:PAND 19:PXOR 20:PMSUBH 21:PHMSBH 26:PEXEH 27:PREVH 28:PMULTH 29:PDIVBW 30:PEXEW 31:PROT3W"},
    {"MMI3", 32, [](int i) { return 28u << 26 | 41 | uint32_t(i) << 6; },
     "0:PMADDUW 3:PSRAVW 8:PMTHI 9:PMTLO 10:PINTEH 12:PMULTUW 13:PDIVUW 14:PCPYUD 18:POR 19:PNOR 26:PEXCH "
     "27:PCPYH 30:PEXCW"},
    {"COP0", 32, [](int i) { return 16u << 26 | uint32_t(i) << 21 | (i == 16 ? 2u : 0u); }, "0:MFC0 4:MTC0 8:BC0F 16:TLBWI"},
    {"BC0", 32, [](int i) { return 16u << 26 | 8u << 21 | uint32_t(i) << 16; }, "0:BC0F 1:BC0T 2:BC0FL 3:BC0TL"},
    {"C0", 64, [](int i) { return 16u << 26 | 16u << 21 | uint32_t(i); },
     "1:TLBR 2:TLBWI 6:TLBWR 8:TLBP 24:ERET 56:EI 57:DI"},
    {"COP1", 32, [](int i) { return 17u << 26 | uint32_t(i) << 21 | (i == 20 ? 32u : 0u); },
     "0:MFC1 2:CFC1 4:MTC1 6:CTC1 8:BC1F 16:ADDs 20:CVTSw"},
    {"BC1", 32, [](int i) { return 17u << 26 | 8u << 21 | uint32_t(i) << 16; }, "0:BC1F 1:BC1T 2:BC1FL 3:BC1TL"},
    {"COP1 S", 64, [](int i) { return 17u << 26 | 16u << 21 | uint32_t(i); },
     "0:ADDs 1:SUBs 2:MULs 3:DIVs 4:SQRTs 5:ABSs 6:MOVs 7:NEGs 22:RSQRTs 24:ADDAs 25:SUBAs 26:MULAs 28:MADDs "
     "29:MSUBs 30:MADDAs 31:MSUBAs 36:CVTWs 40:MAXs 41:MINs 48:CFs 50:CEQs 52:CLTs 54:CLEs"},
    {"COP1 W", 64, [](int i) { return 17u << 26 | 20u << 21 | uint32_t(i); }, "32:CVTSw"},
    {"COP2", 32, [](int i) { return 18u << 26 | uint32_t(i) << 21 | (i >= 16 ? 0x28u : 0u); },
     "1:QMFC2 2:CFC2 5:QMTC2 6:CTC2 8:BC2F 16:VADD 17:VADD 18:VADD 19:VADD 20:VADD 21:VADD 22:VADD 23:VADD "
     "24:VADD 25:VADD 26:VADD 27:VADD 28:VADD 29:VADD 30:VADD 31:VADD"},
    {"BC2", 32, [](int i) { return 18u << 26 | 8u << 21 | uint32_t(i) << 16; }, "0:BC2F 1:BC2T 2:BC2FL 3:BC2TL"},
    {"SPECIAL1", 64, [](int i) { return 18u << 26 | 16u << 21 | uint32_t(i); },
     "0:VADDx 1:VADDy 2:VADDz 3:VADDw 4:VSUBx 5:VSUBy 6:VSUBz 7:VSUBw 8:VMADDx 9:VMADDy 10:VMADDz 11:VMADDw "
     "12:VMSUBx 13:VMSUBy 14:VMSUBz 15:VMSUBw 16:VMAXx 17:VMAXy 18:VMAXz 19:VMAXw 20:VMINIx 21:VMINIy 22:VMINIz "
     "23:VMINIw 24:VMULx 25:VMULy 26:VMULz 27:VMULw 28:VMULq 29:VMAXi 30:VMULi 31:VMINIi 32:VADDq 33:VMADDq "
     "34:VADDi 35:VMADDi 36:VSUBq 37:VMSUBq 38:VSUBi 39:VMSUBi 40:VADD 41:VMADD 42:VMUL 43:VMAX 44:VSUB 45:VMSUB "
     "46:VOPMSUB 47:VMINI 48:VIADD 49:VISUB 50:VIADDI 52:VIAND 53:VIOR 56:VCALLMS 57:VCALLMSR 60:VADDAx 61:VADDAy "
     "62:VADDAz 63:VADDAw"},
    {"SPECIAL2", 128, [](int i) { return 18u << 26 | 16u << 21 | uint32_t(i >> 2) << 6 | 0x3C | uint32_t(i & 3); },
     "0:VADDAx 1:VADDAy 2:VADDAz 3:VADDAw 4:VSUBAx 5:VSUBAy 6:VSUBAz 7:VSUBAw 8:VMADDAx 9:VMADDAy 10:VMADDAz "
     "11:VMADDAw 12:VMSUBAx 13:VMSUBAy 14:VMSUBAz 15:VMSUBAw 16:VITOF0 17:VITOF4 18:VITOF12 19:VITOF15 "
     "20:VFTOI0 21:VFTOI4 22:VFTOI12 23:VFTOI15 24:VMULAx 25:VMULAy 26:VMULAz 27:VMULAw 32:VADDAq 33:VMADDAq "
     "34:VADDAi 35:VMADDAi 40:VADDA 41:VMADDA 42:VMULA 48:VMOVE 49:VMR32 56:VDIV 57:VSQRT 58:VRSQRT 59:VWAITQ "
     "64:VRNEXT 65:VRGET 66:VRINIT 67:VRXOR"},
};

std::string mnemonicOf(const std::string& line)
{
    // The mnemonic starts at column 11, after the bracketed eight-digit word and a space. It
    // normally ends at the tab, but CACHE has a comma first. Without either, the huge count makes
    // substr run to the end of the line.
    std::string m = line.substr(11, line.find_first_of("\t,", 11) - 11);
    // Strips the padding at the end alone, so the spaces inside "*** Bad OP ***" survive for the
    // comparison.
    while (!m.empty() && m.back() == ' ')
        m.pop_back();
    return m;
}

TEST_F(EeValueDisasm, EverySlotOfEveryTable)
{
    for (const TableCase& t : kTables) {
        // Starting from the unknown text means an instruction that appears in an unlisted slot
        // fails the test as surely as one that goes missing.
        std::vector<std::string> want(size_t(t.slots), "*** Bad OP ***");
        std::istringstream rows(t.rows);
        std::string row;
        while (rows >> row) {
            // For "47:CACHE" the part before the colon gives index 47 and the rest is the expected
            // mnemonic, compared with its letter case.
            const size_t colon = row.find(':');
            want[size_t(std::stoi(row.substr(0, colon)))] = row.substr(colon + 1);
        }
        for (int i = 0; i < t.slots; ++i) {
            if (want[size_t(i)] == "-")
                continue; // leads to another table, checked there
            EXPECT_EQ(mnemonicOf(line(t.word(i))), want[size_t(i)]) << t.name << " slot " << i;
        }
    }
}

} // namespace
