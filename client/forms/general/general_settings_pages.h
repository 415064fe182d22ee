#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/core/admin_check.h"

namespace kd {

class DriveTable;
class KDSetup;
class KDUsers;
class KdLanguage;
class RegistryStore;
class ServerTable;

// The general settings window's logic without its widgets: the page tree, the message area, the four
// pages "Access control", "Remote Viewing", "Save to" and "Advanced" with their load and apply steps and
// their handlers. It reaches its controls through View, its boxes through Dialogs and the live view's
// output through DirectDraw. A refused input becomes an error line (the class library's Exception family,
// EKDException and the store's EKDAuth among them, and EGConvert); anything else leaves the handler for
// the window's exception handler. GUI thread only.
class GeneralSettingsPages {
 public:
  // The tree's nodes in their order; each has one page panel.
  enum class Page { kAuth, kServer, kSaveTo, kAdvanced };
  static constexpr int kPageCount = 4;
  enum class MessageKind : std::uint8_t { kError = 0, kNotice = 1 };

  // The controls the logic reads, fills or translates; the window names its widgets after them.
  enum class Control {
    kForm,
    kMenu,
    kBoxMessages,
    // Access control
    kLabel1,
    kBoxNames,
    kLabel2,
    kEdit2,
    kLabel3,
    kEdit3,
    kLabel9,
    kBoxPermission,
    kBitBtn1,
    kBitBtn2,
    kBitBtn3,
    // Remote Viewing
    kCheckBox1,
    kLabel4,
    kEdit4,
    kLabel5,
    kEdit5,
    kTntCheckBox1,
    kTntListBox1,
    // Save to
    kLabel8,
    kDirectoryEdit1,
    kLabel10,
    kLabel6,
    kComboBox1,
    kLabel7,
    kComboBox2,
    kTntCheckBox6,
    // Advanced
    kCheckBoxDdraw,
    kTntLabel2,
    kComboBoxDirectXSize,
    kCheckBoxAutoStartup,
    kCheckBox2,
    kCheckBoxShowMotion,
    kTntCheckBox2,
    kTntCheckBox3,
    kTntCheckBox4,
    kTntCheckBox5,
    kTntCheckBox7,
    kTntLabel3,
    kEditTimeout,
    kTntLabel1,
    kBoxLang,
    // The bars
    kButtonOk,
    kButtonApply,
  };
  static constexpr int kControlCount = static_cast<int>(Control::kButtonApply) + 1;

  struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend auto operator<=>(const Size&, const Size&) = default;
  };

  // The window's controls. Setters never call back into the logic: the window connects its handlers to
  // the operator's input only, so nothing the logic fills posts or stores anything.
  class View {
   public:
    virtual ~View() = default;
    // Captions, the window title and the single line of TntListBox1.
    virtual void SetCaption(Control control, const std::u16string& text) = 0;
    virtual void SetFontFamily(const std::string& family) = 0;
    virtual void SetChecked(Control control, bool checked) = 0;
    virtual bool IsChecked(Control control) = 0;
    virtual void SetEnabled(Control control, bool enabled) = 0;
    // The text of an edit line or of a list's edit field.
    virtual std::u16string Text(Control control) = 0;
    virtual void SetText(Control control, const std::u16string& text) = 0;
    // Replaces a list's items; none is selected afterwards.
    virtual void SetItems(Control control, const std::vector<std::u16string>& items) = 0;
    virtual void SetItemText(Control control, int index, const std::u16string& text) = 0;
    // -1 when no item is selected.
    virtual int ItemIndex(Control control) = 0;
    virtual void SetItemIndex(Control control, int index) = 0;
    // The tree's selected node, -1 for none.
    virtual int SelectedNode() = 0;
    virtual void ShowPanel(Page page, bool visible) = 0;
    // True: the Ok/Apply bar shown, the user bar hidden; false the other way round. The bar shown is
    // placed at the bottom of its parent.
    virtual void ShowActionBar(bool action) = 0;
    virtual void ClearMessages() = 0;
    virtual void AppendMessage(const std::u16string& text, MessageKind kind) = 0;
    // Runs `step` once after `milliseconds` on the GUI thread, without blocking.
    virtual void Later(int milliseconds, std::function<void()> step) = 0;
    virtual void SetWindowEnabled(bool enabled) = 0;
    virtual void HideWindow() = 0;
  };

  // The window's boxes; tests script them.
  class Dialogs {
   public:
    virtual ~Dialogs() = default;
    // A warning box with OK, kept on top, owned by the window; returns when the operator closes it.
    virtual void Warning(const std::u16string& text, const std::u16string& caption) = 0;
    // The folder dialog at `start`; it may create a folder. Nothing when cancelled.
    virtual std::optional<std::string> ChooseFolder(const std::string& start) = 0;
  };

