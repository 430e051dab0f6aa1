/*
 * Drives the MMI interpreter routines one at a time and compares whole 128-bit registers with
 * expected values. A test loads the global cpuRegs, run() stores an encoded instruction word in
 * cpuRegs.code and calls the routine directly, without any opcode table, and the result is read
 * back from cpuRegs. Lane-wise operations, rearrangements and HI/LO arithmetic each have a case
 * table with a parameterised fixture, while behaviour that fits no table has a test of its own. As
 * cpuRegs is shared by everything here, the fixture clears it before each test, and loops reload
 * the registers that an earlier pass may have overwritten.
 */
#include "ee/mmi.h"

#include "ee/registers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <ostream>
#include <vector>

namespace {

// Three different nonzero registers, so by default a result lands on neither source and is not
// lost in r0.
constexpr uint32_t kRs = 4, kRt = 5, kRd = 6;

// MMI-family instruction word: opcode 28, rs, rt, rd, sa field, funct.
uint32_t mmiWord(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct)
{
    // The fields are not masked, so each argument must fit its own: 5 bits for the registers and
    // sa, 6 for funct. PADDW with the default registers (4, 5, 6, index 0, funct 8) becomes
    // 0x70853008.
    return (28u << 26) | (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}

// Table position of a record: funct of the MMI table, plus the MMI0-3 index or the sa field.
struct Encoding {
    uint32_t funct, sa;
};
// The default of 0 suits MMI-table routines that take no shift amount, such as PLZCW at funct 4.
constexpr Encoding mmi(uint32_t funct, uint32_t sa = 0) { return {funct, sa}; }
// Functs 8, 40, 9 and 41 lead to the tables MMI0, MMI1, MMI2 and MMI3. The index within such a
// table occupies the same five bits as a shift amount, which is why both travel in Encoding::sa.
constexpr Encoding mmi0(uint32_t index) { return {8, index}; }
constexpr Encoding mmi1(uint32_t index) { return {40, index}; }
constexpr Encoding mmi2(uint32_t index) { return {9, index}; }
constexpr Encoding mmi3(uint32_t index) { return {41, index}; }

// Builds a register from lanes listed in memory order, the first value going to the lowest
// address. The list must fill the register exactly (16 bytes, 8 halfwords, 4 words or 2
// doublewords), because the copy takes 16 bytes whatever the list holds.
template <typename T>
Gpr128 lanesOf(std::initializer_list<T> values)
{
    Gpr128 r{};
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function that returns void.
    EXPECT_EQ(values.size() * sizeof(T), 16u);
    std::memcpy(&r, values.begin(), 16);
    return r;
}
// Arguments run from the least significant word upwards. On a little-endian host words(1, 0, 0, 0)
// is therefore the same register as dwords(1, 0).
Gpr128 words(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) { return lanesOf<uint32_t>({w0, w1, w2, w3}); }
Gpr128 dwords(uint64_t d0, uint64_t d1) { return lanesOf<uint64_t>({d0, d1}); }
Gpr128 halves(std::initializer_list<uint16_t> h) { return lanesOf<uint16_t>(h); }
Gpr128 bytes(std::initializer_list<uint8_t> b) { return lanesOf<uint8_t>(b); }

// Every byte says where it came from: rs byte i is 0xa0 + i, rt byte i is 0xb0 + i.
Gpr128 labelled(uint8_t base)
{
    Gpr128 r;
    // Besides labelling sources, the tests use labelled(0xc0) as a marker in rd: a lane that still
    // reads 0xc0 and up was never written.
    for (int i = 0; i < 16; ++i)
        r.UC[i] = uint8_t(base + i);
    return r;
}

::testing::AssertionResult sameRegister(const Gpr128& actual, const Gpr128& expected)
{
    if (std::memcmp(&actual, &expected, 16) == 0)
        return ::testing::AssertionSuccess();
    // Words are printed from UL[3] down to UL[0], so the register reads as one 128-bit number.
    // That is the reverse of the argument order of words().
    auto out = ::testing::AssertionFailure() << std::hex << "got";
    for (int i = 3; i >= 0; --i)
        out << ' ' << actual.UL[i];
    out << ", want";
    for (int i = 3; i >= 0; --i)
        out << ' ' << expected.UL[i];
    return out;
}

class MmiTest : public testing::Test {
protected:
    // Zeroing the whole structure also zeroes r0, HI, LO and sa. The tests with rd = 0 depend on
    // it, as they expect r0 to be zero without setting it themselves.
    void SetUp() override { std::memset(&cpuRegs, 0, sizeof cpuRegs); }
    static void run(void (*routine)(), Encoding e, uint32_t rs = kRs, uint32_t rt = kRt, uint32_t rd = kRd)
    {
        // The routines take no arguments: register numbers and the sa field reach them only
        // through cpuRegs.code, so it has to be set before the call.
        cpuRegs.code = mmiWord(rs, rt, rd, e.sa, e.funct);
        routine();
    }
};

// ---- lane-wise operations: rd lane = f(rs lane, rt lane) ----

struct LaneTriple {
    // Each value sits in the low bytes of its 64-bit field; laneSet copies only as many bytes as
    // the lane is wide.
    uint64_t rs, rt, out;
};

struct LaneCase {
    // The name becomes the last part of the test name, so it must be unique within the table and
    // made of letters, digits and underscores only.
    const char* name;
    void (*routine)();
    Encoding enc;
    unsigned width; // lane size in bytes
    // The list must not be empty, because the test takes a lane index modulo its size. It may be
    // shorter than the number of lanes, in which case its entries repeat across the register.
    std::vector<LaneTriple> triples;
};

// GoogleTest finds this overload through the namespace of its argument and prints the name in
// failure messages instead of a byte dump of the structure.
void PrintTo(const LaneCase& c, std::ostream* os) { *os << c.name; }

constexpr uint64_t kIgnored = 0x5a5a5a5a5a5a5a5a; // rs of the routines that read only rt

// Triples sit around the limits of wrapping, sign and saturation: 0x7fffffff + 1 becomes
// 0x80000000 in PADDW but stays 0x7fffffff in PADDSW, and PADDUW stops at 0xffffffff. PEXT5
// spreads a 1:5:5:5 halfword over four bytes, each field moved to the top of its byte, so 0x8421
// gives 0x80080808. PPAC5 packs the other way and drops the low three bits of the lower three
// bytes: 0x00081018 gives 1 << 10 | 2 << 5 | 3 = 0x443. PSLLH with sa 17 shifts by 17 & 15 = 1,
// turning 0x8001 into 0x0002.
const LaneCase kLaneCases[] = {
    {"PADDW", interpPADDW, mmi0(0), 4, {{1, 2, 3}, {0xffffffff, 1, 0}, {0x7fffffff, 1, 0x80000000}, {0x12345678, 0x11111111, 0x23456789}}},
    {"PSUBW", interpPSUBW, mmi0(1), 4, {{3, 1, 2}, {0, 1, 0xffffffff}, {0x80000000, 1, 0x7fffffff}, {0x10, 0x20, 0xfffffff0}}},
    {"PCGTW", interpPCGTW, mmi0(2), 4, {{1, 0, 0xffffffff}, {0, 1, 0}, {0x80000000, 0x7fffffff, 0}, {0x7fffffff, 0x80000000, 0xffffffff}, {5, 5, 0}}},
    {"PMAXW", interpPMAXW, mmi0(3), 4, {{1, 2, 2}, {0x80000000, 0x7fffffff, 0x7fffffff}, {0xffffffff, 0, 0}, {5, 0xfffffffb, 5}}},
    {"PADDH", interpPADDH, mmi0(4), 2, {{1, 2, 3}, {0xffff, 1, 0}, {0x7fff, 1, 0x8000}, {0x1234, 0x1111, 0x2345}}},
    {"PSUBH", interpPSUBH, mmi0(5), 2, {{3, 1, 2}, {0, 1, 0xffff}, {0x8000, 1, 0x7fff}}},
    {"PCGTH", interpPCGTH, mmi0(6), 2, {{1, 0, 0xffff}, {0x8000, 0x7fff, 0}, {0x7fff, 0x8000, 0xffff}, {5, 5, 0}, {0xffff, 0xfffe, 0xffff}}},
    {"PMAXH", interpPMAXH, mmi0(7), 2, {{0x8000, 0x7fff, 0x7fff}, {0xffff, 0, 0}, {3, 2, 3}}},
    {"PADDB", interpPADDB, mmi0(8), 1, {{1, 2, 3}, {0xff, 1, 0}, {0x7f, 1, 0x80}}},
    {"PSUBB", interpPSUBB, mmi0(9), 1, {{3, 1, 2}, {0, 1, 0xff}, {0x80, 1, 0x7f}}},
    {"PCGTB", interpPCGTB, mmi0(10), 1, {{0x80, 0x7f, 0}, {0x7f, 0x80, 0xff}, {1, 1, 0}, {2, 1, 0xff}}},
    {"PADDSW", interpPADDSW, mmi0(16), 4, {{0x7fffffff, 1, 0x7fffffff}, {0x80000000, 0xffffffff, 0x80000000}, {1, 2, 3}, {0xfffffffe, 1, 0xffffffff}}},
    {"PSUBSW", interpPSUBSW, mmi0(17), 4, {{0x80000000, 1, 0x80000000}, {0x7fffffff, 0xffffffff, 0x7fffffff}, {3, 1, 2}, {0, 1, 0xffffffff}}},
    {"PADDSH", interpPADDSH, mmi0(20), 2, {{0x7fff, 1, 0x7fff}, {0x8000, 0xffff, 0x8000}, {1, 2, 3}, {0xfffe, 1, 0xffff}}},
    {"PSUBSH", interpPSUBSH, mmi0(21), 2, {{0x8000, 1, 0x8000}, {0x7fff, 0xffff, 0x7fff}, {3, 1, 2}}},
    {"PADDSB", interpPADDSB, mmi0(24), 1, {{0x7f, 1, 0x7f}, {0x80, 0xff, 0x80}, {1, 2, 3}}},
    {"PSUBSB", interpPSUBSB, mmi0(25), 1, {{0x80, 1, 0x80}, {0x7f, 0xff, 0x7f}, {3, 1, 2}, {0, 1, 0xff}}},
    {"PEXT5", interpPEXT5, mmi0(30), 4, {{kIgnored, 0x0000ffff, 0x80f8f8f8}, {kIgnored, 0xffff0000, 0}, {kIgnored, 0x00008421, 0x80080808}, {kIgnored, 0x00007c1f, 0x00f800f8}}},
    {"PPAC5", interpPPAC5, mmi0(31), 4, {{kIgnored, 0x80f8f8f8, 0xffff}, {kIgnored, 0x7f070707, 0}, {kIgnored, 0x00081018, 0x443}, {kIgnored, 0x12345678, 0x194f}}},
    {"PABSW", interpPABSW, mmi1(1), 4, {{kIgnored, 0x80000000, 0x7fffffff}, {kIgnored, 0xffffffff, 1}, {kIgnored, 5, 5}, {kIgnored, 0x80000001, 0x7fffffff}}},
    {"PCEQW", interpPCEQW, mmi1(2), 4, {{5, 5, 0xffffffff}, {5, 6, 0}, {0x80000000, 0, 0}}},
    {"PMINW", interpPMINW, mmi1(3), 4, {{1, 2, 1}, {0x80000000, 0x7fffffff, 0x80000000}, {0xffffffff, 0, 0xffffffff}}},
    {"PABSH", interpPABSH, mmi1(5), 2, {{kIgnored, 0x8000, 0x7fff}, {kIgnored, 0xffff, 1}, {kIgnored, 5, 5}, {kIgnored, 0x8001, 0x7fff}}},
    {"PCEQH", interpPCEQH, mmi1(6), 2, {{5, 5, 0xffff}, {5, 6, 0}, {0x8000, 0, 0}}},
    {"PMINH", interpPMINH, mmi1(7), 2, {{0x8000, 0x7fff, 0x8000}, {3, 2, 2}, {0xffff, 0, 0xffff}}},
    {"PCEQB", interpPCEQB, mmi1(10), 1, {{5, 5, 0xff}, {5, 6, 0}, {0x80, 0, 0}}},
    {"PADDUW", interpPADDUW, mmi1(16), 4, {{0xffffffff, 1, 0xffffffff}, {0x80000000, 0x80000000, 0xffffffff}, {1, 2, 3}, {0xfffffffe, 1, 0xffffffff}}},
    {"PSUBUW", interpPSUBUW, mmi1(17), 4, {{0, 1, 0}, {3, 1, 2}, {0x80000000, 0xffffffff, 0}, {0xffffffff, 1, 0xfffffffe}}},
    {"PADDUH", interpPADDUH, mmi1(20), 2, {{0xffff, 1, 0xffff}, {0x8000, 0x8000, 0xffff}, {1, 2, 3}}},
    {"PSUBUH", interpPSUBUH, mmi1(21), 2, {{0, 1, 0}, {3, 1, 2}, {0x8000, 0xffff, 0}}},
    {"PADDUB", interpPADDUB, mmi1(24), 1, {{0xff, 1, 0xff}, {0x80, 0x80, 0xff}, {1, 2, 3}}},
    {"PSUBUB", interpPSUBUB, mmi1(25), 1, {{0, 1, 0}, {3, 1, 2}, {0x7f, 0x80, 0}}},
    {"PAND", interpPAND, mmi2(18), 8, {{0xff00ff00f0f0f0f0, 0x0ff00ff0ffff0000, 0x0f000f00f0f00000}, {0, 0xffffffffffffffff, 0}}},
    {"PXOR", interpPXOR, mmi2(19), 8, {{0xff00ff00f0f0f0f0, 0x0ff00ff0ffff0000, 0xf0f0f0f00f0ff0f0}, {0, 0xffffffffffffffff, 0xffffffffffffffff}}},
    {"POR", interpPOR, mmi3(18), 8, {{0xff00ff00f0f0f0f0, 0x0ff00ff0ffff0000, 0xfff0fff0fffff0f0}, {0, 0, 0}}},
    {"PNOR", interpPNOR, mmi3(19), 8, {{0xff00ff00f0f0f0f0, 0x0ff00ff0ffff0000, 0x000f000f00000f0f}, {0, 0, 0xffffffffffffffff}}},
    // Immediate shifts: the sa field is the shift amount.
    {"PSLLH_UsesLow4BitsOfSa", interpPSLLH, mmi(52, 17), 2, {{kIgnored, 0x8001, 0x0002}, {kIgnored, 0x1234, 0x2468}}},
    {"PSLLH_By4", interpPSLLH, mmi(52, 4), 2, {{kIgnored, 0x1234, 0x2340}, {kIgnored, 0xffff, 0xfff0}}},
    {"PSRLH", interpPSRLH, mmi(54, 6), 2, {{kIgnored, 0xff80, 0x03fe}, {kIgnored, 0x0040, 1}}},
    {"PSRAH", interpPSRAH, mmi(55, 6), 2, {{kIgnored, 0xff80, 0xfffe}, {kIgnored, 0x7fc0, 0x01ff}}},
    {"PSRAH_By15", interpPSRAH, mmi(55, 15), 2, {{kIgnored, 0x8000, 0xffff}, {kIgnored, 0x7fff, 0}}},
    {"PSLLW_By31", interpPSLLW, mmi(60, 31), 4, {{kIgnored, 1, 0x80000000}, {kIgnored, 2, 0}, {kIgnored, 3, 0x80000000}}},
    {"PSLLW_By0", interpPSLLW, mmi(60, 0), 4, {{kIgnored, 0x12345678, 0x12345678}}},
    {"PSRLW", interpPSRLW, mmi(62, 4), 4, {{kIgnored, 0x80000000, 0x08000000}, {kIgnored, 0xf, 0}}},
    {"PSRAW", interpPSRAW, mmi(63, 4), 4, {{kIgnored, 0x80000000, 0xf8000000}, {kIgnored, 0x7ffffff0, 0x07ffffff}}},
};

uint64_t laneGet(const Gpr128& r, unsigned width, int i)
{
    // Must start at zero: the copy fills only the low width bytes, and the rest has to compare as
    // a zero-extended lane. With width 2 and i 3 it reads bytes 6 and 7.
    uint64_t v = 0;
    std::memcpy(&v, r.UC + i * width, width);
    return v;
}

// Stores the low width bytes of v, which relies on a little-endian host, and leaves the other
// lanes as they were.
void laneSet(Gpr128& r, unsigned width, int i, uint64_t v) { std::memcpy(r.UC + i * width, &v, width); }

class MmiLanes : public MmiTest, public testing::WithParamInterface<LaneCase> {};

// The cases are spread over the lanes and rotated, so every case runs in every lane next to
// different neighbours (saturation at both ends lands in different lanes at once).
TEST_P(MmiLanes, EveryLane)
{
    const LaneCase& c = GetParam();
    const int lanes = 16 / c.width;
    const int n = static_cast<int>(c.triples.size());
    // Rotation shifts the assignment by one triple per pass. PSUBH has three triples for eight
    // lanes, so pass 0 assigns 0, 1, 2, 0, 1, 2, 0, 1 and pass 1 assigns 1, 2, 0, 1, 2, 0, 1, 2.
    for (int rotation = 0; rotation < lanes; ++rotation) {
        Gpr128 rs{}, rt{};
        for (int i = 0; i < lanes; ++i) {
            const LaneTriple& t = c.triples[(i + rotation) % n];
            laneSet(rs, c.width, i, t.rs);
            laneSet(rt, c.width, i, t.rt);
        }
        cpuRegs.GPR[kRs] = rs;
        cpuRegs.GPR[kRt] = rt;
        // Fills rd with a marker in every pass, so a lane the routine skips cannot pass on the
        // result of the previous rotation.
        cpuRegs.GPR[kRd] = labelled(0xc0);
        run(c.routine, c.enc);
        for (int i = 0; i < lanes; ++i) {
            const LaneTriple& t = c.triples[(i + rotation) % n];
            // The mask cuts the expected value to the lane, 0xffff for width 2. Width 8 needs its
            // own branch because shifting a 64-bit value by 64 is undefined.
            EXPECT_EQ(laneGet(cpuRegs.GPR[kRd], c.width, i), t.out & (c.width == 8 ? ~0ull : (1ull << (8 * c.width)) - 1))
                << "lane " << i << " rotation " << rotation << std::hex << " rs " << t.rs << " rt " << t.rt;
        }
        // Compares with the local copies to show that the routine left both sources alone.
        EXPECT_TRUE(sameRegister(cpuRegs.GPR[kRs], rs));
        EXPECT_TRUE(sameRegister(cpuRegs.GPR[kRt], rt));
    }
}

// With rd = r0 nothing is written.
TEST_P(MmiLanes, ZeroDestinationStaysZero)
{
    const LaneCase& c = GetParam();
    // Nonzero sources matter here: PADDW on them gives a nonzero sum, so a write to r0 would be
    // seen.
    cpuRegs.GPR[kRs] = labelled(0xa0);
    cpuRegs.GPR[kRt] = labelled(0xb0);
    run(c.routine, c.enc, kRs, kRt, 0);
    EXPECT_TRUE(sameRegister(cpuRegs.GPR[0], Gpr128{}));
}

// The lambda turns the case name into the test name, giving for example
// Table/MmiLanes.EveryLane/PADDW, which can be used in a test filter.
INSTANTIATE_TEST_SUITE_P(Table, MmiLanes, testing::ValuesIn(kLaneCases), [](const auto& info) { return std::string(info.param.name); });

TEST_F(MmiTest, PadsbhSubtractsLowHalfAndAddsHighHalf)
{
    // Halfwords 0 to 3 are subtracted and 4 to 7 added, both wrapping instead of saturating: lane
    // 2 is 0x8000 - 1 = 0x7fff and lane 6 is 0x7fff + 1 = 0x8000.
    cpuRegs.GPR[kRs] = halves({1, 0, 0x8000, 10, 1, 0xffff, 0x7fff, 10});
    cpuRegs.GPR[kRt] = halves({2, 1, 1, 3, 2, 1, 1, 3});
    run(interpPADSBH, mmi1(4));
    EXPECT_TRUE(sameRegister(cpuRegs.GPR[kRd], halves({0xffff, 0xffff, 0x7fff, 7, 3, 0, 0x8000, 13})));
}

// ---- rearrangements of rs and rt ----

struct ShuffleCase {
    const char* name;
    void (*routine)();
    Encoding enc;
    Gpr128 expected; // for rs = labelled(0xa0), rt = labelled(0xb0)
};

void PrintTo(const ShuffleCase& c, std::ostream* os) { *os << c.name; }

// With labelled sources each expected value reads as a lane map: 0xb3b2b1b0 is word 0 of rt and
// 0xa7a6a5a4 is word 1 of rs. PEXEW thus takes rt words 2, 1, 0, 3 and PROT3W takes 1, 2, 0, 3.
// The source order differs between similar rows: PCPYLD puts rt in the lower doubleword, PCPYUD
// puts rs there.
const ShuffleCase kShuffleCases[] = {
    {"PEXTLW", interpPEXTLW, mmi0(18), words(0xb3b2b1b0, 0xa3a2a1a0, 0xb7b6b5b4, 0xa7a6a5a4)},
    {"PPACW", interpPPACW, mmi0(19), words(0xb3b2b1b0, 0xbbbab9b8, 0xa3a2a1a0, 0xabaaa9a8)},
    {"PEXTLH", interpPEXTLH, mmi0(22), halves({0xb1b0, 0xa1a0, 0xb3b2, 0xa3a2, 0xb5b4, 0xa5a4, 0xb7b6, 0xa7a6})},
    {"PPACH", interpPPACH, mmi0(23), halves({0xb1b0, 0xb5b4, 0xb9b8, 0xbdbc, 0xa1a0, 0xa5a4, 0xa9a8, 0xadac})},
    {"PEXTLB", interpPEXTLB, mmi0(26), bytes({0xb0, 0xa0, 0xb1, 0xa1, 0xb2, 0xa2, 0xb3, 0xa3, 0xb4, 0xa4, 0xb5, 0xa5, 0xb6, 0xa6, 0xb7, 0xa7})},
    {"PPACB", interpPPACB, mmi0(27), bytes({0xb0, 0xb2, 0xb4, 0xb6, 0xb8, 0xba, 0xbc, 0xbe, 0xa0, 0xa2, 0xa4, 0xa6, 0xa8, 0xaa, 0xac, 0xae})},
    {"PEXTUW", interpPEXTUW, mmi1(18), words(0xbbbab9b8, 0xabaaa9a8, 0xbfbebdbc, 0xafaeadac)},
    {"PEXTUH", interpPEXTUH, mmi1(22), halves({0xb9b8, 0xa9a8, 0xbbba, 0xabaa, 0xbdbc, 0xadac, 0xbfbe, 0xafae})},
    {"PEXTUB", interpPEXTUB, mmi1(26), bytes({0xb8, 0xa8, 0xb9, 0xa9, 0xba, 0xaa, 0xbb, 0xab, 0xbc, 0xac, 0xbd, 0xad, 0xbe, 0xae, 0xbf, 0xaf})},
    {"PINTH", interpPINTH, mmi2(10), halves({0xb1b0, 0xa9a8, 0xb3b2, 0xabaa, 0xb5b4, 0xadac, 0xb7b6, 0xafae})},
    {"PCPYLD", interpPCPYLD, mmi2(14), words(0xb3b2b1b0, 0xb7b6b5b4, 0xa3a2a1a0, 0xa7a6a5a4)},
    {"PEXEH", interpPEXEH, mmi2(26), halves({0xb5b4, 0xb3b2, 0xb1b0, 0xb7b6, 0xbdbc, 0xbbba, 0xb9b8, 0xbfbe})},
    {"PREVH", interpPREVH, mmi2(27), halves({0xb7b6, 0xb5b4, 0xb3b2, 0xb1b0, 0xbfbe, 0xbdbc, 0xbbba, 0xb9b8})},
    {"PEXEW", interpPEXEW, mmi2(30), words(0xbbbab9b8, 0xb7b6b5b4, 0xb3b2b1b0, 0xbfbebdbc)},
    {"PROT3W", interpPROT3W, mmi2(31), words(0xb7b6b5b4, 0xbbbab9b8, 0xb3b2b1b0, 0xbfbebdbc)},
    {"PINTEH", interpPINTEH, mmi3(10), halves({0xb1b0, 0xa1a0, 0xb5b4, 0xa5a4, 0xb9b8, 0xa9a8, 0xbdbc, 0xadac})},
    {"PCPYUD", interpPCPYUD, mmi3(14), words(0xabaaa9a8, 0xafaeadac, 0xbbbab9b8, 0xbfbebdbc)},
    {"PEXCH", interpPEXCH, mmi3(26), halves({0xb1b0, 0xb5b4, 0xb3b2, 0xb7b6, 0xb9b8, 0xbdbc, 0xbbba, 0xbfbe})},
    {"PCPYH", interpPCPYH, mmi3(27), halves({0xb1b0, 0xb1b0, 0xb1b0, 0xb1b0, 0xb9b8, 0xb9b8, 0xb9b8, 0xb9b8})},
    {"PEXCW", interpPEXCW, mmi3(30), words(0xb3b2b1b0, 0xbbbab9b8, 0xb7b6b5b4, 0xbfbebdbc)},
};

class MmiShuffle : public MmiTest, public testing::WithParamInterface<ShuffleCase> {};

// The destination may be a separate register, rs or rt: every source lane is read first.
TEST_P(MmiShuffle, SameResultWhateverTheDestination)
{
    const ShuffleCase& c = GetParam();
    // Overlap matters because lanes move. In PEXTLW with rd = rt, storing rs word 0 into word 1
    // destroys rt word 1, which is still needed for result word 2, unless the sources were copied
    // beforehand.
    for (uint32_t rd : {kRd, kRs, kRt}) {
        // Both sources are reloaded in each pass, since the pass with rd = rs replaces one of
        // them.
        cpuRegs.GPR[kRs] = labelled(0xa0);
        cpuRegs.GPR[kRt] = labelled(0xb0);
        run(c.routine, c.enc, kRs, kRt, rd);
        EXPECT_TRUE(sameRegister(cpuRegs.GPR[rd], c.expected)) << "rd = r" << rd;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MmiShuffle, testing::ValuesIn(kShuffleCases), [](const auto& info) { return std::string(info.param.name); });

TEST_F(MmiTest, QfsrvFunnelShiftsByteCountOfSa)
{
    // The result is the low 16 bytes of the 32-byte value rs:rt after a right shift by sa bytes.
    // With sa 3 it begins at rt byte 3 (0xb3) and ends with rs byte 2 (0xa2); with sa 0 it is rt
    // unchanged.
    struct {
        uint32_t sa;
        Gpr128 expected;
    } const cases[] = {
        {0, labelled(0xb0)},
        {3, bytes({0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xbb, 0xbc, 0xbd, 0xbe, 0xbf, 0xa0, 0xa1, 0xa2})},
        {8, dwords(0xbfbebdbcbbbab9b8, 0xa7a6a5a4a3a2a1a0)},
        {15, bytes({0xbf, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae})},
    };
    for (const auto& c : cases) {
        // The count comes from the sa register in cpuRegs, not from the instruction's sa field,
        // which holds the MMI1 index 27 here.
        cpuRegs.sa = c.sa;
        cpuRegs.GPR[kRs] = labelled(0xa0);
        cpuRegs.GPR[kRt] = labelled(0xb0);
        // Writing to rt also checks the overlap of destination and source, so rt must be loaded
        // again for each case.
        run(interpQFSRV, mmi1(27), kRs, kRt, kRt);
        EXPECT_TRUE(sameRegister(cpuRegs.GPR[kRt], c.expected)) << "sa " << c.sa;
    }
}

TEST_F(MmiTest, VariableWordShiftsSignExtendIntoDoublewords)
{
    // Only words 0 and 2 take part, and each 32-bit result is sign-extended to fill a doubleword.
    // The count is the low five bits of the rs word: 36 & 31 = 4 turns 0x12345678 into 0x23456780.
    // The extension applies to the logical right shift too, so PSRLVW of 0x80000000 by 0 gives
    // 0xffffffff80000000.
    struct {
        const char* name;
        void (*routine)();
        Encoding enc;
        Gpr128 rs, rt, expected;
    } const cases[] = {
        {"PSLLVW", interpPSLLVW, mmi2(2), words(31, 0xffff, 36, 0xffff), words(1, 0x11111111, 0x12345678, 0x22222222), dwords(0xffffffff80000000, 0x23456780)},
        {"PSRLVW", interpPSRLVW, mmi2(3), words(0, 7, 4, 7), words(0x80000000, 1, 0x80000000, 1), dwords(0xffffffff80000000, 0x08000000)},
        {"PSRAVW", interpPSRAVW, mmi3(3), words(4, 0, 36, 0), words(0x80000000, 0, 0x7ffffff0, 0), dwords(0xfffffffff8000000, 0x07ffffff)},
    };
    for (const auto& c : cases) {
        cpuRegs.GPR[kRs] = c.rs;
        cpuRegs.GPR[kRt] = c.rt;
        run(c.routine, c.enc);
        EXPECT_TRUE(sameRegister(cpuRegs.GPR[kRd], c.expected)) << c.name;
    }
}

TEST_F(MmiTest, PlzcwCountsBitsEqualToTheSignAndKeepsUpperWords)
{
    // The count is the run of leading bits equal to the sign bit, less the sign bit itself:
    // 0x0000ffff starts with 16 zeros and gives 15, while 0 and 0xffffffff both give the maximum
    // of 31.
    struct {
        uint32_t in, count;
    } const cases[] = {{0, 31}, {0xffffffff, 31}, {0x40000000, 0}, {1, 30}, {0x80000000, 0}, {0xc0000000, 1}, {0xfffffffe, 30}, {0x0000ffff, 15}};
    for (const auto& a : cases)
        for (const auto& b : cases) {
            cpuRegs.GPR[kRs] = words(a.in, b.in, 0x12345678, 0x9abcdef0);
            // The upper two words of rd differ from those of rs, so the check can tell kept words
            // from copied ones.
            cpuRegs.GPR[kRd] = words(0xdead, 0xbeef, 0xcafe, 0xf00d);
            run(interpPLZCW, mmi(4));
            EXPECT_TRUE(sameRegister(cpuRegs.GPR[kRd], words(a.count, b.count, 0xcafe, 0xf00d)));
        }
}

// ---- HI/LO transfers ----

class MmiHiLo : public MmiTest {
protected:
    void SetUp() override
    {
        // The base SetUp must run first, because it clears all of cpuRegs and would wipe the
        // values set below.
        MmiTest::SetUp();
        // Across LO and HI the sixteen halfwords are 0x0000, 0x1111 and so on to 0xffff, so each
        // one in a result shows where it came from.
        cpuRegs.LO = words(0x11110000, 0x33332222, 0x55554444, 0x77776666);
        cpuRegs.HI = words(0x99998888, 0xbbbbaaaa, 0xddddcccc, 0xffffeeee);
        cpuRegs.GPR[kRd] = labelled(0xc0);
    }
};

TEST_F(MmiHiLo, PmfhlModes)
{
    // The sa field picks the mode. Mode 0 gathers the even words of LO and HI, mode 1 the odd
    // words, and mode 3 the even halfwords, two from LO and then two from HI in each doubleword.
    // Modes 5 and 31 must leave rd alone. The saturating modes 2 and 4 have their own tests.
    struct {
        uint32_t sa;
        Gpr128 expected;
    } const cases[] = {
        {0, words(0x11110000, 0x99998888, 0x55554444, 0xddddcccc)},
        {1, words(0x33332222, 0xbbbbaaaa, 0x77776666, 0xffffeeee)},
        {3, halves({0x0000, 0x2222, 0x8888, 0xaaaa, 0x4444, 0x6666, 0xcccc, 0xeeee})},
        {5, labelled(0xc0)},
        {31, labelled(0xc0)},
    };
    for (const auto& c : cases) {
        // The marker has to be restored in each pass, as the modes that write nothing are expected
        // to leave exactly this value.
        cpuRegs.GPR[kRd] = labelled(0xc0);
        run(interpPMFHL, mmi(48, c.sa));
        EXPECT_TRUE(sameRegister(cpuRegs.GPR[kRd], c.expected)) << "sa " << c.sa;
    }
}

TEST_F(MmiHiLo, PmfhlSlwSaturatesEachDoubleword)
{
    // An even HI word and the matching LO word form a signed 64-bit number, which is clamped to 32
    // bits and sign-extended. HI 0 with LO 0x80000000 is one above the maximum and becomes
    // 0x7fffffff; HI 0xffffffff with the same LO is exactly the minimum and stays.
    struct {
        uint32_t hi, lo;
        uint64_t out;
    } const cases[] = {
        {0x00000001, 0x00000000, 0x000000007fffffff},
        {0xffffffff, 0x80000000, 0xffffffff80000000},
        {0xfffffffe, 0x12345678, 0xffffffff80000000},
        {0x00000000, 0x7fffffff, 0x000000007fffffff},
        {0x00000000, 0x80000000, 0x000000007fffffff},
        {0xffffffff, 0xfffffffb, 0xfffffffffffffffb},
        {0x00000000, 0x00001234, 0x0000000000001234},
    };
    for (const auto& a : cases)
        for (const auto& b : cases) {
            // The odd words are filler that must not affect the result. Pairing every case with
            // every other one shows that the two doublewords saturate independently.
            cpuRegs.HI = words(a.hi, 0x5555, b.hi, 0x6666);
            cpuRegs.LO = words(a.lo, 0x7777, b.lo, 0x8888);
            run(interpPMFHL, mmi(48, 2));
            EXPECT_TRUE(sameRegister(cpuRegs.GPR[kRd], dwords(a.out, b.out)));
        }
}

TEST_F(MmiHiLo, PmfhlShSaturatesEveryWordToAHalfword)
{
    // Each word is clamped to the signed 16-bit range, and within a doubleword the two LO words
    // come before the two HI words. 0x00012345 becomes 0x7fff, 0xffff7fff becomes 0x8000, and
    // 0xfffffffe fits and becomes 0xfffe.
    cpuRegs.LO = words(0x00012345, 0xffff8000, 0x00007fff, 0x80000000);
    cpuRegs.HI = words(0xffff7fff, 0x00000005, 0x7fffffff, 0xfffffffe);
    run(interpPMFHL, mmi(48, 4));
    EXPECT_TRUE(sameRegister(cpuRegs.GPR[kRd], halves({0x7fff, 0x8000, 0x8000, 0x0005, 0x7fff, 0x8000, 0x7fff, 0xfffe})));
}

TEST_F(MmiHiLo, PmthlLwFillsEvenWordsOnly)
{
    cpuRegs.GPR[kRs] = words(0xa0, 0xa1, 0xa2, 0xa3);
    // Mode 1 must change nothing. It runs before mode 0 so that LO and HI still hold the SetUp
    // values it is compared with.
    run(interpPMTHL, mmi(49, 1));
    EXPECT_TRUE(sameRegister(cpuRegs.LO, words(0x11110000, 0x33332222, 0x55554444, 0x77776666)));
    EXPECT_TRUE(sameRegister(cpuRegs.HI, words(0x99998888, 0xbbbbaaaa, 0xddddcccc, 0xffffeeee)));
    run(interpPMTHL, mmi(49, 0));
    EXPECT_TRUE(sameRegister(cpuRegs.LO, words(0xa0, 0x33332222, 0xa2, 0x77776666)));
    EXPECT_TRUE(sameRegister(cpuRegs.HI, words(0xa1, 0xbbbbaaaa, 0xa3, 0xffffeeee)));
}

TEST_F(MmiHiLo, WholeRegisterMoves)
{
    // Copies are taken because the PMTHI and PMTLO steps below replace both registers.
    const Gpr128 hi = cpuRegs.HI, lo = cpuRegs.LO;
    run(interpPMFHI, mmi2(8));
    EXPECT_TRUE(sameRegister(cpuRegs.GPR[kRd], hi));
    run(interpPMFLO, mmi2(9));
    EXPECT_TRUE(sameRegister(cpuRegs.GPR[kRd], lo));
    cpuRegs.GPR[kRs] = labelled(0xa0);
    run(interpPMTHI, mmi3(8));
    EXPECT_TRUE(sameRegister(cpuRegs.HI, labelled(0xa0)));
    EXPECT_TRUE(sameRegister(cpuRegs.LO, lo));
    // A value other than the one moved to HI, so that a write to the wrong register would show.
    cpuRegs.GPR[kRs] = labelled(0x10);
    run(interpPMTLO, mmi3(9));
    EXPECT_TRUE(sameRegister(cpuRegs.LO, labelled(0x10)));
    EXPECT_TRUE(sameRegister(cpuRegs.HI, labelled(0xa0)));
    run(interpPMFHI, mmi2(8), kRs, kRt, 0);
    EXPECT_TRUE(sameRegister(cpuRegs.GPR[0], Gpr128{}));
}

// ---- multiplies, multiply-adds and divides ----

struct HiLoCase {
    const char* name;
    void (*routine)();
    Encoding enc;
    // Inputs for HI and LO are given for every row. Multiply and divide rows that do not
    // accumulate use nines, which would disturb the result if the old contents leaked in.
    Gpr128 rs, rt, hiIn, loIn;
    // In the word multiplies rd gets each 64-bit result whole, while HI and LO get its 32-bit
    // halves, each sign-extended even in the unsigned forms. PMULTUW of 0xffffffff by itself gives
    // rd 0xfffffffe00000001, HI 0xfffffffffffffffe and LO 1.
    Gpr128 rdOut, hiOut, loOut; // rdOut == kRdUnchanged: rd is not written
};

// Must stay above kHiLoCases: these constants are initialised at run time in the order of their
// definitions, and the table copies them.
const Gpr128 kRdUnchanged = labelled(0xc0);

void PrintTo(const HiLoCase& c, std::ostream* os) { *os << c.name; }

// Halfword operands: products 10, 40, 90, 160, 250, 360, 0x40000000, 0x40000000.
const Gpr128 kHalfRs = halves({1, 2, 3, 4, 5, 6, 0x8000, 0x8000});
const Gpr128 kHalfRt = halves({10, 20, 30, 40, 50, 60, 0x8000, 0x8000});
// Products 0 and 1 belong to LO words 0 and 1, 2 and 3 to HI words 0 and 1, 4 and 5 to LO words 2
// and 3, 6 and 7 to HI words 2 and 3. PMADDH therefore makes LO word 3 -1 + 360 = 0x167, and HI
// word 3 wraps to 0.
const Gpr128 kHalfLo = words(1, 2, 3, 0xffffffff);
const Gpr128 kHalfHi = words(4, 5, 6, 0xc0000000);

// PHMADH adds neighbouring products (10 + 40 = 0x32) and leaves the odd product, 40, in the next
// word; PHMSBH takes even from odd (40 - 10 = 0x1e) and leaves the complement of the odd one,
// 0xffffffd7. Divides put the quotient in LO and the remainder in HI. Signed division by zero
// gives 1 for a negative dividend and -1 otherwise, with the dividend as remainder, and 0x80000000
// / -1 gives 0x80000000 remainder 0. PDIVBW divides all four words by the signed low halfword of
// rt: 0x1234fffe means -2.
const HiLoCase kHiLoCases[] = {
    {"PMULTW", interpPMULTW, mmi2(12), words(0xfffffffe, 0x1111, 0x40000000, 0x2222), words(3, 0x3333, 4, 0x4444), words(9, 9, 9, 9), words(9, 9, 9, 9),
     dwords(0xfffffffffffffffa, 0x100000000), dwords(0xffffffffffffffff, 1), dwords(0xfffffffffffffffa, 0)},
    {"PMULTUW", interpPMULTUW, mmi3(12), words(0xffffffff, 0x1111, 0x80000000, 0x2222), words(0xffffffff, 0x3333, 2, 0x4444), words(9, 9, 9, 9), words(9, 9, 9, 9),
     dwords(0xfffffffe00000001, 0x100000000), dwords(0xfffffffffffffffe, 1), dwords(1, 0)},
    {"PMADDW", interpPMADDW, mmi2(0), words(0, 0, 0xffffffff, 0), words(0, 0, 6, 0), words(0, 0x5555, 1, 0x6666), words(0x80000000, 0x7777, 5, 0x8888),
     dwords(0x80000000, 0xffffffff), dwords(0, 0), dwords(0xffffffff80000000, 0xffffffffffffffff)},
    {"PMADDUW", interpPMADDUW, mmi3(0), words(0xffffffff, 0, 0x80000000, 0), words(2, 0, 2, 0), words(1, 0, 0xffffffff, 0), words(0xffffffff, 0, 0xffffffff, 0),
     dwords(0x3fffffffd, 0xffffffff), dwords(3, 0), dwords(0xfffffffffffffffd, 0xffffffffffffffff)},
    {"PMSUBW", interpPMSUBW, mmi2(4), words(3, 0, 0xffffffff, 0), words(4, 0, 1, 0), words(0, 0, 0x7fffffff, 0), words(10, 0, 0xffffffff, 0),
     dwords(0xfffffffffffffffe, 0x8000000000000000), dwords(0xffffffffffffffff, 0xffffffff80000000), dwords(0xfffffffffffffffe, 0)},
    {"PMULTH", interpPMULTH, mmi2(28), kHalfRs, kHalfRt, kHalfHi, kHalfLo,
     words(0xa, 0x5a, 0xfa, 0x40000000), words(0x5a, 0xa0, 0x40000000, 0x40000000), words(0xa, 0x28, 0xfa, 0x168)},
    {"PMADDH", interpPMADDH, mmi2(16), kHalfRs, kHalfRt, kHalfHi, kHalfLo,
     words(0xb, 0x5e, 0xfd, 0x40000006), words(0x5e, 0xa5, 0x40000006, 0), words(0xb, 0x2a, 0xfd, 0x167)},
    {"PMSUBH", interpPMSUBH, mmi2(20), kHalfRs, kHalfRt, kHalfHi, kHalfLo,
     words(0xfffffff7, 0xffffffaa, 0xffffff09, 0xc0000006), words(0xffffffaa, 0xffffff65, 0xc0000006, 0x80000000),
     words(0xfffffff7, 0xffffffda, 0xffffff09, 0xfffffe97)},
    {"PHMADH", interpPHMADH, mmi2(17), kHalfRs, kHalfRt, kHalfHi, kHalfLo,
     words(0x32, 0xfa, 0x262, 0x80000000), words(0xfa, 0xa0, 0x80000000, 0x40000000), words(0x32, 0x28, 0x262, 0x168)},
    {"PHMADH_SmallProducts", interpPHMADH, mmi2(17), halves({2, 3, 0, 0, 0, 0, 0, 0}), halves({2, 3, 0, 0, 0, 0, 0, 0}), kHalfHi, kHalfLo,
     words(13, 0, 0, 0), words(0, 0, 0, 0), words(13, 9, 0, 0)},
    {"PHMSBH", interpPHMSBH, mmi2(21), kHalfRs, kHalfRt, kHalfHi, kHalfLo,
     words(0x1e, 0x46, 0x6e, 0), words(0x46, 0xffffff5f, 0, 0xbfffffff), words(0x1e, 0xffffffd7, 0x6e, 0xfffffe97)},
    {"PHMSBH_SmallProducts", interpPHMSBH, mmi2(21), halves({2, 3, 0, 0, 0, 0, 0, 0}), halves({2, 3, 0, 0, 0, 0, 0, 0}), kHalfHi, kHalfLo,
     words(5, 0, 0, 0), words(0, 0xffffffff, 0, 0xffffffff), words(5, 0xfffffff6, 0, 0xffffffff)},
    {"PDIVW", interpPDIVW, mmi2(13), words(0xfffffff9, 0x1111, 0x80000000, 0x2222), words(2, 0, 0xffffffff, 0), words(9, 9, 9, 9), words(9, 9, 9, 9),
     kRdUnchanged, dwords(0xffffffffffffffff, 0), dwords(0xfffffffffffffffd, 0xffffffff80000000)},
    {"PDIVW_ByZero", interpPDIVW, mmi2(13), words(0xfffffffb, 0, 5, 0), words(0, 1, 0, 1), words(9, 9, 9, 9), words(9, 9, 9, 9),
     kRdUnchanged, dwords(0xfffffffffffffffb, 5), dwords(1, 0xffffffffffffffff)},
    {"PDIVUW", interpPDIVUW, mmi3(13), words(0xfffffff9, 0, 0xffffffff, 0), words(2, 0, 1, 0), words(9, 9, 9, 9), words(9, 9, 9, 9),
     kRdUnchanged, dwords(1, 0), dwords(0x7ffffffc, 0xffffffffffffffff)},
    {"PDIVUW_ByZero", interpPDIVUW, mmi3(13), words(5, 0, 0x80000000, 0), words(0, 1, 0, 1), words(9, 9, 9, 9), words(9, 9, 9, 9),
     kRdUnchanged, dwords(5, 0xffffffff80000000), dwords(0xffffffffffffffff, 0xffffffffffffffff)},
    {"PDIVBW", interpPDIVBW, mmi2(29), words(7, 0xfffffff9, 0x80000000, 1), words(0x1234fffe, 0x5555, 0x6666, 0x7777), words(9, 9, 9, 9), words(9, 9, 9, 9),
     kRdUnchanged, words(1, 0xffffffff, 0, 1), words(0xfffffffd, 3, 0x40000000, 0)},
    {"PDIVBW_ByZero", interpPDIVBW, mmi2(29), words(5, 0xfffffffb, 0, 0x80000000), words(0xffff0000, 1, 1, 1), words(9, 9, 9, 9), words(9, 9, 9, 9),
     kRdUnchanged, words(5, 0xfffffffb, 0, 0x80000000), words(0xffffffff, 1, 0xffffffff, 1)},
    {"PDIVBW_ByMinusOne", interpPDIVBW, mmi2(29), words(0x80000000, 5, 0xfffffffb, 0), words(0x0000ffff, 0, 0, 0), words(9, 9, 9, 9), words(9, 9, 9, 9),
     kRdUnchanged, words(0, 0, 0, 0), words(0x80000000, 0xfffffffb, 5, 0)},
};

// Derives from MmiTest and not MmiHiLo, since every row brings its own HI and LO.
class MmiHiLoOps : public MmiTest, public testing::WithParamInterface<HiLoCase> {};

TEST_P(MmiHiLoOps, RegistersOut)
{
    const HiLoCase& c = GetParam();
    cpuRegs.GPR[kRs] = c.rs;
    cpuRegs.GPR[kRt] = c.rt;
    // The divide rows expect this same marker back, which proves that they do not touch rd.
    cpuRegs.GPR[kRd] = kRdUnchanged;
    cpuRegs.HI = c.hiIn;
    cpuRegs.LO = c.loIn;
    run(c.routine, c.enc);
    EXPECT_TRUE(sameRegister(cpuRegs.GPR[kRd], c.rdOut)) << "rd";
    EXPECT_TRUE(sameRegister(cpuRegs.HI, c.hiOut)) << "HI";
    EXPECT_TRUE(sameRegister(cpuRegs.LO, c.loOut)) << "LO";
}

// A zero destination still updates HI and LO.
TEST_P(MmiHiLoOps, ZeroDestinationStillWritesHiLo)
{
    const HiLoCase& c = GetParam();
    cpuRegs.GPR[kRs] = c.rs;
    cpuRegs.GPR[kRt] = c.rt;
    cpuRegs.HI = c.hiIn;
    cpuRegs.LO = c.loIn;
    // The guard that protects r0 must cover only the rd write; a routine that returned early for
    // rd = 0 would fail the HI and LO checks.
    run(c.routine, c.enc, kRs, kRt, 0);
    EXPECT_TRUE(sameRegister(cpuRegs.GPR[0], Gpr128{}));
    EXPECT_TRUE(sameRegister(cpuRegs.HI, c.hiOut)) << "HI";
    EXPECT_TRUE(sameRegister(cpuRegs.LO, c.loOut)) << "LO";
}

INSTANTIATE_TEST_SUITE_P(Table, MmiHiLoOps, testing::ValuesIn(kHiLoCases), [](const auto& info) { return std::string(info.param.name); });

} // namespace
