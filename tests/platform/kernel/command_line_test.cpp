// The command-line shape every program uses: how options, values and operands are read, what is refused and
// with which words, and the help that is built from the same declarations.
#include "platform/kernel/command_line.h"

#include <gtest/gtest.h>

using platform::CommandLine;

namespace {

// What the toy's options stored. The value "unset" tells an option that was never given from one
// given an empty value.
struct Seen {
    bool flag = false;
    std::string value = "unset";
    std::vector<std::string> operands;
};

// Declares a program with one flag and one checked value. The callbacks keep the bare pointer, so
// seen must outlive the returned command line.
CommandLine Toy(Seen* seen, bool operands) {
    CommandLine line("toy", {"[options] THING"}, "A toy.");
    line.Flag("--flag", "a flag", [seen] { seen->flag = true; });
    // The callback stores the value before judging it, so a refused one is still left in seen.
    // Returning false brings up the "needs a number" message. The empty string has its own check,
    // since find_first_not_of finds nothing wrong in it.
    line.Value("--value", "--value N", "a value", "--value needs a number", [seen](const std::string& v) {
        seen->value = v;
        return !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
    });
    // Without this the first operand is refused as an unexpected argument.
    if (operands)
        line.TakeOperands(&seen->operands);
    return line;
}

// The results come back through the pointers the callbacks hold, so the command line itself can
// stay const. args is a copy that keeps the strings alive while argv points at them.
CommandLine::Result Parse(const CommandLine& line, std::vector<std::string> args, std::string* message) {
    args.insert(args.begin(), "toy");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return line.Parse(static_cast<int>(args.size()), argv.data(), message);
}

TEST(CommandLine, ReadsOptionsValuesAndOperands) {
    struct Case {
        std::vector<std::string> args;
        bool operands;
        bool flag;
        std::string value;
        std::vector<std::string> rest;
    };
    // The first operand ends the options: after "query", "--value" and "x" are operands too and
    // value stays "unset". A "--" also ends them but is itself dropped, while a lone "-" is an
    // ordinary operand.
    const Case cases[] = {
        {{}, false, false, "unset", {}},
        {{"--flag", "--value", "12"}, false, true, "12", {}},
        {{"--value=7"}, false, false, "7", {}},
        {{"--value", "1", "--value", "2"}, false, false, "2", {}}, // the last one counts
        {{"--flag", "query", "--value", "x"}, true, true, "unset", {"query", "--value", "x"}},
        {{"--", "--flag"}, true, false, "unset", {"--flag"}},
        {{"-"}, true, false, "unset", {"-"}},
    };
    for (const Case& c : cases) {
        Seen seen;
        std::string message;
        CommandLine line = Toy(&seen, c.operands);
        ASSERT_EQ(Parse(line, c.args, &message), CommandLine::Result::Run) << message;
        EXPECT_EQ(seen.flag, c.flag) << testing::PrintToString(c.args);
        EXPECT_EQ(seen.value, c.value) << testing::PrintToString(c.args);
        EXPECT_EQ(seen.operands, c.rest) << testing::PrintToString(c.args);
    }
}

TEST(CommandLine, RefusesWithOneLineUnderTheProgramsName) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
        bool usage = false; // followed by a blank line and the usage: what it knows instead
    };
    // A wrong value or a misused flag gets its one line alone; a word the program does not know
    // also brings the usage. "--fla" shows that a shortened name is not taken for "--flag". Since
    // this toy takes no operands, even a bare "--" is refused.
    const Case cases[] = {
        {{"--value"}, "toy: --value needs a number"},
        {{"--value", "x"}, "toy: --value needs a number"},
        {{"--value="}, "toy: --value needs a number"},
        {{"--flag=1"}, "toy: --flag takes no value"},
        {{"--frob"}, "toy: unknown option '--frob'", true},
        {{"--fla"}, "toy: unknown option '--fla'", true},
        {{"-x"}, "toy: unknown option '-x'", true},
        {{"thing"}, "toy: unexpected argument 'thing'", true},
        {{"--flag", "--"}, "toy: unexpected argument '--'", true},
    };
    for (const Case& c : cases) {
        Seen seen;
        std::string message;
        // Made anew for each row, because its callbacks write into this row's seen.
        CommandLine line = Toy(&seen, false);
        EXPECT_EQ(Parse(line, c.args, &message), CommandLine::Result::Error)
            << testing::PrintToString(c.args);
        std::string usage = line.Usage();
        // The usage ends with a newline and the error message does not, so the last character is
        // cut before comparing.
        EXPECT_EQ(message, c.usage ? c.message + "\n\n" + usage.substr(0, usage.size() - 1) : c.message);
    }
}

