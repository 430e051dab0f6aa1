// The EE shift, multiply and divide, HI/LO move and conditional move translators and the
// two-register branches on cached operands: the liveness those translators rely on,
// interpreter against recompiler on case tables and random streams under forced
// register-file choices, and the bytes of the divide guard and the count setup.
#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/opcodes.h"
#include "foundation/hostmem.h"
#include "recompiler/cache_translators.h"
#include "recompiler/compile_scope.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"
#include "recompiler/forced_choice.h"
#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"

using namespace compilescope;
using namespace forcedchoice;
using namespace recdiff;
using namespace r5900;

namespace {

// Checks translated guest code by building short instruction sequences and comparing what the two
// back ends make of them. Programs come from a seeded random generator or from tables of named
// cases; both become a StartState ending in the stop loop, which is run interpreted and then
// recompiled from the same state, and an empty difference text means agreement. Most of these
// comparisons are repeated under each forced register choice, because the same instruction can
// take another path when its operands sit elsewhere. The remaining tests look at the analysis
// records or the emitted bytes directly and run no guest code.
std::vector<EeInstInfo> analyse(const std::vector<uint32_t>& code)
{
    // The tests read record i + 1 for instruction i, both for what it writes and for what is live
    // after it, so n instructions need n + 1 records.
    std::vector<EeInstInfo> records(code.size() + 1);
    eeRecAnalyzeBlock(code.data(), int(code.size()), records.data());
    return records;
}

} // namespace

// A result's high word stays live up to a reader of that word and past an instruction that
// does not write the register.
TEST(RecShiftMulDivLiveness, HighWordsStayLiveWhereTheyAreRead)
{
    // DSRL32 reads only rt's high word: after SLTIU r3 that word is needed.
    const auto dsrl32 = analyse({ iType(11, 6, 3, 0x6358), special(0, 3, 4, 0, 62) });
    // With sa 0 the shift is by exactly 32, so the result is made of word 1 alone. If the analysis
    // called that word dead, a translator relying on it could leave the upper half of SLTIU's
    // result unwritten.
    EXPECT_EQ(dsrl32[1].gpr[3] & kInstLive1, kInstLive1);
    // PDIVBW writes LO and HI, not rd: r8 (its rd field) keeps every word live before it.
    const auto pdivbw = analyse({ iType(12, 1, 8, 0x91ec), rType(28, 1, 3, 8, 29, 9) });
    // Taking the rd field for a destination would mark r8 as overwritten here and so dead before
    // the divide.
    EXPECT_EQ(pdivbw[1].gpr[8] & 0x07, 0x07);
    // Record 2 holds the writes of the second instruction; none of its three write entries may
    // name GPR 8.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(pdivbw[2].writeKind[i] == kInstUseGpr && pdivbw[2].writeReg[i] == 8);
    // PMTHL writes words 0 and 2 of LO and HI: before it, words 1 and 3 stay live.
    const auto pmthl = analyse({ special(1, 2, 0, 0, 26), rType(28, 3, 0, 0, 0, 49) });
    // Three bits cover four words, so the kInstLive2 bit has to stay set while word 3 alone
    // survives. The exact comparison also demands that word 0, which PMTHL overwrites, is not
    // live.
    for (const int h : { kInstGprLo, kInstGprHi })
        EXPECT_EQ(pmthl[1].gpr[h] & 0x07, kInstLive1 | kInstLive2);
}

// ---- interpreter against recompiler ----

namespace {

// Returns an empty text when both runs agree. A guest fault is a valid outcome, since both back
// ends must then raise the same one at the same pc.
std::string compare(const StartState& s)
{
    const RunResult a = runInterpreted(s);
    const RunResult b = runRecompiled(s);
    // Neither finished nor faulted means the slice limit ran out. Two runs cut off that way stop
    // at arbitrary points, so the program is blamed instead of comparing them.
    if (!a.finished && a.fault.empty())
        return "the interpreted run did not reach the end (program fault)";
    return firstDifference(a, b);
}

// Leaves the sa field 0, which suits the functions that have no sub-operation there; the parallel
// instructions use that field to select one and are encoded with rType.
constexpr uint32_t mmiOp(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t fn)
{
    return rType(28, rs, rt, rd, 0, fn);
}
constexpr uint32_t sp(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn)
{
    return special(rs, rt, rd, sa, fn);
}

// Random streams of the shifts, the multiplies and divides of both pipes, the HI/LO moves,
// LUI and the conditional moves over five registers, next to 64-bit producers and, in the
// branch streams, BEQ/BNE and their likely forms on those values.
class StreamGen {
public:
    // The program depends only on the seed, the branch flag and the length, so the seed printed
    // with a failure is enough to rebuild it.
    StreamGen(uint32_t seed, bool branches)
        : rng_(seed)
        , branches_(branches)
    {
    }

