// ravelink-reg: reads and changes the registry store from the command line, in the manner of reg.exe. The
// install step uses it to register the Run value; people use it to look at their options.
#include "platform/kernel/command_line.h"
#include "platform/kernel/paths.h"
#include "platform/registry/registry.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Turns one command line into one registry operation and an exit code. main builds the parser
// here, lets it fill the data directory and the operands, then has ReadRequest turn the operands
// into a Request, which the handler picked from kCommands carries out through the Reg*A calls. The
// parser is handed pointers to main's locals, so those must outlive it. A bad request ends in 1
// when a message explains it and in 2 when the usage text is printed; registry errors go through
// FailCode and end in 1.
platform::CommandLine Describe(std::string* dataDir, std::vector<std::string>* operands) {
    platform::CommandLine line(
        "ravelink-reg",
        {"[options] query  KEY [/v NAME | /ve]",
         "[options] add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]",
         "[options] delete KEY [/v NAME | /ve] [/f]   (without /v: the key itself)"},
        "Reads and changes the registry store. KEY starts with HKLM, HKCU, HKEY_LOCAL_MACHINE or "
        "HKEY_CURRENT_USER. TYPE is REG_SZ (the default), REG_EXPAND_SZ, REG_DWORD or REG_BINARY; REG_DWORD "
        "data is decimal or 0x-prefixed hex, REG_BINARY data is hex digits.");
    platform::AddDataDirOption(line, dataDir);
    line.TakeOperands(operands);
    return line;
}

// Filled by main before parsing, because ReadRequest also prints the usage text and has no access
// to the CommandLine.
std::string g_usage;

void Usage() {
    std::fputs(g_usage.c_str(), stderr);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    return 1;
}

// ERROR_ACCESS_DENIED is also what RegDeleteKeyA gives for a key that still has subkeys. Codes
// without a wording of their own, such as ERROR_KEY_DELETED, are shown as a number.
int FailCode(LSTATUS code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
        return Fail("The system was unable to find the specified registry key or value.");
    case ERROR_ACCESS_DENIED:
        return Fail("Access is denied.");
    case ERROR_REGISTRY_CORRUPT:
        return Fail("The registry hive is damaged and was left untouched.");
    default:
        return Fail("registry error " + std::to_string(code) + ".");
    }
}

// Cuts at the first backslash: hkcu\Software\App gives the root HKEY_CURRENT_USER and the sub path
// Software\App. Short and long spellings yield the same long rootName, so titles print alike.
bool SplitKey(const std::string& full, HKEY& root, std::string& rootName, std::string& sub) {
    std::size_t bs = full.find('\\');
    std::string first = full.substr(0, bs);
    // Without a backslash bs is npos and bs + 1 would wrap to 0, copying the root's name into sub;
    // a bare root must give an empty path instead.
    sub = bs == std::string::npos ? "" : full.substr(bs + 1);
    if (!strcasecmp(first.c_str(), "HKLM") || !strcasecmp(first.c_str(), "HKEY_LOCAL_MACHINE")) {
        root = HKEY_LOCAL_MACHINE;
        rootName = "HKEY_LOCAL_MACHINE";
    } else if (!strcasecmp(first.c_str(), "HKCU") || !strcasecmp(first.c_str(), "HKEY_CURRENT_USER")) {
        root = HKEY_CURRENT_USER;
        rootName = "HKEY_CURRENT_USER";
    } else {
        return false;
    }
    return true;
}

const char* TypeName(DWORD type) {
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        return "REG_UNKNOWN";
    }
}

// Ends in a plain hex dump for types without a text form here and for a REG_DWORD that is not
// exactly four bytes long, so odd data can still be shown.
std::string FormatData(DWORD type, const std::vector<BYTE>& data) {
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::string s(data.begin(), data.end());
        // Stops at the first NUL, so the stored terminator is not printed. Data without one is
        // kept whole, as find then gives npos.
        return s.substr(0, s.find('\0'));
    }
    if (type == REG_DWORD && data.size() == 4) {
        // The low byte comes first: 78 56 34 12 prints as 0x12345678. The top byte is cast before
        // the shift because a promoted int could not hold 0x80 and up shifted by 24.
        DWORD d = data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24;
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", d);
        return buf;
    }
    if (type == REG_MULTI_SZ) {
        std::string s(data.begin(), data.end());
        // The NULs at the end go first, so that only separators are left to become bars: the bytes
        // a NUL b NUL NUL print as a|b.
        while (!s.empty() && s.back() == '\0')
            s.pop_back();
        for (char& c : s)
            if (c == '\0')
                c = '|';
        return s;
    }
    std::string out;
    char buf[4];
    for (BYTE b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

void PrintValue(const std::string& name, DWORD type, const std::vector<BYTE>& data) {
    std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : name.c_str(), TypeName(type),
                FormatData(type, data).c_str());
}

