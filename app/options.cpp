// The dialog's options: loaded during initialisation, exchanged with the page, stored at each change.
#include "app/main_dialog.h"

#include "platform/registry/registry.h"
#include "platform/registry/store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Serves both as the key name under SOFTWARE and as the value name under Run. Changing it would
// lose touch with the stored options and with an existing login entry.
constexpr const char* kProductName = "Ravelink Acceleration Patch";
// Opened under HKEY_CURRENT_USER, so starting at login is set per user, while the other options
// lie under HKEY_LOCAL_MACHINE.
constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The command found in the Run value at start-up, or read back from its backup: 255 characters at most.
char g_runCommand[256];

CString ProductKey() {
    CString key;
    key.Format("SOFTWARE\\%s", kProductName);
    return key;
}

// Only reads: a missing key is not created and counts as off, and so does a missing value. Any
// number other than 0 counts as on.
bool LoadFlag(const char* name) {
    HKEY key = 0;
    DWORD number = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ProductKey(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        DWORD size = sizeof number;
        if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size) !=
            ERROR_SUCCESS)
            number = 0; // missing, or more than four bytes: off
        RegCloseKey(key);
    }
    return number != 0;
}

// False when the store did not take it.
bool SaveFlag(const char* name, bool on) {
    HKEY key = 0;
    // Opens the key or, at the first save, creates it, so nothing has to prepare it beforehand.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ProductKey(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    DWORD value = on ? 1 : 0;
    LSTATUS set =
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return set == ERROR_SUCCESS;
}

bool RunValueExists() {
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    // With no buffer and no size the query only tells whether the value is there; g_runCommand
    // stays untouched.
    bool exists = RegQueryValueExA(key, kProductName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return exists;
}

} // namespace

void CWebDlg::ForgetRunCommand() {
    std::memset(g_runCommand, 0, sizeof g_runCommand);
}

UINT CWebDlg::RestartPeriodMs(const CString& interval) {
    // Whole minutes from the text's leading integer. Nothing sensible below one minute (the restarts would
    // run back to back) nor above the longest timer period: such texts keep the default of 5 minutes, and
    // very long intervals stop at the longest period.
    constexpr long kDefaultMinutes = 5;
    constexpr long kLongestMinutes = 0x7FFFFFFF / 60000; // 35791
    // atol stops at the first character that is no digit: "12 min" gives 12, while "" and "abc"
    // give 0 and so the default.
    long minutes = std::atol(interval);
    if (minutes <= 0)
        minutes = kDefaultMinutes;
    // Limited before the multiplication: 35791 * 60000 = 2147460000 still fits a signed 32-bit
    // number, one minute more would not.
    if (minutes > kLongestMinutes)
        minutes = kLongestMinutes;
    return static_cast<UINT>(minutes * 60000);
}

void CWebDlg::LoadAutoResume() {
    m_bAutoResume = LoadFlag("AutoresumeDnld");
}
void CWebDlg::OptionNotStored() {
    if (m_bToldOptionsNotStored)
        return;
    // Set before the message box opens, since the box keeps dispatching messages and another
    // refused change could arrive while it is up.
    m_bToldOptionsNotStored = true;
    std::string why = platform::registry::LastChangeFailure();
    if (why.empty())
        why = "the registry store refused the change";
    // Written before the box, which holds up this thread until it is answered.
    std::fprintf(stderr,
                 "ravelink-patch: the options cannot be saved: %s; changes made now last only until the "
                 "program ends\n",
                 why.c_str());
    CString text;
    text.Format("The options cannot be saved:\n%s.\nChanges made now last only until the program ends.",
                why.c_str());
    AfxMessageBox(text, MB_ICONWARNING, 0);
}

void CWebDlg::SaveAutoResume() {
    if (!SaveFlag("AutoresumeDnld", m_bAutoResume))
        OptionNotStored();
}
void CWebDlg::LoadRunClient() {
    m_bRunClient = LoadFlag("RunOtherApp");
}
void CWebDlg::SaveRunClient() {
    if (!SaveFlag("RunOtherApp", m_bRunClient))
        OptionNotStored();
}

