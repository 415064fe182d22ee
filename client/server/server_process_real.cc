/*
 * Serves one logged-in connection at a time: it checks the credentials, then looks up each
 * request's mode in a table and runs the handler found there. Start must come before Run, since it
 * sets the account, the permission level and the first mode; Reset clears them for the next user.
 * Run repeats account check, handler, mailbox events, reading and pause until a handler finishes,
 * the mode is unknown, the idle limit passes or an exception leaves it. Stop may come from another
 * thread, so it shares stop_lock_ with Start, Rearm and Pause. The free functions mask passwords
 * in requests and settings.
 */
#include "client/server/server_process_real.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "client/core/snd_message.h"
#include "client/server/connection.h"
#include "client/server/eid_exception.h"
#include "client/server/http.h"
#include "client/server/network_login.h"
#include "client/server/remote_access.h"
#include "client/server/sp_new_storage.h"
#include "client/server/sp_stream.h"
#include "client/users/kd_users.h"
#include "client/users/login_guard.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "settings/kd_setup.h"
#include "settings/setup2.h"
#include "settings/standard_camera.h"

namespace kd {

namespace {

// Both in milliseconds, the unit in which ReadLineWatched takes wait_.
constexpr unsigned int kDefaultWait = 5000;
constexpr unsigned int kLongestWait = 15000;

}  // namespace

std::string MaskedSettingValue(std::string_view name, std::string_view value) {
  // The secret test comes first, so a name that passes both tests is hidden whole rather than
  // shown as a shortened address.
  if (IsSecretName(name)) return "***";
  if (IsStreamAddressKey(name)) return ShownStreamAddress(value);
  return std::string(value);
}

std::string MaskedLine(const Request& request) {
  // Values are replaced in a copy, so the request being walked does not change and the handlers
  // still get the real values.
  Request shown(request);
  request.ForEachPair([&](const std::string& name, const std::string& value) {
    if (IsSecretName(name) || IsStreamAddressKey(name)) shown[name] = MaskedSettingValue(name, value);
  });
  return shown.ToText();
}

namespace {

// A stream address in a request's text, still percent-encoded, with an '@' before its end: a user and password
// may be in it.
bool RawValueMayHoldCredentials(std::string_view rest) {
  // The value ends at '&' or a space, or at the end of the text when neither follows. "%40" is '@'
  // in percent-encoding.
  const std::string_view value = rest.substr(0, rest.find_first_of("& "));
  return value.find('@') != std::string_view::npos || value.find("%40") != std::string_view::npos;
}

}  // namespace

// Works on raw text without parsing it, so the rest of the text stays as it came. With NAME a
// secret name, "?NAME=abc&cam=1" becomes "?NAME=***&cam=1". The name is read back from `out`, from
// name_start up to the '='.
std::string RedactPasswords(std::string_view text) {
  std::string out;
  std::size_t name_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&' || c == '?' || c == ' ') {
      out += c;
      name_start = out.size();
    } else if (c == '=' && (IsSecretName(std::string_view(out).substr(name_start)) ||
                            (IsStreamAddressKey(std::string_view(out).substr(name_start)) &&
                             RawValueMayHoldCredentials(text.substr(i + 1))))) {
      // The loop below stops before the separator, which the next round copies and takes as the
      // start of a new name.
      out += "=***";
      while (i + 1 < text.size() && text[i + 1] != '&' && text[i + 1] != ' ') ++i;
      name_start = out.size();
    } else {
      out += c;
    }
  }
  return out;
}

