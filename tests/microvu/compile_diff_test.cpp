// microVU's compiled integer, flag, move and branch code against the micro interpreter and
// superVU: hand-made programs for each branch kind and instruction class, and random
// streams of them with random branch offsets. Each program runs on both units, twice (the
// second run reuses and links the blocks of the first), without and with SSE4.1.
#include "mvu_compile_harness.h"
#include "mvu_prog_builder.h"

using namespace mvuprog;

namespace {

class MvuCompileDiff : public MvuCompileMachine { };

struct Case {
    const char* name;
    Prog prog;
    uint32_t vi[16]; // nonzero entries replace the random start values
    // superVU ends a program whose E bit sits in a branch delay slot right after that slot,
    // without the pair at the branch's destination: those cases are checked against the
    // interpreter alone.
    bool superVuToo = true;
};

MvuStart startFor(const Case& c, uint32_t seed)
{
    std::mt19937 rng(seed);
    MvuStart s = MvuCompileMachine::randomStart(rng);
    for (int n = 1; n < 16; ++n)
        if (c.vi[n] != 0)
            s.vi[n] = c.vi[n] & 0xffff;
    return s;
}

// A loop counting VI1 from its start value, closed by the branch at pair 2; pair 3 is the
// delay slot, which bumps VI2 on every pass.
Prog loop(uint32_t step, uint32_t branch)
{
    Prog p;
    p.op(step); // 0
    p.op(nop); // 1: the counter is not written right before the branch
    p.op(branch); // 2
    p.op(iaddiu(2, 2, 3)); // 3
    p.end();
    return p;
}

std::vector<Case> branchCases()
{
    std::vector<Case> cases;
    // superVU cannot compile a compare with VI0.
    cases.push_back({ "IBNE loop against VI0", loop(isubiu(1, 1, 1), ibne(0, 1, -3)), { 0, 5 }, false });
    cases.push_back({ "IBNE loop", loop(isubiu(1, 1, 1), ibne(6, 1, -3)), { 0, 5, 0, 0, 0, 0, 0x10000 } });
    cases.push_back({ "IBGTZ loop", loop(isubiu(1, 1, 1), ibgtz(1, -3)), { 0, 6 } });
    cases.push_back({ "IBGEZ loop", loop(isubiu(1, 1, 1), ibgez(1, -3)), { 0, 3 } });
    cases.push_back({ "IBLTZ loop", loop(iaddiu(1, 1, 1), ibltz(1, -3)), { 0, 0xfffa } });
    cases.push_back({ "IBLEZ loop", loop(iaddiu(1, 1, 3), iblez(1, -3)), { 0, 0xfff0 } });
    {
        // IBEQ leaves the loop; B closes it.
        Prog p;
        p.op(iaddiu(1, 1, 1)); // 0
        p.op(nop); // 1
        p.op(ibeq(4, 1, Prog::off(2, 7))); // 2
        p.op(iaddiu(2, 2, 1)); // 3
        p.op(b(Prog::off(4, 0))); // 4
        p.op(iaddiu(3, 3, 1)); // 5
        p.op(isubiu(5, 5, 1)); // 6: never runs
        p.end(); // 7
        cases.push_back({ "IBEQ exit, B back", p, { 0, 1, 0, 0, 9 } });
    }
    {
        // BAL to a subroutine that returns through its link (a loaded target), then JR and
        // JALR to a constant target, JALR VI0 and a JR back through the JALR link.
        Prog p;
        p.op(bal(5, Prog::off(0, 10))); // 0
        p.op(iaddiu(6, 6, 1)); // 1: delay slot
        p.op(iaddiu(3, 0, 14)); // 2: return here
        p.op(nop); // 3
        p.op(jr(3)); // 4 -> 14
        p.op(iaddiu(7, 7, 2)); // 5
        p.op(isubiu(8, 8, 1)); // 6: never runs
        p.op(isubiu(8, 8, 1)); // 7
        p.end(); // 8
        p.op(nop); // 9
        p.op(iaddiu(6, 6, 7)); // 10: subroutine
        p.op(jr(5)); // 11 -> 2
        p.op(nop); // 12
        p.op(nop); // 13
        p.op(iaddiu(4, 0, 19)); // 14
        p.op(nop); // 15
        p.op(jalr(9, 4)); // 16 -> 19, VI9 = 18
        p.op(iaddiu(10, 10, 1)); // 17
        p.end(); // 18
        p.op(iaddiu(11, 0, 24)); // 19
        p.op(nop); // 20
        p.op(jalr(0, 11)); // 21 -> 24, no link
        p.op(nop); // 22
        p.op(nop); // 23
        p.op(iaddiu(12, 12, 5)); // 24
        p.op(jr(9)); // 25 -> 18
        p.op(nop); // 26
        cases.push_back({ "BAL, JR, JALR", p, {} });
    }
    {
        // B with the E bit: its delay slot runs and the program ends at the target.
        Prog p;
        p.op(b(Prog::off(0, 5)), kE);
        p.op(iaddiu(1, 1, 1));
        p.op(iaddiu(2, 2, 1));
        p.end();
        p.op(nop);
        p.op(iaddiu(3, 3, 1));
        p.end();
        cases.push_back({ "B with E", p, {} });
    }
    {
        // An E bit in a branch delay slot: one pair at the target runs, then the program ends.
        Prog p;
        p.op(ibne(6, 1, Prog::off(0, 6)));
        p.op(iaddiu(2, 2, 1), kE);
        p.op(iaddiu(3, 3, 1));
        p.op(iaddiu(4, 4, 1));
        p.end();
        p.op(nop);
        p.op(iaddiu(5, 5, 1));
        p.op(iaddiu(6, 6, 1));
        p.end();
        // 0x10000 starts a register at 0.
        cases.push_back({ "E in a taken branch's delay slot", p, { 0, 7, 0, 0, 0, 0, 0x10000 }, false });
        cases.push_back(
            { "E in a fall-through branch's delay slot", p, { 0, 0x10000, 0, 0, 0, 0, 0x10000 }, false });
    }
    {
        // A conditional branch with the E bit: the program ends after the delay slot at the
        // target or the fall-through.
        Prog p;
        p.op(ibeq(2, 1, Prog::off(0, 5)), kE);
        p.op(iaddiu(3, 3, 1));
        p.op(iaddiu(4, 4, 1));
        p.end();
        p.op(nop);
        p.op(iaddiu(5, 5, 1));
        p.end();
        // superVU cannot compile a conditional branch carrying the E bit.
        cases.push_back({ "IBEQ with E, taken", p, { 0, 4, 4 }, false });
        cases.push_back({ "IBEQ with E, not taken", p, { 0, 4, 5 }, false });
    }
    {
        // Offsets of 1 do not branch; BAL VI5 with an offset of 1 still links.
        Prog p;
        p.op(ibne(7, 1, 1));
        p.op(iaddiu(2, 2, 1));
        p.op(b(1));
        p.op(iaddiu(3, 3, 1));
        p.op(bal(5, 1));
        p.op(iaddiu(4, 4, 1));
        p.op(iaddiu(6, 6, 1));
        p.end();
        // superVU cannot compile IBNE with an offset of 1.
        cases.push_back({ "offsets of 1", p, { 0, 3 }, false });
    }
    return cases;
}

std::vector<Case> instructionCases()
{
    std::vector<Case> cases;
    {
        Prog p;
        p.op(iadd(3, 1, 2)).op(iadd(4, 4, 4)).op(isub(5, 1, 2)).op(isub(6, 7, 7)).op(iand(8, 1, 2));
        p.op(ior(9, 1, 2)).op(iaddi(10, 10, -1)).op(iaddi(11, 11, 15)).op(iaddiu(12, 12, 0x7fff));
        p.op(isubiu(13, 13, 0x4321)).op(iadd(0, 1, 2)).op(iaddiu(0, 1, 5)).op(iadd(14, 15, 0));
        p.op(iadd(15, 0, 15)).op(iaddiu(1, 0, 0x7abc)).op(iaddi(2, 0, -16));
        p.end();
        cases.push_back({ "16-bit integer results", p,
            { 0, 0xffff, 1, 0, 0x8000, 0, 0, 0x1234, 0, 0, 1, 0xfff8, 0x8002, 3 } });
    }
    {
        Prog p;
        for (uint32_t m = 1; m < 16; ++m)
            p.op(move(m, 8 + m, m));
        p.op(move(15, 3, 3)).op(move(15, 0, 4));
        p.end();
        cases.push_back({ "MOVE over all masks", p, {} });
    }
    {
        Prog p;
        for (uint32_t m = 1; m < 16; ++m)
            p.op(mr32(m, 16 + m, m));
        p.op(mr32(15, 5, 5)).op(mr32(6, 6, 6)).op(mr32(15, 0, 7));
        p.end();
        cases.push_back({ "MR32 over all masks", p, {} });
    }
    {
        Prog p;
        for (uint32_t m = 1; m < 16; ++m)
            p.op(mfir(m, 16 + m, m));
        p.op(mfir(15, 0, 1));
        for (uint32_t m = 1; m < 16; ++m)
            p.op(mtir(m, m, m & 3));
        p.op(mtir(0, 2, 1)).op(mtir(3, 0, 3));
        p.end();
        cases.push_back({ "MFIR and MTIR", p, { 0, 0x8000, 0x7fff, 0xffff, 1 } });
    }
    {
        // Flag reads of the start state, FSSET and FCSET, and reads again four pairs later.
        Prog p;
        p.op(fsand(1, 0xfff))
            .op(fsor(2, 0x3))
            .op(fseq(3, 0))
            .op(fmand(4, 10))
            .op(fmor(5, 10))
            .op(fmeq(6, 10));
        p.op(fcand(0x00ff00)).op(fcget(7)).op(fcor(0x0f0f0f)).op(fceq(0));
        p.op(fsset(0xfc0)).op(fcset(0x123456)).op(nop).op(nop).op(nop).op(nop);
        p.op(fsand(8, 0xfff)).op(fsor(9, 0x400)).op(fseq(11, 0));
        p.op(fcget(12)).op(fcand(0x000400)).op(fceq(0x123456)).op(iadd(13, 1, 0)).op(fcor(0xedcba9));
        p.op(fsset(0x800)).op(nop).op(nop).op(nop).op(nop).op(fseq(14, 0x800)).op(fsand(15, 0x800));
        p.end();
        // superVU's FSSET clears the current flags as well: the interpreter alone is the oracle.
        cases.push_back(
            { "flag reads after FSSET and FCSET", p, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff0f }, false });
    }
    {
        // I-bit pairs and M bits among integer work.
        Prog p;
        p.op(0x40490fdbu, kI).op(iaddiu(1, 1, 1), kM).op(0x7f800000u, kI).op(iaddiu(2, 2, 2));
        p.end();
        cases.push_back({ "I and M bits", p, {} });
    }
    return cases;
}