// A null valueName lists the whole key, while a pointer to an empty string asks for the default
// value. The caller owns key and closes it, so the early returns here need no cleanup.
int Query(HKEY key, const std::string& title, const std::string* valueName) {
    if (valueName) {
        DWORD type = 0, size = 0;
        // Without a buffer this call only learns the size. If the value grows before the second
        // call, that one returns ERROR_MORE_DATA and the query fails rather than print a part.
        LSTATUS r = RegQueryValueExA(key, valueName->c_str(), nullptr, &type, nullptr, &size);
        std::vector<BYTE> data(size);
        if (r == ERROR_SUCCESS)
            r = RegQueryValueExA(key, valueName->c_str(), nullptr, &type, data.data(), &size);
        if (r != ERROR_SUCCESS)
            return FailCode(r);
        // The value may have shrunk between the two calls; size now holds the length really
        // copied.
        data.resize(size);
        std::printf("%s\n", title.c_str());
        PrintValue(*valueName, type, data);
        return 0;
    }
    std::printf("%s\n", title.c_str());
    for (DWORD i = 0;; ++i) {
        // Room for the longest value name Windows allows, 16383 characters, and its terminator.
        std::vector<char> name(16384);
        DWORD cch = static_cast<DWORD>(name.size()), type = 0, size = 0;
        LSTATUS r = RegEnumValueA(key, i, name.data(), &cch, nullptr, &type, nullptr, &size);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS)
            return FailCode(r);
        std::vector<BYTE> data(size);
        // The first call replaced cch with the name's length. For a five-letter name it would now
        // be 5, too small for the name and its terminator, so the full capacity is put back.
        cch = static_cast<DWORD>(name.size());
        r = RegEnumValueA(key, i, name.data(), &cch, nullptr, &type, data.data(), &size);
        if (r != ERROR_SUCCESS)
            return FailCode(r);
        PrintValue(std::string(name.data(), cch), type, data);
    }
    bool first = true;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD cch = sizeof name;
        LSTATUS r = RegEnumKeyExA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS)
            return FailCode(r);
        // The blank line parts the values from the subkeys, so it is printed only once a subkey
        // turns up.
        if (first)
            std::printf("\n");
        first = false;
        std::printf("%s\\%s\n", title.c_str(), name);
    }
    return 0;
}

// type and data count only when the result is true. REG_MULTI_SZ and REG_QWORD can be printed by
// TypeName but are refused here, like unknown names.
bool ParseData(const std::string& typeName, const std::string& text, DWORD& type, std::vector<BYTE>& data) {
    if (!strcasecmp(typeName.c_str(), "REG_SZ") || !strcasecmp(typeName.c_str(), "REG_EXPAND_SZ")) {
        type = strcasecmp(typeName.c_str(), "REG_SZ") == 0 ? REG_SZ : REG_EXPAND_SZ;
        data.assign(text.begin(), text.end());
        // The terminator belongs to the stored data: ab takes three bytes, and empty text still
        // takes one.
        data.push_back(0);
        return true;
    }
    if (!strcasecmp(typeName.c_str(), "REG_DWORD")) {
        // strtoull sets errno on overflow but does not clear it on success, so an older error
        // would be taken for a bad number.
        errno = 0;
        char* end = nullptr;
        unsigned long long v = std::strtoull(text.c_str(), &end, 0);
        // These tests catch what strtoull lets through: empty text reads as 0, 12x stops quietly
        // at the x, and a leading minus is accepted and wraps around.
        if (text.empty() || *end || errno || v > 0xFFFFFFFFull || text[0] == '-')
            return false;
        type = REG_DWORD;
        // Low byte first, whatever the host's order: 258 is stored as 02 01 00 00, which
        // FormatData prints as 0x102.
        data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                static_cast<BYTE>(v >> 24)};
        return true;
    }
    if (!strcasecmp(typeName.c_str(), "REG_BINARY")) {
        if (text.size() % 2)
            return false;
        type = REG_BINARY;
        data.clear();
        for (std::size_t i = 0; i < text.size(); i += 2) {
            char pair[3] = {text[i], text[i + 1], 0};
            char* end = nullptr;
            long b = std::strtol(pair, &end, 16);
            // *end catches a bad second digit, as in 4G. The first character needs its own test
            // because strtol skips a space and takes a sign there, so +4 would pass as 4.
            if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0])))
                return false;
            data.push_back(static_cast<BYTE>(b));
        }
        return true;
    }
    return false;
}

// KEY and the switches after it.
struct Request {
    HKEY root = 0;
    std::string sub;   // the path below the root
    std::string title; // the key's full name, as printed
    // Set by /v and /ve alike. An empty valueName cannot serve as the sign that no value was
    // named, since it stands for the default value.
    bool haveName = false;
    std::string valueName, typeName = "REG_SZ", dataText;
    bool haveData = false;
};

