/*
 * Drives the Windows-style registry calls against a store that keeps each root in a text file
 * inside a temporary data directory. Most tests change keys and values through handles, then check
 * the returned codes, the values read back and often the file's own text. ResetForTesting drops
 * what is held in memory, so a read after it has to come from the file. Other tests replace,
 * damage or plant files behind the store's back and expect the next call to cope, with Problems
 * and the captured standard error showing what was reported.
 */
#include "platform/registry/registry.h"

#include "temp_store.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using platform::registry::ResetForTesting;
using platform::registry::TheStore;

namespace {

constexpr const char* kProductKey = "SOFTWARE\\Ravelink Acceleration Patch";
constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// A literal's bytes without the terminator the compiler adds; a value's own zeros are written \0.
template <std::size_t N> std::vector<BYTE> Lit(const char (&s)[N]) {
    return std::vector<BYTE>(s, s + N - 1);
}

class Registry : public TempStore {
protected:
    // The helpers that return a value use EXPECT, because ASSERT needs a function returning void.
    // After a failure the test therefore goes on with whatever handle came back.
    HKEY Create(HKEY root, const char* sub, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
        HKEY k = 0;
        EXPECT_EQ(
            RegCreateKeyExA(root, sub, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &k, disposition),
            ERROR_SUCCESS);
        return k;
    }
    HKEY Open(HKEY root, const char* sub, REGSAM sam) {
        HKEY k = 0;
        EXPECT_EQ(RegOpenKeyExA(root, sub, 0, sam, &k), ERROR_SUCCESS) << sub;
        return k;
    }
    // Hands the code back unchecked, since tests use it for refused writes as well as for
    // successful ones.
    static LONG Set(HKEY k, const char* name, DWORD type, const std::vector<BYTE>& data) {
        return RegSetValueExA(k, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    // Reads a value back through the documented two-call pattern.
    static std::vector<BYTE> Get(HKEY k, const char* name, DWORD* type = nullptr) {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExA(k, name, nullptr, type, nullptr, &size), ERROR_SUCCESS) << name;
        // The first call supplied the exact size. For an empty value data() may be null, which
        // turns the second call into another size query that still succeeds.
        std::vector<BYTE> data(size);
        EXPECT_EQ(RegQueryValueExA(k, name, nullptr, type, data.data(), &size), ERROR_SUCCESS) << name;
        return data;
    }
    std::string Hkcu() const { return dataDir_ + "/HKCU.reg"; }
    std::string Hklm() const { return dataDir_ + "/HKLM.reg"; }
};

} // namespace

// The hive has no file here, so the keys that open come from built-in defaults. The directory must
// still be absent at the end.
TEST_F(Registry, NewHiveHoldsTheKeysEveryMachineHas) {
    HKEY k = 0;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                            KEY_READ, &k),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // The client's own registration is not there until its installer writes it.
    k = 0x1234;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ravelink", 0, KEY_READ,
                            &k),
              ERROR_FILE_NOT_FOUND);
    // A failed open must clear the handle. The odd start value shows that the zero was written by
    // the call.
    EXPECT_EQ(k, 0u);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_QUERY_VALUE, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(dataDir_)) << "reading writes nothing";
}

