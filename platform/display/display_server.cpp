/*
 * Turns the program's windows into JSON for a browser and runs the server that carries it. Start
 * checks the address and port, opens the HTTP side and then the publisher; Install makes the
 * result the screen and the source of HTML views. From then on the Screen methods mark the state
 * dirty, hand questions to the prompts or broadcast an animation, while BuildState gathers a whole
 * new picture of the desktop. All of this state sits in one Impl, whose lock guards the view table
 * and the status source here and is not held while windows are read.
 */
#include "platform/display/display_server.h"

#include "platform/comctl/tooltip.h"
#include "platform/display/access.h"
#include "platform/display/server_impl.h"
#include "platform/display/text.h"
#include "platform/shell/taskbar.h"
#include "platform/user/headless_html_view.h"
#include "platform/user/screen.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

namespace platform::display {
namespace {

// Four edges in the order left, top, right, bottom; the last two are not a width and a height.
Json Rect(const RECT& r) {
    return Json::array({r.left, r.top, r.right, r.bottom});
}

} // namespace

// Copies the page while replacing the picture prefix in any letter case, so FILE:IMG/a.gif comes
// out as img/a.gif, then inserts the bridge script at the start of the head, ahead of the scripts
// that follow there.
std::string PreparePage(const std::string& html) {
    // "file:img/x.gif" becomes "img/x.gif", relative to the page's own address, which serves the pictures
    // beside the executable; the page script's "file:img/" prefix is covered by the same rewrite.
    std::string out;
    out.reserve(html.size() + 64);
    static const std::string kFrom = "file:img/";
    for (std::size_t i = 0; i < html.size();) {
        // The length test comes first so that the comparison cannot run past the end: with 8
        // characters left, the 9-character prefix is not tried.
        if (html.size() - i >= kFrom.size() &&
            std::equal(kFrom.begin(), kFrom.end(), html.begin() + static_cast<long>(i),
                       [](char want, char have) {
                           return std::tolower(static_cast<unsigned char>(have)) == want;
                       })) {
            out += "img/";
            i += kFrom.size();
        } else {
            out += html[i++];
        }
    }
    static const std::string kBridge = "<script src=\"/bridge.js\"></script>";
    // Lowercasing changes no lengths, so an offset found in this copy is also right in out, which
    // keeps its own letter case.
    std::string lower = out;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::size_t head = lower.find("<head");
    std::size_t at = head == std::string::npos ? std::string::npos : lower.find('>', head);
    // A page with no head tag, or with one that is never closed, gets the script at its very
    // front, so every page has the bridge.
    if (at == std::string::npos)
        out.insert(0, kBridge);
    else
        out.insert(at + 1, kBridge);
    return out;
}

// The parts are read one after another, not as one atomic snapshot, so a window can change between
// the list and the calls made on it. The order matters: windows and shell first, our lock briefly
// for the views, the prompts last.
Json DisplayServer::Impl::BuildState() {
    // The window manager and the shell are read without our lock held: they may call us under theirs.
    auto windows = SnapshotWindows();
    // The layout first: icons read after it are never older than its count of starts.
    auto layout = shell::GetTaskbarLayout();
    auto icons = shell::TrayIcons();
    RECT work = GetWorkAreaRect();
    HWND active = GetForegroundWindow();
    Json out;
    out["screen"] = {{"width", GetSystemMetrics(SM_CXSCREEN)}, {"height", GetSystemMetrics(SM_CYSCREEN)}};
    out["workArea"] = Rect(work);
    Json list = Json::array();
    std::vector<std::pair<HWND, RECT>> clients;
    for (const auto& w : windows) {
        if (w.className == "Shell_TrayWnd")
            continue; // the taskbar is drawn as the taskbar
        // A client rectangle starts at 0,0, so its right and bottom are a width and a height. With
        // the origin at 100,120 and a client of 300 by 200, the entry below becomes
        // 100,120,400,320.
        RECT client{};
        GetClientRect(w.hwnd, &client);
        POINT origin{0, 0};
        ClientToScreen(w.hwnd, &origin);
        // WS_EX_APPWINDOW alone is enough for a taskbar button; otherwise the window must have no
        // owner and no parent and must not be a tool window.
        bool appWindow =
            (w.exStyle & WS_EX_APPWINDOW) || (!w.owner && !w.parent && !(w.exStyle & WS_EX_TOOLWINDOW));
        // WS_CAPTION is made of two bits, one of them WS_BORDER, hence the comparison with the
        // whole mask: a window with only a border has no caption. A hidden window stays in the
        // list, but without a taskbar button or children.
        list.push_back(
            {{"hwnd", w.hwnd},
             {"text", AnsiToUtf8(w.text)},
             {"rect", Rect(w.rect)},
             {"client", Rect(RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom})},
             {"caption", (w.style & WS_CAPTION) == WS_CAPTION},
             {"visible", w.visible},
             {"topmost", (w.exStyle & WS_EX_TOPMOST) != 0},
             {"taskbarButton", w.visible && appWindow},
             {"active", w.hwnd == active},
             {"icon", w.iconSmall ? w.iconSmall : w.iconBig},
             {"children", w.visible ? ChildrenOf(w.hwnd, origin) : Json::array()}});
    }
    Json tray = Json::array();
    for (const auto& icon : icons)
        tray.push_back(
            {{"hwnd", icon.hwnd}, {"id", icon.id}, {"icon", icon.icon}, {"tip", AnsiToUtf8(icon.tip)}});
    out["tray"] = tray;
    out["taskbar"] = layout.running ? Json{{"bar", Rect(layout.bar)},
                                           {"notify", Rect(layout.notify)},
                                           {"clock", Rect(layout.clock)},
                                           {"starts", layout.starts}}
                                    : Json(nullptr);
    Json tips = Json::array();
    // An inactive tip, one without text or one whose tool is hidden is left out; a tip that is
    // listed need not be on screen, which "showing" tells.
    for (const auto& t : comctl::Tooltips())
        if (t.active && !t.text.empty() && IsWindowVisible(t.tool))
            tips.push_back({{"tool", t.tool},
                            {"id", t.id},
                            {"rect", Rect(t.rect)},
                            {"text", AnsiToUtf8(t.text)},
                            {"maxWidth", t.maxWidth},
                            {"showing", t.showing}});
    out["tooltips"] = tips;
    // The structure must carry its own size for the call to accept it. The zero beside it means no
    // animation if the call fills nothing in.
    ANIMATIONINFO animation{sizeof(ANIMATIONINFO), 0};
    SystemParametersInfoA(SPI_GETANIMATION, sizeof(animation), &animation, 0);
    out["settings"] = {{"minimizeAnimation", animation.iMinAnimate != 0}};
    {
        // The lock is taken only now, when the window calls are done, because views is shared with
        // other threads. A window without an HTML view gets null; otherwise the view's generation
        // goes out.
        std::lock_guard<std::mutex> hold(lock);
        for (auto& w : list) {
            auto it = views.find(w["hwnd"].get<HWND>());
            w["view"] = it == views.end() ? Json(nullptr) : Json(it->second->generation);
        }
    }
    out["windows"] = list;
    Json questions = prompts.Describe();
    out["boxes"] = std::move(questions["boxes"]);
    out["menus"] = std::move(questions["menus"]);
    return out;
}

