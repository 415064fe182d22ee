/*
 * Drives the settings pages as an operator would: the tests put accounts or settings in the
 * stores, build the pages, fill the recorded controls, call a handler and then compare message
 * lines, warning boxes and the stores. The first group covers what all pages share, such as page
 * switching, the report queue, Ok and Apply, the rights check and translation; the second covers
 * the accounts and the rule that an administrator must remain. Reports and the hiding after Ok run
 * through delayed steps that the recording view holds back, so a test has to let them run before
 * it looks at the result. Accounts are added before Make() where the first fill of the name list
 * should see them.
 */
#include "client/forms/general/general_settings_pages.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "client/core/window_helpers.h"
#include "client/forms/general/tests/pages_fixture.h"
#include "foundation/registry.h"

namespace kd {
namespace {

using Control = GeneralSettingsPages::Control;
using Page = GeneralSettingsPages::Page;
using MessageKind = GeneralSettingsPages::MessageKind;

// ---- The window's steps ------------------------------------------------------------------------------------

using WindowStepsTest = PagesFixture;

TEST_F(WindowStepsTest, NoNodeSelectedShowsNothingAndTheNodesKeepTheirOrder) {
  Make();
  pages_->FormShow();
  for (Page page : {Page::kAuth, Page::kServer, Page::kSaveTo, Page::kAdvanced}) EXPECT_FALSE(view_.panels[page]);
  // actionBar is an optional, so an empty value tells "no bar was ever chosen" apart from false,
  // which means the user bar.
  EXPECT_FALSE(view_.actionBar.has_value()) << "neither bar before the first page";
  EXPECT_FALSE(pages_->CurrentPage().has_value());
  const std::pair<int, Page> nodes[] = {{0, Page::kAuth}, {1, Page::kServer}, {2, Page::kSaveTo}, {3, Page::kAdvanced}};
  for (const auto& [node, page] : nodes) {
    Select(node);
    EXPECT_EQ(pages_->CurrentPage(), page);
    for (Page other : {Page::kAuth, Page::kServer, Page::kSaveTo, Page::kAdvanced}) {
      EXPECT_EQ(view_.panels[other], other == page) << node;
    }
    // Access control has its own buttons and an empty apply step, so it shows the user bar
    // (false); the other three pages expect the Ok/Apply bar (true).
    EXPECT_EQ(view_.actionBar, page != Page::kAuth) << node;
  }
  EXPECT_EQ(pages_->DirectXSizes().size(), 5u);
  EXPECT_EQ(view_.items[Control::kComboBoxDirectXSize][2], u"2048x1536");
}

TEST_F(WindowStepsTest, ShowingAgainReadsThePageAgainAndOkHidesAfterThePause) {
  Make();
  Select(3);
  EXPECT_EQ(view_.text[Control::kEditTimeout], u"1000");
  pages_->ButtonOkClick();
  EXPECT_FALSE(view_.windowEnabled) << "disabled during the pause";
  // Lines() runs the view's waiting steps before it returns the lines. That is why the window is
  // still disabled above this call and both enabled and hidden below it.
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"OK"});
  EXPECT_TRUE(view_.windowEnabled);
  EXPECT_TRUE(view_.hidden);
  // The setting is changed behind the page's back while node 3 stays selected. FormShow has to
  // load the page again, or the edit line would still read 1000.
  settings_->PutCommon(cpTIMEOUT, "2500", true);
  pages_->FormShow();
  EXPECT_EQ(view_.text[Control::kEditTimeout], u"2500");
}

TEST_F(WindowStepsTest, AFailingApplyIsOneMaroonLineAndOneBoxAndOkStillHides) {
  Make();
  Select(1);
  // 0 is the value just below the allowed range of 1 to 65535, so the number itself parses and the
  // range check has to refuse it.
  view_.text[Control::kEdit4] = u"0";
  pages_->ButtonApplyClick();
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"Port must be between 1 and 65535"});
  EXPECT_EQ(view_.lines[0].second, MessageKind::kError);
  ASSERT_EQ(dialogs_.warnings.size(), 1u);
  EXPECT_FALSE(view_.hidden) << "Apply leaves the window open";
  pages_->ButtonOkClick();
  // The steps are run without reading the lines, because here the box count and the hiding matter.
  // A second box shows that Ok tried the apply again, and the window closes although it failed.
  view_.RunLater();
  EXPECT_EQ(dialogs_.warnings.size(), 2u);
  EXPECT_TRUE(view_.hidden);
}

