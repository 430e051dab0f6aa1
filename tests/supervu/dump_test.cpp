// The program dump of an analysed two-block program, and an unopenable dump file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/paths.h"
#include "supervu/svu_dump.h"
#include "support/log_capture.h"
#include "svu_program.h"

namespace {

using namespace svuenc;

// Small VU programs are placed in memory, analysed with build(), and handed to SuperVUDumpProgram
// through svuBlocks; the resulting text file or the logged error is then checked. The fixture
// switches the process to its own temporary directory, so the relative dumps folder is created
// there, and read() fetches a file from it. build() has to come before the dump, which works on
// the analysed blocks.
class SvuDump : public SvuProgramTest {
protected:
    void SetUp() override
    {
        SvuProgramTest::SetUp();
        savedDir_ = pathCurrentDir();
        // The process id keeps test processes running side by side out of each other's directory.
        dir_ = std::filesystem::temp_directory_path() / ("kovra_svudump_" + std::to_string(KOVRA_TEST_PID));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // A failure here stops the test before it can write dumps into some other directory.
        ASSERT_TRUE(pathSetCurrentDir(dir_.string()));
    }
    void TearDown() override
    {
        // The directory is left before it is deleted, since Windows refuses to remove a process's
        // current directory.
        pathSetCurrentDir(savedDir_);
        std::filesystem::remove_all(dir_);
        SvuProgramTest::TearDown();
    }
    std::string read(const char* name)
    {
        // Text mode: the dump is a text file, with CR LF line ends on Windows.
        std::ifstream in(dir_ / "dumps" / name);
        // A file that could not be opened yields an empty string, so the comparison in the caller
        // fails and shows the expected text.
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir_;
    std::string savedDir_;
};

TEST_F(SvuDump, TwoBlockProgram)
{
    fill(0, kIdle);
    write(0, { { add(1, 2, 3), b(0, 16) }, kIdle, { kNopUpper | kE, iaddiu(1, 0, 5) }, { kNopUpper | kI, 0x3f800000 } });
    build(0, 0, true);
    // With VU1's recompiler chosen the disassembler prints names, not register values.
    emuSettings.Options |= optVu1Rec;
    SuperVUDumpProgram(svuBlocks);
    const std::string text = read("svu1dump0000.txt");
    EXPECT_EQ(text,
        "Format: upper_inst lower_inst\n"
        "type f:vf_live_vars vf_used_vars i:vi_live_vars vi_used_vars inst_cycle pq_inst\n"
        "Type: 01 - qread, 02 - pread, 40 - clip_write, 80 - status_write\n"
        "100 - mac_write, 200 -qflush\n"
        "XMM: Upper: read0 read1 write acc temp; Lower: read0 read1 write acc temp\n"
        "\n"
        "block:  0-8; children: 10 ; vuxyz = 0, vuxy = 0\n"
        "0000:  ADD.xyzw     VF01, VF02, VF03,          B            1,\n"
        "0008:  NOP                                     NOP.        \n"
        "\n"
        "X86: AX CX DX BX SP BP SI DI\n"
        "END: -1 -1 -1 -1 -1 -1 -1 -1 \n"
        "0000:0 f:fffffffd_0000000e                     i:fffffffd_00000000 c:0 pq:0\n"
        "XMM r0:0 r1:1 w:0 a:-1 t:2;                    r0:-1 r1:-1 w:-1 a:-1 t:80000000\n"
        "0008:4 f:ffffffff_00000000                     i:fffffffd_00000000 c:1 pq:0\n"
        "XMM r0:-1 r1:-1 w:-1 a:-1 t:3;                 r0:-1 r1:-1 w:-1 a:-1 t:80000000\n"
        "\n"
        "---------------\n"
        "block:* 10-18; children: ; vuxyz = 0, vuxy = 0\n"
        "0010:  NOP                                     IADDIU       VI01, VI00, 5,\n"
        "0018:  NOP                                     I=1.000000(3f800000)\n"
        "writeback 0x180 (0)\n"
        "\n"
        "X86: AX CX DX BX SP BP SI DI\n"
        "STR: -1 -1 -1 -1 -1 -1 -1 -1 \n"
        "0010:0 f:ffffffff_00000000                     i:fffffffd_00030003 c:0 pq:0\n"
        "XMM r0:-1 r1:-1 w:-1 a:-1 t:4;                 r0:-1 r1:-1 w:-1 a:-1 t:80000000\n"
        "0018:4 f:ffffffff_00000000                     i:ffffffff_00030000 c:1 pq:0\n"
        "XMM r0:-1 r1:-1 w:-1 a:-1 t:5;                 r0:-1 r1:-1 w:-1 a:-1 t:80000000\n"
        "\n"
        "---------------\n");
}

TEST_F(SvuDump, UnopenableFileIsReported)
{
    fill(0, kIdle);
    write(0, { kEnd }, 0x40);
    build(0, 0x40, true);
    // A directory that already bears the dump's name makes opening the file fail without relying
    // on permissions.
    std::filesystem::create_directories(dir_ / "dumps" / "svu1dump0040.txt");
    LogCapture log;
    SuperVUDumpProgram(svuBlocks);
    EXPECT_NE(log.text().find("Cannot create the superVU dump dumps\\svu1dump0040.txt"), std::string::npos) << log.text();
}

} // namespace
