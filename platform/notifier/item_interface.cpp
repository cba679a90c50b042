// org.kde.StatusNotifierItem: an icon's picture, tooltip and activation, as the desktop's host reads them.
// Called on the notifier's thread, from the item's bus connection.
#include "platform/notifier/notifier_impl.h"

#include <cerrno>
#include <cstring>

namespace platform::notifier {
namespace {

// Writes an a(iiay) array, one struct for each picture: width, height, pixel bytes. After a failed
// step r stays negative, so every later step is skipped and the first error reaches the caller. An
// empty vector still opens and closes the array, which gives the host a valid empty list.
int AppendPixmaps(sd_bus_message* reply, const std::vector<Pixmap>& pixmaps) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const auto& p : pixmaps) {
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'r', "iiay");
        if (r >= 0)
            r = sd_bus_message_append(reply, "ii", p.width, p.height);
        // The size is in bytes, not pixels: a 16 by 16 picture hands over 16 * 16 * 4 = 1024
        // bytes.
        if (r >= 0)
            r = sd_bus_message_append_array(reply, 'y', p.argb.data(), p.argb.size());
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

// One getter serves the string properties of kItemVtable and tells them apart by name. A name
// without a branch here, such as OverlayIconName or IconThemePath, is answered with an empty
// string, so a new string property in the table needs its own branch to say more. IconName names
// the fallback icon only while there are no pixmaps; otherwise it stays empty and the picture
// speaks.
int GetString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
              sd_bus_error*) {
    Item* item = AsItem(userdata);
    std::string value;
    if (!std::strcmp(property, "Category"))
        value = "ApplicationStatus";
    else if (!std::strcmp(property, "Id"))
        value = std::string(program_invocation_short_name) + "-" + std::to_string(item->id);
    else if (!std::strcmp(property, "Title"))
        value = item->tip;
    else if (!std::strcmp(property, "Status"))
        value = "Active";
    else if (!std::strcmp(property, "IconName"))
        value = item->pixmaps.empty() ? kFallbackIconName : "";
    return sd_bus_message_append(reply, "s", value.c_str());
}

int GetPixmaps(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
               sd_bus_error*) {
    // A named vector lets both arms of the choice below be references of one type, so the item's
    // pictures are passed on without a copy. The overlay and attention pictures take this empty
    // one.
    static const std::vector<Pixmap> none;
    return AppendPixmaps(reply, !std::strcmp(property, "IconPixmap") ? AsItem(userdata)->pixmaps : none);
}

// The struct holds icon name, pictures, title and text in that order. Only the title is filled,
// with the same tip that Title returns, which is why Sync sends NewTitle and NewToolTip together
// when the tip changes.
int GetToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
               sd_bus_error*) {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0)
        r = sd_bus_message_append(reply, "s", "");
    if (r >= 0)
        r = AppendPixmaps(reply, {});
    if (r >= 0)
        r = sd_bus_message_append(reply, "ss", AsItem(userdata)->tip.c_str(), "");
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

int GetWindowId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
}

// False tells the host that a plain click is meant for Activate, not for opening the menu.
int GetItemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
}

// This has to be the path where AddItem puts kMenuVtable, or the host looks for the menu at an
// object that does not exist.
int GetMenuPath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "o", kMenuPath);
}

// Activation is the double-click the shell would report, the way Windows reports one.
int Activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = AsItem(userdata);
    // The position the host sends with the call is not read; the clicks carry the cursor's
    // position instead.
    POINT at = Cursor();
    bool posted = false;
    // The call stands to the left of || so that all four messages are sent. The other way round,
    // the first success would short-circuit the rest and the double-click would never arrive.
    for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
        posted = shell::TrayIconMouse(item->hwnd, item->id, message, at) || posted;
    // The owner reveals only when at least one message was taken.
    if (posted)
        item->owner->Reveal();
    return sd_bus_reply_method_return(m, "");
}

int SecondaryActivate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = AsItem(userdata);
    POINT at = Cursor();
    for (UINT message : {WM_MBUTTONDOWN, WM_MBUTTONUP})
        shell::TrayIconMouse(item->hwnd, item->id, message, at);
    return sd_bus_reply_method_return(m, "");
}

// Hosts that cannot show our menu themselves would ask for it here; it lives only in the desktop's menu.
int ContextMenu(sd_bus_message*, void*, sd_bus_error* error) {
    // The error is filled in and its negative code returned, from which sd-bus makes the error
    // reply.
    return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED,
                            "the menu is offered through the Menu property");
}

// The notification area of Windows has no wheel.
int Scroll(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

} // namespace

// The offset 0 in each row hands the getters the userdata unchanged, which is the Item given in
// AddItem. Rows marked CONST promise a value that stays the same while the item lives; the tip and
// the icon can change, so their rows carry no such mark and Sync announces them with the New...
// signals.
extern const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", GetString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", GetString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("Status", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", GetWindowId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetPixmaps, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", GetPixmaps, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", GetPixmaps, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetToolTip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", GetItemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", GetMenuPath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", Activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", SecondaryActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", ContextMenu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", Scroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

} // namespace platform::notifier
