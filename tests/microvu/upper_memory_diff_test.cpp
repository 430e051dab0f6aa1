// microVU's upper FMAC family, loads and stores, R, the VIF read-backs and XGKICK on the
// VU differential: random straight-line programs of these instructions, with flag readers a
// few pairs after their producers, run from the same state on the micro interpreter and on
// microVU, every compared field equal; and the edge cases as hand-made programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <xmmintrin.h>

#include "gs/gs_fake.h"
#include "microvu/microvu_memory.h"
#include "vu/optable.h"
#include "vu/vuflags.h"
#include "mvu_machine.h"
#include "mvu_vu_diff.h"
#include "supervu/code_run.h"

using namespace vuenc;

namespace {

using vudiff::unit;

// The VIF TOP and ITOP words microVU and the interpreter read back.
uint8_t* vifBlock(int vu)
{
    return reinterpret_cast<uint8_t*>(unit(vu).vifRegBlock);
}

// TOP and ITOP as the random streams of a seed read them.
void setVifTops(int vu, uint32_t seed)
{
    const uint16_t top = uint16_t(seed * 37 & 0x3ff), itop = uint16_t(seed * 91 & (vu ? 0x3ff : 0xff));
    std::memcpy(vifBlock(vu) + 0xe0, &top, 2);
    std::memcpy(vifBlock(vu) + 0xd0, &itop, 2);
}

using mvudiff::joined;
using mvudiff::runOn;

// Both back ends wait until the GS thread has taken their kicks.
void mvuRun(int vu, uint32_t start)
{
    mvudiff::mvuRun(vu, start);
    if (gsRingThread != nullptr)
        gsRingThread->waitIdle();
}
constexpr VuDiffBackend kMvuBackend { "microVU", mvudiff::mvuPrepare, mvuRun };

void interpRun(int vu, uint32_t start)
{
    vudiff::interpRun(vu, start);
    if (gsRingThread != nullptr)
        gsRingThread->waitIdle();
}
constexpr VuDiffBackend kInterp { "interpreter", vudiff::interpPrepare, interpRun };

constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm)
{
    return lo(0x08, imm >> 11, it, is, imm);
}
constexpr VuPair kIdle { kNopUpper, kNopLower };

// ---- the generator

// Bases of the memory instructions: VI1-VI4 hold random 16-bit values; VI5-VI8 are the
// targets of integer loads and flag reads; VI9 is the kick address.
constexpr uint32_t kKickVi = 9;

class Maker {
public:
    // efu: ERCPR of VF1-27, MFP and WAITP join the lower words.
    Maker(int vu, uint32_t seed, bool madds, bool efu = false)
        : vu_(vu)
        , rng_(seed * 40503u + 7u)
        , madds_(madds)
        , efu_(efu)
    {
        prog_.vu = vu;
        prog_.seed = seed;
    }

    VuDiffProgram make()
    {
        startState();
        const int n = 12 + int(pick(40));
        for (int k = 0; k < n; ++k) {
            if (vu_ == 1 && kicks_ < 6 && chance(6))
                kick();
            else
                out().push_back(pair());
        }
        for (int k = 0; k < 6; ++k)
            out().push_back(pair(false));
        out().push_back({ kNopUpper | kE, kNopLower });
        out().push_back(kIdle);
        return prog_;
    }

private:
    uint32_t pick(uint32_t n) { return uint32_t(rng_() % n); }
    bool chance(uint32_t percent) { return pick(100) < percent; }
    std::vector<VuPair>& out() { return prog_.pairs; }

    float value()
    {
        // With MADD and MSUB in the stream: nonzero multiples of 1/8, whose products are
        // exact, so that the interpreter's single rounding and the two here stay an ulp
        // apart rather than drifting through a chain.
        if (madds_) {
            const int k = 1 + int(pick(16));
            return float(chance(50) ? -k : k) / 8.0f;
        }
        return vudiff::randomMagnitude(rng_);
    }

    void startState()
    {
        for (int k = 1; k < 32; ++k)
            for (int l = 0; l < 4; ++l)
                prog_.vf[k].f[l] = value();
        for (int k = 28; k < 32; ++k)
            for (int l = 0; l < 4; ++l)
                prog_.vf[k].u[l] = pick(0x20000) - 0x10000;
        prog_.vf[0].f[3] = 1.0f;
        for (int k = 1; k < 16; ++k)
            prog_.vi[k] = pick(0x10000);
        // VU0 maps quadwords 0x400 and up onto VU1's registers where the interpreter wraps
        // inside its own memory: its register bases stay low.
        if (vu_ == 0)
            for (int k = 1; k <= 4; ++k)
                prog_.vi[k] = 0x80 + pick(0x280);
        vudiff::randomStartTail(prog_, vu_, [this] { return value(); }, [this](uint32_t n) { return pick(n); });
    }

    uint32_t vf() { return pick(28); }
    uint32_t vfDest() { return 1 + pick(27); }
    uint32_t mask() { return 1 + pick(15); }
    uint32_t base() { return pick(5); } // VI0-VI4
    uint32_t imm() { return vu_ == 0 ? uint32_t(int32_t(pick(0x180)) - 0x80) & 0x7ff : pick(0x800); }

    uint32_t upper()
    {
        const uint32_t d = mask(), fd = vfDest(), fs = vf(), ft = vf();
        switch (pick(madds_ ? 30 : 24)) {
        case 0:
            return up(0x28, d, ft, fs, fd); // ADD
        case 1:
            return up(0x2c, d, ft, fs, fd); // SUB
        case 2:
            return up(0x2a, d, ft, fs, fd); // MUL
        case 3:
            return up(0x2b, d, ft, fs, fd); // MAX
        case 4:
            return up(0x2f, d, ft, fs, fd); // MINI
        case 5:
            return up(pick(4), d, ft, fs, fd); // ADDbc
        case 6:
            return up(0x04 + pick(4), d, ft, fs, fd); // SUBbc
        case 7:
            return up(0x18 + pick(4), d, ft, fs, fd); // MULbc
        case 8:
            return up(0x10 + pick(8), d, ft, fs, fd); // MAXbc MINIbc
        case 9:
            return up(0x1c + pick(4), d, 0, fs, fd); // MULq MAXi MULi MINIi
        case 10:
            return up(pick(2) ? 0x20 : 0x24, d, 0, fs, fd); // ADDq SUBq
        case 11:
            return up(pick(2) ? 0x22 : 0x26, d, 0, fs, fd); // ADDi SUBi
        case 12:
            return upx(pick(4), pick(2), d, ft, fs); // ADDAbc SUBAbc
        case 13:
            return upx(pick(4), 0x06, d, ft, fs); // MULAbc
        case 14:
            return upx(pick(3) == 0 ? 0 : 2, 0x07 + pick(3), d, 0, fs); // MULAq ADDAq SUBAq, MULAi...
        case 15:
            return pick(3) == 0 ? upx(2, 0x0a, d, ft, fs)
                                : upx(0, 0x0a + pick(2), d, ft, fs); // MULA ADDA SUBA
        case 16:
            return upx(2, 0x0b, 0xe, ft, fs); // OPMULA
        case 17:
            return upx(1, 0x07, d, fd, fs); // ABS
        case 18:
            return upx(3, 0x07, 0xe, ft, fs); // CLIP
        case 19:
            return upx(pick(4), 0x05, d, 28 + pick(4), fs); // FTOI
        case 20:
            return upx(pick(4), 0x04, d, fd, 28 + pick(4)); // ITOF
        case 21:
            return up(0x28, d, ft, fs, fd);
        case 22:
            return kNopUpper;
        case 23:
            return upx(3, 0x07, 0xe, ft, fs); // CLIP
        // MADD, MSUB and their forms.
        case 24:
            return up(pick(2) ? 0x29 : 0x2d, d, ft, fs, fd); // MADD MSUB
        case 25:
            return up(0x08 + pick(8), d, ft, fs, fd); // MADDbc MSUBbc
        case 26:
            return up(0x21 + 2 * pick(4), d, 0, fs, fd); // MADDq MADDi MSUBq MSUBi
        case 27:
            return upx(pick(4), 0x02 + pick(2), d, ft, fs); // MADDAbc MSUBAbc
        case 28:
            return upx(1 + 2 * pick(2), 0x08 + pick(2), d, 0, fs); // MADDAq/i MSUBAq/i
        default:
            return pick(2) ? upx(1, 0x0a + pick(2), d, ft, fs)
                           : up(0x2e, 0xe, ft, fs, fd); // MADDA MSUBA OPMSUB (xyz only)
        }
    }

    uint32_t lower(uint32_t& vfWritten)
    {
        vfWritten = 0;
        const uint32_t d = mask(), f = vfDest();
        // VU1 stores stay clear of the packets' quadwords 0x380 and up.
        const uint32_t b = base();
        switch (pick(efu_ ? 25 : 22)) {
        case 0:
            vfWritten = f;
            return lo(0x00, d, f, b, imm()); // LQ
        case 1:
            return vu_ == 1 ? kNopLower : lo(0x01, d, b, vf(), imm()); // SQ
        case 2:
            return lo(0x01, d, 0, vf(), pick(0x380)); // SQ VI0
        case 3:
            vfWritten = f;
            return lox(0, 0x0d, d, f, b); // LQI
        case 4:
            vfWritten = f;
            return lox(2, 0x0d, d, f, b); // LQD
        case 5:
            return vu_ == 1 ? kNopLower : lox(1 + 2 * pick(2), 0x0d, d, b, vf()); // SQI SQD
        case 6:
            return lo(0x04, 8u >> pick(4), 5 + pick(4), b, imm()); // ILW one lane
        case 7:
            return lox(2, 0x0f, 8u >> pick(4), 5 + pick(4), b); // ILWR one lane
        case 8:
            return vu_ == 1 ? kNopLower : lo(0x05, d, pick(16), b, imm()); // ISW
        case 9:
            return vu_ == 1 ? lo(0x05, d, pick(16), 0, pick(0x380))
                            : lox(3, 0x0f, d, pick(16), b); // ISW VI0, ISWR
        case 10:
            return lox(2, 0x10, 0, 0, vf()) | pick(4) << 21; // RINIT
        case 11:
            return lox(3, 0x10, 0, 0, vf()) | pick(4) << 21; // RXOR
        case 12:
            vfWritten = f;
            return lox(1, 0x10, d, f, 0); // RGET
        case 13:
            vfWritten = f;
            return lox(0, 0x10, d, f, 0); // RNEXT
        // XTOP and XITOP read VIF1's registers; VU0 has none to read.
        case 14:
            return vu_ == 1 ? lox(0, 0x1a, 0, 5 + pick(4), 0) : kNopLower; // XTOP
        case 15:
            return vu_ == 1 ? lox(1, 0x1a, 0, 5 + pick(4), 0) : kNopLower; // XITOP
        case 16:
            return iaddiu(1 + pick(4), 0, vu_ == 0 ? 0x80 + pick(0x280) : pick(0x8000)); // a new base
        case 17:
            return lo(0x16, 0, 5 + pick(4), 0, pick(4)); // FSAND, bits 0-1
        case 18:
            return lo(0x1a, 0, 5 + pick(4), pick(16), 0); // FMAND
        case 19:
            return lo(0x1b, 0, 5 + pick(4), pick(16), 0); // FMOR
        case 20:
            return 0x12u << 25 | pick(0x1000000); // FCAND
        case 22:
            // ERCPR; it waits out the result before, which has then landed on both.
            kickedP_ = false;
            pending_ = true;
            return lox(2, 0x1e, comps(pick(4), 0), 0, 1 + pick(27));
        case 23:
            // MFP, unless a kick has passed since the last ERCPR: the interpreter's XGKICK
            // lands the pending P first, microVU's does not; WAITP then.
            if (!kickedP_) {
                vfWritten = f;
                return lox(0, 0x19, d, f, 0);
            }
            [[fallthrough]];
        case 24:
            kickedP_ = pending_ = false;
            return lox(3, 0x1e, 0, 0, 0); // WAITP
        default:
            return lo(0x1c, 0, 5 + pick(4), 0, 0); // FCGET
        }
    }