// Leaves m_strInterval as it was when the key or value is missing; OnInitDialog then puts in the
// default.
void CWebDlg::LoadInterval() {
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ProductKey(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return;
    // Three characters and the terminator: a longer stored text does not fit and leaves the interval empty.
    char text[4] = {};
    // On input the size of the buffer, on output the bytes stored: "120" with its terminator fills
    // all four.
    DWORD size = sizeof text;
    DWORD type = 0;
    // Text stored without a terminator may fill the whole buffer, so strnlen ends the count at its
    // edge.
    if (RegQueryValueExA(key, "Interval", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
        ERROR_SUCCESS)
        m_strInterval = CString(text, static_cast<int>(strnlen(text, sizeof text)));
    RegCloseKey(key);
}

// Besides setting the option, this saves the login command. Turning the option off deletes the Run
// value, and the copy made here is what ApplyRunAtLogin writes back when it is turned on again.
void CWebDlg::CheckRunAtLogin() {
    bool found = false;
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        DWORD size = sizeof g_runCommand;
        found = RegQueryValueExA(key, kProductName, nullptr, nullptr, reinterpret_cast<BYTE*>(g_runCommand),
                                 &size) == ERROR_SUCCESS;
        RegCloseKey(key);
        // A value that is not terminated within the buffer would leave an unterminated text behind.
        g_runCommand[sizeof g_runCommand - 1] = '\0';
    }
    // Without a Run value the earlier backup must stay as it is, because it may be the only
    // remaining copy of the command.
    if (found) {
        HKEY product = 0;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ProductKey(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &product, nullptr) == ERROR_SUCCESS) {
            // Writes the full 256 bytes, exactly the size of the buffer ApplyRunAtLogin reads it
            // into.
            RegSetValueExA(product, "RegKeyBackup", 0, REG_SZ, reinterpret_cast<const BYTE*>(g_runCommand),
                           sizeof g_runCommand);
            RegCloseKey(product);
        }
    }
    m_bRunAtLogin = found;
    m_nRunAtLoginCheck = found ? 1 : 0;
}

// Brings the Run value in line with m_bRunAtLogin, which the caller must have set already. A
// refusal by the store is reported through OptionNotStored, and the flag is not turned back.
void CWebDlg::ApplyRunAtLogin() {
    HKEY run = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &run) != ERROR_SUCCESS) {
        OptionNotStored();
        return;
    }
    if (!m_bRunAtLogin) {
        LSTATUS deleted = RegDeleteValueA(run, kProductName);
        RegCloseKey(run);
        // A value that is already gone is the wanted result, so it is not reported as a failure.
        if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
            OptionNotStored();
        return;
    }
    HKEY product = 0;
    // The backup takes precedence; if it cannot be read, the command that CheckRunAtLogin left in
    // g_runCommand is used.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ProductKey(), 0, KEY_QUERY_VALUE, &product) == ERROR_SUCCESS) {
        // Read into a copy: a failed or oversized read must not leave the command half overwritten.
        char backup[sizeof g_runCommand] = {};
        DWORD size = sizeof backup;
        if (RegQueryValueExA(product, "RegKeyBackup", nullptr, nullptr, reinterpret_cast<BYTE*>(backup),
                             &size) == ERROR_SUCCESS) {
            backup[sizeof backup - 1] = '\0';
            std::memcpy(g_runCommand, backup, sizeof backup);
        }
        RegCloseKey(product);
    }
    // Only the text and its terminator are stored, not the whole buffer: a command of 20
    // characters writes 21 bytes.
    DWORD length = static_cast<DWORD>(std::strlen(g_runCommand));
    LSTATUS set =
        RegSetValueExA(run, kProductName, 0, REG_SZ, reinterpret_cast<const BYTE*>(g_runCommand), length + 1);
    RegCloseKey(run);
    if (set != ERROR_SUCCESS)
        OptionNotStored();
}

