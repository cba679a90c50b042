/*
 * Checks that the options travel both ways between the registry, the dialog and its page. Values
 * put in the registry before a DialogRun is made are loaded at its start and show in the page and
 * the restart timer; clicks and typed text go back to the registry, where the tests read the raw
 * bytes. The registry is kept as text files in the test's data directory, so a second run in the
 * same test sees what the first one stored. The last test takes away the room to write and checks
 * how that is told.
 */
#include "platform/registry/registry.h"
#include "tests/app/dialog_run.h"
#include "tests/support/small_file_system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace test_support;

constexpr const char* kProduct = "SOFTWARE\\Ravelink Acceleration Patch";
constexpr const char* kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kName = "Ravelink Acceleration Patch";

// `type` and `bytes` mean something only when `status` is ERROR_SUCCESS. The bytes are raw, so a
// string includes its closing NUL.
struct Value {
    LSTATUS status;
    DWORD type;
    std::string bytes;
};

// Asks twice: first without a buffer for the type and size, then for the data, unless the size is
// zero. A missing key and a missing value both come back as a status and do not fail the test by
// themselves.
Value Query(HKEY root, const char* path, const char* name) {
    HKEY key = 0;
    LSTATUS st = RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key);
    if (st != ERROR_SUCCESS)
        return {st, 0, {}};
    DWORD type = 0, size = 0;
    st = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    std::string bytes(size, '\0');
    if (st == ERROR_SUCCESS && size)
        st = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
    RegCloseKey(key);
    return {st, type, bytes};
}

// Creates the key if needed, so a test can store a value before any dialog has run. The size
// counts the closing NUL.
void SetString(HKEY root, const char* path, const char* name, const std::string& text) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

void SetDword(HKEY root, const char* path, const char* name, DWORD v) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
}

DWORD Dword(const Value& v) {
    // A marker that is neither 0 nor 1, so a value that is missing or not four bytes long cannot
    // pass for a flag.
    DWORD d = 0xDEADBEEF;
    if (v.status == ERROR_SUCCESS && v.bytes.size() == 4)
        std::memcpy(&d, v.bytes.data(), 4);
    return d;
}

class Options : public ::testing::Test {
protected:
    TempDataDir data_;
};

TEST_F(Options, StoredIntervalSetsTheTimerAndTooLongTextsFallBackToFive) {
    // Three digits load and four do not: "1000" shows and runs as 5. The limit applies to loading
    // only, since the main dialog's tests type 35791 and get that period.
    struct Case {
        const char* stored;
        const char* shown;
        UINT minutes;
    } cases[] = {{"120", "120", 120}, {"1000", "5", 5}, {"45", "45", 45}, {"", "5", 5}};
    for (const auto& c : cases) {
        // Stored before the dialog is made, as the interval is loaded at its start.
        SetString(HKEY_LOCAL_MACHINE, kProduct, "Interval", c.stored);
        DialogRun run;
        EXPECT_EQ(run.Value(ids::page::kInterval), c.shown) << c.stored;
        EXPECT_EQ(platform::GetTimerPeriod(run.hwnd(), ids::RESTART_TIMER), c.minutes * 60000u) << c.stored;
    }
}

TEST_F(Options, TypedIntervalIsStoredAsTypedAndReArmsTheTimer) {
    DialogRun run;
    ASSERT_TRUE(run.view().Change(ids::page::kInterval, "45"));
    Value v = Query(HKEY_LOCAL_MACHINE, kProduct, "Interval");
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
    // The explicit length keeps the NUL in the expected text; without it the string would stop
    // after two characters.
    EXPECT_EQ(v.bytes, std::string("45\0", 3));
    EXPECT_EQ(platform::GetTimerPeriod(run.hwnd(), ids::RESTART_TIMER), 45u * 60000u);
}

