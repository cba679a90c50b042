/*
 * Checks TempDir and the file helpers by pointing TMPDIR at places inside an outer TempDir, which
 * keeps what the tests make in one folder that is removed at the end.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Points TMPDIR somewhere else for one test.
class TmpDirVariable {
public:
    explicit TmpDirVariable(const std::string& value) {
        if (const char* old = std::getenv("TMPDIR"))
            old_ = old;
        setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpDirVariable() {
        // An empty optional means the variable was not set, which differs from being set to an
        // empty value.
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

TEST(TempDir, RemovesWhatItMadeAndNothingBeside) {
    test_support::TempDir outer("temp-dir-test");
    test_support::WriteFile(outer.File("beside"), "kept");
    std::string inner;
    {
        // Declared before dir, so dir is removed first and TMPDIR is restored after it.
        TmpDirVariable tmp(outer.path());
        test_support::TempDir dir("inner");
        inner = dir.path();
        EXPECT_EQ(fs::path(inner).parent_path(), fs::path(outer.path()));
        test_support::WriteFile(dir.File("a/b/c.txt"), "deep");
        EXPECT_EQ(test_support::ReadFile(dir.File("a/b/c.txt")), "deep");
    }
    EXPECT_FALSE(fs::exists(inner));
    EXPECT_EQ(test_support::ReadFile(outer.File("beside")), "kept");
}

TEST(TempDir, AFolderThatCannotBeMadeFailsInsteadOfFallingBack) {
    test_support::TempDir outer("temp-dir-test");
    test_support::WriteFile(outer.File("plain"), "a file, not a folder");
    // TMPDIR now names a plain file, so looking up the temporary folder already fails.
    TmpDirVariable tmp(outer.File("plain"));
    EXPECT_THROW(test_support::TempDir("never"), std::runtime_error);
    EXPECT_EQ(test_support::ReadFile(outer.File("plain")), "a file, not a folder");
    // A file cannot be a parent folder, so the open fails and WriteFile throws.
    EXPECT_THROW(test_support::WriteFile(outer.File("plain/x"), "y"), std::runtime_error);
}

} // namespace
