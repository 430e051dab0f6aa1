// IOP guest programs run from the project's boot ROM: a cold reset, ExecuteBios and more
// EE slices, with the IOP running in the slices that the EE event check gives it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/boot_machine.h"
#include "ee/counters.h"
#include "foundation/trace.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "recompiler/iop_rec.h"
#include "iop_core.h"
#include "iop_hw.h"
#include "iop_imports.h"
#include "support/log_capture.h"

namespace {

constexpr uint32_t kMarker = 0x10b0071e;
constexpr uint32_t kProgram = 0x10000;
constexpr uint32_t kDone = 0x1fffc;
constexpr uint32_t kResults = 0x20000;
constexpr uint32_t kRecords = 0x30000;

class IopProgram : public BootMachine {
protected:
    void TearDown() override
    {
        emuSettings.ConsoleWindow = savedConsole_;
        DevLogFlags = savedFlags_;
        iopActiveCpu = &iopInterpProvider;
    }

    uint32_t iopWord(uint32_t offset) const
    {
        uint32_t v;
        std::memcpy(&v, iopRam + offset, 4);
        return v;
    }

    // Boots with the program in IOP RAM and runs EE slices until the program says it is
    // done; false if it never does.
    bool boot(const unsigned char* program, size_t size)
    {
        start(program, size, true);
        for (int i = 0; i < 200000 && iopWord(kDone) != 0x600dd00e; ++i)
            eeInterpProvider.runSlice();
        return iopWord(kDone) == 0x600dd00e;
    }

    // Cold reset with the program in IOP RAM, the marker only when asked for, and the EE
    // waiting at its hand-off address; then the boot ROM runs.
    void start(const unsigned char* program, size_t size, bool marker)
    {
        coldReset();
        std::memcpy(iopRam + kProgram, program, size);
        if (marker)
            std::memcpy(iopRam + kProgram - 4, &kMarker, 4);
        const uint32_t idle[] = {0x1000ffff, 0};
        std::memcpy(memRam + 0x00100008, idle, sizeof idle);
        if (recompileIop_) {
            iopActiveCpu = &iopRecProvider;
            iopRecResetState();
        }
        ExecuteBios();
    }

    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    bool recompileIop_ = false;
    uint8_t savedConsole_ = emuSettings.ConsoleWindow;
    uint32_t savedFlags_ = DevLogFlags;
};

TEST_F(IopProgram, BootRomIdlesWithoutTheMarker)
{
    start(guest_iop_core, guest_iop_core_size, false);
    for (int i = 0; i < 2000; ++i)
        eeInterpProvider.runSlice();
    EXPECT_GT(iopCpuState.cycle, 500u);
    EXPECT_GE(iopCpuState.pc, 0xbfc00000u);
    EXPECT_LT(iopCpuState.pc, 0xbfc00100u);
    EXPECT_EQ(iopWord(kDone), 0u);
}

constexpr uint64_t kAddress = 1ull << 32; // compared with an exception record instead

uint32_t ramWordOf(uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, iopRam + offset, 4);
    return v;
}

