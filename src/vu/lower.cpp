#include "vu/lower.h"

#include <bit>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "foundation/blockcopy.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "vu/pipeline.h"
#include "vu/vuflags.h"

namespace {

inline uint32_t fieldFt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t fieldFs(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t fieldIt(uint32_t w) { return (w >> 16) & 15; }
inline uint32_t fieldIs(uint32_t w) { return (w >> 11) & 15; }
inline uint32_t fieldId(uint32_t w) { return (w >> 6) & 15; }
inline int fieldFsf(uint32_t w) { return int((w >> 21) & 3); }
inline int fieldFtf(uint32_t w) { return int((w >> 23) & 3); }
// Component c (x = 0 .. w = 3) is in the destination mask: x is bit 24, w bit 21.
inline bool inMask(uint32_t w, int c) { return ((w >> (24 - c)) & 1) != 0; }
inline int32_t imm5(uint32_t w) { return int32_t(w << 21) >> 27; }
inline int32_t imm11(uint32_t w) { return int32_t(w << 21) >> 21; }
inline uint32_t imm12(uint32_t w) { return ((w >> 10) & 0x800) | (w & 0x7ff); }
inline uint32_t imm15(uint32_t w) { return ((w >> 10) & 0x7800) | (w & 0x7ff); }
inline uint32_t imm24(uint32_t w) { return w & 0xffffff; }

// VI00-VI15 hold 16 bits in the low half of their slot; VI00 stays 0.
inline uint32_t vi(const VuUnitState& u, uint32_t n) { return u.vi[n].u & 0xffff; }
inline void setVi(VuUnitState& u, uint32_t n, uint32_t value)
{
    if (n != 0)
        u.vi[n].u = (u.vi[n].u & 0xffff0000) | (value & 0xffff);
}

// Data and micro memory have the same size on each unit: 4 KB on VU0, 16 KB on VU1.
inline uint32_t memMask(const VuUnitState& u) { return u.maxMicroAddr | 3; }

// Quadword index i of data memory, wrapped inside the unit's memory; never VU0's window
// onto VU1's registers.
inline uint8_t* quad(VuUnitState& u, uint32_t index) { return u.dataMem + ((index * 16) & memMask(u)); }
inline uint32_t memWord(const uint8_t* q, int c)
{
    uint32_t v;
    std::memcpy(&v, q + 4 * c, 4);
    return v;
}
inline void setMemWord(uint8_t* q, int c, uint32_t v) { std::memcpy(q + 4 * c, &v, 4); }

inline float sanitized(uint32_t bits) { return vuSanitizeFloat(bits); }
inline uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }
// The SSE2 square root: no library call, the same bits on every host.
inline double sqrtSse(double x) { return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x))); }
inline float toSingle(double x) { return float(x); }

constexpr uint32_t kSign = 0x80000000;
constexpr uint32_t kMaxFinite = 0x7f7fffff;
constexpr uint32_t kStatusInvalid = 0x10; // 0/0, or the root of a negative
constexpr uint32_t kStatusDivZero = 0x20;

// The previous invalid and divide bits move into their sticky bits 10 and 11 and clear.
void divStatusStart(VuUnitState& u)
{
    uint32_t old = u.statusFlag;
    u.statusFlag = (((old & ~0xfu) << 6) | old) & 0xfcf;
}

// DIV and RSQRT: both operands sanitised, the sign of the special results from the raw
// patterns, and the status word started.
struct DivOperands {
    float s, t;
    uint32_t sign;
};

DivOperands divOperands(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    uint32_t rawS = u.vf[fieldFs(w)].u[fieldFsf(w)], rawT = u.vf[fieldFt(w)].u[fieldFtf(w)];
    divStatusStart(u);
    return {sanitized(rawS), sanitized(rawT), (rawS ^ rawT) & kSign};
}

inline void setQ(VuUnitState& u, uint32_t bits) { u.q.u = bits; }
inline void setQResult(VuUnitState& u, double v) { setQ(u, bitsOf(vuSanitizeFloat(bitsOf(toSingle(v))))); }

// --- Loads and stores ------------------------------------------------------------------

