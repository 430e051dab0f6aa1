/*
 * Pins the text of the VU disassembler in its three forms: VU0 with register values, VU1 with
 * values and VU1 with names alone. The fixture loads known registers into vu0State and into a VU1
 * state of its own, then points vu1State there, because the functions read registers through these
 * globals. The recompiler option and the failure mask together choose the VU1 form. Golden lines
 * cover the wording, and further tests cover buffer reuse, the longest lines, independence from
 * the thread's rounding mode and each slot of the decoding tables.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "debugger/ee_value_disasm.h"
#include "debugger/vu_disasm.h"
#include "ee/cpu_provider.h"
#include "ee/registers.h"
#include "settings/settings.h"
#include "vu/vumicro.h"

namespace {

// The register contents the lines below assume: VF00 = (0, 0, 0, 1), VF01 = (1, 2, 3, 4),
// VF02 = (0.5, -1, 8, 0), VI03 = 0x10, VI04 = 0x3FF, Q = 0.25, everything else zero.
class VuDisasm : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedVu0_ = vu0State;
        savedVu1Ptr_ = vu1State;
        savedOptions_ = emuSettings.Options;
        savedFail_ = sysRecFailMask;
        // Both units get the same contents, so a VU0 line and a VU1 line for one word differ only
        // in format.
        for (VuUnitState* u : {&vu0State, &vu1_}) {
            std::memset(static_cast<void*>(u), 0, offsetof(VuUnitState, q));
            set(u->vf[0], 0, 0, 0, 1);
            set(u->vf[1], 1, 2, 3, 4);
            set(u->vf[2], 0.5f, -1, 8, 0);
            u->vi[3].u = 0x10;
            u->vi[4].u = 0x3FF;
            // The lines take Q from the vi array at kVuRegQ and print it as a float. This is not
            // the member q, where the clearing above stops.
            u->vi[kVuRegQ].f = 0.25f;
        }
        vu1State = &vu1_;
        emuSettings.Options = 0;
        // A failure bit left over from elsewhere could bring values back into lines that a test
        // expects to hold names alone.
        sysRecFailMask = 0;
    }
    void TearDown() override
    {
        // Only the bytes before q are put back, the same range that SetUp clears.
        std::memcpy(static_cast<void*>(&vu0State), &savedVu0_, offsetof(VuUnitState, q));
        vu1State = savedVu1Ptr_;
        emuSettings.Options = savedOptions_;
        sysRecFailMask = savedFail_;
    }
    static void set(VuVector& v, float x, float y, float z, float w)
    {
        v.f[0] = x;
        v.f[1] = y;
        v.f[2] = z;
        v.f[3] = w;
    }
    // Overwrites the whole Options word, so other options a test had set are lost; TearDown
    // restores the original.
    static void namesOnly(bool on) { emuSettings.Options = on ? optVu1Rec : 0; }

    VuUnitState vu1_{};

private:
    VuUnitState savedVu0_;
    VuUnitState* savedVu1Ptr_ = nullptr;
    uint32_t savedOptions_ = 0;
    uint8_t savedFail_ = 0;
};

// One word with its expected text in each form. The strings are compared whole, including the
// trailing comma and the padding.
struct Line {
    bool upper;
    uint32_t code, pc;
    const char* vu0;
    const char* vu1;       // with values; null: not checked
    const char* vu1Names;  // without values; null: not checked
};

// In 0x01E208E8 the mask is 0xF, ft 2, fs 1, fd 3 and the opcode 0x28. Its twin 0xF9E208E8 differs
// in the top flag bits, which change only the printed word. The two units treat immediates
// differently: the 11-bit 0x7FE of IBNE reads 2046 on VU0 and -2 on VU1, and the 5-bit 0x1F of
// IADDI reads 31 and -1. IADDIU joins two fields: 2 << 11 | 0x234 = 0x1234 = 4660. MOVE with both
// register fields 0 prints as NOP.
const Line kLines[] = {
    {true, 0x01E208E8, 0x1A8,
     "000001a8 01e208e8: ADD.xyzw, w=0.000000 z=0.000000 y=0.000000 x=0.000000 (VF03), w=4.000000 z=3.000000 "
     "y=2.000000 x=1.000000 (VF01), w=0.000000 z=8.000000 y=-1.000000 x=0.500000 (VF02),",
     "000001a8 01e208e8: ADD.xyzw     w=0.000000 (00000000) z=0.000000 (00000000) y=0.000000 (00000000l) x=0.000000 "
     "(00000000) (VF03), w=4.000000 (40800000) z=3.000000 (40400000) y=2.000000 (40000000l) x=1.000000 (3f800000) "
     "(VF01), w=0.000000 (00000000) z=8.000000 (41000000) y=-1.000000 (bf800000l) x=0.500000 (3f000000) (VF02),",
     " ADD.xyzw     VF03, VF01, VF02,"},
    {true, 0xF9E208E8, 0x1A8,
     "000001a8 f9e208e8: ADD.xyzw, w=0.000000 z=0.000000 y=0.000000 x=0.000000 (VF03), w=4.000000 z=3.000000 "
     "y=2.000000 x=1.000000 (VF01), w=0.000000 z=8.000000 y=-1.000000 x=0.500000 (VF02),",
     nullptr, " ADD.xyzw     VF03, VF01, VF02,"},
    {false, 0x81A20BBC, 0x1A0, "000001a0 81a20bbc: DIV    , Q y=2.000000 (VF01), Q w=0.000000 (VF02),",
     "000001a0 81a20bbc: DIV          y=2.000000 (VF01), w=0.000000 (VF02),", " DIV          VF01y, VF02w,"},
    {false, 0x81A30BFC, 0x230, "00000230 81a30bfc: MTIR.xyw, 00000010 (VI03), Q y=2.000000 (VF01),",
     "00000230 81a30bfc: MTIR.xyw     00000010 (VI03), y=2.000000 (VF01),", " MTIR.xyw     VI03, VF01y,"},
    {false, 0x520327FE, 0x1B0, "000001b0 520327fe: IBNE   , 2046, 00000010 (VI03), 000003ff (VI04),",
     "000001b0 520327fe: IBNE         -2, 00000010 (VI03), 000003ff (VI04),", " IBNE         -2, VI03, VI04,"},
    {false, 0x800327F2, 0x1B8, "000001b8 800327f2: IADDI  , 00000010 (VI03), 000003ff (VI04), 31,",
     "000001b8 800327f2: IADDI        00000010 (VI03), 000003ff (VI04), -1,", " IADDI        VI03, VI04, -1,"},
    {false, 0x10432234, 0x1A0, "000001a0 10432234: IADDIU , 00000010 (VI03), 000003ff (VI04), 4660,", nullptr,
     " IADDIU       VI03, VI04, 4660,"},
    {false, 0x5E000000, 0x100, "00000100 5e000000: IBEZ   , 0, 00000000 (VI00), 00000000 (VI00),", nullptr, nullptr},
    {false, 0x00000000, 0x208,
     "00000208 00000000: LQ.    , w=1.000000 z=0.000000 y=0.000000 x=0.000000 (VF00), 00000000 (VI00), 0,", nullptr,
     " LQ.          VF00, VI00, 0,"},
    {false, 0x81E0033C, 0x1C0, "000001c0 81e0033c: NOP.xyzw,", "000001c0 81e0033c: NOP.xyzw    ", " NOP.xyzw    "},
    {false, 0x81E1033C, 0x1C0,
     "000001c0 81e1033c: MOVE.xyzw, w=4.000000 z=3.000000 y=2.000000 x=1.000000 (VF01), w=1.000000 z=0.000000 "
     "y=0.000000 x=0.000000 (VF00),",
     nullptr, " MOVE.xyzw    VF01, VF00,"},
    {true, 0x000002FF, 0x1C0, "000001c0 000002ff: NOP    ,", "000001c0 000002ff: NOP         ", " NOP         "},
    {false, 0x801FFFF0, 0x100, "00000100 801ffff0: IADD   , 00000000 (VI15), 00000000 (VI15), 00000000 (VI15),",
     nullptr, " IADD         VI15, VI15, VI15,"},
    {false, 0x20000FFF, 0x100, "00000100 20000fff: FCEQ   , 00000000 (VI01), 00000000 (Clip),", nullptr,
     " FCEQ         VI01, Clip,"},
    {false, 0x26000FFF, 0x100, "00000100 26000fff: FCOR   , 00000000 (VI01), 00000000 (Clip),", nullptr, nullptr},
    {false, 0x2A000FFF, 0x100, "00000100 2a000fff: FSSET  , 00000000 (Status),", nullptr, " FSSET        Status,"},
    {false, 0x28030FFF, 0x100, "00000100 28030fff: FSEQ   , 00000010 (VI03), 00000000 (Status), fff,", nullptr,
     " FSEQ         VI03, Status, fff,"},
    {false, 0x22123456, 0x100, "00000100 22123456: FCSET  , 00000000 (Clip), 123456,", nullptr,
     " FCSET        Clip, 123456,"},
    {false, 0x24123456, 0x100, "00000100 24123456: FCAND  , 00000000 (VI01), 00123456,", nullptr,
     " FCAND        VI01, 00123456,"},
    {true, 0x01C209FF, 0x1D8,
     "000001d8 01c209ff: CLIP.xyz, w=4.000000 z=3.000000 y=2.000000 x=1.000000 (VF01), w=0.000000 (VF02),", nullptr,
     " CLIP.xyz     VF01, VF02,"},
    {true, 0x01E208BC, 0x100, nullptr, nullptr, " MADDAx.xyzw  ACC, VF01, VF02,"},
    {true, 0x0102087D, 0x100, "00000100 0102087d: SUBAy.x, w=0.000000 z=0.000000 y=0.000000 x=0.000000 (ACC), "
     "w=4.000000 z=3.000000 y=2.000000 x=1.000000 (VF01), y=-1.000000 (VF02),", nullptr, " SUBAy.x      ACC, VF01, VF02,"},
    {true, 0x0102087F, 0x100, nullptr, nullptr, " SUBAw.x      ACC, VF01, VF02,"},
    {true, 0x0020083C | 0x8 << 6, 0x100, "00000100 00200a3c: ADDAq.w, w=0.000000 z=0.000000 y=0.000000 x=0.000000 (ACC), "
     "w=4.000000 z=3.000000 y=2.000000 x=1.000000 (VF01), 0.250000 (Q),", nullptr, " ADDAq.w      ACC, VF01, Q,"},
    {true, 0x01E0089E, 0x100, nullptr, nullptr, " MULi.xyzw    VF02, VF01, I,"},
    {false, 0x8103067C, 0x238,
     "00000238 8103067c: MFP.x  , w=0.000000 z=0.000000 y=0.000000 x=0.000000 (VF03), 00000000 (*RES*),", nullptr,
     " MFP.x        VF03, *RES*,"},
    {false, 0x8000143E, 0x100, nullptr, nullptr, " RINIT.       R, VF02x,"},
    {false, 0x800008FC | 0x1B << 6, 0x100, nullptr, nullptr, " XGKICK       VI01,"},
    {true, 0x00000030, 0x200, "00000200 00000030: *** Bad OP ***,", "00000200 00000030: *** Bad OP ***",
     " *** Bad OP ***"},
    {false, 0x04000000, 0x200, "00000200 04000000: *** Bad OP ***,", "00000200 04000000: *** Bad OP ***",
     " *** Bad OP ***"},
    {false, 0x800003BF, 0x200, "00000200 800003bf: WAITQ  ,", "00000200 800003bf: WAITQ       ", " WAITQ       "},
};

const char* vu0Line(const Line& l) { return l.upper ? vu0DisasmUpper(l.code, l.pc) : vu0DisasmLower(l.code, l.pc); }
const char* vu1Line(const Line& l) { return l.upper ? vu1DisasmUpper(l.code, l.pc) : vu1DisasmLower(l.code, l.pc); }

TEST_F(VuDisasm, GoldenLinesInAllThreeForms)
{
    // From the second entry on, the VU0 call runs with the names-only option left by the entry
    // before it, so the table also shows that this option does not touch VU0 lines.
    for (const Line& l : kLines) {
        if (l.vu0 != nullptr) {
            EXPECT_STREQ(vu0Line(l), l.vu0) << std::hex << l.code;
        }
        namesOnly(false);
        if (l.vu1 != nullptr) {
            EXPECT_STREQ(vu1Line(l), l.vu1) << std::hex << l.code;
        }
        namesOnly(true);
        if (l.vu1Names != nullptr) {
            EXPECT_STREQ(vu1Line(l), l.vu1Names) << std::hex << l.code;
        }
    }
}

// Values show while VU1 runs on its interpreter: no VU1 recompiler, or one that failed.
TEST_F(VuDisasm, Vu1ValueTestAtEveryCall)
{
    // Entry 0 has text in both VU1 columns, which this test needs; moving it in the table would
    // change what is tested.
    const Line& add = kLines[0];
    namesOnly(true);
    EXPECT_STREQ(vu1Line(add), add.vu1Names);
    // Value 4 brings the values back although the recompiler is still chosen; value 2 does not. No
    // state is reset between the calls, so a choice remembered from the first call would fail
    // here.
    sysRecFailMask = 4;
    EXPECT_STREQ(vu1Line(add), add.vu1);
    sysRecFailMask = 2;
    EXPECT_STREQ(vu1Line(add), add.vu1Names);
    namesOnly(false);
    EXPECT_STREQ(vu1Line(add), add.vu1);
}

TEST_F(VuDisasm, Vu1ReadsThroughItsPointer)
{
    VuUnitState other{};
    // VI03 is 0x10 and VI04 is 0x3FF in the fixture's unit, so 0000abcd and 00000000 can only come
    // from the other one.
    other.vi[3].u = 0xABCD;
    vu1State = &other;
    EXPECT_STREQ(vu1DisasmLower(0x10432234, 0x1A0), "000001a0 10432234: IADDIU       0000abcd (VI03), 00000000 (VI04), 4660,");
    // other is a local variable, so the pointer must leave it before the test returns.
    vu1State = &vu1_;
}

TEST_F(VuDisasm, EachFormKeepsItsOwnBuffer)
{
    // The returned pointer refers to a shared buffer that the next VU0 call overwrites, whether
    // that call is for an upper or a lower word. A caller that needs the line longer has to copy
    // it.
    const char* first = vu0DisasmLower(0x10432234, 0x1A0);
    const std::string kept = first;
    const char* again = vu0DisasmUpper(0x000002FF, 0x1C0);
    EXPECT_EQ(first, again) << "one buffer per form";
    EXPECT_STREQ(first, "000001c0 000002ff: NOP    ,");
    vu1DisasmLower(0x10432234, 0x1A0);
    // The VU1 text goes to a different buffer, so one VU0 line and one VU1 line can be held at the
    // same time.
    EXPECT_STREQ(first, "000001c0 000002ff: NOP    ,") << "a VU1 call leaves the VU0 line alone";
}

// MADD and MSUB with mask xyzw and every float at -FLT_MAX are the longest lines.
TEST_F(VuDisasm, LongestLinesFitTheirBuffers)
{
    // In fixed notation -FLT_MAX takes 47 characters: a sign, 39 digits, the point and 6 decimals.
    // No finite float takes more.
    for (VuUnitState* u : {&vu0State, &vu1_}) {
        for (VuVector& v : u->vf)
            set(v, -FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX);
        set(u->acc, -FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX);
    }
    // These opcodes are MADD and MSUB, as the upperMain table below lists them.
    for (uint32_t op : {0x29u, 0x2Du}) {
        // The leading 0xFFE sets the flag bits and the full xyzw mask. Register 31 in all three
        // fields gives names with two digits.
        const uint32_t word = 0xFFE00000 | 31 << 16 | 31 << 11 | 31 << 6 | op;
        const std::string vu0 = vu0DisasmUpper(word, 0xFFFFFFFF);
        // The test asks for equality, so the constant must be the exact maximum. A longer line
        // format has to raise it, and a shorter one has to lower it.
        EXPECT_EQ(vu0.size(), size_t(kVu0DisasmLineMax));
        // The last operand must be complete, which a line cut off at the limit would not show.
        EXPECT_EQ(vu0.substr(vu0.size() - 7), "(VF31),");
        const std::string vu1 = vu1DisasmUpper(word, 0xFFFFFFFF);
        EXPECT_EQ(vu1.size(), size_t(kVu1DisasmLineMax));
        EXPECT_EQ(vu1.substr(vu1.size() - 7), "(VF31),");
    }
}

// The emulation thread runs with MXCSR 0xFFC0 (toward zero, flush to zero, denormals are
// zero); the float pieces must read as they do under the default image.
TEST_F(VuDisasm, FloatPiecesIgnoreTheThreadMxcsr)
{
    // The set holds denormals, values just under 1, the largest float, an infinity and a NaN.
    // 0x3F7FFFFF is about 0.99999994: rounded to nearest it prints as 1.000000, but cut toward
    // zero it would print as 0.999999.
    const uint32_t patterns[] = {0x00000001, 0x807FFFFF, 0x3F7FFFFF, 0x3DCCCCCD, 0x7F7FFFFF, 0xC2F6E979,
                                 0x7F800000, 0xFFC00000, 0x3F7FFFFC, 0x00800000};
    auto fill = [&](VuUnitState& u) {
        // Shifting by register and component gives the four components of a register four
        // different patterns. VF01, for example, holds patterns 1 to 4.
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 4; ++c)
                u.vf[r].u[c] = patterns[(r + c) % 10];
        for (int c = 0; c < 4; ++c)
            u.acc.u[c] = patterns[c + 3];
        u.vi[kVuRegQ].u = patterns[0];
        u.vi[kVuRegI].u = patterns[3];
    };
    fill(vu0State);
    fill(vu1_);
    // The EE words below overwrite cpuRegs.code and read the COP1 registers, which SetUp does not
    // save.
    EeRegisterFile savedEe = cpuRegs;
    Cop1RegisterFile savedFpu = cop1Regs;
    for (int r = 0; r < 32; ++r)
        cop1Regs.FPR[r] = patterns[r % 10];
    cop1Regs.ACC = patterns[1];
    const uint32_t upper[] = {0x01E208E9, 0x01E208A0, 0x01E0089E, 0x01E208BC, 0x01C209FF};
    const uint32_t lower[] = {0x81A20BBC, 0x81A30BFC, 0x800243FC};
    const uint32_t ee[] = {0x4602185C, 0x46021818, 0xC4820010, 0x4BE50860, 0x4BE5004A, 0x4B4503BD, 0x4BE50862};
    // Each line is copied into a string at once, because the next call of the same form reuses its
    // buffer.
    auto lines = [&] {
        std::vector<std::string> out;
        for (uint32_t w : upper) {
            out.push_back(vu0DisasmUpper(w, 0));
            out.push_back(vu1DisasmUpper(w, 0));
        }
        for (uint32_t w : lower) {
            out.push_back(vu0DisasmLower(w, 0));
            out.push_back(vu1DisasmLower(w, 0));
        }
        std::string text;
        for (uint32_t w : ee) {
            // eeDisassembleCurrent takes no instruction word; it decodes the one in cpuRegs.code.
            cpuRegs.code = w;
            out.push_back(eeDisassembleCurrent(text));
        }
        return out;
    };
    // The reference is made in the same process with the control word the thread already has, so
    // no golden text is needed for these patterns.
    const std::vector<std::string> nearest = lines();
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0xFFC0);
    const std::vector<std::string> eeImage = lines();
    // The control word goes back before the comparison, so only the disassembly runs under the
    // changed mode.
    _mm_setcsr(saved);
    cpuRegs = savedEe;
    cop1Regs = savedFpu;
    EXPECT_EQ(nearest, eeImage);
    EXPECT_NE(nearest[0].find("0.000000"), std::string::npos);
}

} // namespace

namespace {

std::string mnemonicOf(const char* line)
{
    // The address, the word and their separators take 19 characters, as in "000001a8 01e208e8: ",
    // and the line must be at least that long. The cut at the first point, blank or comma leaves
    // "ADD" from "ADD.xyzw," and "***" from the bad-opcode text.
    std::string m = std::string(line).substr(19);
    return m.substr(0, m.find_first_of(". ,"));
}

// Every entry of the five decoding sections: its instruction or the bad-opcode text.
TEST_F(VuDisasm, EverySlotOfEverySection)
{
    // word builds an instruction that selects the given slot, and entries lists the slots in use
    // as two hex digits, a colon and the mnemonic.
    struct Section {
        const char* name;
        int count;
        bool upper;
        uint32_t (*word)(int slot);
        const char* entries;
    };
    // Bits 25 and up select a lowerMain slot, so slot 40 is the word 0x80000000, the entrance to
    // the two special sections; its "-" skips it here. The main opcode sections stop at 60 because
    // opcodes 0x3C to 0x3F lead to the extended ones. There, slot / 32 picks the opcode and slot %
    // 32 goes into bits 6 to 10: upper slot 6b gives 0x3F | 11 << 6 = 0x2FF, the NOP. The 1 << 11
    // in the lower words makes fs 1, so that MOVE does not print as NOP.
    const Section sections[] = {
        {"lowerMain", 128, false, [](int i) { return uint32_t(i) << 25 | 1u << 11; },
         "00:LQ 01:SQ 04:ILW 05:ISW 08:IADDIU 09:ISUBIU 10:FCEQ 11:FCSET 12:FCAND 13:FCOR 14:FSEQ 15:FSSET "
         "16:FSAND 17:FSOR 18:FMEQ 1a:FMAND 1b:FMOR 1c:FCGET 20:B 21:BAL 24:JR 25:JALR 28:IBEQ 29:IBNE 2c:IBLTZ "
         "2d:IBGTZ 2e:IBLEZ 2f:IBEZ 40:-"},
        {"lowerSpecial", 60, false, [](int i) { return 0x80000000u | uint32_t(i) | 1u << 11; },
         "30:IADD 31:ISUB 32:IADDI 34:IAND 35:IOR"},
        {"lowerSpecialExt", 128, false,
         [](int i) { return 0x80000000u | uint32_t(0x3C + i / 32) | uint32_t(i % 32) << 6 | 1u << 11; },
         "0c:MOVE 2c:MR32 0d:LQI 2d:SQI 4d:LQD 6d:SQD 0e:DIV 2e:SQRT 4e:RSQRT 6e:WAITQ 0f:MTIR 2f:MFIR 4f:ILWR "
         "6f:ISWR 10:RNEXT 30:RGET 50:RINIT 70:RXOR 19:MFP 1a:XTOP 3a:XITOP 1b:XGKICK 1c:ESADD 3c:ERSADD 5c:ELENG "
         "7c:ERLENG 1d:EATANxy 3d:EATANxz 5d:ESUM 1e:ESQRT 3e:ERSQRT 5e:ERCPR 7e:WAITP 1f:ESIN 3f:EATAN 5f:EEXP"},
        {"upperMain", 60, true, [](int i) { return uint32_t(i); },
         "00:ADDx 01:ADDy 02:ADDz 03:ADDw 04:SUBx 05:SUBy 06:SUBz 07:SUBw 08:MADDx 09:MADDy 0a:MADDz 0b:MADDw "
         "0c:MSUBx 0d:MSUBy 0e:MSUBz 0f:MSUBw 10:MAXx 11:MAXy 12:MAXz 13:MAXw 14:MINIx 15:MINIy 16:MINIz 17:MINIw "
         "18:MULx 19:MULy 1a:MULz 1b:MULw 1c:MULq 1d:MAXi 1e:MULi 1f:MINIi 20:ADDq 21:MADDq 22:ADDi 23:MADDi "
         "24:SUBq 25:MSUBq 26:SUBi 27:MSUBi 28:ADD 29:MADD 2a:MUL 2b:MAX 2c:SUB 2d:MSUB 2e:OPMSUB 2f:MINI"},
        {"upperExt", 128, true, [](int i) { return uint32_t(0x3C + i / 32) | uint32_t(i % 32) << 6; },
         "00:ADDAx 20:ADDAy 40:ADDAz 60:ADDAw 01:SUBAx 21:SUBAy 41:SUBAz 61:SUBAw 02:MADDAx 22:MADDAy 42:MADDAz "
         "62:MADDAw 03:MSUBAx 23:MSUBAy 43:MSUBAz 63:MSUBAw 04:ITOF0 24:ITOF4 44:ITOF12 64:ITOF15 05:FTOI0 "
         "25:FTOI4 45:FTOI12 65:FTOI15 06:MULAx 26:MULAy 46:MULAz 66:MULAw 07:MULAq 27:ABS 47:MULAi 67:CLIP "
         "08:ADDAq 28:MADDAq 48:ADDAi 68:MADDAi 09:SUBAq 29:MSUBAq 49:SUBAi 69:MSUBAi 0a:ADDA 2a:MADDA 4a:MULA "
         "0b:SUBA 2b:MSUBA 4b:OPMULA 6b:NOP"},
    };
    for (const Section& s : sections) {
        // A slot missing from entries keeps "***", so an instruction decoded where none belongs
        // fails just as a missing one does.
        std::vector<std::string> want(size_t(s.count), "***");
        std::istringstream in(s.entries);
        std::string e;
        // The first two characters are the slot in hex and the name starts after the colon:
        // "2c:MR32" puts MR32 into slot 44.
        while (in >> e)
            want[std::stoul(e.substr(0, 2), nullptr, 16)] = e.substr(3);
        for (int i = 0; i < s.count; ++i) {
            if (want[size_t(i)] == "-")
                continue;
            const uint32_t w = s.word(i);
            // Only the VU0 functions are called, so this walk says nothing about the VU1 forms,
            // which the golden lines cover.
            EXPECT_EQ(mnemonicOf(s.upper ? vu0DisasmUpper(w, 0) : vu0DisasmLower(w, 0)), want[size_t(i)])
                << s.name << " " << std::hex << i;
        }
    }
}

} // namespace
