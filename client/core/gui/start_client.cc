#include "client/core/gui/start_client.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "adapters/ui/termination_bridge.h"
#include "adapters/ui/timed_message_box.h"
#include "client/core/current.h"
#include "client/core/ekd_create.h"
#include "client/core/gui/screen_snapshot.h"
#include "foundation/data_folder.h"
#include "foundation/fatal_exit.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "foundation/start_failure.h"
#include "foundation/type_name.h"
#include "platform/namedmutex/named_mutex.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

constexpr int kBoxMilliseconds = 5000;
constexpr const char* kProgram = "Kaleidan";

bool Offscreen() { return QGuiApplication::platformName() == "offscreen"; }

// The screens' signals: the snapshot follows them and the main window lays itself out again.
void WatchDisplays(ScreenSnapshot& screens, KDCreateInfo*& info) {
  const auto changed = [&screens, &info] {
    screens.Refresh();
    if (info != nullptr && info->Base() != nullptr) {
      Guarded(qApp, [&] { info->Base()->OnDisplayChange(); });
    }
  };
  const auto watch = [changed](QScreen* screen) { QObject::connect(screen, &QScreen::geometryChanged, qApp, changed); };
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  QObject::connect(qApp, &QGuiApplication::screenAdded, qApp, [changed, watch](QScreen* screen) {
    watch(screen);
    changed();
  });
  QObject::connect(qApp, &QGuiApplication::screenRemoved, qApp, changed);
}

// The refusal where one of the suite's programs holds the root's guard, with that program named: another
// account's, or a copy's in another folder, is no window of this desktop's to look for.
std::string AlreadyStarted(const LockHolder& holder) {
  const std::string details = holder.Details();
  return "Application already started (pid " + std::to_string(holder.pid) + (details.empty() ? "" : ", " + details) +
         ")";
}

// Why the settings end the start. Where a client runs on the root, that it runs, and no program to run (the
// set-up tool is refused while it does); the set-up tool that holds the root is writing them. A client is known
// by its program's name, or, for another account's, by the name its process gives itself, where the holder can
// be found at all: a name chosen to look like it changes no more than this text.
std::string UnusableSettingsText(const SystemRoot& root, std::string why) {
  try {
    if (!NamedMutex::Exists(root, kKaleidanVorn)) return why;
  } catch (const std::system_error&) {
    return why;
  }
  const NamedMutex::Held held = NamedMutex::WhoHolds(root, kKaleidanVorn);
  if (held.holder.pid == 0 || std::filesystem::path(held.holder.program).filename() != kProgram) return why;
  return AlreadyStarted(held.holder) +
         "; this start cannot use its settings: " + UnusableSettingsFile(root, false).value_or(why);
}

// The guard on the data folder, which a copy of this root or another root may name too: a held one ends the
// start before the log opens, the other client's.
std::optional<NamedMutex> GuardDataFolder(const std::string& folder, bool refused) {
  try {
    return TakeDataFolderGuard(folder, refused);
  } catch (const EKDException& e) {
    throw EKDCreate(e.Message());
  }
}

}  // namespace

void BoxNotifier::Warning(const std::string& text, const std::string& caption) {
  SayOnStandardError(kProgram, caption, text);
  // On the offscreen platform nobody sees it: the line above is all that is said, and the start ends at once.
  if (!Offscreen()) TimedMessageBox(nullptr, text, caption, BoxIcon::kWarning, kBoxMilliseconds);
}

void BoxNotifier::Error(const std::string& text, const std::string& caption) {
  // Whoever started the client, a service manager too, reads why it ended.
  SayOnStandardError(kProgram, caption, text);
  // On the offscreen platform nobody could ever answer.
  TimedMessageBox(nullptr, text, caption, BoxIcon::kError, Offscreen() ? kBoxMilliseconds : 24 * 3600 * 1000);
}

int ShowCommandFromEnvironment() {
  const char* show = std::getenv("KALEIDAN_SHOW");
  if (show == nullptr) return 1;
  const std::string_view value(show);
  if (value == "hide") return 0;
  if (value == "minimized") return 7;
  return 1;
}

