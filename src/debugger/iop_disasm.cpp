// Both IOP forms decode through the same six tables of instruction numbers; each form then
// renders the instruction its own way.
#include "debugger/iop_disasm.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "foundation/format.h"
#include "iop/registers.h"

namespace {

// Operand layouts of the value form.
enum class Val : uint8_t {
    // For layouts named after register fields, the name gives the print order: RdRtSa prints rd,
    // then rt, then the shift amount.
    None, RtRsImm, RtImm, RdRsRt, RsRt, RdRtSa, RdRtRs, RsBr, RsRtBr, Jump, JumpLink, Rs, RsRd,
    FromHi, FromLo, ToHi, ToLo, RtMem, FromCop0, ToCop0, Rt,
};

// Text forms of the plain form.
enum class Plain : uint8_t {
    Name, Jump, RsRtBr, RsBr, RtRsImm, RtImm, RtMem, Shift, RdRtRs, Rs, Jalr, Rd, RsRt, RdRsRt, Cop0,
};

// Each form needs its own layout because the two can show different operands: LWC2 prints rt and
// its memory operand in the value form, but the name alone in the plain form.
struct Instr {
    const char* valueName;
    const char* plainName;
    Val value;
    Plain plain;
};

// The numbers index kInstr, so a new instruction goes at the same place in both lists. The five
// after kUnknown are markers that send decode() on to a further table; decode() doesn't return
// them, so their records stay empty. J must remain the first real instruction, because
// namesAgree() starts there.
enum Id : uint8_t {
    kUnknown, kSpecial, kRegimm, kCop0, kCop2, kCop2Move,
    J, JAL, BEQ, BNE, BLEZ, BGTZ, ADDI, ADDIU, SLTI, SLTIU, ANDI, ORI, XORI, LUI,
    LB, LH, LWL, LW, LBU, LHU, LWR, SB, SH, SWL, SW, SWR, LWC2, SWC2,
    SLL, SRL, SRA, SLLV, SRLV, SRAV, JR, JALR, SYSCALL, BREAK, MFHI, MTHI, MFLO, MTLO,
    MULT, MULTU, DIV, DIVU, ADD, ADDU, SUB, SUBU, AND, OR, XOR, NOR, SLT, SLTU,
    BLTZ, BGEZ, BLTZAL, BGEZAL, MFC0, CFC0, MTC0, CTC0, RFE,
    RTPS, NCLIP, OP, DPCS, INTPL, MVMVA, NCDS, CDP, NCDT, NCCS, CC, NCS, NCT, SQR, DCPL, DPCT,
    AVSZ3, AVSZ4, RTPT, GPF, GPL, NCCT, MFC2, CFC2, MTC2, CTC2, kIdCount,
};

// Record 0 holds what an undefined encoding prints in either form, so the renderers need no
// separate failure path.
constexpr Instr kInstr[kIdCount] = {
    {"*** Bad OP ***", "????", Val::None, Plain::Name}, {}, {}, {}, {}, {},
    {"J", "j", Val::Jump, Plain::Jump}, {"JAL", "jal", Val::JumpLink, Plain::Jump},
    {"BEQ", "beq", Val::RsRtBr, Plain::RsRtBr}, {"BNE", "bne", Val::RsRtBr, Plain::RsRtBr},
    {"BLEZ", "blez", Val::RsBr, Plain::RsBr}, {"BGTZ", "bgtz", Val::RsBr, Plain::RsBr},
    {"ADDI", "addi", Val::RtRsImm, Plain::RtRsImm}, {"ADDIU", "addiu", Val::RtRsImm, Plain::RtRsImm},
    {"SLTI", "slti", Val::RtRsImm, Plain::RtRsImm}, {"SLTIU", "sltiu", Val::RtRsImm, Plain::RtRsImm},
    {"ANDI", "andi", Val::RtRsImm, Plain::RtRsImm}, {"ORI", "ori", Val::RtRsImm, Plain::RtRsImm},
    {"XORI", "xori", Val::RtRsImm, Plain::RtRsImm}, {"LUI", "lui", Val::RtImm, Plain::RtImm},
    {"LB", "lb", Val::RtMem, Plain::RtMem}, {"LH", "lh", Val::RtMem, Plain::RtMem},
    {"LWL", "lwl", Val::RtMem, Plain::RtMem}, {"LW", "lw", Val::RtMem, Plain::RtMem},
    {"LBU", "lbu", Val::RtMem, Plain::RtMem}, {"LHU", "lhu", Val::RtMem, Plain::RtMem},
    {"LWR", "lwr", Val::RtMem, Plain::RtMem}, {"SB", "sb", Val::RtMem, Plain::RtMem},
    {"SH", "sh", Val::RtMem, Plain::RtMem}, {"SWL", "swl", Val::RtMem, Plain::RtMem},
    {"SW", "sw", Val::RtMem, Plain::RtMem}, {"SWR", "swr", Val::RtMem, Plain::RtMem},
    {"LWC2", "lwc2", Val::RtMem, Plain::Name}, {"SWC2", "swc2", Val::RtMem, Plain::Name},
    {"SLL", "sll", Val::RdRtSa, Plain::Shift}, {"SRL", "srl", Val::RdRtSa, Plain::Shift},
    {"SRA", "sra", Val::RdRtSa, Plain::Shift}, {"SLLV", "sllv", Val::RdRtRs, Plain::RdRtRs},
    {"SRLV", "srlv", Val::RdRtRs, Plain::RdRtRs}, {"SRAV", "srav", Val::RdRtRs, Plain::RdRtRs},
    {"JR", "jr", Val::Rs, Plain::Rs}, {"JALR", "jalr", Val::RsRd, Plain::Jalr},
    {"SYSCALL", "syscall", Val::None, Plain::Name}, {"BREAK", "break", Val::None, Plain::Name},
    {"MFHI", "mfhi", Val::FromHi, Plain::Rd}, {"MTHI", "mthi", Val::ToHi, Plain::Rs},
    {"MFLO", "mflo", Val::FromLo, Plain::Rd}, {"MTLO", "mtlo", Val::ToLo, Plain::Rs},
    {"MULT", "mult", Val::RsRt, Plain::RsRt}, {"MULTU", "multu", Val::RsRt, Plain::RsRt},
    {"DIV", "div", Val::RsRt, Plain::RsRt}, {"DIVU", "divu", Val::RsRt, Plain::RsRt},
    {"ADD", "add", Val::RdRsRt, Plain::RdRsRt}, {"ADDU", "addu", Val::RdRsRt, Plain::RdRsRt},
    {"SUB", "sub", Val::RdRsRt, Plain::RdRsRt}, {"SUBU", "subu", Val::RdRsRt, Plain::RdRsRt},
    {"AND", "and", Val::RdRsRt, Plain::RdRsRt}, {"OR", "or", Val::RdRsRt, Plain::RdRsRt},
    {"XOR", "xor", Val::RdRsRt, Plain::RdRsRt}, {"NOR", "nor", Val::RdRsRt, Plain::RdRsRt},
    {"SLT", "slt", Val::RdRsRt, Plain::RdRsRt}, {"SLTU", "sltu", Val::RdRsRt, Plain::RdRsRt},
    {"BLTZ", "bltz", Val::RsBr, Plain::RsBr}, {"BGEZ", "bgez", Val::RsBr, Plain::RsBr},
    {"BLTZAL", "bltzal", Val::RsBr, Plain::RsBr}, {"BGEZAL", "bgezal", Val::RsBr, Plain::RsBr},
    {"MFC0", "mfc0", Val::FromCop0, Plain::Cop0}, {"CFC0", "cfc0", Val::FromCop0, Plain::Cop0},
    {"MTC0", "mtc0", Val::ToCop0, Plain::Cop0}, {"CTC0", "ctc0", Val::ToCop0, Plain::Cop0},
    {"RFE", "rfe", Val::None, Plain::Name},
    {"RTPS", "rtps", Val::None, Plain::Name}, {"NCLIP", "nclip", Val::None, Plain::Name},
    {"OP", "op", Val::None, Plain::Name}, {"DPCS", "dpcs", Val::None, Plain::Name},
    {"INTPL", "intpl", Val::None, Plain::Name}, {"MVMVA", "mvmva", Val::None, Plain::Name},
    {"NCDS", "ncds", Val::None, Plain::Name}, {"CDP", "cdp", Val::None, Plain::Name},
    {"NCDT", "ncdt", Val::None, Plain::Name}, {"NCCS", "nccs", Val::None, Plain::Name},
    {"CC", "cc", Val::None, Plain::Name}, {"NCS", "ncs", Val::None, Plain::Name},
    {"NCT", "nct", Val::None, Plain::Name}, {"SQR", "sqr", Val::None, Plain::Name},
    {"DCPL", "dcpl", Val::None, Plain::Name}, {"DPCT", "dpct", Val::None, Plain::Name},
    {"AVSZ3", "avsz3", Val::None, Plain::Name}, {"AVSZ4", "avsz4", Val::None, Plain::Name},
    {"RTPT", "rtpt", Val::None, Plain::Name}, {"GPF", "gpf", Val::None, Plain::Name},
    {"GPL", "gpl", Val::None, Plain::Name}, {"NCCT", "ncct", Val::None, Plain::Name},
    {"MFC2", "mfc2", Val::Rt, Plain::Name}, {"CFC2", "cfc2", Val::Rt, Plain::Name},
    {"MTC2", "mtc2", Val::None, Plain::Name}, {"CTC2", "ctc2", Val::None, Plain::Name},
};

// Each record's two names must be the same word, which also keeps the records in the order
// of the instruction numbers.
constexpr bool namesAgree()
{
    // An omitted record leaves a zeroed one at the end of the array. Its null names fail the
    // check, which is why the null test comes before the characters are read.
    for (int id = J; id < kIdCount; ++id) {
        const char* a = kInstr[id].valueName;
        const char* b = kInstr[id].plainName;
        if (a == nullptr || b == nullptr)
            return false;
        // The loop runs until both names end, so a name that is only the start of the other fails
        // too: "SLT" against "sltu" compares '\0' with 'u' at the fourth step. Returning there
        // also keeps either pointer from moving past its terminator.
        for (; *a != '\0' || *b != '\0'; ++a, ++b)
            if ((*a >= 'A' && *a <= 'Z' ? *a + 32 : *a) != *b)
                return false;
    }
    return true;
}
static_assert(namesAgree());

// The struct exists so that makeTable() can return an array by value. N is the number of values of
// the field that indexes the table: 64 for six bits, 32 for five.
template <size_t N>
struct Table {
    Id slot[N];
};

// Slots are filled with kUnknown first, so an index that no entry names decodes as an undefined
// instruction.
template <size_t N>
constexpr Table<N> makeTable(std::initializer_list<std::pair<int, Id>> entries)
{
    Table<N> t{};
    for (auto& s : t.slot)
        s = kUnknown;
    // If two entries share an index, the later one wins without a diagnostic. An index outside the
    // table doesn't compile, because the tables are constant expressions.
    for (const auto& [index, id] : entries)
        t.slot[index] = id;
    return t;
}

// Indexed by the top six bits of the word. Slots 0, 1, 16 and 18 hold markers, since those opcodes
// name a group whose member is chosen by another field.
constexpr Table<64> mainTable = makeTable<64>({
    {0, kSpecial}, {1, kRegimm}, {2, J}, {3, JAL}, {4, BEQ}, {5, BNE}, {6, BLEZ}, {7, BGTZ},
    {8, ADDI}, {9, ADDIU}, {10, SLTI}, {11, SLTIU}, {12, ANDI}, {13, ORI}, {14, XORI}, {15, LUI},
    {16, kCop0}, {18, kCop2}, {32, LB}, {33, LH}, {34, LWL}, {35, LW}, {36, LBU}, {37, LHU},
    {38, LWR}, {40, SB}, {41, SH}, {42, SWL}, {43, SW}, {46, SWR}, {50, LWC2}, {58, SWC2},
});
constexpr Table<64> specialTable = makeTable<64>({
    {0, SLL}, {2, SRL}, {3, SRA}, {4, SLLV}, {6, SRLV}, {7, SRAV}, {8, JR}, {9, JALR},
    {12, SYSCALL}, {13, BREAK}, {16, MFHI}, {17, MTHI}, {18, MFLO}, {19, MTLO}, {24, MULT},
    {25, MULTU}, {26, DIV}, {27, DIVU}, {32, ADD}, {33, ADDU}, {34, SUB}, {35, SUBU}, {36, AND},
    {37, OR}, {38, XOR}, {39, NOR}, {42, SLT}, {43, SLTU},
});
constexpr Table<32> regimmTable = makeTable<32>({{0, BLTZ}, {1, BGEZ}, {16, BLTZAL}, {17, BGEZAL}});
constexpr Table<32> cop0Table = makeTable<32>({{0, MFC0}, {2, CFC0}, {4, MTC0}, {6, CTC0}, {16, RFE}});
// Indexed by the low six bits. Zero there means a register move, and the rs field then picks the
// move from cop2MoveTable.
constexpr Table<64> cop2Table = makeTable<64>({
    {0, kCop2Move}, {1, RTPS}, {6, NCLIP}, {12, OP}, {16, DPCS}, {17, INTPL}, {18, MVMVA},
    {19, NCDS}, {20, CDP}, {22, NCDT}, {27, NCCS}, {28, CC}, {30, NCS}, {32, NCT}, {40, SQR},
    {41, DCPL}, {42, DPCT}, {45, AVSZ3}, {46, AVSZ4}, {48, RTPT}, {61, GPF}, {62, GPL}, {63, NCCT},
});
constexpr Table<32> cop2MoveTable = makeTable<32>({{0, MFC2}, {2, CFC2}, {4, MTC2}, {6, CTC2}});

// The masks are as wide as the tables they index, so no word can reach outside one. For 0x8FBF0010
// the top six bits are 35, which gives LW at once; 0x0000000D gives kSpecial and then slot 13,
// BREAK.
Id decode(uint32_t code)
{
    Id id = mainTable.slot[code >> 26];
    switch (id) {
    case kSpecial:
        return specialTable.slot[code & 0x3f];
    case kRegimm:
        return regimmTable.slot[(code >> 16) & 0x1f];
    case kCop0:
        return cop0Table.slot[(code >> 21) & 0x1f];
    case kCop2:
        id = cop2Table.slot[code & 0x3f];
        return id == kCop2Move ? cop2MoveTable.slot[(code >> 21) & 0x1f] : id;
    default:
        return id;
    }
}

inline uint32_t fRs(uint32_t c) { return (c >> 21) & 0x1f; }
inline uint32_t fRt(uint32_t c) { return (c >> 16) & 0x1f; }
inline uint32_t fRd(uint32_t c) { return (c >> 11) & 0x1f; }
// These two return unsigned long because their results go straight into %lx and %ld conversions,
// where the width of the argument has to match.
inline unsigned long fSa(uint32_t c) { return (c >> 6) & 0x1f; }
inline unsigned long fImm(uint32_t c) { return c & 0xffff; }
inline unsigned long branchTarget(uint32_t c, uint32_t pc)
{
    // The offset counts words from the delay slot. It is sign-extended and then shifted as
    // unsigned, so the sum wraps in 32 bits: with pc 0x1000 and offset 0xFFFF, 0xFFFFFFFF << 2 is
    // 0xFFFFFFFC, and 0x1004 plus that is 0x1000, a branch to itself.
    return pc + 4 + (uint32_t(int32_t(int16_t(c & 0xffff))) << 2);
}

// The value form.

const char* const kValueGprNames[32] = {
    "r0", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};
const char* const kValueCop0Names[32] = {
    "Index", "Random", "EntryLo0", "EntryLo1", "Context", "PageMask", "Wired", "*Check me*",
    "BadVAddr", "Count", "EntryHi", "Compare", "Status", "Cause", "ExceptPC", "PRevID",
    "Config", "LLAddr", "WatchLo", "WatchHi", "XContext", "*RES*", "*RES*", "*RES*",
    "*RES*", "*RES* ", "PErr", "CacheErr", "TagLo", "TagHi", "ErrorEPC", "*RES*",
};

// The helpers below append to this one string and iopDisassemble() returns a pointer into it, so
// the value form serves one caller at a time.
std::string valueLine;

// The comma closes the last operand as well, so operands can be appended without knowing which is
// last. With 0x10 in v0 this adds " 00000010 (v0),".
void reg(uint32_t value, const char* name) { strAppendFormat(valueLine, " %8.8lx (%s),", (unsigned long)value, name); }
void gpr(uint32_t r) { reg(iopCpuState.GPR[r], kValueGprNames[r]); }
void cop0(uint32_t r) { reg(iopCpuState.CP0[r], kValueCop0Names[r]); }

// Values are read from iopCpuState while the line is built. A destination register therefore shows
// what it holds at the time of the call, and the operands fit the instruction only if the call
// comes while the registers still belong to it.
void valueOperands(Val form, uint32_t c, uint32_t pc)
{
    switch (form) {
    case Val::None:
        break;
    case Val::RtRsImm:
        gpr(fRt(c));
        gpr(fRs(c));
        // The raw 16-bit field is printed in hex and decimal without sign extension, so 0xFFFF
        // appears as "ffff (65535)".
        strAppendFormat(valueLine, " %4.4lx (%ld),", fImm(c), fImm(c));
        break;
    case Val::RtImm:
        gpr(fRt(c));
        strAppendFormat(valueLine, " %4.4lx (%ld),", fImm(c), fImm(c));
        break;
    case Val::RdRsRt:
        gpr(fRd(c));
        gpr(fRs(c));
        gpr(fRt(c));
        break;
    case Val::RsRt:
        gpr(fRs(c));
        gpr(fRt(c));
        break;
    case Val::RdRtSa:
        gpr(fRd(c));
        gpr(fRt(c));
        strAppendFormat(valueLine, " %2.2lx (%ld),", fSa(c), fSa(c));
        break;
    case Val::RdRtRs:
        gpr(fRd(c));
        gpr(fRt(c));
        gpr(fRs(c));
        break;
    case Val::RsBr:
        gpr(fRs(c));
        strAppendFormat(valueLine, " %8.8lx,", branchTarget(c, pc));
        break;
    case Val::RsRtBr:
        gpr(fRs(c));
        gpr(fRt(c));
        strAppendFormat(valueLine, " %8.8lx,", branchTarget(c, pc));
        break;
    case Val::Jump:
    case Val::JumpLink:
        // The shifted field stays below 0x10000000, so the addition cannot carry into the four
        // region bits taken from pc.
        strAppendFormat(valueLine, " %8.8lx,", (unsigned long)((pc & 0xf0000000) + ((c & 0x03ffffff) << 2)));
        // JAL writes ra without naming it in a field, so the register is added by hand.
        if (form == Val::JumpLink)
            reg(iopCpuState.GPR[31], "ra");
        break;
    case Val::Rs:
        gpr(fRs(c));
        break;
    case Val::RsRd:
        gpr(fRs(c));
        gpr(fRd(c));
        break;
    case Val::FromHi:
        gpr(fRd(c));
        // HI and LO lie behind the general registers as GPR[32] and GPR[33]. A five-bit field
        // cannot reach them, hence the separate layouts.
        reg(iopCpuState.GPR[32], "hi");
        break;
    case Val::FromLo:
        gpr(fRd(c));
        reg(iopCpuState.GPR[33], "lo");
        break;
    case Val::ToHi:
        reg(iopCpuState.GPR[32], "hi");
        gpr(fRs(c));
        break;
    case Val::ToLo:
        reg(iopCpuState.GPR[33], "lo");
        gpr(fRs(c));
        break;
    case Val::RtMem:
        gpr(fRt(c));
        // The offset and the base register's value are shown side by side, not added. Offset 0x10
        // on an sp of 0x801FFF00 prints " 0010 (801fff00 (sp)),".
        strAppendFormat(valueLine, " %4.4lx (%8.8lx (%s)),", fImm(c), (unsigned long)iopCpuState.GPR[fRs(c)],
                        kValueGprNames[fRs(c)]);
        break;
    case Val::FromCop0:
        gpr(fRt(c));
        cop0(fRd(c));
        break;
    // The destination comes first here too, so the coprocessor register leads. The plain form
    // keeps rt first in both directions.
    case Val::ToCop0:
        cop0(fRd(c));
        gpr(fRt(c));
        break;
    case Val::Rt:
        gpr(fRt(c));
        break;
    }
}

// The plain form.

const char* const kPlainGprNames[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};
const char* const kPlainCop0Names[32] = {
    "Index", "Random", "EntryLo0", "EntryLo1", "Context", "PageMask", "Wired", "C0r7",
    "BadVaddr", "Count", "EntryHi", "Compare", "Status", "Cause", "EPC", "PRId",
    "Config", "C0r17", "C0r18", "C0r19", "C0r20", "C0r21", "C0r22", "C0r23",
    "Debug", "Perf", "C0r26", "C0r27", "TagLo", "TagHi", "ErrorPC", "C0r31",
};

// Set by iopDisassemblePlain() and read by the two target functions, which take no arguments. It
// keeps its value after that call while iopCpuState.code is put back, so a target requested later
// combines this pc with whatever word is current.
uint32_t plainPc = 0;
std::string plainLine;
std::string plainText;
// The target texts have buffers of their own because they are arguments of the format call that
// appends to plainText.
std::string jumpText;
std::string branchText;

inline uint32_t word() { return iopCpuState.code; }
inline const char* pR() { return kPlainGprNames[fRs(word())]; }
inline const char* pT() { return kPlainGprNames[fRt(word())]; }
inline const char* pD() { return kPlainGprNames[fRd(word())]; }

// Appends to out without clearing it. The operand fields come from iopCpuState.code through pR(),
// pT() and pD(), so id must have been decoded from that same word.
void plainInstruction(std::string& out, Id id)
{
    const Instr& in = kInstr[id];
    const char* n = in.plainName;
    const uint32_t c = word();
    switch (in.plain) {
    case Plain::Name:
        out += n;
        break;
    case Plain::Jump:
        strAppendFormat(out, "%s\t%s", n, iopPlainJumpTarget());
        break;
    case Plain::RsRtBr:
        strAppendFormat(out, "%s\t%s, %s, %s", n, pR(), pT(), iopPlainBranchTarget());
        break;
    case Plain::RsBr:
        strAppendFormat(out, "%s\t%s, %s", n, pR(), iopPlainBranchTarget());
        break;
    case Plain::RtRsImm:
        strAppendFormat(out, "%s\t%s, %s, 0x%04lX", n, pT(), pR(), fImm(c));
        break;
    case Plain::RtImm:
        strAppendFormat(out, "%s\t%s, 0x%04lX", n, pT(), fImm(c));
        break;
    case Plain::RtMem:
        strAppendFormat(out, "%s\t%s, 0x%04lX(%s)", n, pT(), fImm(c), pR());
        break;
    case Plain::Shift:
        // Only the all-zero word becomes nop. 0x00000040 also shifts zero into zero, yet prints
        // "sll\tzero, zero, 0x01".
        if (c == 0)
            out += "nop";
        else
            strAppendFormat(out, "%s\t%s, %s, 0x%02lX", n, pD(), pT(), fSa(c));
        break;
    case Plain::RdRtRs:
        strAppendFormat(out, "%s\t%s, %s, %s", n, pD(), pT(), pR());
        break;
    case Plain::Rs:
        strAppendFormat(out, "%s\t%s", n, pR());
        break;
    case Plain::Jalr:
        // Register 31 is the customary link register and is left out: 0x0040F809 prints
        // "jalr\tv0", while another rd is written before rs.
        if (fRd(c) == 31)
            strAppendFormat(out, "jalr\t%s", pR());
        else
            strAppendFormat(out, "jalr\t%s, %s", pD(), pR());
        break;
    case Plain::Rd:
        strAppendFormat(out, "%s\t%s", n, pD());
        break;
    case Plain::RsRt:
        strAppendFormat(out, "%s\t%s, %s", n, pR(), pT());
        break;
    case Plain::RdRsRt:
        strAppendFormat(out, "%s\t%s, %s, %s", n, pD(), pR(), pT());
        break;
    case Plain::Cop0:
        strAppendFormat(out, "%s\t%s, %s", n, pT(), kPlainCop0Names[fRd(c)]);
        break;
    }
}

} // namespace

