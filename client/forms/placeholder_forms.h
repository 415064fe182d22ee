#pragma once

#include "client/core/widgets/placeholder_form.h"

namespace kd {

// Windows whose own behaviour comes later; each has its component name and its global.
#define KD_PLACEHOLDER_FORM(Class, Global) \
  class Class : public PlaceholderForm {   \
   public:                                 \
    explicit Class(QWidget* owner);        \
    ~Class() override;                     \
  };                                       \
  extern Class* Global;

KD_PLACEHOLDER_FORM(TFormMiscellaneousSetting2, FormMiscellaneousSetting2)
#undef KD_PLACEHOLDER_FORM

// The docked camera settings editor shows camera names.
class TFCameraSetting2 : public PlaceholderForm, public CameraNameRole {
 public:
  explicit TFCameraSetting2(QWidget* owner);
  ~TFCameraSetting2() override;
  void SetCameraName(int, const std::u16string&) override {}
};
extern TFCameraSetting2* FCameraSetting2;

// The settings chooser: a client area that takes the docked settings windows.
class TFormSelectSettings : public PlaceholderForm, public DockSiteRole, public FontColorRole {
 public:
  explicit TFormSelectSettings(QWidget* owner);
  ~TFormSelectSettings() override;
  void ManualDock(QWidget* form) override;
  void ApplyFontColor(int color) override { font_color_ = color; }
  int FontColor() const { return font_color_; }

 private:
  int font_color_ = 0;
};
extern TFormSelectSettings* FormSelectSettings;

}  // namespace kd
