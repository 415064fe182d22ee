#pragma once

#include <QMainWindow>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapters/ui/gui_call_queue.h"
#include "adapters/ui/termination_bridge.h"
#include "foundation/clock.h"
#include "localisation/kd_language.h"
#include "platform/process/process.h"
#include "platform/process/process_handle.h"
#include "setuptool/camera_export.h"
#include "setuptool/engine_runner.h"
#include "setuptool/gui/child_reaper.h"
#include "setuptool/installer_ini.h"
#include "setuptool/setup_engine.h"
#include "setuptool/setup_view.h"

class QAction;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;

namespace kd {

class SystemRoot;
class LinkLabel;
class StandardCameraPanel;

// Every message box of the tool and the desktop's web page opener, so that tests answer them from a script
// and no test waits on a modal box. Texts are UTF-8; called on the GUI thread.
class Questions {
 public:
  virtual ~Questions() = default;
  virtual void Warning(QWidget* owner, const std::string& text, const std::string& caption) = 0;
  virtual bool YesNo(QWidget* owner, const std::string& text, const std::string& caption) = 0;
  virtual SaveAnswer YesNoCancel(QWidget* owner, const std::string& text, const std::string& caption) = 0;
  virtual void Information(QWidget* owner, const std::string& text, const std::string& caption) = 0;
  virtual void Error(QWidget* owner, const std::string& text) = 0;
  virtual bool OpenUrl(const std::string& url) = 0;  // false: no browser could be started
};

// The system's boxes (adapters/ui).
class BoxQuestions final : public Questions {
 public:
  void Warning(QWidget* owner, const std::string& text, const std::string& caption) override;
  bool YesNo(QWidget* owner, const std::string& text, const std::string& caption) override;
  SaveAnswer YesNoCancel(QWidget* owner, const std::string& text, const std::string& caption) override;
  void Information(QWidget* owner, const std::string& text, const std::string& caption) override;
  void Error(QWidget* owner, const std::string& text) override;
  bool OpenUrl(const std::string& url) override;
};

// The one KdLanguage of the tool, shared by the engine's thread (status texts) and the window (captions):
// every call goes through one lock, since the service keeps caches.
class LockedLanguage final : public TextTranslator {
 public:
  explicit LockedLanguage(const SystemRoot& root);
  std::u16string Translate(const std::u16string& text) override;
  Language::LANG GetLang() const override;
  std::u16string Translate(KdLanguage::ComponentKey key, const std::u16string& text);
  void SetLang(int lang);
  std::optional<KdLanguage::LoadProblem> Load(const std::filesystem::path& file);
  void Forget(KdLanguage::ComponentKey key);

 private:
  mutable std::mutex lock_;
  KdLanguage language_;
};

// Add-camera dialog entry point: shows the dialog for the window, in add mode when `values` is empty, else
// in edit mode with `values` loaded, and returns at once; `done` later gets the dialog's values on OK and
// nothing on Cancel, and is not called at all for its close box.
using AddCamDialogFunction =
    std::function<void(QWidget* owner, TextTranslator& translator, const std::optional<DialogValues>& values,
                       std::function<void(std::optional<DialogValues>)> done)>;

// The add-camera dialog TFormAddCam behind that entry point.
AddCamDialogFunction AddCamDialog();

// Camseeder's main window: a thin view over SetupEngine. The engine lives on the runner's thread and every
// engine call goes there; the engine's view calls come back through the call queue. Controls carry the
// names of the original form as their object names.
class TForm1 : public QMainWindow, public SetupView {
 public:
  // What the engine is built with besides the window's own parts.
  struct EngineSetup {
    HostNetwork& network;
    Pinger& pinger;
    std::function<std::unique_ptr<DiscoverySocket>()> socket;  // made on the engine's thread
    Clock& clock;
    bool loopbackCameras = false;
    SetupTiming timing{};
    // Engine fields set before the first command (tests' "Disable Auto IP" and the like).
    std::function<void(SetupEngine&)> prepare{};
  };

  TForm1(const SystemRoot& root, Questions& questions, EngineSetup setup, AddCamDialogFunction dialog,
         std::string producer_name);
  ~TForm1() override;

  // SetupView, called on the engine's thread.
  void ShowStatus(const std::u16string& text) override;
  void Beep() override;
  void ShowConflictWarning(std::optional<std::u16string> caption) override;
  void SetBusyCursor(bool busy) override;
  void ShowButtons(const ButtonChanges& changes) override;
  void BringToFront() override;
  void ShowCameraList(const std::vector<CameraLine>& lines) override;
  void ClearCameraList() override;
  void AddListLine(const std::u16string& text) override;
  void ShowAdapters(const std::vector<Network::Addr>& addrs, const std::string& host_summary) override;
  void ShowUnlockButton(std::optional<std::u16string> caption) override;
  void ShowWarning(const std::u16string& text, const std::u16string& caption) override;
  bool AskYesNo(const std::u16string& text, const std::u16string& caption) override;
  SaveAnswer AskYesNoCancel(const std::u16string& text, const std::u16string& caption) override;
  void ShowInformation(const std::u16string& text, const std::u16string& caption) override;
  bool OpenUrl(const std::string& url) override;
  void ShowAddCamDialog(bool remoteMode, const std::optional<DialogValues>& values) override;
  void ShowSortState(bool byIp, bool ascending, const std::u16string& panel3) override;

  // SIGTERM: ends the tool as "Exit" without saving, whatever is on the screen. Every event loop ends, a
  // box's too; questions answer at once from here on and the running command stops at its next pump point.
  // The window's end then removes the temporary addresses.
  void EndOnSignal();

