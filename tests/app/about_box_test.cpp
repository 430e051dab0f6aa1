// The About box built in this process: its texts, the two links with their properties, the
// colour, the underline while the pointer is over a link and its capture, the clicks that
// reach the shell wrapper, OK and WM_CLOSE, and no GDI object left after many openings.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "foundation/shell.h"
#include "support/gui_driver.h"
#include "ui/about_box.h"
#include "ui/hyperlink.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> opened;
void recordOpen(const char* address)
{
    opened.push_back(address);
}

const char* const kLinkProperties[] = {"_Hyperlink_Original_Proc_", "_Hyperlink_Original_Font_",
    "_Hyperlink_Underline_Font_", "_Hyperlink_From_Static_"};

void pump()
{
    for (int round = 0; round < 5; ++round) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(20);
    }
}

DWORD gdiObjects()
{
    return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
}

// The longest horizontal run of link-blue pixels in any row of a screenshot rectangle.
int longestBlueRun(const std::vector<unsigned char>& rgb, const RECT& r)
{
    const int width = r.right - r.left, height = r.bottom - r.top;
    int longest = 0;
    for (int y = 0; y < height; ++y) {
        int run = 0;
        for (int x = 0; x < width; ++x) {
            const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;
            const bool blue = at + 2 < rgb.size() && rgb[at] == 0 && rgb[at + 1] == 0 && rgb[at + 2] == 0xC0;
            run = blue ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

size_t bluePixels(const std::vector<unsigned char>& rgb)
{
    size_t n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        n += rgb[i] == 0 && rgb[i + 1] == 0 && rgb[i + 2] == 0xC0;
    return n;
}

class AboutBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* display = std::getenv("DISPLAY"); display == nullptr || display[0] == '\0')
            GTEST_SKIP() << "needs an X display: run under xvfb-run";
        gui::leaveWindowsUnmanaged("test_app.exe");
        guiInstance = GetModuleHandleA(nullptr);
        hostShellOpenHook = recordOpen;
        opened.clear();
    }
    void TearDown() override { hostShellOpenHook = nullptr; }
    static HWND open()
    {
        HWND dialog = CreateDialogParamA(guiInstance, MAKEINTRESOURCEA(kAboutDialogId), nullptr, aboutDialogProc, 0);
        ShowWindow(dialog, SW_SHOW);
        UpdateWindow(dialog);
        pump();
        return dialog;
    }
    static void close(HWND dialog)
    {
        DestroyWindow(dialog);
        pump();
    }
};

TEST_F(AboutBox, TextsLinksAndTheirProperties)
{
    HWND dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gui::windowText(dialog), "About KOVRA");
    EXPECT_EQ(gui::windowText(GetDlgItem(dialog, 1164)), aboutCredits);
    EXPECT_EQ(gui::windowText(GetDlgItem(dialog, 1163)), aboutGreetings);
    EXPECT_EQ(gui::windowText(GetDlgItem(dialog, 1055)), aboutWebsite);
    EXPECT_EQ(gui::windowText(GetDlgItem(dialog, 1056)), aboutSource);
    EXPECT_EQ(gui::windowText(GetDlgItem(dialog, IDOK)), "OK");
    for (int id : {1055, 1056}) {
        HWND link = GetDlgItem(dialog, id);
        for (const char* name : kLinkProperties)
            EXPECT_NE(GetPropA(link, name), nullptr) << id << " " << name;
        EXPECT_NE(GetWindowLongA(link, GWL_STYLE) & SS_NOTIFY, 0) << id;
        LOGFONTA own = {}, underlined = {};
        GetObjectA(GetPropA(link, "_Hyperlink_Original_Font_"), sizeof own, &own);
        GetObjectA(GetPropA(link, "_Hyperlink_Underline_Font_"), sizeof underlined, &underlined);
        EXPECT_TRUE(underlined.lfUnderline);
        underlined.lfUnderline = own.lfUnderline;
        EXPECT_EQ(std::string(underlined.lfFaceName), std::string(own.lfFaceName));
        EXPECT_EQ(underlined.lfHeight, own.lfHeight);
    }
    // The dialog is subclassed once for both links: what it keeps is not the link's procedure.
    EXPECT_EQ(GetWindowLongPtrA(dialog, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(hyperlinkParentProc));
    EXPECT_NE(GetPropA(dialog, "_Hyperlink_Original_Proc_"), reinterpret_cast<HANDLE>(hyperlinkParentProc));
    EXPECT_NE(GetPropA(dialog, "_Hyperlink_Original_Proc_"), nullptr);
    close(dialog);
}

