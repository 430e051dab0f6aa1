/*
 * Turns one EE instruction word into text. eeDisassemble puts the word into cpuRegs.code and its
 * address into disasmPc, writes the address column and lets the looked-up opcode append the rest
 * through one of the eeDis functions. Those take no operands of their own: small decoders cut the
 * register and immediate fields out of cpuRegs.code, and branch and jump targets are computed from
 * disasmPc, so both globals must be set before a handler is called. Most handlers are stamped out
 * by macros, one for each operand layout, and the few irregular ones are written by hand.
 */
#include "debugger/ee_disasm.h"

#include <cstring>

#include "debugger/symbol_map.h"
#include "ee/opcodes.h"
#include "ee/registers.h"
#include "foundation/format.h"

// Address of the instruction being disassembled, which can differ from cpuRegs.pc. Whoever calls a
// disassemble handler directly has to set it first, or relative targets come out wrong.
uint32_t disasmPc = 0;

// Indexed by the five-bit register field, so the position is the register number: 4 is a0, 29 is
// sp, 31 is ra.
const char* const disasmGprNames[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};
// Numbers without a name of their own keep a placeholder such as C0r7, so that the entries behind
// them stay at their register number.
const char* const disasmCop0Names[32] = {
    "Index", "Random", "EntryLo0", "EntryLo1", "Context", "PageMask", "Wired", "C0r7",
    "BadVaddr", "Count", "EntryHi", "Compare", "Status", "Cause", "EPC", "PRId",
    "Config", "C0r17", "C0r18", "C0r19", "C0r20", "C0r21", "C0r22", "C0r23",
    "Debug", "Perf", "C0r26", "C0r27", "TagLo", "TagHi", "ErrorPC", "C0r31",
};
// Relies on the joining of adjacent string literals: "vf" and "07" become "vf07". The prefix
// therefore has to be a literal, not a variable.
#define NUMBERED32(p)                                                                                 \
    {                                                                                                 \
        p "00", p "01", p "02", p "03", p "04", p "05", p "06", p "07", p "08", p "09", p "10", p "11", \
            p "12", p "13", p "14", p "15", p "16", p "17", p "18", p "19", p "20", p "21", p "22",     \
            p "23", p "24", p "25", p "26", p "27", p "28", p "29", p "30", p "31",                     \
    }
const char* const disasmFprNames[32] = NUMBERED32("f");
const char* const disasmFcrNames[32] = NUMBERED32("fcr");
const char* const disasmVfNames[32] = NUMBERED32("vf");
#undef NUMBERED32
// Entries 0 to 15 are the integer registers and 16 to 31 the control registers, as both share one
// five-bit number: 18 is ClipFlag, 26 is TPC.
const char* const disasmViNames[32] = {
    "vi00", "vi01", "vi02", "vi03", "vi04", "vi05", "vi06", "vi07",
    "vi08", "vi09", "vi10", "vi11", "vi12", "vi13", "vi14", "vi15",
    "Status", "MACflag", "ClipFlag", "c2c19", "R", "I", "Q", "c2c23",
    "c2c24", "c2c25", "TPC", "CMSAR0", "FBRST", "VPU-STAT", "c2c30", "CMSAR1",
};
const char* const disasmPmfhlNames[32] = {"lw", "uw", "slw", "lh", "sh"};

namespace {

// The decoders below all read this one word. For 0x00851021 the fields are rs = 4, rt = 5 and rd =
// 2, which prints as "addu", then v0, a0, a1.
inline uint32_t code() { return cpuRegs.code; }
inline const char* rs() { return disasmGprNames[(code() >> 21) & 0x1f]; }
inline const char* rt() { return disasmGprNames[(code() >> 16) & 0x1f]; }
inline const char* rd() { return disasmGprNames[(code() >> 11) & 0x1f]; }
inline uint32_t sa() { return (code() >> 6) & 0x1f; }
// The raw 16 bits without sign extension, so an immediate of -16 is printed as 0xFFF0.
inline uint32_t imm() { return code() & 0xffff; }
// The shift selects the operand: 6 for fd, 11 for fs, 16 for ft.
inline const char* fpr(int shift) { return disasmFprNames[(code() >> shift) & 0x1f]; }

// The offset counts words from the delay slot and is signed. At 0x00100000 an immediate of 3 gives
// 0x00100010, and 0xFFFF (-1) gives 0x00100000, the branch itself. The shift is done on the
// unsigned value, so a negative offset simply wraps.
inline uint32_t branchTarget() { return disasmPc + 4 + (uint32_t(int32_t(int16_t(imm()))) << 2); }
// The shift moves the 26-bit index into place and the mask drops what is left of the opcode; the
// top four bits come from the instruction's address. 0x0C040000 at 0x80001000 gives 0x80100000.
inline uint32_t jumpTarget() { return ((code() << 2) & 0x0fffffff) | (disasmPc & 0xf0000000); }

} // namespace

