// MMI interpreter routines. Every routine copies its sources before writing, so rd may name
// rs or rt; a destination of r0 is never written, while HI and LO still are.
#include "ee/mmi.h"

#include "ee/code_fields.h"
#include "ee/registers.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {


// Returned by value: this copy is what lets a routine write rd, HI or LO while it still needs the
// old source.
Gpr128 regRs() { return cpuRegs.GPR[codeRs()]; }
Gpr128 regRt() { return cpuRegs.GPR[codeRt()]; }

// The one gate for full 128-bit results; discarding rd 0 here keeps register 0 at zero without a
// test in each routine.
void writeRd(const Gpr128& value)
{
    const uint32_t rd = codeRd();
    if (rd != 0)
        cpuRegs.GPR[rd] = value;
}

int64_t signExtend32(uint32_t x) { return static_cast<int32_t>(x); }

// Views a register as 16 / sizeof(T) lanes, with lane 0 in the least significant bytes on a
// little-endian host. The signedness of T decides how comparisons, right shifts and saturation
// treat a lane.
template <typename T>
struct Lanes {
    static constexpr int count = 16 / sizeof(T);
    T v[count];

    explicit Lanes(const Gpr128& r) { std::memcpy(v, &r, 16); }
    // Leaves the lanes unset, so whoever uses it must fill all of them before pack().
    Lanes() = default;

    Gpr128 pack() const
    {
        Gpr128 r;
        std::memcpy(&r, v, 16);
        return r;
    }
};

// rd lane i = f(rs lane i, rt lane i).
template <typename T, typename F>
void laneWise(F f)
{
    const Lanes<T> a(regRs()), b(regRt());
    Lanes<T> d;
    // Small lanes are promoted to int inside f, and the cast cuts the result back to the lane: as
    // bytes, 200 + 100 = 300 becomes 44.
    for (int i = 0; i < Lanes<T>::count; ++i)
        d.v[i] = static_cast<T>(f(a.v[i], b.v[i]));
    writeRd(d.pack());
}

// rd lane i = f(rt lane i).
template <typename T, typename F>
void laneWiseRt(F f)
{
    const Lanes<T> b(regRt());
    Lanes<T> d;
    for (int i = 0; i < Lanes<T>::count; ++i)
        d.v[i] = static_cast<T>(f(b.v[i]));
    writeRd(d.pack());
}

// Takes the exact result in 64 bits and clamps it to T's range, so T may be at most 32 bits wide
// for sums and differences to stay exact. As int8_t, 200 becomes 127; as an unsigned type, -2
// becomes 0.
template <typename T>
T saturate(int64_t v)
{
    constexpr int64_t lo = std::numeric_limits<T>::min();
    constexpr int64_t hi = std::numeric_limits<T>::max();
    return static_cast<T>(v < lo ? lo : v > hi ? hi : v);
}

template <typename T>
void addWrap() { laneWise<T>([](T a, T b) { return a + b; }); }
template <typename T>
void subWrap() { laneWise<T>([](T a, T b) { return a - b; }); }
template <typename T>
void addSat() { laneWise<T>([](T a, T b) { return saturate<T>(int64_t(a) + int64_t(b)); }); }
template <typename T>
void subSat() { laneWise<T>([](T a, T b) { return saturate<T>(int64_t(a) - int64_t(b)); }); }
// A true lane becomes all ones, a false one zero, ready for use as a mask. The same holds for
// compareEqual.
template <typename T>
void compareGreater() { laneWise<T>([](T a, T b) { return a > b ? T(-1) : T(0); }); }
template <typename T>
void compareEqual() { laneWise<T>([](T a, T b) { return a == b ? T(-1) : T(0); }); }
template <typename T>
void maximum() { laneWise<T>([](T a, T b) { return a > b ? a : b; }); }
template <typename T>
void minimum() { laneWise<T>([](T a, T b) { return a < b ? a : b; }); }