// The pointer over a link underlines it and gives it the capture; moved off in one jump
// across the dialog, the underline and the capture are gone. Only the links are dark blue.
TEST_F(AboutBox, HoverUnderlinesTheLinkUntilThePointerLeaves)
{
    HWND dialog = open();
    ASSERT_NE(dialog, nullptr);
    HWND link = GetDlgItem(dialog, 1055);
    RECT linkRect = {}, dialogRect = {};
    GetWindowRect(link, &linkRect);
    GetWindowRect(dialog, &dialogRect);
    const std::string png = (fs::temp_directory_path() / ("kovra_about_" + std::to_string(GetCurrentProcessId()) +
                                                             ".png")).string();

    ASSERT_TRUE(gui::screenshot(gui::unixPath(png)));
    const int plain = longestBlueRun(gui::screenshotPixels(png, linkRect), linkRect);
    EXPECT_GT(bluePixels(gui::screenshotPixels(png, linkRect)), 20u) << "the link's text is dark blue";
    RECT sourceRect = {};
    GetWindowRect(GetDlgItem(dialog, 1056), &sourceRect);
    EXPECT_GT(bluePixels(gui::screenshotPixels(png, sourceRect)), 20u);
    RECT above = dialogRect, below = dialogRect;
    above.bottom = linkRect.top;
    below.top = sourceRect.bottom;
    EXPECT_EQ(bluePixels(gui::screenshotPixels(png, above)), 0u) << "no other text is";
    EXPECT_EQ(bluePixels(gui::screenshotPixels(png, below)), 0u) << "no other text is";

    SendMessageA(link, WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
    EXPECT_EQ(GetCapture(), link);
    EXPECT_EQ(reinterpret_cast<HANDLE>(SendMessageA(link, WM_GETFONT, 0, 0)),
        GetPropA(link, "_Hyperlink_Underline_Font_"));
    UpdateWindow(link);
    pump();
    ASSERT_TRUE(gui::screenshot(gui::unixPath(png)));
    const int hovered = longestBlueRun(gui::screenshotPixels(png, linkRect), linkRect);
    EXPECT_GT(hovered, plain + 40) << "an underline row below the text";

    // One jump to the far side of the dialog, in the link's client coordinates.
    SendMessageA(link, WM_MOUSEMOVE, 0, MAKELPARAM(-(linkRect.left - dialogRect.left) + 2, 200));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(reinterpret_cast<HANDLE>(SendMessageA(link, WM_GETFONT, 0, 0)),
        GetPropA(link, "_Hyperlink_Original_Font_"));
    UpdateWindow(link);
    pump();
    ASSERT_TRUE(gui::screenshot(gui::unixPath(png)));
    EXPECT_EQ(longestBlueRun(gui::screenshotPixels(png, linkRect), linkRect), plain);
    close(dialog);
    DeleteFileA(png.c_str());
}

// A click on a link hands its address to the shell once; the dialog stays.
TEST_F(AboutBox, ClicksOpenTheAddressesAndTheDialogStays)
{
    HWND dialog = open();
    ASSERT_NE(dialog, nullptr);
    for (int id : {1055, 1056}) {
        HWND link = GetDlgItem(dialog, id);
        SendMessageA(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
        SendMessageA(link, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
        pump();
    }
    EXPECT_EQ(opened, (std::vector<std::string>{aboutWebsite, aboutSource}));
    EXPECT_TRUE(IsWindowVisible(dialog));
    close(dialog);
}

UINT pendingMessage;

// Timer callbacks are stdcall, which a lambda does not convert to on i686.
void CALLBACK endAbout(HWND, UINT, UINT_PTR, DWORD)
{
    if (HWND about = FindWindowA(nullptr, "About KOVRA"))
        PostMessageA(about, pendingMessage, pendingMessage == WM_COMMAND ? IDOK : 0, 0);
}

// Shown modally, OK and WM_CLOSE end the dialog with 1.
TEST_F(AboutBox, OkAndCloseEndTheDialogWithOne)
{
    for (UINT message : {UINT(WM_COMMAND), UINT(WM_CLOSE)}) {
        pendingMessage = message;
        const UINT_PTR timer = SetTimer(nullptr, 0, 200, endAbout);
        const INT_PTR result = DialogBoxParamA(guiInstance, MAKEINTRESOURCEA(kAboutDialogId), nullptr,
            aboutDialogProc, 0);
        KillTimer(nullptr, timer);
        EXPECT_EQ(result, 1) << message;
    }
}

// Fifty openings and closings, one of them while a link holds the capture, leave the GDI
// objects as they were.
TEST_F(AboutBox, OpeningsAndClosingsLeaveNoGdiObject)
{
    close(open()); // the first opening loads what the process keeps (fonts, the class)
    const DWORD before = gdiObjects();
    for (int i = 0; i < 50; ++i) {
        HWND dialog = open();
        ASSERT_NE(dialog, nullptr);
        if (i == 25) {
            SendMessageA(GetDlgItem(dialog, 1056), WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
            ASSERT_EQ(GetCapture(), GetDlgItem(dialog, 1056));
        }
        close(dialog);
    }
    EXPECT_EQ(GetCapture(), nullptr);
    // Where the system counts GDI objects for the process (Wine does not), none is left.
    EXPECT_EQ(gdiObjects(), before);
}

// What each opening makes, the two underlined fonts and the small picture, is deleted with
// the dialog, also when a link holds the capture as it closes.
TEST_F(AboutBox, ClosingDeletesTheFontsAndThePicture)
{
    for (bool captured : {false, true}) {
        HWND dialog = open();
        ASSERT_NE(dialog, nullptr);
        std::vector<HGDIOBJ> made;
        for (int id : {1055, 1056})
            made.push_back(static_cast<HGDIOBJ>(GetPropA(GetDlgItem(dialog, id), "_Hyperlink_Underline_Font_")));
        made.push_back(reinterpret_cast<HGDIOBJ>(SendDlgItemMessageA(dialog, kAboutPictureId, STM_GETIMAGE,
            IMAGE_BITMAP, 0)));
        for (HGDIOBJ object : made)
            ASSERT_NE(GetObjectType(object), 0u);
        if (captured) {
            SendMessageA(GetDlgItem(dialog, 1055), WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
            ASSERT_EQ(GetCapture(), GetDlgItem(dialog, 1055));
        }
        close(dialog);
        for (HGDIOBJ object : made)
            EXPECT_EQ(GetObjectType(object), 0u) << captured;
        EXPECT_EQ(GetCapture(), nullptr);
    }
}

} // namespace

#endif