void loadVf(VuUnitState& u, uint32_t index)
{
    uint32_t w = u.instrWord;
    uint32_t ft = fieldFt(w);
    if (ft == 0)
        return;
    const uint8_t* q = quad(u, index);
    for (int c = 0; c < 4; ++c) {
        if (inMask(w, c))
            u.vf[ft].u[c] = memWord(q, c);
    }
}

void storeVf(VuUnitState& u, uint32_t index)
{
    uint32_t w = u.instrWord;
    uint8_t* q = quad(u, index);
    const VuVector& s = u.vf[fieldFs(w)];
    for (int c = 0; c < 4; ++c) {
        if (inMask(w, c))
            setMemWord(q, c, s.u[c]);
    }
}

// The last selected component in x, y, z, w order wins.
void loadVi(VuUnitState& u, uint32_t index)
{
    uint32_t w = u.instrWord;
    const uint8_t* q = quad(u, index);
    for (int c = 0; c < 4; ++c) {
        if (inMask(w, c))
            setVi(u, fieldIt(w), memWord(q, c));
    }
}

void storeVi(VuUnitState& u, uint32_t index)
{
    uint32_t w = u.instrWord;
    uint8_t* q = quad(u, index);
    uint32_t v = vi(u, fieldIt(w));
    for (int c = 0; c < 4; ++c) {
        if (inMask(w, c))
            setMemWord(q, c, v);
    }
}

// VF[ft].c = value for the dest components; VF00 never changes.
void broadcastToFt(VuUnitState& u, uint32_t value)
{
    uint32_t w = u.instrWord;
    uint32_t ft = fieldFt(w);
    if (ft == 0)
        return;
    for (int c = 0; c < 4; ++c) {
        if (inMask(w, c))
            u.vf[ft].u[c] = value;
    }
}

// --- Branches --------------------------------------------------------------------------

// TPC already names the delay slot.
inline uint32_t tpc(const VuUnitState& u) { return u.vi[kVuRegTpc].u; }

inline void takeBranch(VuUnitState& u, uint32_t target)
{
    u.branchCountdown = 2;
    u.branchTarget = target;
}

inline uint32_t relativeTarget(const VuUnitState& u)
{
    return (tpc(u) + uint32_t(imm11(u.instrWord) * 8)) & memMask(u);
}

inline void branchIf(VuUnitState& u, bool taken)
{
    if (taken)
        takeBranch(u, relativeTarget(u));
}

inline int16_t viSigned(const VuUnitState& u, uint32_t n) { return int16_t(vi(u, n)); }
inline uint32_t linkValue(const VuUnitState& u) { return (tpc(u) + 8) / 8; }

// --- R ---------------------------------------------------------------------------------

// A float between 1 and 2: sign 0, exponent 0x7F, 23 random mantissa bits.
inline uint32_t asR(uint32_t bits) { return (bits & 0x7fffff) | 0x3f800000; }

// --- EFU -------------------------------------------------------------------------------

inline double efuComp(const VuUnitState& u, int c) { return double(sanitized(u.vf[fieldFs(u.instrWord)].u[c])); }
inline double efuFsf(const VuUnitState& u) { return efuComp(u, fieldFsf(u.instrWord)); }
inline double squares(const VuUnitState& u)
{
    double x = efuComp(u, 0), y = efuComp(u, 1), z = efuComp(u, 2);
    return x * x + y * y + z * z;
}
inline void setP(VuUnitState& u, double v) { u.p.u = bitsOf(toSingle(v)); }
inline double reciprocalOrZero(double v) { return v == 0 ? 0.0 : 1.0 / v; }
// The length starts from the sum rounded to single.
inline double length(const VuUnitState& u) { return sqrtSse(double(toSingle(squares(u)))); }

inline uint32_t vifWord(const VuUnitState& u, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(u.vifRegBlock) + offset, 4);
    return v;
}
constexpr uint32_t kVifItop = 0xd0;
constexpr uint32_t kVifTop = 0xe0;

} // namespace

// --- Divider ---------------------------------------------------------------------------

void vuDIV(VuUnitState& u)
{
    DivOperands op = divOperands(u);
    if (op.t == 0) {
        u.statusFlag |= op.s == 0 ? kStatusInvalid : kStatusDivZero;
        setQ(u, op.sign | kMaxFinite);
        return;
    }
    setQResult(u, double(op.s) / double(op.t));
}