// The golden results of the core program, on whichever back end ran it.
void expectCoreGolden()
{
    const uint64_t expected[] = {
        0x80000000, 0x80000000, 0x7fffffff, 0xfffffff7, 0x80000000, 0xfffffff8, 0x7ffffff9, 0x80000001,
        0x80000006, 0xfffffffc, 1, 0, 1, 0, 1, 0, 0xff00, 0x80008001, 0xffff0006, 0x12340000,
        // shifts
        0x100, 0x08000001, 0xf8000001, 0x100, 0x08000001, 0xf8000001,
        // multiply and divide
        0xfffffff2, 0xffffffff, 0xfffffff2, 1, 0xfffffffd, 0xffffffff, 0x80000000, 0, 2, 1, 0x7ffffffc, 1,
        0x7ffffffc, 1,
        // loads and stores
        0xffffff88, 0x88, 0xffff8899, 0x8899, 0x88664422, 0x2211ccdd, 0xaa443322, 0xaabb4433, 0xbeef3302,
        0x0000aabb, 0xccddaabb, 0,
        // branches and jumps
        1, 11, 0xaa, 8, 0, 8, 1, 15, 0, 0, 1,
        // COP0, exceptions, interrupt, unassigned words
        0x12345678, 0x1f, 0x1090003d, kAddress, kAddress, kAddress, 7, kAddress, 0x10900401, 0x600d,
        // CFC0 and CTC0, JALR with rd = rs
        0x0badf00d, 0x600df00d, 0,
    };
    for (size_t i = 0; i < std::size(expected); ++i)
        if (expected[i] != kAddress) {
            EXPECT_EQ(ramWordOf(kResults + 4 * uint32_t(i)), uint32_t(expected[i])) << "result " << i;
        }
    EXPECT_EQ(ramWordOf(kResults + 4 * uint32_t(std::size(expected))), 0u) << "a branch went astray";
    // Registers as the program leaves them in its idle loop.
    EXPECT_EQ(iopCpuState.GPR[16], 0x80020000u + 4 * uint32_t(std::size(expected)));
    EXPECT_EQ(iopCpuState.GPR[2], 0x600dd00eu);
    EXPECT_EQ(iopCpuState.CP0[12], 0x10900401u);
    EXPECT_EQ(iopCpuState.CP0[7], 0x600df00du);

    // Records: Cause, EPC, Status for SYSCALL in a delay slot, SYSCALL, BREAK, interrupt.
    struct Record {
        uint32_t cause, epcResult, status;
    };
    const Record records[] = {
        {0x80000020, 66, 0x10900034}, {0x20, 67, 0x10900034}, {0x24, 68, 0x10900034}, {0x00, 70, 0x10900404}};
    for (size_t i = 0; i < std::size(records); ++i) {
        const uint32_t at = kRecords + 12 * uint32_t(i);
        EXPECT_EQ(ramWordOf(at), records[i].cause) << "record " << i;
        EXPECT_EQ(ramWordOf(at + 4), ramWordOf(kResults + 4 * records[i].epcResult)) << "record " << i;
        EXPECT_EQ(ramWordOf(at + 8), records[i].status) << "record " << i;
    }
    EXPECT_EQ(ramWordOf(kRecords + 48), 0u);

}

TEST_F(IopProgram, CoreInstructionsLeaveTheirGoldenResults)
{
    LogCapture log;
    ASSERT_TRUE(boot(guest_iop_core, guest_iop_core_size)) << "pc " << std::hex << iopCpuState.pc;
    expectCoreGolden();
    std::string out = log.text();
    EXPECT_EQ(count(out, "psx: Unimplemented op 48000000\n"), 1u);
    EXPECT_EQ(count(out, "psx: Unimplemented op 44000000\n"), 1u);
}

TEST_F(IopProgram, CoreInstructionsLeaveTheirGoldenResultsRecompiled)
{
    static const bool reserved = [] {
        iopRecReserve();
        return true;
    }();
    ASSERT_TRUE(reserved);
    recompileIop_ = true;
    LogCapture log;
    ASSERT_TRUE(boot(guest_iop_core, guest_iop_core_size)) << "pc " << std::hex << iopCpuState.pc;
    EXPECT_EQ(iopActiveCpu, &iopRecProvider);
    EXPECT_GT(recBlocksIOP.count(), 10);
    expectCoreGolden();
    // Unassigned words report when they are compiled.
    const std::string out = log.text();
    EXPECT_GE(count(out, "psxUNK: 48000000\n"), 1u) << out;
    EXPECT_GE(count(out, "psxUNK: 44000000\n"), 1u) << out;
}

class IopImports : public IopProgram {};

