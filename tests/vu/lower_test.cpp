// The lower instructions: divider and EFU against the generated table, every other routine
// against hand-written rows, each from both thread MXCSR values; and XGKICK to the GS.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <xmmintrin.h>

#include "foundation/hostmem.h"
#include "gs/gs_link.h"
#include "lower_cases.h"
#include "plugin_host/plugins.h"
#include "support/test_env.h"
#include "support/vu_state.h"
#include "system/memory_setup.h"
#include "thread_mxcsr.h"
#include "vu/lower.h"
#include "vu/pipeline.h"
#include "vu/vuflags.h"
#include "vu_encode.h"

namespace {

using namespace vuenc;
using Routine = void (*)(VuUnitState&);

// A unit with its own data memory and VIF register block, copyable as a whole.
struct Machine {
    // Holds raw pointers into the two arrays below once attach has run, so the three members have
    // to be copied together.
    VuUnitState u;
    std::array<uint8_t, 0x4000> mem;
    std::array<uint8_t, 0x100> vif;

    // Leaves the arrays and the pointers unset; fill has to run before the machine is used.
    Machine() = default;
    // A memberwise copy would leave dataMem and vifRegBlock aimed at the source's arrays. The
    // tables copy one starting machine into an expected and an actual one, so a store by the
    // routine would land in the starting state and the comparison would miss it.
    Machine(const Machine& o) : u(o.u), mem(o.mem), vif(o.vif) { attach(); }
    Machine& operator=(const Machine& o)
    {
        u = o.u;
        mem = o.mem;
        vif = o.vif;
        attach();
        return *this;
    }
    // Has to run again whenever u is overwritten as a whole, since that replaces both pointers;
    // the copy operations and fill end with it for this reason.
    void attach()
    {
        u.dataMem = mem.data();
        u.vifRegBlock = reinterpret_cast<VifRegisterBlock*>(vif.data());
    }
    // Words of data memory at a byte address.
    uint32_t word(uint32_t addr) const
    {
        // memcpy reads the word without an aliasing cast on the byte array. Nothing checks the
        // range: addr + 4 must not pass 0x4000.
        uint32_t v;
        std::memcpy(&v, mem.data() + addr, 4);
        return v;
    }
    void setWord(uint32_t addr, uint32_t v) { std::memcpy(mem.data() + addr, &v, 4); }
    // x goes to the lowest address, so a quadword set at 0x120 has its w at 0x12c.
    void setQuad(uint32_t addr, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
    {
        setWord(addr, x);
        setWord(addr + 4, y);
        setWord(addr + 8, z);
        setWord(addr + 12, w);
    }
};

// VF[r].c = 0x40000r0c; VI00-VI15 carry a marker in their upper halves, which no routine
// may touch.
void fill(Machine& m, bool vu0)
{
    // Clears u as one block, its pointers included, which is why attach comes last. The known
    // starting bytes also matter to the float table, which compares whole states with memcmp.
    std::memset(&m.u, 0, sizeof m.u);
    // Each component gets a pattern of its own, so a wrong register or component shows in the
    // value: VF06w is 0x40000603. VF00 is left out because it is the constant register, zero in x,
    // y and z and 1.0 in w.
    for (int r = 1; r < 32; ++r)
        for (int c = 0; c < 4; ++c)
            m.u.vf[r].u[c] = 0x40000000u | uint32_t(r) << 8 | uint32_t(c);
    m.u.vf[0].f[3] = 1.0f;
    // VI05 becomes 0xabcd0105. VI00 stays zero, and so do the slots from 16 up, where the special
    // registers sit until a row sets them.
    for (int r = 1; r < 16; ++r)
        m.u.vi[r].u = 0xabcd0000u | (0x100u + uint32_t(r));
    // A word of memory holds its own byte address, so a load proves where it read: ILWR x with
    // VI06 = 0x20 reads byte 0x200, finds 0x5a000200 and leaves 0x0200 in the low half of VI05.
    for (size_t i = 0; i < m.mem.size(); i += 4)
        m.setWord(uint32_t(i), 0x5a000000u | uint32_t(i));
    // Byte i holds i, so the value read gives its offset away: a little-endian halfword at 0xe0 is
    // 0xe1e0, as the XTOP row expects, and the one at 0xd0 is 0xd1d0, as the XITOP row does.
    for (size_t i = 0; i < m.vif.size(); ++i)
        m.vif[i] = uint8_t(i);
    // These two limits are the only values here that depend on vu0, so they alone make the same
    // setup behave as one unit or the other: B from TPC 0xff8 with offset 2 reaches 0x1008 on VU1
    // and wraps to 0x008 on VU0.
    m.u.maxMicroAddr = vu0 ? 0xffc : 0x3ffc;
    m.u.maxDataAddr = vu0 ? 0x47fc : 0x3ffc;
    m.attach();
}

// Compares field by field and not with memcmp, because two machines differ in their pointers
// anyway and a failure should name the register or address. Values are compared as bit patterns,
// so -0 differs from +0 and a NaN equals itself.
void expectSame(const Machine& got, const Machine& want, const char* what)
{
    SCOPED_TRACE(what);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(got.u.vf[r].u[c], want.u.vf[r].u[c]) << "vf" << r << "." << "xyzw"[c];
    // Running to 31 takes in the special registers kept in vi, such as the visible Status, MAC,
    // clip, R and TPC. The flag words below are separate fields, which is how the FSSET row can
    // show that only statusFlag moves.
    for (int r = 0; r < 32; ++r)
        EXPECT_EQ(got.u.vi[r].u, want.u.vi[r].u) << "vi" << r;
    EXPECT_EQ(got.u.q.u, want.u.q.u) << "q";
    EXPECT_EQ(got.u.p.u, want.u.p.u) << "p";
    EXPECT_EQ(got.u.statusFlag, want.u.statusFlag) << "statusFlag";
    EXPECT_EQ(got.u.clipFlag, want.u.clipFlag) << "clipFlag";
    EXPECT_EQ(got.u.macFlag, want.u.macFlag) << "macFlag";
    EXPECT_EQ(got.u.branchCountdown, want.u.branchCountdown) << "branchCountdown";
    EXPECT_EQ(got.u.branchTarget, want.u.branchTarget) << "branchTarget";
    // The whole 16 KB is compared, so a store to a wrong address fails twice: at the word it hit
    // and at the word it should have changed.
    for (size_t i = 0; i < got.mem.size(); i += 4)
        EXPECT_EQ(got.word(uint32_t(i)), want.word(uint32_t(i))) << "memory " << std::hex << i;
}

// Runs the routine under the VU's rounding and denormal handling, whatever the thread is set to,
// and puts the thread's MXCSR back when scope is destroyed on return.
void runScoped(Routine routine, VuUnitState& u)
{
    VuFloatScope scope;
    routine(u);
}

// --- Divider and EFU -------------------------------------------------------------------

Routine floatRoutine(const char* op)
{
    // The names have to match the op strings of the generated table exactly; an unknown one yields
    // null, which the caller turns into a fatal failure before anything is called.
    static const std::pair<const char*, Routine> routines[] = {
        {"DIV", vuDIV}, {"SQRT", vuSQRT}, {"RSQRT", vuRSQRT}, {"ESADD", vuESADD}, {"ERSADD", vuERSADD},
        {"ELENG", vuELENG}, {"ERLENG", vuERLENG}, {"EATANxy", vuEATANxy}, {"EATANxz", vuEATANxz},
        {"ESUM", vuESUM}, {"ERCPR", vuERCPR}, {"ESQRT", vuESQRT}, {"ERSQRT", vuERSQRT}, {"ESIN", vuESIN},
        {"EATAN", vuEATAN}, {"EEXP", vuEEXP},
    };
    for (const auto& [name, routine] : routines)
        if (std::strcmp(name, op) == 0)
            return routine;
    return nullptr;
}

// Distance in units in the last place between two patterns of the same sign.
int64_t ulpDistance(uint32_t a, uint32_t b)
{
    // Patterns of opposite sign are as far apart as can be, so no tolerance accepts them; the
    // exception is +0 against -0, which count as equal.
    if ((a ^ b) & 0x80000000)
        return (a & 0x7fffffff) == 0 && (b & 0x7fffffff) == 0 ? 0 : INT64_MAX;
    // With equal signs, neighbouring floats have neighbouring patterns, even across a power of
    // two: 0x3f7fffff and 0x3f800000 are 1 apart. Subtracting the smaller from the larger keeps
    // the unsigned difference from wrapping.
    return a > b ? int64_t(a - b) : int64_t(b - a);
}

using LowerFloatTable = ThreadMxcsr;

// Each generated row runs on a fresh machine and is judged on three things: the result within its
// tolerance, the exact status word, and the rest of the unit state staying as it was.
TEST_P(LowerFloatTable, EveryRowMatchesTheModel)
{
    // Collects the operations met, so that the count at the end fails if the generated table loses
    // an instruction altogether.
    std::set<std::string> seen;
    int failures = 0;
    for (const LowerFloatCase& row : kLowerFloatCases) {
        Routine routine = floatRoutine(row.op);
        ASSERT_NE(routine, nullptr) << row.op;
        seen.insert(row.op);
        Machine before;
        fill(before, false);
        // The instruction words name VF02 as fs and VF03 as ft, so the operands go into these two
        // registers over fill's patterns.
        std::memcpy(before.u.vf[2].u, row.fs, 16);
        std::memcpy(before.u.vf[3].u, row.ft, 16);
        before.u.statusFlag = row.status;
        before.u.instrWord = row.word;
        Machine got = before;
        runScoped(routine, got.u);
        // A changed MXCSR would carry over into the following rows and put their results in doubt,
        // so this check is fatal and the others are not.
        ASSERT_EQ(_mm_getcsr(), GetParam());

        // The first letter decides where the result is: the EFU names begin with E and write p,
        // while DIV, SQRT and RSQRT write q.
        bool divider = row.op[0] != 'E';
        uint32_t result = divider ? got.u.q.u : got.u.p.u;
        // A row with ulps 1 accepts 0x3f800001 where 0x3f800000 is wanted; with ulps 0 it does
        // not. The status word gets no such margin.
        bool ok = ulpDistance(result, row.result) <= row.ulps && got.u.statusFlag == row.statusOut;
        // Nothing else moves: VI[22] and VI[23] follow through the pipeline only.
        Machine want = before;
        (divider ? want.u.q : want.u.p).u = result;
        // Status was judged above, so want takes it from got and a difference left for memcmp is a
        // stray change. The pointers are taken over as well, because each machine points into its
        // own arrays.
        want.u.statusFlag = got.u.statusFlag;
        want.u.dataMem = got.u.dataMem;
        want.u.vifRegBlock = got.u.vifRegBlock;
        ok = ok && std::memcmp(&want.u, &got.u, sizeof got.u) == 0;
        if (ok)
            continue;
        // Only the first 20 bad rows are printed, but failures goes on counting, so the check
        // after the loop reports the true total.
        if (++failures > 20)
            continue;
        ADD_FAILURE() << row.op << " (" << row.note << ") fs " << std::hex << row.fs[0] << " " << row.fs[1]
                      << " " << row.fs[2] << " " << row.fs[3] << " ft " << row.ft[0] << " " << row.ft[1] << " "
                      << row.ft[2] << " " << row.ft[3] << ": result " << result << " want " << row.result
                      << ", status " << got.u.statusFlag << " want " << row.statusOut;
    }
    // Needed besides the messages above: it gives the number of bad rows once the printing has
    // stopped.
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(seen.size(), 16u);
}

KOVRA_THREAD_MXCSR_SUITE(LowerFloatTable);

// --- Everything else -------------------------------------------------------------------

struct Row {
    const char* what;
    // Called directly, with no decoder in between, so a row also has to supply a word that fits
    // this routine.
    Routine run;
    // Goes into instrWord, from which the routine takes its register numbers, component mask and
    // immediate.
    uint32_t word;
    bool vu0;
    std::function<void(Machine&)> setup; // applied before the run
    // Applied to a copy of the state after setup, so it needs to list only differences; whatever
    // it leaves out must stay as it was.
    std::function<void(Machine&)> want;  // the changes the routine makes
};

// Keeps the 0xabcd marker in the upper half, in the setup and in the expected state alike, so a
// routine that clears or sign-extends into that half fails its row. low is ORed in unmasked and
// has to fit in 16 bits.
inline void setVi(Machine& m, int n, uint32_t low)
{
    m.u.vi[n].u = (m.u.vi[n].u & 0xffff0000) | low;
}
// Repeats the formula in fill so that a row can name a starting component; the two have to change
// together. It does not hold for VF00.
inline uint32_t vf(int r, int c) { return 0x40000000u | uint32_t(r) << 8 | uint32_t(c); }
// As the want of a row this is a strong claim: nothing that expectSame compares may change. The
// rows writing to VI00 or VF00 and the branches not taken rely on it.
const auto kNothing = [](Machine&) {};

// Component masks give x the value 8, y 4, z 2 and w 1, so 0xa selects xz and 5 selects yw.
constexpr uint32_t XYZW = 0xf;

// Addresses count quadwords: ILW with VI06 = 0x10 and offset 2 reads 0x12 x 16 = 0x120, and offset
// 0x7ff is -1. Branch offsets count 8-byte pairs from TPC: 0x7fe is -2, so B from 0x100 goes to
// 0xf0, while JR takes its register x 8, 0x900 giving 0x4800. RNEXT shifts the low 23 bits of R
// left by one and fills bit 0 with bit 22 xor bit 4: in 0x3fc00010 both are set, so bit 0 is 0 and
// R becomes 0x3f800020.
const Row kRows[] = {
    // Integer arithmetic: 16 bits, wrapping; the upper half of the slot stays.
    {"IADD wraps", vuIADD, los(0x30, 7, 6, 5), false,
     [](Machine& m) { setVi(m, 6, 0x8000); setVi(m, 7, 0x8001); }, [](Machine& m) { setVi(m, 5, 0x0001); }},
    {"ISUB wraps", vuISUB, los(0x31, 7, 6, 5), false,
     [](Machine& m) { setVi(m, 6, 0); setVi(m, 7, 1); }, [](Machine& m) { setVi(m, 5, 0xffff); }},
    {"IAND", vuIAND, los(0x34, 7, 6, 5), false,
     [](Machine& m) { setVi(m, 6, 0xf0f0); setVi(m, 7, 0x3c3c); }, [](Machine& m) { setVi(m, 5, 0x3030); }},
    {"IOR", vuIOR, los(0x35, 7, 6, 5), false,
     [](Machine& m) { setVi(m, 6, 0xf000); setVi(m, 7, 0x000f); }, [](Machine& m) { setVi(m, 5, 0xf00f); }},
    {"IADD to VI00", vuIADD, los(0x30, 7, 6, 0), false, kNothing, kNothing},
    {"IADD to VI16 is VI00", vuIADD, los(0x30, 7, 6, 16), false, kNothing, kNothing},
    {"IADD from VI17 reads VI01", vuIADD, los(0x30, 17, 18, 5), false, kNothing,
     [](Machine& m) { setVi(m, 5, 0x101 + 0x102); }},
    {"IADDI imm5 0x10 is -16", vuIADDI, los(0x32, 5, 6, 0x10), false, [](Machine& m) { setVi(m, 6, 0x20); },
     [](Machine& m) { setVi(m, 5, 0x10); }},
    {"IADDI imm5 0x0f is 15", vuIADDI, los(0x32, 5, 6, 0x0f), false, [](Machine& m) { setVi(m, 6, 0xfffe); },
     [](Machine& m) { setVi(m, 5, 0x000d); }},
    {"IADDIU VI01 = VI00 + 0x7fff", vuIADDIU, lo(0x08, 0xf, 1, 0, 0x7ff), false, kNothing,
     [](Machine& m) { setVi(m, 1, 0x7fff); }},
    {"IADDIU imm15 bit 11 from bit 21", vuIADDIU, lo(0x08, 1, 5, 6, 0), false,
     [](Machine& m) { setVi(m, 6, 0x0001); }, [](Machine& m) { setVi(m, 5, 0x0801); }},
    {"ISUBIU wraps", vuISUBIU, lo(0x09, 0, 5, 6, 0x20), false, [](Machine& m) { setVi(m, 6, 0x10); },
     [](Machine& m) { setVi(m, 5, 0xfff0); }},

    // VI loads and stores.
    {"ILW xyzw: w wins", vuILW, lo(0x04, XYZW, 5, 6, 2), false,
     [](Machine& m) { setVi(m, 6, 0x10); m.setQuad(0x120, 0x11111111, 0x22222222, 0x33333333, 0xaaaa4444); },
     [](Machine& m) { setVi(m, 5, 0x4444); }},
    {"ILW y with offset -1", vuILW, lo(0x04, 4, 5, 6, 0x7ff), false,
     [](Machine& m) { setVi(m, 6, 0x11); m.setWord(0x104, 0x9876fedc); }, [](Machine& m) { setVi(m, 5, 0xfedc); }},
    {"ILW to VI00", vuILW, lo(0x04, XYZW, 0, 6, 0), false, kNothing, kNothing},
    {"ILWR x", vuILWR, lox(2, 0x0f, 8, 5, 6), false, [](Machine& m) { setVi(m, 6, 0x20); },
     [](Machine& m) { setVi(m, 5, 0x0200); }},
    {"ISW xz zero-extends", vuISW, lo(0x05, 0xa, 5, 6, 3), false,
     [](Machine& m) { setVi(m, 6, 0x10); setVi(m, 5, 0x8001); },
     [](Machine& m) { m.setWord(0x130, 0x8001); m.setWord(0x138, 0x8001); }},
    {"ISWR w", vuISWR, lox(3, 0x0f, 1, 5, 6), false, [](Machine& m) { setVi(m, 6, 0x3ff); },
     [](Machine& m) { m.setWord(0x3ffc, 0x0105); }},
    {"ISW VU0 wraps at 4 KB", vuISW, lo(0x05, 8, 5, 6, 1), true, [](Machine& m) { setVi(m, 6, 0xff); },
     [](Machine& m) { m.setWord(0x000, 0x0105); }},

    // VIF registers.
    {"XTOP", vuXTOP, lox(0, 0x1a, 0, 5, 0), false, kNothing, [](Machine& m) { setVi(m, 5, 0xe1e0); }},
    {"XITOP", vuXITOP, lox(1, 0x1a, 0, 5, 0), false, kNothing, [](Machine& m) { setVi(m, 5, 0xd1d0); }},
    {"XITOP to VI00", vuXITOP, lox(1, 0x1a, 0, 0, 0), false, kNothing, kNothing},

    // Register moves.
    {"MOVE xw", vuMOVE, lox(0, 0x0c, 9, 5, 6), false, kNothing,
     [](Machine& m) { m.u.vf[5].u[0] = vf(6, 0); m.u.vf[5].u[3] = vf(6, 3); }},
    {"MOVE to VF00", vuMOVE, lox(0, 0x0c, XYZW, 0, 6), false, kNothing, kNothing},
    {"MR32 in place", vuMR32, lox(1, 0x0c, XYZW, 5, 5), false, kNothing,
     [](Machine& m) {
         // Source and destination are one register here. VF05 starts as 0x40000500 to 0x40000503
         // in x to w and has to end as 501, 502, 503, 500 in the low digits.
         m.u.vf[5].u[0] = vf(5, 1);
         m.u.vf[5].u[1] = vf(5, 2);
         m.u.vf[5].u[2] = vf(5, 3);
         // The old x, taken from the formula because m no longer holds it. A routine that moved
         // one component after another without saving x first would leave 0x40000501 here.
         m.u.vf[5].u[3] = vf(5, 0);
     }},
    {"MR32 zw", vuMR32, lox(1, 0x0c, 3, 5, 6), false, kNothing,
     [](Machine& m) { m.u.vf[5].u[2] = vf(6, 3); m.u.vf[5].u[3] = vf(6, 0); }},
    {"MFIR sign-extends", vuMFIR, lox(1, 0x0f, 0xc, 5, 6), false, [](Machine& m) { setVi(m, 6, 0x8001); },
     [](Machine& m) { m.u.vf[5].u[0] = 0xffff8001; m.u.vf[5].u[1] = 0xffff8001; }},
    {"MFIR positive", vuMFIR, lox(1, 0x0f, 1, 5, 6), false, [](Machine& m) { setVi(m, 6, 0x7fff); },
     [](Machine& m) { m.u.vf[5].u[3] = 0x7fff; }},
    {"MTIR z", vuMTIR, lox(0, 0x0f, comps(2, 0), 5, 6), false,
     [](Machine& m) { m.u.vf[6].u[2] = 0x12345678; }, [](Machine& m) { setVi(m, 5, 0x5678); }},
    {"MTIR to VI00", vuMTIR, lox(0, 0x0f, comps(2, 0), 0, 6), false, kNothing, kNothing},
    {"MFP", vuMFP, lox(0, 0x19, 6, 5, 0), false, [](Machine& m) { m.u.vi[kVuRegP].u = 0x3f800000; m.u.p.u = 7; },
     [](Machine& m) { m.u.vf[5].u[1] = 0x3f800000; m.u.vf[5].u[2] = 0x3f800000; }},

    // VF loads and stores.
    {"LQ VU1 at 0x1000", vuLQ, lo(0x00, XYZW, 5, 6, 0), false,
     [](Machine& m) { setVi(m, 6, 0x100); m.setQuad(0x1000, 1, 2, 3, 4); },
     [](Machine& m) { m.u.vf[5] = {.u = {1, 2, 3, 4}}; }},
    {"LQ VU0 wraps 0x1000 to 0", vuLQ, lo(0x00, XYZW, 5, 6, 0), true,
     [](Machine& m) { setVi(m, 6, 0x100); m.setQuad(0x0000, 5, 6, 7, 8); m.setQuad(0x1000, 1, 2, 3, 4); },
     [](Machine& m) { m.u.vf[5] = {.u = {5, 6, 7, 8}}; }},
    {"LQ xz, offset -1 wraps to the top", vuLQ, lo(0x00, 0xa, 5, 6, 0x7ff), false,
     [](Machine& m) { setVi(m, 6, 0); }, [](Machine& m) { m.u.vf[5].u[0] = m.word(0x3ff0); m.u.vf[5].u[2] = m.word(0x3ff8); }},
    {"LQ to VF00", vuLQ, lo(0x00, XYZW, 0, 6, 0), false, kNothing, kNothing},
    {"SQ yw at VI[it] + 2", vuSQ, lo(0x01, 5, 7, 6, 2), false, [](Machine& m) { setVi(m, 7, 0x10); },
     [](Machine& m) { m.setWord(0x124, vf(6, 1)); m.setWord(0x12c, vf(6, 3)); }},
    {"SQ VU0 wraps", vuSQ, lo(0x01, 8, 7, 6, 1), true, [](Machine& m) { setVi(m, 7, 0x1ff); },
     [](Machine& m) { m.setWord(0x000, vf(6, 0)); }},
    {"LQI loads, then increments", vuLQI, lox(0, 0x0d, XYZW, 5, 6), false,
     [](Machine& m) { setVi(m, 6, 0x20); m.setQuad(0x200, 9, 8, 7, 6); },
     [](Machine& m) { m.u.vf[5] = {.u = {9, 8, 7, 6}}; setVi(m, 6, 0x21); }},
    {"LQI with ft = 0 still increments", vuLQI, lox(0, 0x0d, XYZW, 0, 6), false,
     [](Machine& m) { setVi(m, 6, 0xffff); }, [](Machine& m) { setVi(m, 6, 0x0000); }},
    {"LQI never changes VI00", vuLQI, lox(0, 0x0d, 8, 5, 16), false, kNothing,
     [](Machine& m) { m.u.vf[5].u[0] = m.word(0); }},
    {"LQD decrements first", vuLQD, lox(2, 0x0d, 8, 5, 6), false, [](Machine& m) { setVi(m, 6, 0); },
     [](Machine& m) { setVi(m, 6, 0xffff); m.u.vf[5].u[0] = m.word(0x3ff0); }},
    {"LQD with ft = 0 still decrements", vuLQD, lox(2, 0x0d, 8, 0, 6), false, [](Machine& m) { setVi(m, 6, 5); },
     [](Machine& m) { setVi(m, 6, 4); }},
    {"SQI stores, then increments", vuSQI, lox(1, 0x0d, 4, 7, 6), false, [](Machine& m) { setVi(m, 7, 0x30); },
     [](Machine& m) { m.setWord(0x304, vf(6, 1)); setVi(m, 7, 0x31); }},
    {"SQD decrements first", vuSQD, lox(3, 0x0d, 2, 7, 6), false, [](Machine& m) { setVi(m, 7, 0x30); },
     [](Machine& m) { m.setWord(0x2f8, vf(6, 2)); setVi(m, 7, 0x2f); }},
    {"SQD never changes VI00", vuSQD, lox(3, 0x0d, 2, 0, 6), false, kNothing,
     [](Machine& m) { m.setWord(0x008, vf(6, 2)); }},

    // Flags read the visible registers.
    {"FSAND with imm12 bit 11", vuFSAND, lo(0x16, 1, 5, 0, 0x043), false,
     [](Machine& m) { m.u.vi[kVuRegStatus].u = 0xf0000fc3; }, [](Machine& m) { setVi(m, 5, 0x843); }},
    {"FSEQ equal", vuFSEQ, lo(0x14, 0, 5, 0, 0x0c3), false, [](Machine& m) { m.u.vi[kVuRegStatus].u = 0x70c3; },
     [](Machine& m) { setVi(m, 5, 1); }},
    {"FSEQ unequal", vuFSEQ, lo(0x14, 0, 5, 0, 0x0c2), false, [](Machine& m) { m.u.vi[kVuRegStatus].u = 0x0c3; },
     [](Machine& m) { setVi(m, 5, 0); }},
    {"FSOR", vuFSOR, lo(0x17, 0, 5, 0, 0x400), false, [](Machine& m) { m.u.vi[kVuRegStatus].u = 0xf003; },
     [](Machine& m) { setVi(m, 5, 0x403); }},
    {"FSSET sets the flag word only", vuFSSET, lo(0x15, 1, 0, 0, 0x7ff), false,
     [](Machine& m) { m.u.vi[kVuRegStatus].u = 0x0a5; m.u.statusFlag = 0x123; },
     [](Machine& m) { m.u.statusFlag = 0xfe5; }},
    {"FMAND", vuFMAND, lo(0x1a, 0, 5, 6, 0), false,
     [](Machine& m) { m.u.vi[kVuRegMac].u = 0x00f1; setVi(m, 6, 0x0033); }, [](Machine& m) { setVi(m, 5, 0x31); }},
    {"FMEQ equal", vuFMEQ, lo(0x18, 0, 5, 6, 0), false,
     [](Machine& m) { m.u.vi[kVuRegMac].u = 0x8421; setVi(m, 6, 0x8421); }, [](Machine& m) { setVi(m, 5, 1); }},
    {"FMEQ unequal", vuFMEQ, lo(0x18, 0, 5, 6, 0), false,
     [](Machine& m) { m.u.vi[kVuRegMac].u = 0x8421; setVi(m, 6, 0x8420); }, [](Machine& m) { setVi(m, 5, 0); }},
    {"FMOR", vuFMOR, lo(0x1b, 0, 5, 6, 0), false,
     [](Machine& m) { m.u.vi[kVuRegMac].u = 0x00f0; setVi(m, 6, 0x0f00); }, [](Machine& m) { setVi(m, 5, 0xff0); }},
    {"FCAND hit", vuFCAND, 0x12u << 25 | 0x800001, false, [](Machine& m) { m.u.vi[kVuRegClip].u = 0x000001; },
     [](Machine& m) { setVi(m, 1, 1); }},
    {"FCAND miss", vuFCAND, 0x12u << 25 | 0x800000, false, [](Machine& m) { m.u.vi[kVuRegClip].u = 0x7fffff; },
     [](Machine& m) { setVi(m, 1, 0); }},
    {"FCEQ ignores bits above 23", vuFCEQ, 0x10u << 25 | 0xabcdef, false,
     [](Machine& m) { m.u.vi[kVuRegClip].u = 0xffabcdef; }, [](Machine& m) { setVi(m, 1, 1); }},
    {"FCOR all ones", vuFCOR, 0x13u << 25 | 0xff00ff, false, [](Machine& m) { m.u.vi[kVuRegClip].u = 0x00ff00; },
     [](Machine& m) { setVi(m, 1, 1); }},
    {"FCOR one missing", vuFCOR, 0x13u << 25 | 0xff00fe, false, [](Machine& m) { m.u.vi[kVuRegClip].u = 0x00ff00; },
     [](Machine& m) { setVi(m, 1, 0); }},
    {"FCOR bit 23 missing", vuFCOR, 0x13u << 25 | 0x7f00ff, false, [](Machine& m) { m.u.vi[kVuRegClip].u = 0x00ff00; },
     [](Machine& m) { setVi(m, 1, 0); }},
    {"FCOR ignores bits above 23", vuFCOR, 0x13u << 25 | 0xff00ff, false,
     [](Machine& m) { m.u.vi[kVuRegClip].u = 0xff00ff00; }, [](Machine& m) { setVi(m, 1, 1); }},
    {"FCSET writes both", vuFCSET, 0x11u << 25 | 0x123456, false, kNothing,
     [](Machine& m) { m.u.clipFlag = 0x123456; m.u.vi[kVuRegClip].u = 0x123456; }},
    {"FCGET", vuFCGET, lo(0x1c, 0, 5, 0, 0), false, [](Machine& m) { m.u.vi[kVuRegClip].u = 0xabcdef; },
     [](Machine& m) { setVi(m, 5, 0xdef); }},

    // Branches: TPC names the delay slot.
    {"B back", vuB, lo(0x20, 0, 0, 0, 0x7fe), false, [](Machine& m) { m.u.vi[kVuRegTpc].u = 0x100; },
     [](Machine& m) { m.u.branchCountdown = 2; m.u.branchTarget = 0xf0; }},
    {"B VU0 wraps at 4 KB", vuB, lo(0x20, 0, 0, 0, 2), true, [](Machine& m) { m.u.vi[kVuRegTpc].u = 0xff8; },
     [](Machine& m) { m.u.branchCountdown = 2; m.u.branchTarget = 0x008; }},
    {"B VU1 does not", vuB, lo(0x20, 0, 0, 0, 2), false, [](Machine& m) { m.u.vi[kVuRegTpc].u = 0xff8; },
     [](Machine& m) { m.u.branchCountdown = 2; m.u.branchTarget = 0x1008; }},
    {"BAL links (TPC + 8) / 8", vuBAL, lo(0x21, 0, 5, 0, 4), false, [](Machine& m) { m.u.vi[kVuRegTpc].u = 0x100; },
     [](Machine& m) { setVi(m, 5, 0x21); m.u.branchCountdown = 2; m.u.branchTarget = 0x120; }},
    {"BAL without a link", vuBAL, lo(0x21, 0, 0, 0, 4), false, [](Machine& m) { m.u.vi[kVuRegTpc].u = 0x100; },
     [](Machine& m) { m.u.branchCountdown = 2; m.u.branchTarget = 0x120; }},
    {"JR not reduced", vuJR, lo(0x24, 0, 0, 6, 0), false, [](Machine& m) { setVi(m, 6, 0x900); },
     [](Machine& m) { m.u.branchCountdown = 2; m.u.branchTarget = 0x4800; }},
    {"JALR is = it reads the target first", vuJALR, lo(0x25, 0, 5, 5, 0), false,
     [](Machine& m) { m.u.vi[kVuRegTpc].u = 0x100; setVi(m, 5, 0x30); },
     [](Machine& m) { setVi(m, 5, 0x21); m.u.branchCountdown = 2; m.u.branchTarget = 0x180; }},
    {"IBEQ taken", vuIBEQ, lo(0x28, 0, 5, 6, 1), false,
     [](Machine& m) { m.u.vi[kVuRegTpc].u = 0x100; setVi(m, 5, 7); setVi(m, 6, 7); },
     [](Machine& m) { m.u.branchCountdown = 2; m.u.branchTarget = 0x108; }},
    {"IBEQ not taken", vuIBEQ, lo(0x28, 0, 5, 6, 1), false, kNothing, kNothing},
    {"IBNE taken", vuIBNE, lo(0x29, 0, 5, 6, 1), false, [](Machine& m) { m.u.vi[kVuRegTpc].u = 0x100; },
     [](Machine& m) { m.u.branchCountdown = 2; m.u.branchTarget = 0x108; }},
    {"IBNE not taken", vuIBNE, lo(0x29, 0, 5, 6, 1), false, [](Machine& m) { setVi(m, 5, 7); setVi(m, 6, 7); },
     kNothing},
    {"IBLTZ taken on the low half", vuIBLTZ, lo(0x2c, 0, 0, 6, 1), false,
     [](Machine& m) { m.u.vi[kVuRegTpc].u = 0x100; m.u.vi[6].u = 0x0001ffff; },
     [](Machine& m) { m.u.branchCountdown = 2; m.u.branchTarget = 0x108; }},
    {"IBLTZ not taken at 0", vuIBLTZ, lo(0x2c, 0, 0, 6, 1), false, [](Machine& m) { setVi(m, 6, 0); }, kNothing},
    {"IBGTZ taken", vuIBGTZ, lo(0x2d, 0, 0, 6, 1), false,
     [](Machine& m) { m.u.vi[kVuRegTpc].u = 0x100; setVi(m, 6, 1); },
     [](Machine& m) { m.u.branchCountdown = 2; m.u.branchTarget = 0x108; }},
    {"IBGTZ not taken at 0", vuIBGTZ, lo(0x2d, 0, 0, 6, 1), false, [](Machine& m) { setVi(m, 6, 0); }, kNothing},
    {"IBLEZ taken at 0", vuIBLEZ, lo(0x2e, 0, 0, 6, 1), false,
     [](Machine& m) { m.u.vi[kVuRegTpc].u = 0x100; setVi(m, 6, 0); },
     [](Machine& m) { m.u.branchCountdown = 2; m.u.branchTarget = 0x108; }},
    {"IBLEZ not taken", vuIBLEZ, lo(0x2e, 0, 0, 6, 1), false, [](Machine& m) { setVi(m, 6, 1); }, kNothing},
    {"IBEZ taken at 0", vuIBEZ, lo(0x2f, 0, 0, 6, 1), false,
     [](Machine& m) { m.u.vi[kVuRegTpc].u = 0x100; setVi(m, 6, 0); },
     [](Machine& m) { m.u.branchCountdown = 2; m.u.branchTarget = 0x108; }},
    {"IBEZ not taken", vuIBEZ, lo(0x2f, 0, 0, 6, 1), false, [](Machine& m) { setVi(m, 6, 0xffff); }, kNothing},

    // R.
    {"RINIT", vuRINIT, lox(2, 0x10, comps(1, 0), 0, 6), false, [](Machine& m) { m.u.vf[6].u[1] = 0xffffffff; },
     [](Machine& m) { m.u.vi[kVuRegR].u = 0x3fffffff; }},
    {"RXOR", vuRXOR, lox(3, 0x10, comps(0, 0), 0, 6), false,
     [](Machine& m) { m.u.vi[kVuRegR].u = 0x3f800001; m.u.vf[6].u[0] = 0xc0000003; },
     [](Machine& m) { m.u.vi[kVuRegR].u = 0x3f800002; }},
    {"RNEXT from 0x3f800001", vuRNEXT, lox(0, 0x10, 0xa, 5, 0), false,
     [](Machine& m) { m.u.vi[kVuRegR].u = 0x3f800001; },
     [](Machine& m) { m.u.vi[kVuRegR].u = 0x3f800002; m.u.vf[5].u[0] = 0x3f800002; m.u.vf[5].u[2] = 0x3f800002; }},
    {"RNEXT bits 22 and 4 cancel", vuRNEXT, lox(0, 0x10, 1, 5, 0), false,
     [](Machine& m) { m.u.vi[kVuRegR].u = 0x3fc00010; },
     [](Machine& m) { m.u.vi[kVuRegR].u = 0x3f800020; m.u.vf[5].u[3] = 0x3f800020; }},
    {"RNEXT bit 22 feeds bit 0", vuRNEXT, lox(0, 0x10, 1, 5, 0), false,
     [](Machine& m) { m.u.vi[kVuRegR].u = 0x3fc00000; },
     [](Machine& m) { m.u.vi[kVuRegR].u = 0x3f800001; m.u.vf[5].u[3] = 0x3f800001; }},
    {"RNEXT with ft = 0 keeps R", vuRNEXT, lox(0, 0x10, XYZW, 0, 0), false,
     [](Machine& m) { m.u.vi[kVuRegR].u = 0x3f800001; }, kNothing},
    {"RGET", vuRGET, lox(1, 0x10, 4, 5, 0), false, [](Machine& m) { m.u.vi[kVuRegR].u = 0x3f812345; },
     [](Machine& m) { m.u.vf[5].u[1] = 0x3f812345; }},
    {"RGET to VF00", vuRGET, lox(1, 0x10, XYZW, 0, 0), false, kNothing, kNothing},

    // The waits only wait, in the pipeline model.
    {"WAITQ", vuWAITQ, lox(3, 0x0e, 0, 0, 0), false, kNothing, kNothing},
    {"WAITP", vuWAITP, lox(3, 0x1e, 0, 0, 0), false, kNothing, kNothing},
};

using LowerTable = ThreadMxcsr;

// Runs each hand-written row on one copy of a prepared machine, applies the row's expected changes
// to another copy and compares the two.
TEST_P(LowerTable, EveryRowChangesWhatItShould)
{
    std::set<Routine> seen;
    for (const Row& row : kRows) {
        // Keyed by routine, so the several rows of one instruction count once. A newly tested
        // routine raises the count checked at the end, which has to be raised with it.
        seen.insert(row.run);
        Machine before;
        fill(before, row.vu0);
        row.setup(before);
        before.u.instrWord = row.word;
        // Copied after setup and before the run, so want sees the starting state: the LQD row
        // reads m.word(0x3ff0) to learn what the load should have fetched.
        Machine want = before;
        row.want(want);
        Machine got = before;
        runScoped(row.run, got.u);
        expectSame(got, want, row.what);
    }
    // With the 16 generated routines and XGKICK: all 69.
    EXPECT_EQ(seen.size(), 52u);
}

KOVRA_THREAD_MXCSR_SUITE(LowerTable);

// --- XGKICK ----------------------------------------------------------------------------

// VU1 with clean registers and pipelines in the machine's memory block, a GIF packet at
// 0x3FD0 of its data memory (a tag with NLOOP 1, EOP, PACKED, one A+D register, then the
// A+D quadword), VI02 = 0x77FD naming it (x 16, what lies above 16 KB falls off) and one
// FMAC entry still in flight.
class LowerXgkick : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before the first use of vu1State's memory. A failure here is fatal, and
        // GoogleTest then skips the test body.
        ASSERT_TRUE(sysAllocMemory());
        VuUnitState& vu1 = *vu1State;
        // Reset keeps the pipeline entries: start them clean, the memories where they are.
        vuClearState(vu1);
        vu1.maxMicroAddr = 0x3ffc;
        // The 48 bytes end exactly at 0x4000, the top of VU1's data memory, so a recorder may copy
        // them without running over the end.
        std::memcpy(vu1.dataMem + 0x3fd0, kPacket, sizeof kPacket);
        // 0x77fd x 16 is 0x77fd0, and its low 14 bits are 0x3fd0, where the packet lies.
        vu1.vi[2].u = 0x77fd;
        vu1.cycle = 40;
        // Set before the entry is added, and different from the visible MAC register, so that
        // finding 0x80 there later shows the entry was retired.
        vu1.macFlag = 0x80;
        // Added at cycle 40, so the entry is still pending when a test issues the kick.
        vuFmacAdd(vu1, 1, 8);
        // The last argument is the is field: VI02 holds the packet address.
        vu1.instrWord = lox(0, 0x1b, 0, 0, 2);
    }
    // The pointer is global. Clearing it here, even after a test that stopped early, keeps later
    // code from calling this test's recorder or a function in a library already closed.
    void TearDown() override { GSgifTransfer1 = nullptr; }

