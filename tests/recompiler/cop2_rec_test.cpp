// COP2 inside EE blocks: seeded streams of transfers, BC2 branches, micro-program calls and
// the lower-type macro instructions against the COP2 interpreter, and hand tables of what
// only the recompiled code defines (FBRST's order, CMSAR1 while VU1 runs, the run slice of a
// constant CTC2, the divider's status, the mended transfers).
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recompiler/cache_translators.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec_cop2.h"
#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "support/log_capture.h"
#include "vu/cop2.h"
#include "vu/vumicro.h"
#include "x86emit/output.h"

using namespace recdiff;

namespace {

// COP2 words as the EE sees them.
constexpr uint32_t kCop2 = 18u << 26;
// The transfer form: rs selects the operation, rt the GPR, fs the VU register, and bit 0 asks for
// the interlock. qmfc2(7, 2, 1) gives 0x48271001.
constexpr uint32_t xfer(uint32_t rs, uint32_t rt, uint32_t fs, uint32_t interlock = 0)
{
    return kCop2 | rs << 21 | rt << 16 | fs << 11 | interlock;
}
constexpr uint32_t qmfc2(uint32_t rt, uint32_t fs, uint32_t i = 0) { return xfer(1, rt, fs, i); }
constexpr uint32_t cfc2(uint32_t rt, uint32_t fs, uint32_t i = 0) { return xfer(2, rt, fs, i); }
constexpr uint32_t qmtc2(uint32_t rt, uint32_t fs, uint32_t i = 0) { return xfer(5, rt, fs, i); }
constexpr uint32_t ctc2(uint32_t rt, uint32_t fs, uint32_t i = 0) { return xfer(6, rt, fs, i); }
// cond 0 to 3 selects F, T, FL and TL. The offset counts words from the delay slot, so an offset
// of 1 targets the word right after the slot.
constexpr uint32_t bc2(uint32_t cond, int32_t off) { return kCop2 | 8u << 21 | cond << 16 | (uint32_t(off) & 0xffff); }
constexpr uint32_t sp1(uint32_t funct, uint32_t dest, uint32_t ft, uint32_t fs, uint32_t fd)
{
    return kCop2 | 1u << 25 | dest << 21 | ft << 16 | fs << 11 | (fd & 31) << 6 | funct;
}
// The index is split: its low two bits go to bits 0-1 and the rest to bits 6-10. For kDiv, 0x38,
// that is 14 << 6 | 0x3c | 0, or 0x3bc.
constexpr uint32_t sp2(uint32_t index, uint32_t dest, uint32_t ft, uint32_t fs)
{
    return kCop2 | 1u << 25 | dest << 21 | ft << 16 | fs << 11 | (index >> 2) << 6 | 0x3c | (index & 3);
}
constexpr uint32_t vcallms(uint32_t imm) { return kCop2 | 1u << 25 | (imm & 0x7fff) << 6 | 0x38; }
constexpr uint32_t kVcallmsr = kCop2 | 1u << 25 | 0x39;
constexpr uint32_t dsra32(uint32_t rd, uint32_t rt, uint32_t sa) { return r5900::special(0, rt, rd, sa, 63); }
constexpr uint32_t daddu_(uint32_t rd, uint32_t rs, uint32_t rt) { return r5900::daddu(rd, rs, rt); }

enum Sp2 : uint32_t {
    kMove = 0x30, kMr32 = 0x31, kLqi = 0x34, kSqi = 0x35, kLqd = 0x36, kSqd = 0x37, kDiv = 0x38,
    kSqrt = 0x39, kRsqrt = 0x3a, kWaitq = 0x3b, kMtir = 0x3c, kMfir = 0x3d, kIlwr = 0x3e, kIswr = 0x3f,
    kRnext = 0x40, kRget = 0x41, kRinit = 0x42, kRxor = 0x43, kNop = 0x2f, kAbs = 0x1d, kFtoi0 = 0x14,
};

// VU0's part of a run's start and end.
struct VuImage {
    VuVector vf[32];
    uint32_t vi[32];
    VuVector acc;
    // loadVu copies kVu0MemSize bytes from here, so the vector must have at least that size before
    // a run.
    std::vector<uint8_t> mem;
};

// Puts the units into a state in which a called micro program ends quickly. Memory is set up once
// per process; the address limits and the program are written on each call, so that each run
// starts from the same ones.
void vuSetup()
{
    static bool done = false;
    if (!done) {
        vuMicroMemInit();
        done = true;
    }
    vu0State.maxDataAddr = 0x47fc;
    vu0State.maxMicroAddr = 0xffc;
    vu1State->maxDataAddr = vu1State->maxMicroAddr = 0x3ffc;
    // A VU0 program of three pairs that ends at once and touches nothing.
    for (uint32_t pc = 0; pc < 0x40; pc += 8) {
        // Eight pairs are filled, but the end bit sits in the pair at address 8. A VU executes one
        // more pair after that bit, so a program started at 0 runs the pairs at 0, 8 and 16.
        const uint32_t lower = 0x8000033c, upper = 0x2ff | (pc == 8 ? 0x40000000u : 0);
        std::memcpy(vu0State.microMem + pc, &lower, 4);
        std::memcpy(vu0State.microMem + pc + 4, &upper, 4);
    }
}

void loadVu(const VuImage& v)
{
    vuSetup();
    std::memcpy(vu0State.vf, v.vf, sizeof v.vf);
    for (int r = 0; r < 32; ++r) {
        std::memset(&vu0State.vi[r], 0, sizeof vu0State.vi[r]);
        vu0State.vi[r].u = v.vi[r];
    }
    vu0State.acc = v.acc;
    // The unit keeps its own copies of the flags, Q and P beside the VI file. Both must start from
    // the same values, or the two engines could disagree before the first instruction.
    vu0State.statusFlag = v.vi[kVuRegStatus];
    vu0State.macFlag = v.vi[kVuRegMac];
    vu0State.clipFlag = v.vi[kVuRegClip];
    vu0State.q.u = v.vi[kVuRegQ];
    vu0State.p.u = v.vi[kVuRegP];
    vu0State.runFlags = 0;
    vu0State.branchCountdown = vu0State.endCountdown = 0;
    std::memcpy(vu0State.dataMem, v.mem.data(), kVu0MemSize);
}

VuImage captureVu()
{
    // A program started by the last instructions may still be in progress; finishing it first lets
    // both engines be compared at the same point.
    vu0CompleteProgram();
    VuImage v;
    std::memcpy(v.vf, vu0State.vf, sizeof v.vf);
    for (int r = 0; r < 32; ++r)
        v.vi[r] = vu0State.vi[r].u;
    v.acc = vu0State.acc;
    v.mem.assign(vu0State.dataMem, vu0State.dataMem + kVu0MemSize);
    return v;
}

std::string vuDifference(const VuImage& a, const VuImage& b)
{
    char buf[160];
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 4; ++c)
            if (a.vf[r].u[c] != b.vf[r].u[c]) {
                snprintf(buf, sizeof buf, "VF%d lane %d: %08x vs %08x", r, c, a.vf[r].u[c], b.vf[r].u[c]);
                return buf;
            }
    // The flag code's sticky bits 6-9 accumulate where the interpreter's carry the previous
    // bits 0-3, and its MAC word has no bits 8-15 on in-range results: both are the emitter
    // foundation's own.
    auto shown = [](int r, uint32_t v) {
        // Status keeps bits 0, 1, 4, 5, 10 and 11, so 0x0c1 and 0x001 count as equal. The message
        // below still prints the unmasked values.
        return r == kVuRegStatus ? v & 0xc33 : r == kVuRegMac ? v & 0xff : v;
    };
    for (int r = 0; r < 32; ++r)
        if (shown(r, a.vi[r]) != shown(r, b.vi[r])) {
            snprintf(buf, sizeof buf, "VI%d: %08x vs %08x", r, a.vi[r], b.vi[r]);
            return buf;
        }
    if (std::memcmp(&a.acc, &b.acc, 16) != 0)
        return "ACC";
    for (size_t i = 0; i < a.mem.size(); ++i)
        if (a.mem[i] != b.mem[i]) {
            snprintf(buf, sizeof buf, "VU0 memory at %04zx: %02x vs %02x", i, a.mem[i], b.mem[i]);
            return buf;
        }
    return {};
}

