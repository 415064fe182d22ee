/*
 * Drives the client's windows from the GUI thread. Each tick hands queued events to this form's
 * handler table and to the windows, then runs the windows' refresh steps and the settings saver.
 * Windows are looked up by id through the create info and cast to role interfaces, so an absent
 * window or one without the role is passed over. The constructor prepares the queue processor and
 * timers, but ticking begins only when FinishStart has localised, coloured and docked the windows.
 * The current form name, kept up to date during a tick, tells the exception handler whose code was
 * running.
 */
#include "client/core/gui/t_form_base.h"

#include <QApplication>
#include <QDockWidget>
#include <QLocale>
#include <QSystemTrayIcon>

#include "adapters/ui/readable_colour.h"
#include "client/core/current.h"
#include "client/core/gui/kd_create_info.h"
#include "client/core/types/camera_name.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/core/window_helpers.h"
#include "foundation/conversions.h"
#include "foundation/fatal_exit.h"
#include "foundation/glog.h"
#include "foundation/kd_system.h"
#include "foundation/kdexception.h"
#include "foundation/network_util.h"
#include "foundation/type_name.h"
#include "localisation/kd_language.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

// The one camera property OnSetCameraProperty acts on.
constexpr int kCameraName = cmNAME;

// The one built-in style the skin pass applies.
constexpr const char* kStyleSheet =
    "QDockWidget::title { padding: 2px; }"
    "QPushButton { padding: 3px 10px; }";

// The windows that take broadcasts, in their order.
constexpr FormId kBroadcastOrder[] = {
    FormId::kGImgFrm,  FormId::kFCameraSetting, FormId::kFCameraSetting2, FormId::kFormIris,
    FormId::kMForm,    FormId::kMotionForm,     FormId::kFormVersion,     FormId::kKDMessage,
    FormId::kFPreview, FormId::kFormStructure,  FormId::kFormNullWarning,
};

// The windows LocalizeAll visits, in this order. It is not the broadcast list: the settings pages
// and the archive are only here, while kMForm and kKDMessage are only there. A new window with
// captions needs an entry here to follow a language change.
constexpr FormId kLocalizeOrder[] = {
    FormId::kGImgFrm,
    FormId::kFPreview,
    FormId::kFormVersion,
    FormId::kFCameraSetting,
    FormId::kFormIris,
    FormId::kMotionForm,
    FormId::kFormMiscellaneousSetting,
    FormId::kFormMiscellaneousSetting2,
    FormId::kFormStructure,
    FormId::kFCameraSetting2,
    FormId::kFormSelectSettings,
    FormId::kFormNullWarning,
    FormId::kFormArchive,
};

// Gives null both for a null form and for a form without the role, so a lookup by id can be passed
// straight in and one null check covers both cases.
template <class Role>
Role* As(ClientForm* form) {
  return dynamic_cast<Role*>(form);
}

// The palette is copied and changed in one role, so the widget's other colours stay. Without
// autoFillBackground a child widget would not paint its own window colour.
void SetBackground(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

}  // namespace

// Hung means no tick since the previous call: with counts 40, 120, 120 at three checks, the last
// one answers true. Each call moves the mark, so there can be only one checker, and its interval
// must be well above the 25 ms tick. A check before the first tick compares 0 with 0 and also
// answers true. Relaxed order is enough because the counter guards no other data.
bool TickLiveness::IsHung() {
  const std::int32_t now = ticks_.load(std::memory_order_relaxed);
  const bool hung = now == last_seen_.load(std::memory_order_relaxed);
  last_seen_.store(now, std::memory_order_relaxed);
  return hung;
}