TEST_F(Registry, QueryFollowsWindowsBufferRules) {
    HKEY w = Create(HKEY_LOCAL_MACHINE, kProductKey);
    ASSERT_EQ(Set(w, "Interval", REG_SZ, Lit("120\0")), ERROR_SUCCESS);
    ASSERT_EQ(Set(w, "Long", REG_SZ, Lit("1000\0")), ERROR_SUCCESS);
    ASSERT_EQ(Set(w, "AutoresumeDnld", REG_DWORD, {7, 0, 0, 0}), ERROR_SUCCESS);
    // A null name stands for the key's default value, which the table below reads back under the
    // empty name.
    ASSERT_EQ(Set(w, nullptr, REG_BINARY, {}), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(w), ERROR_SUCCESS);
    // The key is opened in a different letter case than it was created in.
    HKEY r = Open(HKEY_LOCAL_MACHINE, "software\\RAVELINK acceleration PATCH", KEY_QUERY_VALUE);

    // Each row says which optional pointers are passed and what they must hold after the call.
    // size and type are expected results, while bufSize is the capacity given.
    struct Case {
        const char* what;
        const char* name;
        bool passData, passSize, passType;
        DWORD bufSize;
        LONG result;
        DWORD size, type;
        std::vector<BYTE> data; // what the buffer holds afterwards (0xAA is untouched)
    };
    // The buffer is filled with 0xAA before each call, so a byte written past the value, or by a
    // call that should fail, shows up.
    const std::vector<BYTE> untouched(8, 0xAA);
    // "1000" with its zero needs 5 bytes. With room for 4, the call reports ERROR_MORE_DATA and
    // the size 5 but copies nothing, not even a part. A missing value leaves the passed size at 8.
    std::vector<Case> cases = {
        {"exact fit",
         "Interval",
         true,
         true,
         true,
         4,
         ERROR_SUCCESS,
         4,
         REG_SZ,
         {'1', '2', '0', 0, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"too small", "Long", true, true, true, 4, ERROR_MORE_DATA, 5, REG_SZ, untouched},
        {"size only", "Long", false, true, true, 0, ERROR_SUCCESS, 5, REG_SZ, untouched},
        {"exists only", "Long", false, false, false, 0, ERROR_SUCCESS, 0, 0, untouched},
        {"name case",
         "autoresumednld",
         true,
         true,
         false,
         8,
         ERROR_SUCCESS,
         4,
         0,
         {7, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"missing", "RunOtherApp", true, true, true, 8, ERROR_FILE_NOT_FOUND, 8, 0, untouched},
        {"default value", "", true, true, true, 8, ERROR_SUCCESS, 0, REG_BINARY, untouched},
        {"zero buffer", "Interval", true, true, true, 0, ERROR_MORE_DATA, 4, REG_SZ, untouched},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> buf(8, 0xAA);
        DWORD size = c.bufSize, type = 0;
        LONG rc = RegQueryValueExA(r, c.name, nullptr, c.passType ? &type : nullptr,
                                   c.passData ? buf.data() : nullptr, c.passSize ? &size : nullptr);
        EXPECT_EQ(rc, c.result) << c.what;
        if (c.passSize) {
            EXPECT_EQ(size, c.size) << c.what;
        }
        // type starts at 0 and must stay so when its pointer is not passed or the value is
        // missing.
        EXPECT_EQ(type, c.type) << c.what;
        EXPECT_EQ(buf, c.data) << c.what;
    }
    DWORD size = 4;
    BYTE buf[4];
    // A buffer without a size is refused, as the call could not know how much fits.
    EXPECT_EQ(RegQueryValueExA(r, "Interval", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
    // The third parameter is reserved and must be null, even when everything else is right.
    EXPECT_EQ(RegQueryValueExA(r, "Interval", &size, nullptr, buf, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(r), ERROR_SUCCESS);
}

TEST_F(Registry, AccessRightsAreHonoured) {
    HKEY full = Create(HKEY_LOCAL_MACHINE, kProductKey);
    ASSERT_EQ(Set(full, "RunOtherApp", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    // Made now so that a handle without the right to create subkeys can later open it through the
    // create call.
    HKEY existing = Create(full, "Existing");
    RegCloseKey(existing);

    HKEY read = Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_QUERY_VALUE);
    // Rights belong to the handle, not to the key: the full handle to the same key can still
    // write.
    EXPECT_EQ(Set(read, "RunOtherApp", REG_DWORD, {0, 0, 0, 0}), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(read, "RunOtherApp"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Get(full, "RunOtherApp"), (std::vector<BYTE>{1, 0, 0, 0}))
        << "the denied calls changed nothing";

    HKEY write = Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_SET_VALUE);
    DWORD size = 0;
    // The reverse case: the right to set values does not include reading them, not even asking for
    // a size.
    EXPECT_EQ(RegQueryValueExA(write, "RunOtherApp", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Set(write, "RunOtherApp", REG_DWORD, {0, 0, 0, 0}), ERROR_SUCCESS);

    // Creating a subkey needs KEY_CREATE_SUB_KEY on the parent; opening an existing one does not.
    HKEY sub = 0;
    EXPECT_EQ(RegCreateKeyExA(read, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    DWORD disposition = 0;
    // Another letter case still finds the subkey, so nothing is created and the missing right does
    // not matter.
    EXPECT_EQ(RegCreateKeyExA(read, "existing", 0, nullptr, 0, KEY_READ, nullptr, &sub, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);

    for (HKEY k : {read, write, full})
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // A closed handle is no longer known, so closing it twice or writing through it gives an
    // error.
    EXPECT_EQ(RegCloseKey(read), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Set(read, "x", REG_DWORD, {0, 0, 0, 0}), ERROR_INVALID_HANDLE);
    // The predefined roots are not opened by the caller, and closing one simply reports success.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(Registry, KeyNamesCompareWithoutCaseAndPathsAreChecked) {
    DWORD d = 0;
    HKEY a = Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS, &d);
    EXPECT_EQ(d, REG_CREATED_NEW_KEY);
    // One trailing backslash is accepted. A leading one or an empty part in the middle, tested
    // below, makes the path bad.
    HKEY b = Create(HKEY_LOCAL_MACHINE, "software\\ravelink ACCELERATION patch\\", KEY_ALL_ACCESS, &d);
    EXPECT_EQ(d, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(Set(b, "Interval", REG_SZ, Lit("45\0")), ERROR_SUCCESS);
    // Both handles lead to one key, so what was set through b is seen through a.
    EXPECT_EQ(Get(a, "INTERVAL"), Lit("45\0"));
    // The file keeps the spelling used when the key was created, not that of the later open.
    std::string text = ReadFile(Hklm());
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ravelink Acceleration Patch]\n\"Interval\"=\"45\""),
              std::string::npos)
        << text;

    HKEY k = 0;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE", 0, KEY_READ, &k), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_BAD_PATHNAME);
    // A name may have 255 characters. One more is a bad parameter rather than a bad path.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, std::string(256, 'k').c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExA(0x77777777u, "SOFTWARE", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
    // An empty subkey opens the same key again.
    HKEY again = Open(a, "", KEY_QUERY_VALUE);
    EXPECT_EQ(Get(again, "Interval"), Lit("45\0"));
    for (HKEY h : {a, b, again})
        RegCloseKey(h);
}

TEST_F(Registry, ValuesSurviveTheFileByteForByte) {
    // The command takes 32 bytes and the other 224 stay zero. All 256 must come back, although a C
    // string would end at the first zero.
    std::vector<BYTE> backup(256, 0);
    std::string command = "\"Z:\\opt\\ravelink\\ravelink-patch\"";
    std::copy(command.begin(), command.end(), backup.begin());
    struct Case {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Each row holds something that a line-based text format could damage: quotes, backslashes,
    // line breaks, bytes above 0x7f, inner zeros, or a number with all bits set.
    std::vector<Case> cases = {
        {"RegKeyBackup", REG_SZ, backup},
        {"Quote\"back\\slash", REG_SZ, Lit("a \"b\" \\c\\\0")},
        {"new\nline", REG_SZ, Lit("one\ntwo\r\n\0")},
        {"caf\xe9", REG_SZ, Lit("\xe9t\xe9\xff\0")},
        {"zeros", REG_SZ, Lit("a\0\0b\0")},
        {"binary", REG_BINARY, {0, 0xff, 0x0a, 0x0d}},
        {"dword", REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
    };
    // The key name contains a quote, the closing bracket of a header line and a line break, so the
    // header must be escaped as well.
    HKEY w = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Odd \"key\" ]\xe9\\line\nbreak");
    for (const Case& c : cases)
        ASSERT_EQ(Set(w, c.name.c_str(), c.type, c.data), ERROR_SUCCESS) << c.name;
    RegCloseKey(w);

    ResetForTesting(autostartDir_); // forget everything held in memory: read the file again
    HKEY r = Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Odd \"key\" ]\xe9\\line\nbreak", KEY_QUERY_VALUE);
    for (const Case& c : cases) {
        DWORD type = 0;
        EXPECT_EQ(Get(r, c.name.c_str(), &type), c.data) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    RegCloseKey(r);
    // A quoted string could not show the padding, so the value is written as hex bytes with its
    // type, 1 for REG_SZ.
    EXPECT_NE(ReadFile(Hklm()).find("\"RegKeyBackup\"=hex(1):"), std::string::npos);
    EXPECT_FALSE(fs::exists(Hklm() + ".tmp"));
}

TEST_F(Registry, DeletingValuesAndKeys) {
    // The Run key is among the defaults, so this opens it rather than creating it.
    HKEY k = Create(HKEY_CURRENT_USER, kRunKey);
    EXPECT_EQ(RegDeleteValueA(k, "Ravelink Acceleration Patch"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Set(k, "Ravelink Acceleration Patch", REG_SZ, Lit("x\0")), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(k, "RAVELINK ACCELERATION PATCH"), ERROR_SUCCESS);
    // With no type, buffer or size passed, the call only tells whether the value exists.
    EXPECT_EQ(RegQueryValueExA(k, "Ravelink Acceleration Patch", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(k);

    // Despite its name, the handle is to Child, the last part of the path. It is this key that
    // gets deleted below.
    HKEY parent = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent\\Child");
    // Deleting is not recursive: the child has to go first.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent"), ERROR_ACCESS_DENIED)
        << "it has a subkey";
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent\\Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent\\Child"), ERROR_FILE_NOT_FOUND);
    // A handle to a deleted key stays valid as a handle but its key is gone.
    EXPECT_EQ(Set(parent, "x", REG_DWORD, {0, 0, 0, 0}), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExA(parent, "x", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
}

TEST_F(Registry, EnumeratesValuesInOrderAndSubkeysByName) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, kProductKey);
    // Zeta is set before alpha, so the listing tells insertion order from sorted order.
    ASSERT_EQ(Set(k, "Zeta", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(Set(k, "alpha", REG_SZ, Lit("longer text\0")), ERROR_SUCCESS);
    // The order ignores case: a plain byte comparison would put "C" before "a".
    for (const char* sub : {"b", "C", "a"})
        RegCloseKey(Create(k, sub));

    std::vector<std::string> names;
    char name[64];
    for (DWORD i = 0;; ++i) {
        // cch is the capacity on the way in and the length without the terminator on the way out,
        // so it must be set again for each call.
        DWORD cch = sizeof name;
        LONG rc = RegEnumValueA(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        EXPECT_EQ(cch, std::strlen(name));
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha"}));
    // "alpha" needs 6 characters with its terminator, and its data 12 bytes, 11 letters and a
    // zero. Both buffers are too small, and the size needed is still reported.
    DWORD cch = 5, size = 4, type = 0;
    BYTE data[4];
    EXPECT_EQ(RegEnumValueA(k, 1, name, &cch, nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 12u);

    names.clear();
    for (DWORD i = 0;; ++i) {
        cch = sizeof name;
        LONG rc = RegEnumKeyExA(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "C"}));
    // Room for one character holds just the terminator, so even the name "a" does not fit.
    cch = 1;
    EXPECT_EQ(RegEnumKeyExA(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    RegCloseKey(k);
}

TEST_F(Registry, SeesChangesMadeToTheFileByOthers) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, kProductKey);
    ASSERT_EQ(Set(k, "Interval", REG_SZ, Lit("120\0")), ERROR_SUCCESS);
    EXPECT_EQ(Get(k, "Interval"), Lit("120\0"));

    // Another writer replaces the file with one of the same size, within the same clock tick.
    std::string text = ReadFile(Hklm());
    std::string other = text;
    // The replacement has as many characters as the original, so the file size gives no hint of
    // the change.
    other.replace(other.find("\"120\""), 5, "\"999\"");
    WriteFile(Hklm() + ".new", other);
    // The rename puts a different file under the hive's name, while the edit below keeps the file
    // and rewrites its contents.
    fs::rename(Hklm() + ".new", Hklm());
    EXPECT_EQ(Get(k, "Interval"), Lit("999\0"));

    // A person edits it in place.
    WriteFile(Hklm(), text);
    // The handle was opened before either change and still follows the file.
    EXPECT_EQ(Get(k, "Interval"), Lit("120\0"));
    RegCloseKey(k);
}

// A stamp is trusted only once the clock has left its change time behind by more than the file system's
// step: before that, a change could leave every field as it was.
TEST(FileStamp, IsTrustedOnlyOnceTheClockHasMovedOn) {
    using platform::registry::FileStamp;
    // The rows are measured against this moment, half a second past a full second.
    const timespec now{1700000000, 500000000};
    struct Case {
        const char* what;
        timespec ctime;
        bool settled;
    } cases[] = {
        {"5 ms ago, in nanoseconds", {1700000000, 495000123}, false},
        {"30 ms ago, in nanoseconds", {1700000000, 470000123}, true},
        {"1 s ago, in whole milliseconds", {1699999999, 500000000}, false},
        {"3 s ago, in whole milliseconds", {1699999997, 500000000}, true},
        {"3 s ago, in whole seconds", {1699999997, 0}, true},
        {"in the future (a clock set back)", {1700000060, 123}, false},
    };
    // A change time with digits below the millisecond settles within 30 ms. One in whole
    // milliseconds or seconds may come from a coarser clock: 1 s is too soon, 3 s is enough.
    for (const Case& c : cases) {
        struct stat st {};
        st.st_ino = 7;
        st.st_size = 100;
        st.st_ctim = st.st_mtim = c.ctime;
        EXPECT_EQ(FileStamp::Of(st, now).settled, c.settled) << c.what;
        struct stat other = st;
        // A single nanosecond in the change time, with all else equal, must make two stamps
        // differ.
        other.st_ctim.tv_nsec += 1;
        EXPECT_FALSE(FileStamp::Of(st, now).Same(FileStamp::Of(other, now))) << c.what;
    }
}

// A file read long after its last change is taken as unchanged while its stamp is; a change in place must
// still be seen, even one that keeps the size and puts the modification time back as cp -p would.
TEST_F(Registry, SeesAChangeInPlaceToAFileLongUnchanged) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, kProductKey);
    ASSERT_EQ(Set(k, "Interval", REG_SZ, Lit("120\0")), ERROR_SUCCESS);
    struct stat written {};
    ASSERT_EQ(stat(Hklm().c_str(), &written), 0);
    // Old enough for the store to trust its stamp: file systems that keep whole milliseconds take longest.
    auto age = std::chrono::milliseconds(written.st_ctim.tv_nsec % 1000000 == 0 ? 2100 : 100);
    // The file's change time is converted to the system clock's type so that it can be compared
    // with now().
    auto changed =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(written.st_ctim.tv_sec) +
            std::chrono::nanoseconds(written.st_ctim.tv_nsec)));
    // Waits 100 ms, or 2100 ms if the change time is in whole milliseconds. Without the wait the
    // stamp would not be trusted and the test would miss the case it is for.
    ASSERT_TRUE(test_support::Eventually([&] { return std::chrono::system_clock::now() > changed + age; }));
    // One read each: the first takes the stamp, the second trusts it.
    auto interval = [&] {
        // The size passed is one less than the array, so the last zero remains and the text is
        // terminated.
        char data[8] = {};
        DWORD size = sizeof data - 1;
        EXPECT_EQ(RegQueryValueExA(k, "Interval", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
                  ERROR_SUCCESS);
        return std::string(data);
    };
    EXPECT_EQ(interval(), "120");
    EXPECT_EQ(interval(), "120");

    std::string text = ReadFile(Hklm());
    text.replace(text.find("\"120\""), 5, "\"999\"");
    WriteFile(Hklm(), text);
    // Access and modification times are put back to their old values. The change time cannot be
    // set this way and moves on, which is what gives the edit away.
    const timespec times[2] = {written.st_atim, written.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, Hklm().c_str(), times, 0), 0);
    EXPECT_EQ(interval(), "999");
    RegCloseKey(k);
}

TEST_F(Registry, BrokenHiveIsReportedKeptAsideAndNeverOverwritten) {
    // The C++ escapes leave single backslashes in the file, so its fourth line contains \t, which
    // the hive format does not accept.
    std::string broken = "Windows Registry Editor Version 5.00\n"
                         "\n"
                         "[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n"
                         "\"Other\"=\"C:\\tools\\other.exe\"\n";
    WriteFile(Hkcu(), broken);

    // The hive is loaded by the first call that needs it, so capturing has to start before the
    // open.
    testing::internal::CaptureStderr();
    HKEY k = 0;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &k);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, ERROR_SUCCESS) << "the defaults are used";
    // Nothing from the broken file is used, not even what could have been read.
    EXPECT_EQ(RegQueryValueExA(k, "Other", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(err.find(Hkcu() + ", line 4"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown escape"), std::string::npos) << err;

    auto problems = TheStore().Problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].line, 4);
    EXPECT_NE(problems[0].keptAs.find(Hkcu() + ".broken-"), std::string::npos);
    EXPECT_NE(err.find(problems[0].keptAs), std::string::npos) << "the message says where the file went";
    EXPECT_EQ(ReadFile(problems[0].keptAs), broken);
    // The file was moved, not copied, so the name is free for a new hive.
    EXPECT_FALSE(fs::exists(Hkcu()));

    // The next change writes a fresh hive; the broken one stays where it was put.
    ASSERT_EQ(Set(k, "Ravelink Acceleration Patch", REG_SZ, Lit("p\0")), ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(problems[0].keptAs), broken);
    EXPECT_NE(ReadFile(Hkcu()).find("\"Ravelink Acceleration Patch\"=\"p\""), std::string::npos);
    RegCloseKey(k);

    // A second broken file in the same second gets its own name.
    WriteFile(Hkcu(), broken);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &k), ERROR_SUCCESS);
    testing::internal::GetCapturedStderr();
    RegCloseKey(k);
    // The list grows as files are put aside, so the first entry is still there and the second
    // describes the new file.
    problems = TheStore().Problems();
    ASSERT_EQ(problems.size(), 2u);
    // Equal names would have let the second file replace the first. The text of both is checked as
    // well.
    EXPECT_NE(problems[1].keptAs, problems[0].keptAs);
    EXPECT_EQ(ReadFile(problems[0].keptAs), broken);
    EXPECT_EQ(ReadFile(problems[1].keptAs), broken);
}

TEST_F(Registry, UnsupportedRootsAndOptionsAreRefused) {
    HKEY k = 0;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_INVALID_PARAMETER);
    // This root is not supported and is treated like any unknown handle.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
        ERROR_INVALID_PARAMETER);
    // Null data is refused when the size says there are 4 bytes to read.
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
}

// A change goes through a new file of its own: whatever is planted beside the hive, a link included, is
// never written through, and its target keeps its text and mode.
TEST_F(Registry, PlantedLinksBesideTheHiveAreNeverWrittenThrough) {
    fs::create_directories(dataDir_);
    std::string victim = root_.File("victim");
    WriteFile(victim, "not the registry's");
    // A write or a mode change that followed one of the links would show in the victim's text or
    // in this read-only mode.
    fs::permissions(victim, fs::perms::owner_read);
    fs::create_symlink(victim, Hklm() + ".tmp"); // the name earlier versions wrote
    // These cover a bare prefix, a name template with its X's unfilled and another likely name for
    // a new file.
    for (const char* suffix : {".tmp-", ".tmp-XXXXXX", ".new"})
        fs::create_symlink(victim, Hklm() + suffix);

    HKEY k = Create(HKEY_LOCAL_MACHINE, kProductKey);
    ASSERT_EQ(Set(k, "Interval", REG_SZ, Lit("45\0")), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(ReadFile(victim), "not the registry's");
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read);
    // The hive must be a regular file of its own, readable and writable by its owner alone,
    // whatever lay beside it.
    EXPECT_FALSE(fs::is_symlink(Hklm()));
    EXPECT_EQ(fs::status(Hklm()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(ReadFile(Hklm()).find("\"Interval\"=\"45\""), std::string::npos);
}

// What killed writers left beside the hive goes with the next change, and only that.
TEST_F(Registry, NewFilesOfKilledWritersGoWithTheNextChange) {
    fs::create_directories(dataDir_);
    // Removed are the plain .tmp and .tmp- followed by exactly six letters or digits.
    const std::vector<std::string> left = {".tmp", ".tmp-a1B2c3", ".tmp-zzzzzz"};
    // Each name just misses that pattern: five characters after the dash, no dash, another prefix,
    // or something after the six.
    const std::vector<std::string> kept = {".tmp-short", ".tmpa1B2c3", ".lock-old", ".tmp-a1B2c3.x"};
    for (const auto& s : left)
        WriteFile(Hklm() + s, "half a hive");
    for (const auto& s : kept)
        WriteFile(Hklm() + s, "someone else's");
    HKEY k = Create(HKEY_LOCAL_MACHINE, kProductKey);
    ASSERT_EQ(Set(k, "Interval", REG_SZ, Lit("45\0")), ERROR_SUCCESS);
    RegCloseKey(k);
    for (const auto& s : left)
        EXPECT_FALSE(fs::exists(Hklm() + s)) << s;
    for (const auto& s : kept)
        EXPECT_EQ(ReadFile(Hklm() + s), "someone else's") << s;
}

// A data directory that others may write to is refused, read and write, with one clear message.
TEST_F(Registry, ADataDirectoryOthersMayWriteToIsRefused) {
    struct Case {
        const char* name;
        unsigned mode;
        uid_t owner; // -1: this process's
        gid_t group; // -1: unchanged
        bool refused;
    } cases[] = {
        {"private", 0700, uid_t(-1), gid_t(-1), false},
        {"readable by all", 0755, uid_t(-1), gid_t(-1), false},
        {"writable by all", 0777, uid_t(-1), gid_t(-1), true},
        {"writable by all, sticky", 01777, uid_t(-1), gid_t(-1), true},
        {"writable by others only", 0702, uid_t(-1), gid_t(-1), true},
        {"writable by another group", 0770, uid_t(-1), 4242, true},
        {"another user's", 0700, 4242, gid_t(-1), true},
    };
    // The group or the others being able to write is enough for a refusal, and the sticky bit does
    // not help. A foreign owner is refused even at mode 0700.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.owner != uid_t(-1) || c.group != gid_t(-1)) && geteuid() != 0)
            continue; // only root gives a folder away
        fs::remove_all(dataDir_);
        fs::create_directories(dataDir_);
        // An owner or group of -1 tells chown to leave it as it is, so the ordinary rows pass
        // through here unchanged.
        ASSERT_EQ(chown(dataDir_.c_str(), c.owner, c.group), 0);
        // The mode is set explicitly because the umask limits what create_directories gives.
        ASSERT_EQ(chmod(dataDir_.c_str(), c.mode), 0);
        // Each row needs a fresh store, as the message is given once and would otherwise be
        // missing from later rows.
        ResetForTesting(autostartDir_);

        testing::internal::CaptureStderr();
        HKEY k = 0;
        // A write to one root and a read from the other fall within one capture, so together they
        // must produce a single message.
        LONG created = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                       nullptr, &k, nullptr);
        LONG opened = RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &k);
        std::string err = testing::internal::GetCapturedStderr();
        if (!c.refused) {
            EXPECT_EQ(created, ERROR_SUCCESS);
            EXPECT_EQ(opened, ERROR_SUCCESS);
            EXPECT_EQ(err, "");
            EXPECT_TRUE(fs::exists(Hklm()));
            continue;
        }
        EXPECT_EQ(created, ERROR_ACCESS_DENIED);
        EXPECT_EQ(opened, ERROR_ACCESS_DENIED);
        // A refusal comes before anything is created: neither a hive nor a lock file may appear.
        EXPECT_FALSE(fs::exists(Hklm()));
        EXPECT_FALSE(fs::exists(Hklm() + ".lock"));
        // Said once, naming the folder and what to do.
        auto first = err.find("the data directory " + dataDir_ + " is not used");
        EXPECT_NE(first, std::string::npos) << err;
        // The search goes on just past the first match, so a second message would be found.
        EXPECT_EQ(err.find("the data directory", first + 1), std::string::npos) << err;
        EXPECT_NE(err.find("chmod go-w"), std::string::npos) << err;
        EXPECT_NE(platform::registry::LastChangeFailure().find(dataDir_), std::string::npos);
    }
}

// Names and depth up to Windows' bounds are taken and read back from the file; beyond them each call that
// names the key refuses as Windows does, and nothing is written.
TEST_F(Registry, NamesAndDepthBeyondWindowsBoundsAreRefused) {
    // Each level repeats one letter, starting again after z: path(3, 2) gives "aa\bb\cc".
    auto path = [](int levels, std::size_t length) {
        std::string p;
        for (int i = 0; i < levels; ++i)
            p += (i ? "\\" : "") + std::string(length, static_cast<char>('a' + i % 26));
        return p;
    };
    // This key is 500 levels deep, so a path of 12 below it reaches the limit of 512 and one of 13
    // exceeds it. Depth counts from the root, not from the handle.
    HKEY mid = Create(HKEY_CURRENT_USER, path(500, 1).c_str());
    struct Case {
        const char* what;
        HKEY parent;
        std::string sub;
        LONG result;
    };
    std::vector<Case> cases = {
        {"a name of 255 characters", HKEY_CURRENT_USER, "Long\\" + std::string(255, 'n'), ERROR_SUCCESS},
        {"a name of 256 characters", HKEY_CURRENT_USER, "Long\\" + std::string(256, 'n'),
         ERROR_INVALID_PARAMETER},
        {"512 levels of 255 characters", HKEY_CURRENT_USER, path(512, 255), ERROR_SUCCESS},
        {"513 levels", HKEY_CURRENT_USER, path(513, 1), ERROR_INVALID_PARAMETER},
        {"12 more below a key 500 deep", mid, path(12, 2), ERROR_SUCCESS},
        {"13 more below a key 500 deep", mid, path(13, 2), ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the call so that a refused row can be compared with it.
        std::string before = ReadFile(Hkcu());
        HKEY k = 0;
        EXPECT_EQ(
            RegCreateKeyExA(c.parent, c.sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            c.result);
        RegCloseKey(k);
        EXPECT_EQ(RegOpenKeyExA(c.parent, c.sub.c_str(), 0, KEY_READ, &k), c.result);
        RegCloseKey(k);
        if (c.result != ERROR_SUCCESS) {
            // Deleting refuses with the same code as creating and opening, rather than saying that
            // the key was not found.
            EXPECT_EQ(RegDeleteKeyA(c.parent, c.sub.c_str()), c.result);
            // The text must be identical, so no upper levels of a refused path were created on the
            // way.
            EXPECT_EQ(ReadFile(Hkcu()), before);
        }
    }
    RegCloseKey(mid);
    HKEY v = Create(HKEY_CURRENT_USER, "Values");
    // A value name may be 16383 characters long. The same name with one more is refused.
    const std::string longest(16383, 'v');
    EXPECT_EQ(Set(v, longest.c_str(), REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    EXPECT_EQ(Set(v, (longest + "v").c_str(), REG_DWORD, {2, 0, 0, 0}), ERROR_INVALID_PARAMETER);
    RegCloseKey(v);

    testing::internal::CaptureStderr();
    // From here the keys and the value come from the file, so the parser must accept the same
    // limits as the calls do. A stricter one would put the hive aside and print a message.
    ResetForTesting(autostartDir_);
    RegCloseKey(Open(HKEY_CURRENT_USER, path(512, 255).c_str(), KEY_READ));
    RegCloseKey(Open(HKEY_CURRENT_USER, (path(500, 1) + "\\" + path(12, 2)).c_str(), KEY_READ));
    v = Open(HKEY_CURRENT_USER, "Values", KEY_QUERY_VALUE);
    EXPECT_EQ(Get(v, longest.c_str()), (std::vector<BYTE>{1, 0, 0, 0}));
    RegCloseKey(v);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(TheStore().Problems().empty());
}

// A hive beyond the bounds is a broken hive: kept aside, reported with its file and line, the defaults
// used, and the next change stored.
TEST_F(Registry, HivesBeyondTheBoundsAreKeptAsideAndWritersGoOn) {
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    // One header line with 100 000 levels, which also tests that the parser refuses extreme depth
    // without failing itself.
    std::string deep = header + "[HKEY_CURRENT_USER";
    for (int i = 0; i < 100000; ++i)
        deep += "\\a";
    deep += "]\n";
    struct Case {
        const char* what;
        std::string text;
        int line;
    };
    std::vector<Case> cases = {
        {"a key 100 000 levels deep", deep, 3},
        {"a key name of 256 characters", header + "[HKEY_CURRENT_USER\\" + std::string(256, 'n') + "]\n", 3},
        {"a value name of 16 384 characters",
         header + "[HKEY_CURRENT_USER\\v]\n\"" + std::string(16384, 'v') + "\"=\"x\"\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the list of problems as well, so each row expects exactly one.
        ResetForTesting(autostartDir_);
        WriteFile(Hkcu(), c.text);
        testing::internal::CaptureStderr();
        HKEY k = 0;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
        // The handle opened on the defaults can be written through at once, and this change
        // creates the new hive.
        EXPECT_EQ(Set(k, "Ravelink Acceleration Patch", REG_SZ, Lit("p\0")), ERROR_SUCCESS);
        RegCloseKey(k);
        std::string err = testing::internal::GetCapturedStderr();
        auto problems = TheStore().Problems();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].line, c.line);
        EXPECT_NE(err.find(Hkcu() + ", line " + std::to_string(c.line) + ":"), std::string::npos) << err;
        // The deep key's path alone has 200 000 characters, so the message cannot contain it in
        // full.
        EXPECT_LT(err.size(), 1000u) << "the message shows a shortened name";
        EXPECT_EQ(ReadFile(problems[0].keptAs), c.text);
        EXPECT_NE(ReadFile(Hkcu()).find("\"Ravelink Acceleration Patch\"=\"p\""), std::string::npos);
    }
}

// 50 000 sibling keys written in reverse order: read, enumerated in order, and one more added, with the
// file keeping them all.
TEST_F(Registry, FiftyThousandSiblingsInReverseOrder) {
    std::string text = "Windows Registry Editor Version 5.00\n";
    // Descending order means each key belongs before all those read so far. The five-digit padding
    // makes name order equal to number order.
    for (int i = 49999; i >= 0; --i) {
        char line[64];
        std::snprintf(line, sizeof line, "\n[HKEY_CURRENT_USER\\Big\\Key%05d]\n", i);
        text += line;
    }
    WriteFile(Hkcu(), text);
    // Big has no header of its own in the file and exists because its subkeys name it.
    HKEY big = Open(HKEY_CURRENT_USER, "Big", KEY_ALL_ACCESS);
    char name[256], expected[16];
    DWORD i = 0;
    for (;; ++i) {
        DWORD cch = sizeof name;
        LONG rc = RegEnumKeyExA(big, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        // Any other result also ends the loop, so an error fails the check instead of repeating
        // without end.
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            break;
        }
        std::snprintf(expected, sizeof expected, "Key%05u", i);
        ASSERT_STREQ(name, expected);
    }
    // The index at which the listing stopped is the number of subkeys.
    EXPECT_EQ(i, 50000u);
    DWORD disposition = 0;
    // "Key" is a prefix of all its siblings and sorts before them, so the new key takes index 0
    // and the others move up by one.
    RegCloseKey(Create(big, "Key", KEY_ALL_ACCESS, &disposition));
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(big);

    ResetForTesting(autostartDir_);
    big = Open(HKEY_CURRENT_USER, "Big", KEY_READ);
    DWORD cch = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(big, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Key");
    cch = sizeof name;
    // With 50 001 keys the last index is 50000, and it must hold the key that was last before.
    EXPECT_EQ(RegEnumKeyExA(big, 50000, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Key49999");
    RegCloseKey(big);
    // The large file was read twice without being taken as broken.
    EXPECT_TRUE(TheStore().Problems().empty());
}
