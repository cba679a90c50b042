// What the display session shares between the programs: the display's command-line options, and the page
// opened again from the desktop's icon without a browser for every click.
#include "platform/display/browser_launcher.h"
#include "platform/display/display_session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

using namespace platform::display;
using platform::CommandLine;

namespace {

// Runs args through a fresh command line that holds just the display options. The program name
// goes in front to fill argv[0].
CommandLine::Result Parse(std::vector<std::string> args, SessionOptions* options, std::string* message) {
    CommandLine line("prog", {"[options]"}, "");
    AddDisplayOptions(line, options);
    args.insert(args.begin(), "prog");
    // argv points into the strings of args, so it is filled only after the insert above, which can
    // move them. args is this function's own copy and lives until the return.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // A closing null as in main's argv; the size passed below does not count it.
    argv.push_back(nullptr);
    return line.Parse(static_cast<int>(args.size()), argv.data(), message);
}

TEST(DisplayOptions, TheSharedOptionsAndWhatTheyRefuse) {
    struct Case {
        std::vector<std::string> args;
        std::string error; // empty: accepted
        // These defaults are also what untouched options must hold, so a row names fields only up
        // to the last one its arguments change. The first row, with no arguments, checks all four.
        bool headless = false, openBrowser = true;
        std::string address = "127.0.0.1";
        int port = 0;
    };
    // A repeated option takes its last value, so none followed by browser ends with headless
    // false. The brackets of [::1]:9 are dropped, leaving address ::1 and port 9. 99999 is refused
    // because a port ends at 65535.
    const Case cases[] = {
        {{}, ""},
        {{"--display=none"}, "", true},
        {{"--display", "none"}, "", true},
        {{"--display=none", "--display=browser"}, "", false},
        {{"--no-browser"}, "", false, false},
        {{"--listen", "127.0.0.1:8080"}, "", false, true, "127.0.0.1", 8080},
        {{"--listen=[::1]:9"}, "", false, true, "::1", 9},
        {{"--display=tty"}, "prog: --display takes none or browser"},
        {{"--display"}, "prog: --display takes none or browser"},
        {{"--no-browser=yes"}, "prog: --no-browser takes no value"},
        {{"--listen", "localhost"}, "prog: --listen needs ADDRESS:PORT, e.g. 127.0.0.1:8080"},
        {{"--listen", "127.0.0.1:99999"}, "prog: --listen needs ADDRESS:PORT, e.g. 127.0.0.1:8080"},
        {{"--listen"}, "prog: --listen needs ADDRESS:PORT, e.g. 127.0.0.1:8080"},
    };
    for (const Case& c : cases) {
        // New options for each row, so nothing set by an earlier row can satisfy a later one.
        SessionOptions o;
        std::string message;
        auto result = Parse(c.args, &o, &message);
        if (!c.error.empty()) {
            EXPECT_EQ(result, CommandLine::Result::Error) << testing::PrintToString(c.args);
            EXPECT_EQ(message, c.error);
            continue;
        }
        ASSERT_EQ(result, CommandLine::Result::Run) << message;
        EXPECT_EQ(o.headless, c.headless) << testing::PrintToString(c.args);
        EXPECT_EQ(o.openBrowser, c.openBrowser) << testing::PrintToString(c.args);
        EXPECT_EQ(o.listenAddress, c.address) << testing::PrintToString(c.args);
        EXPECT_EQ(o.listenPort, c.port) << testing::PrintToString(c.args);
    }
}

// The processes this one started that have not yet ended and been reaped.
int Children() {
    // Linux lists children by the thread that created them, so the count adds up the lists of all
    // threads of this process.
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    // If the folder cannot be opened, the loop ends at once and the count is 0.
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        std::istringstream children(
            test_support::ReadFile(std::string("/proc/self/task/") + e->d_name + "/children"));
        // The list is process ids separated by spaces, so "12 15 " counts as 2.
        for (std::string child; children >> child;)
            ++count;
    }
    if (dir)
        closedir(dir);
    return count;
}

