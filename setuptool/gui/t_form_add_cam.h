#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <optional>

#include "setuptool/add_cam_edits.h"
#include "setuptool/window_commands.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kd {

class TextTranslator;

// How the dialog ends: OK hands over the seven values, Cancel nothing; the close box calls nothing.
using AddCamDone = std::function<void(std::optional<DialogValues>)>;

// The add-camera dialog: non-modal and kept on top of the set-up tool's main window, made once and hidden
// between showings, so what its edits hold survives from one showing to the next. It checks nothing: the
// main window's operations read the values it hands over. Controls carry the form's names as object names.
// GUI thread only.
class TFormAddCam final : public QDialog {
 public:
  // `translator` outlives the dialog.
  TFormAddCam(QWidget* owner, TextTranslator& translator);
  ~TFormAddCam() override;

  // Add mode: the camera's MAC and address lie over the new address.
  void SetRemoteMode(bool remote);
  bool RemoteMode() const;
  // The main window's seven values into the edits, the check boxes and the options panel.
  void LoadValues(const DialogValues& values);
  // Called on OK and Cancel, after the dialog hid.
  void SetOnEnd(AddCamDone on_end) { on_end_ = std::move(on_end); }
  void SetTranslator(TextTranslator& translator) { translator_ = &translator; }

  void OKClick();
  void CancelClick();
  void LabelAdvOptionsClick();

 protected:
  void showEvent(QShowEvent* event) override;
  // The close box and Escape hide the dialog and end nothing, so an edit stays open in the main window.
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void FormShow();
  void Localize();
  void EditNewIP1Change(QLineEdit* edit);
  void EditRemoteMAC1KeyUp(std::size_t index, int key);
  void SetLinkColour(const QColor& colour);
  QString TranslateText(const char16_t* text) const;
  AddCamEdits Edits() const;
  void End(std::optional<DialogValues> values);

  TextTranslator* translator_;
  AddCamDone on_end_;
  // The link's English text as its last click left it: loading values shows or hides the options, not this.
  const char16_t* link_text_ = u"Show Advanced Options";

  QWidget* PanelIPGroup = nullptr;
  QGroupBox* GroupBox4 = nullptr;
  std::array<QLineEdit*, 4> EditNewIP{};
  QLabel* LabelAdvOptions = nullptr;
  QWidget* PanelAdvOptions = nullptr;
  QCheckBox* CheckBoxAutoIncIP = nullptr;
  QCheckBox* CheckBoxApplyAutoInc = nullptr;
  QLabel* LabelCameraDescription = nullptr;
  QLineEdit* EditDescription = nullptr;
  QPushButton* OK = nullptr;
  QPushButton* Cancel = nullptr;
  QWidget* PanelRemoteGroup = nullptr;
  QGroupBox* GroupBoxRemoteMAC = nullptr;
  std::array<QLineEdit*, 6> EditRemoteMAC{};
  QGroupBox* GroupBoxRemoteIP = nullptr;
  std::array<QLineEdit*, 4> EditRemoteIP{};
  QPlainTextEdit* MemoAddRemote = nullptr;
};

// The main window's way to the dialog. Shows the owner's add-camera dialog (made hidden as the owner's child
// at the first call and kept), non-modal and on top, and returns at once: in add mode when `edit` is empty,
// with what the edits held last; else in edit mode with `edit` loaded. A later OK or Cancel calls `on_end`
// on the GUI thread once (OK with the values, Cancel with none); the close box calls nothing. Called again
// while shown, it switches the mode, reloads and takes the new `on_end`. `translator` outlives `owner`.
TFormAddCam& RunAddCameraDialog(QWidget* owner, TextTranslator& translator, const std::optional<DialogValues>& edit,
                                AddCamDone on_end);

}  // namespace kd