TEST_F(WindowStepsTest, ApplyTwiceShowsOneOk) {
  Make();
  Select(2);
  pages_->ButtonApplyClick();
  pages_->ButtonApplyClick();
  // Each apply reports with the area cleared first, so the second OK replaces the first instead of
  // being added below it.
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"OK"});
  EXPECT_EQ(view_.lines[0].second, MessageKind::kNotice);
}

// One report has two outputs with different rules: the line keeps the English text it was given,
// while the box gets text and caption in the current language. The notice adds a line but leaves
// the box count at 1.
TEST_F(WindowStepsTest, ErrorBoxIsTranslatedWhileTheLineStaysEnglishAndNoticesHaveNoBox) {
  Make();
  language_.SetLang(Language::lgGERMAN);
  pages_->ReportMessage(u"Permission is not selected.", MessageKind::kError, false);
  pages_->ReportMessage(u"Ok.", MessageKind::kNotice, false);
  ASSERT_EQ(view_.lines.size(), 2u);
  EXPECT_EQ(view_.lines[0], std::make_pair(std::u16string(u"Permission is not selected."), MessageKind::kError));
  EXPECT_EQ(view_.lines[1].second, MessageKind::kNotice);
  ASSERT_EQ(dialogs_.warnings.size(), 1u);
  EXPECT_EQ(dialogs_.warnings[0].first, u"Keine Berechtigung gew\u00e4hlt.");
  EXPECT_EQ(dialogs_.warnings[0].second, u"WARNUNG");
}

// However long the text (a name typed into a box, a path), the line and its box stay readable.
TEST_F(WindowStepsTest, ALongReportIsCutWithAnEllipsisInTheLineAndTheBox) {
  Make();
  // The bound is 200 UTF-16 units with the ellipsis counted in: 199 kept characters plus one for
  // the ellipsis. A text of exactly 200 is therefore left whole, as the last check shows.
  const std::u16string cut = std::u16string(199, u'x') + u"\u2026";
  pages_->ReportMessage(std::u16string(100000, u'x'), MessageKind::kError, false);
  // The narrow overload must apply the same cut as the wide one, so both get the same oversized
  // text and are compared with the same result.
  pages_->ReportMessage(std::string(100000, 'x'), MessageKind::kError, false);
  ASSERT_EQ(view_.lines.size(), 2u);
  ASSERT_EQ(dialogs_.warnings.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(view_.lines[i].first, cut);
    EXPECT_EQ(dialogs_.warnings[i].first, cut);
  }
  pages_->ReportMessage(std::u16string(200, u'y'), MessageKind::kNotice, false);
  EXPECT_EQ(view_.lines[2].first, std::u16string(200, u'y')) << "a text within the bound stays whole";
}

// Traces the report queue. The first report clears the area and starts a pause; the second and
// third arrive during it and must wait. When the pause ends, the first line is written, then the
// second report clears it again and starts its own pause. After that one the second line is
// written, and the third follows at once because it asks for no clearing.
TEST_F(WindowStepsTest, ReportsThatClearFirstBlankTheAreaAndKeepTheirOrder) {
  Make();
  view_.lines.emplace_back(u"old", MessageKind::kNotice);
  pages_->ReportMessage(u"first", MessageKind::kNotice, true);
  EXPECT_TRUE(view_.lines.empty()) << "cleared at once, written after the pause";
  pages_->ReportMessage(u"second", MessageKind::kNotice, true);
  pages_->ReportMessage(u"third", MessageKind::kNotice, false);
  // Three reports but a single waiting step: a pause already running is not started twice, which
  // is what keeps the reports in order.
  ASSERT_EQ(view_.later.size(), 1u);
  view_.later.front()();
  // The step just run is taken out by hand so that Lines() below does not run it a second time.
  view_.later.erase(view_.later.begin());
  EXPECT_TRUE(view_.lines.empty()) << "the first line, then the second report's clearing";
  EXPECT_EQ(view_.Lines(), (std::vector<std::u16string>{u"second", u"third"}));
}

