// The watcher's work per datagram (port words, decode, publish) over the packets of a capture file, as
// the worker does it for packets from its socket. Prints the count and rate of names on standard error.
//   replay_names [--show-names] FILE
#include "accel/watcher.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    bool show = argc > 2 && std::strcmp(argv[1], "--show-names") == 0;
    const char* path = argv[argc - 1];
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [--show-names] FILE\n", argv[0]);
        return 2;
    }
    SetShowNames(show);
    auto start = std::chrono::steady_clock::now();
    // Mapped, as a capture reader does it.
    int fd = open(path, O_RDONLY);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        std::perror(path);
        return 1;
    }
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    // An empty file is not mapped, because mmap refuses a length of zero; the header check below
    // rejects it before the null pointer is read. MAP_POPULATE brings the pages in here, and since
    // the clock already runs, that cost counts in the printed rate.
    void* mapped = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
    close(fd);
    if (size && mapped == MAP_FAILED) {
        std::perror(path);
        return 1;
    }
    struct View {
        const BYTE* bytes;
        std::size_t length;
        const BYTE* data() const { return bytes; }
        std::size_t size() const { return length; }
    } file{static_cast<const BYTE*>(mapped), size};

    std::uint32_t magic = 0, linkType = 0;
    // The size test comes first, so the copy in the second operand runs only when the header is
    // there.
    if (file.size() < 24 || (std::memcpy(&magic, file.data(), 4), magic != 0xA1B2C3D4u)) {
        std::fprintf(stderr, "%s: not a capture file of this machine's byte order\n", path);
        return 1;
    }
    std::memcpy(&linkType, file.data() + 20, 4);
    // Link type 1 has 14 bytes before the datagram; any other type is decoded from the packet's
    // first byte.
    const std::size_t linkHeader = linkType == 1 ? 14 : 0;
    char name[kQueryNameSize] = {};
    long packets = 0, names = 0;
    // A 100-byte file with one 60-byte packet moves `at` from 24 to 40 to 100, where no further
    // record header fits. A packet cut off by the end of the file stops the loop uncounted.
    for (std::size_t at = 24; at + 16 <= file.size();) {
        std::uint32_t length;
        std::memcpy(&length, file.data() + at + 8, 4);
        at += 16;
        if (length > file.size() - at)
            break;
        ++packets;
        // The first test keeps the unsigned subtraction from wrapping. Packets that are too short
        // or too long still count as packets.
        if (length > linkHeader && length - linkHeader <= 1600 &&
            DecodeWatchedDatagram(file.data() + at + linkHeader, static_cast<int>(length - linkHeader),
                                  name)) {
            PublishQueryName(name);
            ++names;
        }
        at += length;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%ld packets, %ld names in %.3f s: %.0f names/s\n", packets, names, seconds,
                 names / seconds);
    return 0;
}
