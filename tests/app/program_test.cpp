// Runs the built program in a fresh folder and checks what it leaves behind.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#ifdef _WIN32
#include <windows.h>

#include "support/gui_driver.h"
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

#ifdef _WIN32
// The user cancels the plugin dialog wherever it comes up (before the box dismissal's OK
// reaches it).
void cancelPluginDialog(const gui::Box& box, const gui::WindowInfo& w)
{
    if (box.caption == "Configuration")
        PostMessageA(w.hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}
#endif

// The message boxes of the last run, "caption: text" each on its own lines. The Windows
// program shows real boxes, which the run reads and dismisses; the program without windows
// prints their texts to its console and log instead.
std::string lastBoxes;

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
    std::vector<gui::Box> boxes;
    long code = gui::waitDismissingBoxes(process.hProcess, process.dwProcessId, boxes, 60000, cancelPluginDialog);
    if (code == -1)
        TerminateProcess(process.hProcess, 1);
    lastBoxes.clear();
    for (const gui::Box& box : boxes)
        lastBoxes += box.caption + ": " + box.text + "\n";
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
#else
    lastBoxes.clear();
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
#ifdef _WIN32
        // The Windows program shows real message boxes, which need a display to be read.
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0')
            GTEST_SKIP() << "needs an X display: run under xvfb-run, as make test-windows does";
        gui::leaveWindowsUnmanaged(fs::path(KOVRA_PROGRAM).filename().string());
#endif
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

// All the last run told its user: the log and the texts of its boxes.
std::string said(const fs::path& folder)
{
    return readFile(folder / "logs" / "emuLog.txt") + lastBoxes;
}

// A plugin that cannot be loaded brings up the plugin dialog on Windows, and cancelling it
// (what these runs do) ends the program normally; without windows there is no
// dialog, and the failure ends it with status 1.
#ifdef _WIN32
constexpr int kPluginsMissingStatus = 0;
#else
constexpr int kPluginsMissingStatus = 1;
#endif

// The shutdown's steps as the log notes them, in their order.
const char* const kShutdownSteps[] = { "CPUs", "profiler", "plugins", "console", "recompilers", "memory" };

// Empty when the log holds every shutdown step once, in order; else what is wrong.
std::string shutdownOrderProblem(const std::string& log)
{
    size_t at = 0;
    for (const char* step : kShutdownSteps) {
        const std::string line = std::string("* Shutdown: ") + step + kNl;
        const size_t found = log.find(line, at);
        if (found == std::string::npos)
            return "no \"" + line + "\" after offset " + std::to_string(at);
        if (log.find(line, found + 1) != std::string::npos)
            return "\"" + line + "\" twice";
        at = found + line.size();
    }
    return {};
}

} // namespace

// A fresh folder names no plugins: the program says what is missing and ends.
TEST_F(Program, FreshFolderGetsItsFoldersAndTheHostReport)
{
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt"), kPluginsMissingStatus);
    for (const char* dir : { "logs", "memcards", "sstates", "snaps", "inis" })
        EXPECT_TRUE(fs::is_directory(folder_ / dir)) << dir;
    const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_EQ(log.rfind(kBanner, 0), 0u) << log;
    EXPECT_TRUE(contains(log, "EE pc offset: 0x2a8, IOP pc offset: 0x208" + kNl)) << log;
    EXPECT_TRUE(contains(said(folder_), "Kovra needs to be configured.")) << said(folder_);
    EXPECT_TRUE(contains(said(folder_), "Could Not Load GS Plugin")) << said(folder_);
    EXPECT_EQ(shutdownOrderProblem(log), "");
#ifndef _WIN32
    // Standard output is no terminal here: plain text with the host's line ends.
    EXPECT_EQ(readFile(root_ / "stdout.txt").rfind(kBanner, 0), 0u);
#endif
}

