/*
 * Starts the application, runs its message loop and launches worker threads. Constructing a
 * CWinApp registers it in g_app, so the object must exist before AfxWinMain, which initialises it
 * and then enters Run or leaves through ExitInstance. Run offers each message to
 * PreTranslateMessage before dispatching it. A worker started by AfxBeginThread skips all that:
 * ThreadEntry calls its procedure and then, by default, releases the object.
 */
#include "platform/framework/winapp.h"

#include "platform/kernel/paths.h"

#include <filesystem>

namespace {
// Constant-initialised, so an application object built before main cannot have its registration
// overwritten by later static initialisation.
CWinApp* g_app = nullptr;
constexpr HINSTANCE kInstance = 0x00400000; // the executable's image base, as Windows reports it
} // namespace

int CWinThread::Run() {
    MSG msg;
    while (::GetMessageA(&msg, 0, 0, 0)) {
        if (!PreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
    return ExitInstance();
}

BOOL CWinThread::PreTranslateMessage(MSG* pMsg) {
    return AfxPreTranslateMessage(pMsg);
}

namespace {
DWORD ThreadEntry(LPVOID param) {
    auto* thread = static_cast<CWinThread*>(param);
    UINT code = thread->m_pfnThreadProc(thread->m_pThreadParams);
    // Read after the procedure returns; whoever clears m_bAutoDelete takes over both the object
    // and its thread handle, which the destructor does not close.
    if (thread->m_bAutoDelete) {
        ::CloseHandle(thread->m_hThread);
        delete thread;
    }
    return code;
}
} // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                           DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    auto* thread = new CWinThread();
    thread->m_pfnThreadProc = pfnThreadProc;
    thread->m_pThreadParams = pParam;
    // Created suspended so the object is complete before the thread can end and release it.
    thread->m_hThread = ::CreateThread(lpSecurityAttrs, nStackSize, &ThreadEntry, thread, CREATE_SUSPENDED,
                                       &thread->m_nThreadID);
    if (!thread->m_hThread) {
        delete thread;
        return nullptr;
    }
    ::SetThreadPriority(thread->m_hThread, nPriority);
    // A caller that passes CREATE_SUSPENDED must resume the thread itself, and can change the
    // object before then without racing its deletion.
    if (!(dwCreateFlags & CREATE_SUSPENDED))
        ::ResumeThread(thread->m_hThread);
    return thread;
}

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR lpszAppName) {
    g_app = this;
    m_hInstance = kInstance;
    if (lpszAppName) {
        appName_ = lpszAppName;
    } else {
        // Without a title of its own the application is named after its executable.
        appName_ = std::filesystem::path(platform::ExecutablePath()).stem().string();
    }
    // Points into appName_, so it must be set again if that string ever changes.
    m_pszAppName = appName_.c_str();
}

CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
}

void CWinApp::SetRegistryKey(LPCSTR lpszRegistryKey) {
    registryKey_ = lpszRegistryKey ? lpszRegistryKey : "";
    m_pszRegistryKey = registryKey_.c_str();
}

void CWinApp::OnHelp() {} // no help file ships with the program

CWinApp* AfxGetApp() {
    return g_app;
}
CWnd* AfxGetMainWnd() {
    return g_app ? g_app->m_pMainWnd : nullptr;
}
HINSTANCE AfxGetInstanceHandle() {
    return kInstance;
}
HINSTANCE AfxGetResourceHandle() {
    return kInstance;
}
const char* AfxGetAppName() {
    return g_app ? g_app->m_pszAppName : "";
}
void AfxEnableControlContainer() {}

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT) {
    CWnd* main = AfxGetMainWnd();
    HWND owner = main && ::IsWindow(main->m_hWnd) ? main->m_hWnd : 0;
    return ::MessageBoxA(owner, lpszText, AfxGetAppName(), nType);
}

int AfxWinMain() {
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    // InitInstance runs only if InitApplication succeeded; if either fails, a main window already
    // created is destroyed before the exit.
    if (!app->InitApplication() || !app->InitInstance()) {
        if (app->m_pMainWnd && ::IsWindow(app->m_pMainWnd->m_hWnd))
            app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}
