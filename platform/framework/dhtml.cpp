/*
 * Runs a dialog whose content is an HTML page in a browser view. OnInitDialog creates the view and
 * starts loading the page; the view then reports back through a message that WindowProc picks out.
 * The document-complete report connects the events and fills the page, and later element reports
 * are matched against the event map. Until m_bDocumentComplete is set, and again after OnDestroy,
 * the element accessors and the data exchange do nothing.
 */
#include "platform/framework/dhtml.h"

#include "platform/kernel/resources.h"

// Not creatable by name, since the constructor needs a template number.
IMPLEMENT_DYNAMIC(CDHtmlDialog, CDialog)

BEGIN_MESSAGE_MAP(CDHtmlDialog, CDialog)
ON_WM_DESTROY()
END_MESSAGE_MAP()

CString VariantToString(const VARIANT& v) {
    switch (v.vt) {
    case VT_BSTR:
        return CString(v.bstrVal);
    case VT_I4: {
        CString s;
        s.Format("%d", v.lVal);
        return s;
    }
    case VT_BOOL:
        return CString(v.boolVal ? "True" : "False");
    default:
        return CString();
    }
}

CDHtmlDialog::CDHtmlDialog(UINT nIDTemplate, UINT nHtmlResID, CWnd* pParentWnd)
    : CDialog(nIDTemplate, pParentWnd), m_nHtmlResID(nHtmlResID) {}

CDHtmlDialog::~CDHtmlDialog() = default;

const DHtmlEventMapEntry* CDHtmlDialog::GetDHtmlEventMap() {
    // Holds only the end marker, so a dialog without its own event map connects no events.
    static const DHtmlEventMapEntry empty[] = {{nullptr, 0, false, nullptr}};
    return empty;
}

BOOL CDHtmlDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    m_bDocumentComplete = false;
    m_view = platform::CreateHtmlView(m_hWnd);
    RECT client;
    GetClientRect(&client);
    m_view->SetBounds(client);
    if (const platform::Resource* r =
            platform::FindResource(platform::ResourceType::Html, static_cast<int>(m_nHtmlResID))) {
        // Copied by explicit size, so the resource needs no terminating zero.
        std::string html(static_cast<const char*>(r->data), r->size);
        m_view->Navigate(html, "text/html; charset=windows-1252");
    }
    return TRUE;
}

void CDHtmlDialog::OnDestroy() {
    // Cleared before the view goes, so that element access is already refused while the view is
    // being destroyed.
    m_bDocumentComplete = false;
    m_view.reset();
    Default();
}

void CDHtmlDialog::OnDocumentComplete() {
    std::vector<platform::HtmlEventBinding> bindings;
    for (const DHtmlEventMapEntry* e = GetDHtmlEventMap(); e->szName; ++e)
        bindings.push_back(platform::HtmlEventBinding{e->szName, e->dispId});
    if (m_view)
        m_view->ConnectEvents(bindings);
    // Must be set before UpdateData, because the exchange functions below return at once while it
    // is false and the page would keep its initial values.
    m_bDocumentComplete = true;
    UpdateData(FALSE);
}

LRESULT CDHtmlDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == platform::HtmlViewEventMessage()) {
        auto kind = static_cast<platform::HtmlEventKind>(wParam);
        if (kind == platform::HtmlEventKind::DocumentComplete) {
            // A report that arrives after the view is gone is consumed without touching the page.
            if (m_view)
                OnDocumentComplete();
            return 0;
        }
        const auto* event = reinterpret_cast<const platform::HtmlEvent*>(lParam);
        if (kind != platform::HtmlEventKind::Element || !event || !m_bDocumentComplete)
            return 0;
        // The first entry matching both element id and event wins, and its handler's result
        // becomes the message result. Ids are compared with regard to case.
        for (const DHtmlEventMapEntry* e = GetDHtmlEventMap(); e->szName; ++e) {
            if (event->elementId == e->szName && event->dispid == e->dispId) {
                // Lives only for this call, so a handler must copy the id if it needs it later.
                IHTMLElement element(event->elementId);
                return static_cast<LRESULT>((this->*(e->pfnEventFunc))(&element));
            }
        }
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

BOOL CDHtmlDialog::PreTranslateMessage(MSG* pMsg) {
    // The page sees a key first; keys that are not its accelerators go on to the dialog's keyboard handling,
    // which turns Enter into OK and Escape into Cancel.
    if (m_view && pMsg->message >= WM_KEYDOWN && pMsg->message <= 0x0108 && m_bDocumentComplete)
        m_view->TranslateKey(pMsg->message, pMsg->wParam);
    return CDialog::PreTranslateMessage(pMsg);
}

VARIANT CDHtmlDialog::GetElementProperty(LPCSTR szElementId, DISPID dispid) {
    VARIANT v;
    if (!m_view || !m_bDocumentComplete || !szElementId)
        return v;
    // A property that is found comes back as text; otherwise the value stays VT_EMPTY, which
    // callers can test.
    if (auto value = m_view->GetProperty(szElementId, dispid)) {
        v.vt = VT_BSTR;
        v.bstrVal = *value;
    }
    return v;
}

void CDHtmlDialog::SetElementProperty(LPCSTR szElementId, DISPID dispid, const VARIANT& value) {
    if (m_view && m_bDocumentComplete && szElementId)
        m_view->SetProperty(szElementId, dispid, VariantToString(value).str());
}

bool CDHtmlDialog::SetElementChecked(LPCSTR szElementId, bool checked) {
    return m_view && m_bDocumentComplete && szElementId && m_view->SetChecked(szElementId, checked);
}

bool CDHtmlDialog::GetElementChecked(LPCSTR szElementId, bool* checked) {
    if (!m_view || !m_bDocumentComplete || !szElementId)
        return false;
    auto value = m_view->GetChecked(szElementId);
    // No answer from the view is different from an unchecked box: it returns false and leaves
    // *checked alone.
    if (!value)
        return false;
    *checked = *value;
    return true;
}

void DDX_DHtml_CheckBox(CDataExchange* pDX, LPCSTR szId, int& value) {
    auto* dlg = dynamic_cast<CDHtmlDialog*>(pDX->m_pDlgWnd);
    if (!dlg || !dlg->IsDocumentComplete())
        return; // before the page has loaded there is nothing to exchange with
    if (pDX->m_bSaveAndValidate) {
        bool checked = false;
        // When the element cannot be read, value keeps what it had.
        if (dlg->GetElementChecked(szId, &checked))
            value = checked ? 1 : 0;
    } else {
        dlg->SetElementChecked(szId, value != 0);
    }
}

void DDX_DHtml_ElementText(CDataExchange* pDX, LPCSTR szId, DISPID dispid, CString& value) {
    auto* dlg = dynamic_cast<CDHtmlDialog*>(pDX->m_pDlgWnd);
    if (!dlg || !dlg->IsDocumentComplete())
        return;
    if (pDX->m_bSaveAndValidate) {
        VARIANT v = dlg->GetElementProperty(szId, dispid);
        // An empty result means the property could not be read, so the caller's text is not
        // overwritten with an empty string.
        if (v.vt != VT_EMPTY)
            value = VariantToString(v);
    } else {
        VARIANT v;
        v.vt = VT_BSTR;
        v.bstrVal = value.str();
        dlg->SetElementProperty(szId, dispid, v);
    }
}
