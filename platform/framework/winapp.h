// Threads and the application object of the framework.
//
// Threads: the application object is built before main and runs its start routine (AfxWinMain) on the main
// thread, which owns the main window; its members are that thread's. AfxBeginThread may be called from any
// thread; the CWinThread it returns deletes itself when its thread ends (m_bAutoDelete), so the caller must
// not use it after the thread may have ended. AfxMessageBox blocks its caller's thread until answered.
#pragma once

#include "platform/framework/wnd.h"

using AFX_THREADPROC = UINT (*)(LPVOID);
constexpr UINT ID_HELP = 0xE146; // 57670

class CWinThread : public CCmdTarget {
public:
    CWinThread() = default;
    ~CWinThread() override = default;

    CWnd* m_pMainWnd = nullptr;
    HANDLE m_hThread = 0;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE; // the object deletes itself when its thread ends
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;

    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance() { return 0; }
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    BOOL SetThreadPriority(int nPriority) { return ::SetThreadPriority(m_hThread, nPriority); }
};

// Starts a worker thread through the framework; the returned object is released when the thread ends.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

class CWinApp : public CWinThread {
public:
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    ~CWinApp() override;

    const char* m_pszAppName = nullptr;
    const char* m_pszRegistryKey = nullptr;
    HINSTANCE m_hInstance = 0;

    virtual BOOL InitApplication() { return TRUE; }
    BOOL InitInstance() override { return TRUE; }
    int ExitInstance() override { return 0; }
    HICON LoadIcon(UINT nIDResource) const { return ::LoadIconA(m_hInstance, MAKEINTRESOURCE(nIDResource)); }
    void SetRegistryKey(LPCSTR lpszRegistryKey);
    void OnHelp();

private:
    std::string appName_, registryKey_;

    DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
const char* AfxGetAppName();
void AfxEnableControlContainer();
int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

// The framework's start: the application object's start routine, then its loop or its exit.
int AfxWinMain();
