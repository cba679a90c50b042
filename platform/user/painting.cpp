// Icons and painting: icon handles loaded from the resources, device contexts and what a paint drew.
#include "platform/kernel/resources.h"
#include "platform/user/state.h"

using namespace platform;
using namespace platform::detail;

HICON LoadIconA(HINSTANCE, LPCSTR name) {
    if (!IS_INTRESOURCE(name))
        return 0;
    int id = static_cast<int>(reinterpret_cast<std::uintptr_t>(name));
    bool builtin = id >= 32512 && id <= 32518; // IDI_APPLICATION and the other system icons
    if (!builtin && !FindResource(ResourceType::IconGroup, id)) {
        SetLastError(1813); // ERROR_RESOURCE_TYPE_NOT_FOUND
        return 0;
    }
    std::lock_guard<std::mutex> hold(S().lock);
    auto it = S().iconsByResource.find(id);
    if (it != S().iconsByResource.end())
        return it->second; // resource icons are shared: the same handle every time
    HICON h = S().nextIcon;
    S().nextIcon += 2;
    S().iconsByResource[id] = h;
    S().icons[h] = IconInfo{id};
    return h;
}

BOOL DestroyIcon(HICON icon) {
    std::lock_guard<std::mutex> hold(S().lock);
    return S().icons.count(icon) ? TRUE : FALSE; // shared icons stay
}

namespace platform {
bool GetIconInfo(HICON icon, IconInfo* info) {
    std::lock_guard<std::mutex> hold(S().lock);
    auto it = S().icons.find(icon);
    if (it == S().icons.end())
        return false;
    if (info)
        *info = it->second;
    return true;
}

std::vector<DrawOp> LastPaint(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    return w ? w->lastPaint : std::vector<DrawOp>{};
}
} // namespace platform

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    if (!w || !ps)
        return 0;
    w->needsPaint = false;
    HDC dc = S().nextDc;
    S().nextDc += 2;
    S().dcs[dc] = DeviceContext{hwnd, {}};
    *ps = PAINTSTRUCT{};
    ps->hdc = dc;
    RECT in;
    Insets(w->style, w->exStyle, &in);
    ps->rcPaint = RECT{0, 0, w->rect.right - w->rect.left - in.left - in.right,
                       w->rect.bottom - w->rect.top - in.top - in.bottom};
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    std::lock_guard<std::mutex> hold(S().lock);
    if (!ps)
        return FALSE;
    auto it = S().dcs.find(ps->hdc);
    if (it == S().dcs.end())
        return FALSE;
    if (WindowRec* w = Find(hwnd))
        w->lastPaint = std::move(it->second.ops);
    S().dcs.erase(it);
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    HDC dc = S().nextDc;
    S().nextDc += 2;
    S().dcs[dc] = DeviceContext{hwnd, {}};
    return dc;
}

int ReleaseDC(HWND, HDC hdc) {
    std::lock_guard<std::mutex> hold(S().lock);
    return S().dcs.erase(hdc) ? 1 : 0;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    std::lock_guard<std::mutex> hold(S().lock);
    auto it = S().dcs.find(hdc);
    if (it == S().dcs.end() || !S().icons.count(icon))
        return FALSE;
    it->second.ops.push_back(DrawOp{DrawOp::Kind::Icon, x, y, icon});
    return TRUE;
}
