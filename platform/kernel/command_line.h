// One shape for the programs' command lines. Each option is declared once with its text, so --help lists
// exactly what is parsed, and an option several programs share is added by the piece that owns it, reading
// and saying the same in each: --data-dir here, the display's options beside the display.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

class CommandLine {
public:
    // synopsis: what follows the program's name on each "Usage:" line; about: the paragraph below them.
    CommandLine(std::string program, std::vector<std::string> synopsis, std::string about);

    const std::string& Program() const { return program_; }

    // --name, taking no value.
    void Flag(std::string name, std::string help, std::function<void()> set);
    // --name VALUE or --name=VALUE. `shown` is how the help names it ("--listen ADDR:PORT"); `refusal` is the
    // error when the value is missing or take() refuses it ("--listen needs ADDRESS:PORT, ...").
    void Value(std::string name, std::string shown, std::string help, std::string refusal,
               std::function<bool(const std::string& value)> take);
    // A line of the option list that only explains (a second form of an option).
    void Row(std::string shown, std::string help);
    // A paragraph after the option list.
    void Note(std::string text);
    // Arguments that are not options are allowed: the first one (or what follows "--") ends the options,
    // and it and everything after it land in *operands. Without this, such an argument is an error.
    void TakeOperands(std::vector<std::string>* operands);

    enum class Result { Run, Help, Error };
    // Help: *message is the usage text (for standard output, status 0). Error: *message starts with one line
    // "<program>: <what is wrong>" (for standard error, status 2); an unknown option or argument is followed
    // by a blank line and the usage text.
    Result Parse(int argc, char** argv, std::string* message) const;
    std::string Usage() const;

private:
    struct Option {
        std::string name, shown, help, refusal;
        bool takesValue = false;
        bool parsed = true; // false: a row that only explains
        std::function<void()> set;
        std::function<bool(const std::string&)> take;
    };
    const Option* Find(const std::string& name) const;

    std::string program_;
    std::vector<std::string> synopsis_;
    std::string about_;
    std::vector<Option> options_;
    std::vector<std::string> notes_;
    std::vector<std::string>* operands_ = nullptr;
};

// Puts what Parse said where the programs put it: Help's usage text on standard output, flushed, and 0;
// Error's message and a newline on standard error, and 2. The status to exit with; Run writes nothing, -1.
int ReportParse(CommandLine::Result result, const std::string& message);

// --data-dir DIR: where the registry store and the other data live. Refuses an empty folder name.
void AddDataDirOption(CommandLine& line, std::string* directory);

} // namespace platform