// The most negative value has no positive counterpart and becomes the maximum: -32768 gives 32767
// in a halfword. Testing for it first also keeps the 32-bit negation from overflowing.
template <typename T>
void absolute()
{
    laneWiseRt<T>([](T x) { return x == std::numeric_limits<T>::min() ? std::numeric_limits<T>::max() : T(x < 0 ? -x : x); });
}

// Builds rd from lanes of rt (selector 0..n-1) and rs (selector n..2n-1).
template <typename T, int N>
void rearrange(const int (&select)[N])
{
    static_assert(N == Lanes<T>::count);
    const Lanes<T> s(regRs()), t(regRt());
    Lanes<T> d;
    // With four words, selector 1 takes word 1 of rt and selector 5 takes word 1 of rs. Selectors
    // may repeat or leave a lane out.
    for (int i = 0; i < N; ++i)
        d.v[i] = select[i] < N ? t.v[select[i]] : s.v[select[i] - N];
    writeRd(d.pack());
}

// Variable word shifts: words 0 and 2 of rt by words 0 and 2 of rs, each result sign-extended
// into its doubleword.
template <typename F>
void variableShift(F f)
{
    const Gpr128 s = regRs(), t = regRt();
    Gpr128 d;
    // Words 1 and 3 of both sources are ignored, and the count is taken modulo 32. The extension
    // applies to logical shifts as well: 1 shifted left by 31 gives 0xffffffff80000000.
    for (int k = 0; k < 2; ++k)
        d.SD[k] = signExtend32(f(t.UL[2 * k], s.UL[2 * k] & 31));
    writeRd(d);
}

// Word multiplies: v = f(acc, rs.w(2k), rt.w(2k)) for k = 0, 1, where acc is HI.w(2k):LO.w(2k).
template <typename F>
void wordMultiply(F f)
{
    const Gpr128 s = regRs(), t = regRt();
    const Gpr128 hi = cpuRegs.HI, lo = cpuRegs.LO;
    Gpr128 d;
    for (int k = 0; k < 2; ++k) {
        const int i = 2 * k;
        // Joined from the low words of the HI and LO doublewords; their upper words hold sign
        // extension and are ignored.
        const uint64_t acc = (uint64_t(hi.UL[i]) << 32) | lo.UL[i];
        const uint64_t v = f(acc, s.UL[i], t.UL[i]);
        // HI and LO receive the two halves sign-extended while rd takes the 64 bits whole. An
        // unsigned 0xffffffff x 2 is 0x1fffffffe: LO becomes 0xfffffffffffffffe, HI 1 and rd
        // 0x00000001fffffffe.
        cpuRegs.LO.SD[k] = signExtend32(uint32_t(v));
        cpuRegs.HI.SD[k] = signExtend32(uint32_t(v >> 32));
        d.UD[k] = v;
    }
    writeRd(d);
}

// Returned as unsigned so that adding it to or subtracting it from the accumulator wraps modulo
// 2^64 instead of overflowing a signed type.
uint64_t signedProduct(uint32_t a, uint32_t b) { return uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b))); }
uint64_t unsignedProduct(uint32_t a, uint32_t b) { return uint64_t(a) * uint64_t(b); }

// Signed halfword products rs.hj x rt.hj.
void halfProducts(uint32_t (&p)[8])
{
    const Gpr128 s = regRs(), t = regRt();
    // The largest magnitude, -32768 x -32768 = 0x40000000, fits a signed word, so no product
    // overflows.
    for (int j = 0; j < 8; ++j)
        p[j] = uint32_t(int32_t(s.SS[j]) * int32_t(t.SS[j]));
}

// The HI/LO word that receives product j: p0, p1 -> LO.w0, w1; p2, p3 -> HI.w0, w1;
// p4, p5 -> LO.w2, w3; p6, p7 -> HI.w2, w3.
uint32_t& productWord(int j)
{
    // Bit 1 of j picks HI or LO, bits 0 and 2 form the word index. For j = 5 that is LO and 1 | 2
    // = 3; for j = 6 it is HI and 2.
    Gpr128& r = (j & 2) ? cpuRegs.HI : cpuRegs.LO;
    return r.UL[(j & 1) | ((j >> 2) << 1)];
}

