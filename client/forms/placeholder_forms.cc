#include "client/forms/placeholder_forms.h"

#include <QVBoxLayout>

namespace kd {

#define KD_PLACEHOLDER_FORM(Class, Global)                                          \
  Class* Global = nullptr;                                                          \
  Class::Class(QWidget* owner) : PlaceholderForm(owner, #Global) { Global = this; } \
  Class::~Class() {                                                                 \
    if (Global == this) Global = nullptr;                                           \
  }

KD_PLACEHOLDER_FORM(TFormMiscellaneousSetting2, FormMiscellaneousSetting2)
#undef KD_PLACEHOLDER_FORM

TFCameraSetting2* FCameraSetting2 = nullptr;

TFCameraSetting2::TFCameraSetting2(QWidget* owner) : PlaceholderForm(owner, "FCameraSetting2") {
  FCameraSetting2 = this;
}
TFCameraSetting2::~TFCameraSetting2() {
  if (FCameraSetting2 == this) FCameraSetting2 = nullptr;
}

TFormSelectSettings* FormSelectSettings = nullptr;
TFormSelectSettings::TFormSelectSettings(QWidget* owner) : PlaceholderForm(owner, "FormSelectSettings") {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FormSelectSettings = this;
}
TFormSelectSettings::~TFormSelectSettings() {
  if (FormSelectSettings == this) FormSelectSettings = nullptr;
}

void TFormSelectSettings::ManualDock(QWidget* form) {
  if (form == nullptr) return;
  form->setParent(this, Qt::Widget);
  layout()->addWidget(form);
  form->show();
}

}  // namespace kd