TEST_F(IopImports, ModuleCallsPrintOnceWithTheConsoleWindowOn)
{
    emuSettings.ConsoleWindow = 1;
    DevLogFlags = traceMask(kTraceIopBios);
    LogCapture log;
    ASSERT_TRUE(boot(guest_iop_imports, guest_iop_imports_size));
    std::string out = log.text();

    EXPECT_EQ(count(out, "x=5 y=ab\n"), 1u) << out;
    EXPECT_EQ(count(out, "abc"), 1u) << out;
    EXPECT_EQ(iopWord(kResults), 0u) << "a2 after the write";
    const uint32_t stack[] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(iopWord(0x40000 + 4 * i), stack[i]) << i;
    EXPECT_NE(out.find("intrman RegisterIntrHandler ("), std::string::npos) << out;
    EXPECT_NE(out.find("): intr 1000, handler 1234\n"), std::string::npos) << out;
    EXPECT_NE(out.find("): testlib!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("): rpc_id 80000001\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sysmem: Kprintf (e) ("), std::string::npos) << out;
    EXPECT_NE(out.find("ioman: unknown (7) (1, "), std::string::npos) << out;
}

TEST_F(IopImports, NothingIsScannedOrPrintedWithTheConsoleWindowOff)
{
    emuSettings.ConsoleWindow = 0;
    DevLogFlags = traceMask(kTraceIopBios);
    LogCapture log;
    ASSERT_TRUE(boot(guest_iop_imports, guest_iop_imports_size));
    std::string out = log.text();
    EXPECT_EQ(out.find("x=5"), std::string::npos) << out;
    EXPECT_EQ(out.find("abc"), std::string::npos) << out;
    EXPECT_EQ(out.find("sysmem"), std::string::npos) << out;
    EXPECT_EQ(out.find("intrman"), std::string::npos) << out;
    EXPECT_EQ(iopWord(kResults), 3u) << "a2 after the write";
}

class IopHwProgram : public IopProgram {};

TEST_F(IopHwProgram, StdoutLinesAndTheCounterAndVblankInterruptsReachTheGuest)
{
    LogCapture log;
    // Two vblanks take up to two fields of EE cycles, and the EE's slices are short.
    start(guest_iop_hw, guest_iop_hw_size, true);
    for (int i = 0; i < 12000000 && iopWord(kDone) != 0x600dd00e; ++i)
        eeInterpProvider.runSlice();
    ASSERT_EQ(iopWord(kDone), 0x600dd00eu) << "pc " << std::hex << iopCpuState.pc;
    const std::string out = "\n" + log.text();
    EXPECT_NE(out.find("\nAB\n\n"), std::string::npos) << out;
    EXPECT_EQ(count(out, "AB"), 1u) << out;

    constexpr uint32_t kTarget = 0x800;
    const uint32_t start = iopWord(kResults + 24);
    const uint32_t atHandler = iopWord(kResults + 4);
    EXPECT_LT(start, 4u);
    EXPECT_GE(atHandler, kTarget) << "not before the target";
    EXPECT_LT(atHandler, kTarget + 16) << "at the first event test after it";
    EXPECT_EQ(iopWord(kResults) & 0x10, 0x10u);
    EXPECT_EQ(iopWord(kResults + 8), 1u);
    EXPECT_EQ(iopWord(kResults + 12), 0u) << "the handler's ICTRL read cleared it";
    EXPECT_EQ(iopWord(kResults + 16) & 0x7c, 0u) << "an interrupt";
    EXPECT_EQ(iopWord(kResults + 20), 1u);

    // Two vblank interrupts from the EE's video timing, a field of lines apart.
    EXPECT_EQ(iopWord(kResults + 40), 2u);
    const uint32_t lines = iopWord(kResults + 48) - iopWord(kResults + 44);
    const uint32_t field = vsyncTiming.linesPerFrame / 2;
    EXPECT_GE(lines, field - 1);
    EXPECT_LE(lines, field + 1);
}

} // namespace