void runCases(MvuCompileDiff& t, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(vu == 0 ? "VU0" : "VU1");
            t.expectLikeInterpreter(vu, c.prog.pairs, 0, startFor(c, 1234 + uint32_t(vu)), c.superVuToo);
        }
    }
}

TEST_F(MvuCompileDiff, EveryBranchKindRunsAsOnTheInterpreter)
{
    runCases(*this, branchCases());
}

TEST_F(MvuCompileDiff, IntegerFlagAndMoveInstructionsRunAsOnTheInterpreter)
{
    runCases(*this, instructionCases());
}

// Random streams over a program of a few dozen pairs: integer and move instructions, flag
// reads, and branches of every kind to random pairs of the program. Rules keep them inside
// what the interpreter models: no pair right before a branch writes a VI register, no delay
// slot writes one or holds a branch, and jump registers hold pair numbers of the program.
struct StreamMaker {
    std::mt19937 rng;
    uint32_t n; // pairs of the program; an E-bit pair and its delay slot follow
    // Also among the quiet instructions: 1 the divider's and WAITQ, 2 ERCPR, WAITP and MFP.
    // One unit per stream: the two models' stalls on one unit land the other's results at
    // other cycles.
    int mix = 0;

    uint32_t pick(uint32_t k) { return uint32_t(rng() % k); }
    uint32_t anyVi() { return 1 + pick(12); } // VI1-VI12; VI13-VI15 hold jump targets
    uint32_t anyVf() { return pick(32); }

