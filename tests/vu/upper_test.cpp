// The upper instructions against the generated table, from both thread MXCSR values, and
// the instruction sequences the table cannot hold.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include <xmmintrin.h>

#include "thread_mxcsr.h"
#include "upper_cases.h"
#include "vu/upper.h"
#include "vu/vuflags.h"

namespace {

using UpperRoutine = void (*)(VuUnitState&);

const std::map<std::string, UpperRoutine>& upperRoutines()
{
// Each list entry n becomes its own spelling as the key and the function with vu in front as the
// value: CLIP gives {"CLIP", vuCLIP}. The op strings of the table must match that spelling.
#define VU_UPPER_ENTRY(n) {#n, vu##n},
    static const std::map<std::string, UpperRoutine> routines = {VU_UPPER_LIST(VU_UPPER_ENTRY)};
#undef VU_UPPER_ENTRY
    return routines;
}

// Differs for each register and component, so a write to the wrong place shows up: register 5,
// component 2 gives 0x40000502, a float just above 2.
uint32_t filler(int reg, int c) { return 0x40000000u | uint32_t(reg) << 8 | uint32_t(c); }

void fillUnit(VuUnitState& u, const UpperCase& row)
{
    // Zeroes the padding and the fields set nowhere below, because the test later compares whole
    // units with memcmp.
    std::memset(&u, 0, sizeof(u));
    for (int r = 1; r < 32; ++r)
        for (int c = 0; c < 4; ++c)
            u.vf[r].u[c] = filler(r, c);
    u.vf[0].f[3] = 1.0f;
    for (int r = 0; r < 32; ++r)
        u.vi[r].u = 0x1000u + uint32_t(r);
    // Runs after the filler so that the row's inputs replace it; a register the row does not list
    // keeps its filler.
    for (int n = 0; n < row.inCount; ++n)
        std::memcpy(u.vf[row.in[n].reg].u, row.in[n].v, 16);
    std::memcpy(u.acc.u, row.acc, 16);
    u.vi[kVuRegI].u = row.i;
    u.vi[kVuRegQ].u = row.q;
    u.macFlag = row.mac;
    u.statusFlag = row.status;
    u.clipFlag = row.clip;
    u.instrWord = row.word;
}

// Runs a routine the way a slice or a COP2 instruction does: inside one float scope.
void runScoped(UpperRoutine routine, VuUnitState& u)
{
    VuFloatScope scope;
    routine(u);
}

using UpperTable = ThreadMxcsr;

TEST_P(UpperTable, EveryRowMatchesTheModel)
{
    std::set<std::string> seen;
    int failures = 0;
    for (const UpperCase& row : kUpperCases) {
        auto it = upperRoutines().find(row.op);
        ASSERT_NE(it, upperRoutines().end()) << row.op;
        seen.insert(row.op);
        VuUnitState before, u;
        fillUnit(before, row);
        u = before;
        runScoped(it->second, u);
        ASSERT_EQ(_mm_getcsr(), GetParam()) << "the scope must restore the caller's MXCSR";

        VuUnitState want = before;
        for (int n = 0; n < row.outCount; ++n)
            std::memcpy(want.vf[row.out[n].reg].u, row.out[n].v, 16);
        std::memcpy(want.acc.u, row.accOut, 16);
        want.macFlag = row.macOut;
        want.statusFlag = row.statusOut;
        want.clipFlag = row.clipOut;
        // Other routines must leave this register at its 0x1000-based start value; CLIP alone
        // copies the new flag into it.
        if (std::string(row.op) == "CLIP")
            want.vi[kVuRegClip].u = row.clipOut;
        // Compares the whole unit, so a stray change to a register or flag the row does not
        // mention also fails.
        if (std::memcmp(&u, &want, sizeof(u)) == 0)
            continue;
        ++failures;
        if (failures > 20)
            continue;
        ADD_FAILURE() << row.op << " (" << row.note << ") word " << std::hex << row.word;
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(u.vf[r].u[c], want.vf[r].u[c]) << "vf" << std::dec << r << "." << "xyzw"[c];
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(u.acc.u[c], want.acc.u[c]) << "acc." << "xyzw"[c];
        EXPECT_EQ(u.macFlag, want.macFlag);
        EXPECT_EQ(u.statusFlag, want.statusFlag);
        EXPECT_EQ(u.clipFlag, want.clipFlag);
        EXPECT_EQ(u.vi[kVuRegClip].u, want.vi[kVuRegClip].u);
    }
    EXPECT_EQ(failures, 0);
    // Each op was found in the map, so equal sizes mean that no routine lacks a row.
    EXPECT_EQ(seen.size(), upperRoutines().size());
    EXPECT_EQ(upperRoutines().size(), 95u);
}

KOVRA_THREAD_MXCSR_SUITE(UpperTable);

// Upper word with the given mask (x = 8 .. w = 1) and registers.
uint32_t upperWord(uint32_t mask, uint32_t ft, uint32_t fs, uint32_t fd)
{
    // The opcode bits stay 0, as the routine is called directly: mask 0xf, ft 2, fs 1, fd 0 gives
    // 0x1e20800.
    return mask << 21 | ft << 16 | fs << 11 | fd << 6;
}

void setVec(VuVector& v, float x, float y, float z, float w)
{
    v.f[0] = x;
    v.f[1] = y;
    v.f[2] = z;
    v.f[3] = w;
}

TEST(UpperSequences, FiveClipsKeepOnlyTheLastFour)
{
    VuUnitState u{};
    VuFloatScope scope;
    setVec(u.vf[2], 0, 0, 0, 1.0f);
    // Judgements 1 .. 5: x above, x below, y above, y below, z above.
    const float xs[5][3] = {{2, 0, 0}, {-2, 0, 0}, {0, 2, 0}, {0, -2, 0}, {0, 0, 2}};
    const uint32_t bits[5] = {0x01, 0x02, 0x04, 0x08, 0x10};
    uint32_t expect = 0;
    for (int n = 0; n < 5; ++n) {
        setVec(u.vf[1], xs[n][0], xs[n][1], xs[n][2], 0);
        u.instrWord = upperWord(0xf, 2, 1, 0);
        vuCLIP(u);
        // Each CLIP shifts in six bits and 24 are kept: after four the flag is 0x42108, and the
        // fifth pushes the first judgement, 0x01, out and leaves 0x84210.
        expect = ((expect << 6) | bits[n]) & 0xffffff;
        EXPECT_EQ(u.clipFlag, expect) << n;
        EXPECT_EQ(u.vi[kVuRegClip].u, expect) << n;
    }
    EXPECT_EQ(u.clipFlag, 0x02 << 18 | 0x04 << 12 | 0x08 << 6 | 0x10u);
}

TEST(UpperSequences, OpmulaThenOpmsubGivesTheCrossProduct)
{
    struct Case {
        bool swapped; // OPMSUB with fs = B, ft = A
        float x, y, z;
    };
    // A = (1, 2, 3), B = (4, 5, 6): A x B = (-3, 6, -3).
    const Case cases[] = {{true, -3, 6, -3}, {false, 0, 0, 0}};
    for (const Case& c : cases) {
        VuUnitState u{};
        VuFloatScope scope;
        setVec(u.vf[1], 1, 2, 3, 7);
        setVec(u.vf[2], 4, 5, 6, 8);
        setVec(u.vf[3], 9, 9, 9, 9);
        u.acc.f[3] = 5;
        u.instrWord = upperWord(0xf, 2, 1, 0);
        vuOPMULA(u);
        EXPECT_EQ(u.acc.f[3], 5.0f);
        // OPMULA leaves x = 2 * 6 = 12 in the accumulator. Swapped operands subtract 5 * 3 and
        // give -3; unswapped ones subtract the same 2 * 6 and give 0.
        u.instrWord = c.swapped ? upperWord(0xf, 1, 2, 3) : upperWord(0xf, 2, 1, 3);
        vuOPMSUB(u);
        EXPECT_EQ(u.vf[3].f[0], c.x);
        EXPECT_EQ(u.vf[3].f[1], c.y);
        EXPECT_EQ(u.vf[3].f[2], c.z);
        EXPECT_EQ(u.vf[3].f[3], 9.0f);
    }
}

} // namespace
