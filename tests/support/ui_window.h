// A top-level window on a thread of its own that records what it receives and runs work posted to it, as a
// program's user-interface thread would. A handler given at construction may answer messages as the program
// under test would (it runs on the window's thread, after the message is recorded).
#pragma once

#include "platform/user/html_view.h"
#include "platform/user/user.h"
#include "tests/support/wait.h"
#include "tests/support/window_class.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class UiWindow {
public:
    struct Received {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        std::string element; // the element of an HTML view event
    };

    // Returns true when it handled the message and set *result; false leaves it to DefWindowProcA.
    using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT* result)>;

    explicit UiWindow(const char* title = "Test window", DWORD exStyle = WS_EX_APPWINDOW,
                      Handler handler = {}, DWORD style = WS_POPUP | WS_CAPTION | WS_VISIBLE)
        : handler_(std::move(handler)) {
        std::mutex ready;
        std::unique_lock<std::mutex> wait(ready);
        std::condition_variable cv;
        thread_ = std::thread([&, title, exStyle, style] {
            RegisterWindowClass("UiWindow", &UiWindow::Proc);
            HWND h = CreateWindowExA(exStyle, "UiWindow", title, style, 10, 20, 200, 100, 0, 0, 0, nullptr);
            SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            {
                std::lock_guard<std::mutex> hold(ready);
                hwnd_ = h;
                cv.notify_all();
            }
            MSG msg;
            while (GetMessageA(&msg, 0, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        });
        cv.wait(wait, [&] { return hwnd_ != 0; });
    }
    ~UiWindow() {
        Post([this] {
            DestroyWindow(hwnd_);
            PostQuitMessage(0);
        });
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }

    // Runs on the window's thread; returns at once.
    void Post(std::function<void()> work) {
        PostMessageA(hwnd_, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(work))));
    }

    std::vector<Received> Of(UINT message) {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Received> out;
        for (auto& r : received_)
            if (r.message == message)
                out.push_back(r);
        return out;
    }
    bool WaitFor(UINT message, std::size_t count = 1) {
        return test_support::Eventually([&] { return Of(message).size() >= count; });
    }

private:
    static constexpr UINT kRun = WM_APP + 0x3F0;

    static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<UiWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (message == kRun) {
            auto* work = reinterpret_cast<std::function<void()>*>(lParam);
            (*work)();
            delete work;
            return 0;
        }
        if (self && message != WM_PAINT) {
            Received r{message, wParam, lParam, {}};
            if (message == platform::HtmlViewEventMessage() &&
                wParam == static_cast<WPARAM>(platform::HtmlEventKind::Element) && lParam)
                r.element = reinterpret_cast<const platform::HtmlEvent*>(lParam)->elementId;
            {
                std::lock_guard<std::mutex> hold(self->lock_);
                self->received_.push_back(r);
            }
            LRESULT result = 0;
            if (self->handler_ && self->handler_(hwnd, message, wParam, lParam, &result))
                return result;
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }

    Handler handler_;
    std::thread thread_;
    HWND hwnd_ = 0;
    std::mutex lock_;
    std::vector<Received> received_;
};

} // namespace test_support
