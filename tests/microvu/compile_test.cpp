// The microVU compile loop, branches and block ends case by case: the VI branch delay, branches
// in branch delay slots, E bits in delay slots, targets and links, the emitted shapes of the
// conditional block end, the messages, the I-register clamp, and a chain of blocks deeper
// than the bound on in-place compilation.
#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "microvu/microvu_ops.h"
#include "microvu/microvu_regalloc.h"
#include "mvu_compile_harness.h"
#include "mvu_prog_builder.h"
#include "x86emit/output.h"

using namespace mvuprog;

namespace {

class MvuCompile : public MvuCompileMachine {
protected:
    // One microVU run of prog from start; VI registers not named in vi start at 0.
    MvuSnapshot runMicroVu(
        int vu, const Prog& prog, uint32_t start, std::initializer_list<std::pair<int, uint32_t>> vi)
    {
        MvuStart s {};
        s.vf[0].f[3] = 1.0f;
        for (const auto& [n, v] : vi)
            s.vi[n] = v;
        select(MvuBackend::MicroVu);
        upload(vu, prog.pairs);
        (vu == 0 ? vu0ActiveProvider : vu1ActiveProvider).invalidateRange(0, memSize(vu));
        load(vu, s);
        runToEnd(vu, start);
        return snap(vu);
    }

    // Compiles the block at pc of the unit's current micro memory with the all-zero key, as a
    // run's first fetch does, without running it.
    static uint8_t* compileAt(int vu, uint32_t pc, const MicroPipeState& key = MicroPipeState {})
    {
        MicroVuInstance& m = mvu(vu);
        if (m.cleared != 0)
            microVUSearchProgram(m);
        emitSetOutPtr(m.codeCursor);
        MicroBlockManager*& manager = m.progs[m.curProg].block[pc / 8];
        if (manager == nullptr)
            manager = new MicroBlockManager;
        uint8_t* const code = microVUCompile(m, pc, &key);
        m.codeCursor = emitGetOutPtr();
        return code;
    }
    static MicroBlockManager* managerAt(int vu, uint32_t pc)
    {
        MicroVuInstance& m = mvu(vu);
        return m.progs[m.curProg].block[pc / 8];
    }
    static uint8_t* firstBlockAt(int vu, uint32_t pc)
    {
        MicroBlockManager* manager = managerAt(vu, pc);
        return manager != nullptr && manager->count() > 0 ? manager->blockList.block->x86Start : nullptr;
    }
    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

// VI1 counts the pairs at the branch target, VI4 those on the fall-through path.
Prog delayProgram(std::initializer_list<uint32_t> before, uint32_t branch)
{
    Prog p;
    for (uint32_t w : before)
        p.op(w);
    const uint32_t at = p.at();
    (void)at;
    p.op(branch);
    p.op(nop);
    p.op(iaddiu(4, 4, 1));
    p.end();
    while (p.at() < 12)
        p.op(nop);
    p.op(iaddiu(5, 5, 1)); // 12: the target
    p.end();
    return p;
}

TEST_F(MvuCompile, ABranchRightAfterWritesToItsRegisterComparesTheOldValue)
{
    struct Row {
        const char* name;
        std::initializer_list<uint32_t> before;
        uint32_t vi1;
        bool taken; // with the value from before the chain
        const char* line;
    };
    // IBNE VI1, VI2 against VI2 = 7; the chain makes VI1 7.
    const Row rows[] = {
        { "chain of 1", { iaddiu(1, 1, 1) }, 6, true, "microVU%d: Branch VI-Delay (1) [0008]" },
        { "chain of 2", { iaddiu(1, 1, 1), iaddiu(1, 1, 1) }, 5, true,
            "microVU%d: Branch VI-Delay (2) [0010]" },
        { "no chain", { iaddiu(1, 1, 1), nop }, 6, false, nullptr },
        { "old value equal", { iaddiu(1, 1, 1) }, 7, false, "microVU%d: Branch VI-Delay (1) [0008]" },
    };
    for (int vu = 0; vu < 2; ++vu) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(vu);
            const uint32_t branchPair = uint32_t(row.before.size());
            const Prog p = delayProgram(row.before, ibne(2, 1, Prog::off(branchPair, 12)));
            LogCapture log;
            const MvuSnapshot s = runMicroVu(vu, p, 0, { { 1, row.vi1 }, { 2, 7 } });
            EXPECT_EQ(s.vi[5], row.taken ? 1u : 0u);
            EXPECT_EQ(s.vi[4], row.taken ? 0u : 1u);
            EXPECT_EQ(s.vi[1],
                row.vi1 + uint32_t(std::count(row.before.begin(), row.before.end(), iaddiu(1, 1, 1))));
            // superVU models the delay inside a block as well; the interpreter does not.
            MvuStart st {};
            st.vi[1] = row.vi1;
            st.vi[2] = 7;
            const MvuSnapshot svu = play(MvuBackend::SuperVu, vu, p.pairs, 0, st)[0];
            EXPECT_EQ(svu.vi[5], s.vi[5]) << "superVU";
            EXPECT_EQ(svu.vi[4], s.vi[4]) << "superVU";
            if (row.line != nullptr) {
                char line[80];
                std::snprintf(line, sizeof line, row.line, vu);
                EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
            }
        }
    }
}

