// The dialogs' guard: whatever a handler throws ends in an "Error" box owned by the dialog and
// the message counts as handled; nothing unwinds into the system's frames.
#ifdef _WIN32

#include <windows.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/exceptions.h"
#include "support/gui_driver.h"
#include "ui/dialog_error.h"

namespace {

// Runs the guarded handler on this thread while a second one reads and closes the box.
gui::Box guardedBox(const std::function<INT_PTR()>& handler, INT_PTR& result)
{
    gui::Box box;
    std::thread taker([&] {
        const gui::WindowInfo w = gui::waitForWindow(
            GetCurrentProcessId(), [](const gui::WindowInfo& i) { return i.text == "Error"; }, 20000);
        if (w.hwnd == nullptr)
            return;
        box = gui::readBox(w);
        gui::dismiss(w);
    });
    result = dialogGuarded(nullptr, handler);
    taker.join();
    return box;
}

} // namespace

TEST(DialogGuard, EveryKindOfThrowEndsInTheErrorBox)
{
    const struct {
        const char* what;
        std::function<INT_PTR()> handler;
        const char* text;
    } cases[] = {
        { "emulator error", []() -> INT_PTR { throw Exception::RuntimeError("disc tray jammed"); },
            "disc tray jammed" },
        { "standard error", []() -> INT_PTR { throw std::runtime_error("out of handles"); },
            "out of handles" },
        { "anything else", []() -> INT_PTR { throw 42; }, "Unknown error" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        INT_PTR result = FALSE;
        const gui::Box box = guardedBox(c.handler, result);
        EXPECT_EQ(result, TRUE);
        EXPECT_EQ(box.caption, "Error");
        EXPECT_EQ(box.text, c.text);
    }
    // Without a throw the handler's own answer comes back.
    EXPECT_EQ(dialogGuarded(nullptr, []() -> INT_PTR { return FALSE; }), FALSE);
}

#endif
