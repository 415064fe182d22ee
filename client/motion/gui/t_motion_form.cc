#include "client/motion/gui/t_motion_form.h"

namespace kd {

TMotionForm* MotionForm = nullptr;

TMotionForm::TMotionForm(QWidget* owner) : PlaceholderForm(owner, "MotionForm") { MotionForm = this; }

TMotionForm::~TMotionForm() {
  if (MotionForm == this) MotionForm = nullptr;
}

}  // namespace kd
