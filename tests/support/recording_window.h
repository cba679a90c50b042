// Records the messages windows receive, so a test can compare them with an expected table.
#pragma once

#include "platform/user/user.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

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
    void OnMessage(UINT message, std::function<LRESULT(HWND, WPARAM, LPARAM)> handler) {
        std::lock_guard<std::mutex> hold(lock_);
        handlers_[message] = std::move(handler);
    }
    std::vector<Entry> Log() {
        std::lock_guard<std::mutex> hold(lock_);
        return log_;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock_);
        log_.clear();
        handlers_.clear();
    }

    static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto& r = Get();
        std::function<LRESULT(HWND, WPARAM, LPARAM)> handler;
        {
            std::lock_guard<std::mutex> hold(r.lock_);
            for (UINT m : r.watched_)
                if (m == message)
                    r.log_.push_back(Entry{r.names_[hwnd], message, wParam});
            auto it = r.handlers_.find(message);
            if (it != r.handlers_.end())
                handler = it->second;
        }
        if (handler)
            return handler(hwnd, wParam, lParam);
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }

    static HWND Create(const std::string& name, DWORD style = WS_POPUP, HWND parent = 0) {
        static const bool registered = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = &Recorder::Proc;
            wc.lpszClassName = "Recorder";
            return RegisterClassA(&wc) != 0;
        }();
        (void)registered;
        HWND h = CreateWindowExA(0, "Recorder", name.c_str(), style, 0, 0, 100, 100, parent, 0, 0, nullptr);
        Get().Name(h, name);
        return h;
    }

private:
    std::mutex lock_;
    std::vector<UINT> watched_;
    std::vector<Entry> log_;
    std::map<HWND, std::string> names_;
    std::map<UINT, std::function<LRESULT(HWND, WPARAM, LPARAM)>> handlers_;
};

} // namespace testing_support