struct Cop2Run {
    RunResult ee;
    VuImage vu;
};

// The order matters: machineSetup and loadVu give each engine the same start, and the VU state is
// captured right after the run, before the next one overwrites it.
Cop2Run runWithVu(const StartState& s, const VuImage& v, bool recompiled)
{
    machineSetup();
    loadVu(v);
    Cop2Run r;
    r.ee = runOn(s, recompiled);
    r.vu = captureVu();
    return r;
}

std::string compareCop2(const StartState& s, const VuImage& v)
{
    const Cop2Run a = runWithVu(s, v, false);
    const Cop2Run b = runWithVu(s, v, true);
    // An interpreted run that does not finish means the program itself is bad, so comparing the
    // rest would say nothing about the translators.
    if (!a.ee.finished)
        return "the interpreted run did not reach the end";
    std::string d = firstDifference(a.ee, b.ee);
    if (d.empty())
        d = vuDifference(a.vu, b.vu);
    return d;
}

// --- The streams ---------------------------------------------------------------------------
//
// VF1-8 hold positive normal floats (the divider's operands, QMTC2 from r1-r6, loads through
// VI1-2 from the float half of memory); VF9-15 take anything. VI1-2 address the float half
// (quadwords 0x00-0x7F), VI3-4 the integer half (0x80-0xFF); VI5-12 are free. CTC2 writes
// small values from r13-15 only.

uint32_t positiveFloat(std::mt19937& rng)
{
    // Sign 0 and an exponent field from 100 to 154, so values run from 2^-27 to just under 2^28:
    // no zeros, denormals, infinities or NaNs.
    return (100 + rng() % 55) << 23 | (rng() & 0x7fffff);
}

// Builds one random program with a matching start state from a seed. Registers are divided into
// pools so that arithmetic sees well-behaved floats while moves and loads elsewhere carry
// arbitrary bits. build() appends to code_, so use an object for one program.
class Cop2Gen {
public:
    // crowded: six or seven EE GPRs held in XMM registers across the COP2 instructions.
    explicit Cop2Gen(uint32_t seed, bool crowded = false)
        : rng_(seed)
        , crowded_(crowded)
    {
    }

