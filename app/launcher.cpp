// Starting the download client and hanging up the dial-up line.
#include "app/main_dialog.h"
#include "platform/net/ras.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_execute.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ravelink";
constexpr const char* kProductKey = "SOFTWARE\\Ravelink Acceleration Patch";
constexpr const char* kWebAddressValue = "ClientWebAddress";
constexpr const char* kDefaultWebAddress = "http://www.ravelink.example/";
constexpr std::size_t kMaxPath = 259; // characters, the terminator not counted

void ShowNoClientMessage(const CString& executable) {
    CString text;
    text.Format("THERE IS NO Ravelink installed IN\n[%s].\nPlease visit %s to download and install it.",
                executable.GetString(), CWebDlg::ClientWebAddress().GetString());
    AfxMessageBox(text, MB_ICONERROR, 0);
}

} // namespace

CString CWebDlg::ClientWebAddress() {
    CString address = kDefaultWebAddress;
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return address;
    char text[1024] = {};
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key, kWebAddressValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && text[0] != '\0')
        address = text;
    RegCloseKey(key);
    return address;
}

void CWebDlg::LaunchClient() {
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        CString text;
        text.Format("Ravelink is not installed on your PC!\nPlease visit %s to download and install it.",
                    ClientWebAddress().GetString());
        AfxMessageBox(text, MB_ICONERROR, 0);
        return;
    }
    char uninstall[256] = {};
    DWORD size = sizeof uninstall;
    DWORD type = 0;
    LONG read =
        RegQueryValueExA(key, "UninstallString", nullptr, &type, reinterpret_cast<BYTE*>(uninstall), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return;
    uninstall[sizeof uninstall - 1] = '\0'; // a value stored without its terminator

    // The folder of the uninstaller, the text used exactly as stored (quotes are not removed).
    char* lastBackslash = std::strrchr(uninstall, '\\');
    if (!lastBackslash) {
        ShowNoClientMessage(uninstall); // no folder to look in: nothing is started
        return;
    }
    *lastBackslash = '\0';
    CString executable;
    executable.Format("%s\\Ravelink.exe", uninstall);
    // A path the shell cannot take is not cut short, which could start another file; it is named whole.
    if (static_cast<std::size_t>(executable.GetLength()) > kMaxPath) {
        ShowNoClientMessage(executable);
        return;
    }
    HINSTANCE started = ShellExecuteA(0, nullptr, executable, nullptr, nullptr, SW_SHOW);
    if (static_cast<std::int32_t>(started) > 32)
        return;
    ShowNoClientMessage(executable);
}

void CWebDlg::HangUpLine() {
    RASCONNA connection{};
    connection.dwSize = sizeof connection;
    DWORD size = sizeof connection;
    DWORD count = 0;
    RasEnumConnectionsA(&connection, &size, &count);
    // With no connection (or more than fit) the handle is 0 and nothing is hung up.
    RasHangUpA(connection.hrasconn);
}
