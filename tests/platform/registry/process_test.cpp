// Several processes on one data directory: killed writers, and writers racing each other.
#include "platform/registry/hive.h"
#include "platform/registry/registry.h"

#include "temp_store.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

// POSIX leaves declaring this to the program. Spawn passes it on, so a writer runs with this
// process's environment.
extern char** environ;
namespace fs = std::filesystem;
using namespace platform::registry;

namespace {

// Starts the writer with its standard output on a pipe; returns the pid and the pipe's read end.
pid_t Spawn(const std::vector<std::string>& args, int* out) {
    // On failure Spawn returns -1, which the callers catch by asserting that the pid is above 0.
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they are added, before the writer starts, so
    // descriptor 1 is already the pipe when its code begins.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    std::string exe = REGISTRY_TEST_WRITER;
    argv.push_back(exe.data());
    // argv needs writable char pointers, so the strings are copied. exe and copy own the bytes
    // argv points at and must stay alive and unchanged until posix_spawn returns.
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end still open, a read from a child that died early would block
    // forever instead of returning 0.
    close(fds[1]);
    // A caller that passes out owns the read end and must close it.
    if (out)
        *out = fds[0];
    else
        close(fds[0]);
    return pid;
}

class Processes : public TempStore {};

} // namespace

TEST_F(Processes, KilledWriterLeavesTheOldOrTheNewValue) {
    // The fixed seed repeats the same delays in each run. Where a kill lands still depends on
    // scheduling.
    std::mt19937 rng(2024);
    DWORD lastCounter = 0;
    for (int round = 0; round < 30; ++round) {
        int out = -1;
        pid_t pid = Spawn({dataDir_, "crash"}, &out);
        ASSERT_GT(pid, 0);
        char ready = 0;
        ASSERT_EQ(read(out, &ready, 1), 1) << "the writer stored its first change";
        close(out);
        // Between 0 and 7999 microseconds, so the signal arrives at different stages of the
        // writer's work.
        usleep(rng() % 8000);
        int sig = round % 2 ? SIGTERM : SIGKILL;
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The writer must die from this very signal. One that exited by itself or handled SIGTERM
        // would fail the round.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "round " << round;

        // The file is parsed directly, not through the registry calls, which would move a damaged
        // hive aside and carry on with defaults.
        Hive hive;
        std::string text = ReadFile(dataDir_ + "/HKCU.reg");
        auto err = ParseHive(text, "HKEY_CURRENT_USER", hive);
        ASSERT_FALSE(err) << "round " << round << ", line " << err->line << ": " << err->message;
        const Key* k = hive.Find({"SOFTWARE", "Crash"});
        ASSERT_NE(k, nullptr);
        const Value* counter = k->FindValue("Counter");
        const Value* blob = k->FindValue("Blob");
        ASSERT_TRUE(counter && blob);
        DWORD c = 0;
        std::memcpy(&c, counter->data.data(), 4);
        // The directory is kept between rounds, so the counter may stand still or grow, but a
        // smaller one means an older hive came back.
        EXPECT_GE(c, lastCounter) << "a stored change was lost";
        lastCounter = c;
        ASSERT_EQ(blob->data.size(), 64u * 1024);
        BYTE b = blob->data[0];
        // The blob may be one step ahead of the counter. The casts handle the wrap: with c at 255,
        // both 255 and 0 are accepted.
        EXPECT_TRUE(b == static_cast<BYTE>(c) || b == static_cast<BYTE>(c + 1)) << int(b) << " vs " << c;
        EXPECT_EQ(std::count(blob->data.begin(), blob->data.end(), b), 64 * 1024) << "torn value";
    }
    // A .broken- file would mean that a later writer could not parse what an earlier one left.
    for (const auto& e : fs::directory_iterator(dataDir_))
        EXPECT_EQ(e.path().filename().string().find(".broken-"), std::string::npos) << e.path();

    // The store itself reads what the killed writers left.
    HKEY k = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Crash", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD c = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(k, "Counter", nullptr, nullptr, reinterpret_cast<BYTE*>(&c), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(c, lastCounter);
    RegCloseKey(k);

    // The next change takes away the new files the killed writers left.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\After", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    for (const auto& e : fs::directory_iterator(dataDir_))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(Processes, ConcurrentWritersLoseNothing) {
    // Three writers store 40 values each under separate prefixes in one key. A writer that saved
    // from an outdated copy would wipe out the others' names.
    constexpr int kCount = 40;
    pid_t a = Spawn({dataDir_, "distinct", "A", std::to_string(kCount)}, nullptr);
    pid_t b = Spawn({dataDir_, "distinct", "B", std::to_string(kCount)}, nullptr);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Meanwhile this process writes too.
    HKEY k = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k, nullptr),
              ERROR_SUCCESS);
    for (DWORD i = 0; i < kCount; ++i) {
        std::string name = "C" + std::to_string(i);
        ASSERT_EQ(RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4),
                  ERROR_SUCCESS);
    }
    // Both children must have finished before the values are checked, or the last ones might not
    // be stored yet.
    for (pid_t pid : {a, b}) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (const char* prefix : {"A", "B", "C"}) {
        for (DWORD i = 0; i < kCount; ++i) {
            std::string name = prefix;
            name += std::to_string(i);
            // The start value lies outside the stored range of 0 to 39, so a query that writes
            // nothing cannot pass for a match.
            DWORD v = 0xffffffff, size = 4;
            EXPECT_EQ(RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(v, i) << name;
        }
    }
    RegCloseKey(k);
}