TEST_F(MvuCompile, AStalledBranchComparesTheNewValue)
{
    // IBNE VI1, VI2 right after IADDIU VI1: with VI2's write still two cycles away when the
    // block is entered, the branch stalls and sees VI1's new value, 7, equal to VI2.
    const Prog p = delayProgram({ iaddiu(1, 1, 1) }, ibne(2, 1, Prog::off(1, 12)));
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        select(MvuBackend::MicroVu);
        upload(vu, p.pairs);
        mvu(vu).cleared = 1;
        MicroPipeState key {};
        key.vi[2] = 3;
        compileAt(vu, 0, key);
        EXPECT_EQ(mvu(vu).info[1].stall, 1);
        MvuStart st {};
        st.vi[1] = 6;
        st.vi[2] = 7;
        load(vu, st);
        LogCapture log;
        runToEnd(vu, 0);
        EXPECT_EQ(unit(vu).vi[4].u & 0xffff, 1u) << "not taken";
        EXPECT_EQ(unit(vu).vi[5].u & 0xffff, 0u);
        EXPECT_EQ(log.text().find("VI-Delay"), std::string::npos);
    }
}

TEST_F(MvuCompile, TheVIDelayReachesAcrossABlockBoundary)
{
    // B's delay slot bumps VI1; the IBNE that starts the next block compares the old value.
    Prog p;
    p.op(b(Prog::off(0, 4))); // 0
    p.op(iaddiu(1, 1, 1)); // 1
    p.end(); // 2, 3
    p.op(ibne(2, 1, Prog::off(4, 12))); // 4
    p.op(nop); // 5
    p.op(iaddiu(4, 4, 1)); // 6
    p.end(); // 7, 8
    while (p.at() < 12)
        p.op(nop);
    p.op(iaddiu(5, 5, 1)); // 12
    p.end();
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        LogCapture log;
        const MvuSnapshot s = runMicroVu(vu, p, 0, { { 1, 6 }, { 2, 7 } });
        EXPECT_EQ(s.vi[5], 1u) << "the branch saw the new value";
        EXPECT_EQ(s.vi[4], 0u);
        EXPECT_EQ(mvu(vu).viBackupSlot, 6u);
        EXPECT_NE(log.text().find("Branch VI-Delay (1) [0020]"), std::string::npos) << log.text();
        MicroBlockManager* at4 = managerAt(vu, 0x20);
        ASSERT_NE(at4, nullptr);
        EXPECT_EQ(at4->blockList.block->pState.viBackupReg, 1);
    }
}

