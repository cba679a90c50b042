/*
 * Drives the button, edit and combo box window classes with messages and checks both what they
 * answer and which WM_COMMAND messages reach their parent. SetUp registers the classes, sets the
 * recorder to log WM_COMMAND and creates the parent; each test then adds controls through Child.
 * Heard is compared with the whole expected list in order, so an extra notification fails a test
 * just as a missing one does.
 */
#include "platform/comctl/commctrl.h"
#include "tests/support/recording_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::Recorder;

// What the parent heard, as (control id, notification code).
std::vector<std::pair<WORD, WORD>> Heard() {
    std::vector<std::pair<WORD, WORD>> heard;
    // WM_COMMAND carries the control id in the low word of wParam and the notification code in the
    // high word. Each logged entry is decoded that way, which holds only while WM_COMMAND is the
    // sole message watched.
    for (const auto& e : Recorder::Get().Log())
        heard.emplace_back(LOWORD(e.wParam), HIWORD(e.wParam));
    return heard;
}

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitCommonControls();
        Recorder::Get().Watch({WM_COMMAND});
        parent_ = Recorder::Create("host", WS_OVERLAPPED);
        // A fatal failure in SetUp keeps the test body from running, so no control is made under a
        // null parent.
        ASSERT_NE(parent_, 0u);
    }
    void TearDown() override { DestroyWindow(parent_); }
    HWND Child(const char* cls, DWORD style, WORD id, const char* text = "") {
        // For a child window the menu argument holds the control id, the same id that comes back
        // in WM_COMMAND.
        HWND h = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 20, parent_,
                                 static_cast<HMENU>(id), 0, nullptr);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return a handle.
        EXPECT_NE(h, 0u);
        return h;
    }
    HWND parent_ = 0;
};

TEST_F(ControlsTest, ButtonsClickAndCheckAsOnWindows) {
    HWND push = Child(WC_BUTTONA, BS_PUSHBUTTON, 7, "&Go");
    HWND check = Child(WC_BUTTONA, BS_AUTOCHECKBOX, 8, "Drop TCP");
    HWND manual = Child(WC_BUTTONA, BS_CHECKBOX, 9);
    HWND group = Child(WC_BUTTONA, BS_GROUPBOX, 10);

    SendMessageA(push, BM_CLICK, 0, 0);
    SendMessageA(check, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
    EXPECT_EQ(platform::ControlStateOf(check)->check, 1);
    SendMessageA(check, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
    // A plain check box only tells its parent; the parent decides its check.
    SendMessageA(manual, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageA(manual, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
    SendMessageA(manual, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageA(manual, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
    SendMessageA(group, BM_CLICK, 0, 0); // a group box is no button
    EnableWindow(push, FALSE);
    SendMessageA(push, BM_CLICK, 0, 0); // nor is a disabled one
    // The auto check box appears twice for its two clicks. BM_SETCHECK on id 9 adds nothing, so
    // only its one click is listed.
    std::vector<std::pair<WORD, WORD>> want = {
        {7, BN_CLICKED}, {8, BN_CLICKED}, {8, BN_CLICKED}, {9, BN_CLICKED}};
    EXPECT_EQ(Heard(), want);
}

TEST_F(ControlsTest, AnEditTellsItsParentWhenItsTextChanges) {
    HWND edit = Child(WC_EDITA, ES_AUTOHSCROLL, 12);
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("10"));
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("10")); // the same text: no change
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
    // Starts non-empty, so the comparison below passes only if GetWindowTextA really writes the
    // terminator.
    char text[8] = "x";
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "");
    // Three texts are set but only two differ from the one before: empty to "10", then "10" back
    // to empty.
    std::vector<std::pair<WORD, WORD>> want = {{12, EN_CHANGE}, {12, EN_CHANGE}};
    EXPECT_EQ(Heard(), want);
    EXPECT_TRUE(platform::ControlStateOf(edit).has_value());
}

TEST_F(ControlsTest, ADropDownListKeepsItsEntriesAndChoice) {
    HWND combo = Child(WC_COMBOBOXA, CBS_DROPDOWNLIST, 14);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("eth0")), 0);
    EXPECT_EQ(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Capture file:")), 1);
    // A null string is refused without taking a slot, so the count below is still 2.
    EXPECT_EQ(SendMessageA(combo, CB_ADDSTRING, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 1, 0), 1);
    char text[32] = "";
    GetWindowTextA(combo, text, sizeof text);
    EXPECT_STREQ(text, "Capture file:");
    // The length is that of "eth0" without its terminator; the buffer for CB_GETLBTEXT needs one
    // byte more.
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXTLEN, 0, 0), 4);
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text)), 4);
    EXPECT_STREQ(text, "eth0");
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)), CB_ERR);
    // The failed call also drops the earlier choice of entry 1, which is why CB_GETCURSEL then
    // gives CB_ERR.
    EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 5, 0), CB_ERR); // out of range: no choice
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    auto state = platform::ControlStateOf(combo);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->items, (std::vector<std::string>{"eth0", "Capture file:"}));
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 0);
    EXPECT_TRUE(Heard().empty()); // changes made by the program are not the person's choice
    DestroyWindow(combo);
    // The state goes with the window: asking by the old handle gives an empty optional.
    EXPECT_FALSE(platform::ControlStateOf(combo).has_value());
}

} // namespace
