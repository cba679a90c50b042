#include "monitor/host/monitor_window.h"

#include "platform/comctl/commctrl.h"
#include "platform/user/user.h"

#include <map>

namespace {

constexpr int kCounterHeight = 20;
constexpr int kColumnWidths[CTrafficList::kColumns] = {130, 70, 130, 70, 70, 80, 90, 80};
constexpr UINT kRefreshMs = 1000;
constexpr UINT kReplayPollMs = 20;

std::map<HWND, CMonitorWindow*>& Windows() {
    static std::map<HWND, CMonitorWindow*> windows; // host's thread only
    return windows;
}

void PutEscaped(std::FILE* out, const std::string& text) {
    std::size_t plain = 0; // written in runs: a table can have a million cells
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            std::fwrite(text.data() + plain, 1, i - plain, out);
            std::fprintf(out, "\\%03u", static_cast<unsigned>(c)); // decimal, as --show-names prints
            plain = i + 1;
        }
    }
    std::fwrite(text.data() + plain, 1, text.size() - plain, out);
}

} // namespace

CMonitorWindow::CMonitorWindow(CTrafficList& list, CPacketCapture& capture)
    : m_list(list), m_capture(capture) {}

CMonitorWindow::~CMonitorWindow() {
    if (m_frame && ::IsWindow(m_frame))
        ::DestroyWindow(m_frame);
}

bool CMonitorWindow::Create(bool visible) {
    ::InitCommonControls();
    WNDCLASSA wc{};
    wc.lpfnWndProc = &CMonitorWindow::FrameProc;
    wc.lpszClassName = kClassName;
    DWORD error = ::GetLastError();
    if (!::RegisterClassA(&wc)) // registered by an earlier window
        ::SetLastError(error);

    int width = 0;
    for (int w : kColumnWidths)
        width += w;
    m_frame = ::CreateWindowExA(0, kClassName, kTitle, WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0),
                                CW_USEDEFAULT, CW_USEDEFAULT, width + 20, 480, 0, 0, 0, nullptr);
    if (!m_frame)
        return false;
    Windows()[m_frame] = this;

    RECT client{};
    ::GetClientRect(m_frame, &client);
    m_listView =
        ::CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 0,
                          client.right, client.bottom - kCounterHeight, m_frame, 0, 0, nullptr);
    m_counter = ::CreateWindowExA(0, WC_STATICA, "", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP, 0,
                                  client.bottom - kCounterHeight, client.right, kCounterHeight, m_frame, 0, 0,
                                  nullptr);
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
    return true;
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
        } else if (wParam == kEndTimer) {
            ::PostQuitMessage(0);
        } else if (wParam == kReplayTimer && m_capture.ReplayFinished()) {
            ::KillTimer(m_frame, kReplayTimer);
            ::PostQuitMessage(0);
        }
        return 0;
    case WM_CLOSE: // the loop's owner decides what happens to the window
        ::PostQuitMessage(0);
        return 0;
    case WM_DESTROY:
        Windows().erase(m_frame);
        m_list.SetWindows(0, 0);
        return 0;
    default:
        return ::DefWindowProcA(m_frame, message, wParam, lParam);
    }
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

std::string CMonitorWindow::CellText(int row, int column) const {
    char text[1024];
    text[0] = '\0';
    ListView_GetItemText(m_listView, row, column, text, sizeof text);
    return text;
}

std::string CMonitorWindow::CounterText() const {
    char text[300] = {};
    ::GetWindowTextA(m_counter, text, sizeof text);
    return text;
}

void CMonitorWindow::PrintTable(std::FILE* out) const {
    for (int i = 0; i < CTrafficList::kColumns; ++i)
        std::fprintf(out, "%s%s", i ? "\t" : "", kHeadings[i]);
    std::fputc('\n', out);
    int rows = ListView_GetItemCount(m_listView);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < CTrafficList::kColumns; ++column) {
            if (column)
                std::fputc('\t', out);
            PutEscaped(out, CellText(row, column));
        }
        std::fputc('\n', out);
    }
    PutEscaped(out, CounterText());
    std::fputc('\n', out);
}