    // Emits items first and fills in the branch offsets afterwards, once the final length is
    // known. The item list is not emptied, so a generator serves for one build.
    StartState build(int length)
    {
        StartState s;
        for (int r = 1; r < 20; ++r)
            for (int w = 0; w < 4; ++w)
                s.gpr[r].UL[w] = value();
        // r20 is the base of the loads and stores. The streams write only r0 to r5, so the base
        // stays put and the offsets of 0 to 504 bytes stay inside the data area.
        s.gpr[20].SD[0] = int32_t(kDataBase + 0x800);
        for (int w = 0; w < 4; ++w) {
            s.hi.UL[w] = value();
            s.lo.UL[w] = value();
        }
        // Between 1 and 200 cycles, so that slices end at different places from one program to the
        // next.
        s.checkEvery = 1 + below(200);
        while (int(items_.size()) < length)
            emitOne(length);
        // One step can add two words, so the list may end one past the requested length; the stop
        // loop goes after the real end.
        const int stop = int(items_.size());
        for (size_t i = 0; i < items_.size(); ++i) {
            Item& it = items_[i];
            // Offsets count from the delay slot: a branch at index 10 aimed at 15 gets 15 - 10 - 1
            // = 4. A target beyond the last item is pulled back to the stop loop.
            if (it.target >= 0)
                it.word |= uint32_t(std::min(it.target, stop) - int(i) - 1) & 0xffff;
            s.code.push_back(it.word);
        }
        s.stopPc = kCodeBase + 4u * uint32_t(stop);
        s.code.push_back(kStopLoop);
        s.code.push_back(NOP);
        return s;
    }

private:
    // The target is an item index, or -1 for a word that needs no offset filled in.
    struct Item {
        uint32_t word;
        int target;
    };
    uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }
    // One draw in eight is r0, the rest r1 to r5. So few registers make instructions keep using
    // each other's results while these may still be cached.
    uint32_t reg() { return below(8) == 0 ? 0 : 1 + below(5); }
    // Five draws in seven give an edge value: zero, all ones, a single bit, a small number or the
    // sign bit. The other two are fully random.
    uint32_t value()
    {
        switch (below(7)) {
        case 0:
            return 0;
        case 1:
            return 0xffffffff;
        case 2:
            return 0x80000000u >> below(32);
        case 3:
            return below(16);
        case 4:
            return 0x80000000u;
        default:
            return uint32_t(rng_());
        }
    }
    void add(uint32_t w) { items_.push_back({ w, -1 }); }