// Reads KEY and the switches after it (args[1] on); returns the exit code when they are wrong, after saying
// why.
std::optional<int> ReadRequest(const std::vector<std::string>& args, Request* request) {
    std::string rootName;
    if (!SplitKey(args[1], request->root, rootName, request->sub))
        return Fail("Invalid key name: " + args[1]);
    request->title = rootName + (request->sub.empty() ? "" : "\\" + request->sub);
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i onto the argument it takes, so the loop does not read that one as a switch:
        // after /d, the text /f is data.
        auto next = [&](std::string& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        if (!strcasecmp(a.c_str(), "/v")) {
            if (!next(request->valueName))
                return Fail("/v needs a value name.");
            request->haveName = true;
        } else if (!strcasecmp(a.c_str(), "/ve")) {
            // An earlier /v may have left a name here; the later switch wins.
            request->valueName.clear();
            request->haveName = true;
        } else if (!strcasecmp(a.c_str(), "/t")) {
            if (!next(request->typeName))
                return Fail("/t needs a type.");
        } else if (!strcasecmp(a.c_str(), "/d")) {
            if (!next(request->dataText))
                return Fail("/d needs data.");
            request->haveData = true;
        } else if (!strcasecmp(a.c_str(), "/f")) {
            // No questions are asked, so forcing changes nothing.
        } else {
            Usage();
            return 2;
        }
    }
    return std::nullopt;
}

// A change's outcome, as reg.exe words it.
int Changed(LSTATUS r) {
    if (r != ERROR_SUCCESS)
        return FailCode(r);
    std::puts("The operation completed successfully.");
    return 0;
}

int QueryCommand(const Request& request) {
    HKEY key = 0;
    LSTATUS r = RegOpenKeyExA(request.root, request.sub.c_str(), 0, KEY_READ, &key);
    if (r != ERROR_SUCCESS)
        return FailCode(r);
    int rc = Query(key, request.title, request.haveName ? &request.valueName : nullptr);
    RegCloseKey(key);
    return rc;
}

int AddCommand(const Request& request) {
    DWORD type = 0;
    std::vector<BYTE> data;
    // Checked before the key is created, so bad data leaves the store as it was. Without a value
    // name, /t and /d are not looked at and only the key is made. A missing /d counts as empty
    // text, which REG_SZ and REG_BINARY accept and REG_DWORD refuses.
    if (request.haveName &&
        !ParseData(request.typeName, request.haveData ? request.dataText : "", type, data))
        return Fail("Invalid type or data for " + request.typeName + ".");
    HKEY key = 0;
    LSTATUS r = RegCreateKeyExA(request.root, request.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS)
        return FailCode(r);
    if (request.haveName)
        r = RegSetValueExA(key, request.valueName.c_str(), 0, type, data.data(),
                           static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return Changed(r);
}

int DeleteCommand(const Request& request) {
    HKEY key = 0;
    LSTATUS r;
    if (!request.haveName) {
        // The key itself, as reg.exe does without /v; a key with subkeys stays.
        const std::string& sub = request.sub;
        // RegDeleteKeyA gets an open parent and one name: A\B opens A and deletes B, while a lone
        // A opens the root through an empty path.
        auto slash = sub.find_last_of('\\');
        std::string parent = slash == std::string::npos ? "" : sub.substr(0, slash);
        std::string name = slash == std::string::npos ? sub : sub.substr(slash + 1);
        if (name.empty())
            return Fail("delete needs a key below the root, or /v NAME or /ve.");
        r = RegOpenKeyExA(request.root, parent.c_str(), 0, KEY_ALL_ACCESS, &key);
        if (r == ERROR_SUCCESS) {
            r = RegDeleteKeyA(key, name.c_str());
            RegCloseKey(key);
        }
        return Changed(r);
    }
    r = RegOpenKeyExA(request.root, request.sub.c_str(), 0, KEY_SET_VALUE, &key);
    if (r == ERROR_SUCCESS) {
        r = RegDeleteValueA(key, request.valueName.c_str());
        // The result of closing is dropped, so r still carries the outcome of the delete.
        RegCloseKey(key);
    }
    return Changed(r);
}

// main compares name exactly, so commands must be typed in lower case, unlike the switches and
// root names.
struct Command {
    const char* name;
    int (*run)(const Request&);
};
constexpr Command kCommands[] = {{"query", QueryCommand}, {"add", AddCommand}, {"delete", DeleteCommand}};

} // namespace

int main(int argc, char** argv) {
    std::string dataDir, message;
    std::vector<std::string> args;
    platform::CommandLine line = Describe(&dataDir, &args);
    g_usage = line.Usage();
    auto parsed = line.Parse(argc, argv, &message);
    if (parsed != platform::CommandLine::Result::Run)
        return platform::ReportParse(parsed, message);
    if (!dataDir.empty()) // nothing here is read before main, so no fresh start is needed
        platform::SetDataDirectory(dataDir);
    // args[0] is the command and args[1] the key. ReadRequest uses args[1] without a check of its
    // own and relies on this one.
    if (args.size() < 2) {
        Usage();
        return 2;
    }
    Request request;
    if (auto failed = ReadRequest(args, &request))
        return *failed;
    for (const Command& command : kCommands)
        if (args[0] == command.name)
            return command.run(request);
    Usage();
    return 2;
}
