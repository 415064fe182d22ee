/*
 * Turns calls on the setup view into lines of text, so a test can compare a whole sequence at
 * once. The view methods first update the public fields a test can inspect, then pass one line to
 * Record, which puts the clock's new pauses before it and runs the test's callback last. Reading
 * goes through Log, which collects outstanding pauses too, so Matching and Statuses work on an
 * up-to-date log.
 */
#include "setuptool/tests/recording_setup_view.h"

namespace kd {

namespace {

// "-" stands for a button the call leaves alone, which keeps it apart from "0", a button set to
// false.
std::string Flag(const std::optional<bool>& value) { return !value ? "-" : *value ? "1" : "0"; }

// An empty change keeps the earlier value: after find=1, a call that sets only install leaves find
// at 1.
void Merge(std::optional<bool>& into, const std::optional<bool>& change) {
  if (change) into = change;
}

}  // namespace

std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (const char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

void RecordingSetupView::FlushPauses() {
  const auto sleeps = clock_.Sleeps();
  // The index lives across calls, so each pause is logged once; this relies on Sleeps() only
  // growing.
  for (; sleeps_seen_ < sleeps.size(); ++sleeps_seen_) {
    log_.push_back("pause " + std::to_string(sleeps[sleeps_seen_].count()));
  }
}

void RecordingSetupView::Record(std::string entry) {
  // These pauses happened before the call being recorded, so they must enter the log ahead of it.
  FlushPauses();
  log_.push_back(entry);
  // The callback gets the local string, not the log's element: it may call the view again, and a
  // growing log_ would invalidate a reference into it.
  if (on_call) on_call(entry);
}

const std::vector<std::string>& RecordingSetupView::Log() {
  FlushPauses();
  return log_;
}

std::vector<std::string> RecordingSetupView::Statuses() {
  std::vector<std::string> statuses;
  // 7 is the length of "status ", so "status Success" gives "Success".
  for (const std::string& line : Matching("status ")) statuses.push_back(line.substr(7));
  return statuses;
}

std::vector<std::string> RecordingSetupView::Matching(const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : Log()) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

void RecordingSetupView::ShowStatus(const std::u16string& text) { Record("status " + Narrow(text)); }

void RecordingSetupView::Beep() { Record("beep"); }

void RecordingSetupView::ShowConflictWarning(std::optional<std::u16string> caption) {
  conflict_caption = caption ? std::optional(Narrow(*caption)) : std::nullopt;
  // The quotes keep an empty caption, logged as "", distinct from a hidden warning.
  Record("conflict " + (caption ? "\"" + Narrow(*caption) + "\"" : std::string("hidden")));
}

void RecordingSetupView::SetBusyCursor(bool busy) {
  busy_cursor = busy;
  Record(busy ? "cursor busy" : "cursor idle");
}

void RecordingSetupView::ShowButtons(const ButtonChanges& changes) {
  Merge(buttons.find, changes.find);
  Merge(buttons.install, changes.install);
  Merge(buttons.unselect_all, changes.unselect_all);
  Merge(buttons.save_exit, changes.save_exit);
  Merge(buttons.view, changes.view);
  Merge(buttons.edit, changes.edit);
  // Logs what this call changed, not the merged state, which is in `buttons`.
  Record("buttons find=" + Flag(changes.find) + " install=" + Flag(changes.install) +
         " unselect=" + Flag(changes.unselect_all) + " save=" + Flag(changes.save_exit) +
         " view=" + Flag(changes.view) + " edit=" + Flag(changes.edit));
}

void RecordingSetupView::BringToFront() { Record("front"); }

void RecordingSetupView::ShowCameraList(const std::vector<CameraLine>& lines) {
  list = lines;
  extra_lines.clear();
  Record("list " + std::to_string(lines.size()));
}

void RecordingSetupView::ClearCameraList() {
  list.clear();
  extra_lines.clear();
  Record("clear list");
}

void RecordingSetupView::AddListLine(const std::u16string& text) {
  extra_lines.push_back(Narrow(text));
  Record("line " + Narrow(text));
}

void RecordingSetupView::ShowAdapters(const std::vector<Network::Addr>& addrs, const std::string& host_summary) {
  Record("adapters " + std::to_string(addrs.size()) + " " + host_summary);
}

void RecordingSetupView::ShowUnlockButton(std::optional<std::u16string> caption) {
  Record("unlock " + (caption ? Narrow(*caption) : std::string("hidden")));
}

void RecordingSetupView::ShowWarning(const std::u16string& text, const std::u16string& caption) {
  Record("warning " + Narrow(caption) + ": " + Narrow(text));
}

bool RecordingSetupView::AskYesNo(const std::u16string& text, const std::u16string& caption) {
  // Recording comes before the queue is read, so on_call can still supply the answer to this very
  // question.
  Record("ask " + Narrow(caption) + ": " + Narrow(text));
  if (answers.empty()) return true;
  const bool answer = answers.front();
  answers.pop_front();
  return answer;
}

SaveAnswer RecordingSetupView::AskYesNoCancel(const std::u16string& text, const std::u16string& caption) {
  Record("ask3 " + Narrow(caption) + ": " + Narrow(text));
  if (save_answers.empty()) return SaveAnswer::kNo;
  const SaveAnswer answer = save_answers.front();
  save_answers.pop_front();
  return answer;
}

void RecordingSetupView::ShowInformation(const std::u16string& text, const std::u16string& caption) {
  Record("information " + Narrow(caption) + ": " + Narrow(text));
}

bool RecordingSetupView::OpenUrl(const std::string& url) {
  Record("open " + url);
  return browser;
}

void RecordingSetupView::ShowAddCamDialog(bool remoteMode, const std::optional<DialogValues>& values) {
  // A call without values keeps those of the previous dialog.
  if (values) dialog_values = values;
  Record(std::string("dialog ") + (remoteMode ? "add" : "edit") +
         (values ? " " + values->newIp + " " + values->description : std::string()));
}

void RecordingSetupView::ShowSortState(bool byIp, bool ascending, const std::u16string& panel3) {
  // The bars make an empty panel text or blanks at its ends visible in the log.
  Record(std::string("sort ") + (byIp ? "ip " : "mac ") + (ascending ? "asc" : "desc") + " |" + Narrow(panel3) + "|");
}

}  // namespace kd
