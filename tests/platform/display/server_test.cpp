/*
 * Runs a display server over real HTTP on the loopback address and watches both of its ends: what
 * browsers are told, and which messages the desktop's windows receive. A typical test changes
 * something on a window's own thread, waits until an EventReader has seen it in the event stream,
 * answers with a POST as a page would, and then checks what the window recorded. Effects cross
 * several threads, so the tests poll for them instead of expecting them at once. Boxes and menus
 * are addressed by ids and pages by a generation, which is how a late or outdated answer is told
 * from a good one.
 */
#include "platform/comctl/commctrl.h"
#include "platform/comctl/graph.h"
#include "platform/display/browser_html_view.h"
#include "platform/display/display_server.h"
#include "platform/shell/taskbar.h"
#include "tests/support/display_fixture.h"
#include "tests/support/notify_icon.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_window.h"
#include "tests/support/wait.h"

#include "tests/support/http_client.h"
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <sstream>

#include <sys/socket.h>
#include <unistd.h>

using namespace platform::display;
using test_support::Eventually;
using test_support::UiWindow;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A browser's event stream, read on a thread of its own and parsed into its events.
class EventReader {
public:
    // Port and headers are captured by value because the thread goes on using them after the
    // constructor has returned. The thread starts in the body, when all members below exist
    // already, though thread_ is declared first.
    EventReader(int port, test_http::Headers headers) {
        thread_ = std::thread([this, port, headers] {
            test_http::Client client("127.0.0.1", port);
            client.Get("/events", headers, [this](const char* data, std::size_t n) {
                // Held over both the append and the parsing, so a waiting test sees an event whole
                // or not at all.
                std::lock_guard<std::mutex> hold(lock_);
                text_.append(data, n);
                ParseLocked();
                // Returning false ends the request from within. The flag is looked at when bytes
                // arrive, so after stop_ is set the stream ends at the server's next write.
                return !stop_.load();
            });
        });
    }
    ~EventReader() {
        // The flag has to be set before the join, or the thread would go on reading. The join can
        // last until the server next writes or closes the stream.
        stop_ = true;
        thread_.join();
    }
    // Some event of that name so far has data that matches.
    bool WaitFor(const std::string& name, std::function<bool(const Json&)> match = {}) {
        // Events are kept for the reader's whole life, so one that came before the call counts as
        // well. Without a match function the name alone is enough.
        return test_support::Eventually([&] {
            std::lock_guard<std::mutex> hold(lock_);
            return std::any_of(events_.begin(), events_.end(),
                               [&](auto& e) { return e.first == name && (!match || match(e.second)); });
        });
    }
    // Every event so far, in the order they came.
    std::vector<std::pair<std::string, Json>> Events() {
        // Returns a copy made under the lock, so the caller can walk through it while the thread
        // goes on adding events.
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }
    // The latest state matches.
    bool WaitForState(std::function<bool(const Json&)> match) {
        return test_support::Eventually([&] {
            std::lock_guard<std::mutex> hold(lock_);
            // Searches from the back and lets the newest state alone decide. An older state that
            // matched but has been replaced does not count, and with no state yet the wait goes
            // on.
            for (auto e = events_.rbegin(); e != events_.rend(); ++e)
                if (e->first == "state")
                    return match(e->second);
            return false;
        });
    }

private:
    // Complete events ("event: name", "data: json", blank line) move from the text to the list.
    void ParseLocked() {
        // An event may arrive in several pieces or several in one. From "event: state\ndata:
        // {}\n\neve" the loop takes one event and leaves "eve" in the text until the rest comes.
        for (std::size_t end; (end = text_.find("\n\n")) != std::string::npos; text_.erase(0, end + 2)) {
            std::string name, data;
            std::istringstream block(text_.substr(0, end));
            for (std::string line; std::getline(block, line);) {
                if (line.rfind("event: ", 0) == 0)
                    name = line.substr(7);
                else if (line.rfind("data: ", 0) == 0)
                    data = line.substr(6);
            }
            // A block without an event name is dropped. Data that is not JSON becomes a discarded
            // value, since an exception on this thread would end the whole test program.
            if (!name.empty())
                events_.emplace_back(name, Json::parse(data, nullptr, false));
        }
    }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::string text_;
    std::vector<std::pair<std::string, Json>> events_;
};

// What a state lists, as the page reads it.
bool AnyOf(const Json& state, const char* list, std::function<bool(const Json&)> match) {
    // A state without the list, or with something else under its name, simply does not match, so a
    // wait goes on instead of throwing.
    auto it = state.find(list);
    return it != state.end() && it->is_array() && std::any_of(it->begin(), it->end(), match);
}
// A message no code under test sends: what arrives before it was queued before it.
constexpr UINT kMarker = WM_USER + 77;

// The list has to be there and be empty. A state that lacks it does not pass for one in which
// everything has been closed.
bool Empty(const Json& state, const char* list) {
    auto it = state.find(list);
    return it != state.end() && it->is_array() && it->empty();
}
// No response gives a null value and a body that is not JSON a discarded one, so parsing itself
// does not throw.
Json Body(const test_http::Result& r) {
    return r ? Json::parse(r->body, nullptr, false) : Json();
}

// The file: prefix stands once in an attribute in lower case and once inside a script in capitals,
// so that serving the page has to handle both places and both spellings.
const char kPage[] =
    "<html><head><title>t</title></head><body>"
    "<img id=\"Pic\" src=\"file:img/a.gif\"><input type=\"checkbox\" id=\"Box\" value=\"ON\">"
    "<input id=\"Text\" value=\"er\"><script>var p = \"FILE:img/\";</script></body></html>";

