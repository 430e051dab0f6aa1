// The VU differential harness: random micro programs (counted loops, forward branches,
// subroutine calls, flag, Q and P readers a few pairs after their writers, XGKICK of packets the
// program builds), each run from the same start state on every back end and compared with the
// micro interpreter. A back end is two routines; the interpreter is the reference.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "plugin_host/plugins.h"
#include "vu/micro_machine.h"

// One way of running micro programs.
struct VuDiffBackend {
    const char* name;
    // Called with the program in micro memory, before the start state is loaded: forget
    // whatever was compiled from earlier bytes.
    void (*prepare)(int vu);
    // Runs unit vu from byte address start until its running bit clears.
    void (*run)(int vu, uint32_t start);
};

// A program and the state it starts from.
struct VuDiffProgram {
    int vu = 1;
    uint32_t seed = 0;
    std::vector<VuPair> pairs; // from micro address 0
    VuVector vf[32] {};
    uint32_t vi[16] {};
    VuVector acc {};
    uint32_t q = 0, p = 0, i = 0, r = 0, clip = 0;
    std::vector<uint8_t> data;
};

// What a run leaves behind.
struct VuDiffResult {
    VuVector vf[32];
    uint32_t vi[32];
    VuVector acc;
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> kicks; // each packet as the GS got it
    uint32_t cycles = 0;
    bool running = false;
};