DisplayServer::DisplayServer() : impl_(std::make_shared<Impl>()) {}

DisplayServer::~DisplayServer() {
    Stop();
}

std::shared_ptr<DisplayServer> DisplayServer::Start(const DisplayOptions& options, std::string* error) {
    if (!IsLoopbackAddress(options.address)) {
        *error = "the display listens on a loopback address only, not " + options.address;
        return nullptr;
    }
    if (options.port < 0 || options.port > 65535) {
        *error = "no such port";
        return nullptr;
    }
    // The constructor is private, which rules out make_shared. If a later step fails, this pointer
    // destroys the half-built server, and Stop returns early because http is null.
    std::shared_ptr<DisplayServer> server(new DisplayServer());
    Impl& d = *server->impl_;
    d.options = options;
    d.token = NewToken();
    HttpAccess access{options.address, options.port, d.token, options.pingMilliseconds};
    d.http = HttpServer::Start(access, d.Routes(), error);
    if (!d.http)
        return nullptr;
    // With port 0 in the options the number is known only once the socket is bound, so Address
    // must use this value and not the option.
    d.port = d.http->Port();
    d.publisher.Start();
    return server;
}

void DisplayServer::Install(const std::shared_ptr<DisplayServer>& server) {
    SetScreen(server);
    // The factory and the observer outlive any one server, so they hold it weakly and do not keep
    // it alive; each call locks the pointer for as long as it runs.
    std::weak_ptr<DisplayServer> weak = server;
    SetHtmlViewFactory([weak](HWND owner) -> std::unique_ptr<HtmlView> {
        if (auto s = weak.lock())
            return s->CreateView(owner);
        return std::make_unique<HeadlessHtmlView>(owner); // the display has gone: nobody looks any more
    });
    shell::SetTaskbarObserver([weak] {
        if (auto s = weak.lock())
            s->WindowsChanged();
    });
}

