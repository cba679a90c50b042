// The list views as the page shows them: the state carries only a list's count and version, and the page asks
// for the rows in view, in the order it sorts them by; selection, copy and heading clicks come back as the
// messages Windows would send. The list's own order never changes.
//
// Threads: Describe runs on the publisher's thread; Rows and Copy on the I/O thread (they only read a model,
// under its own lock); Select and Column on the window-call thread, since they send to the list and its
// parent. Its lock guards the followed lists and the sort cache; no window is called while it is held.
#pragma once

#include "platform/display/http_server.h"
#include "platform/display/publisher.h"
#include "platform/kernel/win_types.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
class ListViewModel;
}

namespace platform::display {

class ListViewMirror {
public:
    // Rows a page may ask for at once.
    static constexpr int kMaxRowsAsked = 1000;

    explicit ListViewMirror(std::shared_ptr<DirtySignal> changed) : changed_(std::move(changed)) {}
    ~ListViewMirror() { ForgetAll(); }
    ListViewMirror(const ListViewMirror&) = delete;
    ListViewMirror& operator=(const ListViewMirror&) = delete;

    // What the state says of a list view; its changes are followed from now on.
    nlohmann::json Describe(HWND hwnd, const std::shared_ptr<ListViewModel>& model);
    void ForgetAll();

    // The routes, path group 1 the list's handle.
    void Rows(const HttpRequest& req, HttpResponse& res);
    void Copy(const HttpRequest& req, HttpResponse& res);
    void Select(const HttpRequest& req, HttpResponse& res);
    void Column(const HttpRequest& req, HttpResponse& res);

private:
    std::vector<int> Order(HWND hwnd, const ListViewModel& model, int column, bool descending);

    struct Watched {
        std::weak_ptr<ListViewModel> model;
        int observer = 0;
    };
    // The order a page shows a list view in when it sorts by a column.
    struct SortCache {
        int column = -1;
        bool descending = false;
        std::uint64_t version = 0;
        std::chrono::steady_clock::time_point built;
        std::vector<int> order;
    };

    std::shared_ptr<DirtySignal> changed_;
    std::mutex lock_;
    std::map<HWND, Watched> watched_;
    std::map<HWND, SortCache> sorts_;
};

// A child control the person may act on now: a window of that kind (as the page draws it), shown and enabled.
bool Actionable(HWND hwnd, const char* kind);

} // namespace platform::display
