// Runs the built program in a fresh folder and checks what it leaves behind.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/test_env.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// The log is a text-mode stream on this host.
const std::string kNl = "\r\n";
#else
const std::string kNl = "\n";
#endif

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the program with folder as its current folder, the arguments args and its
// standard output in outPath; gives its exit code, or -1 when it could not be run or did
// not end within a minute.
int runProgram(const fs::path& folder, const fs::path& outPath, const std::vector<std::string>& args = {})
{
#ifdef _WIN32
    // Wine shows the Unix root as drive Z:.
    std::string program = std::string("Z:") + KOVRA_PROGRAM;
    for (char& c : program)
        if (c == '/')
            c = '\\';
    SECURITY_ATTRIBUTES inherit = { sizeof inherit, nullptr, TRUE };
    HANDLE out = CreateFileA(outPath.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return -1;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process = {};
    std::string commandLine = "\"" + program + "\"";
    for (const std::string& arg : args)
        commandLine += " \"" + arg + "\"";
    BOOL started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
        folder.string().c_str(), &startup, &process);
    CloseHandle(out);
    if (!started)
        return -1;
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        code = DWORD(-1);
    } else {
        GetExitCodeProcess(process.hProcess, &code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
#else
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0 || chdir(folder.c_str()) != 0)
            _exit(127);
        std::vector<char*> argv = { const_cast<char*>(KOVRA_PROGRAM) };
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        alarm(60);
        execv(KOVRA_PROGRAM, argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
#endif
}

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id too: a folder a finished run of another process still holds (Wine ends
        // its processes lazily) cannot be removed, and runs at the same time must not share one.
        root_ = fs::temp_directory_path() /
                (std::string("kovra_app_") + info->name() + "_" + std::to_string(KOVRA_TEST_PID));
        fs::remove_all(root_);
        folder_ = root_ / "run";
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path root_, folder_;
};

const std::string kBanner = "KOVRA (beta) - compiled on ";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(Program, FreshFolderGetsItsFoldersAndTheHostReport)
{
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt"), 0);
    for (const char* dir : { "logs", "memcards", "sstates", "snaps", "inis" })
        EXPECT_TRUE(fs::is_directory(folder_ / dir)) << dir;
    const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_EQ(log.rfind(kBanner, 0), 0u) << log;
    EXPECT_TRUE(contains(log, "EE pc offset: 0x2a8, IOP pc offset: 0x208" + kNl)) << log;
    EXPECT_TRUE(contains(log, "Kovra needs to be configured.")) << log;
#ifndef _WIN32
    // Standard output is no terminal here: plain text with the host's line ends.
    EXPECT_EQ(readFile(root_ / "stdout.txt").rfind(kBanner, 0), 0u);
#endif
}

TEST_F(Program, EarlierLogIsReplaced)
{
    fs::create_directory(folder_ / "logs");
    std::ofstream(folder_ / "logs" / "emuLog.txt") << std::string(4096, 'o');
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt"), 0);
    const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_EQ(log.rfind(kBanner, 0), 0u) << log.substr(0, 100);
    EXPECT_FALSE(contains(log, "oooo"));
}

// The run folder the build sets up: ini, BIOS folder with the boot ROM, plugins, run.elf
// and the pad script that presses Escape.
class ProgramRun : public Program {
protected:
    void SetUp() override
    {
        Program::SetUp();
        fs::copy(KOVRA_RUN_DIR, folder_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        setEnv("KOVRA_PAD_SCRIPT", (folder_ / "escape.pad").string());
    }
    void TearDown() override
    {
        setEnv("KOVRA_PAD_SCRIPT", "");
        Program::TearDown();
    }
};

TEST_F(ProgramRun, ElfArgumentBootsTheRomRunsTheGuestAndEndsAtEscape)
{
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt", { "-nogui", "run.elf" }), 0);
    const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_EQ(log.rfind(kBanner, 0), 0u) << log;
    for (const std::string& line : {
             "EE pc offset: 0x2a8, IOP pc offset: 0x208" + kNl,
             "x86Init:" + kNl,
             "* KOVRA *: ExecuteBios Complete" + kNl,
             "loadElfFile: run.elf" + kNl,
             "Loading from a file (or non-cd image)" + kNl,
             "addr 1100 \"rom0:OSDSYS\" -> \"run.elf\"" + kNl,
             "addr 60000 \"rom0:OSDSYS\" -> \"run.elf\"" + kNl,
             std::string("loadElfFile: run.elf; CRC = "),
             "Hello from the guest." + kNl + "argc 2" + kNl + "argv[0] run.elf" + kNl + "argv[1] ez.m2v" + kNl
                 + "bss clear" + kNl,
         })
        EXPECT_TRUE(contains(log, line)) << line << "\n---\n" << log;
#ifndef _WIN32
    EXPECT_TRUE(contains(readFile(root_ / "stdout.txt"), "argv[0] run.elf\n"));
#endif
}

// Options 0x10: the boot ROM and the guest run on the EE recompiler, with the same output.
TEST_F(ProgramRun, TheGuestRunsRecompiled)
{
    std::string ini = readFile(folder_ / "inis" / "kovra.ini");
    const size_t at = ini.find("Options=0");
    ASSERT_NE(at, std::string::npos) << ini;
    ini.replace(at, 9, "Options=16");
    std::ofstream(folder_ / "inis" / "kovra.ini", std::ios::binary) << ini;
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt", { "-nogui", "run.elf" }), 0);
    const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_FALSE(contains(log, "The EE/IOP recompiler failed")) << log;
    for (const std::string& line : {
             "Issuing EE/iR5900-32 Recompiler Reset [mem/structure cleanup]" + kNl,
             "* KOVRA *: ExecuteBios Complete" + kNl,
             "Hello from the guest." + kNl + "argc 2" + kNl + "argv[0] run.elf" + kNl + "argv[1] ez.m2v" + kNl
                 + "bss clear" + kNl,
         })
        EXPECT_TRUE(contains(log, line)) << line << "\n---\n" << log;
}

TEST_F(ProgramRun, DiscImageBootsTheElfItsSystemCnfNames)
{
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt", { "-bootmode", "2", "disc.iso" }), 0);
    const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    for (const std::string& line : {
             "loadElfFile: cdrom0:\\MAIN.ELF;1" + kNl,
             "Loading from a CD rom or CD image" + kNl,
             "argc 2" + kNl + "argv[0] MAIN.ELF;1" + kNl,
         })
        EXPECT_TRUE(contains(log, line)) << line << "\n---\n" << log;
}

TEST_F(ProgramRun, AMissingOrBrokenFileEndsTheProgramWithAnError)
{
    EXPECT_EQ(runProgram(folder_, root_ / "stdout.txt", { "missing.elf" }), 1);
    std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_TRUE(contains(log, "missing.elf")) << log;
    EXPECT_FALSE(contains(log, "ExecuteBios")) << log;

    std::ofstream(folder_ / "broken.elf", std::ios::binary) << std::string(60, '\0');
    EXPECT_EQ(runProgram(folder_, root_ / "stdout.txt", { "broken.elf" }), 1);
    log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_TRUE(contains(log, "An unhandled or unrecoverable exception occurred, with the message:")) << log;
    EXPECT_TRUE(contains(log, "This ELF has no program headers")) << log;
}

// F11 twice records the GS stream between them; -loadgs with the file's bare name finds it in
// "sstates" and replays it into the recording GS, which gets its state from the file: the
// replay's first vsync line is the recording's first, frame count and stream digest included.
TEST_F(ProgramRun, GsStateRecordedWithF11ReplaysWithLoadgs)
{
    std::ofstream(folder_ / "record.pad") << "2 122 press\n2 122 release\n5 122 press\n5 122 release\n"
                                             "7 27 press\n7 27 release\n";
    setEnv("KOVRA_PAD_SCRIPT", (folder_ / "record.pad").string());
    setEnv("KOVRA_GS_RECORD", (root_ / "recorded.txt").string());
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt", { "-nogui", "run.elf" }), 0);
    std::vector<fs::path> states;
    for (const auto& entry : fs::directory_iterator(folder_ / "sstates"))
        if (entry.path().extension() == ".gs")
            states.push_back(entry.path());
    ASSERT_EQ(states.size(), 1u);

    setEnv("KOVRA_PAD_SCRIPT", (folder_ / "escape.pad").string());
    setEnv("KOVRA_GS_RECORD", (root_ / "replayed.txt").string());
    const int code = runProgram(folder_, root_ / "stdout.txt", { "-loadgs", states[0].filename().string() });
    setEnv("KOVRA_GS_RECORD", "");
    ASSERT_EQ(code, 0);
    const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_TRUE(contains(log, "Loading GS State...")) << log;
    EXPECT_FALSE(contains(log, "ExecuteBios")) << log;

    auto firstAfter = [](const std::string& text, const std::string& marker, const std::string& prefix) {
        size_t at = text.find(marker);
        at = at == std::string::npos ? at : text.find(prefix, at);
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    const std::string recorded = readFile(root_ / "recorded.txt");
    const std::string replayed = readFile(root_ / "replayed.txt");
    const std::string saved = firstAfter(recorded, "freeze save", "freeze save");
    ASSERT_FALSE(saved.empty()) << recorded;
    EXPECT_EQ(firstAfter(replayed, "freeze load", "freeze load").substr(12), saved.substr(12)) << replayed;
    const std::string firstVsync = firstAfter(recorded, "freeze save", "vsync ");
    ASSERT_FALSE(firstVsync.empty()) << recorded;
    EXPECT_EQ(firstAfter(replayed, "freeze load", "vsync "), firstVsync) << replayed;
}

TEST_F(ProgramRun, LoadgsOfAMissingFileEndsWithAnError)
{
    EXPECT_EQ(runProgram(folder_, root_ / "stdout.txt", { "-loadgs", "nothing.gs" }), 1);
    const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_TRUE(contains(log, "An unhandled or unrecoverable exception occurred, with the message:")) << log;
    EXPECT_TRUE(contains(log, "nothing.gs")) << log;
}
