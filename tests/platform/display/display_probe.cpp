// A small program for the browser tests: one window on the display that, told on standard input, shows a
// message box, opens a popup menu at the cursor or draws the caption animation, and says on standard output
// what the person answered.
#include "platform/display/display_server.h"
#include "platform/shell/taskbar.h"
#include "platform/user/user.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

// Private messages, so that commands read on the input thread are carried out on the window's own
// thread.
constexpr UINT kBox = WM_APP + 1, kMenu = WM_APP + 2, kAnimate = WM_APP + 3, kQuit = WM_APP + 4;

void Say(const std::string& line) {
    // Flushed line by line, since output to a pipe is otherwise buffered and the waiting reader
    // would see nothing.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kBox:
        // MessageBoxA returns only once answered, so the line is printed after the choice and
        // holds the button's id: Yes gives "box 6", No gives "box 7".
        Say("box " + std::to_string(MessageBoxA(hwnd, "Ravelink is not installed.\nInstall it first.",
                                                "Ravelink Acceleration Patch", MB_YESNO | MB_ICONQUESTION)));
        return 0;
    case kMenu: {
        HMENU menu = CreatePopupMenu();
        AppendMenuA(menu, MF_STRING, 101, "&First");
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, 102, "&Second");
        SetMenuDefaultItem(menu, 101, FALSE);
        SetCursorPos(200, 150);
        // Without TPM_RETURNCMD the choice arrives as WM_COMMAND, so picking the first entry
        // prints "command 101" from the case below. Only a zero result is reported here.
        if (!TrackPopupMenu(menu, 0, 200, 150, 0, hwnd, nullptr))
            Say("menu cancelled");
        DestroyMenu(menu);
        return 0;
    }
    case WM_COMMAND:
        Say("command " + std::to_string(LOWORD(wParam)));
        return 0;
    case kAnimate: {
        RECT from{100, 100, 400, 300}, to{900, 700, 1000, 730};
        DrawAnimatedRects(hwnd, IDANI_CAPTION, &from, &to);
        Say("animated");
        return 0;
    }
    case kQuit:
        DestroyWindow(hwnd);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace

int main() {
    platform::shell::StartTaskbar();
    std::string error;
    auto server = platform::display::DisplayServer::Start({}, &error);
    // The error goes to standard error, leaving standard output to the lines the tests read.
    if (!server) {
        std::fprintf(stderr, "display_probe: %s\n", error.c_str());
        return 1;
    }
    platform::display::DisplayServer::Install(server);
    WNDCLASSA wc{};
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = "DisplayProbe";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(WS_EX_APPWINDOW, "DisplayProbe", "Display probe",
                                WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 100, 300, 200, 0, 0, 0, nullptr);
    // The first line printed is the address, and it comes after the window is created, so a reader
    // that connects on seeing it finds the window there.
    Say(server->Address());
    // Reading blocks, so it has a thread of its own while the main thread runs the message loop.
    // The thread touches the window only by posting to it; unknown lines are skipped, and the end
    // of input posts kQuit, which ends the program.
    std::thread([hwnd] {
        std::string line;
        while (std::getline(std::cin, line)) {
            UINT m = line == "box" ? kBox : line == "menu" ? kMenu : line == "animate" ? kAnimate : 0;
            if (m)
                PostMessageA(hwnd, m, 0, 0);
        }
        PostMessageA(hwnd, kQuit, 0, 0);
    }).detach();
    MSG msg;
    // Stops on 0, which is WM_QUIT, and also on -1, an error that a plain truth test would take
    // for a message.
    while (GetMessageA(&msg, 0, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    server->Stop();
    return 0;
}