TEST_F(Program, EarlierLogIsReplaced)
{
    fs::create_directory(folder_ / "logs");
    std::ofstream(folder_ / "logs" / "emuLog.txt") << std::string(4096, 'o');
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt"), kPluginsMissingStatus);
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
        if (IsSkipped())
            return;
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
    std::string log = said(folder_);
    EXPECT_TRUE(contains(log, "missing.elf")) << log;
    EXPECT_FALSE(contains(log, "ExecuteBios")) << log;

    std::ofstream(folder_ / "broken.elf", std::ios::binary) << std::string(60, '\0');
    EXPECT_EQ(runProgram(folder_, root_ / "stdout.txt", { "broken.elf" }), 1);
    log = said(folder_);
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
    const std::string log = said(folder_);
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
    EXPECT_TRUE(contains(said(folder_), notice)) << said(folder_);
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
        int status = 1;
    };
    const Case cases[] = {
        {"missing BIOS", [](const fs::path& f) { fs::remove(f / "bios" / "kovra-boot.bin"); },
            { "-nogui", "run.elf" }, "The specified Bios file was not found"},
        {"empty BIOS", [](const fs::path& f) { std::ofstream(f / "bios" / "kovra-boot.bin", std::ios::trunc); },
            { "-nogui", "run.elf" }, "The specified Bios file is empty"},
        {"plugin that does not load", [](const fs::path&) {}, { "-gs", "nothing" KOVRA_MODULE_SUFFIX, "run.elf" },
            "Could Not Load GS Plugin", kPluginsMissingStatus},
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
        EXPECT_EQ(runProgram(folder_, root_ / "stdout.txt", c.args), c.status);
        const std::string log = said(folder_);
        EXPECT_TRUE(contains(log, c.message)) << log;
        EXPECT_FALSE(contains(log, "Hello from the guest.")) << log;
    }
}

// A plugin override with a folder in it is the path of the library, not a name in PluginsDir.
TEST_F(ProgramRun, PluginOverrideWithAFolderIsTakenAsGiven)
{
    const std::string gs = std::string("plugins/gsRecord") + KOVRA_MODULE_SUFFIX;
    const std::string ini = readFile(folder_ / "inis" / "kovra.ini");
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt", { "-gs", gs, "-nogui", "run.elf" }), 0);
    const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_TRUE(contains(log, "* GS plugin override: ")) << log;
    EXPECT_TRUE(contains(log, "Hello from the guest.")) << log;
    EXPECT_EQ(readFile(folder_ / "inis" / "kovra.ini"), ini) << "an override is for this run only";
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
    EXPECT_FALSE(contains(said(folder_), "An unhandled or unrecoverable exception")) << said(folder_);
}

// -help prints the usage text, exactly, and ends before anything starts; Windows shows it
// in the "Kovra Help" box as well.
TEST_F(Program, HelpPrintsTheUsageText)
{
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt", { "-help" }), 0);
    std::string usage = kUsageText;
#ifdef _WIN32
    EXPECT_EQ(lastBoxes, std::string("Kovra Help: ") + kUsageText + "\n");
    // Standard output is a text-mode stream on this host.
    for (size_t at = 0; (at = usage.find('\n', at)) != std::string::npos; at += 2)
        usage.replace(at, 1, "\r\n");
#endif
    EXPECT_EQ(readFile(root_ / "stdout.txt"), usage);
    EXPECT_FALSE(fs::exists(folder_ / "logs" / "emuLog.txt"));
}

// A -cfg file that does not exist is reported as the exception that ends the program; the
// log, opened at the shutdown since the start-up never got to it, holds the message and
// the shutdown's steps in order.
TEST_F(Program, MissingConfigFileIsReportedAndTheProgramShutsDownInOrder)
{
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt", { "-cfg", "missing.ini" }), 1);
    const std::string text = said(folder_);
    EXPECT_TRUE(contains(text, "An unhandled or unrecoverable exception occurred, with the message:")) << text;
    EXPECT_TRUE(contains(text, "User-specified configuration file not found")) << text;
    EXPECT_TRUE(contains(text, "missing.ini")) << text;
    EXPECT_EQ(shutdownOrderProblem(readFile(folder_ / "logs" / "emuLog.txt")), "");
    EXPECT_FALSE(fs::exists(folder_ / "inis")) << "a named file is never replaced by the default one";
}

