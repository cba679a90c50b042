/*
 * Picks the HTML view for a window and implements the one without a browser. Navigate scans the
 * page's tags into a map of elements by id, which the property calls read and change. Click and
 * Change update an element first and then send the owner an event, if one was bound for that
 * element and kind. Each view guards its state with its own lock, released before an event is sent
 * because the owner's handler usually calls back into the view. Separate locks guard the factory
 * and the table of live views.
 */
#include "platform/user/headless_html_view.h"

#include "platform/user/user.h"

#include <algorithm>
#include <cctype>

namespace platform {

// Registering the same name gives the same number each time, so the static only saves repeated
// calls.
UINT HtmlViewEventMessage() {
    static const UINT id = RegisterWindowMessageA("RavelinkHtmlViewEvent");
    return id;
}

namespace {
std::mutex g_factoryLock;
// Never freed, so it can still be used while statics are destroyed. Access needs g_factoryLock.
HtmlViewFactory& Factory() {
    static auto* factory = new HtmlViewFactory();
    return *factory;
}
std::mutex g_viewsLock;
// Maps an owner to its latest view without owning it; access needs g_viewsLock.
std::map<HWND, HeadlessHtmlView*>& Views() {
    static auto* views = new std::map<HWND, HeadlessHtmlView*>();
    return *views;
}

std::string Lower(std::string s) {
    // Taken as unsigned char because tolower is undefined for negative values, which bytes above
    // 127 can be in a plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Attributes of one start tag: name="v", name='v', name=v or a bare name.
std::map<std::string, std::string> ParseAttributes(const std::string& tag) {
    // For type=checkbox checked id="a" the result is type "checkbox", checked "" and id "a". Names
    // are lowered, values kept as written, and a repeated name keeps its last value.
    std::map<std::string, std::string> out;
    std::size_t i = 0, n = tag.size();
    while (i < n) {
        while (i < n && (std::isspace(static_cast<unsigned char>(tag[i])) || tag[i] == '/'))
            ++i;
        std::size_t start = i;
        while (i < n && !std::isspace(static_cast<unsigned char>(tag[i])) && tag[i] != '=' && tag[i] != '/')
            ++i;
        // A stray '=' yields no name; stepping over it keeps the loop moving.
        if (start == i) {
            ++i;
            continue;
        }
        std::string name = Lower(tag.substr(start, i - start));
        while (i < n && std::isspace(static_cast<unsigned char>(tag[i])))
            ++i;
        std::string value;
        if (i < n && tag[i] == '=') {
            ++i;
            while (i < n && std::isspace(static_cast<unsigned char>(tag[i])))
                ++i;
            if (i < n && (tag[i] == '"' || tag[i] == '\'')) {
                char q = tag[i++];
                std::size_t end = tag.find(q, i);
                // A quote that is never closed takes the rest of the tag, and i then lies past n,
                // which ends the loop.
                if (end == std::string::npos)
                    end = n;
                value = tag.substr(i, end - i);
                i = end + 1;
            } else {
                std::size_t vs = i;
                // Only a blank ends an unquoted value, so the slashes of a path stay in it.
                while (i < n && !std::isspace(static_cast<unsigned char>(tag[i])))
                    ++i;
                value = tag.substr(vs, i - vs);
            }
        }
        out[name] = value;
    }
    return out;
}
} // namespace

std::optional<std::string> InputPropertyText(long dispid, const std::string& value, bool checked) {
    if (dispid == kDispidValue)
        return value;
    if (dispid == kDispidChecked)
        return std::string(checked ? "true" : "false");
    return std::nullopt;
}

// Empty, "0" and "false" mean unchecked and other text means checked, so what InputPropertyText
// writes for the checked state reads back the same.
bool CheckedFromText(const std::string& text) {
    return !text.empty() && text != "0" && text != "false";
}

void SetHtmlViewFactory(HtmlViewFactory factory) {
    std::lock_guard<std::mutex> hold(g_factoryLock);
    Factory() = std::move(factory);
}

// The factory is copied and called without the lock, so it may install another one itself. With
// none installed the headless view is used.
std::unique_ptr<HtmlView> CreateHtmlView(HWND owner) {
    HtmlViewFactory factory;
    {
        std::lock_guard<std::mutex> hold(g_factoryLock);
        factory = Factory();
    }
    if (factory)
        return factory(owner);
    return std::make_unique<HeadlessHtmlView>(owner);
}

HeadlessHtmlView::HeadlessHtmlView(HWND owner) : owner_(owner) {
    std::lock_guard<std::mutex> hold(g_viewsLock);
    // A second view for the same owner takes over the entry.
    Views()[owner] = this;
}

HeadlessHtmlView::~HeadlessHtmlView() {
    std::lock_guard<std::mutex> hold(g_viewsLock);
    auto it = Views().find(owner_);
    // Erases the entry only if it is still this view's, so destroying a replaced view leaves its
    // successor registered.
    if (it != Views().end() && it->second == this)
        Views().erase(it);
}

// The pointer is good only as long as the owner keeps the view alive.
HeadlessHtmlView* HeadlessHtmlView::ForWindow(HWND owner) {
    std::lock_guard<std::mutex> hold(g_viewsLock);
    auto it = Views().find(owner);
    return it == Views().end() ? nullptr : it->second;
}

void HeadlessHtmlView::Install() {
    SetHtmlViewFactory([](HWND owner) { return std::make_unique<HeadlessHtmlView>(owner); });
}

// Replaces the elements of the previous page; the event bindings and recorded keys stay.
void HeadlessHtmlView::Navigate(const std::string& html, const std::string& contentType) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        contentType_ = contentType;
        elements_.clear();
        complete_ = false;
        std::size_t pos = 0;
        while ((pos = html.find('<', pos)) != std::string::npos) {
            if (html.compare(pos, 4, "<!--") == 0) {
                std::size_t end = html.find("-->", pos);
                // An unclosed comment swallows the rest of the page.
                pos = end == std::string::npos ? html.size() : end + 3;
                continue;
            }
            std::size_t end = html.find('>', pos);
            if (end == std::string::npos)
                break;
            std::string tag = html.substr(pos + 1, end - pos - 1);
            pos = end + 1;
            std::size_t nameEnd = 0;
            while (nameEnd < tag.size() && !std::isspace(static_cast<unsigned char>(tag[nameEnd])))
                ++nameEnd;
            std::string tagName = Lower(tag.substr(0, nameEnd));
            if (tagName.empty() || tagName[0] == '/' || tagName[0] == '!')
                continue;
            if (tagName == "script" || tagName == "style") { // their text is not markup
                // Searched in lower case so that </SCRIPT> is found too. pos stops at the closing
                // tag, which the next round skips for its leading '/'.
                std::size_t close = Lower(html.substr(pos)).find("</" + tagName);
                pos = close == std::string::npos ? html.size() : pos + close;
                continue;
            }
            auto attrs = ParseAttributes(tag.substr(nameEnd));
            auto id = attrs.find("id");
            // Elements are reached by id alone, so one without an id is not kept.
            if (id == attrs.end() || id->second.empty())
                continue;
            Element e;
            e.tag = tagName;
            e.type = Lower(attrs["type"]);
            e.name = attrs["name"];
            e.value = attrs["value"];
            // The attribute's presence decides, whatever its value. A missing type, name or value
            // becomes an empty string.
            e.checked = attrs.count("checked") != 0;
            // With a duplicate id the later element wins.
            elements_[id->second] = e;
        }
    }
    // The document completes once the owner's loop runs, as a browser reports it later.
    PostMessageA(owner_, HtmlViewEventMessage(), static_cast<WPARAM>(HtmlEventKind::DocumentComplete), 0);
    std::lock_guard<std::mutex> hold(lock_);
    complete_ = true;
}

