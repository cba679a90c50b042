// The display server: shows the window manager's state in the user's browser and brings the person's
// actions back as window messages. Program to browser: Server-Sent Events; browser to program: POSTs, turned
// into messages posted or sent to the owning window's thread. It listens on loopback only and lets in only
// requests that carry this run's token, name our address in Host and, for POSTs, come from our own origin.
//
// Threads: Start, Install and Stop are the program's (its main thread's); Port, Address, StreamCount and
// SetStatusSource may be called from any thread. As a screen it is called on the window threads, as
// platform/user/screen.h says, and never waits for them. Requests are read and answered on one I/O thread
// ("display"); the routes that send to a window (a page event, a control's input) run on the window-call
// thread ("display-call"), so a page event's request is answered after the dialog's handler has run while
// every other client is still served. No lock of the server is held while a window or the status source is
// called. A published state is built on the publisher's thread ("display-state"). The pieces and their
// locks: http_server.h (transport and access), publisher.h, prompts.h, listview_mirror.h, graph_mirror.h.
#pragma once

#include "platform/user/html_view.h"
#include "platform/user/screen.h"

#include <functional>
#include <memory>
#include <string>

namespace platform::display {

struct DisplayOptions {
    std::string address = "127.0.0.1";
    int port = 0; // 0: a free one
    // The folder the pages' relative "file:img/..." pictures are served from (img beside the executable).
    std::string picturesDirectory;
    // How often an idle stream is probed, which is how soon a browser that went away is forgotten.
    int pingMilliseconds = 10000;
};

// "127.0.0.1:8080" or "[::1]:8080", as --listen takes it; false when it is not an address and a port. Whether
// the address is loopback is checked when the server starts.
bool ParseListenAddress(const std::string& text, std::string* address, int* port);

// How long the caption animation runs in the browser.
constexpr int kAnimationMilliseconds = 250;

class DisplayServer : public Screen, public std::enable_shared_from_this<DisplayServer> {
public:
    // Null with *error set when the address is not loopback or cannot be bound.
    static std::shared_ptr<DisplayServer> Start(const DisplayOptions& options, std::string* error);
    ~DisplayServer() override;
    DisplayServer(const DisplayServer&) = delete;
    DisplayServer& operator=(const DisplayServer&) = delete;

    // Makes this the screen and the maker of HTML views, and follows the taskbar's changes.
    static void Install(const std::shared_ptr<DisplayServer>& server);
    // Ends streams, cancels open menus and boxes, closes the socket.
    void Stop();

    int Port() const;
    // The address a person opens: it carries the token of this run, and nothing else ever does.
    std::string Address() const;
    std::size_t StreamCount() const;
    // Whether a browser still shows the page. Each stream is written to first, so that a tab closed since
    // the last write is not counted; this takes a moment.
    bool BrowserLooking();

    // Extra read-only facts for the status endpoint, as a JSON object text.
    void SetStatusSource(std::function<std::string()> source);

    std::unique_ptr<HtmlView> CreateView(HWND owner);

    void WindowsChanged() override;
    void AskMessageBox(const MessageBoxRequest& request, std::function<void(int)> answer) override;
    void ShowPopupMenu(const PopupMenuRequest& request, std::function<void(UINT)> choose) override;
    void AnimateRects(HWND hwnd, const RECT& from, const RECT& to) override;

    struct Impl;

private:
    DisplayServer();
    std::shared_ptr<Impl> impl_; // shared with a window call still under way when the server stops
};

} // namespace platform::display