int StartClient(const SystemRoot& root, StartEnvironment environment, StartNotifier& notifier, int show) {
  FatalErrorInfo record;
  // The record cuts its texts; the box and standard error (the journal) say the reason whole.
  std::string whole;
  int failed = kStartFailed;
  std::string stage;
  std::optional<NamedMutex> mutex;
  std::optional<NamedMutex> data_guard;
  std::unique_ptr<GLog> log;
  std::unique_ptr<KDCreateInfo> info;
  KDCreateInfo* living = nullptr;  // for the signal and display handlers
  ScreenSnapshot screens;
  screens.Refresh();
  environment.screen = &screens;

  // exit, not quit: quit would first ask every window to close, and the main window answers a close by
  // requesting this very exit.
  SetFatalExitHook([](int code) {
    QMetaObject::invokeMethod(
        qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
  });
  // The service manager, a shutdown or Ctrl+C: no login check, since refusing only leads to a kill that
  // loses the settings and the open recordings. Before the settings are read there is nothing to save.
  std::optional<TerminationBridge::Redirection> end_on_signal;
  if (environment.termination != nullptr) {
    end_on_signal.emplace(*environment.termination, [&living](int) {
      Guarded(qApp, [&] {
        if (living == nullptr || living->GetCurrent() == nullptr) return FatalExit(0);
        living->Log()->Write("External try close");
        try {
          living->GetCurrent()->settings->Save();
        } catch (const EIniFileException&) {
        }
        FatalExit(0);
      });
    });
  }
  WatchDisplays(screens, living);

  // The data folder is made before the log opens in it, so that even a first start that fails leaves its record.
  // A start that holds the root's guard holds the data folder's too before it writes there.
  const auto open_log = [&] {
    std::string refused;
    const std::string data_folder = ForceDataFolder(root, &refused);
    if (!refused.empty()) SayOnStandardError(kProgram, "", refused);
    data_guard = GuardDataFolder(data_folder, !refused.empty());
    stage = "START";
    log =
        std::make_unique<GLog>(std::filesystem::path(data_folder) / "kdlog.dat", RealClock::Instance(), root.Folder());
  };

  try {
    // Settings that are missing or refused end the start before the root's guard is taken: the set-up tool and
    // the settings copier that would mend them are never refused for it, however often a service manager starts
    // the client. Without the guard nothing is written into the data folder, which may be a running client's:
    // the reason goes to standard error (the journal, under a service manager).
    if (std::optional<std::string> unusable = UnusableSettingsFile(root)) {
      stage = "CREATE";
      throw EKDCreate(UnusableSettingsText(root, std::move(*unusable)), kStartUnconfigured);
    }
    try {
      mutex = NamedMutex::TryCreate(root, kKaleidanVorn);
    } catch (const std::system_error& e) {
      // Not another client: the root folder that cannot be opened or locked, and why.
      throw EKDCreate(e.what());
    }
    if (!mutex) {
      // Said as another copy only where the holder is known to be one of the suite's programs.
      const NamedMutex::Held held = NamedMutex::WhoHolds(root, kKaleidanVorn);
      throw EKDCreate(held.by_suite_program ? AlreadyStarted(held.holder) : held.text);
    }
    open_log();
    if (const auto line = mutex->HostOnlyNotice()) log->Write(*line);
    if (const auto line = data_guard ? data_guard->HostOnlyNotice() : std::nullopt) log->Write(*line);
    stage = "CREATE";
    // Held until the settings are saved and Kaleidan.old kept at the end, before the restart step.
    environment.let_guards_go = [&mutex, &data_guard] {
      mutex.reset();
      data_guard.reset();
    };
    info = std::make_unique<KDCreateInfo>(&record, log.get(), show, std::move(environment));
    living = info.get();
    stage = "INITIALIZATION";
    info->Initialize();
    stage = "RUN";
    info->Run();
    living = nullptr;
    // The end lets the guards go before its restart step.
    info.reset();
    mutex.reset();
    data_guard.reset();
    log.reset();
    // A fatal error, the restart after one or a fault during the end is no clean end, whatever ended the loop.
    return FatalExitStatus();
  } catch (const EKDCreate& e) {
    whole = e.Message();
    record.Set(stage, TypeName(typeid(e)), whole, 1);
    failed = e.Status();
  } catch (const std::exception& e) {
    whole = e.what();
    record.Set("FATAL ERROR: " + stage, TypeName(typeid(e)), whole, 0);
  } catch (...) {
    record.Set("FATAL ERROR: " + stage, "unknown", "", 0);
  }
  if (record.IsSet()) {
    if (log != nullptr) log->WriteError("", record);
    // A start that made nothing that uses them gives the root and the log back before its box, however long the
    // box stays: the set-up tool may then run at once.
    if (info == nullptr) {
      mutex.reset();
      data_guard.reset();
      log.reset();
    }
    const std::string& text = whole;
    const std::string caption(record.Heading());
    if (record.Code() != 0) {
      notifier.Warning(text, caption);
    } else {
      notifier.Error(text, caption);
    }
  }
  living = nullptr;
  info.reset();
  mutex.reset();
  log.reset();
  data_guard.reset();
  return record.IsSet() ? failed : 0;
}

}  // namespace kd
