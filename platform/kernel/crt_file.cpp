/*
 * Writes a file through a 64 KB buffer, translating line ends in text mode. Open turns the mode
 * string into open(2) flags and reports failures as Windows error codes; Write and Printf feed
 * Put, which fills the buffer and calls Flush when it is full. A failed write is remembered for
 * the life of the stream, and the position counts bytes as accepted into the buffer, not as they
 * reach the disk.
 */
#include "platform/kernel/crt_file.h"

#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

std::unique_ptr<CrtFile> CrtFile::Open(const char* windowsPath, const char* mode) {
    // Read modes are refused, and the first letter must be 'w' or 'a'; the modifiers may follow in
    // either order, as in "wb+" or "w+b".
    if (!windowsPath || !*windowsPath || !mode || (mode[0] != 'w' && mode[0] != 'a')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool text = true;
    bool update = false;
    for (const char* m = mode + 1; *m; ++m) {
        if (*m == 'b')
            text = false;
        else if (*m == '+')
            update = true;
        else if (*m != 't') {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    int flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC;
    flags |= mode[0] == 'a' ? O_APPEND : O_TRUNC;
    std::string path = ToLinuxPath(windowsPath);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
            SetLastError(ERROR_PATH_NOT_FOUND);
            break;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            SetLastError(ERROR_ACCESS_DENIED);
            break;
        default:
            SetLastError(ERROR_FILE_NOT_FOUND);
        }
        return nullptr;
    }
    // Mode "w" has just emptied the file, so it starts at 0. With O_APPEND the system places each
    // write at the end, so the count starts from the present size.
    std::int64_t position = 0;
    if (mode[0] == 'a') {
        struct stat st {};
        if (::fstat(fd, &st) == 0)
            position = st.st_size;
    }
    return std::unique_ptr<CrtFile>(new CrtFile(fd, text, position));
}

CrtFile::CrtFile(int fd, bool text, std::int64_t position)
    : fd_(fd), text_(text), position_(position), buffer_(new char[kBufferSize]) {}

CrtFile::~CrtFile() {
    Flush();
    ::close(fd_);
}

// write may take only part of the buffer, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated.
bool CrtFile::Flush() {
    std::size_t done = 0;
    while (done < used_) {
        ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed_ = true;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The buffer is emptied even after a failure. Put relies on this: it needs free room after
    // Flush, or its loop would never end.
    used_ = 0;
    return !failed_;
}

void CrtFile::Put(const char* data, std::size_t size) {
    while (size > 0) {
        if (used_ == kBufferSize)
            Flush();
        std::size_t n = std::min(size, kBufferSize - used_);
        std::memcpy(buffer_.get() + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
    }
}

std::size_t CrtFile::Write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    if (!text_) {
        Put(p, size);
        position_ += static_cast<std::int64_t>(size);
    } else {
        // Runs between line feeds are copied whole. "a\nb" is stored as 4 bytes and moves the
        // position by 4, while Write still returns 3, the bytes it was given. A carriage return
        // already in the data is kept, so "\r\n" becomes "\r\r\n".
        const char* end = p + size;
        while (p < end) {
            const char* lf =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* stop = lf ? lf : end;
            Put(p, static_cast<std::size_t>(stop - p));
            position_ += stop - p;
            if (!lf)
                break;
            Put("\r\n", 2);
            position_ += 2;
            p = lf + 1;
        }
    }
    return failed_ ? 0 : size;
}

int CrtFile::Printf(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return n;
    // The terminator needs a byte too: 511 characters fit in the small buffer, 512 do not.
    if (static_cast<std::size_t>(n) < sizeof small) {
        Write(small, static_cast<std::size_t>(n));
        return n;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it must be started again for the second
    // pass.
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    Write(big.data(), static_cast<std::size_t>(n));
    return n;
}

} // namespace platform
