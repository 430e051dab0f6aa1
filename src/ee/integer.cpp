// R5900 integer instructions: arithmetic, logic, shifts, both multiply/divide pipelines,
// the HI/LO and SA moves, traps, and the instructions that do nothing here.
#include "ee/code_fields.h"
#include "ee/exceptions.h"
#include "ee/opcodes.h"
#include "ee/registers.h"

namespace {

inline uint64_t simm() { return uint64_t(int64_t(int32_t(codeSimm()))); }

inline uint64_t& d(uint32_t r) { return cpuRegs.GPR[r].UD[0]; }
inline uint64_t rs64() { return cpuRegs.GPR[codeRs()].UD[0]; }
inline uint64_t rt64() { return cpuRegs.GPR[codeRt()].UD[0]; }
inline uint32_t rs32() { return cpuRegs.GPR[codeRs()].UL[0]; }
inline uint32_t rt32() { return cpuRegs.GPR[codeRt()].UL[0]; }

inline uint64_t sext32(uint32_t v) { return uint64_t(int64_t(int32_t(v))); }

// Register 0 is never written, so it keeps its value. The argument is evaluated before the call,
// so an overflow still throws when the destination is register 0. Only the low doubleword of the
// 128-bit register changes.
inline void setRt(uint64_t v)
{
    if (codeRt() != 0)
        d(codeRt()) = v;
}

inline void setRd(uint64_t v)
{
    if (codeRd() != 0)
        d(codeRd()) = v;
}

// Exact 32-bit signed difference a - b, with the trapping subtract's overflow test.
inline uint64_t subOverflow32(uint32_t a, uint32_t b)
{
    int64_t diff = int64_t(int32_t(a)) - int64_t(int32_t(b));
    // 0x80000000 - 1 gives -2147483649, which changes when cut to 32 bits, so it throws. The throw
    // comes before setRd is entered, so rd keeps its old value.
    if (diff != int64_t(int32_t(diff)))
        throw R5900Exception::Overflow();
    return uint64_t(diff);
}

inline uint64_t subOverflow64(uint64_t a, uint64_t b)
{
    uint64_t diff = a - b;
    // A difference overflows only when the operands differ in sign and the result's sign differs
    // from a's. For a = 0x8000000000000000 and b = 1, diff is 0x7fffffffffffffff: both XORs have
    // bit 63 set, so it throws.
    if (((a ^ b) & (a ^ diff)) >> 63)
        throw R5900Exception::Overflow();
    return diff;
}

// Pipeline p keeps its HI and LO in doubleword p of the 128-bit registers.
inline void writeHiLo(int p, uint64_t v)
{
    // Each half is sign-extended on its own: a product of 0xffffffff leaves LO all ones and HI
    // zero.
    cpuRegs.LO.UD[p] = sext32(uint32_t(v));
    cpuRegs.HI.UD[p] = sext32(uint32_t(v >> 32));
}

inline void mult(int p)
{
    int64_t v = int64_t(int32_t(rs32())) * int64_t(int32_t(rt32()));
    writeHiLo(p, uint64_t(v));
    // rd also receives the new LO, so this must follow writeHiLo. The sources were read earlier,
    // so rd may be the same register as rs or rt.
    setRd(cpuRegs.LO.UD[p]);
}

inline void multu(int p)
{
    uint64_t v = uint64_t(rs32()) * uint64_t(rt32());
    writeHiLo(p, v);
    setRd(cpuRegs.LO.UD[p]);
}

inline uint64_t accumulator(int p)
{
    // Rebuilds the 64-bit sum from the low word of each doubleword, dropping the sign copies above
    // it. UL counts words, so pipeline 1 starts at index 2.
    return (uint64_t(cpuRegs.HI.UL[2 * p]) << 32) | cpuRegs.LO.UL[2 * p];
}

inline void madd(int p)
{
    int64_t prod = int64_t(int32_t(rs32())) * int64_t(int32_t(rt32()));
    // The sum wraps modulo 2^64 and never raises an overflow. With 5 accumulated, adding -2 * 3
    // gives -1, so HI and LO both become all ones.
    writeHiLo(p, accumulator(p) + uint64_t(prod));
    setRd(cpuRegs.LO.UD[p]);
}

inline void maddu(int p)
{
    writeHiLo(p, accumulator(p) + uint64_t(rs32()) * uint64_t(rt32()));
    setRd(cpuRegs.LO.UD[p]);
}

inline void div(int p)
{
    int32_t n = int32_t(rs32());
    int32_t m = int32_t(rt32());
    if (m == 0) {
        // A zero divisor raises no exception: the quotient becomes 1 for a negative dividend and
        // -1 otherwise, and HI takes the dividend. So -7 / 0 leaves LO = 1 and HI = -7.
        cpuRegs.LO.UD[p] = n < 0 ? 1 : ~uint64_t(0);
        cpuRegs.HI.UD[p] = sext32(uint32_t(n));
    } else if (n == INT32_MIN && m == -1) {
        // The true quotient, 2^31, does not fit in int32_t, and the C++ division would be
        // undefined, so the result is set by hand.
        cpuRegs.LO.UD[p] = sext32(0x80000000);
        cpuRegs.HI.UD[p] = 0;
    } else {
        // C++ division truncates toward zero and the remainder takes the dividend's sign: -7 / 2
        // gives LO = -3 and HI = -1.
        cpuRegs.LO.UD[p] = sext32(uint32_t(n / m));
        cpuRegs.HI.UD[p] = sext32(uint32_t(n % m));
    }
}

inline void divu(int p)
{
    uint32_t n = rs32();
    uint32_t m = rt32();
    if (m == 0) {
        cpuRegs.LO.UD[p] = ~uint64_t(0);
        // Even the unsigned results are stored sign-extended from bit 31: dividing 0x80000000 by
        // zero leaves HI = 0xffffffff80000000.
        cpuRegs.HI.UD[p] = sext32(n);
    } else {
        cpuRegs.LO.UD[p] = sext32(n / m);
        cpuRegs.HI.UD[p] = sext32(n % m);
    }
}

inline uint16_t trapCode() { return uint16_t((cpuRegs.code >> 6) & 0x3ff); }

inline void trapIf(bool cond)
{
    if (cond)
        throw R5900Exception::Trap(trapCode());
}

// The immediate occupies the bits that trapCode reads in the register forms, so no code is passed.
inline void trapImmIf(bool cond)
{
    if (cond)
        throw R5900Exception::Trap();
}

} // namespace

