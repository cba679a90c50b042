// Start, "&Run Ravelink" and the run-client option: the client found through its uninstall registration,
// or the message that says why not. Stop: the hang-up of the first dial-up connection.
#include "platform/kernel/paths.h"
#include "platform/net/ras.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_execute.h"
#include "tests/app/dialog_run.h"
#include "tests/platform/net/fake_links.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

namespace {

using namespace test_support;
using platform::ToWindowsPath;

// The last part of this path and of the product key below must match the names that the case loop
// deletes, or one case's registration leaks into the next.
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ravelink";
constexpr const char* kProductKey = "SOFTWARE\\Ravelink Acceleration Patch";
constexpr const char* kNotInstalled = "Ravelink is not installed on your PC!\nPlease visit "
                                      "http://www.ravelink.example/ to download and install "
                                      "it.";

// The path goes between the brackets exactly as the launcher built it, so a stray leading quote
// shows up in the expected text too.
std::string NotStartedMessage(const std::string& path,
                              const std::string& address = "http://www.ravelink.example/") {
    return "THERE IS NO Ravelink installed IN\n[" + path + "].\nPlease visit " + address +
           " to download and install it.";
}

// A null `name` creates the key and writes no value, which is how a registration without its
// uninstall text is made. The stored size is one more than the text, for the closing NUL. A failed
// ASSERT here leaves only this helper, not the test that called it.
void SetString(const char* keyName, const char* name, const std::string& value) {
    HKEY key = 0;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    if (name)
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

void SetDword(const char* keyName, const char* name, DWORD value) {
    HKEY key = 0;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// The default handler is global to the process, so SetUp points it at a file the fixture does not
// create, and TearDown takes that path away again before `data_` is destroyed.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override { platform::shell::SetDefaultHandlerForTesting(data_.File("no-default-handler")); }
    void TearDown() override { platform::shell::SetDefaultHandlerForTesting(""); }

    // A client of the user's own: a program that leaves a marker file when it runs.
    void InstallClient(const std::string& folder) {
        std::filesystem::create_directories(folder);
        test_support::WriteFile(folder + "/Ravelink.exe", "#!/bin/sh\necho started > '" + Marker() + "'\n");
        // The script needs the execute bit to count as a program; without it this would be the
        // same situation as the case of a program without the right to run.
        chmod((folder + "/Ravelink.exe").c_str(), 0755);
    }
    void WindowsProgram(const std::string& path) {
        // The space after \x90 matters: it ends the hex escape, which would otherwise take in any
        // hex digits that follow.
        test_support::WriteFile(path, "MZ\x90 not for this machine");
        chmod(path.c_str(), 0755);
    }
    // A default handler that notes each file it is given, then ends with `exit`.
    void Handler(const std::string& exit) {
        std::string path = data_.File("handler");
        // The file is appended to, so a use of the handler in any case leaves a trace that is
        // still there when the loop has ended.
        test_support::WriteFile(path, "#!/bin/sh\necho \"$1\" >> '" + Handled() + "'\n" + exit + "\n");
        chmod(path.c_str(), 0755);
        platform::shell::SetDefaultHandlerForTesting(path);
    }
    std::string Handled() const { return data_.File("handled"); }
    std::string Marker() const { return data_.File("client-ran"); }
    // The client is a separate process and may write its marker after the click has returned, so
    // this waits for the file. It does not remove the marker; a test that starts the client again
    // has to do that first.
    bool ClientRan() {
        return Eventually([&] { return std::filesystem::exists(Marker()); });
    }
    // Returns the texts of all boxes since the run began, not just the new ones, and fails the
    // test for any box whose type is not exactly the error icon.
    std::vector<std::string> Messages(DialogRun& run) {
        std::vector<std::string> texts;
        for (const auto& box : run.screen().MessageBoxes()) {
            EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONERROR));
            texts.push_back(box.text);
        }
        return texts;
    }

    TempDataDir data_;
};

