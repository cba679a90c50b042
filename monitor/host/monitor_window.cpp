/*
 * Runs the main window over a MonitorRun: it builds the frame and its controls from one table,
 * fills them from the settings and the engine, and turns their notifications into the run's
 * commands. Create makes the frame, records it so that FrameProc can find the object, makes the
 * controls and hands the list and counter to the run, which draws the table in them. From then on
 * commands go from FrameProc through Handle and OnCommand to the run, and its refreshes come back
 * through the listener calls. While m_syncing is set, command notifications are dropped, so
 * filling a control is not taken for a user's edit. Calls belong on the host's thread, and
 * SetAdapters has to come before Create.
 */
#include "monitor/host/monitor_window.h"
#include "monitor/host/monitor_window_layout.h"

#include "platform/comctl/commctrl.h"
#include "platform/comctl/listview_model.h"
#include "platform/user/user.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <string_view>

using namespace monitor_window;

namespace {

// One child control of the frame, in client pixels; WS_CHILD | WS_VISIBLE is added to its style.
struct ControlSpec {
    const char* cls;
    const char* text;
    WORD id; // 0 for the labels and group boxes no handler names
    DWORD style;
    int x, y, w, h;
};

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

    // The capture filter: applied at Start, and at once to a running capture by Apply.
    {WC_STATICA, "Capture filter:", 0, SS_LEFT, 18, kFilterTop + 2, 110, 20},
    {WC_EDITA, "", IDC_CAPTURE_FILTER, ES_AUTOHSCROLL, 130, kFilterTop, 242, 22},
    {WC_BUTTONA, "&Apply", IDC_APPLY_FILTER, BS_PUSHBUTTON, 376, kFilterTop - 1, 60, 24},
    {WC_STATICA, "libpcap filter language, e.g. not port 22; empty: all", 0, SS_LEFT, 444, kFilterTop + 2,
     328, 20},

    // The views over the table.
    {WC_BUTTONA, "Rates", IDC_RATES, BS_AUTOCHECKBOX, 18, kViewTop + 2, 64, 20},
    {WC_BUTTONA, "Pairs", IDC_PAIRS, BS_AUTOCHECKBOX, 86, kViewTop + 2, 64, 20},
    {WC_BUTTONA, "By program", IDC_BY_PROGRAM, BS_AUTOCHECKBOX, 154, kViewTop + 2, 100, 20},
    {WC_STATICA, "Rates in bytes/s; a selected row or line is drawn in the graph", 0, SS_LEFT, 262,
     kViewTop + 2, 510, 20},

    // The list (the pairs or programs take its place in a list made while they show), the graph, and the
    // counter, rate and state lines.
    {WC_LISTVIEWA, "", IDC_LIST, LVS_REPORT | LVS_SHOWSELALWAYS, 8, kListTop, kClientWidth - 16, kListHeight},
    {WC_GRAPHA, "", IDC_GRAPH, 0, 8, kGraphTop, kClientWidth - 16, kGraphHeight},
    {WC_STATICA, "", IDC_COUNTER, SS_LEFTNOWORDWRAP, 8, kBelow, kClientWidth - 16, 18},
    {WC_STATICA, "", IDC_RATE, SS_LEFTNOWORDWRAP, 8, kBelow + 18, kClientWidth - 16, 18},
    {WC_STATICA, "", IDC_STATUS, SS_LEFTNOWORDWRAP, 8, kBelow + 36, kClientWidth - 100, 18},
    {WC_BUTTONA, "E&xit", IDC_EXIT, BS_PUSHBUTTON, kClientWidth - 78, kBelow + 30, 70, 24},
};

// Finds the object behind a frame handle for the static window procedure. Create adds the entry
// once the handle is known and WM_DESTROY takes it out. The map is a local static, so it is built
// at first use.
std::map<HWND, CMonitorWindow*>& Windows() {
    static std::map<HWND, CMonitorWindow*> windows; // host's thread only
    return windows;
}

