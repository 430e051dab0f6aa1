// The MMI translators against the interpreter: every entry under every operand aliasing
// (rd = rs, rd = rt, rs = rt, zero operands) in several register-cache situations, with the
// SSSE3 and SSE4.1 forms on and off; seeded random streams; the corner values; the QFSRV
// jump table; and the HI/LO and sign-extension rules of the word multiplies and PMFHL.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/ee_machine.h"
#include "foundation/cpudetect.h"
#include "foundation/hostmem.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_hooks.h"
#include "recompiler/ee_rec_ops.h"
#include "recompiler/r5900_asm.h"
#include "recompiler/rec_block_map.h"
#include "recompiler/rec_machine.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "x86emit/output.h"

using namespace recdiff;
using namespace r5900;

namespace {

constexpr uint32_t kMmi0 = 8, kMmi1 = 40, kMmi2 = 9, kMmi3 = 41;

constexpr uint32_t mmi(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn)
{
    return rType(28, rs, rt, rd, sa, fn);
}
constexpr uint32_t por(uint32_t rd, uint32_t rs, uint32_t rt)
{
    return mmi(rs, rt, rd, 18, kMmi3);
}
constexpr uint32_t pmthi(uint32_t rs)
{
    return mmi(rs, 0, 0, 8, kMmi3);
}
constexpr uint32_t pmtlo(uint32_t rs)
{
    return mmi(rs, 0, 0, 9, kMmi3);
}
constexpr uint32_t mtsa(uint32_t rs)
{
    return special(rs, 0, 0, 0, 41);
}
constexpr uint32_t mtsab(uint32_t rs, uint32_t imm)
{
    return iType(1, rs, 24, imm);
}
constexpr uint32_t mtsah(uint32_t rs, uint32_t imm)
{
    return iType(1, rs, 25, imm);
}
constexpr uint32_t qfsrv(uint32_t rd, uint32_t rs, uint32_t rt)
{
    return mmi(rs, rt, rd, 27, kMmi1);
}

// An instruction of the MMI tables: the function field and the sub-operation in sa, or -1
// for the shifts by an immediate, whose sa is the count.
struct Entry {
    const char* name;
    uint32_t fn;
    int sub;
};

const Entry kEntries[] = {
    { "PADDW", kMmi0, 0 },
    { "PSUBW", kMmi0, 1 },
    { "PCGTW", kMmi0, 2 },
    { "PMAXW", kMmi0, 3 },
    { "PADDH", kMmi0, 4 },
    { "PSUBH", kMmi0, 5 },
    { "PCGTH", kMmi0, 6 },
    { "PMAXH", kMmi0, 7 },
    { "PADDB", kMmi0, 8 },
    { "PSUBB", kMmi0, 9 },
    { "PCGTB", kMmi0, 10 },
    { "PADDSW", kMmi0, 16 },
    { "PSUBSW", kMmi0, 17 },
    { "PEXTLW", kMmi0, 18 },
    { "PPACW", kMmi0, 19 },
    { "PADDSH", kMmi0, 20 },
    { "PSUBSH", kMmi0, 21 },
    { "PEXTLH", kMmi0, 22 },
    { "PPACH", kMmi0, 23 },
    { "PADDSB", kMmi0, 24 },
    { "PSUBSB", kMmi0, 25 },
    { "PEXTLB", kMmi0, 26 },
    { "PPACB", kMmi0, 27 },
    { "PEXT5", kMmi0, 30 },
    { "PPAC5", kMmi0, 31 },
    { "PABSW", kMmi1, 1 },
    { "PCEQW", kMmi1, 2 },
    { "PMINW", kMmi1, 3 },
    { "PADSBH", kMmi1, 4 },
    { "PABSH", kMmi1, 5 },
    { "PCEQH", kMmi1, 6 },
    { "PMINH", kMmi1, 7 },
    { "PCEQB", kMmi1, 10 },
    { "PADDUW", kMmi1, 16 },
    { "PSUBUW", kMmi1, 17 },
    { "PEXTUW", kMmi1, 18 },
    { "PADDUH", kMmi1, 20 },
    { "PSUBUH", kMmi1, 21 },
    { "PEXTUH", kMmi1, 22 },
    { "PADDUB", kMmi1, 24 },
    { "PSUBUB", kMmi1, 25 },
    { "PEXTUB", kMmi1, 26 },
    { "QFSRV", kMmi1, 27 },
    { "PMADDW", kMmi2, 0 },
    { "PSLLVW", kMmi2, 2 },
    { "PSRLVW", kMmi2, 3 },
    { "PMSUBW", kMmi2, 4 },
    { "PMFHI", kMmi2, 8 },
    { "PMFLO", kMmi2, 9 },
    { "PINTH", kMmi2, 10 },
    { "PMULTW", kMmi2, 12 },
    { "PDIVW", kMmi2, 13 },
    { "PCPYLD", kMmi2, 14 },
    { "PMADDH", kMmi2, 16 },
    { "PHMADH", kMmi2, 17 },
    { "PAND", kMmi2, 18 },
    { "PXOR", kMmi2, 19 },
    { "PMSUBH", kMmi2, 20 },
    { "PHMSBH", kMmi2, 21 },
    { "PEXEH", kMmi2, 26 },
    { "PREVH", kMmi2, 27 },
    { "PMULTH", kMmi2, 28 },
    { "PDIVBW", kMmi2, 29 },
    { "PEXEW", kMmi2, 30 },
    { "PROT3W", kMmi2, 31 },
    { "PMADDUW", kMmi3, 0 },
    { "PSRAVW", kMmi3, 3 },
    { "PMTHI", kMmi3, 8 },
    { "PMTLO", kMmi3, 9 },
    { "PINTEH", kMmi3, 10 },
    { "PMULTUW", kMmi3, 12 },
    { "PDIVUW", kMmi3, 13 },
    { "PCPYUD", kMmi3, 14 },
    { "POR", kMmi3, 18 },
    { "PNOR", kMmi3, 19 },
    { "PEXCH", kMmi3, 26 },
    { "PCPYH", kMmi3, 27 },
    { "PEXCW", kMmi3, 30 },
    { "PLZCW", 4, 0 },
    { "PMFHL.LW", 48, 0 },
    { "PMFHL.UW", 48, 1 },
    { "PMFHL.SLW", 48, 2 },
    { "PMFHL.LH", 48, 3 },
    { "PMFHL.SH", 48, 4 },
    { "PMFHL sa 5", 48, 5 },
    { "PMFHL sa 31", 48, 31 },
    { "PMTHL.LW", 49, 0 },
    { "PMTHL sa 1", 49, 1 },
    { "PSLLH", 52, -1 },
    { "PSRLH", 54, -1 },
    { "PSRAH", 55, -1 },
    { "PSLLW", 60, -1 },
    { "PSRLW", 62, -1 },
    { "PSRAW", 63, -1 },
};

uint32_t wordOf(const Entry& e, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t count)
{
    return mmi(rs, rt, rd, e.sub < 0 ? count : uint32_t(e.sub), e.fn);
}

// The host's SSSE3 and SSE4.1 flags as the compiler sees them (never raised above the host).
class HostSimdScope {
public:
    HostSimdScope(bool ssse3, bool sse41)
        : ssse3_(detectedHost().hasSsse3)
        , sse41_(hostCpu.hasSse41)
    {
        hostCpu.hasSsse3 = ssse3 ? ssse3_ : 0;
        hostCpu.hasSse41 = sse41 ? sse41_ : 0;
    }
    ~HostSimdScope()
    {
        hostCpu.hasSsse3 = ssse3_;
        hostCpu.hasSse41 = sse41_;
    }

private:
    // The machine's first set-up detects the host; a scope taken before it would keep zeros.
    static const HostCpuInfo& detectedHost()
    {
        static const bool once = (machineSetup(), true);
        (void)once;
        return hostCpu;
    }
    uint32_t ssse3_, sse41_;
};

// Words with the lane corners: halfwords 0, 0xFFFF, 0x8000, 0x7FFF and 1 mixed with random bits.
uint32_t pickWord(std::mt19937& rng)
{
    static const uint16_t corner[] = { 0, 0xffff, 0x8000, 0x7fff, 1 };
    auto half = [&]() { return rng() % 2 == 0 ? corner[rng() % 5] : uint16_t(rng()); };
    switch (rng() % 6) {
    case 0:
        return 0;
    case 1:
        return 0xffffffff;
    case 2:
        return rng() % 2 == 0 ? 0x80000000 : 0x7fffffff;
    default:
        return uint32_t(half()) | uint32_t(half()) << 16;
    }
}

StartState randomStart(std::mt19937& rng)
{
    StartState s;
    for (int r = 1; r < 32; ++r)
        for (int w = 0; w < 4; ++w)
            s.gpr[r].UL[w] = pickWord(rng);
    for (int w = 0; w < 4; ++w) {
        s.hi.UL[w] = pickWord(rng);
        s.lo.UL[w] = pickWord(rng);
    }
    s.sa = rng() % 16;
    return s;
}

void setCode(StartState& s, std::vector<uint32_t> words)
{
    s.code = std::move(words);
    s.stopPc = kCodeBase + 4u * uint32_t(s.code.size());
    s.code.push_back(kStopLoop);
    s.code.push_back(NOP);
}

std::string compareRuns(const StartState& s)
{
    const RunResult a = runInterpreted(s);
    const RunResult b = runRecompiled(s);
    if (!a.finished)
        return "the interpreted run did not reach the end";
    return firstDifference(a, b);
}

// The operand patterns every entry meets: rs, rt, rd.
struct Alias {
    uint32_t rs, rt, rd;
};
const Alias kAliases[] = { { 1, 2, 3 }, { 1, 2, 1 }, { 1, 2, 2 }, { 1, 1, 3 }, { 1, 1, 1 }, { 0, 2, 3 },
    { 1, 0, 3 }, { 0, 0, 3 }, { 1, 2, 0 }, { 0, 2, 2 }, { 1, 0, 1 } };

// What surrounds the instruction.
enum Context {
    kAlone, // operands in memory, everything live at the block end
    kDying, // rs and rt written again afterwards: their registers may become rd's
    kCached, // rs, rt, HI and LO cached dirty in XMM before
    kConstant, // rs and rt compile-time constants not yet stored
    kCrowded, // seven other values held in XMM registers across the instruction
    kContexts
};

// The registers pattern j of a program uses for its 1, 2 and 3 (0 stays r0); contexts use
// r12-r20 and r30.
const uint32_t kPatternRegs[6][3]
    = { { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 }, { 10, 11, 21 }, { 22, 23, 24 }, { 25, 26, 27 } };

void appendPattern(std::vector<uint32_t>& p, const Entry& e, Alias a, int j, Context c, uint32_t count)
{
    auto map = [j](uint32_t r) { return r == 0 ? 0 : kPatternRegs[j][r - 1]; };
    a = { map(a.rs), map(a.rt), map(a.rd) };
    const uint32_t word = wordOf(e, a.rs, a.rt, a.rd, count);
    switch (c) {
    case kAlone:
        p.push_back(word);
        break;
    case kDying:
        p.push_back(word);
        if (a.rd != 0)
            p.push_back(por(14 + uint32_t(j), a.rd, 0));
        for (uint32_t r : { a.rs, a.rt })
            if (r != 0)
                p.push_back(lui(r, 0x1234 + r));
        break;
    case kCached:
        for (uint32_t r : { a.rs, a.rt })
            if (r != 0)
                p.push_back(por(r, r, r));
        p.push_back(pmthi(12));
        p.push_back(pmtlo(13));
        p.push_back(word);
        p.push_back(por(30, a.rd, a.rs));
        break;
    case kConstant:
        for (uint32_t r : { a.rs, a.rt })
            if (r != 0) {
                p.push_back(lui(r, 0x8001 * r));
                p.push_back(ori(r, r, 0x7ff0 + r));
            }
        p.push_back(word);
        break;
    default:
        for (uint32_t r = 14; r <= 20; ++r)
            p.push_back(por(r, r, r));
        p.push_back(word);
        for (uint32_t r = 14; r < 20; r += 2)
            p.push_back(por(r, r, r + 1));
        break;
    }
}

// A stream of random MMI entries on a pool of five registers with the aliasings forced often,
// SA moves and constants between them.
StartState randomStream(uint32_t seed, int length)
{
    std::mt19937 rng(seed);
    StartState s = randomStart(rng);
    std::vector<uint32_t> p;
    auto reg = [&]() { return rng() % 6 == 0 ? 0u : 1 + rng() % 5; };
    while (int(p.size()) < length) {
        const uint32_t k = rng() % 16;
        if (k == 0) {
            const uint32_t r = 1 + rng() % 5;
            p.push_back(lui(r, rng()));
            p.push_back(ori(r, r, rng()));
        } else if (k == 1) {
            const uint32_t r = reg(), which = rng() % 3;
            p.push_back(which == 0 ? mtsa(r) : which == 1 ? mtsab(r, rng()) : mtsah(r, rng()));
        } else {
            const Entry& e = kEntries[rng() % std::size(kEntries)];
            uint32_t rs = reg(), rt = reg(), rd = reg();
            switch (rng() % 4) {
            case 0:
                rd = rs;
                break;
            case 1:
                rd = rt;
                break;
            case 2:
                rt = rs;
                break;
            default:
                break;
            }
            p.push_back(wordOf(e, rs, rt, rd, rng() % 32));
        }
    }
    setCode(s, p);
    return s;
}

} // namespace

