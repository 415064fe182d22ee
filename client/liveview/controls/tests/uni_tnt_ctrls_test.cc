/*
 * Checks the tool button and tool bar against real Qt actions and menus. The button tests share a
 * fixture with one bar and one action: some call ActionChange directly to see which values
 * survive, another links the action and follows its signals both ways. The menu test clicks a
 * shown button and looks for the popup from inside the menu's own event loop.
 */
#include "client/liveview/controls/uni_tnt_ctrls.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "adapters/ui/tests/widget_application.h"

namespace kd {
namespace {

class TATntToolButtonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  TATntToolButtonTest() {
    // Cyrillic letters show that captions keep characters outside Latin-1 on their way through
    // QString.
    action_.setText(QString::fromUtf16(u"Открыть"));
    action_.setToolTip("Open a file");
  }

  TATntToolBar bar_{nullptr};
  QAction action_;
};

TEST_F(TATntToolButtonTest, ActionChangeKeepsWhatTheButtonSetItselfOnlyWhenCheckingDefaults) {
  struct Case {
    const char16_t* caption;
    const char16_t* hint;
    bool check_defaults;
    const char16_t* caption_after;
    const char16_t* hint_after;
  };
  const char16_t* taken = u"Открыть";
  for (const Case& c : {Case{u"OpenButton", u"", true, taken, u"Open a file"},     // caption equal to the name
                        Case{u"", u"Mine", true, taken, u"Mine"},                  // no caption of its own
                        Case{u"Mine", u"Own hint", true, u"Mine", u"Own hint"},    // own caption with check defaults
                        Case{u"Mine", u"", true, u"Mine", u"Open a file"},         // empty hint
                        Case{u"Mine", u"Own hint", false, taken, u"Open a file"},  // a change of the action
                        Case{u"OpenButton", u"Own hint", false, taken, u"Open a file"}}) {
    // A new button for each case, since ActionChange overwrites the state that the next case would
    // start from.
    TATntToolButton button(&bar_);
    // A caption equal to the object name counts as not set, which is what the OpenButton cases
    // rely on.
    button.setObjectName("OpenButton");
    button.SetCaption(c.caption);
    button.SetHint(c.hint);
    button.ActionChange(action_, c.check_defaults);
    EXPECT_EQ(button.Caption(), c.caption_after) << "caption " << QString::fromUtf16(c.caption).toStdString();
    EXPECT_EQ(button.Hint(), c.hint_after) << "caption " << QString::fromUtf16(c.caption).toStdString();
  }
}

TEST_F(TATntToolButtonTest, ActionChangeWithCheckDefaultsKeepsAButtonDisabledOrCheckedByItself) {
  action_.setCheckable(true);
  TATntToolButton own(&bar_);
  // The action is enabled and unchecked, the opposite of this button, so any value taken over
  // shows up in the checks below.
  own.setEnabled(false);
  own.setCheckable(true);
  own.setChecked(true);
  own.ActionChange(action_, true);
  // isEnabledTo asks for the state relative to the bar, so what lies above the bar has no
  // influence.
  EXPECT_FALSE(own.isEnabledTo(&bar_));
  EXPECT_TRUE(own.isChecked());
  own.ActionChange(action_, false);
  EXPECT_TRUE(own.isEnabledTo(&bar_));
  EXPECT_FALSE(own.isChecked());
}

TEST_F(TATntToolButtonTest, FollowsItsLinkedActionAndTriggersIt) {
  TATntToolButton button(&bar_);
  bar_.addWidget(&button);
  int own_clicks = 0;
  QObject::connect(&button, &QToolButton::clicked, [&own_clicks] { ++own_clicks; });
  QSignalSpy triggered(&action_, &QAction::triggered);
  // Linking takes over the action's state at once, before the action changes for the first time.
  button.SetAction(&action_);
  EXPECT_EQ(button.Action(), &action_);
  EXPECT_EQ(button.Caption(), u"Открыть");
  action_.setText("Close");
  action_.setEnabled(false);
  EXPECT_EQ(button.Caption(), u"Close");
  EXPECT_FALSE(button.isEnabledTo(&bar_));
  action_.setEnabled(true);
  button.click();
  EXPECT_EQ(triggered.count(), 1);

  // After unlinking, neither a new action text nor a click may pass between the two: the caption
  // stays Close and the trigger count stays 1.
  button.SetAction(nullptr);
  action_.setText("Ignored");
  button.click();
  EXPECT_EQ(button.Caption(), u"Close");
  EXPECT_EQ(triggered.count(), 1);
  // One click came while linked and one after unlinking.
  EXPECT_EQ(own_clicks, 2);  // unlinking leaves the button's other listeners alone
}

TEST_F(TATntToolButtonTest, WholeDropDownOpensTheMenuFromTheWholeFace) {
  bar_.show();
  // The same click on the face must give a plain click with the menu on the arrow part, and the
  // menu without a click when the whole face opens it.
  for (const bool whole : {false, true}) {
    TATntToolButton button(&bar_);
    bar_.addWidget(&button);
    button.SetCaption(u"View");
    QMenu menu;
    menu.addAction("Items");
    button.setMenu(&menu);
    EXPECT_FALSE(button.WholeDropDown());
    button.SetWholeDropDown(whole);
    EXPECT_EQ(button.WholeDropDown(), whole);
    QSignalSpy clicked(&button, &QToolButton::clicked);
    bool popped = false;
    // The menu runs its own event loop; look at it from there and close it.
    QTimer::singleShot(0, &button, [&popped] {
      if (QWidget* popup = QApplication::activePopupWidget()) {
        popped = true;
        popup->close();
      }
    });
    // The timer has to be set before this call, because an opened menu keeps the click from
    // returning until it is closed. x 4 is at the left edge, away from the arrow part on the
    // right.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(4, button.height() / 2));
    // When no menu opened, nothing has run the event loop yet; this lets the timer fire and find
    // no popup.
    QTest::qWait(0);
    EXPECT_EQ(popped, whole);
    EXPECT_EQ(clicked.count(), whole ? 0 : 1);
  }
}

TEST(TATntToolBarTest, KeepsWideCaptionAndHint) {
  EnsureWidgetApplication();
  TATntToolBar bar(nullptr);
  // The hint and the caption use different scripts, and the caption is also read back as the
  // window title that stores it.
  bar.SetCaption(u"Панель");
  bar.SetHint(u"ツール");
  EXPECT_EQ(bar.Caption(), u"Панель");
  EXPECT_EQ(bar.Hint(), u"ツール");
  EXPECT_EQ(bar.windowTitle(), QString::fromUtf16(u"Панель"));
}

}  // namespace
}  // namespace kd