// Adds authorised requests to the fixture's running server, and files for the tests that try to
// get out of the picture folder.
class DisplayTest : public test_support::DisplayServerTest {
protected:
    DisplayTest() : DisplayServerTest("ravelink-display-test") {}
    void SetUp() override {
        DisplayServerTest::SetUp();
        // The secret lies beside the img folder, and a link inside that folder points at it. Both
        // ways out therefore lead to a file that exists, so a refusal is not just a missing file.
        // The img folder has to be there by now, or create_symlink throws.
        test_support::WriteFile(dir_.File("secret.txt"), "secret");
        fs::create_symlink(dir_.File("secret.txt"), dir_.File("img/link.gif"));
    }
    test_http::Result Get(const std::string& path, const test_http::Headers& headers) {
        // Every request gets a client of its own, so no result depends on a connection an earlier
        // request left open.
        test_http::Client client("127.0.0.1", port_);
        return client.Get(path, headers);
    }
    test_http::Result Get(const std::string& path) { return Get(path, Auth()); }
    test_http::Result Post(const std::string& path, const std::string& body,
                           const test_http::Headers& headers, const char* type = "application/json") {
        test_http::Client client("127.0.0.1", port_);
        return client.Post(path, headers, body, type);
    }
    test_http::Result Post(const std::string& path, const std::string& body) {
        return Post(path, body, PostHeaders());
    }
    // A request that got no response yields -1, which equals no expected status. The check then
    // fails with a message instead of dereferencing an empty result.
    int Status(const test_http::Result& r) { return r ? r->status : -1; }
};

TEST_F(DisplayTest, TokenOfTheAddressMovesIntoAStrictHttpOnlyCookie) {
    EXPECT_EQ(token_.size(), 64u);
    // Sends no cookie, so the token in the address is all that can let this request in.
    auto r = Get("/?token=" + token_, {{"Host", host_}});
    // An ASSERT, because the lines after it dereference the response.
    ASSERT_EQ(Status(r), 303);
    // The redirect goes to the bare path, so the token no longer stands in the browser's address.
    EXPECT_EQ(r->get_header_value("Location"), "/");
    std::string cookie = r->get_header_value("Set-Cookie");
    // The position must be 0: the header begins with this very name and value. The port is part of
    // the name because browsers share cookies between all ports of a host, and two servers would
    // otherwise overwrite each other's.
    EXPECT_EQ(cookie.find("ravelink_display_" + std::to_string(port_) + "=" + token_), 0u);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    auto page = Get("/");
    ASSERT_EQ(Status(page), 200);
    EXPECT_NE(page->body.find("desktop.js"), std::string::npos);
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
}

// Each refused request aims at a real icon of a real window, so if one got through it would show
// up as a message there. The header cases differ from a proper request in one header each, which
// ties the 403 to that header.
TEST_F(DisplayTest, RejectedRequestsGet4xxAndChangeNothing) {
    UiWindow w;
    NOTIFYICONDATA nid = test_support::IconRecord(w.hwnd(), 1, NIF_MESSAGE, 0x800A);
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
    std::string click =
        "{\"hwnd\":" + std::to_string(w.hwnd()) + ",\"id\":1,\"message\":517,\"x\":1,\"y\":2}";
    std::string cookie = "ravelink_display_" + std::to_string(port_) + "=";
    struct Case {
        const char* what;
        test_http::Headers headers;
        std::string body;
        const char* type;
        int status;
    } cases[] = {
        {"no token", {{"Host", host_}, {"Origin", "http://" + host_}}, click, "application/json", 403},
        {"wrong token",
         {{"Host", host_}, {"Origin", "http://" + host_}, {"Cookie", cookie + std::string(64, '0')}},
         click,
         "application/json",
         403},
        {"token of another port",
         {{"Host", host_}, {"Origin", "http://" + host_}, {"Cookie", "ravelink_display_1=" + token_}},
         click,
         "application/json",
         403},
        {"foreign host",
         {{"Host", "evil.example:" + std::to_string(port_)},
          {"Origin", "http://" + host_},
          {"Cookie", cookie + token_}},
         click,
         "application/json",
         403},
        {"no origin", Auth(), click, "application/json", 403},
        {"foreign origin",
         [&] {
             auto h = Auth();
             // Auth carries no Origin of its own, as the "no origin" case relies on, so the one
             // added here is the only one sent.
             h.emplace("Origin", "http://evil.example");
             return h;
         }(),
         click, "application/json", 403},
        {"null origin",
         [&] {
             auto h = Auth();
             // Browsers send the word null as the origin of a page that has none to name, such as
             // one in a sandboxed frame. It must not be treated like a matching origin.
             h.emplace("Origin", "null");
             return h;
         }(),
         click, "application/json", 403},
        {"form post", PostHeaders(), "hwnd=1", "application/x-www-form-urlencoded", 415},
        {"a type that only begins as JSON", PostHeaders(), click, "application/jsonx", 415},
        // JSON in capitals is JSON: it gets as far as the body, which is not.
        {"JSON in capitals", PostHeaders(), "{\"hwnd\":", "APPLICATION/JSON; charset=utf-8", 400},
        {"malformed", PostHeaders(), "{\"hwnd\":", "application/json", 400},
        {"not an object", PostHeaders(), "[1,2]", "application/json", 400},
        {"wrong types", PostHeaders(), "{\"hwnd\":\"1\",\"id\":1,\"message\":517,\"x\":1,\"y\":2}",
         "application/json", 400},
        {"not a mouse message", PostHeaders(),
         "{\"hwnd\":" + std::to_string(w.hwnd()) + ",\"id\":1,\"message\":256,\"x\":1,\"y\":2}",
         "application/json", 400},
        {"oversized", PostHeaders(), "{\"pad\":\"" + std::string(64 * 1024, 'x') + "\"}", "application/json",
         413},
    };
    for (auto& c : cases)
        EXPECT_EQ(Status(Post("/api/tray", c.body, c.headers, c.type)), c.status) << c.what;
    // Reading needs the token as well: the event stream without a cookie and the status with a
    // wrong one are both refused.
    EXPECT_EQ(Status(Get("/events", {{"Host", host_}})), 403);
    EXPECT_EQ(Status(Get("/api/status", {{"Host", host_}, {"Cookie", cookie + "x"}})), 403);
    {
        test_http::Client client("127.0.0.1", port_);
        EXPECT_EQ(Status(client.Delete("/api/tray", PostHeaders())), 405);
    }
    EXPECT_EQ(Status(Post("/api/screen", "{\"width\":1,\"height\":1}")), 400);
    // These are well formed but name a menu, a box and a page that are not there. That gives 409,
    // while a request wrong in itself gives 400.
    EXPECT_EQ(Status(Post("/api/menu/99", "{\"command\":1}")), 409);
    EXPECT_EQ(Status(Post("/api/msgbox/99", "{\"button\":1}")), 409);
    EXPECT_EQ(Status(Post("/api/view/1/key", "{\"generation\":1,\"key\":13}")), 409);

    // The same request, properly made, does reach the window; anything a rejected one had posted would have
    // been queued before it.
    EXPECT_EQ(Status(Post("/api/tray", click)), 200);
    ASSERT_TRUE(w.WaitFor(0x800A));
    // Exactly one message from all the requests together. Messages of one window are queued in
    // order, so an earlier one would already be in this count.
    EXPECT_EQ(w.Of(0x800A).size(), 1u);
    // The case that is not a mouse message carries 256, the value of WM_KEYDOWN, so this would
    // catch it if it had been posted as given.
    EXPECT_TRUE(w.Of(WM_KEYDOWN).empty());
}

