// The analysis pass against the interpreter's register-usage analysers and pipeline model,
// stepped as the micro-mode stepper steps them: on seeded random straight-line programs,
// per pair, the VF components and VI registers read and written and the stall agree.
//
// The two models differ where both are explicit; the programs keep clear of those cases,
// which the last test lists with both rules:
// - VI loads: the analysis stalls a reader of an ILW/ILWR result (latency 4); the
//   interpreter has no integer stalls. Loads write VI13-VI15, which nothing here reads.
// - The divider: the analysis counts 7 (13 for RSQRT) cycles, the interpreter 6 (12). A
//   divider instruction comes at least 14 pairs after the previous one.
// - Divider and EFU operands: the analysis stalls on their VF operands, the interpreter only
//   on the unit. Their operands are registers with no write in flight.
// - A register written twice within four cycles: the interpreter waits for the first write
//   in flight, the analysis for the last. No register is written again within four pairs.
// - Operands in flight from pairs one cycle apart: after stalling for one, the interpreter
//   retires the other one cycle early; the analysis waits for the later one in full. No
//   two consecutive pairs write VF registers.
// - MUL and MULA by a broadcast component of VF0 over all four components: the interpreter
//   records no operand at all. Those forms never take VF0 there.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "mvu_analysis_harness.h"
#include "vu/optable.h"
#include "vu/pipeline.h"
#include "vu/regusage.h"
#include "vu/vu_encode.h"

namespace {

using namespace vuenc;
using mvutest::Compiler;
using mvutest::Pair;

using VfSet = std::set<std::pair<int, int>>; // (register, component 0 x .. 3 w)
using ViSet = std::set<int>;

void addVf(VfSet& set, int reg, int mask)
{
    if (reg == 0)
        return;
    for (int c = 0; c < 4; ++c) {
        if (mask & (8 >> c))
            set.insert({reg, c});
    }
}

void addAccess(VfSet& set, const MicroVfAccess& a)
{
    if (a.reg == 0)
        return;
    const uint8_t comp[4] = {a.x, a.y, a.z, a.w};
    for (int c = 0; c < 4; ++c) {
        if (comp[c])
            set.insert({a.reg, c});
    }
}

ViSet viBits(uint32_t bits)
{
    ViSet set;
    for (int r = 1; r < 16; ++r) {
        if (bits & (1u << r))
            set.insert(r);
    }
    return set;
}

std::string show(const VfSet& s)
{
    std::ostringstream out;
    for (const auto& [reg, c] : s)
        out << "VF" << reg << "xyzw"[c] << " ";
    return out.str();
}

std::string show(const ViSet& s)
{
    std::ostringstream out;
    for (int r : s)
        out << "VI" << r << " ";
    return out.str();
}

// What the interpreter's side says about one pair.
struct InterpPair {
    int stall;
    VfSet upperRead, upperWrite, lowerRead, lowerWrite;
    ViSet viRead, viWrite;
};

VuRegUsage usageOf(uint32_t word, int slot)
{
    VuRegUsage record{};
    vu0State.instrWord = word;
    vu0RegUsageTable.slots[slot](&record);
    return record;
}

// The stepper's order: upper stalls, lower stalls, (execution), add upper, add lower, pipes.
InterpPair interpStep(VuUnitState& u, const Pair& p)
{
    InterpPair out{};
    const VuRegUsage up = usageOf(p.upper, vuUpperSlot(p.upper));
    addVf(out.upperRead, up.vfRead0, up.vfRead0Mask);
    addVf(out.upperRead, up.vfRead1, up.vfRead1Mask);
    addVf(out.upperWrite, up.vfWrite, up.vfWriteMask);
    const uint32_t before = u.cycle;
    vuTestUpperStalls(u, up);
    if (p.upper & kI) {
        out.stall = int(u.cycle - before);
        vuAddUpperStalls(u, up);
    } else {
        const VuRegUsage lo = usageOf(p.lower, vuLowerSlot(p.lower));
        addVf(out.lowerRead, lo.vfRead0, lo.vfRead0Mask);
        addVf(out.lowerRead, lo.vfRead1, lo.vfRead1Mask);
        addVf(out.lowerWrite, lo.vfWrite, lo.vfWriteMask);
        out.viRead = viBits(lo.viRead);
        out.viWrite = viBits(lo.viWrite);
        vuTestLowerStalls(u, lo);
        out.stall = int(u.cycle - before);
        vuAddUpperStalls(u, up);
        vuAddLowerStalls(u, lo);
    }
    vuTestPipes(u);
    u.cycle += 1;
    return out;
}

// Seeded programs of FMAC, FDIV, EFU, integer, load/store, flag and move instructions.
class Generator {
public:
    explicit Generator(uint32_t seed)
        : rng_(seed)
    {
        for (int& w : lastWrite_)
            w = -100;
    }

