// The display server's routes: the access check every request passes, then one small handler per route and
// action. Handlers run on the server's pool threads; they take the server's lock only around its state and
// never while they send to a window, since the window's thread may be calling the server under its own lock.
#include "platform/display/access.h"
#include "platform/display/server_impl.h"
#include "platform/display/text.h"
#include "platform/display/web_assets.h"
#include "platform/kernel/resources.h"
#include "platform/shell/taskbar.h"
#include "platform/user/message_box_buttons.h"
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
constexpr std::size_t kMaxElements = 256;
constexpr std::size_t kMaxEvents = 32;

bool Reject(httplib::Response& res, int status, const char* why) {
    res.status = status;
    res.set_content(std::string(why) + "\n", "text/plain");
    return true;
}

void ReplyEmpty(httplib::Response& res) {
    res.set_content("{}", "application/json");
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

bool MenuOffers(const std::vector<PopupMenuItem>& items, UINT id) {
    for (const auto& item : items) {
        if (!item.separator && !item.grayed && item.children.empty() && item.id == id)
            return true;
        if (MenuOffers(item.children, id))
            return true;
    }
    return false;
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

// Element states as the browser has them now: {"id": {"value": "...", "checked": false}, ...}; none when
// the body names none.
bool ParseElements(const Json& body, httplib::Response& res, std::map<std::string, ElementState>* out) {
    auto it = body.find("elements");
    if (it == body.end())
        return true;
    if (!it->is_object() || it->size() > kMaxElements)
        return Reject(res, 400, "bad elements"), false;
    for (auto& [id, e] : it->items()) {
        if (!e.is_object())
            return Reject(res, 400, "bad element"), false;
        ElementState s;
        s.input = Field(e, "value", &s.value);
        s.value = Utf8ToAnsi(s.value);
        Field(e, "checked", &s.checked);
        (*out)[Utf8ToAnsi(id)] = s;
    }
    return true;
}

bool ParseEvents(const Json& body, httplib::Response& res, std::vector<HtmlEvent>* out) {
    auto list = body.find("events");
    if (list == body.end() || !list->is_array() || list->size() > kMaxEvents)
        return Reject(res, 400, "bad events"), false;
    for (auto& e : *list) {
        HtmlEvent event{};
        std::string id;
        int dispid = 0;
        if (!e.is_object() || !Field(e, "id", &id) || !Field(e, "dispid", &dispid))
            return Reject(res, 400, "bad event"), false;
        event.elementId = Utf8ToAnsi(id);
        event.dispid = dispid;
        out->push_back(event);
    }
    return true;
}

// What every report of a page carries: its window, the generation of its document and, when it tells them,
// its elements' states.
struct PageReport {
    Json body;
    HWND owner = 0;
    unsigned generation = 0;
    std::map<std::string, ElementState> elements;
};

bool ParsePageReport(const httplib::Request& req, httplib::Response& res, PageReport* out) {
    if (!ParseBody(req, res, &out->body))
        return false;
    out->owner = ParseHwnd(req.matches[1]);
    if (!Field(out->body, "generation", &out->generation))
        return Reject(res, 400, "generation missing"), false;
    return ParseElements(out->body, res, &out->elements);
}

Json InputsOf(const std::map<std::string, ElementState>& elements) {
    Json out = Json::object();
    for (auto& [id, s] : elements)
        if (s.input)
            out[AnsiToUtf8(id)] = {{"value", AnsiToUtf8(s.value)}, {"checked", s.checked}};
    return out;
}

} // namespace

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

    http.set_pre_routing_handler([this](const Request& req, Response& res) { return Admit(req, res); });

    for (const auto& asset : WebAssets()) {
        std::string path(asset.path);
        std::string type = path.ends_with(".js")    ? "text/javascript; charset=utf-8"
                           : path.ends_with(".css") ? "text/css; charset=utf-8"
                                                    : "text/html; charset=utf-8";
        std::string bytes(asset.bytes);
        http.Get(path == "/desktop.html" ? "/" : path,
                 [bytes, type](const Request&, Response& res) { res.set_content(bytes, type); });
    }

    using Handler = void (Impl::*)(const Request&, Response&);
    auto to = [this](Handler handler) {
        return [this, handler](const Request& req, Response& res) { (this->*handler)(req, res); };
    };
    http.Get("/events", to(&Impl::OpenStream));
    http.Get("/api/status", to(&Impl::Status));
    http.Get(R"(/icon/(\d+))", to(&Impl::Icon));
    http.Get(R"(/view/(\d+)/page\.htm)", to(&Impl::Page));
    http.Get(R"(/view/(\d+)/img/([^/]+))", to(&Impl::Picture));
    http.Post("/api/screen", to(&Impl::ScreenSize));
    http.Post("/api/tray", to(&Impl::TrayMouse));
    http.Post("/api/taskbar/restart", to(&Impl::TaskbarRestart));
    http.Post("/api/settings", to(&Impl::Settings));
    http.Post(R"(/api/menu/(\d+))", to(&Impl::ChooseMenu));
    http.Post(R"(/api/msgbox/(\d+))", to(&Impl::AnswerBox));
    // The bridge in a page: loaded, element events, and the keys the dialog decides about.
    http.Post(R"(/api/view/(\d+)/loaded)", to(&Impl::PageLoaded));
    http.Post(R"(/api/view/(\d+)/event)", to(&Impl::PageEvents));
    http.Post(R"(/api/view/(\d+)/key)", to(&Impl::PageKey));
    // Child controls of plain windows, and the rows of list views as the page shows them.
    http.Post(R"(/api/control/(\d{1,10}))", to(&Impl::ControlInput));
    http.Get(R"(/api/listview/(\d{1,10})/rows)", to(&Impl::ListRows));
    http.Get(R"(/api/listview/(\d{1,10})/copy)", to(&Impl::ListCopy));
    http.Post(R"(/api/listview/(\d{1,10})/select)", to(&Impl::ListSelect));
    http.Post(R"(/api/listview/(\d{1,10})/column)", to(&Impl::ListColumn));
}

