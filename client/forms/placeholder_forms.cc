/*
 * Defines each placeholder window's global pointer, constructor and destructor from one macro; the
 * newest window takes the global, and destroying an older one leaves it alone.
 */
#include "client/forms/placeholder_forms.h"

namespace kd {

#define KD_PLACEHOLDER_FORM(Class, Global)                                          \
  Class* Global = nullptr;                                                          \
  Class::Class(QWidget* owner) : PlaceholderForm(owner, #Global) { Global = this; } \
  Class::~Class() {                                                                 \
    if (Global == this) Global = nullptr;                                           \
  }

KD_PLACEHOLDER_FORM(TFormIris, FormIris)
#undef KD_PLACEHOLDER_FORM

}  // namespace kd
