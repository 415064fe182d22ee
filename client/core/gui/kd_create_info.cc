#include "client/core/gui/kd_create_info.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QMetaObject>
#include <QPixmap>
#include <chrono>
#include <exception>

#include "client/core/current.h"
#include "client/core/dispatcher.h"
#include "client/core/restart.h"
#include "client/core/run_marker.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/fatal_exit.h"
#include "foundation/glog.h"
#include "foundation/kd_system.h"
#include "foundation/network_util.h"
#include "foundation/type_name.h"
#include "platform/drives/drive_table.h"
#include "platform/root/system_root.h"
#include "platform/service/handed_sockets.h"
#include "platform/service/service_notice.h"
#include "settings/kd_setup.h"
#include "settings/machine_places.h"

namespace kd {
namespace {

constexpr std::chrono::milliseconds kDispatcherWait{5000};

// Whose window each one is: true for the base form's, false for the application's.
constexpr bool kOwnedByBase[kFormCount] = {false, false, false, true, true, true, true, true,
                                           false, false, true,  true, true, true, true};

constexpr FormId kDestroyOrder[] = {
    FormId::kFormStructure,
    FormId::kFormIris,
    FormId::kFormMiscellaneousSetting,
    FormId::kFormMiscellaneousSetting2,
    FormId::kFCameraSetting,
    FormId::kFCameraSetting2,
    FormId::kFormSelectSettings,
    FormId::kGImgFrm,
    FormId::kFormVersion,
    FormId::kMotionForm,
    FormId::kMForm,
    FormId::kKDMessage,
    FormId::kFPreview,
    FormId::kFormNullWarning,
};

// app.ico in the current folder: missing leaves the default icon, anything else that is no icon fails.
void LoadApplicationIcon() {
  if (!QFile::exists("app.ico")) return;
  QImageReader reader("app.ico");
  const QImage image = reader.read();
  if (image.isNull()) throw Exception("app.ico: " + reader.errorString().toStdString());
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

}  // namespace

KDCreateInfo::KDCreateInfo(FatalErrorInfo* record, GLog* log, int show, StartEnvironment environment)
    : record_(record), log_(log), show_(show), environment_(std::move(environment)) {
  current_ = std::make_unique<Current>(log_, *environment_.places, *environment_.parts, environment_.resolver);
}

void KDCreateInfo::Initialize() {
  MarkRun();
  mailbox_services_.emplace(MailboxServices{mailbox_counter_, current_->mailboxes, current_->messages, {}});
  dispatcher_ = std::make_unique<Dispatcher>(*current_, *environment_.parts, RealClock::Instance(), environment_.screen,
                                             &liveness_);
  LoadApplicationIcon();
  CreateInfo = this;
  base_ = std::make_unique<TFormBase>(
      *this, environment_.network_tables != nullptr ? *environment_.network_tables : MachineNetworkTables());
  CheckFatalError();
  CreateForms();
  base_->FinishStart();
}

void KDCreateInfo::Run() {
  std::set_terminate(RestartSystemOrAbort);
  dispatcher_->Start();
  dispatcher_started_ = true;
  // Queued, so that "up" includes the window thread's loop; dropped with the base form if the loop never runs.
  QMetaObject::invokeMethod(
      base_.get(), [this] { SayUp(); }, Qt::QueuedConnection);
  QApplication::exec();
}

void KDCreateInfo::SayUp() {
  // The servers were made with the Dispatcher: each has taken the sockets of its port, or bound its own, or
  // waits for a port in use, or has given up with its error record. None of these holds the start. From here on
  // a viewer who reaches a handed socket that no server serves is told at once.
  if (environment_.handed != nullptr) {
    if (!environment_.handed->Problem().empty()) log_->Write("[Start] " + environment_.handed->Problem());
    if (const std::string line = environment_.handed->StartRefusing(); !line.empty()) log_->Write("[Start] " + line);
  }
  TellServiceManager("READY=1");
}

void KDCreateInfo::CheckFatalError() {
  if (record_->IsSet()) throw Exception(std::string(record_->Description()));
}

void KDCreateInfo::CreateForms() {
  for (int i = 0; i < kFormCount; ++i) {
    if (forms_[i] != nullptr) continue;
    const auto id = static_cast<FormId>(i);
    FormArgs args{kOwnedByBase[i] ? base_.get() : nullptr,
                  current_.get(),
                  log_,
                  &form_set_,
                  environment_.screen,
                  environment_.places};
    forms_[i] = environment_.factory->Make(id, args);
    if (forms_[i] != nullptr) {
      form_set_.insert(forms_[i].get());
      if (id == FormId::kFPreview) {
        if (auto* start = dynamic_cast<StartWindowRole*>(forms_[i].get())) {
          start->Init(current_->settings.get(), current_->users.get(), &form_set_, current_->language.get(),
                      show_ != 0);
        }
      }
    }
    CheckFatalError();
  }
  // Every window but the main one stays above other programs' windows; set while still hidden, since
  // changing a window's flags hides it.
  for (ClientForm* form : form_set_) {
    if (form->Name() != "GImgFrm") form->Widget()->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
}

void KDCreateInfo::DestroyForm(FormId id) {
  auto& slot = forms_[static_cast<int>(id)];
  if (slot == nullptr) return;
  form_set_.erase(slot.get());
  // A window docked into this one lives on: take it out before its dock goes.
  QWidget* widget = slot->Widget();
  for (auto& other : forms_) {
    if (other != nullptr && other != slot && widget->isAncestorOf(other->Widget())) {
      other->Widget()->hide();
      other->Widget()->setParent(nullptr);
    }
  }
  slot.reset();
}

void KDCreateInfo::DestroyForms() {
  for (FormId id : kDestroyOrder) DestroyForm(id);
}

void KDCreateInfo::MarkRun() {
  if (environment_.places == nullptr) return;
  run_.emplace(environment_.places->Root().Folder(), current_->GetDataFolder(), RealClock::Instance());
  if (!run_->Failure().empty()) log_->Write("[Start] the run cannot be marked: " + run_->Failure());
  // Said once, before anything records: the minutes found are the ones that the last run left.
  if (const std::optional<std::string>& last = run_->UnendedRun()) {
    log_->Write("[Start] " +
                UnendedRunLine(*last, FindLastMinutes(environment_.places->Drives(), *current_->settings)));
  }
}

void KDCreateInfo::LetGuardsGo() {
  // The run ends with its end: the next start has no kill to tell.
  if (run_) run_->End();
  // The client restarted next finds its root, data folder and drives free, however long this one takes to end;
  // its log's lines are its own, so this one's last line comes first and nothing is written after it.
  if (log_ != nullptr) log_->Close();
  if (environment_.places != nullptr) environment_.places->Drives().LetGuardsGo();
  if (environment_.let_guards_go) environment_.let_guards_go();
}

void KDCreateInfo::ShutDown() {
  TellServiceManager("STOPPING=1");
  // Connections that come during the end wait for the next start instead of being closed.
  if (environment_.handed != nullptr) environment_.handed->StopRefusing();
  if (current_ != nullptr) {
    std::filesystem::path old = current_->GetSettingsFile();
    old.replace_extension(".old");
    // Reached as the store reaches its file. A failed copy is not reported; a refused one is, once.
    std::string refused;
    if (!CopyFileContents(old.string(), current_->GetSettingsFile().string(), current_->settings->GetAnchor(),
                          &refused) &&
        !refused.empty()) {
      log_->Write(refused);
    }
  }
  if (base_ != nullptr) base_->StopTimer();
  DestroyForms();
  DestroyForm(FormId::kFormArchive);
  base_.reset();
  if (dispatcher_ != nullptr) {
    dispatcher_->Terminate();
    if (!dispatcher_started_) {
      dispatcher_->Start();
      dispatcher_started_ = true;
    }
    if (!dispatcher_->WaitFor(kDispatcherWait)) {
      // Current must not be freed under a running Dispatcher: end the process without freeing anything.
      log_->Write("Dispatcher did not end within 5000 ms");
      log_->Write(environment_.program.string() + " - closed");
      RunRestartStep(environment_.program, log_, [this] { LetGuardsGo(); });
      EndProcessAtOnce();
      return;
    }
    dispatcher_.reset();
  }
  mailbox_services_.reset();
  current_.reset();
  log_->Write(environment_.program.string() + " - closed");
  RunRestartStep(environment_.program, log_, [this] { LetGuardsGo(); });
}

KDCreateInfo::~KDCreateInfo() {
  FatalErrorInfo close_record;
  try {
    ShutDown();
  } catch (const std::exception& e) {
    close_record.Set("FATAL ERROR ON CLOSE", TypeName(typeid(e)), e.what(), 0);
  } catch (...) {
    close_record.Set("FATAL ERROR ON CLOSE", "...", "unknown", 0);
  }
  if (close_record.IsSet()) {
    log_->WriteError("KDCreateInfo", close_record);
    RestartSystemOrAbort();
    // Threads may still run and use what the skipped steps would have freed.
    EndProcessAtOnce();
  }
  if (CreateInfo == this) CreateInfo = nullptr;
}

}  // namespace kd