httplib::Server::HandlerResponse DisplayServer::Impl::Admit(const Request& req, Response& res) {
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
        res.set_header("Set-Cookie", CookieName(port) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        res.set_redirect("/", 303);
        return R::Handled;
    }
    return R::Unhandled;
}

void DisplayServer::Impl::OpenStream(const Request&, Response& res) {
    auto stream = std::make_shared<Stream>();
    {
        std::lock_guard<std::mutex> hold(lock);
        if (stopping || streams.size() >= kMaxStreams)
            return (void)Reject(res, 503, "too many displays open");
        stream->pending.push_back("retry: 1000\nevent: state\ndata: " + lastState + "\n\n");
        streams.push_back(stream);
    }
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
            std::string out;
            {
                std::unique_lock<std::mutex> hold(lock);
                stream->wake.wait_for(hold, std::chrono::milliseconds(options.pingMilliseconds),
                                      [&] { return !stream->pending.empty() || stream->closed || stopping; });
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
}

void DisplayServer::Impl::Status(const Request&, Response& res) {
    std::function<std::string()> source;
    Json out;
    {
        std::lock_guard<std::mutex> hold(lock);
        source = statusSource;
        out["events"] = eventsDelivered;
        out["streams"] = streams.size();
    }
    // The program's own facts are asked for without our lock: they may take locks of their own.
    Json program = source ? Json::parse(source(), nullptr, false) : Json::object();
    out["program"] = program.is_discarded() ? Json::object() : program;
    res.set_content(Dump(out), "application/json");
}

void DisplayServer::Impl::Icon(const Request& req, Response& res) {
    IconInfo info{};
    const Resource* r = nullptr;
    if (GetIconInfo(ParseHwnd(req.matches[1]), &info))
        r = FindResource(ResourceType::IconGroup, info.resourceId);
    if (!r)
        return (void)Reject(res, 404, "no such icon");
    res.set_content(std::string(static_cast<const char*>(r->data), r->size), "image/x-icon");
}

void DisplayServer::Impl::Page(const Request& req, Response& res) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = views.find(ParseHwnd(req.matches[1]));
    if (it == views.end() || it->second->page.empty())
        return (void)Reject(res, 404, "no such page");
    res.set_content(it->second->page, "text/html; charset=windows-1252");
}