// combine gets the old HI/LO word and the new product and returns the new word, so one body serves
// multiply, add and subtract. Sums wrap at 32 bits.
template <typename F>
void halfMultiply(F combine)
{
    uint32_t p[8];
    halfProducts(p);
    for (int j = 0; j < 8; ++j)
        productWord(j) = combine(productWord(j), p[j]);
    Gpr128 d;
    // rd collects the words that belong to the even products 0, 2, 4 and 6; the odd ones are found
    // in HI and LO alone.
    d.UL[0] = cpuRegs.LO.UL[0];
    d.UL[1] = cpuRegs.HI.UL[0];
    d.UL[2] = cpuRegs.LO.UL[2];
    d.UL[3] = cpuRegs.HI.UL[2];
    writeRd(d);
}

// Horizontal forms: s(k) = p(2k+1) op p(2k); the odd words keep the odd products, complemented
// for the subtracting form.
void horizontalMultiply(bool subtract)
{
    // The old HI and LO are not read: all eight words are replaced. With p0 = 3 and p1 = 8 the
    // adding form puts 11 in LO word 0 and 8 in word 1; the subtracting form puts 5 and
    // 0xfffffff7, the complement of 8.
    uint32_t p[8];
    halfProducts(p);
    uint32_t sums[4];
    for (int k = 0; k < 4; ++k)
        sums[k] = subtract ? p[2 * k + 1] - p[2 * k] : p[2 * k + 1] + p[2 * k];
    const uint32_t odd = subtract ? 0xffffffffu : 0;
    cpuRegs.LO.UL[0] = sums[0];
    cpuRegs.HI.UL[0] = sums[1];
    cpuRegs.LO.UL[2] = sums[2];
    cpuRegs.HI.UL[2] = sums[3];
    cpuRegs.LO.UL[1] = p[1] ^ odd;
    cpuRegs.HI.UL[1] = p[3] ^ odd;
    cpuRegs.LO.UL[3] = p[5] ^ odd;
    cpuRegs.HI.UL[3] = p[7] ^ odd;
    Gpr128 d;
    for (int k = 0; k < 4; ++k)
        d.UL[k] = sums[k];
    writeRd(d);
}

// lo is the quotient and hi the remainder, named after the registers that receive them.
struct Quotient {
    uint32_t lo, hi;
};

// Signed 32-bit divide with the R5900's answers for a zero divisor and for overflow.
Quotient divideSigned(int32_t a, int32_t b)
{
    // The remainder is the dividend itself and the quotient is 1 or -1, against the dividend's
    // sign: -7 by 0 gives 1 and -7, 7 by 0 gives -1 and 7.
    if (b == 0)
        return {a < 0 ? 1u : 0xffffffffu, uint32_t(a)};
    // This quotient does not fit 32 bits; the C++ division would be undefined and traps on x86
    // hosts.
    if (a == std::numeric_limits<int32_t>::min() && b == -1)
        return {0x80000000u, 0};
    // C++ division truncates toward zero, so the remainder takes the dividend's sign: -7 by 2
    // gives -3 and -1.
    return {uint32_t(a / b), uint32_t(a % b)};
}

// The word is read as signed before clamping: 0x00012345 gives 0x7fff and 0x80000000 gives -32768.
int16_t saturateHalf(uint32_t w) { return saturate<int16_t>(int32_t(w)); }

} // namespace

// ---- MMI table ----