TEST(RecMmi, EveryEntryMatchesUnderEveryAliasing)
{
    std::mt19937 rng(51);
    int n = 0, failures = 0;
    for (const Entry& e : kEntries)
        for (int c = 0; c < kContexts; ++c, ++n)
            for (size_t first = 0; first < std::size(kAliases) && failures < 20; first += 6) {
                // Each entry meets all four SSE levels across its contexts.
                HostSimdScope simd((n & 1) != 0, (n & 2) != 0);
                StartState s = randomStart(rng);
                std::vector<uint32_t> p;
                for (size_t k = first; k < std::min(first + 6, std::size(kAliases)); ++k)
                    appendPattern(p, e, kAliases[k], int(k - first), Context(c), rng() % 32);
                setCode(s, p);
                const std::string diff = compareRuns(s);
                if (!diff.empty()) {
                    ++failures;
                    ADD_FAILURE() << e.name << " aliasings from " << first << " context " << c << " ssse3 "
                                  << (n & 1) << " sse41 " << ((n >> 1) & 1) << ": " << diff;
                }
            }
}

TEST(RecMmi, RandomStreamsMatch)
{
    int failures = 0;
    for (uint32_t seed = 51000; seed < 51160; ++seed) {
        if (failures >= 3)
            break;
        HostSimdScope simd((seed & 1) != 0, (seed & 2) != 0);
        const std::string diff = compareRuns(randomStream(seed, 40));
        if (!diff.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ": " << diff;
        }
    }
}