    void build(int length, StartState& s, VuImage& v)
    {
        // r1-6 feed the float registers through QMTC2 and need floats; the others take any bits.
        for (int r = 1; r < 32; ++r)
            for (int w = 0; w < 4; ++w)
                s.gpr[r].UL[w] = r <= 6 ? positiveFloat(rng_) : uint32_t(rng_());
        for (int r = 13; r <= 15; ++r)
            s.gpr[r].UD[0] = rng_() % 0x40;
        s.gpr[20].SD[0] = int32_t(kDataBase);
        s.checkEvery = 1 + rng_() % 200;
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 4; ++c)
                v.vf[r].u[c] = r <= 8 ? positiveFloat(rng_) : uint32_t(rng_());
        v.vf[0] = {};
        v.vf[0].f[3] = 1.0f;
        for (uint32_t& x : v.vi)
            x = 0;
        // Starting at 0x30-0x4f leaves at least 48 quadwords on either side, so the increments and
        // decrements of LQI and LQD have room inside the float half.
        v.vi[1] = 0x30 + rng_() % 0x20;
        v.vi[2] = 0x30 + rng_() % 0x20;
        v.vi[3] = 0xa0 + rng_() % 0x20;
        v.vi[4] = 0xa0 + rng_() % 0x20;
        for (int r = 5; r <= 12; ++r)
            v.vi[r] = rng_() & 0xffff;
        v.vi[kVuRegMac] = rng_() & 0xffff;
        v.vi[kVuRegClip] = rng_() & 0xffffff;
        v.vi[kVuRegR] = 0x3f800000 | (rng_() & 0x7fffff);
        v.vi[kVuRegI] = positiveFloat(rng_);
        v.vi[kVuRegQ] = positiveFloat(rng_);
        v.vi[kVuRegP] = positiveFloat(rng_);
        v.vi[kVuRegVpuStat] = (rng_() & 1) != 0 ? 0x100 : 0;
        for (int c = 0; c < 4; ++c)
            v.acc.u[c] = positiveFloat(rng_);
        v.mem.resize(kVu0MemSize);
        for (uint32_t i = 0; i < kVu0MemSize; i += 4) {
            const uint32_t x = i < 0x800 ? positiveFloat(rng_) : uint32_t(rng_());
            std::memcpy(&v.mem[i], &x, 4);
        }
        if (crowded_) {
            // Without calls, the flag writers stay in the stream instead of becoming NOPs, and no
            // program is started while the registers are crowded.
            callsAllowed_ = false;
            for (uint32_t r = 7; r <= 12 + (rng_() & 1); ++r)
                add(qmfc2(r, pick(9, 15)));
        }
        // length is a minimum: one item can add a branch, its slot and three more words, so a
        // stream may end slightly longer.
        while (int(code_.size()) < length) {
            item();
            if (crowded_ && (rng_() & 3) == 0)
                add(qmtc2(pick(7, 12), otherVf())); // keeps the GPR's XMM copy in use
        }
        s.code = code_;
        // The stop address is the word after the stream, where the stop loop and its delay slot
        // are placed. Branch targets cannot pass it, because item() emits the words they refer to.
        s.stopPc = kCodeBase + 4u * uint32_t(s.code.size());
        s.code.push_back(r5900::kStopLoop);
        s.code.push_back(r5900::NOP);
    }