TEST_F(MvuCompile, BranchesInBranchDelaySlotsRunOnePairAtTheOuterTarget)
{
    // The outer branch at 0 goes to 8 and the inner one in its delay slot to 12. VI3 counts
    // pair 2, VI6 pair 3, VI8 pair 8, VI9 pair 9, VI5 pair 12.
    auto build = [](uint32_t outer, uint32_t inner) {
        Prog p;
        p.op(outer); // 0
        p.op(inner); // 1
        p.op(iaddiu(3, 3, 1)); // 2
        p.op(iaddiu(6, 6, 1)); // 3
        p.end(); // 4, 5
        p.op(nop); // 6
        p.op(nop); // 7
        p.op(iaddiu(8, 8, 1)); // 8
        p.op(iaddiu(9, 9, 1)); // 9
        p.end(); // 10, 11
        p.op(iaddiu(5, 5, 1)); // 12
        p.end();
        return p;
    };
    struct Row {
        const char* name;
        uint32_t outer, inner;
        uint32_t v3, v6, v8, v9, v5, tpc;
    };
    // VI1 = 1, VI2 = 2: IBEQ VI1, VI1 is taken, IBEQ VI1, VI2 is not; IBNE the other way.
    const Row rows[] = {
        { "B, IBEQ taken", b(7), ibeq(1, 1, 10), 0, 0, 1, 0, 1, 0x78 },
        { "B, IBEQ not taken", b(7), ibeq(2, 1, 10), 0, 0, 1, 1, 0, 0x60 },
        { "IBNE, IBEQ neither taken", ibne(1, 1, 7), ibeq(2, 1, 10), 1, 1, 0, 0, 0, 0x30 },
        { "IBNE taken, IBEQ not", ibne(2, 1, 7), ibeq(2, 1, 10), 0, 0, 1, 1, 0, 0x60 },
        { "IBNE not taken, IBEQ taken", ibne(1, 1, 7), ibeq(1, 1, 10), 1, 0, 0, 0, 1, 0x78 },
        { "both taken", ibne(2, 1, 7), ibeq(1, 1, 10), 0, 0, 1, 0, 1, 0x78 },
        { "JR, B", jr(7), b(10), 0, 0, 1, 0, 1, 0x78 },
    };
    for (int vu = 0; vu < 2; ++vu) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(vu);
            LogCapture log;
            const MvuSnapshot s
                = runMicroVu(vu, build(row.outer, row.inner), 0, { { 1, 1 }, { 2, 2 }, { 7, 8 } });
            EXPECT_EQ(s.vi[3], row.v3);
            EXPECT_EQ(s.vi[6], row.v6);
            EXPECT_EQ(s.vi[8], row.v8);
            EXPECT_EQ(s.vi[9], row.v9);
            EXPECT_EQ(s.vi[5], row.v5);
            EXPECT_EQ(s.tpc, row.tpc);
            EXPECT_NE(log.text().find("Branch in Branch delay slot! [0008]"), std::string::npos)
                << log.text();
        }
    }
}

TEST_F(MvuCompile, EStatesInDelaySlots)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        {
            // A branch in an E-bit delay slot is ignored with its error line.
            Prog p;
            p.op(iaddiu(1, 1, 1), kE);
            p.op(b(Prog::off(1, 6)));
            p.op(iaddiu(2, 2, 1));
            p.end();
            p.op(nop);
            p.op(iaddiu(3, 3, 1));
            p.end();
            LogCapture log;
            const MvuSnapshot s = runMicroVu(vu, p, 0, {});
            EXPECT_EQ(s.tpc, 0x10u);
            EXPECT_EQ(s.vi[3], 0u);
            char line[80];
            std::snprintf(line, sizeof line, "microVU%d Warning: Branch in E-bit delay slot! [0008]", vu);
            EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
        }
        {
            // An E bit in a branch delay slot: the block at the target is one pair of type 1.
            Prog p;
            p.op(b(Prog::off(0, 6)));
            p.op(iaddiu(1, 1, 1), kE);
            p.end();
            p.op(nop);
            p.op(nop);
            p.op(iaddiu(3, 3, 1)); // 6
            p.op(iaddiu(4, 4, 1)); // 7: not run
            p.end();
            LogCapture log;
            const MvuSnapshot s = runMicroVu(vu, p, 0, {});
            EXPECT_EQ(s.vi[3], 1u);
            EXPECT_EQ(s.vi[4], 0u);
            EXPECT_EQ(s.tpc, 0x38u);
            char line[80];
            std::snprintf(line, sizeof line, "microVU%d: E-bit in Branch delay slot! [0008]", vu);
            EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
            ASSERT_NE(managerAt(vu, 0x30), nullptr);
            EXPECT_EQ(managerAt(vu, 0x30)->blockList.block->pState.blockType, 1);
        }
        {
            // A branch in a branch delay slot: the block at the outer target is one pair of
            // type 2, a further branch there is reported.
            Prog p;
            p.op(b(Prog::off(0, 6)));
            p.op(b(Prog::off(1, 10)));
            p.end();
            p.op(nop);
            p.op(nop);
            p.op(b(Prog::off(6, 10))); // 6: one pair, its own branch only reported
            p.op(iaddiu(4, 4, 1)); // 7
            p.end(); // 8, 9
            p.op(iaddiu(5, 5, 1)); // 10
            p.end();
            LogCapture log;
            const MvuSnapshot s = runMicroVu(vu, p, 0, {});
            EXPECT_EQ(s.vi[5], 1u);
            EXPECT_EQ(s.vi[4], 0u);
            ASSERT_NE(managerAt(vu, 0x30), nullptr);
            EXPECT_EQ(managerAt(vu, 0x30)->blockList.block->pState.blockType, 2);
            char line[80];
            std::snprintf(line, sizeof line, "microVU%d Warning: Branch, Branch, Branch! [0030]", vu);
            EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
        }
    }
}