    std::vector<Pair> program(int pairs)
    {
        std::vector<Pair> out;
        for (k_ = 0; k_ < pairs; ++k_) {
            Pair p;
            p.upper = upper();
            if (pick(10) == 0) {
                p.upper |= kI;
                p.lower = uint32_t(rng_());
            } else {
                p.lower = lower();
            }
            out.push_back(p);
        }
        out.push_back({kNopUpper | kE, kNopLower});
        out.push_back({kNopUpper, kNopLower});
        return out;
    }

private:
    uint32_t pick(uint32_t n) { return uint32_t(rng_() % n); }
    uint32_t mask() { return 1 + pick(15); }

    // Any register; a written one is free again four pairs later, and a pair after one
    // that wrote writes none.
    uint32_t vfRead() { return pick(32); }
    uint32_t vfWrite()
    {
        if (k_ - lastPairWriting_ == 1)
            return 0;
        if (k_ == lastPairWriting_ && pick(4) == 0)
            return lastReg_; // both halves of the pair write one register
        for (int tries = 0; tries < 8; ++tries) {
            const uint32_t r = pick(32);
            if (r == 0 || k_ - lastWrite_[r] >= 4) {
                if (r != 0) {
                    lastWrite_[r] = lastPairWriting_ = k_;
                    lastReg_ = r;
                }
                return r;
            }
        }
        return 0;
    }
    // A register with no write in flight, for the divider and the EFU.
    uint32_t vfSettled()
    {
        for (int tries = 0; tries < 8; ++tries) {
            const uint32_t r = pick(32);
            if (r == 0 || k_ - lastWrite_[r] >= 4)
                return r;
        }
        return 0;
    }
    uint32_t viRead() { return pick(13); }
    uint32_t viWrite() { return pick(13); }

    uint32_t upper()
    {
        const uint32_t fs = vfRead(), ft = vfRead();
        switch (pick(9)) {
        case 0: {
            static const uint32_t kOps[] = {0x28, 0x2c, 0x2a, 0x29, 0x2d, 0x2b, 0x2f};
            return up(kOps[pick(7)], mask(), ft, fs, vfWrite());
        }
        case 1: {
            const uint32_t op = pick(7) * 4; // ADD SUB MADD MSUB MAX MINI MUL, bc
            const uint32_t t = op == 0x18 && ft == 0 ? 1 + pick(31) : ft;
            return up(op + pick(4), mask(), t, fs, vfWrite());
        }
        case 2: {
            static const uint32_t kOps[] = {0x20, 0x22, 0x1c, 0x1e, 0x1d, 0x1f, 0x21, 0x23, 0x24, 0x25, 0x26, 0x27};
            return up(kOps[pick(12)], mask(), ft, fs, vfWrite());
        }
        case 3: {
            static const uint32_t kAcc[][2] = {{0, 0x0a}, {0, 0x0b}, {2, 0x0a}, {1, 0x0a}, {1, 0x0b},
                                               {0, 0x08}, {2, 0x08}, {0, 0x09}, {2, 0x09}, {0, 0x07},
                                               {2, 0x07}, {1, 0x08}, {3, 0x08}, {1, 0x09}, {3, 0x09}};
            const auto& a = kAcc[pick(15)];
            return upx(a[0], a[1], mask(), ft, fs);
        }
        case 4: {
            static const uint32_t kEntries[] = {0x00, 0x01, 0x02, 0x03, 0x06};
            const uint32_t entry = kEntries[pick(5)];
            const uint32_t t = entry == 0x06 && ft == 0 ? 1 + pick(31) : ft;
            return upx(pick(4), entry, mask(), t, fs);
        }
        case 5: {
            static const uint32_t kConv[][2] = {{0, 0x04}, {1, 0x04}, {2, 0x04}, {3, 0x04}, {0, 0x05},
                                                {1, 0x05}, {2, 0x05}, {3, 0x05}, {1, 0x07}};
            const auto& cv = kConv[pick(9)];
            return upx(cv[0], cv[1], mask(), vfWrite(), fs);
        }
        case 6:
            return pick(2) ? upx(3, 0x07, 0xe, ft, fs) : upx(2, 0x0b, 0xe, ft, fs); // CLIP, OPMULA
        case 7:
            return up(0x2e, 0xe, ft, fs, vfWrite()); // OPMSUB
        default:
            return kNopUpper;
        }
    }

