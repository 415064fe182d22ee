#include "client/forms/t_f_preview.h"

namespace kd {

TFPreview* FPreview = nullptr;

TFPreview::TFPreview(QWidget* owner) : PlaceholderForm(owner, "FPreview") { FPreview = this; }

TFPreview::~TFPreview() {
  if (FPreview == this) FPreview = nullptr;
}

void TFPreview::Init(KDSetup*, KDUsers*, const FormSet* forms, KdLanguage*, bool show) {
  forms_ = forms;
  show_ = show;
}

void TFPreview::ShowPreview() {
  closed_ = false;
  if (forms_ == nullptr || !show_) return;
  for (ClientForm* form : *forms_) {
    if (dynamic_cast<MainWindowRole*>(form) != nullptr) form->Widget()->showMaximized();
  }
}

}  // namespace kd
