// The remote-debugging dialogs of the program itself under Wine: "&Remote Debugging" shows
// the setup with the default port, then the connection dialog; a host debugger on the host
// connects and its requests show in the log in order; "E&xit" while the EE steps an endless
// loop for the host returns at once, and the dialog opened again serves a new connection.
#ifdef _WIN32

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/gui_driver.h"
#include "support/program_window.h"

namespace {

// A loopback port nobody listens on at the moment.
int freePort()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = 0;
    int size = sizeof at;
    if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&at), &size) == 0)
        port = ntohs(at.sin_port);
    closesocket(s);
    WSACleanup();
    return port;
}

// The dialog of the process that has a control of that id.
HWND waitDialogWith(DWORD pid, int childId, int timeoutMs = 60000)
{
    return gui::waitForWindow(pid,
        [&](const gui::WindowInfo& w) {
            return gui::isDialog(w) && w.text == "Remote Debugging" && GetDlgItem(w.hwnd, childId) != nullptr;
        },
        timeoutMs)
        .hwnd;
}

// The log's lines.
std::vector<std::string> logLines(HWND dialog)
{
    return gui::listItems(GetDlgItem(dialog, 1158), "ListBox");
}

// Polls the log until a line starts with text; false after the time-out.
bool waitLogLine(HWND dialog, const std::string& text, int timeoutMs = 30000)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        for (const std::string& line : logLines(dialog))
            if (line.rfind(text, 0) == 0)
                return true;
        Sleep(50);
    }
    return false;
}

// Each wanted line starts one of the log's lines, in this order.
std::string missingInOrder(const std::vector<std::string>& log, const std::vector<std::string>& wanted)
{
    size_t at = 0;
    for (const std::string& want : wanted) {
        while (at < log.size() && log[at].rfind(want, 0) != 0)
            ++at;
        if (at == log.size())
            return want;
        ++at;
    }
    return {};
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class RemoteDebugWindow : public ProgramWindow {
protected:
    // Starts the host debugger in the background; its progress goes to the file of that name.
    void startClient(const char* mode, int port, const std::string& name)
    {
        const std::string out = gui::unixPath((root_ / name).string());
        ASSERT_FALSE(out.empty());
        const std::string line = std::string(KOVRA_PYTHON) + " " + KOVRA_REMOTE_CLIENT + " " + mode + " " +
                                 std::to_string(port) + " " + out + " > " + out + ".log 2>&1 < /dev/null & true";
        ASSERT_EQ(gui::runHostCommand(line), 0u);
    }
    // Waits for the client's word; the client's notes and its log on failure.
    ::testing::AssertionResult clientSays(const std::string& name, const std::string& word, int timeoutMs = 60000)
    {
        std::string notes;
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            notes = readText(root_ / name);
            if (notes.find(word + "\n") != std::string::npos)
                return ::testing::AssertionSuccess();
            if (notes.find("failed") != std::string::npos)
                break;
            Sleep(50);
        }
        return ::testing::AssertionFailure()
               << "client: " << notes << "\nits output: " << readText(root_ / (name + ".log"));
    }
};

// "E&xit" as the user presses it; the time until the dialog procedure has handled it.
long exitMilliseconds(HWND dialog)
{
    const auto start = std::chrono::steady_clock::now();
    DWORD_PTR result = 0;
    SendMessageTimeoutA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDOK)),
        SMTO_NORMAL, 30000, &result);
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                    .count());
}