TEST_F(MvuCompile, TargetsAndLinksWrapInMicroMemory)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        const uint32_t size = memSize(vu);
        struct Row {
            const char* name;
            uint32_t branch;
            uint32_t vi1;
            uint32_t tpc;
        };
        // Each branch carries the E bit: the program ends at its target.
        const Row rows[] = {
            { "B backwards past 0", b(-5), 0, (size - 24) & (size - 8) },
            { "B forwards by the whole memory and more", b(int32_t(size / 8) + 2), 0, 32 },
            { "JR through a register past the end", jr(1), 0x1234, (0x1234u * 8) & (size - 8) },
            { "JALR VI0 writes no link", jalr(0, 1), 0x11, 0x88 },
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            Prog p;
            p.op(nop);
            p.op(row.branch, kE);
            p.op(nop);
            p.end();
            const MvuSnapshot s = runMicroVu(vu, p, 0, { { 1, row.vi1 } });
            EXPECT_EQ(s.tpc, row.tpc);
            EXPECT_EQ(s.vi[0], 0u);
        }
        // BAL at the last pair links to pair 1 after the wrap.
        Prog p;
        p.end();
        std::vector<VuPair> pairs = p.pairs;
        pairs.resize(size / 8, { kNopUpper, nop });
        pairs[size / 8 - 1] = { kNopUpper | kE, bal(5, 3) };
        pairs[0] = { kNopUpper, nop };
        pairs[1] = { kNopUpper, nop };
        select(MvuBackend::MicroVu);
        upload(vu, pairs);
        (vu == 0 ? vu0ActiveProvider : vu1ActiveProvider).invalidateRange(0, size);
        MvuStart st {};
        load(vu, st);
        runToEnd(vu, size - 8);
        EXPECT_EQ(unit(vu).vi[5].u & 0xffff, 1u);
        EXPECT_EQ(unit(vu).vi[kVuRegTpc].u, 24u);
    }
}

