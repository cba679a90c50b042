/*
 * Exercises the platform layer's versions of Windows kernel calls: path mapping, module file
 * names, the module table, threads and MulDiv. The path and module tests work by changing
 * process-wide settings (data directory, installed layout, executable path, registered modules)
 * and then comparing what the calls return. They put those settings back to empty, or unregister
 * the module, at their end, because a later test in the same process would otherwise see them.
 * Failure cases also compare GetLastError, which callers rely on as much as on the return value.
 */
#include "platform/kernel/kernel.h"
#include "platform/kernel/modules.h"
#include "platform/kernel/paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

TEST(Paths, MapsBetweenWindowsAndLinuxForms) {
    // With this data directory drive C: is the folder /var/data/drive_c, while Z: is the root of
    // the file system. A name without a drive only has its separators turned.
    platform::SetDataDirectory("/var/data");
    struct Case {
        const char* windows;
        const char* linux;
    } cases[] = {
        {"Z:\\opt\\x\\prog", "/opt/x/prog"},
        {"z:\\", "/"},
        {"C:\\Windows\\win.ini", "/var/data/drive_c/Windows/win.ini"},
        {"services", "services"},
        {"img\\a.gif", "img/a.gif"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ToLinuxPath(c.windows), c.linux) << c.windows;
    }
    EXPECT_EQ(platform::ToWindowsPath("/opt/x/prog"), "Z:\\opt\\x\\prog");
    EXPECT_EQ(platform::ToWindowsPath("/var/data/drive_c/Windows/win.ini"), "C:\\Windows\\win.ini");
    // The folder drive_cx only begins like drive_c. The prefix has to match whole folder names, so
    // this path goes to Z: and not to C:.
    EXPECT_EQ(platform::ToWindowsPath("/var/data/drive_cx/a"), "Z:\\var\\data\\drive_cx\\a");
    platform::SetDataDirectory("");
}

TEST(Paths, AnInstalledProgramReadsWhatIsBesideItFromItsInstallFolders) {
    platform::SetDataDirectory("/nonexistent/data"); // no store copies
    // The folders are for programs, data and settings, in that order, and the first must match
    // with its trailing slash too. In the cases the .ini file beside the program is read from the
    // settings folder, the others from the data folder.
    platform::SetInstalledLayoutForTesting({"/usr/bin/", "/usr/share/ravelink", "/etc/ravelink"});
    struct Case {
        const char* exe;
        const char* file;
        const char* read;
    } cases[] = {
        {"/usr/bin/ravelink-patch", "/usr/bin/ravelink-patch.ini", "/etc/ravelink/ravelink-patch.ini"},
        {"/usr/bin/ravelink-monitor", "/usr/bin/services", "/usr/share/ravelink/services"},
        {"/usr/bin/ravelink-patch", "/usr/bin/img", "/usr/share/ravelink/img"},
        {"/usr/bin/ravelink-patch", "/usr/bin/./img/a.gif", "/usr/share/ravelink/img/a.gif"},
        // Not beside the program: as it is.
        {"/usr/bin/ravelink-patch", "/usr/bin", "/usr/bin"},
        {"/usr/bin/ravelink-patch", "/usr/bin/../lib/x.ini", "/usr/bin/../lib/x.ini"},
        {"/usr/bin/ravelink-patch", "/tmp/ravelink-patch.ini", "/tmp/ravelink-patch.ini"},
        // A program anywhere else (a build, a home-folder install) is not the installed one.
        {"/home/me/build/bin/ravelink-patch", "/home/me/build/bin/services", "/home/me/build/bin/services"},
        {"/usr/bin/sub/ravelink-patch", "/usr/bin/sub/services", "/usr/bin/sub/services"},
    };
    for (const auto& c : cases) {
        // The answer depends on where the running program lies as well as on the file asked for,
        // so the program is set anew for each case.
        platform::SetExecutablePathForTesting(c.exe);
        EXPECT_EQ(platform::ReadablePathFor(c.file), c.read) << c.exe << " " << c.file;
    }
    // The layout a build names for itself is absolute, or empty when it names none.
    platform::InstalledLayout built = platform::InstalledLayoutOfBuild();
    for (const std::string& folder : {built.programs, built.data, built.settings})
        EXPECT_TRUE(folder.empty() || folder[0] == '/') << folder;
    platform::SetInstalledLayoutForTesting({});
    platform::SetExecutablePathForTesting("");
    platform::SetDataDirectory("");
}

