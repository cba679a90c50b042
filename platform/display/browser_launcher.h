// Opens the page in the person's browser without its address on any command line, where other local users
// could read the token in it: the desktop's opener gets a file that only this user can read and that
// forwards the browser to the address, as notebook servers do.
#pragma once

#include <memory>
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
    // Starts the desktop's opener (xdg-open) on the file; false when it cannot be started.
    bool Open() const;

private:
    BrowserLauncher() = default;
    std::string path_, folder_; // folder_: made by us, removed with the file
};

} // namespace platform::display
