// Starting programs and opening files: what starts, what goes to the default handler, the results.
#include "platform/kernel/paths.h"
#include "platform/shell/shell_execute.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

using platform::ToWindowsPath;
using test_support::ReadFile;
using test_support::WriteFile;

using test_support::Eventually;

// Each test gets its own directory and starts with a default handler path at which nothing is
// created. Opening a document therefore fails with SE_ERR_NOASSOC instead of starting some program
// of the desktop, until a test sets a handler of its own.
class Launching : public ::testing::Test {
protected:
    void SetUp() override { platform::shell::SetDefaultHandlerForTesting(dir_.File("no-such-handler")); }
    void TearDown() override { platform::shell::SetDefaultHandlerForTesting(""); }

    // A script that writes what it was started with, and how, into `marker`.
    std::string Script(const std::string& name, const std::string& marker) {
        std::string path = dir_.File(name);
        // The output goes to a .tmp file that is renamed at the end, so a marker that exists is
        // already complete. The pid line comes first because the detaching test cuts it out by
        // position. For the session id, sed drops everything in the stat line up to the closing
        // parenthesis of the program name, which may itself hold spaces; the fourth field of the
        // rest is the session.
        WriteFile(path, "#!/bin/sh\n"
                        "{ echo \"pid=$$\"; for a in \"$@\"; do echo \"arg=$a\"; done; echo \"cwd=$(pwd)\";\n"
                        "  echo \"sid=$(sed 's/.*) //' /proc/$$/stat | cut -d' ' -f4)\"; echo "
                        "\"stdin=$(readlink /proc/$$/fd/0)\";\n"
                        "  echo \"leaked=$(ls -l /proc/$$/fd | grep -c leak-me)\"; } > '" +
                            marker + ".tmp'\nmv '" + marker + ".tmp' '" + marker + "'\n");
        chmod(path.c_str(), 0755);
        return path;
    }
    // Polls because the script runs on its own after ShellExecuteA returns. The file appears only
    // by the script's final rename, so no half-written text is read.
    std::string WaitFor(const std::string& marker) {
        Eventually([&] { return std::filesystem::exists(marker); });
        return ReadFile(marker);
    }

    test_support::TempDir dir_{"ravelink-shell"};
};

TEST_F(Launching, AnExecutableStartsDetachedWithItsParametersAndLeavesNoZombie) {
    std::string marker = dir_.File("marker");
    // If the path went through a shell, the semicolon would end the command and touch would create
    // "injected" in the working directory, which is dir_ here. The check for that file below
    // relies on both.
    std::string script = Script("client; touch injected", marker);
    // Has to stay open across the launch: a child would inherit it unless the launching code keeps
    // it out. The script counts its open descriptors by this file name, so "leaked=0" shows it did
    // not get through.
    int leak = open(dir_.File("leak-me").c_str(), O_CREAT | O_WRONLY, 0600); // a descriptor without CLOEXEC
    // Without the C++ escapes the parameters are: one "two words" a\"b. They must arrive as three
    // arguments, with the quotes around the second removed and the escaped quote in the third
    // kept.
    HINSTANCE r = ShellExecuteA(0, nullptr, ToWindowsPath(script).c_str(), "one \"two words\" a\\\"b",
                                ToWindowsPath(dir_.path()).c_str(), SW_SHOW);
    // ShellExecuteA reports success as a value above 32; the error codes lie at or below it.
    EXPECT_GT(static_cast<std::int32_t>(r), 32);
    std::string seen = WaitFor(marker);
    EXPECT_NE(seen.find("arg=one\narg=two words\narg=a\"b\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("cwd=" + dir_.path() + "\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("stdin=/dev/null\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("leaked=0\n"), std::string::npos) << seen;
    close(leak);
    // The text starts with "pid=", four characters. For "pid=1234" the newline is at 8, so 8 - 4 =
    // 4 characters are taken from position 4, giving "1234". A zombie would keep its /proc entry,
    // which is why the last check waits for that entry to vanish.
    std::string pid = seen.substr(4, seen.find('\n') - 4);
    EXPECT_NE(seen.find("sid=" + pid + "\n"), std::string::npos) << seen; // a session of its own
    EXPECT_FALSE(std::filesystem::exists(dir_.File("injected")));         // no shell read the name
    // Reaped once it ends: no zombie stays behind.
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists("/proc/" + pid); }));
}

