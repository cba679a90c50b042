// Starting programs and opening files the way the shell does, with the shell's results: above 32 for
// success, a code of 32 or less for failure.
//
// Threads: any thread; a started program is reaped by a thread of its own (platform/kernel/child_process.h).
#pragma once

#include "platform/user/user.h"

#include <string>
#include <vector>

constexpr HINSTANCE SE_ERR_FNF = 2;
constexpr HINSTANCE SE_ERR_PNF = 3;
constexpr HINSTANCE SE_ERR_ACCESSDENIED = 5;
constexpr HINSTANCE SE_ERR_OOM = 8;
constexpr HINSTANCE SE_ERR_BAD_FORMAT = 11; // ERROR_BAD_FORMAT
constexpr HINSTANCE SE_ERR_NOASSOC = 31;

// The verb may be null or "open". The file is a Windows path. An executable (ELF or "#!" script) is started
// with the parameters (split as a Windows command line), in its own session, without a terminal, and not
// waited for. A file named as a Windows program (.exe, .com, .bat, .cmd) is started the same way or
// refused (SE_ERR_ACCESSDENIED without the right to run it, SE_ERR_BAD_FORMAT when the kernel cannot run
// it); any other file or folder goes to the desktop's default handler (xdg-open). Neither passes through a
// shell.
HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);
#define ShellExecute ShellExecuteA

namespace platform::shell {

// The default handler, looked up in PATH; tests put one of their own in its place ("" for xdg-open again).
void SetDefaultHandlerForTesting(const std::string& program);

// A Windows command line as separate arguments: blanks separate, quotes group, backslashes escape quotes.
std::vector<std::string> SplitCommandLine(const std::string& line);

} // namespace platform::shell
