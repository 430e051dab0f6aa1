// VU0 as coprocessor 2: the tables against GNU objdump's decoding, a guest program of macro
// mode, the interlock wait, and the transfers, branches and calls one instruction at a time.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <map>
#include <sstream>
#include <string>

#include <xmmintrin.h>

#include "cop2_objdump.h"
#include "ee/exceptions.h"
#include "ee/opcodes.h"
#include "ee_cop2.h"
#include "micro_machine.h"
#include "support/log_capture.h"
#include "vu/cop2.h"
#include "vu/optable.h"

namespace {

using namespace vuenc;

constexpr uint32_t kXyzw = 0xf;

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Names by routine, from the routines' own names; null for the unknown operation.
const std::map<Cop2Routine, std::string>& routineNames()
{
    static const std::map<Cop2Routine, std::string> names = [] {
        std::map<Cop2Routine, std::string> m = {
            {interpQMFC2, "qmfc2"}, {interpCFC2, "cfc2"},   {interpQMTC2, "qmtc2"},
            {interpCTC2, "ctc2"},   {interpBC2F, "bc2f"},   {interpBC2T, "bc2t"},
            {interpBC2FL, "bc2fl"}, {interpBC2TL, "bc2tl"}, {interpVCALLMS, "vcallms"},
            {interpVCALLMSR, "vcallmsr"},
        };
#define COP2_NAME(t, i, n, f) m[interpV##n] = lower("v" #n);
        COP2_VECTOR_LIST(COP2_NAME)
#undef COP2_NAME
        return m;
    }();
    return names;
}

// The walk of the EE's COP2 entry down to a handler.
Cop2Routine walk(uint32_t code)
{
    Cop2Routine r = cop2Table[(code >> 21) & 31];
    if (r == interpCOP2BC2)
        r = cop2BC2Table[(code >> 16) & 31];
    if (r == interpCOP2Special1)
        r = cop2Special1Table[code & 0x3f];
    if (r == interpCOP2Special2)
        r = cop2Special2Table[((code >> 6) & 31) * 4 + (code & 3)];
    return r;
}

// objdump spells two instructions by their only form.
std::string objdumpBase(const std::string& mnemonic)
{
    std::string base = mnemonic.substr(0, mnemonic.find('.'));
    if (base == "vclipw")
        return "vclip";
    return base;
}

TEST(Cop2Tables, EveryDefinedSlotDecodesAsObjdumpNamesIt)
{
    std::istringstream listing{std::string(reinterpret_cast<const char*>(guest_cop2_objdump))};
    std::string line;
    int defined = 0, words = 0, microChecked = 0;
    while (std::getline(listing, line)) {
        // "   c0:\t4be31040 \tvaddx.xyzw\t$vf1xyzw,..."
        const size_t tab1 = line.find('\t');
        if (tab1 == std::string::npos || line.find(':') > tab1)
            continue;
        const size_t tab2 = line.find('\t', tab1 + 1);
        const uint32_t code = uint32_t(std::stoul(line.substr(tab1 + 1, 8), nullptr, 16));
        const size_t tab3 = line.find('\t', tab2 + 1);
        const std::string mnemonic = line.substr(tab2 + 1, tab3 == std::string::npos ? std::string::npos : tab3 - tab2 - 1);
        ++words;
        SCOPED_TRACE(line);
        const Cop2Routine r = walk(code);
        const auto named = routineNames().find(r);
        if (r == interpCOP2Unknown) {
            EXPECT_TRUE(mnemonic == ".word" || mnemonic == "c2") << mnemonic;
            continue;
        }
        ASSERT_NE(named, routineNames().end());
        EXPECT_EQ(named->second, objdumpBase(mnemonic));
        ++defined;
        // The same bits 0-24 as a micro instruction: upper-type in the upper word, the others
        // behind lowerMain 0x40.
        if ((code >> 25) == 0x25 && r != interpVCALLMS && r != interpVCALLMSR) {
            const uint32_t op = code & 0x3f;
            const bool special2 = op >= 0x3c;
            const uint32_t index = special2 ? ((code >> 6) & 31) * 4 + (code & 3) : op;
            const bool upperType = index < 0x30;
            const int slot = upperType ? vuUpperSlot(code & 0x1ffffff) : vuLowerSlot(0x80000000 | (code & 0x1ffffff));
            const char* micro = vuMicroSlotName(slot);
            ASSERT_NE(micro, nullptr);
            EXPECT_EQ(lower(std::string("v") + micro), named->second);
            ++microChecked;
        }
    }
    EXPECT_EQ(words, 16 + 32 + 64 + 128);
    // 4 transfers, 4 branches, 2 calls and the 118 vector instructions; special1's four
    // dispatch slots add four of special2's words once more.
    EXPECT_EQ(defined, 128 + 4);
    EXPECT_EQ(microChecked, 118 + 4);
}

// --- One instruction at a time -------------------------------------------------------

constexpr uint32_t cop2(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t low = 0)
{
    return 0x48000000 | rs << 21 | rt << 16 | rd << 11 | low;
}
constexpr uint32_t qmfc2(uint32_t rt, uint32_t vf, bool i = false) { return cop2(1, rt, vf, i); }
constexpr uint32_t cfc2(uint32_t rt, uint32_t vi, bool i = false) { return cop2(2, rt, vi, i); }
constexpr uint32_t ctc2(uint32_t rt, uint32_t vi, bool i = false) { return cop2(6, rt, vi, i); }
constexpr uint32_t bc2(uint32_t kind, int16_t offset) { return 0x49000000 | kind << 16 | uint16_t(offset); }
constexpr uint32_t macroOf(uint32_t micro) { return 0x4a000000 | (micro & 0x1ffffff); }
constexpr uint32_t vcallms(uint32_t imm15) { return 0x4a000038 | imm15 << 6; }
constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); }