void interpPLZCW()
{
    const Gpr128 s = regRs();
    const uint32_t rd = codeRd();
    // Tested here because the loop writes the register directly; writeRd would also replace the
    // upper doubleword, which this instruction keeps.
    if (rd == 0)
        return;
    for (int k = 0; k < 2; ++k) {
        // Inverting a negative word turns its leading ones into zeros, so one count serves both
        // signs.
        const uint32_t x = (s.UL[k] & 0x80000000) ? ~s.UL[k] : s.UL[k];
        // Counts the bits below the sign bit that equal it. The shift drops the sign bit and the 1
        // put in at the bottom caps the count at 31: a word of 0 or 0xffffffff gives 31, a word of
        // 1 gives 30.
        cpuRegs.GPR[rd].UL[k] = uint32_t(std::countl_zero((x << 1) | 1));
    }
}

void interpPMFHL()
{
    const Gpr128 hi = cpuRegs.HI, lo = cpuRegs.LO;
    Gpr128 d;
    // The sa field selects the layout here instead of a shift count.
    switch (codeSa()) {
    case 0:
        d.UL[0] = lo.UL[0];
        d.UL[1] = hi.UL[0];
        d.UL[2] = lo.UL[2];
        d.UL[3] = hi.UL[2];
        break;
    case 1:
        d.UL[0] = lo.UL[1];
        d.UL[1] = hi.UL[1];
        d.UL[2] = lo.UL[3];
        d.UL[3] = hi.UL[3];
        break;
    case 2:
        for (int k = 0; k < 2; ++k) {
            // HI and LO words form one signed 64-bit value that is clamped to a word and
            // sign-extended: 0x0000000100000000 becomes 0x7fffffff.
            const int64_t v = int64_t((uint64_t(hi.UL[2 * k]) << 32) | lo.UL[2 * k]);
            d.SD[k] = saturate<int32_t>(v);
        }
        break;
    case 3:
        // Takes the low halfword of each HI and LO word, upper halves simply dropped; case 4 uses
        // the same order but clamps.
        d.US[0] = lo.US[0];
        d.US[1] = lo.US[2];
        d.US[2] = hi.US[0];
        d.US[3] = hi.US[2];
        d.US[4] = lo.US[4];
        d.US[5] = lo.US[6];
        d.US[6] = hi.US[4];
        d.US[7] = hi.US[6];
        break;
    case 4:
        d.SS[0] = saturateHalf(lo.UL[0]);
        d.SS[1] = saturateHalf(lo.UL[1]);
        d.SS[2] = saturateHalf(hi.UL[0]);
        d.SS[3] = saturateHalf(hi.UL[1]);
        d.SS[4] = saturateHalf(lo.UL[2]);
        d.SS[5] = saturateHalf(lo.UL[3]);
        d.SS[6] = saturateHalf(hi.UL[2]);
        d.SS[7] = saturateHalf(hi.UL[3]);
        break;
    default:
        // Other selectors leave rd as it was.
        return;
    }
    writeRd(d);
}

void interpPMTHL()
{
    // Selector 0 is the one form handled: it undoes case 0 of PMFHL and leaves words 1 and 3 of HI
    // and LO alone.
    if (codeSa() != 0)
        return;
    const Gpr128 s = regRs();
    cpuRegs.LO.UL[0] = s.UL[0];
    cpuRegs.HI.UL[0] = s.UL[1];
    cpuRegs.LO.UL[2] = s.UL[2];
    cpuRegs.HI.UL[2] = s.UL[3];
}

void interpPSLLH()
{
    // sa is a five-bit field, but a halfword shift uses its low four bits: 17 shifts by 1.
    const uint32_t n = codeSa() & 15;
    laneWiseRt<uint16_t>([n](uint16_t x) { return x << n; });
}

void interpPSRLH()
{
    const uint32_t n = codeSa() & 15;
    laneWiseRt<uint16_t>([n](uint16_t x) { return x >> n; });
}

void interpPSRAH()
{
    const uint32_t n = codeSa() & 15;
    // The signed lane type makes the shift copy the sign bit; PSRLH uses the unsigned type to
    // shift in zeros.
    laneWiseRt<int16_t>([n](int16_t x) { return x >> n; });
}

