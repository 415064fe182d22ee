#pragma once

#include <QDialog>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "client/core/widgets/client_form.h"
#include "client/forms/tray_icon.h"
#include "client/users/login_view.h"
#include "foundation/clock.h"
#include "foundation/win_bitmap.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kd {

class GLog;
class LoginController;
class LoginGuard;

// The start window: the rounded logo, the "Authentication" dialog and the tray icon, a thin view over
// LoginController. Every timer tick, key, click, button and tray click goes to the controller, which
// decides; the window carries out its LoginView calls. Posts "kdm_auth_ok", "kdm_to_tray" and
// "kdm_from_tray" through the controller; the base form hides and shows the windows. Every Qt entry hands
// what it throws to the base form's handler. GUI thread only.
class TFPreview : public QWidget, public ClientForm, public StartWindowRole, private LoginView {
 public:
  // `owner` only says whose window it is (no window has a Qt parent); `log` is not owned; no `tray`: the
  // desktop's own. `logins` is the lock-out the servers share; none: one of the window's own on `clock`.
  TFPreview(QWidget* owner, GLog* log, std::unique_ptr<TrayIcon> tray = {}, const Clock& clock = RealClock::Instance(),
            std::shared_ptr<LoginGuard> logins = {});
  ~TFPreview() override;

  // ClientForm
  std::string Name() const override { return "FPreview"; }
  QWidget* Widget() override { return this; }
  void Localize() override;
  // StartWindowRole
  void Init(KDSetup* settings, KDUsers* users, const FormSet* forms, KdLanguage* language, bool show) override;
  void ShowPreview() override;
  bool IsAccessGranted() override;
  void CloseAll() override;
  void SetInTray(bool in_tray) override;
  void SetLoggedIn(bool logged_in) override;
  void ApplyColor(int color) override;
  void ApplyFontColor(int color) override;

  // Level 1; the local operator while no account exists. False before any login.
  bool IsAdministrator() const;
  bool HasArchiveRights() const;
  // The controller once Init has run; null before.
  LoginController* Controller() { return controller_.get(); }
  QDialog* AuthForm() const { return auth_form_; }
  QWidget* PanelAuth() const { return panel_auth_; }
  QWidget* LogoImage() const;
  QLineEdit* Edit1() const { return edit1_; }
  QLineEdit* Edit2() const { return edit2_; }
  QLabel* Label4() const { return label4_; }
  QPushButton* BitBtn1() const { return bit_btn1_; }
  QPushButton* BitBtn2() const { return bit_btn2_; }
  TrayIcon& Tray() { return *tray_; }
  // The 100 ms tick that runs the controller's timers.
  QTimer& TickTimerForTesting() { return tick_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class LogoWidget;

  void TntFormCreate();
  void LoadLogo(KDSetup& settings);
  void SetRoundedRegion();
  void Slot(const std::function<void()>& body);
  QString Translated(const char16_t* text) const;

  // LoginView
  void ShowWindow() override;
  void ShowLoginDialog() override;
  void CloseLoginDialog() override;
  void ClearPassword() override;
  void ShowStatus(LoginStatus status) override;
  void SetAdminRights(bool on) override;
  void SetArchiveRights(bool on) override;
  void SetTrayMenu(bool logged_in) override;
  bool TrayAvailable() override { return tray_->IsAvailable(); }
  bool TrayIconVisible() override { return tray_->IsVisible(); }
  bool SetTrayIconVisible(bool visible) override { return tray_->SetVisible(visible); }

  GLog* const log_;
  const Clock& clock_;
  std::shared_ptr<LoginGuard> logins_;
  std::unique_ptr<TrayIcon> tray_;
  const FormSet* forms_ = nullptr;
  KdLanguage* language_ = nullptr;
  WinBitmap logo_;
  LogoWidget* logo_image_ = nullptr;  // LogoImage, filling the window
  QDialog* auth_form_ = nullptr;      // AuthForm, a child window
  QWidget* panel_auth_ = nullptr;     // PanelAuth, filling AuthForm
  QLabel* label1_ = nullptr;
  QLineEdit* edit1_ = nullptr;
  QLabel* label2_ = nullptr;
  QLineEdit* edit2_ = nullptr;
  QLabel* label4_ = nullptr;
  QPushButton* bit_btn1_ = nullptr;
  QPushButton* bit_btn2_ = nullptr;
  QTimer tick_;
  bool destroying_ = false;
  std::unique_ptr<LoginController> controller_;
};
extern TFPreview* FPreview;

}  // namespace kd
