// The text dump of a compiled block, against golden text, and its failure when the dumps
// folder cannot be written.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "debugger/symbol_map.h"
#include "ee/memory.h"
#include "foundation/paths.h"
#include "recompiler/debug_hooks.h"
#include "recompiler/ee_rec.h"
#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"
#include "support/log_capture.h"

using namespace recdiff;
using namespace r5900;

namespace {

// Runs the body with a fresh temporary folder as the working folder.
class TempWorkingDir {
public:
    TempWorkingDir()
        : saved_(pathCurrentDir())
        , dir_(std::filesystem::temp_directory_path() / ("kovra_dump_" + std::to_string(KOVRA_TEST_PID)))
    {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        pathSetCurrentDir(dir_.string());
    }
    ~TempWorkingDir()
    {
        pathSetCurrentDir(saved_);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path path() const { return dir_; }

private:
    std::string saved_;
    std::filesystem::path dir_;
};

// In text mode, as the dump is written: line ends are the host's.
std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void compileAt(uint32_t pc, std::initializer_list<uint32_t> words, uint8_t* host)
{
    for (uint32_t w : words) {
        std::memcpy(host, &w, 4);
        host += 4;
    }
    eeActiveCpu = &eeRecProvider;
    eeRecResetState();
    cpuRegs.cycle = 0x1234;
    eeRecCompileBlock(pc);
}

} // namespace

TEST(RecBlockDump, GoldenTextOfRamAndRomBlocks)
{
    machineSetup();
    vtlbMapHostRange(memRom, 0x1fc00000, kMemRomSize, 0);
    vtlbMapVirtToPhys(0xbfc00000, 0x1fc00000, kMemRomSize);
    symbolMapClear();
    symbolMapAdd(0x00100000, "blockStart");
    TempWorkingDir dir;

    // Nine GPR columns: the ninth value ends with " " (the last), the eighth with " " (a
    // multiple of 8), the others with "_".
    compileAt(0x00100000, { addu(1, 2, 3), addu(4, 5, 6), addu(8, 9, 1), jr(7), addu(1, 1, 1) },
        memRam + 0x00100000);
    LogCapture log;
    recDumpBlock(0x00100000);
    EXPECT_NE(log.text().find("dump1 100000:100014, 1234"), std::string::npos);
    const std::string ram = readFile(dir.path() / "dumps" / "R5900dump00100000.txt");
    EXPECT_EQ(ram,
        "blockStart\n"
        "00100000:\taddu\tat, v0, v1"
        "00100004:\taddu\ta0, a1, a2"
        "00100008:\taddu\tt0, t1, at"
        "0010000C:\tjr\ta3"
        "00100010:\taddu\tat, at, at"
        "\n\nlive0 - 1, live1 - 2, live2 - 4, lastuse - 8\nmmx - 10, xmm - 20, used - 40\n"
        "        1  2  3  4  5  6  7  8  9 \n"
        "       at v0 v1 a0 a1 a2 a3 t0 t1 \n"
        " 1: 10 47_4f_4f_44_47_47_47_44 47 \n"
        " 2: 10 47_07_07_4f_4f_4f_47_44 47 \n"
        " 3: 10 47_07_07_07_07_07_47_4f 4f \n"
        " 4: 00 47_07_07_07_07_07_4f_07 07 \n"
        " 5: 10 4f_07_07_07_07_07_07_07 07 \n");

    // A ROM block without a symbol starts with its disassembly; FPU columns are FR and FA.
    uint8_t* rom = memRom;
    compileAt(0xbfc00000, { mtc1(3, 4), rType(17, 16, 2, 4, 0, 30), jr(31), NOP }, rom);
    recDumpBlock(0xbfc00000);
    const std::string text = readFile(dir.path() / "dumps" / "R5900dumpBFC00000.txt");
    EXPECT_EQ(text,
        "BFC00000:\tmtc1\tv1, f04BFC00004:\tmadda.s\tf04, f02BFC00008:\tjr\tra"
        "BFC0000C:\tnop"
        "\n\nlive0 - 1, live1 - 2, live2 - 4, lastuse - 8\nmmx - 10, xmm - 20, used - 40\n"
        "        0  3 31  2  4 32 \n"
        "       r0 v1 ra FR FR FA \n"
        " 1: 20 55_4f_47 61_61_61 \n"
        " 2: 20 55_07_47 49_49_49 \n"
        " 3: 00 55_07_4f 01_01_01 \n"
        " 4: 00 4f_07_07 01_01_01 \n");
    symbolMapClear();
}

TEST(RecBlockDump, AnUnwritableFolderGivesAnErrorAndNoFile)
{
    machineSetup();
    TempWorkingDir dir;
    compileAt(0x00100000, { addu(1, 2, 3), jr(31), NOP }, memRam + 0x00100000);
    // A file where the folder should be: neither the folder nor the dump can be created.
    std::ofstream(dir.path() / "dumps") << "x";
    LogCapture log;
    recDumpBlock(0x00100000);
    EXPECT_NE(log.text().find("R5900dump00100000.txt"), std::string::npos) << log.text();
    EXPECT_EQ(readFile(dir.path() / "dumps"), "x");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "R5900dump00100000.txt"));
}