TEST(CommandLine, HelpListsWhatIsDeclaredInOrder) {
    Seen seen;
    CommandLine line = Toy(&seen, true);
    line.Row("--value=N", "the same, in one word; this help is long enough that it goes on past the width of "
                          "one line, so it continues below, under the column where it began");
    // With its indent this name takes 28 characters, past the 23 where the descriptions begin, so
    // its description must move to a line of its own.
    line.Value("--a-very-long-option", "--a-very-long-option VALUE", "long", "no",
               [](const std::string&) { return true; });
    line.Note("A note at the end.");
    std::string message;
    // Help wins over the unknown option after it: "--frob" would be an error by itself, but here
    // the result is Help and the message is the whole usage.
    for (const char* help : {"--help", "-h"}) {
        ASSERT_EQ(Parse(line, {"--flag", help, "--frob"}, &message), CommandLine::Result::Help);
        EXPECT_EQ(message, line.Usage());
    }
    // Rows keep the order of their declaration, "--help" follows them without being declared, and
    // the note closes the text.
    EXPECT_EQ(
        line.Usage(),
        "Usage: toy [options] THING\n"
        "\n"
        "A toy.\n"
        "\n"
        "Options:\n"
        "  --flag               a flag\n"
        "  --value N            a value\n"
        "  --value=N            the same, in one word; this help is long enough that it goes on past the "
        "width of one\n"
        "                       line, so it continues below, under the column where it began\n"
        "  --a-very-long-option VALUE\n"
        "                       long\n"
        "  --help               show this text\n"
        "\n"
        "A note at the end.\n");
}

TEST(CommandLine, DataDirIsAFolderName) {
    std::string dir;
    CommandLine line("toy", {""}, "");
    platform::AddDataDirOption(line, &dir);
    std::string message;
    // The folder name is stored as given: a space stays in it, and a relative name such as "rel"
    // is not made absolute. Only the empty name is refused here.
    EXPECT_EQ(Parse(line, {"--data-dir", "/tmp/a b"}, &message), CommandLine::Result::Run);
    EXPECT_EQ(dir, "/tmp/a b");
    EXPECT_EQ(Parse(line, {"--data-dir=rel"}, &message), CommandLine::Result::Run);
    EXPECT_EQ(dir, "rel");
    EXPECT_EQ(Parse(line, {"--data-dir="}, &message), CommandLine::Result::Error);
    EXPECT_EQ(message, "toy: --data-dir needs a folder");
}

// Every program ends the same way after Parse: the usage on standard output, the error on standard error.
TEST(CommandLine, ReportPutsHelpOnStandardOutputAndErrorsOnStandardError) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The result is the exit status: 0 after help, 2 after an error. For Run it is -1, which means
    // the program goes on, and the message is not printed.
    EXPECT_EQ(platform::ReportParse(CommandLine::Result::Help, "Usage: toy\n"), 0);
    EXPECT_EQ(platform::ReportParse(CommandLine::Result::Error, "toy: no such option"), 2);
    EXPECT_EQ(platform::ReportParse(CommandLine::Result::Run, "unsaid"), -1);
    // The help already ends its line and is printed unchanged, while the error gets its newline
    // added. "unsaid" must show up in neither stream.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Usage: toy\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "toy: no such option\n");
}

} // namespace