// Appends to what the handler has already written: the symbol's name and a blank when the address
// has one, then the address in any case.
void disasmAppendTarget(std::string& out, uint32_t address)
{
    std::string text;
    strFormat(text, "0x%08X", address);
    if (const char* name = symbolMapFind(address)) {
        // At most 32 characters of the name are taken, which bounds the line's length; strnlen
        // also stops there if no zero comes earlier.
        out.append(name, strnlen(name, 32));
        out += ' ';
    }
    out += text;
}

// These two make the file-local target computations available to other disassembly code, under the
// same need for cpuRegs.code and disasmPc.
void disasmBranchTarget(std::string& out) { disasmAppendTarget(out, branchTarget()); }
void disasmJumpTarget(std::string& out) { disasmAppendTarget(out, jumpTarget()); }

// Replaces the contents of out with the address, a tab and the instruction's text. The tab
// separates the two columns.
void eeDisassemble(std::string& out, uint32_t code, uint32_t pc)
{
    disasmPc = pc;
    // cpuRegs.code belongs to the emulated CPU's state, so it is borrowed for the lookup and put
    // back afterwards. Without that, drawing a listing would change the instruction word the
    // emulator sees. disasmPc is not restored and stays at pc.
    const uint32_t saved = cpuRegs.code;
    cpuRegs.code = code;
    strFormat(out, "%08X:\t", pc);
    eeOpcodeLookup()->disassemble(out);
    cpuRegs.code = saved;
}

// Each family below is one text form; its members differ only in the mnemonic.
#define RD_RS_RT(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s, %s, %s", rd(), rs(), rt()); }
// For variable shifts the value is in rt and the amount in rs, hence the swapped order. As in the
// other formatted families, mn becomes part of the format string, so it must be a literal without
// a percent sign.
#define RD_RT_RS(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s, %s, %s", rd(), rt(), rs()); }
#define MADD_FORM(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s, %s %s", rd(), rs(), rt()); }
// For instructions with two sources and no general register as destination: divisions leave their
// results in LO and HI, and traps only compare.
#define RS_RT(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s, %s", rs(), rt()); }
#define RD_RT(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s, %s", rd(), rt()); }
#define RD_RT_NOTAB(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "%s, %s", rd(), rt()); }
#define ONE_RS(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s", rs()); }
#define ONE_RD(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s", rd()); }
// Prints the sa field as encoded. The "32" forms add 32 to it when they execute, so dsll32 with
// 0x04 shifts by 36.
#define SHIFT(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s, %s, 0x%02X", rd(), rt(), sa()); }
#define PSHIFT(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "   \t%s, %s, 0x%02X", rd(), rt(), sa()); }
// The destination is rt here, not rd, as the immediate takes up the bits where rd would be.
#define IMMEDIATE(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s, %s, 0x%04X", rt(), rs(), imm()); }
#define RS_IMM(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s, 0x%04X", rs(), imm()); }
#define RS_IMM_NOBLANK(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s,0x%04X", rs(), imm()); }
// The offset appears as its raw 16 bits: a load from 16 below sp reads 0xFFF0(sp).
#define LOADSTORE(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s, 0x%04X(%s)", rt(), imm(), rs()); }
// The registers are formatted first and the target is appended after them, since it may bring a
// symbol name of varying length.
#define BRANCH2(rec, mn)                                         \
    void eeDis##rec(std::string& out)                            \
    {                                                            \
        strAppendFormat(out, mn "\t%s, %s, ", rs(), rt());       \
        disasmAppendTarget(out, branchTarget());                 \
    }
// Compares one register with zero. In the REGIMM group the rt field selects the instruction
// itself, so it is no operand there.
#define BRANCH1(rec, mn)                                         \
    void eeDis##rec(std::string& out)                            \
    {                                                            \
        strAppendFormat(out, mn "\t%s, ", rs());                 \
        disasmAppendTarget(out, branchTarget());                 \
    }
#define BRANCH0(rec, mn)                                         \
    void eeDis##rec(std::string& out)                            \
    {                                                            \
        out += mn "\t";                                          \
        disasmAppendTarget(out, branchTarget());                 \
    }
