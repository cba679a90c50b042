#include "monitor/config/services_parser.h"

#include "platform/kernel/kernel.h"
#include "platform/kernel/number_text.h"
#include "platform/kernel/paths.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr BYTE kTcp = 6;
constexpr BYTE kUdp = 17;
constexpr BYTE kIcmp = 1;

// Lines longer than this arrive in pieces, each read as a line of its own.
constexpr int kLineBuffer = 300;

BYTE ProtocolOfWord(const char* word, std::size_t len) {
    char lower[5] = {};
    if (len == 0 || len > 4)
        return 0;
    for (std::size_t i = 0; i < len; ++i)
        lower[i] = (word[i] >= 'A' && word[i] <= 'Z') ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
    if (std::strcmp(lower, "tcp") == 0)
        return kTcp;
    if (std::strcmp(lower, "udp") == 0)
        return kUdp;
    if (std::strcmp(lower, "icmp") == 0)
        return kIcmp;
    return 0;
}

} // namespace

CServicesParser::CServicesParser() {
    m_path[0] = '\0';
    char module[kPathSize];
    DWORD n = GetModuleFileNameA(0, module, sizeof module);
    // File names are UTF-8 here, whose bytes above 0x7F never equal '\'.
    const char* slash = (n > 0 && n < sizeof module) ? std::strrchr(module, '\\') : nullptr;
    static constexpr char kName[] = "services";
    if (n > 0 && n < sizeof module) {
        std::size_t dirLen = slash ? static_cast<std::size_t>(slash - module) + 1 : 0;
        // A name cut by its buffer, or a folder too long for the file name, would name some other file:
        // the table then stays empty.
        if (dirLen + sizeof kName <= sizeof m_path) {
            std::memcpy(m_path, module, dirLen);
            std::memcpy(m_path + dirLen, kName, sizeof kName);
        }
    }
    if (m_path[0])
        LoadFile();
}

CServicesParser::CServicesParser(LPCSTR path) {
    std::snprintf(m_path, sizeof m_path, "%s", path ? path : "");
    LoadFile();
}

CServicesParser::~CServicesParser() {
    Clear();
}

void CServicesParser::Clear() {
    m_index.clear();
    // Freed one by one: a recursive free could exhaust the stack on a large table.
    while (m_first) {
        Entry* next = m_first->next;
        delete[] m_first->name;
        delete m_first;
        m_first = next;
    }
}

int CServicesParser::LoadFile() {
    Clear();
    m_lookupEnabled = 0;
    if (!m_path[0])
        return 0;
    std::string linuxPath = platform::ReadablePathFor(platform::ToLinuxPath(m_path));
    std::FILE* file = std::fopen(linuxPath.c_str(), "r");
    if (!file)
        return 0;
    // A folder opens here but cannot be read, which is a failure, not an empty file.
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return 0;
    }
    char line[kLineBuffer];
    while (std::fgets(line, sizeof line, file))
        ParseLine(line);
    std::fclose(file);
    return 1;
}

void CServicesParser::ParseLine(const char* line) {
    if (line[0] == '#' || line[0] == '\r' || line[0] == '\n')
        return;
    const char* name = line;
    while (*name == ' ')
        ++name;
    const char* nameEnd = std::strchr(name, ' ');
    if (!nameEnd)
        return;
    const char* portText = nameEnd;
    while (*portText == ' ')
        ++portText;
    DWORD port = platform::ParseUnsignedDecimal(portText);
    if (port == 0 || port > 65535)
        return;
    const char* slash = std::strchr(portText, '/');
    if (!slash)
        return;
    const char* word = slash + 1;
    std::size_t wordLen = std::strcspn(word, " \r\n");
    BYTE protocol = ProtocolOfWord(word, wordLen);
    if (protocol == 0)
        return;

    std::size_t nameLen = static_cast<std::size_t>(nameEnd - name);
    auto* entry = new Entry{static_cast<WORD>(port), protocol, new char[nameLen + 2], m_first};
    std::memcpy(entry->name, name, nameLen);
    entry->name[nameLen] = '\0';
    m_first = entry;
    m_index[Key(entry->port, protocol)] = entry; // the newest entry is the first match
}

const char* CServicesParser::FindService(WORD port, BYTE protocol) const {
    if (m_lookupEnabled.load(std::memory_order_relaxed) == 0)
        return nullptr;
    auto it = m_index.find(Key(port, protocol));
    return it == m_index.end() ? nullptr : it->second->name;
}