void DisplayServer::Stop() {
    Impl& d = *impl_;
    // Only a server whose HTTP side never started is skipped. http is not cleared below, so the
    // destructor after an explicit Stop goes through the same steps again, and each must bear
    // repeating.
    if (!d.http)
        return;
    // The last state and "ended" are queued to every stream, then every connection closes at once: nothing a
    // client does holds the end back.
    d.publisher.Stop();
    d.prompts.EndAll();
    d.lists.ForgetAll();
    d.graphs.ForgetAll();
    d.http->Stop();
}

int DisplayServer::Port() const {
    return impl_->port;
}

std::string DisplayServer::Address() const {
    std::string host = impl_->options.address;
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(Port()) + "/?token=" + impl_->token;
}

std::size_t DisplayServer::StreamCount() const {
    return impl_->publisher.StreamCount();
}

bool DisplayServer::BrowserLooking() {
    return impl_->publisher.Probe();
}

void DisplayServer::SetStatusSource(std::function<std::string()> source) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->statusSource = std::move(source);
}

void DisplayServer::WindowsChanged() {
    impl_->MarkDirty();
}

void DisplayServer::AskMessageBox(const MessageBoxRequest& request, std::function<void(int)> answer) {
    impl_->prompts.Ask(request, std::move(answer));
}

void DisplayServer::ShowPopupMenu(const PopupMenuRequest& request, std::function<void(UINT)> choose) {
    impl_->prompts.Show(request, std::move(choose));
}

void DisplayServer::AnimateRects(HWND hwnd, const RECT& from, const RECT& to) {
    char text[256] = "";
    GetWindowTextA(hwnd, text, sizeof(text));
    impl_->publisher.Broadcast("animate", Dump(Json{{"hwnd", hwnd},
                                                    {"text", AnsiToUtf8(text)},
                                                    {"from", Rect(from)},
                                                    {"to", Rect(to)},
                                                    {"milliseconds", kAnimationMilliseconds}}));
    // With no stream open, or while the publisher is stopping, there is nobody to wait for, and
    // the calling window thread goes on at once instead of sleeping 250 ms.
    bool watched = impl_->publisher.StreamCount() > 0 && !impl_->publisher.Stopping();
    // As on Windows, the call returns when the caption has arrived, so what the caller does next (hide or
    // show the window) follows the animation on the screen.
    if (watched)
        std::this_thread::sleep_for(std::chrono::milliseconds(kAnimationMilliseconds));
}

bool ParseListenAddress(const std::string& text, std::string* address, int* port) {
    // The last colon divides host from port, so [::1]:8080 splits into [::1] and 8080. Colon and
    // digits together may take 6 characters, which allows five digits at most.
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text.size() - colon > 6)
        return false;
    std::string host = text.substr(0, colon), digits = text.substr(colon + 1);
    if (host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    for (char c : digits)
        if (c < '0' || c > '9')
            return false;
    // Five digits cannot overflow an int; 99999 is the largest value here, and the range check
    // turns it away. The outputs are written only after every check, so a refused text leaves them
    // as they were.
    int value = std::atoi(digits.c_str());
    if (value > 65535)
        return false;
    *address = host;
    *port = value;
    return true;
}

} // namespace platform::display