class Cop2Macro : public MicroMachine {
protected:
    static void exec(uint32_t code)
    {
        cpuRegs.code = code;
        eeOpcodeLookupWord(code)->interpret();
    }
    static void setGpr(int n, uint64_t lo64, uint64_t hi64 = 0)
    {
        cpuRegs.GPR[n].UD[0] = lo64;
        cpuRegs.GPR[n].UD[1] = hi64;
    }
    // VI01 counts down from count, two pairs per pass: a program of about 3 x count cycles.
    static void countdownProgram(uint32_t at, uint32_t count)
    {
        program(vu0State, {{kNopUpper, iaddiu(1, 0, count)},
                           {kNopUpper, lo(0x09, 0, 1, 1, 1)}, // ISUBIU VI01, VI01, 1
                           {kNopUpper, lo(0x29, 0, 0, 1, 0x7fe)}, // IBNE VI01, VI00, back one
                           {kNopUpper, kNopLower},
                           {kNopUpper | kE, kNopLower},
                           {kNopUpper, kNopLower}},
                at);
    }
};

TEST_F(Cop2Macro, GuestProgramRunsMacroMode)
{
    std::memcpy(memRam + 0x00100000, guest_ee_cop2, guest_ee_cop2_size);
    cpuRegs.pc = 0x00100000;
    LogCapture log;
    auto result = [](uint32_t offset) {
        uint32_t v;
        std::memcpy(&v, memRam + 0x10000 + offset, 4);
        return v;
    };
    for (int i = 0; i < 1000 && result(0x4c) == 0; ++i)
        eeInterpProvider.runSlice();
    ASSERT_EQ(result(0x4c), 1u);
    for (uint32_t base : {0x00u, 0x10u, 0x30u}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(std::bit_cast<float>(result(base)), 11.0f);
        EXPECT_EQ(std::bit_cast<float>(result(base + 12)), 44.0f);
    }
    EXPECT_EQ(result(0x20), 0u); // Status: nothing zero, signed or out of range
    EXPECT_EQ(result(0x24), 0u);
    EXPECT_EQ(result(0x28), 0x1239u);
    EXPECT_EQ(result(0x2c), 0x1234u);
    EXPECT_EQ(result(0x40), 7u);
    EXPECT_EQ(result(0x48), 0x50u); // ended after the delay slot of the pair at 0x40
    EXPECT_EQ(result(0x44), 0x2101u);
    EXPECT_EQ(vpuStat & 1, 0u);
    const std::string text = log.text();
    const size_t first = text.find("VU0 Macro Branch");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("VU0 Macro Branch", first + 1), std::string::npos);
}

