#include "platform/display/display_server.h"

#include "platform/comctl/tooltip.h"
#include "platform/display/access.h"
#include "platform/display/server_impl.h"
#include "platform/display/text.h"
#include "platform/shell/taskbar.h"
#include "platform/user/headless_html_view.h"
#include "platform/user/message_box_buttons.h"
#include "platform/user/screen.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform::display {
namespace {

constexpr std::size_t kMaxPending = 512;    // a stream this far behind has stopped reading
constexpr std::size_t kStormPerSecond = 30; // states a second at which the publisher paces itself

Json Rect(const RECT& r) {
    return Json::array({r.left, r.top, r.right, r.bottom});
}

Json MenuItems(const std::vector<PopupMenuItem>& items) {
    Json out = Json::array();
    for (const auto& item : items) {
        Json j{{"id", item.id},           {"text", AnsiToUtf8(item.text)}, {"separator", item.separator},
               {"checked", item.checked}, {"grayed", item.grayed},         {"default", item.isDefault}};
        if (!item.children.empty())
            j["children"] = MenuItems(item.children);
        out.push_back(std::move(j));
    }
    return out;
}

const char* BoxIcon(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        return "error";
    case MB_ICONQUESTION:
        return "question";
    case MB_ICONWARNING:
        return "warning";
    case MB_ICONINFORMATION:
        return "information";
    default:
        return "";
    }
}

} // namespace

std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string PreparePage(const std::string& html) {
    // "file:img/x.gif" becomes "img/x.gif", relative to the page's own address, which serves the pictures
    // beside the executable; the page script's "file:img/" prefix is covered by the same rewrite.
    std::string out;
    out.reserve(html.size() + 64);
    static const std::string kFrom = "file:img/";
    for (std::size_t i = 0; i < html.size();) {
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
    std::string lower = out;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::size_t head = lower.find("<head");
    std::size_t at = head == std::string::npos ? std::string::npos : lower.find('>', head);
    if (at == std::string::npos)
        out.insert(0, kBridge);
    else
        out.insert(at + 1, kBridge);
    return out;
}

void DisplayServer::Impl::MarkDirty() {
    dirtySignal->Raise();
}

namespace {
void WakePublisher(DisplayServer::Impl& d) {
    std::lock_guard<std::mutex> hold(d.lock);
    d.dirty = true;
    d.publish.notify_all();
}
} // namespace

void DisplayServer::Impl::BroadcastLocked(const std::string& event, const std::string& data) {
    std::string message = "event: " + event + "\ndata: " + data + "\n\n";
    for (auto& s : streams) {
        if (s->closed)
            continue;
        if (s->pending.size() >= kMaxPending) {
            s->closed = true;
        } else {
            s->pending.push_back(message);
        }
        s->wake.notify_all();
    }
}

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
        RECT client{};
        GetClientRect(w.hwnd, &client);
        POINT origin{0, 0};
        ClientToScreen(w.hwnd, &origin);
        bool appWindow =
            (w.exStyle & WS_EX_APPWINDOW) || (!w.owner && !w.parent && !(w.exStyle & WS_EX_TOOLWINDOW));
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
    for (const auto& t : comctl::Tooltips())
        if (t.active && !t.text.empty() && IsWindowVisible(t.tool))
            tips.push_back({{"tool", t.tool},
                            {"id", t.id},
                            {"rect", Rect(t.rect)},
                            {"text", AnsiToUtf8(t.text)},
                            {"maxWidth", t.maxWidth},
                            {"showing", t.showing}});
    out["tooltips"] = tips;
    ANIMATIONINFO animation{sizeof(ANIMATIONINFO), 0};
    SystemParametersInfoA(SPI_GETANIMATION, sizeof(animation), &animation, 0);
    out["settings"] = {{"minimizeAnimation", animation.iMinAnimate != 0}};
    std::lock_guard<std::mutex> hold(lock);
    for (auto& w : list) {
        auto it = views.find(w["hwnd"].get<HWND>());
        w["view"] = it == views.end() ? Json(nullptr) : Json(it->second->generation);
    }
    out["windows"] = list;
    Json boxList = Json::array();
    for (auto& [id, box] : boxes) {
        Json buttons = Json::array();
        for (int b : MessageBoxButtons(box.request.type))
            buttons.push_back(b);
        boxList.push_back({{"id", id},
                           {"owner", box.request.owner},
                           {"text", AnsiToUtf8(box.request.text)},
                           {"caption", AnsiToUtf8(box.request.caption)},
                           {"icon", BoxIcon(box.request.type)},
                           {"buttons", buttons},
                           {"default", box.request.defaultButton}});
    }
    out["boxes"] = boxList;
    Json menuList = Json::array();
    for (auto& [id, menu] : menus)
        menuList.push_back({{"id", id},
                            {"owner", menu.request.owner},
                            {"x", menu.request.x},
                            {"y", menu.request.y},
                            {"items", MenuItems(menu.request.items)}});
    out["menus"] = menuList;
    return out;
}

void DisplayServer::Impl::PublishLoop() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        publish.wait(hold, [&] { return dirty || stopping; });
        if (stopping)
            return;
        dirty = false;
        dirtySignal->raised.store(false, std::memory_order_release); // changes from now on wake us again
        hold.unlock();
        std::string text = Dump(BuildState());
        hold.lock();
        if (text != lastState) {
            lastState = text;
            BroadcastLocked("state", text);
            // A storm of changes (a capture filling a table) is coalesced into one state per period until it
            // calms down; what people do (an icon removed and added again, a menu closed and another opened)
            // never comes that fast, and each of its states goes out as it comes.
            auto now = std::chrono::steady_clock::now();
            recentPublishes.push_back(now);
            while (!recentPublishes.empty() && now - recentPublishes.front() > std::chrono::seconds(1))
                recentPublishes.pop_front();
            if (recentPublishes.size() >= kStormPerSecond)
                storm = true;
            if (storm) {
                publish.wait_for(hold, publishGap, [&] { return stopping; });
                storm = dirty || dirtySignal->raised.load(std::memory_order_acquire);
            }
        }
    }
}