    // An instruction that writes no VI register. FSSET and FCSET are left to the hand-made
    // cases: the interpreter shows FCSET's clip at once, microVU four cycles later.
    uint32_t quiet()
    {
        switch (pick(mix != 0 ? 7 : 4)) {
        case 0:
            return move(1 + pick(15), anyVf(), anyVf());
        case 1:
            return mr32(1 + pick(15), anyVf(), anyVf());
        case 2:
            return mfir(1 + pick(15), anyVf(), pick(16));
        case 4:
        case 5:
            return mix == 1 ? divider() : efu();
        case 6:
            return mix == 1 ? lox(3, 0x0e, 0, 0, 0) : lox(3, 0x1e, 0, 0, 0); // WAITQ WAITP
        default:
            return nop;
        }
    }
    // DIV, SQRT, RSQRT of VF1-31 by VF0-31: VF0's zeros divide by zero (as a dividend they
    // would give RSQRT 0 / 0, where the two sides keep other values).
    uint32_t divider()
    {
        const uint32_t fs = 1 + pick(31), ft = pick(4) == 0 ? 0 : 1 + pick(31);
        switch (pick(3)) {
        case 0:
            return lox(0, 0x0e, comps(pick(4), pick(4)), ft, fs);
        case 1:
            return lox(1, 0x0e, comps(0, pick(4)), ft, 0);
        default:
            return lox(2, 0x0e, comps(pick(4), pick(4)), ft, fs);
        }
    }
    // ERCPR of VF1-31 components, exact on both but for the operands outside the normal
    // floats (see the kept streams below; ESQRT is left out: of a negative the interpreter
    // keeps the input, microVU takes the root of its magnitude); MFP of P.
    uint32_t efu()
    {
        if (pick(3) != 0)
            return lox(2, 0x1e, comps(pick(4), 0), 0, 1 + pick(31));
        return lox(0, 0x19, 1 + pick(15), anyVf(), 0);
    }
    uint32_t viWriter()
    {
        const uint32_t d = anyVi();
        uint32_t kind = pick(14);
        // The divider's flags reach a status reader by each side's own flag timing.
        if (mix == 1 && kind >= 8 && kind <= 10)
            kind = 5;
        switch (kind) {
        case 0:
            return iadd(d, pick(16), pick(16));
        case 1:
            return isub(d, pick(16), pick(16));
        case 2:
            return iand(d, pick(16), pick(16));
        case 3:
            return ior(d, pick(16), pick(16));
        case 4:
            return iaddi(d, pick(16), int32_t(pick(32)) - 16);
        case 5:
            return iaddiu(d, pick(16), rng() & 0x7fff);
        case 6:
            return isubiu(d, pick(16), rng() & 0x7fff);
        case 7:
            return mtir(d, anyVf(), pick(4));
        case 8:
            return fsand(d, rng() & 0xfff);
        case 9:
            return fsor(d, rng() & 0xfff);
        case 10:
            return fseq(d, rng() & 0xfff);
        case 11:
            return fmand(d, pick(16));
        case 12:
            return fcget(d);
        default:
            return iaddiu(15, 0, pick(n)); // a new constant jump target
        }
    }
    uint32_t branch(uint32_t at)
    {
        const int32_t off = Prog::off(at, pick(n));
        // Links name the pair after the delay slot, which must lie inside the program.
        switch (pick(at + 3 < n ? 11 : 8)) {
        case 0:
            return b(off);
        case 1:
            return bal(anyVi(), off);
        case 2:
            return ibeq(anyVi(), pick(13), off);
        case 3:
            return ibne(anyVi(), pick(13), off);
        case 4:
            return ibltz(pick(13), off);
        case 5:
            return ibgtz(pick(13), off);
        case 6:
            return iblez(pick(13), off);
        case 7:
            return ibgez(pick(13), off);
        case 8:
            return jr(13 + pick(3));
        case 9:
            return jalr(13, 14 + pick(2));
        default:
            return bal(13, off);
        }
    }

