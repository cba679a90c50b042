// The display against local clients that misbehave, with or without the token: slow, flooding, too many,
// not reading. Each is cut by a limit of the transport while a well-behaved client keeps being answered, and
// none holds the end. Then numbers in paths and bodies: parsed whole into their types or refused.
#include "platform/comctl/commctrl.h"
#include "platform/display/display_server.h"
#include "platform/display/http_server.h"
#include "platform/shell/taskbar.h"
#include "tests/support/display_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_window.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace platform::display;
using test_support::Eventually;
using test_support::UiWindow;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // freed memory is held back on purpose: the process's size says nothing
#else
constexpr bool kSanitized = false;
#endif

long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

using test_http::Raw;
using test_http::SendAll;

class HostileTest : public test_support::DisplayServerTest {
protected:
    HostileTest() : DisplayServerTest("ravelink-hostile-test") {}
    void SetUp() override {
        DisplayServerTest::SetUp();
        fs::create_directories(dir_.File("img/folder.gif"));
    }
    int Get(const std::string& path) {
        test_http::Client client("127.0.0.1", port_);
        auto r = client.Get(path, Auth());
        return r ? r->status : -1;
    }
    int Post(const std::string& path, const std::string& body) {
        test_http::Client client("127.0.0.1", port_);
        auto r = client.Post(path, PostHeaders(), body, "application/json");
        return r ? r->status : -1;
    }
    // The page's own kind of request, as a person's browser makes it meanwhile.
    bool NormalClientAnswered() { return Get("/api/status") == 200; }
};

