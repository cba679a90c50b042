#include "platform/framework/afxwin.h"
#include "platform/kernel/resources.h"
#include "platform/user/screen.h"
#include "platform/user/templates.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

TEST(CString, BehavesLikeTheFrameworksString) {
    CString s("  Ravelink ");
    EXPECT_EQ(s.GetLength(), 11);
    s.Trim();
    EXPECT_EQ(s, "Ravelink");
    EXPECT_EQ(s.Left(4), "Rave");
    EXPECT_EQ(s.Right(4), "link");
    EXPECT_EQ(s.Mid(4), "link");
    EXPECT_EQ(s.Mid(2, 3), "vel");
    EXPECT_EQ(s.Mid(40), "");
    EXPECT_EQ(s.Find('l'), 4);
    EXPECT_EQ(s.Find("ink"), 5);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_EQ(s.CompareNoCase("RAVELINK"), 0);
    CString f;
    f.Format("%s=%d", "Interval", 45);
    EXPECT_EQ(f, "Interval=45");
    char* buf = f.GetBuffer(64);
    std::strcpy(buf, "abc");
    f.ReleaseBuffer();
    EXPECT_EQ(f.GetLength(), 3);
    EXPECT_EQ(CString("a") + "b" + CString("c"), "abc");
}

const platform::DialogTemplate kTemplate{0, 0, 200, 154, "Probe ", 0x80C000C0, WS_EX_TOPMOST, "MS Sans Serif",
                                         8};
const platform::MenuTemplate kMenu{{{"Popup",
                                     0,
                                     MF_POPUP,
                                     {{"One", 201, 0, {}},
                                      {"Two", 202, 0, {}},
                                      {"Two again", 202, 0, {}},
                                      {nullptr, 0, MF_SEPARATOR, {}},
                                      {"Sub", 0, MF_POPUP, {{"Inner", 204, 0, {}}}},
                                      {"Three", 203, 0, {}}}}}};

void RegisterTestResources() {
    static const platform::Resource table[] = {
        {platform::ResourceType::Dialog, 700, &kTemplate, sizeof kTemplate},
        {platform::ResourceType::Menu, 701, &kMenu, sizeof kMenu},
    };
    platform::RegisterResources(table);
}

// A dialog that records which commands it was asked to update or run.
class ProbeDialog : public CDialog {
public:
    ProbeDialog() : CDialog(700) {}
    std::vector<UINT> updated;
    std::vector<UINT> ran;
    std::vector<UINT> messages;
    bool removeOnUpdate = false;
    int initDialogs = 0;

    BOOL OnInitDialog() override {
        ++initDialogs;
        return CDialog::OnInitDialog();
    }
    void OnUpdateTwo(CCmdUI* ui) {
        updated.push_back(ui->m_nID);
        ui->SetCheck(1);
        if (removeOnUpdate && ui->m_pMenu->GetMenuItemCount() == 6)
            ui->m_pMenu->DeleteMenu(0, MF_BYPOSITION); // removes "One", before the current item
    }
    void OnUpdateOther(CCmdUI* ui) { updated.push_back(ui->m_nID); }
    void OnTwo() { ran.push_back(202); }
    void OnThree() { ran.push_back(203); }
    void OnTimer(UINT_PTR id) { messages.push_back(static_cast<UINT>(id)); }
    void OnInitMenuPopup(CMenu* popup, UINT, BOOL) { UpdatePopupMenu(popup, this); }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ProbeDialog, CDialog)
ON_UPDATE_COMMAND_UI(202, &ProbeDialog::OnUpdateTwo)
ON_UPDATE_COMMAND_UI(201, &ProbeDialog::OnUpdateOther)
ON_UPDATE_COMMAND_UI(203, &ProbeDialog::OnUpdateOther)
ON_UPDATE_COMMAND_UI(204, &ProbeDialog::OnUpdateOther)
ON_COMMAND(202, &ProbeDialog::OnTwo)
ON_COMMAND(203, &ProbeDialog::OnThree)
ON_WM_TIMER()
ON_WM_INITMENUPOPUP()
END_MESSAGE_MAP()

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestResources();
        auto screen = std::make_shared<platform::HeadlessScreen>();
        screen->SetQuiet(true);
        platform::SetScreen(screen);
    }
    void TearDown() override { platform::SetScreen(nullptr); }
};