    std::vector<VuPair> program()
    {
        std::vector<uint32_t> lower(n + 2, nop);
        std::vector<bool> isBranch(n + 2, false);
        for (uint32_t at = 0; at < n; ++at) {
            const bool slot = at > 0 && isBranch[at - 1];
            if (!slot && at + 1 < n + 1 && pick(4) == 0) {
                lower[at] = branch(at);
                isBranch[at] = true;
                // The pair before a branch writes no VI register.
                if (at > 0)
                    lower[at - 1] = quiet();
            } else if (slot) {
                lower[at] = quiet();
            } else {
                lower[at] = pick(3) == 0 ? quiet() : viWriter();
            }
        }
        std::vector<VuPair> pairs;
        for (uint32_t at = 0; at < n + 2; ++at)
            pairs.push_back({ kNopUpper | (at == n ? kE : 0), lower[at] });
        return pairs;
    }
};

// The stream of a seed: its unit, pairs, start state and start address.
struct Stream {
    int vu;
    uint32_t n;
    std::vector<VuPair> prog;
    MvuStart s;
    uint32_t start;
};

Stream stream(int mix, uint32_t seed)
{
    StreamMaker maker { std::mt19937(seed * 2654435761u), 24 + seed % 24, mix };
    Stream st { int(seed & 1), maker.n, maker.program(), {}, 0 };
    std::mt19937 rng(seed);
    st.s = MvuCompileMachine::randomStart(rng);
    // The jump registers hold pair numbers of the program.
    for (int r = 13; r < 16; ++r)
        st.s.vi[r] = rng() % maker.n;
    st.start = uint32_t(rng() % maker.n) * 8;
    return st;
}