// Each misbehaving client is cut by its limit (answered with its status, or closed: 0), while a normal client
// is answered all along. The limits come before the token check, and the token check before a body is read.
TEST_F(HostileTest, EachMisbehavingClientIsCutByItsLimitWhileOthersAreServed) {
    const std::string head = "GET /api/status HTTP/1.1\r\nHost: " + host_ + "\r\n";
    const std::string post =
        "POST /api/tray HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Type: application/json\r\n";
    const std::string authed = post + "Cookie: " + Cookie() + "\r\nOrigin: http://" + host_ + "\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
    // Past every limit, and less than an answered connection reads and drops, so the answer is not lost.
    const std::string endless(40 * 1024, 'e');
    std::string lineFlood = head;
    for (int i = 0; i < 150; ++i)
        lineFlood += "X-Line-" + std::to_string(i) + ": x\r\n";
    struct Case {
        const char* what;
        std::string sent;      // at once, when it connects
        bool drips;            // then one more header line every half second, never ending the head
        std::vector<int> ends; // what the client may see before the end of its connection
    } cases[] = {
        {"slow header drip", head, true, {408, 0}},
        {"half-sent body", authed + "Content-Length: 1000\r\n\r\n{\"hwnd\":", false, {408, 0}},
        {"half-sent body without the token",
         post + "Content-Length: 1000\r\n\r\n{\"hwnd\":",
         false,
         {403, 0}},
        {"endless chunk extension", authed + chunked + "1;" + endless, false, {413, 0}},
        {"endless chunk extension without the token", post + chunked + "1;" + endless, false, {403, 0}},
        {"endless trailer line", authed + chunked + "1\r\nx\r\n0\r\nX-Trailer: " + endless, false, {431, 0}},
        {"two Host headers",
         head + "Host: " + host_ + "\r\nCookie: " + Cookie() + "\r\n\r\n",
         false,
         {400, 0}},
        {"a coding beside a length",
         authed + "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}",
         false,
         {400, 0}},
        {"chunked beside a length",
         authed + "Content-Length: 2\r\n" + chunked + "2\r\n{}\r\n0\r\n\r\n",
         false,
         {400, 0}},
        {"header line flood", lineFlood + "\r\n", false, {431, 0}},
        {"one huge header",
         head + "X-Big: " + std::string(kMaxHeadBytes + 100, 'a') + "\r\n\r\n",
         false,
         {431, 0}},
        {"body too large",
         "POST /api/tray HTTP/1.1\r\nHost: " + host_ +
             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kMaxBodyBytes + 1) +
             "\r\n\r\n",
         false,
         {413, 0}},
        {"connects and says nothing", "", false, {0}},
    };
    std::vector<std::unique_ptr<Raw>> raws;
    for (auto& c : cases) {
        raws.push_back(std::make_unique<Raw>(port_));
        ASSERT_GE(raws.back()->fd, 0) << c.what;
        SendAll(raws.back()->fd, c.sent);
    }
    std::atomic<bool> dripping{true};
    std::thread drip([&] {
        for (int n = 0; dripping; ++n) {
            for (std::size_t i = 0; i < std::size(cases); ++i)
                if (cases[i].drips)
                    SendAll(raws[i]->fd, "X-Drip-" + std::to_string(n) + ": x\r\n");
            for (int t = 0; t < 50 && dripping; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(NormalClientAnswered()) << "request " << i;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        bool closed = false;
        std::string answer =
            test_http::ReadAll(raws[i]->fd, static_cast<int>(test_support::kPatience.count()), &closed);
        EXPECT_TRUE(closed) << cases[i].what << " was never cut";
        int status = test_http::StatusOf(answer);
        EXPECT_NE(std::find(cases[i].ends.begin(), cases[i].ends.end(), status), cases[i].ends.end())
            << cases[i].what << ": " << answer.substr(0, 40);
    }
    dripping = false;
    drip.join();
    EXPECT_TRUE(NormalClientAnswered());
}

// A flood of each shape on connection after connection, each sent until the server cuts it: a server that
// kept what one connection sends would grow by the whole flood.
TEST_F(HostileTest, FloodsLeaveMemoryFlat) {
    const std::string authed = "POST /api/tray HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + Cookie() +
                               "\r\nOrigin: http://" + host_ +
                               "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* what;
        std::string head, flood; // the head once, then the flood again and again
        int status;
    } cases[] = {
        {"header lines", "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n",
         "X-Flood: " + std::string(4096, 'f') + "\r\n", 431},
        {"a chunk extension", authed + "1;", std::string(4096, 'e'), 413},
        {"a trailer line", authed + "1\r\nx\r\n0\r\nX-Trailer: ", std::string(4096, 't'), 431},
    };
    ASSERT_TRUE(NormalClientAnswered());
    long before = ResidentKiB();
    for (auto& c : cases) {
        // 64 MiB of each.
        std::size_t sent = 0;
        int refused = 0;
        while (sent < 64u * 1024 * 1024) {
            Raw raw(port_);
            ASSERT_GE(raw.fd, 0);
            SendAll(raw.fd, c.head);
            while (sent < 64u * 1024 * 1024 && SendAll(raw.fd, c.flood))
                sent += c.flood.size();
            if (test_http::StatusOf(test_http::ReadAll(raw.fd)) == c.status)
                ++refused;
        }
        EXPECT_GT(refused, 0) << c.what;
        std::printf("%s: %d connections refused with %d\n", c.what, refused, c.status);
        EXPECT_TRUE(NormalClientAnswered()) << c.what;
    }
    long grown = ResidentKiB() - before;
    std::printf("resident memory grew by %ld KiB after 64 MiB of each flood\n", grown);
    if (!kSanitized) {
        EXPECT_LT(grown, 16 * 1024);
    }
}

// At the cap, room is made by closing a connection that has no whole head, oldest first; one that is an event
// stream or in the middle of a request stays.
TEST_F(HostileTest, PastTheConnectionCapThoseWithoutAWholeHeadGoOldestFirst) {
    // Idle connections fill the cap; a new client still gets in, and the oldest idle one is the one closed.
    std::vector<std::unique_ptr<Raw>> idle;
    for (std::size_t i = 0; i < kMaxConnections; ++i) {
        idle.push_back(std::make_unique<Raw>(port_));
        ASSERT_GE(idle.back()->fd, 0);
    }
    ASSERT_TRUE(Eventually([&] { return NormalClientAnswered(); }));
    bool closed = false;
    test_http::ReadAll(idle.front()->fd, static_cast<int>(test_support::kPatience.count()), &closed);
    EXPECT_TRUE(closed) << "the oldest idle connection stayed";
    idle.clear();
    ASSERT_TRUE(Eventually([&] { return NormalClientAnswered(); })); // the idle ones are gone

    // An event stream and half-sent heads fill it. A client that sends its head at once gets in, and the
    // oldest half head is the one that goes.
    std::atomic<bool> streaming{true};
    std::thread stream([&] {
        test_http::Client client("127.0.0.1", port_);
        client.Get("/events", Auth(), [&](const char*, std::size_t) { return streaming.load(); });
    });
    ASSERT_TRUE(Eventually([&] { return server_->StreamCount() == 1; }));
    const std::string halfHead = "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n";
    std::vector<std::unique_ptr<Raw>> half;
    auto connect = [&] {
        auto raw = std::make_unique<Raw>(port_);
        SendAll(raw->fd, halfHead);
        return raw;
    };
    for (std::size_t i = 0; i + 1 < kMaxConnections; ++i)
        half.push_back(connect());
    EXPECT_TRUE(NormalClientAnswered());
    test_http::ReadAll(half.front()->fd, static_cast<int>(test_support::kPatience.count()), &closed);
    EXPECT_TRUE(closed) << "the oldest half head stayed";
    pollfd newest{half.back()->fd, POLLIN | POLLRDHUP, 0};
    EXPECT_EQ(poll(&newest, 1, 0), 0) << "the newest half head went first";

    // Half heads replaced as soon as they are closed do not keep the client out.
    std::atomic<bool> attacking{true};
    std::atomic<int> replaced{0};
    std::thread attacker([&] {
        while (attacking) {
            std::vector<pollfd> fds;
            for (auto& raw : half)
                fds.push_back({raw->fd, POLLIN | POLLRDHUP, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents) {
                    half[i] = connect();
                    ++replaced;
                }
        }
    });
    // The attack is under way before the client comes: the half head closed above is replaced first (on a
    // busy machine the attacker's thread may otherwise not run before the requests are done).
    EXPECT_TRUE(Eventually([&] { return replaced.load() > 0; })); // no ASSERT: threads run
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(NormalClientAnswered()) << "request " << i;
    attacking = false;
    attacker.join();
    EXPECT_GT(replaced.load(), 0);
    EXPECT_EQ(server_->StreamCount(), 1u) << "the event stream was closed to make room";
    streaming = false; // the stream's next ping ends its read
    stream.join();
}

TEST_F(HostileTest, PastTheConnectionCapRequestsUnderWayStayAndTheNewOneIsRefused) {
    // Connections all in the middle of a body cannot make room: a new one is refused with 503.
    std::vector<std::unique_ptr<Raw>> busy;
    for (std::size_t i = 0; i < kMaxConnections; ++i) {
        busy.push_back(std::make_unique<Raw>(port_));
        SendAll(busy.back()->fd, "POST /api/tray HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + Cookie() +
                                     "\r\nOrigin: http://" + host_ +
                                     "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{");
    }
    ASSERT_TRUE(Eventually([&] {
        Raw extra(port_);
        SendAll(extra.fd, "GET /api/status HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
        return test_http::StatusOf(test_http::ReadAll(extra.fd)) == 503;
    }));
    busy.clear();
    EXPECT_TRUE(Eventually([&] { return NormalClientAnswered(); }));
}

TEST_F(HostileTest, AnEventStreamThatIsNotReadIsDroppedAndOthersKeepUp) {
    UiWindow w("Viewer");
    auto view = platform::CreateHtmlView(w.hwnd());
    view->Navigate("<html><head></head><body><input id=\"T\" value=\"\"></body></html>", "text/html");
    ASSERT_EQ(Post("/api/view/" + std::to_string(w.hwnd()) + "/loaded",
                   R"({"generation":1,"elements":{"T":{"value":"","checked":false}}})"),
              200);

    // A stream whose client takes nothing: its socket buffers fill, then its backlog.
    Raw stuck(port_);
    int small = 4096;
    setsockopt(stuck.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    SendAll(stuck.fd, "GET /events HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + Cookie() + "\r\n\r\n");
    ASSERT_TRUE(Eventually([&] { return server_->StreamCount() == 1; }));

    std::atomic<std::size_t> read{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        test_http::Client client("127.0.0.1", port_);
        client.Get("/events", Auth(), [&](const char*, std::size_t n) {
            read += n;
            return !stop.load();
        });
    });
    ASSERT_TRUE(Eventually([&] { return server_->StreamCount() == 2; }));
    std::size_t pushed = 0;
    std::string big(64 * 1024, 'v');
    for (int i = 0; server_->StreamCount() == 2 && i < 2000; ++i) {
        // Pushed only once the reader has everything before it: a loaded machine must not make the reading
        // stream look stuck too.
        if (!Eventually([&] { return read.load() >= pushed; })) {
            ADD_FAILURE() << "the reading stream fell behind";
            break;
        }
        big[0] = static_cast<char>('a' + i % 26);
        w.Post([&view, value = big] { view->SetProperty("T", platform::kDispidValue, value); });
        pushed += big.size();
    }
    EXPECT_TRUE(Eventually([&] { return server_->StreamCount() == 1; })) << "the stuck stream was kept";
    // The reading one took everything that was sent while it was open.
    EXPECT_TRUE(Eventually([&] { return read.load() >= pushed; }));
    stop = true;
    reader.join();
    view.reset();
}

// Stop with every kind of misbehaving client open: it closes them all at once and returns.
TEST_F(HostileTest, StopClosesEveryConnectionWithoutWaitingForAny) {
    std::vector<std::unique_ptr<Raw>> open;
    auto add = [&](const std::string& text) {
        open.push_back(std::make_unique<Raw>(port_));
        SendAll(open.back()->fd, text);
    };
    add("GET / HTTP/1.1\r\nHost: " + host_ + "\r\nX-Drip: 1\r\n");
    add("POST /api/tray HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 100\r\n\r\n{");
    add("");
    add("GET /events HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + Cookie() + "\r\n\r\n");
    ASSERT_TRUE(Eventually([&] { return server_->StreamCount() == 1; }));
    server_->Stop();
    for (auto& raw : open) {
        bool closed = false;
        test_http::ReadAll(raw->fd, static_cast<int>(test_support::kPatience.count()), &closed);
        EXPECT_TRUE(closed);
    }
}

// Every route that takes a number in its path or body, with numbers that do not fit: 400, and nothing done.
TEST_F(HostileTest, NumbersAreParsedWholeIntoTheirTypesOrRefused) {
    InitCommonControls();
    UiWindow w("Numbers", WS_EX_APPWINDOW, {}, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    std::promise<std::pair<HWND, HWND>> made;
    w.Post([&] {
        HWND box = CreateWindowExA(0, WC_BUTTONA, "Box", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 5, 5, 80,
                                   20, w.hwnd(), static_cast<HMENU>(5), 0, nullptr);
        HWND list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 5, 30, 80, 80,
                                    w.hwnd(), static_cast<HMENU>(6), 0, nullptr);
        LVCOLUMNA c{};
        c.mask = LVCF_TEXT;
        c.pszText = const_cast<char*>("Name");
        ListView_InsertColumn(list, 0, &c);
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        item.pszText = const_cast<char*>("row");
        ListView_InsertItem(list, &item);
        made.set_value({box, list});
    });
    // Plain names, not a structured binding: clang 14 (the fuzz preset's compiler) cannot capture one.
    const auto controls = made.get_future().get();
    const HWND box = controls.first, list = controls.second;
    auto view = platform::CreateHtmlView(w.hwnd());
    view->Navigate("<html><head></head><body><input id=\"T\"></body></html>", "text/html");
    const std::string two32 = "4294967296", two64 = "18446744073709551615", two63 = "9223372036854775808";
    auto beyond = [&](HWND h) { return std::to_string(static_cast<std::uint64_t>(h) + (1ull << 32)); };
    const std::string L = "/api/listview/" + std::to_string(list),
                      V = "/api/view/" + std::to_string(w.hwnd());
    struct Case {
        const char* method;
        std::string path, body;
    } cases[] = {
        // A handle past 32 bits is no handle, not the one its low bits name.
        {"POST", "/api/control/" + beyond(box), R"({"action":"click"})"},
        {"POST", "/api/control/" + two64 + "0", R"({"action":"click"})"},
        {"POST", "/api/control/" + std::to_string(box), R"({"action":"select","index":)" + two64 + "}"},
        {"GET", "/api/listview/" + beyond(list) + "/rows?first=0&count=1", ""},
        {"GET", L + "/rows?first=2147483647&count=1000", ""},
        {"GET", L + "/rows?first=-1&count=1", ""},
        {"GET", L + "/rows?first=0&count=1001", ""},
        {"GET", L + "/rows?first=" + two32 + "&count=1", ""},
        {"GET", L + "/rows?first=1x&count=1", ""},
        {"GET", L + "/rows?first=0&count=1&sort=" + two32, ""},
        {"GET", "/api/listview/" + beyond(list) + "/copy", ""},
        {"GET", L + "/copy?sort=" + two64, ""},
        {"POST", "/api/listview/" + beyond(list) + "/select", R"({"mode":"all"})"},
        {"POST", L + "/select", R"({"mode":"only","index":)" + two64 + "}"},
        {"POST", L + "/select", R"({"mode":"only","index":)" + two32 + "}"},
        {"POST", L + "/select", R"({"mode":"range","index":0,"anchor":)" + two63 + "}"},
        {"POST", "/api/listview/" + beyond(list) + "/column", R"({"column":0})"},
        {"POST", L + "/column", R"({"column":)" + two64 + "}"},
        {"POST", "/api/view/" + beyond(w.hwnd()) + "/loaded", R"({"generation":1})"},
        {"POST", V + "/loaded", R"({"generation":)" + two32 + "}"},
        {"POST", V + "/loaded", R"({"generation":-1})"},
        {"POST", V + "/event", R"({"generation":1,"events":[{"id":"T","dispid":)" + two64 + "}]}"},
        {"POST", "/api/view/" + beyond(w.hwnd()) + "/key", R"({"generation":1,"key":13})"},
        {"POST", V + "/key", R"({"generation":1,"key":)" + std::to_string((1ull << 32) + 13) + "}"},
        {"POST", "/api/menu/" + two32, R"({"command":0})"},
        {"POST", "/api/menu/1", R"({"command":)" + two32 + "}"},
        {"POST", "/api/msgbox/" + two32, R"({"button":1})"},
        {"POST", "/api/msgbox/1", R"({"button":)" + two64 + "}"},
        {"POST", "/api/tray", R"({"hwnd":)" + beyond(w.hwnd()) + R"(,"id":1,"message":517,"x":1,"y":2})"},
        {"POST", "/api/tray", R"({"hwnd":1,"id":-1,"message":517,"x":1,"y":2})"},
        {"POST", "/api/tray", R"({"hwnd":1,"id":1,"message":517,"x":)" + two63 + R"(,"y":2})"},
        {"POST", "/api/screen", R"({"width":)" + two64 + R"(,"height":600})"},
        {"GET", "/icon/" + two32, ""},
        {"GET", "/view/" + beyond(w.hwnd()) + "/page.htm", ""},
        {"GET", "/view/" + two32 + "/img/a.gif", ""},
    };
    for (auto& c : cases) {
        int status = std::string(c.method) == "GET" ? Get(c.path) : Post(c.path, c.body);
        EXPECT_EQ(status, 400) << c.method << " " << c.path << " " << c.body;
    }
    EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), 0) << "a cut handle ticked the box";
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMSTATE, 0, LVIS_SELECTED), 0);
    // The same routes with numbers that fit do work, and a folder in the pictures is no picture.
    EXPECT_EQ(Get(L + "/rows?first=2147482647&count=1000"), 200);
    EXPECT_EQ(Get("/view/1/img/a.gif"), 200);
    EXPECT_EQ(Get("/view/1/img/folder.gif"), 404);
    EXPECT_EQ(Post("/api/control/" + std::to_string(box), R"({"action":"click"})"), 200);
    EXPECT_TRUE(Eventually([&] { return SendMessageA(box, BM_GETCHECK, 0, 0) == 1; }));
    view.reset();
}

} // namespace