// -cfg with a blank in its folder name, quoted on the command line, reads that file: the
// plugins it names load and its console setting holds, and no first run happens.
TEST_F(ProgramRun, ConfigFileInAFolderWithABlankIsRead)
{
    fs::create_directory(folder_ / "my dir");
    fs::rename(folder_ / "inis" / "kovra.ini", folder_ / "my dir" / "k.ini");
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt", { "-cfg", "my dir\\k.ini" }), 0);
    const std::string text = said(folder_);
    EXPECT_FALSE(contains(text, "Kovra needs to be configured.")) << text;
    EXPECT_FALSE(contains(text, "Could Not Load")) << text;
    EXPECT_TRUE(contains(text, "Hotkeys:")) << text;
    EXPECT_FALSE(fs::exists(folder_ / "inis" / "kovra.ini"));
    EXPECT_EQ(shutdownOrderProblem(readFile(folder_ / "logs" / "emuLog.txt")), "");
}

// Bad input ends in its message and the shutdown's steps in order, never in a crash.
TEST_F(ProgramRun, BadInputIsReportedAndShutsDownInOrder)
{
    const std::string longPath = std::string(255, 'g') + KOVRA_MODULE_SUFFIX;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> said, notSaid;
    };
    const Case cases[] = {
        {"override over 254 characters", { "-gs", longPath, "-nogui", "run.elf" }, 0,
            { "* GS plugin override refused, the path is longer than 254 characters: " + kNl + "\t" + longPath,
                "Hello from the guest." },
            { "* GS plugin override: " }},
        {"-cfg naming a folder", { "-cfg", "plugins" }, 1,
            { "An unhandled or unrecoverable exception occurred, with the message:", "a directory of" },
            { "ExecuteBios" }},
        {"an option missing its argument", { "-nogui", "run.elf", "-gs" }, 0, { "Hello from the guest." },
            { "override" }},
#ifdef _WIN32
        {"malformed -uninstall code", { "-uninstall", "{1234} /qn" }, 0,
            { "-uninstall needs a product code", "{1234} /qn" }, { kBanner }},
#else
        {"-uninstall, which this host has no installer for", { "-uninstall", "{1234} /qn" }, 0, {},
            { "-uninstall" }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        fs::copy(KOVRA_RUN_DIR, folder_, fs::copy_options::recursive);
        EXPECT_EQ(runProgram(folder_, root_ / "stdout.txt", c.args), c.status);
        const std::string text = said(folder_);
        for (const std::string& part : c.said)
            EXPECT_TRUE(contains(text, part)) << part << "\n---\n" << text;
        for (const std::string& part : c.notSaid)
            EXPECT_FALSE(contains(text, part)) << part << "\n---\n" << text;
        EXPECT_EQ(shutdownOrderProblem(readFile(folder_ / "logs" / "emuLog.txt")), "");
    }
}

#ifdef _WIN32
namespace {

std::string windowsProgram()
{
    std::string program = std::string("Z:") + KOVRA_PROGRAM;
    std::replace(program.begin(), program.end(), '/', '\\');
    return program;
}

// Share of a box's screen pixels in the dialog face colour, and how many are dark (text):
// what a screenshot of an open box shows and an empty screen does not.
struct BoxPixels {
    double faceShare = 0;
    size_t dark = 0;
};

BoxPixels boxPixels(const std::vector<unsigned char>& rgb)
{
    BoxPixels p;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    size_t faceCount = 0, count = rgb.size() / 3;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        if (RGB(rgb[i], rgb[i + 1], rgb[i + 2]) == face)
            ++faceCount;
        if (rgb[i] < 64 && rgb[i + 1] < 64 && rgb[i + 2] < 64)
            ++p.dark;
    }
    p.faceShare = count == 0 ? 0 : double(faceCount) / double(count);
    return p;
}

} // namespace

