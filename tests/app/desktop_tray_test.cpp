// The program on a desktop that has its own notification area: a private session bus with our watcher and
// host. First the main dialog in this process, then the whole program as a person starts it.
#include "tests/app/dialog_run.h"
#include "tests/support/child_program.h"
#include "tests/support/sni_peer.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using namespace test_support;
using test_support::BusDaemon;
using test_support::FindLabel;
using test_support::Host;
using test_support::MenuNode;
using test_support::Watcher;

std::string Only(Watcher& watcher) {
    EXPECT_TRUE(test_support::Eventually([&] { return watcher.Items().size() == 1; }));
    auto items = watcher.Items();
    return items.empty() ? "" : items[0];
}

// The menu as the desktop shows it: the program's tray menu, "&Open" its default item.
void ExpectTrayMenu(Host& host, const std::string& item, MenuNode* root) {
    ASSERT_TRUE(host.GetLayout(item, root));
    ASSERT_EQ(root->children.size(), 4u);
    EXPECT_EQ(root->children[0].properties["label"], "_Open");
    EXPECT_EQ(root->children[0].properties["x-default"], "1");
    EXPECT_EQ(root->children[1].properties["label"], "_Exit");
    EXPECT_EQ(root->children[2].properties["type"], "separator");
    EXPECT_EQ(root->children[3].properties["label"], "_Run Ravelink");
}

// ---- the whole program ----

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every command line on the machine, as any local user can read them.
std::string AllCommandLines() {
    std::string out;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::string line = Read(std::string("/proc/") + e->d_name + "/cmdline");
        for (char& c : line)
            if (c == '\0')
                c = ' ';
        out += line + "\n";
    }
    if (proc)
        closedir(proc);
    return out;
}

// The processes `pid` started that have not yet ended and been reaped.
int Children(pid_t pid) {
    int count = 0;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        std::istringstream children(Read(tasks + "/" + e->d_name + "/children"));
        for (std::string child; children >> child;)
            ++count;
    }
    if (dir)
        closedir(dir);
    return count;
}

class Program {
public:
    // This process's environment with `env` in place, on no Wayland display.
    explicit Program(const std::vector<std::string>& env)
        : child_({RAVELINK_PROGRAM}, Environment(env, {"WAYLAND_DISPLAY"})) {}
    // The first line the program prints: the address.
    std::string FirstLine() { return child_.ReadLine(std::chrono::seconds(20)); }
    pid_t pid() const { return child_.pid(); }
    // The exit status, or -1 when it did not end.
    int Wait() { return child_.Wait(std::chrono::seconds(20)); }

private:
    ChildProgram child_;
};

TEST(DesktopTray, TheProgramOpensItsPageThroughAPrivateFileAndFindsItAgainFromTheDesktopsIcon) {
    BusDaemon bus;
    if (!bus.ok())
        GTEST_SKIP() << "no private bus: " << bus.why();
    TempDataDir data;
    std::string runtime = data.path() + "/runtime", bin = data.path() + "/bin", log = data.path() + "/opened";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    // The desktop's opener, as a browser would see it: what it was given, the file's mode and what it holds.
    {
        std::ofstream opener(bin + "/xdg-open");
        opener << "#!/bin/sh\n"
                  "exec 9>\"$OPENED\"/lock && flock 9\n" // openers at once count one after another
                  "n=$(cat \"$OPENED\"/count 2>/dev/null || echo 0); n=$((n+1))\n"
                  "printf '%s\\n' \"$@\" >\"$OPENED\"/args.$n\n"
                  "stat -c %a \"$1\" >\"$OPENED\"/mode.$n\n"
                  "cat \"$1\" >\"$OPENED\"/page.$n\n"
                  "echo $n >\"$OPENED\"/count\n";
    }
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(log.c_str(), 0700), 0);
    Watcher watcher(bus.address());
    const char* path = std::getenv("PATH");
    Program program({"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "XDG_RUNTIME_DIR=" + runtime, "DISPLAY=:97",
                     "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"),
                     "RAVELINK_DATA_DIR=" + data.path() + "/data", "OPENED=" + log});
    std::string address = program.FirstLine();
    auto at = address.find("token=");
    ASSERT_NE(at, std::string::npos) << address;
    std::string token = address.substr(at + 6);
    ASSERT_EQ(token.size(), 64u);

    // Opened at start, on a file of ours that holds the address; the token is on no command line.
    ASSERT_TRUE(Eventually([&] { return Read(log + "/count") == "1\n"; }));
    std::string file = Read(log + "/args.1");
    file.pop_back();
    EXPECT_EQ(file.rfind(runtime + "/ravelink-patch-open-", 0), 0u) << file;
    EXPECT_EQ(file.find(token), std::string::npos);
    EXPECT_EQ(Read(log + "/mode.1"), "600\n");
    EXPECT_NE(Read(log + "/page.1").find(address), std::string::npos);
    EXPECT_EQ(AllCommandLines().find(token), std::string::npos);

    Host host(bus.address());
    std::string item = Only(watcher);
    EXPECT_EQ(host.ToolTipTitle(item), "Ravelink Acceleration Patch");
    auto pixmaps = host.IconPixmaps(item);
    std::vector<int> sides;
    for (auto& p : pixmaps)
        sides.push_back(p.width);
    EXPECT_EQ(sides, (std::vector<int>{16, 32, 48}));
    MenuNode root;
    ExpectTrayMenu(host, item, &root);

    // No browser looks at the page, but the one opened at start may still be on its way: however often the
    // desktop's icon is activated meanwhile, no second one is started (each activation has been handled when
    // its call returns; once the program has no opener left running, every one it started has counted)...
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(host.Activate(item));
    ASSERT_TRUE(Eventually([&] { return Children(program.pid()) == 0; }));
    EXPECT_EQ(Read(log + "/count"), "1\n");
    // ...until a few seconds have passed: then activating the icon opens the page again.
    EXPECT_TRUE(Eventually([&] {
        host.Activate(item);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Read(log + "/count") == "2\n";
    }));
    EXPECT_EQ(Read(log + "/page.2"), Read(log + "/page.1"));

    ASSERT_TRUE(host.Click(item, FindLabel(root, "_Exit")->id));
    EXPECT_EQ(program.Wait(), 0);
    struct stat st {};
    EXPECT_NE(stat(file.c_str(), &st), 0) << "the launcher file outlived the program";
    EXPECT_TRUE(test_support::Eventually([&] { return watcher.Items().empty(); }));
}

} // namespace