namespace {

// One instruction on given operands, run both ways under each SSE level; the recompiled
// result is returned (after the differential check).
struct Operands {
    Gpr128 rs {}, rt {}, hi {}, lo {};
    uint32_t sa = 0;
};

RunResult runOne(uint32_t word, const Operands& o, std::vector<uint32_t> before = {})
{
    RunResult last;
    for (int level = 0; level < 4; ++level) {
        HostSimdScope simd((level & 1) != 0, (level & 2) != 0);
        StartState s;
        s.gpr[1] = o.rs;
        s.gpr[2] = o.rt;
        s.gpr[3].UD[0] = 0x3333333333333333ull;
        s.gpr[3].UD[1] = 0x4444444444444444ull;
        s.hi = o.hi;
        s.lo = o.lo;
        s.sa = o.sa;
        before.push_back(word);
        setCode(s, before);
        before.pop_back();
        const RunResult a = runInterpreted(s);
        last = runRecompiled(s);
        EXPECT_EQ(firstDifference(a, last), "") << "ssse3 " << (level & 1) << " sse41 " << (level >> 1);
    }
    return last;
}

Gpr128 words(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    Gpr128 g;
    g.UL[0] = w0;
    g.UL[1] = w1;
    g.UL[2] = w2;
    g.UL[3] = w3;
    return g;
}

Gpr128 same(uint32_t w)
{
    return words(w, w, w, w);
}

} // namespace