// The browser has already flipped the box when the click arrives, so the member is flipped to
// follow it and nothing is sent back to the page. This relies on both having started out equal.
HRESULT CWebDlg::OnClickAutoResume(IHTMLElement*) {
    m_nAutoResumeCheck = m_nAutoResumeCheck == 0 ? 1 : 0;
    m_bAutoResume = m_nAutoResumeCheck != 0;
    SaveAutoResume();
    return S_OK;
}

HRESULT CWebDlg::OnClickRunClient(IHTMLElement*) {
    m_nRunClientCheck = m_nRunClientCheck == 0 ? 1 : 0;
    m_bRunClient = m_nRunClientCheck != 0;
    SaveRunClient();
    return S_OK;
}

HRESULT CWebDlg::OnClickRunAtLogin(IHTMLElement*) {
    m_nRunAtLoginCheck = m_nRunAtLoginCheck == 0 ? 1 : 0;
    m_bRunAtLogin = m_nRunAtLoginCheck != 0;
    ApplyRunAtLogin();
    return S_OK;
}

// The menu counterpart of the page click. Here the page does not know of the change yet, so
// UpdateData(FALSE) has to carry it over, and it does so before a failed save can open a message
// box.
void CWebDlg::OnAutoResume() {
    m_nAutoResumeCheck = m_nAutoResumeCheck == 0 ? 1 : 0;
    m_bAutoResume = m_nAutoResumeCheck != 0;
    UpdateData(FALSE);
    SaveAutoResume();
}

void CWebDlg::OnRunAtLogin() {
    m_nRunAtLoginCheck = m_nRunAtLoginCheck == 0 ? 1 : 0;
    m_bRunAtLogin = m_nRunAtLoginCheck != 0;
    // Works from m_bRunAtLogin, so the flag has to be flipped first.
    ApplyRunAtLogin();
    UpdateData(FALSE);
}

void CWebDlg::OnRunClient() {
    m_nRunClientCheck = m_nRunClientCheck == 0 ? 1 : 0;
    m_bRunClient = m_nRunClientCheck != 0;
    UpdateData(FALSE);
    SaveRunClient();
}

// The menu marks come from the bool members, the page's boxes from the int ones; each toggle
// therefore sets both.
void CWebDlg::OnUpdateAutoResume(CCmdUI* pCmdUI) {
    pCmdUI->SetCheck(m_bAutoResume ? 1 : 0);
}
void CWebDlg::OnUpdateRunClient(CCmdUI* pCmdUI) {
    pCmdUI->SetCheck(m_bRunClient ? 1 : 0);
}
void CWebDlg::OnUpdateRunAtLogin(CCmdUI* pCmdUI) {
    // Looked up afresh each time the menu is updated, so the mark also follows changes made to the
    // Run value outside this program.
    m_bRunAtLogin = RunValueExists();
    pCmdUI->SetCheck(m_bRunAtLogin ? 1 : 0);
}

// Takes the text as typed, without checking it: "abc" is shown and stored unchanged, and only
// RestartPeriodMs turns it into 5 minutes.
HRESULT CWebDlg::OnIntervalChange(IHTMLElement*) {
    VARIANT value = GetElementProperty(ids::page::kInterval, DISPID_A_VALUE);
    m_strInterval = VariantToString(value);
    UpdateData(FALSE);
    HKEY key = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ProductKey(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        OptionNotStored();
        return S_OK; // nothing stored: the timer keeps its period
    }
    // The length includes the terminator, so "10" is stored as three bytes.
    LSTATUS set =
        RegSetValueExA(key, "Interval", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_strInterval.GetString()),
                       static_cast<DWORD>(m_strInterval.GetLength() + 1));
    RegCloseKey(key);
    if (set != ERROR_SUCCESS)
        OptionNotStored();
    // Setting the same timer id again replaces the running timer, so the wait starts over with the
    // new period: "10" gives 600000 ms from now. This also happens when only the write of the
    // value failed.
    SetTimer(ids::RESTART_TIMER, RestartPeriodMs(m_strInterval), nullptr);
    return S_OK;
}
