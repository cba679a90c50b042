// A C runtime write stream as the Windows runtime opens it: a Windows path and fopen's modes, text mode
// unless "b" is given, in which every line feed written is stored as a carriage return and a line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class CrtFile {
public:
    // Modes "w" and "a", each with an optional "+", "t" or "b". Null, with the last error set
    // (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER), when the
    // file cannot be opened.
    static std::unique_ptr<CrtFile> Open(const char* windowsPath, const char* mode);
    ~CrtFile(); // flushes and closes

    CrtFile(const CrtFile&) = delete;
    CrtFile& operator=(const CrtFile&) = delete;

    // The bytes taken (all of them unless a write to the file failed).
    std::size_t Write(const void* data, std::size_t size);
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The position in the file as stored, carriage returns included; in append mode writing starts at
    // the file's end, so that is where the position starts.
    std::int64_t Tell() const { return position_; }
    // Writes out what is buffered; false once any write to the file has failed.
    bool Flush();
    // Whether a write to the file has failed (a full disk): what was buffered then is lost.
    bool Failed() const { return failed_; }

private:
    CrtFile(int fd, bool text, std::int64_t position);
    void Put(const char* data, std::size_t size);

    int fd_;
    bool text_;
    bool failed_ = false;
    std::int64_t position_;
    static constexpr std::size_t kBufferSize = 64 * 1024;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

} // namespace platform