    // Adds one instruction of a random kind, or a pair for LUI with ORI and for a branch with its
    // slot. The length matters only to the branch case, which needs room ahead.
    void emitOne(int length)
    {
        // SPECIAL function codes of SLL, SRL, SRA, DSLL, DSRL, DSRA, DSLL32, DSRL32 and DSRA32;
        // the next table holds the variable forms.
        static const uint32_t fixedFn[] = { 0, 2, 3, 56, 58, 59, 60, 62, 63 };
        static const uint32_t varFn[] = { 4, 6, 7, 20, 22, 23 };
        // Function codes under the MMI opcode: MULT1, MULTU1, DIV1, DIVU1, MADD, MADDU, MADD1 and
        // MADDU1.
        static const uint32_t pipe1Fn[] = { 24, 25, 26, 27, 0, 1, 32, 33 };
        static const uint32_t sa[] = { 0, 1, 31, 16 };
        const uint32_t d = reg(), s = reg(), t = reg();
        switch (below(branches_ ? 13 : 12)) {
        case 0:
            add(sp(0, t, d, below(2) ? sa[below(4)] : below(32), fixedFn[below(std::size(fixedFn))]));
            break;
        case 1:
            add(sp(s, t, d, 0, varFn[below(std::size(varFn))]));
            break;
        case 2:
            // For DIV and DIVU the rd field names no destination, so a nonzero one must leave that
            // register alone.
            add(sp(s, t, below(2) ? d : 0, 0, 24 + below(4))); // MULT, MULTU, DIV, DIVU
            break;
        case 3:
            add(mmiOp(s, t, below(2) ? d : 0, pipe1Fn[below(std::size(pipe1Fn))]));
            break;
        case 4:
            add(sp(0, 0, d, 0, below(2) ? 16 : 18)); // MFHI, MFLO
            break;
        case 5:
            add(sp(s, 0, 0, 0, below(2) ? 17 : 19)); // MTHI, MTLO
            break;
        case 6:
            add(mmiOp(below(2) ? s : 0, 0, below(2) ? 0 : d, 16 + below(4))); // MFHI1 ... MTLO1
            break;
        case 7:
            add(sp(s, t, d, 0, below(2) ? 10 : 11)); // MOVZ, MOVN
            break;
        case 8: {
            // Never r0, so the constant really lands in a register that later instructions can
            // use.
            const uint32_t r = 1 + below(5);
            add(lui(r, below(2) ? value() >> 16 : 0x8000));
            if (below(2) != 0)
                add(ori(r, r, value()));
            break;
        }
        case 9:
            add(below(2) ? daddu(d, s, t) : addu(d, s, t));
            break;
        case 10:
            // Offsets are multiples of 8, which keeps LD aligned, and they overlap those of the SD
            // and LW below, so a load can return what the stream stored.
            add(below(2) ? ld(1 + below(5), 20, (below(64) * 8) & 0xffff) : dsll32(d, t, below(32)));
            break;
        case 11:
            add(below(2) ? sd(t, 20, (below(64) * 8) & 0xffff)
                         : lw(1 + below(5), 20, (below(64) * 4) & 0xffff));
            break;
        default: {
            // With fewer than four places left, an ADDU stands in for the branch and its slot.
            if (length - int(items_.size()) < 4) {
                add(addu(d, s, t));
                break;
            }
            static const uint32_t op[] = { 4, 5, 20, 21 };
            // A quarter of the draws make both operands the same register, so equal comparisons
            // turn up often enough beside the unequal ones.
            const uint32_t a = below(4) == 0 ? 0 : reg(), b = below(4) == 0 ? a : reg();
            // The size is read before the push and is therefore the branch's own index: at 10 it
            // aims at 12 to 17. Targets lie past the slot and always forward, so each stream
            // reaches its end.
            items_.push_back({ iType(op[below(4)], a, b, 0), int(items_.size()) + 2 + int(below(6)) });
            // The slot holds plain arithmetic and no second branch. It may overwrite an operand of
            // the branch, which must have been compared before that.
            add(below(2) ? daddu(d, s, t) : sp(0, t, d, below(32), 0));
            break;
        }
        }
    }

    std::mt19937 rng_;
    bool branches_;
    std::vector<Item> items_;
};

// Stops after three failing seeds, so one broken translator does not flood the output.
void runStreams(uint32_t first, int count, bool branches, const std::string& where, int length = 48)
{
    int failures = 0;
    for (int k = 0; k < count && failures < 3; ++k) {
        const uint32_t seed = first + uint32_t(k);
        StreamGen gen(seed, branches);
        const std::string diff = compare(gen.build(length));
        if (!diff.empty()) {
            ++failures;
            ADD_FAILURE() << where << ": seed " << seed << (branches ? " (branches)" : "") << ": " << diff;
        }
    }
}

} // namespace