TEST_F(DisplayTest, PicturesCannotLeaveTheirFolder) {
    // The plain picture comes first to show that the route works. Without that, the refusals below
    // could come from a wrong path.
    auto ok = Get("/view/1/img/a.gif");
    ASSERT_EQ(Status(ok), 200);
    EXPECT_EQ(ok->get_header_value("Content-Type"), "image/gif");
    // The way out is hidden at different stages: %2f and %2e turn into a slash and a dot when
    // decoded, %2fetc becomes an absolute path, link.gif is a harmless name whose target lies
    // outside the folder, and %00 puts a null character before a second extension.
    for (const char* path :
         {"/view/1/img/..%2fsecret.txt", "/view/1/img/%2e%2e%2fsecret.txt", "/view/1/img/link.gif",
          "/view/1/img/..", "/view/1/img/.%2e", "/view/1/img/%2fetc%2fpasswd", "/view/1/img/missing.gif",
          "/view/1/img/a.gif%00.png"}) {
        auto r = Get(path);
        // Any 4xx will do: 404 / 100 is 4. A request without a response gives -1 / 100, which is
        // 0, and fails.
        EXPECT_EQ(Status(r) / 100, 4) << path;
        if (r) {
            EXPECT_EQ(r->body.find("secret"), std::string::npos) << path;
        }
    }
}

TEST_F(DisplayTest, ListensOnLoopbackOnly) {
    std::string error;
    // Two wildcard addresses, which would listen on every interface, and one set aside for
    // documentation. The last could fail to bind anyway, so the error text is checked too: it has
    // to name the loopback rule.
    for (const char* address : {"0.0.0.0", "192.0.2.1", "::"}) {
        DisplayOptions options;
        options.address = address;
        EXPECT_EQ(DisplayServer::Start(options, &error), nullptr) << address;
        EXPECT_NE(error.find("loopback"), std::string::npos);
    }
}

TEST_F(DisplayTest, EveryBrowserSeesTheSameStateIncludingIconsAddedBeforeIt) {
    UiWindow w("Seen window");
    // The icon is added before any stream is open, so a browser can learn of it just from the
    // state it gets, not from having watched the change.
    NOTIFYICONDATA nid = test_support::IconRecord(w.hwnd(), 5, NIF_TIP, 0, 0, "Tip before any browser");
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
    EventReader a(port_, Auth()), b(port_, Auth());
    for (auto* r : {&a, &b}) {
        EXPECT_TRUE(r->WaitForState([](const Json& s) {
            // On a const Json, [] must find its key, as there is no default for a missing one.
            // These checks therefore rely on every listed icon having a tip and every window a
            // text.
            return AnyOf(s, "tray", [](const Json& i) { return i["tip"] == "Tip before any browser"; });
        }));
        EXPECT_TRUE(r->WaitForState([](const Json& s) {
            return AnyOf(s, "windows", [](const Json& win) { return win["text"] == "Seen window"; });
        }));
    }
    // Both readers have received a state by now, so both streams are surely counted and no waiting
    // is needed.
    EXPECT_EQ(server_->StreamCount(), 2u);
    w.Post([&] { ShowWindow(w.hwnd(), SW_HIDE); });
    for (auto* r : {&a, &b})
        EXPECT_TRUE(r->WaitForState([](const Json& s) {
            // A hidden window stays in the list and loses just its taskbar button, so the test
            // looks for the same text with the flag turned off.
            return AnyOf(s, "windows", [](const Json& win) {
                return win["text"] == "Seen window" && win["taskbarButton"] == false;
            });
        }));
}

TEST_F(DisplayTest, BrowserThatGoesAwayIsForgotten) {
    for (int i = 0; i < 3; ++i) {
        // Each round opens a stream and closes it when the reader goes out of scope. Waiting for a
        // state first makes sure that there was a stream to forget.
        EventReader r(port_, Auth());
        ASSERT_TRUE(r.WaitFor("state"));
    }
    // The server learns that a connection is gone some time after the client closes it, so the
    // count is polled. The request after it shows that the server still answers.
    EXPECT_TRUE(Eventually([&] { return server_->StreamCount() == 0; }));
    EXPECT_EQ(Status(Get("/api/status")), 200);
}

