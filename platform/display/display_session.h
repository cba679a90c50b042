// One start-up path for the programs that show themselves in the browser: the display's command-line options,
// the server, the printed address, the browser opened through the launcher file when there is a desktop,
// the desktop's notification area for a program that has icons there, and the end on SIGINT and SIGTERM.
// Errors are said the same way in every program, under its name.
//
// Threads: the program's main thread starts, shows and stops the session; the notifier's reveal runs on the
// notifier's thread.
#pragma once

#include "platform/display/browser_launcher.h"
#include "platform/display/display_server.h"
#include "platform/kernel/command_line.h"

#include <functional>
#include <memory>
#include <string>

namespace platform::display {

// What the command line says about the screen.
struct SessionOptions {
    bool headless = false;   // --display=none
    bool openBrowser = true; // false: --no-browser
    std::string listenAddress = "127.0.0.1";
    int listenPort = 0; // 0: a free one
};

// --listen, --no-browser and --display=none, read and explained the same in every program.
void AddDisplayOptions(CommandLine& line, SessionOptions* options);

// SIGINT and SIGTERM end the program as its own Exit does: message boxes waiting for the person are ended,
// then `message` is posted to the window target() names, as soon as there is one. Call before other threads
// start (as platform::HandleTerminationSignals says).
void EndOnSignals(std::function<HWND()> target, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

class DisplaySession {
public:
    struct Setup {
        std::string program; // names the messages and the launcher file
        SessionOptions options;
        std::string picturesDirectory; // the pages' "file:img/..." pictures
        // The desktop's notification area, for a program with icons there: started by Show where there is a
        // desktop, given what brings the page back (the desktop's Open). What it returns is let go before the
        // server stops. Empty: none, and the program does not link it.
        std::function<std::shared_ptr<void>(std::function<void()> reveal)> notifier;
    };

    // With --display=none the headless screen and HTML views are installed and there is no server. Otherwise
    // the server is started and made the screen; null, with the reason printed under the program's name,
    // when it cannot start.
    static std::unique_ptr<DisplaySession> Start(Setup setup);
    ~DisplaySession(); // Stop()
    DisplaySession(const DisplaySession&) = delete;
    DisplaySession& operator=(const DisplaySession&) = delete;

    bool Headless() const { return !server_; }
    // Null when headless.
    const std::shared_ptr<DisplayServer>& Server() const { return server_; }

    // Once the program's windows exist: prints the address, opens the browser (unless --no-browser) where
    // there is a desktop, and starts the notifier there.
    void Show();
    // The notifier goes first, then the server; the launcher file goes with the session.
    void Stop();

private:
    explicit DisplaySession(Setup setup) : setup_(std::move(setup)) {}
    void Reveal();

    Setup setup_;
    std::shared_ptr<DisplayServer> server_;
    std::unique_ptr<BrowserLauncher> launcher_;
    std::shared_ptr<void> notifier_;
    bool stopped_ = false;
};

} // namespace platform::display
