/*
 * Lets the user give a camera a new address and description, or name a camera by its MAC and IP
 * address. Both modes share one dialog: PanelRemoteGroup is laid over PanelIPGroup in add mode and
 * hidden in edit mode. RunAddCameraDialog sets translator, mode, values and handler before it
 * shows the dialog, and returns at once. OK and Cancel hide the dialog and then reach the handler
 * through End, with the values or with nullopt. Each showing translates all the texts again, since
 * the language may have changed.
 */
#include "setuptool/gui/t_form_add_cam.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <exception>

#include "adapters/ui/message_box.h"
#include "adapters/ui/readable_colour.h"
#include "localisation/kd_language.h"
#include "setuptool/setup_view.h"

namespace kd {
namespace {

constexpr int kAddCamWidth = 721;
constexpr int kAddCamHeight = 178;
constexpr int kEditTop = 20;  // of an edit inside its group box
constexpr int kEditHeight = 21;
constexpr int kOctetLength = 3;
// Also the sign that a byte is complete: EditRemoteMAC1KeyUp moves on when the cursor stands at
// this length.
constexpr int kMacByteLength = 2;
constexpr int kDescriptionLength = 500;
const QColor kFormColour(81, 81, 81);
const QColor kAddCamLinkColour(0, 0, 255);
const QColor kAddCamHoverColour(128, 0, 128);

template <class T>
T* NamedControl(T* widget, const QString& name) {
  widget->setObjectName(name);
  return widget;
}

// A panel of the form's colour, painted, so one laid over another hides it.
QWidget* Panel(QWidget* parent, const QString& name, const QRect& place) {
  auto* panel = NamedControl(new QWidget(parent), name);
  panel->setGeometry(place);
  panel->setAutoFillBackground(true);
  return panel;
}

QLineEdit* Edit(QWidget* parent, const QString& name, int left, int width, int max_length) {
  auto* edit = NamedControl(new QLineEdit(parent), name);
  edit->setGeometry(left, kEditTop, width, kEditHeight);
  edit->setMaxLength(max_length);
  return edit;
}

// The note add mode shows, a line each, so that each line is translated as a text of its own.
constexpr const char16_t* kMemoAddRemoteLines[] = {
    u"IMPORTANT:", u"This is an advanced installation feature. Use this feature only if",
    u"1) the camera's IP and MAC addresses are known;", u"2) the connectability has been verified"};

// `text` turns each English line into the one shown: a plain conversion while the dialog is built,
// the translator in Localize. Both give the same number of lines.
template <class LineText>
QString JoinedMemoLines(LineText text) {
  QStringList lines;
  for (const char16_t* line : kMemoAddRemoteLines) lines << text(line);
  return lines.join('\n');
}

}  // namespace

// The translator is held by pointer because a later RunAddCameraDialog may put another in its
// place. The font is sized in pixels, like the fixed places of the controls.
TFormAddCam::TFormAddCam(QWidget* owner, TextTranslator& translator)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::WindowStaysOnTopHint),
      translator_(&translator) {
  setObjectName("FormAddCam");
  setModal(false);
  setWindowTitle("Advanced");
  setFixedSize(kAddCamWidth, kAddCamHeight);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, kFormColour);
  // The design's black text does not read on its grey: the nearest colour that does.
  colours.setColor(QPalette::WindowText, ReadableOn(kFormColour, colours.color(QPalette::WindowText)));
  setPalette(colours);
  setAutoFillBackground(true);
  QFont font(QString::fromStdString(FontFamilyOf(translator_->GetLang())));
  font.setPixelSize(11);
  setFont(font);
  BuildControls();
}

TFormAddCam::~TFormAddCam() = default;

