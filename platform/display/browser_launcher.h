// Opens the page in the person's browser without its address on any command line, where other local users
// could read the token in it: the desktop's opener gets a file that only this user can read and that
// forwards the browser to the address, as notebook servers do.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::display {

class BrowserLauncher {
public:
    // Writes the file (mode 0600) into $XDG_RUNTIME_DIR, or into a folder of our own in the temporary
    // folder when there is none; its name starts with `name`. Null with *error set when it cannot.
    static std::unique_ptr<BrowserLauncher> Create(const std::string& address, const std::string& name,
                                                   std::string* error);
    ~BrowserLauncher(); // the file goes
    BrowserLauncher(const BrowserLauncher&) = delete;
    BrowserLauncher& operator=(const BrowserLauncher&) = delete;

    const std::string& Path() const { return path_; }
    // Starts the desktop's opener (xdg-open) on the file; false when it cannot be started. Any thread.
    bool Open();

    // A browser takes seconds to come up from cold; until then the page has no reader.
    static constexpr std::chrono::milliseconds kReopenAfter{5000};
    // Opens the page for a person who asks for it again (the desktop's icon): nothing while a browser shows
    // it (looking() says whether one does), and no second opener while the last one's browser may still be on
    // its way, however often the person asks meanwhile: only once a browser has looked (seen by a later call)
    // or `reopenAfter` has passed since the last opener started. False when the opener cannot be started.
    // Any thread; calls wait for each other, looking() included.
    bool Reopen(const std::function<bool()>& looking);
    void SetReopenAfter(std::chrono::milliseconds wait); // tests shorten or lengthen it

private:
    using Clock = std::chrono::steady_clock;
    BrowserLauncher() = default;
    bool OpenLocked();

    std::string path_, folder_; // folder_: made by us, removed with the file
    std::mutex lock_;
    std::optional<Clock::time_point> opened_; // the last opener no browser has been seen from yet
    std::chrono::milliseconds reopenAfter_ = kReopenAfter;
};

} // namespace platform::display