TEST_F(Launching, FailuresGiveTheShellsCodes) {
    WriteFile(dir_.File("notes.txt"), "text");
    // The literal is split because \x7f would otherwise take the E as a further hex digit. With 60
    // zero bytes after the 4 of the magic the file is 64 bytes long, enough to be recognised as a
    // program though it could not run.
    WriteFile(dir_.File("program"), std::string("\x7f"
                                                "ELF",
                                                4) +
                                        std::string(60, '\0'));
    chmod(dir_.File("program").c_str(), 0644); // a program without the right to run it
    // A script that could start, so the cases using it fail for another reason: a stray quote in
    // the name, the verb "print", or a missing working directory.
    Script("runnable", dir_.File("unused"));
    // Windows programs: never handed to a handler, and no kernel here runs them.
    for (const char* name : {"client.exe", "CLIENT.EXE", "setup.com", "run.bat"}) {
        WriteFile(dir_.File(name), "MZ\x90 not for this machine");
        chmod(dir_.File(name).c_str(), 0755);
    }
    // The same content as the programs above but without the execute bit: the missing right is
    // reported ahead of the bad format.
    WriteFile(dir_.File("locked.exe"), "MZ\x90 not for this machine");
    chmod(dir_.File("locked.exe").c_str(), 0644);
    // A missing file in an existing folder gives SE_ERR_FNF. A missing folder, or a plain file
    // where a folder should be as in notes.txt/x.exe, gives SE_ERR_PNF. A null verb acts like
    // "open".
    struct Case {
        const char* verb;
        std::string file;
        HINSTANCE result;
    } cases[] = {
        {nullptr, ToWindowsPath(dir_.File("missing.exe")), SE_ERR_FNF},
        {nullptr, ToWindowsPath(dir_.File("no-folder/missing.exe")), SE_ERR_PNF},
        {nullptr, ToWindowsPath(dir_.File("notes.txt/x.exe")), SE_ERR_PNF},
        {nullptr, "\"" + ToWindowsPath(dir_.File("runnable")), SE_ERR_PNF}, // the quote is part of the name
        {nullptr, ToWindowsPath(dir_.File("program")), SE_ERR_ACCESSDENIED},
        {nullptr, ToWindowsPath(dir_.File("notes.txt")), SE_ERR_NOASSOC}, // no default handler
        {nullptr, ToWindowsPath(dir_.File("client.exe")), SE_ERR_BAD_FORMAT},
        {"open", ToWindowsPath(dir_.File("CLIENT.EXE")), SE_ERR_BAD_FORMAT},
        {nullptr, ToWindowsPath(dir_.File("setup.com")), SE_ERR_BAD_FORMAT},
        {nullptr, ToWindowsPath(dir_.File("run.bat")), SE_ERR_BAD_FORMAT},
        {nullptr, ToWindowsPath(dir_.File("locked.exe")), SE_ERR_ACCESSDENIED},
        {"print", ToWindowsPath(dir_.File("runnable")), SE_ERR_NOASSOC},
        {nullptr, "", SE_ERR_FNF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShellExecuteA(0, c.verb, c.file.c_str(), nullptr, nullptr, SW_SHOW), c.result) << c.file;
    // The file itself is fine here; the working directory is what does not exist, and that too is
    // a path error.
    EXPECT_EQ(ShellExecuteA(0, "open", ToWindowsPath(dir_.File("runnable")).c_str(), nullptr,
                            ToWindowsPath(dir_.File("no-folder")).c_str(), SW_SHOW),
              SE_ERR_PNF);
}

TEST_F(Launching, OtherFilesGoToTheDefaultHandler) {
    std::string marker = dir_.File("handled");
    // Replaces the missing handler from SetUp with a script that records its arguments, so the
    // marker shows what the handler was given.
    platform::shell::SetDefaultHandlerForTesting(Script("handler", marker));
    // The leading dash would make a bare file name look like an option. The handler must receive
    // the whole path, which starts with a slash.
    std::string document = dir_.File("-report.txt");
    WriteFile(document, "text");
    ASSERT_TRUE(std::filesystem::path(document).is_absolute());
    EXPECT_GT(static_cast<std::int32_t>(
                  ShellExecuteA(0, "open", ToWindowsPath(document).c_str(), "ignored", nullptr, SW_SHOW)),
              32);
    EXPECT_NE(WaitFor(marker).find("arg=" + document + "\n"), std::string::npos);

    // A Windows program is not the handler's to open, even when the handler would take it.
    WriteFile(dir_.File("client.exe"), "MZ\x90 not for this machine");
    // With the execute bit set the answer is SE_ERR_BAD_FORMAT; without it, it would be
    // SE_ERR_ACCESSDENIED as for locked.exe above.
    chmod(dir_.File("client.exe").c_str(), 0755);
    EXPECT_EQ(
        ShellExecuteA(0, "open", ToWindowsPath(dir_.File("client.exe")).c_str(), nullptr, nullptr, SW_SHOW),
        SE_ERR_BAD_FORMAT);
}

TEST(SplitCommandLine, FollowsTheWindowsRules) {
    using platform::shell::SplitCommandLine;
    using V = std::vector<std::string>;
    struct Case {
        const char* line;
        V args;
    } cases[] = {
        {"", {}},
        {"  a   b\tc ", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"\"\"", {""}},
        {"a\\b c\\\\", {"a\\b", "c\\\\"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"x;rm -rf $HOME", {"x;rm", "-rf", "$HOME"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

} // namespace
