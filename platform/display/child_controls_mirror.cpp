// The child controls of a window as the page draws them, and the person's actions on them turned into the
// messages Windows would send: a click is BM_CLICK to the button (which tells its parent BN_CLICKED), typing
// is WM_SETTEXT to the edit (EN_CHANGE), a choice in a drop-down list is CB_SETCURSEL plus CBN_SELCHANGE to
// the parent. A list view's rows never travel in the state (listview_mirror.h), nor a graph's points
// (graph_mirror.h).
#include "platform/comctl/commctrl.h"
#include "platform/comctl/listview_model.h"
#include "platform/display/graph_mirror.h"
#include "platform/display/numbers.h"
#include "platform/display/server_impl.h"
#include "platform/display/text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace platform::display {
namespace {

std::string ClassOf(HWND hwnd) {
    char name[64] = "";
    GetClassNameA(hwnd, name, sizeof name);
    std::string s = name;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// What the page draws for a window of this class and style; empty for windows it does not draw.
std::string KindOf(HWND hwnd, DWORD style) {
    std::string cls = ClassOf(hwnd);
    if (cls == "button") {
        DWORD type = style & BS_TYPEMASK;
        if (type == BS_GROUPBOX)
            return "group";
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX)
            return "check";
        return "button";
    }
    if (cls == "edit")
        return "edit";
    if (cls == "combobox")
        return "combo";
    if (cls == "static")
        return "static";
    if (cls == "syslistview32")
        return "listview";
    if (cls == "graph32")
        return "graph";
    return "";
}

} // namespace

bool Actionable(HWND hwnd, const char* kind) {
    if (!IsWindow(hwnd) || !IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd))
        return false;
    auto style = static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE));
    return (style & WS_CHILD) && KindOf(hwnd, style) == kind;
}

Json DisplayServer::Impl::ChildrenOf(HWND top, POINT origin) {
    std::vector<HWND> children;
    EnumChildWindows(
        top,
        [](HWND h, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    std::sort(children.begin(), children.end()); // creation order, so group boxes lie under their contents
    Json out = Json::array();
    for (HWND h : children) {
        auto style = static_cast<DWORD>(GetWindowLongPtrA(h, GWL_STYLE));
        std::string kind = KindOf(h, style);
        if (kind.empty() || !(style & WS_CHILD))
            continue;
        RECT r{};
        GetWindowRect(h, &r);
        char text[1024] = "";
        GetWindowTextA(h, text, sizeof text);
        Json c{{"hwnd", h},
               {"kind", kind},
               {"id", static_cast<long long>(GetWindowLongPtrA(h, GWLP_ID))},
               {"text", AnsiToUtf8(text)},
               {"rect",
                Json::array({r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y})},
               {"visible", IsWindowVisible(h) != 0},
               {"enabled", IsWindowEnabled(h) != 0}};
        if (auto s = ControlStateOf(h)) {
            if (kind == "check")
                c["checked"] = s->check != 0;
            if (kind == "combo") {
                Json items = Json::array();
                for (auto& item : s->items)
                    items.push_back(AnsiToUtf8(item));
                c["items"] = items;
                c["selection"] = s->selection;
            }
        }
        if (kind == "listview")
            if (auto model = ListViewOf(h))
                c["listview"] = lists.Describe(h, model);
        if (kind == "graph")
            if (auto model = GraphOf(h))
                c["graph"] = graphs.Describe(h, model);
        out.push_back(std::move(c));
    }
    return out;
}

void DisplayServer::Impl::ControlInput(const HttpRequest& req, HttpResponse& res) {
    auto target = ParseWhole<HWND>(req.matches.at(1));
    Json body = Json::parse(req.body, nullptr, false);
    std::string action;
    if (!target || body.is_discarded() || !body.is_object() || !Field(body, "action", &action))
        return res.Refuse(400, "bad control action");
    HWND hwnd = *target;
    if (action == "click") {
        bool button = Actionable(hwnd, "button") || Actionable(hwnd, "check");
        if (!button)
            return res.Refuse(409, "no such button to click");
        // Posted, as a mouse click is: the handler may open a message box and wait for the person.
        PostMessageA(hwnd, BM_CLICK, 0, 0);
    } else if (action == "text") {
        std::string text;
        if (!Field(body, "text", &text))
            return res.Refuse(400, "text missing");
        if (!Actionable(hwnd, "edit"))
            return res.Refuse(409, "no such edit");
        text = Utf8ToAnsi(text);
        SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    } else if (action == "select") {
        int index = 0;
        if (!Field(body, "index", &index))
            return res.Refuse(400, "bad index");
        auto state = ControlStateOf(hwnd);
        if (!Actionable(hwnd, "combo") || !state || index < 0 ||
            static_cast<std::size_t>(index) >= state->items.size())
            return res.Refuse(409, "no such entry");
        SendMessageA(hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        if (HWND parent = GetParent(hwnd))
            SendMessageA(parent, WM_COMMAND,
                         MAKEWPARAM(static_cast<WORD>(GetWindowLongPtrA(hwnd, GWLP_ID)), CBN_SELCHANGE),
                         static_cast<LPARAM>(hwnd));
    } else {
        return res.Refuse(400, "no such action");
    }
}

} // namespace platform::display
