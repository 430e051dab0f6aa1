// "&About..." in the Windows program: the box comes up from its menu id with its caption,
// credits and links, and closes again.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include "kovra_window.h"
#include "ui/about_box.h"

namespace {

using namespace kovra_window;

TEST_F(KovraWindowTest, AboutFromTheHelpMenuShowsTheCreditsAndTheLinks)
{
    gui::Process kovra(program(), "", folder_.string(), (root_ / "out.txt").string());
    ASSERT_TRUE(kovra.started);
    const HWND window = waitMainWindow(kovra);
    ASSERT_NE(window, nullptr);
    gui::command(window, 40006);
    const HWND about =
        waitDismissingOthers(kovra, [](const gui::WindowInfo& w) { return gui::isDialog(w) && w.text == "About KOVRA"; });
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(gui::windowText(GetDlgItem(about, 1164)), aboutCredits);
    EXPECT_EQ(gui::windowText(GetDlgItem(about, 1163)), aboutGreetings);
    EXPECT_EQ(gui::windowText(GetDlgItem(about, 1055)), aboutWebsite);
    EXPECT_EQ(gui::windowText(GetDlgItem(about, 1056)), aboutSource);
    gui::close(about);
    for (int i = 0; i < 100 && IsWindow(about); ++i)
        Sleep(50);
    EXPECT_FALSE(IsWindow(about));
    gui::close(window);
    EXPECT_EQ(kovra.wait(30000), 0);
}

} // namespace

#endif
