// A private data directory and autostart folder for one test, removed afterwards.
#pragma once

#include "platform/kernel/paths.h"
#include "platform/registry/store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using test_support::ReadFile;
using test_support::WriteFile;

class TempStore : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetDataDirectory(dataDir_);
        platform::registry::ResetForTesting(autostartDir_);
    }
    // Runs before the members are destroyed, so the store is pointed away from the directories
    // while root_ still holds them.
    void TearDown() override {
        platform::registry::ResetForTesting("");
        platform::SetDataDirectory("");
    }

    // Must stay the first member: the initializers of dataDir_ and autostartDir_ call root_.File,
    // and members are built in declaration order.
    test_support::TempDir root_{"ravelink-registry"};
    std::string dataDir_ = root_.File("data"), autostartDir_ = root_.File("autostart");
};
