#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/gdi_objects.h"
#include "foundation/rect.h"

namespace kd {

// One byte naming a photo request: 1 save, 2 save and print (0, no request, is the loader's own value).
enum PHOTO_MODE : std::uint8_t { kPhotoSave = 1, kPhotoSavePrint = 2 };

inline constexpr ColorRef kColourGray = Rgb(128, 128, 128);
inline constexpr ColorRef kColourRed = Rgb(255, 0, 0);
inline constexpr ColorRef kColourGreen = Rgb(0, 128, 0);

// A text shown in a control: what the control shows now and its colour.
struct LabelText {
  std::u16string text;
  ColorRef colour = kColourGray;
  bool operator==(const LabelText&) const = default;
};

// The camera register panel's controls. The window copies the fields into its widgets when the core
// reports a change, and the texts the developer types into the fields before each command.
struct RegisterPanelModel {
  bool visible = false;
  int left = 0;
  int top = 0;
  std::vector<std::u16string> cameras;  // "1" to the camera count
  int cameraIndex = 0;                  // item index of the selected camera
  LabelText status;                     // Label5
  std::u16string page = u"3";           // Edit3
  std::u16string number;                // Edit1
  std::u16string value;                 // Edit2
  bool setGetEnabled = true;            // "Set" and "Get"
  bool resetEnabled = true;
  bool focusValue = false;  // the value field takes the focus once
  // Captions as translated for the current language.
  std::u16string cameraCaption = u"Camera";
  std::u16string registerCaption = u"Register";
  std::u16string numberCaption = u"Number";
  std::u16string valueCaption = u"Value";
  std::u16string setCaption = u"Set";
  std::u16string getCaption = u"Get";
  std::u16string exitCaption = u"Exit";
  std::u16string resetCaption = u"Reset";
};

// The developer log-in panel and the Developer sub-menu.
struct DeveloperPanelModel {
  bool visible = false;
  int left = 27;
  int top = 415;
  bool focusPassword = false;  // the password box takes the focus once
  std::u16string failures;     // Label6
  LabelText result;            // Label7
  std::string password;        // DeveloperPwdBox, UTF-8 as typed
  std::string confirm;         // ConfirmPwdEdit
  bool logInEnabled = true;    // Button5, off while a step it started runs
  bool changeEnabled = false;  // Button8
  bool menuVisible = false;    // the Developer sub-menu
  std::u16string passwordCaption = u"Password";
  std::u16string confirmCaption = u"Confirm";
  std::u16string logInCaption = u"Log in";
  std::u16string exitCaption = u"Exit";
  std::u16string changeCaption = u"Change pwd";
};

// One LED bar of the traffic display.
struct LedBarModel {
  int left = 0;
  int position = 0;
  int maxValue = 100;
  int breakPos = 0;  // the upper share of the bar, in per cent, drawn in the warning colour
  int barSize = 1;
  std::u16string hint;
  bool operator==(const LedBarModel&) const = default;
};

// The traffic display in NetworkPanel: a bar per slot (0 the processor, 2 the network, camera + 3 each camera).
struct TrafficPanelModel {
  static constexpr int kBarWidth = 14;
  int width = 275;
  std::map<int, LedBarModel> bars;
};

// The texts Localize gives the window's own controls; the window translates its menus itself.
struct MainWindowTexts {
  std::string fontFamily;
  std::u16string toolWindowTitles[3];           // TBToolWindow1 to 3
  std::map<std::string, std::u16string> hints;  // tool button name -> hint
  int checkedLanguage = 0;                      // the pair of language items that carries the check mark (0 Auto)
};

// A language's pair of items: the one of LangMenu and the one of the "Language" sub-menu.
struct LanguageItemPair {
  std::u16string langMenu;
  std::u16string languageMenu;
};

// What the operator commands ask of the window's controls, beside the picture operations of the view.
class CommandView {
 public:
  virtual ~CommandView() = default;
  // Opens a local folder or file, or a web address, with the desktop's own program.
  virtual void OpenLocalFile(const std::string& path) = 0;
  virtual void OpenUrl(const std::string& url) = 0;
  // The timed warning, centred on the window: the translation of `text`, then `suffix`; it closes itself
  // once more whole seconds than `seconds` have passed. Returns at once: no loop of its own holds back the
  // refresh or the events while it shows.
  virtual void ShowVideoWarning(const std::string& text, const std::u16string& suffix, int seconds) = 0;
  virtual void CloseVideoWarning() = 0;
  // The models changed; the window brings its controls up to date.
  virtual void RegisterPanelChanged() = 0;
  virtual void DeveloperPanelChanged() = 0;
  virtual void TrafficPanelChanged() = 0;
  virtual void LanguageItemsChanged() = 0;
  virtual void SetWindowHint(const std::u16string& hint) = 0;
  // "Browse" and "Photos".
  virtual void SetPhotoItemsEnabled(bool enabled) = 0;
  virtual void ShowPrinterSetup() = 0;
  // The size of the first monitor.
  virtual TRect FirstMonitor() = 0;
  // The window's bounds on the screen.
  virtual TRect WindowBounds() = 0;
  // The mouse cursor's screen position; false when it cannot be read.
  virtual bool CursorPos(int& x, int& y) = 0;
  virtual void SetCursorPos(int x, int y) = 0;
  virtual void PopupLangMenu(int x, int y) = 0;
  virtual void ApplyTexts(const MainWindowTexts& texts) = 0;
};

}  // namespace kd