void interpADDI() { setRt(addOverflow32(rs32(), uint32_t(simm()))); }
void interpADDIU() { setRt(sext32(rs32() + uint32_t(simm()))); }
void interpDADDI() { setRt(addOverflow64(rs64(), simm())); }
void interpDADDIU() { setRt(rs64() + simm()); }
void interpSLTI() { setRt(int64_t(rs64()) < int64_t(simm()) ? 1 : 0); }
// The immediate is sign-extended first and then compared as unsigned: -1 becomes the largest
// 64-bit value, so the result is 1 for every rs but all ones.
void interpSLTIU() { setRt(rs64() < simm() ? 1 : 0); }
void interpANDI() { setRt(rs64() & codeImm()); }
void interpORI() { setRt(rs64() | codeImm()); }
void interpXORI() { setRt(rs64() ^ codeImm()); }
void interpLUI() { setRt(sext32(codeImm() << 16)); }

void interpADD() { setRd(addOverflow32(rs32(), rt32())); }
// The sum wraps at 32 bits before the extension, without an exception: 0x7fffffff + 1 gives
// 0xffffffff80000000.
void interpADDU() { setRd(sext32(rs32() + rt32())); }
void interpSUB() { setRd(subOverflow32(rs32(), rt32())); }
void interpSUBU() { setRd(sext32(rs32() - rt32())); }
void interpDADD() { setRd(addOverflow64(rs64(), rt64())); }
void interpDADDU() { setRd(rs64() + rt64()); }
void interpDSUB() { setRd(subOverflow64(rs64(), rt64())); }
void interpDSUBU() { setRd(rs64() - rt64()); }
void interpAND() { setRd(rs64() & rt64()); }
void interpOR() { setRd(rs64() | rt64()); }
void interpXOR() { setRd(rs64() ^ rt64()); }
void interpNOR() { setRd(~(rs64() | rt64())); }
void interpSLT() { setRd(int64_t(rs64()) < int64_t(rt64()) ? 1 : 0); }
void interpSLTU() { setRd(rs64() < rt64() ? 1 : 0); }

void interpMOVZ()
{
    // All 64 bits of rt are tested; when the test fails rd keeps its old value.
    if (rt64() == 0)
        setRd(rs64());
}

