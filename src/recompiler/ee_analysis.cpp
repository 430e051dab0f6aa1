// The backward liveness pass of the EE block compiler: one rule per instruction, applied
// from the last instruction of a block to the first.
#include <cstring>

#include "recompiler/ee_inst_info.h"

#include "ee/opcodes.h"
#include "ee/registers.h"

void instInfoClear(EeInstInfo& r)
{
    std::memset(&r, 0, sizeof r);
    std::memset(r.gpr, 0x07, sizeof r.gpr);
    std::memset(r.fpr, 0x01, sizeof r.fpr);
}

void instInfoAddUse(EeInstInfo& r, int kind, int reg, bool isWrite)
{
    uint8_t* kinds = isWrite ? r.writeKind : r.readKind;
    uint8_t* regs = isWrite ? r.writeReg : r.readReg;
    const int size = isWrite ? 3 : 4;
    for (int i = 0; i < size; ++i)
        if (kinds[i] == 0) {
            kinds[i] = uint8_t(kind);
            regs[i] = uint8_t(reg);
            return;
        }
}

int instInfoFindNextWrite(const EeInstInfo* first, int count, int kind, int reg)
{
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < 3; ++i)
            if (first[k].writeKind[i] == kind && first[k].writeReg[i] == reg)
                return k + 1;
    return 0;
}

namespace {

// One rule application: A is the state before the instruction, B its own record.
class Rule {
public:
    Rule(uint32_t code, EeInstInfo& a, EeInstInfo& b)
        : code_(code)
        , a_(a)
        , b_(b)
    {
    }

    int rs() const { return int((code_ >> 21) & 0x1f); }
    int rt() const { return int((code_ >> 16) & 0x1f); }
    int rd() const { return int((code_ >> 11) & 0x1f); }
    int sa() const { return int((code_ >> 6) & 0x1f); }
    int fs() const { return rd(); }
    int ft() const { return rt(); }
    int fd() const { return sa(); }
    uint8_t own(int gpr) const { return b_.gpr[gpr]; }

    void read(int r, uint8_t f)
    {
        if ((b_.gpr[r] & kInstUsed) == 0)
            b_.gpr[r] |= kInstLastUse;
        a_.gpr[r] |= uint8_t(f | 0x41);
        b_.gpr[r] |= kInstUsed;
        if (r != 0)
            b_.info = f & 0x30;
        instInfoAddUse(b_, kInstUseGpr, r, false);
    }
    void readNz(int r, uint8_t f)
    {
        if (r != 0)
            read(r, f);
    }
    void write(int r, uint8_t kill)
    {
        if ((b_.gpr[r] & kInstUsed) == 0)
            b_.gpr[r] |= kInstLastUse;
        a_.gpr[r] &= kill;
        b_.gpr[r] |= kInstUsed;
        a_.gpr[r] |= kInstUsed;
        instInfoAddUse(b_, kInstUseGpr, r, true);
    }
    void writeNz(int r, uint8_t kill)
    {
        if (r != 0)
            write(r, kill);
    }
    static uint8_t fprKind(int r) { return r == kInstFprAcc ? kInstUseFpAcc : kInstUseFpr; }
    static uint8_t fprNumber(int r) { return r == kInstFprAcc ? 0 : uint8_t(r); }
    void readFpr(int r, uint8_t f)
    {
        if ((b_.fpr[r] & kInstUsed) == 0)
            b_.fpr[r] |= kInstLastUse;
        a_.fpr[r] |= uint8_t(f | 0x41);
        b_.fpr[r] |= kInstUsed;
        b_.info = f & 0x30;
        instInfoAddUse(b_, fprKind(r), fprNumber(r), false);
    }
    void writeFpr(int r, uint8_t kill = 0xce)
    {
        if ((b_.fpr[r] & kInstUsed) == 0)
            b_.fpr[r] |= kInstLastUse;
        a_.fpr[r] &= kill;
        b_.fpr[r] |= kInstUsed;
        a_.fpr[r] |= kInstUsed;
        instInfoAddUse(b_, fprKind(r), fprNumber(r), true);
    }
    void readAccumulate()
    {
        a_.fpr[kInstFprAcc] |= 0x61;
        b_.fpr[kInstFprAcc] |= kInstUsed;
        b_.info = 0x20;
        instInfoAddUse(b_, kInstUseFpAcc, 0, false);
    }
    // Everything counts as live before an instruction that may leave the block or skip its
    // delay slot.
    void clearBefore() { instInfoClear(a_); }
    void info(uint8_t bits) { b_.info |= bits; }

