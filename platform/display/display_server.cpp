#include "platform/display/display_server.h"

#include "platform/display/access.h"
#include "platform/display/server_impl.h"
#include "platform/display/text.h"
#include "platform/display/web_assets.h"
#include "platform/kernel/resources.h"
#include "platform/shell/taskbar.h"
#include "platform/user/headless_html_view.h"
#include "platform/user/screen.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform::display {
namespace {

constexpr std::size_t kMaxBody = 16 * 1024;
constexpr std::size_t kMaxStreams = 16;
constexpr std::size_t kMaxPending = 512; // a stream this far behind has stopped reading

Json Rect(const RECT& r) {
    return Json::array({r.left, r.top, r.right, r.bottom});
}

bool Reject(httplib::Response& res, int status, const char* why) {
    res.status = status;
    res.set_content(std::string(why) + "\n", "text/plain");
    return true;
}

// The body as a JSON object, or a 400.
bool ParseBody(const httplib::Request& req, httplib::Response& res, Json* out) {
    *out = Json::parse(req.body, nullptr, false);
    if (out->is_discarded() || !out->is_object()) {
        Reject(res, 400, "malformed request");
        return false;
    }
    return true;
}

template <class T> bool Field(const Json& j, const char* name, T* out) {
    auto it = j.find(name);
    if (it == j.end())
        return false;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string())
            return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean())
            return false;
    } else {
        if (!it->is_number_integer())
            return false;
        auto v = it->template get<long long>();
        if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
            v > static_cast<long long>(std::numeric_limits<T>::max()))
            return false;
    }
    *out = it->template get<T>();
    return true;
}

HWND ParseHwnd(const std::string& digits) {
    if (digits.empty() || digits.size() > 10)
        return 0;
    unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
    return v > UINT32_MAX ? 0 : static_cast<HWND>(v);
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

bool MenuOffers(const std::vector<PopupMenuItem>& items, UINT id) {
    for (const auto& item : items) {
        if (!item.separator && !item.grayed && item.children.empty() && item.id == id)
            return true;
        if (MenuOffers(item.children, id))
            return true;
    }
    return false;
}

std::vector<int> BoxButtons(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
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

std::string ContentTypeFor(const std::string& name) {
    auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "gif")
        return "image/gif";
    if (ext == "jpg" || ext == "jpeg")
        return "image/jpeg";
    if (ext == "png")
        return "image/png";
    if (ext == "ico")
        return "image/x-icon";
    return "application/octet-stream";
}

// A picture of the page's folder, never anything outside it: one plain name, resolved without leaving it.
bool ReadPicture(const std::string& folder, const std::string& name, std::string* bytes) {
    if (name.empty() || name.size() > 255 || name[0] == '.' ||
        name.find_first_of("/\\:%") != std::string::npos || name.find('\0') != std::string::npos)
        return false;
    char base[PATH_MAX], file[PATH_MAX];
    if (!realpath(folder.c_str(), base) || !realpath((folder + "/" + name).c_str(), file))
        return false;
    std::string prefix = std::string(base) + "/";
    if (std::string(file).compare(0, prefix.size(), prefix) != 0)
        return false;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    *bytes = s.str();
    return true;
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
    std::lock_guard<std::mutex> hold(lock);
    dirty = true;
    publish.notify_all();
}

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
    auto icons = shell::TrayIcons();
    auto layout = shell::GetTaskbarLayout();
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
             {"icon", w.iconSmall ? w.iconSmall : w.iconBig}});
    }
    Json tray = Json::array();
    for (const auto& icon : icons)
        tray.push_back(
            {{"hwnd", icon.hwnd}, {"id", icon.id}, {"icon", icon.icon}, {"tip", AnsiToUtf8(icon.tip)}});
    out["tray"] = tray;
    out["taskbar"] =
        layout.running
            ? Json{{"bar", Rect(layout.bar)}, {"notify", Rect(layout.notify)}, {"clock", Rect(layout.clock)}}
            : Json(nullptr);
    std::lock_guard<std::mutex> hold(lock);
    for (auto& w : list) {
        auto it = views.find(w["hwnd"].get<HWND>());
        w["view"] = it == views.end() ? Json(nullptr) : Json(it->second->generation);
    }
    out["windows"] = list;
    Json boxList = Json::array();
    for (auto& [id, box] : boxes) {
        Json buttons = Json::array();
        for (int b : BoxButtons(box.request.type))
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
        hold.unlock();
        std::string text = Dump(BuildState());
        hold.lock();
        if (text != lastState) {
            lastState = text;
            BroadcastLocked("state", text);
        }
    }
}

