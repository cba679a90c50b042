/*
 * Exercises a button that owns a tooltip control, from having no text to its destruction. The
 * fixture creates the button under a parent window; each test sets texts through SetTipText and
 * reads the platform's own list of tooltips to see the effect. Mouse messages are handed straight
 * to PreTranslateMessage, so no message loop is involved.
 */
#include "tests/tray/tray_fixture.h"
#include "tray/tip_button.h"

#include <stdexcept>

namespace {

using namespace test_support;

class TipButton : public TrayTest {
protected:
    void SetUp() override {
        TrayTest::SetUp();
        // The rectangle is 110 - 10 = 100 wide and 50 - 20 = 30 high, the size the tool checks
        // below expect.
        ASSERT_TRUE(button_.Create("Speed up", WS_CHILD | WS_VISIBLE, RECT{10, 20, 110, 50}, &parent_, 1000));
    }
    std::vector<platform::comctl::TooltipInfo> Tips() { return platform::comctl::Tooltips(); }

    // Declared before the button, so it is destroyed after it.
    Owner parent_;
    CTipButton button_;
};

TEST_F(TipButton, WithoutATextThereIsNoControlAndNothingIsRelayed) {
    button_.SetTipText(CString(""));
    button_.SetTipText(4711u); // no such string
    EXPECT_EQ(button_.TipControl().GetSafeHwnd(), 0u);
    MSG msg{button_.GetSafeHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(5, 5), 0, {}};
    EXPECT_FALSE(button_.PreTranslateMessage(&msg));
    EXPECT_TRUE(Tips().empty());
}

TEST_F(TipButton, TheFirstTextMakesToolOneOverTheClientArea) {
    button_.SetTipText(CString("Speeds the download up"), FALSE);
    CToolTipCtrl& tip = button_.TipControl();
    ASSERT_TRUE(::IsWindow(tip.GetSafeHwnd()));
    char cls[64];
    ::GetClassNameA(tip.GetSafeHwnd(), cls, sizeof(cls));
    EXPECT_STREQ(cls, TOOLTIPS_CLASS);
    EXPECT_EQ(tip.GetToolCount(), 1);
    EXPECT_EQ(tip.GetMaxTipWidth(), CTipButton::kMaxTipWidth);
    auto tips = Tips();
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0].tool, button_.GetSafeHwnd());
    EXPECT_EQ(tips[0].id, 1u);
    EXPECT_EQ(tips[0].text, "Speeds the download up");
    EXPECT_FALSE(tips[0].active); // stored, not shown
    RECT screen;
    button_.GetWindowRect(&screen);
    EXPECT_EQ(tips[0].rect.left, screen.left);
    EXPECT_EQ(tips[0].rect.right - tips[0].rect.left, 100);
    EXPECT_EQ(tips[0].rect.bottom - tips[0].rect.top, 30);

    // A second text replaces the first; a resize leaves the tool where it was.
    button_.MoveWindow(10, 20, 300, 80);
    button_.SetTipText(CString("Faster"), TRUE);
    // Tips() returns a copy, so the list has to be fetched again to see the new state.
    tips = Tips();
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tip.GetToolCount(), 1);
    EXPECT_EQ(tips[0].text, "Faster");
    EXPECT_TRUE(tips[0].active);
    EXPECT_EQ(tips[0].rect.right - tips[0].rect.left, 100);

    // The pre-filter relays: the pointer resting on the button shows the tip; a press hides it.
    MSG move{button_.GetSafeHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(5, 5), 0, {}};
    // FALSE although the message was relayed: the button itself must still receive it.
    EXPECT_FALSE(button_.PreTranslateMessage(&move));
    EXPECT_TRUE(Tips()[0].showing);
    MSG press{button_.GetSafeHwnd(), WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5), 0, {}};
    button_.PreTranslateMessage(&press);
    EXPECT_FALSE(Tips()[0].showing);
}

TEST_F(TipButton, TooLongATextIsRefused) {
    // 1024 characters are still accepted; one more throws, and the text already stored must
    // survive the failed call.
    button_.SetTipText(CString(std::string(1024, 'x').c_str()));
    EXPECT_EQ(Tips().at(0).text.size(), 1024u);
    EXPECT_THROW(button_.SetTipText(CString(std::string(1025, 'x').c_str())), std::invalid_argument);
    EXPECT_EQ(Tips().at(0).text.size(), 1024u);
}

TEST_F(TipButton, TheControlGoesWithTheButton) {
    {
        // The inner scope ends this button's life before the last check. The fixture's button has
        // no text and adds no entry, so the count inside is 1.
        CTipButton other;
        other.Create("Stop", WS_CHILD | WS_VISIBLE, RECT{0, 0, 10, 10}, &parent_, 1001);
        other.SetTipText(CString("Stops"));
        EXPECT_EQ(Tips().size(), 1u);
    }
    EXPECT_TRUE(Tips().empty());
}

} // namespace
