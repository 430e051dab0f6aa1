#include "vu/upper.h"

#include <bit>

#include "vu/vuflags.h"

namespace {

inline uint32_t fieldFt(const VuUnitState& u) { return (u.instrWord >> 16) & 31; }
inline uint32_t fieldFs(const VuUnitState& u) { return (u.instrWord >> 11) & 31; }
inline uint32_t fieldFd(const VuUnitState& u) { return (u.instrWord >> 6) & 31; }
// Component c (x = 0 .. w = 3) is in the destination mask: x is bit 24, w bit 21.
inline bool inMask(const VuUnitState& u, int c) { return ((u.instrWord >> (24 - c)) & 1) != 0; }

inline double sanitized(uint32_t bits) { return double(vuSanitizeFloat(bits)); }

// Where the second operand of each component comes from.
enum class Src { Vec, X, Y, Z, W, I, Q };
// The FMAC arithmetic and where it writes.
enum class Op { Add, Sub, Mul, Madd, Msub };
enum class Dst { Fd, Acc };

// A broadcast, I or Q operand, read once before anything is written.
template <Src S>
inline uint32_t fixedOperand(const VuUnitState& u)
{
    if constexpr (S == Src::I)
        return u.vi[kVuRegI].u;
    else if constexpr (S == Src::Q)
        return u.vi[kVuRegQ].u;
    else if constexpr (S == Src::Vec)
        return 0;
    else
        return u.vf[fieldFt(u)].u[int(S) - int(Src::X)];
}

template <int C>
inline void macUpdate(VuUnitState& u, uint32_t& dst, float r)
{
    dst = vuMacUpdate<3 - C>(u, r);
}

// A product of two singles is exact in double. The barrier keeps the compiler from fusing
// it with the following add into a multiply-add, which would round differently.
inline double exactProduct(double s, double t)
{
    double p = s * t;
    asm("" : "+x"(p));
    return p;
}

// The one rounding to single happens on the final result.
template <Op O>
inline float compute(double a, double s, double t)
{
    if constexpr (O == Op::Add)
        return float(s + t);
    else if constexpr (O == Op::Sub)
        return float(s - t);
    else if constexpr (O == Op::Mul)
        return float(s * t);
    else if constexpr (O == Op::Madd)
        return float(a + exactProduct(s, t));
    else
        return float(a - exactProduct(s, t));
}

template <Op O, Src S, int C>
inline void fmacComponent(VuUnitState& u, VuVector& dst, uint32_t fs, uint32_t ft, double fixedT)
{
    if (!inMask(u, C)) {
        vuMacClear<3 - C>(u);
        return;
    }
    double t = S == Src::Vec ? sanitized(u.vf[ft].u[C]) : fixedT;
    double a = O == Op::Madd || O == Op::Msub ? sanitized(u.acc.u[C]) : 0.0;
    macUpdate<C>(u, dst.u[C], compute<O>(a, sanitized(u.vf[fs].u[C]), t));
}

template <Op O, Src S, Dst D>
void fmac(VuUnitState& u)
{
    VuVector scratch;
    uint32_t fd = fieldFd(u);
    VuVector& dst = D == Dst::Acc ? u.acc : fd == 0 ? scratch : u.vf[fd];
    uint32_t fs = fieldFs(u), ft = fieldFt(u);
    double fixedT = S == Src::Vec ? 0.0 : sanitized(fixedOperand<S>(u));
    fmacComponent<O, S, 0>(u, dst, fs, ft, fixedT);
    fmacComponent<O, S, 1>(u, dst, fs, ft, fixedT);
    fmacComponent<O, S, 2>(u, dst, fs, ft, fixedT);
    fmacComponent<O, S, 3>(u, dst, fs, ft, fixedT);
    vuStatusUpdate(u);
}

// MAX and MINI order the raw patterns as sign-magnitude numbers: +0 is above -0, and
// infinities and NaN patterns take part by their bits.
inline uint32_t maxBits(uint32_t a, uint32_t b)
{
    uint32_t ma = a & 0x7fffffff, mb = b & 0x7fffffff;
    if ((a & 0x80000000) != 0) {
        if ((b & 0x80000000) == 0)
            return b;
        return ma <= mb ? a : b;
    }
    if ((b & 0x80000000) != 0)
        return a;
    return ma > mb ? a : b;
}

inline uint32_t miniBits(uint32_t a, uint32_t b)
{
    uint32_t ma = a & 0x7fffffff, mb = b & 0x7fffffff;
    if ((a & 0x80000000) != 0) {
        if ((b & 0x80000000) == 0)
            return a;
        return ma >= mb ? a : b;
    }
    if ((b & 0x80000000) != 0)
        return b;
    return ma < mb ? a : b;
}

template <bool Max, Src S>
void minMax(VuUnitState& u)
{
    uint32_t fd = fieldFd(u);
    if (fd == 0)
        return;
    uint32_t fs = fieldFs(u), ft = fieldFt(u);
    uint32_t fixedT = fixedOperand<S>(u);
    for (int c = 0; c < 4; ++c) {
        if (!inMask(u, c))
            continue;
        uint32_t a = u.vf[fs].u[c];
        uint32_t b = S == Src::Vec ? u.vf[ft].u[c] : fixedT;
        u.vf[fd].u[c] = Max ? maxBits(a, b) : miniBits(a, b);
    }
}

// ABS, FTOI and ITOF: VF[ft].c = f(VF[fs].c) for the masked components; VF00 never changes.
template <typename F>
void convertToFt(VuUnitState& u, F f)
{
    uint32_t ft = fieldFt(u);
    if (ft == 0)
        return;
    uint32_t fs = fieldFs(u);
    for (int c = 0; c < 4; ++c) {
        if (inMask(u, c))
            u.vf[ft].u[c] = f(u.vf[fs].u[c]);
    }
}

// FTOI: scale exactly, truncate toward zero; out of range is 0x80000000 for both signs.
template <int Bits>
void ftoi(VuUnitState& u)
{
    convertToFt(u, [](uint32_t bits) {
        double v = sanitized(bits) * double(1u << Bits);
        bool fits = v > -2147483649.0 && v < 2147483648.0;
        return fits ? uint32_t(int32_t(v)) : 0x80000000u;
    });
}

template <int Bits>
void itof(VuUnitState& u)
{
    convertToFt(u, [](uint32_t bits) {
        return std::bit_cast<uint32_t>(float(double(int32_t(bits)) * (1.0 / double(1u << Bits))));
    });
}

} // namespace

