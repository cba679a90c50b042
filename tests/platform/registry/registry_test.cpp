#include "platform/registry/registry.h"

#include "temp_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
    static LONG Set(HKEY k, const char* name, DWORD type, const std::vector<BYTE>& data) {
        return RegSetValueExA(k, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    // Reads a value back through the documented two-call pattern.
    static std::vector<BYTE> Get(HKEY k, const char* name, DWORD* type = nullptr) {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExA(k, name, nullptr, type, nullptr, &size), ERROR_SUCCESS) << name;
        std::vector<BYTE> data(size);
        EXPECT_EQ(RegQueryValueExA(k, name, nullptr, type, data.data(), &size), ERROR_SUCCESS) << name;
        return data;
    }
    std::string Hkcu() const { return dataDir_ + "/HKCU.reg"; }
    std::string Hklm() const { return dataDir_ + "/HKLM.reg"; }
};

} // namespace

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
    EXPECT_EQ(k, 0u);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_QUERY_VALUE, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(dataDir_)) << "reading writes nothing";
}

TEST_F(Registry, QueryFollowsWindowsBufferRules) {
    HKEY w = Create(HKEY_LOCAL_MACHINE, kProductKey);
    ASSERT_EQ(Set(w, "Interval", REG_SZ, Lit("120\0")), ERROR_SUCCESS);
    ASSERT_EQ(Set(w, "Long", REG_SZ, Lit("1000\0")), ERROR_SUCCESS);
    ASSERT_EQ(Set(w, "AutoresumeDnld", REG_DWORD, {7, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(Set(w, nullptr, REG_BINARY, {}), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(w), ERROR_SUCCESS);
    HKEY r = Open(HKEY_LOCAL_MACHINE, "software\\RAVELINK acceleration PATCH", KEY_QUERY_VALUE);

    struct Case {
        const char* what;
        const char* name;
        bool passData, passSize, passType;
        DWORD bufSize;
        LONG result;
        DWORD size, type;
        std::vector<BYTE> data; // what the buffer holds afterwards (0xAA is untouched)
    };
    const std::vector<BYTE> untouched(8, 0xAA);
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
        EXPECT_EQ(type, c.type) << c.what;
        EXPECT_EQ(buf, c.data) << c.what;
    }
    DWORD size = 4;
    BYTE buf[4];
    EXPECT_EQ(RegQueryValueExA(r, "Interval", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(r, "Interval", &size, nullptr, buf, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(r), ERROR_SUCCESS);
}

TEST_F(Registry, AccessRightsAreHonoured) {
    HKEY full = Create(HKEY_LOCAL_MACHINE, kProductKey);
    ASSERT_EQ(Set(full, "RunOtherApp", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    HKEY existing = Create(full, "Existing");
    RegCloseKey(existing);

    HKEY read = Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_QUERY_VALUE);
    EXPECT_EQ(Set(read, "RunOtherApp", REG_DWORD, {0, 0, 0, 0}), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(read, "RunOtherApp"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Get(full, "RunOtherApp"), (std::vector<BYTE>{1, 0, 0, 0}))
        << "the denied calls changed nothing";

    HKEY write = Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_SET_VALUE);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(write, "RunOtherApp", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Set(write, "RunOtherApp", REG_DWORD, {0, 0, 0, 0}), ERROR_SUCCESS);

    // Creating a subkey needs KEY_CREATE_SUB_KEY on the parent; opening an existing one does not.
    HKEY sub = 0;
    EXPECT_EQ(RegCreateKeyExA(read, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExA(read, "existing", 0, nullptr, 0, KEY_READ, nullptr, &sub, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);

    for (HKEY k : {read, write, full})
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(read), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Set(read, "x", REG_DWORD, {0, 0, 0, 0}), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(Registry, KeyNamesCompareWithoutCaseAndPathsAreChecked) {
    DWORD d = 0;
    HKEY a = Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS, &d);
    EXPECT_EQ(d, REG_CREATED_NEW_KEY);
    HKEY b = Create(HKEY_LOCAL_MACHINE, "software\\ravelink ACCELERATION patch\\", KEY_ALL_ACCESS, &d);
    EXPECT_EQ(d, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(Set(b, "Interval", REG_SZ, Lit("45\0")), ERROR_SUCCESS);
    EXPECT_EQ(Get(a, "INTERVAL"), Lit("45\0"));
    std::string text = ReadFile(Hklm());
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ravelink Acceleration Patch]\n\"Interval\"=\"45\""),
              std::string::npos)
        << text;

    HKEY k = 0;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE", 0, KEY_READ, &k), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_BAD_PATHNAME);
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
    std::vector<BYTE> backup(256, 0);
    std::string command = "\"Z:\\opt\\ravelink\\ravelink-patch\"";
    std::copy(command.begin(), command.end(), backup.begin());
    struct Case {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::vector<Case> cases = {
        {"RegKeyBackup", REG_SZ, backup},
        {"Quote\"back\\slash", REG_SZ, Lit("a \"b\" \\c\\\0")},
        {"new\nline", REG_SZ, Lit("one\ntwo\r\n\0")},
        {"caf\xe9", REG_SZ, Lit("\xe9t\xe9\xff\0")},
        {"zeros", REG_SZ, Lit("a\0\0b\0")},
        {"binary", REG_BINARY, {0, 0xff, 0x0a, 0x0d}},
        {"dword", REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
    };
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
    EXPECT_NE(ReadFile(Hklm()).find("\"RegKeyBackup\"=hex(1):"), std::string::npos);
    EXPECT_FALSE(fs::exists(Hklm() + ".tmp"));
}

TEST_F(Registry, DeletingValuesAndKeys) {
    HKEY k = Create(HKEY_CURRENT_USER, kRunKey);
    EXPECT_EQ(RegDeleteValueA(k, "Ravelink Acceleration Patch"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Set(k, "Ravelink Acceleration Patch", REG_SZ, Lit("x\0")), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(k, "RAVELINK ACCELERATION PATCH"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(k, "Ravelink Acceleration Patch", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(k);

    HKEY parent = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent\\Child");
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
    ASSERT_EQ(Set(k, "Zeta", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(Set(k, "alpha", REG_SZ, Lit("longer text\0")), ERROR_SUCCESS);
    for (const char* sub : {"b", "C", "a"})
        RegCloseKey(Create(k, sub));

    std::vector<std::string> names;
    char name[64];
    for (DWORD i = 0;; ++i) {
        DWORD cch = sizeof name;
        LONG rc = RegEnumValueA(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        EXPECT_EQ(cch, std::strlen(name));
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha"}));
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
    other.replace(other.find("\"120\""), 5, "\"999\"");
    WriteFile(Hklm() + ".new", other);
    fs::rename(Hklm() + ".new", Hklm());
    EXPECT_EQ(Get(k, "Interval"), Lit("999\0"));

    // A person edits it in place.
    WriteFile(Hklm(), text);
    EXPECT_EQ(Get(k, "Interval"), Lit("120\0"));
    RegCloseKey(k);
}

TEST_F(Registry, BrokenHiveIsReportedKeptAsideAndNeverOverwritten) {
    std::string broken = "Windows Registry Editor Version 5.00\n"
                         "\n"
                         "[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n"
                         "\"Other\"=\"C:\\tools\\other.exe\"\n";
    WriteFile(Hkcu(), broken);

    testing::internal::CaptureStderr();
    HKEY k = 0;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &k);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, ERROR_SUCCESS) << "the defaults are used";
    EXPECT_EQ(RegQueryValueExA(k, "Other", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(err.find(Hkcu() + ", line 4"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown escape"), std::string::npos) << err;

    auto problems = TheStore().Problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].line, 4);
    EXPECT_NE(problems[0].keptAs.find(Hkcu() + ".broken-"), std::string::npos);
    EXPECT_NE(err.find(problems[0].keptAs), std::string::npos) << "the message says where the file went";
    EXPECT_EQ(ReadFile(problems[0].keptAs), broken);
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
    problems = TheStore().Problems();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[1].keptAs, problems[0].keptAs);
    EXPECT_EQ(ReadFile(problems[0].keptAs), broken);
    EXPECT_EQ(ReadFile(problems[1].keptAs), broken);
}

TEST_F(Registry, UnsupportedRootsAndOptionsAreRefused) {
    HKEY k = 0;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
        ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
}

// A change goes through a new file of its own: whatever is planted beside the hive, a link included, is
// never written through, and its target keeps its text and mode.
TEST_F(Registry, PlantedLinksBesideTheHiveAreNeverWrittenThrough) {
    fs::create_directories(dataDir_);
    std::string victim = root_.File("victim");
    WriteFile(victim, "not the registry's");
    fs::permissions(victim, fs::perms::owner_read);
    fs::create_symlink(victim, Hklm() + ".tmp"); // the name earlier versions wrote
    for (const char* suffix : {".tmp-", ".tmp-XXXXXX", ".new"})
        fs::create_symlink(victim, Hklm() + suffix);

    HKEY k = Create(HKEY_LOCAL_MACHINE, kProductKey);
    ASSERT_EQ(Set(k, "Interval", REG_SZ, Lit("45\0")), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(ReadFile(victim), "not the registry's");
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read);
    EXPECT_FALSE(fs::is_symlink(Hklm()));
    EXPECT_EQ(fs::status(Hklm()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(ReadFile(Hklm()).find("\"Interval\"=\"45\""), std::string::npos);
}

// What killed writers left beside the hive goes with the next change, and only that.
TEST_F(Registry, NewFilesOfKilledWritersGoWithTheNextChange) {
    fs::create_directories(dataDir_);
    const std::vector<std::string> left = {".tmp", ".tmp-a1B2c3", ".tmp-zzzzzz"};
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.owner != uid_t(-1) || c.group != gid_t(-1)) && geteuid() != 0)
            continue; // only root gives a folder away
        fs::remove_all(dataDir_);
        fs::create_directories(dataDir_);
        ASSERT_EQ(chown(dataDir_.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(dataDir_.c_str(), c.mode), 0);
        ResetForTesting(autostartDir_);

        testing::internal::CaptureStderr();
        HKEY k = 0;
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
        EXPECT_FALSE(fs::exists(Hklm()));
        EXPECT_FALSE(fs::exists(Hklm() + ".lock"));
        // Said once, naming the folder and what to do.
        auto first = err.find("the data directory " + dataDir_ + " is not used");
        EXPECT_NE(first, std::string::npos) << err;
        EXPECT_EQ(err.find("the data directory", first + 1), std::string::npos) << err;
        EXPECT_NE(err.find("chmod go-w"), std::string::npos) << err;
        EXPECT_NE(platform::registry::LastChangeFailure().find(dataDir_), std::string::npos);
    }
}
