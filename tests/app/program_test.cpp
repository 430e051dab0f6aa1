// Runs the built program in a fresh folder and checks what it leaves behind.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/test_env.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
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

// A fresh folder names no plugins: the program says what is missing and ends with status 1.
TEST_F(Program, FreshFolderGetsItsFoldersAndTheHostReport)
{
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt"), 1);
    for (const char* dir : { "logs", "memcards", "sstates", "snaps", "inis" })
        EXPECT_TRUE(fs::is_directory(folder_ / dir)) << dir;
    const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_EQ(log.rfind(kBanner, 0), 0u) << log;
    EXPECT_TRUE(contains(log, "EE pc offset: 0x2a8, IOP pc offset: 0x208" + kNl)) << log;
    EXPECT_TRUE(contains(log, "Kovra needs to be configured.")) << log;
    EXPECT_TRUE(contains(log, "Could Not Load GS Plugin")) << log;
#ifndef _WIN32
    // Standard output is no terminal here: plain text with the host's line ends.
    EXPECT_EQ(readFile(root_ / "stdout.txt").rfind(kBanner, 0), 0u);
#endif
}

TEST_F(Program, EarlierLogIsReplaced)
{
    fs::create_directory(folder_ / "logs");
    std::ofstream(folder_ / "logs" / "emuLog.txt") << std::string(4096, 'o');
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt"), 1);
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

// Messages printed while the settings are read, before the console and the log exist, reach
// both once they do; the log still begins with the banner.
TEST_F(ProgramRun, SettingsMessagesBeforeTheConsoleAreShown)
{
    const std::string notice = "Configuration versions do not match.";
    std::string ini = readFile(folder_ / "inis" / "kovra.ini");
    ini.replace(ini.find("IniVersion=102"), 14, "IniVersion=1");
    std::ofstream(folder_ / "inis" / "kovra.ini", std::ios::binary) << ini;
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt", { "-nogui", "run.elf" }), 0);
    const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_EQ(log.rfind(kBanner, 0), 0u) << log;
    EXPECT_TRUE(contains(log, notice)) << log;
#ifndef _WIN32
    const std::string out = readFile(root_ / "stdout.txt");
    EXPECT_LT(out.find(notice), out.find(kBanner)) << out; // shown as soon as the console opened
#endif

    EXPECT_EQ(runProgram(folder_, root_ / "stdout.txt", { "-cfg", "missing.ini" }), 1);
#ifndef _WIN32
    EXPECT_TRUE(contains(readFile(root_ / "stdout.txt"), "User-specified configuration file not found"));
#endif
}

// An unknown option is named, takes the argument after it, and nothing runs.
TEST_F(ProgramRun, UnknownOptionIsReportedByNameAndEndsWithAnError)
{
    EXPECT_EQ(runProgram(folder_, root_ / "stdout.txt", { "-frobnicate", "-bogus", "-nogui", "run.elf" }), 1);
    const std::string out = readFile(root_ / "stdout.txt");
    EXPECT_TRUE(contains(out, "Unknown option: -frobnicate")) << out;
    EXPECT_FALSE(contains(out, "-bogus")) << out;
    EXPECT_FALSE(contains(out, "ExecuteBios")) << out;
}

// Every failure that ends the program ends it with status 1 and its message in the log.
TEST_F(ProgramRun, FailuresThatEndTheProgramExitWithStatusOne)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"missing BIOS", [](const fs::path& f) { fs::remove(f / "bios" / "kovra-boot.bin"); },
            { "-nogui", "run.elf" }, "The specified Bios file was not found"},
        {"empty BIOS", [](const fs::path& f) { std::ofstream(f / "bios" / "kovra-boot.bin", std::ios::trunc); },
            { "-nogui", "run.elf" }, "The specified Bios file is empty"},
        {"plugin that does not load", [](const fs::path&) {}, { "-gs", "nothing" KOVRA_MODULE_SUFFIX, "run.elf" },
            "Could Not Load GS Plugin"},
        {"image that cannot be opened", [](const fs::path&) {}, { "-bootmode", "2", "nothing.iso" },
            "Error Opening CDVD Plugin"},
        {"SYSTEM.CNF naming a missing ELF", [](const fs::path& f) { fs::copy_file(KOVRA_NOMAIN_ISO, f / "nomain.iso"); },
            { "-bootmode", "2", "nomain.iso" }, "SYSTEM.CNF names cdrom0:\\NOPE.ELF;1, which is not on the disc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        fs::copy(KOVRA_RUN_DIR, folder_, fs::copy_options::recursive);
        c.prepare(folder_);
        EXPECT_EQ(runProgram(folder_, root_ / "stdout.txt", c.args), 1);
        const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
        EXPECT_TRUE(contains(log, c.message)) << log;
        EXPECT_FALSE(contains(log, "Hello from the guest.")) << log;
    }
}