// Differs from BRANCH0 only in the target: an absolute index within the current 256 MB region
// instead of a relative offset.
#define JUMP(rec, mn)                                            \
    void eeDis##rec(std::string& out)                            \
    {                                                            \
        out += mn "\t";                                          \
        disasmAppendTarget(out, jumpTarget());                   \
    }
// The text is appended as it is, not used as a format. Operands that the word may carry are not
// shown.
#define FIXED(rec, text) \
    void eeDis##rec(std::string& out) { out += text; }
// The fields lie in the order fd, fs, ft from bit 6 upwards, and the text names the destination
// first.
#define FPU3(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s, %s, %s", fpr(6), fpr(11), fpr(16)); }
// One source, taken from fs. sqrt.s does not fit this form, because its source is ft, and so has a
// function of its own.
#define FPU_FD_FS(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s, %s", fpr(6), fpr(11)); }
// No destination is printed, as it is implied: the accumulator for adda.s and its relatives, the
// condition flag for the compares.
#define FPU_FS_FT(rec, mn) \
    void eeDis##rec(std::string& out) { strAppendFormat(out, mn "\t%s, %s", fpr(11), fpr(16)); }

// Main table.
JUMP(J, "j")
JUMP(JAL, "jal")
BRANCH2(BEQ, "beq")
BRANCH2(BNE, "bne")
BRANCH2(BEQL, "beql")
BRANCH2(BNEL, "bnel")
BRANCH1(BLEZ, "blez")
BRANCH1(BGTZ, "bgtz")
BRANCH1(BLEZL, "blezl")
BRANCH1(BGTZL, "bgtzl")
IMMEDIATE(ADDI, "addi")
IMMEDIATE(ADDIU, "addiu")
IMMEDIATE(SLTI, "slti")
IMMEDIATE(SLTIU, "sltiu")
IMMEDIATE(ANDI, "andi")
IMMEDIATE(ORI, "ori")
IMMEDIATE(XORI, "xori")
IMMEDIATE(DADDI, "daddi")
IMMEDIATE(DADDIU, "daddiu")
void eeDisLUI(std::string& out) { strAppendFormat(out, "lui\t%s, 0x%04X", rt(), imm()); }
// Stores share the form with loads, so rt comes first in both; for a store it is the source.
LOADSTORE(LDL, "ldl")
LOADSTORE(LDR, "ldr")
LOADSTORE(LB, "lb")
LOADSTORE(LH, "lh")
LOADSTORE(LWL, "lwl")
LOADSTORE(LW, "lw")
LOADSTORE(LBU, "lbu")
LOADSTORE(LHU, "lhu")
LOADSTORE(LWR, "lwr")
LOADSTORE(LWU, "lwu")
LOADSTORE(SB, "sb")
LOADSTORE(SH, "sh")
LOADSTORE(SWL, "swl")
LOADSTORE(SW, "sw")
LOADSTORE(SDL, "sdl")
LOADSTORE(SDR, "sdr")
LOADSTORE(SWR, "swr")
LOADSTORE(LD, "ld")
LOADSTORE(SD, "sd")
LOADSTORE(LQ, "lq")
LOADSTORE(SQ, "sq")
void eeDisLWC1(std::string& out) { strAppendFormat(out, "lwc1\t%s, 0x%04X(%s)", fpr(16), imm(), rs()); }
// The FPU register sits in the field that is rt for the integer loads, hence fpr(16). The base
// register is still a general one.
void eeDisSWC1(std::string& out) { strAppendFormat(out, "swc1\t%s, 0x%04X(%s)", fpr(16), imm(), rs()); }
// Like the FPU transfers, but the rt field numbers a VU0 vector register, so the name comes from
// the vf table.
void eeDisLQC2(std::string& out)
{
    strAppendFormat(out, "lqc2\t%s, 0x%04X(%s)", disasmVfNames[(code() >> 16) & 0x1f], imm(), rs());
}
void eeDisSQC2(std::string& out)
{
    strAppendFormat(out, "sqc2\t%s, 0x%04X(%s)", disasmVfNames[(code() >> 16) & 0x1f], imm(), rs());
}
// The operation field and the address of these two are left out of the text.
FIXED(CACHE, "cache   ---")
FIXED(PREF, "pref ---")
void eeDisCOP2(std::string& out) { disasmCOP2(out); }

