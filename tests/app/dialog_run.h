// Runs the main dialog modally on a thread of its own, with a fresh data directory, and drives its page.
#pragma once

#include "accel/watcher.h"
#include "app/main_dialog.h"
#include "platform/kernel/paths.h"
#include "platform/registry/store.h"
#include "platform/user/headless_html_view.h"
#include "platform/user/screen.h"
#include "platform/user/window_manager.h"
#include "res/resources.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace test_support {

using platform::HeadlessHtmlView;

// A data directory of its own for each test, so the registry store starts empty.
class TempDataDir : public test_support::TempDir {
public:
    TempDataDir() : TempDir("ravelink-app-test") {
        platform::SetDataDirectory(path());
        platform::registry::ResetForTesting(File("autostart"));
        CWebDlg::ForgetRunCommand();
    }
    ~TempDataDir() {
        platform::registry::ResetForTesting("");
        platform::SetDataDirectory("");
    }
};

using test_support::Eventually;

// Runs the main dialog modally on a thread of its own, as the start routine does, and drives its page.
class DialogRun {
public:
    // A test may bring a screen of its own, to see what the dialog asks.
    explicit DialogRun(std::shared_ptr<platform::HeadlessScreen> screen = nullptr) {
        res::RegisterProgramResources();
        screen_ = screen ? std::move(screen) : std::make_shared<platform::HeadlessScreen>();
        screen_->SetQuiet(true);
        platform::SetScreen(screen_);
        HeadlessHtmlView::Install();
        ui_ = std::thread([this] {
            CWebDlg dlg;
            result_ = dlg.DoModal();
            ended_ = true;
        });
        // Each wait that fails fails the test with what was missing; the accessors then refuse to go on.
        if (!Eventually([&] { return (hwnd_ = ::FindWindowA("#32770", ids::kMainCaption)) != 0; })) {
            Fail("the main dialog did not appear");
            return;
        }
        HeadlessHtmlView* view = nullptr;
        if (!Eventually([&] { return (view = HeadlessHtmlView::ForWindow(hwnd_)) != nullptr; })) {
            Fail("the main dialog has no HTML view");
            return;
        }
        view_ = view;
        // The first page refresh has run once the interval box no longer holds the page's own "er".
        if (!Eventually([&] {
                if (!::IsWindowVisible(hwnd_))
                    return false;
                std::string v = Value(ids::page::kInterval);
                return v != "er" && v != "<none>";
            }))
            Fail("the main dialog did not show or refresh its page");
    }
    ~DialogRun() {
        if (!ended_ && ::IsWindow(hwnd_))
            ::PostMessageA(hwnd_, WM_COMMAND, ids::ID_EXIT, 0);
        if (ui_.joinable())
            ui_.join();
        platform::SetScreen(nullptr);
    }
    HWND hwnd() const { return hwnd_; }
    platform::HeadlessScreen& screen() { return *screen_; }
    HeadlessHtmlView& view() {
        if (!view_)
            throw std::runtime_error(problem_.empty() ? "the main dialog has no HTML view" : problem_);
        return *view_;
    }
    std::string Value(const char* id) {
        return view().GetProperty(id, platform::kDispidValue).value_or("<none>");
    }
    bool Checked(const char* id) { return view().GetChecked(id).value_or(false); }
    bool WaitEnded() {
        if (ui_.joinable())
            ui_.join();
        return ended_;
    }
    INT_PTR result() const { return result_; }

private:
    void Fail(const std::string& what) {
        problem_ = what;
        ADD_FAILURE() << what;
    }

    std::string problem_;
    std::shared_ptr<platform::HeadlessScreen> screen_;
    std::thread ui_;
    std::atomic<bool> ended_{false};
    std::atomic<INT_PTR> result_{-1};
    HWND hwnd_ = 0;
    HeadlessHtmlView* view_ = nullptr;
};

} // namespace test_support
