// Dialogs made from a dialog template, run modally, with data exchange.
//
// Threads: DoModal runs the dialog's modal loop on the calling thread, which creates and owns the dialog
// window; OnInitDialog, the handlers, EndDialog and UpdateData run on that thread only. Another thread ends
// the dialog by posting it a command (WM_COMMAND), never by calling EndDialog.
#pragma once

#include "platform/framework/wnd.h"

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)

public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int nResult);
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    BOOL PreTranslateMessage(MSG* pMsg) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCmdMsg(UINT nID, int nCode, CCmdUI* pCmdUI) override;

    UINT m_nIDHelp;

protected:
    virtual void DoDataExchange(CDataExchange* pDX) {}
    // Creates the (hidden) dialog window from the template.
    BOOL CreateFromTemplate(HWND owner);

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()
};
