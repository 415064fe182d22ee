#include "client/archive/gui/t_form_archive.h"

namespace kd {

TFormArchive* FormArchive = nullptr;

TFormArchive::TFormArchive(QWidget* owner) : PlaceholderForm(owner, "FormArchive") { FormArchive = this; }

TFormArchive::~TFormArchive() {
  if (FormArchive == this) FormArchive = nullptr;
}

}  // namespace kd
