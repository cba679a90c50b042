/*
 * Turns a table of declared options into both a parser and a help text. The program first declares
 * its options, rows and notes, which are kept in order of declaration; Parse then walks the
 * arguments, looks each option up in that table and runs its callback at once, so options before a
 * faulty one have already taken effect. Usage prints the same table, filled into aligned columns,
 * and ReportParse turns the outcome into output and an exit status.
 */
#include "platform/kernel/command_line.h"

#include <cstdio>
#include <utility>

namespace platform {
namespace {

constexpr std::size_t kShownWidth = 19; // the widest form, "--adapter file:PATH", and two blanks after it
constexpr std::size_t kLineWidth = 110;

// `text` filled into lines of at most kLineWidth, each after `indent` blanks; the first after `first`.
std::string Fill(const std::string& first, const std::string& text, std::size_t indent) {
    // Only the part of `first` after its last line feed counts towards the width. A line feed
    // followed by 23 blanks gives column 23, while a `first` without a line feed counts in full.
    std::string out = first, line;
    std::size_t lineStart = first.rfind('\n');
    std::size_t column = first.size() - (lineStart == std::string::npos ? 0 : lineStart + 1);
    auto flush = [&] {
        out += line + "\n";
        line.clear();
        column = indent;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (word.empty())
            continue;
        // The 1 is the blank before the word: at column 105 a word of 4 letters reaches 110 and
        // stays, one of 5 wraps. A word too long for a line is not split, since an empty line
        // accepts whatever comes.
        if (!line.empty() && column + 1 + word.size() > kLineWidth) {
            flush();
            // The indent is written here and not in flush, so the last line is not followed by
            // stray blanks.
            out += std::string(indent, ' ');
        }
        if (!line.empty()) {
            line += ' ';
            ++column;
        }
        line += word;
        column += word.size();
    }
    flush();
    return out;
}

} // namespace

CommandLine::CommandLine(std::string program, std::vector<std::string> synopsis, std::string about)
    : program_(std::move(program)), synopsis_(std::move(synopsis)), about_(std::move(about)) {}

void CommandLine::Flag(std::string name, std::string help, std::function<void()> set) {
    Option o;
    // The name is copied before it is moved from on the next line; the other order would leave the
    // help label empty.
    o.shown = name;
    o.name = std::move(name);
    o.help = std::move(help);
    o.set = std::move(set);
    options_.push_back(std::move(o));
}

void CommandLine::Value(std::string name, std::string shown, std::string help, std::string refusal,
                        std::function<bool(const std::string& value)> take) {
    Option o;
    o.name = std::move(name);
    o.shown = std::move(shown);
    o.help = std::move(help);
    o.refusal = std::move(refusal);
    o.takesValue = true;
    o.take = std::move(take);
    options_.push_back(std::move(o));
}

void CommandLine::Row(std::string shown, std::string help) {
    Option o;
    o.shown = std::move(shown);
    o.help = std::move(help);
    o.parsed = false;
    options_.push_back(std::move(o));
}

void CommandLine::Note(std::string text) {
    notes_.push_back(std::move(text));
}

void CommandLine::TakeOperands(std::vector<std::string>* operands) {
    operands_ = operands;
}

// Rows that only explain are passed over, so their text can't be matched as an option. If a name
// is declared twice, the first declaration wins. The pointer is good until another option is
// added, which may move the vector's elements.
const CommandLine::Option* CommandLine::Find(const std::string& name) const {
    for (const Option& o : options_)
        if (o.parsed && o.name == name)
            return &o;
    return nullptr;
}

CommandLine::Result CommandLine::Parse(int argc, char** argv, std::string* message) const {
    auto fail = [&](const std::string& text) {
        *message = program_ + ": " + text;
        return Result::Error;
    };
    // What the program does not know at all is answered with what it does know.
    auto unknown = [&](const std::string& text) {
        std::string usage = Usage();
        // Usage ends in a line feed and ReportParse adds one of its own, so one is dropped here.
        usage.pop_back();
        return fail(text + "\n\n" + usage);
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            *message = Usage();
            return Result::Help;
        }
        // A lone "-" is too short to be an option and counts as an operand, as does an empty
        // argument.
        bool option = arg.size() > 1 && arg[0] == '-';
        if (!option || arg == "--") {
            if (!operands_)
                return unknown("unexpected argument '" + arg + "'");
            // "--" itself is dropped, but a plain operand is kept as the first entry. The
            // assignment replaces what the vector held; when no operand is met, the vector is left
            // alone.
            operands_->assign(argv + i + (arg == "--" ? 1 : 0), argv + argc);
            return Result::Run;
        }
        // The split is at the first '=', so "--data-dir=a=b" gives the value "a=b". Without one,
        // eq is npos and substr returns the whole argument.
        std::size_t eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        const Option* o = Find(name);
        if (!o)
            return unknown("unknown option '" + arg + "'");
        if (!o->takesValue) {
            if (eq != std::string::npos)
                return fail(name + " takes no value");
            o->set();
            continue;
        }
        // "--name=" passes an empty string to take(), which decides whether that is allowed. In
        // the two-argument form the next argument is consumed whatever it looks like, even if it
        // starts with a dash.
        std::string value;
        if (eq != std::string::npos)
            value = arg.substr(eq + 1);
        else if (i + 1 < argc)
            value = argv[++i];
        else
            return fail(o->refusal);
        if (!o->take(value))
            return fail(o->refusal);
    }
    return Result::Run;
}

std::string CommandLine::Usage() const {
    std::string out;
    for (std::size_t i = 0; i < synopsis_.size(); ++i)
        out += (i == 0 ? "Usage: " : "       ") + program_ + " " + synopsis_[i] + "\n";
    if (!about_.empty())
        out += "\n" + Fill("", about_, 0);
    out += "\nOptions:\n";
    // Help text starts at column 23: 2 blanks, 19 for the label, 2 more. "--data-dir DIR" has 14
    // characters and gets 5 blanks of padding; a label over 19 stands on a line of its own with
    // the help below it.
    auto row = [&](const std::string& shown, const std::string& help) {
        std::string first = "  " + shown;
        if (shown.size() > kShownWidth)
            first += "\n" + std::string(2 + kShownWidth, ' ');
        else
            first += std::string(kShownWidth - shown.size(), ' ');
        out += Fill(first + "  ", help, 2 + kShownWidth + 2);
    };
    for (const Option& o : options_)
        row(o.shown, o.help);
    row("--help", "show this text");
    for (const std::string& note : notes_)
        out += "\n" + Fill("", note, 0);
    return out;
}

int ReportParse(CommandLine::Result result, const std::string& message) {
    switch (result) {
    case CommandLine::Result::Help:
        std::fputs(message.c_str(), stdout);
        std::fflush(stdout);
        return 0;
    case CommandLine::Result::Error:
        std::fprintf(stderr, "%s\n", message.c_str());
        return 2;
    case CommandLine::Result::Run:
        break;
    }
    // No exit status is negative here, so -1 tells the caller to carry on with the program.
    return -1;
}

// The callback keeps the pointer, so the string must still exist when Parse runs.
void AddDataDirOption(CommandLine& line, std::string* directory) {
    line.Value("--data-dir", "--data-dir DIR",
               "keep the registry store and other data in DIR (default $RAVELINK_DATA_DIR, else "
               "$XDG_CONFIG_HOME/ravelink, else ~/.config/ravelink)",
               "--data-dir needs a folder", [directory](const std::string& value) {
                   *directory = value;
                   return !value.empty();
               });
}

} // namespace platform