// Replaces the earlier bindings. The ids are not looked up, so it may come before Navigate.
void HeadlessHtmlView::ConnectEvents(const std::vector<HtmlEventBinding>& bindings) {
    std::lock_guard<std::mutex> hold(lock_);
    bindings_ = bindings;
}

bool HeadlessHtmlView::SetChecked(const std::string& id, bool checked) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = elements_.find(id);
    if (it == elements_.end())
        return false;
    it->second.checked = checked;
    return true;
}

std::optional<bool> HeadlessHtmlView::GetChecked(const std::string& id) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = elements_.find(id);
    if (it == elements_.end())
        return std::nullopt;
    return it->second.checked;
}

// False for an unknown id and also for a property other than value and checked; nothing changes
// then.
bool HeadlessHtmlView::SetProperty(const std::string& id, long dispid, const std::string& value) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = elements_.find(id);
    if (it == elements_.end())
        return false;
    if (dispid == kDispidValue) {
        it->second.value = value;
        return true;
    }
    if (dispid == kDispidChecked) {
        it->second.checked = CheckedFromText(value);
        return true;
    }
    return false;
}

std::optional<std::string> HeadlessHtmlView::GetProperty(const std::string& id, long dispid) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = elements_.find(id);
    if (it == elements_.end())
        return std::nullopt;
    return InputPropertyText(dispid, it->second.value, it->second.checked);
}