void interpPSLLW()
{
    const uint32_t n = codeSa();
    laneWiseRt<uint32_t>([n](uint32_t x) { return x << n; });
}

void interpPSRLW()
{
    const uint32_t n = codeSa();
    laneWiseRt<uint32_t>([n](uint32_t x) { return x >> n; });
}

void interpPSRAW()
{
    const uint32_t n = codeSa();
    laneWiseRt<int32_t>([n](int32_t x) { return x >> n; });
}

// ---- MMI0 table ----

void interpPADDW() { addWrap<uint32_t>(); }
void interpPSUBW() { subWrap<uint32_t>(); }
void interpPCGTW() { compareGreater<int32_t>(); }
void interpPMAXW() { maximum<int32_t>(); }
void interpPADDH() { addWrap<uint16_t>(); }
void interpPSUBH() { subWrap<uint16_t>(); }
void interpPCGTH() { compareGreater<int16_t>(); }
void interpPMAXH() { maximum<int16_t>(); }
void interpPADDB() { addWrap<uint8_t>(); }
void interpPSUBB() { subWrap<uint8_t>(); }
void interpPCGTB() { compareGreater<int8_t>(); }
void interpPADDSW() { addSat<int32_t>(); }
void interpPSUBSW() { subSat<int32_t>(); }
// Interleaves the low halves with rt in the lower lane of each pair: rt.w0, rs.w0, rt.w1, rs.w1.
// The halfword and byte forms follow the same pattern.
void interpPEXTLW() { rearrange<uint32_t>({0, 4, 1, 5}); }
// Keeps the even lanes, rt's in the low half of rd and rs's in the high half.
void interpPPACW() { rearrange<uint32_t>({0, 2, 4, 6}); }
void interpPADDSH() { addSat<int16_t>(); }
void interpPSUBSH() { subSat<int16_t>(); }
void interpPEXTLH() { rearrange<uint16_t>({0, 8, 1, 9, 2, 10, 3, 11}); }
void interpPPACH() { rearrange<uint16_t>({0, 2, 4, 6, 8, 10, 12, 14}); }
void interpPADDSB() { addSat<int8_t>(); }
void interpPSUBSB() { subSat<int8_t>(); }
void interpPEXTLB() { rearrange<uint8_t>({0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23}); }
void interpPPACB() { rearrange<uint8_t>({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}); }

void interpPEXT5()
{
    laneWiseRt<uint32_t>([](uint32_t x) {
        // Spreads a 1-5-5-5 value in the low halfword over four bytes, each field at the top of
        // its byte with zeros below: 0xffff becomes 0x80f8f8f8. The upper halfword is ignored.
        return ((x & 0x1f) << 3) | (((x >> 5) & 0x1f) << 11) | (((x >> 10) & 0x1f) << 19) | (((x >> 15) & 1) << 31);
    });
}

void interpPPAC5()
{
    laneWiseRt<uint32_t>([](uint32_t x) {
        // The reverse of PEXT5: the low three bits of each colour byte are cut off, not rounded,
        // so 0x00ffffff packs to 0x7fff.
        return ((x >> 3) & 0x1f) | (((x >> 11) & 0x1f) << 5) | (((x >> 19) & 0x1f) << 10) | (((x >> 31) & 1) << 15);
    });
}

// ---- MMI1 table ----

void interpPABSW() { absolute<int32_t>(); }
void interpPCEQW() { compareEqual<uint32_t>(); }
void interpPMINW() { minimum<int32_t>(); }

void interpPADSBH()
{
    const Lanes<uint16_t> a(regRs()), b(regRt());
    Lanes<uint16_t> d;
    // The low four halfwords are subtracted and the high four added, both wrapping.
    for (int i = 0; i < 8; ++i)
        d.v[i] = uint16_t(i < 4 ? a.v[i] - b.v[i] : a.v[i] + b.v[i]);
    writeRd(d.pack());
}

