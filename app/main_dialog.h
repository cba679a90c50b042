// The main dialog: the page with its buttons and options, the restart timer, the tray icon and its menu.
//
// Threads: the dialog runs on the main thread (the application's start routine) and every member is that
// thread's. Other threads (the display's, the signal thread) reach it only through messages to its window,
// whose handle the application object hands out (application.h).
#pragma once

#include "platform/framework/afxwin.h"
#include "res/ids.h"
#include "tray/system_tray.h"
#include "tray/tip_button.h"

// The dialog's own ids; those it shares with the resources and the tests are in res/ids.h.
namespace ids {
constexpr UINT_PTR RESTART_TIMER = 55;
constexpr UINT WM_TRAY_NOTIFY = WM_APP + 10; // 0x800A
} // namespace ids

class CWebDlg : public CDHtmlDialog {
    DECLARE_DYNCREATE(CWebDlg)

public:
    explicit CWebDlg(CWnd* pParent = nullptr);
    ~CWebDlg() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // Options and the registry store
    void LoadAutoResume();
    void SaveAutoResume();
    void LoadRunClient();
    void SaveRunClient();
    void LoadInterval();
    void CheckRunAtLogin();
    void ApplyRunAtLogin();
    // The run command text is kept for the whole process, as at its start: all zero. For tests that start
    // over.
    static void ForgetRunCommand();
    // The restart timer's period for an interval text.
    static UINT RestartPeriodMs(const CString& interval);
    // An option change the store refused: the change still holds in the dialog and the page, and the first
    // one of the run is told, with the store's reason, on standard error and in a message box.
    void OptionNotStored();

    // Connection status: BindDialUp gives 0 when the dial-up routines are bound, 1 otherwise; the refresh
    // always 0. The texts are published after each refresh (app/status_texts.h).
    int BindDialUp();
    void ReleaseDialUp();
    int RefreshStatus();
    void PublishStatus() const;

    // Client launcher and line hang-up. The client's web address is the product key's "ClientWebAddress".
    void LaunchClient();
    void HangUpLine();
    static CString ClientWebAddress();

    // Members, in this order
    HICON m_hIcon;
    bool m_bAutoResume = false;
    bool m_bRunAtLogin = false;
    CSystemTray m_TrayIcon;
    CTipButton m_btnTip1;
    CTipButton m_btnTip2;
    CString m_strEntryName;
    CString m_strBytesReceived;
    CString m_strBytesSent;
    CString m_strLineSpeed;
    CString m_strConnectDuration;
    CString m_strConnectionState;
    CTipButton m_btnTip3;
    CString m_strConnectionType;
    bool m_bRunClient = false;
    CString m_strInterval;
    int m_nAutoResumeCheck = 0;
    int m_nRunClientCheck = 0;
    int m_nRunAtLoginCheck = 0;
    bool m_bToldOptionsNotStored = false;

protected:
    void DoDataExchange(CDataExchange* pDX) override;

    // Page events
    HRESULT OnButtonSpeedUp(IHTMLElement* pElement);
    HRESULT OnButtonStopTransfer(IHTMLElement* pElement);
    HRESULT OnButtonStartApp(IHTMLElement* pElement);
    HRESULT OnButtonMinimizeToTray(IHTMLElement* pElement);
    HRESULT OnButtonClose(IHTMLElement* pElement);
    HRESULT OnClickAutoResume(IHTMLElement* pElement);
    HRESULT OnClickRunClient(IHTMLElement* pElement);
    HRESULT OnClickRunAtLogin(IHTMLElement* pElement);
    HRESULT OnIntervalChange(IHTMLElement* pElement);

    // Messages and commands
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnInitMenuPopup(CMenu* pPopupMenu, UINT nIndex, BOOL bSysMenu);
    void OnOpen();
    void OnUpdateAutoResume(CCmdUI* pCmdUI);
    void OnAutoResume();
    void OnUpdateRunAtLogin(CCmdUI* pCmdUI);
    void OnRunAtLogin();
    void OnUpdateRunClient(CCmdUI* pCmdUI);
    void OnRunClient();
    void OnExit();
    LRESULT OnTrayNotification(WPARAM wParam, LPARAM lParam);
    void OnTimer(UINT_PTR nIDEvent);
    void OnRunRavelink();

    DECLARE_DHTML_EVENT_MAP()
    DECLARE_MESSAGE_MAP()
};