void randomBranchStreams(MvuCompileDiff& t, int mix, uint32_t firstSeed)
{
    // The divider's sticky I and D bits follow each side's flag rule: the interpreter ORs in
    // the current bits from before each divide, microVU the divide's own.
    MvuCompileMachine::statusCompared = mix == 1 ? 0x3ffu : 0xfffu;
    // Seeds kept: each names a program and its start state.
    int kept = 0;
    for (uint32_t seed = firstSeed; seed < firstSeed + 800 && kept < 80; ++seed) {
        const auto [vu, n, prog, s, start] = stream(mix, seed);
        if (!t.interpreterEnds(vu, prog, start, s, 3000))
            continue;
        ++kept;
        SCOPED_TRACE(seed);
        // superVU differs on an E bit in a branch delay slot (see above).
        const uint32_t lastOp = prog[n - 1].lower >> 25;
        t.expectLikeInterpreter(vu, prog, start, s, lastOp < 0x20 || lastOp > 0x2f);
        if (t.HasFailure())
            return;
    }
    EXPECT_GE(kept, 60);
}

TEST_F(MvuCompileDiff, RandomStreamsWithRandomBranchesRunAsOnTheInterpreter)
{
    randomBranchStreams(*this, 0, 1);
}

// The same streams with the divider's instructions, or with ERCPR, WAITP and MFP, among
// the quiet ones: results pending across block ends, loops and jumps.
TEST_F(MvuCompileDiff, RandomStreamsWithTheDividerOrTheEfuRunAsOnTheInterpreter)
{
    randomBranchStreams(*this, 1, 5001);
    randomBranchStreams(*this, 2, 7001);
}

// ERCPR of a component outside the VU's normal floats: +0, a denormal, or an exponent-255
// pattern, as MOVE from VF0, MFIR or the start state leave them. Each side keeps its own
// rule: the interpreter's reciprocal of a zero or a denormal is 0 and of an exponent-255
// operand a finite value, microVU's SSE division gives +Inf or a NaN.
bool exponent255(uint32_t f)
{
    return (f & 0x7f800000u) == 0x7f800000u;
}
uint32_t mfp(uint32_t mask, uint32_t ft)
{
    return lox(0, 0x19, mask, ft, 0);
}

