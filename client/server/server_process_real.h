#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "client/core/types/image_regime.h"
#include "client/server/request.h"
#include "client/server/server_process.h"
#include "client/server/server_services.h"
#include "client/users/account_watch.h"
#include "client/users/auth_info.h"
#include "foundation/event.h"
#include "foundation/mop.h"

namespace kd {

class LoginGuard;
class ServerProcessLocal;
class SPNewStorage;
class SPStream;

// The request processor: logs the user of a connection in, checks the level for every mode, runs the
// mode's handler and keeps the connection as a loop of request lines until a handler finishes it, it is
// idle for 300 s, the peer closes or the server stops. Runs wholly on the connection's thread; only the
// mailbox and Stop/SetStopped are reached from other threads.
class ServerProcessReal final : public ServerProcess {
 public:
  using Handler = void (ServerProcessReal::*)(ConnectionInfo&, AssociativeArray&);

  // The mode table: built once before any server thread, read without a lock afterwards.
  class OperationServer {
   public:
    OperationServer();
    // Exact byte-wise match; null when the table has no such mode.
    const Handler* Find(std::string_view mode) const;
    bool IsLongLived(std::string_view mode) const;
    // Names in the order the table was filled.
    const std::vector<std::string>& Order() const { return order; }

   private:
    void Add(std::string name, Handler handler);

    std::map<std::string, Handler, std::less<>> handlers;
    std::set<std::string, std::less<>> longLived;
    std::vector<std::string> order;
  };
  static const OperationServer& Operations();
  // The levels other than 1 and the modes each may use.
  static const std::map<int, std::set<std::string, std::less<>>>& Permissions();

  ServerProcessReal(const ServerServices& services, LoginGuard& guard);
  ~ServerProcessReal() override;
  ServerProcessReal(const ServerProcessReal&) = delete;
  ServerProcessReal& operator=(const ServerProcessReal&) = delete;

  void Run() override;
  void Start(ConnectionInfo& connection, AssociativeArray& parameters) override;
  void Reset() override;
  void Stop() override;
  void Rearm() override;

  // Status and control.
  void OnTestServer(ConnectionInfo& connection, AssociativeArray& request);
  void OnState(ConnectionInfo& connection, AssociativeArray& request);
  void OnPing(ConnectionInfo& connection, AssociativeArray& request);
  void OnApplet(ConnectionInfo& connection, AssociativeArray& request);
  void OnLog(ConnectionInfo& connection, AssociativeArray& request);
  void OnTestA(ConnectionInfo& connection, AssociativeArray& request);
  void OnTerminate(ConnectionInfo& connection, AssociativeArray& request);
  void OnRestart(ConnectionInfo& connection, AssociativeArray& request);
  void OnShutdown(ConnectionInfo& connection, AssociativeArray& request);
  void OnUnshutdown(ConnectionInfo& connection, AssociativeArray& request);
  void OnAlarm2(ConnectionInfo& connection, AssociativeArray& request);
  void OnRecreate(ConnectionInfo& connection, AssociativeArray& request);
  void OnForm(ConnectionInfo& connection, AssociativeArray& request);
  void OnShow(ConnectionInfo& connection, AssociativeArray& request);
  // Settings.
  void OnSetup(ConnectionInfo& connection, AssociativeArray& request);
  void OnIni(ConnectionInfo& connection, AssociativeArray& request);
  void OnIniGet(ConnectionInfo& connection, AssociativeArray& request);
  void OnSetupIni(ConnectionInfo& connection, AssociativeArray& request);
  void OnSettings(ConnectionInfo& connection, AssociativeArray& request);
  void OnSet(ConnectionInfo& connection, AssociativeArray& request);
  void OnMotion(ConnectionInfo& connection, AssociativeArray& request);
  // Pictures, tests and the long-lived modes.
  void OnLive(ConnectionInfo& connection, AssociativeArray& request);
  void OnTestImage(ConnectionInfo& connection, AssociativeArray& request);
  void OnLoader(ConnectionInfo& connection, AssociativeArray& request);
  void OnStream(ConnectionInfo& connection, AssociativeArray& request);
  void OnNewStorage(ConnectionInfo& connection, AssociativeArray& request);

  // "resolution" without regard to case: "full" 1, "half" 2, "quarter" 4; anything else or none 2.
  static IMAGE_REGIME ResolutionToRegime(const AssociativeArray& request);