#define VU_FMAC_ROUTINES(n, op, dst)                                          \
    void vu##n(VuUnitState& u) { fmac<Op::op, Src::Vec, Dst::dst>(u); }     \
    void vu##n##i(VuUnitState& u) { fmac<Op::op, Src::I, Dst::dst>(u); }    \
    void vu##n##q(VuUnitState& u) { fmac<Op::op, Src::Q, Dst::dst>(u); }    \
    void vu##n##x(VuUnitState& u) { fmac<Op::op, Src::X, Dst::dst>(u); }    \
    void vu##n##y(VuUnitState& u) { fmac<Op::op, Src::Y, Dst::dst>(u); }    \
    void vu##n##z(VuUnitState& u) { fmac<Op::op, Src::Z, Dst::dst>(u); }    \
    void vu##n##w(VuUnitState& u) { fmac<Op::op, Src::W, Dst::dst>(u); }

VU_FMAC_ROUTINES(ADD, Add, Fd)
VU_FMAC_ROUTINES(ADDA, Add, Acc)
VU_FMAC_ROUTINES(SUB, Sub, Fd)
VU_FMAC_ROUTINES(SUBA, Sub, Acc)
VU_FMAC_ROUTINES(MUL, Mul, Fd)
VU_FMAC_ROUTINES(MULA, Mul, Acc)
VU_FMAC_ROUTINES(MADD, Madd, Fd)
VU_FMAC_ROUTINES(MADDA, Madd, Acc)
VU_FMAC_ROUTINES(MSUB, Msub, Fd)
VU_FMAC_ROUTINES(MSUBA, Msub, Acc)
#undef VU_FMAC_ROUTINES

