// The start window on a real X server without a window manager (xvfb-run, QT_QPA_PLATFORM=xcb): with one
// account in the store, two seconds after the show the screen has the logo in its middle with its corners
// cut and the "Authentication" dialog over it. The grab is kept as "login.png" in the working folder.
// Without an X display the test is skipped, unless KD_REQUIRE_X_DISPLAY is set (the CI run), where a
// missing display is a failure.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <memory>

#include "adapters/ui/tests/widget_application.h"
#include "client/core/kd_event_queue.h"
#include "client/core/program_registry_key.h"
#include "client/forms/t_f_preview.h"
#include "client/users/kd_users.h"
#include "client/users/password_text.h"
#include "localisation/kd_language.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

// The desktop of the test has no notification area.
class NoTray : public TrayIcon {
 public:
  bool IsAvailable() const override { return false; }
  bool IsVisible() const override { return false; }
  bool SetVisible(bool) override { return false; }
  void SetContextMenu(QMenu*) override {}
  void SetToolTip(const QString&) override {}
};

TEST(LoginWindowXvfbTest, LogoWithTheLoginDialogOverIt) {
  KD_START_ON_X_DISPLAY();

  testing::SettingsTestRoot root;
  std::filesystem::create_directories(root.AppFolder() / "images");
  std::filesystem::copy_file(KD_LOGO_FILE, root.AppFolder() / "images" / "logo.bmp");
  root.WriteIni("[common]\r\ncameras=1\r\n");
  const std::unique_ptr<KDSetup> settings = root.Build();
  SetScryptCostForTesting(1024, 1, 1);
  KDUsers users(root.Root().Registry(), GetProgramRegistryKey() + "Kaleidan", &root.Log());
  users.SaveUser(AuthInfo("operator", "secret", 2), false);
  KdLanguage language([&] { return root.Folder() / "data"; });
  KdEventQueue queue;
  ScopedInputQueue installed(queue);
  FormSet forms;

  TFPreview preview(nullptr, &root.Log(), std::make_unique<NoTray>());
  forms.insert(&preview);
  preview.Init(settings.get(), &users, &forms, &language, true);
  preview.Localize();
  preview.ShowPreview();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
  QTest::qWait(2000);
  ASSERT_TRUE(preview.AuthForm()->isVisible());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview.AuthForm()));
  QTest::qWait(200);

  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_TRUE(shot.save("login.png"));

  const QRect logo = preview.geometry();
  EXPECT_EQ(logo.size(), QSize(729, 386));
  EXPECT_LE((logo.center() - screen.center()).manhattanLength(), 2) << "centred on the screen";
  const QRgb desktop = shot.pixel(5, 5);
  EXPECT_EQ(shot.pixel(logo.topLeft()), desktop) << "the corner is cut";
  EXPECT_EQ(shot.pixel(logo.topRight()), desktop);
  EXPECT_NE(shot.pixel(logo.topLeft() + QPoint(10, 10)), desktop) << "the logo inside the corner";
  const QRect dialog = preview.AuthForm()->geometry();
  EXPECT_TRUE(logo.contains(dialog.center())) << "the dialog over the logo";
  const QPoint ok = preview.BitBtn1()->mapToGlobal(preview.BitBtn1()->rect().center());
  const QImage button = preview.BitBtn1()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shot.pixel(ok), button.pixel(button.rect().center())) << "the dialog is on top";
  preview.CloseAll();
}

}  // namespace
}  // namespace kd