TEST_F(MvuCompileDiff, ErcprOfAnOperandOutsideTheNormalFloatsFollowsEachSidesRule)
{
    const uint32_t ercpr = lox(2, 0x1e, comps(0, 0), 0, 5); // ERCPR P, VF5.x
    const uint32_t waitp = lox(3, 0x1e, 0, 0, 0);
    struct Row {
        const char* name;
        uint32_t x, mvu, interp; // VF5.x and the P each side leaves
    } rows[] = {
        { "+0", 0x00000000, 0x7f800000, 0 },
        { "a denormal", 0x00000010, 0x7f800000, 0 },
        { "an exponent-255 pattern", 0xffffedcb, 0xffffedcb, 0x80200000 },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (bool sse41 : { false, true }) {
            if (sse41 && !hostHasSse41())
                continue;
            Sse41Override o(sse41);
            SCOPED_TRACE(sse41 ? "SSE4.1" : "no SSE4.1");
            std::mt19937 rng(7);
            MvuStart s = randomStart(rng);
            s.vf[5].u[0] = r.x;
            s.vf[6].f[0] = 4.0f;
            // The second ERCPR stalls until the first lands; MFP reads the first, the last
            // MFP the second.
            Prog p;
            p.op(ercpr).op(lox(2, 0x1e, comps(0, 0), 0, 6)).op(mfp(0x4, 21)).op(waitp).op(mfp(0x8, 22)).end();
            for (int vu = 0; vu < 2; ++vu) {
                const MvuSnapshot m = play(MvuBackend::MicroVu, vu, p.pairs, 0, s)[0];
                const MvuSnapshot i = play(MvuBackend::Interpreter, vu, p.pairs, 0, s)[0];
                EXPECT_EQ(m.vf[21].u[1], r.mvu) << "VU" << vu;
                EXPECT_EQ(i.vf[21].u[1], r.interp) << "VU" << vu;
                EXPECT_EQ(m.vf[22].f[0], 0.25f) << "VU" << vu;
                EXPECT_EQ(i.vf[22].f[0], 0.25f) << "VU" << vu;
            }
        }
    }
}

// Seeds past the ranges above whose only differences come from that rule, kept: they differ
// in VF lanes alone, an Inf or NaN on microVU and neither on the interpreter; everything else
// the harness compares is equal. 70128: ERCPR of a +0 of the
// start state, landed by the stall of the next ERCPR; 72185: of the +0 MOVE took from VF0;
// 72439 and 71373: of the integer patterns MFIR left.
TEST_F(MvuCompileDiff, KeptStreamsDifferOnlyWhereErcprReadsAnOperandOutsideTheNormalFloats)
{
    for (uint32_t seed : { 70128u, 71373u, 72185u, 72439u }) {
        SCOPED_TRACE(seed);
        const auto [vu, n, prog, s, start] = stream(2, seed);
        ASSERT_TRUE(interpreterEnds(vu, prog, start, s, 3000));
        for (bool sse41 : { false, true }) {
            if (sse41 && !hostHasSse41())
                continue;
            Sse41Override o(sse41);
            SCOPED_TRACE(sse41 ? "SSE4.1" : "no SSE4.1");
            const auto interp = play(MvuBackend::Interpreter, vu, prog, start, s);
            const auto mvuRuns = play(MvuBackend::MicroVu, vu, prog, start, s);
            for (size_t run = 0; run < 2; ++run) {
                SCOPED_TRACE(run == 0 ? "first run" : "second run");
                MvuSnapshot m = mvuRuns[run];
                const MvuSnapshot& i = interp[run];
                int lanes = 0;
                for (int f = 0; f < 32; ++f)
                    for (int l = 0; l < 4; ++l)
                        if (m.vf[f].u[l] != i.vf[f].u[l]) {
                            EXPECT_TRUE(exponent255(m.vf[f].u[l]) && !exponent255(i.vf[f].u[l]))
                                << "VF" << f << " lane " << l << ": " << std::hex << m.vf[f].u[l]
                                << ", reference " << i.vf[f].u[l];
                            m.vf[f].u[l] = i.vf[f].u[l];
                            ++lanes;
                        }
                EXPECT_GT(lanes, 0) << "agrees now: keep it with the streams that agree";
                expectSame(m, i, "microVU against the interpreter, the disputed lanes aside");
            }
        }
    }
}

} // namespace