// Runs every guarded handler without administrator rights. Each must stop before it touches a
// store, leave exactly one line and send exactly one print message; accounts and settings file are
// compared at the end, after all seven.
TEST_F(WindowStepsTest, RefusedRightsChangeNothingAndSendOnePrintMessage) {
  Make();
  AddAccount("admin", "pw", 1);
  admin_ = false;
  // Saving first brings the file up to date with the settings in memory, so that a later
  // difference can come from the refused actions alone.
  settings_->Save();
  const std::string before = Ini();
  const std::function<void()> actions[] = {
      [&] { pages_->BitBtn1Click(); },    [&] { pages_->BitBtn2Click(); },     [&] { pages_->BitBtn3Click(); },
      [&] { pages_->ButtonOkClick(); },   [&] { pages_->ButtonApplyClick(); }, [&] { pages_->TntCheckBox6Click(); },
      [&] { pages_->BoxLangSelect(12); },
  };
  // On the Access control page the apply step does nothing, so the refusal seen for Ok and Apply
  // must come from the rights check in front of it.
  Select(0);
  view_.text[Control::kBoxNames] = u"admin";
  view_.checked[Control::kTntCheckBox6] = true;
  int action = 0;
  for (const auto& run : actions) {
    run();
    EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"Administrator rights are needed."}) << action;
    // Taking the events empties the record between the actions, so the count of 1 holds for this
    // action and not for the sum so far.
    const std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u) << action;
    EXPECT_EQ(events[0].GetName(), "print") << action;
    EXPECT_FALSE(view_.hidden) << action;
    ++action;
  }
  EXPECT_EQ(users_.GetCount(), 1);
  // A refused action might have changed a setting in memory only. Saving again would carry such a
  // change into the file, where the comparison finds it.
  settings_->Save();
  EXPECT_EQ(Ini(), before);
}

// Switching German, English, German shows that a pass does not depend on the captions the pass
// before it left behind. A lookup that started from the displayed German text would find no entry
// for the next language.
TEST_F(WindowStepsTest, LocalizeTranslatesByControlAndStartsAgainFromEnglish) {
  Make();
  for (Language::LANG lang : {Language::lgGERMAN, Language::lgENGLISH, Language::lgGERMAN}) {
    language_.SetLang(lang);
    pages_->Localize();
  }
  EXPECT_EQ(view_.captions[Control::kForm], u"Verschiedenes");
  EXPECT_EQ(view_.captions[Control::kBoxMessages], u"Meldungen");
  EXPECT_EQ(view_.captions[Control::kLabel1], u"Benutzer");
  EXPECT_EQ(view_.captions[Control::kBitBtn1], u"Hinzuf\u00fcgen");
  EXPECT_EQ(view_.captions[Control::kTntLabel1], u"Sprache");
  EXPECT_EQ(view_.captions[Control::kCheckBox2], u"Echtzeit");
  EXPECT_EQ(view_.captions[Control::kLabel4], u"Port") << "no translation: English";
  EXPECT_EQ(view_.items[Control::kMenu].size(), 0u) << "the tree's items belong to the window";
  // The test plays the window's part here and fills the two lists itself; Localize then has items
  // to translate in place, which the three passes above did not.
  view_.items[Control::kMenu] = {u"Access control", u"Remote Viewing", u"Save to", u"Advanced"};
  view_.items[Control::kBoxPermission] = {u"Administrator", u"Viewer", u"Only Live"};
  pages_->Localize();
  EXPECT_EQ(view_.items[Control::kMenu][3], u"Erweitert");
  EXPECT_EQ(view_.items[Control::kBoxPermission][0], u"Verwalter");
  EXPECT_EQ(view_.items[Control::kBoxLang][0], u"Auto") << "the language list stays";
  EXPECT_FALSE(view_.font.empty());
}

// ---- Access control -----------------------------------------------------------------------------------------

struct Account {
  std::string name;
  std::string password;
  // As stored: the item index of the permission list plus one, so item 0 (Administrator) is level
  // 1, item 1 (Viewer) is level 2 and item 2 (Only Live) is level 3.
  int level;
};

enum class Action { kAdd, kChange, kRemove };