TEST_F(Cop2Macro, InterlockWaitsForALongProgramOnceAndChargesTheEe)
{
    countdownProgram(0, 3400);
    vu0State.vf[5].u[0] = 0x12345678;
    exec(vcallms(0));
    ASSERT_EQ(vpuStat & 1, 1u);
    const uint32_t vuStart = vu0State.cycle, eeStart = cpuRegs.cycle;
    LogCapture log;
    exec(qmfc2(8, 5, true));
    const std::string text = log.text();
    const size_t first = text.find("VU0 perma-stall, breaking execution...");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("VU0 perma-stall", first + 1), std::string::npos);
    const uint32_t vuCycles = vu0State.cycle - vuStart;
    EXPECT_EQ(cpuRegs.cycle - eeStart, 2 * vuCycles);
    EXPECT_GT(cpuRegs.cycle - eeStart, 8192u);
    EXPECT_LE(cpuRegs.cycle - eeStart, 8192u + 2 * 129 * 3);
    EXPECT_EQ(vpuStat & 1, 1u); // left running
    EXPECT_EQ(vu0State.runFlags, 0u);
    EXPECT_EQ(cpuRegs.GPR[8].UL[0], 0x12345678u);
}

TEST_F(Cop2Macro, InterlockStopsAtTheEndOrAnMBit)
{
    // Ends: the program runs out; the interpreter takes the full wait even with microVU
    // chosen as VU0's recompiler, which is not running.
    emuSettings.Options |= optVu0MicroVU;
    countdownProgram(0, 200);
    exec(vcallms(0));
    ASSERT_EQ(vpuStat & 1, 1u);
    exec(cfc2(9, 1, true));
    EXPECT_EQ(vpuStat & 1, 0u);
    EXPECT_EQ(cpuRegs.GPR[9].UD[0], 0u);

    // An M bit: the wait returns after the slice that ran it.
    emuSettings.Options = 0;
    program(vu0State, {{kNopUpper | kM, kNopLower}, {kNopUpper, lo(0x20, 0, 0, 0, 0x7fe)}, {kNopUpper, kNopLower}},
            0x100);
    exec(vcallms(0x20));
    const uint32_t start = vu0State.cycle;
    exec(cfc2(9, 1, true));
    EXPECT_EQ(vpuStat & 1, 1u);
    EXPECT_LE(vu0State.cycle - start, 129u);
}

TEST_F(Cop2Macro, Ctc2AndCfc2ByRegister)
{
    struct Case {
        uint32_t reg;
        uint32_t value;
        uint32_t stored; // the register word after the write
    };
    const Case cases[] = {
        {0, 5, 0},
        {1, 0x12345678, 0x12345678},
        {kVuRegStatus, 0xfff, 0xfff},
        {kVuRegMac, 0xffff, 0},
        {kVuRegTpc, 0x80, 0},
        {kVuRegVpuStat, 0x100, 0},
        {kVuRegCmsar0, 0x1234, 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg);
        vu0State.vi[c.reg].u = 0;
        vpuStat = 0;
        setGpr(8, c.value);
        exec(ctc2(8, c.reg));
        EXPECT_EQ(vu0State.vi[c.reg].u, c.stored);
        setGpr(9, 0xdead, 0x77);
        exec(cfc2(9, c.reg));
        EXPECT_EQ(cpuRegs.GPR[9].UD[0], c.stored);
        EXPECT_EQ(cpuRegs.GPR[9].UD[1], 0x77u);
    }
    EXPECT_EQ(vu0State.statusFlag, 0u); // Status written as a word only
    vu0State.vi[3].u = 0x80000001;
    exec(cfc2(9, 3));
    EXPECT_EQ(cpuRegs.GPR[9].UD[0], 0xffffffff80000001ull);
    exec(cfc2(0, 3)); // rt = 0 is not written
    EXPECT_EQ(cpuRegs.GPR[0].UD[0], 0u);
}