    uint32_t lower()
    {
        switch (pick(8)) {
        case 0: { // the divider, spaced
            if (k_ - lastDivide_ < 14)
                return kNopLower;
            lastDivide_ = k_;
            const uint32_t entry = 0x0e, group = pick(4);
            return lox(group, entry, comps(pick(4), pick(4)), vfSettled(), vfSettled());
        }
        case 1: { // the EFU
            static const uint32_t kVector[][2] = {{0, 0x1c}, {1, 0x1c}, {2, 0x1c}, {3, 0x1c},
                                                  {0, 0x1d}, {1, 0x1d}, {2, 0x1d}};
            static const uint32_t kScalar[][2] = {{0, 0x1e}, {1, 0x1e}, {2, 0x1e}, {0, 0x1f},
                                                  {1, 0x1f}, {2, 0x1f}, {3, 0x1e}};
            if (pick(2)) {
                const auto& e = kVector[pick(7)];
                return lox(e[0], e[1], mask(), 0, vfSettled());
            }
            const auto& e = kScalar[pick(7)];
            return lox(e[0], e[1], comps(pick(4), 0), 0, vfSettled());
        }
        case 2: { // integer
            switch (pick(7)) {
            case 0: {
                static const uint32_t kOps[] = {0x30, 0x31, 0x34, 0x35};
                return los(kOps[pick(4)], viRead(), viRead(), viWrite());
            }
            case 1:
                return los(0x32, viWrite(), viRead(), pick(32)); // IADDI writes It
            case 2:
                return lo(0x08 + pick(2), pick(16), viWrite(), viRead(), pick(0x800));
            case 3:
                return lo(0x04, mask(), 13 + pick(3), viRead(), pick(0x800)); // ILW
            case 4:
                return lox(2, 0x0f, mask(), 13 + pick(3), viRead()); // ILWR
            case 5:
                return lo(0x05, mask(), viRead(), viRead(), pick(0x800)); // ISW
            default:
                return lox(3, 0x0f, mask(), viRead(), viRead()); // ISWR
            }
        }
        case 3: { // load and store
            switch (pick(6)) {
            case 0:
                return lo(0x00, mask(), vfWrite(), viRead(), pick(0x800));
            case 1:
                return lo(0x01, mask(), viRead(), vfRead(), pick(0x800));
            case 2:
                return lox(0, 0x0d, mask(), vfWrite(), viRead()); // LQI
            case 3:
                return lox(2, 0x0d, mask(), vfWrite(), viRead()); // LQD
            case 4:
                return lox(1, 0x0d, mask(), viRead(), vfRead()); // SQI
            default:
                return lox(3, 0x0d, mask(), viRead(), vfRead()); // SQD
            }
        }
        case 4: { // flags
            static const uint32_t kStatus[] = {0x14, 0x15, 0x16, 0x17};
            static const uint32_t kClip[] = {0x10, 0x11, 0x12, 0x13};
            switch (pick(4)) {
            case 0:
                return lo(kStatus[pick(4)], pick(2), viWrite(), 0, pick(0x800));
            case 1:
                return lo(0x18 + (pick(3) == 0 ? 0 : 2 + pick(2)), 0, viWrite(), viRead(), 0);
            case 2:
                return (kClip[pick(4)] << 25) | pick(0x1000000);
            default:
                return lo(0x1c, 0, viWrite(), 0, 0); // FCGET
            }
        }
        case 5: { // moves
            switch (pick(5)) {
            case 0:
                return lox(0, 0x0c, mask(), vfWrite(), vfRead()); // MOVE
            case 1:
                return lox(1, 0x0c, mask(), vfWrite(), vfRead()); // MR32
            case 2:
                return lox(1, 0x0f, mask(), vfWrite(), viRead()); // MFIR
            case 3:
                return lox(0, 0x0f, comps(pick(4), 0), viWrite(), vfRead()); // MTIR
            default:
                return lox(0, 0x19, mask(), vfWrite(), 0); // MFP
            }
        }
        case 6: { // R, the VIF read-backs and the kick
            switch (pick(7)) {
            case 0:
                return lox(2 + pick(2), 0x10, comps(pick(4), 0), 0, vfRead()); // RINIT, RXOR
            case 1:
                return lox(pick(2), 0x10, mask(), vfWrite(), 0); // RNEXT, RGET
            case 2:
                return lox(pick(2), 0x1a, 0, viWrite(), 0); // XTOP, XITOP
            case 3:
                return lox(0, 0x1b, 0, 0, viRead()); // XGKICK
            default:
                return kNopLower;
            }
        }
        default:
            return kNopLower;
        }
    }

