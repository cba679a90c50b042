// The display server's state, shared by the server and the browser-backed HTML views.
//
// Threads: options, token and port are set before any thread starts and only read after. Everything else
// below "lock" is guarded by it, on whichever thread: the pool threads that answer requests, the publisher,
// the window threads that call the screen and the views. Nothing that can call back into the window manager
// or the shell runs while it is held.
#pragma once

#include "platform/display/display_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace platform {
class ListViewModel;
}

namespace platform::display {

using Json = nlohmann::json;

// One element of a page as the browser last reported it, or as the dialog last set it.
struct ElementState {
    std::string value;
    bool checked = false;
    bool input = false; // only inputs carry a value and a checked state
};

struct ViewState {
    HWND owner = 0;
    std::string page; // the bytes served, bridge included
    unsigned generation = 0;
    bool complete = false; // document complete reported for this generation
    std::map<std::string, ElementState> elements;
    std::vector<HtmlEventBinding> bindings;
};

struct Stream {
    std::deque<std::string> pending;
    std::condition_variable wake;
    bool closed = false;
};

// Raised by changes that happen often (a list view's rows, a counter's text): only the first change after a
// publish takes the server's lock to wake the publisher.
struct DirtySignal {
    std::atomic<bool> raised{false};
    std::function<void()> wake;
    void Raise() {
        if (!raised.exchange(true, std::memory_order_acq_rel))
            wake();
    }
};

struct DisplayServer::Impl {
    DisplayOptions options;
    std::string token;
    int port = 0;
    httplib::Server http;
    std::thread listener, publisher;

    mutable std::mutex lock;
    std::condition_variable publish;
    bool dirty = true, stopping = false;
    std::string lastState;
    std::list<std::shared_ptr<Stream>> streams;
    std::map<HWND, std::shared_ptr<ViewState>> views;
    struct Box {
        MessageBoxRequest request;
        std::function<void(int)> answer;
    };
    struct Menu {
        PopupMenuRequest request;
        std::function<void(UINT)> choose;
    };
    std::map<int, Box> boxes;
    std::map<int, Menu> menus;
    int nextId = 1;
    std::map<std::string, unsigned> eventsDelivered;
    std::function<std::string()> statusSource;

    void MarkDirty();
    std::shared_ptr<DirtySignal> dirtySignal = std::make_shared<DirtySignal>();
    // States are sent at most this often; changes in between are coalesced into the next.
    std::chrono::milliseconds publishGap{100};
    std::deque<std::chrono::steady_clock::time_point> recentPublishes; // publisher thread only
    bool storm = false;                                                // publisher thread only

    // Child controls (controls.cpp): what the page draws of them, and the list views whose changes we hear.
    Json ChildrenOf(HWND top, POINT clientOrigin);
    void WatchListView(HWND hwnd, const std::shared_ptr<ListViewModel>& model);
    void ForgetListViews();
    struct Watched {
        std::weak_ptr<ListViewModel> model;
        int observer = 0;
    };
    std::mutex watchLock;
    std::map<HWND, Watched> watched;
    // The order a page shows a list view in when it sorts by a column; the list's own order never changes.
    struct SortCache {
        int column = -1;
        bool descending = false;
        std::uint64_t version = 0;
        std::chrono::steady_clock::time_point built;
        std::vector<int> order;
    };
    std::mutex sortLock;
    std::map<HWND, SortCache> sorts;
    std::vector<int> ViewOrder(HWND hwnd, const ListViewModel& model, int column, bool descending);
    // requires lock
    void BroadcastLocked(const std::string& event, const std::string& data);
    Json BuildState();
    void PublishLoop();

    // The routes (routes.cpp): who gets in, then one handler per route and action.
    void Routes();
    using Request = httplib::Request;
    using Response = httplib::Response;
    httplib::Server::HandlerResponse Admit(const Request& req, Response& res);
    void OpenStream(const Request& req, Response& res);
    void Status(const Request& req, Response& res);
    void Icon(const Request& req, Response& res);
    void Page(const Request& req, Response& res);
    void Picture(const Request& req, Response& res);
    void ScreenSize(const Request& req, Response& res);
    void TrayMouse(const Request& req, Response& res);
    void TaskbarRestart(const Request& req, Response& res);
    void Settings(const Request& req, Response& res);
    void ChooseMenu(const Request& req, Response& res);
    void AnswerBox(const Request& req, Response& res);
    void PageLoaded(const Request& req, Response& res);
    void PageEvents(const Request& req, Response& res);
    void PageKey(const Request& req, Response& res);
    void ControlInput(const Request& req, Response& res);
    void ListRows(const Request& req, Response& res);
    void ListSelect(const Request& req, Response& res);
    void ListCopy(const Request& req, Response& res);
    void ListColumn(const Request& req, Response& res);
    // requires lock: the page of owner's view when it is still of that generation, else null.
    ViewState* CurrentViewLocked(HWND owner, unsigned generation);
};

std::string Dump(const Json& json);
std::string PreparePage(const std::string& html);

} // namespace platform::display