TFormBase::TFormBase(KDCreateInfo& create_info, NetworkTableSource& network_tables)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      create_info_(create_info),
      tray_available_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
  setObjectName("FormBase");
  setWindowTitle("FormBase");
  FormBase = this;
  MakeSelectionReadable();
  Current& current = *create_info_.GetCurrent();
  // The processor gets the address of handlers_, which is filled a few lines below; events are
  // first processed in Tick, when the table is complete.
  processor_ = std::make_unique<KdEventProcessorThread<TFormBase>>(this, &current.guiQueue, &handlers_,
                                                                   &TFormBase::BroadcastEvent);
  network_ = std::make_unique<NetworkHelper>(network_tables);
  saver_ = std::make_unique<SettingsSaver>(*current.settings, create_info_.Log(), RealClock::Instance());
  current.settings->Put("common", "disable_ddraw_on_click", "0", false);
  handlers_ = {
      {"kdm_set_camera_property", &TFormBase::OnSetCameraProperty},
      {"kdm_color_updated", &TFormBase::OnColorUpdated},
      {"kdm_color_font_updated", &TFormBase::OnColorFontUpdated},
      {"kdm_lang_updated", &TFormBase::OnLangUpdated},
      {"kdm_to_tray", &TFormBase::OnToTray},
      {"kdm_logoff", &TFormBase::OnLogoff},
      {"kdm_from_tray", &TFormBase::OnFromTray},
      {"kdm_auth_ok", &TFormBase::OnAuthOk},
      {"kdm_skin_active", &TFormBase::OnSkinActive},
      {"kdm_skin_change", &TFormBase::OnSkinChange},
      {"kdm_camera_not_available", &TFormBase::OnCameraNotAvailable},
  };
  LogNetworkTables();
  setGeometry(0, 0, 0, 0);

  // Only configured here. FinishStart starts it, so no timed tick reaches windows that are still
  // being set up.
  timer1_.setInterval(25);
  connect(&timer1_, &QTimer::timeout, this, [this] { Guarded(&timer1_, [this] { Timer1Timer(); }); });
  // Runs once, 4 seconds after construction, whether or not FinishStart has been called by then.
  timer2_.setInterval(4000);
  timer2_.setSingleShot(true);
  connect(&timer2_, &QTimer::timeout, this, [this] { Guarded(&timer2_, [this] { Timer2Timer(); }); });
  timer2_.start();
}

// The timers stop first so that no tick starts during the teardown. The queue is switched off
// before the processor that drains it goes, and the processor, which holds pointers to this form
// and its handler table, goes before those members do.
TFormBase::~TFormBase() {
  timer1_.stop();
  timer2_.stop();
  if (Current* current = create_info_.GetCurrent()) current->guiQueue.Enable(false);
  network_.reset();
  processor_.reset();
  if (FormBase == this) FormBase = nullptr;
}

// Needs the windows to exist already; a second call does nothing. The flag is set before the work,
// so an exception reaching HandleException from any later step here already ends the process
// instead of counting as a failed start.
void TFormBase::FinishStart() {
  if (start_completed_) return;
  start_completed_ = true;
  Current& current = *create_info_.GetCurrent();
  KDSetup& settings = *current.settings;
  EnableRestartSystem(StrToInt(settings.Put("system", "restart", "1", false)) != 0);
  AllowRestart();
  create_info_.Log()->Write(create_info_.Program().string() +
                            " - started=success&ver=" + VersionText(settings.GetProducer().GetVersion()));
  LocalizeAll();
  // Background before font colour, since texts are made readable against the backgrounds. While no
  // font colour is set, ApplyColor leaves the texts alone, and the next call colours them.
  ApplyColor(StrToTruncatedInt(settings.GetMenu(mpCOLOR)));
  ApplyFontColor(StrToTruncatedInt(settings.GetMenu(mpFONT_COLOR)));

  // These two pages go into the settings selector first; the selector itself is then placed in the
  // main window's tool window 2 below.
  auto* select = As<DockSiteRole>(create_info_.Form(FormId::kFormSelectSettings));
  for (FormId docked : {FormId::kFCameraSetting2, FormId::kFormMiscellaneousSetting2}) {
    if (ClientForm* form = create_info_.Form(docked); form != nullptr && select != nullptr) {
      select->ManualDock(form->Widget());
    }
  }
  if (auto* main = As<MainWindowRole>(create_info_.Form(FormId::kGImgFrm))) {
    const std::pair<FormId, int> places[] = {
        {FormId::kFormStructure, 1}, {FormId::kFormSelectSettings, 2}, {FormId::kFormArchive, 3}};
    for (const auto& [id, tool] : places) {
      ClientForm* form = create_info_.Form(id);
      QDockWidget* dock = main->ToolWindow(tool);
      if (form == nullptr || dock == nullptr) continue;
      // setWidget makes the form a child of the dock, so it is no longer a window of its own and
      // ToTray skips it. Qt does not show a widget added to a dock that is already visible, hence
      // the explicit setVisible.
      dock->setWidget(form->Widget());
      form->Widget()->setVisible(true);
    }
  }
  if (auto* start = As<StartWindowRole>(create_info_.Form(FormId::kFPreview))) start->ShowPreview();
  hide();
  // Started last, so the first timed tick finds the windows docked and coloured.
  timer1_.start();
}

