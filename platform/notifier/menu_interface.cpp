// com.canonical.dbusmenu: the program's popup menu as the desktop's host lays it out, and the person's choice
// in it. Called on the notifier's thread, from the item's bus connection.
#include "platform/notifier/notifier_impl.h"

#include <algorithm>
#include <cstring>

namespace platform::notifier {
namespace {

// An empty list of names asks for every property, as the protocol has it.
bool Wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// Reads an "as" argument. The strings are copied because sd-bus returns pointers into the message.
// A read gives 0 at the end of the array, and only then can the container be left, which the
// caller needs before it can read a following argument.
int ReadStrings(sd_bus_message* m, std::vector<std::string>* out) {
    int r = sd_bus_message_enter_container(m, 'a', "s");
    if (r < 0)
        return r;
    const char* s = nullptr;
    while ((r = sd_bus_message_read(m, "s", &s)) > 0)
        out->push_back(s);
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

// Writes one {sv} entry: the name, then a variant whose signature is made from the type letter, so
// 'b' becomes "b". Booleans are passed as int, because sd-bus reads a whole int for 'b'.
template <class T> int AppendProperty(sd_bus_message* reply, const char* name, char type, T value) {
    const char sig[2] = {type, 0};
    int r = sd_bus_message_open_container(reply, 'e', "sv");
    if (r >= 0)
        r = sd_bus_message_append(reply, "s", name);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'v', sig);
    if (r >= 0) {
        if constexpr (std::is_pointer_v<T>)
            r = sd_bus_message_append_basic(reply, type, value); // strings are passed themselves
        else
            r = sd_bus_message_append_basic(reply, type, &value);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

// The properties of one entry (id 0: the root), as the a{sv} of the protocol; defaults are left out.
int AppendProperties(sd_bus_message* reply, const MenuLayout& menu, int id,
                     const std::vector<std::string>& names) {
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    const MenuEntry* e = menu.Find(id);
    // The root has no MenuEntry, so Find gives null for it and it is named by its id. An entry
    // counts as a parent only if it has children.
    bool parent = id == 0 || (e && !e->children.empty());
    if (r >= 0 && parent && Wanted(names, "children-display"))
        r = AppendProperty(reply, "children-display", 's', "submenu");
    // A separator carries its type and no label or state.
    if (e && e->separator) {
        if (r >= 0 && Wanted(names, "type"))
            r = AppendProperty(reply, "type", 's', "separator");
    } else if (e) {
        if (r >= 0 && Wanted(names, "label"))
            r = AppendProperty(reply, "label", 's', e->label.c_str());
        // Enabled is the protocol's default, so only a disabled entry says anything. In the same
        // way an unchecked entry sends neither toggle property.
        if (r >= 0 && !e->enabled && Wanted(names, "enabled"))
            r = AppendProperty(reply, "enabled", 'b', 0);
        if (r >= 0 && e->checked && Wanted(names, "toggle-type"))
            r = AppendProperty(reply, "toggle-type", 's', "checkmark");
        if (r >= 0 && e->checked && Wanted(names, "toggle-state"))
            r = AppendProperty(reply, "toggle-state", 'i', 1);
        // The protocol has no default item; hosts that know this name can set it in bold.
        if (r >= 0 && e->isDefault && Wanted(names, "x-default"))
            r = AppendProperty(reply, "x-default", 'b', 1);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

// Writes the struct of one entry and calls itself for the children, each wrapped in a variant as
// the "av" asks. Depth 0 leaves the child array empty, 1 gives the direct children, and a negative
// depth goes all the way down. From the root with depth 1, each top entry is written with depth 0
// and so without its submenu.
int AppendLayout(sd_bus_message* reply, const MenuLayout& menu, int id, int depth,
                 const std::vector<std::string>& names) {
    int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
    if (r >= 0)
        r = sd_bus_message_append(reply, "i", id);
    if (r >= 0)
        r = AppendProperties(reply, menu, id, names);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "v");
    const std::vector<int>* children = menu.ChildrenOf(id);
    if (depth != 0 && children)
        for (int child : *children) {
            if (r >= 0)
                r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
            // A negative depth is passed on as it is; a positive one shrinks by one at each level
            // until it reaches 0.
            if (r >= 0)
                r = AppendLayout(reply, menu, child, depth < 0 ? depth : depth - 1, names);
            if (r >= 0)
                r = sd_bus_message_close_container(reply);
        }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

} // namespace

// Serves both GetLayout itself, when the menu is known, and FinishOp, for calls that were kept
// waiting. The arguments are read only here, and the rewind makes sure reading starts at the first
// of them.
int ReplyLayout(sd_bus_message* call, const Item& item) {
    int r = sd_bus_message_rewind(call, 1);
    std::int32_t parent = 0, depth = -1;
    std::vector<std::string> names;
    if (r >= 0)
        r = sd_bus_message_read(call, "ii", &parent, &depth);
    if (r >= 0)
        r = ReadStrings(call, &names);
    if (r < 0)
        return sd_bus_reply_method_errno(call, -r, nullptr);
    // ChildrenOf is null only for an unknown id: a plain entry gives an empty list and 0 gives the
    // top level. AboutToShowGroup and GetGroupProperties use it as the same test for existence.
    if (!item.menu.ChildrenOf(parent))
        return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
    Message reply;
    r = sd_bus_message_new_method_return(call, reply.Put());
    // The revision goes out ahead of the layout, so the host can match it with the number in a
    // LayoutUpdated signal.
    if (r >= 0)
        r = sd_bus_message_append(reply, "u", item.revision);
    if (r >= 0)
        r = AppendLayout(reply, item.menu, parent, depth, names);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    // A reply that could not be built or sent becomes an error reply, so the caller is not left
    // without an answer. The 1 tells sd-bus that the call has been dealt with.
    return r < 0 ? sd_bus_reply_method_errno(call, -r, nullptr) : 1;
}

namespace {

// The menu exists only while the program shows it, so the first look at it is a right click whose menu
// is closed again at once.
int WaitForMenu(sd_bus_message* m, Item* item) {
    // The call is parked in the item and answered by FinishOp once the menu is caught or the wait
    // has run out. Several calls may wait for one look, since Queue drops a look that is already
    // under way.
    item->waiting.push_back(Keep(m));
    item->owner->Queue({item->hwnd, item->id, 0, false});
    return 1;
}

// Waits only until the first look has ended. After that it answers at once from the stored layout,
// even if that look found no menu.
int GetLayout(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = AsItem(userdata);
    if (!item->haveMenu)
        return WaitForMenu(m, item);
    return ReplyLayout(m, *item);
}

int AboutToShow(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = AsItem(userdata);
    std::int32_t id = 0;
    int r = sd_bus_message_read(m, "i", &id);
    if (r < 0)
        return r;
    if (id == 0) // the menu is about to open: look at it afresh
        return WaitForMenu(m, item);
    // A submenu came with the whole layout, so there is nothing new to fetch for it.
    return sd_bus_reply_method_return(m, "b", 0);
}

// Answers at once, unlike AboutToShow: the look at the root is queued but not waited for. The
// first reply array, the entries that need an update, is therefore empty; the second lists the ids
// that the current layout does not know.
int AboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = AsItem(userdata);
    int r = sd_bus_message_enter_container(m, 'a', "i");
    if (r < 0)
        return r;
    std::vector<std::int32_t> unknown;
    std::int32_t id = 0;
    bool root = false;
    while ((r = sd_bus_message_read(m, "i", &id)) > 0) {
        root = root || id == 0;
        if (!item->menu.ChildrenOf(id))
            unknown.push_back(id);
    }
    if (r < 0)
        return r;
    if (root) // a changed menu is announced with LayoutUpdated
        item->owner->Queue({item->hwnd, item->id, 0, false});
    Message reply;
    r = sd_bus_message_new_method_return(m, reply.Put());
    if (r >= 0)
        r = sd_bus_message_append_array(reply, 'i', nullptr, 0);
    if (r >= 0)
        r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    return r;
}

// Collects the ids and names first, then writes one struct for each id that exists. Unknown ids
// are passed over without an error.
int GetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = AsItem(userdata);
    std::vector<std::int32_t> ids;
    std::vector<std::string> names;
    int r = sd_bus_message_enter_container(m, 'a', "i");
    std::int32_t id = 0;
    while (r >= 0 && (r = sd_bus_message_read(m, "i", &id)) > 0)
        ids.push_back(id);
    if (r >= 0)
        r = sd_bus_message_exit_container(m);
    if (r >= 0)
        r = ReadStrings(m, &names);
    if (r < 0)
        return r;
    // Ids run from 1 to the number of entries and 0 is the root, hence the <=. With three entries
    // the list becomes 0, 1, 2, 3.
    if (ids.empty()) // all of them
        for (std::size_t i = 0; i <= item->menu.entries.size(); ++i)
            ids.push_back(static_cast<std::int32_t>(i));
    Message reply;
    r = sd_bus_message_new_method_return(m, reply.Put());
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (std::int32_t i : ids) {
        if (!item->menu.ChildrenOf(i))
            continue;
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0)
            r = sd_bus_message_append(reply, "i", i);
        if (r >= 0)
            r = AppendProperties(reply, item->menu, i, names);
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    return r;
}

// Looks up one property of one entry and, unlike AppendProperties, also gives default values: an
// enabled entry answers true and a plain one has the type "standard". "visible" is true for any
// known entry, as the layout has no hidden ones.
int GetProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    Item* item = AsItem(userdata);
    std::int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0)
        return r;
    const MenuEntry* e = item->menu.Find(id);
    if (!e)
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
    std::string n = name;
    if (n == "label" && !e->separator)
        return sd_bus_reply_method_return(m, "v", "s", e->label.c_str());
    if (n == "type")
        return sd_bus_reply_method_return(m, "v", "s", e->separator ? "separator" : "standard");
    if (n == "enabled")
        return sd_bus_reply_method_return(m, "v", "b", e->enabled ? 1 : 0);
    if (n == "visible")
        return sd_bus_reply_method_return(m, "v", "b", 1);
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no property %s", name);
}

// One event of the host; false when the id is unknown.
bool HandleEvent(Item* item, std::int32_t id, const std::string& event) {
    const MenuEntry* e = item->menu.Find(id);
    // The root has no entry but is a valid target, for instance when the host says the menu was
    // opened, so its events are accepted and nothing happens.
    if (!e)
        return id == 0;
    // Separators and entries with a submenu have command 0 and are not queued, which matters
    // because a MenuOp with command 0 means a mere look. The choice is carried out later, when
    // FinishOp finds the command in a freshly opened menu. Only the default entry asks for a
    // reveal.
    if (event == "clicked" && e->command && e->enabled)
        item->owner->Queue({item->hwnd, item->id, e->command, e->isDefault});
    return true;
}

int Event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::int32_t id = 0;
    const char* event = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &event);
    if (r < 0)
        return r;
    if (!HandleEvent(AsItem(userdata), id, event))
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
    return sd_bus_reply_method_return(m, "");
}