namespace vudiff {

using namespace vuenc;

inline VuUnitState& unit(int vu) { return vu == 0 ? vu0State : *vu1State; }
inline uint32_t dataSize(int vu) { return vu == 0 ? 0x1000u : 0x4000u; }
inline uint32_t runBit(int vu) { return vu == 0 ? 0x1u : 0x100u; }

// Register roles of the generated programs.
inline constexpr uint32_t kPtrI = 2, kPtrD = 3; // LQI/SQI and LQD/SQD pointers
inline constexpr uint32_t kLink = 12, kKick = 13, kLoop = 14;
inline constexpr uint32_t kScratch[] = { 1, 4, 5, 6, 7, 8, 9, 10, 11 };
// VF28-31 hold integer patterns (FTOI, MFIR); the float registers never read them.
inline constexpr uint32_t kIntVf = 28;
// VU1 packets: one 8-quadword slot per kick from this quadword on; plain stores stay below.
inline constexpr uint32_t kPacketQw = 0x300;
// Streams with E instructions: VF20-23 take MFP's P and nothing else; VF24-27 hold operands in
// every series' domain and only E instructions read them.
inline constexpr uint32_t kPSinkVf = 20, kEfuSrcVf = 24;

// The E instructions a stream with them draws from: one class of error per stream.
enum class EfuClass {
    None,
    Exact, // ESQRT, ERCPR
    Sums, // ESADD, ERSADD, ELENG, ERLENG, ESUM, ERSQRT
    Series, // ESIN, EATAN, EATANxy, EATANxz, EEXP
};

// With every EFU op in the mix, MFP writes only VF27 and the float registers never read it:
// P values that the two sides round differently go nowhere else. With EFU ops the float
// mix uses VF1-25, and VF26 holds the absolute values some EFU ops read.
inline constexpr uint32_t kPSink = 27;
inline constexpr uint32_t kEfuOperand = 26;
// The counter of a loop inside a loop (nothing else writes VI15).
inline constexpr uint32_t kInnerLoop = 15;

// What a generator adds to the base mix. All off gives the base programs, whose bytes
// for a seed never change.
struct GenOptions {
    // EFU ops with MFP and WAITP readers 1-8 pairs later: 0 none; 1 only ERCPR and ESQRT
    // (one rounding of one operation on both sides), MFP into any float register; 2 all
    // thirteen, MFP into the sink register.
    int efu = 0;
    // FSSET in a stretch without status writers, then FSEQ, FSAND or FSOR on all twelve
    // bits; FSOR with the sticky half of its mask set as a flag reader.
    bool statusSet = false;
    bool clipSet = false; // FCSET in the mix, with clip readers after it
    bool jalr = false; // calls through JALR, the target built in VI just before
    bool nestedLoops = false;
    bool any() const { return efu != 0 || statusSet || clipSet || jalr || nestedLoops; }
};

// ---- packets as the GS gets them

inline std::vector<std::vector<uint8_t>>* kickLog = nullptr;

// Quadwords of the GIF packet at byte address addr, its tags walked to the EOP tag or the top.
inline uint32_t packetQwords(const uint8_t* mem, uint32_t addr)
{
    uint32_t at = addr;
    for (int tags = 0; tags < 64 && at < 0x4000; ++tags) {
        uint32_t w[4];
        std::memcpy(w, mem + at, 16);
        const uint32_t nloop = w[0] & 0x7fff, eop = (w[0] >> 15) & 1, flg = (w[1] >> 26) & 3;
        uint32_t nreg = w[1] >> 28;
        if (nreg == 0)
            nreg = 16;
        const uint32_t body = flg == 0 ? nloop * nreg : flg == 1 ? (nloop * nreg + 1) / 2 : nloop;
        at += 16 * (1 + body);
        if (eop)
            break;
    }
    return ((at > 0x4000 ? 0x4000 : at) - addr) >> 4;
}

inline void PS2E_CALL recordPath1(uint32_t* mem, uint32_t addr)
{
    if (kickLog == nullptr)
        return;
    const auto* m = reinterpret_cast<const uint8_t*>(mem);
    kickLog->emplace_back(m + addr, m + addr + 16 * packetQwords(m, addr));
}

// ---- the reference

inline void interpPrepare(int) {}
inline void interpRun(int vu, uint32_t start)
{
    if (vu == 0) {
        vu0ExecMicro(start);
        for (int n = 0; n < 20000 && (vpuStat & 1) != 0; ++n)
            vu0InterpProvider.runSlice();
    } else {
        vu1ExecMicro(start);
        for (int n = 0; n < 20000 && (vpuStat & 0x100) != 0; ++n)
            vu1InterpProvider.runSlice();
    }
}
inline constexpr VuDiffBackend kInterpBackend { "interpreter", interpPrepare, interpRun };

// ---- running and comparing

inline VuDiffResult runProgram(const VuDiffProgram& prog, const VuDiffBackend& backend)
{
    VuUnitState& u = unit(prog.vu);
    std::memset(u.microMem, 0, prog.vu == 0 ? 0x1000 : 0x4000);
    for (size_t k = 0; k < prog.pairs.size(); ++k) {
        std::memcpy(u.microMem + 8 * k, &prog.pairs[k].lower, 4);
        std::memcpy(u.microMem + 8 * k + 4, &prog.pairs[k].upper, 4);
    }
    backend.prepare(prog.vu);
    // Registers, flags and an idle pipeline, as after a reset.
    std::memset(&u.q, 0, offsetof(VuUnitState, vifRegBlock) - offsetof(VuUnitState, q));
    u.branchCountdown = u.endCountdown = 0;
    u.branchTarget = 0;
    std::memset(u.fmac, 0, sizeof(VuUnitState) - offsetof(VuUnitState, fmac));
    std::memcpy(u.vf, prog.vf, sizeof prog.vf);
    for (int k = 0; k < 16; ++k)
        u.vi[k].u = prog.vi[k];
    for (int k = 16; k < 26; ++k)
        u.vi[k].u = 0;
    u.acc = prog.acc;
    u.vi[kVuRegClip].u = u.clipFlag = prog.clip;
    u.vi[kVuRegQ].u = u.q.u = prog.q;
    u.vi[kVuRegP].u = u.p.u = prog.p;
    u.vi[kVuRegI].u = prog.i;
    u.vi[kVuRegR].u = prog.r;
    std::memcpy(u.dataMem, prog.data.data(), prog.data.size());
    vpuStat &= ~runBit(prog.vu);

    VuDiffResult res;
    auto* savedKick = GSgifTransfer1;
    GSgifTransfer1 = recordPath1;
    kickLog = &res.kicks;
    const uint32_t c0 = u.cycle;
    backend.run(prog.vu, 0);
    kickLog = nullptr;
    GSgifTransfer1 = savedKick;

    res.cycles = u.cycle - c0;
    res.running = (vpuStat & runBit(prog.vu)) != 0;
    vpuStat &= ~runBit(prog.vu);
    std::memcpy(res.vf, u.vf, sizeof res.vf);
    for (int k = 0; k < 32; ++k)
        res.vi[k] = u.vi[k].u;
    res.acc = u.acc;
    res.data.assign(u.dataMem, u.dataMem + dataSize(prog.vu));
    return res;
}

// Every compared field that differs, one line each (empty: the runs agree). Status bits 2-15
// and MAC bits 8-15 are not compared: the two flag rules keep their sticky and upper bits
// differently by design.
inline std::vector<std::string> compare(const VuDiffResult& ref, const VuDiffResult& got)
{
    std::vector<std::string> out;
    char line[160];
    auto note = [&](const std::string& what, uint32_t a, uint32_t b) {
        char v[48];
        std::snprintf(v, sizeof v, ": %08x, reference %08x", b, a);
        out.push_back(what + v);
    };
    for (int k = 0; k < 32; ++k)
        for (int l = 0; l < 4; ++l)
            if (ref.vf[k].u[l] != got.vf[k].u[l]) {
                note("VF" + std::to_string(k) + "xyzw"[l], ref.vf[k].u[l], got.vf[k].u[l]);
            }
    for (int k = 0; k < 16; ++k)
        if ((ref.vi[k] & 0xffff) != (got.vi[k] & 0xffff))
            note("VI" + std::to_string(k), ref.vi[k] & 0xffff, got.vi[k] & 0xffff);
    for (int l = 0; l < 4; ++l)
        if (ref.acc.u[l] != got.acc.u[l])
            note(std::string("ACC") + "xyzw"[l], ref.acc.u[l], got.acc.u[l]);
    struct Field {
        const char* what;
        int reg;
        uint32_t mask;
    };
    for (const Field f : { Field { "Q", kVuRegQ, ~0u }, Field { "P", kVuRegP, ~0u },
             Field { "MAC 0-7", kVuRegMac, 0xff }, Field { "status 0-1", kVuRegStatus, 0x3 },
             Field { "clip", kVuRegClip, 0xffffff }, Field { "TPC", kVuRegTpc, ~0u } })
        if ((ref.vi[f.reg] & f.mask) != (got.vi[f.reg] & f.mask))
            note(f.what, ref.vi[f.reg] & f.mask, got.vi[f.reg] & f.mask);
    for (size_t a = 0; a + 4 <= ref.data.size() && a + 4 <= got.data.size(); a += 4) {
        uint32_t x, y;
        std::memcpy(&x, &ref.data[a], 4);
        std::memcpy(&y, &got.data[a], 4);
        if (x != y) {
            std::snprintf(line, sizeof line, "data %04x", unsigned(a));
            note(line, x, y);
        }
    }
    if (ref.kicks != got.kicks) {
        std::snprintf(line, sizeof line, "XGKICK packets: %zu, reference %zu (or their bytes)", got.kicks.size(),
            ref.kicks.size());
        out.emplace_back(line);
    }
    if (ref.running != got.running)
        note("running", ref.running, got.running);
    return out;
}

// A reference result that left the range where both back ends are exact (the clamps and the
// interpreter's sanitising part ways near the float limits): the seed is not compared.
inline bool outOfRange(const VuDiffResult& r)
{
    auto bad = [](uint32_t bits) {
        const uint32_t e = (bits >> 23) & 0xff;
        return e >= 0xe0 || (e != 0 && e < 0x20);
    };
    for (uint32_t k = 1; k < kIntVf; ++k)
        for (int l = 0; l < 4; ++l)
            if (bad(r.vf[k].u[l]))
                return true;
    for (int l = 0; l < 4; ++l)
        if (bad(r.acc.u[l]))
            return true;
    return bad(r.vi[kVuRegQ]) || bad(r.vi[kVuRegP]);
}

// ---- the generator

// A float's bits as a register holds them.
inline uint32_t floatBits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// A float of magnitude 0.5 to 2 and either sign: products and sums of a few stay well
// inside the range where the VU's and the host's arithmetic agree.
inline float randomMagnitude(std::mt19937& rng)
{
    std::uniform_real_distribution<float> mag(0.5f, 2.0f);
    const float v = mag(rng);
    return uint32_t(rng() % 100) < 50 ? -v : v;
}

// The last of a random start state, drawn in this order: ACC, Q, P and I from value(), R as
// a float in [1, 2), CLIP, and data memory as floats from value().
template <class Value, class Pick>
void randomStartTail(VuDiffProgram& p, int vu, Value&& value, Pick&& pick)
{
    for (int l = 0; l < 4; ++l)
        p.acc.f[l] = value();
    p.q = floatBits(value());
    p.p = floatBits(value());
    p.i = floatBits(value());
    p.r = 0x3f800000 | pick(0x800000);
    p.clip = pick(0x1000000);
    p.data.resize(dataSize(vu));
    for (uint32_t a = 0; a < p.data.size(); a += 4) {
        const uint32_t b = floatBits(value());
        std::memcpy(&p.data[a], &b, 4);
    }
}

class Generator {
public:
    // efu other than None mixes E instructions of that class, MFP and WAITP into the lower
    // words; the FMAC flag and clip readers are then left out. opt turns on the wide mix.
    Generator(int vu, uint32_t seed, EfuClass efu = EfuClass::None, const GenOptions& opt = {})
        : vu_(vu)
        , rng_(seed * 2654435761u + 17u)
        , efu_(efu)
        , opt_(opt)
        , wide_(opt.any())
    {
        prog_.vu = vu;
        prog_.seed = seed;
    }

