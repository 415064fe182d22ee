/*
 * Shows the start window with its logo and login dialog, and turns keys, clicks, tray clicks and
 * timer ticks into calls on the login controller. The controller answers through the view methods
 * near the end, which open and close the dialog, show the result of a login and switch the rights
 * of the other windows. Widgets exist from the constructor on, but the controller is created by
 * Init, so input arriving earlier is dropped by null checks. The form set and the language passed
 * to Init are borrowed and may be null: rights calls then do nothing and texts stay in their
 * source language.
 */
#include "client/forms/t_f_preview.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "adapters/paint/surface_image.h"
#include "client/core/widgets/form_services.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/forms/t_form_null_warning.h"
#include "client/users/login_controller.h"
#include "foundation/class_library.h"
#include "foundation/glog.h"
#include "localisation/kd_language.h"
#include "settings/kd_setup.h"

namespace kd {

TFPreview* FPreview = nullptr;

namespace {

// The size until a logo is loaded; LoadLogo then gives the window the bitmap's own size.
constexpr int kDesignWidth = 729;
constexpr int kDesignHeight = 386;
// A logo larger than any screen is refused like a damaged one.
constexpr int kLargestLogo = 4096;
constexpr int kCornerRadius = 10;  // the 20 x 20 corner ellipses
// The colours here hold red in the low byte, as kClRed shows. They have to pass through
// ColorFromTColor: QColor reads a plain number as 0xRRGGBB and would show 0x0000FF as blue.
constexpr int kWindowColor = 5781030;
constexpr int kEditColor = 5329233;
constexpr int kClTeal = 0x808000;
constexpr int kClGreen = 0x008000;
constexpr int kClRed = 0x0000FF;
constexpr int kTickMs = 100;

// The component names of the windows the administrator rights switch: the settings windows and the
// developer's iris and statistics windows.
constexpr std::array<std::string_view, 8> kSettingsWindows = {"FormMiscellaneousSetting",
                                                              "FormMiscellaneousSetting2",
                                                              "FormSelectSettings",
                                                              "FCameraSetting",
                                                              "FCameraSetting2",
                                                              "FormStructure",
                                                              "FormIris",
                                                              "MForm"};

// Escape never leaves the operator on the logo without a dialog: the time-out, "Hide" and the tray are
// the ways out.
class AuthDialog : public QDialog {
 public:
  // QDialog's close event also ends in reject(), so a close request from the window system is
  // ignored like Escape. CloseLoginDialog still works because hide() does not pass through
  // reject().
  explicit AuthDialog(QWidget* owner) : QDialog(owner) {}
  void reject() override {}
};

// Works on a copy of the widget's palette, so roles set earlier survive. The colour goes to the
// active, inactive and disabled states alike.
void SetColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(role, colour);
  widget->setPalette(palette);
}

}  // namespace

// LogoImage: the logo stretched over the whole control, painted straight from the bitmap's rows.
class TFPreview::LogoWidget : public QWidget {
 public:
  explicit LogoWidget(QWidget* parent) : QWidget(parent) { setObjectName("LogoImage"); }
  void SetPicture(QImage picture) {
    picture_ = std::move(picture);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The image's row 0 is the picture's bottom row.
    painter.translate(0, height());
    // With the shift before it this maps y to height - y: in a control 386 high, the image's top
    // edge lands at 386 and its bottom edge at 0. Scaling before shifting would put the whole
    // picture above the control.
    painter.scale(1, -1);
    painter.drawImage(QRect(0, 0, width(), height()), picture_);
  }

 private:
  QImage picture_;
};

// Defined here and not in the header, where LogoWidget is only declared: the conversion to
// QWidget* needs the full class.
QWidget* TFPreview::LogoImage() const { return logo_image_; }

