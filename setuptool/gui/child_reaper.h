#pragma once

#include <QObject>
#include <cstddef>
#include <list>

#include "platform/process/process_handle.h"

class QSocketNotifier;

namespace kd {

// Programs the window starts and never waits for (the snapshot program): each is reaped as soon as its
// process descriptor reports its end, so none is left a zombie while the tool runs for hours. A child still
// running when the reaper goes is left to run. GUI thread only.
class ChildReaper final : public QObject {
 public:
  explicit ChildReaper(QObject* parent = nullptr);
  ~ChildReaper() override;

  void Watch(ProcessHandle child);
  // Children started and not yet reaped.
  std::size_t Running() const { return children_.size(); }

 private:
  struct Child {
    ProcessHandle process;
    QSocketNotifier* ended;  // a child of the reaper
  };
  std::list<Child> children_;
};

}  // namespace kd