void TFormAddCam::BuildControls() {
  PanelIPGroup = Panel(this, "PanelIPGroup", QRect(0, 0, kAddCamWidth, 73));
  GroupBox4 = NamedControl(new QGroupBox("New IP address", PanelIPGroup), "GroupBox4");
  GroupBox4->setGeometry(16, 8, 177, 49);
  for (std::size_t i = 0; i < EditNewIP.size(); ++i) {
    // Each edit is 41 wide but starts 40 after the last, at 8, 48, 88 and so on, so neighbours
    // overlap by one pixel and their borders meet.
    EditNewIP[i] = Edit(GroupBox4, QString("EditNewIP%1").arg(i + 1), 8 + 40 * static_cast<int>(i), 41, kOctetLength);
  }
  LabelAdvOptions = NamedControl(new QLabel("Show Advanced Options", PanelIPGroup), "LabelAdvOptions");
  LabelAdvOptions->move(570, 40);
  QFont link = LabelAdvOptions->font();
  link.setBold(true);
  link.setUnderline(true);
  LabelAdvOptions->setFont(link);
  LabelAdvOptions->adjustSize();
  SetLinkColour(kAddCamLinkColour);
  // A QLabel has no clicked signal; eventFilter makes this one behave as a link.
  LabelAdvOptions->installEventFilter(this);
  PanelAdvOptions = Panel(PanelIPGroup, "PanelAdvOptions", QRect(224, 16, 289, 57));
  CheckBoxAutoIncIP =
      NamedControl(new QCheckBox("Remember and auto increment from this IP", PanelAdvOptions), "CheckBoxAutoIncIP");
  CheckBoxAutoIncIP->setGeometry(24, 0, 265, 17);
  CheckBoxApplyAutoInc =
      NamedControl(new QCheckBox("Assign auto-increment IP to all cameras", PanelAdvOptions), "CheckBoxApplyAutoInc");
  CheckBoxApplyAutoInc->setGeometry(24, 24, 265, 17);
  PanelAdvOptions->hide();

  LabelCameraDescription = NamedControl(new QLabel("New camera description:", this), "LabelCameraDescription");
  LabelCameraDescription->move(16, 78);
  EditDescription = NamedControl(new QLineEdit(this), "EditDescription");
  EditDescription->setGeometry(16, 96, 695, kEditHeight);
  EditDescription->setMaxLength(kDescriptionLength);

  OK = NamedControl(new QPushButton("OK", this), "OK");
  OK->setGeometry(272, 136, 75, 25);
  Cancel = NamedControl(new QPushButton("Cancel", this), "Cancel");
  Cancel->setGeometry(416, 136, 75, 25);
  // Enter in an edit hands nothing over by itself.
  for (QPushButton* button : {OK, Cancel}) button->setAutoDefault(false);
  connect(OK, &QPushButton::clicked, this, [this] { OKClick(); });
  connect(Cancel, &QPushButton::clicked, this, [this] { CancelClick(); });

  // Below the client area until add mode first lays it over the new address.
  PanelRemoteGroup = Panel(this, "PanelRemoteGroup", QRect(0, 192, 753, 73));
  GroupBoxRemoteMAC = NamedControl(new QGroupBox("Camera MAC address", PanelRemoteGroup), "GroupBoxRemoteMAC");
  GroupBoxRemoteMAC->setGeometry(8, 8, 161, 49);
  for (std::size_t i = 0; i < EditRemoteMAC.size(); ++i) {
    EditRemoteMAC[i] = Edit(GroupBoxRemoteMAC, QString("EditRemoteMAC%1").arg(i + 1), 8 + 24 * static_cast<int>(i), 25,
                            kMacByteLength);
    EditRemoteMAC[i]->installEventFilter(this);
  }
  GroupBoxRemoteIP = NamedControl(new QGroupBox("Camera IP address", PanelRemoteGroup), "GroupBoxRemoteIP");
  GroupBoxRemoteIP->setGeometry(168, 8, 177, 49);
  for (std::size_t i = 0; i < EditRemoteIP.size(); ++i) {
    EditRemoteIP[i] =
        Edit(GroupBoxRemoteIP, QString("EditRemoteIP%1").arg(i + 1), 8 + 40 * static_cast<int>(i), 41, kOctetLength);
  }
  MemoAddRemote = NamedControl(new QPlainTextEdit(PanelRemoteGroup), "MemoAddRemote");
  MemoAddRemote->setGeometry(384, 8, 369, 73);
  MemoAddRemote->setReadOnly(true);
  MemoAddRemote->setFrameShape(QFrame::NoFrame);
  // Lines as written; the right edge lies outside the dialog.
  MemoAddRemote->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoAddRemote->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MemoAddRemote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MemoAddRemote->setPlainText(JoinedMemoLines([](const char16_t* line) { return QString::fromStdU16String(line); }));
  PanelRemoteGroup->hide();
  PanelRemoteGroup->raise();

  // Only the address edits are held to digits; the MAC edits are left out because their bytes may
  // hold the letters A to F.
  for (auto* edits : {&EditNewIP, &EditRemoteIP}) {
    for (QLineEdit* edit : *edits) {
      connect(edit, &QLineEdit::textChanged, this, [this, edit] { EditNewIP1Change(edit); });
    }
  }
}

