// SIGTERM ends the program, settings written and status 0, whatever a local client is doing to its display
// meanwhile: dripping a head, flooding, holding a body back, keeping idle connections, not reading its
// stream.
#include "tests/support/child_program.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The program in a folder of its own (its settings file is written beside it), on a display without browser.
class Program {
public:
    explicit Program(const test_support::TempDir& dir)
        : program_(Copy(dir)), child_({program_, "--no-browser", "--data-dir=" + dir.File("data")},
                                      test_support::Environment({}, {"DISPLAY", "WAYLAND_DISPLAY"})) {}
    // The address it prints first.
    std::string Address() { return child_.ReadLine(); }
    // The exit status after the signal, or -1 when it never ended.
    int EndWith(int signal) { return child_.End(signal); }
    std::string Folder() const { return fs::path(program_).parent_path(); }

private:
    static std::string Copy(const test_support::TempDir& dir) {
        std::string program = dir.File("ravelink-patch");
        fs::copy_file(RAVELINK_PROGRAM, program, fs::copy_options::overwrite_existing);
        return program;
    }

    std::string program_;
    test_support::ChildProgram child_;
};

TEST(ProgramEnd, SignalsEndTheProgramWhateverItsDisplayClientsDo) {
    struct Case {
        const char* what;
        int signal;
        int connections;
        std::function<std::string(const std::string& host, const std::string& cookie)> sent;
    } cases[] = {
        {"a slow header drip", SIGTERM, 1,
         [](auto& host, auto&) { return "GET / HTTP/1.1\r\nHost: " + host + "\r\nX-Drip: 1\r\n"; }},
        {"a header flood under way", SIGTERM, 1,
         [](auto& host, auto&) {
             return "GET / HTTP/1.1\r\nHost: " + host + "\r\n" + std::string(8000, 'h');
         }},
        {"a half-sent body", SIGINT, 1,
         [](auto& host, auto&) {
             return "POST /api/tray HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 500\r\n\r\n{\"hwnd\":";
         }},
        {"many idle connections", SIGTERM, 64, [](auto&, auto&) { return std::string(); }},
        {"an event stream never read", SIGINT, 1,
         [](auto& host, auto& cookie) {
             return "GET /events HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n\r\n";
         }},
    };
    for (auto& c : cases) {
        test_support::TempDir dir("ravelink-end-test");
        Program program(dir);
        std::string address = program.Address();
        ASSERT_NE(address.find("token="), std::string::npos) << c.what << ": " << address;
        std::size_t colon = address.find(':', 7), slash = address.find('/', colon);
        int port = std::stoi(address.substr(colon + 1, slash - colon - 1));
        std::string host = "127.0.0.1:" + std::to_string(port);
        std::string cookie =
            "ravelink_display_" + std::to_string(port) + "=" + address.substr(address.find("token=") + 6);
        std::vector<int> fds;
        for (int i = 0; i < c.connections; ++i) {
            int fd = test_http::ConnectRaw(port);
            ASSERT_GE(fd, 0);
            int small = 4096;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            test_http::SendAll(fd, c.sent(host, cookie));
            fds.push_back(fd);
        }
        // A normal client is answered meanwhile, so the ones before it have been taken in; the stream has
        // begun (its head came) and is not read from then on.
        test_http::Client normal("127.0.0.1", port);
        auto status = normal.Get("/api/status", {{"Host", host}, {"Cookie", cookie}});
        EXPECT_TRUE(status && status->status == 200) << c.what;
        if (std::string(c.what).find("stream") != std::string::npos) {
            std::string head;
            char ch;
            while (head.find("\r\n\r\n") == std::string::npos && recv(fds[0], &ch, 1, 0) == 1)
                head += ch;
            EXPECT_EQ(test_http::StatusOf(head), 200) << head;
        }
        EXPECT_EQ(program.EndWith(c.signal), 0) << c.what;
        EXPECT_TRUE(fs::exists(program.Folder() + "/ravelink-patch.ini"))
            << c.what << ": settings not written";
        for (int fd : fds)
            close(fd);
    }
}

// With the tray icon's menu open, the signal's Exit does not wait inside the menu for a choice: the menu is
// cancelled as an open message box is answered.
TEST(ProgramEnd, ASignalEndsTheProgramWhileItsTrayMenuIsOpen) {
    test_support::TempDir dir("ravelink-end-test");
    Program program(dir);
    std::string address = program.Address();
    ASSERT_NE(address.find("token="), std::string::npos) << address;
    std::size_t colon = address.find(':', 7), slash = address.find('/', colon);
    int port = std::stoi(address.substr(colon + 1, slash - colon - 1));
    std::string host = "127.0.0.1:" + std::to_string(port);
    test_http::Headers auth{{"Host", host},
                            {"Cookie", "ravelink_display_" + std::to_string(port) + "=" +
                                           address.substr(address.find("token=") + 6)}};
    // The page's view of the desktop: its latest state.
    std::mutex lock;
    nlohmann::json latest;
    std::atomic<bool> reading{true};
    std::thread stream([&] {
        std::string text;
        test_http::Client client("127.0.0.1", port);
        client.Get("/events", auth, [&](const char* data, std::size_t n) {
            text.append(data, n);
            for (std::size_t end; (end = text.find("\n\n")) != std::string::npos; text.erase(0, end + 2)) {
                std::string event = text.substr(0, end);
                std::size_t at = event.find("event: state\ndata: ");
                if (at == std::string::npos)
                    continue;
                auto state = nlohmann::json::parse(event.substr(at + 19), nullptr, false);
                std::lock_guard<std::mutex> hold(lock);
                latest = state;
            }
            return reading.load();
        });
    });
    auto seen = [&](auto match) {
        return test_support::Eventually([&] {
            std::lock_guard<std::mutex> hold(lock);
            return latest.is_object() && match(latest);
        });
    };
    nlohmann::json icon;
    ASSERT_TRUE(seen([&](const nlohmann::json& s) {
        if (!s.contains("tray") || s["tray"].empty())
            return false;
        icon = s["tray"][0];
        return true;
    }));
    auto posted = [&] {
        test_http::Client client("127.0.0.1", port);
        auto headers = auth;
        headers.emplace("Origin", "http://" + host);
        nlohmann::json up{
            {"hwnd", icon["hwnd"]}, {"id", icon["id"]}, {"message", 0x0205}, {"x", 5}, {"y", 5}};
        auto r = client.Post("/api/tray", headers, up.dump(), "application/json");
        return r && r->status == 200;
    };
    ASSERT_TRUE(posted()); // a right-button release opens the icon's menu
    EXPECT_TRUE(seen([](const nlohmann::json& s) { return s.contains("menus") && !s["menus"].empty(); }));
    EXPECT_EQ(program.EndWith(SIGTERM), 0);
    EXPECT_TRUE(fs::exists(program.Folder() + "/ravelink-patch.ini")) << "settings not written";
    reading = false;
    stream.join();
}

} // namespace
