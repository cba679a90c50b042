// Process entry: options, the screen, signals, then the framework's start routine.
#include "accel/ip_helpers.h"
#include "accel/watcher.h"
#include "app/QuillonApp.h"
#include "platform/kernel/paths.h"
#include "platform/user/headless_html_view.h"
#include "platform/user/screen.h"
#include "res/resources.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr const char* kUsage =
    "Usage: ravelink-patch [options]\n"
    "\n"
    "The Ravelink Acceleration Patch: one always-on-top dialog (Speed up, Stop, Start the client, Minimize "
    "to\n"
    "tray, Close, the restart interval and three options) with an icon in the notification area.\n"
    "\n"
    "Options:\n"
    "  --display=none       run without a screen: message boxes go to standard error and take their\n"
    "                       default button at once\n"
    "  --data-dir DIR       keep the registry store and other data in DIR (default\n"
    "                       $RAVELINK_DATA_DIR, else $XDG_CONFIG_HOME/ravelink, else ~/.config/ravelink)\n"
    "  --show-names         print each DNS query name the watcher decodes on a line of its own\n"
    "  --help               show this text\n"
    "\n"
    "SIGINT and SIGTERM end the program as the tray menu's Exit does.\n";

struct Options {
    bool headless = true;
    bool showNames = false;
    std::string dataDir;
};

bool Parse(int argc, char** argv, Options* options, int* exitCode) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            std::size_t n = std::strlen(name);
            if (arg.compare(0, n, name) == 0 && arg.size() > n && arg[n] == '=')
                return argv[i] + n + 1;
            if (arg == name && i + 1 < argc)
                return argv[++i];
            return nullptr;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            *exitCode = 0;
            return false;
        }
        if (arg == "--show-names") {
            options->showNames = true;
        } else if (const char* v = value("--display")) {
            if (std::strcmp(v, "none") != 0) {
                std::fprintf(
                    stderr,
                    "ravelink-patch: --display=%s is not available in this build; use --display=none\n", v);
                *exitCode = 2;
                return false;
            }
            options->headless = true;
        } else if (const char* d = value("--data-dir")) {
            options->dataDir = d;
        } else {
            std::fprintf(stderr, "ravelink-patch: unknown option '%s'\n\n%s", arg.c_str(), kUsage);
            *exitCode = 2;
            return false;
        }
    }
    return true;
}

// SIGINT and SIGTERM become the Exit command of the main dialog, so everything ends in order.
void StartSignalThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0)
                continue;
            // The dialog may not exist yet; it takes the command as soon as it does.
            for (;;) {
                HWND dlg = ::FindWindowA("#32770", "Ravelink Acceleration Patch ");
                if (dlg && ::PostMessageA(dlg, WM_COMMAND, 32786, 0))
                    break;
                ::Sleep(20);
            }
        }
    }).detach();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    int exitCode = 0;
    if (!Parse(argc, argv, &options, &exitCode))
        return exitCode;
    if (!options.dataDir.empty()) {
        // The global objects read their data before main; start again so they see the chosen directory.
        const char* current = std::getenv("RAVELINK_DATA_DIR");
        if (!current || options.dataDir != current) {
            setenv("RAVELINK_DATA_DIR", options.dataDir.c_str(), 1);
            execv("/proc/self/exe", argv);
            std::perror("ravelink-patch: cannot restart with the data directory");
            return 1;
        }
        platform::SetDataDirectory(options.dataDir);
    }
    StartSignalThread();
    res::RegisterProgramResources();
    platform::SetScreen(std::make_shared<platform::HeadlessScreen>());
    platform::HeadlessHtmlView::Install();
    SetShowNames(options.showNames);
    SetAccelMessageBox([](const char* text, const char* caption, unsigned type) {
        return ::MessageBoxA(0, text, caption, type);
    });
    std::fprintf(stderr, "ravelink-patch: running without a display; SIGTERM or SIGINT ends it\n");
    AfxWinMain();
    return 0;
}
