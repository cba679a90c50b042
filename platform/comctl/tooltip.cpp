/*
 * Keeps the tools of each tooltip window in one map and reports them to a screen, which does the
 * drawing. Messages to the window procedure change an entry under g_lock, and a screen reads the
 * result through Tooltips. Relayed mouse messages are stored only as a window and a point; whether
 * a tool is showing is worked out when it is read. An entry lives from WM_NCCREATE to
 * WM_NCDESTROY, and the class must be registered before such a window can be created.
 */
#include "platform/comctl/tooltip.h"

#include "platform/user/screen.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace platform::comctl {
namespace {

// The window and id together identify a tool. The text is a copy, so the caller's string need not
// outlive the message.
struct Tool {
    HWND hwnd;
    UINT_PTR id;
    RECT rect;
    std::string text;
};

struct Control {
    std::vector<Tool> tools;
    bool active = true;
    int maxWidth = -1;
    // Zero while no window is hovered; otherwise the point below is in this window's client
    // coordinates.
    HWND hoverWindow = 0;
    POINT hover{};
};

// The controls by window; the window manager calls a control's procedure on its own thread, and the screen
// reads them from another, so they live here under a lock.
std::mutex g_lock;
std::map<HWND, Control>& Controls() {
    static auto* controls = new std::map<HWND, Control>();
    return *controls;
}

// The right and bottom edges are outside: a tool from x 10 to 20 covers 10 to 19, so tools that
// touch do not both claim a point.
bool Inside(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Requires g_lock and an info that passed ValidInfo. The pointer is good only until the tool list
// changes.
Tool* FindTool(Control& c, const TOOLINFOA* info) {
    auto it = std::find_if(c.tools.begin(), c.tools.end(),
                           [&](const Tool& t) { return t.hwnd == info->hwnd && t.id == info->uId; });
    return it == c.tools.end() ? nullptr : &*it;
}

bool ValidInfo(LPARAM lParam) {
    auto* info = reinterpret_cast<const TOOLINFOA*>(lParam);
    // A smaller structure is refused because the fields read later might lie beyond its end.
    return info && info->cbSize >= sizeof(TOOLINFOA);
}

LRESULT TooltipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    bool changed = false;
    LRESULT result = 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (message == WM_NCCREATE)
            Controls()[hwnd] = Control{};
        auto found = Controls().find(hwnd);
        // A message that comes before WM_NCCREATE or after WM_NCDESTROY finds no entry.
        if (found == Controls().end())
            return DefWindowProcA(hwnd, message, wParam, lParam);
        Control& c = found->second;
        // The cast is made for every message, but lParam is a tool structure only for some, so it
        // must not be read before ValidInfo accepts it.
        auto* info = reinterpret_cast<TOOLINFOA*>(lParam);
        switch (message) {
        case TTM_ACTIVATE:
            c.active = wParam != 0;
            changed = true;
            break;
        case TTM_ADDTOOLA:
            if (!ValidInfo(lParam) || FindTool(c, info))
                return FALSE;
            c.tools.push_back(Tool{info->hwnd, info->uId, info->rect, info->lpszText ? info->lpszText : ""});
            changed = true;
            return TRUE;
        case TTM_DELTOOLA:
            if (ValidInfo(lParam))
                std::erase_if(c.tools,
                              [&](const Tool& t) { return t.hwnd == info->hwnd && t.id == info->uId; });
            changed = true;
            break;
        case TTM_NEWTOOLRECTA:
            if (ValidInfo(lParam))
                if (Tool* t = FindTool(c, info))
                    t->rect = info->rect;
            changed = true;
            break;
        case TTM_UPDATETIPTEXTA:
            if (ValidInfo(lParam))
                if (Tool* t = FindTool(c, info))
                    t->text = info->lpszText ? info->lpszText : "";
            changed = true;
            break;
        case TTM_GETTOOLINFOA: {
            if (!ValidInfo(lParam))
                return FALSE;
            Tool* t = FindTool(c, info);
            if (!t)
                return FALSE;
            // Only the rectangle and, given a buffer, the text are filled in; the other fields
            // stay as the caller set them.
            info->rect = t->rect;
            if (info->lpszText) // the caller's buffer, as large as the longest tip it sets
                std::strcpy(info->lpszText, t->text.c_str());
            return TRUE;
        }
        case TTM_GETTOOLCOUNT:
            return static_cast<LRESULT>(c.tools.size());
        case TTM_SETMAXTIPWIDTH:
            // The answer is the previous width, -1 if none was set.
            result = c.maxWidth;
            c.maxWidth = static_cast<int>(lParam);
            changed = true;
            break;
        case TTM_GETMAXTIPWIDTH:
            return c.maxWidth;
        case TTM_RELAYEVENT: {
            // Only the pointer's place matters: over a tool the tip shows, a button or leaving hides it.
            auto* msg = reinterpret_cast<const MSG*>(lParam);
            if (!msg)
                break;
            HWND before = c.hoverWindow;
            if (msg->message == WM_MOUSEMOVE) {
                c.hoverWindow = msg->hwnd;
                // The casts to short keep the sign: a low word of 0xFFFB is -5, a point left of
                // the client area, not 65531.
                c.hover = POINT{static_cast<short>(LOWORD(static_cast<std::uintptr_t>(msg->lParam))),
                                static_cast<short>(HIWORD(static_cast<std::uintptr_t>(msg->lParam)))};
            } else if (msg->message >= WM_LBUTTONDOWN && msg->message <= WM_MOUSELAST) {
                // The tip stays hidden until the next relayed move sets the window again.
                c.hoverWindow = 0;
            }
            // A move within one window can still cross a tool's edge, so it counts as a change. A
            // button press counts only if a window was hovered before it.
            changed = before != c.hoverWindow || c.hoverWindow;
            break;
        }
        case WM_NCDESTROY:
            // This ends the life of c and found; nothing after the switch may use them.
            Controls().erase(found);
            changed = true;
            break;
        default:
            break;
        }
    }
    // The lock is released by now, so a screen that responds by calling Tooltips can take it.
    if (changed)
        GetScreen()->WindowsChanged();
    // The control's own messages start at WM_USER and end here; window messages, creation and
    // destruction included, still need the default handling.
    if (message >= WM_USER)
        return result;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

} // namespace

void RegisterTooltipClass() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &TooltipProc;
    wc.lpszClassName = TOOLTIPS_CLASSA;
    RegisterClassA(&wc); // once; later calls find it there
}

std::vector<TooltipInfo> Tooltips() {
    std::vector<TooltipInfo> out;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // The hover test compares client coordinates, so it is made before the rectangles are
        // shifted below. It ignores whether the control is active, which is reported separately.
        for (auto& [control, c] : Controls())
            for (auto& t : c.tools)
                out.push_back(TooltipInfo{control, t.hwnd, t.id, t.rect, t.text, c.active, c.maxWidth,
                                          c.hoverWindow == t.hwnd && Inside(t.rect, c.hover)});
    }
    // Client to screen coordinates outside the lock: the window manager may call back into the screen.
    for (auto& t : out) {
        // The client area's corner on the screen is the offset for all four edges: with a corner
        // at (100, 50), a rectangle {10, 5, 30, 25} becomes {110, 55, 130, 75}.
        POINT origin{0, 0};
        ClientToScreen(t.tool, &origin);
        t.rect = RECT{t.rect.left + origin.x, t.rect.top + origin.y, t.rect.right + origin.x,
                      t.rect.bottom + origin.y};
    }
    return out;
}

} // namespace platform::comctl