// SPECIAL.
void eeDisSLL(std::string& out)
{
    // The all-zero word encodes "sll zero, zero, 0", which is the usual nop. Only that exact word
    // is renamed; another shift into zero is printed in full.
    if (code() == 0)
        out += "nop";
    else
        strAppendFormat(out, "sll\t%s, %s, 0x%02X", rd(), rt(), sa());
}
SHIFT(SRL, "srl")
SHIFT(SRA, "sra")
SHIFT(DSLL, "dsll")
SHIFT(DSRL, "dsrl")
SHIFT(DSRA, "dsra")
SHIFT(DSLL32, "dsll32")
SHIFT(DSRL32, "dsrl32")
SHIFT(DSRA32, "dsra32")
RD_RT_RS(SLLV, "sllv")
RD_RT_RS(SRLV, "srlv")
RD_RT_RS(SRAV, "srav")
RD_RT_RS(DSLLV, "dsllv")
RD_RT_RS(DSRLV, "dsrlv")
RD_RT_RS(DSRAV, "dsrav")
ONE_RS(JR, "jr")
void eeDisJALR(std::string& out)
{
    // Register 31 is the customary link register, so it is left out: "jalr v0" links to ra, while
    // "jalr t0, v0" links to t0.
    if (((code() >> 11) & 0x1f) == 31)
        strAppendFormat(out, "jalr\t%s", rs());
    else
        strAppendFormat(out, "jalr\t%s, %s", rd(), rs());
}
// Both move rs into rd depending on rt, so the last register printed is the one tested against
// zero.
RD_RS_RT(MOVZ, "movz")
RD_RS_RT(MOVN, "movn")
FIXED(SYSCALL, "syscall ---")
FIXED(BREAK, "break   ---")
FIXED(SYNC, "SYNC")
ONE_RD(MFHI, "mfhi")
ONE_RS(MTHI, "mthi")
ONE_RD(MFLO, "mflo")
ONE_RS(MTLO, "mtlo")
RD_RS_RT(MULT, "mult")
RD_RS_RT(MULTU, "multu")
RS_RT(DIV, "div")
RS_RT(DIVU, "divu")
RD_RS_RT(ADD, "add")
RD_RS_RT(ADDU, "addu")
RD_RS_RT(SUB, "sub")
RD_RS_RT(SUBU, "subu")
RD_RS_RT(AND, "and")
RD_RS_RT(OR, "or")
RD_RS_RT(XOR, "xor")
RD_RS_RT(NOR, "nor")
ONE_RD(MFSA, "mfsa")
ONE_RS(MTSA, "mtsa")
RD_RS_RT(SLT, "slt")
RD_RS_RT(SLTU, "sltu")
RD_RS_RT(DADD, "dadd")
RD_RS_RT(DADDU, "daddu")
RD_RS_RT(DSUB, "dsub")
RD_RS_RT(DSUBU, "dsubu")
RS_RT(TGE, "tge")
RS_RT(TGEU, "tgeu")
RS_RT(TLT, "tlt")
RS_RT(TLTU, "tltu")
RS_RT(TEQ, "teq")
RS_RT(TNE, "tne")

// REGIMM.
BRANCH1(BLTZ, "bltz")
BRANCH1(BGEZ, "bgez")
BRANCH1(BLTZL, "bltzl")
BRANCH1(BGEZL, "bgezl")
BRANCH1(BLTZAL, "bltzal")
BRANCH1(BGEZAL, "bgezal")
BRANCH1(BLTZALL, "bltzall")
BRANCH1(BGEZALL, "bgezall")
RS_IMM(TGEI, "tgei")
RS_IMM_NOBLANK(TGEIU, "tgeiu")
RS_IMM(TLTI, "tlti")
RS_IMM_NOBLANK(TLTIU, "tltiu")
RS_IMM(TEQI, "teqi")
RS_IMM(TNEI, "tnei")
RS_IMM(MTSAB, "mtsab")
RS_IMM(MTSAH, "mtsah")

