// A private data directory and autostart folder for one test, removed afterwards.
#pragma once

#include "platform/kernel/paths.h"
#include "platform/registry/store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempStore : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ravelink-registry-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        dataDir_ = root_ + "/data";
        autostartDir_ = root_ + "/autostart";
        platform::SetDataDirectory(dataDir_);
        platform::registry::ResetForTesting(autostartDir_);
    }
    void TearDown() override {
        platform::registry::ResetForTesting("");
        std::filesystem::remove_all(root_);
    }

    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void Spit(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string root_, dataDir_, autostartDir_;
};
