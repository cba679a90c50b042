// Private-profile (INI) files with Windows semantics: section and key names compare case-insensitively,
// values are trimmed and may be quoted, a missing file, section or key yields the default, and a write
// changes only the line it concerns.
//
// File names are Windows paths (Z:\ is the Linux root); a Linux path is taken as it is, and a bare name lies
// in C:\windows as on Windows. A file beside a program folder that cannot be written is kept in the per-user
// store of the data directory, and reads look there first.
//
// Threads: any function may be called from any thread. One lock of the process serializes every file read
// and write, so a write's read-change-rename is never interleaved with another's; between processes a
// write's rename leaves a reader the old file or the new one, never a mix.
#pragma once

#include "platform/kernel/win_types.h"

// Copies the key's value, or the default (trailing blanks removed) when the file, section or key is
// missing, cut to the buffer; returns the characters copied (size - 1 when cut). A null key lists the
// section's key names, a null section the section names, each zero-terminated with an extra zero at the end
// (size - 2 when cut).
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR buffer, DWORD size,
                               LPCSTR fileName);

// The key's value as an integer: optional white space, an optional sign (a minus negates modulo 2^32),
// decimal digits up to the first non-digit (none give 0), wrapping modulo 2^32. The default when the file,
// section or key is missing or the value is empty.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);

// Sets the key, creating the file, the section and the key as needed; a null text deletes the key, a null
// key the whole section. The new file replaces the old one whole (written aside, then renamed), so a
// failed write leaves the old file intact. Names and texts that hold a line break are refused, since they
// cannot be stored on one line. FALSE with the last error set on failure.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR text, LPCSTR fileName);

namespace platform::profile {

// Removes the new files (NAME.tmpPID.N) that writers of this profile file left beside it, or beside its
// per-user store copy, when they were killed before renaming them: only those whose process is gone. For a
// program's start; returns how many went.
int RemoveStaleTemporaryFiles(LPCSTR fileName);

} // namespace platform::profile

#define GetPrivateProfileString GetPrivateProfileStringA
#define GetPrivateProfileInt GetPrivateProfileIntA
#define WritePrivateProfileString WritePrivateProfileStringA