void interpPABSH() { absolute<int16_t>(); }
void interpPCEQH() { compareEqual<uint16_t>(); }
void interpPMINH() { minimum<int16_t>(); }
void interpPCEQB() { compareEqual<uint8_t>(); }
// The 64-bit sum cannot wrap, so 0xffffffff + 1 clamps to 0xffffffff. The unsigned subtractions
// clamp at 0 in the same way.
void interpPADDUW() { addSat<uint32_t>(); }
void interpPSUBUW() { subSat<uint32_t>(); }
void interpPEXTUW() { rearrange<uint32_t>({2, 6, 3, 7}); }
void interpPADDUH() { addSat<uint16_t>(); }
void interpPSUBUH() { subSat<uint16_t>(); }
void interpPEXTUH() { rearrange<uint16_t>({4, 12, 5, 13, 6, 14, 7, 15}); }
void interpPADDUB() { addSat<uint8_t>(); }
void interpPSUBUB() { subSat<uint8_t>(); }
void interpPEXTUB() { rearrange<uint8_t>({8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31}); }

void interpQFSRV()
{
    // rt is the low half and rs the high half of a 32-byte value shifted right by sa bytes.
    // sa holds 0-15 by construction; the mask keeps a stray value inside the buffer.
    uint8_t bytes[32];
    const Gpr128 s = regRs(), t = regRt();
    std::memcpy(bytes, &t, 16);
    std::memcpy(bytes + 16, &s, 16);
    Gpr128 d;
    // With sa = 4, rd gets bytes 4 to 15 of rt followed by bytes 0 to 3 of rs; with sa = 0 it is a
    // copy of rt.
    std::memcpy(&d, bytes + (cpuRegs.sa & 15), 16);
    writeRd(d);
}

// ---- MMI2 table ----

void interpPMADDW()
{
    wordMultiply([](uint64_t acc, uint32_t a, uint32_t b) { return acc + signedProduct(a, b); });
}

void interpPSLLVW() { variableShift([](uint32_t x, uint32_t n) { return x << n; }); }
void interpPSRLVW() { variableShift([](uint32_t x, uint32_t n) { return x >> n; }); }

void interpPMSUBW()
{
    wordMultiply([](uint64_t acc, uint32_t a, uint32_t b) { return acc - signedProduct(a, b); });
}

void interpPMFHI() { writeRd(cpuRegs.HI); }
void interpPMFLO() { writeRd(cpuRegs.LO); }
// Pairs the low half of rt with the high half of rs, unlike PEXTLH, which takes both low halves.
void interpPINTH() { rearrange<uint16_t>({0, 12, 1, 13, 2, 14, 3, 15}); }

void interpPMULTW()
{
    wordMultiply([](uint64_t, uint32_t a, uint32_t b) { return signedProduct(a, b); });
}

void interpPDIVW()
{
    const Gpr128 s = regRs(), t = regRt();
    for (int k = 0; k < 2; ++k) {
        // Divides words 0 and 2 and puts the results in HI and LO; rd is not written.
        const Quotient q = divideSigned(s.SL[2 * k], t.SL[2 * k]);
        cpuRegs.LO.SD[k] = signExtend32(q.lo);
        cpuRegs.HI.SD[k] = signExtend32(q.hi);
    }
}

void interpPCPYLD()
{
    const Gpr128 s = regRs(), t = regRt();
    Gpr128 d;
    d.UD[0] = t.UD[0];
    d.UD[1] = s.UD[0];
    writeRd(d);
}