    std::mt19937 rng_;
    int k_ = 0;
    int lastWrite_[32];
    int lastDivide_ = -100;
    int lastPairWriting_ = -100;
    uint32_t lastReg_ = 0;
};

struct Mismatches {
    int count = 0;
    std::string first;
    int stalled = 0; // pairs compared with a stall
    int sameDestination = 0;
};

// Returns the number of pairs compared.
int comparePrograms(uint32_t seed, int pairs, Mismatches& bad)
{
    auto compiler = std::make_unique<Compiler>();
    const std::vector<Pair> program = Generator(seed).program(pairs);
    compiler->load(program);
    const uint32_t analysed = compiler->compile(0);
    EXPECT_EQ(analysed, program.size()) << "seed " << seed;

    VuUnitState u{};
    for (size_t n = 0; n < program.size(); ++n) {
        const InterpPair want = interpStep(u, program[n]);
        const MicroInstInfo& got = compiler->info(uint32_t(n));
        VfSet upperRead, upperWrite, lowerRead, lowerWrite;
        addAccess(upperRead, got.upperRead[0]);
        addAccess(upperRead, got.upperRead[1]);
        addAccess(upperWrite, got.upperWrite);
        addAccess(lowerRead, got.lowerRead[0]);
        addAccess(lowerRead, got.lowerRead[1]);
        addAccess(lowerWrite, got.lowerWrite);
        ViSet viRead, viWrite;
        for (const MicroViAccess& r : got.viRead) {
            if (r.reg != 0)
                viRead.insert(r.reg);
        }
        if (got.viWrite.reg != 0)
            viWrite.insert(got.viWrite.reg);

        bad.stalled += want.stall != 0;
        bad.sameDestination += got.upperWrite.reg != 0 && got.upperWrite.reg == got.lowerWrite.reg;
        std::ostringstream why;
        if (got.stall != want.stall)
            why << "stall " << int(got.stall) << " / " << want.stall << "; ";
        if (upperRead != want.upperRead)
            why << "upper reads " << show(upperRead) << "/ " << show(want.upperRead) << "; ";
        if (upperWrite != want.upperWrite)
            why << "upper writes " << show(upperWrite) << "/ " << show(want.upperWrite) << "; ";
        if (lowerRead != want.lowerRead)
            why << "lower reads " << show(lowerRead) << "/ " << show(want.lowerRead) << "; ";
        if (lowerWrite != want.lowerWrite)
            why << "lower writes " << show(lowerWrite) << "/ " << show(want.lowerWrite) << "; ";
        if (viRead != want.viRead)
            why << "VI reads " << show(viRead) << "/ " << show(want.viRead) << "; ";
        if (viWrite != want.viWrite)
            why << "VI writes " << show(viWrite) << "/ " << show(want.viWrite) << "; ";
        if (!why.str().empty()) {
            if (bad.count++ == 0) {
                std::ostringstream head;
                head << "seed " << seed << " pair " << n << " (" << vuMicroSlotName(vuUpperSlot(program[n].upper))
                     << std::hex << " " << program[n].upper << ", "
                     << ((program[n].upper & kI) ? "I" : vuMicroSlotName(vuLowerSlot(program[n].lower))) << " "
                     << program[n].lower << "): " << why.str();
                bad.first = head.str();
            }
        }
    }
    return int(program.size());
}

// Seeds that once disagreed stay in the run.
constexpr uint32_t kKeptSeeds[] = {69}; // first showed the operands from consecutive pairs

TEST(MicroAnalysisDiff, AgreesWithTheInterpreterPairByPair)
{
    Mismatches bad;
    int compared = 0;
    for (uint32_t seed : kKeptSeeds)
        compared += comparePrograms(seed, 40, bad);
    for (uint32_t seed = 1000; seed < 1300; ++seed)
        compared += comparePrograms(seed, 40, bad);
    EXPECT_EQ(bad.count, 0) << bad.first;
    EXPECT_GT(compared, 10000);
    EXPECT_GT(bad.stalled, 1000);
    EXPECT_GT(bad.sameDestination, 50);
}

// The stalls of pair n by the analysis and by the interpreter.
std::pair<int, int> stallsAt(std::vector<Pair> program, size_t n)
{
    program.push_back({kNopUpper | kE, kNopLower});
    program.push_back({kNopUpper, kNopLower});
    auto compiler = std::make_unique<Compiler>();
    compiler->load(program);
    compiler->compile(0);
    VuUnitState u{};
    int interp = 0;
    for (size_t k = 0; k <= n; ++k)
        interp = interpStep(u, program[k]).stall;
    return {compiler->info(uint32_t(n)).stall, interp};
}

// Where both models are explicit and disagree, each rule with both results.
TEST(MicroAnalysisDiff, ListedDifferencesWithTheInterpreter)
{
    const Pair nop = {kNopUpper, kNopLower};
    const uint32_t addX1 = up(0x28, 8, 3, 2, 1), addX2 = up(0x28, 8, 3, 2, 2);
    struct Case {
        const char* rule;
        std::vector<Pair> program;
        size_t pair;
        int analysis;
        int interpreter;
    };
    const Case cases[] = {
        {"a VI load result is waited for", {{kNopUpper, lo(0x04, 8, 13, 0, 0)}, {kNopUpper, los(0x30, 0, 13, 1)}}, 1, 3, 0},
        {"the divider counts 7, not 6",
         {{kNopUpper, lox(0, 0x0e, 0, 2, 1)}, nop, nop, {kNopUpper, lox(0, 0x0e, 0, 2, 1)}}, 3, 4, 3},
        {"divider operands are waited for", {{addX1, kNopLower}, {kNopUpper, lox(0, 0x0e, 0, 2, 1)}}, 1, 3, 0},
        {"EFU operands are waited for", {{addX1, kNopLower}, {kNopUpper, lox(0, 0x1c, 0xe, 0, 1)}}, 1, 3, 0},
        {"the last write in flight is waited for", {{addX1, kNopLower}, {addX1, kNopLower}, {up(0x2a, 8, 6, 1, 5), kNopLower}},
         2, 3, 2},
        {"operands from consecutive pairs", {{addX1, kNopLower}, {addX2, kNopLower}, {up(0x2a, 8, 2, 1, 5), kNopLower}},
         2, 3, 2},
        {"MULx by VF0 still reads Fs", {{addX1, kNopLower}, {up(0x18, 15, 0, 1, 5), kNopLower}}, 1, 3, 0},
    };
    for (const Case& k : cases) {
        const auto [analysis, interpreter] = stallsAt(k.program, k.pair);
        EXPECT_EQ(analysis, k.analysis) << k.rule;
        EXPECT_EQ(interpreter, k.interpreter) << k.rule;
    }
}

} // namespace
