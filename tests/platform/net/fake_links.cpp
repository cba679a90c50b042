/*
 * Provides the links and processes that the dial-up tests look at. The two link roots point the
 * dial-up side at folders of the test, one filled with plain files and one with a mounted sysfs,
 * and go back to the default roots when destroyed; that setting is shared, so only one root should
 * live at a time. StandInPppd supplies a process and a terminal speed to be found through pid
 * files, and TunLink a real kernel link whose far end is the test.
 */
#include "tests/platform/net/fake_links.h"

#include "platform/net/dialup_links.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace test_support {

FakeLinkRoot::FakeLinkRoot() : dir_("ravelink-links") {
    std::filesystem::create_directories(sysfs() + "/class/net");
    std::filesystem::create_directories(run());
    platform::net::SetDialUpRoots({sysfs(), run()});
}

FakeLinkRoot::~FakeLinkRoot() {
    platform::net::SetDialUpRoots({});
}

void FakeLinkRoot::AddLink(const std::string& name, std::uint32_t ifindex, std::uint32_t flags, int type) {
    std::string base = sysfs() + "/class/net/" + name;
    char hex[16];
    // The flags are written in hexadecimal with 0x and the other values in decimal, as sysfs shows
    // them. An up point-to-point link (0x1 | 0x10) gives 0x11.
    std::snprintf(hex, sizeof hex, "0x%x", flags);
    test_support::WriteFile(base + "/ifindex", std::to_string(ifindex) + "\n");
    test_support::WriteFile(base + "/flags", std::string(hex) + "\n");
    test_support::WriteFile(base + "/type", std::to_string(type) + "\n");
    // Every counter file exists from the start, so a link without traffic reads as zeros.
    for (const char* c : {"rx_bytes", "tx_bytes", "rx_packets", "tx_packets"})
        SetCounter(name, c, 0);
}

void FakeLinkRoot::RemoveLink(const std::string& name) {
    std::filesystem::remove_all(sysfs() + "/class/net/" + name);
}

void FakeLinkRoot::SetCounter(const std::string& name, const std::string& counter, std::uint64_t value) {
    test_support::WriteFile(sysfs() + "/class/net/" + name + "/statistics/" + counter,
                            std::to_string(value) + "\n");
}

void FakeLinkRoot::SetSpeedMbps(const std::string& name, long mbps) {
    test_support::WriteFile(sysfs() + "/class/net/" + name + "/speed", std::to_string(mbps) + "\n");
}

void FakeLinkRoot::WriteRunFile(const std::string& file, const std::string& text, std::int64_t agoMs) {
    std::string path = run() + "/" + file;
    test_support::WriteFile(path, text);
    // The time is set after the write, because writing sets it to now. For 1700000000250 ms the
    // parts are 1700000000 seconds and 250000000 nanoseconds.
    std::int64_t when = platform::net::UnixMilliseconds() - agoMs;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = when / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (when % 1000) * 1000000;
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot date " + path);
}

StandInPppd::StandInPppd(const std::string& folder, unsigned speed) {
    // The name a process runs under is the name of the file it was started from.
    std::string program = folder + "/pppd";
    std::error_code ec;
    std::filesystem::remove(program, ec);
    std::filesystem::create_symlink("/bin/sleep", program);
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    int line = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line < 0)
        throw std::runtime_error("cannot open the pseudo-terminal");
    termios2 t{};
    ioctl(line, TCGETS2, &t);
    // BOTHER makes the kernel take the speed as a plain number from the two speed fields, so it
    // need not be one of the fixed B constants.
    t.c_cflag = (t.c_cflag & ~CBAUD) | BOTHER;
    t.c_ospeed = t.c_ispeed = speed;
    if (ioctl(line, TCSETS2, &t) != 0)
        throw std::runtime_error("cannot set the line speed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both terminal descriptors are close-on-exec. The copy made at 3 is not, so it is the one the
    // child keeps.
    posix_spawn_file_actions_adddup2(&actions, line, 3);
    char* argv[] = {program.data(), const_cast<char*>("3600"), nullptr};
    int err = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the child now holds the line. The master stays open until the destructor, since closing
    // it would hang up the terminal.
    close(line);
    if (err != 0)
        throw std::runtime_error("cannot start the stand-in pppd");
    // Started once its name is pppd (exec done).
    for (int i = 0; i < 5000; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/comm", pid_);
        std::string comm = test_support::ReadFile(path);
        if (comm == "pppd\n")
            return;
        usleep(1000);
    }
}

StandInPppd::~StandInPppd() {
    // After a wait has collected the process its number may belong to another one, so it must not
    // be signalled again.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
        close(master_);
}

int StandInPppd::WaitForSignal() {
    // Polls about every millisecond, up to 10000 times. A process that ended by itself gives 0,
    // just like one still running.
    for (int i = 0; i < 10000 && !reaped_; ++i) {
        int status = 0;
        pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            reaped_ = true;
            return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        if (got < 0)
            return 0;
        usleep(1000);
    }
    return 0; // still running: nobody signalled it
}

TunLink::TunLink(const std::string& name) {
    fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        return;
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name.c_str());
    // Without IFF_NO_PI each packet would carry four extra bytes in front; with it the first byte
    // read is the IP version. On failure fd_ goes back to -1, which is what ok() tests.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (ioctl(fd_, TUNSETIFF, &request) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

TunLink::~TunLink() {
    if (fd_ >= 0)
        close(fd_);
}

std::vector<std::uint8_t> TunLink::Read() {
    // Waits up to five seconds; a time-out and a poll error both give an empty packet.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1)
        return {};
    // An IP packet is at most 65535 bytes, and one read returns one packet, so none is cut.
    std::vector<std::uint8_t> packet(65536);
    ssize_t n = read(fd_, packet.data(), packet.size());
    packet.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return packet;
}

bool TunLink::Write(const std::vector<std::uint8_t>& packet) {
    return write(fd_, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size());
}

NamespaceLinkRoot::NamespaceLinkRoot() : dir_("ravelink-netns-links") {
    std::filesystem::create_directories(dir_.File("sys"));
    std::filesystem::create_directories(run());
    // A sysfs mount shows the network namespace of the thread that mounts it, so this must run in
    // the test's namespace. On failure the roots are left alone and error() holds the reason.
    if (mount("sysfs", dir_.File("sys").c_str(), "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        error_ = std::string("cannot mount sysfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
    platform::net::SetDialUpRoots({dir_.File("sys"), run()});
}

NamespaceLinkRoot::~NamespaceLinkRoot() {
    // The dial-up side is turned away before the mount goes. The unmount must come before dir_ is
    // destroyed, and MNT_DETACH lets it succeed even while a file below is still open.
    platform::net::SetDialUpRoots({});
    if (mounted_)
        umount2(dir_.File("sys").c_str(), MNT_DETACH);
}

} // namespace test_support