TFPreview::TFPreview(QWidget*, GLog* log, std::unique_ptr<TrayIcon> tray, const Clock& clock,
                     std::shared_ptr<LoginGuard> logins)
    : QWidget(nullptr), log_(log), clock_(clock), logins_(std::move(logins)), tray_(std::move(tray)) {
  if (tray_ == nullptr) tray_ = std::make_unique<QtTrayIcon>();
  if (logins_ == nullptr) logins_ = std::make_shared<LoginGuard>(clock_);
  setObjectName("FPreview");
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  resize(kDesignWidth, kDesignHeight);
  SetColour(this, QPalette::Window, ColorFromTColor(kWindowColor));
  SetColour(this, QPalette::WindowText, ColorFromTColor(kClTeal));
  setAutoFillBackground(true);
  QFont font("DejaVu Sans");
  font.setPixelSize(11);
  setFont(font);
  logo_image_ = new LogoWidget(this);
  // Placed by hand because Qt holds back the resize event of a hidden window until it is shown, so
  // resizeEvent has not run for the resize above. That delay also keeps resizeEvent from meeting a
  // null logo_image_.
  logo_image_->setGeometry(rect());
  TntFormCreate();
  installEventFilter(this);

  tray_->on_left_click = [this] {
    Slot([this] {
      if (controller_ != nullptr) controller_->TrayClick();
    });
  };
  tick_.setInterval(kTickMs);
  connect(&tick_, &QTimer::timeout, this, [this] {
    Slot([this] {
      if (controller_ != nullptr) controller_->Tick();
    });
  });
  FPreview = this;
}

// The flag goes up first, so hide events and filtered input no longer reach the controller while
// the window comes down. The members go after this body in reverse order of declaration:
// controller_, the last one, is destroyed while the LoginGuard handed to it still exists.
TFPreview::~TFPreview() {
  destroying_ = true;
  tick_.stop();
  tray_->on_left_click = nullptr;
  if (language_ != nullptr) {
    for (const QObject* control : {static_cast<QObject*>(label1_), static_cast<QObject*>(label2_),
                                   static_cast<QObject*>(bit_btn1_), static_cast<QObject*>(bit_btn2_)}) {
      // The keys are taken from the controls, so this must run while they live; Qt deletes them
      // with the dialog after this body. The language object must therefore outlive the window.
      language_->Forget(KdLanguage::KeyOf(control));
    }
  }
  // A window created later may have taken the pointer over; it is then left alone.
  if (FPreview == this) FPreview = nullptr;
}

void TFPreview::TntFormCreate() {
  auth_form_ = new AuthDialog(this);
  auth_form_->setObjectName("AuthForm");
  auth_form_->setWindowTitle("Authentication");
  // A title bar without a close button, kept on top; application-modal while shown.
  auth_form_->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  auth_form_->setWindowModality(Qt::ApplicationModal);
  auth_form_->setFixedSize(337, 161);
  auth_form_->setAutoFillBackground(true);
  SetColour(auth_form_, QPalette::Window, ColorFromTColor(kWindowColor));
  SetColour(auth_form_, QPalette::WindowText, ColorFromTColor(kClTeal));

  panel_auth_ = new QWidget(auth_form_);
  panel_auth_->setObjectName("PanelAuth");
  auto* layout = new QVBoxLayout(auth_form_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel_auth_);

  const auto label = [this](const char* name, const char* caption, QRect place) {
    auto* control = new QLabel(caption, panel_auth_);
    control->setObjectName(name);
    control->setGeometry(place);
    return control;
  };
  const auto edit = [this](const char* name, QRect place) {
    auto* control = new QLineEdit(panel_auth_);
    control->setObjectName(name);
    control->setGeometry(place);
    SetColour(control, QPalette::Base, ColorFromTColor(kEditColor));
    SetColour(control, QPalette::Text, Qt::white);
    return control;
  };
  const auto button = [this](const char* name, const char* caption, QRect place) {
    auto* control = new QPushButton(caption, panel_auth_);
    control->setObjectName(name);
    control->setGeometry(place);
    // Enter goes to the login through the key filter, never through a default button.
    control->setAutoDefault(false);
    return control;
  };
  label1_ = label("Label1", "Name", QRect(8, 4, 140, 18));
  edit1_ = edit("Edit1", QRect(8, 24, 121, 21));
  label2_ = label("Label2", "Password", QRect(8, 60, 140, 18));
  edit2_ = edit("Edit2", QRect(8, 80, 121, 21));
  edit2_->setEchoMode(QLineEdit::Password);
  label4_ = label("Label4", "", QRect(160, 24, 175, 22));
  QFont status("Times New Roman");
  status.setPixelSize(15);
  status.setBold(true);
  label4_->setFont(status);
  SetColour(label4_, QPalette::WindowText, ColorFromTColor(kClTeal));
  bit_btn1_ = button("BitBtn1", "Ok", QRect(160, 80, 75, 25));
  bit_btn2_ = button("BitBtn2", "Hide", QRect(254, 80, 75, 25));
  // The mouse press that begins this click passes the event filter first, so the controller has
  // had OnActivity before Login is called.
  connect(bit_btn1_, &QPushButton::clicked, this, [this] {
    Slot([this] {
      if (controller_ != nullptr) controller_->Login(edit1_->text().toStdString(), edit2_->text().toStdString());
    });
  });
  connect(bit_btn2_, &QPushButton::clicked, this, [this] {
    Slot([this] {
      if (controller_ != nullptr) controller_->Hide();
    });
  });

  // The window's key and click handling serves the dialog too.
  auth_form_->installEventFilter(this);
  // Must stay after the last control is created: a control added later would get no filter, and
  // Enter pressed in it would not reach the login by this way.
  for (QWidget* child : auth_form_->findChildren<QWidget*>()) child->installEventFilter(this);
}

