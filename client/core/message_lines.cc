#include "client/core/message_lines.h"

#include <deque>
#include <mutex>

#include "foundation/critical_section.h"

namespace kd {

namespace {

struct Lines {
  GSysCriticalSection lock;  // guards lines
  std::deque<std::string> lines;
};

Lines& Waiting() {
  static Lines lines;
  return lines;
}

}  // namespace

bool MessageLines::AddMessage(std::string text) {
  Lines& waiting = Waiting();
  std::lock_guard lock(waiting.lock);
  if (waiting.lines.size() >= kLimit) return false;
  waiting.lines.push_back(std::move(text));
  return true;
}

std::vector<std::string> MessageLines::TakeAll() {
  Lines& waiting = Waiting();
  std::deque<std::string> taken;
  {
    std::lock_guard lock(waiting.lock);
    taken.swap(waiting.lines);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

std::size_t MessageLines::Size() {
  Lines& waiting = Waiting();
  std::lock_guard lock(waiting.lock);
  return waiting.lines.size();
}

}  // namespace kd