    VuPair pair(bool memory = true)
    {
        VuPair p;
        if (chance(5))
            return { kNopUpper | kI, vudiff::floatBits(value()) };
        p.upper = upper();
        uint32_t vfWritten = 0;
        p.lower = memory ? lower(vfWritten) : kNopLower;
        // One writer per VF register and pair.
        if (vfWritten != 0 && (vfWritten == ((p.upper >> 6) & 31) || vfWritten == ((p.upper >> 16) & 31)))
            p.lower = kNopLower;
        return p;
    }

    // A packet under its tag at a random quadword (the last one too), kicked, then two
    // pairs without stores.
    void kick()
    {
        const uint32_t at = chance(20) ? 0x3ff : 0x380 + 8 * kicks_ + pick(6);
        kicks_ += 1;
        kickedP_ = kickedP_ || pending_;
        const uint32_t nloop = at == 0x3ff ? 0 : 1 + pick(2);
        const uint32_t tag[4] = { 0x8000u | nloop, 1u << 28, 0xe, 0 };
        std::memcpy(&prog_.data[at * 16], tag, 16);
        out().push_back({ kNopUpper, iaddiu(kKickVi, 0, at | (pick(2) << 10)) });
        out().push_back({ upper(), lox(0, 0x1b, 0, 0, kKickVi) });
        out().push_back(pair(false));
        out().push_back(pair(false));
    }

    int vu_;
    std::mt19937 rng_;
    bool madds_;
    bool efu_;
    VuDiffProgram prog_;
    uint32_t kicks_ = 0;
    bool pending_ = false, kickedP_ = false; // a P result may be on its way; a kick passed it
};

// A compare line of a VF, ACC or data word whose two values are one ulp apart.
bool oneUlpApart(const std::string& line)
{
    if (line.rfind("VF", 0) != 0 && line.rfind("ACC", 0) != 0 && line.rfind("data", 0) != 0)
        return false;
    unsigned got = 0, ref = 0;
    const size_t at = line.find(": ");
    if (at == std::string::npos || std::sscanf(line.c_str() + at, ": %x, reference %x", &got, &ref) != 2)
        return false;
    if ((got ^ ref) & 0x80000000u)
        return false;
    return got - ref + 1u <= 2u;
}

// The rules of the interpreter's flag pipeline that microVU's instances, which a reader
// sees four cycles after their producer and always the newest one, do not follow:
// - kStaleRetire: an FMAC stall retires the entry waited for first and then every other due
//   entry in slot order, so an older entry still in flight puts its flags back over the
//   newer ones until the next retire;
// - kClipAtOnce: CLIP writes the visible clip flag at once, which a reader sees until the
//   next FMAC entry retires;
// - kOpKeepsW: OPMULA and OPMSUB leave the w bits of the MAC flag as they were, and the
//   status folds them, where microVU's MAC carries only the written components;
// - kNegZeroSign: a -0 result sets its sign bit beside its zero bit, where microVU sets
//   sign bits only for non-zero results;
// - kStallEarly: after a stall every entry due at the cycle it ends retires before the pair
//   runs, so that pair's reader sees flags of three cycles before rather than four, and its
//   MFP a P one cycle before microVU's;
// - kIntLoadWait: microVU's ILW and ILWR results take four cycles and a pair that reads one
//   earlier waits for it, where the interpreter's integer results are there at once; a flag
//   reader in that pair or the three after it sees producers the interpreter's does not yet.
// - kStallLength: a pair that reads a VF result in flight waits in microVU until four
//   cycles after the latest write, in the interpreter for the first entry in slot order that
//   writes the register; where the two waits differ, a flag reader in that pair or the three
//   after it sees other producers, and an MFP after it (before the next E instruction) may
//   see P land at another cycle;
// - kKickDrain: the interpreter drains its pipes before XGKICK, its cycle running on until
//   they are empty, so a result that makes microVU wait after the kick is there at once; a
//   flag reader in the four pairs after such a kick sees other producers.
// And three rules of results:
// - kVu1Window: a VU0 access at a quadword index of 0x400 and up, which microVU masks with
//   0x43f into VU1's register window and the interpreter with 0xff;
// - kHostMinMax: with vuMinMax, MAX and MINI are the host's MAXPS and MINPS, which take a
//   denormal as 0 and order -0 and +0 as equal, where the interpreter orders every pattern;
// - kTruncatedAdd: with fixVuAdd, a one-component ADDi drops the bits of the smaller operand
//   shifted out when the exponents are aligned; the interpreter adds exactly;
// - kFtoiOverflow: FTOI of a positive value beyond the integer range gives 0x7fffffff in
//   microVU and 0x80000000 in the interpreter;
// - kAbsRaw: ABS clears the sign bit of any pattern in microVU; the interpreter sanitises
//   first, so a denormal gives +0 and an infinity or NaN 0x7f7fffff.
// Stepping the interpreter tells which of them a program meets.
enum : unsigned {
    kStaleRetire = 1,
    kClipAtOnce = 2,
    kOpKeepsW = 4,
    kNegZeroSign = 8,
    kStallEarly = 16,
    kIntLoadWait = 32,
    kKickDrain = 64,
    kVu1Window = 128,
    kHostMinMax = 256,
    kTruncatedAdd = 512,
    kStallLength = 1024,
    kFtoiOverflow = 2048,
    kAbsRaw = 4096
};

// The interpreter's analysis of an upper or lower word.
VuRegUsage usageOf(int vu, uint32_t word, bool upper)
{
    VuUnitState& u = unit(vu);
    const uint32_t saved = u.instrWord;
    u.instrWord = word;
    VuRegUsage r {};
    (vu == 0 ? vu0RegUsageTable : vu1RegUsageTable).slots[upper ? vuUpperSlot(word) : vuLowerSlot(word)](&r);
    u.instrWord = saved;
    return r;
}
// The VI registers 1-15 a lower word reads.
uint32_t viReads(int vu, uint32_t lower) { return usageOf(vu, lower, false).viRead & 0xfffe; }
// The quadword index a VU0 memory instruction computes, before the wrap; -1 for others.
int32_t vu0Address(const VuUnitState& u, uint32_t lower)
{
    const uint32_t op = lower >> 25, is = (lower >> 11) & 15, it = (lower >> 16) & 15;
    const int32_t imm = int32_t(lower << 21) >> 21;
    if (op == 0x00 || op == 0x04 || op == 0x05)
        return int32_t(u.vi[is].u & 0xffff) + imm; // LQ ILW ISW
    if (op == 0x01)
        return int32_t(u.vi[it].u & 0xffff) + imm; // SQ
    if (op != 0x40 || (lower & 0x3c) != 0x3c)
        return -1;
    const uint32_t entry = (lower >> 6) & 31, g = lower & 3;
    const uint32_t base = entry == 0x0d && (g & 1) != 0 ? it : is; // SQI SQD on It
    if (entry != 0x0d && entry != 0x0f)
        return -1;
    const int32_t v = int32_t(u.vi[base].u & 0xffff);
    return entry == 0x0d && (g & 2) != 0 && base != 0 ? (v - 1) & 0xffff : v; // LQD SQD decrement
}

// A MAX or MINI lane pair the host's MAXPS and MINPS order otherwise than the VU.
bool hostOrdersOtherwise(uint32_t a, uint32_t b)
{
    auto odd = [](uint32_t x) {
        const uint32_t e = (x >> 23) & 0xff;
        return (e == 0 && (x & 0x7fffff) != 0) || e == 0xff;
    };
    return odd(a) || odd(b) || ((a | b) & 0x7fffffff) == 0;
}
bool isMinMax(uint32_t upper)
{
    const uint32_t op = upper & 0x3f;
    return (op >= 0x10 && op <= 0x17) || op == 0x1d || op == 0x1f || op == 0x2b || op == 0x2f;
}
// The second operand of lane l of an upper word with a broadcast, I or register source.
uint32_t secondOperand(const VuUnitState& u, uint32_t upper, int l)
{
    const uint32_t op = upper & 0x3f, ft = (upper >> 16) & 31;
    if ((op >= 0x10 && op <= 0x17) || op <= 0x07)
        return u.vf[ft].u[op & 3];
    if (op == 0x1d || op == 0x1f || op == 0x22)
        return u.vi[kVuRegI].u;
    return u.vf[ft].u[l];
}
// The fixVuAdd adder's rounding of a + b differs from the exact one.
bool truncationMatters(uint32_t a, uint32_t b)
{
    const int e = int((a >> 23) & 0xff) - int((b >> 23) & 0xff);
    uint32_t ta = a, tb = b;
    uint32_t& smaller = e > 0 ? tb : ta;
    const int d = e > 0 ? e : -e;
    if (d >= 25)
        smaller &= 0x80000000;
    else if (d > 1)
        smaller &= 0xffffffffu << (d - 1);
    const float exact = std::bit_cast<float>(a) + std::bit_cast<float>(b);
    return vudiff::floatBits(std::bit_cast<float>(ta) + std::bit_cast<float>(tb)) != vudiff::floatBits(exact);
}

bool isIntLoad(uint32_t lower)
{
    return lower >> 25 == 0x04 || (lower >> 25 == 0x40 && (lower & 0x7ff) == lox(2, 0x0f, 0, 0, 0) - (0x40u << 25));
}
unsigned rulesMet = 0;

bool isClip(uint32_t upper) { return (upper & 0x7ff) == upx(3, 0x07, 0, 0, 0); }
bool isOpProduct(uint32_t upper)
{
    return (upper & 0x7ff) == upx(2, 0x0b, 0, 0, 0) || (upper & 0x3f) == 0x2e;
}
// The upper instructions that write the MAC flag: the FMAC family and the outer products.
bool writesMac(uint32_t upper)
{
    const uint32_t op = upper & 0x3f;
    if (op < 0x3c)
        return !((op >= 0x10 && op <= 0x17) || op == 0x1d || op == 0x1f || op == 0x2b || op == 0x2f);
    const uint32_t entry = (upper >> 6) & 31, g = op & 3;
    return !(entry == 0x04 || entry == 0x05 || (entry == 0x07 && (g & 1) != 0) || (entry == 0x0a && g == 3)
        || (entry == 0x0b && g == 3) || entry > 0x0b);
}

