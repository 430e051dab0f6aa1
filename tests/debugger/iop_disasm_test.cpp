/*
 * Checks the IOP disassembler's two text forms, word by word, against expected lines. The value
 * form reads the global iopCpuState and prints register contents next to the names, so the fixture
 * zeroes that state before a test and puts the old one back afterwards. The plain form prints
 * names and operands alone. Two tests run tables of words and addresses, one checks that the plain
 * form leaves the current instruction word as it found it, and the last walks the 64 function
 * numbers of the geometry operations through both forms.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>

#include "debugger/iop_disasm.h"
#include "iop/registers.h"

namespace {

class IopDisasm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The whole state is copied because it is a global that other tests in the process can
        // use; without the reset, registers a case does not set would print leftovers instead of
        // 00000000.
        saved_ = iopCpuState;
        iopCpuState = IopCpuState{};
    }
    void TearDown() override { iopCpuState = saved_; }

private:
    IopCpuState saved_;
};

TEST_F(IopDisasm, ValueLines)
{
    // Distinct contents per register, so a line that picks the wrong field shows the wrong number:
    // 0x2485FFFF has rs 4 and rt 5 and must print 00000005 for a1, then 80001234 for a0.
    iopCpuState.GPR[4] = 0x80001234;
    iopCpuState.GPR[5] = 0x00000005;
    iopCpuState.GPR[31] = 0xBFC00ABC;
    iopCpuState.GPR[32] = 0x11111111; // HI
    iopCpuState.GPR[33] = 0x22222222; // LO
    iopCpuState.CP0[12] = 0x00400000;
    // Branch targets count from the word after the branch: 0x04900002 at 0x100 gives 0x104 + 2 * 4
    // = 0x10c, and offset ffff at 0x1000 gives 0x1004 - 4 = 0x1000. Jumps keep the top four
    // address bits: index 0x100 at 0xBFC00010 gives 0xB0000000 | 0x400.
    const struct {
        uint32_t code, pc;
        const char* text;
    } cases[] = {
        {0x00000000, 0xBFC00000, "bfc00000 00000000: NOP    ,"},
        {0x2485FFFF, 0x00001000, "00001000 2485ffff: ADDIU  , 00000005 (a1), 80001234 (a0), ffff (65535),"},
        {0x1000FFFF, 0x00001000, "00001000 1000ffff: BEQ    , 00000000 (r0), 00000000 (r0), 00001000,"},
        {0x0C000100, 0xBFC00010, "bfc00010 0c000100: JAL    , b0000400, bfc00abc (ra),"},
        {0x08000100, 0x80001000, "80001000 08000100: J      , 80000400,"},
        {0x4A000000, 0x00000100, "00000100 4a000000: *** Bad OP ***,"}, // COP2 move table, rs 16
        {0x49000000, 0x00000100, "00000100 49000000: *** Bad OP ***,"}, // COP2 move table, rs 8
        {0x8C85FFFC, 0x00000100, "00000100 8c85fffc: LW     , 00000005 (a1), fffc (80001234 (a0)),"},
        {0x40056000, 0x00000100, "00000100 40056000: MFC0   , 00000005 (a1), 00400000 (Status),"},
        {0x4085C800, 0x00000100, "00000100 4085c800: MTC0   , 00000000 (*RES* ), 00000005 (a1),"},
        {0x00003010, 0x00000100, "00000100 00003010: MFHI   , 00000000 (a2), 11111111 (hi),"},
        {0x00800013, 0x00000100, "00000100 00800013: MTLO   , 22222222 (lo), 80001234 (a0),"},
        {0x000530C0 | 31 << 6, 0x00000100, "00000100 000537c0: SLL    , 00000000 (a2), 00000005 (a1), 1f (31),"},
        {0x0085001A, 0x00000100, "00000100 0085001a: DIV    , 80001234 (a0), 00000005 (a1),"},
        {0x0080F809, 0x00000100, "00000100 0080f809: JALR   , 80001234 (a0), bfc00abc (ra),"},
        {0x48053000, 0x00000100, "00000100 48053000: MFC2   , 00000005 (a1),"},
        {0x48853000, 0x00000100, "00000100 48853000: MTC2   ,"},
        {0x4A000001, 0x00000100, "00000100 4a000001: RTPS   ,"},
        {0x4A00003F, 0x00000100, "00000100 4a00003f: NCCT   ,"},
        {0x42000010, 0x00000100, "00000100 42000010: RFE    ,"},
        {0x0000000C, 0x00000100, "00000100 0000000c: SYSCALL,"},
        {0xC8850010, 0x00000100, "00000100 c8850010: LWC2   , 00000005 (a1), 0010 (80001234 (a0)),"},
        {0x04900002, 0x00000100, "00000100 04900002: BLTZAL , 80001234 (a0), 0000010c,"},
        {0x7C000000, 0x00000100, "00000100 7c000000: *** Bad OP ***,"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iopDisassemble(c.code, c.pc), std::string(c.text)) << std::hex << c.code;
}

TEST_F(IopDisasm, PlainLines)
{
    // The shorthand matters here: jalr leaves out rd when it is 31 (0x0080F809) but prints v0 for
    // 0x00801009, and nop is kept for the all-zero word, since 0x00000040 is a shift by 1 and
    // stays sll.
    const struct {
        uint32_t code, pc;
        const char* text;
    } cases[] = {
        {0x0C000100, 0xBFC00010, "BFC00010:\tjal\t0xB0000400"},
        {0x0C000100, 0x80001000, "80001000:\tjal\t0x80000400"},
        {0x08000100, 0x0FFFFFFC, "0FFFFFFC:\tj\t0x00000400"}, // not the delay slot's region
        {0x0080F809, 0x00001000, "00001000:\tjalr\ta0"},
        {0x00801009, 0x00001000, "00001000:\tjalr\tv0, a0"},
        {0x10850000, 0x00001000, "00001000:\tbeq\ta0, a1, 0x00001004"},
        {0x0480FFFF, 0x00001000, "00001000:\tbltz\ta0, 0x00001000"},
        {0x00000000, 0x00001000, "00001000:\tnop"},
        {0x00000040, 0x00001000, "00001000:\tsll\tzero, zero, 0x01"},
        {0x2485FFFF, 0x00001000, "00001000:\taddiu\ta1, a0, 0xFFFF"},
        {0x3C05BF80, 0x00001000, "00001000:\tlui\ta1, 0xBF80"},
        {0xAC85FFFC, 0x00001000, "00001000:\tsw\ta1, 0xFFFC(a0)"},
        {0xC8850010, 0x00001000, "00001000:\tlwc2"},
        {0x00853004, 0x00001000, "00001000:\tsllv\ta2, a1, a0"},
        {0x00003012, 0x00001000, "00001000:\tmflo\ta2"},
        {0x00800011, 0x00001000, "00001000:\tmthi\ta0"},
        {0x00850019, 0x00001000, "00001000:\tmultu\ta0, a1"},
        {0x00853027, 0x00001000, "00001000:\tnor\ta2, a0, a1"},
        {0x40056000, 0x00001000, "00001000:\tmfc0\ta1, Status"},
        {0x4085C800, 0x00001000, "00001000:\tmtc0\ta1, Perf"},
        {0x40457000, 0x00001000, "00001000:\tcfc0\ta1, EPC"},
        {0x42000010, 0x00001000, "00001000:\trfe"},
        {0x4A000012, 0x00001000, "00001000:\tmvmva"},
        {0x48C53000, 0x00001000, "00001000:\tctc2"},
        {0x0000000D, 0x00001000, "00001000:\tbreak"},
        {0x4A000002, 0x00001000, "00001000:\t????"},
        {0xFC000000, 0x00001000, "00001000:\t????"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iopDisassemblePlain(c.code, c.pc), std::string(c.text)) << std::hex << c.code;
}

TEST_F(IopDisasm, PlainFormBorrowsTheCurrentWord)
{
    // A marker that must survive the call: the plain form has to put the old word back when it is
    // done.
    iopCpuState.code = 0x12345678;
    iopDisassemblePlain(0x0C000100, 0xBFC00010);
    EXPECT_EQ(iopCpuState.code, 0x12345678u);
    // The target helpers read the borrowed word and the last address.
    iopCpuState.code = 0x1000FFFF;
    // The address is still 0xBFC00010 from the call above, so offset ffff lands on 0xBFC00014 - 4.
    EXPECT_STREQ(iopPlainBranchTarget(), "0xBFC00010");
    iopCpuState.code = 0x08000004;
    // Index 4 becomes byte offset 0x10 under the top four bits of that same address.
    EXPECT_STREQ(iopPlainJumpTarget(), "0xB0000010");
}

} // namespace

namespace {

// The geometry operations by function (objdump has no names for them): both forms.
TEST_F(IopDisasm, EveryGteSlot)
{
    // The position in this list is the function number, counted from 0, and - marks a slot with no
    // operation; a dropped or added token would shift the names after it.
    const char* const names =
        "- RTPS - - - - NCLIP - - - - - OP - - - DPCS INTPL MVMVA NCDS CDP - NCDT - - - - NCCS CC - NCS - "
        "NCT - - - - - - - SQR DCPL DPCT - - AVSZ3 AVSZ4 - RTPT - - - - - - - - - - - - GPF GPL NCCT";
    std::istringstream in(names);
    std::string want;
    for (uint32_t fn = 0; fn < 64; ++fn) {
        in >> want;
        // The rt field is filled with ones, so the test also shows that those five bits do not
        // affect the name. Function 1 gives 0x4A1F0001.
        const uint32_t word = 0x4A000000 | 0x1F << 16 | fn;
        // The token has already been read at this point, so skipping the slot keeps the list and
        // fn in step.
        if (fn == 0)
            continue; // the move table, rs 16 there: unknown
        const std::string value = iopDisassemble(word, 0);
        const std::string plain = iopDisassemblePlain(word, 0);
        if (want == "-") {
            // Pc, blank, word, colon and blank take 19 characters in the value form; address,
            // colon and tab take 10 in the plain form.
            EXPECT_EQ(value.substr(19), "*** Bad OP ***,") << fn;
            EXPECT_EQ(plain.substr(10), "????") << fn;
        } else {
            char column[16];
            // Names are padded to seven columns, and starting at 18 takes in the blank before
            // them, so the padding is checked too.
            std::snprintf(column, sizeof column, " %-7s,", want.c_str());
            EXPECT_EQ(value.substr(18), column) << fn;
            std::string lower;
            for (char c : want)
                lower += char(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(plain.substr(10), lower) << fn;
        }
    }
}

} // namespace