TEST(RecMmi, SaturatingWordCorners)
{
    struct Case {
        const char* name;
        int sub;
        uint32_t a, b, expected;
    };
    const Case cases[] = {
        { "PADDSW max + 1", 16, 0x7fffffff, 1, 0x7fffffff },
        { "PADDSW min + -1", 16, 0x80000000, 0xffffffff, 0x80000000 },
        { "PSUBSW min - 1", 17, 0x80000000, 1, 0x80000000 },
        { "PSUBSW max - -1", 17, 0x7fffffff, 0xffffffff, 0x7fffffff },
        { "PADDUW max + 1", -16, 0xffffffff, 1, 0xffffffff },
        { "PSUBUW 1 - 2", -17, 1, 2, 0 },
        { "PSUBUW 5 - 5", -17, 5, 5, 0 },
        { "PSUBUW 7 - 5", -17, 7, 5, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Operands o;
        o.rs = words(c.a, 3, c.a, 0x40000000);
        o.rt = words(c.b, 4, c.b, 0x40000000);
        const uint32_t fn = c.sub < 0 ? kMmi1 : kMmi0;
        const RunResult r = runOne(mmi(1, 2, 3, uint32_t(c.sub < 0 ? -c.sub : c.sub), fn), o);
        EXPECT_EQ(r.gpr[3].UL[0], c.expected);
        EXPECT_EQ(r.gpr[3].UL[2], c.expected);
    }
}

TEST(RecMmi, AbsoluteValuesOfTheMostNegative)
{
    Operands o;
    o.rt = words(0x80000000, 0x7fffffff, 0xffffffff, 0);
    RunResult r = runOne(mmi(0, 2, 3, 1, kMmi1), o); // PABSW
    EXPECT_EQ(r.gpr[3].UL[0], 0x7fffffffu);
    EXPECT_EQ(r.gpr[3].UL[2], 1u);
    o.rt = words(0x80000001, 0xffff8000, 0, 0);
    r = runOne(mmi(0, 2, 3, 5, kMmi1), o); // PABSH
    EXPECT_EQ(r.gpr[3].UL[0], 0x7fff0001u);
    EXPECT_EQ(r.gpr[3].UL[1], 0x00017fffu);
}

TEST(RecMmi, ColourPackAndExtendRoundTrip)
{
    Operands o;
    o.rt = same(0x0000ffff);
    RunResult r = runOne(mmi(0, 2, 3, 30, kMmi0), o); // PEXT5
    EXPECT_EQ(r.gpr[3].UL[0], 0x80f8f8f8u);
    o.rt = same(0x80f8f8f8);
    r = runOne(mmi(0, 2, 3, 31, kMmi0), o); // PPAC5
    EXPECT_EQ(r.gpr[3].UL[3], 0x0000ffffu);
}

TEST(RecMmi, LeadingSignCounts)
{
    const uint32_t plzcw = mmi(1, 0, 3, 0, 4);
    Operands o;
    o.rs = words(0, 0xffffffff, 9, 9);
    RunResult r = runOne(plzcw, o);
    EXPECT_EQ(r.gpr[3].UL[0], 31u);
    EXPECT_EQ(r.gpr[3].UL[1], 31u);
    EXPECT_EQ(r.gpr[3].UD[1], 0x4444444444444444ull) << "rd's upper 64 bits stay";
    o.rs = words(1, 0x40000000, 0, 0);
    r = runOne(plzcw, o);
    EXPECT_EQ(r.gpr[3].UL[0], 30u);
    EXPECT_EQ(r.gpr[3].UL[1], 0u);
    // A constant rs: rd becomes a constant with the counts, read back by a later OR.
    r = runOne(plzcw, o, { lui(1, 0xfff0), ori(1, 1, 0x0001) });
    EXPECT_EQ(r.gpr[3].UL[0], 11u);
    EXPECT_EQ(r.gpr[3].UL[1], 31u);
    // rs cached in XMM and MMX, rd = rs, and only the low word of rd live afterwards.
    o.rs = words(0x00ffffff, 0xff000000, 5, 6);
    runOne(plzcw, o, { por(1, 1, 1) });
    runOne(mmi(1, 0, 1, 0, 4), o, { por(1, 1, 1) });
    runOne(mmi(1, 0, 1, 0, 4), o, { daddu(1, 1, 0), daddu(5, 1, 1) });
}

TEST(RecMmi, PackBytesOfRtAloneWithAndWithoutAFreeXmmRegister)
{
    Operands o;
    o.rt = words(0x44332211, 0x88776655, 0xccbbaa99, 0x00ffeedd);
    const uint32_t ppacb = mmi(0, 2, 3, 27, kMmi0);
    RunResult r = runOne(ppacb, o);
    EXPECT_EQ(r.gpr[3].UL[0], 0x77553311u);
    EXPECT_EQ(r.gpr[3].UL[1], 0xffddbb99u);
    EXPECT_EQ(r.gpr[3].UD[1], 0u);
    // Seven values held in XMM registers and live: with rt and rd no register is left.
    std::vector<uint32_t> crowd;
    for (uint32_t k = 14; k <= 20; ++k)
        crowd.push_back(por(k, k, k));
    std::vector<uint32_t> code = crowd;
    code.push_back(ppacb);
    for (uint32_t k = 14; k <= 20; ++k)
        code.push_back(por(k, k, k));
    StartState s;
    s.gpr[2] = o.rt;
    for (uint32_t k = 14; k <= 20; ++k)
        s.gpr[k] = same(k * 0x01010101u);
    setCode(s, code);
    EXPECT_EQ(compareRuns(s), "");
}

TEST(RecMmi, VariableWordShiftsSignExtend)
{
    Operands o;
    o.rs = words(31, 0, 63, 0);
    o.rt = words(0x80000000, 5, 0x7fffffff, 6);
    RunResult r = runOne(mmi(1, 2, 3, 3, kMmi3), o); // PSRAVW
    EXPECT_EQ(r.gpr[3].SD[0], -1);
    EXPECT_EQ(r.gpr[3].SD[1], 0);
    r = runOne(mmi(1, 0, 3, 3, kMmi3), o); // rt 0
    EXPECT_EQ(r.gpr[3].UD[0], 0u);
    EXPECT_EQ(r.gpr[3].UD[1], 0u);
    o.rs = words(1, 0, 1, 0);
    r = runOne(mmi(1, 2, 3, 2, kMmi2), o); // PSLLVW: 0x7FFFFFFF << 1 is negative
    EXPECT_EQ(r.gpr[3].SD[0], 0);
    EXPECT_EQ(r.gpr[3].SD[1], int64_t(int32_t(0xfffffffe)));
}

TEST(RecMmi, WordMultiplyResultsInRdLoAndHi)
{
    Operands o;
    o.rs = words(0xffffffff, 0, 0xffffffff, 0);
    o.rt = words(1, 0, 0xffffffff, 0);
    RunResult r = runOne(mmi(1, 2, 3, 12, kMmi2), o); // PMULTW
    EXPECT_EQ(r.gpr[3].SD[0], -1);
    EXPECT_EQ(r.lo.SD[0], -1);
    EXPECT_EQ(r.hi.SD[0], -1);
    EXPECT_EQ(r.gpr[3].SD[1], 1);
    r = runOne(mmi(1, 2, 3, 12, kMmi3), o); // PMULTUW
    EXPECT_EQ(r.gpr[3].UD[1], 0xfffffffe00000001ull);
    EXPECT_EQ(r.lo.UD[1], 1u);
    EXPECT_EQ(r.hi.UD[1], 0xfffffffffffffffeull) << "the high word sign-extended";
    r = runOne(mmi(0, 2, 3, 12, kMmi2), o); // PMULTW with rs 0 clears everything
    EXPECT_EQ(r.gpr[3].UD[0] | r.gpr[3].UD[1] | r.lo.UD[0] | r.lo.UD[1] | r.hi.UD[0] | r.hi.UD[1], 0u);
    o.hi = words(1, 2, 3, 4);
    o.lo = words(5, 6, 7, 8);
    r = runOne(mmi(1, 2, 0, 0, kMmi2), o); // PMADDW with rd 0
    EXPECT_EQ(r.lo.SD[0], 4);
    EXPECT_EQ(r.hi.SD[0], 1);
}

TEST(RecMmi, HalfwordMultiplyForms)
{
    Operands o;
    o.rs = words(0x00030002, 0x80007fff, 0xffff0001, 0x12345678);
    o.rt = words(0x00050007, 0x80007fff, 0x0002ffff, 0x9abcdef0);
    o.hi = words(1, 2, 3, 4);
    o.lo = words(5, 6, 7, 8);
    for (uint32_t sub : { 28u, 16u, 20u, 17u, 21u })
        for (uint32_t rd : { 3u, 0u }) {
            SCOPED_TRACE(sub);
            runOne(mmi(1, 2, rd, sub, kMmi2), o);
        }
    // PHMSBH: LO.w1 = NOT p1 = -(3 * 5) - 1.
    const RunResult r = runOne(mmi(1, 2, 3, 21, kMmi2), o);
    EXPECT_EQ(r.lo.UL[1], ~uint32_t(15));
    EXPECT_EQ(r.lo.UL[0], 15u - 14u);
}

TEST(RecMmi, HiLoMoves)
{
    Operands o;
    o.rs = words(1, 2, 3, 4);
    o.hi = words(0x00012345, 0xfffe0000, 0x7fff, 0xffff0000);
    o.lo = words(0x00012345, 0x80000000, 0x8000, 0xffff8000);
    RunResult r = runOne(mmi(0, 0, 3, 4, 48), o); // PMFHL.SH
    EXPECT_EQ(r.gpr[3].UL[0], 0x80007fffu);
    EXPECT_EQ(r.gpr[3].UL[1], 0x80007fffu);
    r = runOne(pmthi(0), o);
    EXPECT_EQ(r.hi.UD[0] | r.hi.UD[1], 0u);
    r = runOne(pmtlo(0), o);
    EXPECT_EQ(r.lo.UD[0] | r.lo.UD[1], 0u);
    r = runOne(mmi(1, 0, 0, 0, 49), o); // PMTHL.LW keeps the odd words
    EXPECT_EQ(r.lo.UL[0], 1u);
    EXPECT_EQ(r.hi.UL[0], 2u);
    EXPECT_EQ(r.lo.UL[1], 0x80000000u);
    EXPECT_EQ(r.hi.UL[3], 0xffff0000u);
    r = runOne(mmi(1, 0, 0, 1, 49), o); // PMTHL with sa 1: nothing
    EXPECT_EQ(r.lo.UL[0], 0x00012345u);
    r = runOne(mmi(0, 0, 3, 2, 48), o, { por(4, 1, 1) }); // PMFHL.SLW between cached values
    EXPECT_EQ(r.gpr[3].SD[0], 0x7fffffff) << "HI.w0:LO.w0 saturated";
}

// An undefined PMFHL format leaves rd as it was, wherever rd's value is: in memory, or in an
// XMM register the block holds, or when a free XMM register still holds another value.
TEST(RecMmi, AnUndefinedPmfhlFormatLeavesRd)
{
    Operands o;
    o.rs = words(0x11111111, 0x22222222, 0x33333333, 0x44444444);
    o.hi = same(0x55555555);
    o.lo = same(0x66666666);
    const uint32_t bad = mmi(0, 0, 3, 5, 48);
    RunResult r = runOne(bad, o);
    EXPECT_EQ(r.gpr[3].UD[0], 0x3333333333333333ull);
    r = runOne(bad, o, { por(3, 3, 3) });
    EXPECT_EQ(r.gpr[3].UD[1], 0x4444444444444444ull);
    r = runOne(bad, o, { por(7, 1, 1), lui(7, 1) });
    EXPECT_EQ(r.gpr[3].UD[0], 0x3333333333333333ull);
    r = runOne(bad, o, { mmi(1, 1, 7, 12, kMmi3), pmthi(1), lui(7, 1) });
    EXPECT_EQ(r.gpr[3].UD[1], 0x4444444444444444ull);
}

// A word product is a full 64-bit value and the sources of the multiplies and divides are
// only read: a 32-bit move of any of them afterwards must sign-extend its low word, not copy
// the doubleword.
TEST(RecMmi, WordProductsAreNotSignExtendedWords)
{
    struct Case {
        const char* name;
        uint32_t fn, sub;
        bool product;
    };
    const Case cases[] = { { "PMULTW", kMmi2, 12, true }, { "PMADDW", kMmi2, 0, true },
        { "PMSUBW", kMmi2, 4, true }, { "PMULTUW", kMmi3, 12, true }, { "PMADDUW", kMmi3, 0, true },
        { "PDIVW", kMmi2, 13, false }, { "PDIVUW", kMmi3, 13, false } };
    Operands o;
    o.rs = words(0x10000, 7, 0x7fffffff, 0);
    o.rt = words(0x10000, 9, 0x7fffffff, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t word = mmi(1, 2, 3, c.sub, c.fn);
        // ADDU and DADDU of the product and of the sources with r0.
        RunResult r = runOne(addu(4, 3, 0), o, { word });
        if (c.product) {
            EXPECT_EQ(r.gpr[4].SD[0], 0);
        }
        runOne(daddu(5, 4, 4), o, { word, addu(4, 3, 0) });
        r = runOne(daddu(5, 4, 6), o, { word, addu(4, 1, 0), addu(6, 2, 0) });
        EXPECT_EQ(r.gpr[5].SD[0], 0x20000);
    }
}

TEST(RecMmi, FunnelShiftBySaFromEachSaMove)
{
    Operands o;
    o.rs = words(0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c);
    o.rt = words(0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c);
    std::vector<uint32_t> code;
    for (uint32_t n = 0; n < 16; ++n) {
        // SA = n through MTSA, MTSAB and (even n) MTSAH, each followed by a QFSRV.
        code.push_back(ori(4, 0, n));
        code.push_back(mtsa(4));
        code.push_back(qfsrv(5, 1, 2));
        code.push_back(por(6, 5, 6));
        code.push_back(mtsab(0, n));
        code.push_back(qfsrv(7, 2, 1));
        code.push_back(mmi(7, 6, 6, 19, kMmi2)); // PXOR
        code.push_back(mtsah(4, n >> 1));
        code.push_back(qfsrv(8, 1, 8));
        code.push_back(mmi(8, 6, 6, 0, kMmi0)); // PADDW
    }
    for (int level = 0; level < 4; ++level) {
        HostSimdScope simd((level & 1) != 0, (level & 2) != 0);
        StartState s;
        s.gpr[1] = o.rs;
        s.gpr[2] = o.rt;
        setCode(s, code);
        EXPECT_EQ(compareRuns(s), "");
    }
    // SA 1: (rt >> 8) | (rs << 120); SA 16 and 31 as seeded use only the low four bits.
    for (uint32_t sa : { 1u, 16u, 31u }) {
        o.sa = sa;
        const RunResult r = runOne(qfsrv(3, 1, 2), o);
        if (sa == 1) {
            EXPECT_EQ(r.gpr[3].UL[0], 0x14131211u);
            EXPECT_EQ(r.gpr[3].UL[3], 0x001f1e1du);
        } else {
            EXPECT_EQ(r.gpr[3].UL[0], sa == 16 ? 0x13121110u : 0x0201001fu);
        }
    }
}

// The computed jump: ADD EAX, imm32 in its 5-byte form pointing right after JMP EAX; entry 0
// a JMP to the end; entries 1-15 each PSRLDQ, PSLLDQ and a JMP to the OR, 16 bytes apart.
TEST(RecMmi, FunnelShiftTableLayout)
{
    StartState s;
    setCode(s, { qfsrv(3, 1, 2) });
    loadStart(s);
    eeActiveCpu = &eeRecProvider;
    eeRecResetState();
    eeRecCompileBlock(kCodeBase);
    const RecBlockInfo* block = recBlocksEE.blockContaining(kCodeBase);
    ASSERT_NE(block, nullptr);
    const uint8_t* code = reinterpret_cast<const uint8_t*>(uintptr_t(block->hostCode));
    const uint8_t* add = nullptr;
    for (const uint8_t* p = code; p + 7 < code + block->hostSize; ++p) {
        uint32_t imm;
        std::memcpy(&imm, p + 1, 4);
        if (p[0] == 0x05 && imm == uint32_t(uintptr_t(p)) + 7 && p[5] == 0xff && p[6] == 0xe0) {
            add = p;
            break;
        }
    }
    ASSERT_NE(add, nullptr) << "no ADD EAX, imm32 / JMP EAX pair";
    const uint8_t* table = add + 7;
    EXPECT_EQ(table[0], 0xe9);
    int32_t rel;
    std::memcpy(&rel, table + 1, 4);
    const uint8_t* done = table + 5 + rel;
    for (int i = 1; i < 16; ++i) {
        const uint8_t* e = table + 16 * i;
        SCOPED_TRACE(i);
        EXPECT_EQ(e[0], 0x66);
        EXPECT_EQ(e[1], 0x0f);
        EXPECT_EQ(e[2], 0x73);
        EXPECT_EQ((e[3] >> 3) & 7, 3) << "PSRLDQ";
        EXPECT_EQ(e[4], i);
        EXPECT_EQ((e[8] >> 3) & 7, 7) << "PSLLDQ";
        EXPECT_EQ(e[9], 16 - i);
        EXPECT_EQ(e[10], 0xe9);
        std::memcpy(&rel, e + 11, 4);
        EXPECT_EQ(e + 15 + rel, table + 16 * 16) << "to the OR after the table";
    }
    // The OR (66 0F EB) right after the table, and entry 0 lands after it.
    EXPECT_EQ(table[256], 0x66);
    EXPECT_EQ(table[258], 0xeb);
    EXPECT_EQ(done, table + 256 + 4);
}

namespace {

// A page for code compiled outside a block.
class ScratchCode {
public:
    ScratchCode()
        : page_(static_cast<uint8_t*>(hostPagesMap(nullptr, kSize)))
    {
        std::memset(page_, 0xcc, kSize);
        emitSetOutPtr(page_);
    }
    ~ScratchCode() { hostPagesUnmap(page_, kSize); }

private:
    static constexpr size_t kSize = 4096;
    uint8_t* page_;
};

EeInstInfo scratchRecords[3];

} // namespace

// PMFHL.SLW calls a routine that is no leaf: no MMX or XMM register may stay cached across
// the call, and MMX use has ended before it.
TEST(RecMmi, PmfhlSlwCallsWithNoSimdRegisterCached)
{
    testRam();
    mmxCacheReset();
    xmmCacheReset();
    x86CacheReset();
    constStateReset();
    for (EeInstInfo& r : scratchRecords) {
        instInfoClear(r);
        for (uint8_t& g : r.gpr)
            g = 0x47;
    }
    curInstInfo = &scratchRecords[1];
    recPc = 0x1000;
    recBlockEnd = 0x1008;
    recInDelaySlot = 0;
    ScratchCode page;
    xmmAllocGpr(-1, 4, kModeRead | kModeWrite);
    mmxAllocReg(-1, 5, kModeRead | kModeWrite);
    mmxMarkUsed();
    xmmClearNeeded();
    mmxClearNeeded();
    cpuRegs.code = mmi(0, 0, 3, 2, 48);
    recPMFHL();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(xmmCache[i].inUse, 0) << "XMM " << i;
        EXPECT_EQ(mmxCache[i].inUse, 0) << "MMX " << i;
    }
    EXPECT_EQ(mmxStateUsed, 0);
    EXPECT_NE((gprSignExtMask >> 3) & 1, 0u) << "rd holds sign-extended words";
}