void interpRunWatched(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    const VuCpuProvider& cpu = vu == 0 ? vu0InterpProvider : vu1InterpProvider;
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    bool stale[3] = { false, false, false }; // status, MAC, clip
    bool clipAtOnce = false, macFromOp = false;
    bool opAt[64] = {}; // by issue cycle: the MAC an entry carries is an outer product's
    bool macByOp = false;
    uint32_t loadedAt[16] = {}; // issue cycle + 1 of the last integer load of each VI
    int waitWindow = 0; // pairs left that microVU runs later than an integer load's reader
    int drainWindow = 0; // pairs left after a kick that drained the interpreter's pipes
    int stallWindow = 0; // pairs left after a wait whose length microVU does not share
    bool pShifted = false; // such a wait came after the last E instruction
    uint32_t vfWrittenAt[32][4] = {}; // issue cycle + 1 of the last write of each VF lane
    for (int n = 0; n < 200000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
        uint32_t pair[2];
        std::memcpy(pair, u.microMem + (u.vi[kVuRegTpc].u & (vu == 0 ? 0xff8 : 0x3ff8)), 8);
        const uint32_t op = (pair[1] & kI) != 0 ? 0 : pair[0] >> 25;
        const int reads = op == 0x14 || op == 0x16 || op == 0x17 ? 0
            : op == 0x18 || op == 0x1a || op == 0x1b            ? 1
            : (op >= 0x10 && op <= 0x13 && op != 0x11) || op == 0x1c ? 2
                                                                      : -1;
        const uint32_t upperMask = (pair[1] >> 21) & 15;
        for (int l = 0; l < 4; ++l) {
            if ((upperMask >> (3 - l) & 1) == 0)
                continue;
            const uint32_t a = u.vf[(pair[1] >> 11) & 31].u[l], b = secondOperand(u, pair[1], l);
            if (emuSettings.vuMinMax && isMinMax(pair[1]) && hostOrdersOtherwise(a, b))
                rulesMet |= kHostMinMax;
            const uint32_t entry = (pair[1] & 0x3c) == 0x3c ? (pair[1] >> 6) & 31 : 0x20;
            const bool toFt = ((pair[1] >> 16) & 31) != 0;
            const double scale[4] = { 1.0, 16.0, 4096.0, 32768.0 };
            if (entry == 0x05 && toFt && double(vuSanitizeFloat(a)) * scale[pair[1] & 3] >= 2147483648.0)
                rulesMet |= kFtoiOverflow;
            const uint32_t ea = (a >> 23) & 0xff;
            if (entry == 0x07 && (pair[1] & 3) == 1 && toFt && ((ea == 0 && (a & 0x7fffff) != 0) || ea == 0xff))
                rulesMet |= kAbsRaw;
            const bool single = upperMask == 8 || upperMask == 4 || upperMask == 2 || upperMask == 1;
            if ((emuSettings.GameFixes & fixVuAdd) != 0 && (pair[1] & 0x3f) == 0x22 && single
                && truncationMatters(a, b))
                rulesMet |= kTruncatedAdd;
        }
        if ((pair[1] & kI) == 0) {
            const int32_t a = vu == 0 ? vu0Address(u, pair[0]) : -1;
            if (a >= 0x400 && (a & 0x43f) != (a & 0xff))
                rulesMet |= kVu1Window;
            const uint32_t viRead = viReads(vu, pair[0]);
            for (int r = 1; r < 16; ++r)
                if ((viRead >> r & 1) != 0 && loadedAt[r] != 0 && u.cycle - (loadedAt[r] - 1) < 4)
                    waitWindow = 4;
        }
        if (waitWindow > 0) {
            waitWindow -= 1;
            if (reads >= 0)
                rulesMet |= kIntLoadWait;
        }
        VuFmacPipe before[8];
        std::memcpy(before, u.fmac, sizeof before);
        const uint32_t c0 = u.cycle, macBefore = u.vi[kVuRegMac].u;
        const uint32_t flagsBefore[3] = { u.vi[kVuRegStatus].u & 0xfff, macBefore & 0xffff,
            u.vi[kVuRegClip].u & 0xffffff };
        bool pending = false;
        for (const VuFmacPipe& e : u.fmac)
            pending = pending || e.busy != 0;
        // The wait microVU's model gives the pair: until four cycles after each VF write read.
        VuRegUsage use[2] = { usageOf(vu, pair[1], true), {} };
        if ((pair[1] & kI) == 0)
            use[1] = usageOf(vu, pair[0], false);
        uint32_t mvuWait = 0;
        for (const VuRegUsage& r : use)
            for (const auto& [reg, mask] : { std::pair { r.vfRead0, r.vfRead0Mask }, std::pair { r.vfRead1, r.vfRead1Mask } })
                for (int l = 0; l < 4 && reg != 0; ++l)
                    if ((mask >> (3 - l) & 1) != 0 && vfWrittenAt[reg][l] != 0 && c0 - (vfWrittenAt[reg][l] - 1) < 4)
                        mvuWait = std::max(mvuWait, 4 - (c0 - (vfWrittenAt[reg][l] - 1)));
        const bool efuBusy = u.efu.busy != 0;
        const uint32_t efuDue = u.efu.startCycle + u.efu.latency;
        cpu.stepOnce();
        const bool stalled = u.cycle - c0 > 1;
        // The stall retired P at the cycle it ended, before the pair's MFP ran.
        if (stalled && efuBusy && efuDue == u.cycle - 1 && (pair[1] & kI) == 0
            && (pair[0] & 0xfe0007ffu) == lox(0, 0x19, 0, 0, 0))
            rulesMet |= kStallEarly;
        const bool kick = (pair[1] & kI) == 0 && (pair[0] & 0xfe0007ff) == lox(0, 0x1b, 0, 0, 0);
        if ((pair[1] & kI) == 0 && use[1].pipe == kVuPipeEfu)
            pShifted = false;
        if (!kick && u.cycle - c0 - 1 != mvuWait) {
            stallWindow = 4;
            pShifted = true;
        }
        if (pShifted && (pair[1] & kI) == 0 && (pair[0] & 0xfe0007ffu) == lox(0, 0x19, 0, 0, 0))
            rulesMet |= kStallLength;
        for (const VuRegUsage& r : use)
            for (int l = 0; l < 4 && r.vfWrite != 0; ++l)
                if ((r.vfWriteMask >> (3 - l) & 1) != 0)
                    vfWrittenAt[r.vfWrite][l] = u.cycle;
        if ((pair[1] & kI) == 0 && isIntLoad(pair[0]))
            loadedAt[(pair[0] >> 16) & 15] = u.cycle;
        if (stallWindow > 0) {
            stallWindow -= 1;
            if (reads >= 0)
                rulesMet |= kStallLength;
        }
        if (kick && pending)
            drainWindow = 5; // this pair and the four after it
        if (drainWindow > 0) {
            drainWindow -= 1;
            if (reads >= 0 && drainWindow < 4)
                rulesMet |= kKickDrain;
        }
        if (writesMac(pair[1]))
            macByOp = isOpProduct(pair[1]);
        opAt[(u.cycle - 1) & 63] = macByOp;
        const VuFmacPipe* newest = nullptr;
        const VuFmacPipe* onTime = nullptr; // the newest one a four-cycle latency shows
        bool retired = false, older = false, fromOp = false, early = false;
        for (int k = 0; k < 8; ++k) {
            const VuFmacPipe& e = before[k];
            if (!e.busy || (u.fmac[k].busy && u.fmac[k].startCycle == e.startCycle))
                continue;
            if (retired && newest->startCycle != e.startCycle)
                older = true;
            if (!retired || int32_t(e.startCycle - newest->startCycle) > 0)
                newest = &e;
            retired = true;
            if (int32_t(u.cycle - 1 - e.startCycle) < 4)
                early = true;
            else if (onTime == nullptr || int32_t(e.startCycle - onTime->startCycle) > 0)
                onTime = &e;
            if (((e.macFlag ^ u.vi[kVuRegMac].u) & 0xffff) == 0 && opAt[e.startCycle & 63])
                fromOp = true;
        }
        auto met = [&](bool stallPhase) {
            if (reads < 0 || stallPhase != stalled)
                return;
            if (stale[reads])
                rulesMet |= kStaleRetire;
            if (reads == 2 && clipAtOnce)
                rulesMet |= kClipAtOnce;
            const uint32_t mac = stalled ? u.vi[kVuRegMac].u : macBefore;
            if (reads <= 1 && macFromOp && (mac & 0x1111) != 0)
                rulesMet |= kOpKeepsW; // the status folds the kept bits too
            if (reads <= 1 && (mac & (mac >> 4) & 0xf) != 0)
                rulesMet |= kNegZeroSign;
            if (stalled && early) {
                const uint32_t shown[3] = { u.vi[kVuRegStatus].u & 0xfff, u.vi[kVuRegMac].u & 0xffff,
                    u.vi[kVuRegClip].u & 0xffffff };
                const uint32_t due[3] = { onTime ? onTime->statusFlag & 0xfff : flagsBefore[0],
                    onTime ? onTime->macFlag & 0xffff : flagsBefore[1],
                    onTime ? onTime->clipFlag & 0xffffff : flagsBefore[2] };
                if (shown[reads] != due[reads])
                    rulesMet |= kStallEarly;
            }
        };
        // A stall retires before the pair runs, the end of a step after it.
        met(false);
        if (retired) {
            stale[0] = older && ((u.vi[kVuRegStatus].u ^ newest->statusFlag) & 0xfff) != 0;
            stale[1] = older && ((u.vi[kVuRegMac].u ^ newest->macFlag) & 0xffff) != 0;
            stale[2] = older && ((u.vi[kVuRegClip].u ^ newest->clipFlag) & 0xffffff) != 0;
            clipAtOnce = false;
            macFromOp = fromOp;
        }
        met(true);
        if (isClip(pair[1]))
            clipAtOnce = true;
    }
}

// ---- the zero rule of the MADD streams
//
// microVU rounds the product of MADD, MSUB, their A forms and OPMSUB before the add; the
// interpreter rounds once. The two results stay within an ulp, except where the sum cancels:
// then one side can be 0 and the other a tiny value, or the two tiny values of opposite sign,
// and the Z and S bits of that lane differ. Stepping the interpreter finds those lanes: at
// each such producer the twice-rounded result is computed from the operands the interpreter
// reads, under microVU's MXCSR; MAC bits 0-7 that differ, and the status Z and S bits they
// fold into, are disputed. The dispute rides with the flags: every FMAC pipe entry carries
// the dispute of the flags it captures, and the visible flags have the dispute of the entry
// that retired into them. A MAC or status reader that sees a disputed bit its mask lets
// through is blind: its lower becomes a NOP (the same FMAC pipe slot) and the program is
// compared again, until no blind reader is left. Every other reader is compared exactly.
// A producer whose two results are more than an ulp apart (a product that is not exact,
// cancelled) also leaves the float words of the program uncompared.
struct ZeroRule {
    std::vector<size_t> blind; // pair indices of the blind readers
    int disputed = 0; // producers with disputed bits
    bool wide = false; // a producer's two results more than an ulp apart
    bool modelAgrees = true; // the single rounding recomputed here gave the interpreter's MAC bits
};
ZeroRule zeroRule;

