// Connection status: the dial-up binding and the status texts refreshed on every timer tick.
#include "app/main_dialog.h"
#include "app/status_texts.h"
#include "platform/net/ras.h"
#include "platform/net/wininet.h"

#include <new>

namespace {

// Bound at run time from the remote access module, one binding for the process.
struct DialUpBinding {
    HMODULE module = 0;
    RasGetConnectionStatisticsProc statistics = nullptr;
    RasEnumConnectionsAProc enumerate = nullptr;
} g_dialUp;

constexpr const char* kNotAvailable = "N/A";

void FillIfEmpty(std::initializer_list<CString*> texts) {
    for (CString* t : texts)
        if (*t == "")
            *t = kNotAvailable;
}

} // namespace

int CWebDlg::BindDialUp() {
    ReleaseDialUp(); // a dialog made again (tests) binds afresh
    HMODULE module = LoadLibraryA("rasapi32");
    if (!module)
        return 1;
    auto statistics = reinterpret_cast<RasGetConnectionStatisticsProc>(
        GetProcAddress(module, "RasGetConnectionStatistics"));
    auto enumerate = reinterpret_cast<RasEnumConnectionsAProc>(GetProcAddress(module, "RasEnumConnectionsA"));
    if (!statistics || !enumerate) {
        FreeLibrary(module);
        return 1;
    }
    g_dialUp = {module, statistics, enumerate};
    return 0;
}

void CWebDlg::ReleaseDialUp() {
    if (g_dialUp.module)
        FreeLibrary(g_dialUp.module);
    g_dialUp = {};
}

int CWebDlg::RefreshStatus() {
    struct Publish {
        CWebDlg* dlg;
        ~Publish() { dlg->PublishStatus(); }
    } publish{this};
    try {
        RASCONNA connection{};
        connection.dwSize = sizeof connection;
        DWORD size = sizeof connection;
        DWORD count = 0;
        // Without the module the dial-up side finds no connection.
        DWORD result = g_dialUp.enumerate ? g_dialUp.enumerate(&connection, &size, &count) : 0;

        if (count == 0 || result != 0) {
            m_strConnectionState = kNotAvailable;
            FillIfEmpty({&m_strEntryName, &m_strBytesReceived, &m_strBytesSent, &m_strLineSpeed,
                         &m_strConnectDuration});
            UpdateData(FALSE);
        }

        DWORD flags = 0;
        if (InternetGetConnectedState(&flags, 0)) {
            m_strConnectionType = "";
            m_strConnectionState = "Connected";
            if (flags & INTERNET_CONNECTION_LAN)
                m_strConnectionType += "LAN ";
            if (flags & INTERNET_CONNECTION_MODEM)
                m_strConnectionType += "Modem ";
            if (flags & INTERNET_CONNECTION_OFFLINE)
                m_strConnectionType += "Offline ";
            if (flags & INTERNET_CONNECTION_PROXY)
                m_strConnectionType += "Proxy ";
        } else {
            m_strConnectionState = kNotAvailable;
            FillIfEmpty({&m_strBytesReceived, &m_strBytesSent, &m_strLineSpeed, &m_strConnectDuration,
                         &m_strEntryName});
        }

        if (result == 0 && connection.hrasconn != 0) {
            m_strEntryName.Format("%.256s", connection.szEntryName);
            RAS_STATS stats{};
            stats.dwSize = sizeof stats;
            if (g_dialUp.statistics(connection.hrasconn, &stats) != 0)
                return 0;
            // Unsigned: counters past 2 GiB are not negative.
            m_strBytesReceived.Format("%u", stats.dwBytesRcved);
            m_strBytesSent.Format("%u", stats.dwBytesXmited);
            // 0 is the statistics' "not known": no line runs at 0 bits per second, and a line too fast for
            // the record's 32 bits reads 0 as well, so neither is shown as a figure.
            if (stats.dwBps == 0)
                m_strLineSpeed = kNotAvailable;
            else if (stats.dwBps >= 1000000)
                m_strLineSpeed.Format("%u Mbps", stats.dwBps / 1000000);
            else
                m_strLineSpeed.Format("%u bps", stats.dwBps);
            DWORD d = stats.dwConnectDuration;
            m_strConnectDuration.Format("%2u hrs : %2u mins : %2u secs", (d / 3600000) % 24, (d / 60000) % 60,
                                        (d / 1000) % 60);
            UpdateData(FALSE);
        }
    } catch (const std::bad_alloc&) {
        // string memory exhausted: the refresh ends here
    }
    return 0;
}

void CWebDlg::PublishStatus() const {
    PublishStatusTexts({m_strEntryName.GetString(), m_strBytesReceived.GetString(),
                        m_strBytesSent.GetString(), m_strLineSpeed.GetString(),
                        m_strConnectDuration.GetString(), m_strConnectionState.GetString(),
                        m_strConnectionType.GetString()});
}