std::string MaskIniSecrets(std::string_view file) {
  std::string out;
  out.reserve(file.size());
  // Read as the settings store reads it, so that no line the store takes for a secret key goes out.
  std::string section;
  for (const IniLine& line : ReadIniLines(file)) {
    if (line.kind == IniLine::Kind::kSection) section = line.name;
    if (line.kind == IniLine::Kind::kKey && IsSecretIniKey(section, line.name)) {
      // Three pieces: the line up to its value, the mask, and what `whole` has beyond `text`. If
      // the value of "key=abc" starts at 4 and `whole` adds a line end, the result is "key=***"
      // with that same line end.
      out.append(line.text.substr(0, line.value_start)).append("***").append(line.whole.substr(line.text.size()));
    } else if (line.kind == IniLine::Kind::kKey && IsStreamAddressKey(line.name) &&
               ShownStreamAddress(line.value) != line.value) {
      // An address with a user and password goes without them.
      out.append(line.text.substr(0, line.value_start))
          .append(ShownStreamAddress(line.value))
          .append(line.whole.substr(line.text.size()));
    } else {
      out.append(line.whole);
    }
  }
  return out;
}

// ---- the mode table ----

ServerProcessReal::OperationServer::OperationServer() {
  Add("test_server", &ServerProcessReal::OnTestServer);
  Add("state", &ServerProcessReal::OnState);
  Add("ping", &ServerProcessReal::OnPing);
  Add("live", &ServerProcessReal::OnLive);
  Add("stream", &ServerProcessReal::OnStream);
  Add("applet", &ServerProcessReal::OnApplet);
  Add("motion", &ServerProcessReal::OnMotion);
  Add("ini", &ServerProcessReal::OnIni);
  Add("ini_get", &ServerProcessReal::OnIniGet);
  Add("setup", &ServerProcessReal::OnSetup);
  Add("setup_ini", &ServerProcessReal::OnSetupIni);
  Add("terminate", &ServerProcessReal::OnTerminate);
  Add("restart", &ServerProcessReal::OnRestart);
  Add("alarm2", &ServerProcessReal::OnAlarm2);
  Add("newstorage", &ServerProcessReal::OnNewStorage);
  Add("shutdown", &ServerProcessReal::OnShutdown);
  Add("unshutdown", &ServerProcessReal::OnUnshutdown);
  Add("show", &ServerProcessReal::OnShow);
  Add("log", &ServerProcessReal::OnLog);
  Add("test_image", &ServerProcessReal::OnTestImage);
  Add("loader", &ServerProcessReal::OnLoader);
  Add("test_a", &ServerProcessReal::OnTestA);
  Add("form", &ServerProcessReal::OnForm);
  Add("settings", &ServerProcessReal::OnSettings);
  Add("recreate", &ServerProcessReal::OnRecreate);
  Add("set", &ServerProcessReal::OnSet);
  // ResumeLongLived goes back to these modes after a request of another mode has been handled.
  longLived = {"stream", "newstorage"};
}

void ServerProcessReal::OperationServer::Add(std::string name, Handler handler) {
  // The copy for `order` must be made before the name is moved into `handlers`.
  order.push_back(name);
  handlers.emplace(std::move(name), handler);
}

// The pointer leads into the table, which Operations keeps as a static, so handler_ may hold it
// across requests.
const ServerProcessReal::Handler* ServerProcessReal::OperationServer::Find(std::string_view mode) const {
  const auto it = handlers.find(mode);
  return it == handlers.end() ? nullptr : &it->second;
}

bool ServerProcessReal::OperationServer::IsLongLived(std::string_view mode) const {
  return longLived.find(mode) != longLived.end();
}

const ServerProcessReal::OperationServer& ServerProcessReal::Operations() {
  static const OperationServer table;
  return table;
}

// Level 1 is not listed because CheckPermission lets it through beforehand; a level that is
// missing here may do nothing.
const std::map<int, std::set<std::string, std::less<>>>& ServerProcessReal::Permissions() {
  static const std::map<int, std::set<std::string, std::less<>>> levels = {{2, {"setup", "stream", "newstorage"}},
                                                                           {3, {"setup", "stream"}}};
  return levels;
}

// ---- life of a processor ----