// PanelIPGroup is not hidden in add mode, only covered: both panels are 73 high, and raise() puts
// this one on top. Hiding it is enough to uncover the new address.
void TFormAddCam::SetRemoteMode(bool remote) {
  if (!remote) {
    PanelRemoteGroup->hide();
    return;
  }
  PanelRemoteGroup->move(0, 0);
  PanelRemoteGroup->raise();
  PanelRemoteGroup->show();
}

// isHidden tells whether the panel itself was hidden. isVisible would also be false while the
// dialog is closed, so the mode could not be asked after OK or Cancel.
bool TFormAddCam::RemoteMode() const { return !PanelRemoteGroup->isHidden(); }

// Starts from what the edits hold now, so a text that LoadAddressEdits leaves alone is put back
// unchanged. Setting the address edits fires textChanged, so loaded texts pass through
// EditNewIP1Change like typed ones.
void TFormAddCam::LoadValues(const DialogValues& values) {
  AddCamEdits edits = Edits();
  LoadAddressEdits(values, edits);
  for (std::size_t i = 0; i < EditNewIP.size(); ++i) EditNewIP[i]->setText(QString::fromStdString(edits.newIp[i]));
  for (std::size_t i = 0; i < EditRemoteIP.size(); ++i) {
    EditRemoteIP[i]->setText(QString::fromStdString(edits.remoteIp[i]));
  }
  for (std::size_t i = 0; i < EditRemoteMAC.size(); ++i) {
    EditRemoteMAC[i]->setText(QString::fromStdString(edits.remoteMac[i]));
  }
  CheckBoxAutoIncIP->setChecked(values.rememberAndIncrement);
  CheckBoxApplyAutoInc->setChecked(values.assignToAll);
  PanelAdvOptions->setVisible(values.advancedOptions);
  EditDescription->setText(QString::fromStdString(values.description));
}

// Hides before calling the handler: if the handler shows the dialog again, a later hide() would
// close that new showing. The controls can still be read, as isHidden gives the options panel's
// own state. The fields of both modes are handed over, whichever panel was shown.
void TFormAddCam::OKClick() {
  hide();
  const AddCamEdits edits = Edits();
  End(DialogValues{.newIp = JoinEdits(edits.newIp, '.'),
                   .rememberAndIncrement = CheckBoxAutoIncIP->isChecked(),
                   .assignToAll = CheckBoxApplyAutoInc->isChecked(),
                   .advancedOptions = !PanelAdvOptions->isHidden(),
                   .description = EditDescription->text().toStdString(),
                   .remoteMac = JoinEdits(edits.remoteMac, '-'),
                   .remoteIp = JoinEdits(edits.remoteIp, '.')});
}

void TFormAddCam::CancelClick() {
  hide();
  End(std::nullopt);
}

