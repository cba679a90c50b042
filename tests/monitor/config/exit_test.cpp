/*
 * Runs the probe program as a child process, ends it with a signal and checks the settings file it
 * leaves. The first run starts without that file and must write the defaults; the second must read
 * an edited value and write it back unchanged.
 */
#include "tests/monitor/config/config_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Starts the probe, reads its report, ends it with the signal, and returns the report with its status.
std::string RunProbe(const std::string& exe, int signal, int& status) {
    int out[2];
    if (pipe(out) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        setenv("EXIT_PROBE_EXE", exe.c_str(), 1);
        // The settings file is still expected beside the executable path, not in this folder.
        setenv("EXIT_PROBE_DATA_DIR",
               (std::filesystem::path(exe).parent_path() / "data-dir-given-at-start").c_str(), 1);
        execl(EXIT_PROBE, EXIT_PROBE, static_cast<char*>(nullptr));
        // _exit skips the exit handlers and buffered output copied from the test process; 127 then
        // fails the exit status check.
        _exit(127);
    }
    // While the parent held this write end, the last read loop would never see end of file.
    close(out[1]);
    std::string report;
    char buf[256];
    ssize_t n;
    // Searches the whole report, as "ready" may arrive split over two reads. The probe prints it
    // after installing its handlers, so the signal cannot kill it outright.
    while (report.find("ready\n") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0)
        report.append(buf, static_cast<std::size_t>(n));
    kill(pid, signal);
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        report.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    waitpid(pid, &status, 0);
    return report;
}

TEST(ProgramExit, SettingsAreWrittenBackOnSignalsAndReadAtTheNextStart) {
    ConfigDir dir;
    std::string exe = dir.File("ravelink-patch");
    std::string ini = dir.File("ravelink-patch.ini");
    std::filesystem::copy_file(std::filesystem::path(EXIT_PROBE).parent_path() / "services",
                               dir.File("services"));

    int status = 0;
    std::string report = RunProbe(exe, SIGTERM, status);
    ASSERT_TRUE(WIFEXITED(status)) << report;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Port 80 has no name until lookup is enabled; idleseconds=10 becomes 10000 ms.
    EXPECT_NE(report.find("srcaddr=120 idlemilliseconds=10000 port80=-/http proto255=unknown (255)"),
              std::string::npos)
        << report;
    EXPECT_EQ(ReadFile(ini), kDefaultFile);

    std::string changed = kDefaultFile;
    changed.replace(changed.find("srcaddr=120"), 11, "srcaddr=-77");
    WriteFile(ini, changed);
    report = RunProbe(exe, SIGINT, status);
    ASSERT_TRUE(WIFEXITED(status)) << report;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(report.find("srcaddr=-77 "), std::string::npos) << report;
    EXPECT_EQ(ReadFile(ini), changed);
}

} // namespace