    VuDiffProgram make()
    {
        startState();
        const int segments = 3 + pick(6);
        for (int s = 0; s < segments; ++s) {
            const uint32_t kind = pick(wide_ ? 11 : 8);
            if (kind >= 8) {
                wideSegment(kind);
                continue;
            }
            switch (kind) {
            case 0:
            case 1: loop(); break;
            case 2: skip(); break;
            case 3: callSub(); break;
            case 4:
                if (vu_ == 1 && kicks_ < 32) {
                    kick();
                    break;
                }
                [[fallthrough]];
            default: straight(2 + pick(6)); break;
            }
        }
        // The end: the E bit and its delay slot.
        flushReaders();
        VuPair e = pair(false);
        e.upper |= kE;
        emit(e);
        emit(pair(false));
        divTop_ = false;
        inSubs_ = true;
        for (const Sub& s : subs_) {
            const uint32_t at = uint32_t(out().size());
            if (s.targetAt >= 0)
                out()[size_t(s.targetAt)].lower = iaddiu((out()[size_t(s.targetAt)].lower >> 16) & 15, 0, at);
            else
                patchBranch(s.callAt, at);
            straight(1 + pick(4), false);
            flushReaders();
            emit({ nopUpper(), jr(kLink) });
            emit(pair(false));
        }
        return prog_;
    }

private:
    struct Sub {
        uint32_t callAt;
        int32_t targetAt = -1; // JALR: the IADDIU that builds the target
    };
    // A reader due a number of pairs from now.
    struct Reader {
        int due;
        uint32_t lower;
        bool upper; // the reader is an upper Q op
    };

    uint32_t pick(uint32_t n) { return uint32_t(rng_() % n); }
    bool chance(uint32_t percent) { return pick(100) < percent; }
    std::vector<VuPair>& out() { return prog_.pairs; }

    float value() { return randomMagnitude(rng_); }

    void startState()
    {
        for (int k = 1; k < 32; ++k)
            for (int l = 0; l < 4; ++l)
                prog_.vf[k].f[l] = value();
        for (uint32_t k = kIntVf; k < 32; ++k)
            for (int l = 0; l < 4; ++l)
                prog_.vf[k].u[l] = pick(0x10000);
        prog_.vf[0].f[3] = 1.0f;
        for (uint32_t s : kScratch)
            prog_.vi[s] = chance(30) ? pick(0x10000) : pick(16);
        prog_.vi[kPtrI] = 16 + pick(64);
        prog_.vi[kPtrD] = 120 + pick(64);
        prog_.vi[kLink] = pick(256);
        prog_.vi[kKick] = pick(256);
        prog_.vi[kLoop] = pick(8);
        prog_.vi[15] = pick(0x10000);
        randomStartTail(prog_, vu_, [this] { return value(); }, [this](uint32_t n) { return pick(n); });
        if (efu_ != EfuClass::None) {
            std::uniform_real_distribution<float> domain(0.1f, 1.0f);
            for (uint32_t k = kEfuSrcVf; k < kIntVf; ++k)
                for (int l = 0; l < 4; ++l)
                    prog_.vf[k].f[l] = domain(rng_);
        }
    }

    // ---- words

    uint32_t floatTop() const { return efu_ != EfuClass::None ? kPSinkVf : kIntVf; }
    uint32_t vfFloat() { return 1 + pick(opt_.efu != 0 ? kEfuOperand - 1 : floatTop() - 1); }
    uint32_t vfInt() { return kIntVf + pick(32 - kIntVf); }
    uint32_t dest() { return 1 + pick(15); }
    uint32_t scratch() { return kScratch[pick(std::size(kScratch))]; }
    uint32_t anyVi() { return pick(16); }
    uint32_t nopUpper() const { return kNopUpper; }