// MMI.
MADD_FORM(MADD, "madd")
MADD_FORM(MADDU, "maddu")
MADD_FORM(MADD1, "madd1")
MADD_FORM(MADDU1, "maddu1")
void eeDisPLZCW(std::string& out) { strAppendFormat(out, "plzcw\t%s, %s", rd(), rs()); }
// The forms ending in 1 work on HI1 and LO1, the upper halves of the 128-bit HI and LO. Their
// operands lie in the same fields as those of the plain forms, so the same families serve.
ONE_RD(MFHI1, "mfhi1")
ONE_RS(MTHI1, "mthi1")
ONE_RD(MFLO1, "mflo1")
ONE_RS(MTLO1, "mtlo1")
RD_RS_RT(MULT1, "mult1")
RD_RS_RT(MULTU1, "multu1")
RS_RT(DIV1, "div1")
RS_RT(DIVU1, "divu1")
void eeDisPMFHL(std::string& out) { strAppendFormat(out, "pmfhl.%s \t%s", disasmPmfhlNames[sa()], rd()); }
void eeDisPMTHL(std::string& out) { strAppendFormat(out, "pmthl.%s \t%s", disasmPmfhlNames[sa()], rs()); }
// The amount comes from the instruction's sa field. Variable shifts such as psllvw take it from a
// register and so use the three-register families.
PSHIFT(PSLLH, "psllh")
PSHIFT(PSRLH, "psrlh")
PSHIFT(PSRAH, "psrah")
PSHIFT(PSLLW, "psllw")
PSHIFT(PSRLW, "psrlw")
PSHIFT(PSRAW, "psraw")

// MMI0.
RD_RS_RT(PADDW, "paddw")
RD_RS_RT(PSUBW, "psubw")
RD_RS_RT(PCGTW, "pcgtw")
RD_RS_RT(PMAXW, "pmaxw")
RD_RS_RT(PADDH, "paddh")
RD_RS_RT(PSUBH, "psubh")
RD_RS_RT(PCGTH, "pcgth")
RD_RS_RT(PMAXH, "pmaxh")
RD_RS_RT(PADDB, "paddb")
RD_RS_RT(PSUBB, "psubb")
RD_RS_RT(PCGTB, "pcgtb")
RD_RS_RT(PADDSW, "paddsw")
RD_RS_RT(PSUBSW, "psubsw")
RD_RS_RT(PEXTLW, "pextlw")
RD_RS_RT(PPACW, "ppacw")
RD_RS_RT(PADDSH, "paddsh")
RD_RS_RT(PSUBSH, "psubsh")
RD_RS_RT(PEXTLH, "pextlh")
RD_RS_RT(PPACH, "ppach")
RD_RS_RT(PADDSB, "paddsb")
RD_RS_RT(PSUBSB, "psubsb")
RD_RS_RT(PEXTLB, "pextlb")
RD_RS_RT(PPACB, "ppacb")
RD_RT(PEXT5, "pext5")
RD_RT(PPAC5, "ppac5")

// MMI1.
RD_RT_NOTAB(PABSW, "pabsw")
RD_RS_RT(PCEQW, "pceqw")
RD_RS_RT(PMINW, "pminw")
RD_RS_RT(PADSBH, "padsbh")
RD_RT_NOTAB(PABSH, "pabsh")
RD_RS_RT(PCEQH, "pceqh")
RD_RS_RT(PMINH, "pminh")
RD_RS_RT(PCEQB, "pceqb")
RD_RS_RT(PADDUW, "padduw")
RD_RS_RT(PSUBUW, "psubuw")
RD_RS_RT(PEXTUW, "pextuw")
RD_RS_RT(PADDUH, "padduh")
RD_RS_RT(PSUBUH, "psubuh")
RD_RS_RT(PEXTUH, "pextuh")
RD_RS_RT(PADDUB, "paddub")
RD_RS_RT(PSUBUB, "psubub")
RD_RS_RT(PEXTUB, "pextub")
RD_RS_RT(QFSRV, "qfsrv")

// MMI2.
RD_RS_RT(PMADDW, "pmaddw")
RD_RS_RT(PSLLVW, "psllvw")
RD_RS_RT(PSRLVW, "psrlvw")
RD_RS_RT(PMSUBW, "msubw")
ONE_RD(PMFHI, "pmfhi")
ONE_RD(PMFLO, "pmflo")
RD_RS_RT(PINTH, "pinth")
RD_RS_RT(PMULTW, "pmultw")
RS_RT(PDIVW, "pdivw")
RD_RS_RT(PCPYLD, "pcpyld")
RD_RS_RT(PMADDH, "pmaddh")
RD_RS_RT(PHMADH, "phmadh")
RD_RS_RT(PAND, "pand")
RD_RS_RT(PXOR, "pxor")
RD_RS_RT(PMSUBH, "pmsubh")
RD_RS_RT(PHMSBH, "phmsbh")
RD_RT(PEXEH, "pexeh")
RD_RT(PREVH, "prevh")
RD_RS_RT(PMULTH, "pmulth")
RS_RT(PDIVBW, "pdivbw")
RD_RT(PEXEW, "pexew")
RD_RT(PROT3W, "prot3w")