// The MADD-family form of an upper word: accumulator destination, subtraction, and where the
// second operand comes from (0-3 a broadcast lane, 4 the register, 5 I, 6 Q, 7 the outer product).
struct MaddForm {
    bool acc, sub;
    int t;
};
bool maddForm(uint32_t upper, MaddForm& m)
{
    const uint32_t op = upper & 0x3f, entry = (upper >> 6) & 31, g = op & 3;
    if (op >= 0x08 && op <= 0x0f)
        m = { false, op >= 0x0c, int(op & 3) };
    else if (op == 0x21 || op == 0x23 || op == 0x25 || op == 0x27)
        m = { false, op >= 0x25, (op & 2) != 0 ? 5 : 6 };
    else if (op == 0x29 || op == 0x2d)
        m = { false, op == 0x2d, 4 };
    else if (op == 0x2e)
        m = { false, true, 7 };
    else if (op < 0x3c)
        return false;
    else if (entry == 0x02 || entry == 0x03)
        m = { true, entry == 0x03, int(g) };
    else if ((entry == 0x08 || entry == 0x09) && (g & 1) != 0)
        m = { true, entry == 0x09, g == 3 ? 5 : 6 };
    else if ((entry == 0x0a || entry == 0x0b) && g == 1)
        m = { true, entry == 0x0b, 4 };
    else
        return false;
    return true;
}

// A lane's Z and S bits for a result (a denormal is a zero on both sides).
uint32_t zsBits(uint32_t bits, int lane)
{
    const uint32_t shift = 3 - uint32_t(lane);
    return ((bits & 0x7f800000) == 0 ? 1u << shift : 0) | (bits >> 31) << (4 + shift);
}
uint32_t statusZs(uint32_t mac) { return ((mac & 0xf) != 0 ? 1u : 0) | ((mac & 0xf0) != 0 ? 2u : 0); }

// The disputed bits of a producer, from the state before it runs: MAC bits 0-7, and the
// status Z and S bits at 8-9. macAfter is the interpreter's MAC flag after it ran.
uint32_t disputedBits(const VuUnitState& u, uint32_t upper, const MaddForm& m, uint32_t macAfter)
{
    const uint32_t fs = (upper >> 11) & 31, ft = (upper >> 16) & 31;
    const uint32_t mask = m.t == 7 ? 0xe : (upper >> 21) & 15;
    const int rot[3] = { 1, 2, 0 }, rotT[3] = { 2, 0, 1 }; // fs.yzx, ft.zxy
    uint32_t single = 0, twice = 0;
    const uint32_t saved = _mm_getcsr();
    for (int l = 0; l < 4; ++l) {
        if ((mask >> (3 - l) & 1) == 0)
            continue;
        uint32_t sb = u.vf[fs].u[l], tb = 0;
        if (m.t < 4)
            tb = u.vf[ft].u[m.t];
        else if (m.t == 4)
            tb = u.vf[ft].u[l];
        else if (m.t == 5)
            tb = u.vi[kVuRegI].u;
        else if (m.t == 6)
            tb = u.vi[kVuRegQ].u;
        else {
            sb = u.vf[fs].u[rot[l]];
            tb = u.vf[ft].u[rotT[l]];
        }
        const float s = vuSanitizeFloat(sb), t = vuSanitizeFloat(tb), a = vuSanitizeFloat(u.acc.u[l]);
        const double p = double(s) * double(t);
        const float once = float(m.sub ? double(a) - p : double(a) + p);
        _mm_setcsr(activeVuMxcsr);
        const __m128 rp = _mm_mul_ss(_mm_set_ss(s), _mm_set_ss(t));
        const float two = _mm_cvtss_f32(m.sub ? _mm_sub_ss(_mm_set_ss(a), rp) : _mm_add_ss(rp, _mm_set_ss(a)));
        _mm_setcsr(saved);
        const uint32_t ob = vudiff::floatBits(once), tw = vudiff::floatBits(two);
        single |= zsBits(ob, l);
        twice |= zsBits(tw, l);
        const bool zeros = (ob & 0x7f800000) == 0 && (tw & 0x7f800000) == 0;
        if (!zeros && ((ob ^ tw) >> 31 != 0 || (ob > tw ? ob - tw : tw - ob) > 1))
            zeroRule.wide = true;
    }
    const uint32_t lanes = (mask & 8) * 0x11 | (mask & 4) * 0x11 | (mask & 2) * 0x11 | (mask & 1) * 0x11;
    if (((macAfter & lanes & 0xff) ^ single) != 0)
        zeroRule.modelAgrees = false;
    const uint32_t other = macAfter & 0xff & ~lanes;
    const uint32_t mac = (single ^ twice) & 0xff;
    const uint32_t status = statusZs(other | single) ^ statusZs(other | twice);
    if (mac != 0)
        zeroRule.disputed += 1;
    return mac | status << 8;
}

void interpRunZeroRule(int vu, uint32_t start)
{
    VuUnitState& u = unit(vu);
    const VuCpuProvider& cpu = vu == 0 ? vu0InterpProvider : vu1InterpProvider;
    u.vi[kVuRegTpc].u = start;
    vpuStat |= vudiff::runBit(vu);
    uint32_t slot[8] = {}; // the dispute of the flags each FMAC entry carries
    uint32_t current = 0, visible = 0; // of the unit's flags and of the visible registers
    for (int n = 0; n < 200000 && (vpuStat & vudiff::runBit(vu)) != 0; ++n) {
        const uint32_t at = u.vi[kVuRegTpc].u & (vu == 0 ? 0xff8 : 0x3ff8);
        uint32_t pair[2];
        std::memcpy(pair, u.microMem + at, 8);
        const uint32_t lower = (pair[1] & kI) != 0 ? kNopLower : pair[0];
        // What the reader lets through of MAC (bits 0-7) and status (8-9).
        const uint32_t op = lower >> 25, vis = u.vi[(lower >> 11) & 15].u & 0xff;
        const uint32_t imm = ((lower >> 10) & 0x800) | (lower & 0x7ff);
        const uint32_t through = op == 0x1a ? vis : op == 0x1b ? ~vis & 0xff : op == 0x18 ? 0xff
            : op == 0x16 ? (imm & 3) << 8 : op == 0x17 ? (~imm & 3) << 8 : op == 0x14 ? 0x300 : 0;
        MaddForm m {};
        const bool madd = maddForm(pair[1], m);
        VuUnitState pre = u;
        VuFmacPipe before[8];
        std::memcpy(before, u.fmac, sizeof before);
        const uint32_t c0 = u.cycle;
        cpu.stepOnce();
        const bool stalled = u.cycle - c0 > 1;
        if (writesMac(pair[1]))
            current = madd ? disputedBits(pre, pair[1], m, u.macFlag) : 0;
        // The entries that retired: the visible flags are the last one's.
        uint32_t after = visible;
        bool found = false;
        for (int k = 0; k < 8; ++k) {
            const VuFmacPipe& e = before[k];
            if (!e.busy || (u.fmac[k].busy && u.fmac[k].startCycle == e.startCycle))
                continue;
            const bool shown = ((e.macFlag ^ u.vi[kVuRegMac].u) & 0xffff) == 0
                && ((e.statusFlag ^ u.vi[kVuRegStatus].u) & 0xfff) == 0;
            if (shown) {
                after = found ? after | slot[k] : slot[k];
                found = true;
            }
        }
        for (int k = 0; k < 8; ++k)
            if (u.fmac[k].busy && !(before[k].busy && before[k].startCycle == u.fmac[k].startCycle))
                slot[k] = current;
        // A stall retires before the pair runs, the end of a step after it.
        if (((stalled ? after : visible) & through) != 0)
            zeroRule.blind.push_back(at / 8);
        visible = after;
    }
}

// Seeds left out of the random streams. Each still differs from the interpreter, and the
// test below checks that the program meets one of the rules above (seed 52 of the MADD
// streams the VU1 window: FCAND writes VI1, a base register, and LQD takes it below 0). The
// MADD streams 16 and 37, where an inexact product cancelled by the accumulator moves the
// result by more than an ulp, are compared by the zero rule.
constexpr uint32_t kPlainExcluded[] = { 4, 34, 59 };
constexpr uint32_t kMaddExcluded[] = { 1, 2, 11, 12, 15, 20, 30, 38, 42, 50, 52, 54, 58, 59 };

bool valuesOnly(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        if (line.rfind("VF", 0) != 0 && line.rfind("ACC", 0) != 0 && line.rfind("data", 0) != 0)
            return false;
    return true;
}

template <size_t N>
bool listed(const uint32_t (&seeds)[N], uint32_t seed)
{
    for (uint32_t s : seeds)
        if (s == seed)
            return true;
    return false;
}

// ---- the fixture

class MvuUpperMemory : public MvuMachine {
protected:
    void SetUp() override
    {
        MvuMachine::SetUp();
        emuSettings.GameFixes = 0;
        for (int vu = 0; vu < 2; ++vu) {
            std::memset(vifBlock(vu) + 0xd0, 0, 4);
            std::memset(vifBlock(vu) + 0xe0, 0, 4);
        }
        savedExports_ = GsExportSet::current();
    }
    void TearDown() override
    {
        fakeGsUnbind(savedExports_);
        MvuMachine::TearDown();
    }

    // withinUlp: vector words may differ by one unit in the last place (MADD, MSUB and
    // OPMSUB round twice here and once in the interpreter).
    std::vector<std::string> diff(const VuDiffProgram& prog, bool withinUlp = false)
    {
        const VuDiffResult ref = runOn(prog, kInterp);
        const VuDiffResult got = runOn(prog, kMvuBackend);
        std::vector<std::string> d;
        for (const std::string& line : vudiff::compare(ref, got))
            if (!mvudiff::leftFlags(line) && !(withinUlp && oneUlpApart(line)))
                d.push_back(line);
        if (ref.running)
            d.push_back("the reference did not end");
        return d;
    }

    // A MADD stream under the zero rule: its blind readers dropped, again as long as dropping
    // them changes what the others see, then compared within an ulp, the float words only
    // when no producer's two results are more than an ulp apart.
    std::vector<std::string> maddDiff(VuDiffProgram prog, ZeroRule* rule = nullptr)
    {
        ZeroRule all;
        for (int round = 0; round < 8; ++round) {
            zeroRule = ZeroRule {};
            runOn(prog, VuDiffBackend { "interpreter under the zero rule", vudiff::interpPrepare, interpRunZeroRule });
            if (round == 0)
                all.disputed = zeroRule.disputed;
            all.wide = all.wide || zeroRule.wide;
            all.modelAgrees = all.modelAgrees && zeroRule.modelAgrees;
            if (zeroRule.blind.empty())
                break;
            for (size_t k : zeroRule.blind) {
                prog.pairs[k].lower = kNopLower;
                all.blind.push_back(k);
            }
        }
        if (rule != nullptr)
            *rule = all;
        std::vector<std::string> d;
        for (const std::string& line : diff(prog, true))
            if (!(all.wide && valuesOnly({ line })))
                d.push_back(line);
        if (!zeroRule.blind.empty())
            d.push_back("blind readers left after dropping them eight times");
        if (!all.modelAgrees)
            d.push_back("the single rounding recomputed differs from the interpreter's flags");
        return d;
    }

