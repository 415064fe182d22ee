#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/admin_check.h"
#include "client/core/widgets/client_form.h"
#include "client/forms/general/general_settings_pages.h"
#include "client/liveview/peer_roles.h"

class QGroupBox;
class QTextEdit;
class QTreeWidget;

namespace kd {

class DriveTable;
class KDSetup;
class KDUsers;
class KdLanguage;
class RegistryStore;
class ServerTable;
class TTntMPanel;

// The general settings window "Miscellaneous": a thin view over GeneralSettingsPages. A tree of four
// pages on the left; on the right the message area, the page shown and the bar of its buttons. Created
// hidden with the other windows; the live view's "Settings > Miscellaneous" shows it. Every slot hands
// what it throws to the base form's handler. A derived window (the docked variant) may rearrange the tree,
// the message group, Panel1, the page panels and the bars. GUI thread only.
class TFormMiscellaneousSetting : public QWidget,
                                  public ClientForm,
                                  public ToolFormRole,
                                  private GeneralSettingsPages::View,
                                  private GeneralSettingsPages::Dialogs {
 public:
  using Control = GeneralSettingsPages::Control;
  using Page = GeneralSettingsPages::Page;

  // What the window needs beyond the system's own arguments; every pointer is lent.
  struct Places {
    DriveTable* drives = nullptr;
    RegistryStore* registry = nullptr;
    std::unique_ptr<GeneralSettingsPages::DirectDraw> directDraw;  // owned
    std::vector<std::u16string> languageItems;
    AdminCheck isAdministrator;
  };

  TFormMiscellaneousSetting(QWidget* owner, ServerTable& servers, KDUsers* users, KdLanguage* language,
                            KDSetup* settings, Places places);
  ~TFormMiscellaneousSetting() override;

  // ClientForm
  std::string Name() const override { return name_; }
  QWidget* Widget() override { return this; }
  void Localize() override {
    Slot([this] {
      pages_->Localize();
      FitPages();
    });
  }
  // ToolFormRole
  void ShowFormAt(int left, int top) override;
  void ShowForm() override;
  void HideForm() override { hide(); }
  TRect FormBounds() override;

  GeneralSettingsPages& Pages() { return *pages_; }
  // The handler of the tree's click, also called with no sender.
  void menuClick() {
    Slot([this] { pages_->menuClick(); });
  }
  // True shows the Ok/Apply bar and hides the user bar, false the other way round, wherever they are.
  void ShowActionBar(bool action) override;

  // The parts a derived window may move or hide.
  QTreeWidget& Menu() { return *menu_; }
  QGroupBox& BoxMessages() { return *box_messages_; }
  QTextEdit& Memo1() { return *memo_; }
  QWidget& Panel1() { return *panel1_; }
  QWidget& PagePanel(Page page) { return *panels_.at(page); }
  QWidget& TntPanel1() { return *user_bar_; }
  QWidget& PanelAction() { return *action_bar_; }
  // A control by its name in the window's design.
  QWidget& ControlWidget(Control control) { return *controls_.at(control); }

 protected:
  using PagesMaker = std::function<std::unique_ptr<GeneralSettingsPages>(ServerTable&, KDUsers&, KdLanguage&, KDSetup&,
                                                                         GeneralSettingsPages::Parts)>;
  // For a window derived from this one under another component name with pages derived from this one's.
  TFormMiscellaneousSetting(QWidget* owner, ServerTable& servers, KDUsers* users, KdLanguage* language,
                            KDSetup* settings, Places places, std::string name, const PagesMaker& make_pages);

  void showEvent(QShowEvent* event) override;
  // Fits the pages' controls to their captions in the language shown (check boxes widen, "Video Storage"
  // moves behind the archive folder's caption) and returns the width they need.
  int FitPageControls();
  // The window widens to that width; a derived window may place it otherwise.
  virtual void FitPages();

 private:
  void Slot(const std::function<void()>& body);
  void BuildPages();
  void Connect();
  TTntMPanel* MakeButton(QWidget* parent, const char* name, const char* caption, const std::function<void()>& action);
  template <class Child>
  Child* Add(Control control, Child* widget, const char* name, const QRect& bounds);

  // GeneralSettingsPages::View
  void SetCaption(Control control, const std::u16string& text) override;
  void SetFontFamily(const std::string& family) override;
  void SetChecked(Control control, bool checked) override;
  bool IsChecked(Control control) override;
  void SetEnabled(Control control, bool enabled) override;
  std::u16string Text(Control control) override;
  void SetText(Control control, const std::u16string& text) override;
  void SetItems(Control control, const std::vector<std::u16string>& items) override;
  void SetItemText(Control control, int index, const std::u16string& text) override;
  int ItemIndex(Control control) override;
  void SetItemIndex(Control control, int index) override;
  int SelectedNode() override;
  void ShowPanel(Page page, bool visible) override;
  void ClearMessages() override;
  void AppendMessage(const std::u16string& text, GeneralSettingsPages::MessageKind kind) override;
  void Later(int milliseconds, std::function<void()> step) override;
  void SetWindowEnabled(bool enabled) override { setEnabled(enabled); }
  void HideWindow() override { hide(); }
  // GeneralSettingsPages::Dialogs
  void Warning(const std::u16string& text, const std::u16string& caption) override;
  std::optional<std::string> ChooseFolder(const std::string& start) override;

  const std::string name_;
  std::unique_ptr<GeneralSettingsPages::DirectDraw> direct_draw_;
  QTreeWidget* menu_ = nullptr;
  QWidget* panel1_ = nullptr;
  QGroupBox* box_messages_ = nullptr;
  QTextEdit* memo_ = nullptr;
  QWidget* user_bar_ = nullptr;
  QWidget* action_bar_ = nullptr;
  std::map<Page, QWidget*> panels_;
  std::map<Control, QWidget*> controls_;
  std::unique_ptr<GeneralSettingsPages> pages_;
};
extern TFormMiscellaneousSetting* FormMiscellaneousSetting;

}  // namespace kd
