#include "monitor/host/monitor_window.h"

#include "platform/comctl/commctrl.h"
#include "platform/comctl/listview_model.h"
#include "platform/user/user.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <string_view>

namespace {

constexpr int kColumnWidths[CTrafficList::kColumns] = {130, 70, 130, 70, 70, 80, 90, 80};
constexpr UINT kRefreshMs = 1000;
constexpr UINT kReplayPollMs = 20;
constexpr int kClientWidth = 780;
constexpr int kClientHeight = 600;
constexpr int kExportTop = 172; // the "Export flows to" line between the settings and the list
constexpr int kListTop = 198;
constexpr int kBottomLines = 56; // counter, rate and state lines under the list

constexpr char kLogSection[] = "PACKET LOG";

// One child control of the frame, in client pixels; WS_CHILD | WS_VISIBLE is added to its style.
struct ControlSpec {
    const char* cls;
    const char* text;
    WORD id; // 0 for the labels and group boxes no handler names
    DWORD style;
    int x, y, w, h;
};

constexpr int kBelow = kClientHeight - kBottomLines; // the first line under the list

// The frame's controls, created in this order.
constexpr ControlSpec kControls[] = {
    // The adapter: the interfaces, then a capture file named in the edit beside the list.
    {WC_STATICA, "Adapter:", 0, SS_LEFT, 8, 10, 56, 20},
    {WC_COMBOBOXA, "", IDC_ADAPTER, CBS_DROPDOWNLIST, 64, 8, 300, 22},
    {WC_EDITA, "", IDC_FILE, ES_AUTOHSCROLL, 370, 8, 250, 22},
    {WC_BUTTONA, "&Start", IDC_START, BS_DEFPUSHBUTTON, 628, 7, 70, 24},
    {WC_BUTTONA, "S&top", IDC_STOP, BS_PUSHBUTTON, 702, 7, 70, 24},

    // The settings.
    {WC_BUTTONA, "Settings", 0, BS_GROUPBOX, 8, 38, 364, 126},
    {WC_BUTTONA, "Drop TCP", IDC_FILTER_TCP, BS_AUTOCHECKBOX, 18, 58, 110, 20},
    {WC_BUTTONA, "Drop UDP", IDC_FILTER_UDP, BS_AUTOCHECKBOX, 132, 58, 110, 20},
    {WC_BUTTONA, "Drop ICMP", IDC_FILTER_ICMP, BS_AUTOCHECKBOX, 246, 58, 110, 20},
    {WC_BUTTONA, "Host names", IDC_NAMES, BS_AUTOCHECKBOX, 18, 84, 110, 20},
    {WC_BUTTONA, "Port names", IDC_PORTS, BS_AUTOCHECKBOX, 132, 84, 110, 20},
    {WC_BUTTONA, "Always on top", IDC_TOPMOST, BS_AUTOCHECKBOX, 246, 84, 120, 20},
    {WC_STATICA, "Idle seconds before a row goes:", 0, SS_LEFT, 18, 110, 200, 20},
    {WC_EDITA, "", IDC_IDLE, ES_NUMBER, 220, 108, 80, 22},
    {WC_BUTTONA, "IPv6", IDC_IPV6, BS_AUTOCHECKBOX, 18, 136, 56, 20},
    {WC_BUTTONA, "Programs", IDC_PROGRAMS, BS_AUTOCHECKBOX, 78, 136, 84, 20},
    {WC_BUTTONA, "Names from DNS answers", IDC_DNS_NAMES, BS_AUTOCHECKBOX, 166, 136, 200, 20},

    // The packet log.
    {WC_BUTTONA, "Packet log", 0, BS_GROUPBOX, 380, 38, 392, 126},
    {WC_BUTTONA, "Write a log", IDC_LOG, BS_AUTOCHECKBOX, 390, 58, 100, 20},
    {WC_COMBOBOXA, "", IDC_LOG_TYPE, CBS_DROPDOWNLIST, 494, 56, 268, 22},
    {WC_STATICA, "Path:", 0, SS_LEFT, 390, 84, 40, 20},
    {WC_EDITA, "", IDC_LOG_PATH, ES_AUTOHSCROLL, 432, 82, 330, 22},
    {WC_STATICA, "Size limit in bytes:", 0, SS_LEFT, 390, 110, 130, 20},
    {WC_EDITA, "", IDC_LOG_LIMIT, ES_NUMBER, 522, 108, 120, 22},
    {WC_STATICA, "Program:", 0, SS_LEFT, 390, 136, 60, 20},
    {WC_COMBOBOXA, "", IDC_PROGRAM_FILTER, CBS_DROPDOWNLIST, 452, 134, 310, 22},

    // Flow export to a collector, from the next Start on.
    {WC_STATICA, "Export flows to:", 0, SS_LEFT, 18, kExportTop + 2, 110, 20},
    {WC_EDITA, "", IDC_EXPORT, ES_AUTOHSCROLL, 130, kExportTop, 242, 22},
    {WC_STATICA, "HOST:PORT of an IPFIX collector (nfcapd); empty: none", 0, SS_LEFT, 380, kExportTop + 2,
     392, 20},

    // The list, and the counter, rate and state lines under it.
    {WC_LISTVIEWA, "", IDC_LIST, LVS_REPORT | LVS_SHOWSELALWAYS, 8, kListTop, kClientWidth - 16,
     kClientHeight - kListTop - kBottomLines - 4},
    {WC_STATICA, "", IDC_COUNTER, SS_LEFTNOWORDWRAP, 8, kBelow, kClientWidth - 16, 18},
    {WC_STATICA, "", IDC_RATE, SS_LEFTNOWORDWRAP, 8, kBelow + 18, kClientWidth - 16, 18},
    {WC_STATICA, "", IDC_STATUS, SS_LEFTNOWORDWRAP, 8, kBelow + 36, kClientWidth - 100, 18},
    {WC_BUTTONA, "E&xit", IDC_EXIT, BS_PUSHBUTTON, kClientWidth - 78, kBelow + 30, 70, 24},
};

// Posted to the frame by the name cache's resolver thread when a lookup has ended.
constexpr UINT kNamesLooked = WM_APP + 1;
// How long a printed table waits for the host names still being looked up.
constexpr DWORD kPrintWaitForNamesMs = 2000;
// The frame that hears of ended lookups (the cache is told once, the window may be made again).
std::atomic<HWND> g_namesFrame{0};
// Posted by the socket owners' worker when answers wait.
constexpr UINT kOwnersAnswered = WM_APP + 2;
constexpr int kProgramColumnWidth = 150;

std::map<HWND, CMonitorWindow*>& Windows() {
    static std::map<HWND, CMonitorWindow*> windows; // host's thread only
    return windows;
}

// Control characters, bytes above 0x7E and the backslash as \ and three decimal digits, as --show-names
// prints them.
void AppendEscaped(std::string& out, std::string_view text) {
    std::size_t plain = 0; // copied in runs: a table can have a million cells
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            out.append(text.data() + plain, i - plain);
            const char escaped[] = {'\\', static_cast<char>('0' + c / 100),
                                    static_cast<char>('0' + c / 10 % 10), static_cast<char>('0' + c % 10)};
            out.append(escaped, sizeof escaped);
            plain = i + 1;
        }
    }
    out.append(text.data() + plain, text.size() - plain);
}