// MMI3.
RD_RT_RS(PMADDUW, "pmadduw")
RD_RT_RS(PSRAVW, "psravw")
ONE_RS(PMTHI, "pmthi")
ONE_RS(PMTLO, "pmtlo")
RD_RS_RT(PINTEH, "pinteh")
RD_RS_RT(PMULTUW, "pmultuw")
RS_RT(PDIVUW, "pdivuw")
RD_RS_RT(PCPYUD, "pcpyud")
RD_RS_RT(POR, "por")
RD_RS_RT(PNOR, "pnor")
RD_RT(PEXCH, "pexch")
RD_RT(PCPYH, "pcpyh")
RD_RT(PEXCW, "pexcw")

// COP0.
void eeDisMFC0(std::string& out) { strAppendFormat(out, "mfc0\t%s, %s", rt(), disasmCop0Names[(code() >> 11) & 0x1f]); }
// rt is the source although it is printed first, and the COP0 number is in the rd field:
// 0x40886000 reads as "mtc0", then t0, Status.
void eeDisMTC0(std::string& out) { strAppendFormat(out, "mtc0\t%s, %s", rt(), disasmCop0Names[(code() >> 11) & 0x1f]); }
// The condition is a coprocessor flag rather than a register, so the target is the only operand.
// The FPU branches further down follow the same form.
BRANCH0(BC0F, "bc0f")
BRANCH0(BC0T, "bc0t")
BRANCH0(BC0FL, "bc0fl")
BRANCH0(BC0TL, "bc0tl")
FIXED(TLBR, "tlbr")
FIXED(TLBWI, "tlbwi")
FIXED(TLBWR, "tlbwr")
FIXED(TLBP, "tlbp")
FIXED(ERET, "eret")
FIXED(EI, "ei")
FIXED(DI, "di")

// COP1.
void eeDisMFC1(std::string& out) { strAppendFormat(out, "mfc1\t%s, %s", rt(), fpr(11)); }
// The general register comes first for both directions; here it is the source. 0x44886000 moves t0
// into f12.
void eeDisMTC1(std::string& out) { strAppendFormat(out, "mtc1\t%s, %s", rt(), fpr(11)); }
void eeDisCFC1(std::string& out) { strAppendFormat(out, "cfc1\t%s, %s", rt(), disasmFcrNames[(code() >> 11) & 0x1f]); }
// Control registers have their own names, so fcr31 cannot be mistaken for the data register f31.
void eeDisCTC1(std::string& out) { strAppendFormat(out, "ctc1\t%s, %s", rt(), disasmFcrNames[(code() >> 11) & 0x1f]); }
BRANCH0(BC1F, "bc1f")
BRANCH0(BC1T, "bc1t")
BRANCH0(BC1FL, "bc1fl")
BRANCH0(BC1TL, "bc1tl")
FPU3(ADD_S, "add.s")
FPU3(SUB_S, "sub.s")
FPU3(MUL_S, "mul.s")
FPU3(DIV_S, "div.s")
FPU3(RSQRT_S, "rsqrt.s")
FPU3(MADD_S, "madd.s")
FPU3(MSUB_S, "msub.s")
FPU3(MAX_S, "max.s")
FPU3(MIN_S, "min.s")
void eeDisSQRT_S(std::string& out) { strAppendFormat(out, "sqrt.s\t%s, %s", fpr(6), fpr(16)); }
FPU_FD_FS(ABS_S, "abs.s")
FPU_FD_FS(MOV_S, "mov.s")
FPU_FD_FS(NEG_S, "neg.s")
FPU_FD_FS(CVT_W, "cvt.w.s")
FPU_FD_FS(CVT_S, "cvt.s.w")
FPU_FS_FT(ADDA_S, "adda.s")
FPU_FS_FT(SUBA_S, "suba.s")
FPU_FS_FT(MULA_S, "mula.s")
FPU_FS_FT(MADDA_S, "madda.s")
FPU_FS_FT(MSUBA_S, "msuba.s")
FPU_FS_FT(C_F, "c.f.s")
FPU_FS_FT(C_EQ, "c.eq.s")
FPU_FS_FT(C_LT, "c.lt.s")
FPU_FS_FT(C_LE, "c.le.s")

// The holes of the tables.
FIXED(Unknown, "?????")
FIXED(MMI_Unknown, "MMI ??")
FIXED(COP0_Unknown, "COP0 ??")
FIXED(COP1_Unknown, "FPU ??")