ServerProcessReal::ServerProcessReal(const ServerServices& services, LoginGuard& guard)
    : services_(services), guard_(guard) {
  // The handler map is filled before the mailbox gets its address, and the mailbox exists before
  // the stream operation takes a pointer to it. The mailbox stays off until Start has logged a
  // user in.
  eventHandlers_.emplace("kdm_camera_property_updated", &ServerProcessReal::OnCameraPropertyUpdated);
  mailbox_ = std::make_unique<MOP<ServerProcessReal>>(this, &eventHandlers_);
  mailbox_->SetEnabled(false);
  stream_ = std::make_unique<SPStream>(services_.setup, services_.statistic, mailbox_.get(), services_.videoVector,
                                       services_.zoom, services_.pictureRequests.get(), *services_.clock,
                                       services_.codedLive.get());
  storage_ = std::make_unique<SPNewStorage>(services_.setup, services_.statistic, services_.log, *services_.clock);
}

ServerProcessReal::~ServerProcessReal() { mailbox_->SetEnabled(false); }

void ServerProcessReal::Stop() {
  // Flag and mailbox change under one lock, so Start cannot turn the mailbox on again after a
  // Stop: it either finds stopped_ set or has finished enabling before this runs.
  const std::lock_guard lock(stop_lock_);
  stopped_ = true;
  // A send-and-wait in progress ends at once with "no answered".
  mailbox_->SetEnabled(false);
  stop_signal_.notify_all();
}

void ServerProcessReal::Rearm() {
  const std::lock_guard lock(stop_lock_);
  // The mailbox stays off here; only a Start that gets past the login turns it on.
  stopped_ = false;
}

void ServerProcessReal::Start(ConnectionInfo& connection, AssociativeArray& parameters) {
  connection_ = &connection;
  Authenticate(connection, parameters);
  // Needs the user name and level that Authenticate has just set. A refusal therefore reaches the
  // client as a busy line after the line that granted the login.
  ActForAccount();
  // The credentials never reach an answer line or an event that a mode forwards.
  parameters.Erase("login");
  parameters.Erase("pwd");
  connection.thread->SetWorkCallback([this] { OnWork(); });
  connection.thread->SetSendBufferSize(8192);
  current_.Clear();
  previous_.Clear();
  // Assigns only the base part, the pairs; what Request adds stays as Clear left it.
  static_cast<AssociativeArray&>(current_) = parameters;
  SelectMode();
  const std::lock_guard lock(stop_lock_);
  if (!stopped_) mailbox_->SetEnabled(true);
}

void ServerProcessReal::Reset() {
  mailbox_->SetEnabled(false);
  // The next user starts with no camera, as a fresh operation does.
  stream_->Reset();
  storage_->Reset();
  user_.clear();
  account_.reset();
  connection_ = nullptr;
  wait_ = 0;
  waitsForArchive_ = false;
  started_ = 0;
  handler_ = nullptr;
  mode_.clear();
  current_.Clear();
  // Otherwise ResumeLongLived could take up the last user's stream for the next one.
  previous_.Clear();
  permission_ = 0;
}

// ---- logging in ----

AuthInfo ServerProcessReal::ReadAuthInfo(AssociativeArray& parameters) {
  // A missing "login" leaves with EAAException, which the caller takes as no credentials; a
  // missing "pwd" just means an empty password.
  AuthInfo info(parameters.Get("login"), "");
  try {
    info.password = parameters.Get("pwd");
  } catch (const EAAException&) {
  }
  return info;
}

