// Cross-thread SendMessageA: a second thread sends to a window whose thread waits in GetMessageA, and waits
// for the handler's result. Beside it, the floor: a bare two-thread ping-pong on one atomic word (spin a
// little, then sleep in the kernel), the least any blocking hand-over between two threads costs here.
// Prints both and their ratio, then the CPU an idle message loop uses. Run:
// build/release/bin/send_message_bench (on a loaded machine, `chrt -f 1 ...` shows the figures without the
// other processes' scheduling).
#include "platform/user/user.h"

#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <thread>

namespace {

constexpr UINT kAdd = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kAdd)
        return static_cast<LRESULT>(wParam + 1);
    if (message == kQuit) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// A window on its own thread, in a GetMessageA loop until WM_QUIT.
class UiThread {
public:
    UiThread() {
        std::promise<HWND> made;
        auto ready = made.get_future();
        thread_ = std::thread([&made] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = &Proc;
            wc.lpszClassName = "SendBench";
            RegisterClassA(&wc);
            made.set_value(CreateWindowExA(0, "SendBench", "", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr));
            MSG msg;
            while (GetMessageA(&msg, 0, 0, 0) > 0)
                DispatchMessageA(&msg);
        });
        hwnd_ = ready.get();
    }
    ~UiThread() {
        PostMessageA(hwnd_, kQuit, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }
    // CPU time the thread has used so far.
    double CpuMicroseconds() {
        clockid_t clock;
        timespec ts{};
        if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0)
            return -1;
        return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
    }

private:
    std::thread thread_;
    HWND hwnd_ = 0;
};

void BM_SendMessageAcrossThreads(benchmark::State& state) {
    UiThread ui;
    WPARAM i = 0;
    for (auto _ : state) {
        LRESULT r = SendMessageA(ui.hwnd(), kAdd, i, 0);
        if (r != static_cast<LRESULT>(i + 1)) {
            state.SkipWithError("wrong result");
            break;
        }
        ++i;
    }
}

// The same hand-over with nothing but one word per side: ping writes an odd value, pong answers with the next
// even one. Each side waits as a message loop does: a short spin with yields, then a futex sleep that the
// other side ends only when it sees the sleeper's flag.
struct Side {
    std::atomic<std::uint32_t> word{0};
    std::atomic<bool> sleeping{false};
};

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void Await(Side& side, std::uint32_t value) {
    for (int spin = 0; spin < 220; ++spin) {
        if (side.word.load(std::memory_order_acquire) == value)
            return;
        if (spin < 200)
            Relax();
        else
            sched_yield();
    }
    for (;;) {
        std::uint32_t seen = side.word.load(std::memory_order_acquire);
        if (seen == value)
            return;
        side.sleeping.store(true, std::memory_order_seq_cst);
        if (side.word.load(std::memory_order_seq_cst) == seen)
            syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&side.word), FUTEX_WAIT_PRIVATE, seen,
                    nullptr, nullptr, 0);
        side.sleeping.store(false, std::memory_order_relaxed);
    }
}

void Give(Side& side, std::uint32_t value) {
    side.word.store(value, std::memory_order_seq_cst);
    if (side.sleeping.load(std::memory_order_seq_cst))
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&side.word), FUTEX_WAKE_PRIVATE, 1, nullptr,
                nullptr, 0);
}

void BM_BarePingPong(benchmark::State& state) {
    alignas(64) Side ping;
    alignas(64) Side pong;
    std::atomic<bool> stop{false};
    std::thread other([&] {
        for (std::uint32_t next = 1;; next += 2) {
            Await(pong, next);
            if (stop.load(std::memory_order_acquire))
                return;
            Give(ping, next + 1);
        }
    });
    std::uint32_t value = 0;
    for (auto _ : state) {
        Give(pong, value + 1);
        value += 2;
        Await(ping, value);
    }
    stop.store(true, std::memory_order_release);
    Give(pong, value + 1);
    other.join();
}
BENCHMARK(BM_BarePingPong)->UseRealTime();
BENCHMARK(BM_SendMessageAcrossThreads)->UseRealTime();

// Keeps each run's time per round trip so main can print the ratio.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) // the median when repeated
            if (!run.error_occurred && (run.aggregate_name.empty() || run.aggregate_name == "median"))
                nanoseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto floor = reporter.nanoseconds.find("BM_BarePingPong");
    auto send = reporter.nanoseconds.find("BM_SendMessageAcrossThreads");
    if (floor == reporter.nanoseconds.end() || send == reporter.nanoseconds.end())
        return 0;
    std::printf("\nround trip, ns: SendMessageA across threads %.0f, bare ping-pong %.0f, ratio %.2f\n",
                send->second, floor->second, send->second / floor->second);

    // A thread waiting in GetMessageA with nothing arriving should sleep, not poll.
    UiThread idle;
    SendMessageA(idle.hwnd(), kAdd, 0, 0); // it has handled something and gone back to waiting
    double before = idle.CpuMicroseconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("idle GetMessageA thread: %.0f us of CPU in 1 s\n", idle.CpuMicroseconds() - before);
    return 0;
}