// A whole number in [low, high], or false.
bool ParseNumber(const std::string& text, long long low, long long high, long long* out) {
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < low || v > high)
        return false;
    *out = v;
    return true;
}

BYTE ProtocolOf(WORD id) {
    return id == IDC_FILTER_TCP ? 6 : id == IDC_FILTER_UDP ? 17 : 1;
}

} // namespace

CMonitorWindow::CMonitorWindow(CTrafficList& list, CPacketCapture& capture)
    : m_list(list), m_capture(capture) {}

CMonitorWindow::~CMonitorWindow() {
    if (m_frame && ::IsWindow(m_frame))
        ::DestroyWindow(m_frame);
    // The resolver thread tells this window of its lookups: it ends here, before the program's end
    // takes down what a late note would go through.
    if (m_names)
        m_names->StopLookingUp();
}

void CMonitorWindow::SetAdapters(std::vector<std::pair<std::string, std::string>> adapters,
                                 const std::string& chosen) {
    m_adapters = std::move(adapters);
    m_chosen = chosen;
}

// The controls of the table, then the adapters and log types in their drop-down lists.
void CMonitorWindow::CreateControls() {
    for (const ControlSpec& spec : kControls) {
        HWND hwnd =
            ::CreateWindowExA(0, spec.cls, spec.text, WS_CHILD | WS_VISIBLE | spec.style, spec.x, spec.y,
                              spec.w, spec.h, m_frame, static_cast<HMENU>(spec.id), 0, nullptr);
        if (spec.id)
            m_items[spec.id] = hwnd;
    }
    m_listView = Item(IDC_LIST);
    m_counter = Item(IDC_COUNTER);

    // The adapter: the interfaces, then a capture file named in the edit beside the list.
    HWND adapter = Item(IDC_ADAPTER);
    int chosen = -1;
    for (std::size_t i = 0; i < m_adapters.size(); ++i) {
        std::string entry = m_adapters[i].first;
        if (!m_adapters[i].second.empty() && m_adapters[i].second != entry)
            entry += " (" + m_adapters[i].second + ")";
        ::SendMessageA(adapter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
        if (m_adapters[i].first == m_chosen)
            chosen = static_cast<int>(i);
    }
    ::SendMessageA(adapter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kCaptureFileEntry));
    if (m_chosen.rfind("file:", 0) == 0) {
        chosen = static_cast<int>(m_adapters.size());
        ::SetWindowTextA(Item(IDC_FILE), m_chosen.c_str() + 5);
    }
    ::SendMessageA(adapter, CB_SETCURSEL, static_cast<WPARAM>(chosen < 0 ? 0 : chosen), 0);
    for (const char* t : kLogTypes)
        ::SendMessageA(Item(IDC_LOG_TYPE), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
}

bool CMonitorWindow::Create(bool visible) {
    ::InitCommonControls();
    WNDCLASSA wc{};
    wc.lpfnWndProc = &CMonitorWindow::FrameProc;
    wc.lpszClassName = kClassName;
    DWORD error = ::GetLastError();
    if (!::RegisterClassA(&wc)) // registered by an earlier window
        ::SetLastError(error);

    RECT frame{0, 0, kClientWidth, kClientHeight};
    ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    m_frame = ::CreateWindowExA(0, kClassName, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, 0, 0, 0, nullptr);
    if (!m_frame)
        return false;
    Windows()[m_frame] = this;
    m_syncing = true;
    // Reverse lookups never run on this thread: a row shows its address until its name is known.
    g_namesFrame = m_frame;
    if (m_names)
        m_names->LookUpInBackground([] {
            if (HWND to = g_namesFrame.load())
                ::PostMessageA(to, kNamesLooked, 0, 0);
        });
    m_list.owners.Start([] {
        if (HWND to = g_namesFrame.load())
            ::PostMessageA(to, kOwnersAnswered, 0, 0);
    });

    CreateControls();
    if (!m_listView || !m_counter)
        return false;
    ListView_SetExtendedListViewStyle(m_listView, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    for (int i = 0; i < CTrafficList::kColumns; ++i) {
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        column.fmt = i >= 5 ? LVCFMT_RIGHT : LVCFMT_LEFT;
        column.cx = kColumnWidths[i];
        column.pszText = const_cast<char*>(kHeadings[i]);
        column.iSubItem = i;
        ListView_InsertColumn(m_listView, i, &column);
    }
    m_list.SetWindows(m_listView, m_counter);
    ShowCounters();
    ShowProgramColumn(m_list.programs.load());
    SetCheck(IDC_PROGRAMS, m_list.programs.load());
    FillProgramFilter();

    // What the settings and the engine's log configuration say now.
    if (m_settings) {
        SetCheck(IDC_FILTER_TCP, m_settings->filtertcp != 0);
        SetCheck(IDC_FILTER_UDP, m_settings->filterudp != 0);
        SetCheck(IDC_FILTER_ICMP, m_settings->filtericmp != 0);
        SetCheck(IDC_NAMES, m_settings->nsresolve != 0);
        ::EnableWindow(Item(IDC_DNS_NAMES), m_settings->nsresolve ? TRUE : FALSE); // names come with it
        SetCheck(IDC_PORTS, m_settings->portresolve != 0);
        SetCheck(IDC_TOPMOST, m_settings->alwaysontop != 0);
        SetCheck(IDC_IPV6, m_list.ipv6.load());
        SetCheck(IDC_DNS_NAMES, m_list.dnsNames.load());
        ::SetWindowTextA(Item(IDC_IDLE), std::to_string(m_settings->idlemilliseconds / 1000).c_str());
        if (m_settings->alwaysontop)
            ::SetWindowPos(m_frame, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    CPacketLog& log = m_list.log;
    SetCheck(IDC_LOG, log.logging.load() != 0);
    LONG logType = log.logType.load();
    ::SendMessageA(Item(IDC_LOG_TYPE), CB_SETCURSEL,
                   static_cast<WPARAM>(logType >= 0 && logType <= 6 ? logType : 0), 0);
    ::SetWindowTextA(Item(IDC_LOG_PATH), log.GetPath().c_str());
    ::SetWindowTextA(Item(IDC_LOG_LIMIT), std::to_string(log.sizeLimit.load()).c_str());
    if (m_exportSettings)
        ::SetWindowTextA(Item(IDC_EXPORT), m_exportSettings->Target().c_str());
    m_syncing = false;
    ShowState();
    if (visible)
        ::ShowWindow(m_frame, SW_SHOW);
    return true;
}

HWND CMonitorWindow::Item(WORD id) const {
    auto it = m_items.find(id);
    return it == m_items.end() ? 0 : it->second;
}

std::string CMonitorWindow::Text(WORD id) const {
    char text[1024] = "";
    ::GetWindowTextA(Item(id), text, sizeof text);
    return text;
}

bool CMonitorWindow::Checked(WORD id) const {
    return ::SendMessageA(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CMonitorWindow::SetCheck(WORD id, bool on) {
    ::SendMessageA(Item(id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

LRESULT CMonitorWindow::FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto it = Windows().find(hwnd);
    if (it != Windows().end())
        return it->second->Handle(message, wParam, lParam);
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CMonitorWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == kRefreshTimer) {
            m_list.refreshRequest = 1;
            if ((m_exporter && m_exporter->IsOpen()) || m_capture.KernelDrops() != m_shownDrops)
                ShowState(); // the export counts, the capture's losses
            ShowRate();
            SyncLogFromEngine();
        } else if (wParam == kEndTimer) {
            ::PostQuitMessage(0);
        } else if (wParam == kReplayTimer && !m_replayEnded && m_capture.IsRunning() &&
                   m_capture.ReplayFinished()) {
            m_replayEnded = true;
            if (!m_interactive) {
                ::KillTimer(m_frame, kReplayTimer);
                ::PostQuitMessage(0);
            } else {
                ShowState();
            }
        }
        return 0;
    case WM_COMMAND:
        if (!m_syncing)
            OnCommand(LOWORD(wParam), HIWORD(wParam), static_cast<HWND>(lParam));
        return 0;
    case WM_NOTIFY: // a click on a heading sorts the page's view only; the list keeps the engine's order
        return 0;
    case WM_CLOSE: // the loop's owner decides what happens to the window
        ::PostQuitMessage(0);
        return 0;
    case kNamesLooked:
        m_list.ShowLookedUpNames();
        return 0;
    case kOwnersAnswered:
        if (m_list.ShowOwners())
            FillProgramFilter();
        return 0;
    case WM_DESTROY:
        if (g_namesFrame.load() == m_frame)
            g_namesFrame = 0;
        Windows().erase(m_frame);
        m_list.SetWindows(0, 0);
        return 0;
    default:
        return ::DefWindowProcA(m_frame, message, wParam, lParam);
    }
}

bool CMonitorWindow::StartSelected() {
    if (m_capture.IsRunning())
        return true;
    int chosen = static_cast<int>(::SendMessageA(Item(IDC_ADAPTER), CB_GETCURSEL, 0, 0));
    std::string name;
    if (chosen >= 0 && chosen < static_cast<int>(m_adapters.size())) {
        name = m_adapters[static_cast<std::size_t>(chosen)].first;
    } else {
        std::string path = Text(IDC_FILE);
        if (path.empty()) {
            ::MessageBoxA(m_frame, "Name the capture file to replay beside the adapter list.", kTitle,
                          MB_OK | MB_ICONINFORMATION);
            return false;
        }
        name = "file:" + path;
    }
    m_replayEnded = false;
    m_notes.clear(); // said until now; a Start means they were seen
    StartExport();
    bool started = m_capture.StartCapture(name.c_str()) == 0;
    if (!started) {
        StopExport();
        m_exporting = false;
    }
    m_running = started ? name : std::string();
    if (started)
        ShowCounters();
    SyncLogFromEngine(); // a log that could not be opened has switched logging off
    ShowState();
    if (!started) {
        DWORD code = m_capture.LastOpenError();
        const char* describe = m_describe && code ? m_describe(code) : nullptr;
        std::string why = "Could not start on " + name + (describe ? ": " + std::string(describe) : ".");
        ::SetWindowTextA(Item(IDC_STATUS), why.c_str());
    }
    return started;
}

void CMonitorWindow::OnCommand(WORD id, WORD code, HWND) {
    CPacketLog& log = m_list.log;
    switch (id) {
    case IDC_START:
        StartSelected();
        break;
    case IDC_STOP:
        m_capture.StopCapture();
        StopExport();
        m_running.clear();
        ShowState();
        ShowRate();
        break;
    case IDC_EXIT:
        ::PostMessageA(m_frame, WM_CLOSE, 0, 0);
        break;
    case IDC_FILTER_TCP:
    case IDC_FILTER_UDP:
    case IDC_FILTER_ICMP:
        OnFilter(id);
        break;
    case IDC_NAMES:
        if (m_settings && m_names) {
            m_settings->nsresolve = Checked(IDC_NAMES) ? 1 : 0;
            m_names->SetResolveEnabled(m_settings->nsresolve);
            ::EnableWindow(Item(IDC_DNS_NAMES), m_settings->nsresolve ? TRUE : FALSE);
        }
        break;
    case IDC_PORTS:
        if (m_settings && m_services) {
            m_settings->portresolve = Checked(IDC_PORTS) ? 1 : 0;
            m_services->SetLookupEnabled(m_settings->portresolve);
        }
        break;
    case IDC_IPV6: // the capture's next buffer walks with it
        if (m_settings) {
            m_settings->ipv6 = Checked(IDC_IPV6) ? 1 : 0;
            m_list.ipv6 = m_settings->ipv6 != 0;
        }
        break;
    case IDC_DNS_NAMES: { // answers seen from now on name the new rows
        bool on = Checked(IDC_DNS_NAMES);
        if (m_settings)
            m_settings->dnsnames = on ? 1 : 0;
        m_list.dnsNames = on;
        if (!on)
            m_list.answers.Clear(); // gives back the memory they held
        break;
    }
    case IDC_PROGRAMS: {
        bool on = Checked(IDC_PROGRAMS);
        if (m_settings)
            m_settings->programs = on ? 1 : 0;
        m_list.programs = on;
        ShowProgramColumn(on);
        if (on)
            m_list.AskOwnersOfAllRows();
        else
            m_list.SetProgramFilter(0);
        FillProgramFilter();
        break;
    }
    case IDC_PROGRAM_FILTER:
        if (code == CBN_SELCHANGE) {
            LRESULT chosen = ::SendMessageA(Item(IDC_PROGRAM_FILTER), CB_GETCURSEL, 0, 0);
            m_list.SetProgramFilter(chosen > 0 ? static_cast<std::uint32_t>(chosen) : 0);
        }
        break;
    case IDC_TOPMOST:
        if (m_settings) {
            m_settings->alwaysontop = Checked(IDC_TOPMOST) ? 1 : 0;
            ::SetWindowPos(m_frame, m_settings->alwaysontop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE);
        }
        break;
    case IDC_IDLE: {
        long long seconds = 0;
        if (code == EN_CHANGE && m_settings && ParseNumber(Text(IDC_IDLE), 0, 4294967, &seconds))
            m_settings->idlemilliseconds = static_cast<DWORD>(seconds) * 1000u;
        break;
    }
    case IDC_EXPORT:
        if (code == EN_CHANGE && m_exportSettings && m_settings) {
            std::string why;
            if (m_exportSettings->SetTarget(Text(IDC_EXPORT), &why) && m_interactive) {
                CIniFile ini(m_settings->GetPath());
                m_exportSettings->Save(ini);
            }
        }
        break;
    case IDC_LOG:
        log.logging = Checked(IDC_LOG) ? 1 : 0; // takes effect at the next start
        StoreLogConfig();
        break;
    case IDC_LOG_TYPE:
        if (code == CBN_SELCHANGE) {
            LRESULT type = ::SendMessageA(Item(IDC_LOG_TYPE), CB_GETCURSEL, 0, 0);
            if (type >= 0)
                log.logType = static_cast<LONG>(type);
            StoreLogConfig();
        }
        break;
    case IDC_LOG_PATH:
        if (code == EN_CHANGE) {
            log.SetPath(Text(IDC_LOG_PATH).c_str());
            StoreLogConfig();
        }
        break;
    case IDC_LOG_LIMIT: {
        long long limit = 0;
        if (code == EN_CHANGE && ParseNumber(Text(IDC_LOG_LIMIT), 0, 0x7FFFFFFF, &limit)) {
            log.sizeLimit = static_cast<LONG>(limit);
            StoreLogConfig();
        }
        break;
    }
    default:
        break;
    }
}

void CMonitorWindow::OnFilter(WORD id) {
    if (!m_settings)
        return;
    bool on = Checked(id);
    INT& filter = id == IDC_FILTER_TCP   ? m_settings->filtertcp
                  : id == IDC_FILTER_UDP ? m_settings->filterudp
                                         : m_settings->filtericmp;
    filter = on ? 1 : 0;
    if (!on)
        return;
    // The protocol's rows go too: at once while stopped, else by the capture thread, which owns the rows
    // while it runs, at its next refresh (asked for now).
    // With IPv6 taken, Drop ICMP covers ICMPv6 too.
    bool icmpv6 = id == IDC_FILTER_ICMP && m_list.ipv6.load();
    if (m_capture.IsRunning()) {
        m_list.RequestProtocolDelete(ProtocolOf(id));
        if (icmpv6)
            m_list.RequestProtocolDelete(58);
        m_list.refreshRequest = 1;
    } else {
        m_list.DeleteProtocolRows(ProtocolOf(id));
        if (icmpv6)
            m_list.DeleteProtocolRows(58);
    }
}

void CMonitorWindow::ShowProgramColumn(bool on) {
    std::shared_ptr<platform::ListViewModel> model = platform::ListViewOf(m_listView);
    int columns = model ? model->ColumnCount() : 0;
    if (on && columns == CTrafficList::kColumns) {
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        column.cx = kProgramColumnWidth;
        column.pszText = const_cast<char*>(kProgramHeading);
        column.iSubItem = CTrafficList::kProgramColumn;
        ListView_InsertColumn(m_listView, CTrafficList::kProgramColumn, &column);
    } else if (!on && columns > CTrafficList::kColumns) {
        ListView_DeleteColumn(m_listView, CTrafficList::kProgramColumn);
    }
    m_list.SetProgramColumn(on);
}

// "All programs", then the programs seen in the order they came (entry n is program n).
void CMonitorWindow::FillProgramFilter() {
    HWND filter = Item(IDC_PROGRAM_FILTER);
    bool was = m_syncing;
    m_syncing = true;
    ::SendMessageA(filter, CB_RESETCONTENT, 0, 0);
    ::SendMessageA(filter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kAllPrograms));
    for (std::uint32_t p = 1; p <= m_list.ProgramCount(); ++p)
        ::SendMessageA(filter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m_list.ProgramName(p).c_str()));
    ::SendMessageA(filter, CB_SETCURSEL, m_list.ProgramFilter(), 0);
    ::EnableWindow(filter, m_list.programs.load() ? TRUE : FALSE);
    m_syncing = was;
}

void CMonitorWindow::ShowState() {
    bool running = m_capture.IsRunning();
    ::EnableWindow(Item(IDC_START), running ? FALSE : TRUE);
    ::EnableWindow(Item(IDC_STOP), running ? TRUE : FALSE);
    ::EnableWindow(Item(IDC_ADAPTER), running ? FALSE : TRUE);
    ::EnableWindow(Item(IDC_FILE), running ? FALSE : TRUE);
    ::EnableWindow(Item(IDC_EXPORT), running ? FALSE : TRUE);
    std::string fault = running && m_replayEnded ? m_capture.ReplayFault() : std::string();
    std::string state =
        !running         ? std::string("Stopped.")
        : !fault.empty() ? "Replay of " + m_running.substr(5) + " read up to a damaged record: " + fault + "."
        : m_replayEnded  ? "Replay of " + m_running.substr(5) + " read to its end."
        : m_running.rfind("file:", 0) == 0 ? "Replaying " + m_running.substr(5) + "."
                                           : "Capturing on " + m_running + ".";
    m_shownDrops = m_capture.KernelDrops();
    if (m_shownDrops) {
        std::string lost = LostText(m_shownDrops);
        lost[0] = 'T';
        state += " " + lost + ".";
    }
    if (m_exporter && m_exporting) {
        state += " " + ExportText(*m_exporter);
        if (m_exporter->Lost())
            state += " (" + std::to_string(m_exporter->Lost()) + " records could not be sent)";
        state += ".";
    } else if (running && !m_exportError.empty()) {
        state += " Not exporting: " + m_exportError + ".";
    }
    for (const std::string& note : m_notes)
        state += " " + note + ".";
    ::SetWindowTextA(Item(IDC_STATUS), state.c_str());
}

// The counter line as the engine writes it, before its first packet: a capture that takes none shows zeros.
void CMonitorWindow::ShowCounters() {
    char text[CTrafficList::kTextSize];
    m_list.CounterText(text);
    ::SetWindowTextA(m_counter, text);
}

std::string CMonitorWindow::ExportText(const IpfixExporter& exporter) {
    return "Exported " + std::to_string(exporter.Records()) + " flow records in " +
           std::to_string(exporter.Messages()) + " IPFIX messages to " + exporter.Collector();
}

std::string CMonitorWindow::UnsentText(const IpfixExporter& exporter) {
    std::uint64_t lost = exporter.Lost();
    if (!lost)
        return std::string();
    return std::to_string(lost) + (lost == 1 ? " flow record" : " flow records") + " could not be sent to " +
           exporter.Collector();
}

std::string CMonitorWindow::LostText(std::uint64_t drops) {
    return "the capture lost " + std::to_string(drops) + (drops == 1 ? " packet" : " packets") +
           ": the kernel's buffer was full";
}

void CMonitorWindow::StartExport() {
    m_exportError.clear();
    m_exporting = false;
    if (!m_exporter || !m_exportSettings)
        return;
    std::string target = Text(IDC_EXPORT);
    if (target.empty()) {
        m_exporter->Close();
        m_exportError = m_exportSettings->collectorProblem; // the file's collector, not taken
        return;
    }
    // The box's text as it is now: an unfinished edit was not taken into the settings.
    FlowExportSettings settings = *m_exportSettings;
    std::string why;
    if (!settings.SetTarget(target, &why) || !m_exporter->Open(settings.ExporterOptions(), &why)) {
        m_exportError = target + ": " + why;
        return;
    }
    m_list.SetFlowSink(m_exporter, settings.activeSeconds * 1000u);
    m_exporting = true;
}

void CMonitorWindow::StopExport() {
    m_list.SetFlowSink(nullptr, 0);
    if (m_exporter)
        m_exporter->Close(); // its counts stay on show until the next Start
}

void CMonitorWindow::ShowRate() {
    std::string text = m_capture.IsRunning() ? "Rate: " + std::to_string(m_list.overallRate.load()) +
                                                   " bytes/s     Since the last refresh: " +
                                                   std::to_string(m_list.overallDelta.load()) + " bytes"
                                             : std::string();
    ::SetWindowTextA(Item(IDC_RATE), text.c_str());
}

void CMonitorWindow::SyncLogFromEngine() {
    bool logging = m_list.log.logging.load() != 0;
    if (Checked(IDC_LOG) != logging) {
        m_syncing = true;
        SetCheck(IDC_LOG, logging);
        m_syncing = false;
        StoreLogConfig();
    }
}

CMonitorWindow::LogConfig CMonitorWindow::LoadLogConfig(CIniFile& ini) {
    LogConfig c;
    char path[CIniFile::kPathSize] = "";
    c.logging = ini.ReadInt(kLogSection, "logging", 0) != 0;
    c.type = ini.ReadInt(kLogSection, "logtype", 0);
    ini.ReadString(kLogSection, "logpath", "", path, sizeof path);
    c.path = path;
    INT limit = ini.ReadInt(kLogSection, "loglimit", 0x7FFFFFFF);
    c.limit = limit < 0 ? 0x7FFFFFFF : limit;
    return c;
}

void CMonitorWindow::SaveLogConfig(CIniFile& ini, const LogConfig& c) {
    ini.WriteInt(kLogSection, "logging", c.logging ? 1 : 0);
    ini.WriteInt(kLogSection, "logtype", c.type);
    ini.WriteString(kLogSection, "logpath", c.path.c_str());
    ini.WriteInt(kLogSection, "loglimit", c.limit);
}

void CMonitorWindow::StoreLogConfig() {
    if (!m_interactive || !m_settings)
        return; // the command line's log options are not kept
    CIniFile ini(m_settings->GetPath());
    const CPacketLog& log = m_list.log;
    SaveLogConfig(ini, {log.logging.load() != 0, log.logType.load(), log.GetPath(), log.sizeLimit.load()});
}

int CMonitorWindow::RunMessageLoop() {
    ::SetTimer(m_frame, kRefreshTimer, kRefreshMs, nullptr);
    ::SetTimer(m_frame, kReplayTimer, kReplayPollMs, nullptr);
    if (m_durationMs)
        ::SetTimer(m_frame, kEndTimer, m_durationMs, nullptr);
    MSG msg;
    int code = 0;
    for (;;) {
        BOOL got = ::GetMessageA(&msg, 0, 0, 0);
        if (got == 0) {
            code = static_cast<int>(msg.wParam);
            break;
        }
        if (got < 0)
            break;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    ::KillTimer(m_frame, kRefreshTimer);
    ::KillTimer(m_frame, kReplayTimer);
    ::KillTimer(m_frame, kEndTimer);
    return code;
}

std::string CMonitorWindow::CounterText() const {
    char text[300] = {};
    ::GetWindowTextA(m_counter, text, sizeof text);
    return text;
}

void CMonitorWindow::PrintTable(std::FILE* out) const {
    // Rows are read from the list view's model a block at a time and written in large pieces: with a cell
    // per message and a stdio call per piece of text, printing 100 000 flows took longer than capturing them.
    constexpr int kRowsAtOnce = 1024;
    constexpr std::size_t kFlushAt = 1 << 16;
    if (m_names && m_names->ResolveEnabled()) {
        m_names->WaitForLookups(kPrintWaitForNamesMs);
        m_list.ShowLookedUpNames();
    }
    if (m_list.programs.load()) {
        m_list.owners.WaitForAnswers(kPrintWaitForNamesMs);
        m_list.ShowOwners();
    }
    std::string text;
    text.reserve(kFlushAt + 4096);
    std::shared_ptr<platform::ListViewModel> model = platform::ListViewOf(m_listView);
    const int columns = model && model->ColumnCount() > CTrafficList::kColumns ? CTrafficList::kColumns + 1
                                                                               : CTrafficList::kColumns;
    for (int i = 0; i < columns; ++i) {
        if (i)
            text += '\t';
        text += i < CTrafficList::kColumns ? kHeadings[i] : kProgramHeading;
    }
    text += '\n';
    int rows = model ? model->Count() : 0;
    for (int first = 0; first < rows; first += kRowsAtOnce) {
        for (const std::vector<std::string>& row : model->Rows(first, std::min(kRowsAtOnce, rows - first))) {
            for (int column = 0; column < columns; ++column) {
                if (column)
                    text += '\t';
                if (static_cast<std::size_t>(column) < row.size())
                    AppendEscaped(text, row[static_cast<std::size_t>(column)]);
            }
            text += '\n';
        }
        if (text.size() >= kFlushAt) {
            std::fwrite(text.data(), 1, text.size(), out);
            text.clear();
        }
    }
    AppendEscaped(text, CounterText());
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), out);
}