TEST(RecShiftMulDivMove, RandomStreamsMatchUnderEveryForcedChoice)
{
    // Each choice gets the same 30 straight and 30 branching programs, so a seed that fails under
    // one choice only points at that choice.
    underEveryChoice([](const std::string& where) {
        runStreams(21000, 30, false, where);
        runStreams(22000, 30, true, where);
    });
}
namespace {

// Overrides replace just the low 64 bits of a register, whose upper half keeps the complement of
// the default pattern. r20 is set last and always points at the data area, whatever the overrides
// say.
StartState program(std::vector<uint32_t> words, std::vector<std::pair<int, uint64_t>> regs = {})
{
    StartState s;
    for (int r = 1; r < 16; ++r) {
        s.gpr[r].UD[0] = 0x0123456789abcdefull * uint64_t(r);
        s.gpr[r].UD[1] = ~s.gpr[r].UD[0];
    }
    // All eight words differ, so a result taken from the wrong register or half shows in its
    // value.
    s.hi.UD[0] = 0x1111111122222222ull;
    s.hi.UD[1] = 0x3333333344444444ull;
    s.lo.UD[0] = 0x5555555566666666ull;
    s.lo.UD[1] = 0x7777777788888888ull;
    for (const auto& [r, v] : regs)
        s.gpr[r].UD[0] = v;
    s.gpr[20].SD[0] = int32_t(kDataBase);
    s.code = std::move(words);
    s.stopPc = kCodeBase + 4u * uint32_t(s.code.size());
    s.code.push_back(kStopLoop);
    s.code.push_back(NOP);
    return s;
}

// The words that make r the constant v (LUI, then ORI when the low half is not 0).
std::vector<uint32_t> constantOf(uint32_t r, uint32_t v)
{
    // 0xfffffff9 becomes LUI 0xffff and ORI 0xfff9; 0x80000000 and 0 need the LUI alone. LUI
    // sign-extends, so the register holds the value as a sign-extended 32-bit number.
    std::vector<uint32_t> w { lui(r, v >> 16) };
    if ((v & 0xffff) != 0)
        w.push_back(ori(r, r, v & 0xffff));
    return w;
}

// On the EE a multiply also copies LO into d; passing 0 leaves only LO and HI written.
constexpr uint32_t mult(uint32_t d, uint32_t s, uint32_t t)
{
    return sp(s, t, d, 0, 24);
}
constexpr uint32_t multu(uint32_t d, uint32_t s, uint32_t t)
{
    return sp(s, t, d, 0, 25);
}
constexpr uint32_t div_(uint32_t s, uint32_t t)
{
    return sp(s, t, 0, 0, 26);
}
constexpr uint32_t divu(uint32_t s, uint32_t t)
{
    return sp(s, t, 0, 0, 27);
}
constexpr uint32_t mfhi(uint32_t d)
{
    return sp(0, 0, d, 0, 16);
}
constexpr uint32_t mthi(uint32_t s)
{
    return sp(s, 0, 0, 0, 17);
}
constexpr uint32_t mflo(uint32_t d)
{
    return sp(0, 0, d, 0, 18);
}
constexpr uint32_t mtlo(uint32_t s)
{
    return sp(s, 0, 0, 0, 19);
}
// The moves ending in 1 reach bits 64-127 of HI and LO, the half that MULT1 and DIV1 write.
constexpr uint32_t mfhi1(uint32_t d)
{
    return mmiOp(0, 0, d, 16);
}
constexpr uint32_t mthi1(uint32_t s)
{
    return mmiOp(s, 0, 0, 17);
}
constexpr uint32_t mflo1(uint32_t d)
{
    return mmiOp(0, 0, d, 18);
}
constexpr uint32_t mtlo1(uint32_t s)
{
    return mmiOp(s, 0, 0, 19);
}
constexpr uint32_t mult1(uint32_t d, uint32_t s, uint32_t t)
{
    return mmiOp(s, t, d, 24);
}
constexpr uint32_t div1(uint32_t s, uint32_t t)
{
    return mmiOp(s, t, 0, 26);
}
// Adds the product to the 64-bit value formed by the low words of HI and LO, and d receives the
// new LO as well.
constexpr uint32_t madd(uint32_t d, uint32_t s, uint32_t t)
{
    return mmiOp(s, t, d, 0);
}
// The condition looks at all 64 bits of t, not only at its low word.
constexpr uint32_t movz(uint32_t d, uint32_t s, uint32_t t)
{
    return sp(s, t, d, 0, 10);
}
constexpr uint32_t movn(uint32_t d, uint32_t s, uint32_t t)
{
    return sp(s, t, d, 0, 11);
}
constexpr uint32_t sll(uint32_t d, uint32_t t, uint32_t sa)
{
    return sp(0, t, d, sa, 0);
}
constexpr uint32_t srl(uint32_t d, uint32_t t, uint32_t sa)
{
    return sp(0, t, d, sa, 2);
}
constexpr uint32_t sra(uint32_t d, uint32_t t, uint32_t sa)
{
    return sp(0, t, d, sa, 3);
}
// The count comes last here although it sits in the rs field; only its low five bits are used.
constexpr uint32_t sllv(uint32_t d, uint32_t t, uint32_t s)
{
    return sp(s, t, d, 0, 4);
}
constexpr uint32_t dsrav(uint32_t d, uint32_t t, uint32_t s)
{
    return sp(s, t, d, 0, 23);
}
constexpr uint32_t dsra32(uint32_t d, uint32_t t, uint32_t sa)
{
    return sp(0, t, d, sa, 63);
}

// The code has no stop loop, which program() appends; regs pairs a register number with its low 64
// bits.
struct Case {
    const char* name;
    std::vector<uint32_t> code;
    std::vector<std::pair<int, uint64_t>> regs;
};

// Each operand pair as start values (register forms) and as constants built in the block
// (constant forms), the product or quotient read back through every move.
std::vector<Case> mulDivCases()
{
    // Reading both halves also shows whether an instruction of one pipe disturbed the half that
    // belongs to the other.
    const std::vector<uint32_t> readBack = { mflo(5), mfhi(6), mflo1(7), mfhi1(8) };
    struct Op {
        const char* name;
        uint32_t word;
        uint32_t a, b;
    };
    // Three pairs are ones the host's IDIV would trap on. 0x80000000 / -1 gives LO 0x80000000 and
    // HI 0; division by zero leaves the dividend in HI and puts 1 in LO for -7 but -1 for 7. The
    // multiplies by -1 separate the signs: MULT leaves HI all ones, MULTU leaves it 0.
    const Op ops[] = {
        { "DIV 0x80000000 / -1", div_(1, 2), 0x80000000u, 0xffffffffu },
        { "DIV of a negative value by 0", div_(1, 2), 0xfffffff9u, 0 },
        { "DIV of a positive value by 0", div_(1, 2), 7, 0 },
        { "DIVU by 0", divu(1, 2), 0x80000001u, 0 },
        { "DIV -7 / 2", div_(1, 2), 0xfffffff9u, 2 },
        { "MULT 0x80000000 squared", mult(3, 1, 2), 0x80000000u, 0x80000000u },
        { "MULTU 0x80000000 squared", multu(3, 1, 2), 0x80000000u, 0x80000000u },
        { "MULT -1 x 1", mult(3, 1, 2), 0xffffffffu, 1 },
        { "MULTU -1 x 1", multu(3, 1, 2), 0xffffffffu, 1 },
        { "MULT1 -1 x 1", mult1(3, 1, 2), 0xffffffffu, 1 },
        { "DIV1 -7 / 2", div1(1, 2), 0xfffffff9u, 2 },
        { "DIV1 0x80000000 / -1", div1(1, 2), 0x80000000u, 0xffffffffu },
        { "MADD 1 x 1 onto LO 0xFFFFFFFF", madd(3, 1, 2), 1, 1 },
    };
    std::vector<Case> out;
    for (const Op& op : ops) {
        // The operands get nonzero upper halves, which a 32-bit operation must ignore: the zero
        // divisor arrives as 0x1234000000000000 and still counts as zero.
        Case reg { op.name, { op.word },
            { { 1, op.a | 0xabcd000000000000ull }, { 2, op.b | 0x1234000000000000ull } } };
        reg.code.insert(reg.code.end(), readBack.begin(), readBack.end());
        out.push_back(reg);
        // Here the block itself builds both operands, so the translator knows their values while
        // compiling and can take its constant paths.
        Case folded { op.name, constantOf(1, op.a), {} };
        const auto b = constantOf(2, op.b);
        folded.code.insert(folded.code.end(), b.begin(), b.end());
        folded.code.push_back(op.word);
        folded.code.insert(folded.code.end(), readBack.begin(), readBack.end());
        out.push_back(folded);
    }
    return out;
}

} // namespace