TEST_F(Cop2Macro, Ctc2ToFbrstResetsAndReportsForceBreaks)
{
    struct Case {
        uint32_t value;
        uint32_t vpuStatAfter;
        const char* line;
    };
    const Case cases[] = {
        {0x00e, 0xff00, nullptr}, // 0x00C stored, then VU0's bits cleared by the reset
        {0x200, 0x00ff, nullptr},
        {0x001, 0xffff, "fixme: VU0 Force Break"},
        {0x100, 0xffff, "fixme: VU1 Force Break"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        vpuStat = 0xffff;
        hwReg(kHwVif0Regs) = 4;
        hwReg(kHwVif1Stat) = 4;
        LogCapture log;
        setGpr(8, c.value);
        exec(ctc2(8, kVuRegFbrst));
        EXPECT_EQ(vu0State.vi[kVuRegFbrst].u, 0u);
        EXPECT_EQ(vpuStat, c.vpuStatAfter);
        EXPECT_EQ(vif0Stat(), (c.value & 2) ? 0u : 4u);
        EXPECT_EQ(vif1Stat(), (c.value & 0x200) ? 0u : 4u);
        if (c.line != nullptr) {
            EXPECT_NE(log.text().find(c.line), std::string::npos);
        }
    }
    // Without reset bits only the kept bits stand.
    setGpr(8, 0x3cfc);
    vpuStat = 0;
    exec(ctc2(8, kVuRegFbrst));
    EXPECT_EQ(vu0State.vi[kVuRegFbrst].u, 0xc0cu);
}

TEST_F(Cop2Macro, Ctc2ToCmsar1StartsAnIdleVu1AtTheByteAddress)
{
    VuUnitState& vu1 = *vu1State;
    program(vu1, {{kNopUpper | kE, iaddiu(1, 0, 9)}, {kNopUpper, kNopLower}}, 0x40);
    vu0State.vi[kVuRegCmsar1].u = 0x77;
    vpuStat = 0x100;
    setGpr(8, 0x10040);
    exec(ctc2(8, kVuRegCmsar1));
    EXPECT_EQ(vu1.vi[1].u, 0u); // busy: nothing
    vpuStat = 0;
    exec(ctc2(8, kVuRegCmsar1));
    EXPECT_EQ(vu1.vi[1].u, 9u);
    EXPECT_EQ(vu1.vi[kVuRegTpc].u, 0x50u);
    exec(cfc2(9, kVuRegCmsar1));
    EXPECT_EQ(cpuRegs.GPR[9].UD[0], 0x77u);
}

TEST_F(Cop2Macro, QuadwordTransfers)
{
    setGpr(8, 0x1111111122222222ull, 0x3333333344444444ull);
    exec(cop2(5, 8, 4)); // QMTC2 t0, VF04
    EXPECT_EQ(vu0State.vf[4].u[3], 0x33333333u);
    exec(cop2(5, 8, 0)); // to VF00: not written
    EXPECT_EQ(vu0State.vf[0].f[3], 1.0f);
    EXPECT_EQ(vu0State.vf[0].u[0], 0u);
    exec(qmfc2(9, 4));
    EXPECT_EQ(cpuRegs.GPR[9].UD[1], 0x3333333344444444ull);

    // LQC2 and SQC2 at GPR[rs] + offset; LQC2 to VF00 still reads (and faults).
    setGpr(10, 0x2000);
    exec(0xf8000000 | 10u << 21 | 4u << 16 | 0x10); // SQC2 VF04, 0x10(t2)
    uint64_t stored[2];
    std::memcpy(stored, memRam + 0x2010, 16);
    EXPECT_EQ(stored[0], 0x1111111122222222ull);
    exec(0xd8000000 | 10u << 21 | 6u << 16 | 0x10); // LQC2 VF06, 0x10(t2)
    EXPECT_EQ(vu0State.vf[6].u[1], 0x11111111u);
    const VuVector vf0 = vu0State.vf[0];
    exec(0xd8000000 | 10u << 21 | 0u << 16 | 0x10);
    EXPECT_EQ(std::memcmp(&vf0, &vu0State.vf[0], 16), 0);
    setGpr(10, 0x7ff00000); // nothing mapped: the read still misses
    EXPECT_THROW(exec(0xd8000000 | 10u << 21 | 0u << 16), R5900Exception::TLBMiss);
    EXPECT_EQ(std::memcmp(&vf0, &vu0State.vf[0], 16), 0);
}

TEST_F(Cop2Macro, Bc2BranchesOnVu1Activity)
{
    struct Case {
        uint32_t kind;
        bool vu1Busy;
        uint32_t pcAfter; // branch at 0x1000, slot at 0x1004, target 0x1044
    };
    const Case cases[] = {
        {0, false, 0x1044}, {0, true, 0x1004}, {1, true, 0x1044},  {1, false, 0x1004},
        {2, true, 0x1008},  {2, false, 0x1044}, {3, false, 0x1008}, {3, true, 0x1044},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.kind << " " << c.vu1Busy);
        vpuStat = c.vu1Busy ? 0x100 : 0;
        cpuRegs.pc = 0x1004;
        LogCapture log;
        exec(bc2(c.kind, 0x10));
        EXPECT_EQ(cpuRegs.pc, c.pcAfter);
        EXPECT_EQ(log.text().find("VU0 Macro Branch") != std::string::npos, c.pcAfter == 0x1044);
    }
}