  // The window's commands (GUI thread); each posts its engine work and returns.
  void Button1Click();          // "Find Cameras"
  void ButtonAutomaticClick();  // "Install Cameras" / "Install Selected"
  void ButtonClearSelectionsClick();
  void SaveExitButtonClick();
  void ButtonViewClick();
  void ButtonEditClick();
  void ButtonUnlockSelectedClick();
  void ButtonAddCamClick();
  void ButtonConfFirewallClick();  // also "Turnoff Firewall"
  void LabelMACClick();
  void LabelIPClick();
  void LabelAdvFeaturesClick();
  // The advanced features' link shows `text` translated, the buttons' panel as wide as it needs.
  void SetAdvancedLink(const char16_t* text);
  void ListBox1Click();
  void ListBox1DblClick(int row, int x);  // x in list coordinates
  void LanguageClick(int lang);
  void Basic1Click();
  void Advanced1Click();
  void Localize();
  // The snapshot list and program; its button is not shown.
  void ButtonSnapShotClick();

  // Runs `call` with the engine on its thread, after the calls posted before.
  void PostToEngine(std::function<void(SetupEngine&)> call);
  // No engine call running or waiting, and the window took every call the engine made.
  bool Idle();
  bool Busy() const { return busy_; }
  // The debug log's window lines ("Program Started", the Installer.ini lines).
  const std::vector<std::string>& DebugMemo() const { return debug_; }
  InstallerIni& Settings() { return *installer_; }
  LockedLanguage& Translator() { return language_; }
  QAction* LanguageItem(int lang, bool popup) const;
  QMenu* PopupMenu() const { return LangMenu; }
  // The standard cameras' part of the camera list.
  StandardCameraPanel& StandardCameras() const { return *StandardPanel; }
  // A snapshot program started by the window still runs.
  bool SnapshotRunning() const { return snapshots_.Running() > 0; }
  // The snapshot program is taken from `folder` in place of the tool's own folder.
  void SetProgramFolderForTesting(std::filesystem::path folder) { program_folder_ = std::move(folder); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();
  void FormCreate();
  // A command that runs a while: the window is busy until it ends, and a close waits for it.
  void RunCommand(std::function<void(SetupEngine&)> call);
  void CommandEnded();
  void SetControlsEnabled(bool enabled);
  void CloseQuery();
  void Approve();
  QString TrControl(QObject* control, const char16_t* english);
  std::u16string Tr(const std::u16string& english);
  void HoverStatus(const std::u16string& text, bool enter);
  ExitActions Exits();

  const SystemRoot& root_;
  Questions& questions_;
  AddCamDialogFunction dialog_;
  std::string producer_name_;
  LockedLanguage language_;
  std::unique_ptr<InstallerIni> installer_;
  std::vector<std::string> debug_;
  GuiCallQueue calls_{this};
  std::unique_ptr<SetupEngine> engine_;  // made, used and left on the runner's thread; destroyed last
  std::unique_ptr<EngineRunner> runner_;
  std::atomic<bool> closing_ = false;  // the window goes: questions answer at once
  bool busy_ = false;
  bool close_pending_ = false;
  bool close_approved_ = false;
  int advanced_mode_ = 0;
  QString saved_status_;
  ChildReaper snapshots_;                                   // every snapshot program started, reaped as each ends
  std::filesystem::path program_folder_ = ProgramFolder();  // the tool's own, where the snapshot program is
  bool loopback_cameras_ = false;

  QWidget* PanelLogoImage = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label4 = nullptr;
  QGroupBox* GroupPresentCameras = nullptr;
  QWidget* TitlePanel = nullptr;
  QLabel* SortImage = nullptr;
  QLabel* LabelIndex = nullptr;
  LinkLabel* LabelMAC = nullptr;
  LinkLabel* LabelIP = nullptr;
  LinkLabel* LabelResult = nullptr;
  LinkLabel* LabelModel = nullptr;
  LinkLabel* LabelDescription = nullptr;
  QListWidget* ListBox1 = nullptr;
  StandardCameraPanel* StandardPanel = nullptr;
  QWidget* ButtonsPanel = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* ButtonAutomatic = nullptr;
  QPushButton* ButtonClearSelections = nullptr;
  QPushButton* SaveExitButton = nullptr;
  QPushButton* ButtonView = nullptr;
  QPushButton* ButtonEdit = nullptr;
  QPushButton* ButtonUnlockSelected = nullptr;
  LinkLabel* LabelAdvFeatures = nullptr;
  QWidget* PanelAdvFeatures = nullptr;
  QPushButton* ButtonAddCam = nullptr;
  QPushButton* ButtonConfFirewall = nullptr;
  QPushButton* BtnTurnoffFirewall = nullptr;
  QLabel* StatusPanels[4] = {};
  QMenu* MainLangMenu = nullptr;
  QMenu* Mode2 = nullptr;
  QAction* Basic1 = nullptr;
  QAction* Advanced1 = nullptr;
  QMenu* LangMenu = nullptr;
  std::vector<std::pair<int, QAction*>> main_items_;
  std::vector<std::pair<int, QAction*>> popup_items_;
};

// The program: the run guard (refused: a line on standard error, the warning box, no window, kStartFailed), the
// brand and model names, the window until it closes. While the window exists, `bridge`'s signals end it
// through EndOnSignal. Returns 0 when the window ended as it should; an error that ended the program is said on
// standard error and in the error box and returns kStartFailed.
int RunCamseeder(Questions& questions, AddCamDialogFunction dialog, TerminationBridge& bridge);

}  // namespace kd
