// Runs the built program in a fresh folder and checks what it leaves behind.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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

// Starts the program with folder as its current folder and its standard output in
// outPath; gives its exit code, or -1 when it could not be run.
int runProgram(const fs::path& folder, const fs::path& outPath)
{
#ifdef _WIN32
    // Wine shows the Unix root as drive Z:.
    std::string program = std::string("Z:") + KOVRA_PROGRAM;
    for (char& c : program)
        if (c == '/')
            c = '\\';
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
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
    BOOL started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  folder.string().c_str(), &startup, &process);
    CloseHandle(out);
    if (!started)
        return -1;
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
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
        execl(KOVRA_PROGRAM, KOVRA_PROGRAM, static_cast<char*>(nullptr));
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
        root_ = fs::temp_directory_path() / (std::string("kovra_app_") + info->name());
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

const char* const kBanner[] = {"KOVRA 0.1", "PS2 emulator for 32-bit x86"};

} // namespace

TEST_F(Program, FreshFolderGetsTheLogFolderAndTheBannerLog)
{
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt"), 0);
    EXPECT_TRUE(fs::is_directory(folder_ / "logs"));
    EXPECT_EQ(readFile(folder_ / "logs" / "emuLog.txt"), kBanner[0] + kNl + kBanner[1] + kNl);
#ifndef _WIN32
    // Standard output is no terminal here: plain text with the host's line ends.
    EXPECT_EQ(readFile(root_ / "stdout.txt"), std::string(kBanner[0]) + "\n" + kBanner[1] + "\n");
#endif
}

TEST_F(Program, EarlierLogIsReplaced)
{
    fs::create_directory(folder_ / "logs");
    std::ofstream(folder_ / "logs" / "emuLog.txt") << std::string(4096, 'o');
    ASSERT_EQ(runProgram(folder_, root_ / "stdout.txt"), 0);
    EXPECT_EQ(readFile(folder_ / "logs" / "emuLog.txt"), kBanner[0] + kNl + kBanner[1] + kNl);
}