TEST_F(DisplayTest, MessageBoxBlocksItsCallerUntilAnswered) {
    std::promise<int> result; // outlives the window's thread, which may still answer it on the way out
    UiWindow w;
    EventReader reader(port_, Auth());
    // MessageBoxA holds its thread until it is answered, so it runs on the window's thread while
    // this one plays the browser.
    w.Post([&] {
        result.set_value(MessageBoxA(w.hwnd(), "Line one\nline two", "Caption", MB_YESNO | MB_ICONQUESTION));
    });
    ASSERT_TRUE(reader.WaitForState([](const Json& s) {
        return AnyOf(s, "boxes", [](const Json& b) {
            return b["text"] == "Line one\nline two" && b["caption"] == "Caption" &&
                   b["icon"] == "question" && b["buttons"] == Json::array({IDYES, IDNO}) &&
                   b["default"] == IDYES;
        });
    }));
    auto answer = result.get_future();
    // A timeout is the wanted result here: the call has not returned while the box is merely
    // shown.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    std::string path = "/api/msgbox/1";
    EXPECT_EQ(Status(Post(path, "{\"button\":1}")), 400); // the box has no OK
    // 7 is IDNO, one of the two buttons the state listed. The refused answer before it left the
    // box open, or this one would get 409.
    EXPECT_EQ(Status(Post(path, "{\"button\":7}")), 200);
    EXPECT_EQ(Status(Post(path, "{\"button\":6}")), 409); // another browser was late
    EXPECT_EQ(answer.get(), IDNO);
    EXPECT_TRUE(reader.WaitForState([](const Json& s) { return Empty(s, "boxes"); }));
}

TEST_F(DisplayTest, PopupMenuChoiceBecomesACommandAndAClickElsewhereCancels) {
    UiWindow w;
    EventReader reader(port_, Auth());
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 32796, "&Open");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING | MF_GRAYED, 40, "Gray");
    AppendMenuA(menu, MF_STRING, 32786, "&Exit");
    // TRUE makes the 0 a position, not a command id, so the default is the first entry, Open.
    SetMenuDefaultItem(menu, 0, TRUE);
    // Choosing from the menu blocks as a message box does, hence the window's thread again.
    w.Post([&] { TrackPopupMenu(menu, 0, 300, 400, 0, w.hwnd(), nullptr); });
    ASSERT_TRUE(reader.WaitForState([](const Json& s) {
        // The first menu gets id 1, and the separator and the grayed entry keep their places in
        // the list, so the page can draw the menu from the state alone.
        return AnyOf(s, "menus", [](const Json& m) {
            return m["id"] == 1 && m["x"] == 300 && m["y"] == 400 && m["items"].size() == 4 &&
                   m["items"][0]["id"] == 32796 && m["items"][0]["default"] == true &&
                   m["items"][1]["separator"] == true && m["items"][2]["grayed"] == true;
        });
    }));
    EXPECT_EQ(Status(Post("/api/menu/1", "{\"command\":40}")), 400);    // grayed
    EXPECT_EQ(Status(Post("/api/menu/1", "{\"command\":12345}")), 400); // not on the menu
    // Still accepted after two refusals, which shows that a wrong choice does not close the menu.
    EXPECT_EQ(Status(Post("/api/menu/1", "{\"command\":32786}")), 200);
    ASSERT_TRUE(w.WaitFor(WM_COMMAND));
    EXPECT_EQ(w.Of(WM_COMMAND)[0].wParam, 32786u);

    std::atomic<bool> returned{false};
    w.Post([&] {
        TrackPopupMenu(menu, 0, 1, 1, 0, w.hwnd(), nullptr);
        returned = true;
    });
    // The second menu has a new id, so an answer meant for the first one cannot reach it.
    ASSERT_TRUE(reader.WaitForState(
        [](const Json& s) { return AnyOf(s, "menus", [](const Json& m) { return m["id"] == 2; }); }));
    // Command 0 stands for no choice: it closes the menu and is accepted, though no entry of the
    // menu has that id.
    EXPECT_EQ(Status(Post("/api/menu/2", "{\"command\":0}")), 200);
    ASSERT_TRUE(reader.WaitForState([](const Json& s) { return Empty(s, "menus"); }));
    // A command of the cancelled menu would be queued before anything posted after it returned.
    ASSERT_TRUE(Eventually([&] { return returned.load(); }));
    // That no command came cannot be waited for. The marker is posted after the menu call has
    // returned, so once it arrives, anything the menu had posted would have arrived too.
    ASSERT_TRUE(PostMessageA(w.hwnd(), kMarker, 0, 0));
    ASSERT_TRUE(w.WaitFor(kMarker));
    EXPECT_EQ(w.Of(WM_COMMAND).size(), 1u);
    // Both menu calls have returned by now, so the window's thread no longer uses the menu.
    DestroyMenu(menu);
}

TEST_F(DisplayTest, CaptionAnimationReachesTheBrowser) {
    UiWindow w("Animated");
    EventReader reader(port_, Auth());
    // The first state shows that the stream is open. An animation drawn before that could go by
    // without this reader.
    ASSERT_TRUE(reader.WaitFor("state"));
    RECT from{10, 20, 210, 120}, to{900, 770, 1000, 800};
    EXPECT_TRUE(DrawAnimatedRects(w.hwnd(), IDANI_CAPTION, &from, &to));
    EXPECT_TRUE(reader.WaitFor("animate", [&](const Json& a) {
        // Each rectangle travels as left, top, right and bottom, in the order of the RECT fields.
        return a["hwnd"] == w.hwnd() && a["text"] == "Animated" &&
               a["from"] == Json::array({10, 20, 210, 120}) && a["to"] == Json::array({900, 770, 1000, 800});
    }));
}