bool ServerProcessReal::Verify(AuthInfo& offered) {
  // The request came whole: no newcomer closes this connection before it is answered.
  connection_->thread->SetLoginPending(true);
  const LoginAnswer login =
      LogIn(services_, guard_, offered, connection_->thread->PeerAddress(), connection_->thread->PeerPort(), "");
  // The mark stays set only after a granted login; for any other result it is taken back before an
  // answer is written.
  if (login != LoginAnswer::kGranted) connection_->thread->SetLoginPending(false);
  if (login == LoginAnswer::kBusy) {
    // Not checked, so not a wrong password: the same answer as the server's other bounds.
    WriteLine("TCP ?mode=busy");
    throw EIdException("busy");
  }
  if (login != LoginAnswer::kGranted) return false;
  user_ = offered.name;
  // From here on WatchAccount has an account to look at; without one it returns at once.
  account_.emplace(offered);
  return true;
}

// Answers with "regime": 1 when the first request has no login, 2 for a refused one, 3 when
// granted, 4 when it gives up. At most four offers are checked: wrong credentials in the first
// request use pass 0, and the lines read after them use passes 1 to 3. Returning normally means
// logged in; every other way out is an exception.
void ServerProcessReal::Authenticate(ConnectionInfo& connection, AssociativeArray& parameters) {
  Request answer;
  answer.SetMethod("TCP");
  answer["mode"] = "auth";
  const std::string no_access = RemoteAccessRefusal(*services_.users);
  if (!no_access.empty()) {
    Print(no_access);
    answer["regime"] = "4";
    WriteLine(answer.ToText());
    throw EIdException("Error: authentication");
  }

  std::optional<AuthInfo> offered;
  try {
    offered = ReadAuthInfo(parameters);
  } catch (const EAAException&) {
    answer["regime"] = "1";
    WriteLine(answer.ToText());
  }
  for (int pass = 0; pass < 4; ++pass) {
    if (offered) {
      if (Verify(*offered)) {
        permission_ = offered->permission;
        answer["regime"] = "3";
        WriteLine(answer.ToText());
        return;
      }
      answer["regime"] = "2";
      WriteLine(answer.ToText());
      // Without this, a read that brings no new login would have the same refused credentials
      // checked again on the next pass.
      offered.reset();
    }
    // Every read shares the one bound of the phase before a login, so a client without credentials
    // cannot hold the processor for four whole reads.
    const Connection::Deadline phase_end = connection.thread->LoginDeadline();
    std::string line;
    // A read that ends early, before the phase does, only uses up a pass: the empty line holds no
    // login and the loop goes on. Once the phase is over, no further pass is made.
    if (!connection.thread->TryReadLine(
            std::min(std::chrono::steady_clock::now() + services_.limits.auth_read, phase_end), line) &&
        std::chrono::steady_clock::now() >= phase_end) {
      break;
    }
    Request next;
    next.Parse(line);
    try {
      offered = ReadAuthInfo(next);
    } catch (const EAAException&) {
    }
  }
  answer["regime"] = "4";
  WriteLine(answer.ToText());
  throw EIdException("Error: authentication");
}

// Level 3 may use "stream", for example, but not "newstorage". An unknown mode has an empty mode_
// and is refused here for every level but 1, which gets as far as the bad_request answer in Run.
void ServerProcessReal::CheckPermission(ConnectionInfo&, const std::string& mode) {
  if (permission_ == 1) return;
  const auto& levels = Permissions();
  const auto level = levels.find(permission_);
  bool allowed = !mode.empty() && level != levels.end() && level->second.count(mode) > 0;
  // Viewers may read settings, never write them.
  if (allowed && mode == "setup") {
    const auto* regime = [&]() -> const std::string* {
      try {
        return &current_.Get("regime");
      } catch (const EAAException&) {
        return nullptr;
      }
    }();
    // A missing regime counts as a refusal, and the comparison is exact, so "GET" is refused too.
    allowed = regime != nullptr && *regime == "get";
  }
  if (allowed) return;
  WriteLine("TCP ?mode=permission&value=0");
  throw EIdException("low permission");
}

// ---- the loop ----

