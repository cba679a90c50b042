// A folder that cannot take a write, without touching the machine's file systems: a small tmpfs mounted
// over it in a mount namespace of the test's own, full (ENOSPC) or read-only (EROFS). The namespace belongs
// to one thread made for the purpose; the threads it starts share it, the rest of the process never sees
// the mount, and it goes with the thread.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace test_support {

enum class SmallFileSystem { Full, ReadOnly };

// Runs body on a thread whose view of `folder` is the small file system. Returns why it could not (no
// right to make a mount namespace, say), or "" once body has run.
inline std::string RunOnSmallFileSystem(const std::string& folder, SmallFileSystem kind,
                                        const std::function<void()>& body) {
    std::string why;
    std::thread([&] {
        if (unshare(CLONE_NEWNS) != 0) {
            why = std::string("cannot make a mount namespace: ") + std::strerror(errno);
            return;
        }
        // Private, so that nothing mounted here reaches the machine's namespace.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("ravelink-test", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
            why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        if (kind == SmallFileSystem::Full) {
            int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            char block[4096] = {};
            while (fd >= 0 && write(fd, block, sizeof block) > 0) {
            }
            if (fd >= 0)
                close(fd);
        } else if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            why = std::string("cannot make the tmpfs read-only: ") + std::strerror(errno);
            return;
        }
        body();
    }).join();
    return why;
}

} // namespace test_support
