// The window manager's records: the one State object and the lookups every file of this folder shares.
#include "platform/user/state.h"

#include <algorithm>
#include <cctype>

namespace platform::detail {

State& S() {
    static State* state = new State(); // lives to the end of the process: windows may outlive statics
    return *state;
}

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Points into the map itself: it stays valid while other windows come and go, but not once this
// one is erased.
WindowRec* Find(HWND hwnd) {
    auto it = S().windows.find(hwnd);
    return it == S().windows.end() ? nullptr : &it->second;
}

WindowRec* FindOrFail(HWND hwnd) {
    WindowRec* w = Find(hwnd);
    if (!w)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

void Insets(DWORD style, DWORD exStyle, RECT* r) {
    int frame = 0;
    if (style & WS_THICKFRAME)
        frame = 4;
    else if ((exStyle & WS_EX_DLGMODALFRAME) || (style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME))
        frame = 3;
    else if (style & WS_BORDER)
        frame = 1;
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set.
    // WS_OVERLAPPEDWINDOW thus gives left 4, top 4 + 19 = 23, right 4, bottom 4.
    int caption = (style & WS_CAPTION) == WS_CAPTION ? 19 : 0;
    *r = RECT{frame, frame + caption, frame, frame};
}

// Recurses up through the parents, adding each one's screen origin and insets. A child at (10, 10)
// in a captioned, thick-framed top-level window at (100, 50) lands at (100 + 4 + 10, 50 + 23 + 10)
// = (114, 83).
RECT ScreenRect(const WindowRec& w) {
    RECT r = w.rect;
    if ((w.style & WS_CHILD) && w.parent) {
        if (auto* p = Find(w.parent)) {
            RECT pr = ScreenRect(*p);
            RECT in;
            Insets(p->style, p->exStyle, &in);
            LONG dx = pr.left + in.left, dy = pr.top + in.top;
            r = RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
        }
    }
    return r;
}

std::vector<HWND> TopLevelWindowsLocked() {
    std::vector<HWND> top;
    for (auto& [h, w] : S().windows)
        if (!(w.style & WS_CHILD) && h != S().desktop)
            top.push_back(h);
    return top;
}

void NotifyScreen() {
    if (auto screen = GetScreen())
        screen->WindowsChanged();
}

void EnsureBuiltinClasses() {
    auto& classes = S().classes;
    // The key is upper-cased while the record keeps the class's own spelling; an entry already
    // there is left alone.
    if (!classes.count("#32770"))
        classes["#32770"] = ClassRec{"#32770", &DefDlgProcA, 0, 0};
    if (!classes.count("BUTTON"))
        classes["BUTTON"] = ClassRec{"Button", &DefWindowProcA, 0, 0};
    if (!classes.count("STATIC"))
        classes["STATIC"] = ClassRec{"Static", &DefWindowProcA, 0, 0};
}

bool VisibleChain(HWND hwnd) {
    // The limit ends the walk even if parents form a cycle. Running out of parents or of steps
    // answers true, so a zero handle does too.
    for (int depth = 0; hwnd && depth < 64; ++depth) {
        WindowRec* w = Find(hwnd);
        if (!w || !(w->style & WS_VISIBLE))
            return false;
        hwnd = (w->style & WS_CHILD) ? w->parent : w->parent; // a parent of any kind must be visible
    }
    return true;
}

} // namespace platform::detail