// Counts before working: if Tick blocks, the count stands still and the next checks of IsHung see
// it. A direct call of Tick does not count as a sign of life.
void TFormBase::Timer1Timer() {
  create_info_.Liveness().Tick();
  Tick();
}

// Events come before the refresh, so the windows refresh with the news already applied. An
// exception leaves current_form_name_ as it was at the throw, which is how HandleException logs
// the window at work; the name is reset only after a normal pass.
void TFormBase::Tick() {
  current_form_name_ = "FormBase";
  processor_->ProcessQueue();
  for (FormId id : {FormId::kGImgFrm, FormId::kMotionForm, FormId::kMForm}) {
    ClientForm* form = create_info_.Form(id);
    if (auto* refresh = As<RefreshTickRole>(form)) {
      current_form_name_ = form->Name();
      refresh->RefreshTick();
    }
  }
  current_form_name_ = "unknown";
  saver_->Tick();
}

// The windows share one Event object, so a change one of them makes to it is seen by those later
// in the order.
void TFormBase::BroadcastEvent(Event& event) {
  for (FormId id : kBroadcastOrder) {
    if (ClientForm* form = create_info_.Form(id)) {
      current_form_name_ = form->Name();
      form->ProcessEvent(event);
    }
  }
  current_form_name_ = "unknown";
}

void TFormBase::StopTimer() { timer1_.stop(); }

void TFormBase::OnDisplayChange() {
  // An active timer stands for a completed start that StopTimer has not ended; outside that span
  // the main window is not told.
  if (!timer1_.isActive()) return;
  if (auto* main = As<MainWindowRole>(create_info_.Form(FormId::kGImgFrm))) main->DisplayChanged();
}

// Without a login window access counts as granted. Settings are saved before FatalExit ends the
// run, and an ini file error does not hold up the close.
bool TFormBase::FormCloseQuery() {
  create_info_.Log()->Write("External try close");
  auto* start = As<StartWindowRole>(create_info_.Form(FormId::kFPreview));
  if (start != nullptr && !start->IsAccessGranted()) {
    start->ShowPreview();
    return false;
  }
  try {
    create_info_.GetCurrent()->settings->Save();
  } catch (const EIniFileException&) {
  }
  FatalExit(0);
  return true;
}

void TFormBase::OnApplicationException(QObject* sender, const std::exception& e) {
  std::string type = TypeName(typeid(e));
  if (sender != nullptr) type += std::string(" : ") + sender->metaObject()->className();
  HandleException(sender, type, e.what());
}

void TFormBase::OnUnknownException(QObject* sender) {
  // For a QTimer as sender the type reads "unknown : QTimer".
  std::string type = "unknown";
  if (sender != nullptr) type += std::string(" : ") + sender->metaObject()->className();
  HandleException(sender, type, "");
}

// The log entry is written before the record is cleared, as it takes its text from there. Before
// the start is complete the record stays filled and the method returns, leaving the failure for
// the start-up to report; afterwards the process ends with status 1.
void TFormBase::HandleException(QObject*, const std::string& type, const std::string& message) {
  FatalErrorInfo& record = create_info_.ErrorRecord();
  record.Set("FATAL ERROR", type, message, 0);
  create_info_.Log()->WriteError(current_form_name_, record);
  if (start_completed_) {
    record.Clear();
    FatalExit(1);
  }
}

void TFormBase::Refuse(const Event& event, const std::string& why) {
  create_info_.Log()->Write("FormBase: " + event.GetName() + " ignored: " + why);
}

void TFormBase::Timer2Timer() {
  // A style sheet otherwise fixes every widget's palette as it stands when the sheet comes: a window's later
  // colour and font colour would then never reach its captions.
  QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles);
  qApp->setStyleSheet(kStyleSheet);
}