TEST_F(DisplayTest, PageInAFrameTalksToItsDialogThroughTheBridge) {
    UiWindow w;
    std::unique_ptr<platform::HtmlView> view = platform::CreateHtmlView(w.hwnd());
    // This first navigation makes generation 1. The requests below carry that number, and one with
    // another number is refused as belonging to a different page.
    view->Navigate(kPage, "text/html; charset=windows-1252");
    EventReader reader(port_, Auth());
    ASSERT_TRUE(reader.WaitFor("state")); // pushed values go to the browsers looking at the time
    std::string base = "/api/view/" + std::to_string(w.hwnd());
    auto page = Get("/view/" + std::to_string(w.hwnd()) + "/page.htm?g=1");
    ASSERT_EQ(Status(page), 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=windows-1252");
    // The bridge has to be the first thing in the head, so that it is there before any script of
    // the page runs.
    EXPECT_NE(page->body.find("<head><script src=\"/bridge.js\"></script><title>"), std::string::npos);
    EXPECT_NE(page->body.find("src=\"img/a.gif\""), std::string::npos);
    EXPECT_NE(page->body.find("var p = \"img/\""), std::string::npos);
    EXPECT_EQ(page->body.find("file:"), std::string::npos);

    // Before the document is complete nothing is known and no event gets through.
    EXPECT_EQ(view->GetChecked("Box"), std::nullopt);
    // What a page reports when it has loaded: the elements with their starting values. The view
    // answers the dialog's questions from these.
    std::string elements = "\"elements\":{\"Pic\":{},\"Box\":{\"value\":\"ON\",\"checked\":false},"
                           "\"Text\":{\"value\":\"er\",\"checked\":false}}";
    EXPECT_EQ(Status(Post(base + "/loaded", "{\"generation\":2," + elements + "}")), 409); // stale page
    EXPECT_EQ(Status(Post(base + "/loaded", "{\"generation\":1," + elements + "}")), 200);
    auto complete = static_cast<WPARAM>(platform::HtmlEventKind::DocumentComplete);
    ASSERT_TRUE(w.WaitFor(platform::HtmlViewEventMessage()));
    EXPECT_EQ(w.Of(platform::HtmlViewEventMessage())[0].wParam, complete);
    EXPECT_EQ(view->GetProperty("Text", platform::kDispidValue), "er");

    // The map decides which events reach the dialog. Box is listed for clicks and Pic not at all,
    // so of the two clicks posted below just one is delivered.
    view->ConnectEvents({{"Box", platform::kDispidClick}, {"Text", platform::kDispidChange}});
    // A click on the box: the browser ticked it; the dialog reads the new state in its handler.
    auto r = Post(base + "/event",
                  "{\"generation\":1,\"source\":\"b1\",\"events\":[{\"id\":\"Box\",\"dispid\":-600},"
                  "{\"id\":\"Pic\",\"dispid\":-600}],"
                  "\"elements\":{\"Box\":{\"value\":\"ON\",\"checked\":true}}}");
    ASSERT_EQ(Status(r), 200);
    EXPECT_EQ(Body(r)["delivered"], 1); // Pic is not in the event map
    // The ticked state came in the same request as the click, so a handler that asks the view gets
    // the new value and not the one from loading.
    EXPECT_EQ(view->GetChecked("Box"), true);
    // What is passed on carries the source it came from and, as the exact comparison shows, Box
    // alone and none of the elements that did not change.
    EXPECT_TRUE(reader.WaitFor("view", [](const Json& v) {
        return v["generation"] == 1 && v["source"] == "b1" &&
               v["elements"] == Json{{"Box", {{"checked", true}, {"value", "ON"}}}};
    }));
    // Two in all: the completed document and the click on Box. One for Pic would make three.
    auto events = w.Of(platform::HtmlViewEventMessage());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].element, "Box");

    // The dialog's data exchange goes out to every browser.
    EXPECT_TRUE(view->SetProperty("Text", platform::kDispidValue, "5 min\xE9"));
    EXPECT_TRUE(reader.WaitFor("view", [](const Json& v) {
        return v["elements"] == Json{{"Text", {{"value", "5 min\xC3\xA9"}}}};
    }));
    // An element that the page never reported cannot be set, and the call says so.
    EXPECT_FALSE(view->SetChecked("Nowhere", true));

    // A later browser gets the document as the dialog left it.
    auto late = Post(base + "/loaded", "{\"generation\":1," + elements + "}");
    ASSERT_EQ(Status(late), 200);
    // The late page reported its starting value, "er", and is told the current one in the answer.
    // The check after it makes sure that the report did not overwrite what the dialog had set.
    EXPECT_EQ(Body(late)["elements"]["Text"], (Json{{"checked", false}, {"value", "5 min\xC3\xA9"}}));
    EXPECT_EQ(view->GetProperty("Text", platform::kDispidValue), "5 min\xE9");

    // Enter and Escape are the dialog's to decide about; other keys stay in the page.
    EXPECT_EQ(Status(Post(base + "/key", "{\"generation\":1,\"key\":13}")), 200);
    EXPECT_EQ(Status(Post(base + "/key", "{\"generation\":1,\"key\":27}")), 200);
    EXPECT_EQ(Status(Post(base + "/key", "{\"generation\":1,\"key\":65}")), 400);
    // Waits for two messages in the order they were sent. The refused key 65 is not among them.
    ASSERT_TRUE(w.WaitFor(WM_KEYDOWN, 2));
    EXPECT_EQ(w.Of(WM_KEYDOWN)[0].wParam, static_cast<WPARAM>(VK_RETURN));
    EXPECT_EQ(w.Of(WM_KEYDOWN)[1].wParam, static_cast<WPARAM>(VK_ESCAPE));
    EXPECT_FALSE(view->TranslateKey(WM_KEYDOWN, 0));

    // The page goes away with its view, so the same address now gives 404.
    view.reset();
    EXPECT_EQ(Status(Get("/view/" + std::to_string(w.hwnd()) + "/page.htm?g=1")), 404);
}

