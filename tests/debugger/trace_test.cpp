// The disassemblers through their callers: the EE COP0 trace, the IOP trace, the VU1 micro
// trace and the boot's System.map.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "debugger/ee_disasm.h"
#include "debugger/symbol_map.h"
#include "ee/ee_machine.h"
#include "ee/events.h"
#include "foundation/paths.h"
#include "foundation/trace.h"
#include "iop/interpreter.h"
#include "iop/iop_machine.h"
#include "support/log_capture.h"
#include "system/boot.h"
#include "vu/micro_machine.h"

namespace {

// Counts matches that do not overlap, since the search resumes behind each hit. The searched text
// must not be empty, or the position would never advance.
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

class EeCop0Trace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log settings are global, so they are saved before the reset and before a test
        // changes them.
        savedFlags_ = DevLogFlags;
        savedEnabled_ = logEnabled;
        eeTestReset();
    }
    void TearDown() override
    {
        DevLogFlags = savedFlags_;
        logEnabled = savedEnabled_;
    }

private:
    uint32_t savedFlags_ = 0;
    bool savedEnabled_ = false;
};

TEST_F(EeCop0Trace, MovesWriteValueLines)
{
    // The branch at 0x00100018 jumps to itself, so the run stops there with the six instructions
    // before it executed. The value travels from t0 to Compare and back into v0, while the other
    // two moves must leave no trace.
    eeTestLoadWords(0x00100000, {
        0x3C081234, // lui t0, 0x1234
        0x35085678, // ori t0, t0, 0x5678
        0x40885800, // mtc0 t0, Compare
        0x40025800, // mfc0 v0, Compare
        0x40034800, // mfc0 v1, Count: no line
        0x40006000, // mfc0 zero, Status: no line
        0x1000FFFF, // b .
        0x00000000,
    });
    cpuRegs.pc = 0x00100000;
    logEnabled = true;
    DevLogFlags = traceMask(kTraceEeCop0);
    LogCapture log;
    ASSERT_TRUE(eeTestRunTo(0x00100018));
    const std::string text = log.text();
    // The line is written before the move takes effect: Compare still shows 00000000 beside the
    // 12345678 about to be stored. The MFC0 line likewise shows v0 before its load, and by then
    // Compare holds the new value.
    EXPECT_EQ(count(text, "(40885800) MTC0   \t00000000 (Compare),12345678 (t0),\n\n"), 1u) << text;
    EXPECT_EQ(count(text, "(40025800) MFC0   \t00000000 (v0),12345678 (Compare),\n"), 1u) << text;
    EXPECT_EQ(text.find("Count"), std::string::npos) << text;
    EXPECT_EQ(text.find("Status"), std::string::npos) << text;
    // Tracing must not replace the move itself, so v0 has to hold the value afterwards.
    EXPECT_EQ(cpuRegs.GPR[2].UL[0], 0x12345678u);
}

class IopTrace : public IopMachine {};

TEST_F(IopTrace, EachStepWritesItsValueLine)
{
    loadWords(0x1000, {
        0x24050007, // addiu a1, zero, 7
        0x00A53021, // addu a2, a1, a1
        0x0C000800, // jal 0x2000
        0x00000000,
    });
    iopCpuState.pc = 0x1000;
    // A recognisable old return address lets the JAL line prove that it was written before the
    // link: it shows bfc00abc, not the address the jump stores in ra.
    iopCpuState.GPR[31] = 0xBFC00ABC;
    const bool savedEnabled = logEnabled;
    logEnabled = true;
    DevLogFlags = traceMask(kTraceIopCpu);
    LogCapture log;
    for (int i = 0; i < 4; ++i)
        iopInterpStep();
    logEnabled = savedEnabled;
    const std::string text = log.text();
    EXPECT_NE(text.find("00001000 24050007: ADDIU  , 00000000 (a1), 00000000 (r0), 0007 (7),"), std::string::npos) << text;
    // a1 reads 7 here because the first step has already executed, while a2 still shows its value
    // from before the addition.
    EXPECT_NE(text.find("00001004 00a53021: ADDU   , 00000000 (a2), 00000007 (a1), 00000007 (a1),"), std::string::npos)
        << text;
    EXPECT_NE(text.find("00001008 0c000800: JAL    , 00002000, bfc00abc (ra),"), std::string::npos) << text;
    // The nop in the delay slot gets a line of its own, at 0000100c.
    EXPECT_NE(text.find("0000100c 00000000: NOP    ,"), std::string::npos) << text;
}

using namespace vuenc;