void DisplayServer::Impl::Picture(const Request& req, Response& res) {
    std::string bytes, name = req.matches[2];
    if (!ReadPicture(options.picturesDirectory, name, &bytes))
        return (void)Reject(res, 404, "no such picture");
    res.set_content(bytes, ContentTypeFor(name));
}

void DisplayServer::Impl::ScreenSize(const Request& req, Response& res) {
    Json body;
    if (!ParseBody(req, res, &body))
        return;
    int width = 0, height = 0;
    if (!Field(body, "width", &width) || !Field(body, "height", &height) || width < 200 || height < 150 ||
        width > 16384 || height > 16384)
        return (void)Reject(res, 400, "bad screen size");
    shell::SetDesktopSize(width, height);
    ReplyEmpty(res);
}

void DisplayServer::Impl::TrayMouse(const Request& req, Response& res) {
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
}

// A person restarts the taskbar, as ending and starting the shell would: its icons go, "TaskbarCreated" is
// broadcast and the programs add theirs again.
void DisplayServer::Impl::TaskbarRestart(const Request& req, Response& res) {
    Json body;
    if (!ParseBody(req, res, &body))
        return;
    shell::RestartTaskbar();
    ReplyEmpty(res);
}

// The desktop's settings a person switches: the minimize and restore animation.
void DisplayServer::Impl::Settings(const Request& req, Response& res) {
    Json body;
    if (!ParseBody(req, res, &body))
        return;
    bool animate = false;
    if (!Field(body, "minimizeAnimation", &animate))
        return (void)Reject(res, 400, "bad setting");
    ANIMATIONINFO info{sizeof(ANIMATIONINFO), animate ? 1 : 0};
    SystemParametersInfoA(SPI_SETANIMATION, sizeof(info), &info, 0);
    MarkDirty();
    ReplyEmpty(res);
}

namespace {

// The answer to an open question (a menu, a message box) that the request names: read from the body, checked
// against what the question offers, and given to the asking thread outside the lock, as it may be waiting.
struct AnswerTexts {
    const char* field;      // the answer's name in the body
    const char* bad;        // no such answer in the body
    const char* closed;     // the question is no longer open
    const char* notOffered; // the question does not offer that answer
};
template <class Value, class Question, class Callback, class Offers>
void AnswerOpenQuestion(DisplayServer::Impl& d, const httplib::Request& req, httplib::Response& res,
                        std::map<int, Question>& open, Callback Question::*callback, Offers offers,
                        const AnswerTexts& texts) {
    Json body;
    if (!ParseBody(req, res, &body))
        return;
    Value value{};
    if (!Field(body, texts.field, &value))
        return (void)Reject(res, 400, texts.bad);
    Callback call;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        auto it = open.find(static_cast<int>(ParseHwnd(req.matches[1])));
        if (it == open.end())
            return (void)Reject(res, 409, texts.closed);
        if (!offers(it->second.request, value))
            return (void)Reject(res, 400, texts.notOffered);
        call = std::move(it->second.*callback);
        open.erase(it);
        d.dirty = true;
        d.publish.notify_all();
    }
    call(value);
    ReplyEmpty(res);
}

} // namespace

void DisplayServer::Impl::ChooseMenu(const Request& req, Response& res) {
    // 0 closes the menu without a command.
    auto offers = [](const PopupMenuRequest& menu, UINT command) {
        return command == 0 || MenuOffers(menu.items, command);
    };
    AnswerOpenQuestion<UINT>(
        *this, req, res, menus, &Menu::choose, offers,
        {"command", "bad menu choice", "that menu is closed", "the menu offers no such command"});
}

