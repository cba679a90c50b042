#include "monitor/config/ini_file.h"

#include "platform/kernel/kernel.h"
#include "platform/kernel/number_text.h"
#include "platform/profile/profile.h"

#include <cstdio>
#include <cstring>

// The platform's ANSI code page has no double-byte characters (file names are UTF-8, whose bytes above
// 0x7F never equal '.' or '\'), so the last matching byte is the last matching character.

CIniFile::CIniFile() {
    m_path[0] = '\0';
    char module[kPathSize];
    DWORD n = GetModuleFileNameA(0, module, sizeof module);
    // A cut name would make us read and write some other file: refuse it instead.
    if (n == 0 || n >= sizeof module)
        return;
    if (MakeIniPath(module, m_path))
        platform::profile::RemoveStaleTemporaryFiles(m_path); // left by runs that were killed mid-write
}

CIniFile::CIniFile(LPCSTR path) {
    std::snprintf(m_path, sizeof m_path, "%s", path ? path : "");
}

CIniFile::~CIniFile() = default;

bool CIniFile::MakeIniPath(LPCSTR moduleName, char (&path)[kPathSize]) {
    path[0] = '\0';
    std::size_t len = std::strlen(moduleName);
    if (const char* dot = std::strrchr(moduleName, '.')) {
        const char* slash = std::strrchr(moduleName, '\\');
        if (!slash || dot > slash)
            len = static_cast<std::size_t>(dot - moduleName);
    }
    static constexpr char kExtension[] = ".ini";
    if (len + sizeof kExtension > sizeof path)
        return false;
    std::memcpy(path, moduleName, len);
    std::memcpy(path + len, kExtension, sizeof kExtension);
    return true;
}

DWORD CIniFile::ReadString(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR buffer, DWORD size) {
    return GetPrivateProfileStringA(section, key, defaultText, buffer, size, m_path);
}

BOOL CIniFile::WriteString(LPCSTR section, LPCSTR key, LPCSTR text) {
    return WritePrivateProfileStringA(section, key, text, m_path);
}

INT CIniFile::ReadInt(LPCSTR section, LPCSTR key, INT defaultValue) {
    return static_cast<INT>(GetPrivateProfileIntA(section, key, defaultValue, m_path));
}

void CIniFile::WriteInt(LPCSTR section, LPCSTR key, INT value) {
    char text[500];
    std::snprintf(text, sizeof text, "%d", value);
    WriteString(section, key, text);
}

DWORD CIniFile::ReadUInt(LPCSTR section, LPCSTR key, DWORD defaultValue) {
    char defaultText[16];
    std::snprintf(defaultText, sizeof defaultText, "%u", defaultValue);
    char text[500];
    ReadString(section, key, defaultText, text, sizeof text);
    return platform::ParseUnsignedDecimal(text);
}

void CIniFile::WriteUInt(LPCSTR section, LPCSTR key, DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    WriteString(section, key, text);
}