DisplayServer::DisplayServer() : impl_(std::make_unique<Impl>()) {}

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
    std::shared_ptr<DisplayServer> server(new DisplayServer());
    Impl& d = *server->impl_;
    d.options = options;
    d.dirtySignal->wake = [&d] { WakePublisher(d); };
    d.token = NewToken();
    d.Routes();
    if (options.port == 0) {
        d.port = d.http.bind_to_any_port(options.address);
    } else if (d.http.bind_to_port(options.address, options.port)) {
        d.port = options.port;
    }
    if (d.port <= 0) {
        *error = "cannot listen on " + options.address + ":" + std::to_string(options.port);
        return nullptr;
    }
    d.lastState = Dump(d.BuildState());
    d.publisher = std::thread([&d] { d.PublishLoop(); });
    d.listener = std::thread([&d] { d.http.listen_after_bind(); });
    // A stop before the accept loop runs would be lost and the loop would never end.
    while (!d.http.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server;
}

void DisplayServer::Install(const std::shared_ptr<DisplayServer>& server) {
    SetScreen(server);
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
    std::map<int, Impl::Box> boxes;
    std::map<int, Impl::Menu> menus;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        if (d.stopping)
            return;
    }
    // The last state first: what changed just before the end (an icon removed on the way out) is seen.
    std::string last = Dump(d.BuildState());
    {
        std::lock_guard<std::mutex> hold(d.lock);
        if (d.stopping)
            return;
        if (last != d.lastState) {
            d.lastState = last;
            d.BroadcastLocked("state", last);
        }
        d.BroadcastLocked("ended", "{}");
        d.stopping = true;
        for (auto& s : d.streams)
            s->wake.notify_all();
        d.publish.notify_all();
        boxes.swap(d.boxes);
        menus.swap(d.menus);
    }
    // Nobody will answer now: boxes take their default button, menus are cancelled.
    for (auto& [id, box] : boxes)
        box.answer(box.request.defaultButton);
    for (auto& [id, menu] : menus)
        menu.choose(0);
    d.ForgetListViews();
    d.http.stop();
    if (d.listener.joinable())
        d.listener.join();
    if (d.publisher.joinable())
        d.publisher.join();
}

int DisplayServer::Port() const {
    return impl_->port;
}

std::string DisplayServer::Address() const {
    std::string host = impl_->options.address;
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

std::size_t DisplayServer::StreamCount() const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->streams.size();
}

bool DisplayServer::BrowserLooking() {
    // A write to a connection the browser has closed goes out; the next one fails and ends the stream.
    for (int round = 0; round < 2; ++round) {
        {
            std::lock_guard<std::mutex> hold(impl_->lock);
            if (impl_->streams.empty() || impl_->stopping)
                return false;
            for (auto& s : impl_->streams) {
                s->pending.push_back(": probe\n\n");
                s->wake.notify_all();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return StreamCount() > 0;
}

void DisplayServer::SetStatusSource(std::function<std::string()> source) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->statusSource = std::move(source);
}

void DisplayServer::WindowsChanged() {
    impl_->MarkDirty();
}

void DisplayServer::AskMessageBox(const MessageBoxRequest& request, std::function<void(int)> answer) {
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        if (!impl_->stopping) {
            impl_->boxes[impl_->nextId++] = Impl::Box{request, std::move(answer)};
            impl_->dirty = true;
            impl_->publish.notify_all();
            return;
        }
    }
    answer(request.defaultButton);
}

void DisplayServer::ShowPopupMenu(const PopupMenuRequest& request, std::function<void(UINT)> choose) {
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        if (!impl_->stopping) {
            impl_->menus[impl_->nextId++] = Impl::Menu{request, std::move(choose)};
            impl_->dirty = true;
            impl_->publish.notify_all();
            return;
        }
    }
    choose(0);
}

void DisplayServer::AnimateRects(HWND hwnd, const RECT& from, const RECT& to) {
    char text[256] = "";
    GetWindowTextA(hwnd, text, sizeof(text));
    bool watched;
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        impl_->BroadcastLocked("animate", Dump(Json{{"hwnd", hwnd},
                                                    {"text", AnsiToUtf8(text)},
                                                    {"from", Rect(from)},
                                                    {"to", Rect(to)},
                                                    {"milliseconds", kAnimationMilliseconds}}));
        watched = !impl_->streams.empty() && !impl_->stopping;
    }
    // As on Windows, the call returns when the caption has arrived, so what the caller does next (hide or
    // show the window) follows the animation on the screen.
    if (watched)
        std::this_thread::sleep_for(std::chrono::milliseconds(kAnimationMilliseconds));
}

bool ParseListenAddress(const std::string& text, std::string* address, int* port) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text.size() - colon > 6)
        return false;
    std::string host = text.substr(0, colon), digits = text.substr(colon + 1);
    if (host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    for (char c : digits)
        if (c < '0' || c > '9')
            return false;
    int value = std::atoi(digits.c_str());
    if (value > 65535)
        return false;
    *address = host;
    *port = value;
    return true;
}

} // namespace platform::display
