// A scratch folder for one test or benchmark run, and whole-file reads and writes to check what was stored.
#pragma once

#include <string>

namespace test_support {

class TempDir {
public:
    // A fresh folder under the system's temporary folder. Throws std::runtime_error when it cannot be made,
    // so the test fails instead of working in some folder it does not own.
    explicit TempDir(const std::string& stem = "ravelink-test");
    // Removes the folder it made with everything in it, and nothing else.
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file's contents, making missing parent folders; throws std::runtime_error when it cannot.
void WriteFile(const std::string& path, const std::string& text);

} // namespace test_support