TEST(ModuleFileName, GivesTheWindowsFormAndCutsToTheBuffer) {
    platform::SetExecutablePathForTesting("/opt/ravelink/bin/ravelink-patch");
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "Z:\\opt\\ravelink\\bin\\ravelink-patch");
    EXPECT_EQ(n, std::strlen(buf));

    // Eight bytes hold seven characters and the nul. The call then returns the buffer size, 8, and
    // not the text length, 7, which lets a caller tell a cut name from a whole one.
    char small[8];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(0, small, sizeof small), sizeof small);
    EXPECT_STREQ(small, "Z:\\opt\\"); // cut and terminated
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    platform::SetExecutablePathForTesting("");
}

int Answer() {
    return 42;
}

TEST(Modules, PresentOrMissingAsTheTableSays) {
    // Nothing is registered under this name yet, so the load must fail with a zero handle.
    EXPECT_EQ(LoadLibraryA("rasapi32"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    platform::ModuleExports exports;
    exports.routines["RasAnswer"] = reinterpret_cast<FARPROC>(&Answer);
    platform::RegisterModule("rasapi32", exports);
    // Folder, letter case and the .DLL ending are all ignored when the name is looked up. This
    // load and the next give one handle and a count of 2, so two FreeLibrary calls succeed and the
    // third fails.
    HMODULE m = LoadLibraryA("C:\\Windows\\System32\\RASAPI32.DLL");
    ASSERT_NE(m, 0u);
    EXPECT_EQ(LoadLibraryA("rasapi32"), m);
    EXPECT_EQ(platform::ModuleLoadCount("rasapi32"), 2);
    auto fn = reinterpret_cast<int (*)()>(GetProcAddress(m, "RasAnswer"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(GetProcAddress(m, "RasMissing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_FALSE(FreeLibrary(m));
    EXPECT_EQ(GetProcAddress(m, "RasAnswer"), nullptr); // unloaded
    platform::UnregisterModule("rasapi32");
}

// The argument points at a local variable of the test, so the test must wait for the thread before
// it returns. The 7 comes back as the exit code.
DWORD Worker(LPVOID p) {
    static_cast<std::atomic<int>*>(p)->fetch_add(1);
    return 7;
}

TEST(Threads, RunWaitAndGiveTheirExitCode) {
    std::atomic<int> ran{0};
    DWORD id = 0;
    // Started suspended, so the STILL_ACTIVE check below cannot race with a thread that has
    // already finished.
    HANDLE h = CreateThread(nullptr, 0, &Worker, &ran, CREATE_SUSPENDED, &id);
    ASSERT_NE(h, 0u);
    EXPECT_NE(id, 0u);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // ResumeThread returns the suspend count from before the call: 1 for a thread created
    // suspended.
    EXPECT_EQ(ResumeThread(h), 1u);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
}

TEST(MulDiv, RoundsHalvesAwayFromZero) {
    // 10*3/4 is 7.5 and gives 8, and -7.5 gives -8. A zero divisor gives -1, and so does
    // 0x7FFFFFFF*2, whose result does not fit an int.
    struct Case {
        int a, b, c, expected;
    } cases[] = {{10, 3, 4, 8},  {-10, 3, 4, -8}, {5, 1, 2, 3},
                 {-5, 1, 2, -3}, {1, 1, 0, -1},   {0x7FFFFFFF, 2, 1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

} // namespace
