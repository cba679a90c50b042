// Icons and painting: icon handles loaded from the resources, device contexts and what a paint drew.
#include "platform/kernel/resources.h"
#include "platform/user/state.h"

#include <cstring>

using namespace platform;
using namespace platform::detail;

// Repeated loads of one id share the handle stored in iconsByResource, which is also how
// DestroyIcon later recognises an icon it must keep.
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

// Loads icons by numeric id only and ignores the requested size and flags. Unlike LoadIconA it has
// no exception for the built-in ids: an icon group must exist. The handle is left out of
// iconsByResource, which marks it as destroyable.
HANDLE LoadImageA(HINSTANCE, LPCSTR name, UINT type, int, int, UINT) {
    if (type != IMAGE_ICON || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int id = static_cast<int>(reinterpret_cast<std::uintptr_t>(name));
    if (!FindResource(ResourceType::IconGroup, id)) {
        SetLastError(1813); // ERROR_RESOURCE_TYPE_NOT_FOUND
        return 0;
    }
    // Unlike LoadIcon's, this icon is the caller's own: a handle of its own until DestroyIcon.
    std::lock_guard<std::mutex> hold(S().lock);
    HICON h = S().nextIcon;
    S().nextIcon += 2;
    S().icons[h] = IconInfo{id};
    return h;
}

BOOL DestroyIcon(HICON icon) {
    std::lock_guard<std::mutex> hold(S().lock);
    auto it = S().icons.find(icon);
    if (it == S().icons.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // An icon is shared only if the map holds this very handle for its resource. If LoadIconA gave
    // handle h for id 101 and LoadImageA gave h + 2, destroying h + 2 erases it, while destroying
    // h keeps it and still returns TRUE.
    auto shared = S().iconsByResource.find(it->second.resourceId);
    if (shared == S().iconsByResource.end() || shared->second != icon)
        S().icons.erase(it); // shared icons stay
    return TRUE;
}

int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int max) {
    if (!buffer || max <= 0)
        return 0;
    const Resource* r = FindResource(ResourceType::String, static_cast<int>(id));
    std::size_t n = 0;
    if (r) {
        const char* text = static_cast<const char*>(r->data);
        // The length is bounded by the resource size, so text without a terminator is not read
        // past its end. One byte of max is kept for the terminator: "Settings" with max 5 copies
        // "Sett" and returns 4.
        n = strnlen(text, r->size);
        if (n > static_cast<std::size_t>(max - 1))
            n = static_cast<std::size_t>(max - 1);
        std::memcpy(buffer, text, n);
    }
    // Also reached when the string is missing: n is still 0, so the caller gets an empty string
    // and a return of 0.
    buffer[n] = '\0';
    return static_cast<int>(n);
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN, UINT flags) {
    if (!IsWindow(hwnd))
        return FALSE;
    if (flags & RDW_INVALIDATE) {
        InvalidateRect(hwnd, rect, (flags & RDW_ERASE) ? TRUE : FALSE);
        // The rectangle applies to the window itself; children are invalidated whole. The lambda
        // captures nothing, as a plain callback requires, so the erase flag travels in the LPARAM.
        if (flags & RDW_ALLCHILDREN)
            EnumChildWindows(
                hwnd, [](HWND child, LPARAM erase) { return InvalidateRect(child, nullptr, erase != 0); },
                (flags & RDW_ERASE) ? TRUE : FALSE);
    }
    // Runs after the invalidation, so that an update asked for in the same call covers the areas
    // just marked.
    if (flags & RDW_UPDATENOW)
        UpdateWindow(hwnd);
    return TRUE;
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
    // Advances once for each paint that really starts, under the same lock that clears needsPaint;
    // a failed BeginPaint changes neither.
    ++w->paintEpoch;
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
    // Replaces the previous paint's record rather than adding to it, so LastPaint returns only
    // what the latest finished paint drew.
    if (WindowRec* w = Find(hwnd))
        w->lastPaint = std::move(it->second.ops);
    S().dcs.erase(it);
    return TRUE;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    std::lock_guard<std::mutex> hold(S().lock);
    auto it = S().dcs.find(hdc);
    // Both handles must be live: a DC is gone after EndPaint, and an icon of the caller's own
    // after DestroyIcon.
    if (it == S().dcs.end() || !S().icons.count(icon))
        return FALSE;
    it->second.ops.push_back(DrawOp{DrawOp::Kind::Icon, x, y, icon});
    return TRUE;
}