void interpMOVN()
{
    if (rt64() != 0)
        setRd(rs64());
}

void interpSLL() { setRd(sext32(rt32() << codeSa())); }
// Zeros enter at bit 31, then the word is sign-extended, so a shift by 0 still copies bit 31 into
// the upper half.
void interpSRL() { setRd(sext32(rt32() >> codeSa())); }
void interpSRA() { setRd(sext32(uint32_t(int32_t(rt32()) >> codeSa()))); }
// The mask keeps the count below the operand width, as C++ requires: a count of 33 shifts by 1.
void interpSLLV() { setRd(sext32(rt32() << (rs32() & 31))); }
void interpSRLV() { setRd(sext32(rt32() >> (rs32() & 31))); }
void interpSRAV() { setRd(sext32(uint32_t(int32_t(rt32()) >> (rs32() & 31)))); }
void interpDSLL() { setRd(rt64() << codeSa()); }
void interpDSRL() { setRd(rt64() >> codeSa()); }
void interpDSRA() { setRd(uint64_t(int64_t(rt64()) >> codeSa())); }
void interpDSLL32() { setRd(rt64() << (codeSa() + 32)); }
void interpDSRL32() { setRd(rt64() >> (codeSa() + 32)); }
void interpDSRA32() { setRd(uint64_t(int64_t(rt64()) >> (codeSa() + 32))); }
void interpDSLLV() { setRd(rt64() << (rs32() & 63)); }
void interpDSRLV() { setRd(rt64() >> (rs32() & 63)); }
void interpDSRAV() { setRd(uint64_t(int64_t(rt64()) >> (rs32() & 63))); }

void interpMULT() { mult(0); }
void interpMULTU() { multu(0); }
void interpMULT1() { mult(1); }
void interpMULTU1() { multu(1); }
void interpMADD() { madd(0); }
void interpMADDU() { maddu(0); }
void interpMADD1() { madd(1); }
void interpMADDU1() { maddu(1); }
void interpDIV() { div(0); }
void interpDIVU() { divu(0); }
void interpDIV1() { div(1); }
void interpDIVU1() { divu(1); }

void interpMFHI() { setRd(cpuRegs.HI.UD[0]); }
void interpMFLO() { setRd(cpuRegs.LO.UD[0]); }
// Writes all 64 bits of pipeline 0's half and leaves pipeline 1's half alone.
void interpMTHI() { cpuRegs.HI.UD[0] = rs64(); }
void interpMTLO() { cpuRegs.LO.UD[0] = rs64(); }
void interpMFHI1() { setRd(cpuRegs.HI.UD[1]); }
void interpMFLO1() { setRd(cpuRegs.LO.UD[1]); }
void interpMTHI1() { cpuRegs.HI.UD[1] = rs64(); }
void interpMTLO1() { cpuRegs.LO.UD[1] = rs64(); }

void interpMFSA() { setRd(cpuRegs.sa); }
void interpMTSA() { cpuRegs.sa = rs32() & 15; }
void interpMTSAB() { cpuRegs.sa = (rs32() ^ codeImm()) & 15; }
// Turns a halfword index into a byte count, so sa is even and at most 14: rs = 5 with immediate 3
// gives 6, stored as 12.
void interpMTSAH() { cpuRegs.sa = ((rs32() ^ codeImm()) & 7) * 2; }

void interpTGE() { trapIf(int64_t(rs64()) >= int64_t(rt64())); }
void interpTGEU() { trapIf(rs64() >= rt64()); }
void interpTLT() { trapIf(int64_t(rs64()) < int64_t(rt64())); }
void interpTLTU() { trapIf(rs64() < rt64()); }
void interpTEQ() { trapIf(rs64() == rt64()); }
void interpTNE() { trapIf(rs64() != rt64()); }
void interpTGEI() { trapImmIf(int64_t(rs64()) >= int64_t(simm())); }
// As in SLTIU, the sign-extended immediate is compared as unsigned.
void interpTGEIU() { trapImmIf(rs64() >= simm()); }
void interpTLTI() { trapImmIf(int64_t(rs64()) < int64_t(simm())); }
void interpTLTIU() { trapImmIf(rs64() < simm()); }
void interpTEQI() { trapImmIf(rs64() == simm()); }
void interpTNEI() { trapImmIf(rs64() != simm()); }

void interpSYNC() {}
void interpPREF() {}