// In an empty folder the program opens its console whatever the settings say, shows the
// configure box, then finds no plugins, and the plugin dialog, cancelled, ends it with
// status 0 through the shutdown.
TEST_F(Program, EmptyFolderShowsTheConfigureBoxAndShutsDown)
{
    const fs::path out = root_ / "stdout.txt";
    gui::Process program(windowsProgram(), "", folder_.string(), out.string());
    ASSERT_TRUE(program.started);
    BoxPixels shown;
    RECT boxRect = {};
    std::string consoleAtBox;
    bool shot = false;
    std::vector<gui::Box> boxes;
    const long code = program.waitDismissingBoxes(boxes, 60000, [&](const gui::Box& box, const gui::WindowInfo& w) {
        cancelPluginDialog(box, w);
        if (box.text != "Kovra needs to be configured.")
            return;
        consoleAtBox = readFile(out);
        const std::string png = (root_ / "configure.png").string();
        shot = gui::screenshot(gui::unixPath(png));
        boxRect = w.rect;
        shown = boxPixels(gui::screenshotPixels(png, w.rect));
    });
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(shot) << "xwd or convert failed";
    size_t at = 0;
    while (at < boxes.size() && boxes[at].text != "Kovra needs to be configured.")
        ++at;
    ASSERT_LT(at, boxes.size()) << lastBoxes;
    EXPECT_EQ(boxes[at].caption, "Kovra Msg");
    // The plugin dialog, cancelled; then the plugins fail to load and it comes up again.
    ASSERT_LT(at + 3, boxes.size());
    EXPECT_EQ(boxes[at + 1].caption, "Configuration");
    EXPECT_EQ(boxes[at + 2].text.rfind("Could Not Load GS Plugin", 0), 0u) << boxes[at + 2].text;
    EXPECT_EQ(boxes[at + 3].caption, "Configuration");
    EXPECT_TRUE(contains(consoleAtBox, kBanner)) << "the console is open before the box: " << consoleAtBox;
    EXPECT_EQ(shutdownOrderProblem(readFile(folder_ / "logs" / "emuLog.txt")), "");

    // The box's rectangle holds a dialog face with text; once the program has ended the same
    // rectangle shows the bare screen.
    EXPECT_GT(shown.faceShare, 0.5);
    EXPECT_GT(shown.dark, 50u);
    const std::string after = (root_ / "after.png").string();
    ASSERT_TRUE(gui::screenshot(gui::unixPath(after)));
    EXPECT_LT(boxPixels(gui::screenshotPixels(after, boxRect)).faceShare, 0.1);
}

// The settings are read again after the first-run box and the plugin dialog: an ini file
// that appears meanwhile (the dialog writes one) is the one the run uses.
TEST_F(ProgramRun, FirstRunReadsTheSettingsAgainAfterTheConfigureBox)
{
    const fs::path ini = folder_ / "inis" / "kovra.ini";
    const std::string iniText = readFile(ini);
    fs::remove(ini);
    gui::Process program(windowsProgram(), "", folder_.string(), (root_ / "stdout.txt").string());
    ASSERT_TRUE(program.started);
    std::vector<gui::Box> boxes;
    const long code = program.waitDismissingBoxes(boxes, 60000, [&](const gui::Box& box, const gui::WindowInfo& w) {
        cancelPluginDialog(box, w);
        if (box.text == "Kovra needs to be configured.")
            std::ofstream(ini, std::ios::binary) << iniText;
    });
    ASSERT_EQ(code, 0);
    std::string texts;
    for (const gui::Box& box : boxes)
        texts += box.caption + ": " + box.text + "\n";
    EXPECT_TRUE(contains(texts, "Kovra needs to be configured.")) << texts;
    EXPECT_FALSE(contains(texts, "Could Not Load")) << texts;
    const std::string log = readFile(folder_ / "logs" / "emuLog.txt");
    EXPECT_TRUE(contains(log, "Hotkeys:")) << "ConsoleWindow of the new file holds\n" << log;
    EXPECT_EQ(shutdownOrderProblem(log), "");
}
#endif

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
