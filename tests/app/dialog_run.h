// Runs the main dialog modally on a thread of its own, with a fresh data directory, and drives its page.
#pragma once

#include "accel/watcher.h"
#include "app/WebDlg.h"
#include "platform/kernel/paths.h"
#include "platform/registry/store.h"
#include "platform/user/headless_html_view.h"
#include "platform/user/screen.h"
#include "platform/user/window_manager.h"
#include "res/resources.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <thread>

namespace dialog_testing {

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

// Polls for a condition that another thread brings about; the limit only stops a broken build from hanging.
template <class F> bool Eventually(F done) {
    for (int i = 0; i < 10000; ++i) {
        if (done())
            return true;
        ::Sleep(1);
    }
    return done();
}

// Runs the main dialog modally on a thread of its own, as the start routine does, and drives its page.
class DialogRun {
public:
    DialogRun() {
        res::RegisterProgramResources();
        screen_ = std::make_shared<platform::HeadlessScreen>();
        screen_->SetQuiet(true);
        platform::SetScreen(screen_);
        HeadlessHtmlView::Install();
        ui_ = std::thread([this] {
            CWebDlg dlg;
            result_ = dlg.DoModal();
            ended_ = true;
        });
        Eventually([&] { return (hwnd_ = ::FindWindowA("#32770", ids::kMainCaption)) != 0; });
        Eventually([&] { return (view_ = HeadlessHtmlView::ForWindow(hwnd_)) != nullptr; });
        // The first page refresh has run once the interval box no longer holds the page's own "er".
        Eventually([&] {
            if (!view_ || !::IsWindowVisible(hwnd_))
                return false;
            std::string v = Value(ids::page::kInterval);
            return v != "er" && v != "<none>";
        });
    }
    ~DialogRun() {
        if (!ended_ && ::IsWindow(hwnd_))
            ::PostMessageA(hwnd_, WM_COMMAND, ids::ID_EXIT, 0);
        if (ui_.joinable())
            ui_.join();
        platform::SetScreen(nullptr);
    }
    HWND hwnd() const { return hwnd_; }
    HeadlessHtmlView& view() { return *view_; }
    std::string Value(const char* id) {
        return view_->GetProperty(id, platform::kDispidValue).value_or("<none>");
    }
    bool Checked(const char* id) { return view_->GetChecked(id).value_or(false); }
    bool WaitEnded() {
        if (ui_.joinable())
            ui_.join();
        return ended_;
    }
    INT_PTR result() const { return result_; }

private:
    std::shared_ptr<platform::HeadlessScreen> screen_;
    std::thread ui_;
    std::atomic<bool> ended_{false};
    std::atomic<INT_PTR> result_{-1};
    HWND hwnd_ = 0;
    HeadlessHtmlView* view_ = nullptr;
};

} // namespace dialog_testing