    static constexpr uint32_t jr(uint32_t is) { return lo(0x24, 0, 0, is, 0); }
    static constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); }
    static constexpr uint32_t isubiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x09, imm >> 11, it, is, imm); }

    // An upper word; flag-writing FMAC ops note their readers.
    uint32_t upper(bool& fmac, bool& clip)
    {
        fmac = true;
        clip = false;
        const uint32_t d = dest(), fd = vfFloat(), fs = vfFloat();
        uint32_t ft = vfFloat();
        // While a divider result is on its way no FMAC writes the status flag (the
        // interpreter's divider puts back the status of its issue when it retires).
        const uint32_t op = divWindow_ > 0 || quiet_ ? 14 + pick(6) : pick(20);
        switch (op) {
        case 0: return up(0x28, d, ft, fs, fd); // ADD
        case 1:
            if (ft == fs)
                ft = fs % (floatTop() - 1) + 1;
            return up(0x2c, d, ft, fs, fd); // SUB
        case 2: return up(0x2a, d, ft, fs, fd); // MUL
        case 3: return up(0x2b, d, ft, fs, fd); // MAX
        case 4: return up(0x2f, d, ft, fs, fd); // MINI
        case 5: return up(0x00 + pick(4), d, ft, fs, fd); // ADDbc
        case 6: return up(0x18 + pick(4), d, ft, fs, fd); // MULbc
        case 7: return up(pick(2) != 0 ? 0x10 + pick(4) : 0x14 + pick(4), d, ft, fs, fd); // MAXbc MINIbc
        case 8: qRead_ = true; return up(pick(3) == 0 ? 0x1c : pick(2) != 0 ? 0x20 : 0x24, d, 0, fs, fd); // MULq ADDq SUBq
        case 9: return up(pick(2) != 0 ? 0x22 : 0x1e, d, 0, fs, fd); // ADDi MULi
        case 10: return upx(0, 0x0a, d, ft, fs); // ADDA
        case 11: return upx(2, 0x0a, d, ft, fs); // MULA
        case 12: return upx(0, 0x0b, d, ft, fs); // SUBA
        case 13: return upx(2, 0x0b, 0xe, ft, fs); // OPMULA
        case 14: fmac = false; return upx(1, 0x07, d, fd, fs); // ABS
        case 15:
            fmac = false;
            clip = true;
            return upx(3, 0x07, 0xe, ft, fs); // CLIP
        case 16: fmac = false; return upx(pick(2), 0x05, d, vfInt(), fs); // FTOI0/4
        case 17: fmac = false; return upx(pick(2), 0x04, d, vfInt(), vfInt()); // ITOF0/4
        default: fmac = false; return kNopUpper;
        }
    }

    // A lower word that neither branches nor touches the roles' registers out of turn.
    uint32_t lower(bool& vfWrite, uint32_t& vfReg)
    {
        vfWrite = false;
        vfReg = 0;
        const uint32_t qwMax = vu_ == 0 ? 0xff : kPacketQw - 1;
        const uint32_t f = vfFloat();
        const uint32_t kind = pick(efu_ != EfuClass::None ? 26 : wide_ ? 25 : 22);
        if (wide_ && kind >= 22)
            return wideLower(kind);
        switch (kind) {
        case 0: vfWrite = true; vfReg = f; return lo(0x00, dest(), f, 0, pick(qwMax + 1)); // LQ
        case 1: return lo(0x01, dest(), 0, vfFloat(), pick(qwMax + 1)); // SQ
        case 2: return lo(0x04, 1u << pick(4), scratch(), 0, pick(qwMax + 1)); // ILW one lane
        case 3: return lo(0x05, dest(), anyVi(), 0, pick(qwMax + 1)); // ISW
        case 4: return iaddiu(scratch(), anyVi(), pick(0x8000));
        case 5: return isubiu(scratch(), anyVi(), pick(0x8000));
        case 6: return los(0x30 + pick(2), anyVi(), anyVi(), scratch()); // IADD ISUB
        case 7: return los(0x32, scratch(), anyVi(), pick(32)); // IADDI
        case 8: return los(pick(2) != 0 ? 0x34 : 0x35, anyVi(), anyVi(), scratch()); // IAND IOR
        case 9: vfWrite = true; vfReg = f; return lox(pick(2), 0x0c, dest(), f, vfFloat()); // MOVE MR32
        case 10: vfWrite = true; vfReg = f; return lox(0, 0x0d, dest(), f, kPtrI); // LQI
        case 11: return lox(1, 0x0d, dest(), kPtrI, vfFloat()); // SQI
        case 12: vfWrite = true; vfReg = f; return lox(2, 0x0d, dest(), f, kPtrD); // LQD
        case 13: return lox(3, 0x0d, dest(), kPtrD, vfFloat()); // SQD
        case 14: return lox(0, 0x0f, comps(pick(4), 0), scratch(), vfFloat()); // MTIR
        case 15: {
            const uint32_t t = vfInt();
            vfWrite = true;
            vfReg = t;
            return lox(1, 0x0f, dest(), t, anyVi()); // MFIR
        }
        case 16:
            if (!divAllowedNow())
                return kNopLower;
            qWrite_ = true; return lox(0, 0x0e, comps(pick(4), pick(4)), vfFloat(), vfFloat()); // DIV
        case 17:
            if (!divAllowedNow())
                return kNopLower;
            qWrite_ = true; return lox(1, 0x0e, comps(0, pick(4)), vfFloat(), 0); // SQRT
        case 18:
            if (!divAllowedNow())
                return kNopLower;
            qWrite_ = true; return lox(2, 0x0e, comps(pick(4), pick(4)), vfFloat(), vfFloat()); // RSQRT
        case 19: vfWrite = true; vfReg = f; return lox(1, 0x10, dest(), f, 0); // RGET
        case 20: vfWrite = true; vfReg = f; return lox(0, 0x10, dest(), f, 0); // RNEXT
        case 22:
        case 23: return efuOp();
        case 24: {
            const uint32_t t = kPSinkVf + pick(4);
            vfWrite = true;
            vfReg = t;
            return mfpOrWait(lox(0, 0x19, dest(), t, 0)); // MFP
        }
        case 25: return waitp();
        default: return kNopLower;
        }
    }

    // ---- E instructions

    static constexpr uint32_t kWaitp = lox(3, 0x1e, 0, 0, 0);
    static bool isEfuPipe(uint32_t lower)
    {
        const uint32_t e = (lower >> 6) & 31;
        return (lower & 0xfe00003cu) == 0x8000003cu && e >= 0x1c && e <= 0x1f;
    }
    static bool readsQ(uint32_t upper)
    {
        const uint32_t op = upper & 0x3f;
        return (upper & kI) == 0 && (op == 0x1c || op == 0x20 || op == 0x24);
    }

    uint32_t efuOp()
    {
        struct Op {
            uint32_t group, entry;
            bool vector;
        };
        static constexpr Op exact[] = { { 0, 0x1e, false }, { 2, 0x1e, false } };
        static constexpr Op sums[] = { { 0, 0x1c, true }, { 1, 0x1c, true }, { 2, 0x1c, true }, { 3, 0x1c, true },
            { 2, 0x1d, true }, { 1, 0x1e, false } };
        static constexpr Op series[] = { { 0, 0x1f, false }, { 1, 0x1f, false }, { 0, 0x1d, true }, { 1, 0x1d, true },
            { 2, 0x1f, false } };
        const Op* ops = efu_ == EfuClass::Exact ? exact : efu_ == EfuClass::Sums ? sums : series;
        const uint32_t n = efu_ == EfuClass::Exact ? 2 : efu_ == EfuClass::Sums ? 6 : 5;
        const Op& op = ops[pick(n)];
        const uint32_t fs = kEfuSrcVf + pick(kIntVf - kEfuSrcVf);
        return lox(op.group, op.entry, op.vector ? 0xe : comps(pick(4), 0), 0, fs);
    }
    static constexpr uint32_t waitp() { return kWaitp; }
    // The interpreter's divider stall ends a cycle before microVU's, and its XGKICK lands
    // every pending result first: a P result in flight across either reaches a reader at
    // another pair on each side. Until the EFU is waited for, a P reader there waits
    // instead; so does one in a subroutine, whose caller is not known.
    uint32_t mfpOrWait(uint32_t word) { return pSkewed_ || inSubs_ ? waitp() : word; }

    // A pair of the mix, with the readers that fall due in it.
    VuPair pair(bool allowReaders = true)
    {
        qRead_ = qWrite_ = false;
        pWrite_ = clipSet_ = false;
        VuPair p;
        tick();
        bool fmac = false, clip = false;
        if (chance(6)) {
            p = { kNopUpper | kI, floatBits(value()) }; // LOI
            return p;
        }
        p.upper = upper(fmac, clip);
        bool vfWrite = false;
        uint32_t vfReg = 0;
        p.lower = lower(vfWrite, vfReg);
        // One writer per VF register and pair (either field of the upper word may name it).
        auto clash = [&] { return vfWrite && (vfReg == ((p.upper >> 6) & 31) || vfReg == ((p.upper >> 16) & 31)); };
        if (clash())
            p.lower = kNopLower;
        // CLIP reads the clip flag that FCSET writes: the interpreter drops such a lower
        // word, superVU keeps it.
        if (clipSet_ && clip) {
            p.lower = kNopLower;
            clipSet_ = false;
        }
        if (qWrite_)
            divWindow_ = kDivWindow;
        if (allowReaders) {
            const bool efu = efu_ != EfuClass::None;
            for (auto it = readers_.begin(); it != readers_.end(); ++it) {
                if (it->due > 0)
                    continue;
                // No status-writing MULq while the divider or a status stretch needs quiet.
                const bool noStatus = divWindow_ > 0 || quiet_;
                if (it->upper && noStatus)
                    it->lower = lox(3, 0x0e, 0, 0, 0);
                if (it->upper && !noStatus) {
                    p.upper = up(0x1c, dest(), 0, vfFloat(), vfFloat());
                    if (clash())
                        p.lower = kNopLower;
                } else {
                    p.lower = it->lower;
                    // MFP writes a VF register: the upper word may not name it.
                    const uint32_t t = mfpTarget(p.lower);
                    if (t != 0 && (t == ((p.upper >> 6) & 31) || t == ((p.upper >> 16) & 31)))
                        p.upper = kNopUpper;
                }
                readers_.erase(it);
                break;
            }
            if (fmac && chance(30) && !efu)
                readers_.push_back({ int(1 + pick(8)), flagReader(), false });
            if (clip && chance(60) && !efu)
                readers_.push_back({ int(1 + pick(8)), clipReader(), false });
            if (qWrite_ && chance(60)) {
                if (chance(50))
                    readers_.push_back({ int(1 + pick(8)), 0, true });
                else
                    readers_.push_back({ int(1 + pick(8)), lox(3, 0x0e, 0, 0, 0), false }); // WAITQ
            }
            wideReaders();
        }
        if (efu_ != EfuClass::None) {
            // A WAITQ that may stall while a P result is on its way skews the two models.
            if (p.lower == lox(3, 0x0e, 0, 0, 0) && divWindow_ > 0 && pInFlight_)
                pSkewed_ = true;
            // A stall on the EFU lands the divider's result for microVU's upper Q reader
            // beside it, not for the interpreter's.
            if (isEfuPipe(p.lower) && readsQ(p.upper))
                p.lower = kNopLower;
            // An E instruction waits out the result before it: that one has landed on both,
            // its own is on its way. WAITP leaves nothing on its way. Pairs that may be
            // branched over change nothing for sure.
            if (isEfuPipe(p.lower)) {
                if (!maySkip_)
                    pSkewed_ = false;
                if (p.lower != kWaitp)
                    pInFlight_ = true;
                else if (!maySkip_)
                    pInFlight_ = false;
            }
        }
        return p;
    }

    // The lower words the wide mix adds: EFU ops (kinds 22 and 23) and FCSET (24).
    uint32_t wideLower(uint32_t kind)
    {
        if (kind == 24) {
            if (!opt_.clipSet)
                return kNopLower;
            clipSet_ = true;
            return 0x11u << 25 | pick(0x1000000); // FCSET
        }
        if (opt_.efu == 0)
            return kNopLower;
        const uint32_t k = opt_.efu == 2 ? pick(10) : 6; // not ESQRT, ERSQRT, ESUM
        const uint32_t fs = settledVf();
        if (fs == 0)
            return kNopLower;
        pWrite_ = true;
        return efuOp(k, fs);
    }

    // Readers of what the wide mix writes: P after an EFU op, clip after FCSET.
    void wideReaders()
    {
        if (pWrite_ && chance(60))
            readers_.push_back({ int(1 + pick(8)), pReader(), false });
        if (clipSet_ && chance(60))
            readers_.push_back({ int(1 + pick(8)), clipReader(), false });
    }

    // EFU op k of ESADD ERSADD ELENG ERLENG EATANxy EATANxz ERCPR ESIN EATAN EEXP ESQRT ERSQRT
    // ESUM on VF[fs]; the vector forms name the lanes they read.
    uint32_t efuOp(uint32_t k, uint32_t fs)
    {
        struct Op {
            uint32_t group, entry, dest; // dest 0: one lane, fsf drawn
        };
        static constexpr Op ops[] = { { 0, 0x1c, 0xe }, { 1, 0x1c, 0xe }, { 2, 0x1c, 0xe }, { 3, 0x1c, 0xe },
            { 0, 0x1d, 0xc }, { 1, 0x1d, 0xa }, { 2, 0x1e, 0 }, { 0, 0x1f, 0 }, { 1, 0x1f, 0 }, { 2, 0x1f, 0 },
            { 0, 0x1e, 0 }, { 1, 0x1e, 0 }, { 2, 0x1d, 0xf } };
        const Op& o = ops[k];
        return lox(o.group, o.entry, o.dest != 0 ? o.dest : comps(pick(4), 0), 0, fs);
    }
    // MFP (into the sink, or any float register when P is exact) or WAITP.
    uint32_t pReader()
    {
        if (chance(30))
            return lox(3, 0x1e, 0, 0, 0); // WAITP
        return lox(0, 0x19, dest(), opt_.efu == 2 ? kPSink : vfFloat(), 0);
    }
    static uint32_t mfpTarget(uint32_t lower)
    {
        return (lower & 0xfe0007ffu) == lox(0, 0x19, 0, 0, 0) ? (lower >> 16) & 31 : 0;
    }

    void wideSegment(uint32_t kind)
    {
        if (kind == 8 && opt_.efu != 0)
            efuPrepared();
        else if (kind == 9 && opt_.statusSet)
            statusSet();
        else if (kind == 10 && opt_.jalr)
            callJalr();
        else
            straight(2 + pick(6));
    }

    // A float register no pair of the last three wrote (either field of an upper word, the
    // ft field of a lower word), or 0. superVU's EFU and FDIV ops wait for an FMAC result
    // they read, the interpreter's do not: the two sides' cycles would part there.
    uint32_t settledVf()
    {
        for (int n = 0; n < 4; ++n) {
            const uint32_t f = vfFloat();
            if (out().size() - recent_[f] > 3)
                return f;
        }
        return 0;
    }

    // An EFU op on the absolute values ABS left in VF26 three pairs before: ESQRT and
    // ERSQRT stay in the domain where both sides agree, and ESUM sums without cancelling.
    void efuPrepared()
    {
        qRead_ = qWrite_ = pWrite_ = clipSet_ = false;
        tick();
        emit({ upx(1, 0x07, 0xf, kEfuOperand, vfFloat()), kNopLower });
        straight(3);
        const uint32_t k = opt_.efu == 2 ? pick(13) : 6 + pick(2) * 4; // exact: ERCPR or ESQRT
        qRead_ = qWrite_ = pWrite_ = clipSet_ = false;
        tick();
        bool fmac = false, clip = false;
        emit({ upper(fmac, clip), efuOp(k, kEfuOperand) });
        pWrite_ = true;
        if (fmac && chance(30))
            readers_.push_back({ int(1 + pick(8)), flagReader(), false });
        if (clip && chance(60))
            readers_.push_back({ int(1 + pick(8)), clipReader(), false });
        wideReaders();
    }

    // FSSET once no status write is in flight, then a reader of the whole status word after
    // it has landed: with no status writer in between, both sides hold the same twelve bits.
    void statusSet()
    {
        quiet_ = true;
        for (int n = 0; n < 3 || divWindow_ > 0; ++n)
            emit(pair());
        const uint32_t imm = pick(0x1000);
        auto imm12 = [](uint32_t op, uint32_t it, uint32_t v) {
            return op << 25 | (v >> 11 & 1) << 21 | it << 16 | (v & 0x7ff);
        };
        emit({ upperOnly(), imm12(0x15, 0, imm) }); // FSSET
        straight(4 + int(pick(4)));
        uint32_t reader;
        switch (pick(3)) {
        case 0: // FSEQ
            reader = imm12(0x14, scratch(), (imm & 0xfc0) | (chance(75) ? pick(4) : pick(0x40)));
            break;
        case 1: reader = imm12(0x16, scratch(), 0xfff); break; // FSAND
        default: reader = imm12(0x17, scratch(), pick(0x1000)); break; // FSOR
        }
        emit({ upperOnly(), reader });
        quiet_ = false;
    }

    // JALR to a subroutine after the end through a target IADDIU builds in VI13 (or in the
    // link register itself: JALR then jumps to the value from before its link write), right
    // before the jump or a pair earlier; the subroutine returns through JR.
    void callJalr()
    {
        flushReaders();
        const uint32_t t = chance(25) ? kLink : kKick;
        const int32_t targetAt = int32_t(out().size());
        emit({ upperOnly(), iaddiu(t, 0, 0) });
        if (chance(50))
            emit({ upperOnly(), kNopLower });
        subs_.push_back({ uint32_t(out().size()), targetAt });
        emit({ upperOnly(), lo(0x25, 0, kLink, t, 0) });
        divTop_ = false;
        emit(pair(false));
        divTop_ = true;
        divWindow_ = kDivWindow;
    }

    uint32_t flagReader()
    {
        // FSOR with bits 6-11 of the mask set: the sticky half, which the two flag rules keep
        // differently, reads as ones.
        if (opt_.statusSet && chance(20))
            return 0x17u << 25 | 1u << 21 | scratch() << 16 | 0x7c0 | pick(0x40);
        switch (pick(4)) {
        case 0: return lo(0x16, 0, scratch(), 0, pick(0x40)); // FSAND, current bits
        case 1: return lo(0x1a, 0, scratch(), anyVi(), 0); // FMAND
        case 2: return lo(0x18, 0, scratch(), anyVi(), 0); // FMEQ
        default: return lo(0x1b, 0, scratch(), anyVi(), 0); // FMOR
        }
    }
    uint32_t clipReader()
    {
        // FCAND, FCEQ and FCOR write VI1; FCGET any register.
        switch (pick(4)) {
        case 0: return 0x12u << 25 | pick(0x1000000);
        case 1: return 0x10u << 25 | pick(0x1000000);
        case 2: return 0x13u << 25 | pick(0x1000000);
        default: return lo(0x1c, 0, scratch(), 0, 0);
        }
    }

    void emit(VuPair p)
    {
        if ((p.upper & kI) == 0) {
            recent_[(p.upper >> 6) & 31] = recent_[(p.upper >> 16) & 31] = out().size();
            recent_[(p.lower >> 16) & 31] = out().size();
        }
        out().push_back(p);
    }

    void straight(int n, bool allowReaders = true)
    {
        for (int k = 0; k < n; ++k)
            emit(pair(allowReaders));
    }
    // Readers not yet placed go in now, one pair each.
    void flushReaders()
    {
        while (!readers_.empty()) {
            for (Reader& r : readers_)
                r.due = 1;
            emit(pair(true));
        }
    }

    void patchBranch(uint32_t at, uint32_t target)
    {
        const int32_t imm = int32_t(target) - int32_t(at) - 1;
        out()[at].lower = (out()[at].lower & ~0x7ffu) | (uint32_t(imm) & 0x7ff);
    }

    // VI14 counts 1-4 turns of a body (VI15 those of a loop inside it); the branch back
    // follows the decrement at once or a pair later.
    void loop(uint32_t counter = kLoop)
    {
        flushReaders();
        divTop_ = false;
        emit({ upperOnly(), iaddiu(counter, 0, 1 + pick(4)) });
        const uint32_t head = uint32_t(out().size());
        straight(1 + pick(6));
        if (chance(30))
            skip();
        if (opt_.nestedLoops && counter == kLoop && chance(40)) {
            loop(kInnerLoop);
            divTop_ = false;
        }
        flushReaders();
        emit({ upperOnly(), isubiu(counter, counter, 1) });
        // Not right before the branch: superVU's branch would read the count from before.
        emit(pair(false));
        const uint32_t at = uint32_t(out().size());
        const uint32_t br = chance(50) ? lo(0x29, 0, 0, counter, 0) : lo(0x2d, 0, 0, counter, 0); // IBNE IBGTZ
        emit({ upperOnly(), br });
        patchBranch(at, head);
        emit(pair(false));
        divTop_ = true;
    }

    // A forward branch over a few pairs, taken or not by the scratch registers.
    void skip()
    {
        const uint32_t at = uint32_t(out().size()) + 1;
        uint32_t br;
        switch (pick(7)) {
        case 0: br = lo(0x28, 0, anyVi(), anyVi(), 0); break; // IBEQ
        case 1: br = lo(0x29, 0, anyVi(), anyVi(), 0); break; // IBNE
        case 2: br = lo(0x2c, 0, 0, anyVi(), 0); break; // IBLTZ
        case 3: br = lo(0x2d, 0, 0, anyVi(), 0); break; // IBGTZ
        case 4: br = lo(0x2e, 0, 0, anyVi(), 0); break; // IBLEZ
        case 5: br = lo(0x2f, 0, 0, anyVi(), 0); break; // IBGEZ
        default: br = lo(0x20, 0, 0, 0, 0); break; // B
        }
        // The pair ahead of the branch writes no VI register (as in loops).
        emit({ upperOnly(), kNopLower });
        emit({ upperOnly(), br });
        emit(pair(false));
        const bool outer = maySkip_;
        maySkip_ = true;
        straight(1 + pick(4), false);
        maySkip_ = outer;
        patchBranch(at, uint32_t(out().size()));
    }

    // BAL to a subroutine after the end; it returns through JR.
    void callSub()
    {
        flushReaders();
        subs_.push_back({ uint32_t(out().size()) });
        emit({ upperOnly(), lo(0x21, 0, kLink, 0, 0) });
        divTop_ = false;
        emit(pair(false));
        divTop_ = true;
        // The return lands after the subroutine's divides and E instructions.
        divWindow_ = kDivWindow;
        if (efu_ != EfuClass::None)
            pInFlight_ = true;
    }

    // A packet built by two stores under its tag, kicked, and left alone for four pairs.
    // The wide mix first waits for Q and P and writes no flags in the four pairs before the
    // kick: the interpreter's XGKICK makes every result in flight visible at once, superVU's
    // leaves them to land in their time.
    void kick()
    {
        flushReaders();
        // The interpreter's XGKICK lands every pending result first, microVU's waits only
        // for an earlier kick: as after a stalling WAITQ, P readers wait for the EFU.
        if (efu_ != EfuClass::None && pInFlight_)
            pSkewed_ = true;
        const uint32_t at = kPacketQw + 8 * kicks_++;
        uint32_t tag[4] = { 0x8000u | 2u, 1u << 28, 0xe, 0 }; // NLOOP 2, EOP, PACKED, one A+D
        std::memcpy(&prog_.data[at * 16], tag, 16);
        if (wide_) {
            emit({ upperOnly(), lox(3, 0x0e, 0, 0, 0) }); // WAITQ
            emit({ upperOnly(), lox(3, 0x1e, 0, 0, 0) }); // WAITP
            quiet_ = true;
        }
        emit({ upperOnly(), iaddiu(kKick, 0, at) });
        emit({ upperOnly(), lo(0x01, 0xf, kKick, vfFloat(), 1) });
        emit({ upperOnly(), lo(0x01, 0xf, kKick, vfFloat(), 2) });
        emit({ upperOnly(), lox(0, 0x1b, 0, 0, kKick) });
        quiet_ = false;
        straight(4);
    }

    // An upper word for pairs whose lower word is fixed.
    uint32_t upperOnly()
    {
        bool fmac, clip;
        qRead_ = false;
        tick();
        return chance(50) ? upper(fmac, clip) : kNopUpper;
    }

    // One pair on: readers come closer, the divider's window shrinks.
    void tick()
    {
        for (Reader& r : readers_)
            --r.due;
        if (divWindow_ > 0)
            --divWindow_;
    }

    int vu_;
    std::mt19937 rng_;
    VuDiffProgram prog_;
    std::vector<Reader> readers_;
    std::vector<Sub> subs_;
    uint32_t kicks_ = 0;
    static constexpr int kDivWindow = 14;
    int divWindow_ = 0;
    // Divides only where the pairs run in the order they are made, and not while an
    // earlier one may still be on its way.
    bool divTop_ = true;
    bool divAllowedNow() const { return divTop_ && divWindow_ == 0 && !quiet_; }
    bool qRead_ = false, qWrite_ = false;
    // Streams with E instructions: an E result may be on its way; a stalling WAITQ or a kick
    // has been passed since; the pairs made now may be branched over; the subroutines are
    // being made.
    EfuClass efu_;
    bool pInFlight_ = false, pSkewed_ = false, maySkip_ = false, inSubs_ = false;
    GenOptions opt_;
    bool wide_;
    bool pWrite_ = false, clipSet_ = false;
    // While set, no upper op writes the status flag and no divide issues.
    bool quiet_ = false;
    size_t recent_[32] {}; // the last pair that may write each VF register
};

