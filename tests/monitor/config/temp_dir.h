// A scratch folder for one test, with the data directory inside it.
#pragma once

#include "platform/kernel/paths.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/monitor_config_XXXXXX";
        path_ = mkdtemp(tmpl) ? tmpl : "/tmp";
        platform::SetDataDirectory(path_ + "/data");
    }
    ~TempDir() {
        platform::SetDataDirectory("");
        platform::SetExecutablePathForTesting("");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
};
