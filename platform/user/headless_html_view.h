// The HTML view without a browser: an element model built from the page (ids, checked state, value), with a
// driver that tests use to click elements, raise change events and read what the data exchange wrote.
// Threads: as html_view.h; the driver may be called from any thread, and a click or change returns once the
// owner's thread has handled it.
#pragma once

#include "platform/user/html_view.h"

#include <map>
#include <mutex>

namespace platform {

class HeadlessHtmlView : public HtmlView {
public:
    explicit HeadlessHtmlView(HWND owner);
    ~HeadlessHtmlView() override;

    void Navigate(const std::string& html, const std::string& contentType) override;
    void ConnectEvents(const std::vector<HtmlEventBinding>& bindings) override;
    bool SetChecked(const std::string& id, bool checked) override;
    std::optional<bool> GetChecked(const std::string& id) override;
    bool SetProperty(const std::string& id, long dispid, const std::string& value) override;
    std::optional<std::string> GetProperty(const std::string& id, long dispid) override;
    bool TranslateKey(UINT message, WPARAM key) override;

    // Driver, callable from any thread. Click ticks or clears a check box first, as a browser does, then
    // reports the click when the owner asked for it; both return whether the event reached the owner.
    bool Click(const std::string& id);
    bool Change(const std::string& id, const std::string& value);
    bool HasElement(const std::string& id) const;
    bool DocumentComplete() const;
    std::vector<WPARAM> KeysReceived() const;
    std::string ContentType() const;

    // The live view of a window, for tests.
    static HeadlessHtmlView* ForWindow(HWND owner);
    // Installs the factory that makes headless views.
    static void Install();

private:
    struct Element {
        std::string tag, type, name, value;
        bool checked = false;
    };
    bool Fire(const std::string& id, long dispid);

    HWND owner_;
    mutable std::mutex lock_;
    std::map<std::string, Element> elements_;
    std::vector<HtmlEventBinding> bindings_;
    std::vector<WPARAM> keys_;
    std::string contentType_;
    bool complete_ = false;
};

} // namespace platform