// A tab closed since the last write still holds its stream until the next one; asking whether a browser
// looks must not count it.
// A window with child controls: the page sees them in the state, and the person's actions on them arrive as
// the messages Windows sends; a list view's rows are served in the order the page sorts by.
TEST_F(DisplayTest, AGraphsChangesGoOnceAsEventsAndTheStateOnlySaysHowFarItCame) {
    InitCommonControls();
    UiWindow w("Graphs", WS_EX_APPWINDOW, {}, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // Child windows have to be created on the thread that runs their parent, so their handles come
    // back through a promise.
    std::promise<std::pair<HWND, HWND>> made;
    w.Post([&] {
        auto child = [&](const char* cls, WORD id) {
            return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE, 5, 5, 80, 20, w.hwnd(),
                                   static_cast<HMENU>(id), 0, nullptr);
        };
        made.set_value({child(WC_GRAPHA, 5), child(WC_BUTTONA, 6)});
    });
    const auto controls = made.get_future().get();
    const HWND graph = controls.first, button = controls.second;
    std::shared_ptr<platform::GraphModel> model = platform::GraphOf(graph);
    ASSERT_TRUE(model);
    // Runs a change on the window's thread and waits for its end, which keeps the steps of the
    // test in order. Capturing by reference is fine because of that wait: the locals outlive the
    // posted call.
    auto onWindow = [&](std::function<void()> change) {
        std::promise<void> done;
        w.Post([&] {
            change();
            done.set_value();
        });
        done.get_future().wait();
    };
    onWindow([&] {
        model->SetSeries({"In", "Out"});
        // Leaves the graph at epoch 1 with points 0, 1 and 2, so the next point will be number 3.
        model->Reset({{1, 2}, {3, 4}, {5, 6}});
    });
    // Finds what a state says about this graph. It gives null when the graph is not listed or its
    // entry says nothing of one, which the loop further down uses to skip early states.
    auto entry = [&](const Json& state) {
        for (auto& win : state["windows"])
            for (auto& c : win["children"])
                if (c["hwnd"] == graph)
                    return c.value("graph", Json());
        return Json();
    };
    EventReader events(port_, Auth());
    // The state carries how far the graph has come, and none of its points.
    ASSERT_TRUE(events.WaitForState([&](const Json& s) {
        // An exact comparison, so a state that also carried the points would fail here.
        return entry(s) == Json{{"epoch", 1}, {"next", 3}};
    }));

    // With the three points before them this makes 203, below the capacity of 300 checked further
    // down, so none is dropped for lack of room.
    constexpr int kAppended = 200;
    onWindow([&] {
        for (int i = 0; i < kAppended; ++i)
            model->Append({10 * i, platform::GraphModel::kNone});
        model->SetTop(1000);
        model->SetTop(1000); // no change, nothing sent
        // Starts epoch 2 with a single point, so its numbering is back at 0 and the next number is
        // 1.
        model->Reset({{7, 8}});
    });
    // The 200 appends, one event for the top and one for the reset. Setting the same top again
    // must add none.
    const int kEvents = kAppended + 2;
    // The reset is the last change, and a stream keeps its order, so once its event is here all
    // the earlier ones are too.
    ASSERT_TRUE(events.WaitFor("graph", [&](const Json& e) { return e["epoch"] == 2; }));
    ASSERT_TRUE(events.WaitForState([&](const Json& s) {
        return entry(s) == Json{{"epoch", 2}, {"next", 1}};
    }));

    // Each append went once with its point alone, numbered on from the three; a state never counted a point
    // before its event had come.
    std::vector<Json> graphs;
    // Starts where the graph stood when the reader connected, since no event tells of the first
    // three points.
    std::uint64_t epoch = 1, next = 3;
    Json ahead; // the first state that counted more than the events before it
    // Walks through states and graph events in the order they arrived, keeping the epoch and
    // number that the last graph event told.
    for (auto& [name, data] : events.Events()) {
        if (name == "graph") {
            EXPECT_EQ(data["hwnd"], graph);
            graphs.push_back(data);
            epoch = data["epoch"], next = data["next"];
        } else if (name == "state") {
            Json e = entry(data);
            if (e.is_null())
                continue; // a state from before the graph was there
            // A state may lag behind the events but not run ahead of them. After an event with
            // next 10, a state with 9 or 10 in the same epoch is fine, while 11 would make a page
            // believe it had missed a point.
            if (ahead.is_null() && !(e["epoch"] < epoch || (e["epoch"] == epoch && e["next"] <= next)))
                ahead = {{"state", e}, {"events told", {{"epoch", epoch}, {"next", next}}}};
        }
    }
    EXPECT_TRUE(ahead.is_null()) << ahead;
    ASSERT_EQ(graphs.size(), static_cast<std::size_t>(kEvents));
    for (int i = 0; i < kAppended; ++i) {
        const Json& e = graphs[static_cast<std::size_t>(i)];
        // Each point is its number followed by a value for each series. For i = 5 that is [8, 50,
        // null], where null is how kNone is sent.
        EXPECT_EQ(e["points"], Json::array({Json::array({3 + i, 10 * i, nullptr})})) << i;
        EXPECT_EQ(e["series"], Json::array({"In", "Out"}));
        EXPECT_FALSE(e.contains("whole"));
    }
    // The event after the appends changes the top and nothing else, so its list of points is there
    // but empty.
    EXPECT_EQ(graphs[kAppended]["top"], 1000);
    EXPECT_EQ(graphs[kAppended]["points"], Json::array());
    // Reset: the new epoch with every point, whole, so no page needs to ask.
    const Json& reset = graphs[kAppended + 1];
    EXPECT_EQ(reset["epoch"], 2);
    EXPECT_EQ(reset["whole"], true);
    EXPECT_EQ(reset["points"], Json::parse("[[0, 7, 8]]"));
    // The top that was set before the reset is still in force after it.
    EXPECT_EQ(reset["top"], 1000);

    // A page that missed some asks for every point; anything but a graph is refused.
    Json whole = Body(Get("/api/graph/" + std::to_string(graph) + "/points"));
    EXPECT_EQ(whole["epoch"], 2);
    EXPECT_EQ(whole["next"], 1);
    EXPECT_EQ(whole["capacity"], 300);
    EXPECT_EQ(whole["points"], reset["points"]);
    // The graph's handle plus 2 to the 32nd, so its low 32 bits are the graph's own. If the number
    // were cut to 32 bits it would find the graph; instead it is refused as malformed.
    const std::string beyond = std::to_string(static_cast<std::uint64_t>(graph) + (1ull << 32));
    EXPECT_EQ(Status(Get("/api/graph/" + beyond + "/points")), 400);
    EXPECT_EQ(Status(Get("/api/graph/" + std::to_string(button) + "/points")), 404);
    // The largest number that fits in 32 bits is well formed, so it gets as far as the lookup and
    // fails there with 404, as the button does.
    EXPECT_EQ(Status(Get("/api/graph/4294967295/points")), 404);
}