  // The live view's DirectDraw output.
  class DirectDraw {
   public:
    virtual ~DirectDraw() = default;
    virtual void SetDirectDraw(bool on) = 0;
    virtual bool IsInitialized() = 0;
    // False where DirectDraw does not exist; the page then leaves its keys alone.
    virtual bool IsAvailable() = 0;
  };

  // The places the pages work on; every pointer and reference is lent and outlives the logic.
  struct Parts {
    View* view = nullptr;
    Dialogs* dialogs = nullptr;
    DriveTable* drives = nullptr;
    RegistryStore* registry = nullptr;  // the auto-start value
    DirectDraw* directDraw = nullptr;
    std::vector<std::u16string> languageItems;  // the live view's fourteen language items
    AdminCheck isAdministrator;
  };

  // Builds and fills the controls (FormCreate runs last); the window is then hidden and untranslated.
  GeneralSettingsPages(ServerTable& servers, KDUsers& users, KdLanguage& language, KDSetup& settings, Parts parts);
  virtual ~GeneralSettingsPages();
  GeneralSettingsPages(const GeneralSettingsPages&) = delete;
  GeneralSettingsPages& operator=(const GeneralSettingsPages&) = delete;

  // The window's handlers.
  void FormShow();
  void menuClick();
  void ButtonOkClick();
  void ButtonApplyClick();
  void ShowActionBar(bool action) { view_.ShowActionBar(action); }
  void Localize();
  void ReportMessage(const std::u16string& text, MessageKind kind, bool clearFirst);
  void ReportMessage(const std::string& text, MessageKind kind, bool clearFirst);

  // Access control.
  void BoxNamesSelect(const std::u16string& name);
  void BitBtn1Click();
  void BitBtn2Click();
  void BitBtn3Click();
  // Save to.
  void TntCheckBox6Click();
  void ComboBox1Select();
  void DirectoryEdit1Click();
  // Advanced.
  void BoxLangSelect(int index);

  // The report pause and the pause before "Ok" hides the window.
  void SetPausesForTesting(int report_ms, int ok_ms) {
    report_pause_ms_ = report_ms;
    ok_pause_ms_ = ok_ms;
  }
  // The page shown last, none before the first.
  std::optional<Page> CurrentPage() const { return current_page_; }
  const std::map<Size, int>& DirectXSizes() const { return directx_sizes_; }
  // The drive letters the drive list offers, in order.
  const std::vector<char>& OfferedDrives() const { return offered_drives_; }
  const std::vector<std::u16string>& UserNames() const { return user_names_; }

 protected:
  struct ControlItem {
    void (GeneralSettingsPages::*load)();
    void (GeneralSettingsPages::*apply)();
    Page panel;
  };

  void FormCreate();
  void BuildControlItems();
  void ShowPage(int node);
  void ApplyCurrentPage();
  // Writes what the pages stored to the settings file at once, so a crash loses nothing applied.
  void SaveSettings();

  View& view_;

 private:
  struct Report {
    std::u16string text;
    MessageKind kind;
    bool clearFirst;
  };

  void LoadAuthPage();
  void ApplyAuthPage() {}
  void LoadServerPage();
  void ApplyServerPage();
  void LoadSaveToPage();
  void ApplySaveToPage();
  void LoadAdvancedPage();
  void ApplyAdvancedPage();

  void UpdatePermissionBox();
  void FillUserNames();
  void FillDriveList();
  // The drives of the camera, or of every camera (0), set to `letters`; true when one changed.
  bool SetCameraDisks(int camera, const std::vector<char>& letters);
  void ApplyDirectDraw();
  void ApplyAutoStartup();

  // Runs an action, turning a refused input into an error line; `clear` clears the area first.
  template <class Body>
  void Reported(bool clear, Body&& body);
  // False, after the refusal's line and print message, when the operator is no administrator.
  bool AdminAllowed();
  void PumpReports();
  void WriteReport(const Report& report);
  std::u16string Translate(const std::u16string& text);
  std::u16string CaptionKeyed(Control control, const std::u16string& text);
  // Reads a flag or number key as the pages do.
  int ReadInt(const std::string& text);
  int ReadTruncated(const std::string& text);

  ServerTable& servers_;
  KDUsers& users_;
  KdLanguage& language_;
  KDSetup& settings_;
  Dialogs& dialogs_;
  DriveTable& drives_;
  RegistryStore& registry_;
  DirectDraw& direct_draw_;
  const std::vector<std::u16string> language_items_;
  const AdminCheck is_administrator_;

  std::map<int, ControlItem> control_items_;  // tree node -> page
  std::optional<Page> current_page_;
  std::map<Size, int> directx_sizes_;
  std::vector<std::u16string> user_names_;
  std::vector<char> offered_drives_;
  std::string photo_folder_;
  // One record per control: its address keys the control's translation.
  std::array<char, kControlCount> caption_keys_{};
  std::deque<Report> reports_;
  bool pausing_ = false;
  int report_pause_ms_ = 100;
  int ok_pause_ms_ = 1000;
};

}  // namespace kd
