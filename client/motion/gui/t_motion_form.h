#pragma once

#include "client/core/widgets/placeholder_form.h"

namespace kd {

// The motion settings window, until it exists: its frame and its refresh step.
class TMotionForm : public PlaceholderForm, public RefreshTickRole {
 public:
  explicit TMotionForm(QWidget* owner);
  ~TMotionForm() override;
  void RefreshTick() override {}
};
extern TMotionForm* MotionForm;

}  // namespace kd
