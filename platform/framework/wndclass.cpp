#include "platform/framework/wnd.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

LPCSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
    // One class for each combination, named after it; the names live as long as the process.
    static std::mutex lock;
    static auto* names = new std::set<std::string>();
    char name[64];
    std::snprintf(name, sizeof(name), "Afx:%x:%x:%x:%x", classStyle, cursor, background, icon);
    std::lock_guard<std::mutex> hold(lock);
    auto it = names->insert(name).first;
    WNDCLASSA existing{};
    if (!::GetClassInfoA(0, name, &existing)) {
        WNDCLASSA wc{};
        wc.style = classStyle;
        wc.lpfnWndProc = &::DefWindowProcA; // the framework subclasses each window as it is created
        wc.hCursor = cursor;
        wc.hbrBackground = background;
        wc.hIcon = icon;
        wc.lpszClassName = it->c_str();
        if (!::RegisterClassA(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return nullptr;
    }
    return it->c_str();
}
