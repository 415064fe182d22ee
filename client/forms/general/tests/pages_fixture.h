#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/core/kd_event_queue.h"
#include "client/core/server_table.h"
#include "client/forms/general/general_settings_pages.h"
#include "client/users/kd_users.h"
#include "localisation/kd_language.h"
#include "platform/drives/drive_table.h"
#include "settings/tests/settings_test_root.h"

namespace kd {

// Remembers what the logic set, as the window's controls would show it; Later's steps run when the test
// says so.
class RecordingView : public GeneralSettingsPages::View {
 public:
  using Control = GeneralSettingsPages::Control;
  using Page = GeneralSettingsPages::Page;
  using MessageKind = GeneralSettingsPages::MessageKind;

  void SetCaption(Control control, const std::u16string& text) override { captions[control] = text; }
  void SetFontFamily(const std::string& family) override { font = family; }
  void SetChecked(Control control, bool on) override { checked[control] = on; }
  bool IsChecked(Control control) override { return checked[control]; }
  void SetEnabled(Control control, bool on) override { enabled[control] = on; }
  std::u16string Text(Control control) override { return text[control]; }
  void SetText(Control control, const std::u16string& value) override { text[control] = value; }
  void SetItems(Control control, const std::vector<std::u16string>& values) override {
    items[control] = values;
    index[control] = -1;
  }
  void SetItemText(Control control, int item, const std::u16string& value) override;
  int ItemIndex(Control control) override { return index.contains(control) ? index[control] : -1; }
  void SetItemIndex(Control control, int item) override { index[control] = item; }
  int SelectedNode() override { return node; }
  void ShowPanel(Page page, bool visible) override { panels[page] = visible; }
  void ShowActionBar(bool action) override { actionBar = action; }
  void ClearMessages() override { lines.clear(); }
  void AppendMessage(const std::u16string& line, MessageKind kind) override { lines.emplace_back(line, kind); }
  void Later(int, std::function<void()> step) override { later.push_back(std::move(step)); }
  void SetWindowEnabled(bool on) override { windowEnabled = on; }
  void HideWindow() override { hidden = true; }

  // Runs the pending steps, and those they start, in order.
  void RunLater();
  bool Enabled(Control control) const {
    const auto found = enabled.find(control);
    return found == enabled.end() || found->second;
  }
  // The lines of the message area once every pause is over.
  std::vector<std::u16string> Lines();
  std::vector<std::pair<std::u16string, MessageKind>> lines;

  std::map<Control, std::u16string> captions;
  std::map<Control, bool> checked;
  std::map<Control, bool> enabled;
  std::map<Control, std::u16string> text;
  std::map<Control, std::vector<std::u16string>> items;
  std::map<Control, int> index;
  std::map<Page, bool> panels;
  std::optional<bool> actionBar;
  std::vector<std::function<void()>> later;
  std::string font;
  int node = -1;
  bool windowEnabled = true;
  bool hidden = false;
};

// Records each box and answers the folder dialog.
class RecordingDialogs : public GeneralSettingsPages::Dialogs {
 public:
  void Warning(const std::u16string& text, const std::u16string& caption) override {
    warnings.emplace_back(text, caption);
  }
  std::optional<std::string> ChooseFolder(const std::string& start) override {
    starts.push_back(start);
    return folder;
  }
  std::vector<std::pair<std::u16string, std::u16string>> warnings;
  std::vector<std::string> starts;
  std::optional<std::string> folder;
};

class StandInDirectDraw : public GeneralSettingsPages::DirectDraw {
 public:
  void SetDirectDraw(bool on) override {
    calls.push_back(on);
    initialised = on && initialises;
  }
  bool IsInitialized() override { return initialised; }
  bool IsAvailable() override { return available; }
  bool available = false;
  bool initialises = false;
  bool initialised = false;
  std::vector<bool> calls;
};

// One machine for the pages: settings over a temporary root with its Kaleidan.ini, the real user store,
// a drive table whose kinds are set per letter (C, D, E, F fixed, R removable, N remote, T RAM, X CD-ROM,
// Z without folder), a real event queue, a server table and a small German language file.
class PagesFixture : public ::testing::Test {
 protected:
  using Control = GeneralSettingsPages::Control;
  using Page = GeneralSettingsPages::Page;
  using MessageKind = GeneralSettingsPages::MessageKind;

  static void SetUpTestSuite();
  PagesFixture();
  ~PagesFixture() override;

  // Builds the settings from `ini` and the logic over everything.
  void Make(const std::string& ini = "[common]\r\ncameras=1\r\n");
  // Shows the node's page as a click on the tree does.
  void Select(int node);
  // Every event posted so far, oldest first.
  std::vector<Event> TakeEvents();
  void AddAccount(const std::string& name, const std::string& password, int level);
  std::string Ini() const { return root_.ReadIni(); }
  std::string StartupKey() const;

  testing::SettingsTestRoot root_;
  std::map<char, std::uint64_t> kinds_;
  std::set<char> removable_;
  DriveTable drives_;
  KDUsers users_;
  KdLanguage language_;
  KdEventQueue queue_;
  ScopedInputQueue installed_{queue_};
  ServerTable servers_;
  RecordingView view_;
  RecordingDialogs dialogs_;
  StandInDirectDraw ddraw_;
  bool admin_ = true;
  std::unique_ptr<KDSetup> settings_;
  std::unique_ptr<GeneralSettingsPages> pages_;
};

}  // namespace kd