#define VU_MINMAX_ROUTINES(n, isMax)                                     \
    void vu##n(VuUnitState& u) { minMax<isMax, Src::Vec>(u); }         \
    void vu##n##i(VuUnitState& u) { minMax<isMax, Src::I>(u); }        \
    void vu##n##x(VuUnitState& u) { minMax<isMax, Src::X>(u); }        \
    void vu##n##y(VuUnitState& u) { minMax<isMax, Src::Y>(u); }        \
    void vu##n##z(VuUnitState& u) { minMax<isMax, Src::Z>(u); }        \
    void vu##n##w(VuUnitState& u) { minMax<isMax, Src::W>(u); }

VU_MINMAX_ROUTINES(MAX, true)
VU_MINMAX_ROUTINES(MINI, false)
#undef VU_MINMAX_ROUTINES

// ACC.xyz = fs.yzx * ft.zxy; ACC.w and the w flags stay.
void vuOPMULA(VuUnitState& u)
{
    const VuVector& s = u.vf[fieldFs(u)];
    const VuVector& t = u.vf[fieldFt(u)];
    macUpdate<0>(u, u.acc.u[0], float(sanitized(s.u[1]) * sanitized(t.u[2])));
    macUpdate<1>(u, u.acc.u[1], float(sanitized(s.u[2]) * sanitized(t.u[0])));
    macUpdate<2>(u, u.acc.u[2], float(sanitized(s.u[0]) * sanitized(t.u[1])));
    vuStatusUpdate(u);
}

// fd.xyz = ACC.xyz - fs.yzx * ft.zxy, all six sources read before fd is written.
void vuOPMSUB(VuUnitState& u)
{
    VuVector scratch;
    uint32_t fd = fieldFd(u);
    VuVector& dst = fd == 0 ? scratch : u.vf[fd];
    const VuVector& s = u.vf[fieldFs(u)];
    const VuVector& t = u.vf[fieldFt(u)];
    double sx = sanitized(s.u[0]), sy = sanitized(s.u[1]), sz = sanitized(s.u[2]);
    double tx = sanitized(t.u[0]), ty = sanitized(t.u[1]), tz = sanitized(t.u[2]);
    macUpdate<0>(u, dst.u[0], float(sanitized(u.acc.u[0]) - exactProduct(sy, tz)));
    macUpdate<1>(u, dst.u[1], float(sanitized(u.acc.u[1]) - exactProduct(sz, tx)));
    macUpdate<2>(u, dst.u[2], float(sanitized(u.acc.u[2]) - exactProduct(sx, ty)));
    vuStatusUpdate(u);
}

void vuABS(VuUnitState& u)
{
    convertToFt(u, [](uint32_t bits) { return std::bit_cast<uint32_t>(vuSanitizeFloat(bits)) & 0x7fffffffu; });
}

void vuFTOI0(VuUnitState& u) { ftoi<0>(u); }
void vuFTOI4(VuUnitState& u) { ftoi<4>(u); }
void vuFTOI12(VuUnitState& u) { ftoi<12>(u); }
void vuFTOI15(VuUnitState& u) { ftoi<15>(u); }
void vuITOF0(VuUnitState& u) { itof<0>(u); }
void vuITOF4(VuUnitState& u) { itof<4>(u); }
void vuITOF12(VuUnitState& u) { itof<12>(u); }
void vuITOF15(VuUnitState& u) { itof<15>(u); }

// Judges fs.xyz against |ft.w|; the flag keeps the last four judgements, newest in bits 0-5,
// and VI[18] shows it at once.
void vuCLIP(VuUnitState& u)
{
    const VuVector& s = u.vf[fieldFs(u)];
    float w = vuSanitizeFloat(u.vf[fieldFt(u)].u[3] & 0x7fffffff);
    uint32_t clip = u.clipFlag << 6;
    for (int c = 0; c < 3; ++c) {
        float v = vuSanitizeFloat(s.u[c]);
        if (v > w)
            clip |= 1u << (2 * c);
        if (v < -w)
            clip |= 2u << (2 * c);
    }
    u.clipFlag = clip & 0xffffff;
    u.vi[kVuRegClip].u = u.clipFlag;
}

void vuNOP(VuUnitState&) {}
