// Process entry: options, the screen, signals, then the framework's start routine.
#include "accel/ip_helpers.h"
#include "accel/watcher.h"
#include "app/QuillonApp.h"
#include "app/status_texts.h"
#include "platform/display/browser_launcher.h"
#include "platform/display/display_server.h"
#include "platform/display/status_notifier.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/process_start.h"
#include "platform/net/ras.h"
#include "platform/shell/taskbar.h"
#include "platform/user/headless_html_view.h"
#include "platform/user/screen.h"
#include "platform/user/window_manager.h"
#include "res/ids.h"
#include "res/resources.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kUsage =
    "Usage: ravelink-patch [options]\n"
    "\n"
    "The Ravelink Acceleration Patch: one always-on-top dialog (Speed up, Stop, Start the client, Minimize "
    "to\n"
    "tray, Close, the restart interval and three options) with an icon in the notification area.\n"
    "\n"
    "It shows itself in your web browser: it prints the address to open (with the secret of this run) and\n"
    "opens it for you when there is a desktop session.\n"
    "\n"
    "Options:\n"
    "  --listen ADDR:PORT   where the display listens (default 127.0.0.1 and a free port; loopback only)\n"
    "  --no-browser         print the address but do not open a browser\n"
    "  --display=none       run without a screen: message boxes go to standard error and take their\n"
    "                       default button at once\n"
    "  --data-dir DIR       keep the registry store and other data in DIR (default\n"
    "                       $RAVELINK_DATA_DIR, else $XDG_CONFIG_HOME/ravelink, else ~/.config/ravelink)\n"
    "  --show-names         print each DNS query name the watcher decodes on a line of its own\n"
    "  --help               show this text\n"
    "\n"
    "SIGINT and SIGTERM end the program as the tray menu's Exit does.\n";

struct Options {
    bool headless = false;
    bool openBrowser = true;
    std::string listenAddress = "127.0.0.1";
    int listenPort = 0;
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
            if (std::strcmp(v, "none") != 0 && std::strcmp(v, "browser") != 0) {
                std::fprintf(stderr,
                             "ravelink-patch: --display=%s: use --display=browser or --display=none\n", v);
                *exitCode = 2;
                return false;
            }
            options->headless = std::strcmp(v, "none") == 0;
        } else if (arg == "--no-browser") {
            options->openBrowser = false;
        } else if (const char* l = value("--listen")) {
            if (!platform::display::ParseListenAddress(l, &options->listenAddress, &options->listenPort)) {
                std::fprintf(stderr,
                             "ravelink-patch: --listen %s: expected ADDRESS:PORT, e.g. 127.0.0.1:8080\n", l);
                *exitCode = 2;
                return false;
            }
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
void EndOnSignal(int) {
    // A message box waiting for the person would hold the command back; nobody answers it now.
    platform::EndMessageBoxes();
    // The dialog may not exist yet; it takes the command as soon as it does.
    for (;;) {
        HWND dlg = theApp.MainDialog();
        if (dlg && ::PostMessageA(dlg, WM_COMMAND, ids::ID_EXIT, 0))
            break;
        ::Sleep(20);
    }
}

int RunInBrowser(const Options& options) {
    platform::shell::StartTaskbar();
    platform::display::DisplayOptions display;
    display.address = options.listenAddress;
    display.port = options.listenPort;
    display.picturesDirectory = platform::ExecutableDirectory() + "/img";
    std::string error;
    auto server = platform::display::DisplayServer::Start(display, &error);
    if (!server) {
        std::fprintf(stderr, "ravelink-patch: %s\n", error.c_str());
        return 1;
    }
    platform::display::DisplayServer::Install(server);
    server->SetStatusSource([] {
        return "{\"runFlag\":" + std::to_string(AccelerationRunFlag().load()) +
               ",\"status\":" + StatusTextsJson(PublishedStatusTexts()) + "}";
    });
    std::printf("%s\n", server->Address().c_str());
    std::fflush(stdout);
    bool desktop = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    // The browser is opened on a file only this user can read, so the token is on no command line.
    std::unique_ptr<platform::display::BrowserLauncher> launcher;
    if (desktop) {
        launcher = platform::display::BrowserLauncher::Create(server->Address(), "ravelink-patch", &error);
        if (!launcher)
            std::fprintf(stderr, "ravelink-patch: %s; open the address above yourself\n", error.c_str());
    }
    auto open = [&launcher] {
        if (launcher && !launcher->Open())
            std::fprintf(stderr, "ravelink-patch: cannot start xdg-open; open the address above yourself\n");
    };
    if (options.openBrowser)
        open();
    // The desktop's own notification area, where there is one: its Open finds the page again even after
    // its tab was closed.
    platform::display::NotifierOptions tray;
    tray.reveal = [server, &open] {
        if (!server->BrowserLooking())
            open();
    };
    auto notifier = desktop ? platform::display::StatusNotifier::Start(tray, &error) : nullptr;
    AfxWinMain();
    if (notifier)
        notifier->Stop();
    server->Stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    int exitCode = 0;
    if (!Parse(argc, argv, &options, &exitCode))
        return exitCode;
    if (!options.dataDir.empty() &&
        !platform::StartWithDataDirectory(options.dataDir, argv, "ravelink-patch"))
        return 1;
    platform::HandleTerminationSignals(EndOnSignal);
    res::RegisterProgramResources();
    platform::net::RegisterRasModule(); // the system's remote access module, bound by the dialog at run time
    SetShowNames(options.showNames);
    SetAccelMessageBox([](const char* text, const char* caption, unsigned type) {
        return ::MessageBoxA(0, text, caption, type);
    });
    if (!options.headless)
        return RunInBrowser(options);
    platform::SetScreen(std::make_shared<platform::HeadlessScreen>());
    platform::HeadlessHtmlView::Install();
    std::fprintf(stderr, "ravelink-patch: running without a display; SIGTERM or SIGINT ends it\n");
    AfxWinMain();
    return 0;
}
