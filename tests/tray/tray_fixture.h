// The tray tests' common ground: a window that stands for the main dialog on the test's own thread, the
// shell's request log in a form a table can hold, and a loop that delivers what was posted.
#pragma once

#include "platform/shell/taskbar.h"
#include "platform/user/screen.h"
#include "res/resources.h"
#include "tests/support/message_pump.h"
#include "tray/system_tray.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

// A top-level window that keeps what it receives.
class Owner : public CWnd {
public:
    Owner() {
        CreateEx(0, AfxRegisterWndClass(0), "Owner", WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 100, 300, 250,
                 0, 0);
    }
    std::vector<std::pair<UINT, WPARAM>> received;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_COMMAND || message >= WM_APP)
            received.push_back({message, wParam});
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

// One shell request as a line: the request, the flags, what the flags carry, and the answer.
inline std::string Line(const platform::shell::NotifyRequest& r, HWND owner) {
    static const char* kNames[] = {"ADD", "MODIFY", "DELETE"};
    std::string out = r.message < 3 ? kNames[r.message] : "?";
    char buf[160];
    std::snprintf(buf, sizeof(buf), " flags=%u", r.record.uFlags);
    out += buf;
    if (r.record.uFlags & NIF_MESSAGE) {
        std::snprintf(buf, sizeof(buf), " msg=0x%X", r.record.uCallbackMessage);
        out += buf;
    }
    if (r.record.uFlags & NIF_ICON) {
        std::snprintf(buf, sizeof(buf), " icon=0x%X", r.record.hIcon);
        out += buf;
    }
    if (r.record.uFlags & NIF_TIP)
        out += " tip=" + std::string(r.record.szTip);
    out += r.record.hWnd == owner ? " wnd=owner" : " wnd=other";
    std::snprintf(buf, sizeof(buf), " id=%u", r.record.uID);
    out += buf;
    out += r.result ? " ok" : " failed";
    return out;
}

inline std::vector<std::string> Requests(HWND owner) {
    std::vector<std::string> out;
    for (auto& r : platform::shell::RecordedRequests())
        out.push_back(Line(r, owner));
    platform::shell::RecordRequests(true);
    return out;
}

// hidden, removed, add pending, as the state table names them.
inline std::string Flags(const CSystemTray& tray) {
    return std::string(tray.IsHidden() ? "H" : "-") + (tray.IsRemoved() ? "R" : "-") +
           (tray.IsAddPending() ? "P" : "-");
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        res::RegisterProgramResources();
        platform::shell::ResetShellForTesting();
        platform::shell::RecordRequests(true);
        screen_ = std::make_shared<platform::HeadlessScreen>();
        screen_->SetQuiet(true);
        platform::SetScreen(screen_);
    }
    void TearDown() override {
        Pump();
        platform::shell::ResetShellForTesting();
        platform::SetVersionForTesting(0);
        platform::SetAnsiCodePageForTesting(0);
        platform::SetLocalTimeForTesting(nullptr);
        platform::SetScreen(std::make_shared<platform::HeadlessScreen>());
    }
    std::shared_ptr<platform::HeadlessScreen> screen_;
};

} // namespace test_support
