#pragma once

#include <QWidget>
#include <string>

#include "client/core/widgets/client_form.h"

namespace kd {

// A window that is still only its frame: its component name and a top-level QWidget. The start-up owns
// every window's lifetime itself, so no window has a Qt parent (a parent would take docked windows down
// with their dock); `owner` says whose window it is, as the start-up's table gives it.
class PlaceholderForm : public QWidget, public ClientForm {
 public:
  PlaceholderForm(QWidget* owner, std::string name);
  std::string Name() const override { return name_; }
  QWidget* Widget() override { return this; }
  QWidget* Owner() const { return owner_; }

 private:
  QWidget* const owner_;
  const std::string name_;
};

}  // namespace kd