private:
    uint32_t pick(uint32_t lo, uint32_t hi) { return lo + rng_() % (hi - lo + 1); }
    uint32_t anyVf() { return pick(0, 15); }
    uint32_t poolVf() { return pick(1, 8); }
    uint32_t otherVf() { return pick(9, 15); }
    // One draw in 16 picks VI0, to check that writes to it are discarded. VI1-4 are left out
    // because they hold the memory bases.
    uint32_t freeVi() { return (rng_() & 15) == 0 ? 0 : pick(5, 12); }
    uint32_t anyVi() { return pick(0, 12); }
    uint32_t dest() { return pick(1, 15); }
    uint32_t interlock() { return (rng_() & 3) == 0 ? 1 : 0; }
    // One in eight goes to r0; the rest go to r7-12, away from the float sources in r1-6 and the
    // small CTC2 values.
    uint32_t outGpr() { return (rng_() & 7) == 0 ? 0 : pick(7, 12); }

    void add(uint32_t w) { code_.push_back(w); }
    // The divider, CLIP and the arithmetic write Q, status, MAC or clip.
    void addFlagWriter(uint32_t w) { add(callsAllowed_ ? sp2(kNop, 0, 0, 0) : w); }


    // One instruction that may sit in a delay slot.
    void plain()
    {
        switch (rng_() % 24) {
        case 0: {
            // Source and target come from the same class: r1-6 go to VF1-8, and r7-15 to VF9-15,
            // so arbitrary bits do not reach the divider's operands.
            const bool pool = (rng_() & 1) != 0;
            add(qmtc2(pool ? pick(1, 6) : pick(7, 15), pool ? poolVf() : otherVf(), interlock()));
            break;
        }
        case 1:
            add(qmfc2(outGpr(), anyVf(), interlock()));
            break;
        case 2: {
            // Status and MAC only in the streams that call programs (their sticky bits and
            // bits 8-15 are the flag code's own).
            static const uint32_t regs[] = { 0, 1, 5, 9, 12, 15, 18, 20, 21, 22, 23, 27, 28, 16, 17 };
            add(cfc2(outGpr(), regs[rng_() % (callsAllowed_ ? 15 : 13)], interlock()));
            break;
        }
        case 3: {
            // Not the clip flag: macro CLIP shifts the interpreter's own copy, which CTC2 leaves.
            static const uint32_t regs[] = { 0, 5, 8, 11, 12, 17, 20, 22, 23, 26, 29 };
            add(ctc2(pick(13, 15), regs[rng_() % 11], interlock()));
            break;
        }
        case 4:
            add(sp1(0x30 + pick(0, 1), 0, anyVi(), anyVi(), freeVi()));
            break;
        case 5:
            add(sp1((rng_() & 1) != 0 ? 0x34 : 0x35, 0, anyVi(), anyVi(), freeVi()));
            break;
        case 6:
            // Here the target VI sits in the ft field and fd carries a 5-bit immediate.
            add(sp1(0x32, 0, freeVi(), anyVi(), rng_() & 31));
            break;
        case 7: {
            const bool pool = (rng_() & 1) != 0;
            add(sp2((rng_() & 1) != 0 ? kMove : kMr32, dest(), pool ? poolVf() : otherVf(), pool ? poolVf() : anyVf()));
            break;
        }
        case 8: { // float half: loads into the pool, stores from it
            // Even numbers load and odd ones store. Loads name the VF in ft and the base in fs;
            // stores swap the two.
            const uint32_t op = pick(0, 3);
            const uint32_t base = pick(1, 2);
            if (op == 0 || op == 2)
                add(sp2(op == 0 ? kLqi : kLqd, dest(), (rng_() & 7) == 0 ? 0 : poolVf(), base));
            else
                add(sp2(op == 1 ? kSqi : kSqd, dest(), base, (rng_() & 7) == 0 ? 0 : poolVf()));
            break;
        }
        case 9: { // integer half
            const uint32_t op = pick(0, 3);
            const uint32_t base = pick(3, 4);
            if (op == 0 || op == 2)
                add(sp2(op == 0 ? kLqi : kLqd, dest(), otherVf(), base));
            else
                add(sp2(op == 1 ? kSqi : kSqd, dest(), base, anyVf()));
            break;
        }
        case 10:
            // The dest field holds two lane numbers instead of a mask: bits 0-1 for fs and bits
            // 2-3 for ft.
            addFlagWriter(sp2(kDiv, pick(0, 3) | pick(0, 3) << 2, poolVf(), poolVf()));
            break;
        case 11:
            addFlagWriter(sp2((rng_() & 1) != 0 ? kSqrt : kRsqrt, pick(0, 3) | pick(0, 3) << 2, poolVf(), poolVf()));
            break;
        case 12:
            add(sp2(kMtir, pick(0, 3), freeVi(), anyVf()));
            break;
        case 13:
            add(sp2(kMfir, dest(), otherVf(), anyVi()));
            break;
        case 14:
            // The load delivers one integer, so the mask names a single lane: 8 shifted by 0 to 3
            // gives 8, 4, 2 or 1.
            add(sp2(kIlwr, 8u >> pick(0, 3), freeVi(), pick(1, 4)));
            break;
        case 15:
            // Integer stores go through VI3-4, so they do not put small integers among the floats
            // that later loads feed to the divider.
            add(sp2(kIswr, dest(), anyVi(), pick(3, 4)));
            break;
        case 16:
            add(sp2((rng_() & 1) != 0 ? kRinit : kRxor, pick(0, 3), 0, anyVf()));
            break;
        case 17:
            if ((rng_() & 1) != 0)
                add(sp2(kRnext, dest(), pick(1, 15), 0));
            else
                add(sp2(kRget, dest(), otherVf(), 0));
            break;
        case 18:
            add(sp2((rng_() & 1) != 0 ? kNop : kWaitq, 0, 0, 0));
            break;
        case 19: // the upper-type instructions without MAC and status flags
            switch (rng_() % 7) {
            case 0:
                add(sp2((rng_() & 1) != 0 ? kAbs : kFtoi0, dest(), otherVf(), poolVf()));
                break;
            case 1:
                add(sp2(0x10 + pick(0, 3), dest(), otherVf(), anyVf())); // ITOF
                break;
            case 2:
                addFlagWriter(sp2(0x1f, 0xe, poolVf(), poolVf())); // CLIPw
                break;
            // MAX and MINI: a MAX of the pool with VF0 stays in the pool, a MINI goes elsewhere.
            case 3: {
                const bool max = (rng_() & 1) != 0;
                add(sp1(max ? 0x2b : 0x2f, dest(), pick(0, 8), pick(0, 8), max ? poolVf() : otherVf()));
                break;
            }
            case 4: {
                const bool max = (rng_() & 1) != 0;
                add(sp1(max ? 0x1d : 0x1f, dest(), 0, pick(0, 8), max ? poolVf() : otherVf()));
                break;
            }
            default: {
                const uint32_t op = 0x10 + pick(0, 7);
                add(sp1(op, dest(), pick(0, 8), pick(0, 8), op < 0x14 ? poolVf() : otherVf()));
                break;
            }
            }
            break;
        case 20:
            // Refreshes a CTC2 source with a value below 0x40, which also gives the streams a
            // compile-time constant to transfer.
            add(r5900::ori(pick(13, 15), 0, rng_() % 0x40));
            break;
        case 22: { // one pool register as fs, ft and fd
            static const uint32_t ops[] = { 0x28, 0x2b, 0x2f, 0x00, 0x13 }; // ADD, MAX, MINI, ADDx, MAXw
            // The same register sits in all three fields, so a translator that writes its result
            // before reading both sources gives a wrong answer.
            const uint32_t r = poolVf();
            addFlagWriter(sp1(ops[rng_() % 5], dest(), r, r, r));
            break;
        }
        case 21: { // ADD, SUB and MUL in their forms on the pool, into VF13-15 or ACC
            static const uint32_t toFd[] = { 0x28, 0x2c, 0x2a, 0x00, 0x05, 0x1a, 0x1b, 0x22, 0x26, 0x1e, 0x20, 0x24, 0x1c };
            static const uint32_t toAcc[] = { 0x28, 0x2c, 0x2a, 0x01, 0x06, 0x18, 0x1b, 0x22, 0x1e, 0x2e };
            const uint32_t fs = pick(0, 8), ft = pick(0, 8);
            if ((rng_() & 1) != 0) {
                const uint32_t op = toFd[rng_() % 13];
                const bool iq = op >= 0x1c && op != 0x28 && op != 0x2c && op != 0x2a;
                addFlagWriter(sp1(op, dest(), iq ? 0 : ft, fs, (rng_() & 7) == 0 ? 0 : pick(13, 15)));
            } else {
                const uint32_t index = toAcc[rng_() % 10];
                const bool iq = index == 0x22 || index == 0x1e;
                // Index 0x2e, OPMULA, works on x, y and z, hence the fixed mask 14.
                addFlagWriter(sp2(index, index == 0x2e ? 14 : dest(), iq ? 0 : ft, fs));
            }
            break;
        }
        default:
            // Reads the high word of a GPR that the transfers write, so a wrong or missing upper
            // half becomes visible.
            add(dsra32(pick(16, 19), pick(7, 12), 0));
            break;
        }
    }

    void item()
    {
        // Of 40 draws, 0 is a call where calls are allowed and a branch otherwise, 1 and 2 are
        // branches, and the other 37 are plain.
        const uint32_t k = rng_() % 40;
        if (k == 0 && callsAllowed_) {
            add((rng_() & 1) != 0 ? vcallms(0) : kVcallmsr);
        } else if (k <= 2) {
            // The offset counts from the slot, so a taken branch with skip 3 passes over two words
            // and lands on the third. The slot takes a plain instruction, since a branch is not
            // allowed there.
            const uint32_t skip = pick(1, 3);
            add(bc2(pick(0, 3), int32_t(skip)));
            plain();
            for (uint32_t i = 0; i < skip; ++i)
                plain();
        } else {
            plain();
        }
    }

    // Must stay declared ahead of callsAllowed_, whose initialiser draws from it.
    std::mt19937 rng_;
    bool crowded_;
    std::vector<uint32_t> code_;
    // A micro program on the interpreter publishes the unit's own Q, status, MAC and clip
    // copies, which the compiled macro instructions leave: a stream either calls programs or
    // writes those flags.
    bool callsAllowed_ = (rng_() & 3) == 0;
};