void DisplayServer::Impl::AnswerBox(const Request& req, Response& res) {
    auto offers = [](const MessageBoxRequest& box, int button) {
        auto buttons = MessageBoxButtons(box.type);
        return std::find(buttons.begin(), buttons.end(), button) != buttons.end();
    };
    AnswerOpenQuestion<int>(
        *this, req, res, boxes, &Box::answer, offers,
        {"button", "bad answer", "that message box is answered", "the box has no such button"});
}

ViewState* DisplayServer::Impl::CurrentViewLocked(HWND owner, unsigned generation) {
    auto it = views.find(owner);
    return it == views.end() || it->second->generation != generation ? nullptr : it->second.get();
}

void DisplayServer::Impl::PageLoaded(const Request& req, Response& res) {
    PageReport page;
    if (!ParsePageReport(req, res, &page))
        return;
    HWND owner = page.owner;
    bool completeNow = false;
    Json reply;
    {
        std::lock_guard<std::mutex> hold(lock);
        ViewState* view = CurrentViewLocked(owner, page.generation);
        if (!view)
            return (void)Reject(res, 409, "that page is gone");
        if (!view->complete) {
            view->elements = std::move(page.elements); // the first browser's document is the document
            view->complete = completeNow = true;
        } else {
            // A later browser, or a reload: it shows what the dialog has put into the document.
            reply["elements"] = InputsOf(view->elements);
        }
    }
    if (completeNow)
        PostMessageA(owner, HtmlViewEventMessage(), static_cast<WPARAM>(HtmlEventKind::DocumentComplete), 0);
    reply["delivered"] = 0;
    res.set_content(Dump(reply), "application/json");
}

void DisplayServer::Impl::PageEvents(const Request& req, Response& res) {
    PageReport page;
    std::vector<HtmlEvent> fire;
    if (!ParsePageReport(req, res, &page) || !ParseEvents(page.body, res, &fire))
        return;
    HWND owner = page.owner;
    std::string source;
    Field(page.body, "source", &source);
    {
        std::lock_guard<std::mutex> hold(lock);
        ViewState* view = CurrentViewLocked(owner, page.generation);
        if (!view)
            return (void)Reject(res, 409, "that page is gone");
        Json changed = Json::object();
        for (auto& [id, s] : page.elements) {
            auto e = view->elements.find(id);
            if (e == view->elements.end() || !e->second.input)
                continue;
            if (e->second.value != s.value || e->second.checked != s.checked) {
                e->second.value = s.value;
                e->second.checked = s.checked;
                changed[AnsiToUtf8(id)] = {{"value", AnsiToUtf8(s.value)}, {"checked", s.checked}};
            }
        }
        if (!changed.empty())
            BroadcastLocked("view", Dump(Json{{"hwnd", owner},
                                              {"generation", view->generation},
                                              {"source", source},
                                              {"elements", changed}}));
        // Only what the dialog's event map asks for reaches it, and nothing before document complete.
        auto bound = [&](const HtmlEvent& e) {
            return view->complete && std::any_of(view->bindings.begin(), view->bindings.end(), [&](auto& b) {
                       return b.elementId == e.elementId && b.dispid == e.dispid;
                   });
        };
        fire.erase(std::remove_if(fire.begin(), fire.end(), [&](auto& e) { return !bound(e); }), fire.end());
    }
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
    res.set_content(Dump(Json{{"delivered", delivered}}), "application/json");
}

void DisplayServer::Impl::PageKey(const Request& req, Response& res) {
    PageReport page;
    if (!ParsePageReport(req, res, &page))
        return;
    int key = 0;
    if (!Field(page.body, "key", &key) || (key != VK_RETURN && key != VK_ESCAPE))
        return (void)Reject(res, 400, "only Enter and Escape go to the dialog");
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!CurrentViewLocked(page.owner, page.generation))
            return (void)Reject(res, 409, "that page is gone");
    }
    PostMessageA(page.owner, WM_KEYDOWN, static_cast<WPARAM>(key), 0);
    ReplyEmpty(res);
}

} // namespace platform::display