// Checks everything before changing anything: the setting is stored first, then the windows are
// told, then the update event is posted. A refusal at any check leaves the windows with the old
// name.
void TFormBase::OnSetCameraProperty(Event& event) {
  Current& current = *create_info_.GetCurrent();
  int property = 0;
  int camera = 0;
  try {
    // Only the low byte counts, so 265 is taken as 9.
    property = StrToTruncatedInt(event.Get("property")) & 0xFF;
    camera = StrToTruncatedInt(event.Get("cam"));
  } catch (const Exception& e) {
    return Refuse(event, e.what());
  }
  // Other properties are not an error here, so they are passed over without a log line.
  if (property != kCameraName) return;
  // Cameras count from 1: with four cameras, 0 and 5 are refused.
  if (camera < 1 || camera > current.settings->GetCameraCount()) {
    return Refuse(event, "no camera " + std::to_string(camera));
  }
  std::u16string name;
  try {
    const std::string value = event.Get("value");
    name = HexTextToWide(value);
    // The value is the name as hex text. Nothing decoded from a non-empty value means it was
    // malformed, while an empty value is accepted and clears the name. The settings keep the hex
    // text; the windows get the decoded name.
    if (name.empty() && !value.empty()) return Refuse(event, "no name in \"" + value + "\"");
    current.settings->SetCameraProperty(camera, cmNAME, value);
  } catch (const Exception& e) {
    return Refuse(event, e.what());
  }
  for (FormId id : {FormId::kFCameraSetting, FormId::kFCameraSetting2, FormId::kGImgFrm, FormId::kFormStructure}) {
    if (auto* target = As<CameraNameRole>(create_info_.Form(id))) target->SetCameraName(camera, name);
  }
  Event updated("kdm_camera_property_updated", 5);
  updated.Set("property", "9");
  updated.Set("cam", std::to_string(camera));
  PostEvent(updated);
}

void TFormBase::OnColorUpdated(Event& event) {
  try {
    // The conversion runs before ApplyColor, so text that does not convert leaves the old colours
    // in place.
    ApplyColor(StrToTruncatedInt(event.Get("color")));
  } catch (const Exception& e) {
    Refuse(event, e.what());
  }
}

void TFormBase::OnColorFontUpdated(Event& event) {
  try {
    ApplyFontColor(StrToTruncatedInt(event.Get("color")));
  } catch (const Exception& e) {
    Refuse(event, e.what());
  }
}

void TFormBase::OnLangUpdated(Event&) { LocalizeAll(); }
void TFormBase::OnToTray(Event&) { ToTray(); }
void TFormBase::OnFromTray(Event&) { FromTray(); }
void TFormBase::OnAuthOk(Event&) { FromTray(); }
void TFormBase::OnSkinActive(Event&) {}
void TFormBase::OnSkinChange(Event&) {}
// The tables are written only if they changed, so repeated events do not fill the log.
void TFormBase::OnCameraNotAvailable(Event&) { LogNetworkTables(); }

void TFormBase::OnLogoff(Event&) {
  // Must come before ToTray, which asks the login window whether access is granted to decide how
  // far to withdraw the console.
  if (auto* start = As<StartWindowRole>(create_info_.Form(FormId::kFPreview))) start->SetLoggedIn(false);
  ToTray();
}

// The colour is a TColor with blue in the high byte: 0x400000 is a dark blue, red 0, green 0, blue
// 64. The version window keeps its own background, though its texts are still adjusted below.
void TFormBase::ApplyColor(int color) {
  const QColor qcolor = ColorFromTColor(color);
  ClientForm* version = create_info_.Form(FormId::kFormVersion);
  for (ClientForm* form : create_info_.Forms()) {
    if (form != version) SetBackground(form->Widget(), qcolor);
  }
  if (auto* main = As<MainWindowRole>(create_info_.Form(FormId::kGImgFrm))) main->UpdateDockColors();
  if (auto* start = As<StartWindowRole>(create_info_.Form(FormId::kFPreview))) start->ApplyColor(color);
  // The font colour is chosen against the backgrounds: a new background may need another one.
  if (font_colour_) {
    for (ClientForm* form : create_info_.Forms()) ApplyTextColour(*form->Widget(), *font_colour_);
  }
}

void TFormBase::ApplyFontColor(int color) {
  // Keeps the colour as requested, not as adjusted for reading, so each later background change
  // starts again from the operator's choice.
  font_colour_ = ColorFromTColor(color);
  for (ClientForm* form : create_info_.Forms()) ApplyTextColour(*form->Widget(), *font_colour_);
  if (auto* select = As<FontColorRole>(create_info_.Form(FormId::kFormSelectSettings))) select->ApplyFontColor(color);
  if (auto* start = As<StartWindowRole>(create_info_.Form(FormId::kFPreview))) start->ApplyFontColor(color);
}