void TFPreview::Slot(const std::function<void()>& body) { Guarded(this, body); }

void TFPreview::Init(KDSetup* settings, KDUsers* users, const FormSet* forms, KdLanguage* language, bool show) {
  // Checked before anything is stored, so a refused call leaves the window as it was.
  if (settings == nullptr || users == nullptr) throw Exception("FPreview: no settings or no user store");
  // Set before the controller starts, so that view calls made from its Init already find the
  // windows and the language.
  forms_ = forms;
  language_ = language;
  // The cast is needed: LoginView is a private base, and make_unique, being outside the class,
  // could not do the conversion itself.
  controller_ = std::make_unique<LoginController>(*users, static_cast<LoginView&>(*this), clock_, log_, *logins_);
  controller_->Init(show);
  LoadLogo(*settings);
  const Producer& producer = settings->GetProducer();
  setWindowTitle(QString::fromStdString(producer.GetName() + " Kaleidan"));
  // Stands for the application title, which no window here shows.
  tray_->SetToolTip(QString::fromStdString(producer.GetShortName() + " Kaleidan"));
  tick_.start();
}

// A missing or unusable logo does not stop the start. Each refusal is thrown inside the try block,
// so it ends in the same log line as a failed load, and the window keeps its size and plain
// background.
void TFPreview::LoadLogo(KDSetup& settings) {
  const std::filesystem::path file = std::filesystem::path(settings.GetAppFolder()) / "images" / "logo.bmp";
  try {
    logo_.LoadFromFile(file);
    // Both sides must lie in 1 to 4096: 4096 x 4096 passes, 4097 x 10 is refused.
    if (logo_.Width() <= 0 || logo_.Height() <= 0 || logo_.Width() > kLargestLogo || logo_.Height() > kLargestLogo) {
      throw Exception("a size no screen shows");
    }
    // The picture is painted from the bitmap's own rows, which is why logo_ is a member and not a
    // local: it has to last as long as the picture is shown.
    QImage picture = WrapAsSource(logo_.MemoryDc().Surface());
    if (picture.isNull()) throw Exception("a depth that cannot be shown");
    logo_image_->SetPicture(std::move(picture));
    resize(logo_.Width(), logo_.Height());
  } catch (const std::exception& e) {
    if (log_ != nullptr) log_->Write("FPreview: logo not shown: " + file.string() + ": " + e.what());
  }
}