    void multiplyAccumulate(uint8_t f)
    {
        const uint8_t kill = uint8_t(~(f | 0x31));
        writeNz(rd(), kill);
        write(kInstGprLo, kill);
        write(kInstGprHi, kill);
        readNz(rs(), f);
        readNz(rt(), f);
        read(kInstGprLo, f);
        read(kInstGprHi, f);
    }
    void multiply(uint8_t f, bool withRd = true)
    {
        const uint8_t kill = uint8_t(~(f | 0x31));
        if (withRd)
            writeNz(rd(), kill);
        write(kInstGprLo, kill);
        write(kInstGprHi, kill);
        readNz(rs(), f);
        readNz(rt(), f);
    }
    // w rd (mask) if non-zero; r rs and rt (f) if non-zero.
    void laneNz(uint8_t kill, uint8_t f)
    {
        writeNz(rd(), kill);
        readNz(rs(), f);
        readNz(rt(), f);
    }
    void special();
    void regimm();
    void cop0();
    void cop1();
    void cop2();
    void mmi();
    void mmi0();
    void mmi1();
    void mmi2();
    void mmi3();
    void main();

private:
    uint32_t code_;
    EeInstInfo& a_;
    EeInstInfo& b_;
};

void Rule::special()
{
    const int fn = int(code_ & 0x3f);
    switch (fn) {
    case 0: // SLL
    case 2: // SRL
    case 3: // SRA
        write(rd(), 0xcc);
        read(rt(), 0x10);
        break;
    case 4: // SLLV
    case 6: // SRLV
    case 7: // SRAV
        write(rd(), 0xcc);
        read(rs(), 0x10);
        read(rt(), 0x10);
        break;
    case 8: // JR
        read(rs(), 0);
        break;
    case 9: // JALR
        write(rd(), 0xcc);
        read(rs(), 0);
        break;
    case 10: // MOVZ
    case 11: // MOVN
        read(rs(), 0x02);
        read(rt(), 0x02);
        read(rd(), 0x02);
        info(0x10);
        instInfoAddUse(b_, kInstUseGpr, rd(), true);
        break;
    case 12: // SYSCALL
    case 13: // BREAK
        clearBefore();
        break;
    case 15: // SYNC
        break;
    case 16: // MFHI
    case 18: // MFLO
        write(rd(), 0xcc);
        read(fn == 16 ? kInstGprHi : kInstGprLo, uint8_t((own(rd()) & 0x30) | 0x02));
        break;
    case 17: // MTHI
    case 19: // MTLO
        write(fn == 17 ? kInstGprHi : kInstGprLo, 0xcc);
        read(rs(), 0x02);
        break;
    case 20: // DSLLV
    case 22: // DSRLV
    case 23: // DSRAV
        write(rd(), 0xcc);
        read(rs(), 0x10);
        read(rt(), 0x12);
        break;
    case 24: // MULT
    case 25: // MULTU
        write(kInstGprLo, 0xcc);
        write(kInstGprHi, 0xcc);
        write(rd(), 0xcc);
        read(rs(), 0x40);
        read(rt(), 0x40);
        info(0x40);
        break;
    case 26: // DIV
    case 27: // DIVU
        write(kInstGprLo, 0xcc);
        write(kInstGprHi, 0xcc);
        read(rs(), 0);
        read(rt(), 0);
        break;
    case 32: // ADD
    case 33: // ADDU
    case 34: // SUB
    case 35: // SUBU
        write(rd(), 0xcc);
        readNz(rs(), 0x02);
        readNz(rt(), 0x02);
        info(0x10);
        break;
    case 42: // SLT
    case 43: // SLTU
        write(rd(), 0xcc);
        read(rs(), 0x02);
        read(rt(), 0x02);
        info(0x10);
        break;
    case 36: // AND
    case 37: // OR
    case 38: // XOR
    case 39: { // NOR
        write(rd(), 0xcc);
        const uint8_t f = uint8_t((own(rd()) & 0x02) | 0x10);
        read(rs(), f);
        read(rt(), f);
        break;
    }
    case 40: // MFSA
        write(rd(), 0xcc);
        break;
    case 41: // MTSA
        read(rs(), 0x12);
        break;
    case 44: // DADD
    case 45: // DADDU
    case 46: // DSUB
    case 47: { // DSUBU
        write(rd(), 0xcc);
        const uint8_t f = uint8_t(rs() != 0 && rt() != 0 ? (own(rd()) & 0x02) | 0x10 : own(rd()) & 0x02);
        read(rs(), f);
        read(rt(), f);
        info(0x10);
        break;
    }
    case 48: // TGE
    case 49: // TGEU
    case 50: // TLT
    case 51: // TLTU
    case 52: // TEQ
    case 54: // TNE
        read(rs(), 0x02);
        read(rt(), 0x02);
        break;
    case 56: // DSLL
    case 58: // DSRL
    case 59: // DSRA
    case 60: // DSLL32
    case 62: // DSRL32: it reads only rt's high word, which must stay live
    case 63: // DSRA32
        write(rd(), 0xcc);
        read(rt(), 0x12);
        info(0x10);
        break;
    default:
        write(rd(), 0xcc);
        read(rs(), 0x12);
        read(rt(), 0x12);
        break;
    }
}

void Rule::regimm()
{
    switch (rt()) {
    case 0: // BLTZ
    case 1: // BGEZ
        read(rs(), 0x02);
        info(0x30);
        break;
    case 2: // BLTZL
    case 3: // BGEZL
        clearBefore();
        read(rs(), 0x02);
        info(0x30);
        break;
    case 18: // BLTZALL
    case 19: // BGEZALL
        clearBefore();
        read(rs(), 0x02);
        break;
    case 16: // BLTZAL
    case 17: // BGEZAL
    case 8: // TGEI
    case 9: // TGEIU
    case 10: // TLTI
    case 11: // TLTIU
    case 12: // TEQI
    case 14: // TNEI
        read(rs(), 0x02);
        break;
    case 24: // MTSAB
    case 25: // MTSAH
        read(rs(), 0);
        break;
    default:
        break;
    }
}

void Rule::cop0()
{
    switch (rs()) {
    case 0: // MF0
        write(rt(), 0xcc);
        break;
    case 4: // MT0
        read(rt(), 0x22);
        break;
    case 8: // BC0
    case 16: // CO: TLB operations, ERET, EI, DI
        clearBefore();
        break;
    default:
        break;
    }
}

void Rule::cop1()
{
    switch (rs()) {
    case 0: // MFC1
        write(rt(), 0xcc);
        readFpr(fs(), 0x20);
        return;
    case 2: // CFC1: only control registers 0 and 31 are read; for any other rt keeps its value
        if (fs() == 0 || fs() == 31)
            write(rt(), 0xcc);
        return;
    case 4: // MTC1
        writeFpr(fs());
        read(rt(), 0x22);
        return;
    case 6: // CTC1
        read(rt(), 0x32);
        return;
    case 8: // BC1
        clearBefore();
        return;
    case 20: // W: CVT.S.W
        writeFpr(fd());
        readFpr(fs(), 0x20);
        return;
    case 16:
        break;
    default:
        return;
    }
    switch (code_ & 0x3f) {
    case 0: // ADD
    case 1: // SUB
    case 2: // MUL
    case 3: // DIV
    case 22: // RSQRT
    case 40: // MAX
    case 41: // MIN
        writeFpr(fd());
        readFpr(fs(), 0x20);
        readFpr(ft(), 0x20);
        break;
    case 4: // SQRT
        writeFpr(fd());
        readFpr(ft(), 0x20);
        break;
    case 5: // ABS
    case 6: // MOV
    case 7: // NEG
    case 36: // CVT.W
        writeFpr(fd());
        readFpr(fs(), 0x20);
        break;
    case 24: // ADDA
    case 25: // SUBA
    case 26: // MULA
        writeFpr(kInstFprAcc, 0xce);
        readFpr(fs(), 0x20);
        readFpr(ft(), 0x20);
        break;
    case 28: // MADD
    case 29: // MSUB
        writeFpr(fd());
        readAccumulate();
        readFpr(fs(), 0x20);
        readFpr(ft(), 0x20);
        break;
    case 30: // MADDA
    case 31: // MSUBA
        writeFpr(kInstFprAcc, 0xce);
        readAccumulate();
        readFpr(fs(), 0x20);
        readFpr(ft(), 0x20);
        break;
    case 48: // C.F
    case 50: // C.EQ
    case 52: // C.LT
    case 54: // C.LE
        readFpr(fs(), 0x20);
        readFpr(ft(), 0x20);
        break;
    default:
        break;
    }
    info(0x20);
}

void Rule::cop2()
{
    switch (rs()) {
    case 1: // QMFC2
        write(rt(), 0xc8);
        break;
    case 2: // CFC2
        write(rt(), 0xcc);
        break;
    case 5: // QMTC2
        read(rt(), 0x06);
        break;
    case 6: // CTC2
        read(rt(), 0);
        break;
    case 8: // BC2: leaves the block and may skip its slot, as BC0 and BC1
        clearBefore();
        break;
    default:
        info(kInstInfoCop2);
        break;
    }
}

void Rule::mmi0()
{
    switch (sa()) {
    case 16: // PADDSB
    case 17: // PSUBSB
    case 30: // PEXT5
    case 31: // PPAC5
        laneNz(0xc8, 0x06);
        break;
    case 18: // PEXTLB
    case 22: // PEXTLH
    case 26: // PEXTLW
        write(rd(), 0xc8);
        read(rs(), 0x22);
        read(rt(), 0x22);
        break;
    default:
        laneNz(0xc8, 0x26);
        break;
    }
}

void Rule::mmi1()
{
    switch (sa()) {
    case 1: // PABSW
    case 5: // PABSH
        write(rd(), 0xc8);
        read(rt(), 0x26);
        break;
    case 17: // PSUBUW
        laneNz(0xc8, 0x06);
        break;
    case 18: // PEXTUW
    case 22: // PEXTUH
    case 26: // PEXTUB
        write(rd(), 0xc8);
        read(rs(), 0x24);
        read(rt(), 0x24);
        break;
    default:
        laneNz(0xc8, 0x26);
        break;
    }
}

void Rule::mmi2()
{
    switch (sa()) {
    case 0: // PMADDW
    case 4: // PMSUBW
        multiplyAccumulate(0x06);
        break;
    case 2: // PSLLVW
    case 3: // PSRLVW
        laneNz(0xca, 0x04);
        break;
    case 8: // PMFHI
    case 9: // PMFLO
        write(rd(), 0xc8);
        read(sa() == 8 ? kInstGprHi : kInstGprLo, 0x26);
        break;
    case 10: // PINTH
        write(rd(), 0xc8);
        read(rs(), 0x24);
        read(rt(), 0x22);
        break;
    case 12: // PMULTW
        multiply(0x06);
        break;
    case 13: // PDIVW
        multiply(0x06, false);
        break;
    case 14: // PCPYLD
        write(rd(), 0xc8);
        read(rs(), 0x22);
        read(rt(), 0x22);
        break;
    case 16: // PMADDH
    case 17: // PHMADH
    case 20: // PMSUBH
    case 21: // PHMSBH
        multiplyAccumulate(0x26);
        break;
    case 26: // PEXEH
    case 27: // PREVH
    case 30: // PEXEW
    case 31: // PROT3W
        write(rd(), 0xc8);
        read(rt(), 0x26);
        break;
    case 28: // PMULTH
        multiply(0x26);
        break;
    case 29: // PDIVBW: LO and HI only, rd is not written
        multiply(0x26, false);
        break;
    default:
        laneNz(0xc8, 0x26);
        break;
    }
}

void Rule::mmi3()
{
    switch (sa()) {
    case 0: // PMADDUW
        multiplyAccumulate(0x26);
        break;
    case 3: // PSRAVW
        laneNz(0xca, 0x04);
        break;
    case 8: // PMTHI
    case 9: // PMTLO
        write(sa() == 8 ? kInstGprHi : kInstGprLo, 0xc8);
        read(rs(), 0x26);
        break;
    case 12: // PMULTUW
        multiply(0x26);
        break;
    case 13: // PDIVUW
        multiply(0x06, false);
        break;
    case 14: // PCPYUD
        write(rd(), 0xc8);
        read(rs(), 0x24);
        read(rt(), 0x24);
        break;
    case 26: // PEXCH
    case 27: // PCPYH
    case 30: // PEXCW
        write(rd(), 0xc8);
        read(rt(), 0x26);
        break;
    default:
        laneNz(0xc8, 0x26);
        break;
    }
}

void Rule::mmi()
{
    const int fn = int(code_ & 0x3f);
    switch (fn) {
    case 0: // MADD
    case 1: // MADDU
        multiplyAccumulate(0x02);
        break;
    case 4: // PLZCW
        writeNz(rd(), 0xcc);
        readNz(rs(), 0x02);
        break;
    case 8:
        mmi0();
        break;
    case 9:
        mmi2();
        break;
    case 16: // MFHI1
    case 18: // MFLO1
        write(rd(), 0xcc);
        read(fn == 16 ? kInstGprHi : kInstGprLo, (own(rd()) & 0x30) != 0 ? 0x14 : 0x24);
        break;
    case 17: // MTHI1
    case 19: // MTLO1
        write(fn == 17 ? kInstGprHi : kInstGprLo, 0xcb);
        read(rs(), 0x02);
        break;
    case 24: { // MULT1
        const uint8_t g = (own(kInstGprHi) & kInstLive2) != 0 ? 0 : 0x10;
        write(kInstGprLo, 0xcb);
        write(kInstGprHi, 0xcb);
        write(rd(), 0xcc);
        read(rs(), g);
        read(rt(), g);
        info(g);
        break;
    }
    case 25: // MULTU1
        write(kInstGprLo, 0xcb);
        write(kInstGprHi, 0xcb);
        write(rd(), 0xcc);
        read(rs(), 0x10);
        read(rt(), 0x10);
        info(0x10);
        break;
    case 26: // DIV1
    case 27: // DIVU1
        write(kInstGprLo, 0xcb);
        write(kInstGprHi, 0xcb);
        read(rs(), 0);
        read(rt(), 0);
        break;
    case 32: // MADD1
    case 33: // MADDU1
        write(kInstGprLo, 0xcb);
        write(kInstGprHi, 0xcb);
        writeNz(rd(), 0xcc);
        readNz(rs(), 0x02);
        readNz(rt(), 0x02);
        read(kInstGprLo, 0x04);
        read(kInstGprHi, 0x04);
        break;
    case 40:
        mmi1();
        break;
    case 41:
        mmi3();
        break;
    case 48: // PMFHL
        write(rd(), 0xc8);
        read(kInstGprLo, 0x26);
        read(kInstGprHi, 0x26);
        break;
    case 49: // PMTHL: only words 0 and 2 of LO and HI; words 1 and 3 keep their values
        write(kInstGprLo, 0xce);
        write(kInstGprHi, 0xce);
        read(rs(), 0x26);
        break;
    default:
        laneNz(0xc8, 0x26);
        break;
    }
}

void Rule::main()
{
    const uint32_t op = code_ >> 26;
    switch (op) {
    case 0:
        special();
        break;
    case 1:
        regimm();
        break;
    case 2: // J
        break;
    case 3: // JAL
        write(31, 0xcc);
        break;
    case 4: // BEQ
    case 5: // BNE
        read(rs(), 0x02);
        read(rt(), 0x02);
        info(0x30);
        break;
    case 6: // BLEZ
    case 7: // BGTZ
        read(rs(), 0x02);
        break;
    case 8: // ADDI
    case 9: // ADDIU
    case 10: // SLTI
    case 11: // SLTIU
        write(rt(), 0xcc);
        read(rs(), 0x02);
        info(0x10);
        break;
    case 12: // ANDI
        write(rt(), 0xcc);
        read(rs(), rs() == rt() ? 0 : 0x10);
        info(0x10);
        break;
    case 13: // ORI
    case 14: // XORI
        write(rt(), 0xcc);
        read(rs(), rs() == rt() ? 0x02 : 0x12);
        info(0x10);
        break;
    case 15: // LUI
        write(rt(), 0xcc);
        break;
    case 16:
        cop0();
        break;
    case 17:
        cop1();
        break;
    case 18:
        cop2();
        break;
    case 20: // BEQL
    case 21: // BNEL
        clearBefore();
        read(rs(), 0x02);
        read(rt(), 0x02);
        info(0x30);
        break;
    case 22: // BLEZL
    case 23: // BGTZL
        clearBefore();
        read(rs(), 0x02);
        break;
    case 24: // DADDI
    case 25: // DADDIU
        write(rt(), 0xcc);
        read(rs(), rs() != 0 ? 0x12 : 0x02);
        break;
    case 26: // LDL
    case 27: // LDR
    case 34: // LWL
    case 38: // LWR
        write(rt(), 0xcc);
        read(rt(), 0x02);
        read(rs(), 0);
        break;
    case 28:
        mmi();
        break;
    case 30: // LQ
        write(rt(), 0xc8);
        read(rs(), 0);
        info(0x30);
        break;
    case 31: // SQ
        read(rt(), 0x26);
        read(rs(), 0);
        info(0x30);
        break;
    case 32: // LB
    case 33: // LH
    case 35: // LW
    case 36: // LBU
    case 37: // LHU
    case 39: // LWU
    case 55: // LD
        write(rt(), 0xcc);
        read(rs(), 0);
        break;
    case 40: // SB
    case 41: // SH
    case 42: // SWL
    case 43: // SW
    case 46: // SWR
        read(rt(), 0);
        read(rs(), 0);
        info(0x30);
        break;
    case 44: // SDL
    case 45: // SDR
    case 63: // SD
        read(rt(), 0x32);
        read(rs(), 0);
        break;
    case 49: // LWC1
        writeFpr(ft());
        read(rs(), 0);
        break;
    case 57: // SWC1
        readFpr(ft(), 0x20);
        read(rs(), 0);
        break;
    case 54: // LQC2
    case 62: // SQC2
        read(rs(), 0);
        break;
    default: // also CACHE and PREF
        write(rt(), 0xcc);
        read(rs(), rs() != 0 ? 0x12 : 0x02);
        break;
    }
}

} // namespace