TEST(RecShiftMulDivMove, MultiplyAndDivideCasesMatchInBothForms)
{
    std::vector<Case> cases = mulDivCases();
    // MTHI overwrites the product's high half before anything reads it, while the low half is
    // still needed by MFLO.
    cases.push_back({ "MULT with rd 0 and HI dead", { mult(0, 1, 2), mthi(9), mflo(5), mfhi(6) },
        { { 1, 0x12345678 }, { 2, 0x9abcdef0 } } });
    // MULT1 leaves -7 x 2 = -14 in r3, then DIV1 of 2 by -7 gives quotient 0 and remainder 2. MFLO
    // and MFHI must still return the values moved in at the start.
    cases.push_back({ "MULT1 and DIV1 with LO and HI bits 0-63 just written",
        { mtlo(1), mthi(2), mult1(3, 1, 2), div1(2, 1), daddu(4, 3, 3), mflo(5), mfhi(6), mflo1(7),
            mfhi1(8) },
        { { 1, 0xfffffffffffffff9ull }, { 2, 2 } } });
    cases.push_back({ "MULT1 and DIV1 with LO and HI bits 0-63 dirty in XMM (XMM allowed puts them there)",
        { mthi1(2), mtlo1(2), mtlo(1), mthi(1), mult1(3, 1, 2), mflo(5), mfhi(6), mtlo(2), div1(1, 2),
            mflo(7), mfhi(8), mflo1(9), mfhi1(10) },
        { { 1, 0xfffffffffffffff9ull }, { 2, 2 } } });
    // LO 0xffffffff plus 1 x 1 wraps to 0 and carries 1 into HI.
    cases.push_back({ "MADD carries into HI", { mtlo(1), mthi(0), madd(3, 2, 2), mflo(5), mfhi(6) },
        { { 1, 0xffffffff }, { 2, 1 } } });
    underEveryChoice([&](const std::string& where) {
        for (const Case& c : cases)
            EXPECT_EQ(compare(program(c.code, c.regs)), "") << c.name << " (" << where << ")";
    });
}

