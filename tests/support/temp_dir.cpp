/*
 * Makes uniquely named folders and reads and writes whole files; failing to make or write throws,
 * while failing to remove or read stays silent.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace test_support {

TempDir::TempDir(const std::string& stem) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        throw std::runtime_error("no temporary folder: " + ec.message());
    std::string pattern = (base / (stem + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X's, so it needs a writable copy with a closing null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    fs::path parent = fs::path(path).parent_path();
    std::error_code ec;
    // An error here is not checked, because opening the file then fails and the check at the end
    // throws.
    if (!parent.empty())
        fs::create_directories(parent, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the check also catches a write that fails only then.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace test_support