TEST_F(FrameworkTest, ModalLoopRunsUntilEndDialogAndReturnsItsResult) {
    ProbeDialog dlg;
    std::atomic<HWND> hwnd{0};
    INT_PTR result = -5;
    std::thread ui([&] { result = dlg.DoModal(); });
    // Wait for the dialog window, then end it through its Cancel command from this thread.
    if (!test_support::Eventually([&] { return (hwnd = ::FindWindowA("#32770", "Probe ")) != 0; })) {
        ui.join(); // a dialog that never showed has ended, or the test's time limit ends it
        FAIL() << "the dialog did not appear; DoModal returned " << result;
    }
    RECT client;
    ::GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 300); // 200 x 154 dialog units
    EXPECT_EQ(client.bottom, 250);
    EXPECT_TRUE(::GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    ::SendMessageA(hwnd, WM_TIMER, 9, 0); // handled on the dialog's thread while this one waits
    ::PostMessageA(hwnd, WM_COMMAND, IDCANCEL, 0);
    ui.join();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dlg.initDialogs, 1);
    EXPECT_EQ(dlg.messages, std::vector<UINT>{9});
    EXPECT_FALSE(::IsWindow(hwnd));
}

TEST_F(FrameworkTest, MenuUpdateProtocolVisitsEachCommandOnceEvenWhenItemsDisappear) {
    struct Case {
        bool remove;
        std::vector<UINT> expected;
    } cases[] = {
        // The duplicate 202 is updated too; the submenu routes to its first item.
        {false, {201, 202, 202, 204, 203}},
        // Removing an item before the current one moves the position back and skips the same command.
        {true, {201, 202, 204, 203}},
    };
    for (const auto& c : cases) {
        ProbeDialog dlg;
        dlg.removeOnUpdate = c.remove;
        ASSERT_TRUE(dlg.CreateEx(0, "#32770", "Menu probe", WS_POPUP, 0, 0, 10, 10, 0, 0));
        CMenu bar;
        ASSERT_TRUE(bar.LoadMenu(701));
        CMenu* popup = bar.GetSubMenu(0);
        ::SendMessageA(dlg.m_hWnd, WM_INITMENUPOPUP, static_cast<WPARAM>(popup->m_hMenu), 0);
        EXPECT_EQ(dlg.updated, c.expected) << (c.remove ? "with removal" : "plain");
        EXPECT_EQ(popup->GetMenuState(202, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
        // Items without an update handler keep their state: nothing is disabled automatically.
        EXPECT_EQ(popup->GetMenuState(203, MF_BYCOMMAND) & MF_GRAYED, 0u);
        dlg.DestroyWindow();
    }
}

TEST_F(FrameworkTest, CommandsRouteThroughTheMessageMapsAndThenTheApplication) {
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.CreateEx(0, "#32770", "Route probe", WS_POPUP, 0, 0, 10, 10, 0, 0));
    ::SendMessageA(dlg.m_hWnd, WM_COMMAND, 203, 0);
    ::SendMessageA(dlg.m_hWnd, WM_COMMAND, 202, 0);
    ::SendMessageA(dlg.m_hWnd, WM_COMMAND, 999, 0); // nobody handles it: nothing happens
    EXPECT_EQ(dlg.ran, (std::vector<UINT>{203, 202}));
    EXPECT_TRUE(dlg.HasCommandHandler(IDOK)); // inherited from the dialog's map
    EXPECT_FALSE(dlg.HasCommandHandler(999));
    dlg.DestroyWindow();
}

TEST(RuntimeClass, DynamicCreationByName) {
    const CRuntimeClass* cls = CRuntimeClass::FromName("CWnd");
    EXPECT_EQ(cls, nullptr); // only dynamically creatable classes are registered by name
    EXPECT_TRUE(RUNTIME_CLASS(CDHtmlDialog)->IsDerivedFrom(RUNTIME_CLASS(CWnd)));
}

std::atomic<int> g_ran{0};
UINT CountingWorker(LPVOID p) {
    g_ran += *static_cast<int*>(p);
    return 3;
}

TEST(AfxBeginThread, RunsTheRoutineAndReleasesItsObject) {
    int add = 5;
    CWinThread* t = AfxBeginThread(&CountingWorker, &add);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(test_support::Eventually([] { return g_ran.load() != 0; }));
    EXPECT_EQ(g_ran.load(), 5);
    // The object deletes itself when the thread ends; AddressSanitizer would report a leak otherwise.
}

TEST(CArray, GrowsAndRemoves) {
    CArray<int, int> a;
    a.Add(1);
    a.Add(3);
    a.InsertAt(1, 2);
    a.SetAtGrow(4, 5);
    EXPECT_EQ(a.GetSize(), 5);
    EXPECT_EQ(a[1], 2);
    EXPECT_EQ(a[3], 0);
    a.RemoveAt(0, 2);
    EXPECT_EQ(a.GetSize(), 3);
    EXPECT_EQ(a[0], 3);
    a.RemoveAt(2, 5); // out of range: unchanged
    EXPECT_EQ(a.GetSize(), 3);
}

} // namespace