  // "TCP ?cam=..&max=..&min=..&mode=set&object=camera&property=..&regime=get&value=.."; max and min only
  // for a property with a range. EKDSetupException for a property the camera does not have.
  void WriteCameraProperty(int camera, int property);
  // Mailbox handler of kdm_camera_property_updated {cam, property}.
  void OnCameraPropertyUpdated(Event& event);

  // The request's "wait" in ms: 5000 when missing, at most 15000; EConvertError for a text that is no
  // number in the 32-bit range.
  static unsigned int WaitOf(const AssociativeArray& request);

 private:
  void Authenticate(ConnectionInfo& connection, AssociativeArray& parameters);
  // False when refused; prints and logs the refusal without the password. Refused unchecked past the guard's
  // limits of checks at once or a second: "TCP ?mode=busy" and EIdException.
  bool Verify(AuthInfo& offered);
  void CheckPermission(ConnectionInfo& connection, const std::string& mode);
  // The server's bounds for the logged-in account at its level now: "TCP ?mode=busy" and EIdException past them.
  void ActForAccount();
  // Looks at the account again when it may have changed: EIdException once it is deleted, holds another password
  // or the store cannot be read; a changed level is the connection's from now on, within the server's bounds.
  void WatchAccount();
  // The next request line, waited for up to wait_; the account is watched at least once a second meanwhile.
  std::string ReadLineWatched();
  static AuthInfo ReadAuthInfo(AssociativeArray& parameters);
  void SelectMode();
  void LookUpMode(const std::string& mode);
  void ReadWait();
  bool ResumeLongLived();
  void OnWork();
  // The 25 ms pause, ended at once by Stop.
  void Pause();
  void Print(const std::string& text);
  // Refused logins also go to the log file.
  void PrintAndLog(const std::string& text);
  void WriteLine(std::string_view text);
  // The INI file over HTTP with its secrets masked; the error line on the line protocol.
  void SendIniFile(ConnectionInfo& connection);
  void StepOperation(ServerProcessLocal& operation, ConnectionInfo& connection, AssociativeArray& request);
  // Live: the 404 header over HTTP, the error line on the line protocol.
  void AnswerNoPicture(ConnectionInfo& connection, int camera);
  // "live" of a standard camera: its newest picture decoded from its stream under a live decode slot; past the
  // slots "TCP ?mode=busy" and EIdException.
  void CodedLive(ConnectionInfo& connection, int cam, IMAGE_REGIME regime);
  // One 100 ms step of live's polling on the injected clock; ConnectionClosed once the server stops.
  void PollPause();

  const ServerServices& services_;
  LoginGuard& guard_;
  MOP<ServerProcessReal>::HandlerTable eventHandlers_;
  std::unique_ptr<MOP<ServerProcessReal>> mailbox_;
  ConnectionInfo* connection_ = nullptr;
  unsigned int wait_ = 0;
  unsigned char started_ = 0;
  unsigned char finished_ = 0;
  std::chrono::milliseconds pause_{25};
  Clock::Ticks idleLimit_{300'000};
  Clock::Ticks lastActivity_{0};
  bool waitsForArchive_ = false;  // the operation's last step waited for a part of the archive being read
  const Handler* handler_ = nullptr;
  std::string mode_;
  Request previous_;
  Request current_;
  int permission_ = 0;
  std::string user_;                     // the logged-in name, for the log lines of machine restarts
  std::optional<AccountWatch> account_;  // the logged-in account
  std::unique_ptr<SPStream> stream_;
  std::unique_ptr<SPNewStorage> storage_;

  std::mutex stop_lock_;  // guards stopped_ with the mailbox's switching on
  std::condition_variable stop_signal_;
  bool stopped_ = false;
};

// The text with the value of every pair whose name holds "pwd" or "pass" (any case), and of a stream address
// pair whose value has an '@' (url, substream_url), replaced by "***".
std::string RedactPasswords(std::string_view text);
// The request's line (Request::ToText) with every pair's value as MaskedSettingValue shows it.
std::string MaskedLine(const Request& request);
// The INI text with the value of every key whose name holds "pwd" or "pass" (any case), and of
// "developer" in section "test" (any case), replaced by "***"; every other byte as it was. Lines are taken
// as the settings store reads them (ReadIniLines), so the mask covers every value the store would read.
// A stream address key's value (url, substream_url) with a user or password shows as rtsp://HOST:PORT/PATH.
std::string MaskIniSecrets(std::string_view file);
// What a settings answer or a log line shows of a pair: "***" for a secret name, a stream address without its
// user and password, any other value as it is.
std::string MaskedSettingValue(std::string_view name, std::string_view value);

}  // namespace kd
