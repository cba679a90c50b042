// The display server's own part: the HTML views of dialogs and the desktop's state, built on the pieces that
// each keep their own lock (the transport in http_server.h, the publisher, the prompts, the list-view and
// graph mirrors).
//
// Threads: options and token are set before any thread starts and only read after. "lock" guards the views,
// the delivered-event counts and the status source, on whichever thread: the I/O thread and the window-call
// thread that answer requests, the publisher, the window threads that call the screen and the views. Nothing
// that can call back into the window manager or the shell runs while it is held; it may be held while the
// publisher is told of a change (never the other way round).
#pragma once

#include "platform/display/display_server.h"
#include "platform/display/graph_mirror.h"
#include "platform/display/http_server.h"
#include "platform/display/listview_mirror.h"
#include "platform/display/prompts.h"
#include "platform/display/publisher.h"
#include "platform/display/text.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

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

struct DisplayServer::Impl : std::enable_shared_from_this<DisplayServer::Impl> {
    DisplayOptions options;
    std::string token;
    int port = 0;
    std::unique_ptr<HttpServer> http;
    Publisher publisher{[this] { return Dump(BuildState()); }};
    Prompts prompts{[this] { publisher.Wake(); }};
    ListViewMirror lists{publisher.Signal()};
    GraphMirror graphs{publisher}; // after the publisher: it is forgotten before the publisher goes

    mutable std::mutex lock;
    std::map<HWND, std::shared_ptr<ViewState>> views;
    std::map<std::string, unsigned> eventsDelivered;
    std::function<std::string()> statusSource;

    void MarkDirty() { publisher.MarkDirty(); }
    Json BuildState();
    // Child controls (controls.cpp): what the page draws of them.
    Json ChildrenOf(HWND top, POINT clientOrigin);

    // The routes (routes.cpp), one handler per route and action.
    std::vector<HttpRoute> Routes();
    void OpenStream(const HttpRequest& req, HttpResponse& res);
    void Status(const HttpRequest& req, HttpResponse& res);
    void Icon(const HttpRequest& req, HttpResponse& res);
    void Page(const HttpRequest& req, HttpResponse& res);
    void Picture(const HttpRequest& req, HttpResponse& res);
    void ScreenSize(const HttpRequest& req, HttpResponse& res);
    void TrayMouse(const HttpRequest& req, HttpResponse& res);
    void TaskbarRestart(const HttpRequest& req, HttpResponse& res);
    void Settings(const HttpRequest& req, HttpResponse& res);
    void ChooseMenu(const HttpRequest& req, HttpResponse& res);
    void AnswerBox(const HttpRequest& req, HttpResponse& res);
    void PageLoaded(const HttpRequest& req, HttpResponse& res);
    void PageEvents(const HttpRequest& req, HttpResponse& res);
    void PageKey(const HttpRequest& req, HttpResponse& res);
    void ControlInput(const HttpRequest& req, HttpResponse& res);
    // requires lock: the page of owner's view when it is still of that generation, else null.
    ViewState* CurrentViewLocked(HWND owner, unsigned generation);
};

std::string PreparePage(const std::string& html);

} // namespace platform::display