// Takes each key press with a nonzero code and records it; other messages are left to the caller.
bool HeadlessHtmlView::TranslateKey(UINT message, WPARAM key) {
    if (message != WM_KEYDOWN || key == 0)
        return false; // a key code of 0 is no key at all
    std::lock_guard<std::mutex> hold(lock_);
    keys_.push_back(key);
    return true;
}

// The id and the event kind must both match a binding, otherwise nothing is sent and the result is
// false.
bool HeadlessHtmlView::Fire(const std::string& id, long dispid) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        bool bound = std::any_of(bindings_.begin(), bindings_.end(), [&](const HtmlEventBinding& b) {
            return b.elementId == id && b.dispid == dispid;
        });
        if (!bound)
            return false;
    }
    HtmlEvent event{id, dispid};
    // The event is a local passed by address. That works because the send returns only after the
    // handler has; a handler must copy what it wants to keep.
    SendMessageA(owner_, HtmlViewEventMessage(), static_cast<WPARAM>(HtmlEventKind::Element),
                 reinterpret_cast<LPARAM>(&event));
    return true;
}

bool HeadlessHtmlView::Click(const std::string& id) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = elements_.find(id);
        if (it == elements_.end())
            return false;
        // A check box flips, so two clicks restore it, while a radio button stays ticked. The new
        // state is set before the event, so the handler reads it, and it remains even when no
        // binding exists and false is returned.
        if (it->second.tag == "input" && (it->second.type == "checkbox" || it->second.type == "radio"))
            it->second.checked = it->second.type == "radio" ? true : !it->second.checked;
    }
    return Fire(id, kDispidClick);
}

bool HeadlessHtmlView::Change(const std::string& id, const std::string& value) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = elements_.find(id);
        if (it == elements_.end())
            return false;
        // Stored before the event for the same reason, and kept when nobody is bound to the
        // change.
        it->second.value = value;
    }
    return Fire(id, kDispidChange);
}

bool HeadlessHtmlView::HasElement(const std::string& id) const {
    std::lock_guard<std::mutex> hold(lock_);
    return elements_.count(id) != 0;
}

bool HeadlessHtmlView::DocumentComplete() const {
    std::lock_guard<std::mutex> hold(lock_);
    return complete_;
}

std::vector<WPARAM> HeadlessHtmlView::KeysReceived() const {
    std::lock_guard<std::mutex> hold(lock_);
    return keys_;
}

std::string HeadlessHtmlView::ContentType() const {
    std::lock_guard<std::mutex> hold(lock_);
    return contentType_;
}

} // namespace platform
