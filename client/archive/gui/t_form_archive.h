#pragma once

#include "client/core/widgets/placeholder_form.h"

namespace kd {

// The archive player window, until it exists: its frame, which the base form docks into the main
// window's bottom tool window.
class TFormArchive : public PlaceholderForm {
 public:
  explicit TFormArchive(QWidget* owner);
  ~TFormArchive() override;
};
extern TFormArchive* FormArchive;

}  // namespace kd
