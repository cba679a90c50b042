// The framework's window object: a handle map, message routing through message maps, and wrappers.
//
// Threads: a CWnd belongs to the thread that created its window, since the window's procedure, and with it
// every message handler, runs there (platform/user/user.h). Its members (m_hWnd included) are that thread's;
// another thread talks to the window through the handle it was given in a safe way, by PostMessage or
// SendMessage (a cross-thread send blocks until the owner has run the handler). The wrappers are the window
// functions and may be called from any thread with such a handle. The handle map is shared and locked;
// Default() works only inside a handler, on the window's thread.
#pragma once

#include "platform/framework/cmdtarget.h"
#include "platform/framework/menu.h"

class CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)

public:
    HWND m_hWnd = 0;

    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    static CWnd* FromHandle(HWND hWnd);          // a temporary object for foreign windows
    static CWnd* FromHandlePermanent(HWND hWnd); // only windows attached to an object
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    BOOL Attach(HWND hWnd);
    HWND Detach();
    BOOL SubclassWindow(HWND hWnd);

    virtual BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                          int width, int height, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
    virtual BOOL DestroyWindow();

    // Message handling
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void PostNcDestroy() {}
    LRESULT Default(); // the default handling of the message being handled

    // Menu update protocol for a popup owned by this window (see OnInitMenuPopup of a dialog).
    void UpdatePopupMenu(CMenu* pPopupMenu, CCmdTarget* pTarget);

    // Wrappers
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
    void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
    void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
    BOOL SetWindowPos(const CWnd* pAfter, int x, int y, int cx, int cy, UINT flags);
    void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) {
        ::MoveWindow(m_hWnd, x, y, w, h, repaint);
    }
    void CenterWindow(CWnd* pAlternateOwner = nullptr);
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC proc) {
        return ::SetTimer(m_hWnd, nIDEvent, nElapse, proc);
    }
    BOOL KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::PostMessageA(m_hWnd, message, wParam, lParam);
    }
    void SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }
    void GetWindowText(CString& text) const;
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    CWnd* SetParent(CWnd* pNewParent) {
        return FromHandle(::SetParent(m_hWnd, pNewParent ? pNewParent->m_hWnd : 0));
    }
    BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    CMenu* GetMenu() const { return CMenu::FromHandle(::GetMenu(m_hWnd)); }
    static CWnd* GetDesktopWindow() { return FromHandle(::GetDesktopWindow()); }
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);

    // Modal loop support
    virtual int RunModalLoop(DWORD flags = 0);
    virtual BOOL ContinueModal();
    virtual void EndModalLoop(int nResult);

protected:
    // Default handlers that the message map entries call
    void OnPaint() { Default(); }
    void OnSysCommand(UINT, LPARAM) { Default(); }
    HCURSOR OnQueryDragIcon() { return static_cast<HCURSOR>(Default()); }
    void OnInitMenuPopup(CMenu*, UINT, BOOL) { Default(); }
    void OnTimer(UINT_PTR) { Default(); }
    void OnDestroy() { Default(); }
    void OnClose() { Default(); }
    void OnSize(UINT, int, int) { Default(); }
    int OnCreate(CREATESTRUCTA*) { return static_cast<int>(Default()); }
    void OnSettingChange(UINT, LPCSTR) { Default(); }

    WNDPROC m_pfnSuper = nullptr; // the window's procedure before the framework took it over
    bool m_bModalContinue = false;
    int m_nModalResult = -1;

    friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend void AfxHookWindowCreate(CWnd* pWnd);
};

LRESULT AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
// The next window this thread creates is attached to pWnd before its first message.
void AfxHookWindowCreate(CWnd* pWnd);
// Offers a message to the PreTranslateMessage of its window and that window's parents.
BOOL AfxPreTranslateMessage(MSG* pMsg);
// A window class for these values, registered once; its name.
LPCSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = 0, HBRUSH background = 0, HICON icon = 0);
