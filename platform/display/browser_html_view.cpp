/*
 * Connects a dialog's HTML view to the browsers through a ViewState that is shared with the
 * server's table of views. Navigate stores a new document and empties the element table; once
 * elements are known again, reads are answered from that table and writes go both into it and out
 * as a "view" broadcast. The state is touched under impl_->lock, while MarkDirty is called after
 * the lock has been released.
 */
#include "platform/display/browser_html_view.h"

#include "platform/display/server_impl.h"
#include "platform/display/text.h"

namespace platform::display {

std::unique_ptr<HtmlView> DisplayServer::CreateView(HWND owner) {
    // The view holds a shared pointer to the server, which keeps the server and so the bare impl_
    // pointer alive for as long as the view exists.
    return std::make_unique<BrowserHtmlView>(shared_from_this(), impl_.get(), owner);
}

BrowserHtmlView::BrowserHtmlView(std::shared_ptr<DisplayServer> server, DisplayServer::Impl* impl, HWND owner)
    : server_(std::move(server)), impl_(impl), owner_(owner), state_(std::make_shared<ViewState>()) {
    state_->owner = owner;
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        // The table has one entry per owner window, so a second view for the same window takes the
        // place of the first.
        impl_->views[owner] = state_;
    }
    impl_->MarkDirty();
}

BrowserHtmlView::~BrowserHtmlView() {
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        auto it = impl_->views.find(owner_);
        // A newer view may have taken over this owner's entry by now; comparing the states keeps
        // the old view from removing it.
        if (it != impl_->views.end() && it->second == state_)
            impl_->views.erase(it);
    }
    impl_->MarkDirty();
}

void BrowserHtmlView::Navigate(const std::string& html, const std::string&) {
    // The content type goes with the page's bytes as it always is for HTML resources.
    std::string page = PreparePage(html);
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        state_->page = std::move(page);
        ++state_->generation; // the frames load the new document; document complete follows from the first
        state_->complete = false;
        // What was known of the old document must not answer for the new one: until elements are
        // entered again, Set returns false and the getters return nullopt.
        state_->elements.clear();
    }
    impl_->MarkDirty();
}

void BrowserHtmlView::ConnectEvents(const std::vector<HtmlEventBinding>& bindings) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    state_->bindings = bindings;
}

// A null value or checked means "leave this one alone"; the callers here pass exactly one of the
// two. Elements that are unknown or not inputs are refused before anything is stored or sent.
bool BrowserHtmlView::Set(const std::string& id, const std::string* value, const bool* checked) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    auto it = state_->elements.find(id);
    if (it == state_->elements.end() || !it->second.input)
        return false;
    if (value)
        it->second.value = *value;
    if (checked)
        it->second.checked = *checked;
    Json element = Json::object();
    if (value)
        element["value"] = AnsiToUtf8(*value);
    if (checked)
        element["checked"] = *checked;
    // Sent while the lock is still held, so broadcasts leave in the order in which the writes were
    // stored. The generation names the document that the write belongs to.
    impl_->publisher.Broadcast("view", Dump(Json{{"hwnd", owner_},
                                                 {"generation", state_->generation},
                                                 {"source", ""},
                                                 {"elements", Json{{AnsiToUtf8(id), element}}}}));
    return true;
}

bool BrowserHtmlView::SetChecked(const std::string& id, bool checked) {
    return Set(id, nullptr, &checked);
}

std::optional<bool> BrowserHtmlView::GetChecked(const std::string& id) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    auto it = state_->elements.find(id);
    if (it == state_->elements.end())
        return std::nullopt;
    return it->second.checked;
}

bool BrowserHtmlView::SetProperty(const std::string& id, long dispid, const std::string& value) {
    // The two properties that can be written end in Set; another dispid is refused without a look
    // at the element.
    if (dispid == kDispidValue)
        return Set(id, &value, nullptr);
    if (dispid == kDispidChecked) {
        bool checked = CheckedFromText(value);
        return Set(id, nullptr, &checked);
    }
    return false;
}

std::optional<std::string> BrowserHtmlView::GetProperty(const std::string& id, long dispid) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    auto it = state_->elements.find(id);
    if (it == state_->elements.end())
        return std::nullopt;
    return InputPropertyText(dispid, it->second.value, it->second.checked);
}

bool BrowserHtmlView::TranslateKey(UINT, WPARAM) {
    // The browser has handled its keys already; the two it forwards (Enter, Escape) are the dialog's.
    return false;
}

} // namespace platform::display
