// A second screen for the notification area only: the desktop's own, where there is one. Each icon of the
// shell also appears there as a StatusNotifierItem on the session bus, its tip as tooltip and its pictures
// as pixmaps, and its popup menu is offered as a com.canonical.dbusmenu menu. What the person does there
// comes back as the window messages the page's taskbar sends: activating the icon is a left-button
// double-click, the menu is the one the program opens on a right-button release, and a choice in it is that
// menu's answer. The shell stays the truth: this only mirrors its icons.
//
// Threads: Start and Stop on the thread that starts the display session; the notifier's own thread
// ("notifier") answers the bus, follows the shell's icons (their changes only wake it) and runs `reveal`.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::notifier {

struct NotifierOptions {
    std::string busAddress; // empty: the session bus of this login
    // The person asked for the program's window from the desktop's icon (activated it, or chose its menu's
    // default item). Runs on the notifier's thread, after the window messages were posted.
    std::function<void()> reveal;
    int menuWaitMilliseconds = 3000; // how long the program gets to open its menu after the right click
};

class StatusNotifier {
public:
    // Null, with *why set, when there is no session bus. Without a watcher on the bus nothing is shown until
    // one appears; when the watcher goes and comes back, the icons are registered again.
    static std::unique_ptr<StatusNotifier> Start(const NotifierOptions& options, std::string* why);
    ~StatusNotifier();
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

    // The icons leave the desktop and the menus go back to the screen they came from.
    void Stop();

    struct Impl;

private:
    explicit StatusNotifier(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// The notifier as the display session starts it (its Setup::notifier), on the session bus of this login:
// nothing when there is none.
std::shared_ptr<void> StartForSession(std::function<void()> reveal);

} // namespace platform::notifier
