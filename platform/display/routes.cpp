// The display server's routes: one small handler per route and action, after the transport's limits and
// access rules. Each route says where it runs: on the I/O thread when it only reads or posts, on the
// window-call thread when it sends to a window. Handlers take the server's lock only around its state and
// never while they send to a window, since the window's thread may be calling the server under its own lock.
#include "platform/display/graph_mirror.h"
#include "platform/display/numbers.h"
#include "platform/display/server_impl.h"
#include "platform/display/text.h"
#include "platform/display/web_assets.h"
#include "platform/kernel/resources.h"
#include "platform/shell/taskbar.h"
#include "platform/user/screen.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace platform::display {
namespace {

constexpr std::size_t kMaxElements = 256;
constexpr std::size_t kMaxEvents = 32;

bool Reject(HttpResponse& res, int status, const char* why) {
    res.Refuse(status, why);
    return true;
}

// The body as a JSON object, or a 400.
bool ParseBody(const HttpRequest& req, HttpResponse& res, Json* out) {
    *out = Json::parse(req.body, nullptr, false);
    if (out->is_discarded() || !out->is_object()) {
        Reject(res, 400, "malformed request");
        return false;
    }
    return true;
}

// The number a route's path names, whole and within its type, or a 400.
template <class T> bool PathNumber(const HttpRequest& req, HttpResponse& res, T* out) {
    auto v = ParseWhole<T>(req.matches.at(1));
    if (!v)
        return Reject(res, 400, "bad number in the address"), false;
    *out = *v;
    return true;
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
    struct stat st {};
    if (stat(file, &st) != 0 || !S_ISREG(st.st_mode)) // a folder or a device is no picture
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
bool ParseElements(const Json& body, HttpResponse& res, std::map<std::string, ElementState>* out) {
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

bool ParseEvents(const Json& body, HttpResponse& res, std::vector<HtmlEvent>* out) {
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

bool ParsePageReport(const HttpRequest& req, HttpResponse& res, PageReport* out) {
    if (!ParseBody(req, res, &out->body))
        return false;
    if (!PathNumber(req, res, &out->owner))
        return false;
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

std::vector<HttpRoute> DisplayServer::Impl::Routes() {
    std::vector<HttpRoute> routes;
    for (const auto& asset : WebAssets()) {
        std::string path(asset.path);
        std::string type = path.ends_with(".js")    ? "text/javascript; charset=utf-8"
                           : path.ends_with(".css") ? "text/css; charset=utf-8"
                                                    : "text/html; charset=utf-8";
        std::string bytes(asset.bytes);
        routes.push_back({"GET", path == "/desktop.html" ? "/" : path, RunOn::Io,
                          [bytes, type](const HttpRequest&, HttpResponse& res) { res.Set(bytes, type); }});
    }
    using Handler = void (Impl::*)(const HttpRequest&, HttpResponse&);
    // A request still being answered when the server has gone finds nobody; it keeps the server's state
    // alive while it runs.
    std::weak_ptr<Impl> weak = weak_from_this();
    auto to = [weak](Handler handler) {
        return [weak, handler](const HttpRequest& req, HttpResponse& res) {
            if (auto self = weak.lock())
                ((*self).*handler)(req, res);
            else
                res.Refuse(503, "the display has ended");
        };
    };
    auto list = [weak](void (ListViewMirror::*handler)(const HttpRequest&, HttpResponse&)) {
        return [weak, handler](const HttpRequest& req, HttpResponse& res) {
            if (auto self = weak.lock())
                (self->lists.*handler)(req, res);
            else
                res.Refuse(503, "the display has ended");
        };
    };
    // Ids in paths are any run of digits, so that one too large for its type is refused (400), not missed.
    auto add = [&](const char* method, const char* pattern, RunOn where, HttpHandler handler) {
        routes.push_back({method, pattern, where, std::move(handler)});
    };
    add("GET", "/events", RunOn::Io, to(&Impl::OpenStream));
    add("GET", "/api/status", RunOn::Io, to(&Impl::Status));
    add("GET", R"(/icon/(\d+))", RunOn::Io, to(&Impl::Icon));
    add("GET", R"(/view/(\d+)/page\.htm)", RunOn::Io, to(&Impl::Page));
    add("GET", R"(/view/(\d+)/img/([^/]+))", RunOn::Io, to(&Impl::Picture));
    add("POST", "/api/screen", RunOn::Calls, to(&Impl::ScreenSize));
    add("POST", "/api/tray", RunOn::Io, to(&Impl::TrayMouse));
    add("POST", "/api/taskbar/restart", RunOn::Calls, to(&Impl::TaskbarRestart));
    add("POST", "/api/settings", RunOn::Calls, to(&Impl::Settings));
    add("POST", R"(/api/menu/(\d+))", RunOn::Io, to(&Impl::ChooseMenu));
    add("POST", R"(/api/msgbox/(\d+))", RunOn::Io, to(&Impl::AnswerBox));
    // The bridge in a page: loaded, element events, and the keys the dialog decides about.
    add("POST", R"(/api/view/(\d+)/loaded)", RunOn::Io, to(&Impl::PageLoaded));
    add("POST", R"(/api/view/(\d+)/event)", RunOn::Calls, to(&Impl::PageEvents));
    add("POST", R"(/api/view/(\d+)/key)", RunOn::Io, to(&Impl::PageKey));
    // Child controls of plain windows, and the rows of list views as the page shows them.
    add("POST", R"(/api/control/(\d+))", RunOn::Calls, to(&Impl::ControlInput));
    add("GET", R"(/api/listview/(\d+)/rows)", RunOn::Io, list(&ListViewMirror::Rows));
    add("GET", R"(/api/listview/(\d+)/copy)", RunOn::Io, list(&ListViewMirror::Copy));
    add("POST", R"(/api/listview/(\d+)/select)", RunOn::Calls, list(&ListViewMirror::Select));
    add("POST", R"(/api/listview/(\d+)/column)", RunOn::Calls, list(&ListViewMirror::Column));
    add("GET", R"(/api/graph/(\d+)/points)", RunOn::Io, &GraphMirror::Points);
    return routes;
}

void DisplayServer::Impl::OpenStream(const HttpRequest&, HttpResponse& res) {
    if (publisher.Stopping() || publisher.StreamCount() >= Publisher::kMaxStreams)
        return (void)Reject(res, 503, "too many displays open");
    std::weak_ptr<Impl> weak = weak_from_this();
    auto sink = std::make_shared<const EventSink*>(nullptr);
    res.stream = [weak, sink](std::shared_ptr<EventSink> stream) {
        auto self = weak.lock();
        *sink = stream.get();
        if (!self || !self->publisher.AddStream(stream))
            stream->Close();
    };
    res.onClose = [weak, sink] {
        if (auto self = weak.lock())
            self->publisher.RemoveStream(*sink);
    };
}

void DisplayServer::Impl::Status(const HttpRequest&, HttpResponse& res) {
    std::function<std::string()> source;
    Json out;
    {
        std::lock_guard<std::mutex> hold(lock);
        source = statusSource;
        out["events"] = eventsDelivered;
    }
    out["streams"] = publisher.StreamCount();
    // The program's own facts are asked for without our lock: they may take locks of their own.
    Json program = source ? Json::parse(source(), nullptr, false) : Json::object();
    out["program"] = program.is_discarded() ? Json::object() : program;
    res.Set(Dump(out), "application/json");
}

void DisplayServer::Impl::Icon(const HttpRequest& req, HttpResponse& res) {
    IconInfo info{};
    const Resource* r = nullptr;
    HICON icon = 0;
    if (!PathNumber(req, res, &icon))
        return;
    if (GetIconInfo(icon, &info))
        r = FindResource(ResourceType::IconGroup, info.resourceId);
    if (!r)
        return (void)Reject(res, 404, "no such icon");
    res.Set(std::string(static_cast<const char*>(r->data), r->size), "image/x-icon");
}

void DisplayServer::Impl::Page(const HttpRequest& req, HttpResponse& res) {
    HWND owner = 0;
    if (!PathNumber(req, res, &owner))
        return;
    std::lock_guard<std::mutex> hold(lock);
    auto it = views.find(owner);
    if (it == views.end() || it->second->page.empty())
        return (void)Reject(res, 404, "no such page");
    res.Set(it->second->page, "text/html; charset=windows-1252");
}

void DisplayServer::Impl::Picture(const HttpRequest& req, HttpResponse& res) {
    HWND owner = 0;
    if (!PathNumber(req, res, &owner))
        return;
    std::string bytes, name = req.matches[2];
    if (!ReadPicture(options.picturesDirectory, name, &bytes))
        return (void)Reject(res, 404, "no such picture");
    res.Set(bytes, ContentTypeFor(name));
}

void DisplayServer::Impl::ScreenSize(const HttpRequest& req, HttpResponse& res) {
    Json body;
    if (!ParseBody(req, res, &body))
        return;
    int width = 0, height = 0;
    if (!Field(body, "width", &width) || !Field(body, "height", &height) || width < 200 || height < 150 ||
        width > 16384 || height > 16384)
        return (void)Reject(res, 400, "bad screen size");
    shell::SetDesktopSize(width, height);
}

void DisplayServer::Impl::TrayMouse(const HttpRequest& req, HttpResponse& res) {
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
    res.Set(Dump(Json{{"posted", posted}}), "application/json");
}

// A person restarts the taskbar, as ending and starting the shell would: its icons go, "TaskbarCreated" is
// broadcast and the programs add theirs again.
void DisplayServer::Impl::TaskbarRestart(const HttpRequest& req, HttpResponse& res) {
    Json body;
    if (!ParseBody(req, res, &body))
        return;
    shell::RestartTaskbar();
}

// The desktop's settings a person switches: the minimize and restore animation.
void DisplayServer::Impl::Settings(const HttpRequest& req, HttpResponse& res) {
    Json body;
    if (!ParseBody(req, res, &body))
        return;
    bool animate = false;
    if (!Field(body, "minimizeAnimation", &animate))
        return (void)Reject(res, 400, "bad setting");
    ANIMATIONINFO info{sizeof(ANIMATIONINFO), animate ? 1 : 0};
    SystemParametersInfoA(SPI_SETANIMATION, sizeof(info), &info, 0);
    MarkDirty();
}

namespace {

// An answer to an open question (a menu, a message box): the question the path names, the answer the body
// gives, checked by the prompts against what the question offers.
template <class Value, class Answer>
void AnswerQuestion(const HttpRequest& req, HttpResponse& res, const char* field, const char* bad,
                    const char* closed, const char* notOffered, Answer answer) {
    int id = 0;
    Json body;
    if (!PathNumber(req, res, &id) || !ParseBody(req, res, &body))
        return;
    Value value{};
    if (!Field(body, field, &value))
        return (void)Reject(res, 400, bad);
    switch (answer(id, value)) {
    case Prompts::Outcome::Answered:
        return;
    case Prompts::Outcome::Closed:
        return (void)Reject(res, 409, closed);
    case Prompts::Outcome::NotOffered:
        return (void)Reject(res, 400, notOffered);
    }
}

} // namespace

void DisplayServer::Impl::ChooseMenu(const HttpRequest& req, HttpResponse& res) {
    // 0 closes the menu without a command.
    AnswerQuestion<UINT>(req, res, "command", "bad menu choice", "that menu is closed",
                         "the menu offers no such command",
                         [this](int id, UINT command) { return prompts.ChooseMenu(id, command); });
}

void DisplayServer::Impl::AnswerBox(const HttpRequest& req, HttpResponse& res) {
    AnswerQuestion<int>(req, res, "button", "bad answer", "that message box is answered",
                        "the box has no such button",
                        [this](int id, int button) { return prompts.AnswerBox(id, button); });
}

ViewState* DisplayServer::Impl::CurrentViewLocked(HWND owner, unsigned generation) {
    auto it = views.find(owner);
    return it == views.end() || it->second->generation != generation ? nullptr : it->second.get();
}

void DisplayServer::Impl::PageLoaded(const HttpRequest& req, HttpResponse& res) {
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
    res.Set(Dump(reply), "application/json");
}

void DisplayServer::Impl::PageEvents(const HttpRequest& req, HttpResponse& res) {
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
            publisher.Broadcast("view", Dump(Json{{"hwnd", owner},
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
    res.Set(Dump(Json{{"delivered", delivered}}), "application/json");
}

void DisplayServer::Impl::PageKey(const HttpRequest& req, HttpResponse& res) {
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
}

} // namespace platform::display