void ServerProcessReal::SelectMode() {
  // Leaves with EAAException when the request has no "mode". Clearing `answered` further down is
  // what makes Run call the handler.
  LookUpMode(current_.Get("mode"));
  ReadWait();
  lastActivity_ = services_.clock->TickNow();
  waitsForArchive_ = false;
  connection_->answered = 0;
  started_ = 0;
  finished_ = 0;
}

void ServerProcessReal::LookUpMode(const std::string& mode) {
  mode_.clear();
  handler_ = Operations().Find(mode);
  if (handler_ != nullptr) mode_ = mode;
}

// "wait=0" gives 0, "wait=20000" gives 15000, and "wait=-1" becomes 4294967295 and so 15000 as
// well.
unsigned int ServerProcessReal::WaitOf(const AssociativeArray& request) {
  std::string text;
  try {
    text = request.Get("wait");
  } catch (const EAAException&) {
    return kDefaultWait;
  }
  // Taken as unsigned, so every negative value is above the bound.
  const auto value = static_cast<unsigned int>(StrToTruncatedInt(text));
  return std::min(value, kLongestWait);
}

void ServerProcessReal::ReadWait() { wait_ = WaitOf(current_); }

// Lets a short request interrupt a stream: with "ping" sent during "stream", previous_ holds the
// stream request, ping runs once, and the stream request becomes current again. The caller must
// then run SelectMode, since only current_ is replaced here.
bool ServerProcessReal::ResumeLongLived() {
  if (Operations().IsLongLived(mode_)) return false;
  try {
    if (!Operations().IsLongLived(previous_.Get("mode"))) return false;
  } catch (const EAAException&) {
    return false;
  }
  current_ = previous_;
  return true;
}

void ServerProcessReal::Run() {
  if (handler_ == nullptr) {
    WriteLine("TCP ?mode=bad_request");
    return;
  }
  // SelectMode and OnWork renew lastActivity_, so a new request or reported work on the connection
  // starts the idle time afresh. Waiting for the archive suspends the limit.
  while (finished_ == 0 && (waitsForArchive_ || services_.clock->TickNow() - lastActivity_ < idleLimit_)) {
    // Comes before the permission check, so that a changed level already counts for this pass.
    WatchAccount();
    // A handler that leaves `answered` at 0 is called again on the next pass; this is how a
    // long-lived mode advances step by step.
    if (connection_->answered == 0) {
      CheckPermission(*connection_, mode_);
      // A later line named a mode the table does not know: no handler runs.
      if (handler_ == nullptr) {
        WriteLine("TCP ?mode=bad_request");
        return;
      }
      (this->*(*handler_))(*connection_, current_);
      if (ResumeLongLived()) SelectMode();
    }
    if (finished_ != 0) break;
    mailbox_->ProcessEvents();
    const std::string line = ReadLineWatched();
    if (!line.empty()) {
      // Must be saved before Parse changes current_, or there would be no request to resume.
      previous_ = current_;
      current_.Parse(line);
      Print(MaskedLine(current_));
      SelectMode();
    }
    Pause();
  }
}

void ServerProcessReal::ActForAccount() {
  if (!connection_->actFor) return;
  // The refusal's text is not passed on; the client only learns that the server is busy.
  if (connection_->actFor(user_, permission_).empty()) return;
  WriteLine("TCP ?mode=busy");
  throw EIdException("busy");
}

void ServerProcessReal::WatchAccount() {
  const Clock::Ticks now = services_.clock->TickNow();
  if (!account_ || !account_->Due(*services_.users, now)) return;
  switch (account_->Look(*services_.users, now)) {
    case AccountWatch::State::kStands:
      break;
    case AccountWatch::State::kEnded:
      throw EIdException("user \"" + user_ + "\": the account was deleted or its password changed");
    // Without a readable store the account cannot be confirmed, so the connection ends just as for
    // a deleted one.
    case AccountWatch::State::kUnknown:
      throw EIdException("user \"" + user_ + "\": the user store cannot be read");
  }
  if (account_->Level() == permission_) return;
  permission_ = account_->Level();
  // The bounds depend on the level, so they are asked again after a change; a refusal ends the
  // connection.
  ActForAccount();
}