// Handles each event as it is read, so the known ids take effect even when others in the group are
// unknown. The unknown ones are returned in the reply.
int EventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::vector<std::int32_t> unknown;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    while (r >= 0) {
        r = sd_bus_message_enter_container(m, 'r', "isvu");
        // Zero means the end of the array and leaves r at 0, so the reply is still sent; a
        // negative value is an error and ends the call below.
        if (r <= 0)
            break;
        std::int32_t id = 0;
        const char* event = nullptr;
        r = sd_bus_message_read(m, "is", &id, &event);
        if (r >= 0 && !HandleEvent(AsItem(userdata), id, event))
            unknown.push_back(id);
        // The event's data and timestamp are not used, but must be stepped over: sd-bus refuses to
        // leave a struct with unread members, and the next event could not be reached.
        if (r >= 0)
            r = sd_bus_message_skip(m, "vu");
        if (r >= 0)
            r = sd_bus_message_exit_container(m);
    }
    if (r < 0)
        return r;
    Message reply;
    r = sd_bus_message_new_method_return(m, reply.Put());
    if (r >= 0)
        r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    return r;
}

int GetMenuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    if (!std::strcmp(property, "Version"))
        return sd_bus_message_append(reply, "u", 3u);
    if (!std::strcmp(property, "TextDirection"))
        return sd_bus_message_append(reply, "s", "ltr");
    if (!std::strcmp(property, "Status"))
        return sd_bus_message_append(reply, "s", "normal");
    // A null list is written as an empty array of strings.
    return sd_bus_message_append_strv(reply, nullptr); // IconThemePath
}

} // namespace

// The signatures here must agree with what the handlers read and append: sd-bus checks incoming
// arguments against them before a handler runs. As in kItemVtable, the handlers receive the Item
// as userdata.
extern const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", GetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", GetGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", GetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", Event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", EventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", AboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", AboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

} // namespace platform::notifier