// Copying the current font keeps its pixel size and changes the family alone. Label4 is left out
// because its text is translated when ShowStatus sets it; a status on display during a language
// change stays as it is until the next one.
void TFPreview::Localize() {
  if (language_ == nullptr) return;
  QFont family = font();
  family.setFamily(QString::fromStdString(FontFamilyOf(language_->GetLang())));
  setFont(family);
  auth_form_->setFont(family);  // Label4 keeps the face set on it
  const auto translate = [this](const QObject* control, const QString& text) {
    return QString::fromStdU16String(language_->Translate(KdLanguage::KeyOf(control), text.toStdU16String()));
  };
  for (QLabel* control : {label1_, label2_}) control->setText(translate(control, control->text()));
  for (QPushButton* control : {bit_btn1_, bit_btn2_}) control->setText(translate(control, control->text()));
}

void TFPreview::ShowPreview() {
  if (controller_ != nullptr) controller_->ShowPreview();
}

bool TFPreview::IsAdministrator() const { return controller_ != nullptr && controller_->Level() == 1; }

bool TFPreview::HasArchiveRights() const { return controller_ != nullptr && controller_->ArchiveRights(); }

bool TFPreview::IsAccessGranted() { return controller_ != nullptr && controller_->IsAccessGranted(); }

// The dialog goes first, so it is already down when hide() brings the controller its OnHide
// through hideEvent. If the window is hidden already, no such event comes.
void TFPreview::CloseAll() {
  CloseLoginDialog();
  hide();
}

void TFPreview::SetInTray(bool in_tray) {
  if (controller_ != nullptr) controller_->SetInTray(in_tray);
}

void TFPreview::SetLoggedIn(bool logged_in) {
  if (controller_ != nullptr) controller_->SetLoggedIn(logged_in);
}

// Recolours the dialog alone; the start window behind the logo keeps kWindowColor.
void TFPreview::ApplyColor(int color) {
  SetColour(auth_form_, QPalette::Window, ColorFromTColor(color));
  SetColour(panel_auth_, QPalette::Window, ColorFromTColor(color));
}

// Label4 is left out, since its colour tells an accepted login from a refused one.
void TFPreview::ApplyFontColor(int color) {
  for (QWidget* widget : {static_cast<QWidget*>(auth_form_), panel_auth_, static_cast<QWidget*>(label1_),
                          static_cast<QWidget*>(label2_)}) {
    SetColour(widget, QPalette::WindowText, ColorFromTColor(color));
  }
}

// Serves the window, the dialog and the dialog's controls. A press that a control does not handle
// climbs to its parents, whose filters see it again, so OnActivity can run several times for one
// press. Enter is consumed by returning true, which ends the climb: the login is tried once, and
// this holds even with the focus on "Hide".
bool TFPreview::eventFilter(QObject* watched, QEvent* event) {
  if (destroying_ || controller_ == nullptr) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    Slot([this] { controller_->OnActivity(); });
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Slot([this] { controller_->OnEnterKey(edit1_->text().toStdString(), edit2_->text().toStdString()); });
      return true;
    }
  } else if (event->type() == QEvent::MouseButtonPress) {
    Slot([this] { controller_->OnActivity(); });
  }
  return QWidget::eventFilter(watched, event);
}

void TFPreview::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window system's own show after the map is not a second show.
  if (event->spontaneous() || controller_ == nullptr) return;
  Slot([this] { controller_->OnShow(); });
}

// Hides that come from the window system, such as minimising, are skipped. The controller learns
// of the hide before the warning window is started, and that window is not started once the
// application object is being destroyed.
void TFPreview::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous() || destroying_ || controller_ == nullptr) return;
  Slot([this] { controller_->OnHide(); });
  if (FormNullWarning != nullptr && !QCoreApplication::closingDown()) FormNullWarning->StartShowing();
}

void TFPreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  logo_image_->setGeometry(rect());
  // A mask exists only after the first ShowWindow. From then on it must follow the size, because
  // Qt does not stretch it and a larger window would stay cut to the old outline.
  if (!mask().isEmpty()) SetRoundedRegion();
}