void TFormBase::LocalizeAll() {
  Current& current = *create_info_.GetCurrent();
  int lang = 0;
  try {
    // Only the low byte is used, so 257 selects language 1; text that is no number falls back to
    // 0.
    lang = StrToTruncatedInt(current.settings->GetMenu(mpLANGUAGE)) & 0xFF;
  } catch (const EConvertError&) {
    lang = 0;
  }
  // Set before the loop so that each window's Localize runs under the new language. The layout
  // direction goes by what GetLang reports, not by the number read.
  current.language->SetLang(static_cast<Language::LANG>(lang));
  // Arabic reads right to left: Qt then mirrors the layouts and menus and aligns captions to the right.
  QApplication::setLayoutDirection(
      current.language->GetLang() == Language::lgARABIC ? QLocale(QLocale::Arabic).textDirection() : Qt::LeftToRight);
  for (FormId id : kLocalizeOrder) {
    if (ClientForm* form = create_info_.Form(id)) form->Localize();
  }
}

// With a tray, the visible windows are hidden. Without one, the main window is minimised and the
// others hidden if access is granted; otherwise the main window is hidden too and the login is
// shown again at the end.
void TFormBase::ToTray() {
  const bool tray = tray_available_();
  ClientForm* start = create_info_.Form(FormId::kFPreview);
  auto* start_role = As<StartWindowRole>(start);
  ClientForm* warning = create_info_.Form(FormId::kFormNullWarning);
  ClientForm* main = create_info_.Form(FormId::kGImgFrm);
  // Nobody logged in while accounts exist: the console is withdrawn on every desktop. A minimised window stays
  // on screen where no window manager runs, and a restore would bring it back past the login.
  const bool withdrawn = start_role != nullptr && !start_role->IsAccessGranted();
  for (ClientForm* form : create_info_.Forms()) {
    QWidget* widget = form->Widget();
    // Docked forms are not windows and go with their parent; the warning window stays on screen.
    if (!widget->isVisible() || !widget->isWindow() || form == warning) continue;
    if (form == start) {
      start_role->CloseAll();
    } else if (tray || form != main || withdrawn) {
      widget->hide();
    } else {
      // Without a tray the operator could never get the client back from a hidden window; the task list
      // brings back the main window only, as the tray does.
      widget->showMinimized();
    }
  }
  if (start_role == nullptr) return;
  start_role->SetInTray(true);
  // Without a tray the login on screen is the only way back.
  if (withdrawn && !tray) start_role->ShowPreview();
}

// Access counts as granted when there is no login window. Otherwise the answer is false and the
// login is brought up, unless it is already visible.
bool TFormBase::MayShowConsole() {
  ClientForm* start = create_info_.Form(FormId::kFPreview);
  auto* role = As<StartWindowRole>(start);
  if (role == nullptr || role->IsAccessGranted()) return true;
  if (!start->Widget()->isVisible()) role->ShowPreview();
  return false;
}

void TFormBase::FromTray() {
  ClientForm* start = create_info_.Form(FormId::kFPreview);
  if (auto* role = As<StartWindowRole>(start)) {
    if (start->Widget()->isVisible()) role->CloseAll();
    role->SetInTray(false);
  }
  if (ClientForm* main = create_info_.Form(FormId::kGImgFrm)) {
    QWidget* widget = main->Widget();
    if (!widget->isVisible()) widget->show();
    // Checked after show, because a window hidden while minimised comes back minimised.
    if (widget->isMinimized()) widget->showNormal();
  }
  KeepFormsOnTop();
  // Raised last, after the stay-on-top pass, so that the restored windows do not cover a visible
  // warning.
  if (ClientForm* warning = create_info_.Form(FormId::kFormNullWarning); warning && warning->Widget()->isVisible()) {
    warning->Widget()->raise();
  }
}

void TFormBase::KeepFormsOnTop() {
  for (ClientForm* form : create_info_.Forms()) KeepStayOnTop(form->Widget());
  // The zoom windows are reached through the main window's role, separately from the loop over the
  // forms.
  if (auto* main = As<MainWindowRole>(create_info_.Form(FormId::kGImgFrm))) main->KeepZoomWindowsOnTop();
}

void TFormBase::LogNetworkTables() {
  // Update must run first, as IsChanged judges the tables it has read; a failed read logs nothing.
  if (!network_->Update() || !network_->IsChanged()) return;
  GLog* log = create_info_.Log();
  log->Write("IfTable: ");
  for (const std::string& line : network_->GetInterfaceLines()) log->Write(line);
  log->Write("IpTable: ");
  for (const std::string& line : network_->GetAddressLines()) log->Write(line);
}

}  // namespace kd