// A desktop whose opener only counts the files it is given.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A variable that is not set gets no entry, which tells TearDown to unset it again rather
        // than set it to empty.
        for (const char* name : {"PATH", "XDG_RUNTIME_DIR"})
            if (const char* value = std::getenv(name))
                saved_[name] = value;
        std::string bin = dir_.File("bin");
        // The script appends its first argument as one line, so the number of lines is the number
        // of openers that ran.
        test_support::WriteFile(bin + "/xdg-open",
                                "#!/bin/sh\necho \"$1\" >>\"" + dir_.File("opened") + "\"\n");
        ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir_.File("run").c_str(), 0700), 0);
        const char* path = std::getenv("PATH");
        // The folder goes in front, so that this xdg-open is found before one installed on the
        // machine.
        setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.File("run").c_str(), 1);
        std::string error;
        launcher_ = BrowserLauncher::Create("http://127.0.0.1:1/?token=x", "session-test", &error);
        ASSERT_TRUE(launcher_) << error;
    }
    void TearDown() override {
        // The launcher goes first, while the environment it was created in still stands.
        launcher_.reset();
        for (const char* name : {"PATH", "XDG_RUNTIME_DIR"}) {
            auto it = saved_.find(name);
            if (it == saved_.end())
                unsetenv(name);
            else
                setenv(name, it->second.c_str(), 1);
        }
    }
    // Every opener started so far, once all of them have ended.
    int Opened() {
        // An opener is a process of its own and may write after Open or Reopen has returned, so
        // the file is read only once no child is left.
        EXPECT_TRUE(test_support::Eventually([] { return Children() == 0; }));
        std::string text = test_support::ReadFile(dir_.File("opened"));
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    test_support::TempDir dir_;
    std::unique_ptr<BrowserLauncher> launcher_;
    std::map<std::string, std::string> saved_;
};

TEST_F(LauncherTest, ReopenStartsOneBrowserUntilOneLooksOrTheWaitIsOver) {
    auto nobody = [] { return false; };
    auto someone = [] { return true; };
    // An hour cannot pass during the test, so until the wait is set to zero below, elapsed time is
    // never why a browser opens.
    launcher_->SetReopenAfter(std::chrono::hours(1));
    ASSERT_TRUE(launcher_->Open()); // at start
    // Reopen also returns true when it starts nothing: all 50 asks succeed, yet the count stays 1.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(launcher_->Reopen(nobody));
    EXPECT_EQ(Opened(), 1) << "the browser opened at start is still on its way";

    // A browser looks: nothing to open; when it has gone, the next ask opens one at once, and only one.
    ASSERT_TRUE(launcher_->Reopen(someone));
    EXPECT_EQ(Opened(), 1);
    // The first of these asks opens the second browser; the other 49 find it on its way.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(launcher_->Reopen(nobody));
    EXPECT_EQ(Opened(), 2);

    // No browser ever came: once the wait is over, the next ask opens another.
    launcher_->SetReopenAfter(std::chrono::milliseconds(0));
    // The second browser never looked either, but with a wait of zero it no longer holds back a
    // third.
    ASSERT_TRUE(launcher_->Reopen(nobody));
    EXPECT_EQ(Opened(), 3);
    EXPECT_EQ(test_support::ReadFile(dir_.File("opened")),
              launcher_->Path() + "\n" + launcher_->Path() + "\n" + launcher_->Path() + "\n");
}

TEST_F(LauncherTest, AnOpenerThatCannotStartIsSaid) {
    // Nothing creates this folder, so the search for xdg-open fails. PATH changes after Create,
    // and TearDown puts it back.
    setenv("PATH", dir_.File("empty").c_str(), 1);
    EXPECT_FALSE(launcher_->Open());
    EXPECT_FALSE(launcher_->Reopen([] { return false; })); // a failed start is no opener on its way
}

} // namespace