TEST_F(MvuCompile, AJrThroughAKnownConstantEmitsNothingInItsSlot)
{
    // The same block with JR VI3 after IADDIU VI3, VI0, 0x10 and with a NOP in its place
    // emits the same code up to the block end.
    auto code = [&](uint32_t jump) {
        Prog p;
        p.op(iaddiu(3, 0, 0x10));
        p.op(jump, kE);
        p.op(nop);
        p.end();
        upload(1, p.pairs);
        microVUResetState(1);
        mvu(1).cleared = 1;
        uint8_t* const start = compileAt(1, 0);
        return std::vector<uint8_t>(start, mvu(1).codeCursor);
    };
    select(MvuBackend::MicroVu);
    const std::vector<uint8_t> withJr = code(jr(3));
    const std::vector<uint8_t> withNop = code(nop);
    // Both end the program: the one with JR at pair 0x10, the other after its E-bit slot.
    // The code differs only in the TPC store's value (the budget exit after it is the same).
    ASSERT_EQ(withJr.size(), withNop.size());
    size_t first = withJr.size(), last = 0;
    for (size_t i = 0; i < withJr.size(); ++i) {
        if (withJr[i] != withNop[i]) {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_LT(first, withJr.size());
    EXPECT_LT(last - first, 4u);
    EXPECT_EQ(withJr[first - 6], 0xc7); // MOV m32, imm32
    EXPECT_LE(last, first - 6 + 10);
}

TEST_F(MvuCompile, AConditionalBranchOfOffsetOneEmitsNothing)
{
    auto code = [&](uint32_t lower) {
        Prog p;
        p.op(iaddiu(1, 1, 1));
        p.op(lower);
        p.op(iaddiu(2, 2, 1));
        p.end();
        upload(0, p.pairs);
        microVUResetState(0);
        mvu(0).cleared = 1;
        uint8_t* const start = compileAt(0, 0);
        return std::vector<uint8_t>(start, mvu(0).codeCursor);
    };
    select(MvuBackend::MicroVu);
    EXPECT_EQ(code(ibne(2, 3, 1)), code(nop));
    EXPECT_EQ(code(ibeq(0, 0, 1)), code(nop));
    EXPECT_EQ(code(b(1)), code(nop));
    EXPECT_NE(code(ibne(2, 1, 2)), code(nop));
}

// The displacement of the Jcc (short or near) whose last byte is just before at.
const uint8_t* jumpTargetEndingAt(const uint8_t* at, uint8_t shortOpcode, uint8_t nearOpcode)
{
    if (at[-6] == 0x0f && at[-5] == nearOpcode) {
        int32_t d;
        std::memcpy(&d, at - 4, 4);
        return at + d;
    }
    if (at[-2] == shortOpcode)
        return at + int8_t(at[-1]);
    return nullptr;
}

TEST_F(MvuCompile, TheConditionalEndLinksItsSuccessorsInPlace)
{
    select(MvuBackend::MicroVu);
    // IBEQ at 0 with neither successor compiled: JE rel32 to the target, then the
    // fall-through block right after it; the target block comes second.
    Prog p;
    p.op(ibeq(2, 1, Prog::off(0, 8))); // 0
    p.op(nop); // 1
    p.op(iaddiu(3, 3, 1)); // 2: fall-through
    p.end(); // 3, 4
    while (p.at() < 8)
        p.op(nop);
    p.op(iaddiu(4, 4, 1)); // 8: target
    p.end();
    while (p.at() < 12)
        p.op(nop);
    p.op(iaddiu(5, 5, 1)); // 12: a second target
    p.end();
    upload(1, p.pairs);
    mvu(1).cleared = 1;
    compileAt(1, 0);
    uint8_t* const fall = firstBlockAt(1, 0x10);
    uint8_t* const target = firstBlockAt(1, 0x40);
    ASSERT_NE(fall, nullptr);
    ASSERT_NE(target, nullptr);
    EXPECT_GT(target, fall);
    ASSERT_EQ(fall[-6], 0x0f);
    EXPECT_EQ(fall[-5], 0x84) << "JE rel32";
    EXPECT_EQ(jumpTargetEndingAt(fall, 0x74, 0x84), target);

    // The same branch, now IBNE to pair 12: the fall-through exists, so JE to it, followed
    // directly by the new target block.
    p.pairs[0].lower = ibne(2, 1, Prog::off(0, 12));
    upload(1, p.pairs);
    compileAt(1, 0);
    uint8_t* const second = firstBlockAt(1, 0x60);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(jumpTargetEndingAt(second, 0x74, 0x84), fall) << "JE to the fall-through block";
}

TEST_F(MvuCompile, ABackwardBranchToItsOwnStartReusesTheBlock)
{
    Prog p;
    p.op(isubiu(1, 1, 1)); // 0
    p.op(nop); // 1
    p.op(ibne(0, 1, Prog::off(2, 0))); // 2
    p.op(iaddiu(2, 2, 1)); // 3
    p.end();
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        const MvuSnapshot s = runMicroVu(vu, p, 0, { { 1, 20 } });
        EXPECT_EQ(s.vi[1], 0u);
        EXPECT_EQ(s.vi[2], 20u);
        // The entry block and the one entered from the loop's end, whose end state it keeps.
        EXPECT_EQ(managerAt(vu, 0)->count(), 2);
        uint8_t* const cursor = mvu(vu).codeCursor;
        MvuStart st {};
        st.vi[1] = 7;
        load(vu, st);
        runToEnd(vu, 0);
        EXPECT_EQ(unit(vu).vi[2].u & 0xffff, 7u);
        EXPECT_EQ(managerAt(vu, 0)->count(), 2);
        EXPECT_EQ(mvu(vu).codeCursor, cursor) << "the second run compiled again";
    }
}

TEST_F(MvuCompile, UnknownLowerWordsArePrintedOncePerCompilation)
{
    Prog p;
    p.op(0x02u << 25 | 0x123);
    p.end();
    LogCapture log;
    runMicroVu(0, p, 0, {});
    const std::string line = "microVU0: Unknown Micro VU opcode called (4000123) [0000]";
    EXPECT_EQ(count(log.text(), line), 1u) << log.text();
    load(0, MvuStart {});
    runToEnd(0, 0);
    EXPECT_EQ(count(log.text(), line), 1u) << "a cached block is not compiled again";
}

TEST_F(MvuCompile, TheIRegisterIsClampedOnlyWithTheClampOption)
{
    struct Row {
        uint32_t options, word, i;
        bool line;
    };
    const Row rows[] = {
        { 0, 0x7f800000, 0x7f800000, false },
        { 1, 0x7f800000, 0x7f7fffff, true },
        { 1, 0xff800001, 0xff7fffff, true },
        { 1, 0x7f7fffff, 0x7f7fffff, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        emuSettings.vuOptions = row.options;
        Prog p;
        p.op(row.word, kI);
        p.end();
        LogCapture log;
        const MvuSnapshot s = runMicroVu(1, p, 0, {});
        EXPECT_EQ(s.i, row.i);
        EXPECT_EQ(log.text().find("microVU1: Clamping I Reg") != std::string::npos, row.line);
    }
    emuSettings.vuOptions = 0;
}

TEST_F(MvuCompile, MicroMemoryWithoutAnEndEndsAfterTheLastPair)
{
    std::vector<VuPair> pairs(memSize(1) / 8, { kNopUpper, iaddiu(1, 1, 1) });
    select(MvuBackend::MicroVu);
    for (size_t k = 0; k < pairs.size(); ++k)
        program(unit(1), { pairs[k] }, uint32_t(k * 8));
    vu1ActiveProvider.invalidateRange(0, memSize(1));
    load(1, MvuStart {});
    LogCapture log;
    runToEnd(1, 0x100);
    EXPECT_NE(log.text().find("microVU1: Possible infinite compiling loop!"), std::string::npos);
    EXPECT_EQ(unit(1).vi[kVuRegTpc].u, 0x100u);
    EXPECT_EQ(unit(1).vi[1].u & 0xffff, 2048u);
    EXPECT_EQ(vpuStat & 0x100, 0u);
}

TEST_F(MvuCompile, TheMBitMarksTheRunFlagsAndTheEndClearsBothBusyBits)
{
    Prog p;
    p.op(nop, kM);
    p.end();
    unit(0).runFlags = 0;
    runMicroVu(0, p, 0, {});
    EXPECT_EQ(unit(0).runFlags & 2, 2u);
    hwReg(kHwVif1Stat) = 0;
    select(MvuBackend::MicroVu);
    upload(1, p.pairs);
    vu1ActiveProvider.invalidateRange(0, memSize(1));
    load(1, MvuStart {});
    runToEnd(1, 0);
    EXPECT_EQ(vpuStat & 0x100, 0u);
    EXPECT_EQ(hwReg(kHwVif1Stat) & 4, 0u);
}

// The chain: pairs 2, 4, ... hold a branch to the pair two below, with a delay slot counting
// VI1; pair 0 ends the program. Started at the top, every block links a successor not
// compiled yet, each one level deeper than the last.
std::vector<VuPair> chainProgram(uint32_t pairs, uint32_t branch)
{
    std::vector<VuPair> p(pairs, { kNopUpper, iaddiu(1, 1, 1) });
    for (uint32_t at = 2; at < pairs; at += 2)
        p[at] = { kNopUpper, branch };
    p[0] = { kNopUpper | kE, iaddiu(2, 2, 1) };
    p[1] = { kNopUpper, nop };
    return p;
}

struct ChainRun {
    int vu;
    uint32_t start;
};

void* runChain(void* arg)
{
    const ChainRun* r = static_cast<ChainRun*>(arg);
    const uint32_t saved = _mm_getcsr();
    vu1ExecMicro(r->start);
    for (int n = 0; n < 1000 && (vpuStat & 0x100) != 0; ++n)
        vu1ActiveProvider.runSlice();
    _mm_setcsr(saved);
    return nullptr;
}

TEST_F(MvuCompile, AChainDeeperThanTheNestingBoundRunsOnASmallStack)
{
    // B, and IBNE VI3, VI0 (always taken), whose end compiles the fall-through first.
    for (uint32_t branch : { b(-3), ibne(0, 3, -3) }) {
        SCOPED_TRACE(branch);
        const std::vector<VuPair> prog = chainProgram(2048, branch);
        const uint32_t start = 2046 * 8;
        MvuStart s {};
        s.vi[3] = 1;
        const auto interp = play(MvuBackend::Interpreter, 1, prog, start, s);
        ASSERT_EQ(interp[0].vi[1], 1023u);

        select(MvuBackend::MicroVu);
        upload(1, prog);
        // On the test's own stack first, then compiled afresh and run twice on a small one.
        vu1ActiveProvider.invalidateRange(0, memSize(1));
        load(1, s);
        runToEnd(1, start);
        expectSame(snap(1), interp[0], "microVU on the default stack");
        microVUResetState(1);
        vu1ActiveProvider.invalidateRange(0, memSize(1));
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE(r);
            load(1, s);
            // 256 KB of stack: compiling a thousand blocks inside one another would need more.
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, 256 * 1024);
            ChainRun run { 1, start };
            pthread_t thread;
            ASSERT_EQ(pthread_create(&thread, &attr, runChain, &run), 0);
            pthread_join(thread, nullptr);
            pthread_attr_destroy(&attr);
            expectSame(snap(1), interp[r], "microVU against the interpreter");
            EXPECT_EQ(mvuCompileDepth, 0);
        }
        for (uint32_t at = 0; at < 2048; at += 2)
            ASSERT_NE(managerAt(1, at * 8), nullptr) << at;
    }
}

} // namespace