namespace {

// Words that neither read nor write a GPR (undefined encodings, PREF, CACHE, PMFHL with a
// format above 4, PMTHL with one other than 0): their field rules would claim a write that
// never happens and let an earlier result go half-stored.
bool touchesNoGpr(uint32_t code)
{
    if (code >> 26 == 28) {
        const uint32_t fn = code & 0x3f, sa = (code >> 6) & 0x1f;
        if ((fn == 48 && sa > 4) || (fn == 49 && sa != 0))
            return true;
    }
    const uint32_t saved = cpuRegs.code;
    cpuRegs.code = code;
    const EeOpcodeRoutine fn = eeOpcodeLookup()->interpret;
    cpuRegs.code = saved;
    return fn == interpUnknown || fn == interpMMI_Unknown || fn == interpCOP0_Unknown || fn == interpCOP1_Unknown
        || fn == interpPREF || fn == interpCACHE;
}

// Loads, stores and traps may enter the guest's exception handler in mid-block, which sees
// every register: before them each GPR, HI and LO must be whole in its home.
bool mayRaise(uint32_t code)
{
    const uint32_t op = code >> 26;
    if (op == 0) {
        const uint32_t fn = code & 0x3f;
        return fn >= 48 && fn <= 54 && fn != 53;
    }
    if (op == 1) {
        const uint32_t rt = (code >> 16) & 0x1f;
        return (rt >= 8 && rt <= 12) || rt == 14;
    }
    return op == 26 || op == 27 || op == 30 || op == 31 || (op >= 32 && op <= 46) || op == 49 || op == 54
        || op == 55 || op == 57 || op == 62 || op == 63;
}

} // namespace

void eeRecAnalyzeInst(uint32_t code, EeInstInfo& before, EeInstInfo& own)
{
    if (touchesNoGpr(code))
        return;
    Rule(code, before, own).main();
    if (mayRaise(code))
        for (uint8_t& b : before.gpr)
            b |= kInstLive0 | kInstLive1 | kInstLive2;
}

void eeRecAnalyzeBlock(const uint32_t* code, int n, EeInstInfo* records)
{
    instInfoClear(records[n]);
    for (int k = n - 1; k >= 0; --k) {
        records[k] = records[k + 1];
        eeRecAnalyzeInst(code[k], records[k], records[k + 1]);
    }
}
