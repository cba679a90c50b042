// Dial-up links for tests: a link root laid out as sysfs and pppd's run directory lay them out, and a
// stand-in pppd (a process of the test, named pppd, holding a terminal at a chosen speed).
#pragma once

#include "tests/support/temp_dir.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

constexpr std::uint32_t kUp = 0x1, kPointToPoint = 0x10, kLoopback = 0x8;
constexpr int kTypeEthernet = 1, kTypePpp = 512, kTypeNone = 65534, kTypeLoopback = 772;

// Points the dial-up side at folders of its own while it lives, then back at the machine's.
class FakeLinkRoot {
public:
    FakeLinkRoot();
    ~FakeLinkRoot();

    void AddLink(const std::string& name, std::uint32_t ifindex, std::uint32_t flags, int type);
    void RemoveLink(const std::string& name);
    void SetCounter(const std::string& name, const std::string& counter, std::uint64_t value);
    void SetSpeedMbps(const std::string& name, long mbps);
    // A file of pppd's run directory with these lines, last changed agoMs milliseconds before now.
    void WriteRunFile(const std::string& file, const std::string& text, std::int64_t agoMs = 0);

    std::string sysfs() const { return dir_.File("sys"); }
    std::string run() const { return dir_.File("run"); }
    const test_support::TempDir& dir() const { return dir_; }

private:
    test_support::TempDir dir_;
};

// A process named pppd that sleeps until it is signalled, holding a pseudo-terminal at `speed` baud as its
// fourth descriptor, as pppd holds its serial line.
class StandInPppd {
public:
    StandInPppd(const std::string& folder, unsigned speed);
    ~StandInPppd();
    pid_t pid() const { return pid_; }
    // Waits (a few seconds at most) for it to end: the signal that ended it, or 0.
    int WaitForSignal();

private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
};

// A tun link of the calling thread's namespace (point-to-point, as the kernel makes them), held open so it
// carries traffic: what the kernel sends through it is read here, what is written here it receives.
class TunLink {
public:
    explicit TunLink(const std::string& name);
    ~TunLink();
    bool ok() const { return fd_ >= 0; }
    // The next packet the kernel sent through the link (waits a little), or an empty one.
    std::vector<std::uint8_t> Read();
    bool Write(const std::vector<std::uint8_t>& packet);

private:
    int fd_ = -1;
};

// sysfs as the calling thread's namespace sees it, mounted in a folder of the test and used as the
// dial-up side's link root (with a run directory beside it) while it lives.
class NamespaceLinkRoot {
public:
    NamespaceLinkRoot();
    ~NamespaceLinkRoot();
    const std::string& error() const { return error_; }
    std::string run() const { return dir_.File("run"); }
    const test_support::TempDir& dir() const { return dir_; }

private:
    test_support::TempDir dir_;
    std::string error_;
    bool mounted_ = false;
};

} // namespace test_support