void vuSQRT(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    float t = sanitized(u.vf[fieldFt(w)].u[fieldFtf(w)]);
    divStatusStart(u);
    if (t < 0)
        u.statusFlag |= kStatusInvalid;
    setQResult(u, sqrtSse(std::fabs(double(t))));
}

void vuRSQRT(VuUnitState& u)
{
    DivOperands op = divOperands(u);
    if (op.t == 0) {
        u.statusFlag |= kStatusDivZero;
        if (op.s == 0) {
            u.statusFlag |= kStatusInvalid;
            setQ(u, op.sign);
        } else {
            setQ(u, op.sign | kMaxFinite);
        }
        return;
    }
    if (op.t < 0)
        u.statusFlag |= kStatusInvalid;
    float root = toSingle(sqrtSse(std::fabs(double(op.t))));
    setQResult(u, double(op.s) / double(root));
}

// The pipeline model does the waiting.
void vuWAITQ(VuUnitState&) {}
void vuWAITP(VuUnitState&) {}

// --- Integer ---------------------------------------------------------------------------

void vuIADD(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    setVi(u, fieldId(w), vi(u, fieldIs(w)) + vi(u, fieldIt(w)));
}

void vuISUB(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    setVi(u, fieldId(w), vi(u, fieldIs(w)) - vi(u, fieldIt(w)));
}

void vuIAND(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    setVi(u, fieldId(w), vi(u, fieldIs(w)) & vi(u, fieldIt(w)));
}

void vuIOR(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    setVi(u, fieldId(w), vi(u, fieldIs(w)) | vi(u, fieldIt(w)));
}

void vuIADDI(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    setVi(u, fieldIt(w), vi(u, fieldIs(w)) + uint32_t(imm5(w)));
}

void vuIADDIU(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    setVi(u, fieldIt(w), vi(u, fieldIs(w)) + imm15(w));
}

void vuISUBIU(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    setVi(u, fieldIt(w), vi(u, fieldIs(w)) - imm15(w));
}

void vuILW(VuUnitState& u) { loadVi(u, vi(u, fieldIs(u.instrWord)) + uint32_t(imm11(u.instrWord))); }
void vuILWR(VuUnitState& u) { loadVi(u, vi(u, fieldIs(u.instrWord))); }
void vuISW(VuUnitState& u) { storeVi(u, vi(u, fieldIs(u.instrWord)) + uint32_t(imm11(u.instrWord))); }
void vuISWR(VuUnitState& u) { storeVi(u, vi(u, fieldIs(u.instrWord))); }

void vuXTOP(VuUnitState& u) { setVi(u, fieldIt(u.instrWord), vifWord(u, kVifTop)); }
void vuXITOP(VuUnitState& u) { setVi(u, fieldIt(u.instrWord), vifWord(u, kVifItop)); }

// --- Moves -----------------------------------------------------------------------------

void vuMOVE(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    uint32_t ft = fieldFt(w);
    if (ft == 0)
        return;
    const VuVector& s = u.vf[fieldFs(w)];
    for (int c = 0; c < 4; ++c) {
        if (inMask(w, c))
            u.vf[ft].u[c] = s.u[c];
    }
}

// x = fs.y, y = fs.z, z = fs.w, w = fs.x, all read first so that ft = fs rotates in place.
void vuMR32(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    uint32_t ft = fieldFt(w);
    if (ft == 0)
        return;
    VuVector s = u.vf[fieldFs(w)];
    for (int c = 0; c < 4; ++c) {
        if (inMask(w, c))
            u.vf[ft].u[c] = s.u[(c + 1) & 3];
    }
}

void vuMFIR(VuUnitState& u) { broadcastToFt(u, uint32_t(int32_t(int16_t(vi(u, fieldIs(u.instrWord)))))); }

void vuMTIR(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    setVi(u, fieldIt(w), u.vf[fieldFs(w)].u[fieldFsf(w)]);
}

void vuMFP(VuUnitState& u) { broadcastToFt(u, u.vi[kVuRegP].u); }

// --- Loads and stores ------------------------------------------------------------------

void vuLQ(VuUnitState& u) { loadVf(u, vi(u, fieldIs(u.instrWord)) + uint32_t(imm11(u.instrWord))); }
void vuSQ(VuUnitState& u) { storeVf(u, vi(u, fieldIt(u.instrWord)) + uint32_t(imm11(u.instrWord))); }

