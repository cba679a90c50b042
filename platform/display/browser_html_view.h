// The HTML view of a dialog shown in the browser: a frame inside the dialog's window on the desktop page.
// It keeps the document's element states as the browser last reported them, so the dialog's reads are
// answered at once, and pushes the dialog's writes to every browser that shows the page.
//
// Threads: a view is used on its owner window's thread (the dialog's); the element states it shares with the
// display's I/O and window-call threads are read and written under the server's lock.
#pragma once

#include "platform/display/display_server.h"

namespace platform::display {

struct ViewState;

class BrowserHtmlView : public HtmlView {
public:
    BrowserHtmlView(std::shared_ptr<DisplayServer> server, DisplayServer::Impl* impl, HWND owner);
    ~BrowserHtmlView() override;

    void Navigate(const std::string& html, const std::string& contentType) override;
    void ConnectEvents(const std::vector<HtmlEventBinding>& bindings) override;
    bool SetChecked(const std::string& id, bool checked) override;
    std::optional<bool> GetChecked(const std::string& id) override;
    bool SetProperty(const std::string& id, long dispid, const std::string& value) override;
    std::optional<std::string> GetProperty(const std::string& id, long dispid) override;
    bool TranslateKey(UINT message, WPARAM key) override;

private:
    bool Set(const std::string& id, const std::string* value, const bool* checked);

    std::shared_ptr<DisplayServer> server_;
    DisplayServer::Impl* impl_;
    HWND owner_;
    std::shared_ptr<ViewState> state_;
};

} // namespace platform::display