// A plugin override with a folder in it is the path of the library, not a name in PluginsDir.
TEST_F(ProgramRun, PluginOverrideWithAFolderIsTakenAsGiven)
{
    const std::string gs = std::string("plugins/gsRecord") + KOVRA_MODULE_SUFFIX;
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt", { "-gs", gs, "-nogui", "run.elf" }), 0);
    const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_TRUE(contains(log, "* GS plugin override: ")) << log;
    EXPECT_TRUE(contains(log, "Hello from the guest.")) << log;
}

// F11 with no room for the recording reports it and the run goes on to its Escape.
TEST_F(ProgramRun, GsStateThatCannotBeWrittenIsReportedAndTheRunGoesOn)
{
    fs::remove_all(folder_ / "sstates");
    std::ofstream(folder_ / "sstates") << "a file where the folder belongs";
    std::ofstream(folder_ / "record.pad") << "2 122 press\n2 122 release\n4 27 press\n4 27 release\n";
    setEnv("KOVRA_PAD_SCRIPT", (folder_ / "record.pad").string());
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt", { "-nogui", "run.elf" }), 0);
    const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_TRUE(contains(log, "Error > Could not save GS state to sstates")) << log;
    EXPECT_FALSE(contains(log, "An unhandled or unrecoverable exception")) << log;
}

#ifndef _WIN32
// SIGTERM ends a run as Escape does: the plugins are closed and shut down and the program
// ends with status 0. The log holds the guest's lines while the run still goes on.
TEST_F(ProgramRun, SigtermEndsTheRunAsEscapeDoes)
{
    std::ofstream(folder_ / "idle.pad") << "# no keys: the guest idles until the host ends the run\n";
    setEnv("KOVRA_PAD_SCRIPT", (folder_ / "idle.pad").string());
    const fs::path journal = root_ / "journal.txt";
    setEnv("KOVRA_PLUGIN_JOURNAL", journal.string());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = open((root_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0 || chdir(folder_.c_str()) != 0)
            _exit(127);
        alarm(60);
        execl(KOVRA_PROGRAM, KOVRA_PROGRAM, "-nogui", "run.elf", static_cast<char*>(nullptr));
        _exit(127);
    }
    bool guestSpoke = false;
    for (int i = 0; i < 3000 && !guestSpoke; ++i) {
        guestSpoke = contains(readFile(folder_ / "logs" / "emuLog.txt"), "bss clear" + kNl);
        if (!guestSpoke)
            usleep(10000);
    }
    EXPECT_TRUE(guestSpoke) << readFile(folder_ / "logs" / "emuLog.txt");
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    setEnv("KOVRA_PLUGIN_JOURNAL", "");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string calls = readFile(journal);
    const size_t closed = calls.find("GSclose");
    EXPECT_NE(closed, std::string::npos) << calls;
    EXPECT_NE(calls.find("GSshutdown", closed == std::string::npos ? 0 : closed), std::string::npos) << calls;
}
#endif
