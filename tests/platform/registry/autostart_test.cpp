/*
 * Checks how commands stored under the registry's Run key become desktop entries that start
 * programs at login. The first tests take the text steps alone: splitting a Windows command line,
 * quoting it for the Exec line, and naming the file. The fixture tests then change values through
 * the registry API and look at the autostart folder straight afterwards, so the folder must be up
 * to date when those calls return. They also pin down which files may be replaced or removed.
 */
#include "platform/registry/autostart.h"
#include "platform/registry/registry.h"

#include "temp_store.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace platform::registry;

namespace {

// The tests open this key but do not create it, in both hives they use, so it has to be in the
// fixture's store from the start.
constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kName = "Ravelink Acceleration Patch";

// Returns what follows "Exec=" up to the end of its line, or nothing without such a line. The
// search includes the line feed before it, so text inside another line cannot match; the 6 skips
// those six characters.
std::string ExecLine(const std::string& entry) {
    std::size_t pos = entry.find("\nExec=");
    if (pos == std::string::npos)
        return {};
    pos += 6;
    return entry.substr(pos, entry.find('\n', pos) - pos);
}

} // namespace

TEST(CommandLine, SplitsAsWindowsStartsPrograms) {
    // In arguments, backslashes count as escapes only in front of a quote. Three and a quote give
    // one backslash and a plain quote; two and a quote give one backslash and end the quoted part.
    // Elsewhere they stay as they are, as in a\\b. A doubled quote inside quotes gives one quote.
    // An empty pair of quotes is an argument, while an empty line has none at all.
    struct Case {
        std::string line;
        std::vector<std::string> args;
    };
    std::vector<Case> cases = {
        {"prog", {"prog"}},
        {"  \"C:\\Program Files\\x\\p.exe\"  -a  b ", {"C:\\Program Files\\x\\p.exe", "-a", "b"}},
        {"C:\\dir\\p.exe \"two words\" plain", {"C:\\dir\\p.exe", "two words", "plain"}},
        // The program name takes backslashes literally; arguments follow the runtime's rules.
        {"\"C:\\dir\\\\\" a\\\\b a\\\\\\\"b \"c\\\\\" \"d\"\"e\"",
         {"C:\\dir\\\\", "a\\\\b", "a\\\"b", "c\\", "d\"e"}},
        {"p \"\" x", {"p", "", "x"}},
        {"p\t\"unterminated arg", {"p", "unterminated arg"}},
        {"\"unterminated program", {"unterminated program"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(AutostartEntryText, ExecQuotesPerDesktopEntryRules) {
    struct Case {
        std::string command;
        std::string exec; // as written in the file
    };
    std::vector<Case> cases = {
        {"\"Z:\\home\\me\\.local\\opt\\ravelink\\ravelink-patch\"",
         "/home/me/.local/opt/ravelink/ravelink-patch"},
        {"\"Z:\\opt\\my dir\\ravelink-patch\" --data-dir \"/tmp/a b\"",
         "\"/opt/my dir/ravelink-patch\" --data-dir \"/tmp/a b\""},
        {"/usr/bin/prog 50% $HOME `id` it's", "/usr/bin/prog 50%% \"\\\\$HOME\" \"\\\\`id\\\\`\" \"it's\""},
        {"/usr/bin/prog a\\\\b \"\"", "/usr/bin/prog \"a\\\\\\\\\\\\\\\\b\" \"\""},
        {"prog \"caf\xc3\xa9\"", "prog caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        std::string why;
        auto entry = AutostartEntry(kName, c.command, &why);
        ASSERT_TRUE(entry) << c.command << ": " << why;
        EXPECT_EQ(ExecLine(*entry), c.exec) << c.command;
    }
    std::string why;
    EXPECT_FALSE(AutostartEntry(kName, "prog \xff\xfe", &why)) << "a desktop entry holds UTF-8 only";
    EXPECT_NE(why.find("UTF-8"), std::string::npos);
    // A blank command and an empty program name leave nothing to start, so there is no entry.
    EXPECT_FALSE(AutostartEntry(kName, "  ", &why));
    EXPECT_FALSE(AutostartEntry(kName, "\"\" arg", &why));
}

TEST(AutostartEntryText, FileNamesAreSafeAndDistinct) {
    std::string a = AutostartFileName("Ravelink Acceleration Patch");
    EXPECT_EQ(a, AutostartFileName("RAVELINK acceleration patch")) << "one value, one file";
    // Blanks and dashes may look alike in the readable part of the name, so the part behind it has
    // to tell the two values apart.
    EXPECT_NE(a, AutostartFileName("Ravelink-Acceleration-Patch"));
    // Searching backwards from position 0 can match only there, which makes it a test of how the
    // name starts.
    EXPECT_EQ(a.rfind("ravelink-run-ravelink-acceleration-patch-", 0), 0u) << a;
    // Value names can hold any bytes, so slashes, dots, an empty name and bytes that are not UTF-8
    // must all give a plain file name inside the folder.
    for (std::string name : {"../../etc/passwd", "a/b", "", "\xff\n"}) {
        std::string f = AutostartFileName(name);
        EXPECT_EQ(f.find('/'), std::string::npos) << f;
        EXPECT_EQ(f.find(".."), std::string::npos) << f;
        EXPECT_EQ(f.substr(f.size() - 8), ".desktop");
    }
}

class Autostart : public TempStore {
protected:
    // The size passed on includes the terminator, as the API expects for strings. The first error
    // is returned, so callers can assert on a single code.
    static LONG SetRun(const char* name, const std::string& command, DWORD type = REG_SZ) {
        HKEY k = 0;
        LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &k);
        if (rc != ERROR_SUCCESS)
            return rc;
        rc = RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(command.c_str()),
                            static_cast<DWORD>(command.size() + 1));
        RegCloseKey(k);
        return rc;
    }
    static LONG DeleteRun(const char* name) {
        HKEY k = 0;
        LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &k);
        if (rc == ERROR_SUCCESS) {
            rc = RegDeleteValueA(k, name);
            RegCloseKey(k);
        }
        return rc;
    }
    std::string EntryPath(const char* name) const { return autostartDir_ + "/" + AutostartFileName(name); }
    // The order of a directory listing is unspecified, so the names are sorted for comparison. A
    // folder that does not exist yet counts as empty.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (fs::exists(autostartDir_))
            for (const auto& e : fs::directory_iterator(autostartDir_))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Autostart, EntryFollowsTheRunValue) {
    const std::string command = "\"Z:\\opt\\ravelink\\ravelink-patch\"";
    ASSERT_EQ(SetRun(kName, command), ERROR_SUCCESS);
    std::string entry = ReadFile(EntryPath(kName));
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Ravelink Acceleration Patch\n"),
              std::string::npos)
        << entry;
    EXPECT_EQ(ExecLine(entry), "/opt/ravelink/ravelink-patch");

    // The same value name gives the same file, so the new command replaces the old entry.
    ASSERT_EQ(SetRun(kName, "/usr/bin/other --flag"), ERROR_SUCCESS);
    EXPECT_EQ(ExecLine(ReadFile(EntryPath(kName))), "/usr/bin/other --flag");

    // An empty command starts nothing, so it has no entry; a new command brings it back.
    ASSERT_EQ(SetRun(kName, ""), ERROR_SUCCESS);
    EXPECT_EQ(Entries(), std::vector<std::string>{});
    ASSERT_EQ(SetRun(kName, command), ERROR_SUCCESS);
    EXPECT_TRUE(fs::exists(EntryPath(kName)));

    // Value names ignore case, so this deletes the value set above, and its entry must go too.
    ASSERT_EQ(DeleteRun("RAVELINK ACCELERATION PATCH"), ERROR_SUCCESS);
    EXPECT_EQ(Entries(), std::vector<std::string>{});
}

TEST_F(Autostart, OnlyTouchesItsOwnEntries) {
    // A file of someone else's, even one under our naming scheme, is never changed or removed.
    WriteFile(autostartDir_ + "/other.desktop", "[Desktop Entry]\nExec=other\n");
    // The file has exactly the name the value would get, but lacks the X-Ravelink-Run-Value line
    // that the stale file has. That line, not the file name, marks an entry as the program's own.
    WriteFile(EntryPath("Squatter"), "[Desktop Entry]\nExec=mine\n");
    WriteFile(autostartDir_ + "/ravelink-run-stale-00000000.desktop",
              "[Desktop Entry]\nExec=gone\nX-Ravelink-Run-Value=stale\n");

    // The registry write succeeds although its entry cannot be made; the problem is reported on
    // standard error only.
    testing::internal::CaptureStderr();
    ASSERT_EQ(SetRun("Squatter", "/usr/bin/squat"), ERROR_SUCCESS);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not made by this program"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(EntryPath("Squatter")), "[Desktop Entry]\nExec=mine\n");
    EXPECT_EQ(ReadFile(autostartDir_ + "/other.desktop"), "[Desktop Entry]\nExec=other\n");
    // Setting another value was enough to remove it, so a change under the key also clears out
    // entries whose value is gone.
    EXPECT_FALSE(fs::exists(autostartDir_ + "/ravelink-run-stale-00000000.desktop")) << "ours, and no value";

    // Values that do not start a program get no entry: numbers, and Run keys of other hives.
    ASSERT_EQ(SetRun("Number", "1234", REG_BINARY), ERROR_SUCCESS);
    HKEY k = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    // The 7 is the six characters of the path and the terminator.
    ASSERT_EQ(RegSetValueExA(k, "Machine", 0, REG_SZ, reinterpret_cast<const BYTE*>("/bin/m"), 7),
              ERROR_SUCCESS);
    RegCloseKey(k);
    // Set last, so that the folder is brought up to date while the number and the machine-wide
    // value are already there.
    ASSERT_EQ(SetRun("Second", "/usr/bin/second"), ERROR_SUCCESS);
    std::vector<std::string> expected = {AutostartFileName("Second"), AutostartFileName("Squatter"),
                                         "other.desktop"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected);
}