TEST_F(Options, FlagsLoadAsAnyNonzeroAndAreWrittenAsOneOrZero) {
    // Any value but 1 and 0 would do here: it has to load as on and be told apart from the 1
    // written later.
    SetDword(HKEY_LOCAL_MACHINE, kProduct, "AutoresumeDnld", 7);
    SetDword(HKEY_LOCAL_MACHINE, kProduct, "RunOtherApp", 0);
    DialogRun run;
    EXPECT_TRUE(run.Checked(ids::page::kAutoResume));
    EXPECT_FALSE(run.Checked(ids::page::kRunClient));
    ASSERT_TRUE(run.view().Click(ids::page::kAutoResume)); // off
    EXPECT_EQ(Dword(Query(HKEY_LOCAL_MACHINE, kProduct, "AutoresumeDnld")), 0u);
    ASSERT_TRUE(run.view().Click(ids::page::kAutoResume)); // on again: written as 1, not 7
    EXPECT_EQ(Dword(Query(HKEY_LOCAL_MACHINE, kProduct, "AutoresumeDnld")), 1u);
    ASSERT_TRUE(run.view().Click(ids::page::kRunClient));
    EXPECT_EQ(Dword(Query(HKEY_LOCAL_MACHINE, kProduct, "RunOtherApp")), 1u);
}

TEST_F(Options, RunAtLoginBacksUpTheCommandAndPutsItBack) {
    const std::string command = "\"Z:\\opt\\ravelink\\ravelink-patch\"";
    // The presence of this value is what makes the box start out checked.
    SetString(HKEY_CURRENT_USER, kRun, kName, command);
    {
        DialogRun run;
        EXPECT_TRUE(run.Checked(ids::page::kRunAtLogin));
        Value backup = Query(HKEY_LOCAL_MACHINE, kProduct, "RegKeyBackup");
        EXPECT_EQ(backup.type, static_cast<DWORD>(REG_SZ));
        std::string expected = command;
        // The backup holds a fixed 256 bytes. The command has 32 characters, so 224 NULs follow
        // it.
        expected.resize(256, '\0');
        EXPECT_EQ(backup.bytes, expected); // all 256 bytes

        ASSERT_TRUE(run.view().Click(ids::page::kRunAtLogin)); // off: the Run value goes
        EXPECT_EQ(Query(HKEY_CURRENT_USER, kRun, kName).status, ERROR_FILE_NOT_FOUND);
        ASSERT_TRUE(run.view().Click(ids::page::kRunAtLogin)); // on: the same command, its length plus one
        Value again = Query(HKEY_CURRENT_USER, kRun, kName);
        // The padding of the backup must not come back with the command: 32 characters and one NUL
        // make 33 bytes, not 256.
        EXPECT_EQ(again.bytes, command + std::string(1, '\0'));
        ::SendMessageA(run.hwnd(), WM_COMMAND, ids::ID_RUNATLOGIN, 0); // the command form: off again
        EXPECT_EQ(Query(HKEY_CURRENT_USER, kRun, kName).status, ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(run.Checked(ids::page::kRunAtLogin));
    }
    {
        DialogRun run; // a later run without the Run value still restores from the backup
        EXPECT_FALSE(run.Checked(ids::page::kRunAtLogin));
        ASSERT_TRUE(run.view().Click(ids::page::kRunAtLogin));
        EXPECT_EQ(Query(HKEY_CURRENT_USER, kRun, kName).bytes, command + std::string(1, '\0'));
    }
}

TEST_F(Options, RunAtLoginWithNoCommandEverWritesAnEmptyOne) {
    DialogRun run;
    EXPECT_FALSE(run.Checked(ids::page::kRunAtLogin));
    ASSERT_TRUE(run.view().Click(ids::page::kRunAtLogin));
    Value v = Query(HKEY_CURRENT_USER, kRun, kName);
    EXPECT_EQ(v.status, ERROR_SUCCESS);
    // The value does exist, so the option counts as on, but it holds nothing except the closing
    // NUL.
    EXPECT_EQ(v.bytes, std::string(1, '\0'));
    // An empty command starts nothing at login: no autostart entry.
    std::error_code ec;
    // The folder may not exist. With the error code passed in, the iterator is then at its end and
    // the count stays 0, where the other form would throw.
    auto dir = data_.path() + "/autostart";
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir, ec))
        entries += e.path().extension() == ".desktop";
    EXPECT_EQ(entries, 0);
}

