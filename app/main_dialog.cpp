/*
 * Ties window messages, tray menu commands and page clicks to the dialog's actions through the two
 * maps below. Initialisation loads the stored options, starts the restart timer, adds the tray
 * icon and only then may launch the client and run the acceleration's startup step. From then on
 * work comes from events: a timer tick refreshes the status texts and restarts the acceleration,
 * while buttons and menu entries call the launcher, hang-up and tray routines. There are two ways
 * out, and only the Exit command stops the acceleration first.
 */
#include "app/main_dialog.h"

#include "accel/watcher.h"
#include "app/application.h"
#include "tray/minimize_to_tray.h"

IMPLEMENT_DYNCREATE(CWebDlg, CDHtmlDialog)

BEGIN_MESSAGE_MAP(CWebDlg, CDHtmlDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_INITMENUPOPUP()
ON_COMMAND(ids::ID_OPEN, &CWebDlg::OnOpen)
ON_UPDATE_COMMAND_UI(ids::ID_AUTORESUME, &CWebDlg::OnUpdateAutoResume)
ON_COMMAND(ids::ID_AUTORESUME, &CWebDlg::OnAutoResume)
ON_UPDATE_COMMAND_UI(ids::ID_RUNATLOGIN, &CWebDlg::OnUpdateRunAtLogin)
ON_COMMAND(ids::ID_RUNATLOGIN, &CWebDlg::OnRunAtLogin)
ON_UPDATE_COMMAND_UI(ids::ID_RUNCLIENT, &CWebDlg::OnUpdateRunClient)
ON_COMMAND(ids::ID_RUNCLIENT, &CWebDlg::OnRunClient)
ON_COMMAND(ids::ID_EXIT, &CWebDlg::OnExit)
ON_MESSAGE(ids::WM_TRAY_NOTIFY, &CWebDlg::OnTrayNotification)
ON_WM_TIMER()
ON_COMMAND(ids::ID_RUN_RAVELINK, &CWebDlg::OnRunRavelink)
END_MESSAGE_MAP()

BEGIN_DHTML_EVENT_MAP(CWebDlg)
DHTML_EVENT_ONCLICK(ids::page::kSpeedUp, &CWebDlg::OnButtonSpeedUp)
DHTML_EVENT_ONCLICK(ids::page::kStopTransfer, &CWebDlg::OnButtonStopTransfer)
DHTML_EVENT_ONCLICK(ids::page::kStartApp, &CWebDlg::OnButtonStartApp)
DHTML_EVENT_ONCLICK(ids::page::kMinimizeToTray, &CWebDlg::OnButtonMinimizeToTray)
DHTML_EVENT_ONCLICK(ids::page::kClose, &CWebDlg::OnButtonClose)
DHTML_EVENT_ONCLICK(ids::page::kAutoResume, &CWebDlg::OnClickAutoResume)
DHTML_EVENT_ONCLICK(ids::page::kRunClient, &CWebDlg::OnClickRunClient)
DHTML_EVENT_ONCLICK(ids::page::kRunAtLogin, &CWebDlg::OnClickRunAtLogin)
DHTML_EVENT_ELEMENT(platform::kDispidChange, ids::page::kInterval, &CWebDlg::OnIntervalChange)
END_DHTML_EVENT_MAP()

CWebDlg::CWebDlg(CWnd* pParent) : CDHtmlDialog(ids::IDD_MAIN, ids::IDR_HTML_MAIN, pParent) {
    // Without an application object the icon is loaded straight from the resources.
    m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(ids::IDR_MAINFRAME)
                          : ::LoadIconA(0, MAKEINTRESOURCE(ids::IDR_MAINFRAME));
    PublishStatus(); // all empty until the first tick
}

CWebDlg::~CWebDlg() = default;

// Runs in both directions: UpdateData(FALSE) writes these members to the page. The check boxes
// exchange the int members, so a change to the matching bool alone never reaches the page.
void CWebDlg::DoDataExchange(CDataExchange* pDX) {
    CDHtmlDialog::DoDataExchange(pDX);
    DDX_DHtml_CheckBox(pDX, ids::page::kRunClient, m_nRunClientCheck);
    DDX_DHtml_CheckBox(pDX, ids::page::kAutoResume, m_nAutoResumeCheck);
    DDX_DHtml_CheckBox(pDX, ids::page::kRunAtLogin, m_nRunAtLoginCheck);
    DDX_DHtml_ElementText(pDX, ids::page::kInterval, DISPID_A_VALUE, m_strInterval);
}

BOOL CWebDlg::OnInitDialog() {
    CDHtmlDialog::OnInitDialog();
    // From here on a signal can find the window and send it the Exit command.
    if (auto* app = dynamic_cast<CQuillonApp*>(AfxGetApp()))
        app->SetMainDialog(m_hWnd);

    LoadAutoResume();
    m_nAutoResumeCheck = m_bAutoResume ? 1 : 0;
    CheckRunAtLogin();
    m_nRunAtLoginCheck = m_bRunAtLogin ? 1 : 0;
    // Must precede SetTimer, which takes its period from this text. With nothing stored the page
    // shows "5" and the timer gets the matching 300000 ms.
    LoadInterval();
    if (m_strInterval == "")
        m_strInterval = "5";
    SetTimer(ids::RESTART_TIMER, RestartPeriodMs(m_strInterval), nullptr);

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    CenterWindow(GetDesktopWindow());

    m_TrayIcon.Create(this, ids::WM_TRAY_NOTIFY, "Ravelink Acceleration Patch", m_hIcon, ids::IDR_TRAY_MENU,
                      FALSE);

    // Comes late because LaunchClient may put up a message box and wait there; the timer and tray
    // icon are in place by then.
    LoadRunClient();
    m_nRunClientCheck = m_bRunClient ? 1 : 0;
    if (m_bRunClient)
        LaunchClient();

    BindDialUp();
    AccelerationStartupStep();
    return TRUE;
}

// The key code is zeroed instead of the message being swallowed, so it still takes the normal
// route but matches no key.
BOOL CWebDlg::PreTranslateMessage(MSG* pMsg) {
    // Enter and Escape would end the dialog (OK, Cancel): they reach neither the dialog nor the page.
    if (pMsg->message == WM_KEYDOWN &&
        (pMsg->wParam == static_cast<WPARAM>(VK_RETURN) || pMsg->wParam == static_cast<WPARAM>(VK_ESCAPE)))
        pMsg->wParam = 0;
    return CDHtmlDialog::PreTranslateMessage(pMsg);
}

// ---- page events ----

HRESULT CWebDlg::OnButtonSpeedUp(IHTMLElement*) {
    SpeedUpAcceleration();
    return S_OK;
}

// The restart timer is not stopped here, so its next tick still calls RestartAcceleration.
HRESULT CWebDlg::OnButtonStopTransfer(IHTMLElement*) {
    HangUpLine();
    StopAcceleration();
    return S_OK;
}

HRESULT CWebDlg::OnButtonStartApp(IHTMLElement*) {
    LaunchClient();
    return S_OK;
}

HRESULT CWebDlg::OnButtonMinimizeToTray(IHTMLElement*) {
    MinimizeToTray(this, FALSE);
    return S_OK;
}

HRESULT CWebDlg::OnButtonClose(IHTMLElement*) {
    ReleaseDialUp();
    EndDialog(0); // the run flag keeps its value
    return S_OK;
}

// ---- messages and commands ----

void CWebDlg::OnSysCommand(UINT, LPARAM) {
    // Default passes on the current message with its own parameters, which is why the arguments
    // can stay unnamed.
    Default();
}

void CWebDlg::OnPaint() {
    if (!IsIconic()) {
        Default();
        return;
    }
    PAINTSTRUCT ps;
    // BeginPaint also validates the update region; without it and its EndPaint, WM_PAINT would
    // keep coming.
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    SendMessage(WM_ICONERASEBKGND, static_cast<WPARAM>(dc), 0);
    int cxIcon = ::GetSystemMetrics(SM_CXICON);
    int cyIcon = ::GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    // The added 1 rounds an odd remainder up: a 37 pixel client area and a 32 pixel icon give (5 +
    // 1) / 2 = 3.
    int x = (rect.right - rect.left - cxIcon + 1) / 2;
    int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &ps);
}

HCURSOR CWebDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

// Runs the OnUpdate handlers just before a menu opens, so its check marks are current.
void CWebDlg::OnInitMenuPopup(CMenu* pPopupMenu, UINT, BOOL) {
    if (pPopupMenu)
        UpdatePopupMenu(pPopupMenu, this);
}

void CWebDlg::OnOpen() {
    RestoreFromTray(this, FALSE);
}

// SIGINT and SIGTERM end here too, as main sends this command for them.
void CWebDlg::OnExit() {
    StopAcceleration();
    ReleaseDialUp();
    EndDialog(0);
}

LRESULT CWebDlg::OnTrayNotification(WPARAM wParam, LPARAM lParam) {
    if (lParam == WM_LBUTTONDBLCLK)
        RestoreFromTray(this, FALSE);
    // The tray icon receives each notification, including the double click already handled above.
    return m_TrayIcon.OnTrayNotify(wParam, lParam);
}

void CWebDlg::OnTimer(UINT_PTR nIDEvent) {
    // Refreshed before the restart, so the texts describe the line as it was until then.
    RefreshStatus();
    if (nIDEvent == ids::RESTART_TIMER)
        RestartAcceleration();
}

void CWebDlg::OnRunRavelink() {
    LaunchClient();
}