// A whole number in [low, high], or false.
bool ParseNumber(const std::string& text, long long low, long long high, long long* out) {
    // from_chars takes no leading blank or plus sign, and the end check refuses trailing text such
    // as "12a". On failure `out` keeps its old value.
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// Any id other than the TCP and UDP boxes gives 1 (ICMP), so call it with the three drop boxes
// only.
BYTE ProtocolOf(WORD id) {
    return id == IDC_FILTER_TCP ? 6 : id == IDC_FILTER_UDP ? 17 : 1;
}

constexpr UINT kSelectionPollMs = 250; // how soon a selected row's curve begins

} // namespace

CMonitorWindow::CMonitorWindow(MonitorRun& run) : m_run(run) {}

// The listener goes first, so the run cannot call back into an object being taken apart.
// DestroyWindow sends WM_DESTROY while the members still exist, and that removes the map entry.
// IsWindow covers a frame destroyed earlier, since m_frame is not cleared then.
CMonitorWindow::~CMonitorWindow() {
    m_run.SetListener(nullptr);
    if (m_frame && ::IsWindow(m_frame))
        ::DestroyWindow(m_frame);
}

// Each pair is the name Start is given and a description used for display only. `chosen` is such a
// name or file:PATH. CreateControls reads both once, so a later call does not change the drop-down
// list.
void CMonitorWindow::SetAdapters(std::vector<std::pair<std::string, std::string>> adapters,
                                 const std::string& chosen) {
    m_adapters = std::move(adapters);
    m_chosen = chosen;
}