// Waits up to wait_ milliseconds for a line, but in slices of at most AccountWatch::kRecheck, so a
// deleted account or changed level is noticed during a long wait. Returns an empty line when the
// time is up.
std::string ServerProcessReal::ReadLineWatched() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    std::string line = connection_->thread->ReadLine(
        std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(AccountWatch::kRecheck)));
    if (!line.empty() || std::chrono::steady_clock::now() >= end) return line;
    WatchAccount();
  }
}

void ServerProcessReal::Pause() {
  std::unique_lock lock(stop_lock_);
  // The condition is tested before waiting too, so a Stop that came during the handler or the read
  // is not missed.
  stop_signal_.wait_for(lock, pause_, [this] { return stopped_; });
  if (stopped_) throw ConnectionClosed("server stopped");
}

void ServerProcessReal::OnWork() { lastActivity_ = services_.clock->TickNow(); }

void ServerProcessReal::Print(const std::string& text) { services_.messages->Print(text); }

void ServerProcessReal::PrintAndLog(const std::string& text) {
  Print(text);
  if (services_.log != nullptr) services_.log->Write(text);
}

void ServerProcessReal::WriteLine(std::string_view text) { connection_->thread->WriteLine(text); }

// ---- the modes ----

void ServerProcessReal::OnTestServer(ConnectionInfo& connection, AssociativeArray&) {
  connection.answered = 1;
  WriteLine("server=ok");
}

void ServerProcessReal::OnState(ConnectionInfo& connection, AssociativeArray&) {
  connection.answered = 1;
  Event state("state", 5);
  state.SetPriority(7);
  try {
    mailbox_->SendAndWait(state);
  } catch (const EMOPException&) {
    // No line is written when no answer comes; `answered` is already 1, so the request is not
    // tried again.
    return;
  }
  WriteLine("TCP ?" + state.ToString());
}

void ServerProcessReal::OnPing(ConnectionInfo& connection, AssociativeArray&) {
  connection.answered = 1;
  if (connection.responseInfo == nullptr) {
    WriteLine("TCP ?answer=ok&mode=ping");
    return;
  }
  // Over HTTP the reply is a status and header without a body.
  connection.responseInfo->SetStatus(200, "OK");
  connection.responseInfo->SetContentType("text/html");
  connection.responseInfo->WriteHeader();
}

void ServerProcessReal::OnApplet(ConnectionInfo& connection, AssociativeArray&) {
  connection.answered = 1;
  // Ends Run without writing a line.
  finished_ = 1;
}

// ---- camera properties ----

void ServerProcessReal::WriteCameraProperty(int camera, int property) {
  const auto kind = static_cast<CAMERA_PROPERTY>(property);
  Request line;
  line.SetMethod("TCP");
  line["cam"] = std::to_string(camera);
  line["value"] = services_.setup->GetCameraProperty(camera, kind);
  try {
    // Both bounds come from one call before either is stored, so the line has "max" and "min"
    // together or neither.
    const auto [low, high] = services_.setup->GetPropertyRange(kind, camera);
    line["max"] = std::to_string(high);
    line["min"] = std::to_string(low);
  } catch (const EKDSetupException& e) {
    if (e.code != 5) throw;  // 5: the property has no range
  }
  line["mode"] = "set";
  line["object"] = "camera";
  line["property"] = std::to_string(property);
  line["regime"] = "get";
  WriteLine(line.ToText());
}

// Runs when the mailbox delivers the event registered in the constructor, so the client gets this
// line without having asked for it.
void ServerProcessReal::OnCameraPropertyUpdated(Event& event) {
  WriteCameraProperty(StrToTruncatedInt(event.Get("cam")), StrToTruncatedInt(event.Get("property")));
}

}  // namespace kd