// Post-increment, also when nothing is loaded (ft = 0).
void vuLQI(VuUnitState& u)
{
    uint32_t is = fieldIs(u.instrWord);
    loadVf(u, vi(u, is));
    setVi(u, is, vi(u, is) + 1);
}

void vuSQI(VuUnitState& u)
{
    uint32_t it = fieldIt(u.instrWord);
    storeVf(u, vi(u, it));
    setVi(u, it, vi(u, it) + 1);
}

// Pre-decrement: the access uses the new value.
void vuLQD(VuUnitState& u)
{
    uint32_t is = fieldIs(u.instrWord);
    setVi(u, is, vi(u, is) - 1);
    loadVf(u, vi(u, is));
}

void vuSQD(VuUnitState& u)
{
    uint32_t it = fieldIt(u.instrWord);
    setVi(u, it, vi(u, it) - 1);
    storeVf(u, vi(u, it));
}

// --- R ---------------------------------------------------------------------------------

void vuRINIT(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    u.vi[kVuRegR].u = asR(u.vf[fieldFs(w)].u[fieldFsf(w)]);
}

void vuRXOR(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    u.vi[kVuRegR].u = asR(u.vf[fieldFs(w)].u[fieldFsf(w)] ^ u.vi[kVuRegR].u);
}

void vuRGET(VuUnitState& u) { broadcastToFt(u, u.vi[kVuRegR].u); }

// One step of the generator: bits 22 and 4 of the old value feed bit 0. Without a
// destination R does not advance.
void vuRNEXT(VuUnitState& u)
{
    if (fieldFt(u.instrWord) == 0)
        return;
    uint32_t r = u.vi[kVuRegR].u;
    u.vi[kVuRegR].u = asR((r << 1) ^ ((r >> 22) & 1) ^ ((r >> 4) & 1));
    broadcastToFt(u, u.vi[kVuRegR].u);
}

// --- Flags -----------------------------------------------------------------------------
// These read the visible VI[16-18], not the flag words the next instructions build.

void vuFSAND(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    setVi(u, fieldIt(w), imm12(w) & u.vi[kVuRegStatus].u & 0xfff);
}

void vuFSEQ(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    setVi(u, fieldIt(w), (u.vi[kVuRegStatus].u & 0xfff) == imm12(w) ? 1 : 0);
}

void vuFSOR(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    setVi(u, fieldIt(w), (imm12(w) | u.vi[kVuRegStatus].u) & 0xfff);
}

// Only the sticky bits are set; VI[16] follows through the pipeline.
void vuFSSET(VuUnitState& u) { u.statusFlag = (imm12(u.instrWord) & 0xfc0) | (u.vi[kVuRegStatus].u & 0x3f); }

void vuFMAND(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    setVi(u, fieldIt(w), vi(u, fieldIs(w)) & u.vi[kVuRegMac].u);
}

void vuFMEQ(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    setVi(u, fieldIt(w), u.vi[kVuRegMac].u == vi(u, fieldIs(w)) ? 1 : 0);
}

void vuFMOR(VuUnitState& u)
{
    uint32_t w = u.instrWord;
    setVi(u, fieldIt(w), vi(u, fieldIs(w)) | u.vi[kVuRegMac].u);
}

void vuFCAND(VuUnitState& u) { setVi(u, 1, (imm24(u.instrWord) & u.vi[kVuRegClip].u) != 0 ? 1 : 0); }
void vuFCEQ(VuUnitState& u) { setVi(u, 1, (u.vi[kVuRegClip].u & 0xffffff) == imm24(u.instrWord) ? 1 : 0); }

void vuFCOR(VuUnitState& u)
{
    setVi(u, 1, ((imm24(u.instrWord) | u.vi[kVuRegClip].u) & 0xffffff) == 0xffffff ? 1 : 0);
}

void vuFCSET(VuUnitState& u)
{
    u.clipFlag = imm24(u.instrWord);
    u.vi[kVuRegClip].u = u.clipFlag;
}

void vuFCGET(VuUnitState& u) { setVi(u, fieldIt(u.instrWord), u.vi[kVuRegClip].u & 0xfff); }

// --- Branches --------------------------------------------------------------------------

void vuB(VuUnitState& u) { takeBranch(u, relativeTarget(u)); }