    GsExportSet savedExports_;
    FakeGs fake_;
};

using mvudiff::hand;

// Random streams under each setting that changes the emitted code.
TEST_F(MvuUpperMemory, RandomStreamsMatchTheInterpreter)
{
    struct Setting {
        const char* what;
        bool flagHack, minMax, vuAdd, sse41, madds;
    };
    const Setting settings[] = {
        { "plain", false, false, false, false, false },
        { "SSE4.1", false, false, false, true, false },
        { "vuMinMax", false, true, false, false, false },
        { "fixVuAdd", false, false, true, true, false },
        { "vuFlagHack", true, false, false, false, false },
        { "MADD", false, false, false, false, true },
        { "MADD SSE4.1", false, false, false, true, true },
        { "MADD vuFlagHack", true, false, false, true, true },
    };
    for (const Setting& s : settings) {
        if (s.sse41 && !hostHasSse41())
            continue;
        SCOPED_TRACE(s.what);
        Sse41Override sse(s.sse41);
        emuSettings.vuFlagHack = s.flagHack;
        emuSettings.vuMinMax = s.minMax;
        emuSettings.GameFixes = s.vuAdd ? fixVuAdd : 0;
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            const int vu = int(seed & 1);
            // Flag readers that meet an interpreter flag rule microVU does not share.
            if (s.madds ? listed(kMaddExcluded, seed) : listed(kPlainExcluded, seed))
                continue;
            VuDiffProgram prog = Maker(vu, seed, s.madds).make();
            setVifTops(vu, seed);
            const auto d = s.madds ? maddDiff(prog) : diff(prog);
            EXPECT_TRUE(d.empty()) << "seed " << seed << " VU" << vu << joined(d);
        }
    }
}

// The interpreter's rules microVU does not share and the recompiler's own rules above, and
// the rounding of MSUBA, each on a small program: what the interpreter gives and what
// microVU gives.
TEST_F(MvuUpperMemory, InterpreterFlagRulesMicroVuDoesNotShare)
{
    auto vec = [](VuVector& v, float x, float y, float z, float w) {
        const float c[4] = { x, y, z, w };
        std::memcpy(v.f, c, 16);
    };
    struct Case {
        const char* what;
        unsigned rule;
        VuDiffProgram prog;
        uint32_t (*read)(const VuDiffResult&);
        uint32_t interp, mvu;
        bool minMax = false, vuAdd = false;
    };
    std::vector<Case> cases;
    for (int vu = 0; vu < 2; ++vu) {
        // SUBx.xyw then a MULA that waits for its result: the stall retires the SUBx's entry,
        // then the older one of the first pair, whose MAC (0) FMAND sees.
        VuDiffProgram stall = hand(vu,
            { kIdle, { up(0x04, 0xd, 0, 5, 10), iaddiu(1, 0, 0) },
                { upx(0, 0x06, 0x5, 7, 10), lo(0x1a, 0, 8, 14, 0) } });
        stall.vi[14] = 0xffff;
        vec(stall.vf[5], 1.0f, -1.0f, 1.0f, 1.0f);
        vec(stall.vf[7], 1.0f, 1.0f, 1.0f, 1.0f);
        cases.push_back({ "stall", kStaleRetire, stall, [](const VuDiffResult& r) { return r.vi[8]; }, 0, 0x40 });
        // ADD, MULy.z (a zero), then a MULA that waits two cycles for the ADD: the stall
        // also retires the MULy's entry, whose MAC FMOR sees a cycle early.
        VuDiffProgram early = hand(vu,
            { { up(0x28, 0xf, 8, 6, 21), kNopLower }, { up(0x19, 0x2, 0, 12, 24), kNopLower },
                { upx(1, 0x06, 0xf, 14, 21), lo(0x1b, 0, 7, 0, 0) } });
        vec(early.vf[6], -1.0f, 1.0f, -1.0f, -1.0f);
        vec(early.vf[8], -1.0f, 1.0f, -1.0f, -1.0f);
        vec(early.vf[12], 1.0f, 1.0f, 1.0f, 1.0f);
        cases.push_back({ "stall end", kStallEarly, early, [](const VuDiffResult& r) { return r.vi[7]; }, 0x2, 0xb0 });
        // CLIP in the first pair, FCGET in the next: x > w and y < -w.
        VuDiffProgram clip = hand(vu, { { upx(3, 0x07, 0xe, 2, 3), kNopLower }, { kNopUpper, lo(0x1c, 0, 5, 0, 0) } });
        vec(clip.vf[2], 0.0f, 0.0f, 0.0f, 1.0f);
        vec(clip.vf[3], 2.0f, -2.0f, 0.5f, 0.0f);
        cases.push_back({ "CLIP", kClipAtOnce, clip, [](const VuDiffResult& r) { return r.vi[5]; }, 0x9, 0 });
        // MUL.w leaves a negative w in the MAC flag; OPMULA's own MAC is 0.
        std::vector<VuPair> op = { { up(0x2a, 0x1, 3, 2, 4), kNopLower }, kIdle, kIdle, kIdle,
            { upx(2, 0x0b, 0xe, 3, 2), kNopLower }, kIdle, kIdle, kIdle, { kNopUpper, lo(0x1a, 0, 5, 6, 0) } };
        VuDiffProgram outer = hand(vu, op);
        outer.vi[6] = 0xffff;
        vec(outer.vf[2], 1.0f, 1.0f, 1.0f, -1.0f);
        vec(outer.vf[3], 1.0f, 1.0f, 1.0f, 1.0f);
        cases.push_back({ "OPMULA", kOpKeepsW, outer, [](const VuDiffResult& r) { return r.vi[5]; }, 0x10, 0 });
        // MULw.x of VF0.x and -1: -0, whose sign bit the interpreter's MAC keeps.
        VuDiffProgram negZero = hand(vu, { { up(0x1b, 0x8, 2, 0, 4), kNopLower }, kIdle, kIdle, kIdle,
            { kNopUpper, lo(0x1a, 0, 5, 6, 0) } });
        negZero.vi[6] = 0xffff;
        vec(negZero.vf[2], 1.0f, 1.0f, 1.0f, -1.0f);
        cases.push_back({ "-0", kNegZeroSign, negZero, [](const VuDiffResult& r) { return r.vi[5]; }, 0x88, 0x08 });
        // ADD.x leaves a negative x; the pair with ILWR also zeroes ACC.xyz by MULAy, and the
        // FMAND after it waits in microVU for VI5 until that MAC is visible.
        VuDiffProgram load = hand(vu, { { up(0x28, 0x8, 3, 2, 4), kNopLower }, kIdle, kIdle, kIdle, kIdle,
            { upx(1, 0x06, 0xe, 6, 20), lox(2, 0x0f, 0x2, 5, 0) }, { kNopUpper, lo(0x1a, 0, 5, 5, 0) } });
        load.vf[2].f[0] = load.vf[3].f[0] = -1.0f;
        load.data[8] = 0xff;
        cases.push_back({ "ILWR", kIntLoadWait, load, [](const VuDiffResult& r) { return r.vi[5]; }, 0x80, 0x0e });
        // MINIi.y and SUBz.yzw write VF2, SUBi.xw follows, then CLIP reads VF2: the
        // interpreter waits for the first entry that writes VF2, the MINIi's, one cycle,
        // microVU for the SUBz's result, two; FSAND after it sees the SUBz's negative w in the
        // interpreter and the SUBi in microVU.
        VuDiffProgram wait = hand(vu,
            { { up(0x1f, 0x4, 0, 1, 2), kNopLower }, { up(0x06, 0x7, 12, 8, 2), kNopLower },
                { up(0x26, 0x9, 0, 7, 15), kNopLower }, { upx(3, 0x07, 0xe, 17, 2), kNopLower },
                { kNopUpper, lo(0x16, 0, 5, 0, 2) } });
        vec(wait.vf[1], 1.25f, 1.5f, 1.5f, 1.5f);
        vec(wait.vf[8], -0.75f, 1.25f, 1.0f, -1.75f);
        vec(wait.vf[12], 0.5f, 1.5f, 0.75f, -1.0f);
        vec(wait.vf[7], 0.75f, 0.75f, 1.0f, 0.75f);
        vec(wait.vf[17], 1.5f, -1.5f, 0.5f, -1.75f);
        wait.i = 0xbfb00000; // -1.375
        cases.push_back({ "wait", kStallLength, wait, [](const VuDiffResult& r) { return r.vi[5]; }, 2, 0 });
        // ERCPR, then RNEXT and ITOF12 write VF27 and MOVE reads it: the interpreter waits for
        // the RNEXT's entry, two cycles, microVU for the ITOF's, three; the MFP nine pairs
        // after the ERCPR reads the old P in the interpreter and 1 / VF6.z in microVU.
        VuDiffProgram pWait = hand(vu,
            { { kNopUpper, lox(2, 0x1e, 0x2, 0, 6) }, kIdle, kIdle, kIdle, kIdle, kIdle,
                { kNopUpper, lox(0, 0x10, 0xd, 27, 0) }, { upx(2, 0x04, 0x5, 27, 29), kNopLower },
                { kNopUpper, lox(0, 0x0c, 0xf, 28, 27) }, { kNopUpper, lox(0, 0x19, 0x6, 10, 0) } });
        pWait.p = 0x3f6de404;
        pWait.vf[6].f[2] = 1.25f;
        pWait.vf[29].u[1] = 5;
        cases.push_back({ "wait, MFP", kStallLength, pWait, [](const VuDiffResult& r) { return r.vf[10].u[1]; },
            0x3f6de404, 0x3f4ccccd });
        // ERCPR, then an ADD whose result the pair seven pairs later waits for, three cycles,
        // with an MFP: the stall ends as P is due and retires it before the MFP runs in the
        // interpreter; microVU's P lands a cycle later.
        std::vector<VuPair> landing(7, kIdle);
        landing[0] = { kNopUpper, lox(2, 0x1e, 0x2, 0, 6) };
        landing.push_back({ up(0x28, 0x3, 0, 27, 26), kNopLower });
        landing.push_back({ up(0x28, 0x6, 0, 26, 5), lox(0, 0x19, 0x6, 10, 0) });
        VuDiffProgram pEarly = hand(vu, landing);
        pEarly.p = 0x3f6de404;
        pEarly.vf[6].f[2] = 1.25f;
        cases.push_back({ "stall end, MFP", kStallEarly, pEarly, [](const VuDiffResult& r) { return r.vf[10].u[1]; },
            0x3f4ccccd, 0x3f6de404 });
        // MAX.x of a denormal and +0 with vuMinMax: MAXPS takes the denormal as 0.
        VuDiffProgram hostMax = hand(vu, { { up(0x2b, 0x8, 3, 2, 4), kNopLower } });
        hostMax.vf[2].u[0] = 0x169;
        cases.push_back({ "MAX", kHostMinMax, hostMax, [](const VuDiffResult& r) { return r.vf[4].u[0]; }, 0x169, 0,
            true, false });
        // ADDi.x of 1 and 2^-24 (1 + 2^-23) with fixVuAdd: the one set low bit of I is dropped,
        // and 1 + 2^-24 rounds to even.
        VuDiffProgram trunc = hand(vu, { { up(0x22, 0x8, 0, 2, 4), kNopLower } });
        trunc.vf[2].u[0] = 0x3f800000;
        trunc.i = 0x33800001;
        cases.push_back({ "ADDi", kTruncatedAdd, trunc, [](const VuDiffResult& r) { return r.vf[4].u[0]; },
            0x3f800001, 0x3f800000, false, true });
        // SUB.xzw, then SUBA.yw with XGKICK, then MULz.xw that waits for the SUB's z in
        // microVU: the interpreter drained its pipes at the kick and does not wait, so its
        // FMOR sees the SUB and microVU's the SUBA.
        if (vu == 1) {
            VuDiffProgram drain = hand(1,
                { kIdle, { up(0x2c, 0xb, 24, 25, 9), kNopLower }, kIdle,
                    { upx(0, 0x0b, 0x5, 0, 12), lox(0, 0x1b, 0, 0, 9) }, { up(0x1a, 0x9, 9, 16, 27), kNopLower },
                    kIdle, { kNopUpper, lo(0x1b, 0, 6, 0, 0) } });
            vec(drain.vf[25], -0.75f, 1.0f, 0.5f, -1.0f);
            vec(drain.vf[24], 0.875f, 1.0f, 1.875f, 1.375f);
            vec(drain.vf[12], 1.0f, 0.125f, 1.0f, -0.125f);
            vec(drain.vf[16], 1.0f, 1.0f, 1.0f, 1.0f);
            drain.vi[9] = 0x3ff;
            drain.data[0x3ff * 16 + 1] = 0x80; // an EOP tag without data
            cases.push_back({ "XGKICK", kKickDrain, drain, [](const VuDiffResult& r) { return r.vi[6]; }, 0xb0, 0x10 });
        }
        // FTOI0.x of 3e9 and ABS.x of a denormal.
        VuDiffProgram ftoi = hand(vu, { { upx(0, 0x05, 0x8, 4, 2), kNopLower } });
        ftoi.vf[2].f[0] = 3e9f;
        cases.push_back({ "FTOI", kFtoiOverflow, ftoi, [](const VuDiffResult& r) { return r.vf[4].u[0]; },
            0x80000000, 0x7fffffff });
        VuDiffProgram abs = hand(vu, { { upx(1, 0x07, 0x8, 4, 2), kNopLower } });
        abs.vf[2].u[0] = 0x80000184;
        cases.push_back({ "ABS", kAbsRaw, abs, [](const VuDiffResult& r) { return r.vf[4].u[0]; }, 0, 0x184 });
        // VU0's LQ at quadword 0x400: VU1's VF0 in microVU, quadword 0 in the interpreter.
        if (vu == 0) {
            VuDiffProgram window
                = hand(0, { { kNopUpper, iaddiu(1, 0, 0x3ff) }, { kNopUpper, lo(0x00, 0xf, 2, 1, 1) } });
            const float two = 2.0f;
            std::memcpy(&window.data[12], &two, 4);
            cases.push_back({ "VU1 window", kVu1Window, window, [](const VuDiffResult& r) { return r.vf[2].u[3]; },
                0x40000000, 0x3f800000 });
        }
        // ACC.x = (1 + 2^-10) - (1 + 3 2^-14)(1 + 5 2^-14) = 2^-11 - 15 2^-28 exactly; with the
        // product rounded to 1 + 2^-11 first it is 2^-11, 0x780 ulps away.
        VuDiffProgram msuba = hand(vu, { { upx(1, 0x0b, 0x8, 2, 1), kNopLower } });
        msuba.vf[1].u[0] = 0x3f800600;
        msuba.vf[2].u[0] = 0x3f800a00;
        msuba.acc.u[0] = 0x3f802000;
        cases.push_back({ "MSUBA", 0, msuba, [](const VuDiffResult& r) { return r.acc.u[0]; }, 0x39fff880, 0x3a000000 });
    }
    for (int l = 0; l < 4; ++l)
        vu1State->vf[0].u[l] = 0;
    vu1State->vf[0].f[3] = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " on VU" + std::to_string(c.prog.vu));
        emuSettings.vuMinMax = c.minMax;
        emuSettings.GameFixes = c.vuAdd ? fixVuAdd : 0;
        EXPECT_EQ(c.read(runOn(c.prog, kInterp)), c.interp);
        EXPECT_EQ(c.read(runOn(c.prog, kMvuBackend)), c.mvu);
        rulesMet = 0;
        runOn(c.prog, VuDiffBackend { "watched interpreter", vudiff::interpPrepare, interpRunWatched });
        EXPECT_EQ(rulesMet, c.rule);
    }
}

