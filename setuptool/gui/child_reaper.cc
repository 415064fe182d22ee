#include "setuptool/gui/child_reaper.h"

#include <QSocketNotifier>

namespace kd {

ChildReaper::ChildReaper(QObject* parent) : QObject(parent) {}

ChildReaper::~ChildReaper() {
  // Off the event loop before the descriptors close; the children run on.
  for (Child& child : children_) child.ended->setEnabled(false);
}

void ChildReaper::Watch(ProcessHandle child) {
  auto* ended = new QSocketNotifier(child.Descriptor(), QSocketNotifier::Read, this);
  children_.push_back(Child{std::move(child), ended});
  const auto at = std::prev(children_.end());
  // A process descriptor turns readable when the process ends.
  connect(ended, &QSocketNotifier::activated, this, [this, at] {
    // Off the event loop before the descriptor closes; deleted once its own signal is over.
    at->ended->setEnabled(false);
    at->ended->deleteLater();
    at->process.Reap();
    children_.erase(at);
  });
}

}  // namespace kd
