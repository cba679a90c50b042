// Display latency: a page click to its handler through the display server (POST, message sent to the
// window's thread, handler, answer), beside a bare cpp-httplib round trip on the same machine in the same
// run; and program start to its address on standard output.
#include "platform/display/display_server.h"
#include "platform/user/user.h"
#include "tests/support/temp_dir.h"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
std::atomic<unsigned> g_handled{0};

constexpr UINT kQuit = WM_APP + 9;

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kQuit) {
        PostQuitMessage(0);
        return 0;
    }
    if (message == platform::HtmlViewEventMessage() &&
        wParam == static_cast<WPARAM>(platform::HtmlEventKind::Element))
        ++g_handled;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

struct Figures {
    double median, p99;
};

Figures Measure(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

std::vector<double> Rounds(int count, const std::function<bool()>& once) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        auto t0 = Clock::now();
        if (!once()) {
            std::fprintf(stderr, "bench_display: a request failed\n");
            std::exit(1);
        }
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return out;
}

// Milliseconds from spawning the program to its first line of output, the address.
double StartToAddress(const std::string& program, const std::string& dataDir) {
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string dataArg = "--data-dir=" + dataDir;
    char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--no-browser"), dataArg.data(),
                    nullptr};
    char* env[] = {nullptr};
    auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args, env) != 0)
        return -1;
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    posix_spawn_file_actions_destroy(&actions);
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    int clicks = 1000, starts = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--clicks"))
            clicks = std::max(10, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--starts"))
            starts = std::max(1, std::atoi(argv[i + 1]));
    }

    std::string error;
    auto server = platform::display::DisplayServer::Start({}, &error);
    if (!server) {
        std::fprintf(stderr, "bench_display: %s\n", error.c_str());
        return 1;
    }
    platform::display::DisplayServer::Install(server);
    std::atomic<HWND> hwnd{0};
    std::thread ui([&] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &Proc;
        wc.lpszClassName = "BenchWindow";
        RegisterClassA(&wc);
        HWND h = CreateWindowExA(0, "BenchWindow", "Bench", WS_POPUP | WS_VISIBLE, 0, 0, 300, 250, 0, 0, 0,
                                 nullptr);
        hwnd = h;
        MSG msg;
        while (GetMessageA(&msg, 0, 0, 0) > 0)
            DispatchMessageA(&msg);
        DestroyWindow(h);
    });
    while (!hwnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto view = platform::CreateHtmlView(hwnd);
    view->Navigate("<html><body><img id=\"B\"></body></html>", "text/html");

    int port = server->Port();
    std::string address = server->Address();
    std::string host = "127.0.0.1:" + std::to_string(port);
    httplib::Headers headers{{"Host", host},
                             {"Origin", "http://" + host},
                             {"Cookie", "ravelink_display_" + std::to_string(port) + "=" +
                                            address.substr(address.find("token=") + 6)}};
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true); // as browsers do
    std::string base = "/api/view/" + std::to_string(hwnd.load());
    client.Post(base + "/loaded", headers, "{\"generation\":1,\"elements\":{\"B\":{}}}", "application/json");
    view->ConnectEvents({{"B", platform::kDispidClick}});
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // document complete reaches the window

    const std::string click =
        "{\"generation\":1,\"events\":[{\"id\":\"B\",\"dispid\":-600}],\"elements\":{}}";
    auto clickOnce = [&] {
        auto r = client.Post(base + "/event", headers, click, "application/json");
        return r && r->status == 200;
    };
    Rounds(50, clickOnce); // warm up
    unsigned before = g_handled;
    auto display = Measure(Rounds(clicks, clickOnce));
    unsigned handled = g_handled - before;

    httplib::Server bare;
    bare.set_tcp_nodelay(true);
    bare.Post("/echo", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    int barePort = bare.bind_to_any_port("127.0.0.1");
    std::thread bareThread([&] { bare.listen_after_bind(); });
    httplib::Client bareClient("127.0.0.1", barePort);
    bareClient.set_keep_alive(true);
    bareClient.set_tcp_nodelay(true);
    auto bareOnce = [&] {
        auto r = bareClient.Post("/echo", click, "application/json");
        return r && r->status == 200;
    };
    Rounds(50, bareOnce);
    auto reference = Measure(Rounds(clicks, bareOnce));
    bare.stop();
    bareThread.join();

    std::printf("%-44s %10s %10s\n", "", "median us", "p99 us");
    std::printf("%-44s %10.1f %10.1f\n", "page click to its handler (display)", display.median, display.p99);
    std::printf("%-44s %10.1f %10.1f\n", "bare cpp-httplib round trip (reference)", reference.median,
                reference.p99);
    std::printf("%-44s %10.2f %10.2f\n", "ratio", display.median / reference.median,
                display.p99 / reference.p99);
    std::printf("clicks: %d, reached the handler: %u; goal: p99 under 5000 us\n", clicks, handled);

    namespace fs = std::filesystem;
    std::string program = fs::read_symlink("/proc/self/exe").parent_path() / "ravelink-patch";
    if (fs::exists(program)) {
        test_support::TempDir dataDir("ravelink-bench");
        std::vector<double> ms;
        for (int i = 0; i < starts; ++i)
            ms.push_back(StartToAddress(program, dataDir.path()));
        std::sort(ms.begin(), ms.end());
        std::printf("program start to address printed: median %.1f ms, worst %.1f ms over %d starts "
                    "(reference: bare round trip %.3f ms)\n",
                    ms[ms.size() / 2], ms.back(), starts, reference.median / 1000);
    }

    view.reset();
    PostMessageA(hwnd, kQuit, 0, 0);
    ui.join();
    server->Stop();
    return 0;
}