// The streams of the random test with MADD and MSUB forms (values within an ulp), and the
// seeds of both kinds left out: each still differs, and for a listed reason.
TEST_F(MvuUpperMemory, FlagReaderSeeds)
{
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        const VuDiffProgram prog = Maker(int(seed & 1), seed, true).make();
        const auto d = maddDiff(prog);
        if (!listed(kMaddExcluded, seed)) {
            EXPECT_TRUE(d.empty()) << "MADD stream, seed " << seed << joined(d);
            continue;
        }
        EXPECT_FALSE(d.empty()) << "MADD stream, seed " << seed << " agrees now: keep it";
        rulesMet = 0;
        runOn(prog, VuDiffBackend { "watched interpreter", vudiff::interpPrepare, interpRunWatched });
        EXPECT_NE(rulesMet, 0u) << "MADD stream, seed " << seed << joined(d);
    }
    for (uint32_t seed : kPlainExcluded) {
        const VuDiffProgram prog = Maker(int(seed & 1), seed, false).make();
        setVifTops(prog.vu, seed);
        EXPECT_FALSE(diff(prog).empty()) << "seed " << seed << " agrees now: keep it";
        rulesMet = 0;
        runOn(prog, VuDiffBackend { "watched interpreter", vudiff::interpPrepare, interpRunWatched });
        EXPECT_NE(rulesMet, 0u) << "seed " << seed;
    }
}

// The zero rule on a small program: MSUB.x cancels ACC.x = fl(a a) against the exact a a,
// which leaves -2^-46 in the interpreter and 0 in microVU. The readers that let its x bits
// or the status Z and S bits through are blind, the one in the pair that waits for the
// result too; the one that masks them out and the reader of a later ADD are compared. The
// same for OPMSUB after OPMULA of the same operands.
TEST_F(MvuUpperMemory, ZeroRuleDropsOnlyTheReadersOfADisputedResult)
{
    mvudiff::onEachUnitAndSse41([&](int vu) {
        VuDiffProgram p = hand(vu,
            { { up(0x2d, 0x8, 2, 2, 4), kNopLower }, // MSUB.x VF4 = ACC - VF2 VF2
                { up(0x2b, 0x8, 0, 4, 12), lo(0x1a, 0, 13, 6, 0) }, // MAX.x waits; FMAND VI13: blind
                kIdle, kIdle,
                { kNopUpper, lo(0x1a, 0, 5, 6, 0) }, // FMAND VI5, VI6 (0xff): blind
                { kNopUpper, lo(0x1a, 0, 7, 8, 0) }, // FMAND VI7, VI8 (0x77): compared
                { kNopUpper, lo(0x16, 0, 9, 0, 3) }, // FSAND VI9, 3: blind
                { up(0x28, 0x8, 3, 2, 10), kNopLower }, kIdle, kIdle, kIdle, // ADD.x VF10 = VF2 + VF3
                { kNopUpper, lo(0x1a, 0, 11, 6, 0) } }); // FMAND VI11, VI6: compared
        p.vi[6] = 0xff;
        p.vi[8] = 0x77;
        p.vf[2].u[0] = 0x3f800001; // 1 + 2^-23
        p.acc.u[0] = 0x3f800002; // its square rounded
        p.vf[3].f[0] = -3.0f;
        EXPECT_NE(runOn(p, kInterp).vi[5], runOn(p, kMvuBackend).vi[5]);
        EXPECT_FALSE(diff(p, true).empty());
        ZeroRule rule;
        const auto d = maddDiff(p, &rule);
        EXPECT_TRUE(d.empty()) << joined(d);
        EXPECT_EQ(rule.blind, (std::vector<size_t> { 1, 4, 6 }));
        EXPECT_EQ(rule.disputed, 1);
        EXPECT_TRUE(rule.wide);
        EXPECT_EQ(runOn(p, kMvuBackend).vi[11], 0x80u);

        // OPMULA then OPMSUB of the same a in every lane: fl(a a) - a a in xyz. The w
        // reader is compared.
        VuDiffProgram op = hand(vu,
            { { upx(2, 0x0b, 0xe, 2, 2), kNopLower }, { up(0x2e, 0xe, 2, 2, 4), kNopLower }, kIdle, kIdle,
                kIdle, { kNopUpper, lo(0x1a, 0, 5, 6, 0) }, { kNopUpper, lo(0x1a, 0, 7, 8, 0) } });
        op.vi[6] = 0xff;
        op.vi[8] = 0x11;
        for (int l = 0; l < 4; ++l)
            op.vf[2].u[l] = 0x3f800001;
        EXPECT_FALSE(diff(op, true).empty());
        ZeroRule opRule;
        const auto opDiff = maddDiff(op, &opRule);
        EXPECT_TRUE(opDiff.empty()) << joined(opDiff);
        EXPECT_EQ(opRule.blind, (std::vector<size_t> { 5 }));
        EXPECT_EQ(opRule.disputed, 1);
    });
}

// The MADD streams the zero rule compares where the plain rule of an ulp does not: an
// inexact product cancelled by the accumulator (16, 37), and a disputed zero no reader sees
// (108).
TEST_F(MvuUpperMemory, ZeroRuleComparesTheCancellingStreams)
{
    for (uint32_t seed : { 16u, 37u, 108u }) {
        SCOPED_TRACE(seed);
        const VuDiffProgram prog = Maker(int(seed & 1), seed, true).make();
        ZeroRule rule;
        const auto d = maddDiff(prog, &rule);
        EXPECT_TRUE(d.empty()) << joined(d);
        EXPECT_TRUE(rule.wide);
        EXPECT_EQ(rule.disputed, seed == 108 ? 1 : 0);
        if (seed != 108) {
            EXPECT_FALSE(diff(prog, true).empty());
        }
    }
}

// Seeds of a sweep beyond the kept range, the first to show each rule that the sweep made
// us name, under the setting that shows it: each still differs, and meets its rule. 1771 is
// a MADD stream whose values drift two ulps apart through a chain of the two roundings.
// Streams with ERCPR and MFP: 3452, whose MFP reads P after a wait of another length; 4702,
// whose ERCPR takes the +0 a SUB left (0 in the interpreter, +Inf in microVU).
struct SweptSeed {
    uint32_t seed;
    bool madds, minMax, vuAdd;
    unsigned rule; // 0: only float words differ
    bool efu = false;
};
constexpr SweptSeed kSweptSeeds[] = {
    { 813, false, false, false, kIntLoadWait },
    { 2485, false, false, false, kIntLoadWait },
    { 509, true, false, false, kKickDrain },
    { 2656, false, false, false, kStallLength },
    { 318, false, false, false, kVu1Window },
    { 972, false, true, false, kHostMinMax },
    { 581, false, false, true, kTruncatedAdd },
    { 1514, false, false, false, kFtoiOverflow },
    { 1608, true, false, false, kAbsRaw },
    { 2524, true, false, false, kOpKeepsW },
    { 1771, true, false, false, 0 },
    { 3452, false, false, false, kStallLength, true },
    { 4702, false, false, false, 0, true },
};