TEST(RecShiftMulDivMove, ShiftAndMoveCasesMatch)
{
    // Both words have their top bit set but differ, so a wrong sign extension or a mixed-up half
    // is visible.
    const uint64_t wide = 0x8000000180000000ull;
    // SRL by 0 still sign-extends its word, giving 0xffffffff80000000 here, while SRL by 1 gives
    // 0x40000000. SLLV uses 33 & 31 = 1, so 0x40000001 becomes 0xffffffff80000002. In the case
    // with rt 0x100000000, MOVZ must not move and MOVN must, though the low word is zero. Several
    // cases end by writing their own source register, where a translator has to read before it
    // overwrites.
    const std::vector<Case> cases = {
        { "SRL 0 and SRL 1 of 0x80000000", { srl(3, 1, 0), srl(4, 1, 1), srl(1, 1, 1) }, { { 1, wide } } },
        { "SRA 31 of a negative loaded word", { lw(1, 20, 0), sra(3, 1, 31), sra(1, 1, 31) }, {} },
        { "SLLV by 33", { sllv(3, 1, 2), sllv(1, 1, 2) }, { { 1, 0x40000001 }, { 2, 33 } } },
        { "DSRAV by 0 and by 63", { dsrav(3, 1, 0), dsrav(4, 1, 2), dsrav(5, 6, 2), dsrav(1, 1, 2) },
            { { 1, wide }, { 2, 63 }, { 6, 0x7fffffffffffffffull } } },
        { "DSRA32 by 31", { dsra32(3, 1, 31), dsra32(4, 5, 31), dsra32(1, 1, 31) },
            { { 1, wide }, { 5, 0x7fffffff00000000ull } } },
        { "DSLL32 with rd's upper half dead", { dsll32(3, 1, 4), addu(4, 3, 0), lui(3, 1) },
            { { 1, wide } } },
        { "LUI 0x8000", { lui(3, 0x8000), daddu(4, 3, 3), lui(3, 0x8000) }, {} },
        { "MOVZ with rt.w0 = 0 and rt.w1 = 1", { movz(3, 1, 2), movn(4, 1, 2) }, { { 2, 0x100000000ull } } },
        { "MOVZ and MOVN on constant tests",
            { lui(2, 0), movz(3, 1, 2), movn(4, 1, 2), lui(5, 1), movz(6, 1, 5) }, {} },
        { "MOVN rd = rs", { movn(1, 1, 2), movz(3, 3, 0) }, {} },
        { "MFHI after MTHI",
            { mthi(1), daddu(2, 1, 1), mfhi(3), mthi(2), mfhi(4), mflo(5), mtlo(4), mflo(6) }, {} },
        { "MFLO1 into a live 128-bit rd", { mtlo1(1), mflo1(2), daddu(3, 2, 2), mflo1(4) }, {} },
        { "MTLO1 keeps bits 0-63", { mtlo(2), mtlo1(1), mflo(3), mflo1(4), mthi1(3), mfhi(5) }, {} },
    };
    underEveryChoice([&](const std::string& where) {
        for (const Case& c : cases)
            EXPECT_EQ(compare(program(c.code, c.regs)), "") << c.name << " (" << where << ")";
    });
}

