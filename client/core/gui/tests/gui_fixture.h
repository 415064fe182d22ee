#pragma once

#include <QApplication>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/core/gui/start_client.h"
#include "client/core/tests/stand_in_parts.h"
#include "client/core/widgets/placeholder_form.h"
#include "settings/tests/settings_test_root.h"

namespace kd::testing {

QApplication& GuiApp();

// A window that records into its journal what the start-up and the base form do with it.
class StandInForm : public PlaceholderForm,
                    public RefreshTickRole,
                    public CameraNameRole,
                    public MainWindowRole,
                    public StartWindowRole,
                    public FontColorRole {
 public:
  StandInForm(std::string name, std::vector<std::string>& journal)
      : PlaceholderForm(nullptr, name), journal_(journal) {}
  ~StandInForm() override;

  void ProcessEvent(Event& event) override;
  void Localize() override { Note("localize"); }
  void RefreshTick() override { Note("refresh"); }
  void SetCameraName(int camera, const std::u16string& name) override;
  void DisplayChanged() override { Note("display"); }
  void UpdateDockColors() override { Note("dock colours"); }
  void KeepZoomWindowsOnTop() override {}
  QDockWidget* ToolWindow(int) override { return nullptr; }
  void SetAdminRights(bool on) override { Note(on ? "admin on" : "admin off"); }
  void SetArchiveRights(bool on) override { Note(on ? "archive on" : "archive off"); }
  QMenu* PopupMenu() override { return nullptr; }
  void Init(KDSetup*, KDUsers*, const FormSet*, KdLanguage*, bool show) override { Note(show ? "init show" : "init"); }
  void ShowPreview() override { Note("show preview"); }
  bool IsAccessGranted() override { return access; }
  void CloseAll() override { Note("close all"); }
  void SetInTray(bool in_tray) override { Note(in_tray ? "in tray" : "out of tray"); }
  void SetLoggedIn(bool logged_in) override { Note(logged_in ? "logged in" : "logged out"); }
  void ApplyColor(int) override { Note("apply colour"); }
  void ApplyFontColor(int) override { Note("apply font colour"); }

  bool access = true;
  std::string throw_on;  // an event name whose handling throws the class library's Exception

 private:
  void Note(const std::string& what) { journal_.push_back(Name() + ":" + what); }
  std::vector<std::string>& journal_;
};

// Makes a StandInForm for every window (or nothing for those in `absent`); `on_make` may act first.
class StandInFactory : public FormFactory {
 public:
  std::unique_ptr<ClientForm> Make(FormId id, const FormArgs& args) override;

  std::vector<std::string> journal;
  std::set<FormId> absent;
  std::function<void(FormId)> on_make;
  // A real window in place of a stand-in where it gives one; the stand-in where it gives null.
  std::function<std::unique_ptr<ClientForm>(FormId, const FormArgs&)> make_real;
  std::map<FormId, StandInForm*> made;  // valid while the window lives
  std::map<FormId, std::string> names;
};

class RecordingNotifier : public StartNotifier {
 public:
  void Warning(const std::string& text, const std::string& caption) override {
    boxes.push_back("warning|" + caption + "|" + text);
    if (on_box) on_box();
  }
  void Error(const std::string& text, const std::string& caption) override {
    boxes.push_back("error|" + caption + "|" + text);
    if (on_box) on_box();
  }
  std::vector<std::string> boxes;
  std::function<void()> on_box;  // runs while the box would show
};

// One client on a temporary system root with a real Kaleidan.ini and the real engine.
class ClientFixture {
 public:
  ClientFixture();
  ~ClientFixture();

  StartEnvironment Environment();
  std::string ClientLog() const;  // kdlog.dat of the data folder
  std::vector<std::string> ClientLogLines() const;

  SettingsTestRoot root;
  StandInParts parts;
  StandInFactory factory;
  RecordingNotifier notifier;
  int process_ends = 0;
};

}  // namespace kd::testing