TEST_F(Launcher, StartFindsTheClientThroughItsUninstallRegistration) {
    const std::string base = ToWindowsPath(data_.path());
    // A folder name that makes the client's Windows path exactly `length` characters long.
    auto folderFor = [&](std::size_t length) {
        // The 13 is the length of "\Ravelink.exe" and the 1 is the backslash after `base`. With a
        // base of 20 characters and a length of 259, there are 225 f's: the folder has 246
        // characters and the client path 259. The base must be shorter than length - 13, or the
        // unsigned subtraction wraps round.
        return base + "\\" + std::string(length - 13 - base.size() - 1, 'f');
    };
    // `setUp` runs after the loop has cleared the registry keys, and `messages` holds only the
    // boxes that this one case adds.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::vector<std::string> messages;
        bool runs;
    } cases[] = {
        {"plain path",
         [&] {
             InstallClient(data_.File("Apps/Ravelink"));
             // No uninst.exe is ever created: only the folder in the text matters, because the
             // client's name replaces everything after the last backslash.
             SetString(kUninstallKey, "UninstallString", base + "\\Apps\\Ravelink\\uninst.exe");
         },
         {},
         true},
        {"quoted path",
         [&] {
             InstallClient(data_.File("Apps/Ravelink"));
             // Cutting at the last backslash drops the closing quote but keeps the opening one, so
             // the resulting path names no file even though the client is there.
             SetString(kUninstallKey, "UninstallString", "\"" + base + "\\Apps\\Ravelink\\uninst.exe\"");
         },
         {NotStartedMessage("\"" + base + "\\Apps\\Ravelink\\Ravelink.exe")},
         false},
        {"no key", [] {}, {kNotInstalled}, false},
        {"key without its value", [&] { SetString(kUninstallKey, nullptr, ""); }, {}, false},
        {"no backslash",
         [&] { SetString(kUninstallKey, "UninstallString", "uninst.exe"); },
         {NotStartedMessage("uninst.exe")},
         false},
        {"path of 259 characters",
         [&] {
             // The longest path that still starts: 259 characters and the closing NUL fill exactly
             // the 260 of MAX_PATH.
             InstallClient(platform::ToLinuxPath(folderFor(259)));
             SetString(kUninstallKey, "UninstallString", folderFor(259) + "\\u.exe"); // 252 characters
         },
         {},
         true},
        {"path of 260 characters, named whole and not cut short",
         [&] {
             InstallClient(platform::ToLinuxPath(folderFor(260)));
             // The uninstall text itself is only 253 characters long here, so it is the client
             // path built from it that goes over the limit, not the text that is read.
             SetString(kUninstallKey, "UninstallString", folderFor(260) + "\\u.exe");
         },
         {NotStartedMessage(folderFor(260) + "\\Ravelink.exe")},
         false},
        {"uninstall text of 255 characters and more",
         [&] {
             // The text has 3 + 400 + 11 = 414 characters. Unlike a missing key, it leads to
             // neither a message nor a start.
             SetString(kUninstallKey, "UninstallString", "C:\\" + std::string(400, 'x') + "\\uninst.exe");
         },
         {},
         false},
        // A Windows program with the right to run it: the file itself is what cannot start, whatever the
        // desktop's handler would do with it.
        {"not a program, with a handler that would open it",
         [&] {
             WindowsProgram(data_.File("Apps/Ravelink.exe"));
             Handler("exit 0");
             SetString(kUninstallKey, "UninstallString", base + "\\Apps\\uninst.exe");
         },
         {NotStartedMessage(base + "\\Apps\\Ravelink.exe")},
         false},
        {"not a program, with a handler that exists and fails",
         [&] {
             WindowsProgram(data_.File("Apps/Ravelink.exe"));
             // The expected message is the same as with the handler that succeeds, so the
             // handler's result cannot be what decides.
             Handler("exit 4");
             SetString(kUninstallKey, "UninstallString", base + "\\Apps\\uninst.exe");
         },
         {NotStartedMessage(base + "\\Apps\\Ravelink.exe")},
         false},
        {"a program without the right to run",
         [&] {
             test_support::WriteFile(data_.File("Apps/Ravelink.exe"),
                                     "#!/bin/sh\ntouch '" + Marker() + "'\n");
             // The cases before made this same path executable, so the mode is set outright. The
             // script itself would run; the missing execute bit is the only obstacle, and the
             // marker would give away a start.
             chmod(data_.File("Apps/Ravelink.exe").c_str(), 0644);
             SetString(kUninstallKey, "UninstallString", base + "\\Apps\\uninst.exe");
         },
         {NotStartedMessage(base + "\\Apps\\Ravelink.exe")},
         false},
        {"the web address is a setting",
         [&] { SetString(kProductKey, "ClientWebAddress", "https://example.org/rl"); },
         {"Ravelink is not installed on your PC!\nPlease visit https://example.org/rl to download and "
          "install it."},
         false},
    };
    // One dialog serves all the cases, so the registration and the web address have to be read at
    // each click and not once at start-up.
    DialogRun run;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HKEY root = 0;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &root);
        // The whole key goes, so that a web address set by one case cannot reach another. The
        // results of the deletions are not checked, since a key may not exist yet.
        RegDeleteKeyA(root, "Ravelink Acceleration Patch");
        RegCloseKey(root);
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                      KEY_ALL_ACCESS, &root);
        RegDeleteKeyA(root, "Ravelink");
        RegCloseKey(root);
        std::filesystem::remove(Marker());
        // Puts the handler back to the missing file, as an earlier case may have installed one
        // that works.
        platform::shell::SetDefaultHandlerForTesting(data_.File("no-default-handler"));
        // The screen keeps its boxes across cases. After the quoted path has added the first one,
        // the next case starts with `before` at 1 and compares only what comes after it.
        std::size_t before = run.screen().MessageBoxes().size();
        c.setUp();
        ASSERT_TRUE(run.view().Click(ids::page::kStartApp));
        auto messages = Messages(run);
        EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<long>(before), messages.end()),
                  c.messages);
        if (c.runs)
            EXPECT_TRUE(ClientRan());
        else
            EXPECT_FALSE(std::filesystem::exists(Marker())); // the page event returns after the start
    }
    // The file is not removed between cases, so this one check covers them all.
    EXPECT_FALSE(std::filesystem::exists(Handled())); // no start was handed to the handler
}