// The tests replace VU0 state, slice providers and settings, all of them globals. The fixture
// saves them after the VU setup and puts them back, so one test's choices do not leak into the
// next.
class Cop2Rec : public ::testing::Test {
protected:
    void SetUp() override
    {
        machineSetup();
        vuSetup();
        saved0_ = vu0State;
        savedProvider0_ = vu0ActiveProvider;
        savedProvider1_ = vu1ActiveProvider;
        savedSettings_ = emuSettings;
        emuSettings.sseMXCSR = emuSettings.sseVUMXCSR = 0x9fc0;
        emuSettings.vuOptions = clampNormal;
    }
    void TearDown() override
    {
        vu0State = saved0_;
        vu0ActiveProvider = savedProvider0_;
        vu1ActiveProvider = savedProvider1_;
        emuSettings = savedSettings_;
    }

    VuUnitState saved0_;
    VuCpuProvider savedProvider0_, savedProvider1_;
    EmuSettings savedSettings_;
};

void runStreams(uint32_t firstSeed, int count, int length, bool crowded = false)
{
    for (int k = 0; k < count; ++k) {
        const uint32_t seed = firstSeed + uint32_t(k);
        static const uint32_t clamps[] = { 0, 1, 3, 7 };
        // The seed alone fixes the configuration. Seed 42 gives index 2, so clamp options 3, with
        // SSE4.1 off because 42 & 8 is nonzero; SSE3 stays as the host has it.
        emuSettings.vuOptions = clamps[seed % 4];
        // The SSE3 and SSE4.1 forms off for some seeds: the same results.
        const HostCpuInfo savedCpu = hostCpu;
        hostCpu.hasSse3 = (seed & 4) != 0 ? 0 : savedCpu.hasSse3;
        hostCpu.hasSse41 = (seed & 8) != 0 ? 0 : savedCpu.hasSse41;
        StartState s;
        VuImage v;
        Cop2Gen(seed, crowded).build(length, s, v);
        const std::string diff = compareCop2(s, v);
        // Restored before the failure return, so that a mismatch does not leave later tests with
        // the reduced CPU features.
        hostCpu = savedCpu;
        if (!diff.empty()) {
            ADD_FAILURE() << "seed " << seed << ": " << diff;
            return;
        }
    }
}

TEST_F(Cop2Rec, KeptSeedsMatchTheInterpreter)
{
    for (uint32_t seed : { 1u, 2u, 3u, 17u, 42u })
        runStreams(seed, 1, 64);
}

TEST_F(Cop2Rec, RandomStreamsMatchTheInterpreter)
{
    runStreams(1000, 150, 48);
}

TEST_F(Cop2Rec, StreamsWithMostXmmRegistersHeldByGprsMatch)
{
    runStreams(5000, 80, 48, true);
}

// --- Edge programs against the interpreter ---------------------------------------------------

VuImage quietVu()
{
    VuImage v {};
    // Each lane of VF1-31 gets its own bit pattern, for example 0x3f800016 in VF5 lane 2, so a
    // transfer from the wrong register or lane shows.
    for (int r = 1; r < 32; ++r)
        for (int c = 0; c < 4; ++c)
            v.vf[r].u[c] = 0x3f800000u + uint32_t(r * 4 + c);
    v.vf[0].f[3] = 1.0f;
    v.mem.assign(kVu0MemSize, 0x11);
    v.vi[1] = 0x10;
    v.vi[5] = 0x8001;
    return v;
}

StartState cop2Program(std::vector<uint32_t> words)
{
    StartState s;
    for (int r = 1; r < 16; ++r) {
        // Each register gets a distinct low half and its complement above, which exposes a
        // mixed-up register or lost bits 64-127.
        s.gpr[r].UD[0] = 0x0123456789abcdefull * uint64_t(r);
        s.gpr[r].UD[1] = ~s.gpr[r].UD[0];
    }
    s.code = std::move(words);
    s.stopPc = kCodeBase + 4u * uint32_t(s.code.size());
    s.code.push_back(r5900::kStopLoop);
    s.code.push_back(r5900::NOP);
    return s;
}