inline VuDiffProgram generate(int vu, uint32_t seed, EfuClass efu = EfuClass::None)
{
    return Generator(vu, seed, efu).make();
}

// ---- programs with a by-design difference taken out

// OPMULA leaves the w MAC flags as they were on the interpreter and clears them on superVU:
// each OPMULA runs as MULA.xyz (the same pipe, lanes and sources).
inline VuDiffProgram opmulaAsMula(VuDiffProgram p)
{
    for (VuPair& pair : p.pairs)
        if ((pair.upper & kI) == 0 && (pair.upper & 0x7ff) == ((0x0bu << 6) | 0x3e))
            pair.upper = (pair.upper & ~0x7ffu) | (0x0au << 6) | 0x3e;
    return p;
}

// CLIP (and FCSET) write VI 18 at once on the interpreter, while superVU's clip flag lands four
// cycles later: the clip readers within three pairs after such a write (or beside a CLIP)
// become NOPs.
inline VuDiffProgram withoutClipReadsNear(VuDiffProgram p, bool fcsetToo)
{
    auto writes = [fcsetToo](const VuPair& q) {
        return (q.upper & kI) == 0
            && ((q.upper & 0x7ff) == ((0x07u << 6) | 0x3f) || (fcsetToo && q.lower >> 25 == 0x11));
    };
    for (size_t k = 0; k < p.pairs.size(); ++k) {
        VuPair& q = p.pairs[k];
        const uint32_t op = q.lower >> 25;
        const bool reader = (q.upper & kI) == 0
            && (op == 0x10 || op == 0x12 || op == 0x13 || (q.lower & 0xfe00003fu) == 0x38000000u);
        bool near = false;
        for (size_t j = k >= 3 ? k - 3 : 0; j <= k; ++j)
            near |= writes(p.pairs[j]); // a pair holding a reader holds no FCSET
        if (reader && near)
            q.lower = kNopLower;
    }
    return p;
}
inline VuDiffProgram withoutEarlyClipReads(VuDiffProgram p) { return withoutClipReadsNear(std::move(p), false); }
inline VuDiffProgram withoutEarlyClipReadsOrSets(VuDiffProgram p) { return withoutClipReadsNear(std::move(p), true); }

