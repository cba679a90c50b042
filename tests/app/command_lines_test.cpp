// The three programs' command lines, as a person meets them: the options they share are taken, explained and
// refused in the same words by each, under each program's own name.
#include "platform/display/display_session.h"
#include "platform/kernel/command_line.h"
#include "tests/monitor/host/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

struct Program {
    const char* name;
    const char* built;
    bool display; // has the display's options
};

const Program kPrograms[] = {
    {"ravelink-patch", PATCH_PROGRAM, true},
    {"ravelink-monitor", MONITOR_PROGRAM, true},
    {"ravelink-reg", REG_PROGRAM, false},
};

// The rows of the option list that `add` puts there, as the shared code writes them.
std::string SharedRows(const std::function<void(platform::CommandLine&)>& add) {
    platform::CommandLine line("x", {""}, "");
    add(line);
    std::string usage = line.Usage();
    std::size_t from = usage.find("Options:\n") + 9;
    return usage.substr(from, usage.find("  --help ") - from);
}

class CommandLines : public ::testing::Test {
protected:
    struct Ran {
        int status;
        std::string out, err;
    };
    // Runs a copy in a folder of its own, so the settings file that a program writes beside itself is ours.
    Ran Run(const Program& program, const std::vector<std::string>& args) {
        std::string copy = dir_.File(program.name);
        if (!std::filesystem::exists(copy))
            std::filesystem::copy_file(program.built, copy);
        std::vector<std::string> argv{copy};
        argv.insert(argv.end(), args.begin(), args.end());
        auto done = test_support::Run(argv, dir_.File("out"), dir_.File("err"));
        return {done.status, test_support::ReadFile(dir_.File("out")),
                test_support::ReadFile(dir_.File("err"))};
    }
    void SetUp() override { setenv("RAVELINK_DATA_DIR", dir_.File("data").c_str(), 1); }

    test_support::TempDir dir_;
};

TEST_F(CommandLines, HelpExplainsTheSharedOptionsInTheSameWordsAndTakesThem) {
    std::string dataDir, ignored;
    platform::display::SessionOptions display;
    std::string dataRows = SharedRows([&](auto& line) { platform::AddDataDirOption(line, &dataDir); });
    std::string displayRows =
        SharedRows([&](auto& line) { platform::display::AddDisplayOptions(line, &display); });
    ASSERT_NE(dataRows.find("--data-dir DIR"), std::string::npos);
    for (const Program& p : kPrograms) {
        Ran help = Run(p, {"--help"});
        EXPECT_EQ(help.status, 0) << p.name << help.err;
        EXPECT_EQ(help.err, "") << p.name;
        EXPECT_EQ(help.out.rfind(std::string("Usage: ") + p.name + " ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find(dataRows), std::string::npos) << p.name << help.out;
        EXPECT_NE(help.out.find("  --help               show this text\n"), std::string::npos) << help.out;
        EXPECT_EQ(help.out.find(displayRows) != std::string::npos, p.display) << p.name << help.out;
        EXPECT_EQ(Run(p, {"-h"}).out, help.out) << p.name;

        // Every shared option taken, then --help: each was read without complaint.
        std::vector<std::string> all{"--data-dir", dir_.File("elsewhere"),
                                     "--data-dir=" + dir_.File("there")};
        if (p.display)
            all.insert(all.end(), {"--listen", "127.0.0.1:0", "--listen=[::1]:8080", "--no-browser",
                                   "--display=none", "--display", "browser"});
        all.push_back("--help");
        Ran taken = Run(p, all);
        EXPECT_EQ(taken.status, 0) << p.name << ": " << taken.err;
        EXPECT_EQ(taken.out, help.out) << p.name;
    }
}

TEST_F(CommandLines, RefusalsAreOneClearLineUnderTheProgramsName) {
    struct Case {
        std::vector<std::string> args;
        std::string error;        // after "<program>: "
        bool displayOnly = false; // a program without the display does not know the option
        bool unknown = false;     // followed by a blank line and the usage
    };
    const Case cases[] = {
        {{"--data-dir"}, "--data-dir needs a folder"},
        {{"--data-dir="}, "--data-dir needs a folder"},
        {{"--data-dir", ""}, "--data-dir needs a folder"},
        {{"--listen", "localhost"}, "--listen needs ADDRESS:PORT, e.g. 127.0.0.1:8080", true},
        {{"--listen=127.0.0.1:65536"}, "--listen needs ADDRESS:PORT, e.g. 127.0.0.1:8080", true},
        {{"--listen"}, "--listen needs ADDRESS:PORT, e.g. 127.0.0.1:8080", true},
        {{"--no-browser=yes"}, "--no-browser takes no value", true},
        {{"--display=tty"}, "--display takes none or browser", true},
        {{"--display"}, "--display takes none or browser", true},
        {{"--help=me"}, "unknown option '--help=me'", false, true},
        {{"--bogus"}, "unknown option '--bogus'", false, true},
    };
    for (const Program& p : kPrograms) {
        std::string usage = Run(p, {"--help"}).out;
        for (const Case& c : cases) {
            bool unknown = c.unknown || (c.displayOnly && !p.display);
            std::string expected =
                std::string(p.name) + ": " +
                (unknown ? "unknown option '" + c.args[0] + "'\n\n" + usage : c.error + "\n");
            Ran ran = Run(p, c.args);
            EXPECT_EQ(ran.status, 2) << p.name << " " << testing::PrintToString(c.args);
            EXPECT_EQ(ran.err, expected) << p.name << " " << testing::PrintToString(c.args);
            EXPECT_EQ(ran.out, "") << p.name;
        }
    }
}

TEST_F(CommandLines, NeitherHelpNorARefusalTouchesAFile) {
    for (const Program& p : kPrograms) {
        for (const char* arg : {"--help", "--bogus", "--data-dir="})
            Run(p, {arg});
        // Only the copy and the runs' output: no settings beside the program, no data folder.
        std::set<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            left.insert(entry.path().filename().string());
        EXPECT_EQ(left, (std::set<std::string>{p.name, "out", "err"})) << p.name;
        std::filesystem::remove(dir_.File(p.name));
    }
}

} // namespace