TEST_F(Cop2Rec, EdgeProgramsMatchTheInterpreter)
{
    struct Edge {
        const char* name;
        std::vector<uint32_t> code;
        uint32_t vpu = 0;
        uint32_t status = 0;
        uint64_t r6 = 0x0123456789abcdefull * 6;
    };
    // BC2 tests bit 0x100 of VPU-STAT: with vpu at 0x100 the T forms branch and the F forms do
    // not; with 0 it is the reverse. A likely branch that is not taken skips its slot.
    const std::vector<Edge> edges = {
        { "BC2T with VU1 busy is taken", { bc2(1, 1), r5900::ori(2, 0, 1), r5900::ori(3, 0, 2), r5900::ori(4, 0, 3) }, 0x100 },
        { "BC2FL with VU1 busy skips its slot", { bc2(2, 1), r5900::ori(2, 0, 1), r5900::ori(3, 0, 2) }, 0x100 },
        { "BC2F with VU1 idle is taken", { bc2(0, 1), r5900::ori(2, 0, 1), r5900::ori(3, 0, 2) } },
        { "BC2TL with VU1 idle skips its slot", { bc2(3, 1), r5900::ori(2, 0, 1), r5900::ori(3, 0, 2) } },
        { "CFC2 of 0x8001 with the high word live", { cfc2(7, 5), dsra32(8, 7, 0) } },
        { "CFC2 of a status with bit 31", { cfc2(7, 16), cfc2(9, 16, 1), daddu_(10, 9, 0) }, 0, 0x80000012 },
        { "CTC2 of a negative word into VI5, then CFC2", { r5900::lui(6, 0x8000), r5900::ori(6, 6, 1),
                                                           ctc2(6, 5), cfc2(7, 5), dsra32(8, 7, 0) } },
        { "CTC2 from a register into VI5, then CFC2", { ctc2(3, 5), cfc2(7, 5), dsra32(8, 7, 0) } },
        { "SQI of VF0 and LQD back", { sp2(kSqi, 15, 1, 0), sp2(kLqd, 15, 9, 1), qmfc2(7, 9) } },
        { "QMFC2 into r0 with the interlock bit", { qmfc2(0, 1, 1), qmfc2(7, 1, 1) }, 0x1 },
        { "QMTC2 then QMFC2 of the same register", { qmtc2(3, 4), qmfc2(8, 4), qmtc2(8, 5), sp2(kMove, 15, 6, 5), qmfc2(9, 6) } },
        { "QMFC2 then QMTC2 while the GPR stays live", { qmtc2(2, 3), qmfc2(7, 3), qmtc2(7, 4), r5900::addu(8, 7, 0) } },
        { "VCALLMS with the interlock on the next transfer", { vcallms(0), qmfc2(7, 2, 1), cfc2(8, 26, 1) } },
        // The write-back of a cached VF must not land in code the reset tests jump over.
        { "CTC2 FBRST from a register around a cached VF", { qmtc2(3, 4), ctc2(6, kVuRegFbrst), qmfc2(7, 4) }, 0, 0, 0x0c0c },
        // The skipped slot's write must not make the GPR dead before the branch.
        { "BC2TL not taken keeps what its slot would overwrite",
          { qmfc2(11, 7), qmtc2(11, 14), bc2(3, 3), qmfc2(11, 15), r5900::NOP, r5900::NOP, r5900::NOP } },
        { "BC2FL not taken keeps what its slot would overwrite",
          { qmfc2(11, 7), qmtc2(11, 14), bc2(2, 3), qmfc2(11, 15), r5900::NOP, r5900::NOP, r5900::NOP }, 0x100 },
        { "VI0 stays zero", { sp1(0x30, 0, 1, 1, 0), sp1(0x32, 0, 0, 1, 5), ctc2(3, 0), cfc2(7, 0) } },
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.name);
        VuImage v = quietVu();
        v.vi[kVuRegVpuStat] = e.vpu;
        v.vi[kVuRegStatus] = e.status;
        StartState s = cop2Program(e.code);
        // Comes after cop2Program, which fills r6 with its own value.
        s.gpr[6].UD[0] = e.r6;
        EXPECT_EQ(compareCop2(s, v), "");
    }
}

// With translators that keep GPRs in MMX (DADDU, DADDIU) and XMM (POR, PCPYLD) registers:
// CFC2 into an MMX-cached GPR with its high word read or not, QMTC2 from MMX and XMM copies.
TEST_F(Cop2Rec, TransfersWithCachedGprsMatchTheInterpreter)
{
    cachetx::TranslatorScope scope;
    // Sub-opcode 18 under function 41 is the mmi3[18] record, which the scope points at txPOR. The
    // next word reaches mmi2[14] the same way.
    constexpr uint32_t por = r5900::rType(28, 3, 4, 9, 18, 41);    // POR r9, r3, r4
    constexpr uint32_t pcpyld = r5900::rType(28, 5, 6, 10, 14, 9); // PCPYLD r10, r5, r6
    const std::vector<std::vector<uint32_t>> programs = {
        { r5900::daddu(7, 3, 4), cfc2(7, 5), r5900::daddu(8, 7, 0) },
        { r5900::daddu(7, 3, 4), cfc2(7, 16), r5900::daddu(8, 7, 0) },
        { r5900::daddu(7, 3, 4), cfc2(7, 5), r5900::ori(7, 7, 1), r5900::daddu(8, 7, 0) },
        { r5900::daddu(7, 3, 4), cfc2(7, 5, 1), r5900::daddiu(8, 7, 3) },
        { r5900::daddu(9, 3, 4), qmtc2(9, 5), qmfc2(10, 5), r5900::daddu(11, 9, 0) },
        { por, qmtc2(9, 6), sp2(kMove, 15, 7, 6), qmfc2(11, 7) },
        { por, qmtc2(9, 6), por, qmfc2(11, 6) },
        { pcpyld, qmtc2(10, 8), qmfc2(12, 8), pcpyld, qmtc2(10, 9), qmfc2(13, 9) },
    };
    for (size_t k = 0; k < programs.size(); ++k) {
        SCOPED_TRACE(k);
        VuImage v = quietVu();
        v.vi[kVuRegStatus] = 0x80000012;
        EXPECT_EQ(compareCop2(cop2Program(programs[k]), v), "");
    }
}

// --- What only the recompiled code defines ---------------------------------------------------

int fakeSlices0 = 0, fakeSlices1 = 0;
uint64_t gprAtFirstSlice = ~0ull;