TEST_F(MvuUpperMemory, SweptSeedsMeetTheirRules)
{
    for (const SweptSeed& k : kSweptSeeds) {
        SCOPED_TRACE(k.seed);
        emuSettings.vuMinMax = k.minMax;
        emuSettings.GameFixes = k.vuAdd ? fixVuAdd : 0;
        const VuDiffProgram prog = Maker(int(k.seed & 1), k.seed, k.madds, k.efu).make();
        setVifTops(prog.vu, k.seed);
        // VU0's P lives in microVU's register alone.
        std::vector<std::string> d;
        for (const std::string& line : k.madds ? maddDiff(prog) : diff(prog))
            if (!k.efu || prog.vu == 1 || line.rfind("P:", 0) != 0)
                d.push_back(line);
        EXPECT_FALSE(d.empty()) << "agrees now: keep it";
        rulesMet = 0;
        runOn(prog, VuDiffBackend { "watched interpreter", vudiff::interpPrepare, interpRunWatched });
        if (k.rule != 0) {
            EXPECT_NE(rulesMet & k.rule, 0u) << std::hex << rulesMet << joined(d);
        } else {
            EXPECT_TRUE(valuesOnly(d)) << joined(d);
        }
    }
}

// The random streams with ERCPR, MFP and WAITP among the lower words, seeds 101-160 under
// the plain and SSE4.1 settings; the seeds left out still differ, and meet one of the rules
// above (an ILW that feeds a MAC reader is kIntLoadWait) or differ in values only.
constexpr uint32_t kEfuExcluded[] = { 101, 123, 126, 136, 142, 144, 146 };

TEST_F(MvuUpperMemory, RandomStreamsWithErcprAndMfpMatchTheInterpreter)
{
    int mfps = 0, ercprs = 0;
    for (bool sse41 : { false, true }) {
        if (sse41 && !hostHasSse41())
            continue;
        SCOPED_TRACE(sse41 ? "SSE4.1" : "plain");
        Sse41Override sse(sse41);
        for (uint32_t seed = 101; seed <= 160; ++seed) {
            const int vu = int(seed & 1);
            const VuDiffProgram prog = Maker(vu, seed, false, true).make();
            setVifTops(vu, seed);
            // VU0's P lives in microVU's register alone; MFP reads it there.
            std::vector<std::string> d;
            for (const std::string& line : diff(prog))
                if (vu == 1 || line.rfind("P:", 0) != 0)
                    d.push_back(line);
            if (listed(kEfuExcluded, seed)) {
                EXPECT_FALSE(d.empty()) << "seed " << seed << " agrees now: keep it";
                rulesMet = 0;
                runOn(prog, VuDiffBackend { "watched interpreter", vudiff::interpPrepare, interpRunWatched });
                EXPECT_TRUE(rulesMet != 0 || valuesOnly(d))
                    << "seed " << seed << joined(d);
                continue;
            }
            EXPECT_TRUE(d.empty()) << "seed " << seed << " VU" << vu << joined(d);
            for (const VuPair& p : prog.pairs)
                if ((p.upper & kI) == 0 && (p.lower & 0xfe0007ffu) == lox(0, 0x19, 0, 0, 0))
                    ++mfps;
                else if ((p.upper & kI) == 0 && (p.lower & 0xfe0007ffu) == lox(2, 0x1e, 0, 0, 0))
                    ++ercprs;
        }
    }
    EXPECT_GE(mfps, 60);
    EXPECT_GE(ercprs, 60);
}

float f(uint32_t b)
{
    float v;
    std::memcpy(&v, &b, 4);
    return v;
}

// The edge cases of the upper instructions, each against the interpreter and its value.
TEST_F(MvuUpperMemory, UpperEdgeCases)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        VuDiffProgram p = hand(vu,
            { { up(0x00, 0x1, 2, 1, 3), kNopLower }, // ADDx.w VF3 = VF1 + VF2.x
                { up(0x1e, 0xf, 0, 0, 4), kNopLower }, // MULi VF4 = VF0 * I
                { up(0x2b, 0xf, 6, 5, 7), kNopLower }, // MAX VF7 = max(-0, +0)
                { upx(1, 0x05, 0xf, 9, 8), kNopLower }, // FTOI4 VF9 = VF8
                { upx(3, 0x04, 0xf, 11, 10), kNopLower }, // ITOF15 VF11 = VF10
                { upx(3, 0x07, 0xe, 13, 12), kNopLower }, // CLIP VF12, VF13.w
                { upx(1, 0x07, 0xf, 0, 1), kNopLower }, // ABS VF0: nothing
                kIdle, kIdle, kIdle, kIdle });
        for (int l = 0; l < 4; ++l) {
            p.vf[1].f[l] = 1.5f;
            p.vf[2].f[l] = 2.0f + float(l);
            p.vf[3].f[l] = 9.0f;
            p.vf[5].u[l] = 0x80000000;
            p.vf[10].u[l] = 32768;
        }
        p.vf[6].f[0] = 0.0f;
        p.i = 0x40400000; // 3.0
        const float ftoiIn[4] = { 1e20f, -1e20f, -1.5f, 2.25f };
        std::memcpy(p.vf[8].f, ftoiIn, 16);
        const float clipIn[4] = { 2.0f, -2.0f, 0.5f, 7.0f };
        std::memcpy(p.vf[12].f, clipIn, 16);
        p.vf[13].f[3] = -1.0f;
        p.clip = 0xabcdef;
        const VuDiffResult ref = runOn(p, kInterp);
        const VuDiffResult got = runOn(p, kMvuBackend);
        // FTOI of a positive overflow: the interpreter gives 0x80000000 (a listed difference).
        std::vector<std::string> d;
        for (const std::string& line : vudiff::compare(ref, got))
            if (line.rfind("VF9x", 0) != 0 && !mvudiff::leftFlags(line))
                d.push_back(line);
        EXPECT_TRUE(d.empty()) << joined(d);
        EXPECT_EQ(got.vf[3].f[3], 3.5f);
        EXPECT_EQ(got.vf[3].f[0], 9.0f);
        EXPECT_EQ(got.vf[4].f[0], 0.0f);
        EXPECT_EQ(got.vf[4].f[3], 3.0f);
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(got.vf[7].u[l], 0u) << l;
        EXPECT_EQ(got.vf[9].u[0], 0x7fffffffu);
        EXPECT_EQ(got.vf[9].u[1], 0x80000000u);
        EXPECT_EQ(got.vf[9].u[2], uint32_t(-24));
        EXPECT_EQ(got.vf[9].u[3], 36u);
        EXPECT_EQ(got.vf[11].f[0], 1.0f);
        // +x and -y; the older judgements move up by 6 bits, the oldest is dropped.
        EXPECT_EQ(got.vi[kVuRegClip] & 0xffffff, ((0xabcdefu << 6) | 0x9) & 0xffffff);
        EXPECT_EQ(got.vf[0].f[3], 1.0f);
        EXPECT_EQ(f(got.vf[0].u[0]), 0.0f);
    }
}

// The edge cases of the memory and R instructions.
TEST_F(MvuUpperMemory, MemoryEdgeCases)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        VuDiffProgram p = hand(vu,
            { { kNopUpper, lox(2, 0x0d, 0xf, 1, 0) }, // LQD VF1, (--VI0)
                { kNopUpper, lox(1, 0x0d, 0xf, 2, 5) }, // SQI VF5, (VI2++)
                { kNopUpper, lox(3, 0x0d, 0xf, 3, 6) }, // SQD VF6, (--VI3)
                { kNopUpper, lo(0x05, 0xa, 4, 0, 0x20) }, // ISW.xz VI4, 0x20(VI0)
                { kNopUpper, lo(0x04, 0x1, 7, 0, 0x21) }, // ILW.w VI7, 0x21(VI0)
                { kNopUpper, lo(0x00, 0xf, 8, 0, 0x7ff) }, // LQ VF8, -1(VI0)
                { kNopUpper, lox(0, 0x10, 0xf, 9, 0) }, // RNEXT VF9
                { kNopUpper, lox(2, 0x10, 0, 0, 0) | 3u << 21 }, // RINIT R, VF0.w
                { kNopUpper, lox(1, 0x10, 0x8, 10, 0) }, // RGET VF10.x
                kIdle, kIdle, kIdle, kIdle });
        p.vi[2] = 0x40;
        p.vi[3] = 0x50;
        p.vi[4] = 0xbeef;
        p.r = 0x3f800001;
        for (int l = 0; l < 4; ++l) {
            p.vf[5].u[l] = 0x5000 + l;
            p.vf[6].u[l] = 0x6000 + l;
        }
        for (uint32_t a = 0; a < p.data.size(); a += 4) {
            const uint32_t w = 0x10000 + a;
            std::memcpy(&p.data[a], &w, 4);
        }
        const VuDiffResult ref = runOn(p, kInterp);
        const VuDiffResult got = runOn(p, kMvuBackend);
        EXPECT_TRUE(vudiff::compare(ref, got).empty()) << joined(vudiff::compare(ref, got));
        auto word = [&](uint32_t qw, int c) {
            uint32_t w;
            std::memcpy(&w, &got.data[qw * 16 + uint32_t(c) * 4], 4);
            return w;
        };
        EXPECT_EQ(got.vf[1].u[0], 0x10000u); // from address 0
        EXPECT_EQ(got.vi[0], 0u);
        EXPECT_EQ(word(0x40, 0), 0x5000u); // at the old value, then VI2 + 1
        EXPECT_EQ(got.vi[2], 0x41u);
        EXPECT_EQ(word(0x4f, 3), 0x6003u); // at VI3 - 1
        EXPECT_EQ(got.vi[3], 0x4fu);
        EXPECT_EQ(word(0x20, 0), 0xbeefu);
        EXPECT_EQ(word(0x20, 1), 0x10000u + 0x204);
        EXPECT_EQ(word(0x20, 2), 0xbeefu);
        EXPECT_EQ(got.vi[7], (0x10000u + 0x21c) & 0xffff);
        const uint32_t last = vu == 0 ? 0xff : 0x3ff;
        EXPECT_EQ(got.vf[8].u[0], 0x10000u + last * 16);
        EXPECT_EQ(got.vf[9].u[0], 0x3f800002u);
        EXPECT_EQ(got.vi[kVuRegR], 0x3f800000u);
        EXPECT_EQ(got.vf[10].u[0], 0x3f800000u);
    }
}

