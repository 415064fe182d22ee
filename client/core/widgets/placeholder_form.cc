/*
 * Builds a parentless top-level window whose Qt object name is its component name.
 */
#include "client/core/widgets/placeholder_form.h"

namespace kd {

PlaceholderForm::PlaceholderForm(QWidget* owner, std::string name)
    : QWidget(nullptr, Qt::Window), owner_(owner), name_(std::move(name)) {
  // Read from the member, because `name` has been moved from.
  setObjectName(QString::fromStdString(name_));
}

}  // namespace kd