void fakeVu0Slice()
{
    if (fakeSlices0++ == 0)
        gprAtFirstSlice = cpuRegs.GPR[8].UD[0];
    // Clears VU0's running bit; a wait for the unit would otherwise go on calling the slice.
    vpuStat &= ~1u;
}
void idleVu0Slice() { }
void fakeVu1Slice()
{
    ++fakeSlices1;
    vpuStat &= ~0x100u;
}

// Leaves out the final captureVu, which would finish running programs and disturb the state that
// the tests read from the globals.
RunResult runRecompiledWithVu(const StartState& s, const VuImage& v)
{
    machineSetup();
    loadVu(v);
    return runRecompiled(s);
}

TEST_F(Cop2Rec, FbrstResetsComeBeforeTheStore)
{
    struct Row {
        uint32_t value;
        bool constant;
        uint32_t fbrst;
    };
    for (const Row& r : { Row{ 0x0303, true, 0x0000 }, Row{ 0x0f0f, true, 0x0c0c }, Row{ 0x0303, false, 0x0000 },
                          Row{ 0x0f0f, false, 0x0c0c }, Row{ 0x0c0c, true, 0x0c0c } }) {
        SCOPED_TRACE(r.value);
        // This slice leaves the running bit alone, so a cleared bit can be put down to the reset.
        vu0ActiveProvider.runSlice = idleVu0Slice;
        StartState s = r.constant ? cop2Program({ r5900::ori(5, 0, r.value), ctc2(5, kVuRegFbrst) })
                                  : cop2Program({ ctc2(5, kVuRegFbrst) });
        s.gpr[5].UD[0] = r.value;
        VuImage v = quietVu();
        v.vi[kVuRegVpuStat] = 0x101;
        v.vi[kVuRegFbrst] = 0xffff;
        runRecompiledWithVu(s, v);
        EXPECT_EQ(vu0State.vi[kVuRegFbrst].u & 0xffff, r.fbrst);
        // Bit 1 resets VU0 and bit 9 resets VU1. 0x0f0f has both, so neither runs afterwards and
        // 0x0c0c is stored; 0x0c0c has neither, so both keep running.
        const uint32_t stillRunning = (r.value & 2) ? 0u : 1u, vu1Running = (r.value & 0x200) ? 0u : 0x100u;
        EXPECT_EQ(vpuStat & 0x101, stillRunning | vu1Running);
    }
}

TEST_F(Cop2Rec, Cmsar1StartsVu1AtSixteenBitsEvenWhileItRuns)
{
    for (bool constant : { true, false }) {
        SCOPED_TRACE(constant ? "constant" : "register");
        vu1ActiveProvider.runSlice = fakeVu1Slice;
        fakeSlices1 = 0;
        StartState s = constant ? cop2Program({ r5900::lui(5, 1), r5900::ori(5, 5, 0x2345), ctc2(5, kVuRegCmsar1) })
                                : cop2Program({ ctc2(5, kVuRegCmsar1) });
        // Needed by the register form; the constant form builds the same 0x12345 with LUI and ORI.
        // The part above 16 bits must be cut off, leaving 0x2345 in TPC.
        s.gpr[5].UD[0] = 0x12345;
        VuImage v = quietVu();
        v.vi[kVuRegVpuStat] = 0x100;
        runRecompiledWithVu(s, v);
        EXPECT_EQ(vu1State->vi[kVuRegTpc].u, 0x2345u);
        // One slice waits out the running program, one starts the new one.
        EXPECT_EQ(fakeSlices1, 2);
    }
}

TEST_F(Cop2Rec, OnlyAConstantCtc2RunsVu0sSlice)
{
    for (bool constant : { true, false }) {
        SCOPED_TRACE(constant ? "constant" : "register");
        vu0ActiveProvider.runSlice = fakeVu0Slice;
        fakeSlices0 = 0;
        StartState s = constant ? cop2Program({ r5900::ori(5, 0, 7), ctc2(5, 3) }) : cop2Program({ ctc2(5, 3) });
        s.gpr[5].UD[0] = 7;
        runRecompiledWithVu(s, quietVu());
        EXPECT_EQ(vu0State.vi[3].u, 7u);
        // VU0 is marked idle at the start, so a counted slice comes from the transfer itself.
        EXPECT_EQ(fakeSlices0, constant ? 1 : 0);
    }
}

TEST_F(Cop2Rec, TheInterlockWaitsInsideTheBlock)
{
    for (uint32_t interlock : { 1u, 0u }) {
        vu0ActiveProvider.runSlice = fakeVu0Slice;
        fakeSlices0 = 0;
        gprAtFirstSlice = ~0ull;
        // r8 works as a marker: 0 at the first slice means the wait came before the ORI, inside
        // the block; 1 means the block had already moved on.
        StartState s = cop2Program({ qmfc2(0, 1, interlock), r5900::ori(8, 0, 1) });
        s.gpr[8].UD[0] = 0;
        VuImage v = quietVu();
        v.vi[kVuRegVpuStat] = 1;
        const RunResult r = runRecompiledWithVu(s, v);
        EXPECT_EQ(r.gpr[0].UD[0], 0u);
        EXPECT_EQ(r.gpr[0].UD[1], 0u);
        EXPECT_EQ(gprAtFirstSlice, interlock ? 0u : 1u) << "interlock " << interlock;
    }
}