namespace {

bool contains(const std::vector<uint8_t>& code, std::initializer_list<uint8_t> bytes)
{
    return std::search(code.begin(), code.end(), bytes.begin(), bytes.end()) != code.end();
}

TEST_F(MvuCompile, TheProgramEndLandsPendingResultsAndStoresQAndPFromTheCurrentLanes)
{
    struct Row {
        const char* name;
        uint8_t q, p;
        uint32_t qFlip, pFlip;
        bool qLane1, pLane3, divMerge;
    };
    const Row rows[] = {
        { "nothing pending", 0, 0, 0, 0, false, false, false },
        { "flipped before", 0, 0, 1, 1, true, true, false },
        { "a divide landing", 7, 0, 0, 0, true, false, true },
        { "a divide past its flags", 3, 0, 0, 0, true, false, false },
        { "an EFU result landing", 0, 5, 0, 0, false, true, false },
        { "both landing back", 6, 2, 1, 1, false, false, true },
    };
    for (int vu = 0; vu < 2; ++vu) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(vu);
            MicroVuInstance& m = mvu(vu);
            m.allocator->reset();
            m.workBlock.pState = MicroPipeState {};
            m.workBlock.pState.q = row.q;
            m.workBlock.pState.p = row.p;
            m.qFlip = row.qFlip;
            m.pFlip = row.pFlip;
            m.iPC = 2;
            m.cycles = 5;
            std::vector<uint8_t> code(1024, 0xcc);
            uint8_t* const saved = emitGetOutPtr();
            emitSetOutPtr(code.data());
            mvuEmitProgramEnd(m, MicroFlagCycles {}, 1);
            code.resize(size_t(emitGetOutPtr() - code.data()));
            emitSetOutPtr(saved);
            EXPECT_EQ(m.cycles, 5u) << "the 100 cycles are taken back";
            EXPECT_EQ(m.workBlock.pState.q, 0);
            EXPECT_EQ(contains(code, { 0x66, 0x0f, 0x70, 0xff, 0xe5 }), row.qLane1) << "Q from lane 1";
            if (vu == 1) {
                EXPECT_EQ(contains(code, { 0x66, 0x0f, 0x70, 0xff, 0x03 }), row.pLane3) << "P from lane 3";
                EXPECT_EQ(contains(code, { 0x66, 0x0f, 0x70, 0xff, 0x02 }), !row.pLane3) << "P from lane 2";
            }
            // AND EBX, 0xFFF3FFFF: the division flags merged into status instance 0.
            EXPECT_EQ(contains(code, { 0x81, 0xe3, 0xff, 0xff, 0xf3, 0xff }), row.divMerge);
            const uint32_t tpc = mvuAddr(&unit(vu).vi[kVuRegTpc]);
            EXPECT_TRUE(contains(code,
                { 0xc7, 0x05, uint8_t(tpc), uint8_t(tpc >> 8), uint8_t(tpc >> 16), uint8_t(tpc >> 24), 8, 0,
                    0, 0 }))
                << "TPC = the pair at iPC";
        }
    }
}

} // namespace

