/*
 * Keeps one process-wide queue of lines behind one lock: AddMessage appends up to the limit and
 * then only counts, and TakeAll empties the lines and the count in one locked step, so that both
 * describe the same span.
 */
#include "client/core/message_lines.h"

#include <deque>
#include <mutex>
#include <utility>

#include "foundation/critical_section.h"

namespace kd {

namespace {

struct Lines {
  GSysCriticalSection lock;       // guards lines
  std::deque<std::string> lines;  // guarded by lock
  std::size_t dropped = 0;        // guarded by lock
};

// Built at the first call, which C++ makes safe between threads.
Lines& Waiting() {
  static Lines lines;
  return lines;
}

}  // namespace

bool MessageLines::AddMessage(std::string text) {
  Lines& waiting = Waiting();
  std::lock_guard lock(waiting.lock);
  if (waiting.lines.size() >= kLimit) {
    ++waiting.dropped;
    return false;
  }
  waiting.lines.push_back(std::move(text));
  return true;
}

MessageLines::Taken MessageLines::TakeAll() {
  Lines& waiting = Waiting();
  std::deque<std::string> lines;
  Taken taken;
  {
    std::lock_guard lock(waiting.lock);
    // The swap keeps the lock short: the strings move into the vector after its release.
    lines.swap(waiting.lines);
    taken.dropped = std::exchange(waiting.dropped, 0);
  }
  taken.lines.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  return taken;
}

std::size_t MessageLines::Size() {
  Lines& waiting = Waiting();
  std::lock_guard lock(waiting.lock);
  return waiting.lines.size();
}

}  // namespace kd