// Status before, the DIV's operands, status and Q after: earlier I and D bits are cleared,
// not moved into the sticky ones.
TEST_F(Cop2Rec, DividerStatusWhenIOrDWasSet)
{
    struct Row {
        uint32_t statusIn, s, t, statusOut, q;
    };
    for (const Row& r : { Row{ 0x031, 0x40c00000, 0xc0400000, 0x001, 0xc0000000 },
                          Row{ 0x031, 0x3f800000, 0x00000000, 0x821, 0x7f7fffff },
                          Row{ 0xc30, 0x00000000, 0x00000000, 0xc10, 0x7f7fffff } }) {
        // The lane fields pick VF2.y over VF3.z. First row: 6 / -3 = -2, and 0x031 becomes 0x001
        // as bits 4 and 5 clear. Second: 1 / 0 sets 0x20 and its sticky 0x800, with Q at the
        // largest float. Third: 0 / 0 sets 0x10 and keeps the sticky 0xc00.
        StartState s = cop2Program({ ctc2(5, kVuRegStatus), sp2(kDiv, 1 | 2 << 2, 3, 2), cfc2(7, kVuRegStatus),
                                     cfc2(8, kVuRegQ) });
        s.gpr[5].UD[0] = r.statusIn;
        VuImage v = quietVu();
        v.vf[2].u[1] = r.s;
        v.vf[3].u[2] = r.t;
        const RunResult res = runRecompiledWithVu(s, v);
        EXPECT_EQ(res.gpr[7].UL[0], r.statusOut);
        EXPECT_EQ(res.gpr[8].UL[0], r.q);
    }
}

// Compile-time state the translators leave.
class Cop2Compile : public Cop2Rec {
protected:
    void SetUp() override
    {
        Cop2Rec::SetUp();
        xmmCacheReset();
        mmxCacheReset();
        x86CacheReset();
        constStateReset();
        instInfoClear(record_[0]);
        instInfoClear(record_[1]);
        // The translator functions read the current record and emit to the global pointer; here
        // they are called directly, with no block around them, and the code is not run.
        curInstInfo = &record_[1];
        emitSetOutPtr(buffer_);
    }
    void TearDown() override
    {
        xmmCacheReset();
        mmxCacheReset();
        x86CacheReset();
        constStateReset();
        Cop2Rec::TearDown();
    }
    EeInstInfo record_[2];
    uint8_t buffer_[8192];
};

TEST_F(Cop2Compile, FbrstResetCallsFindEveryCacheFreed)
{
    // 0x202 holds both reset bits, so the translator has to emit both resets. A pending VF write
    // and a cached GPR are set up to be freed first, because a called function may overwrite MMX
    // and XMM registers.
    constSetGpr(5, 0x202);
    xmmAllocVF(&vu0State, -1, 7, kModeWrite);
    mmxAllocReg(-1, 9, kModeRead);
    cpuRegs.code = ctc2(5, kVuRegFbrst);
    recCTC2(0);
    for (const XmmCacheSlot& x : xmmCache)
        EXPECT_EQ(x.inUse, 0);
    for (const MmxCacheSlot& m : mmxCache)
        EXPECT_EQ(m.inUse, 0);
}

TEST_F(Cop2Compile, Cfc2LeavesTheHighWordInvalidWhenNothingReadsIt)
{
    for (bool highLive : { false, true }) {
        // With the high word dead the translator may leave it out, and the mask must then say that
        // it is not valid. The sign-extension bit is expected either way, since CFC2 sign-extends
        // its word.
        record_[1].gpr[7] = highLive ? (kInstLive0 | kInstLive1) : kInstLive0;
        cpuRegs.code = cfc2(7, 5);
        recCFC2(0);
        EXPECT_EQ((gprUpperLiveMask >> 7) & 1, highLive ? 1u : 0u);
        EXPECT_EQ((gprSignExtMask >> 7) & 1, 1u);
    }
}

TEST_F(Cop2Rec, AnMtc2WordPrintsBothMessagesAndCompilesToNothing)
{
    LogCapture log;
    const StartState s = cop2Program({ xfer(4, 3, 2), r5900::ori(2, 0, 1) });
    const Cop2Run a = runWithVu(s, quietVu(), false);
    const Cop2Run b = runWithVu(s, quietVu(), true);
    EXPECT_EQ(firstDifference(a.ee, b.ee), "");
    EXPECT_EQ(vuDifference(a.vu, b.vu), "");
    const std::string text = log.text();
    EXPECT_NE(text.find("Cop2 bad _vuRegs code:"), std::string::npos) << text;
    EXPECT_NE(text.find("Cop2 bad opcode: "), std::string::npos) << text;
}

// Random COP2 words, BC2 and the calls that start programs left out, on random VU0 state:
// every block compiles and runs without a host fault.
TEST_F(Cop2Rec, RandomCop2WordsCompileAndRun)
{
    std::mt19937 rng(5);
    for (int k = 0; k < 150; ++k) {
        std::vector<uint32_t> words;
        while (words.size() < 32) {
            uint32_t w = kCop2 | (rng() & 0x3ffffff);
            const uint32_t rs = (w >> 21) & 31, fs = (w >> 11) & 31;
            // Transfer code 8 is BC2; with bit 25 set (rs of 16 or more), functions 0x38 and 0x39
            // are VCALLMS and VCALLMSR. Rejected words are drawn again, so each program still has
            // 32.
            if (rs == 8 || (rs >= 16 && ((w & 0x3f) == 0x38 || (w & 0x3f) == 0x39)))
                continue;
            // CTC2 to these two can reset or start a unit, as the tests above show.
            if (rs == 6 && (fs == kVuRegFbrst || fs == kVuRegCmsar1))
                continue;
            words.push_back(w);
        }
        StartState s = cop2Program(words);
        VuImage v = quietVu();
        for (int r = 1; r < 32; ++r)
            v.vi[r] = rng() & 0xffff;
        // Overrides the random value from the loop, so neither unit starts out marked as running.
        v.vi[kVuRegVpuStat] = 0;
        const RunResult r = runRecompiledWithVu(s, v);
        ASSERT_TRUE(r.finished) << k;
        // Nonzero tags would mean a block returned with MMX state still open.
        ASSERT_EQ(r.x87Tags, 0) << k;
    }
}

} // namespace