// Two-register branches and sign branches on values the caches hold, dying after the
// branch or read in its slot, on equal low words with different high words, and folded.
TEST(RecShiftMulDivMove, BranchesOnCachedOperandsTakeTheInterpretersPaths)
{
    // The low words are both 7 and the high words differ, so only a 64-bit comparison finds them
    // unequal. In the BNE case the branch is then taken and skips the write to r6.
    const uint64_t lowOnly = 0x0000000100000007ull, low = 0x0000000200000007ull;
    // The sign branches read bit 63: 0x80000000 is positive, so BLTZ falls through, and
    // 0x8000000000000000 is negative, so BGEZ does. BGEZAL has to test the old r31 before the link
    // address replaces it, and it writes the link even when not taken.
    const std::vector<Case> cases = {
        { "BEQ r0, r0 and BNE r5, r5",
            { beq(0, 0, 1), addiu(1, 0, 1), addiu(2, 0, 2), bne(5, 5, 1), addiu(3, 0, 3), addiu(4, 0, 4) },
            {} },
        { "BEQ on dying cached values, equal low words",
            { daddu(1, 2, 0), daddu(3, 4, 0), beq(1, 3, 1), NOP, addiu(5, 0, 5), addiu(6, 0, 6) },
            { { 2, lowOnly }, { 4, low } } },
        { "BNE on cached values the slot reads",
            { daddu(1, 2, 0), daddu(3, 4, 0), bne(1, 3, 2), daddu(5, 1, 3), addiu(6, 0, 6), addiu(7, 0, 7) },
            { { 2, lowOnly }, { 4, low } } },
        { "BEQL on equal cached values",
            { daddu(1, 2, 0), daddu(3, 2, 0), beql(1, 3, 1), daddu(5, 1, 1), addiu(6, 0, 6), addiu(7, 0, 7) },
            { { 2, low } } },
        { "BNEL not taken skips its slot", { daddu(1, 2, 0), bnel(1, 1, 1), addiu(5, 0, 5), addiu(6, 0, 6) },
            { { 2, low } } },
        { "BEQ of a cached value and a constant",
            { daddu(1, 2, 0), lui(3, 0), ori(3, 3, 7), bne(1, 3, 1), NOP, addiu(5, 0, 5), beq(3, 1, 1), NOP,
                addiu(6, 0, 6) },
            { { 2, 7 } } },
        { "BEQ folded on two constants",
            { lui(1, 2), lui(2, 2), beq(1, 2, 1), addiu(3, 0, 3), addiu(4, 0, 4) }, {} },
        { "BLTZ and BGEZ on cached values",
            { daddu(1, 2, 0), regimm(0, 1, 1), addiu(3, 0, 3), daddu(4, 5, 0), regimm(1, 4, 1),
                addiu(6, 0, 6), addiu(7, 0, 7) },
            { { 2, 0x80000000ull }, { 5, 0x8000000000000000ull } } },
        { "BGEZAL on a cached r31", { daddu(31, 2, 0), regimm(17, 31, 1), addiu(3, 0, 3), addu(4, 31, 0) },
            { { 2, 0x8000000000000000ull } } },
    };
    underEveryChoice([&](const std::string& where) {
        for (const Case& c : cases)
            EXPECT_EQ(compare(program(c.code, c.regs)), "") << c.name << " (" << where << ")";
    });
}

namespace {

// PMFLO and PMFHI rebuilt for one test so that LO and HI end up clean in XMM registers:
// rd receives the whole register through a copy of its cached value.
template <int H> void txPmfhl()
{
    // The instruction being translated is in cpuRegs.code, with rd in bits 11-15.
    const int d = int((cpuRegs.code >> 11) & 31);
    // Loading for reading alone leaves the cached copy equal to memory, which is the clean state
    // the test needs.
    const int x = xmmAllocGpr(-1, H, kModeRead);
    if (d != 0) {
        const int y = xmmAllocGpr(-1, d, kModeWrite);
        emitMOVAPS_xmm_xmm_legacy(y, x);
    }
    xmmClearNeeded();
}

// Swaps two recompiler entries of the global opcode table for as long as the object lives.
// Programs that need the replacement translators must be compiled within that lifetime.
class CleanHiLoScope {
public:
    CleanHiLoScope()
    {
        auto& t = const_cast<EeOpcodeTables&>(eeOpcodeTables);
        // The table's pages are read-only outside these short windows, so a write without this
        // call would fault.
        writable(true);
        saved_[0] = t.mmi2[8].recompile;
        saved_[1] = t.mmi2[9].recompile;
        t.mmi2[8].recompile = txPmfhl<kInstGprHi>;
        t.mmi2[9].recompile = txPmfhl<kInstGprLo>;
        writable(false);
    }
    // Puts the saved routines back, since every later compilation in the process uses the same
    // table.
    ~CleanHiLoScope()
    {
        auto& t = const_cast<EeOpcodeTables&>(eeOpcodeTables);
        writable(true);
        t.mmi2[8].recompile = saved_[0];
        t.mmi2[9].recompile = saved_[1];
        writable(false);
    }

private:
    static void writable(bool on)
    {
        // Page protection works on whole 4 KB pages, so the start is rounded down and the end up.
        // A table of 0x200 bytes at 0x1234f00 covers 0x1234000 to 0x1236000, two pages.
        const uintptr_t start = uintptr_t(&eeOpcodeTables) & ~uintptr_t(0xfff);
        const uintptr_t end
            = (uintptr_t(&eeOpcodeTables) + sizeof(eeOpcodeTables) + 0xfff) & ~uintptr_t(0xfff);
        hostPagesAccess(
            reinterpret_cast<void*>(start), end - start, on ? kPagesReadWrite : kPagesReadOnly, true);
    }
    EeOpcodeRoutine saved_[2];
};

} // namespace