class VuMicroTrace : public MicroMachine {};

TEST_F(VuMicroTrace, Vu1LinesShowValuesOnlyOnTheInterpreter)
{
    VuUnitState& vu1 = *vu1State;
    setVf(vu1, 1, 1, 2, 3, 4);
    setVf(vu1, 2, 0.5f, -1, 8, 0);
    // Each pair holds the upper word, then the lower one. The end bit on the first pair lets one
    // more pair run, which is why a pair of nops follows. The bit also shows in the traced word,
    // 41e208e8 instead of 01e208e8.
    program(vu1, {{0x01E208E8 | kE, 0x10432234}, {kNopUpper, kNopLower}});
    logEnabled = true;
    DevLogFlags = traceMask(kTraceVuMicro);
    {
        LogCapture log;
        vu1ExecMicro(0);
        const std::string text = log.text();
        // VF03 is the destination and still reads zero, so this line too precedes execution. Each
        // float is followed by its raw bits in hex.
        EXPECT_NE(text.find("41e208e8: ADD.xyzw     w=0.000000 (00000000) z=0.000000 (00000000) y=0.000000 "
                            "(00000000l) x=0.000000 (00000000) (VF03), w=4.000000 (40800000) z=3.000000 (40400000) "
                            "y=2.000000 (40000000l) x=1.000000 (3f800000) (VF01), w=0.000000 (00000000) z=8.000000 "
                            "(41000000) y=-1.000000 (bf800000l) x=0.500000 (3f000000) (VF02),\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("10432234: IADDIU       00000000 (VI03), 00000000 (VI04), 4660,\n"), std::string::npos)
            << text;
    }
    // With the VU1 recompiler chosen the lines carry names alone.
    emuSettings.Options |= optVu1Rec;
    {
        LogCapture log;
        vu1ExecMicro(0);
        const std::string text = log.text();
        EXPECT_NE(text.find(":  ADD.xyzw     VF03, VF01, VF02,\n"), std::string::npos) << text;
        EXPECT_NE(text.find(":  IADDIU       VI03, VI04, 4660,\n"), std::string::npos) << text;
        // A register name stands in parentheses only behind a value, so finding "(VF01)" would
        // mean that values were still printed.
        EXPECT_EQ(text.find("(VF01)"), std::string::npos) << text;
    }
    logEnabled = false;
}

TEST(SystemMapBoot, NamesComeBeforeBranchTargets)
{
    // The process number in the folder name keeps test processes that run at the same time apart.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("kovra_disasm_map_" + std::to_string(KOVRA_TEST_PID));
    std::filesystem::create_directories(folder);
    // The address is taken from the second group of eight characters. The x characters are not hex
    // digits, so the lookups below succeed only if the first eight are skipped.
    std::ofstream(folder / "System.map", std::ios::binary) << "xxxxxxxx00100100 T main_loop\n"
                                                              "xxxxxxxx00200000 T helper\n";
    const std::string saved = pathCurrentDir();
    // bootLoadSystemMap takes no path, so the map is offered to it through the current directory.
    ASSERT_TRUE(pathSetCurrentDir(folder.string()));
    symbolMapClear();
    {
        LogCapture log;
        bootLoadSystemMap();
    }
    // The old directory goes back before the folder is deleted, so the current directory is never
    // one that no longer exists.
    pathSetCurrentDir(saved);
    std::filesystem::remove_all(folder);

    std::string line;
    // The jump field 0x080000 times 4 gives 0x00200000, the address of helper.
    eeDisassemble(line, 0x0C080000, 0x00100000);
    EXPECT_EQ(line, "00100000:\tjal\thelper 0x00200000");
    // A branch counts words from the instruction after it: 0x00100004 + 0x3F * 4 = 0x00100100,
    // which is main_loop. The next offset, 0x40, lands on 0x00100104 and gets no name, because
    // only an exact address is named.
    eeDisassemble(line, 0x1000003F, 0x00100000);
    EXPECT_EQ(line, "00100000:\tbeq\tzero, zero, main_loop 0x00100100");
    eeDisassemble(line, 0x10000040, 0x00100000);
    EXPECT_EQ(line, "00100000:\tbeq\tzero, zero, 0x00100104");
    // The shutdown of the EE side frees the table.
    eeCpuShutdown();
    EXPECT_EQ(symbolMapFind(0x00200000), nullptr);
    eeDisassemble(line, 0x0C080000, 0x00100000);
    EXPECT_EQ(line, "00100000:\tjal\t0x00200000");
}

} // namespace
