/*
 * Runs single guest instructions on the emulated EE and compares registers, memory and faults with
 * worked values. The guest image is a row of 16-byte stubs; SetUp decodes the first word of each
 * and files its address under the instruction's name. Tests describe their inputs as Case rows,
 * and check passes these one by one to run, which rebuilds the machine, loads the operands and
 * starts the stub, with ra leading back to kReturn. Immediates, fixed shift amounts and load
 * offsets sit inside the stubs, so the expected values depend on that image as well as on the row.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ee/exceptions.h"
#include "ee/opcodes.h"
#include "ee/vtlb.h"
#include "ee_integer.h"
#include "ee_machine.h"

namespace {

constexpr uint32_t kStubs = 0x00200000;
constexpr uint32_t kReturn = 0x00100000;  // never executed: the run stops when pc gets here
constexpr uint32_t kData = 0x80040000;    // kseg0 view of physical 0x40000
// Fills v0 before a run, so a result that still equals it shows an unwritten destination. The
// halves differ so that a merge shows which one it kept.
constexpr uint64_t kV0 = 0xaaaaaaaabbbbbbbbull;
// Byte n of the two doublewords is 0x11 times n + 1, from 0x11 at offset 0 to 0xff at offset 14,
// then 0x00 at 15. A loaded value thus names its own address: 0x88 came from offset 7.
constexpr uint64_t kQ0 = 0x8877665544332211ull;
constexpr uint64_t kQ1 = 0x00ffeeddccbbaa99ull;
constexpr uint64_t kNeg = ~0ull;

enum class Fault { None, Overflow, AddressLoad, AddressStore, Trap, TrapImm };

// The defaults describe an instruction that raises nothing and leaves v0 alone, and an empty
// optional means check does not compare that state. Designated initializers must follow the order
// of the members.
struct Case {
    const char* rec;
    uint64_t a0 = 0, a1 = 0;
    uint64_t want = kV0;               // v0 afterwards
    Fault fault = Fault::None;
    int variant = 0;                   // which stub of that instruction
    uint64_t hi[2] = {0x1111, 0x3333}; // HI, HI1 in
    uint64_t lo[2] = {0x2222, 0x4444}; // LO, LO1 in
    std::optional<std::array<uint64_t, 4>> hilo = {};  // HI, LO, HI1, LO1 out
    uint32_t sa = 0;
    std::optional<uint32_t> saWant = {};
    std::optional<std::array<uint64_t, 2>> mem = {};   // the two data doublewords out
    uint64_t v0In = kV0;
};

class EeInteger : public ::testing::Test {
protected:
    void SetUp() override
    {
        eeTestReset();
        eeTestLoad(kStubs, guest_ee_integer, guest_ee_integer_size);
        for (uint32_t a = kStubs; a < kStubs + guest_ee_integer_size; a += 16) {
            // eeOpcodeLookup takes no argument and works from cpuRegs.code, so the word must be
            // there first.
            cpuRegs.code = vtlbRead32(a);
            stubs[eeOpcodeLookup()->name].push_back(a);
        }
    }

    // Runs one stub with the case's operands; returns the fault it raised.
    Fault run(const Case& c)
    {
        // Rebuilt for each row, because a store changes the data and a fault stops a stub halfway.
        eeTestReset();
        eeTestLoad(kStubs, guest_ee_integer, guest_ee_integer_size);
        vtlbWrite64(kData, &kQ0);
        vtlbWrite64(kData + 8, &kQ1);
        auto it = stubs.find(c.rec);
        // A missing stub or variant fails the test before the registers are loaded, so check can
        // report further mismatches for the same row.
        if (it == stubs.end() || size_t(c.variant) >= it->second.size()) {
            ADD_FAILURE() << "no stub for " << c.rec;
            return Fault::None;
        }
        cpuRegs.pc = it->second[c.variant];
        cpuRegs.GPR[31].UD[0] = kReturn;
        cpuRegs.GPR[4].UD[0] = c.a0;
        cpuRegs.GPR[5].UD[0] = c.a1;
        cpuRegs.GPR[2].UD[0] = c.v0In;
        // Marks the upper half of the 128-bit register: check expects it back after each row,
        // since the instructions it is given write 64 bits at most.
        cpuRegs.GPR[2].UD[1] = 0x5555;
        cpuRegs.HI.UD[0] = c.hi[0];
        cpuRegs.HI.UD[1] = c.hi[1];
        cpuRegs.LO.UD[0] = c.lo[0];
        cpuRegs.LO.UD[1] = c.lo[1];
        cpuRegs.sa = c.sa;
        try {
            // The result is not looked at; the pc comparison after the handlers shows whether the
            // stub returned.
            eeTestRunTo(kReturn, 4);
        } catch (const R5900Exception::Overflow&) {
            return Fault::Overflow;
        } catch (const R5900Exception::AddressError& e) {
            return e.isStore ? Fault::AddressStore : Fault::AddressLoad;
        } catch (const R5900Exception::Trap& e) {
            // The register forms of the trap instructions carry a code field, 0x155 in these
            // stubs, while the immediate forms have none and give 0. Another code comes back as
            // None, which fails a row that expects a trap. Exceptions not listed here, such as a
            // TLB miss, pass through to the caller.
            return e.trapCode == 0x155 ? Fault::Trap : e.trapCode == 0 ? Fault::TrapImm : Fault::None;
        }
        EXPECT_EQ(cpuRegs.pc, kReturn) << c.rec;
        return Fault::None;
    }

    void check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.rec) + " variant " + std::to_string(c.variant) + " a0=" +
                         std::to_string(c.a0) + " a1=" + std::to_string(c.a1));
            Fault f = run(c);
            EXPECT_EQ(int(f), int(c.fault));
            EXPECT_EQ(cpuRegs.GPR[2].UD[0], c.want);
            EXPECT_EQ(cpuRegs.GPR[2].UD[1], 0x5555u) << "upper doubleword of the destination";
            EXPECT_EQ(cpuRegs.GPR[0].UD[0], 0u);
            if (c.hilo) {
                EXPECT_EQ(cpuRegs.HI.UD[0], (*c.hilo)[0]) << "HI";
                EXPECT_EQ(cpuRegs.LO.UD[0], (*c.hilo)[1]) << "LO";
                EXPECT_EQ(cpuRegs.HI.UD[1], (*c.hilo)[2]) << "HI1";
                EXPECT_EQ(cpuRegs.LO.UD[1], (*c.hilo)[3]) << "LO1";
            }
            if (c.saWant) {
                EXPECT_EQ(cpuRegs.sa, *c.saWant);
            }
            if (c.mem) {
                uint64_t q0, q1;
                // The data was seeded through 0x80040000 and is read back through two other views
                // of the same physical memory, so a store must be visible there too.
                vtlbRead64(0xa0040000, &q0);
                vtlbRead64(0x00040008, &q1);
                EXPECT_EQ(q0, (*c.mem)[0]) << std::hex << q0;
                EXPECT_EQ(q1, (*c.mem)[1]) << std::hex << q1;
            }
        }
    }

    // Instruction name to stub addresses in image order; Case::variant indexes the list.
    std::map<std::string, std::vector<uint32_t>> stubs;
};

TEST_F(EeInteger, EveryStubIsItsInstruction)
{
    const char* names[] = {
        "ADDIU", "DADDIU", "ANDI", "ORI", "XORI", "SLTI", "SLTIU", "LUI", "ADDU", "SUBU", "DADDU",
        "DSUBU", "AND", "OR", "XOR", "NOR", "SLT", "SLTU", "ADDI", "ADD", "DADDI", "DADD", "SUB",
        "DSUB", "MOVZ", "MOVN", "SLL", "SRL", "SRA", "SLLV", "SRLV", "SRAV", "DSLL", "DSRL",
        "DSRA", "DSLL32", "DSRL32", "DSRA32", "DSLLV", "DSRLV", "DSRAV", "MULT", "MULTU",
        "MULT1", "MULTU1", "MADD", "MADDU", "MADD1", "MADDU1", "DIV", "DIVU", "DIV1", "DIVU1",
        "MFHI", "MFLO", "MTHI", "MTLO", "MFHI1", "MFLO1", "MTHI1", "MTLO1", "MFSA", "MTSA",
        "MTSAB", "MTSAH", "LB", "LBU", "LH", "LHU", "LW", "LWU", "LD", "LQ", "SB", "SH", "SW",
        "SD", "SQ", "LWL", "LWR", "LDL", "LDR", "SWL", "SWR", "SDL", "SDR", "TGE", "TGEU", "TLT",
        "TLTU", "TEQ", "TNE", "TGEI", "TGEIU", "TLTI", "TLTIU", "TEQI", "TNEI", "SYNC", "PREF",
    };
    // The names come from the decoder, so a stub encoded as something else leaves its own name
    // missing.
    for (const char* n : names)
        EXPECT_TRUE(stubs.count(n)) << n;
}

TEST_F(EeInteger, ArithmeticLogicAndCompare)
{
    // The immediates show in the results. ADDIU adds 1, and 0x80000000 comes out sign-extended to
    // 64 bits; DADDIU adds -1. ANDI uses 0x8000 zero-extended, so no upper bits survive. SLT and
    // SLTU read the same operands differently: all ones is -1 for the first and the largest value
    // for the second. MOVZ and MOVN test the whole doubleword, so 0x100000000 counts as nonzero
    // although its low word is 0.
    check({
        {"ADDIU", 0x7fffffff, 0, 0xffffffff80000000ull},
        {"DADDIU", 0, 0, kNeg},
        {"ANDI", kNeg, 0, 0x8000},
        {"ORI", 0x100000000ull, 0, 0x100008000ull},
        {"XORI", 0xffff0000ffffffffull, 0, 0xffff0000ffff0000ull},
        {"SLTI", uint64_t(-2), 0, 1},
        {"SLTI", 0, 0, 0},
        {"SLTIU", 5, 0, 1},
        {"LUI", 0, 0, 0xffffffff80010000ull},
        {"ADDU", 0x7fffffff, 1, 0xffffffff80000000ull},
        {"SUBU", 0, 1, kNeg},
        {"DADDU", 0x7fffffffffffffffull, 1, 0x8000000000000000ull},
        {"DSUBU", 0, 1, kNeg},
        {"AND", 0xff00ff00ff00ff00ull, 0x0ff00ff00ff00ff0ull, 0x0f000f000f000f00ull},
        {"OR", 0xff00ff00ff00ff00ull, 0x0ff00ff00ff00ff0ull, 0xfff0fff0fff0fff0ull},
        {"XOR", 0xff00ff00ff00ff00ull, 0x0ff00ff00ff00ff0ull, 0xf0f0f0f0f0f0f0f0ull},
        {"NOR", 0xff00ff00ff00ff00ull, 0x0ff00ff00ff00ff0ull, 0x000f000f000f000full},
        {"SLT", kNeg, 1, 1},
        {"SLTU", kNeg, 1, 0},
        {"MOVZ", 0x123456789ull, 0, 0x123456789ull},
        {"MOVZ", 0x123456789ull, 0x100000000ull, kV0},
        {"MOVN", 0x123456789ull, 0x100000000ull, 0x123456789ull},
        {"MOVN", 0x123456789ull, 0, kV0},
    });
}

TEST_F(EeInteger, TrappingAddsAndSubtracts)
{
    // On overflow v0 must keep kV0. The word forms check for 32 bits and the doubleword forms for
    // 64: ADDI adds 1 to 0x7fffffff and faults, while DADDI takes 0x100000001 to 0x100000002. SUB
    // of the most negative word overflows from 0, because 0x80000000 is out of range, but from -1
    // it gives 0x7fffffff, which fits.
    check({
        {"ADDI", 0x7fffffff, 0, kV0, Fault::Overflow},
        {"ADDI", kNeg, 0, 0},
        {"ADD", 0x7fffffff, 1, kV0, Fault::Overflow},
        {"ADD", 0xffffffff80000000ull, kNeg, kV0, Fault::Overflow},
        {"ADD", 5, uint64_t(-7), uint64_t(-2)},
        {"ADD", 0x7fffffff, 1, kV0, Fault::Overflow, 1},  // rd = 0 still checks
        {"DADDI", 0x7fffffffffffffffull, 0, kV0, Fault::Overflow},
        {"DADDI", 0x100000001ull, 0, 0x100000002ull},
        {"DADD", 0x8000000000000000ull, kNeg, kV0, Fault::Overflow},
        {"DADD", 0x7fffffffffffffffull, 0, 0x7fffffffffffffffull},
        {"SUB", 0, 0xffffffff80000000ull, kV0, Fault::Overflow},
        {"SUB", kNeg, 0xffffffff80000000ull, 0x7fffffff},
        {"DSUB", 0x8000000000000000ull, 1, kV0, Fault::Overflow},
        {"DSUB", 5, 7, uint64_t(-2)},
    });
}

TEST_F(EeInteger, Shifts)
{
    // The value is in a1, and a0 holds the amount for the V forms. The fixed shifts are by 4,
    // except SRL, which is by 0 and still sign-extends its 32-bit result. The 32 forms add 32, so
    // DSLL32 shifts by 36 and 1 becomes 0x1000000000. Variable amounts wrap: SLLV uses five bits,
    // so 36 shifts by 4, and DSLLV uses six, so 68 also shifts by 4.
    check({
        {"SLL", 0, 0x08000001, 0xffffffff80000010ull},
        {"SRL", 0, 0x80000000, 0xffffffff80000000ull},
        {"SRA", 0, 0x80000000, 0xfffffffff8000000ull},
        {"SLLV", 36, 1, 16},
        {"SRLV", 4, 0xffffffff80000000ull, 0x08000000},
        {"SRAV", 4, 0x80000000, 0xfffffffff8000000ull},
        {"DSLL", 0, 0x8000000000000001ull, 0x10},
        {"DSRL", 0, 0x8000000000000000ull, 0x0800000000000000ull},
        {"DSRA", 0, 0x8000000000000000ull, 0xf800000000000000ull},
        {"DSLL32", 0, 1, 0x1000000000ull},
        {"DSRL32", 0, 0x8000000000000000ull, 0x8000000},
        {"DSRA32", 0, 0x8000000000000000ull, 0xfffffffff8000000ull},
        {"DSLLV", 68, 1, 16},
        {"DSRLV", 63, 0x8000000000000000ull, 1},
        {"DSRAV", 63, 0x8000000000000000ull, kNeg},
    });
}

// The forms ending in 1 work on HI1 and LO1 and must leave HI and LO alone; the plain forms do the
// reverse. Multiplies also copy LO into v0. MADDU joins the low words of HI and LO: 0x1ffffffff
// plus 0xffffffff is 0x2fffffffe, so HI becomes 2 and LO is 0xfffffffe sign-extended.
TEST_F(EeInteger, MultiplyDivideAndBothPipelines)
{
    using A = std::array<uint64_t, 4>;
    // Division puts the remainder in HI and the quotient in LO. Dividing by zero raises nothing:
    // HI takes the dividend and LO is -1, or 1 for a negative signed dividend. 0x80000000 divided
    // by -1 gives 0x80000000 back with remainder 0. MTSA keeps four bits, so 0x1f becomes 15;
    // MTSAB xors 5 with the stub's 3 to give 6; MTSAH counts halfwords, so 5 becomes 10.
    check({
        {.rec = "MULT", .a0 = uint64_t(-3), .a1 = 5, .want = uint64_t(-15), .hilo = A{kNeg, uint64_t(-15), 0x3333, 0x4444}},
        {.rec = "MULTU", .a0 = 0xffffffff, .a1 = 2, .want = uint64_t(-2), .hilo = A{1, uint64_t(-2), 0x3333, 0x4444}},
        {.rec = "MULT1", .a0 = uint64_t(-3), .a1 = 5, .want = uint64_t(-15), .hilo = A{0x1111, 0x2222, kNeg, uint64_t(-15)}},
        {.rec = "MULTU1", .a0 = 0xffffffff, .a1 = 2, .want = uint64_t(-2), .hilo = A{0x1111, 0x2222, 1, uint64_t(-2)}},
        // The accumulator's low word is taken unsigned: 0x80000000 + 1.
        {.rec = "MADD", .a0 = 1, .a1 = 1, .want = 0xffffffff80000001ull, .hi = {0, 0x3333}, .lo = {0x80000000, 0x4444},
         .hilo = A{0, 0xffffffff80000001ull, 0x3333, 0x4444}},
        {.rec = "MADD", .a0 = uint64_t(-1), .a1 = 1, .want = kNeg, .hi = {0, 0x3333}, .lo = {0, 0x4444},
         .hilo = A{kNeg, kNeg, 0x3333, 0x4444}},
        {.rec = "MADDU", .a0 = 0xffffffff, .a1 = 1, .want = uint64_t(-2), .hi = {1, 0x3333}, .lo = {0xffffffff, 0x4444},
         .hilo = A{2, uint64_t(-2), 0x3333, 0x4444}},
        {.rec = "MADD1", .a0 = 1, .a1 = 1, .want = 0xffffffff80000001ull, .hi = {0x1111, 0}, .lo = {0x2222, 0x80000000},
         .hilo = A{0x1111, 0x2222, 0, 0xffffffff80000001ull}},
        {.rec = "MADDU1", .a0 = 0xffffffff, .a1 = 1, .want = uint64_t(-2), .hi = {0x1111, 1}, .lo = {0x2222, 0xffffffff},
         .hilo = A{0x1111, 0x2222, 2, uint64_t(-2)}},
        {.rec = "DIV", .a0 = 0x80000000, .a1 = 0xffffffff, .hilo = A{0, 0xffffffff80000000ull, 0x3333, 0x4444}},
        {.rec = "DIV", .a0 = uint64_t(-5), .a1 = 0, .hilo = A{uint64_t(-5), 1, 0x3333, 0x4444}},
        {.rec = "DIV", .a0 = 5, .a1 = 0, .hilo = A{5, kNeg, 0x3333, 0x4444}},
        {.rec = "DIV", .a0 = 7, .a1 = uint64_t(-2), .hilo = A{1, uint64_t(-3), 0x3333, 0x4444}},
        {.rec = "DIV", .a0 = uint64_t(-7), .a1 = 2, .hilo = A{kNeg, uint64_t(-3), 0x3333, 0x4444}},
        {.rec = "DIVU", .a0 = 5, .a1 = 0, .hilo = A{5, kNeg, 0x3333, 0x4444}},
        {.rec = "DIVU", .a0 = 0xffffffff, .a1 = 2, .hilo = A{1, 0x7fffffff, 0x3333, 0x4444}},
        {.rec = "DIVU", .a0 = 0x80000000, .a1 = 1, .hilo = A{0, 0xffffffff80000000ull, 0x3333, 0x4444}},
        {.rec = "DIV1", .a0 = 0x80000000, .a1 = 0xffffffff, .hilo = A{0x1111, 0x2222, 0, 0xffffffff80000000ull}},
        {.rec = "DIVU1", .a0 = 0x80000005, .a1 = 0, .hilo = A{0x1111, 0x2222, 0xffffffff80000005ull, kNeg}},
        {.rec = "MFHI", .want = 0x1111},
        {.rec = "MFLO", .want = 0x2222},
        {.rec = "MFHI1", .want = 0x3333},
        {.rec = "MFLO1", .want = 0x4444},
        {.rec = "MTHI", .a0 = 7, .hilo = A{7, 0x2222, 0x3333, 0x4444}},
        {.rec = "MTLO", .a0 = 7, .hilo = A{0x1111, 7, 0x3333, 0x4444}},
        {.rec = "MTHI1", .a0 = 7, .hilo = A{0x1111, 0x2222, 7, 0x4444}},
        {.rec = "MTLO1", .a0 = 7, .hilo = A{0x1111, 0x2222, 0x3333, 7}},
        {.rec = "MFSA", .want = 10, .sa = 10},
        {.rec = "MTSA", .a0 = 0x1f, .saWant = 15u},
        {.rec = "MTSAB", .a0 = 5, .saWant = 6u},
        {.rec = "MTSAH", .a0 = 5, .saWant = 10u},
    });
}

TEST_F(EeInteger, LoadsStoresAndAlignment)
{
    using M = std::array<uint64_t, 2>;
    // With a0 at kData, LB reads byte 7, LH bytes 6-7, LW bytes 4-7 and LD the second doubleword,
    // so the signed loads meet a set top bit. LB at kData + 1 therefore reaches byte 8, 0x99.
    // Misaligned stores must fault and leave both doublewords as they were.
    check({
        {.rec = "LB", .a0 = kData, .want = 0xffffffffffffff88ull},
        {.rec = "LBU", .a0 = kData, .want = 0x88},
        {.rec = "LH", .a0 = kData, .want = 0xffffffffffff8877ull},
        {.rec = "LHU", .a0 = kData, .want = 0x8877},
        {.rec = "LW", .a0 = kData, .want = 0xffffffff88776655ull},
        {.rec = "LWU", .a0 = kData, .want = 0x88776655},
        {.rec = "LD", .a0 = kData, .want = kQ1},
        {.rec = "LD", .a0 = kData, .variant = 1},  // rt = 0: reads, writes nothing
        {.rec = "SB", .a0 = kData, .a1 = 0x1ab, .mem = M{0x887766554433ab11ull, kQ1}},
        {.rec = "SH", .a0 = kData, .a1 = 0x1beef, .mem = M{0x88776655beef2211ull, kQ1}},
        {.rec = "SW", .a0 = kData, .a1 = 0x1deadbeefull, .mem = M{0xdeadbeef44332211ull, kQ1}},
        {.rec = "SD", .a0 = kData, .a1 = 0x0123456789abcdefull, .mem = M{kQ0, 0x0123456789abcdefull}},
        // Quadword forms ignore the low four address bits.
        {.rec = "SQ", .a0 = kData + 7, .a1 = 0x0123456789abcdefull, .mem = M{0x0123456789abcdefull, 0}},
        {.rec = "LH", .a0 = kData + 1, .fault = Fault::AddressLoad},
        {.rec = "LHU", .a0 = kData + 1, .fault = Fault::AddressLoad},
        {.rec = "LW", .a0 = kData + 2, .fault = Fault::AddressLoad},
        {.rec = "LWU", .a0 = kData + 1, .fault = Fault::AddressLoad},
        {.rec = "LD", .a0 = kData + 4, .fault = Fault::AddressLoad},
        {.rec = "SH", .a0 = kData + 1, .fault = Fault::AddressStore, .mem = M{kQ0, kQ1}},
        {.rec = "SW", .a0 = kData + 2, .fault = Fault::AddressStore, .mem = M{kQ0, kQ1}},
        {.rec = "SD", .a0 = kData + 4, .fault = Fault::AddressStore, .mem = M{kQ0, kQ1}},
        {.rec = "LB", .a0 = kData + 1, .want = 0xffffffffffffff99ull},  // no alignment rule
    });
}

TEST_F(EeInteger, UnalignedMerges)
{
    using M = std::array<uint64_t, 2>;
    // k is the low bits of the address within the word or doubleword. LWL puts the bytes up to the
    // address at the top of the low word: for k = 0 only 0x11 arrives and 0xbbbbbb stays below.
    // LWR puts the bytes from the address upward at the bottom, so k = 1 brings 0x443322 under the
    // old 0xbb. The stores mirror this: SWL at kData + 2 writes 0xdeadbe over bytes 0-2 and leaves
    // byte 3.
    check({
        {.rec = "LWL", .a0 = kData, .want = 0x11bbbbbbull},
        {.rec = "LWL", .a0 = kData, .want = 0x44332211ull, .variant = 1},   // k = 3
        {.rec = "LWR", .a0 = kData, .want = 0x44332211ull},                 // k = 0 sign-extends
        {.rec = "LWR", .a0 = kData + 1, .want = 0xaaaaaaaabb443322ull},     // k = 1 keeps bits 32-63
        {.rec = "LWR", .a0 = kData + 4, .want = 0xffffffff88776655ull},
        {.rec = "LDL", .a0 = kData, .want = 0x11aaaaaabbbbbbbbull},
        {.rec = "LDL", .a0 = kData + 7, .want = kQ0},
        {.rec = "LDR", .a0 = kData, .want = kQ0},
        {.rec = "LDR", .a0 = kData + 2, .want = 0xaaaa887766554433ull},
        {.rec = "SWL", .a0 = kData, .a1 = 0xdeadbeef, .mem = M{0x88776655443322deull, kQ1}},
        {.rec = "SWL", .a0 = kData + 2, .a1 = 0xdeadbeef, .mem = M{0x8877665544deadbeull, kQ1}},
        {.rec = "SWR", .a0 = kData, .a1 = 0xdeadbeef, .mem = M{0x88776655deadbeefull, kQ1}},
        {.rec = "SWR", .a0 = kData + 1, .a1 = 0xdeadbeef, .mem = M{0x88776655adbeef11ull, kQ1}},
        {.rec = "SDL", .a0 = kData, .a1 = 0x0123456789abcdefull, .mem = M{0x8877665544332201ull, kQ1}},
        {.rec = "SDL", .a0 = kData + 8 + 7, .a1 = 0x0123456789abcdefull, .mem = M{kQ0, 0x0123456789abcdefull}},
        {.rec = "SDR", .a0 = kData, .a1 = 0x0123456789abcdefull, .mem = M{0x0123456789abcdefull, kQ1}},
        {.rec = "SDR", .a0 = kData + 1, .a1 = 0x0123456789abcdefull, .mem = M{0x23456789abcdef11ull, kQ1}},
    });
}

TEST_F(EeInteger, LwlThenLwrLoadsTheUnalignedWord)
{
    // Variant 1 has offset 3, so it addresses kData + 4 and loads a single byte, 0x55, into the
    // top of the word.
    Case lwl{.rec = "LWL", .a0 = kData + 1, .variant = 1};
    run(lwl);
    uint64_t afterLwl = cpuRegs.GPR[2].UD[0];
    // Re-run the pair in one machine: LWL 3(a0) then LWR 0(a0).
    eeTestReset();
    eeTestLoad(kStubs, guest_ee_integer, guest_ee_integer_size);
    vtlbWrite64(kData, &kQ0);
    vtlbWrite64(kData + 8, &kQ1);
    cpuRegs.GPR[4].UD[0] = kData + 1;
    cpuRegs.GPR[2].UD[0] = kV0;
    cpuRegs.GPR[31].UD[0] = kReturn;
    cpuRegs.pc = stubs["LWL"][1];
    ASSERT_TRUE(eeTestRunTo(kReturn, 4));
    EXPECT_EQ(cpuRegs.GPR[2].UD[0], afterLwl);
    // No reset between the two runs, so LWR merges into what LWL left in v0.
    cpuRegs.GPR[31].UD[0] = kReturn;
    cpuRegs.pc = stubs["LWR"][0];
    ASSERT_TRUE(eeTestRunTo(kReturn, 4));
    // LWR supplies 0x443322 under the 0x55, giving bytes 1 to 4 in order. The upper half is 0
    // because LWL sign-extended a positive word and LWR with k = 1 keeps it.
    EXPECT_EQ(cpuRegs.GPR[2].UD[0], 0x55443322u);
}

TEST_F(EeInteger, LqReadsTheWholeQuadwordAndLdIntoZeroStillReads)
{
    // LQ drops the low four address bits, so kData + 9 still reads from kData. It fills the upper
    // half of v0 too and cannot go through check, which expects 0x5555 there.
    Case lq{.rec = "LQ", .a0 = kData + 9};
    EXPECT_EQ(int(run(lq)), int(Fault::None));
    EXPECT_EQ(cpuRegs.GPR[2].UD[0], kQ0);
    EXPECT_EQ(cpuRegs.GPR[2].UD[1], kQ1);

    // A load into r0 from an unmapped page still faults: the read happens.
    Case ld0{.rec = "LD", .a0 = 0x20000000, .variant = 1};
    EXPECT_THROW(run(ld0), R5900Exception::TLBMiss);
}

TEST_F(EeInteger, Traps)
{
    // Each trap instruction has a row that traps and one that does not. -1 against 0 traps for
    // TGEU but not for TGE. The comparison covers 64 bits: 0x100000000 and 0 have equal low words,
    // yet TEQ stays quiet. The immediate of TEQI is -1 sign-extended, so all ones match and
    // 0xffffffff does not. PREF at an unmapped address raises nothing.
    check({
        {"TGE", 5, 5, kV0, Fault::Trap}, {"TGE", uint64_t(-1), 0, kV0},
        {"TGEU", uint64_t(-1), 0, kV0, Fault::Trap}, {"TGEU", 0, 1, kV0},
        {"TLT", uint64_t(-1), 0, kV0, Fault::Trap}, {"TLT", 1, 1, kV0},
        {"TLTU", 0, uint64_t(-1), kV0, Fault::Trap}, {"TLTU", uint64_t(-1), 0, kV0},
        {"TEQ", 0x100000000ull, 0x100000000ull, kV0, Fault::Trap}, {"TEQ", 0x100000000ull, 0, kV0},
        {"TNE", 1, 0x100000001ull, kV0, Fault::Trap}, {"TNE", 3, 3, kV0},
        {"TGEI", 0, 0, kV0, Fault::TrapImm}, {"TGEI", uint64_t(-2), 0, kV0},
        {"TGEIU", kNeg, 0, kV0, Fault::TrapImm}, {"TGEIU", 5, 0, kV0},
        {"TLTI", uint64_t(-2), 0, kV0, Fault::TrapImm}, {"TLTI", 0, 0, kV0},
        {"TLTIU", 5, 0, kV0, Fault::TrapImm}, {"TLTIU", kNeg, 0, kV0},
        {"TEQI", kNeg, 0, kV0, Fault::TrapImm}, {"TEQI", 0xffffffff, 0, kV0},
        {"TNEI", 0, 0, kV0, Fault::TrapImm}, {"TNEI", kNeg, 0, kV0},
        {"SYNC", 0, 0, kV0}, {"PREF", 0x20000000, 0, kV0},
    });
}

} // namespace