namespace {

TEST_F(MvuCompile, BranchChainsWithAKnownJumpTargetOrAnIneffectiveInnerBranch)
{
    // VI8 counts pair 9, VI9 pair 10, VI5 pair 14.
    auto build = [](uint32_t first, uint32_t inner) {
        Prog p;
        p.op(iaddiu(7, 0, 9)); // 0
        p.op(nop); // 1
        p.op(first); // 2
        p.op(inner); // 3
        p.op(iaddiu(6, 6, 1)); // 4
        p.end(); // 5, 6
        while (p.at() < 9)
            p.op(nop);
        p.op(iaddiu(8, 8, 1)); // 9
        p.op(iaddiu(9, 9, 1)); // 10
        p.end(); // 11, 12
        p.op(nop); // 13
        p.op(iaddiu(5, 5, 1)); // 14
        p.end();
        return p;
    };
    struct Row {
        const char* name;
        uint32_t first, inner;
        uint32_t v8, v9, v5, v6, tpc;
    };
    // VI1 = 1, VI2 = 2.
    const Row rows[] = {
        // JR's target is a constant: it still tells the inner branch where to go on.
        { "JR known, IBEQ not taken", jr(7), ibeq(2, 1, 10), 1, 1, 0, 0, 0x68 },
        { "JR known, IBEQ taken", jr(7), ibeq(1, 1, 10), 1, 0, 1, 0, 0x88 },
        // An offset of 1 is no branch, in a delay slot too.
        { "B, IBNE of offset 1", b(6), ibne(2, 1, 1), 1, 1, 0, 0, 0x68 },
        { "B, B of offset 1", b(6), b(1), 1, 1, 0, 0, 0x68 },
    };
    for (int vu = 0; vu < 2; ++vu) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(vu);
            const MvuSnapshot s = runMicroVu(vu, build(row.first, row.inner), 0, { { 1, 1 }, { 2, 2 } });
            EXPECT_EQ(s.vi[8], row.v8);
            EXPECT_EQ(s.vi[9], row.v9);
            EXPECT_EQ(s.vi[5], row.v5);
            EXPECT_EQ(s.vi[6], row.v6);
            EXPECT_EQ(s.tpc, row.tpc);
        }
    }
}

} // namespace

namespace {

TEST(MvuOpTable, HoldsTheSseOperationsAndTheUnknownHandlerInEveryEmptySlot)
{
    const MicroVuOpTable& t = microVuOpTable;
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(t.sseOps[k], sseOpTable[k / 6][k % 6]) << k;
    int unknown = 0;
    auto tally = [&](const MicroOp* ops, int n) {
        for (int k = 0; k < n; ++k)
            unknown += ops[k] == mvuUnknownOp ? 1 : 0;
    };
    tally(t.lowerMain, 128);
    for (const auto& group : t.lowerSpecialExt)
        tally(group, 32);
    tally(t.lowerSpecial, 64);
    tally(t.upperMain, 64);
    for (const auto& group : t.upperExt)
        tally(group, 32);
    EXPECT_EQ(unknown, 339);
}

} // namespace