// The controls of the table, then the adapters and log types in their drop-down lists.
void CMonitorWindow::CreateControls() {
    // The id travels in the menu parameter, as Win32 has it for child windows, and comes back in
    // WM_COMMAND. Controls with id 0 are not recorded, so Item cannot find them.
    for (const ControlSpec& spec : kControls) {
        HWND hwnd =
            ::CreateWindowExA(0, spec.cls, spec.text, WS_CHILD | WS_VISIBLE | spec.style, spec.x, spec.y,
                              spec.w, spec.h, m_frame, static_cast<HMENU>(spec.id), 0, nullptr);
        if (spec.id)
            m_items[spec.id] = hwnd;
    }
    m_listView = Item(IDC_LIST);
    m_counter = Item(IDC_COUNTER);
    if (auto graph = platform::GraphOf(Item(IDC_GRAPH))) {
        graph->SetCapacity(RateRing::kSeconds);
        graph->SetSeries(kTotalSeries);
    }

    // The adapter: the interfaces, then a capture file named in the edit beside the list.
    HWND adapter = Item(IDC_ADAPTER);
    // -1 means no match yet and ends as entry 0. The combo box has no CBS_SORT, so an entry's
    // position stays its index in m_adapters, which StartSelected relies on.
    int chosen = -1;
    for (std::size_t i = 0; i < m_adapters.size(); ++i) {
        std::string entry = m_adapters[i].first;
        // A description that is empty or the same as the name adds nothing. "eth0" with "Wired"
        // shows as "eth0 (Wired)", while Start still gets "eth0".
        if (!m_adapters[i].second.empty() && m_adapters[i].second != entry)
            entry += " (" + m_adapters[i].second + ")";
        ::SendMessageA(adapter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
        if (m_adapters[i].first == m_chosen)
            chosen = static_cast<int>(i);
    }
    ::SendMessageA(adapter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kCaptureFileEntry));
    // rfind with position 0 tests for the prefix. The capture file entry was added last, so its
    // index is the adapter count: with two adapters it is entry 2. Adding 5 skips "file:" and
    // leaves the path for the edit.
    if (m_chosen.rfind("file:", 0) == 0) {
        chosen = static_cast<int>(m_adapters.size());
        ::SetWindowTextA(Item(IDC_FILE), m_chosen.c_str() + 5);
    }
    ::SendMessageA(adapter, CB_SETCURSEL, static_cast<WPARAM>(chosen < 0 ? 0 : chosen), 0);
    // An entry's position is the log type itself, so the order of kLogTypes must match the
    // engine's type numbers.
    for (const char* t : kLogTypes)
        ::SendMessageA(Item(IDC_LOG_TYPE), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
}

// False when the frame, the list, the counter or the run's own window could not be made. A frame
// that was made by then stays until the destructor destroys it.
bool CMonitorWindow::Create(bool visible) {
    ::InitCommonControls();
    WNDCLASSA wc{};
    wc.lpfnWndProc = &CMonitorWindow::FrameProc;
    wc.lpszClassName = kClassName;
    // Registering the class a second time fails and sets the thread's last error. The old value is
    // put back so that this expected failure does not show to a caller.
    DWORD error = ::GetLastError();
    if (!::RegisterClassA(&wc)) // registered by an earlier window
        ::SetLastError(error);

    // The rectangle grows from the client area to the whole frame, and its left and top can become
    // negative. The size is therefore taken as differences: left -8 and right kClientWidth + 8
    // make a width of kClientWidth + 16.
    RECT frame{0, 0, kClientWidth, kClientHeight};
    ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    m_frame = ::CreateWindowExA(0, kClassName, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, 0, 0, 0, nullptr);
    if (!m_frame)
        return false;
    // Messages sent during CreateWindowExA found no entry and went to DefWindowProcA. From here on
    // Handle gets them.
    Windows()[m_frame] = this;
    // Setting an edit's text sends EN_CHANGE to the frame. Without this flag the values shown
    // below would come back as commands, and the export box, for one, would be saved to the
    // settings file again.
    m_syncing = true;
    CreateControls();
    // The run takes over the list and the counter, so both must exist before this call.
    if (!m_listView || !m_counter || !m_run.Create(m_listView, m_counter))
        return false;
    m_run.SetListener(this);
    SetCheck(IDC_PROGRAMS, m_run.Table().programs.load());
    FillProgramFilter();

    // What the settings and the engine's log configuration say now.
    const CSettings& settings = m_run.Settings();
    CTrafficList& list = m_run.Table();
    SetCheck(IDC_FILTER_TCP, settings.filtertcp != 0);
    SetCheck(IDC_FILTER_UDP, settings.filterudp != 0);
    SetCheck(IDC_FILTER_ICMP, settings.filtericmp != 0);
    SetCheck(IDC_NAMES, settings.nsresolve != 0);
    ::EnableWindow(Item(IDC_DNS_NAMES), settings.nsresolve ? TRUE : FALSE); // names come with it
    SetCheck(IDC_PORTS, settings.portresolve != 0);
    SetCheck(IDC_TOPMOST, settings.alwaysontop != 0);
    SetCheck(IDC_IPV6, list.ipv6.load());
    SetCheck(IDC_DNS_NAMES, list.dnsNames.load());
    ::SetWindowTextA(Item(IDC_IDLE), std::to_string(settings.idlemilliseconds / 1000).c_str());
    if (settings.alwaysontop)
        ::SetWindowPos(m_frame, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    CPacketLog& log = list.log;
    SetCheck(IDC_LOG, log.logging.load() != 0);
    // A type outside 0 to 6 shows as entry 0, as the box has no entry for it. Only the display
    // falls back here; the log keeps its type.
    LONG logType = log.logType.load();
    ::SendMessageA(Item(IDC_LOG_TYPE), CB_SETCURSEL,
                   static_cast<WPARAM>(logType >= 0 && logType <= 6 ? logType : 0), 0);
    ::SetWindowTextA(Item(IDC_LOG_PATH), log.GetPath().c_str());
    ::SetWindowTextA(Item(IDC_LOG_LIMIT), std::to_string(log.sizeLimit.load()).c_str());
    ::SetWindowTextA(Item(IDC_EXPORT), m_run.ExportTarget().c_str());
    ::SetWindowTextA(Item(IDC_CAPTURE_FILTER), m_run.Filter().c_str());
    SetCheck(IDC_RATES, settings.rates != 0);
    ShowRates(settings.rates != 0);
    ShowView(settings.pairs ? View::Pairs : View::Flows);
    ::EnableWindow(Item(IDC_BY_PROGRAM), list.programs.load() ? TRUE : FALSE);
    SyncGraph(true);
    m_run.SetTickMs(kSelectionPollMs);
    // Cleared only when every box holds its starting value; from here a change is the user's.
    m_syncing = false;
    ShowState();
    if (visible)
        ::ShowWindow(m_frame, SW_SHOW);
    return true;
}

// Null for an id that has no control.
HWND CMonitorWindow::Item(WORD id) const {
    auto it = m_items.find(id);
    return it == m_items.end() ? 0 : it->second;
}

std::string CMonitorWindow::Text(WORD id) const {
    // Holds at most 1023 bytes and the terminator; longer text is cut. The empty start value is
    // what is returned when there is no text to read.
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

// Messages before Create adds the entry, and those after WM_DESTROY such as WM_NCDESTROY, get the
// default handling.
LRESULT CMonitorWindow::FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto it = Windows().find(hwnd);
    if (it != Windows().end())
        return it->second->Handle(message, wParam, lParam);
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CMonitorWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        if (!m_syncing)
            OnCommand(LOWORD(wParam), HIWORD(wParam), static_cast<HWND>(lParam));
        return 0;
    case WM_NOTIFY: // a click on a heading sorts the page's view only; the list keeps the engine's order
        return 0;
    case WM_CLOSE: // the loop's owner decides what happens to the window
        m_run.Quit();
        return 0;
    case WM_DESTROY:
        // This invalidates the iterator FrameProc holds, which is all right only because FrameProc
        // does not use it once Handle has returned.
        Windows().erase(m_frame);
        return 0;
    default:
        return ::DefWindowProcA(m_frame, message, wParam, lParam);
    }
}

void CMonitorWindow::OnRefresh() {
    // ShowState stores the drops it has shown, so a new loss rewrites the line once: with 0 shown
    // and 12 now it is redrawn, and the next second at 12 leaves it alone. An open export has
    // counts that move, so then it is redrawn each time.
    if (m_run.Exporter().IsOpen() || m_run.KernelDrops() != m_shownDrops)
        ShowState(); // the export counts, the capture's losses
    ShowRate();
    if (m_rates)
        m_rateCells.Update(m_run.Table());
    FillViewList();
    SyncGraph(false);
}

// True when a capture runs at the end, also when one was running already. False when no file is
// named, the filter is refused or the run could not start.
bool CMonitorWindow::StartSelected() {
    if (m_run.Running())
        return true;
    int chosen = static_cast<int>(::SendMessageA(Item(IDC_ADAPTER), CB_GETCURSEL, 0, 0));
    std::string name;
    // The entry after the last adapter is the capture file. CB_ERR (-1, nothing selected) takes
    // the same branch.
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
    // A filter typed without pressing Apply counts too, and a refused one keeps the capture from
    // starting.
    if (!ApplyCaptureFilter())
        return false;
    // The box's text as it is now: an unfinished edit is not exported to.
    m_run.SetExportText(Text(IDC_EXPORT));
    // The state is shown after a failure as well, because the state text then carries the reason.
    bool started = m_run.Start(name);
    ShowState();
    return started;
}

// The box's filter for the run; a wrong one is said in a message box and the last good one stays.
bool CMonitorWindow::ApplyCaptureFilter() {
    // Unchanged text returns early, since SetFilter starts a running capture again. The `true`
    // passed to it keeps the filter in the settings file.
    std::string expression = Text(IDC_CAPTURE_FILTER), error;
    if (expression == m_run.Filter())
        return true;
    if (m_run.SetFilter(expression, &error, true))
        return true;
    ::MessageBoxA(m_frame, ("The capture filter \"" + expression + "\" was refused: " + error).c_str(),
                  kTitle, MB_OK | MB_ICONERROR);
    return false;
}

// An automatic check box has already flipped when its notification arrives, so Checked gives the
// new state. Edits and combo boxes send several kinds of notification, so those cases also test
// `code`.
void CMonitorWindow::OnCommand(WORD id, WORD code, HWND) {
    switch (id) {
    case IDC_START:
        StartSelected();
        break;
    case IDC_STOP:
        m_run.Stop();
        ShowState();
        // The rate text is empty once nothing runs, so this clears the line.
        ShowRate();
        break;
    // Posted, so it takes the same path as the frame's close button after this notification has
    // returned.
    case IDC_EXIT:
        ::PostMessageA(m_frame, WM_CLOSE, 0, 0);
        break;
    case IDC_APPLY_FILTER:
        if (ApplyCaptureFilter())
            ShowState();
        break;
    case IDC_FILTER_TCP:
    case IDC_FILTER_UDP:
    case IDC_FILTER_ICMP:
        m_run.SetDrop(ProtocolOf(id), Checked(id));
        break;
    case IDC_NAMES:
        m_run.SetHostNames(Checked(IDC_NAMES));
        ::EnableWindow(Item(IDC_DNS_NAMES), Checked(IDC_NAMES) ? TRUE : FALSE);
        break;
    case IDC_PORTS:
        m_run.SetPortNames(Checked(IDC_PORTS));
        break;
    case IDC_IPV6:
        m_run.SetIpv6(Checked(IDC_IPV6));
        break;
    case IDC_DNS_NAMES:
        m_run.SetDnsNames(Checked(IDC_DNS_NAMES));
        break;
    case IDC_PROGRAMS:
        m_run.SetPrograms(Checked(IDC_PROGRAMS));
        ::EnableWindow(Item(IDC_BY_PROGRAM), Checked(IDC_PROGRAMS) ? TRUE : FALSE);
        // The program view cannot stay once its own box is disabled, so the window goes back to
        // the flows.
        if (!Checked(IDC_PROGRAMS) && m_view == View::Programs)
            ShowView(View::Flows);
        break;
    case IDC_RATES:
        ShowRates(Checked(IDC_RATES));
        break;
    // Pairs and By program each choose the one view shown, and clearing either returns to the
    // flows.
    case IDC_PAIRS:
        ShowView(Checked(IDC_PAIRS) ? View::Pairs : View::Flows);
        break;
    case IDC_BY_PROGRAM:
        ShowView(Checked(IDC_BY_PROGRAM) ? View::Programs : View::Flows);
        break;
    case IDC_PROGRAM_FILTER:
        if (code == CBN_SELCHANGE) {
            // Entry 0 is all programs and entry n is program n, so the index is passed on as it
            // is: entry 3 filters on program 3. CB_ERR (-1) becomes 0, no filter.
            LRESULT chosen = ::SendMessageA(Item(IDC_PROGRAM_FILTER), CB_GETCURSEL, 0, 0);
            m_run.SetProgramFilter(chosen > 0 ? static_cast<std::uint32_t>(chosen) : 0);
        }
        break;
    case IDC_TOPMOST: {
        bool on = Checked(IDC_TOPMOST);
        m_run.Settings().alwaysontop = on ? 1 : 0;
        ::SetWindowPos(m_frame, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        break;
    }
    case IDC_IDLE: {
        // The setting is kept in milliseconds, and 4294967 is the most whole seconds that fit in
        // 32 bits: 4294967000 is below 4294967296, while 4294968000 is not. Empty or larger input
        // is ignored and the last accepted value stays.
        long long seconds = 0;
        if (code == EN_CHANGE && ParseNumber(Text(IDC_IDLE), 0, 4294967, &seconds))
            m_run.SetIdleSeconds(static_cast<DWORD>(seconds));
        break;
    }
    case IDC_EXPORT:
        if (code == EN_CHANGE) {
            // A half-typed HOST:PORT can be refused at any keystroke, so the reason is not shown
            // here. StartSelected gives the run the box's text as it then stands.
            std::string why;
            m_run.SetExportTarget(Text(IDC_EXPORT), true, &why);
        }
        break;
    case IDC_LOG:
        m_run.SetLogging(Checked(IDC_LOG));
        break;
    case IDC_LOG_TYPE:
        if (code == CBN_SELCHANGE) {
            LRESULT type = ::SendMessageA(Item(IDC_LOG_TYPE), CB_GETCURSEL, 0, 0);
            if (type >= 0)
                m_run.SetLogType(static_cast<LONG>(type));
        }
        break;
    case IDC_LOG_PATH:
        if (code == EN_CHANGE)
            m_run.SetLogPath(Text(IDC_LOG_PATH));
        break;
    case IDC_LOG_LIMIT: {
        // Each accepted keystroke takes effect at once: typing 5000 sets 5, 50, 500 and then 5000.
        // The top is the largest LONG, so 2147483648 is ignored and the limit before it stays.
        long long limit = 0;
        if (code == EN_CHANGE && ParseNumber(Text(IDC_LOG_LIMIT), 0, 0x7FFFFFFF, &limit))
            m_run.SetLogLimit(static_cast<LONG>(limit));
        break;
    }
    default:
        break;
    }
}

// "All programs", then the programs seen in the order they came (entry n is program n).
void CMonitorWindow::FillProgramFilter() {
    CTrafficList& list = m_run.Table();
    HWND filter = Item(IDC_PROGRAM_FILTER);
    // Create calls this with m_syncing already set, so the old value is put back at the end.
    // Plainly clearing it would let the boxes filled afterwards through as commands.
    bool was = m_syncing;
    m_syncing = true;
    ::SendMessageA(filter, CB_RESETCONTENT, 0, 0);
    ::SendMessageA(filter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kAllPrograms));
    for (std::uint32_t p = 1; p <= list.ProgramCount(); ++p)
        ::SendMessageA(filter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(list.ProgramName(p).c_str()));
    ::SendMessageA(filter, CB_SETCURSEL, list.ProgramFilter(), 0);
    ::EnableWindow(filter, list.programs.load() ? TRUE : FALSE);
    m_syncing = was;
}

// The adapter, file and export boxes are locked while a capture runs, as they take effect at the
// next Start. The filter box stays open because Apply works on a running capture.
void CMonitorWindow::ShowState() {
    bool running = m_run.Running();
    // Only the change from stopped to running resets the graph; repeated calls during a capture
    // leave its curves alone.
    if (running && !m_wasRunning)
        SyncGraph(true); // a Start begins the picture again
    m_wasRunning = running;
    ::EnableWindow(Item(IDC_START), running ? FALSE : TRUE);
    ::EnableWindow(Item(IDC_STOP), running ? TRUE : FALSE);
    ::EnableWindow(Item(IDC_ADAPTER), running ? FALSE : TRUE);
    ::EnableWindow(Item(IDC_FILE), running ? FALSE : TRUE);
    ::EnableWindow(Item(IDC_EXPORT), running ? FALSE : TRUE);
    // OnRefresh compares against this to see whether new losses have to be shown.
    m_shownDrops = m_run.KernelDrops();
    ::SetWindowTextA(Item(IDC_STATUS), m_run.StateText().c_str());
}

void CMonitorWindow::ShowRate() {
    ::SetWindowTextA(Item(IDC_RATE), m_run.RateText().c_str());
}

// Brings the box in line when the engine has changed its logging by itself. The flag keeps the
// change from returning as SetLogging. It is cleared, not restored, at the end, so this must not
// be called while m_syncing is already set.
void CMonitorWindow::SyncLogFromEngine() {
    bool logging = m_run.Table().log.logging.load() != 0;
    if (Checked(IDC_LOG) != logging) {
        m_syncing = true;
        SetCheck(IDC_LOG, logging);
        m_syncing = false;
    }
}
