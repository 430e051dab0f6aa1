// Both units share one decoder; the forms differ in the register source, the mnemonic
// column, the piece formats and the signedness of the short immediates.
#include "debugger/vu_disasm.h"

#include <cstring>
#include <string>

#include "debugger/disasm_float.h"
#include "ee/cpu_provider.h"
#include "foundation/format.h"
#include "settings/settings.h"
#include "vu/vumicro.h"

namespace {

// The kinds of piece an operand list can name. End has to stay the first enumerator: it is the
// zero value, so places an Instr leaves out read as End and stop the loop in render.
enum class Op : uint8_t {
    End,
    VfFt, VfFs, VfFd,       // whole vectors
    CompFs, CompFt,         // VF(fs).fsf, VF(ft).ftf
    BcFt,                   // VF(ft) component fixed by the instruction (arg)
    Acc,
    ViIt, ViIs, ViId, ViFixed, // VI slots; ViFixed names the slot in arg
    Q, I,
    Imm11, Imm5, Imm15, Imm12, Imm24Set, Imm24And,
};

// arg counts just for BcFt, where it is the component 0 to 3, and for ViFixed, where it is the
// slot; the other kinds take their register or value from the instruction word.
struct Operand {
    Op op;
    uint8_t arg;
};

// ops stands in print order and may fill all four places, as MADD does, so an End need not follow
// the last one. dest says that bits 21 to 24 are printed as a component mask behind the name.
struct Instr {
    const char* name; // null: no instruction here
    bool dest;
    Operand ops[4];
};

constexpr Operand vfFt{Op::VfFt, 0}, vfFs{Op::VfFs, 0}, vfFd{Op::VfFd, 0};
constexpr Operand compFs{Op::CompFs, 0}, compFt{Op::CompFt, 0}, acc{Op::Acc, 0};
constexpr Operand viIt{Op::ViIt, 0}, viIs{Op::ViIs, 0}, viId{Op::ViId, 0};
constexpr Operand q{Op::Q, 0}, fi{Op::I, 0};
constexpr Operand imm11{Op::Imm11, 0}, imm5{Op::Imm5, 0}, imm15{Op::Imm15, 0}, imm12{Op::Imm12, 0};
constexpr Operand imm24Set{Op::Imm24Set, 0}, imm24And{Op::Imm24And, 0};
constexpr Operand status{Op::ViFixed, 16}, mac{Op::ViFixed, 17}, clip{Op::ViFixed, 18};
constexpr Operand rReg{Op::ViFixed, 20}, vi01{Op::ViFixed, 1}, pReg{Op::ViFixed, 23};
constexpr Operand bc(int c) { return Operand{Op::BcFt, uint8_t(c)}; }

constexpr Instr kBad{nullptr, false, {}};

// The sizes cover the widest index the decoders can form: 128 for the top seven bits, 64 for the
// low six, 4 by 32 for the extended lookups. No code word can index past a table.
struct Tables {
    Instr lowerMain[128];
    Instr lowerSpecial[64];
    Instr lowerSpecialExt[4][32];
    Instr upperMain[64];
    Instr upperExt[4][32];
};

// Evaluated at compile time for kTables, so the decoders need no set-up call. Slots start as kBad,
// and those not assigned below print as a bad op.
constexpr Tables buildTables()
{
    Tables t{};
    for (auto& e : t.lowerMain)
        e = kBad;
    for (auto& e : t.lowerSpecial)
        e = kBad;
    for (auto& row : t.lowerSpecialExt)
        for (auto& e : row)
            e = kBad;
    for (auto& e : t.upperMain)
        e = kBad;
    for (auto& row : t.upperExt)
        for (auto& e : row)
            e = kBad;

    // Indexed by code >> 25. Slot 0x40 is not filled, as decodeLower sends that value on to the
    // special tables.
    Instr* m = t.lowerMain;
    m[0x00] = {"LQ", true, {vfFt, viIs, imm11}};
    m[0x01] = {"SQ", true, {vfFs, viIt, imm11}};
    // The offset comes before the base register here, while LQ and SQ print it last; the list
    // order alone decides this.
    m[0x04] = {"ILW", true, {viIt, imm11, viIs}};
    m[0x05] = {"ISW", true, {viIt, imm11, viIs}};
    m[0x08] = {"IADDIU", false, {viIt, viIs, imm15}};
    m[0x09] = {"ISUBIU", false, {viIt, viIs, imm15}};
    m[0x10] = {"FCEQ", false, {vi01, clip}};
    m[0x11] = {"FCSET", false, {clip, imm24Set}};
    // imm24Set and imm24And read the same 24 bits but print six and eight hex digits: 0x12 gives
    // 000012 for FCSET and 00000012 here.
    m[0x12] = {"FCAND", false, {vi01, imm24And}};
    m[0x13] = {"FCOR", false, {vi01, clip}};
    m[0x14] = {"FSEQ", false, {viIt, status, imm12}};
    m[0x15] = {"FSSET", false, {status}};
    m[0x16] = {"FSAND", false, {viIt, status, imm12}};
    m[0x17] = {"FSOR", false, {viIt, status, imm12}};
    m[0x18] = {"FMEQ", false, {viIt, mac, viIs}};
    m[0x1A] = {"FMAND", false, {viIt, mac, viIs}};
    m[0x1B] = {"FMOR", false, {viIt, mac, viIs}};
    m[0x1C] = {"FCGET", false, {viIt, clip}};
    // Branches print the raw offset field; pc is not added, so the number is not a target address.
    m[0x20] = {"B", false, {imm11}};
    m[0x21] = {"BAL", false, {imm11, viIt}};
    m[0x24] = {"JR", false, {viIs}};
    m[0x25] = {"JALR", false, {viIt, viIs}};
    m[0x28] = {"IBEQ", false, {imm11, viIt, viIs}};
    m[0x29] = {"IBNE", false, {imm11, viIt, viIs}};
    m[0x2C] = {"IBLTZ", false, {imm11, viIt, viIs}};
    m[0x2D] = {"IBGTZ", false, {imm11, viIt, viIs}};
    m[0x2E] = {"IBLEZ", false, {imm11, viIt, viIs}};
    m[0x2F] = {"IBEZ", false, {imm11, viIt, viIs}};

    Instr* s = t.lowerSpecial;
    s[0x30] = {"IADD", false, {viId, viIs, viIt}};
    s[0x31] = {"ISUB", false, {viId, viIs, viIt}};
    s[0x32] = {"IADDI", false, {viIt, viIs, imm5}};
    s[0x34] = {"IAND", false, {viId, viIs, viIt}};
    s[0x35] = {"IOR", false, {viId, viIs, viIt}};

    // The row is the low two bits, the column bits 6 to 10. LQI at [0][0x0D] answers low bits
    // 0x37C (0x0D << 6 | 0x3C), and SQI in row 1 answers 0x37D.
    auto& x = t.lowerSpecialExt;
    x[0][0x0C] = {"MOVE", true, {vfFt, vfFs}};
    x[1][0x0C] = {"MR32", true, {vfFt, vfFs}};
    x[0][0x0D] = {"LQI", true, {vfFt, viIs}};
    x[1][0x0D] = {"SQI", true, {vfFs, viIt}};
    x[2][0x0D] = {"LQD", true, {vfFt, viIs}};
    x[3][0x0D] = {"SQD", true, {vfFs, viIt}};
    x[0][0x0E] = {"DIV", false, {compFs, compFt}};
    x[1][0x0E] = {"SQRT", false, {compFt}};
    x[2][0x0E] = {"RSQRT", false, {compFs, compFt}};
    x[3][0x0E] = {"WAITQ", false, {}};
    x[0][0x0F] = {"MTIR", true, {viIt, compFs}};
    x[1][0x0F] = {"MFIR", true, {vfFt, viIs}};
    x[2][0x0F] = {"ILWR", true, {viIt, viIs}};
    x[3][0x0F] = {"ISWR", true, {viIt, viIs}};
    x[0][0x10] = {"RNEXT", true, {rReg, vfFt}};
    x[1][0x10] = {"RGET", true, {rReg, vfFt}};
    x[2][0x10] = {"RINIT", true, {rReg, compFs}};
    x[3][0x10] = {"RXOR", true, {rReg, compFs}};
    x[0][0x19] = {"MFP", true, {vfFt, pReg}};
    x[0][0x1A] = {"XTOP", false, {viIt}};
    x[1][0x1A] = {"XITOP", false, {viIt}};
    x[0][0x1B] = {"XGKICK", false, {viIs}};
    x[0][0x1C] = {"ESADD", false, {vfFs}};
    x[1][0x1C] = {"ERSADD", false, {vfFs}};
    x[2][0x1C] = {"ELENG", false, {vfFs}};
    x[3][0x1C] = {"ERLENG", false, {vfFs}};
    x[0][0x1D] = {"EATANxy", false, {vfFs}};
    x[1][0x1D] = {"EATANxz", false, {vfFs}};
    x[2][0x1D] = {"ESUM", false, {vfFs}};
    x[0][0x1E] = {"ESQRT", false, {compFs}};
    x[1][0x1E] = {"ERSQRT", false, {compFs}};
    x[2][0x1E] = {"ERCPR", false, {compFs}};
    x[3][0x1E] = {"WAITP", false, {}};
    x[0][0x1F] = {"ESIN", false, {compFs}};
    x[1][0x1F] = {"EATAN", false, {compFs}};
    x[2][0x1F] = {"EEXP", false, {compFs}};

    Instr* u = t.upperMain;
    const char* const bcast[7][4] = {
        {"ADDx", "ADDy", "ADDz", "ADDw"}, {"SUBx", "SUBy", "SUBz", "SUBw"},
        {"MADDx", "MADDy", "MADDz", "MADDw"}, {"MSUBx", "MSUBy", "MSUBz", "MSUBw"},
        {"MAXx", "MAXy", "MAXz", "MAXw"}, {"MINIx", "MINIy", "MINIz", "MINIw"},
        {"MULx", "MULy", "MULz", "MULw"},
    };
    // Seven groups of four fill 0x00 to 0x1B, with the component in the low two bits: MADDw is 2 *
    // 4 + 3 = 0x0B. The order of bcast therefore fixes the opcodes.
    for (int g = 0; g < 7; ++g)
        for (int c = 0; c < 4; ++c) {
            // MADD and MSUB take the accumulator as a source, so it is listed between the
            // destination and VF(fs).
            const bool withAcc = g == 2 || g == 3;
            u[g * 4 + c] = withAcc ? Instr{bcast[g][c], true, {vfFd, acc, vfFs, bc(c)}}
                                   : Instr{bcast[g][c], true, {vfFd, vfFs, bc(c)}};
        }
    u[0x1C] = {"MULq", true, {vfFd, vfFs, q}};
    u[0x20] = {"ADDq", true, {vfFd, vfFs, q}};
    u[0x24] = {"SUBq", true, {vfFd, vfFs, q}};
    u[0x1D] = {"MAXi", true, {vfFd, vfFs, fi}};
    u[0x1E] = {"MULi", true, {vfFd, vfFs, fi}};
    u[0x1F] = {"MINIi", true, {vfFd, vfFs, fi}};
    u[0x22] = {"ADDi", true, {vfFd, vfFs, fi}};
    u[0x26] = {"SUBi", true, {vfFd, vfFs, fi}};
    u[0x21] = {"MADDq", true, {vfFd, acc, vfFs, q}};
    u[0x25] = {"MSUBq", true, {vfFd, acc, vfFs, q}};
    u[0x23] = {"MADDi", true, {vfFd, acc, vfFs, fi}};
    u[0x27] = {"MSUBi", true, {vfFd, acc, vfFs, fi}};
    u[0x28] = {"ADD", true, {vfFd, vfFs, vfFt}};
    u[0x2A] = {"MUL", true, {vfFd, vfFs, vfFt}};
    u[0x2B] = {"MAX", true, {vfFd, vfFs, vfFt}};
    u[0x2C] = {"SUB", true, {vfFd, vfFs, vfFt}};
    u[0x2E] = {"OPMSUB", true, {vfFd, vfFs, vfFt}};
    u[0x2F] = {"MINI", true, {vfFd, vfFs, vfFt}};
    u[0x29] = {"MADD", true, {vfFd, acc, vfFs, vfFt}};
    u[0x2D] = {"MSUB", true, {vfFd, acc, vfFs, vfFt}};

    auto& e = t.upperExt;
    const char* const accBcast[5][4] = {
        {"ADDAx", "ADDAy", "ADDAz", "ADDAw"}, {"SUBAx", "SUBAy", "SUBAz", "SUBAw"},
        {"MADDAx", "MADDAy", "MADDAz", "MADDAw"}, {"MSUBAx", "MSUBAy", "MSUBAz", "MSUBAw"},
        {"MULAx", "MULAy", "MULAz", "MULAw"},
    };
    // Columns of the five accumulator groups. MULA sits at 6 because 4 and 5 hold the ITOF and
    // FTOI conversions; MULAz is [2][6], low bits 0x1BE.
    const int accIndex[5] = {0x00, 0x01, 0x02, 0x03, 0x06};
    for (int g = 0; g < 5; ++g)
        for (int r = 0; r < 4; ++r)
            e[r][accIndex[g]] = {accBcast[g][r], true, {acc, vfFs, bc(r)}};
    const char* const itof[4] = {"ITOF0", "ITOF4", "ITOF12", "ITOF15"};
    const char* const ftoi[4] = {"FTOI0", "FTOI4", "FTOI12", "FTOI15"};
    for (int r = 0; r < 4; ++r) {
        e[r][0x04] = {itof[r], true, {vfFt, vfFs}};
        e[r][0x05] = {ftoi[r], true, {vfFt, vfFs}};
    }
    e[0][0x07] = {"MULAq", true, {acc, vfFs, q}};
    e[1][0x07] = {"ABS", true, {vfFt, vfFs}};
    e[2][0x07] = {"MULAi", true, {acc, vfFs, fi}};
    e[3][0x07] = {"CLIP", true, {vfFs, bc(3)}};
    e[0][0x08] = {"ADDAq", true, {acc, vfFs, q}};
    e[1][0x08] = {"MADDAq", true, {acc, vfFs, q}};
    e[2][0x08] = {"ADDAi", true, {acc, vfFs, fi}};
    e[3][0x08] = {"MADDAi", true, {acc, vfFs, fi}};
    e[0][0x09] = {"SUBAq", true, {acc, vfFs, q}};
    e[1][0x09] = {"MSUBAq", true, {acc, vfFs, q}};
    e[2][0x09] = {"SUBAi", true, {acc, vfFs, fi}};
    e[3][0x09] = {"MSUBAi", true, {acc, vfFs, fi}};
    e[0][0x0A] = {"ADDA", true, {acc, vfFs, vfFt}};
    e[1][0x0A] = {"MADDA", true, {acc, vfFs, vfFt}};
    e[2][0x0A] = {"MULA", true, {acc, vfFs, vfFt}};
    e[0][0x0B] = {"SUBA", true, {acc, vfFs, vfFt}};
    e[1][0x0B] = {"MSUBA", true, {acc, vfFs, vfFt}};
    e[2][0x0B] = {"OPMULA", true, {acc, vfFs, vfFt}};
    e[3][0x0B] = {"NOP", false, {}};
    return t;
}

constexpr Tables kTables = buildTables();

// Looks at bits 25 to 31, then at the low six bits if those were 0x40, then at bits 6 to 10 if the
// low six are 0x3c or more. For 0x8000033C the steps give 0x40, 0x3C and 0x0C, which is MOVE.
const Instr& decodeLower(uint32_t code)
{
    const uint32_t op = code >> 25;
    if (op != 0x40)
        return kTables.lowerMain[op];
    const uint32_t fn = code & 0x3f;
    if (fn < 0x3c)
        return kTables.lowerSpecial[fn];
    return kTables.lowerSpecialExt[fn - 0x3c][(code >> 6) & 0x1f];
}

// Bits 25 to 31 are not looked at, so what an upper word carries there does not change the result.
// 0x000002FF has low bits 0x3F and column 0x0B, which is NOP.
const Instr& decodeUpper(uint32_t code)
{
    const uint32_t fn = code & 0x3f;
    if (fn < 0x3c)
        return kTables.upperMain[fn];
    return kTables.upperExt[fn - 0x3c][(code >> 6) & 0x1f];
}

const char* const kVfNames[32] = {
    "VF00", "VF01", "VF02", "VF03", "VF04", "VF05", "VF06", "VF07", "VF08", "VF09", "VF10",
    "VF11", "VF12", "VF13", "VF14", "VF15", "VF16", "VF17", "VF18", "VF19", "VF20", "VF21",
    "VF22", "VF23", "VF24", "VF25", "VF26", "VF27", "VF28", "VF29", "VF30", "VF31",
};
// Register fields are masked to four bits and reach just VI00 to VI15; the later names serve slots
// fixed by the table or passed to appendFloatSlot.
const char* const kViNames[32] = {
    "VI00", "VI01", "VI02", "VI03", "VI04", "VI05", "VI06", "VI07", "VI08", "VI09", "VI10",
    "VI11", "VI12", "VI13", "VI14", "VI15", "Status", "MAC", "Clip", "*RES*", "R", "I", "Q",
    "*RES*", "*RES*", "*RES*", "TPC", "CMSAR0", "FBRST", "VPU-STAT", "*RES*", "CMSAR1",
};
const char* const kLetters[4] = {"x", "y", "z", "w"};

// What tells the two forms apart.
struct Form {
    int unit;
    // True prints register contents as they stand at the time of the call, false the names alone.
    bool values;
};

// vu1State is a pointer, so it must be set before a unit 1 line with values is rendered; without
// values the registers are not read.
inline const VuUnitState& regs(const Form& f) { return f.unit == 0 ? vu0State : *vu1State; }
inline double vfComp(const Form& f, uint32_t reg, int comp) { return disasmWidenFloat(regs(f).vf[reg].u[comp]); }

// Flips the sign bit, then subtracts it: for 11 bits, 0x7ff becomes 0x3ff - 0x400 = -1 and 0x3ff
// becomes 0x7ff - 0x400 = 1023. Bits above the field must be zero, so callers mask first.
int32_t signExtend(uint32_t value, int bits)
{
    const uint32_t sign = 1u << (bits - 1);
    return int32_t((value ^ sign) - sign);
}

// Values run from w down to x, the reverse of their storage order. Unit 1 adds the raw bits in
// hex, which tell apart small numbers that %f rounds to the same text.
void appendVector(std::string& out, const Form& f, uint32_t reg)
{
    if (!f.values) {
        strAppendFormat(out, " %s,", kVfNames[reg]);
        return;
    }
    const VuVector& v = regs(f).vf[reg];
    if (f.unit == 0)
        strAppendFormat(out, " w=%f z=%f y=%f x=%f (%s),", disasmWidenFloat(v.u[3]), disasmWidenFloat(v.u[2]),
                        disasmWidenFloat(v.u[1]), disasmWidenFloat(v.u[0]), kVfNames[reg]);
    else
        strAppendFormat(out, " w=%f (%8.8x) z=%f (%8.8x) y=%f (%8.8xl) x=%f (%8.8x) (%s),",
                        disasmWidenFloat(v.u[3]), v.u[3], disasmWidenFloat(v.u[2]), v.u[2],
                        disasmWidenFloat(v.u[1]), v.u[1], disasmWidenFloat(v.u[0]), v.u[0], kVfNames[reg]);
}

void appendComponent(std::string& out, const Form& f, uint32_t reg, int comp)
{
    if (!f.values)
        strAppendFormat(out, " %s%s,", kVfNames[reg], kLetters[comp]);
    else if (f.unit == 0)
        strAppendFormat(out, " Q %s=%f (%s),", kLetters[comp], vfComp(f, reg, comp), kVfNames[reg]);
    else
        strAppendFormat(out, " %s=%f (%s),", kLetters[comp], vfComp(f, reg, comp), kVfNames[reg]);
}

void appendSlot(std::string& out, const Form& f, uint32_t slot)
{
    if (f.values)
        strAppendFormat(out, " %8.8x (%s),", regs(f).vi[slot].u, kViNames[slot]);
    else
        strAppendFormat(out, " %s,", kViNames[slot]);
}

// Takes the same slots as appendSlot but shows the bits as a float instead of hex, for Q and I.
void appendFloatSlot(std::string& out, const Form& f, uint32_t slot)
{
    if (f.values)
        strAppendFormat(out, " %f (%s),", disasmWidenFloat(regs(f).vi[slot].u), kViNames[slot]);
    else
        strAppendFormat(out, " %s,", kViNames[slot]);
}

// Each piece starts with a space and ends with a comma, so render can join them without
// separators, and a line with operands ends in a comma.
void appendOperand(std::string& out, const Form& f, Operand o, uint32_t code)
{
    const uint32_t ft = (code >> 16) & 0x1f, fs = (code >> 11) & 0x1f, fd = (code >> 6) & 0x1f;
    switch (o.op) {
    case Op::End:
        break;
    case Op::VfFt:
        appendVector(out, f, ft);
        break;
    case Op::VfFs:
        appendVector(out, f, fs);
        break;
    case Op::VfFd:
        appendVector(out, f, fd);
        break;
    case Op::CompFs:
        // The selectors for VF(fs) and VF(ft) lie in bits 21 to 24, where the mask is too; DIV
        // needs both and so has dest false.
        appendComponent(out, f, fs, int((code >> 21) & 3));
        break;
    case Op::CompFt:
        appendComponent(out, f, ft, int((code >> 23) & 3));
        break;
    case Op::BcFt:
        // Without values the letter is left out; in names such as ADDx the mnemonic already
        // carries it.
        if (f.values)
            strAppendFormat(out, " %s=%f (%s),", kLetters[o.arg], vfComp(f, ft, o.arg), kVfNames[ft]);
        else
            strAppendFormat(out, " %s,", kVfNames[ft]);
        break;
    case Op::Acc:
        if (f.values) {
            const VuVector& a = regs(f).acc;
            strAppendFormat(out, " w=%f z=%f y=%f x=%f (ACC),", disasmWidenFloat(a.u[3]), disasmWidenFloat(a.u[2]),
                            disasmWidenFloat(a.u[1]), disasmWidenFloat(a.u[0]));
        } else {
            out += " ACC,";
        }
        break;
    case Op::ViIt:
        appendSlot(out, f, (code >> 16) & 0xf);
        break;
    case Op::ViIs:
        appendSlot(out, f, (code >> 11) & 0xf);
        break;
    case Op::ViId:
        appendSlot(out, f, (code >> 6) & 0xf);
        break;
    case Op::ViFixed:
        appendSlot(out, f, o.arg);
        break;
    case Op::Q:
        appendFloatSlot(out, f, kVuRegQ);
        break;
    case Op::I:
        appendFloatSlot(out, f, kVuRegI);
        break;
    case Op::Imm11:
        // The field is signed for unit 1 alone: 0x7ff prints as 2047 for unit 0 and as -1 for unit
        // 1.
        strAppendFormat(out, " %d,", f.unit == 0 ? int32_t(code & 0x7ff) : signExtend(code & 0x7ff, 11));
        break;
    case Op::Imm5:
        // The five bits lie where fd does: 0x1f prints as 31 for unit 0 and as -1 for unit 1.
        strAppendFormat(out, " %d,", f.unit == 0 ? int32_t(fd) : signExtend(fd, 5));
        break;
    case Op::Imm15:
        // Bits 21 to 24 move down to bits 11 to 14, above the low eleven, so both units print 0 to
        // 32767. Subtracting has its own opcode, ISUBIU.
        strAppendFormat(out, " %d,", int32_t(((code >> 10) & 0x7800) | (code & 0x7ff)));
        break;
    case Op::Imm12:
        strAppendFormat(out, " %.3x,", code & 0xfff);
        break;
    case Op::Imm24Set:
        strAppendFormat(out, " %.6x,", code & 0xffffff);
        break;
    case Op::Imm24And:
        strAppendFormat(out, " %8.8x,", code & 0xffffff);
        break;
    }
}

// Puts together the prefix, the mnemonic column and the operands. For unit 1 without values, upper
// word 0x01E208E8 has low bits 0x28 and a full mask, and gives ADD.xyzw followed by VF03, VF01,
// VF02.
void render(std::string& line, const Form& f, const Instr& in, uint32_t code, uint32_t pc)
{
    // The string still holds the previous line, and unit 1 without values skips the strFormat
    // below, so the new text would be added behind the old.
    line.clear();
    if (f.values || f.unit == 0)
        strFormat(line, "%8.8x %8.8x:", pc, code);
    // The widths are minimums: MADDx.xyzw does not fit seven columns, is printed whole and moves
    // its operands to the right.
    const char* const column = f.unit == 0 ? " %-7s," : " %-12s";
    if (in.name == nullptr) {
        strAppendFormat(line, column, "*** Bad OP ***");
        return;
    }
    // MOVE between VF00 and itself does nothing and reads as a no-operation with its mask.
    const bool nop = std::strcmp(in.name, "MOVE") == 0 && ((code >> 11) & 0x3ff) == 0;
    std::string mnemonic;
    // Bits 24 down to 21 stand for x, y, z and w, so 1010 gives .xz. An empty mask still leaves
    // the dot: 0x8000033C reads "NOP." with no letters.
    if (in.dest)
        strFormat(mnemonic, "%s.%s%s%s%s", nop ? "NOP" : in.name, (code >> 24) & 1 ? "x" : "",
                  (code >> 23) & 1 ? "y" : "", (code >> 22) & 1 ? "z" : "", (code >> 21) & 1 ? "w" : "");
    else
        mnemonic = in.name;
    strAppendFormat(line, column, mnemonic.c_str());
    if (nop)
        return;
    for (const Operand& o : in.ops) {
        if (o.op == Op::End)
            break;
        appendOperand(line, f, o, code);
    }
}

// The lines are built in a string and kept in a fixed buffer sized for the longest line.
char vu0DisasmBuffer[kVu0DisasmLineMax + 1];
// With a buffer for each unit, a unit 0 line outlives a unit 1 call, but not the next unit 0 call.
char vu1DisasmBuffer[kVu1DisasmLineMax + 1];
// Shared by both units without a lock, so calls to the four functions below must not overlap.
std::string vuLine;

// Cuts the line to N - 1 characters so that the terminator fits. N comes from the array type, so
// the buffer has to be passed as an array and not as a pointer.
template <size_t N>
const char* keep(char (&buffer)[N])
{
    const size_t n = vuLine.size() < N - 1 ? vuLine.size() : N - 1;
    std::memcpy(buffer, vuLine.data(), n);
    buffer[n] = '\0';
    return buffer;
}

// True while optVu1Rec is clear in the options, or when bit 2 of sysRecFailMask is set.
bool vu1ShowsValues() { return (emuSettings.Options & optVu1Rec) == 0 || (sysRecFailMask & 4) != 0; }

} // namespace

// The result points into the buffer that vu0DisasmLower fills too, so a caller that wants both
// halves must copy or print this one first.
const char* vu0DisasmUpper(uint32_t code, uint32_t pc)
{
    render(vuLine, Form{0, true}, decodeUpper(code), code, pc);
    return keep(vu0DisasmBuffer);
}

// The caller has to know which half a word is, as nothing in it tells: 0x000002FF is NOP as an
// upper word but LQ here.
const char* vu0DisasmLower(uint32_t code, uint32_t pc)
{
    render(vuLine, Form{0, true}, decodeLower(code), code, pc);
    return keep(vu0DisasmBuffer);
}

// Whether values appear is decided anew at each call, so neighbouring lines can differ in form.
// Without values, pc and the code word are not printed.
const char* vu1DisasmUpper(uint32_t code, uint32_t pc)
{
    render(vuLine, Form{1, vu1ShowsValues()}, decodeUpper(code), code, pc);
    return keep(vu1DisasmBuffer);
}

// Overwrites the line that vu1DisasmUpper returned.
const char* vu1DisasmLower(uint32_t code, uint32_t pc)
{
    render(vuLine, Form{1, vu1ShowsValues()}, decodeLower(code), code, pc);
    return keep(vu1DisasmBuffer);
}
