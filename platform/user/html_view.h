// The browser control of an HTML dialog: shows a page from the executable's resources, reports document
// complete and element events to its owner window, and takes the data exchange. The headless element model
// and the display's real browser implement it; the dialog does not know which one it talks to.
//
// Threads: the owner window's thread calls a view's methods. The view reports events from whichever thread
// learns of them (a browser request, a test driver) by sending or posting to the owner, so the owner's
// handlers run on the owner's thread. The factory functions may be called from any thread.
#pragma once

#include "platform/kernel/win_types.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

constexpr long kDispidClick = -600;         // DISPID_HTMLELEMENTEVENTS_ONCLICK
constexpr long kDispidChange = 1001;        // the change event of an element's own event interface
constexpr long kDispidValue = 0x800113ED;   // DISPID_A_VALUE
constexpr long kDispidChecked = 0x800113E9; // the "checked" property

struct HtmlEventBinding {
    std::string elementId;
    long dispid;
};

// Events travel to the owner window as the registered message below: wParam says which, lParam points to an
// HtmlEvent that lives until SendMessage returns.
enum class HtmlEventKind : WPARAM { DocumentComplete = 1, Element = 2 };
struct HtmlEvent {
    std::string elementId;
    long dispid;
};
UINT HtmlViewEventMessage();

class HtmlView {
public:
    virtual ~HtmlView() = default;
    // Shows the page; document complete follows later, as a message to the owner.
    virtual void Navigate(const std::string& html, const std::string& contentType) = 0;
    // Which element events the owner wants; others are not reported.
    virtual void ConnectEvents(const std::vector<HtmlEventBinding>& bindings) = 0;
    virtual bool SetChecked(const std::string& id, bool checked) = 0;
    virtual std::optional<bool> GetChecked(const std::string& id) = 0;
    virtual bool SetProperty(const std::string& id, long dispid, const std::string& value) = 0;
    virtual std::optional<std::string> GetProperty(const std::string& id, long dispid) = 0;
    // A key message on its way to the page; true when the page used it.
    virtual bool TranslateKey(UINT message, WPARAM key) = 0;
    virtual void SetBounds(const RECT& clientRect) {}
};

// An input's state as a property: the "value" property is its text, "checked" reads "true" or "false" and is
// set by any text but "", "0" and "false". Both views use these so they read the same.
std::optional<std::string> InputPropertyText(long dispid, const std::string& value, bool checked);
bool CheckedFromText(const std::string& text);

using HtmlViewFactory = std::function<std::unique_ptr<HtmlView>(HWND owner)>;
void SetHtmlViewFactory(HtmlViewFactory factory);
std::unique_ptr<HtmlView> CreateHtmlView(HWND owner);

} // namespace platform
