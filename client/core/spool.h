#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "client/core/frame_records.h"

namespace kd {

// The frame spool of the motion analysis: a size and two containers of frame records that nothing fills
// yet. Built with the central object, sized again by the analysis thread; no lock, since nothing else
// touches it.
class Spool {
 public:
  explicit Spool(std::int32_t size) : size_(size) {}
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  void SetSize(std::int32_t size) { size_ = size; }
  std::int32_t GetSize() const { return size_; }

 private:
  std::int32_t size_;
  std::map<int, std::deque<LoaderInfo>> cameras_;
  std::vector<LoaderInfo> frames_;
};

}  // namespace kd