void vuBAL(VuUnitState& u)
{
    setVi(u, fieldIt(u.instrWord), linkValue(u));
    takeBranch(u, relativeTarget(u));
}

// Register targets are not reduced here: the stepper handles one beyond micro memory.
void vuJR(VuUnitState& u) { takeBranch(u, vi(u, fieldIs(u.instrWord)) * 8); }

void vuJALR(VuUnitState& u)
{
    uint32_t target = vi(u, fieldIs(u.instrWord)) * 8;
    setVi(u, fieldIt(u.instrWord), linkValue(u));
    takeBranch(u, target);
}

void vuIBEQ(VuUnitState& u) { branchIf(u, vi(u, fieldIt(u.instrWord)) == vi(u, fieldIs(u.instrWord))); }
void vuIBNE(VuUnitState& u) { branchIf(u, vi(u, fieldIt(u.instrWord)) != vi(u, fieldIs(u.instrWord))); }
void vuIBLTZ(VuUnitState& u) { branchIf(u, viSigned(u, fieldIs(u.instrWord)) < 0); }
void vuIBGTZ(VuUnitState& u) { branchIf(u, viSigned(u, fieldIs(u.instrWord)) > 0); }
void vuIBLEZ(VuUnitState& u) { branchIf(u, viSigned(u, fieldIs(u.instrWord)) <= 0); }
void vuIBEZ(VuUnitState& u) { branchIf(u, viSigned(u, fieldIs(u.instrWord)) >= 0); }

// --- EFU -------------------------------------------------------------------------------
// Plain arithmetic in double with one rounding to single; the transcendental functions come
// from the host library. P is not sanitised.

void vuESADD(VuUnitState& u) { setP(u, squares(u)); }
void vuERSADD(VuUnitState& u) { setP(u, reciprocalOrZero(squares(u))); }
void vuELENG(VuUnitState& u) { setP(u, length(u)); }
void vuERLENG(VuUnitState& u) { setP(u, reciprocalOrZero(length(u))); }

void vuESUM(VuUnitState& u) { setP(u, efuComp(u, 0) + efuComp(u, 1) + efuComp(u, 2) + efuComp(u, 3)); }

void vuEATANxy(VuUnitState& u)
{
    double x = efuComp(u, 0);
    setP(u, x == 0 ? 0.0 : std::atan2(efuComp(u, 1), x));
}

void vuEATANxz(VuUnitState& u)
{
    double x = efuComp(u, 0);
    setP(u, x == 0 ? 0.0 : std::atan2(efuComp(u, 2), x));
}

void vuERCPR(VuUnitState& u) { setP(u, reciprocalOrZero(efuFsf(u))); }

// A negative input is stored as it came.
void vuESQRT(VuUnitState& u)
{
    double v = efuFsf(u);
    setP(u, v < 0 ? v : sqrtSse(v));
}

void vuERSQRT(VuUnitState& u)
{
    double v = efuFsf(u);
    setP(u, v < 0 ? v : reciprocalOrZero(sqrtSse(v)));
}

void vuESIN(VuUnitState& u) { setP(u, std::sin(efuFsf(u))); }
void vuEATAN(VuUnitState& u) { setP(u, std::atan(efuFsf(u))); }
void vuEEXP(VuUnitState& u) { setP(u, std::exp(-efuFsf(u))); }

// --- GS --------------------------------------------------------------------------------

// Path 1: everything pending becomes visible first, then the packet at VI[is] goes to the GS.
// Through the GS thread the walk may take no more than what lies below the top of data
// memory, so a packet never runs past it.
void vuXGKICK(VuUnitState& u)
{
    vuFlushAllPipes(u);
    uint32_t start = (vi(u, fieldIs(u.instrWord)) * 16) & 0x3fff;
    if (gsRingThread == nullptr) {
        gsPath1Transfer(u.dataMem, start);
        return;
    }
    vuXgkickTransferMtgs(u.dataMem, start);
}

void vuXgkickTransferMtgs(const uint8_t* memBase, uint32_t address)
{
    const uint32_t start = address & 0x3fff;
    const uint32_t size = prepareGifPacketAlt(0, memBase + start, (0x4000 - start) >> 4);
    mmxCopyBlock(gsRingThread->writePointer(), memBase + start, size * 16);
    gsRingThread->commitWrite();
}
