// Windows that record the messages they receive, so a test can compare them with an expected table, and that
// answer messages through handlers the test gives: one per message for every window, or one per window.
// Windows of any thread may share it.
#pragma once

#include "platform/user/user.h"
#include "tests/support/window_class.h"

#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace test_support {

struct Entry {
    std::string window;
    UINT message;
    WPARAM wParam;
    bool operator==(const Entry& o) const {
        return window == o.window && message == o.message && wParam == o.wParam;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{" << e.window << ", 0x" << std::hex << e.message << ", " << std::dec << e.wParam << "}";
}

class Recorder {
public:
    using MessageHandler = std::function<LRESULT(HWND, WPARAM, LPARAM)>;
    using WindowHandler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

    static Recorder& Get() {
        static Recorder r;
        return r;
    }
    // Messages worth recording; the rest (creation, sizing) would only make the tables noisy.
    void Watch(std::vector<UINT> messages) {
        std::lock_guard<std::mutex> hold(lock_);
        watched_ = std::move(messages);
        log_.clear();
    }
    void Name(HWND hwnd, std::string name) {
        std::lock_guard<std::mutex> hold(lock_);
        names_[hwnd] = std::move(name);
    }
    // Answers `message` in every window.
    void OnMessage(UINT message, MessageHandler handler) {
        std::lock_guard<std::mutex> hold(lock_);
        handlers_[message] = std::move(handler);
    }
    std::vector<Entry> Log() {
        std::lock_guard<std::mutex> hold(lock_);
        return log_;
    }
    // Forgets the log and the per-message handlers; windows keep their own.
    void Clear() {
        std::lock_guard<std::mutex> hold(lock_);
        log_.clear();
        handlers_.clear();
    }

    static HWND Create(const std::string& name, DWORD style = WS_POPUP, HWND parent = 0) {
        return Make(name, style, parent, {});
    }
    // A window whose own handler answers the test's messages (WM_APP and above); the rest go to the
    // per-message handlers and the default procedure.
    static HWND Create(const std::string& name, WindowHandler handler) {
        return Make(name, WS_POPUP, 0, std::move(handler));
    }

private:
    static HWND Make(const std::string& name, DWORD style, HWND parent, WindowHandler handler) {
        RegisterWindowClass("Recorder", &Recorder::Proc);
        auto& r = Get();
        HWND h = CreateWindowExA(0, "Recorder", name.c_str(), style, 0, 0, 100, 100, parent, 0, 0, nullptr);
        std::lock_guard<std::mutex> hold(r.lock_);
        r.names_[h] = name;
        if (handler)
            r.windowHandlers_[h] = std::move(handler);
        else
            r.windowHandlers_.erase(h); // a handle used again
        return h;
    }

    static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto& r = Get();
        WindowHandler own;
        MessageHandler handler;
        {
            std::lock_guard<std::mutex> hold(r.lock_);
            for (UINT m : r.watched_)
                if (m == message)
                    r.log_.push_back(Entry{r.names_[hwnd], message, wParam});
            auto window = r.windowHandlers_.find(hwnd);
            if (message >= WM_APP && window != r.windowHandlers_.end())
                own = window->second;
            auto it = r.handlers_.find(message);
            if (it != r.handlers_.end())
                handler = it->second;
        }
        if (own)
            return own(hwnd, message, wParam, lParam);
        if (handler)
            return handler(hwnd, wParam, lParam);
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }

    std::mutex lock_;
    std::vector<UINT> watched_;
    std::vector<Entry> log_;
    std::map<HWND, std::string> names_;
    std::map<UINT, MessageHandler> handlers_;
    std::map<HWND, WindowHandler> windowHandlers_;
};

} // namespace test_support