TEST_F(Options, TheHiveReadsAsRegText) {
    {
        DialogRun run;
        run.view().Click(ids::page::kAutoResume);
        run.view().Change(ids::page::kInterval, "30");
    }
    // Read only after the block above has ended the run, so the file is in its final state.
    std::ifstream in(data_.path() + "/HKLM.reg");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ravelink Acceleration Patch]"),
              std::string::npos);
    // Numbers are written as eight hexadecimal digits, and strings in quotes without their NUL.
    EXPECT_NE(text.str().find("\"AutoresumeDnld\"=dword:00000001"), std::string::npos);
    EXPECT_NE(text.str().find("\"Interval\"=\"30\""), std::string::npos);
}

// A data directory that cannot take a write: every option still changes as the user asked, in the dialog
// and the page, and the first change that is not stored is told once, with the reason, on standard error
// and in a message box.
TEST_F(Options, ChangesThatCannotBeStoredAreToldOnce) {
    using test_support::SmallFileSystem;
    struct Case {
        const char* name;
        SmallFileSystem kind;
        const char* why;
    } cases[] = {{"full file system", SmallFileSystem::Full, "No space left on device"},
                 {"read-only file system", SmallFileSystem::ReadOnly, "Read-only file system"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case expects a message of its own, so the registry layer is reset before each one.
        platform::registry::ResetForTesting(data_.File("autostart"));
        std::string skipped = test_support::RunOnSmallFileSystem(data_.path(), c.kind, [&] {
            // Capturing starts before the dialog is made and ends after it is gone, so text
            // written during start-up or closing counts towards the single message too.
            testing::internal::CaptureStderr();
            // Lives outside the block because the screen is reached through the run, which has
            // ended by the time the boxes are checked.
            std::vector<platform::MessageBoxRequest> boxes;
            {
                DialogRun run;
                ASSERT_TRUE(run.view().Click(ids::page::kAutoResume));
                EXPECT_TRUE(run.Checked(ids::page::kAutoResume));
                ASSERT_TRUE(run.view().Click(ids::page::kRunClient));
                EXPECT_TRUE(run.Checked(ids::page::kRunClient));
                ASSERT_TRUE(run.view().Click(ids::page::kRunAtLogin));
                EXPECT_TRUE(run.Checked(ids::page::kRunAtLogin));
                ::SendMessageA(run.hwnd(), WM_COMMAND, ids::ID_AUTORESUME, 0);
                EXPECT_FALSE(run.Checked(ids::page::kAutoResume));
                ASSERT_TRUE(run.view().Change(ids::page::kInterval, "45"));
                EXPECT_EQ(run.Value(ids::page::kInterval), "45");
                // The typed text stays in the page, but the timer keeps the default period when
                // the interval could not be stored.
                EXPECT_EQ(platform::GetTimerPeriod(run.hwnd(), ids::RESTART_TIMER), 5u * 60000u);
                boxes = run.screen().MessageBoxes();
            }
            std::string err = testing::internal::GetCapturedStderr();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONWARNING));
            // Searching backwards from position 0 can match only at the very beginning, so this is
            // a test for the prefix.
            EXPECT_EQ(boxes[0].text.rfind("The options cannot be saved:\n", 0), 0u) << boxes[0].text;
            EXPECT_NE(boxes[0].text.find(data_.path() + "/HKLM.reg"), std::string::npos) << boxes[0].text;
            EXPECT_NE(boxes[0].text.find(c.why), std::string::npos) << boxes[0].text;
            auto said = err.find("the options cannot be saved: ");
            EXPECT_NE(said, std::string::npos) << err;
            // A second search, starting just past the first match, proves that five changes led to
            // one line.
            EXPECT_EQ(err.find("the options cannot be saved", said + 1), std::string::npos) << err;
            EXPECT_NE(err.find(c.why), std::string::npos) << err;
            // A failed write must not leave an empty or partial hive file behind.
            EXPECT_FALSE(std::filesystem::exists(data_.File("HKLM.reg")));
            EXPECT_FALSE(std::filesystem::exists(data_.File("HKCU.reg")));
        });
        // A text here gives the reason the small file system could not be used. The skip ends the
        // whole test, so a later kind is not tried.
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
    }
}

} // namespace
