// The HTML dialog: a dialog whose client area is a browser control showing an HTML resource, with an element
// event map and data exchange with the page's elements.
//
// Threads: as a dialog (dialog.h), everything here is the dialog thread's. The view's reports (document
// complete, element events) come as messages to the dialog window from whichever thread the screen serves
// the browser on; element events are sent, so the event-map handler runs on the dialog's thread while the
// reporting thread waits, and the element it names is valid for the handler's duration. Element reads and
// writes go to the view on the dialog's thread.
#pragma once

#include "platform/framework/dialog.h"
#include "platform/user/html_view.h"

#include <memory>

using DISPID = long;
constexpr DISPID DISPID_HTMLELEMENTEVENTS_ONCLICK = platform::kDispidClick;
constexpr DISPID DISPID_A_VALUE = platform::kDispidValue;

using VARTYPE = unsigned short;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;

// A property value read from the page.
struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    LONG lVal = 0;
    short boolVal = 0;
    std::string bstrVal;
};
// The text form of a property value, as a change of its type to a string gives it.
CString VariantToString(const VARIANT& v);

// The element an event arose on.
class IHTMLElement {
public:
    explicit IHTMLElement(std::string id) : id_(std::move(id)) {}
    const std::string& GetId() const { return id_; }

private:
    std::string id_;
};

class CDHtmlDialog;
using DHEVTFUNCPTR = HRESULT (CDHtmlDialog::*)(IHTMLElement*);
struct DHtmlEventMapEntry {
    const char* szName;    // element id
    DISPID dispId;         // event
    bool elementInterface; // bound to the element's own event interface rather than the document's
    DHEVTFUNCPTR pfnEventFunc;
};

#define DECLARE_DHTML_EVENT_MAP()                                                                            \
protected:                                                                                                   \
    const DHtmlEventMapEntry* GetDHtmlEventMap() override;

#define BEGIN_DHTML_EVENT_MAP(className)                                                                     \
    const DHtmlEventMapEntry* className::GetDHtmlEventMap() {                                                \
        static const DHtmlEventMapEntry _dhtmlEventMap[] = {
#define DHTML_EVENT_ONCLICK(elemName, memberFxn)                                                             \
    {elemName, DISPID_HTMLELEMENTEVENTS_ONCLICK, false, static_cast<DHEVTFUNCPTR>(memberFxn)},
#define DHTML_EVENT_ELEMENT(dispid, elemName, memberFxn)                                                     \
    {elemName, dispid, true, static_cast<DHEVTFUNCPTR>(memberFxn)},
#define END_DHTML_EVENT_MAP()                                                                                \
    { nullptr, 0, false, nullptr }                                                                           \
    }                                                                                                        \
    ;                                                                                                        \
    return _dhtmlEventMap;                                                                                   \
    }

class CDHtmlEventSink {
public:
    virtual ~CDHtmlEventSink() = default;
    virtual const DHtmlEventMapEntry* GetDHtmlEventMap() = 0;
};

class CDHtmlDialog : public CDialog, public CDHtmlEventSink {
    DECLARE_DYNAMIC(CDHtmlDialog)

public:
    CDHtmlDialog(UINT nIDTemplate, UINT nHtmlResID, CWnd* pParentWnd = nullptr);
    ~CDHtmlDialog() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    const DHtmlEventMapEntry* GetDHtmlEventMap() override;

    // Element access (nothing happens before the document is complete)
    VARIANT GetElementProperty(LPCSTR szElementId, DISPID dispid);
    void SetElementProperty(LPCSTR szElementId, DISPID dispid, const VARIANT& value);
    bool SetElementChecked(LPCSTR szElementId, bool checked);
    bool GetElementChecked(LPCSTR szElementId, bool* checked);
    bool IsDocumentComplete() const { return m_bDocumentComplete; }

    // Called when the browser reports the page loaded: connects the event map and refreshes the page.
    virtual void OnDocumentComplete();

    UINT m_nHtmlResID;

protected:
    void OnDestroy();
    std::unique_ptr<platform::HtmlView> m_view;
    bool m_bDocumentComplete = false;

    DECLARE_MESSAGE_MAP()
};

// Data exchange with the page: check boxes by element id, and an element property as text.
void DDX_DHtml_CheckBox(CDataExchange* pDX, LPCSTR szId, int& value);
void DDX_DHtml_ElementText(CDataExchange* pDX, LPCSTR szId, DISPID dispid, CString& value);