// One row of the account table: the accounts in the store beforehand, what the operator typed and
// pressed, and the single line and the store contents expected afterwards. On a refusal, `after`
// repeats `before`, since nothing may have changed.
struct AuthCase {
  const char* label;
  std::vector<Account> before;
  Action action;
  std::u16string name;
  std::u16string password;
  std::u16string confirm;
  // Compare with the levels in `after`, which are one higher: choosing item 1 for "a1" leaves it
  // at level 2.
  int permission;  // item index, -1 none
  std::u16string line;
  std::map<std::string, int> after;  // name -> level
};

class AccessControlTest : public PagesFixture, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(AccessControlTest, ActionGivesItsLineAndStore) {
  const AuthCase& c = GetParam();
  // The accounts go into the store before Make(), so the pages are built with them already listed.
  for (const Account& account : c.before) AddAccount(account.name, account.password, account.level);
  Make();
  Select(0);
  view_.text[Control::kBoxNames] = c.name;
  view_.text[Control::kEdit2] = c.password;
  view_.text[Control::kEdit3] = c.confirm;
  view_.index[Control::kBoxPermission] = c.permission;
  switch (c.action) {
    case Action::kAdd:
      pages_->BitBtn1Click();
      break;
    case Action::kChange:
      pages_->BitBtn2Click();
      break;
    case Action::kRemove:
      pages_->BitBtn3Click();
      break;
  }
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{c.line});
  EXPECT_EQ(view_.lines[0].second, c.line == u"Ok." ? MessageKind::kNotice : MessageKind::kError);
  // A refusal opens one box beside its line, and success opens none, so the expected line alone
  // decides both counts.
  EXPECT_EQ(dialogs_.warnings.size(), c.line == u"Ok." ? 0u : 1u);
  for (const auto& [text, caption] : dialogs_.warnings) {
    // Store errors can carry a registry key in their text. The operator may see the account's name
    // but not the path the accounts are kept under.
    EXPECT_EQ(ToUtf8(text).find(users_.UsersKey()), std::string::npos) << "where the registry keeps accounts";
  }
  // The boxes must be emptied after refusals too, not just after success. Remove is left out
  // because its rows type no password.
  if (c.action != Action::kRemove) {
    EXPECT_EQ(view_.text[Control::kEdit2], u"") << "a typed password stays in no box";
    EXPECT_EQ(view_.text[Control::kEdit3], u"");
  }
  // Rebuilt as a map so that the comparison does not depend on the order in which the store lists
  // its users.
  std::map<std::string, int> after;
  for (const AuthInfo& user : users_.GetUsers()) after[user.name] = user.permission;
  EXPECT_EQ(after, c.after);
}