// A program of the wide mix, the two listed differences (OPMULA's w flags, early clip
// reads) taken out as above.
inline VuDiffProgram generate(int vu, uint32_t seed, const GenOptions& opt)
{
    return withoutEarlyClipReadsOrSets(opmulaAsMula(Generator(vu, seed, EfuClass::None, opt).make()));
}

// Floats apart by this many representable values (same sign; zeros of either sign are equal).
inline uint32_t ulpDistance(uint32_t a, uint32_t b)
{
    auto key = [](uint32_t f) {
        return (f & 0x80000000u) != 0 ? 0x80000000u - (f & 0x7fffffffu) : 0x80000000u + f;
    };
    const uint32_t x = key(a), y = key(b);
    return x > y ? x - y : y - x;
}

// compare() with P and the sink register allowed to lie within ulps of the reference.
inline std::vector<std::string> compareNear(VuDiffResult ref, const VuDiffResult& got, uint32_t ulps)
{
    auto near = [ulps](uint32_t& r, uint32_t g) {
        if (ulpDistance(r, g) <= ulps)
            r = g;
    };
    near(ref.vi[kVuRegP], got.vi[kVuRegP]);
    for (int l = 0; l < 4; ++l)
        near(ref.vf[kPSink].u[l], got.vf[kPSink].u[l]);
    return compare(ref, got);
}

// A hand-made program from a quiet start state: VF1-31, ACC, VI and data memory zero, VF0 as
// after a reset.
inline VuDiffProgram quietProgram(int vu, std::vector<VuPair> pairs)
{
    VuDiffProgram p;
    p.vu = vu;
    p.pairs = std::move(pairs);
    p.vf[0].f[3] = 1.0f;
    p.data.assign(dataSize(vu), 0);
    return p;
}

// Compare lines for a failure message, each on its own indented line; past limit, "...".
inline std::string joined(const std::vector<std::string>& lines, size_t limit = 12)
{
    std::string s;
    for (size_t k = 0; k < lines.size() && k < limit; ++k)
        s += "\n  " + lines[k];
    if (lines.size() > limit)
        s += "\n  ...";
    return s;
}

} // namespace vudiff