void TFPreview::SetRoundedRegion() {
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, logo_image_->width(), logo_image_->height()), kCornerRadius, kCornerRadius);
  // A window mask consists of whole pixels, so the curve is flattened to a polygon with integer
  // corners.
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

QString TFPreview::Translated(const char16_t* text) const {
  const std::u16string source(text);
  return QString::fromStdU16String(language_ != nullptr ? language_->Translate(source) : source);
}

// The region is set after show() because it is measured on the logo control, which gets its size
// from the resize event that show() delivers. Set earlier, a window resized for a larger logo
// would be cut to the former size.
void TFPreview::ShowWindow() {
  MoveToScreenCentre(this);
  show();
  raise();
  SetRoundedRegion();
}

// The fields are emptied even if the dialog is already open, but an open dialog is neither moved
// nor given the focus again.
void TFPreview::ShowLoginDialog() {
  label4_->clear();
  edit1_->clear();
  edit2_->clear();
  if (auth_form_->isVisible()) return;
  // Over the middle of the start window.
  QRect place = auth_form_->frameGeometry();
  // For a 729 x 386 window at (600, 300) the centre is (964, 492), so a 337 x 161 dialog goes to
  // (796, 412).
  place.moveCenter(frameGeometry().center());
  auth_form_->move(place.topLeft());
  auth_form_->show();
  auth_form_->raise();
  auth_form_->activateWindow();
  edit1_->setFocus();
}

void TFPreview::CloseLoginDialog() { auth_form_->hide(); }

void TFPreview::ClearPassword() { edit2_->clear(); }

void TFPreview::ShowStatus(LoginStatus status) {
  switch (status) {
    case LoginStatus::kNone:
      label4_->clear();
      return;
    case LoginStatus::kAccepted:
      SetColour(label4_, QPalette::WindowText, ColorFromTColor(kClGreen));
      label4_->setText(Translated(u"accepted"));
      break;
    case LoginStatus::kAccessDenied:
      SetColour(label4_, QPalette::WindowText, ColorFromTColor(kClRed));
      label4_->setText(Translated(u"access denied"));
      break;
    case LoginStatus::kTooManyErrors:
      SetColour(label4_, QPalette::WindowText, ColorFromTColor(kClRed));
      label4_->setText(Translated(u"too many errors"));
      break;
  }
  // Paints at once instead of waiting for the event loop, so the result is visible even if the
  // caller carries on with other work or closes the dialog.
  label4_->repaint();
}

// Main windows are found by their role, the settings windows by component name. A renamed window
// has to be renamed in kSettingsWindows too, or it silently stops following the rights. Losing the
// rights disables a window but does not hide it.
void TFPreview::SetAdminRights(bool on) {
  if (forms_ == nullptr) return;
  for (ClientForm* form : *forms_) {
    if (auto* main = dynamic_cast<MainWindowRole*>(form)) main->SetAdminRights(on);
    const std::string name = form->Name();
    if (std::find(kSettingsWindows.begin(), kSettingsWindows.end(), name) != kSettingsWindows.end()) {
      form->Widget()->setEnabled(on);
    }
  }
}

void TFPreview::SetArchiveRights(bool on) {
  if (forms_ == nullptr) return;
  for (ClientForm* form : *forms_) {
    if (auto* main = dynamic_cast<MainWindowRole*>(form)) main->SetArchiveRights(on);
  }
}

// Without a login, a form set or a main window the tray is handed a null menu. With several main
// windows in the set, the last one's menu is used.
void TFPreview::SetTrayMenu(bool logged_in) {
  QMenu* menu = nullptr;
  if (logged_in && forms_ != nullptr) {
    for (ClientForm* form : *forms_) {
      if (auto* main = dynamic_cast<MainWindowRole*>(form)) menu = main->PopupMenu();
    }
  }
  tray_->SetContextMenu(menu);
}

}  // namespace kd
