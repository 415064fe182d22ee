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

KD_PLACEHOLDER_FORM(TFormIris, FormIris)
#undef KD_PLACEHOLDER_FORM

}  // namespace kd
