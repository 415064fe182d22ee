/*
 * Starts the whole client at its logo and follows the login in three cases: no account, a Viewer
 * followed by an Administrator, and an account whose stored password text is damaged. Each test
 * first prepares the ini file or the registry through client.Root(), then hands its checks to
 * RunFromStartWindow as a callback that receives the start window. The helpers reach the other
 * windows through the global CreateInfo. Results of posted events and typed logins arrive while
 * events are pumped, so the tests wait with PumpUntil before they check.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "client/core/gui/form_factory.h"
#include "client/core/gui/kd_create_info.h"
#include "client/core/gui/t_form_base.h"
#include "client/core/kd_event_queue.h"
#include "client/core/program_registry_key.h"
#include "client/endtoend/tests/accounts.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/forms/t_f_preview.h"
#include "client/forms/t_form_null_warning.h"
#include "client/liveview/window/console_frame.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/sanitizers.h"

namespace kd::testing {
namespace {

const std::vector<std::pair<std::string, int>> kTwoCameras = {{"430", 430}, {"430", 430}};

// The casts are to references, so a CreateInfo or a form of another type throws std::bad_cast
// instead of giving null.
ClientForm* Form(FormId id) { return dynamic_cast<KDCreateInfo&>(*CreateInfo).Form(id); }
GImgFrmWindow& Console() { return dynamic_cast<GImgFrmWindow&>(*Form(FormId::kGImgFrm)); }

// Waits for the dialog, types the name and the password and presses Enter.
void LogIn(TFPreview& preview, const std::string& name, const std::string& password) {
  // A failed ASSERT leaves only this helper, not the test that called it; the caller's own wait
  // for the outcome then runs as well.
  ASSERT_TRUE(PumpUntil([&] { return preview.AuthForm()->isVisible(); })) << "no login dialog";
  QTest::keyClicks(preview.Edit1(), QString::fromStdString(name));
  QTest::keyClicks(preview.Edit2(), QString::fromStdString(password));
  QTest::keyClick(preview.Edit2(), Qt::Key_Return);
}

// True only if every control is in the state asked for. With Settings1 enabled and Exit1 disabled
// it is false for both values of `on`, so AdminControlsEnabled(false) is stricter than
// !AdminControlsEnabled(true).
bool AdminControlsEnabled(bool on) {
  GImgFrmWindow& console = Console();
  for (const char* name : {"Settings1", "Exit1", "Motion"}) {
    if (console.Item(name)->isEnabled() != on) return false;
  }
  return console.Frame().Command("ToolButton1")->isVisible() == on &&
         Form(FormId::kFormMiscellaneousSetting)->Widget()->isEnabled() == on;
}

TEST(LoginEndToEndTest, WithoutAccountTheLogoLogsInAndTheDriveWarningFollows) {
#if defined(KD_THREAD_SANITIZER)
  // The skip returns from the test at once, so no client is built.
  GTEST_SKIP() << "the whole client is too slow to start under the thread sanitizer";
#endif
  InProcessClient client(kTwoCameras);
  std::string ini = client.Root().ReadIni();
  const auto section = ini.find("[camera1]\r\n");
  ASSERT_NE(section, std::string::npos);
  // "[camera1]\r\n" is 9 + 2 = 11 characters, so the new line becomes the first one of camera 1's
  // section.
  ini.insert(section + 11, "disk=Q\r\n");
  client.Root().WriteIni(ini);
  client.RunFromStartWindow([&](TFPreview& preview) {
    EXPECT_FALSE(Console().isVisible()) << "the logo first";
    ASSERT_TRUE(PumpUntil([&] { return Console().isVisible(); })) << "no automatic login";
    EXPECT_FALSE(preview.isVisible());
    EXPECT_FALSE(preview.AuthForm()->isVisible());
    EXPECT_TRUE(AdminControlsEnabled(true));
    ASSERT_NE(FormNullWarning, nullptr);
    ASSERT_TRUE(PumpUntil([] { return FormNullWarning->isVisible(); })) << "the drive warning did not show";
    EXPECT_EQ(FormNullWarning->TntLabel1()->text(), "Disk(s): Q is not present and disabled for archive operations");
    // Posted while the drive warning is still open: it has to wait in the queue and leave the
    // shown text alone.
    PostEvent(Event("kdm_user_warning", "msg", "a later warning", Event::kDefaultPriority));
    ASSERT_TRUE(PumpUntil([] { return FormNullWarning->Queue().Waiting() == 1; }));
    EXPECT_EQ(FormNullWarning->TntLabel1()->text(), "Disk(s): Q is not present and disabled for archive operations");
    // Closing brings up the next waiting text; only the close with nothing left waiting hides the
    // window.
    FormNullWarning->close();
    EXPECT_EQ(FormNullWarning->TntLabel1()->text(), "a later warning");
    FormNullWarning->close();
    EXPECT_FALSE(FormNullWarning->isVisible());
  });
}

TEST(LoginEndToEndTest, AViewerThenAnAdministrator) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "the whole client is too slow to start under the thread sanitizer";
#endif
  InProcessClient client(kTwoCameras);
  // The last number sets the rights: the checks below find the account with 2 refused as
  // administrator and the one with 1 accepted.
  SaveAccounts(client.Root().Root().Registry(), {{"viewer", "see", 2}, {"admin", "rule", 1}});
  client.RunFromStartWindow([&](TFPreview& preview) {
    LogIn(preview, "viewer", "see");
    ASSERT_TRUE(PumpUntil([] { return Console().isVisible(); })) << "no console after the Viewer's login";
    EXPECT_FALSE(Console().Item("Settings1")->isEnabled());
    EXPECT_TRUE(Console().Frame().Command("ToolButton14")->isVisible());
    EXPECT_TRUE(AdminControlsEnabled(false));
    const ClientFormFactory factory;  // its administrator check, which the settings windows ask in their actions
    EXPECT_FALSE(factory.IsAdministrator()());

    PostEvent(Event("kdm_logoff", Event::kDefaultPriority));
    // The console is withdrawn, not minimised, and without a tray (the offscreen platform) the login stays on
    // screen.
    const auto withdrawn = [&] { return !Console().isVisible() && !Console().isMinimized() && preview.isVisible(); };
    // The same condition serves both log-offs. It needs the login visible too, since LogIn types
    // into that window next.
    ASSERT_TRUE(PumpUntil(withdrawn)) << "log-off left the console or took the login away";
    LogIn(preview, "admin", "rule");
    ASSERT_TRUE(PumpUntil([] { return Console().isVisible() && !Console().isMinimized(); }))
        << "no console after the Administrator's login";
    EXPECT_TRUE(AdminControlsEnabled(true));
    // The factory made during the Viewer's login now answers true, so the check follows the
    // current login and not the one at its creation.
    EXPECT_TRUE(factory.IsAdministrator()());

    PostEvent(Event("kdm_logoff", Event::kDefaultPriority));
    ASSERT_TRUE(PumpUntil(withdrawn));
    auto* base = dynamic_cast<TFormBase*>(FormBase);
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(base->FormCloseQuery()) << "nobody logged in: no close from outside";
    EXPECT_TRUE(preview.isVisible());
  });
}

// A stored text in the scrypt form that breaks its bounds (a cost no machine can pay).
const std::string kBrokenText = "$scrypt$1073741824$8$1$" + std::string(32, 'a') + "$" + std::string(64, 'b');

TEST(LoginEndToEndTest, ADamagedAccountIsRefusedAndNamedInTheLog) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "the whole client is too slow to start under the thread sanitizer";
#endif
  InProcessClient client(kTwoCameras);
  // Written straight to the registry, so the login meets the damaged text exactly as it stands
  // here.
  ASSERT_TRUE(client.Root().Root().Registry().WriteValues(RegistryRoot::kLocalMachine,
                                                          GetProgramRegistryKey() + "Kaleidan\\users\\broken",
                                                          {{"pwd", kBrokenText}, {"prm", std::int32_t{1}}}, true));
  client.RunFromStartWindow([&](TFPreview& preview) {
    LogIn(preview, "broken", "anything");
    // The refusal's text is waited for first; only then does a hidden console show that the login
    // failed rather than that it was still under way.
    ASSERT_TRUE(PumpUntil([&] { return preview.Label4()->text() == "access denied"; }));
    EXPECT_FALSE(Console().isVisible());
  });
  // The store's own line, not only the login's refusal.
  EXPECT_NE(client.ClientLog().find("user: \"broken\""), std::string::npos) << client.ClientLog();
  // The log has to name the account without repeating what is stored for it.
  EXPECT_EQ(client.ClientLog().find(kBrokenText), std::string::npos) << "never the stored text";
}

}  // namespace
}  // namespace kd::testing
