#pragma once

#include "client/core/widgets/placeholder_form.h"

namespace kd {

// The start and login window, until its own window exists: no user account exists yet, so access is
// always granted and showing it shows the main window maximised, as the real one does when no login is
// needed.
class TFPreview : public PlaceholderForm, public StartWindowRole {
 public:
  explicit TFPreview(QWidget* owner);
  ~TFPreview() override;

  void Init(KDSetup* settings, KDUsers* users, const FormSet* forms, KdLanguage* language, bool show) override;
  void ShowPreview() override;
  bool IsAccessGranted() override { return true; }
  void CloseAll() override { closed_ = true; }
  void SetInTray(bool in_tray) override { in_tray_ = in_tray; }
  void SetLoggedIn(bool logged_in) override { logged_in_ = logged_in; }
  void ApplyColor(int color) override { color_ = color; }
  void ApplyFontColor(int color) override { font_color_ = color; }

  bool Shown() const { return show_; }
  bool InTray() const { return in_tray_; }
  bool LoggedIn() const { return logged_in_; }
  bool Closed() const { return closed_; }

 private:
  const FormSet* forms_ = nullptr;
  bool show_ = true;
  bool in_tray_ = false;
  bool logged_in_ = false;
  bool closed_ = false;
  int color_ = 0;
  int font_color_ = 0;
};
extern TFPreview* FPreview;

}  // namespace kd