TEST_F(Cop2Macro, VcallmsFinishesTheRunningProgramThenStartsAtImmTimesEight)
{
    program(vu0State, {{kNopUpper | kE, iaddiu(2, 0, 4)}, {kNopUpper, kNopLower}}, 0x80);
    countdownProgram(0x200, 20);
    vu0State.vi[kVuRegTpc].u = 0x200;
    vpuStat = 1;
    exec(vcallms(0x10));
    EXPECT_EQ(vu0State.vi[1].u, 0u); // the countdown ran out first
    EXPECT_EQ(vu0State.vi[2].u, 4u);
    EXPECT_EQ(vu0State.vi[kVuRegTpc].u, 0x90u);
    vu0State.vi[kVuRegCmsar0].u = 0x10010; // low 16 bits x 8
    vu0State.vi[2].u = 0;
    exec(0x4a000039); // VCALLMSR
    EXPECT_EQ(vu0State.vi[2].u, 4u);
}

TEST_F(Cop2Macro, VectorInstructionsPublishTheirFamilysFlags)
{
    setVf(vu0State, 1, 1, 0, 0, 8);
    setVf(vu0State, 2, -1, 0, 0, 2);
    vu0State.vi[kVuRegStatus].u = 0x5a5;
    vu0State.vi[kVuRegMac].u = 0xa5a;
    exec(macroOf(up(0x2b, kXyzw, 2, 1, 3))); // VMAX
    EXPECT_EQ(vu0State.vi[kVuRegStatus].u, 0x5a5u);
    EXPECT_EQ(vu0State.vi[kVuRegMac].u, 0xa5au);
    exec(macroOf(up(0x28, kXyzw, 2, 1, 3))); // VADD: x and y, z zero
    EXPECT_EQ(vu0State.vi[kVuRegMac].u, 0xeu);
    EXPECT_EQ(vu0State.vi[kVuRegStatus].u & 0xf, 0x1u);
    exec(macroOf(lox(0, 0x0e, comps(3, 3), 2, 1))); // VDIV Q, VF01w, VF02w
    EXPECT_EQ(vu0State.vi[kVuRegQ].f, 4.0f);
    exec(macroOf(lox(0, 0x0e, comps(3, 1), 0, 1))); // VDIV Q, VF01w, VF00y: by zero
    EXPECT_NE(vu0State.vi[kVuRegStatus].u & 0x20, 0u);
    setVf(vu0State, 4, 5, -5, 0, 0);
    exec(macroOf(upx(3, 0x07, 0xe, 2, 4))); // VCLIP VF04xyz, VF02w: x > +2, y < -2
    EXPECT_EQ(vu0State.clipFlag & 0x3f, 0x9u); // +x bit 0, -y bit 3
    EXPECT_EQ(vu0State.vi[kVuRegClip].u, vu0State.clipFlag);
}

TEST_F(Cop2Macro, MacroInstructionRoundsToNearestWhateverTheThreadRunsWith)
{
    vu0State.vf[1].u[0] = 0x3f800000;
    vu0State.vf[2].u[0] = 0x33c00000; // 1.5 x 2^-24
    const uint32_t saved = _mm_getcsr();
    _mm_setcsr(0xffc0);
    exec(macroOf(up(0x28, kXyzw, 2, 1, 3))); // VADD VF03, VF01, VF02
    const uint32_t after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(vu0State.vf[3].u[0], 0x3f800001u);
    EXPECT_EQ(after, 0xffc0u);
}

} // namespace
