// A settings file accessor bound to one file path: single keys read and written as text, signed or
// unsigned integers through the private-profile functions.
#pragma once

#include "platform/kernel/win_types.h"

class CIniFile {
public:
    static constexpr int kPathSize = 500; // including the terminator

    // The running executable's name with ".ini" in place of its extension. New files of that INI that
    // killed runs left behind are removed here, at the program's start.
    CIniFile();
    // The given path, cut to kPathSize - 1 characters.
    explicit CIniFile(LPCSTR path);
    virtual ~CIniFile();

    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    DWORD ReadString(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR buffer, DWORD size);
    BOOL WriteString(LPCSTR section, LPCSTR key, LPCSTR text);
    INT ReadInt(LPCSTR section, LPCSTR key, INT defaultValue);
    void WriteInt(LPCSTR section, LPCSTR key, INT value);
    DWORD ReadUInt(LPCSTR section, LPCSTR key, DWORD defaultValue);
    void WriteUInt(LPCSTR section, LPCSTR key, DWORD value);

    // Empty when the executable's name was too long to derive the path from; reads then give the
    // defaults and writes fail.
    LPCSTR GetPath() const { return m_path; }

    // Derives the settings path from an executable's full name: the last '.' and what follows it go unless
    // the '.' belongs to a folder name, then ".ini" is appended. False, with an empty result, when the
    // result would not fit in kPathSize characters.
    static bool MakeIniPath(LPCSTR moduleName, char (&path)[kPathSize]);

protected:
    char m_path[kPathSize];
};