// Several rows are pairs around one rule. Lowering the only administrator is refused, while
// lowering one of two passes because "a2" stays at level 1. Differing passwords give one text for
// Add and another for Change. The overlong name shows that store errors quote at most 64
// characters of a key: 63 of the name and an ellipsis. The closing function turns each label into
// the test's name, so labels must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, AccessControlTest,
    ::testing::Values(
        AuthCase{"AddFirst", {}, Action::kAdd, u"admin", u"pw1", u"pw1", 0, u"Ok.", {{"admin", 1}}},
        AuthCase{"AddSameNameOtherCase",
                 {{"admin", "a", 1}},
                 Action::kAdd,
                 u"ADMIN",
                 u"b",
                 u"b",
                 0,
                 u"User already exists.",
                 {{"admin", 1}}},
        AuthCase{"AddMismatch",
                 {},
                 Action::kAdd,
                 u"admin",
                 u"a",
                 u"b",
                 0,
                 u"The passwords you typed do not match. Please retype the new password in both boxes.",
                 {}},
        AuthCase{"AddEmptyName", {}, Action::kAdd, u"", u"a", u"a", 0, u"name is empty", {}},
        AuthCase{"AddNameTooLongForTheRegistry",
                 {},
                 Action::kAdd,
                 std::u16string(100000, u'n'),
                 u"a",
                 u"a",
                 0,
                 u"key: \"" + std::u16string(63, u'n') + u"\u2026\" not opened",
                 {}},
        AuthCase{"AddEmptyPassword", {}, Action::kAdd, u"admin", u"", u"", 0, u"Password must not be empty.", {}},
        AuthCase{"AddNoPermission", {}, Action::kAdd, u"admin", u"a", u"a", -1, u"Permission is not selected.", {}},
        AuthCase{"ChangeLastAdministratorToViewer",
                 {{"admin", "a", 1}, {"view", "v", 2}},
                 Action::kChange,
                 u"admin",
                 u"a",
                 u"a",
                 1,
                 u"Permission is not valid.",
                 {{"admin", 1}, {"view", 2}}},
        AuthCase{"RemoveLastAdministrator",
                 {{"admin", "a", 1}, {"view", "v", 2}},
                 Action::kRemove,
                 u"admin",
                 u"",
                 u"",
                 0,
                 u"Remove first another users then remove \"Grant\" permission user",
                 {{"admin", 1}, {"view", 2}}},
        AuthCase{"RemoveViewer",
                 {{"admin", "a", 1}, {"view", "v", 2}},
                 Action::kRemove,
                 u"view",
                 u"",
                 u"",
                 1,
                 u"Ok.",
                 {{"admin", 1}}},
        AuthCase{"OneOfTwoAdministratorsToViewer",
                 {{"a1", "a", 1}, {"a2", "b", 1}},
                 Action::kChange,
                 u"a1",
                 u"x",
                 u"x",
                 1,
                 u"Ok.",
                 {{"a1", 2}, {"a2", 1}}},
        AuthCase{"RemoveOneOfTwoAdministrators",
                 {{"a1", "a", 1}, {"a2", "b", 1}},
                 Action::kRemove,
                 u"a2",
                 u"",
                 u"",
                 0,
                 u"Ok.",
                 {{"a1", 1}}},
        AuthCase{"ChangeWithoutPermission",
                 {{"a1", "a", 1}, {"a2", "b", 1}},
                 Action::kChange,
                 u"a1",
                 u"x",
                 u"x",
                 -1,
                 u"Permission is not selected.",
                 {{"a1", 1}, {"a2", 1}}},
        AuthCase{"ChangeUnknown",
                 {{"a1", "a", 1}},
                 Action::kChange,
                 u"x",
                 u"",
                 u"",
                 0,
                 u"key: \"x\" not opened",
                 {{"a1", 1}}},
        AuthCase{"ChangeMismatch",
                 {{"a1", "a", 1}},
                 Action::kChange,
                 u"a1",
                 u"x",
                 u"y",
                 0,
                 u"Incorrect password.",
                 {{"a1", 1}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PagesFixture, AddFirstAccountKeepsTheBoxDisabledOnAdministratorAndListsTheName) {
  Make();
  Select(0);
  // With an empty store the first account has to become an administrator, so the list is fixed on
  // item 0 and the operator cannot pick another level.
  EXPECT_FALSE(view_.Enabled(Control::kBoxPermission));
  EXPECT_EQ(view_.index[Control::kBoxPermission], 0);
  view_.text[Control::kBoxNames] = u"admin";
  view_.text[Control::kEdit2] = view_.text[Control::kEdit3] = u"pw1";
  pages_->BitBtn1Click();
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"Ok."});
  EXPECT_EQ(view_.items[Control::kBoxNames], std::vector<std::u16string>{u"admin"});
  EXPECT_EQ(view_.text[Control::kBoxNames], u"admin") << "the name stays for the next action";
  EXPECT_EQ(view_.text[Control::kEdit2], u"");
  EXPECT_EQ(view_.text[Control::kEdit3], u"");
  // One account now exists and it is the only administrator, so the choice stays locked just as it
  // was for the empty store.
  EXPECT_FALSE(view_.Enabled(Control::kBoxPermission));
  // Logging in proves that the typed password reached the store, which the list and the "Ok." line
  // alone do not show.
  AuthInfo login("admin", "pw1");
  EXPECT_TRUE(users_.Authenticate(login, false));
}