TEST_F(RemoteDebugWindow, SetupConnectionExitAndServeAgain)
{
    const int port = freePort();
    ASSERT_NE(port, 0);
    const HWND window = start("", 90000);
    ASSERT_NE(window, nullptr);
    const DWORD pid = kovra_->pid();

    // The setup: the default port, "Debug Bios" enabled.
    gui::command(window, 122);
    HWND setup = waitDialogWith(pid, 1157);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(gui::windowText(GetDlgItem(setup, 1157)), "8510");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(setup, 1161)));
    EXPECT_EQ(gui::windowText(GetDlgItem(setup, 1161)), "Debug Bios");
    const std::string portText = std::to_string(port);
    type(setup, 1157, portText);
    gui::click(gui::describe(GetDlgItem(setup, IDOK)));
    ASSERT_TRUE(waitGone(setup));

    // The connection dialog after the BIOS run, listening.
    HWND session = waitDialogWith(pid, 1158);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(waitLogLine(session, "[KOVRA] Listening for a connection to establish..."))
        << joined(logLines(session));
    EXPECT_EQ(missingInOrder(logLines(session),
                  {"[KOVRA] ", "[KOVRA] Port " + portText + " is opened",
                      "[KOVRA] Listening for a connection to establish..."}),
        "");
    EXPECT_EQ(SendMessageA(GetDlgItem(session, 1158), LB_GETHORIZONTALEXTENT, 0, 0), 1700);
    EXPECT_EQ(gui::windowText(GetDlgItem(session, 1162)), "00100008");
    EXPECT_EQ(gui::windowText(GetDlgItem(session, 1178)), "00000000");
    EXPECT_EQ(gui::windowText(GetDlgItem(session, 1179)), "0");
    EXPECT_EQ(gui::describe(GetDlgItem(session, 1176)).checked, BST_CHECKED);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(session, 1177)));
    for (int id : {1162, 1163, 1164, 1165})
        EXPECT_TRUE(GetWindowLongA(GetDlgItem(session, id), GWL_STYLE) & ES_READONLY) << id;
    EXPECT_EQ(gui::windowText(GetDlgItem(session, IDOK)), "E&xit");
    EXPECT_EQ(gui::windowText(GetDlgItem(session, 1160)), "&Clear");

    // The host's session: its requests in the log in order, the run stepping.
    startClient("hold", port, "first");
    ASSERT_TRUE(clientSays("first", "ready"));
    ASSERT_TRUE(waitLogLine(session, "[DBGP H->E/0010] CPU/CONTINUE")) << joined(logLines(session));
    EXPECT_EQ(missingInOrder(logLines(session),
                  {"[KOVRA] Listening for a connection to establish...", "[KOVRA] Connected to 127.0.0.1 on remote port",
                      "[KOVRA] Start serving...", "[DBGP H->E/0054] CPU/GETCONF", "[DBGP H->E/0024] CPU/GETREG",
                      "[DBGP H->E/0024] CPU/WRMEM", "[DBGP H->E/0010] CPU/CONTINUE"}),
        "")
        << joined(logLines(session));
    screenshot("remote_debugging");

    // "E&xit" while the run thread steps: back at once, the host's connection dropped.
    const long took = exitMilliseconds(session);
    EXPECT_LT(took, 3000);
    EXPECT_TRUE(waitGone(session));
    EXPECT_TRUE(clientSays("first", "closed"));

    // Opened again, the dialog keeps the port and serves a new connection.
    gui::command(window, 122);
    setup = waitDialogWith(pid, 1157);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(gui::windowText(GetDlgItem(setup, 1157)), portText);
    gui::click(gui::describe(GetDlgItem(setup, IDOK)));
    session = waitDialogWith(pid, 1158);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(waitLogLine(session, "[KOVRA] Listening for a connection to establish..."));
    startClient("close", port, "second");
    ASSERT_TRUE(clientSays("second", "done"));
    ASSERT_TRUE(waitLogLine(session, "[KOVRA] Connection closed. THE END")) << joined(logLines(session));
    EXPECT_EQ(missingInOrder(logLines(session),
                  {"[KOVRA] Port " + portText + " is opened", "[KOVRA] Start serving...",
                      "[DBGP H->E/0054] CPU/GETCONF", "[KOVRA] Connection closed. THE END"}),
        "")
        << joined(logLines(session));
    // "&Clear" empties the log.
    pressHandled(session, 1160, 10000);
    EXPECT_TRUE(logLines(session).empty());
    EXPECT_LT(exitMilliseconds(session), 3000);
    EXPECT_TRUE(waitGone(session));

    gui::close(window);
    std::vector<gui::Box> boxes;
    EXPECT_EQ(kovra_->waitDismissingBoxes(boxes, 30000), 0);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
}

} // namespace

#endif