void TFormAddCam::End(std::optional<DialogValues> values) {
  // The main window may show the dialog again from its handler, which replaces the handler.
  const AddCamDone on_end = on_end_;
  if (!on_end) return;
  try {
    on_end(std::move(values));
  } catch (const std::exception& e) {
    ShowError(e.what(), QApplication::applicationDisplayName().toStdString(), parentWidget());
  }
}

// Closing the options clears both boxes, so a choice the user no longer sees is not handed over by
// OK. link_text_ keeps the English text, from which Localize can translate the link again.
void TFormAddCam::LabelAdvOptionsClick() {
  PanelAdvOptions->setVisible(PanelAdvOptions->isHidden());
  if (!PanelAdvOptions->isHidden()) {
    link_text_ = u"Hide Advanced Options";
  } else {
    link_text_ = u"Show Advanced Options";
    CheckBoxAutoIncIP->setChecked(false);
    CheckBoxApplyAutoInc->setChecked(false);
  }
  LabelAdvOptions->setText(TranslateText(link_text_));
  LabelAdvOptions->adjustSize();
}

void TFormAddCam::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TFormAddCam::FormShow() {
  // The order matters: in add mode PanelIPGroup is covered but not hidden, so both conditions hold
  // and the second call must win. In edit mode only the first one does.
  if (!PanelIPGroup->isHidden()) EditNewIP[0]->setFocus();
  if (!PanelRemoteGroup->isHidden()) EditRemoteIP[0]->setFocus();
  Localize();
  // Comes after Localize, which may have changed the font's family for the language.
  MemoAddRemote->setFont(font());
  QPalette memo = MemoAddRemote->palette();
  memo.setColor(QPalette::Base, kFormColour);
  memo.setColor(QPalette::Text, palette().color(QPalette::WindowText));
  MemoAddRemote->setPalette(memo);
}

// Every text from its English original, in the language of this showing.
void TFormAddCam::Localize() {
  setWindowTitle(TranslateText(u"Advanced"));
  QFont font = this->font();
  font.setFamily(QString::fromStdString(FontFamilyOf(translator_->GetLang())));
  setFont(font);
  GroupBox4->setTitle(TranslateText(u"New IP address"));
  LabelAdvOptions->setText(TranslateText(link_text_));
  LabelAdvOptions->adjustSize();
  CheckBoxAutoIncIP->setText(TranslateText(u"Remember and auto increment from this IP"));
  CheckBoxApplyAutoInc->setText(TranslateText(u"Assign auto-increment IP to all cameras"));
  LabelCameraDescription->setText(TranslateText(u"New camera description:"));
  LabelCameraDescription->adjustSize();
  OK->setText(TranslateText(u"OK"));
  Cancel->setText(TranslateText(u"Cancel"));
  GroupBoxRemoteMAC->setTitle(TranslateText(u"Camera MAC address"));
  GroupBoxRemoteIP->setTitle(TranslateText(u"Camera IP address"));
  MemoAddRemote->setPlainText(JoinedMemoLines([this](const char16_t* line) { return TranslateText(line); }));
}

// The title bar's close button and, through reject, Escape only hide the dialog: End is not
// called, so the handler hears nothing. The dialog and its edits stay for the next showing.
void TFormAddCam::closeEvent(QCloseEvent* event) {
  hide();
  event->accept();
}

void TFormAddCam::reject() { hide(); }