TEST_F(PagesFixture, ChangeReplacesThePasswordAndTwoEmptyBoxesKeepIt) {
  AddAccount("admin", "old", 1);
  AddAccount("view", "seen", 2);
  Make();
  Select(0);
  view_.text[Control::kBoxNames] = u"admin";
  view_.text[Control::kEdit2] = view_.text[Control::kEdit3] = u"new";
  view_.index[Control::kBoxPermission] = 0;
  pages_->BitBtn2Click();
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"Ok."});
  // The old password must fail as well as the new one work; otherwise a change that merely added a
  // second valid password would pass.
  AuthInfo old_login("admin", "old");
  EXPECT_FALSE(users_.Authenticate(old_login, false));
  AuthInfo new_login("admin", "new");
  EXPECT_TRUE(users_.Authenticate(new_login, false));
  // Authenticate fills in the level it read from the store, so the login object also shows which
  // rights the account has now.
  EXPECT_EQ(new_login.permission, 1);

  // Raising a Viewer with both boxes empty changes its level only.
  view_.text[Control::kBoxNames] = u"view";
  view_.text[Control::kEdit2] = view_.text[Control::kEdit3] = u"";
  view_.index[Control::kBoxPermission] = 0;
  pages_->BitBtn2Click();
  EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"Ok."});
  AuthInfo viewer("view", "seen");
  EXPECT_TRUE(users_.Authenticate(viewer, false));
  EXPECT_EQ(viewer.permission, 1);
  // The counterpart to the login above: two empty boxes mean "keep the password", so an empty
  // password must not have been stored in its place.
  AuthInfo empty("view", "");
  EXPECT_FALSE(users_.Authenticate(empty, false));
}

TEST_F(PagesFixture, RemovingTheLastAccountEmptiesListAndStore) {
  AddAccount("admin", "a", 1);
  AddAccount("view", "v", 2);
  Make();
  EXPECT_EQ(pages_->UserNames(), (std::vector<std::u16string>{u"admin", u"view"}));
  Select(0);
  EXPECT_TRUE(view_.Enabled(Control::kBoxPermission));
  // The order matters. While "view" exists, removing "admin" would be refused as taking away the
  // last administrator; once it is the last account of all, it may go.
  for (const char16_t* name : {u"view", u"admin"}) {
    view_.text[Control::kBoxNames] = name;
    pages_->BitBtn3Click();
    EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{u"Ok."}) << ToUtf8(name);
    // Holds after both rounds for different reasons: first a single administrator is left, then no
    // account at all. In either case the level is locked on Administrator.
    EXPECT_FALSE(view_.Enabled(Control::kBoxPermission));
    EXPECT_EQ(view_.index[Control::kBoxPermission], 0);
  }
  EXPECT_TRUE(view_.items[Control::kBoxNames].empty());
  EXPECT_TRUE(users_.IsEmpty());
}

TEST_F(PagesFixture, NamesAreSortedWithoutCaseAndSelectingShowsTheLevel) {
  AddAccount("bob", "b", 2);
  AddAccount("Alice", "a", 1);
  AddAccount("carl", "c", 3);
  Make();
  EXPECT_EQ(view_.items[Control::kBoxNames], (std::vector<std::u16string>{u"Alice", u"bob", u"carl"}));
  // "carl" has level 3, which is item 2 of the list, since items count from 0 and levels from 1.
  pages_->BoxNamesSelect(u"carl");
  EXPECT_EQ(view_.index[Control::kBoxPermission], 2);
}

TEST_F(PagesFixture, SelectingAnAccountTheStoreCannotReadIsAnErrorLine) {
  AddAccount("admin", "a", 1);
  // The account's key is there, its level is no number and it has no password.
  ASSERT_TRUE(root_.Root().Registry().WriteValues(RegistryRoot::kLocalMachine, StartupKey() + "\\users\\broken",
                                                  {{"prm", std::string("x")}}, true));
  // Counts the keys and not the readable accounts, so it confirms that the damaged entry really is
  // in the store before the pages are built.
  ASSERT_EQ(users_.CountAccountKeys(), 2);
  Make();
  pages_->BoxNamesSelect(u"broken");
  const std::vector<std::u16string> lines = view_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The account was read and found damaged; it is not a missing one.
  EXPECT_EQ(lines[0].rfind(u"user: \"broken\": ", 0), 0u) << ToUtf8(lines[0]);
  EXPECT_EQ(view_.lines[0].second, MessageKind::kError);
}

