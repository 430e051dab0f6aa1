/*
 * Formats the word in cpuRegs.code as a line holding the raw word, its mnemonic and, for many
 * instructions, the current contents of the registers involved. The top six bits pick a routine
 * from the primary table: either a row that writes the line, or a dispatcher that indexes a
 * further table with another bit field. Rows write the word and mnemonic first, then append
 * comma-ended pieces. Contents come from cpuRegs, cop1Regs and vu0State at the time of the call,
 * so a line made before the instruction runs shows a destination's old value, and cpuRegs.pc must
 * match cpuRegs.code for correct targets.
 */
#include "debugger/ee_value_disasm.h"

#include <initializer_list>
#include <utility>

#include "debugger/disasm_float.h"
#include "debugger/symbol_map.h"
#include "ee/registers.h"
#include "foundation/format.h"
#include "vu/vumicro.h"

// Indexed directly by a 5-bit register field, so the order is the hardware numbering: 4 is a0, 29
// is sp, 31 is ra.
const char* const eeValDisasmGprNames[32] = {
    "r0", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};

namespace {

using Routine = void (*)(std::string& out, uint32_t code);

// Indexed by the rd field of MFC0 and MTC0. Reserved numbers keep a placeholder so that the names
// after them stay at their own index.
const char* const kCop0Names[32] = {
    "Index", "Random", "EntryLo0", "EntryLo1", "Context", "PageMask", "Wired", "*RES*",
    "BadVAddr", "Count", "EntryHi", "Compare", "Status", "Cause", "ExceptPC", "PRevID",
    "Config", "LLAddr", "WatchLo", "WatchHi", "*RES*", "*RES*", "*RES*", "Debug",
    "DEPC", "PerfCnt", "ErrCtl", "CacheErr", "TagLo", "TagHi", "ErrorEPC", "DESAVE",
};
const char* const kFprNames[32] = {
    "FPR0", "FPR1", "FPR2", "FPR3", "FPR4", "FPR5", "FPR6", "FPR7", "FPR8", "FPR9", "FPR10",
    "FPR11", "FPR12", "FPR13", "FPR14", "FPR15", "FPR16", "FPR17", "FPR18", "FPR19", "FPR20",
    "FPR21", "FPR22", "FPR23", "FPR24", "FPR25", "FPR26", "FPR27", "FPR28", "FPR29", "FPR30", "FPR31",
};
// Just control registers 0 and 31 have names; the numbers between them get the reserved marker,
// while fcr still prints what their slot holds.
inline const char* fcrName(uint32_t r) { return r == 0 ? "FRevID" : r == 31 ? "FStatus" : "*RES*"; }
const char* const kVfNames[32] = {
    "VF00", "VF01", "VF02", "VF03", "VF04", "VF05", "VF06", "VF07", "VF08", "VF09", "VF10",
    "VF11", "VF12", "VF13", "VF14", "VF15", "VF16", "VF17", "VF18", "VF19", "VF20", "VF21",
    "VF22", "VF23", "VF24", "VF25", "VF26", "VF27", "VF28", "VF29", "VF30", "VF31",
};
// The first 16 entries are the integer registers and the upper 16 are the control registers that
// CFC2 and CTC2 reach through the same 5-bit field, for example 16 for Status and 22 for Q.
const char* const kViNames[32] = {
    "VI00", "VI01", "VI02", "VI03", "VI04", "VI05", "VI06", "VI07", "VI08", "VI09", "VI10",
    "VI11", "VI12", "VI13", "VI14", "VI15", "Status", "MAC", "Clip", "*RES*", "R", "I", "Q",
    "*RES*", "*RES*", "*RES*", "TPC", "CMSAR0", "FBRST", "VPU-STAT", "*RES*", "CMSAR1",
};
// The index is the component number in VuVector::u, so u[0] is x and u[3] is w.
const char* const kLetters[4] = {"x", "y", "z", "w"};

// The field extractors below mask to five bits, so their results are 0 to 31 and fit the 32-entry
// name tables without a check. The MIPS field names are kept for the coprocessors too: in the FPU
// and VU0 arithmetic rows rd(c) is fs, rt(c) is ft and sa(c) is fd.
inline uint32_t rs(uint32_t c) { return (c >> 21) & 0x1f; }
inline uint32_t rt(uint32_t c) { return (c >> 16) & 0x1f; }
inline uint32_t rd(uint32_t c) { return (c >> 11) & 0x1f; }
inline uint32_t sa(uint32_t c) { return (c >> 6) & 0x1f; }
// The immediate is zero-extended here; brTarget does its own sign extension.
inline uint32_t imm(uint32_t c) { return c & 0xffff; }
// Branch offsets count words from the delay slot, hence the + 4 and the shift. The int16_t cast
// makes backward branches work: with pc 0x00100000 and an offset field of 0xfffe, the offset is -2
// words, or -8 bytes, and the target is 0x000ffffc. The cast back to uint32_t comes before the
// shift so that a negative value is not shifted and the sum wraps.
inline uint32_t brTarget(uint32_t c) { return cpuRegs.pc + 4 + (uint32_t(int32_t(int16_t(c & 0xffff))) << 2); }
// A jump replaces the low 28 bits of the address and takes the top four from pc. The word
// 0x0c040000 at pc 0x00200000 has the field 0x040000, which gives the target 0x00100000.
inline uint32_t jTarget(uint32_t c) { return (cpuRegs.pc & 0xf0000000) + ((c & 0x03ffffff) << 2); }

// Starts the line with the raw word and the mnemonic, so it has to run before the pieces that
// append to it. The padding to seven characters is a minimum width: a longer mnemonic is printed
// whole and just moves the tab.
void begin(std::string& out, uint32_t c, const char* mnemonic)
{
    out.reserve(96); // most lines fit, so a kept string stops allocating
    strFormat(out, "(%8.8x) ", c);
    strAppendFormat(out, "%-7s\t", mnemonic);
}

// General-register pieces.
void g64(std::string& out, uint32_t f)
{
    // UL[0] is the least significant word, so the words are printed from the higher index down to
    // read as one number. Like the other pieces it ends in a comma, which leaves a comma after the
    // last operand too.
    strAppendFormat(out, "%8.8x_%8.8x (%s),", cpuRegs.GPR[f].UL[1], cpuRegs.GPR[f].UL[0], eeValDisasmGprNames[f]);
}
void g32(std::string& out, uint32_t f) { strAppendFormat(out, "%8.8x (%s),", cpuRegs.GPR[f].UL[0], eeValDisasmGprNames[f]); }
// Shows the full quadword, for the instructions that work on all 128 bits of a register.
void g128(std::string& out, uint32_t f)
{
    const Gpr128& g = cpuRegs.GPR[f];
    strAppendFormat(out, "%8.8x_%8.8x_%8.8x_%8.8x (%s),", g.UL[3], g.UL[2], g.UL[1], g.UL[0], eeValDisasmGprNames[f]);
}
// The upper half of the quadword, UL[3] and UL[2], printed under the same register name as the
// lower half. The PEXTUW and PEXTUH rows use it because those instructions take their source
// elements from there.
void g64u(std::string& out, uint32_t f)
{
    strAppendFormat(out, "%8.8x_%8.8x (%s),", cpuRegs.GPR[f].UL[3], cpuRegs.GPR[f].UL[2], eeValDisasmGprNames[f]);
}
// Prints the 16-bit field unsigned in hex and decimal, also for instructions that sign-extend it:
// an ADDIU of -1 shows as "ffff (65535),".
void immPiece(std::string& out, uint32_t c) { strAppendFormat(out, "%4.4x (%d),", imm(c), imm(c)); }
// Takes the finished amount instead of the instruction word, so that the rows for the 32-to-63
// shifts can add 32 first.
void saPiece(std::string& out, uint32_t v) { strAppendFormat(out, "%2.2x (%d),", v, v); }
// Shows the offset field and the base register's low word side by side without adding them. The
// offset is the raw field, so -4 from a base of 0x01fffff0 in sp reads "fffc (01fffff0 (sp)),".
void mem(std::string& out, uint32_t c)
{
    strAppendFormat(out, "%4.4x (%8.8x (%s)),", imm(c), cpuRegs.GPR[rs(c)].UL[0], eeValDisasmGprNames[rs(c)]);
}
// Prints the numeric target without looking up a symbol; the J, JAL, JR and JALR rows append a
// name themselves.
void br(std::string& out, uint32_t c) { strAppendFormat(out, "%8.8x,", brTarget(c)); }
// HI and LO are shown as their low 64 bits, the part that MFHI, MTHI, MFLO and MTLO move.
void hiPiece(std::string& out) { strAppendFormat(out, "%8.8x_%8.8x (%s),", cpuRegs.HI.UL[1], cpuRegs.HI.UL[0], "hi"); }
void loPiece(std::string& out) { strAppendFormat(out, "%8.8x_%8.8x (%s),", cpuRegs.LO.UL[1], cpuRegs.LO.UL[0], "lo"); }
// This is the SA register of the CPU, used by MFSA and MTSA, as opposed to sa(c), the shift amount
// field of the instruction word.
void sar(std::string& out) { strAppendFormat(out, "%8.8x,", cpuRegs.sa); }

// COP0 and FPU pieces.
void cp0(std::string& out, uint32_t f) { strAppendFormat(out, "%8.8x (%s),", cpuRegs.CP0[f], kCop0Names[f]); }
// The value passes through disasmWidenFloat before it goes to %f, as do the accumulator and the
// VU0 floats below.
void fpr(std::string& out, uint32_t f) { strAppendFormat(out, "%f (%s),", disasmWidenFloat(cop1Regs.FPR[f]), kFprNames[f]); }
void facc(std::string& out) { strAppendFormat(out, "%f (ACC),", disasmWidenFloat(cop1Regs.ACC)); }
void fcr(std::string& out, uint32_t f) { strAppendFormat(out, "%8.8x (%s),", cop1Regs.FCR[f], fcrName(f)); }

// VU0 pieces.
void vf(std::string& out, uint32_t f)
{
    const VuVector& v = vu0State.vf[f];
    strAppendFormat(out, "w=%f z=%f y=%f x=%f (%s),", disasmWidenFloat(v.u[3]), disasmWidenFloat(v.u[2]),
                    disasmWidenFloat(v.u[1]), disasmWidenFloat(v.u[0]), kVfNames[f]);
}
void vacc(std::string& out)
{
    const VuVector& v = vu0State.acc;
    strAppendFormat(out, "w=%f z=%f y=%f x=%f (ACC),", disasmWidenFloat(v.u[3]), disasmWidenFloat(v.u[2]),
                    disasmWidenFloat(v.u[1]), disasmWidenFloat(v.u[0]));
}
// One component of a vector, for the broadcast operand. comp indexes both kLetters and the vector,
// so it must be 0 to 3.
void vfc(std::string& out, uint32_t f, int comp)
{
    strAppendFormat(out, "%s=%f (%s),", kLetters[comp], disasmWidenFloat(vu0State.vf[f].u[comp]), kVfNames[f]);
}
void vi(std::string& out, uint32_t f) { strAppendFormat(out, "%8.8x (%s),", vu0State.vi[f].u, kViNames[f]); }
void vuq(std::string& out) { strAppendFormat(out, "%f (%s),", disasmWidenFloat(vu0State.vi[kVuRegQ].u), "Q"); }
void vui(std::string& out) { strAppendFormat(out, "%f (%s),", disasmWidenFloat(vu0State.vi[kVuRegI].u), "I"); }
// The source of VSQRT is one component of ft, chosen by bits 23 and 24 of the word. A value of 2
// there picks z, so with ft 5 the piece starts with "Q z=" and ends with "(VF05),". The Q is a
// plain label for the destination; its old value is not shown.
void qsqrt(std::string& out, uint32_t c)
{
    const int comp = int((c >> 23) & 3);
    strAppendFormat(out, "Q %s=%f (%s),", kLetters[comp], disasmWidenFloat(vu0State.vf[rt(c)].u[comp]), kVfNames[rt(c)]);
}

// One routine per instruction: the mnemonic piece, then the row's pieces.
#define ROW(fn, mn, ...)                       \
    void fn(std::string& out, uint32_t c)      \
    {                                          \
        begin(out, c, mn);                     \
        __VA_ARGS__;                           \
    }

// Row shapes shared by several instructions. The macro name lists the operands in the order they
// are printed, and 64, 32 or 128 is how many bits of the register are shown. ADDI and ADDIU take
// rs as 32 bits because they add the low words and sign-extend the result.
#define RT64_RS32_IMM(fn, mn) ROW(fn, mn, g64(out, rt(c)); g32(out, rs(c)); immPiece(out, c))
#define RT64_RS64_IMM(fn, mn) ROW(fn, mn, g64(out, rt(c)); g64(out, rs(c)); immPiece(out, c))
#define RT64_MEM(fn, mn) ROW(fn, mn, g64(out, rt(c)); mem(out, c))
// Both compared values appear with the target, so the outcome of the branch can be read off the
// line.
#define RS_RT_BR(fn, mn) ROW(fn, mn, g64(out, rs(c)); g64(out, rt(c)); br(out, c))
#define RS_BR(fn, mn) ROW(fn, mn, g64(out, rs(c)); br(out, c))
// For instructions shown without operands: the line ends after the mnemonic's tab. The (void)0
// fills the statement place that ROW expects.
#define NONE(fn, mn) ROW(fn, mn, (void)0)
#define RD64_RS64_RT64(fn, mn) ROW(fn, mn, g64(out, rd(c)); g64(out, rs(c)); g64(out, rt(c)))
#define RD64_RT32_SA(fn, mn) ROW(fn, mn, g64(out, rd(c)); g32(out, rt(c)); saPiece(out, sa(c)))
// The variable shifts print the value to be shifted, rt, before the amount, rs, which is the
// reverse of the usual rs, rt order. RD64_RT64_RS32 does the same for the 64-bit shifts.
#define RD64_RT32_RS32(fn, mn) ROW(fn, mn, g64(out, rd(c)); g32(out, rt(c)); g32(out, rs(c)))
#define RD64_RT64_RS32(fn, mn) ROW(fn, mn, g64(out, rd(c)); g64(out, rt(c)); g32(out, rs(c)))
#define RD64_RS32_RT32(fn, mn) ROW(fn, mn, g64(out, rd(c)); g32(out, rs(c)); g32(out, rt(c)))
#define RS64_RT64(fn, mn) ROW(fn, mn, g64(out, rs(c)); g64(out, rt(c)))
#define RD64_RT64_SA(fn, mn) ROW(fn, mn, g64(out, rd(c)); g64(out, rt(c)); saPiece(out, sa(c)))
// DSLL32, DSRL32 and DSRA32 encode the amount less 32, because the field has five bits. Adding 32
// shows the real shift: a field of 4 prints as "24 (36),".
#define RD64_RT64_SA32(fn, mn) ROW(fn, mn, g64(out, rd(c)); g64(out, rt(c)); saPiece(out, sa(c) + 32))
#define RS64_IMM(fn, mn) ROW(fn, mn, g64(out, rs(c)); immPiece(out, c))
#define RD128_RS128_RT128(fn, mn) ROW(fn, mn, g128(out, rd(c)); g128(out, rs(c)); g128(out, rt(c)))

// Primary table.
ROW(vJ, "J", strAppendFormat(out, "%8.8x,", jTarget(c)); symbolMapAppendName(out, jTarget(c)))
ROW(vJAL, "JAL", strAppendFormat(out, "%8.8x,", jTarget(c)); strAppendFormat(out, "%8.8x (%s),", cpuRegs.GPR[31].UL[0], "ra");
    symbolMapAppendName(out, jTarget(c)))
RS_RT_BR(vBEQ, "BEQ")
RS_RT_BR(vBNE, "BNE")
RS_RT_BR(vBEQL, "BEQL")
RS_RT_BR(vBNEL, "BNEL")
RS_BR(vBLEZ, "BLEZ")
RS_BR(vBGTZ, "BGTZ")
RS_BR(vBLEZL, "BLEZL")
RS_BR(vBGTZL, "BGTZL")
RT64_RS32_IMM(vADDI, "ADDI")
RT64_RS32_IMM(vADDIU, "ADDIU")
RT64_RS64_IMM(vSLTI, "SLTI")
RT64_RS64_IMM(vSLTIU, "SLTIU")
RT64_RS64_IMM(vANDI, "ANDI")
RT64_RS64_IMM(vORI, "ORI")
RT64_RS64_IMM(vXORI, "XORI")
RT64_RS64_IMM(vDADDI, "DADDI")
RT64_RS64_IMM(vDADDIU, "DADDIU")
ROW(vLUI, "LUI", g64(out, rt(c)); immPiece(out, c))
RT64_MEM(vLDL, "LDL")
RT64_MEM(vLDR, "LDR")
RT64_MEM(vLB, "LB")
RT64_MEM(vLH, "LH")
RT64_MEM(vLWL, "LWL")
RT64_MEM(vLW, "LW")
RT64_MEM(vLBU, "LBU")
RT64_MEM(vLHU, "LHU")
RT64_MEM(vLWR, "LWR")
RT64_MEM(vLWU, "LWU")
RT64_MEM(vSB, "SB")
RT64_MEM(vSH, "SH")
RT64_MEM(vSWL, "SWL")
RT64_MEM(vSW, "SW")
RT64_MEM(vSDL, "SDL")
RT64_MEM(vSDR, "SDR")
RT64_MEM(vSWR, "SWR")
RT64_MEM(vLD, "LD")
RT64_MEM(vSD, "SD")
ROW(vLQ, "LQ", g128(out, rt(c)); mem(out, c))
ROW(vSQ, "SQ", g128(out, rt(c)); mem(out, c))
void vCACHE(std::string& out, uint32_t c)
{
    // Writes its own start in place of begin because the rt field is an operation number here, not
    // a register. It goes in hex straight after the padded mnemonic, separated by a comma rather
    // than a tab.
    strFormat(out, "(%8.8x) ", c);
    strAppendFormat(out, "%-7s, %x,", "CACHE", rt(c));
    mem(out, c);
}
// PREF shares the opcode layout of the loads, but its hint and address are not printed.
NONE(vPREF, "PREF")
ROW(vLWC1, "LWC1", fpr(out, rt(c)); mem(out, c))
ROW(vSWC1, "SWC1", fpr(out, rt(c)); mem(out, c))
ROW(vLQC2, "LQC2", vf(out, rt(c)); mem(out, c))
ROW(vSQC2, "SQC2", vf(out, rt(c)); mem(out, c))

// SPECIAL.
void vSLL(std::string& out, uint32_t c)
{
    // The all-zero word encodes a shift of r0 by 0 into r0, the standard MIPS NOP. The test is on
    // the whole word, so other shifts into r0 still print as SLL, for example 0x00000040 with an
    // amount of 1.
    if (c == 0) {
        begin(out, c, "NOP");
        return;
    }
    begin(out, c, "SLL");
    g64(out, rd(c));
    g32(out, rt(c));
    saPiece(out, sa(c));
}
// From here the fixed shifts print destination, value and amount. Further down, JR and JALR look
// up the symbol for the low word of rs, so the name matches the register's contents at the time of
// the call.
RD64_RT32_SA(vSRL, "SRL")
RD64_RT32_SA(vSRA, "SRA")
RD64_RT32_RS32(vSLLV, "SLLV")
RD64_RT32_RS32(vSRLV, "SRLV")
RD64_RT32_RS32(vSRAV, "SRAV")
ROW(vJR, "JR", g32(out, rs(c)); symbolMapAppendName(out, cpuRegs.GPR[rs(c)].UL[0]))
ROW(vJALR, "JALR", g32(out, rs(c)); g32(out, rd(c)); symbolMapAppendName(out, cpuRegs.GPR[rs(c)].UL[0]))
RD64_RS64_RT64(vMOVZ, "MOVZ")
RD64_RS64_RT64(vMOVN, "MOVN")
ROW(vSYSCALL, "SYSCALL", strAppendFormat(out, "%8.8x,", (c >> 6) & 0xffffff))
NONE(vBREAK, "BREAK")
NONE(vSYNC, "SYNC")
ROW(vMFHI, "MFHI", g64(out, rd(c)); hiPiece(out))
ROW(vMTHI, "MTHI", hiPiece(out); g64(out, rs(c)))
ROW(vMFLO, "MFLO", g64(out, rd(c)); loPiece(out))
ROW(vMTLO, "MTLO", loPiece(out); g64(out, rs(c)))
RD64_RT64_RS32(vDSLLV, "DSLLV")
RD64_RT64_RS32(vDSRLV, "DSRLV")
RD64_RT64_RS32(vDSRAV, "DSRAV")
ROW(vMULT, "MULT", g32(out, rs(c)); g32(out, rt(c)); g32(out, rd(c)))
ROW(vMULTU, "MULTU", g32(out, rs(c)); g32(out, rt(c)); g32(out, rd(c)))
ROW(vDIV, "DIV", g32(out, rs(c)); g32(out, rt(c)))
ROW(vDIVU, "DIVU", g32(out, rs(c)); g32(out, rt(c)))
RD64_RS32_RT32(vADD, "ADD")
RD64_RS32_RT32(vADDU, "ADDU")
RD64_RS32_RT32(vSUB, "SUB")
RD64_RS32_RT32(vSUBU, "SUBU")
RD64_RS64_RT64(vAND, "AND")
RD64_RS64_RT64(vOR, "OR")
RD64_RS64_RT64(vXOR, "XOR")
RD64_RS64_RT64(vNOR, "NOR")
ROW(vMFSA, "MFSA", g64(out, rd(c)); sar(out))
ROW(vMTSA, "MTSA", g64(out, rs(c)); sar(out))
RD64_RS64_RT64(vSLT, "SLT")
RD64_RS64_RT64(vSLTU, "SLTU")
RD64_RS64_RT64(vDADD, "DADD")
RD64_RS64_RT64(vDADDU, "DADDU")
RD64_RS64_RT64(vDSUB, "DSUB")
RD64_RS64_RT64(vDSUBU, "DSDBU")
RS64_RT64(vTGE, "TGE")
RS64_RT64(vTGEU, "TGEU")
RS64_RT64(vTLT, "TLT")
RS64_RT64(vTLTU, "TLTU")
RS64_RT64(vTEQ, "TEQ")
RS64_RT64(vTNE, "TNE")
RD64_RT64_SA(vDSLL, "DSLL")
RD64_RT64_SA(vDSRL, "DSRL")
RD64_RT64_SA(vDSRA, "DSRA")
RD64_RT64_SA32(vDSLL32, "DSLL32")
RD64_RT64_SA32(vDSRL32, "DSRL32")
RD64_RT64_SA32(vDSRA32, "DSRA32")

// REGIMM.
RS_BR(vBLTZ, "BLTZ")
RS_BR(vBGEZ, "BGEZ")
RS_BR(vBLTZL, "BLTZL")
RS_BR(vBGEZL, "BGEZL")
RS_BR(vBLTZAL, "BLTZAL")
RS_BR(vBGEZAL, "BGEZAL")
RS_BR(vBLTZALL, "BLTZALL")
RS_BR(vBGEZALL, "BGEZALL")
RS64_IMM(vTGEI, "TGEI")
RS64_IMM(vTGEIU, "TGEIU")
RS64_IMM(vTLTI, "TLTI")
RS64_IMM(vTLTIU, "TLTIU")
RS64_IMM(vTEQI, "TEQI")
RS64_IMM(vTNEI, "TNEI")
RS64_IMM(vMTSAB, "MTSAB")
RS64_IMM(vMTSAH, "MTSAH")

// MMI and its four sub-tables.
NONE(vMULT1, "MULT1")
NONE(vMULTU1, "MULTU1")
NONE(vPADDW, "PADDW")
NONE(vPSUBW, "PSUBW")
NONE(vPCGTW, "PCGTW")
NONE(vPMAXW, "PMAXW")
NONE(vPADDH, "PADDH")
NONE(vPSUBH, "PSUBH")
NONE(vPCGTH, "PCGTH")
NONE(vPMAXH, "PMAXH")
NONE(vPADDB, "PADDB")
NONE(vPSUBB, "PSUBB")
NONE(vPCGTB, "PCGTB")
NONE(vPADDSW, "PADDSW")
NONE(vPSUBSW, "PSUBSW")
ROW(vPEXTLW, "PEXTLW", g128(out, rd(c)); g64(out, rs(c)); g64(out, rt(c)))
NONE(vPPACW, "PPACW")
NONE(vPADDSH, "PADDSH")
NONE(vPSUBSH, "PSUBSH")
ROW(vPEXTLH, "PEXTLH", g128(out, rd(c)); g64(out, rs(c)); g64(out, rt(c)))
NONE(vPPACH, "PPACH")
NONE(vPADDSB, "PADDSB")
NONE(vPSUBSB, "PSUBSB")
NONE(vPEXTLB, "PEXTLB")
NONE(vPPACB, "PPACB")
NONE(vPEXT5, "PEXTS")
NONE(vPPAC5, "PPACS")
NONE(vPABSW, "PABSW")
NONE(vPCEQW, "PCEQW")
NONE(vPMINW, "PMINW")
NONE(vPADSBH, "PADSBH")
NONE(vPABSH, "PABSH")
NONE(vPCEQH, "PCEQH")
NONE(vPMINH, "PMINH")
NONE(vPCEQB, "PCEQB")
NONE(vPADDUW, "PADDUW")
NONE(vPSUBUW, "PSUBUW")
ROW(vPEXTUW, "PEXTUW", g128(out, rd(c)); g64u(out, rs(c)); g64u(out, rt(c)))
NONE(vPADDUH, "PADDUH")
NONE(vPSUBUH, "PSUBUH")
ROW(vPEXTUH, "PEXTUH", g128(out, rd(c)); g64u(out, rs(c)); g64u(out, rt(c)))
NONE(vPADDUB, "PADDUB")
NONE(vPSUBUB, "PSUBUB")
NONE(vPEXTUB, "PEXTUB")
NONE(vQFSRV, "QFSRV")
NONE(vPMADDW, "PMADDW")
NONE(vPSLLVW, "PSLLVW")
NONE(vPSRLVW, "PSRLVW")
NONE(vPMSUBW, "PMSUBW")
NONE(vPMFHI, "PMFHI")
NONE(vPMFLO, "PMFLO")
NONE(vPINTH, "PINTH")
NONE(vPMULTW, "PMULTW")
NONE(vPDIVW, "PDIVW")
RD128_RS128_RT128(vPCPYLD, "PCPYLD")
NONE(vPMADDH, "PMADDH")
NONE(vPHMADH, "PHMADH")
RD128_RS128_RT128(vPAND, "PAND")
RD128_RS128_RT128(vPXOR, "PXOR")
NONE(vPMSUBH, "PMSUBH")
NONE(vPHMSBH, "PHMSBH")
NONE(vPEXEH, "PEXEH")
NONE(vPREVH, "PREVH")
NONE(vPMULTH, "PMULTH")
NONE(vPDIVBW, "PDIVBW")
NONE(vPEXEW, "PEXEW")
NONE(vPROT3W, "PROT3W")
NONE(vPMADDUW, "PMADDUW")
NONE(vPSRAVW, "PSRAVW")
NONE(vPMTHI, "PMTHI")
NONE(vPMTLO, "PMTLO")
NONE(vPINTEH, "PINTEH")
NONE(vPMULTUW, "PMULTUW")
NONE(vPDIVUW, "PDIVUW")
ROW(vPCPYUD, "PCPYUD", g128(out, rd(c)); g128(out, rt(c)); g128(out, rs(c)))
RD128_RS128_RT128(vPOR, "POR")
RD128_RS128_RT128(vPNOR, "PNOR")
NONE(vPEXCH, "PEXCH")
ROW(vPCPYH, "PCPYH", g128(out, rd(c)); g128(out, rt(c)))
NONE(vPEXCW, "PEXCW")

// COP0.
ROW(vMFC0, "MFC0", g32(out, rt(c)); cp0(out, rd(c)))
ROW(vMTC0, "MTC0", cp0(out, rd(c)); g32(out, rt(c)))
ROW(vBC0F, "BC0F", br(out, c))
ROW(vBC0T, "BC0T", br(out, c))
ROW(vBC0FL, "BC0FL", br(out, c))
ROW(vBC0TL, "BC0TL", br(out, c))
NONE(vTLBR, "TLBR")
NONE(vTLBWI, "TLBWI")
NONE(vTLBWR, "TLBWR")
NONE(vTLBP, "TLBP")
NONE(vERET, "ERET")
NONE(vEI, "EI")
NONE(vDI, "DI")

// COP1.
ROW(vMFC1, "MFC1", g64(out, rt(c)); fpr(out, rd(c)))
ROW(vCFC1, "CFC1", g64(out, rt(c)); fcr(out, rd(c)))
ROW(vMTC1, "MTC1", fpr(out, rd(c)); g64(out, rt(c)))
ROW(vCTC1, "CTC1", fcr(out, rd(c)); g64(out, rt(c)))
NONE(vBC1F, "BC1F")
NONE(vBC1T, "BC1T")
NONE(vBC1FL, "BC1FL")
NONE(vBC1TL, "BC1TL")
#define FD_FS_FT(fn, mn) ROW(fn, mn, fpr(out, sa(c)); fpr(out, rd(c)); fpr(out, rt(c)))
#define FD_FS(fn, mn) ROW(fn, mn, fpr(out, sa(c)); fpr(out, rd(c)))
#define ACC_FS_FT(fn, mn) ROW(fn, mn, facc(out); fpr(out, rd(c)); fpr(out, rt(c)))
#define FS_FT(fn, mn) ROW(fn, mn, fpr(out, rd(c)); fpr(out, rt(c)))
FD_FS_FT(vADDs, "ADDs")
FD_FS_FT(vSUBs, "SUBs")
FD_FS_FT(vMULs, "MULs")
FD_FS_FT(vDIVs, "DIVs")
FD_FS_FT(vRSQRTs, "RSQRTs")
FD_FS_FT(vMAXs, "MAXs")
FD_FS_FT(vMINs, "MINs")
ROW(vSQRTs, "SQRTs", fpr(out, sa(c)); fpr(out, rt(c)))
FD_FS(vABSs, "ABSs")
FD_FS(vMOVs, "MOVs")
FD_FS(vNEGs, "NEGs")
FD_FS(vCVTWs, "CVTWs")
FD_FS(vCVTSw, "CVTSw")
ACC_FS_FT(vADDAs, "ADDAs")
ACC_FS_FT(vSUBAs, "SUBAs")
ACC_FS_FT(vMULAs, "MULAs")
ACC_FS_FT(vMADDAs, "MADDAs")
ACC_FS_FT(vMSUBAs, "MSUBAs")
ROW(vMADDs, "MADDs", fpr(out, sa(c)); facc(out); fpr(out, rd(c)); fpr(out, rt(c)))
ROW(vMSUBs, "MSUBs", fpr(out, sa(c)); facc(out); fpr(out, rd(c)); fpr(out, rt(c)))
FS_FT(vCFs, "CFs")
FS_FT(vCEQs, "CEQs")
FS_FT(vCLTs, "CLTs")
FS_FT(vCLEs, "CLEs")

// COP2.
ROW(vCFC2, "CFC2", g32(out, rt(c)); vi(out, rd(c)))
ROW(vCTC2, "CTC2", vi(out, rd(c)); g32(out, rt(c)))
NONE(vQMFC2, "QMFC2")
NONE(vQMTC2, "QMTC2")
NONE(vBC2F, "BC2F")
NONE(vBC2T, "BC2T")
NONE(vBC2FL, "BC2FL")
NONE(vBC2TL, "BC2TL")
#define VFD_VFS_VFT(fn, mn) ROW(fn, mn, vf(out, sa(c)); vf(out, rd(c)); vf(out, rt(c)))
VFD_VFS_VFT(vVADDx, "VADDx")
VFD_VFS_VFT(vVADDy, "VADDy")
VFD_VFS_VFT(vVADDz, "VADDz")
VFD_VFS_VFT(vVADDw, "VADDw")
VFD_VFS_VFT(vVSUBx, "VSUBx")
VFD_VFS_VFT(vVSUBy, "VSUBy")
VFD_VFS_VFT(vVSUBz, "VSUBz")
VFD_VFS_VFT(vVSUBw, "VSUBw")
#define VMADD_BC(fn, mn, comp) ROW(fn, mn, vf(out, sa(c)); vacc(out); vf(out, rd(c)); vfc(out, rt(c), comp))
VMADD_BC(vVMADDx, "VMADDx", 0)
VMADD_BC(vVMADDy, "VMADDy", 1)
VMADD_BC(vVMADDz, "VMADDz", 2)
VMADD_BC(vVMADDw, "VMADDw", 3)
ROW(vVADDq, "VADDq", vf(out, sa(c)); vf(out, rd(c)); vuq(out))
ROW(vVADDi, "VADDi", vf(out, sa(c)); vf(out, rd(c)); vui(out))
NONE(vVMSUBx, "VMSUBx")
NONE(vVMSUBy, "VMSUBy")
NONE(vVMSUBz, "VMSUBz")
NONE(vVMSUBw, "VMSUBw")
NONE(vVMAXx, "VMAXx")
NONE(vVMAXy, "VMAXy")
NONE(vVMAXz, "VMAXz")
NONE(vVMAXw, "VMAXw")
NONE(vVMINIx, "VMINIx")
NONE(vVMINIy, "VMINIy")
NONE(vVMINIz, "VMINIz")
NONE(vVMINIw, "VMINIw")
NONE(vVMULx, "VMULx")
NONE(vVMULy, "VMULy")
NONE(vVMULz, "VMULz")
NONE(vVMULw, "VMULw")
NONE(vVMULq, "VMULq")
NONE(vVMAXi, "VMAXi")
NONE(vVMULi, "VMULi")
NONE(vVMINIi, "VMINIi")
NONE(vVMADDq, "VMADDq")
NONE(vVMADDi, "VMADDi")
NONE(vVSUBq, "VSUBq")
NONE(vVMSUBq, "VMSUBq")
NONE(vVSUBi, "VSUBi")
NONE(vVMSUBi, "VMSUBi")
NONE(vVADD, "VADD")
NONE(vVMADD, "VMADD")
NONE(vVMUL, "VMUL")
NONE(vVMAX, "VMAX")
NONE(vVSUB, "VSUB")
NONE(vVMSUB, "VMSUB")
NONE(vVOPMSUB, "VOPMSUB")
NONE(vVMINI, "VMINI")
NONE(vVIADD, "VIADD")
NONE(vVISUB, "VISUB")
NONE(vVIADDI, "VIADDI")
NONE(vVIAND, "VIAND")
NONE(vVIOR, "VIOR")
NONE(vVCALLMS, "VCALLMS")
NONE(vVCALLMSR, "VCALLMSR")
#define ACC_VFS_BC(fn, mn, comp) ROW(fn, mn, vacc(out); vf(out, rd(c)); vfc(out, rt(c), comp))
ACC_VFS_BC(vVMADDAx, "VMADDAx", 0)
ACC_VFS_BC(vVMADDAy, "VMADDAy", 1)
ACC_VFS_BC(vVMADDAz, "VMADDAz", 2)
ACC_VFS_BC(vVMADDAw, "VMADDAw", 3)
ACC_VFS_BC(vVMULAx, "VMULAx", 0)
ROW(vVMOVE, "VMOVE", vf(out, rt(c)); vf(out, rd(c)))
ROW(vVSQRT, "VSQRT", qsqrt(out, c))
NONE(vVADDAx, "VADDAx")
NONE(vVADDAy, "VADDAy")
NONE(vVADDAz, "VADDAz")
NONE(vVADDAw, "VADDAw")
NONE(vVSUBAx, "VSUBAx")
NONE(vVSUBAy, "VSUBAy")
NONE(vVSUBAz, "VSUBAz")
NONE(vVSUBAw, "VSUBAw")
NONE(vVMSUBAx, "VMSUBAx")
NONE(vVMSUBAy, "VMSUBAy")
NONE(vVMSUBAz, "VMSUBAz")
NONE(vVMSUBAw, "VMSUBAw")
NONE(vVITOF0, "VITOF0")
NONE(vVITOF4, "VITOF4")
NONE(vVITOF12, "VITOF12")
NONE(vVITOF15, "VITOF15")
NONE(vVFTOI0, "VFTOI0")
NONE(vVFTOI4, "VFTOI4")
NONE(vVFTOI12, "VFTOI12")
NONE(vVFTOI15, "VFTOI15")
NONE(vVMULAy, "VMULAy")
NONE(vVMULAz, "VMULAz")
NONE(vVMULAw, "VMULAw")
NONE(vVADDAq, "VADDAq")
NONE(vVMADDAq, "VMADDAq")
NONE(vVADDAi, "VADDAi")
NONE(vVMADDAi, "VMADDAi")
NONE(vVADDA, "VADDA")
NONE(vVMADDA, "VMADDA")
NONE(vVMULA, "VMULA")
NONE(vVMR32, "VMR32")
NONE(vVDIV, "VDIV")
NONE(vVRSQRT, "VRSQRT")
NONE(vVWAITQ, "VWAITQ")
NONE(vVRNEXT, "VRNEXT")
NONE(vVRGET, "VRGET")
NONE(vVRINIT, "VRINIT")
NONE(vVRXOR, "VRXOR")

template <size_t N>
struct Table {
    // N covers the full range of the bit field that indexes the table, which is why the
    // dispatchers can call through a slot without a bounds or null check.
    Routine slot[N];
};

// Builds a full table from a sparse list. The tables are constexpr, so an index outside 0 to N - 1
// stops the build instead of writing out of bounds at run time. If an index is listed twice, the
// later entry wins.
template <size_t N>
constexpr Table<N> makeTable(std::initializer_list<std::pair<int, Routine>> entries)
{
    // The braces give the slots a value at once, which constant evaluation requires before C++20.
    Table<N> t{};
    // The filler goes in before the real entries; the other way round it would wipe them. It
    // leaves no slot null, so an unassigned encoding prints as a bad opcode instead of calling
    // through a null pointer.
    for (auto& s : t.slot)
        s = eeValDisasmUnknown;
    // Writes the listed routines over the filler.
    for (const auto& [index, routine] : entries)
        t.slot[index] = routine;
    return t;
}

// Tables and dispatchers refer to each other: a table stores the address of a dispatcher, whose
// body indexes another table. Declaring the dispatchers first lets the tables come next and the
// bodies last.
void dSPECIAL(std::string& out, uint32_t c);
void dREGIMM(std::string& out, uint32_t c);
void dMMI(std::string& out, uint32_t c);
void dMMI0(std::string& out, uint32_t c);
void dMMI1(std::string& out, uint32_t c);
void dMMI2(std::string& out, uint32_t c);
void dMMI3(std::string& out, uint32_t c);
void dCOP0(std::string& out, uint32_t c);
void dBC0(std::string& out, uint32_t c);
void dC0(std::string& out, uint32_t c);
void dCOP1(std::string& out, uint32_t c);
void dBC1(std::string& out, uint32_t c);
void dCOP1S(std::string& out, uint32_t c);
void dCOP1W(std::string& out, uint32_t c);
void dCOP2(std::string& out, uint32_t c);
void dBC2(std::string& out, uint32_t c);
void dSPECIAL1(std::string& out, uint32_t c);
void dSPECIAL2(std::string& out, uint32_t c);

// Indexed by bits 26 to 31. For 0x24020001 the index is 9, so vADDIU prints v0 as the destination,
// r0 as the source and the immediate 1. Entries that start with d lead to a further table.
constexpr Table<64> primaryTable = makeTable<64>({
    {0, dSPECIAL}, {1, dREGIMM}, {2, vJ}, {3, vJAL}, {4, vBEQ}, {5, vBNE}, {6, vBLEZ}, {7, vBGTZ},
    {8, vADDI}, {9, vADDIU}, {10, vSLTI}, {11, vSLTIU}, {12, vANDI}, {13, vORI}, {14, vXORI}, {15, vLUI},
    {16, dCOP0}, {17, dCOP1}, {18, dCOP2}, {20, vBEQL}, {21, vBNEL}, {22, vBLEZL}, {23, vBGTZL},
    {24, vDADDI}, {25, vDADDIU}, {26, vLDL}, {27, vLDR}, {28, dMMI}, {30, vLQ}, {31, vSQ},
    {32, vLB}, {33, vLH}, {34, vLWL}, {35, vLW}, {36, vLBU}, {37, vLHU}, {38, vLWR}, {39, vLWU},
    {40, vSB}, {41, vSH}, {42, vSWL}, {43, vSW}, {44, vSDL}, {45, vSDR}, {46, vSWR}, {47, vCACHE},
    {49, vLWC1}, {51, vPREF}, {54, vLQC2}, {55, vLD}, {57, vSWC1}, {62, vSQC2}, {63, vSD},
});
// Opcode 0, indexed by the function field in bits 0 to 5. Slot 0 also receives the all-zero word,
// which vSLL sorts out.
constexpr Table<64> specialTable = makeTable<64>({
    {0, vSLL}, {2, vSRL}, {3, vSRA}, {4, vSLLV}, {6, vSRLV}, {7, vSRAV}, {8, vJR}, {9, vJALR},
    {10, vMOVZ}, {11, vMOVN}, {12, vSYSCALL}, {13, vBREAK}, {15, vSYNC}, {16, vMFHI}, {17, vMTHI},
    {18, vMFLO}, {19, vMTLO}, {20, vDSLLV}, {22, vDSRLV}, {23, vDSRAV}, {24, vMULT}, {25, vMULTU},
    {26, vDIV}, {27, vDIVU}, {32, vADD}, {33, vADDU}, {34, vSUB}, {35, vSUBU}, {36, vAND}, {37, vOR},
    {38, vXOR}, {39, vNOR}, {40, vMFSA}, {41, vMTSA}, {42, vSLT}, {43, vSLTU}, {44, vDADD},
    {45, vDADDU}, {46, vDSUB}, {47, vDSUBU}, {48, vTGE}, {49, vTGEU}, {50, vTLT}, {51, vTLTU},
    {52, vTEQ}, {54, vTNE}, {56, vDSLL}, {58, vDSRL}, {59, vDSRA}, {60, vDSLL32}, {62, vDSRL32},
    {63, vDSRA32},
});
// Opcode 1, indexed by the rt field, which selects the operation here and names no register. That
// is why these rows print just rs with a target or an immediate.
constexpr Table<32> regimmTable = makeTable<32>({
    {0, vBLTZ}, {1, vBGEZ}, {2, vBLTZL}, {3, vBGEZL}, {8, vTGEI}, {9, vTGEIU}, {10, vTLTI},
    {11, vTLTIU}, {12, vTEQI}, {14, vTNEI}, {16, vBLTZAL}, {17, vBGEZAL}, {18, vBLTZALL},
    {19, vBGEZALL}, {24, vMTSAB}, {25, vMTSAH},
});
// The four sub-tables are not in numeric order: function 8 is MMI0, 9 is MMI2, 40 is MMI1 and 41
// is MMI3. Swapping 9 and 40 would give wrong mnemonics for valid words.
constexpr Table<64> mmiTable = makeTable<64>({
    {8, dMMI0}, {9, dMMI2}, {24, vMULT1}, {25, vMULTU1}, {40, dMMI1}, {41, dMMI3},
});
// The MMI sub-tables are indexed by the sa field, bits 6 to 10. For example 0x70000389 has
// function 9 and sa 14, so it goes through dMMI2 to vPCPYLD.
constexpr Table<32> mmi0Table = makeTable<32>({
    {0, vPADDW}, {1, vPSUBW}, {2, vPCGTW}, {3, vPMAXW}, {4, vPADDH}, {5, vPSUBH}, {6, vPCGTH},
    {7, vPMAXH}, {8, vPADDB}, {9, vPSUBB}, {10, vPCGTB}, {16, vPADDSW}, {17, vPSUBSW}, {18, vPEXTLW},
    {19, vPPACW}, {20, vPADDSH}, {21, vPSUBSH}, {22, vPEXTLH}, {23, vPPACH}, {24, vPADDSB},
    {25, vPSUBSB}, {26, vPEXTLB}, {27, vPPACB}, {30, vPEXT5}, {31, vPPAC5},
});
constexpr Table<32> mmi1Table = makeTable<32>({
    {1, vPABSW}, {2, vPCEQW}, {3, vPMINW}, {4, vPADSBH}, {5, vPABSH}, {6, vPCEQH}, {7, vPMINH},
    {10, vPCEQB}, {16, vPADDUW}, {17, vPSUBUW}, {18, vPEXTUW}, {20, vPADDUH}, {21, vPSUBUH},
    {22, vPEXTUH}, {24, vPADDUB}, {25, vPSUBUB}, {26, vPEXTUB}, {27, vQFSRV},
});
constexpr Table<32> mmi2Table = makeTable<32>({
    {0, vPMADDW}, {2, vPSLLVW}, {3, vPSRLVW}, {4, vPMSUBW}, {8, vPMFHI}, {9, vPMFLO}, {10, vPINTH},
    {12, vPMULTW}, {13, vPDIVW}, {14, vPCPYLD}, {16, vPMADDH}, {17, vPHMADH}, {18, vPAND},
    {19, vPXOR}, {20, vPMSUBH}, {21, vPHMSBH}, {26, vPEXEH}, {27, vPREVH}, {28, vPMULTH},
    {29, vPDIVBW}, {30, vPEXEW}, {31, vPROT3W},
});
constexpr Table<32> mmi3Table = makeTable<32>({
    {0, vPMADDUW}, {3, vPSRAVW}, {8, vPMTHI}, {9, vPMTLO}, {10, vPINTEH}, {12, vPMULTUW},
    {13, vPDIVUW}, {14, vPCPYUD}, {18, vPOR}, {19, vPNOR}, {26, vPEXCH}, {27, vPCPYH}, {30, vPEXCW},
});
// Indexed by the rs field. Moves are decoded right here, 8 leads to the branches, told apart by
// rt, and 16 to the operations told apart by the function field.
constexpr Table<32> cop0Table = makeTable<32>({{0, vMFC0}, {4, vMTC0}, {8, dBC0}, {16, dC0}});
// The table has 32 slots for four branches because dBC0 indexes it with the whole 5-bit rt field;
// values from 4 up reach the filler. The BC1 and BC2 tables follow the same rule.
constexpr Table<32> bc0Table = makeTable<32>({{0, vBC0F}, {1, vBC0T}, {2, vBC0FL}, {3, vBC0TL}});
// EI shows the whole path: 0x42000038 has opcode 16, rs 16 and function 56.
constexpr Table<64> c0Table = makeTable<64>({
    {1, vTLBR}, {2, vTLBWI}, {6, vTLBWR}, {8, vTLBP}, {24, vERET}, {56, vEI}, {57, vDI},
});
// Indexed by the rs field, which for arithmetic is the operand format: 16 is single precision and
// 20 is a 32-bit integer.
constexpr Table<32> cop1Table = makeTable<32>({
    {0, vMFC1}, {2, vCFC1}, {4, vMTC1}, {6, vCTC1}, {8, dBC1}, {16, dCOP1S}, {20, dCOP1W},
});
constexpr Table<32> bc1Table = makeTable<32>({{0, vBC1F}, {1, vBC1T}, {2, vBC1FL}, {3, vBC1TL}});
constexpr Table<64> cop1STable = makeTable<64>({
    {0, vADDs}, {1, vSUBs}, {2, vMULs}, {3, vDIVs}, {4, vSQRTs}, {5, vABSs}, {6, vMOVs}, {7, vNEGs},
    {22, vRSQRTs}, {24, vADDAs}, {25, vSUBAs}, {26, vMULAs}, {28, vMADDs}, {29, vMSUBs},
    {30, vMADDAs}, {31, vMSUBAs}, {36, vCVTWs}, {40, vMAXs}, {41, vMINs}, {48, vCFs}, {50, vCEQs},
    {52, vCLTs}, {54, vCLEs},
});
// The integer format has one operation, the conversion to single. 0x46800020 has opcode 17, rs 20
// and function 32 and ends at vCVTSw.
constexpr Table<64> cop1WTable = makeTable<64>({{32, vCVTSw}});
// In a VU0 macro instruction bit 25 is set and the other four bits of the rs field are the dest
// mask. The same operation can thus arrive with an rs from 16 to 31, and those 16 slots must lead
// to the same dispatcher.
constexpr Table<32> cop2Table = makeTable<32>({
    {1, vQMFC2}, {2, vCFC2}, {5, vQMTC2}, {6, vCTC2}, {8, dBC2},
    {16, dSPECIAL1}, {17, dSPECIAL1}, {18, dSPECIAL1}, {19, dSPECIAL1}, {20, dSPECIAL1}, {21, dSPECIAL1},
    {22, dSPECIAL1}, {23, dSPECIAL1}, {24, dSPECIAL1}, {25, dSPECIAL1}, {26, dSPECIAL1}, {27, dSPECIAL1},
    {28, dSPECIAL1}, {29, dSPECIAL1}, {30, dSPECIAL1}, {31, dSPECIAL1},
});
constexpr Table<32> bc2Table = makeTable<32>({{0, vBC2F}, {1, vBC2T}, {2, vBC2FL}, {3, vBC2TL}});
// Indexed by the function field. Slots 60 to 63 all lead to SPECIAL2, since there the low two bits
// belong to the index of the next table.
constexpr Table<64> special1Table = makeTable<64>({
    {0, vVADDx}, {1, vVADDy}, {2, vVADDz}, {3, vVADDw}, {4, vVSUBx}, {5, vVSUBy}, {6, vVSUBz},
    {7, vVSUBw}, {8, vVMADDx}, {9, vVMADDy}, {10, vVMADDz}, {11, vVMADDw}, {12, vVMSUBx},
    {13, vVMSUBy}, {14, vVMSUBz}, {15, vVMSUBw}, {16, vVMAXx}, {17, vVMAXy}, {18, vVMAXz},
    {19, vVMAXw}, {20, vVMINIx}, {21, vVMINIy}, {22, vVMINIz}, {23, vVMINIw}, {24, vVMULx},
    {25, vVMULy}, {26, vVMULz}, {27, vVMULw}, {28, vVMULq}, {29, vVMAXi}, {30, vVMULi},
    {31, vVMINIi}, {32, vVADDq}, {33, vVMADDq}, {34, vVADDi}, {35, vVMADDi}, {36, vVSUBq},
    {37, vVMSUBq}, {38, vVSUBi}, {39, vVMSUBi}, {40, vVADD}, {41, vVMADD}, {42, vVMUL}, {43, vVMAX},
    {44, vVSUB}, {45, vVMSUB}, {46, vVOPMSUB}, {47, vVMINI}, {48, vVIADD}, {49, vVISUB},
    {50, vVIADDI}, {52, vVIAND}, {53, vVIOR}, {56, vVCALLMS}, {57, vVCALLMSR},
    {60, dSPECIAL2}, {61, dSPECIAL2}, {62, dSPECIAL2}, {63, dSPECIAL2},
});
// Indexed by seven bits gathered from two places by dSPECIAL2, hence 128 slots. In the broadcast
// groups, such as 0 to 3, the low two bits are the component, x to w.
constexpr Table<128> special2Table = makeTable<128>({
    {0, vVADDAx}, {1, vVADDAy}, {2, vVADDAz}, {3, vVADDAw}, {4, vVSUBAx}, {5, vVSUBAy},
    {6, vVSUBAz}, {7, vVSUBAw}, {8, vVMADDAx}, {9, vVMADDAy}, {10, vVMADDAz}, {11, vVMADDAw},
    {12, vVMSUBAx}, {13, vVMSUBAy}, {14, vVMSUBAz}, {15, vVMSUBAw}, {16, vVITOF0}, {17, vVITOF4},
    {18, vVITOF12}, {19, vVITOF15}, {20, vVFTOI0}, {21, vVFTOI4}, {22, vVFTOI12}, {23, vVFTOI15},
    {24, vVMULAx}, {25, vVMULAy}, {26, vVMULAz}, {27, vVMULAw}, {32, vVADDAq}, {33, vVMADDAq},
    {34, vVADDAi}, {35, vVMADDAi}, {40, vVADDA}, {41, vVMADDA}, {42, vVMULA}, {48, vVMOVE},
    {49, vVMR32}, {56, vVDIV}, {57, vVSQRT}, {58, vVRSQRT}, {59, vVWAITQ}, {64, vVRNEXT},
    {65, vVRGET}, {66, vVRINIT}, {67, vVRXOR},
});

// The mask keeps the index at 63 or below, which matches the 64 slots.
void dSPECIAL(std::string& out, uint32_t c) { specialTable.slot[c & 0x3f](out, c); }
// rt(c) yields 0 to 31, matching the 32 slots; the dispatchers that use sa(c) and rs(c) rely on
// the same bound.
void dREGIMM(std::string& out, uint32_t c) { regimmTable.slot[rt(c)](out, c); }
void dMMI(std::string& out, uint32_t c) { mmiTable.slot[c & 0x3f](out, c); }
void dMMI0(std::string& out, uint32_t c) { mmi0Table.slot[sa(c)](out, c); }
void dMMI1(std::string& out, uint32_t c) { mmi1Table.slot[sa(c)](out, c); }
void dMMI2(std::string& out, uint32_t c) { mmi2Table.slot[sa(c)](out, c); }
void dMMI3(std::string& out, uint32_t c) { mmi3Table.slot[sa(c)](out, c); }
void dCOP0(std::string& out, uint32_t c) { cop0Table.slot[rs(c)](out, c); }
void dBC0(std::string& out, uint32_t c) { bc0Table.slot[rt(c)](out, c); }
void dC0(std::string& out, uint32_t c) { c0Table.slot[c & 0x3f](out, c); }
void dCOP1(std::string& out, uint32_t c) { cop1Table.slot[rs(c)](out, c); }
void dBC1(std::string& out, uint32_t c) { bc1Table.slot[rt(c)](out, c); }
void dCOP1S(std::string& out, uint32_t c) { cop1STable.slot[c & 0x3f](out, c); }
void dCOP1W(std::string& out, uint32_t c) { cop1WTable.slot[c & 0x3f](out, c); }
void dCOP2(std::string& out, uint32_t c) { cop2Table.slot[rs(c)](out, c); }
void dBC2(std::string& out, uint32_t c) { bc2Table.slot[rt(c)](out, c); }
void dSPECIAL1(std::string& out, uint32_t c) { special1Table.slot[c & 0x3f](out, c); }
// Bits 6 to 10 of the word move down to bits 2 to 6 of the index, and bits 0 and 1 stay in place,
// for a maximum of 127. For 0x4a0003bd the shift gives a masked value of 0x38, and or-ing in 1
// makes 57, which is vVSQRT.
void dSPECIAL2(std::string& out, uint32_t c) { special2Table.slot[((c >> 4) & 0x7c) | (c & 3)](out, c); }

} // namespace

// The filler of the tables, placed outside the unnamed namespace, unlike the other routines. The
// raw word is still printed, so an undecoded instruction can be identified from the line.
void eeValDisasmUnknown(std::string& out, uint32_t code) { begin(out, code, "*** Bad OP ***"); }

// Clears the caller's string, fills it and returns the same object. Passing one string again and
// again lets it keep its buffer between lines. cpuRegs.code and cpuRegs.pc have to be set
// beforehand, as both are read from the global state.
std::string& eeDisassembleCurrentString(std::string& out)
{
    out.clear();
    const uint32_t c = cpuRegs.code;
    // The word is unsigned, so the shift leaves 0 to 63 and needs no mask.
    primaryTable.slot[c >> 26](out, c);
    return out;
}

// The pointer refers to the buffer of out, so it holds until that string is changed or destroyed,
// including by the next call with the same string.
const char* eeDisassembleCurrent(std::string& out) { return eeDisassembleCurrentString(out).c_str(); }
