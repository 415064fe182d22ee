#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "adapters/camlib/qv0400f.h"
#include "client/core/gui/form_factory.h"
#include "client/core/gui/t_form_base.h"
#include "client/core/run_marker.h"
#include "client/core/widgets/form_services.h"
#include "foundation/mailbox_services.h"
#include "foundation/unique_number.h"

namespace kd {

class ClientParts;
class Current;
class Dispatcher;
class FatalErrorInfo;
class GLog;
class HandedSockets;
class MachinePlaces;
class NetworkTableSource;
class ScreenInfo;
class TerminationBridge;

// What the start-up needs beyond the stages' own arguments: the machine, the parts of the subsystems and
// the windows.
struct StartEnvironment {
  MachinePlaces* places = nullptr;
  ClientParts* parts = nullptr;
  FormFactory* factory = nullptr;
  NetworkTableSource* network_tables = nullptr;  // null: the machine's
  const ScreenInfo* screen = nullptr;
  QV0400F::Resolver resolver = CamlibResolve;
  std::filesystem::path program;  // the running program's full path, for the log and the restart
  // The program's signal bridge, which the start points at the client for its whole run (null: none).
  TerminationBridge* termination = nullptr;
  // The sockets a service manager handed over (null: none); those no server takes are closed once it is up.
  HandedSockets* handed = nullptr;
  // Lets the guards of the root and the data folder go (empty: none held): called once nothing more is written
  // there, just before the restart step, so the client it starts finds them free.
  std::function<void()> let_guards_go;
};

// The client's one start-up and shut-down object. The constructor is the stage CREATE (it builds
// Current), Initialize the stage INITIALIZATION (the Dispatcher, the base form, the windows), Run the
// stage RUN (the threads and the event loop); the destructor is the shut-down and lets nothing out.
// GUI thread only.
class KDCreateInfo : public CreateInfoServices {
 public:
  KDCreateInfo(FatalErrorInfo* record, GLog* log, int show, StartEnvironment environment);
  ~KDCreateInfo() override;
  KDCreateInfo(const KDCreateInfo&) = delete;
  KDCreateInfo& operator=(const KDCreateInfo&) = delete;

  void Initialize();
  // Returns when the event loop ends.
  void Run();

  // Raises the class library's Exception with the record's description when the record is set.
  void CheckFatalError();
  void CreateForms();
  void DestroyForms();

  ClientForm* Form(FormId id) const { return forms_[static_cast<int>(id)].get(); }
  const FormSet& Forms() const { return form_set_; }
  TFormBase* Base() const { return base_.get(); }
  Dispatcher* GetDispatcher() const { return dispatcher_.get(); }
  TickLiveness& Liveness() { return liveness_; }
  int Show() const { return show_; }
  const std::filesystem::path& Program() const { return environment_.program; }

  GLog* Log() override { return log_; }
  Current* GetCurrent() override { return current_.get(); }
  FatalErrorInfo& ErrorRecord() override { return *record_; }

 private:
  void ShutDown();
  // Marks the run in the data folder; after a run that ended without its end, says so once in the log, naming the
  // minutes the recorder continues.
  void MarkRun();
  // Removes the run's mark and writes the log's last line, then lets the guards on the drive folders, the root and
  // the data folder go, before the restart step starts the next client.
  void LetGuardsGo();
  void DestroyForm(FormId id);
  // Once the event loop runs: its servers and recorders started, the client tells its service manager so.
  void SayUp();

  FatalErrorInfo* const record_;
  GLog* const log_;
  const int show_;
  StartEnvironment environment_;
  UniqueNumber mailbox_counter_{1};
  TickLiveness liveness_;  // outlives every form: the watchdog reads it until the Dispatcher ends
  std::unique_ptr<Current> current_;
  std::optional<RunMarker> run_;  // from the start of Initialize until the guards go
  std::optional<ScopedMailboxServices> mailbox_services_;
  std::unique_ptr<Dispatcher> dispatcher_;
  bool dispatcher_started_ = false;
  std::unique_ptr<TFormBase> base_;
  std::array<std::unique_ptr<ClientForm>, kFormCount> forms_;
  FormSet form_set_;
};

}  // namespace kd
