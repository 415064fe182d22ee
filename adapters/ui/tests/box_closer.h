#pragma once

#include <QTimer>
#include <string>
#include <utility>
#include <vector>

namespace kd::testing {

// Closes every message box that opens, as an operator pressing OK would, so no box waits for one; notes each
// box's text and title.
class BoxCloser {
 public:
  BoxCloser();
  std::vector<std::pair<std::string, std::string>> boxes;  // text, title

 private:
  QTimer timer_;
};

}  // namespace kd::testing