bool TFormAddCam::eventFilter(QObject* watched, QEvent* event) {
  if (watched == LabelAdvOptions) {
    if (event->type() == QEvent::Enter) {
      LabelAdvOptions->setCursor(Qt::PointingHandCursor);
      SetLinkColour(kAddCamHoverColour);
    } else if (event->type() == QEvent::Leave) {
      LabelAdvOptions->unsetCursor();
      SetLinkColour(kAddCamLinkColour);
    } else if (event->type() == QEvent::MouseButtonPress) {
      return true;  // taken, so the release comes here too
    } else if (event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
               LabelAdvOptions->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
      // Reached only if the left button is let go over the label, so a press can be taken back by
      // moving off it first.
      LabelAdvOptionsClick();
      return true;
    }
    return false;
  }
  if (event->type() == QEvent::KeyRelease) {
    const auto* key = static_cast<QKeyEvent*>(event);
    for (std::size_t i = 0; i < EditRemoteMAC.size(); ++i) {
      // Repeats of a key held down are passed over, so that one long press does not run through
      // several edits.
      if (watched == EditRemoteMAC[i] && !key->isAutoRepeat()) EditRemoteMAC1KeyUp(i, key->key());
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Typing "1a2" leaves "12". The setText fires textChanged again, but that inner call finds nothing
// to remove, so it ends there. The cursor goes to the end after each change, also after one in the
// middle of the text.
void TFormAddCam::EditNewIP1Change(QLineEdit* edit) {
  const QString digits = QString::fromStdString(KeepDigits(edit->text().toStdString()));
  if (digits != edit->text()) edit->setText(digits);
  edit->setCursorPosition(static_cast<int>(digits.size()));
}

// Runs on release, when the character is already in the edit: after "0" the cursor is at 1 and
// stays, after "0A" it is at 2, the edit's length, and the next edit gets the focus. The last byte
// leads to the first part of the IP address. Left and Right are exempt so the user can move within
// a full edit.
void TFormAddCam::EditRemoteMAC1KeyUp(std::size_t index, int key) {
  QLineEdit* edit = EditRemoteMAC[index];
  if (edit->cursorPosition() != edit->maxLength() || key == Qt::Key_Left || key == Qt::Key_Right) return;
  QLineEdit* next = index + 1 < EditRemoteMAC.size() ? EditRemoteMAC[index + 1] : EditRemoteIP[0];
  next->setFocus();
}

void TFormAddCam::SetLinkColour(const QColor& colour) {
  QPalette link = LabelAdvOptions->palette();
  // The link's blue and purple are passed through ReadableOn, so the colour drawn may differ from
  // the constant.
  link.setColor(QPalette::WindowText, ReadableOn(kFormColour, colour));
  LabelAdvOptions->setPalette(link);
}

QString TFormAddCam::TranslateText(const char16_t* text) const {
  return QString::fromStdU16String(translator_->Translate(text));
}

AddCamEdits TFormAddCam::Edits() const {
  AddCamEdits edits;
  for (std::size_t i = 0; i < EditNewIP.size(); ++i) edits.newIp[i] = EditNewIP[i]->text().toStdString();
  for (std::size_t i = 0; i < EditRemoteMAC.size(); ++i) edits.remoteMac[i] = EditRemoteMAC[i]->text().toStdString();
  for (std::size_t i = 0; i < EditRemoteIP.size(); ++i) edits.remoteIp[i] = EditRemoteIP[i]->text().toStdString();
  return edits;
}

// `owner` must not be null: it is searched for a dialog made earlier, so each owner has one that
// is used again. No `edit` means add mode, where nothing is loaded and the edits keep what they
// held. A call while the dialog is open changes its mode and replaces the earlier handler without
// calling it. The translator has to be set before show(), as showEvent translates with it.
TFormAddCam& RunAddCameraDialog(QWidget* owner, TextTranslator& translator, const std::optional<DialogValues>& edit,
                                AddCamDone on_end) {
  auto* dialog = owner->findChild<TFormAddCam*>(QString(), Qt::FindDirectChildrenOnly);
  if (dialog == nullptr) dialog = new TFormAddCam(owner, translator);  // the owner's child, deleted with it
  dialog->SetTranslator(translator);
  dialog->SetRemoteMode(!edit.has_value());
  if (edit) dialog->LoadValues(*edit);
  dialog->SetOnEnd(std::move(on_end));
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return *dialog;
}

}  // namespace kd