TEST_F(Launcher, TheTrayCommandStartsTheClientToo) {
    InstallClient(data_.File("Ravelink"));
    SetString(kUninstallKey, "UninstallString", ToWindowsPath(data_.File("Ravelink/uninst.exe")));
    DialogRun run;
    ::SendMessageA(run.hwnd(), WM_COMMAND, ids::ID_RUN_RAVELINK, 0);
    EXPECT_TRUE(ClientRan());
    EXPECT_TRUE(run.screen().MessageBoxes().empty());
}

// Sees whether the dialog was on screen when each message box was asked.
class VisibilityScreen : public platform::HeadlessScreen {
public:
    void AskMessageBox(const platform::MessageBoxRequest& request, std::function<void(int)> answer) override {
        // The box may be asked while the DialogRun constructor is still at work, when no test has
        // a window handle yet, so the dialog is looked up by the standard dialog class and its
        // caption.
        HWND dialog = ::FindWindowA("#32770", ids::kMainCaption);
        dialogVisible.push_back(dialog && ::IsWindowVisible(dialog));
        // The request must still reach the base class: Messages() reads the boxes recorded there,
        // and start-up goes on only after the answer.
        HeadlessScreen::AskMessageBox(request, std::move(answer));
    }
    std::vector<bool> dialogVisible; // written on the dialog's thread before DialogRun returns
};

TEST_F(Launcher, TheRunClientOptionStartsItBeforeTheDialogAppears) {
    // Written before the dialog is made, because the option is acted on during start-up.
    SetDword(kProductKey, "RunOtherApp", 1);
    auto screen = std::make_shared<VisibilityScreen>();
    {
        DialogRun run(screen);
        EXPECT_EQ(Messages(run), std::vector<std::string>{kNotInstalled});
        // One entry, false: a single box was asked, and the dialog was not visible at that moment.
        EXPECT_EQ(screen->dialogVisible, std::vector<bool>{false});
        EXPECT_TRUE(::IsWindowVisible(run.hwnd())); // the start-up went on once it was answered
        EXPECT_TRUE(run.Checked(ids::page::kRunClient));
    }
    // The option is still set in the registry, so the second run starts the client without a
    // click.
    InstallClient(data_.File("Ravelink"));
    SetString(kUninstallKey, "UninstallString", ToWindowsPath(data_.File("Ravelink/uninst.exe")));
    DialogRun run;
    EXPECT_TRUE(ClientRan());
    EXPECT_TRUE(run.screen().MessageBoxes().empty());
}

// Stop hangs up the first dial-up connection, if there is exactly one, and clears the run flag.
TEST_F(Launcher, StopHangsUpTheOnlyConnection) {
    FakeLinkRoot links;
    struct Case {
        int links;
        bool hungUp;
    } cases[] = {{0, false}, {1, true}, {2, false}};
    DialogRun run;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.links);
        std::vector<std::unique_ptr<StandInPppd>> pppds;
        for (int i = 0; i < c.links; ++i) {
            std::string name = "ppp" + std::to_string(i);
            pppds.push_back(std::make_unique<StandInPppd>(links.dir().path(), 38400));
            links.AddLink(name, 4 + static_cast<std::uint32_t>(i), kUp | kPointToPoint, kTypePpp);
            links.WriteRunFile(name + ".pid", std::to_string(pppds.back()->pid()) + "\n");
        }
        // Set again for each case, so the 0 after the click shows that Stop clears the flag even
        // when nothing is hung up.
        AccelerationRunFlag() = 1;
        ASSERT_TRUE(run.view().Click(ids::page::kStopTransfer));
        EXPECT_EQ(AccelerationRunFlag().load(), 0);
        if (c.hungUp) {
            EXPECT_EQ(pppds[0]->WaitForSignal(), SIGTERM);
        }
        for (std::size_t i = c.hungUp ? 1 : 0; i < pppds.size(); ++i)
            EXPECT_EQ(kill(pppds[i]->pid(), 0), 0) << i;
        // A link left behind would be counted in the next case and change the outcome.
        for (int i = 0; i < c.links; ++i)
            links.RemoveLink("ppp" + std::to_string(i));
    }
    EXPECT_TRUE(run.screen().MessageBoxes().empty());
}

} // namespace
