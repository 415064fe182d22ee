#pragma once

#include <QString>
#include <functional>
#include <map>

#include "client/liveview/command_panels.h"
#include "foundation/clock.h"

class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPushButton;
class QUrl;
class QWidget;

namespace kd {

class KdLanguage;
class LedBar;
class TGImgFrm;
class TPrinter;

// The controls of the live view's operator commands: the video widget's pop-up menu Menu1, the language
// menus LangMenu and Encoding1, the register panel PanelRegister, the developer panel DeveloperEnterPanel and
// the LED bars of NetworkPanel. They show the core's models and hand every click to the core.
class CommandWidgets : public virtual CommandView {
 public:
  CommandWidgets(QMainWindow* window, KdLanguage* language, const Clock& clock);
  ~CommandWidgets() override;
  CommandWidgets(const CommandWidgets&) = delete;
  CommandWidgets& operator=(const CommandWidgets&) = delete;

  // Once the core exists: binds the items and buttons to it and shows its models. Right clicks on `video`
  // open Menu1.
  void BindCommands(TGImgFrm* core, QWidget* video);

  QMenu* Menu1() const { return menu1_; }
  QMenu* LangMenu() const { return langMenu_; }
  QMenu* Encoding1() const { return encoding1_; }
  QFrame* PanelRegister() const { return panelRegister_; }
  QFrame* DeveloperEnterPanel() const { return developerPanel_; }
  QFrame* NetworkPanel() const { return networkPanel_; }
  // A menu item by its component name ("PhotoSave", "Russian2", …); null when there is none.
  QAction* Item(const QString& name) const;
  LedBar* Bar(int slot) const;
  // The printer "Printer" sets up; null: the command does nothing.
  void SetPrinter(TPrinter* printer) { printer_ = printer; }
  // Replaces the desktop's opening of folders, files and addresses.
  void SetDesktopForTesting(std::function<void(const QUrl&)> open) { desktop_ = std::move(open); }

  // CommandView
  void OpenLocalFile(const std::string& path) override;
  void OpenUrl(const std::string& url) override;
  void ShowVideoWarning(const std::string& text, const std::u16string& suffix, int seconds) override;
  void CloseVideoWarning() override;
  void RegisterPanelChanged() override;
  void DeveloperPanelChanged() override;
  void TrafficPanelChanged() override;
  void LanguageItemsChanged() override;
  void SetWindowHint(const std::u16string& hint) override;
  void SetPhotoItemsEnabled(bool enabled) override;
  void ShowPrinterSetup() override;
  TRect FirstMonitor() override;
  TRect WindowBounds() override;
  bool CursorPos(int& x, int& y) override;
  void SetCursorPos(int x, int y) override;
  void PopupLangMenu(int x, int y) override;
  void ApplyTexts(const MainWindowTexts& texts) override;

 private:
  QAction* AddItem(QMenu* menu, const char* name, const char* caption, void (TGImgFrm::*command)());
  QMenu* AddMenu(QMenu* menu, const char* name, const char* caption);
  void BuildMenu1();
  void BuildLanguageMenus();
  void BuildRegisterPanel();
  void PlaceRegisterButtons();
  void BuildDeveloperPanel();
  // Runs a command of the core, its exceptions going to the base form's handler.
  void Run(void (TGImgFrm::*command)());

  QMainWindow* window_;
  KdLanguage* language_;
  const Clock& clock_;
  TGImgFrm* core_ = nullptr;
  TPrinter* printer_ = nullptr;
  std::function<void(const QUrl&)> desktop_;
  std::map<QString, QAction*> items_;
  std::map<int, std::pair<QAction*, QAction*>> languageItems_;  // LangMenu item, Encoding1 item
  std::map<int, LedBar*> bars_;                                 // children of NetworkPanel
  // Children of the window.
  QMenu* menu1_ = nullptr;
  QMenu* langMenu_ = nullptr;
  QMenu* encoding1_ = nullptr;
  QFrame* panelRegister_ = nullptr;
  QComboBox* cameras_ = nullptr;
  QLabel* registerStatus_ = nullptr;
  QLabel* registerLabels_[3] = {};  // Label3, Number, Value
  QGroupBox* registerGroup_ = nullptr;
  QLineEdit* registerEdits_[3] = {};      // Edit3 (page), Edit1 (number), Edit2 (value)
  QPushButton* registerButtons_[4] = {};  // Button1 Set, Button3 Get, Button2 Exit, Button6 Reset
  QFrame* developerPanel_ = nullptr;
  QLabel* failures_ = nullptr;             // Label6
  QLabel* result_ = nullptr;               // Label7
  QLabel* developerLabels_[2] = {};        // TntStaticText1, TntStaticText2
  QLineEdit* password_ = nullptr;          // DeveloperPwdBox
  QLineEdit* confirm_ = nullptr;           // ConfirmPwdEdit
  QPushButton* developerButtons_[3] = {};  // Button8 Change pwd, Button5 Log in, Button7 Exit
  QFrame* networkPanel_ = nullptr;
};

}  // namespace kd