    // The flush made every pending result visible and advanced the counter: due at 43,
    // then the pass that finds nothing.
    static void expectFlushed()
    {
        // Slot 0, because SetUp starts with empty pipelines and adds a single entry.
        EXPECT_FALSE(vu1State->fmac[0].busy);
        EXPECT_EQ(vu1State->vi[kVuRegMac].u, 0x80u);
        EXPECT_EQ(vu1State->cycle, 45u);
    }

    // Three quadwords: the tag, the A+D data 0x12345678 with register address 0x4c, and a filler.
    // EOP with NLOOP 1 ends the packet after the second, so a reader that goes on meets
    // 0xdeadbeef.
    static constexpr uint32_t kPacket[12] = {0x00008001, 0x10000000, 0x0000000e, 0x00000000,
                                             0x12345678, 0x00000000, 0x0000004c, 0x00000000,
                                             0xdeadbeef, 0xdeadbeef, 0xdeadbeef, 0xdeadbeef};
};

// Sends the kick through a real plugin library, loaded at run time, and reads back the text it
// wrote. This covers the exported symbol and the calling convention, which an in-process recorder
// cannot.
TEST_F(LowerXgkick, TheRecordingGsPluginReceivesThePacket)
{
    std::string lib = std::string(KOVRA_PLUGINS_DIR) + "/gsRecord" +
#ifdef _WIN32
                      ".dll";
#else
                      ".so";
#endif
    void* handle = winDllOpen(lib.c_str());
    ASSERT_NE(handle, nullptr) << winDllError();
    auto record = std::filesystem::temp_directory_path() /
                  ("kovra_vu_gs_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".txt");
    // Removes a file left by an earlier run, whose lines could otherwise be taken for this one's.
    std::filesystem::remove(record);
    // The plugin learns its output path from the environment, so this has to be set before the
    // transfer.
    setEnv("KOVRA_GS_RECORD", record.string());
    GSgifTransfer1 = reinterpret_cast<GSgifTransfer1Fn>(winDllSymbol(handle, "GSgifTransfer1"));
    ASSERT_NE(GSgifTransfer1, nullptr);
    vuXGKICK(*vu1State);
    // Cleared before the library is closed, because the pointer leads into its code.
    GSgifTransfer1 = nullptr;
    setEnv("KOVRA_GS_RECORD", "");
    winDllClose(handle);

    std::ifstream in(record);
    std::string line;
    std::getline(in, line);
    // The plugin walked our tag at our address: one loop, PACKED, one register, EOP.
    EXPECT_EQ(line, "path1 addr=3fd0 tag(1,0,1,1)");
    // A second line would mean a second transfer, or a walk past the EOP tag.
    EXPECT_FALSE(std::getline(in, line)) << line;
    // Windows does not let an open file be deleted, so the stream is closed first.
    in.close();
    std::filesystem::remove(record);
    expectFlushed();
}

// What the in-process recorder saw. GSgifTransfer1 is a plain function pointer and can carry no
// captured state, so the record is a global that the test resets.
struct Path1Record {
    int calls = 0;
    uint32_t* mem = nullptr;
    uint32_t address = 0;
    uint32_t macAtKick = 0;
    std::array<uint8_t, 48> bytes{};
};
Path1Record path1;

// Needs the plugin calling convention to be assignable to GSgifTransfer1.
void PS2E_CALL recordGifTransfer1(uint32_t* mem, uint32_t address)
{
    ++path1.calls;
    path1.mem = mem;
    path1.address = address;
    // Read during the call, because afterwards the register would show 0x80 whether the flush came
    // before or after the transfer.
    path1.macAtKick = vu1State->vi[kVuRegMac].u;
    // address counts bytes although mem points to words, so the cast comes first; mem + 0x3fd0
    // would lie 0xff40 bytes in, far outside the 16 KB.
    std::memcpy(path1.bytes.data(), reinterpret_cast<uint8_t*>(mem) + address, path1.bytes.size());
}

// Checks the arguments of the transfer and its place in the order: the callback must already see
// the MAC value that the flush published.
TEST_F(LowerXgkick, HandsVu1MemoryAndTheStartAfterTheFlush)
{
    // Drops what an earlier test recorded, so that the call count starts at zero.
    path1 = {};
    GSgifTransfer1 = recordGifTransfer1;
    vuXGKICK(*vu1State);
    EXPECT_EQ(path1.calls, 1);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(path1.mem), vu1State->dataMem);
    EXPECT_EQ(path1.address, 0x3fd0u);
    EXPECT_EQ(std::memcmp(path1.bytes.data(), kPacket, sizeof kPacket), 0);
    EXPECT_EQ(path1.macAtKick, 0x80u); // the flush came first
    expectFlushed();
}

// A null GSgifTransfer1 stands for no GS library loaded: the kick must not call through it, yet
// the pending entry still has to be retired and the cycles counted.
TEST_F(LowerXgkick, WithoutAGsLibraryOnlyTheFlushHappens)
{
    GSgifTransfer1 = nullptr;
    // A full copy of VU1's data memory, to show that a kick with no receiver leaves it untouched.
    std::array<uint8_t, 0x4000> memBefore;
    std::memcpy(memBefore.data(), vu1State->dataMem, memBefore.size());
    vuXGKICK(*vu1State);
    expectFlushed();
    EXPECT_EQ(std::memcmp(memBefore.data(), vu1State->dataMem, memBefore.size()), 0);
}

} // namespace
