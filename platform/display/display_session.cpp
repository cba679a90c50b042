/*
 * Takes a program from its command line to a running display and back down again. The options fill
 * a SessionOptions, Start uses it to install either a headless screen or a server, and Show prints
 * the address and may open a browser and start the notifier. Start must come before the program's
 * windows need a screen, and Show after it. A null server_ marks a headless session throughout,
 * and Stop undoes things with the notifier first.
 */
#include "platform/display/display_session.h"

#include "platform/kernel/kernel.h"
#include "platform/kernel/process_start.h"
#include "platform/user/headless_html_view.h"
#include "platform/user/screen.h"
#include "platform/user/user.h"
#include "platform/user/window_manager.h"

#include <cstdio>
#include <cstdlib>

namespace platform::display {
namespace {

// A desktop session, whose opener can show a browser.
bool HaveDesktop() {
    // Only the presence of a variable counts, so one set to an empty text still means a desktop.
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

} // namespace

// The handlers keep the raw options pointer and write through it while the line is parsed, so the
// structure must live at least that long.
void AddDisplayOptions(CommandLine& line, SessionOptions* options) {
    line.Value("--listen", "--listen ADDR:PORT",
               "where the display listens (default 127.0.0.1 and a free port; loopback only)",
               "--listen needs ADDRESS:PORT, e.g. 127.0.0.1:8080", [options](const std::string& value) {
                   return ParseListenAddress(value, &options->listenAddress, &options->listenPort);
               });
    line.Flag("--no-browser", "print the address but do not open a browser",
              [options] { options->openBrowser = false; });
    line.Value("--display", "--display=none",
               "run without a screen: message boxes go to standard error and take their default button at "
               "once (--display=browser, the default, shows it in the browser)",
               "--display takes none or browser", [options](const std::string& value) {
                   if (value != "none" && value != "browser")
                       return false;
                   // Both words store a value, so browser also undoes a none stored earlier.
                   options->headless = value == "none";
                   return true;
               });
}

void EndOnSignals(std::function<HWND()> target, UINT message, WPARAM wParam, LPARAM lParam) {
    HandleTerminationSignals([target = std::move(target), message, wParam, lParam](int) {
        // A message box waiting for the person would hold the end back; nobody answers it now.
        EndMessageBoxes();
        // The window may not exist yet; it takes the message as soon as it does.
        for (;;) {
            // The target is asked again each round, since the window may appear late or vanish
            // before the post. Only a successful post ends the loop, so target must at some point
            // name a live window.
            HWND hwnd = target();
            if (hwnd && ::PostMessageA(hwnd, message, wParam, lParam))
                break;
            ::Sleep(20);
        }
    });
}

std::unique_ptr<DisplaySession> DisplaySession::Start(Setup setup) {
    std::unique_ptr<DisplaySession> session(new DisplaySession(std::move(setup)));
    // The setup was moved into the session, so it is read from there from now on.
    const Setup& s = session->setup_;
    if (s.options.headless) {
        // server_ stays null on this path, which is what makes Headless() true and Show() do
        // nothing.
        SetScreen(std::make_shared<HeadlessScreen>());
        HeadlessHtmlView::Install();
        return session;
    }
    DisplayOptions display;
    display.address = s.options.listenAddress;
    display.port = s.options.listenPort;
    display.picturesDirectory = s.picturesDirectory;
    std::string error;
    session->server_ = DisplayServer::Start(display, &error);
    if (!session->server_) {
        std::fprintf(stderr, "%s: %s\n", s.program.c_str(), error.c_str());
        return nullptr;
    }
    DisplayServer::Install(session->server_);
    return session;
}

DisplaySession::~DisplaySession() {
    Stop();
}

void DisplaySession::Show() {
    if (!server_)
        return;
    const std::string& program = setup_.program;
    std::printf("%s\n", server_->Address().c_str());
    // Output to a pipe is buffered in blocks; without the flush, a program reading the address
    // might wait for it until exit.
    std::fflush(stdout);
    if (!HaveDesktop() || (!setup_.options.openBrowser && !setup_.notifier))
        return;
    // The browser is opened on a file only this user can read, so the token is on no command line.
    std::string error;
    // The launcher is also needed with --no-browser when there is a notifier, because Reveal opens
    // the page through it. If it cannot be made, the session carries on and Reveal does nothing.
    launcher_ = BrowserLauncher::Create(server_->Address(), program, &error);
    if (!launcher_)
        std::fprintf(stderr, "%s: %s; open the address above yourself\n", program.c_str(), error.c_str());
    else if (setup_.options.openBrowser && !launcher_->Open())
        std::fprintf(stderr, "%s: cannot start xdg-open; open the address above yourself\n", program.c_str());
    // The desktop's Open finds the page again, even after its tab was closed.
    if (setup_.notifier)
        notifier_ = setup_.notifier([this] { Reveal(); });
}

// Runs on the notifier's thread. A launcher exists only when there is a server, so server_ needs
// no check of its own.
void DisplaySession::Reveal() {
    if (launcher_ && !launcher_->Reopen([this] { return server_->BrowserLooking(); }))
        std::fprintf(stderr, "%s: cannot start xdg-open; open the address above yourself\n",
                     setup_.program.c_str());
}

void DisplaySession::Stop() {
    // The notifier's callback holds this session's pointer and uses the server and launcher, so it
    // is let go while both still exist.
    notifier_.reset();
    if (server_ && !stopped_)
        server_->Stop();
    // Keeps the destructor from stopping the server again after an explicit Stop. server_ itself
    // is kept, so Headless() gives the same answer afterwards.
    stopped_ = true;
}

} // namespace platform::display
