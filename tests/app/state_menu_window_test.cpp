// The File menu's savestates in the Windows program: a guest stopped with Escape part way
// through its work is saved to slot 0 and through "Other..." under a new name; a new program
// run that loads either one reaches the guest's result with the same
// checksum as the run that went on after the save.
#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "kovra_window.h"

namespace {

using namespace kovra_window;

constexpr int kLoadSlot0 = 40018, kLoadOther = 40023, kSaveSlot0 = 40024, kSaveOther = 40029, kExecute = 40004;

// The guest's last line in the log ("result ... checksum ..."), empty while there is none.
std::string resultLine(const std::string& log)
{
    const size_t at = log.rfind("result ");
    return at == std::string::npos ? std::string() : log.substr(at, log.find_first_of("\r\n", at) - at);
}

class StateMenuWindow : public KovraWindowTest {
protected:
    void SetUp() override
    {
        KovraWindowTest::SetUp();
        if (IsSkipped())
            return;
        fs::copy_file(buildPath(KOVRA_STATE_COUNT_ELF), folder_ / "count.elf");
    }
    void TearDown() override
    {
        setEnv("KOVRA_PAD_SCRIPT", "");
        KovraWindowTest::TearDown();
    }
    // The program on the guest with -nogui: the pad presses Escape at the first field given,
    // and once more at the second; the main window once the first Escape ended the run.
    HWND start(gui::Process*& kovra, int firstEscape, int secondEscape)
    {
        std::ofstream(folder_ / "keys.pad") << firstEscape << " 27 press\n" << firstEscape + 1 << " 27 release\n"
                                            << secondEscape << " 27 press\n" << secondEscape + 1 << " 27 release\n";
        setEnv("KOVRA_PAD_SCRIPT", (folder_ / "keys.pad").string());
        kovra = new gui::Process(program(), "-nogui count.elf", folder_.string(), (root_ / "out.txt").string());
        return kovra->started ? waitMainWindow(*kovra) : nullptr;
    }
    // Types the name into the open-file dialog and confirms it.
    bool chooseFile(const gui::Process& kovra, const std::string& name)
    {
        const HWND dialog = waitDismissingOthers(kovra, [](const gui::WindowInfo& w) {
            return gui::isDialog(w) && gui::findChild(gui::children(w.hwnd), 0x47c) != nullptr;
        });
        if (dialog == nullptr)
            return false;
        SendMessageA(GetDlgItem(dialog, 0x47c), WM_SETTEXT, 0, LPARAM(name.c_str()));
        pressPosted(dialog, IDOK);
        for (int i = 0; i < 200 && IsWindow(dialog); ++i)
            Sleep(50);
        return !IsWindow(dialog);
    }
    // Runs the menu's load command in a new program run and gives the guest's result line.
    std::string loadInNewRun(int command, const std::string& otherName = {})
    {
        gui::Process* kovra = nullptr;
        // Unloaded, the guest would need 17 fields to its result; from the saved state it
        // needs 7, well inside the 12 this run gives it.
        const HWND window = start(kovra, 0, 12);
        std::unique_ptr<gui::Process> owned(kovra);
        if (window == nullptr)
            return "no window";
        EXPECT_EQ(resultLine(log()), "") << "the guest did not finish before the first Escape";
        gui::command(window, command);
        if (!otherName.empty()) {
            EXPECT_TRUE(chooseFile(*kovra, otherName));
        }
        EXPECT_TRUE(waitVisible(window, false, 60000)) << "the load runs at once";
        EXPECT_TRUE(waitVisible(window, true, 60000)) << "back after the second Escape";
        const std::string text = log();
        gui::close(window);
        EXPECT_EQ(kovra->wait(30000), 0);
        return resultLine(text);
    }
};

TEST_F(StateMenuWindow, SavedPartWayTheGuestEndsAlikeAfterALoad)
{
    gui::Process* first = nullptr;
    const HWND window = start(first, 10, 40);
    std::unique_ptr<gui::Process> owned(first);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(resultLine(log()), "") << "the guest finished before the save";
    gui::command(window, kSaveSlot0);
    gui::command(window, kSaveOther);
    ASSERT_TRUE(chooseFile(*first, "part way.state"));
    for (int i = 0; i < 200 && log().find("State saved to file: ") == std::string::npos; ++i)
        Sleep(50);
    EXPECT_NE(log().find("State saved to slot 0"), std::string::npos) << log();
    EXPECT_NE(log().find("State saved to file: "), std::string::npos) << log();
    EXPECT_TRUE(fs::exists(folder_ / "part way.state"));
    // The guest goes on to its result from where it stopped.
    gui::command(window, kExecute);
    ASSERT_TRUE(waitVisible(window, false, 60000));
    ASSERT_TRUE(waitVisible(window, true, 60000));
    const std::string whole = resultLine(log());
    ASSERT_NE(whole, "") << log();
    gui::close(window);
    EXPECT_EQ(first->wait(30000), 0);

    EXPECT_EQ(loadInNewRun(kLoadSlot0), whole);
    EXPECT_EQ(loadInNewRun(kLoadOther, "part way.state"), whole);
}

// A slot file of a newer format is refused with the console warning; the program runs on.
TEST_F(StateMenuWindow, ANewerSlotFileIsRefusedAndNothingRuns)
{
    gui::Process* kovra = nullptr;
    const HWND window = start(kovra, 0, 40);
    std::unique_ptr<gui::Process> owned(kovra);
    ASSERT_NE(window, nullptr);
    gui::command(window, kSaveSlot0);
    for (int i = 0; i < 200 && log().find("State saved to slot 0") == std::string::npos; ++i)
        Sleep(50);
    fs::path slot;
    for (const auto& entry : fs::directory_iterator(folder_ / "sstates"))
        if (entry.path().extension() == ".000")
            slot = entry.path();
    ASSERT_FALSE(slot.empty());
    // A version word one past the program's own.
    const uint32_t newer = 0x8B410002;
    gzFile out = gzopen(slot.string().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    gzwrite(out, &newer, sizeof newer);
    gzclose(out);
    gui::command(window, kLoadSlot0);
    for (int i = 0; i < 200 && log().find("Could not load savestate slot 0.") == std::string::npos; ++i)
        Sleep(50);
    EXPECT_NE(log().find("Could not load savestate slot 0."), std::string::npos) << log();
    EXPECT_TRUE(IsWindowVisible(window));
    gui::close(window);
    std::vector<gui::Box> boxes;
    EXPECT_EQ(kovra->waitDismissingBoxes(boxes, 30000), 0);
    for (const gui::Box& box : boxes)
        ADD_FAILURE() << "box: " << box.text;
}

} // namespace

#endif
