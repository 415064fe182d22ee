/*
 * Writes the settings text under the temporary root first and only then constructs Current over
 * it, so a test starts from a known configuration. Events posted during the test gather in the
 * input queue of Current until Posted drains them into text that a matcher can compare.
 */
#include "client/forms/diagnostics/tests/diagnostics_rig.h"

#include "client/core/message_lines.h"
#include "foundation/date_time.h"

namespace kd::testing {

DiagnosticsRig::DiagnosticsRig(int cameras, const std::string& test_section, const std::string& disks)
    : clock_(Clock::WallTime(std::chrono::seconds(1'797'000'000)), Clock::Ticks{0}) {
  root_.MapDrive('D');
  root_.MapDrive('E');
  std::string ini = "[common]\r\ncameras=" + std::to_string(cameras) + "\r\n";
  // A non-empty disks needs a letter for each camera, as at() throws past its end: three cameras
  // with "DE" fail at c = 3.
  for (int c = 1; c <= cameras; ++c)
    ini += "[camera" + std::to_string(c) + "]\r\ndisk=" +
           std::string(1, disks.empty() ? (c % 2 == 1 ? 'D' : 'E') : disks.at(static_cast<std::size_t>(c - 1))) +
           "\r\n";
  if (!test_section.empty()) ini += "[test]\r\n" + test_section;
  root_.WriteIni(ini);
  current_ = std::make_unique<Current>(&root_.Log(), root_.Places(), parts_, CamlibResolve, clock_);
  // The line store is shared by the whole process, so lines left from before are dropped here.
  MessageLines::TakeAll();
}

std::vector<std::string> DiagnosticsRig::Posted() {
  std::vector<std::string> texts;
  while (current_->inputQueue.Size() > 0) {
    const Event event = current_->inputQueue.Pop();
    if (event.GetName() == "print") {
      texts.push_back("print " + event.Get("message"));
    } else {
      texts.push_back(event.GetName() + " " + event.ToString());
    }
  }
  return texts;
}

Event DiagnosticsRig::MakeEvent(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters) {
  Event event(name, Event::kDefaultPriority);
  for (auto& [key, value] : parameters) event.Set(key, std::move(value));
  return event;
}

}  // namespace kd::testing