// Damaged accounts count for nobody: the last account that can log in as Administrator keeps its rights
// while anything else is left in the store, and the refusal says why.
TEST_F(PagesFixture, TheLastAdministratorWhoCanLogInStaysWhileTheOthersAreDamaged) {
  const std::u16string kLockOut =
      u"This is the last account that can log in with Administrator rights; the other accounts are damaged or "
      u"have fewer rights.";
  // Writes past the account store straight into the registry: the key exists and is counted, but
  // its level is no number and it has no password.
  const auto damage_account = [this](const std::string& name) {
    root_.Root().Registry().WriteValues(RegistryRoot::kLocalMachine, StartupKey() + "\\users\\" + name,
                                        {{"prm", std::string("x")}}, true);
  };
  // Replaces the stored password alone. The account still reads as an administrator by its level,
  // yet it cannot log in and so must not count as the one who remains.
  const auto damage_password = [this](const std::string& name) {
    root_.Root().Registry().WriteString(RegistryRoot::kLocalMachine, StartupKey() + "\\users\\" + name, "pwd",
                                        "$scrypt$3$1$1$00$00");
  };
  struct Case {
    const char* label;
    std::function<void()> store;
    Action action;
    std::u16string name;
    std::u16string line;
    // Account keys left afterwards, damaged ones included. With a1, a2 and view stored and the
    // removal of a1 refused, that is 3.
    int keys_after;
  };
  // The refusal with kLockOut needs a damaged account in the store. With a readable Viewer alone
  // the page's older text appears, and an administrator whose own password is damaged may be
  // removed because a1 can still log in.
  const Case cases[] = {
      {"removing the administrator beside a damaged account",
       [&] {
         AddAccount("admin", "a", 1);
         damage_account("broken");
       },
       Action::kRemove, u"admin", kLockOut, 2},
      {"lowering the administrator beside a damaged account",
       [&] {
         AddAccount("admin", "a", 1);
         damage_account("broken");
       },
       Action::kChange, u"admin", kLockOut, 2},
      {"removing the administrator whose fellow administrator's password is damaged",
       [&] {
         AddAccount("a1", "a", 1);
         AddAccount("a2", "b", 1);
         AddAccount("view", "v", 2);
         damage_password("a2");
       },
       Action::kRemove, u"a1", kLockOut, 3},
      {"lowering it",
       [&] {
         AddAccount("a1", "a", 1);
         AddAccount("a2", "b", 1);
         damage_password("a2");
       },
       Action::kChange, u"a1", kLockOut, 2},
      {"removing the administrator whose password is damaged",
       [&] {
         AddAccount("a1", "a", 1);
         AddAccount("a2", "b", 1);
         damage_password("a2");
       },
       Action::kRemove, u"a2", u"Ok.", 1},
      {"a readable Viewer alone keeps the page's own refusal",
       [&] {
         AddAccount("admin", "a", 1);
         AddAccount("view", "v", 2);
       },
       Action::kRemove, u"admin", u"Remove first another users then remove \"Grant\" permission user", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // All cases share one store, so every name used by one of them is deleted first. Names that
    // the case before did not leave behind make DeleteUser throw, which is expected here.
    for (const char* name : {"admin", "broken", "a1", "a2", "view"}) {
      try {
        users_.DeleteUser(name);
      } catch (const EKDAuth&) {
      }
    }
    c.store();
    // The pages are built anew for each case, after its accounts are stored, so no list or lock
    // carries over from the case before.
    Make();
    Select(0);
    view_.text[Control::kBoxNames] = c.name;
    // Empty boxes keep the password when an account is lowered, so a refusal in those cases comes
    // from the administrator rule and not from a password check.
    view_.text[Control::kEdit2] = view_.text[Control::kEdit3] = u"";
    // Item 1 is Viewer, level 2: this is what makes the Change cases a loss of administrator
    // rights.
    view_.index[Control::kBoxPermission] = 1;
    if (c.action == Action::kRemove) {
      pages_->BitBtn3Click();
    } else {
      pages_->BitBtn2Click();
    }
    EXPECT_EQ(view_.Lines(), std::vector<std::u16string>{c.line});
    EXPECT_EQ(users_.CountAccountKeys(), c.keys_after);
    if (c.line != u"Ok.") {
      ASSERT_EQ(dialogs_.warnings.size(), 1u);
      // The record of boxes outlives the single case; cleared here, it lets the next refusal
      // expect exactly one again.
      dialogs_.warnings.clear();
      // Every account whose removal or lowering is refused was stored with the password "a". It
      // must still log in and still have level 1, which shows that nothing was half changed before
      // the refusal.
      AuthInfo login(ToUtf8(c.name), "a");
      EXPECT_TRUE(users_.Authenticate(login, false));
      EXPECT_EQ(login.permission, 1) << "its rights were taken";
    }
  }
}

}  // namespace
}  // namespace kd