// What differs from the interpreter by the recompiler's own rules: ILW takes the first of
// x, y, z; VU0 reaches VU1's registers from quadword 0x400; a zero result has no MAC sign.
TEST_F(MvuUpperMemory, RecompilerRulesOfItsOwn)
{
    VuDiffProgram p = hand(0,
        { { kNopUpper, lo(0x04, 0x3, 5, 0, 0x10) }, // ILW.zw VI5
            { kNopUpper, iaddiu(1, 0, 0x3ff) },
            { kNopUpper, lo(0x00, 0xf, 2, 1, 1) }, // LQ VF2, 1(VI1): quadword 0x400
            kIdle, kIdle, kIdle, kIdle });
    for (uint32_t a = 0; a < p.data.size(); a += 4) {
        const uint32_t w = a;
        std::memcpy(&p.data[a], &w, 4);
    }
    for (int l = 0; l < 4; ++l)
        vu1State->vf[0].u[l] = 0;
    vu1State->vf[0].f[3] = 1.0f;
    const VuDiffResult got = runOn(p, kMvuBackend);
    EXPECT_EQ(got.vi[5], 0x108u);
    EXPECT_EQ(got.vf[2].f[3], 1.0f); // VU1's VF0.w

    // A product of -0 sets the zero bit of its lane and not the sign bit.
    VuDiffProgram z = hand(1,
        { { up(0x2a, 0x4, 2, 3, 4), kNopLower }, kIdle, kIdle, kIdle, { kNopUpper, lo(0x1a, 0, 5, 6, 0) } });
    z.vi[6] = 0xff;
    z.vf[2].f[1] = -1.0f;
    const VuDiffResult zr = runOn(z, kMvuBackend);
    EXPECT_EQ(zr.vf[4].u[1], 0x80000000u);
    EXPECT_EQ(zr.vi[5], 0x04u);
    EXPECT_EQ(runOn(z, kInterp).vi[5], 0x44u);
}

// XGKICK with the GS thread running hands the plugin the same packets, in order, as the
// interpreter; the direct path does the same without the thread.
TEST_F(MvuUpperMemory, KickedPacketsReachTheGsWithAndWithoutTheThread)
{
    auto program = [] {
        VuDiffProgram p = hand(1,
            { { kNopUpper, iaddiu(9, 0, 0x100) }, { kNopUpper, lo(0x01, 0xf, 9, 1, 1) },
                { kNopUpper, lox(0, 0x1b, 0, 0, 9) }, { kNopUpper, iaddiu(9, 0, 0x3ff) },
                { kNopUpper, lox(0, 0x1b, 0, 0, 9) }, kIdle, kIdle, kIdle, kIdle });
        const uint32_t tag[4] = { 0x8001, 1u << 28, 0xe, 0 };
        std::memcpy(&p.data[0x100 * 16], tag, 16);
        const uint32_t last[4] = { 0x8000, 0, 0, 0 };
        std::memcpy(&p.data[0x3ff * 16], last, 16);
        for (int l = 0; l < 4; ++l)
            p.vf[1].u[l] = 0x1000u + uint32_t(l);
        return p;
    };
    const VuDiffProgram p = program();
    const VuDiffResult ref = runOn(p, kInterp);
    const VuDiffResult direct = runOn(p, kMvuBackend);
    ASSERT_EQ(ref.kicks.size(), 2u);
    EXPECT_EQ(direct.kicks, ref.kicks);
    EXPECT_EQ(ref.kicks[1].size(), 16u);

    fakeGsBind(fake_);
    emuSettings.Options |= optMtgs;
    ASSERT_EQ(gsOpen(), 0);
    ASSERT_NE(gsRingThread, nullptr);
    const uint32_t start = gsRingThread->writePos();
    const VuDiffResult ringRef = runOn(p, kInterp);
    const uint32_t before = gsRingThread->writePos();
    const VuDiffResult ring = runOn(p, kMvuBackend);
    // Through the ring, and as much of it as the interpreter's kicks took.
    EXPECT_NE(gsRingThread->writePos(), before) << "the kicks went around the ring";
    EXPECT_EQ(gsRingThread->writePos() - before, before - start);
    EXPECT_EQ(ringRef.kicks, ref.kicks);
    EXPECT_EQ(ring.kicks, ref.kicks);
}

// Every FMAC form with a MAC, status and clip reader 1 to 6 pairs after it, behind an older
// producer whose flags it must not see.
TEST_F(MvuUpperMemory, FlagReadersAfterEachProducer)
{
    std::vector<uint32_t> producers;
    for (uint32_t mask : { 0x1u, 0x2u, 0x4u, 0x8u, 0x5u, 0xeu, 0xfu }) {
        for (uint32_t op : { 0x28u, 0x2cu, 0x2au, 0x01u, 0x06u, 0x1bu, 0x1eu, 0x20u, 0x22u, 0x26u })
            producers.push_back(up(op, mask, 2, 3, 4));
        for (uint32_t g = 0; g < 4; ++g)
            producers.push_back(upx(g, g == 3 ? 0x01 : 0x06, mask, 2, 3)); // MULAbc / SUBAw
        producers.push_back(upx(0, 0x0a, mask, 2, 3)); // ADDA
        producers.push_back(upx(2, 0x0a, mask, 2, 3)); // MULA
        producers.push_back(upx(0, 0x08, mask, 0, 3)); // ADDAq
        producers.push_back(upx(2, 0x09, mask, 0, 3)); // SUBAi
    }
    producers.push_back(upx(2, 0x0b, 0xe, 2, 3)); // OPMULA
    const uint32_t readers[] = { lo(0x1a, 0, 5, 6, 0), lo(0x1b, 0, 5, 6, 0), lo(0x18, 0, 5, 6, 0),
        lo(0x16, 0, 5, 0, 3), 0x12u << 25 | 0x3f, lo(0x1c, 0, 5, 0, 0) };
    for (int vu = 0; vu < 2; ++vu) {
        for (uint32_t prod : producers) {
            for (int dist = 1; dist <= 6; ++dist) {
                for (uint32_t reader : readers) {
                    // The interpreter's clip readers see a CLIP of the pair before at once.
                    const bool clipReader = reader >> 25 == 0x12 || reader >> 25 == 0x1c;
                    if (clipReader && dist == 1)
                        continue;
                    std::vector<VuPair> pairs = { { up(0x28, 0xf, 7, 8, 9), kNopLower }, kIdle };
                    pairs.push_back({ prod, kNopLower });
                    if (clipReader)
                        pairs.back().upper = upx(3, 0x07, 0xe, 2, 3); // CLIP for the clip readers
                    for (int k = 1; k < dist; ++k)
                        pairs.push_back(kIdle);
                    pairs.push_back({ kNopUpper, reader });
                    VuDiffProgram p = hand(vu, pairs);
                    p.vi[6] = 0xff;
                    p.q = 0x3f800000;
                    p.i = 0xc0000000;
                    const float a[4] = { -1.0f, 0.25f, 2.0f, -0.5f }, b[4] = { 1.0f, 4.0f, -3.0f, 0.5f };
                    std::memcpy(p.vf[2].f, a, 16);
                    std::memcpy(p.vf[3].f, b, 16);
                    const float c[4] = { 0.0f, -2.0f, 0.0f, 4.0f };
                    std::memcpy(p.vf[8].f, c, 16);
                    const auto d = diff(p);
                    EXPECT_TRUE(d.empty()) << std::hex << "VU" << vu << " producer " << prod << " reader "
                                           << reader << std::dec << " after " << dist << joined(d);
                }
            }
        }
    }
}

// Every FMAC-family opcode with every mask, then its MAC and status read four pairs on,
// against the interpreter (one ulp apart where the interpreter rounds once).
TEST_F(MvuUpperMemory, EveryFmacFormAndMask)
{
    std::vector<uint32_t> forms;
    for (uint32_t op = 0; op < 0x30; ++op)
        forms.push_back(op << 0 | 1u << 31); // main table slot, marked by bit 31
    for (uint32_t g = 0; g < 4; ++g)
        for (uint32_t e :
            { 0x00u, 0x01u, 0x02u, 0x03u, 0x04u, 0x05u, 0x06u, 0x07u, 0x08u, 0x09u, 0x0au, 0x0bu })
            if (!(g == 3 && (e == 0x0a || e == 0x0b)) && !(e == 0x0b && g == 2) && !(e == 0x07 && g == 3))
                forms.push_back(g << 8 | e);
    for (int vu = 0; vu < 2; ++vu) {
        for (uint32_t form : forms) {
            const uint32_t op = form & 0xff;
            if (form >> 31 && op == 0x2e)
                continue; // OPMSUB: xyz only, below
            for (uint32_t mask = 1; mask < 16; ++mask) {
                const uint32_t upper = form >> 31 ? up(op, mask, 2, 3, 4) : upx(form >> 8, op, mask, 2, 3);
                VuDiffProgram p = hand(vu,
                    { { upper, kNopLower }, kIdle, kIdle, kIdle, { kNopUpper, lo(0x1a, 0, 5, 6, 0) },
                        { kNopUpper, lo(0x16, 0, 7, 0, 3) } });
                p.vi[6] = 0xff;
                const float a[4] = { -1.25f, 0.75f, 2.5f, -0.5f }, b[4] = { 1.5f, -3.0f, -2.0f, 0.25f };
                const float c[4] = { 0.5f, 2.25f, -1.0f, 3.0f }, e4[4] = { 7.0f, -8.5f, 0.125f, 6.0f };
                std::memcpy(p.vf[2].f, a, 16);
                std::memcpy(p.vf[3].f, b, 16);
                std::memcpy(p.vf[4].f, e4, 16);
                std::memcpy(p.acc.f, c, 16);
                p.q = 0x3fc00000;
                p.i = 0xc0100000;
                const auto d = diff(p, true);
                EXPECT_TRUE(d.empty()) << std::hex << "VU" << vu << " upper " << upper << joined(d);
            }
        }
    }
    VuDiffProgram p = hand(1,
        { { up(0x2e, 0xe, 2, 3, 4), kNopLower }, kIdle, kIdle, kIdle, { kNopUpper, lo(0x1a, 0, 5, 6, 0) } });
    p.vi[6] = 0xff;
    for (int l = 0; l < 4; ++l) {
        p.vf[2].f[l] = 1.5f + float(l);
        p.vf[3].f[l] = -0.75f * float(l + 1);
        p.acc.f[l] = 2.0f - float(l);
    }
    EXPECT_TRUE(diff(p, true).empty()) << joined(diff(p, true));
}

// The MUL operand clamp works on copies: a later instruction of the block still reads the
// register as it is.
TEST_F(MvuUpperMemory, MulOperandClampLeavesTheRegisterAlone)
{
    emuSettings.vuOptions = clampNormal;
    VuDiffProgram p = hand(1,
        { { up(0x2a, 0xf, 2, 3, 4), kNopLower }, { up(0x28, 0xf, 0, 2, 5), kNopLower }, kIdle, kIdle, kIdle,
            kIdle });
    for (int l = 0; l < 4; ++l) {
        p.vf[2].u[l] = 0x7f800000; // +inf
        p.vf[3].f[l] = 2.0f;
    }
    const VuDiffResult got = runOn(p, kMvuBackend);
    EXPECT_EQ(got.vf[4].u[0], 0x7f800000u); // Fmax x 2, not clamped after
    EXPECT_EQ(got.vf[5].u[0], 0x7f800000u); // inf + 0
    EXPECT_EQ(got.vf[2].u[0], 0x7f800000u);
}

} // namespace