// LO and HI cached clean in XMM, then a multiply or divide writes a half of them in memory:
// the copies must go, or later reads return the old values.
TEST(RecShiftMulDivMove, CleanXmmCopiesOfLoAndHiDoNotOutliveAWrite)
{
    CleanHiLoScope scope;
    // The sa values 9 and 8 select the two table entries that the scope has replaced.
    const uint32_t pmflo = rType(28, 0, 0, 9, 9, 9), pmfhi = rType(28, 0, 0, 10, 8, 9);
    const std::vector<Case> cases = {
        { "MULT", { pmflo, pmfhi, mult(0, 1, 2), mflo(5), mfhi(6) }, {} },
        { "MULT with rd", { pmflo, pmfhi, mult(3, 1, 2), mflo(5), mfhi(6), mflo1(7) }, {} },
        { "DIVU", { pmflo, pmfhi, divu(1, 2), mflo(5), mfhi(6) }, {} },
        { "MULT1", { pmflo, pmfhi, mult1(0, 1, 2), mflo1(5), mfhi1(6), mflo(7) }, {} },
        { "DIV1 by a constant", { pmflo, pmfhi, lui(2, 3), div1(1, 2), mflo1(5), mfhi1(6), mfhi(7) }, {} },
    };
    for (const Force f : { Force::Analysis, Force::X86Only, Force::XmmAllowed }) {
        ForceScope force(f);
        for (const Case& c : cases)
            EXPECT_EQ(compare(program(c.code, c.regs)), "") << c.name << " (" << forceName(f) << ")";
    }
}

namespace {

// The emitted code holds absolute 32-bit addresses, and on this 32-bit target a pointer fits one.
uint32_t at(const void* p)
{
    return uint32_t(uintptr_t(p));
}

} // namespace

// SLL r0, r0, 0 emits nothing; the register form of DIV guards 0x80000000 / -1 and a zero
// divisor before IDIV, and a variable shift sets its count up from rs masked (as objdump
// -D -b binary -mi386 decodes them).
TEST(RecShiftMulDivMove, NoOperationDivideGuardAndCountSetupBytes)
{
    {
        CompileScope scope;
        EXPECT_TRUE(scope.compile(NOP).empty());
    }
    {
        // mov ecx,[r2]; mov eax,[r1]; cmp eax,0x80000000; jne; cmp ecx,-1; jne; xor edx,edx;
        // jmp; cmp ecx,0; jne; mov edx,eax; sar eax,31; shl eax,1; not eax; jmp; cdq; idiv ecx
        CompileScope scope;
        const std::vector<uint8_t> bytes = scope.compile(div_(1, 2));
        // All paths meet after IDIV with the quotient in eax and the remainder in edx. For a zero
        // divisor, edx takes the dividend and eax goes from -7 through -1 and -2 to 1, or from 7
        // through 0 and 0 to -1. The jump of 0x13 passes over the zero test and the IDIV, and the
        // one of 3 over CDQ and IDIV.
        const std::vector<uint8_t> guard = cat({ { 0x8b, 0x0d }, le(at(&cpuRegs.GPR[2].UL[0])), { 0xa1 },
            le(at(&cpuRegs.GPR[1].UL[0])), { 0x3d }, le(0x80000000u),
            { 0x75, 0x09, 0x83, 0xf9, 0xff, 0x75, 0x04, 0x31, 0xd2, 0xeb, 0x13, 0x83, 0xf9, 0x00, 0x75, 0x0b,
                0x89, 0xc2, 0xc1, 0xf8, 0x1f, 0xd1, 0xe0, 0xf7, 0xd0, 0xeb, 0x03, 0x99, 0xf7, 0xf9 } });
        // Has to stop the test when the code is too short, because the next line takes that many
        // bytes from it.
        ASSERT_GE(bytes.size(), guard.size());
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(guard.size())), guard);
    }
    {
        // DSLLV r3, r1, r2 with r1 and r2 in memory: mov eax,[r2]; and eax,63; movd mmK,eax
        CompileScope scope;
        const std::vector<uint8_t> bytes = scope.compile(sp(2, 1, 3, 0, 20));
        // MMX shifts do not wrap their count: 65 would clear the register where the EE shifts by
        // 1, hence the AND with 63.
        const std::vector<uint8_t> setup
            = cat({ { 0xa1 }, le(at(&cpuRegs.GPR[2].UL[0])), { 0x83, 0xe0, 0x3f } });
        ASSERT_GT(bytes.size(), setup.size());
        // Searched for anywhere in the code, since the place of the count setup among the other
        // loads is not fixed by this test.
        EXPECT_NE(std::search(bytes.begin(), bytes.end(), setup.begin(), setup.end()), bytes.end());
    }
}