void DisplayServer::Impl::Routes() {
    http.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"X-Frame-Options", "SAMEORIGIN"},
                              {"Content-Security-Policy", "frame-ancestors 'self'"}});
    http.set_payload_max_length(kMaxBody);
    http.set_keep_alive_max_count(1000);
    http.set_keep_alive_timeout(2); // an idle browser connection holds up the end of the program no longer
    http.set_tcp_nodelay(true);     // small answers go out at once, not after the peer's delayed ack
    http.new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + 16); };

    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        using R = httplib::Server::HandlerResponse;
        std::string host = req.get_header_value("Host");
        if (!HostAllowed(host, options.address, port))
            return Reject(res, 403, "wrong host"), R::Handled;
        if (req.method != "GET" && req.method != "HEAD" && req.method != "POST")
            return Reject(res, 405, "method not allowed"), R::Handled;
        auto cookie = CookieValue(req.get_header_value("Cookie"), CookieName(port));
        bool byCookie = cookie && SameToken(*cookie, token);
        bool byQuery = req.has_param("token") && SameToken(req.get_param_value("token"), token);
        if (!byCookie && !byQuery)
            return Reject(res, 403, "this address needs the token of the running program"), R::Handled;
        if (req.method == "POST") {
            if (!OriginAllowed(req.get_header_value("Origin"), host))
                return Reject(res, 403, "cross-origin request"), R::Handled;
            if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
                return Reject(res, 415, "JSON expected"), R::Handled;
        }
        if (byQuery && req.method != "POST" && req.path == "/") {
            // The token moves into a cookie that scripts cannot read and other sites cannot send.
            res.set_header("Set-Cookie",
                           CookieName(port) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
            res.set_redirect("/", 303);
            return R::Handled;
        }
        return R::Unhandled;
    });

    for (const auto& asset : WebAssets()) {
        std::string path(asset.path);
        std::string type = path.ends_with(".js")    ? "text/javascript; charset=utf-8"
                           : path.ends_with(".css") ? "text/css; charset=utf-8"
                                                    : "text/html; charset=utf-8";
        std::string bytes(asset.bytes);
        http.Get(
            path == "/desktop.html" ? "/" : path,
            [bytes, type](const httplib::Request&, httplib::Response& res) { res.set_content(bytes, type); });
    }

    http.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
        auto stream = std::make_shared<Stream>();
        {
            std::lock_guard<std::mutex> hold(lock);
            if (stopping || streams.size() >= kMaxStreams) {
                Reject(res, 503, "too many displays open");
                return;
            }
            stream->pending.push_back("retry: 1000\nevent: state\ndata: " + lastState + "\n\n");
            streams.push_back(stream);
        }
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, stream](std::size_t, httplib::DataSink& sink) {
                std::string out;
                {
                    std::unique_lock<std::mutex> hold(lock);
                    stream->wake.wait_for(hold, std::chrono::milliseconds(options.pingMilliseconds), [&] {
                        return !stream->pending.empty() || stream->closed || stopping;
                    });
                    for (auto& m : stream->pending)
                        out += m;
                    stream->pending.clear();
                    if (stream->closed || stopping) {
                        hold.unlock();
                        if (!out.empty()) // the last word, that the program has ended
                            sink.write(out.data(), out.size());
                        sink.done();
                        return true;
                    }
                }
                if (out.empty())
                    out = ": ping\n\n"; // finds a browser that went away
                return sink.write(out.data(), out.size());
            },
            [this, stream](bool) {
                std::lock_guard<std::mutex> hold(lock);
                streams.remove(stream);
            });
    });

    http.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
        std::function<std::string()> source;
        Json out;
        {
            std::lock_guard<std::mutex> hold(lock);
            source = statusSource;
            out["events"] = eventsDelivered;
            out["streams"] = streams.size();
        }
        Json program = source ? Json::parse(source(), nullptr, false) : Json::object();
        out["program"] = program.is_discarded() ? Json::object() : program;
        res.set_content(Dump(out), "application/json");
    });

    http.Get(R"(/icon/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        IconInfo info{};
        const Resource* r = nullptr;
        if (GetIconInfo(ParseHwnd(req.matches[1]), &info))
            r = FindResource(ResourceType::IconGroup, info.resourceId);
        if (!r)
            return (void)Reject(res, 404, "no such icon");
        res.set_content(std::string(static_cast<const char*>(r->data), r->size), "image/x-icon");
    });

    http.Get(R"(/view/(\d+)/page\.htm)", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> hold(lock);
        auto it = views.find(ParseHwnd(req.matches[1]));
        if (it == views.end() || it->second->page.empty())
            return (void)Reject(res, 404, "no such page");
        res.set_content(it->second->page, "text/html; charset=windows-1252");
    });

    http.Get(R"(/view/(\d+)/img/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string bytes, name = req.matches[2];
        if (!ReadPicture(options.picturesDirectory, name, &bytes))
            return (void)Reject(res, 404, "no such picture");
        res.set_content(bytes, ContentTypeFor(name));
    });

    http.Post("/api/screen", [](const httplib::Request& req, httplib::Response& res) {
        Json body;
        if (!ParseBody(req, res, &body))
            return;
        int width = 0, height = 0;
        if (!Field(body, "width", &width) || !Field(body, "height", &height) || width < 200 || height < 150 ||
            width > 16384 || height > 16384)
            return (void)Reject(res, 400, "bad screen size");
        shell::SetDesktopSize(width, height);
        res.set_content("{}", "application/json");
    });

    http.Post("/api/tray", [](const httplib::Request& req, httplib::Response& res) {
        Json body;
        if (!ParseBody(req, res, &body))
            return;
        HWND hwnd = 0;
        UINT id = 0, message = 0;
        int x = 0, y = 0;
        static const UINT kAllowed[] = {WM_MOUSEMOVE,   WM_LBUTTONDOWN, WM_LBUTTONUP,    WM_LBUTTONDBLCLK,
                                        WM_RBUTTONDOWN, WM_RBUTTONUP,   WM_RBUTTONDBLCLK};
        if (!Field(body, "hwnd", &hwnd) || !Field(body, "id", &id) || !Field(body, "message", &message) ||
            !Field(body, "x", &x) || !Field(body, "y", &y) ||
            std::find(std::begin(kAllowed), std::end(kAllowed), message) == std::end(kAllowed))
            return (void)Reject(res, 400, "bad tray action");
        bool posted = shell::TrayIconMouse(hwnd, id, message, POINT{x, y});
        res.set_content(Dump(Json{{"posted", posted}}), "application/json");
    });

    http.Post(R"(/api/menu/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        Json body;
        if (!ParseBody(req, res, &body))
            return;
        UINT command = 0;
        if (!Field(body, "command", &command))
            return (void)Reject(res, 400, "bad menu choice");
        std::function<void(UINT)> choose;
        {
            std::lock_guard<std::mutex> hold(lock);
            auto it = menus.find(static_cast<int>(ParseHwnd(req.matches[1])));
            if (it == menus.end())
                return (void)Reject(res, 409, "that menu is closed");
            if (command != 0 && !MenuOffers(it->second.request.items, command))
                return (void)Reject(res, 400, "the menu offers no such command");
            choose = std::move(it->second.choose);
            menus.erase(it);
            dirty = true;
            publish.notify_all();
        }
        choose(command);
        res.set_content("{}", "application/json");
    });

    http.Post(R"(/api/msgbox/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        Json body;
        if (!ParseBody(req, res, &body))
            return;
        int button = 0;
        if (!Field(body, "button", &button))
            return (void)Reject(res, 400, "bad answer");
        std::function<void(int)> answer;
        {
            std::lock_guard<std::mutex> hold(lock);
            auto it = boxes.find(static_cast<int>(ParseHwnd(req.matches[1])));
            if (it == boxes.end())
                return (void)Reject(res, 409, "that message box is answered");
            auto buttons = BoxButtons(it->second.request.type);
            if (std::find(buttons.begin(), buttons.end(), button) == buttons.end())
                return (void)Reject(res, 400, "the box has no such button");
            answer = std::move(it->second.answer);
            boxes.erase(it);
            dirty = true;
            publish.notify_all();
        }
        answer(button);
        res.set_content("{}", "application/json");
    });

    // The bridge in a page: loaded, element events, and the keys the dialog decides about.
    http.Post(R"(/api/view/(\d+)/(loaded|event|key))", [this](const httplib::Request& req,
                                                              httplib::Response& res) {
        Json body;
        if (!ParseBody(req, res, &body))
            return;
        HWND owner = ParseHwnd(req.matches[1]);
        std::string what = req.matches[2];
        unsigned generation = 0;
        if (!Field(body, "generation", &generation))
            return (void)Reject(res, 400, "generation missing");
        if (what == "key") {
            int key = 0;
            if (!Field(body, "key", &key) || (key != VK_RETURN && key != VK_ESCAPE))
                return (void)Reject(res, 400, "only Enter and Escape go to the dialog");
            {
                std::lock_guard<std::mutex> hold(lock);
                auto it = views.find(owner);
                if (it == views.end() || it->second->generation != generation)
                    return (void)Reject(res, 409, "that page is gone");
            }
            PostMessageA(owner, WM_KEYDOWN, static_cast<WPARAM>(key), 0);
            res.set_content("{}", "application/json");
            return;
        }
        // Element states as the browser has them now: {"id": {"value": "...", "checked": false}, ...}.
        std::map<std::string, ElementState> reported;
        if (auto it = body.find("elements"); it != body.end()) {
            if (!it->is_object() || it->size() > 256)
                return (void)Reject(res, 400, "bad elements");
            for (auto& [id, e] : it->items()) {
                if (!e.is_object())
                    return (void)Reject(res, 400, "bad element");
                ElementState s;
                s.input = Field(e, "value", &s.value);
                s.value = Utf8ToAnsi(s.value);
                Field(e, "checked", &s.checked);
                reported[Utf8ToAnsi(id)] = s;
            }
        }
        std::vector<HtmlEvent> fire;
        if (what == "event") {
            auto list = body.find("events");
            if (list == body.end() || !list->is_array() || list->size() > 32)
                return (void)Reject(res, 400, "bad events");
            for (auto& e : *list) {
                HtmlEvent event{};
                std::string id;
                int dispid = 0;
                if (!e.is_object() || !Field(e, "id", &id) || !Field(e, "dispid", &dispid))
                    return (void)Reject(res, 400, "bad event");
                event.elementId = Utf8ToAnsi(id);
                event.dispid = dispid;
                fire.push_back(event);
            }
        }
        std::string source;
        Field(body, "source", &source);
        bool completeNow = false;
        Json reply;
        {
            std::lock_guard<std::mutex> hold(lock);
            auto it = views.find(owner);
            if (it == views.end() || it->second->generation != generation)
                return (void)Reject(res, 409, "that page is gone");
            ViewState& view = *it->second;
            if (what == "loaded" && !view.complete) {
                view.elements = reported; // the first browser's document is the document
                view.complete = completeNow = true;
            } else {
                Json changed = Json::object();
                for (auto& [id, s] : reported) {
                    auto e = view.elements.find(id);
                    if (e == view.elements.end() || !e->second.input || what != "event")
                        continue; // a later browser catches up with the document, it does not change it
                    if (e->second.value != s.value || e->second.checked != s.checked) {
                        e->second.value = s.value;
                        e->second.checked = s.checked;
                        changed[AnsiToUtf8(id)] = {{"value", AnsiToUtf8(s.value)}, {"checked", s.checked}};
                    }
                }
                if (!changed.empty())
                    BroadcastLocked("view", Dump(Json{{"hwnd", owner},
                                                      {"generation", view.generation},
                                                      {"source", source},
                                                      {"elements", changed}}));
            }
            if (what == "loaded" && !completeNow) {
                // A later browser, or a reload: it shows what the dialog has put into the document.
                Json elements = Json::object();
                for (auto& [id, s] : view.elements)
                    if (s.input)
                        elements[AnsiToUtf8(id)] = {{"value", AnsiToUtf8(s.value)}, {"checked", s.checked}};
                reply["elements"] = elements;
            }
            // Only what the dialog's event map asks for reaches it, and nothing before document complete.
            auto bound = [&](const HtmlEvent& e) {
                return view.complete && std::any_of(view.bindings.begin(), view.bindings.end(), [&](auto& b) {
                           return b.elementId == e.elementId && b.dispid == e.dispid;
                       });
            };
            fire.erase(std::remove_if(fire.begin(), fire.end(), [&](auto& e) { return !bound(e); }),
                       fire.end());
        }
        if (completeNow)
            PostMessageA(owner, HtmlViewEventMessage(), static_cast<WPARAM>(HtmlEventKind::DocumentComplete),
                         0);
        unsigned delivered = 0;
        for (auto& event : fire) {
            // Sent, not posted: the event lives on this stack until the dialog's handler has run.
            if (!IsWindow(owner))
                break;
            SendMessageA(owner, HtmlViewEventMessage(), static_cast<WPARAM>(HtmlEventKind::Element),
                         reinterpret_cast<LPARAM>(&event));
            ++delivered;
            std::lock_guard<std::mutex> hold(lock);
            ++eventsDelivered[AnsiToUtf8(event.elementId)];
        }
        reply["delivered"] = delivered;
        res.set_content(Dump(reply), "application/json");
    });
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
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->BroadcastLocked(
        "animate",
        Dump(Json{{"hwnd", hwnd}, {"text", AnsiToUtf8(text)}, {"from", Rect(from)}, {"to", Rect(to)}}));
}

} // namespace platform::display