TEST_F(DisplayTest, ChildControlsAreDrawnAndTheirActionsBecomeWindowMessages) {
    InitCommonControls();
    UiWindow w("Controls", WS_EX_APPWINDOW, {}, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    std::promise<std::vector<HWND>> made;
    w.Post([&] {
        auto child = [&](const char* cls, DWORD style, WORD id, const char* text) {
            // The id doubles as the vertical offset and travels in the menu parameter, which is
            // where CreateWindowExA takes a child's id.
            return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 5, 5 + id, 80, 20, w.hwnd(),
                                   static_cast<HMENU>(id), 0, nullptr);
        };
        HWND button = child(WC_BUTTONA, BS_PUSHBUTTON, 5, "&Start");
        HWND off = child(WC_BUTTONA, BS_PUSHBUTTON, 6, "Stop");
        EnableWindow(off, FALSE);
        HWND edit = child(WC_EDITA, 0, 7, "10");
        HWND combo = child(WC_COMBOBOXA, CBS_DROPDOWNLIST, 8, "");
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("eth0"));
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("lo"));
        HWND list = child(WC_LISTVIEWA, LVS_REPORT, 9, "");
        for (int i = 0; i < 2; ++i) {
            LVCOLUMNA c{};
            c.mask = LVCF_TEXT | LVCF_WIDTH;
            c.pszText = const_cast<char*>(i ? "Bytes" : "Name");
            c.cx = 60;
            ListView_InsertColumn(list, i, &c);
        }
        // The second column is chosen so that the two ways of sorting differ: by value 1, 2, 10,
        // but as text 1, 10, 2.
        const char* rows[][2] = {{"b", "2"}, {"a", "10"}, {"c", "1"}};
        for (int i = 0; i < 3; ++i) {
            LVITEMA item{};
            item.mask = LVIF_TEXT;
            item.iItem = i;
            item.pszText = const_cast<char*>(rows[i][0]);
            ListView_InsertItem(list, &item);
            ListView_SetItemText(list, i, 1, rows[i][1]);
        }
        made.set_value({button, off, edit, combo, list});
    });
    auto controls = made.get_future().get();
    HWND button = controls[0], off = controls[1], edit = controls[2], combo = controls[3], list = controls[4];
    EventReader events(port_, Auth());
    ASSERT_TRUE(events.WaitForState([&](const Json& s) {
        return AnyOf(s, "windows", [&](const Json& win) {
            if (win["hwnd"] != w.hwnd())
                return false;
            // Keyed by kind, the five controls leave four entries, because the two buttons share
            // one and the later replaces the earlier. That is why the button's text is checked
            // just for being a string.
            std::map<std::string, Json> byKind;
            for (auto& c : win["children"])
                byKind[c["kind"]] = c;
            return byKind.size() == 4 && byKind["button"]["text"].is_string() &&
                   byKind["combo"]["items"] == Json::array({"eth0", "lo"}) &&
                   byKind["edit"]["text"] == "10" && byKind["listview"]["listview"]["count"] == 3 &&
                   byKind["listview"]["listview"]["columns"][1]["text"] == "Bytes";
        });
    }));
    auto control = [&](HWND h, const std::string& body) {
        return Status(Post("/api/control/" + std::to_string(h), body));
    };
    EXPECT_EQ(control(button, R"({"action":"click"})"), 200);
    ASSERT_TRUE(w.WaitFor(WM_COMMAND, 1)); // a click is posted, as the mouse's is; a text is sent
    EXPECT_EQ(control(edit, R"({"action":"text","text":"25"})"), 200);
    EXPECT_EQ(control(combo, R"({"action":"select","index":1})"), 200);
    // What the control cannot do now, or is not, changes nothing.
    EXPECT_EQ(control(off, R"({"action":"click"})"), 409);
    // A click on an edit field, a text for a list, an index past the combo's two entries and a
    // window that is no child control are all understood but impossible here, hence 409. An
    // unknown action, or one that is not a string, gives 400.
    EXPECT_EQ(control(edit, R"({"action":"click"})"), 409);
    EXPECT_EQ(control(list, R"({"action":"text","text":"x"})"), 409);
    EXPECT_EQ(control(combo, R"({"action":"select","index":2})"), 409);
    EXPECT_EQ(control(w.hwnd(), R"({"action":"click"})"), 409);
    EXPECT_EQ(control(button, R"({"action":"explode"})"), 400);
    EXPECT_EQ(control(button, R"({"action":1})"), 400);
    ASSERT_TRUE(w.WaitFor(WM_COMMAND, 3));
    auto commands = w.Of(WM_COMMAND);
    // One command for each accepted action and none for the refused ones. The order is certain
    // because the posted click was waited for before the text was sent.
    ASSERT_EQ(commands.size(), 3u);
    // The low word holds the control's id and the high word its notification, as in any WM_COMMAND
    // from a control.
    EXPECT_EQ(commands[0].wParam, MAKEWPARAM(5, BN_CLICKED));
    EXPECT_EQ(commands[1].wParam, MAKEWPARAM(7, EN_CHANGE));
    EXPECT_EQ(commands[2].wParam, MAKEWPARAM(8, CBN_SELCHANGE));
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);

    std::string rows = "/api/listview/" + std::to_string(list) + "/rows?first=0&count=10";
    // The query is added to an address that already has one, so it must be empty or begin with an
    // ampersand.
    auto names = [&](const std::string& query) {
        std::vector<std::string> out;
        Json body = Body(Get(rows + query));
        for (auto& r : body["rows"])
            out.push_back(r["cells"][0]);
        return out;
    };
    EXPECT_EQ(names(""), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(names("&sort=1"), (std::vector<std::string>{"c", "b", "a"})); // 1, 2, 10: by value
    EXPECT_EQ(names("&sort=1&desc=1"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(names("&sort=0"), (std::vector<std::string>{"a", "b", "c"}));
    // The number of rows one request may ask for has a limit, and going past it is refused, not
    // quietly cut down.
    EXPECT_EQ(Status(Get("/api/listview/" + std::to_string(list) + "/rows?first=0&count=100000")), 400);
    EXPECT_EQ(Status(Get("/api/listview/" + std::to_string(button) + "/rows?first=0&count=1")), 400);

    // Rows "c" to "b" in the order by bytes: the list's rows 2 and 0; copied in that order.
    std::string select = "/api/listview/" + std::to_string(list) + "/select";
    EXPECT_EQ(Status(Post(select, R"({"mode":"only","index":2})")), 200);
    // The range runs from the anchor to the index in the order shown, not in the list's own.
    // Sorted by bytes the rows stand 2, 0, 1, so row 1 stays out although it lies between the two
    // in the list.
    EXPECT_EQ(Status(Post(select, R"({"mode":"range","index":0,"anchor":2,"sort":1})")), 200);
    EXPECT_EQ(ListView_GetItemState(list, 0, LVIS_SELECTED), LVIS_SELECTED);
    EXPECT_EQ(ListView_GetItemState(list, 1, LVIS_SELECTED), 0u);
    EXPECT_EQ(ListView_GetItemState(list, 2, LVIS_SELECTED), LVIS_SELECTED);
    auto copy = Get("/api/listview/" + std::to_string(list) + "/copy?sort=1");
    ASSERT_EQ(Status(copy), 200);
    // Tabs part the cells and each row ends with a line feed.
    EXPECT_EQ(copy->body, "c\t1\nb\t2\n");
    EXPECT_EQ(Status(Post(select, R"({"mode":"only","index":3})")), 400);
    EXPECT_EQ(Status(Post(select, R"({"mode":"all"})")), 200);
    EXPECT_EQ(ListView_GetSelectedCount(list), 3u);

    EXPECT_EQ(Status(Post("/api/listview/" + std::to_string(list) + "/column", R"({"column":1})")), 200);
    // With two columns, 0 and 1, the column 2 does not exist, so the parent must get one
    // notification in all.
    EXPECT_EQ(Status(Post("/api/listview/" + std::to_string(list) + "/column", R"({"column":2})")), 409);
    ASSERT_TRUE(w.WaitFor(WM_NOTIFY));
    EXPECT_EQ(w.Of(WM_NOTIFY).size(), 1u);
    EXPECT_EQ(names(""), (std::vector<std::string>{"b", "a", "c"})); // the list keeps its order

    // A column shows the sub-item it names, wherever it stands: its cells, sort and copy follow that one.
    LVCOLUMNA rate{};
    rate.mask = LVCF_TEXT | LVCF_SUBITEM;
    rate.pszText = const_cast<char*>("Rate");
    // The new column stands first but shows sub-item 2, which parts a column's place from the
    // sub-item it names. From here on the columns show sub-items 2, 0 and 1.
    rate.iSubItem = 2;
    ListView_InsertColumn(list, 0, &rate);
    const char* rates[] = {"30", "10", "20"};
    for (int i = 0; i < 3; ++i)
        ListView_SetItemText(list, i, 2, rates[i]);
    auto firstRow = [&](const std::string& query) { return Body(Get(rows + query))["rows"][0]["cells"]; };
    EXPECT_EQ(firstRow(""), Json::array({"30", "b", "2"}));
    // The sort number is a column's place, so 0 now means Rate, and its smallest value, 10,
    // belongs to row "a".
    EXPECT_EQ(firstRow("&sort=0"), Json::array({"10", "a", "10"}));
    EXPECT_EQ(firstRow("&sort=1"), Json::array({"10", "a", "10"}));
    // Bytes has moved to place 2. Its smallest value is the 1 of row "c", so a sort that took 2
    // for the sub-item would give row "a" instead.
    EXPECT_EQ(firstRow("&sort=2"), Json::array({"20", "c", "1"}));
    auto byRate = Get("/api/listview/" + std::to_string(list) + "/copy?sort=0");
    ASSERT_EQ(Status(byRate), 200);
    EXPECT_EQ(byRate->body, "10\ta\t10\n20\tc\t1\n30\tb\t2\n");
}

TEST(DisplayLooking, ABrowserThatClosedItsTabIsNotCountedAsLooking) {
    DisplayOptions options;
    options.pingMilliseconds = 600000; // no ping finds the closed tab for us
    std::string error;
    auto server = DisplayServer::Start(options, &error);
    ASSERT_TRUE(server) << error;
    std::string address = server->Address();
    std::string host = "127.0.0.1:" + std::to_string(server->Port());
    // Written by hand for a plain socket, so that the test decides when the connection is closed.
    // The token is cut from the address; the 6 skips "token=".
    std::string request = "GET /events HTTP/1.1\r\nHost: " + host + "\r\nCookie: ravelink_display_" +
                          std::to_string(server->Port()) + "=" + address.substr(address.find("token=") + 6) +
                          "\r\n\r\n";
    auto open = [&] {
        int fd = test_http::ConnectRaw(server->Port());
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has to return the socket.
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(test_http::SendAll(fd, request));
        char first[64];
        EXPECT_GT(recv(fd, first, sizeof(first), 0), 0); // the stream has begun
        return fd;
    };
    EXPECT_FALSE(server->BrowserLooking());
    int tab = open();
    ASSERT_TRUE(Eventually([&] { return server->StreamCount() == 1; }));
    EXPECT_TRUE(server->BrowserLooking());
    close(tab);
    // The count still holds the closed stream, since no write has failed on it so far.
    // BrowserLooking must therefore find out from the connection itself, and gives false while the
    // count is 1.
    EXPECT_EQ(server->StreamCount(), 1u); // nothing has told the server yet
    EXPECT_FALSE(server->BrowserLooking());
    server->Stop();
}

} // namespace