void interpPMADDH() { halfMultiply([](uint32_t w, uint32_t p) { return w + p; }); }
void interpPHMADH() { horizontalMultiply(false); }
void interpPAND() { laneWise<uint64_t>([](uint64_t a, uint64_t b) { return a & b; }); }
void interpPXOR() { laneWise<uint64_t>([](uint64_t a, uint64_t b) { return a ^ b; }); }
void interpPMSUBH() { halfMultiply([](uint32_t w, uint32_t p) { return w - p; }); }
void interpPHMSBH() { horizontalMultiply(true); }
// Swaps halfwords 0 and 2 within each doubleword of rt; no selector reaches 8, so rs has no
// effect.
void interpPEXEH() { rearrange<uint16_t>({2, 1, 0, 3, 6, 5, 4, 7}); }
void interpPREVH() { rearrange<uint16_t>({3, 2, 1, 0, 7, 6, 5, 4}); }
void interpPMULTH() { halfMultiply([](uint32_t, uint32_t p) { return p; }); }

void interpPDIVBW()
{
    const Gpr128 s = regRs(), t = regRt();
    // One divisor, the signed low halfword of rt, serves all four words of rs. Quotients and
    // remainders fill whole HI and LO words, so no extension is needed.
    const int32_t divisor = t.SS[0];
    for (int i = 0; i < 4; ++i) {
        const Quotient q = divideSigned(s.SL[i], divisor);
        cpuRegs.LO.UL[i] = q.lo;
        cpuRegs.HI.UL[i] = q.hi;
    }
}

void interpPEXEW() { rearrange<uint32_t>({2, 1, 0, 3}); }
// Moves words 1, 2 and 0 of rt into words 0, 1 and 2; word 3 stays in place.
void interpPROT3W() { rearrange<uint32_t>({1, 2, 0, 3}); }

// ---- MMI3 table ----

void interpPMADDUW()
{
    wordMultiply([](uint64_t acc, uint32_t a, uint32_t b) { return acc + unsignedProduct(a, b); });
}

void interpPSRAVW()
{
    variableShift([](uint32_t x, uint32_t n) { return uint32_t(int32_t(x) >> n); });
}

void interpPMTHI() { cpuRegs.HI = regRs(); }
void interpPMTLO() { cpuRegs.LO = regRs(); }
void interpPINTEH() { rearrange<uint16_t>({0, 8, 2, 10, 4, 12, 6, 14}); }

void interpPMULTUW()
{
    wordMultiply([](uint64_t, uint32_t a, uint32_t b) { return unsignedProduct(a, b); });
}

void interpPDIVUW()
{
    const Gpr128 s = regRs(), t = regRt();
    for (int k = 0; k < 2; ++k) {
        const uint32_t a = s.UL[2 * k];
        const uint32_t b = t.UL[2 * k];
        // A zero divisor gives a quotient of all ones and the dividend as remainder, with no sign
        // case as in divideSigned.
        if (b == 0) {
            cpuRegs.LO.SD[k] = -1;
            cpuRegs.HI.SD[k] = signExtend32(a);
        } else {
            // Divided as unsigned but stored sign-extended: 0xfffffffe by 1 leaves
            // 0xfffffffffffffffe in LO.
            cpuRegs.LO.SD[k] = signExtend32(a / b);
            cpuRegs.HI.SD[k] = signExtend32(a % b);
        }
    }
}

void interpPCPYUD()
{
    const Gpr128 s = regRs(), t = regRt();
    Gpr128 d;
    // Here rs supplies the low doubleword and rt the high one, the opposite of PCPYLD.
    d.UD[0] = s.UD[1];
    d.UD[1] = t.UD[1];
    writeRd(d);
}

void interpPOR() { laneWise<uint64_t>([](uint64_t a, uint64_t b) { return a | b; }); }
void interpPNOR() { laneWise<uint64_t>([](uint64_t a, uint64_t b) { return ~(a | b); }); }
void interpPEXCH() { rearrange<uint16_t>({0, 2, 1, 3, 4, 6, 5, 7}); }
// Copies halfword 0 of rt over the low doubleword and halfword 4 over the high one.
void interpPCPYH() { rearrange<uint16_t>({0, 0, 0, 0, 4, 4, 4, 4}); }
void interpPEXCW() { rearrange<uint32_t>({0, 2, 1, 3}); }