// The line grows from left to right: addresses, padded name, operands. For 0x24020001 at 0x1000
// with v0 at zero it reads "00001000 24020001: ADDIU  , 00000000 (v0), 00000000 (r0), 0001 (1),".
const char* iopDisassemble(uint32_t code, uint32_t pc)
{
    const Instr& in = kInstr[decode(code)];
    strFormat(valueLine, "%8.8lx %8.8lx:", (unsigned long)pc, (unsigned long)code);
    // The zero word decodes as SLL and would otherwise be listed with three empty operands;
    // returning here leaves them out.
    if (in.value == Val::RdRtSa && code == 0) {
        strAppendFormat(valueLine, " %-7s,", "NOP");
        return valueLine.c_str();
    }
    strAppendFormat(valueLine, " %-7s,", in.valueName);
    valueOperands(in.value, code, pc);
    return valueLine.c_str();
}

const char* iopPlainJumpTarget()
{
    // The multiplication moves the opcode bits up and the mask drops them: 0x0C000400 becomes
    // 0x30001000, then 0x00001000. A pc of 0x80010000 supplies the top digit, giving 0x80001000.
    strFormat(jumpText, "0x%08lX", (unsigned long)((plainPc & 0xf0000000) | ((word() * 4) & 0x0fffffff)));
    return jumpText.c_str();
}

const char* iopPlainBranchTarget()
{
    strFormat(branchText, "0x%08lX", branchTarget(word(), plainPc));
    return branchText.c_str();
}

const char* iopDisassemblePlain(uint32_t code, uint32_t pc)
{
    const uint32_t saved = iopCpuState.code;
    // The operand helpers take the word from iopCpuState.code, so it must be in place before
    // plainInstruction() runs. Putting the old word back afterwards keeps a listing from changing
    // the IOP's own state.
    iopCpuState.code = code;
    plainPc = pc;
    plainText.clear();
    plainInstruction(plainText, decode(code));
    strFormat(plainLine, "%08lX:\t%s", (unsigned long)pc, plainText.c_str());
    iopCpuState.code = saved;
    return plainLine.c_str();
}
