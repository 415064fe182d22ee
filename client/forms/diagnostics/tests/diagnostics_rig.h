/*
 * Gives tests of the diagnostics forms an environment and two fake views, so page logic runs
 * without real windows. The rig owns the settings root, the parts, the clock and the Current built
 * over them. The views keep what a page sends in public fields, which tests read as results and
 * also set beforehand to play the user's input.
 */
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/core/current.h"
#include "client/core/tests/stand_in_parts.h"
#include "client/forms/diagnostics/developer_page.h"
#include "client/forms/diagnostics/message_pages.h"
#include "foundation/clock.h"
#include "settings/tests/settings_test_root.h"

namespace kd::testing {

// The diagnostics windows' surroundings: a real Current over a temporary root with `cameras` cameras
// (camera c records to the drive letter disks[c - 1], by default D, E, D, ...), built on a settable clock; the events
// posted land in its input queue.
class DiagnosticsRig {
 public:
  // test_section is raw text placed under [test], so each of its lines must bring its own "\r\n";
  // when it is empty the section is left out.
  explicit DiagnosticsRig(int cameras = 3, const std::string& test_section = "", const std::string& disks = "");

  Current& GetCurrent() { return *current_; }
  KDSetup& Settings() { return *current_->settings; }
  SettableClock& GetClock() { return clock_; }
  SettingsTestRoot& Root() { return root_; }

  // "name k=v&k=v" of each event posted since the last call, print lines as "print <text>".
  std::vector<std::string> Posted();
  static Event MakeEvent(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters);

 private:
  // The order matters: current_ is built from the three members above it and, being last, is
  // destroyed before them.
  SettingsTestRoot root_;
  StandInParts parts_;
  SettableClock clock_;
  std::unique_ptr<Current> current_;
};

// Records what the developer page shows.
class RecordingDeveloperView : public DeveloperPage::View {
 public:
  using Control = DeveloperPage::Control;

  bool IsShown() override { return shown; }
  void MoveTo(int l, int t) override {
    left = l;
    top = t;
  }
  void SetCaption(const std::string& c) override { caption = c; }
  void SetText(Control control, const std::string& text) override { texts[control] = text; }
  // Reading through operator[] adds an empty entry for a control that was not set, so the maps can
  // grow by being asked.
  std::string Text(Control control) override { return texts[control]; }
  void SetChecked(Control control, bool on) override { checked[control] = on; }
  bool IsChecked(Control control) override { return checked[control]; }
  void SetEnabled(Control control, bool on) override { enabled[control] = on; }
  void SetReadLineItems(const std::vector<std::string>& items) override { readLineItems = items; }
  void SetTable(const std::vector<DeveloperPage::Column>& c, const std::vector<std::string>& r) override {
    columns = c;
    rows = r;
    // A new table starts with blank cells, one row of kFigureColumns strings for each entry of r,
    // so figures of an earlier table can't linger.
    cells.assign(r.size(), std::vector<std::string>(DeveloperPage::kFigureColumns));
  }
  void SetRowCells(int row, const std::vector<std::string>& c) override {
    // at() throws for a row outside the last table, which fails the test instead of growing the
    // table.
    cells.at(static_cast<std::size_t>(row)) = c;
    // Counts writes even when the cells are unchanged, so a test can tell whether a refresh
    // touched the view.
    ++cellWrites;
  }

  bool shown = false;
  int left = -1, top = -1;
  std::string caption;
  std::map<Control, std::string> texts;
  std::map<Control, bool> checked;
  std::map<Control, bool> enabled;
  std::vector<std::string> readLineItems;
  std::vector<DeveloperPage::Column> columns;
  std::vector<std::string> rows;
  std::vector<std::vector<std::string>> cells;
  int cellWrites = 0;
};

// Records what the message window shows.
class RecordingMessageView : public MessagePages::View {
 public:
  std::size_t LineCount() override { return lines.size(); }
  void AddLines(const std::vector<std::string>& added) override {
    lines.insert(lines.end(), added.begin(), added.end());
  }
  void ClearLines() override { lines.clear(); }
  std::vector<std::string> Lines() override { return lines; }
  void MakePages(int cameras) override {
    // Pages are keyed from 1, like the cameras; operator[] creates the missing ones empty and
    // leaves the lines of existing ones alone.
    for (int c = 1; c <= cameras; ++c) pages[c];
  }
  void ShowPage(int camera) override { shownPage = camera; }
  // Only pages made by MakePages can be written or read through the view, since at() throws for
  // another camera.
  void AddPageLine(int camera, const std::string& line) override { pages.at(camera).push_back(line); }
  void SetPageLines(int camera, const std::vector<std::string>& l) override { pages.at(camera) = l; }
  std::vector<std::string> PageLines(int camera) override { return pages.at(camera); }
  int CameraIndex() override { return cameraIndex; }
  void SetCameraIndex(int index) override { cameraIndex = index; }
  // No setter in the view changes base; a test assigns the field and then calls the page's
  // handler, as a user's choice would.
  MessagePages::Base SelectedBase() override { return base; }
  void SetShowChecked(bool on) override { show = on; }
  bool ShowChecked() override { return show; }
  void SetSaveButton(const std::string& c, bool on) override {
    saveCaption = c;
    saveEnabled = on;
  }
  void SetSaveAllEnabled(bool on) override { saveAllEnabled = on; }
  // No timer runs here; the start is only counted, and the test calls the page's SaveTimer itself.
  void StartSaveTimer() override { ++timersStarted; }

  std::vector<std::string> lines;
  std::map<int, std::vector<std::string>> pages;
  int shownPage = 0;
  int cameraIndex = -1;
  MessagePages::Base base = MessagePages::Base::kDec;
  bool show = false;
  std::string saveCaption = "Save";
  bool saveEnabled = true;
  bool saveAllEnabled = true;
  int timersStarted = 0;
};

}  // namespace kd::testing
