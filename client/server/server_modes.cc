// The mode handlers of the request processor past the login dialogue: status and control, settings,
// pictures and the two long-lived modes.
#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "client/core/snd_message.h"
#include "client/server/coded_live_pictures.h"
#include "client/server/connection.h"
#include "client/server/eid_exception.h"
#include "client/server/http.h"
#include "client/server/server_process_real.h"
#include "client/server/sp_new_storage.h"
#include "client/server/sp_stream.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/fatal_exit.h"
#include "foundation/frame_buffers.h"
#include "foundation/glog.h"
#include "foundation/imcodec_import.h"
#include "foundation/kd_system.h"
#include "foundation/kdexception.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

// The sleep of one PollPause, and so the longest OnLive goes without looking at a stop between two
// reads of the store.
constexpr Clock::Ticks kLivePoll{100};
// Bounds OnLive's whole wait for the loader. At one look every 100 ticks that is about 300 looks
// before the no-picture answer.
constexpr Clock::Ticks kLiveLongest{30'000};
// While the store has no picture the loader is asked again this often: a request it could not serve (its
// camera not attached yet, as just after a start; its queue full) is gone, not kept.
constexpr Clock::Ticks kLiveAskAgain{500};
// OnLive cuts the age to whole seconds before comparing with this, so a picture 30.9 s old still
// passes there; CodedLive compares the fraction and takes 30.9 s as too old.
constexpr double kLiveAgeSeconds = 30;
// A standard camera's live picture is waited for this long, in pieces of this one between looks at a stop.
constexpr std::chrono::seconds kCodedLiveWait{3};
// A larger piece would delay the answer to a stop by as much, since CodedLive looks at `stopped_`
// only between pieces.
constexpr std::chrono::milliseconds kCodedLivePiece{100};

// The sizes are compared first because this form of std::equal reads as many bytes of `b` as `a`
// has. The lambda takes unsigned char since std::tolower is undefined for negative values, which
// bytes above 127 would be as plain char.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Free buffers, used buffers, then the total in whole units of 1,048,576 bytes, rounded down:
// 5,767,168 bytes print as "5Mb".
std::string PoolFigures(const PoolInfo& info) {
  return std::to_string(info.free_buffers) + " " + std::to_string(info.used_buffers) + " " +
         std::to_string(info.total_bytes >> 20) + "Mb";
}

}  // namespace

// ---- status and control ----

void ServerProcessReal::OnLog(ConnectionInfo&, AssociativeArray&) {}

// Does not set `answered`, unlike the commands below, so a further pass over the same request
// writes fresh figures.
void ServerProcessReal::OnTestA(ConnectionInfo&, AssociativeArray&) {
  WriteLine("streams: " + PoolFigures(KdStream::GetPoolInfo()) + " / bitmaps: " + PoolFigures(KdBitmap::GetPoolInfo()));
}

// The commands below act once per request line: repeating them at every read time-out would restart the
// machine's count-down, tear the servers down again or re-apply settings for as long as the client waits.
void ServerProcessReal::OnTerminate(ConnectionInfo& connection, AssociativeArray&) {
  connection.answered = 1;
  // The reply has to come before FatalExit; nothing after that call can be counted on to run.
  WriteLine("ok");
  FatalExit(0);
}

void ServerProcessReal::OnRestart(ConnectionInfo& connection, AssociativeArray&) {
  connection.answered = 1;
  WriteLine("ok");
  // The "ok" is written before the event is posted, so it confirms that the request was received,
  // not that a restart took place.
  Event restart("restart", 7);
  mailbox_->Send(restart);
}

// `timer` is optional: when it is missing or is not a number, the count-down is 5 seconds. The
// request is logged with its user and address before the system is asked, so the log has it even
// when the call fails.
void ServerProcessReal::OnShutdown(ConnectionInfo& connection, AssociativeArray& request) {
  connection.answered = 1;
  int seconds = 5;
  if (const std::string* timer = FindParameter(request, "timer")) {
    try {
      seconds = StrToTruncatedInt(*timer);
    } catch (const EConvertError&) {
      seconds = 5;
    }
  }
  const std::string message = "external_shutdown";
  PrintAndLog("machine restart in " + std::to_string(seconds) + " s asked by user \"" + user_ + "\" from " +
              connection.thread->PeerAddress());
  // An exception from the restart call, the event or the reply leads to a second restart request
  // with the same delay and text, and goes no further itself. A client that has gone before its
  // reply therefore does not cancel the restart.
  try {
    const bool requested = RestartSystem(seconds, message);
    // Sent whether or not the system accepted the restart; only the answer line tells "ok" from
    // "no".
    Event shutdown("external_shutdown", 5);
    mailbox_->Send(shutdown);
    WriteLine(std::string("TCP ?answer=") + (requested ? "ok" : "no"));
  } catch (const std::exception&) {
    RestartSystem(seconds, message);
  }
}

void ServerProcessReal::OnUnshutdown(ConnectionInfo& connection, AssociativeArray& request) {
  connection.answered = 1;
  PrintAndLog("machine restart cancelled by user \"" + user_ + "\" from " + connection.thread->PeerAddress());
  // The result is put into the request itself, so the reply repeats the client's parameters along
  // with it, without the "TCP ?" prefix other answers carry.
  request["result"] = AbortRestartSystem() ? "1" : "0";
  WriteLine(request.ToString());
}

// Taken without a reply or an event; setting `answered` is all that marks the request as dealt
// with.
void ServerProcessReal::OnAlarm2(ConnectionInfo& connection, AssociativeArray&) { connection.answered = 1; }

void ServerProcessReal::OnRecreate(ConnectionInfo& connection, AssociativeArray& request) {
  connection.answered = 1;
  Event recreate("kdm_test_recreate", request);
  mailbox_->Send(recreate);
  // Says that the event was posted; its outcome is not reported to the client.
  WriteLine("accepted");
}

void ServerProcessReal::OnForm(ConnectionInfo& connection, AssociativeArray& request) {
  connection.answered = 1;
  Event form("form", request);
  mailbox_->Send(form);
  WriteLine("accepted");
}

void ServerProcessReal::OnShow(ConnectionInfo& connection, AssociativeArray& request) {
  connection.answered = 1;
  Event show("show", request);
  mailbox_->SendAndWait(show);
  // Built from the event after SendAndWait has returned, so values its handlers set in it reach
  // the client.
  WriteLine("TCP ?" + show.ToString());
}

// ---- settings ----

void ServerProcessReal::OnSetup(ConnectionInfo& connection, AssociativeArray& request) {
  connection.answered = 1;
  // The event's name comes from the request: mode "a" with regime "b" gives "a_b". A failure in
  // the mailbox becomes the text of the answer, so the client gets one line either way.
  Event setup(request.Get("mode") + "_" + request.Get("regime"), request);
  std::string text;
  try {
    mailbox_->SendAndWait(setup);
    text = setup.ToString();
  } catch (const EMOPException& e) {
    text = e.Message();
  }
  WriteLine("TCP ?" + text);
}

void ServerProcessReal::OnIni(ConnectionInfo& connection, AssociativeArray& request) {
  // Set before the lookup, so it also holds for the handler called below and for an unknown name.
  // With mode "ini" and regime "get" the name looked up is "ini_get".
  connection.answered = 1;
  const Handler* handler = Operations().Find(request.Get("mode") + "_" + request.Get("regime"));
  if (handler == nullptr) {
    WriteLine("TCP ?mode=bad_request");
    return;
  }
  (this->*(*handler))(connection, request);
}

void ServerProcessReal::OnIniGet(ConnectionInfo& connection, AssociativeArray&) { SendIniFile(connection); }

void ServerProcessReal::OnSetupIni(ConnectionInfo& connection, AssociativeArray&) { SendIniFile(connection); }

// The file goes out only as an HTTP body; a connection without a response object gets an error
// line and is marked answered.
void ServerProcessReal::SendIniFile(ConnectionInfo& connection) {
  if (connection.responseInfo == nullptr) {
    connection.answered = 1;
    WriteLine("TCP ?error=not_supported&mode=" + mode_);
    return;
  }
  std::string bytes;
  try {
    // Through the store's own door: a refused file is written to the log once by the store.
    bytes = services_.setup->ReadStoredFile();
  } catch (const EIniFileException&) {
    // Replaces the store's exception with one that names the file without its folder.
    throw Exception("cannot open " + services_.setup->GetFileName().filename().string());
  }
  // Only `masked` may go into the response: `bytes` still holds the secrets as stored.
  const std::string masked = MaskIniSecrets(bytes);
  // Not answered: a second pass writes a second header, which ends the connection.
  connection.responseInfo->SetStatus(200, "OK");
  connection.responseInfo->SetContentType("text/plain; charset=utf-8");
  connection.responseInfo->SetContentText(masked);
  connection.responseInfo->WriteContent();
}

void ServerProcessReal::OnSettings(ConnectionInfo& connection, AssociativeArray& request) {
  const std::string object = request.Get("object");
  const std::string regime = request.Get("regime");
  // The routing keys are read first and then removed, so the event carries only the remaining
  // parameters. For object "camera", regime "get" and cam "3" its name is
  // "kdm_settings_camera_get_3". For other objects `cam` stays among the parameters and the name
  // ends in an underscore.
  request.Erase("mode");
  request.Erase("object");
  request.Erase("regime");
  std::string cam;
  if (EqualsIgnoringCase(object, "camera")) {
    cam = request.Get("cam");
    request.Erase("cam");
  }
  Event settings("kdm_settings_" + object + "_" + regime + "_" + cam, request);
  mailbox_->SendAndWait(settings);
  // A secret or a camera's credentials never leave in an answer.
  std::vector<std::pair<std::string, std::string>> pairs;
  // The walk's position is kept in the event, so the pairs are copied out first and the masked
  // values set only once the walk is over.
  settings.Reset();
  while (!settings.IsEnd()) pairs.push_back(settings.Next());
  for (const auto& [key, value] : pairs) {
    const std::string shown = MaskedSettingValue(key, value);
    if (shown != value) settings.Set(key, shown);
  }
  // A GET with a response object gets a body with one pair per line; every other request gets the
  // whole event as a single line.
  if (!EqualsIgnoringCase(connection.command, "GET") || connection.responseInfo == nullptr) {
    WriteLine(settings.ToString());
    return;
  }
  std::string body;
  // The first walk left the position at the end; without this the body would be empty.
  settings.Reset();
  while (!settings.IsEnd()) {
    const auto [key, value] = settings.Next();
    body += key + "=" + value + "\r\n";
  }
  connection.responseInfo->SetStatus(200, "OK");
  connection.responseInfo->SetContentType("text/plain");
  connection.responseInfo->SetContentText(body);
  connection.responseInfo->WriteContent();
}

// Camera 0 stands for all cameras, 1 to the camera count for one. Another object or a camera
// outside that range returns without a reply and without setting `answered`; a camera or property
// that is not a number raises EConvertError.
void ServerProcessReal::OnSet(ConnectionInfo& connection, AssociativeArray& request) {
  const std::string regime = request.Get("regime");
  if (request.Get("object") != "camera") return;
  const int cam = StrToTruncatedInt(request.Get("cam"));
  const int count = services_.setup->GetCameraCount();
  if (cam < 0 || cam > count) return;
  // Keeps the low eight bits, so 259 is taken as 3.
  const int property = StrToTruncatedInt(request.Get("property")) & 0xFF;
  // With four cameras, cam 0 gives 1 to 4 and cam 3 gives 3 to 3. With no cameras the range is 1
  // to 0 and the loops do nothing.
  const int first = cam == 0 ? 1 : cam;
  const int last = cam == 0 ? count : cam;
  if (regime == "get") {
    // Camera 0 reads every camera, as a set does.
    for (int n = first; n <= last; ++n) {
      // cmALL walks properties 3 to 71, both included. The try stands inside this loop so that a
      // property one camera lacks skips only itself and the rest are still written.
      const int low = property == cmALL ? 3 : property;
      const int high = property == cmALL ? 71 : property;
      for (int p = low; p <= high; ++p) {
        try {
          WriteCameraProperty(n, p);
        } catch (const EKDSetupException&) {
          // The camera's model, variant or firmware has no such property.
        }
      }
    }
  } else if (regime == "set") {
    connection.answered = 1;
    // Posts one event per camera and returns before `value` is read, so a value sent along has no
    // effect.
    if (property == cmDEFAULT) {
      for (int n = first; n <= last; ++n) {
        Event defaults("kdm_set_deflt_camera_properties", "cam", std::to_string(n), 5);
        mailbox_->Send(defaults);
      }
      return;
    }
    const std::string value = request.Get("value");
    for (int n = first; n <= last; ++n) {
      // Each camera's event is a new one, with an id of its own, so the list keeps their order.
      Event change("kdm_set_camera_property", 5);
      change.Set("property", std::to_string(property));
      change.Set("value", value);
      change.Set("cam", std::to_string(n));
      mailbox_->Send(change);
    }
  }
}

void ServerProcessReal::OnMotion(ConnectionInfo& connection, AssociativeArray& request) {
  connection.answered = 1;
  Event motion(request.Get("mode") + "_" + request.Get("regime"), request);
  // When the mailbox refuses the event the client gets no line at all; `answered` is already set,
  // so the request is not tried again.
  try {
    mailbox_->Send(motion);
    WriteLine(motion.ToString());
  } catch (const EMOPException&) {
  }
}

// ---- pictures, tests and the long-lived modes ----

IMAGE_REGIME ServerProcessReal::ResolutionToRegime(const AssociativeArray& request) {
  // A missing or unknown resolution falls to 2. The results 1, 2 and 4 choose the store in OnLive
  // and serve as the divisor in CodedLive, so a new value needs a place in both.
  const std::string* resolution = FindParameter(request, "resolution");
  if (resolution != nullptr && EqualsIgnoringCase(*resolution, "full")) return IMAGE_REGIME{1};
  if (resolution != nullptr && EqualsIgnoringCase(*resolution, "quarter")) return IMAGE_REGIME{4};
  return IMAGE_REGIME{2};
}

// A camera with a coded feed goes to CodedLive. For others the picture comes from the store of the
// wanted size: at once when young enough, else after asking the loader and polling. The bytes are
// written straight to the connection, without the response object.
void ServerProcessReal::OnLive(ConnectionInfo& connection, AssociativeArray& request) {
  connection.answered = 1;
  finished_ = 1;
  const IMAGE_REGIME regime = ResolutionToRegime(request);
  const int cam = StrToTruncatedInt(request.Get("cam"));
  LatestFrameStores* stores = services_.videoVector;
  // Tested before the stores are looked at, so a coded camera is served even when there are none.
  if (cam >= 1 && cam <= services_.setup->GetCameraCount() && services_.codedLive &&
      CodedLiveViewer::Coded(*services_.codedLive, cam)) {
    CodedLive(connection, cam, regime);
    return;
  }
  // Three stores are required because the quarter size reads index 2.
  if (cam < 1 || cam > services_.setup->GetCameraCount() || stores == nullptr || stores->size() < 3) {
    AnswerNoPicture(connection, cam);
    return;
  }
  VideoVector& store = *(*stores)[regime == IMAGE_REGIME{1} ? 0 : regime == IMAGE_REGIME{4} ? 2 : 1];
  // The times are in days, hence the factor: a difference of 0.0005 is 43.2 seconds, which is past
  // the limit and sends the request to the loader.
  const double age = (DateTime::Now(*services_.clock).Value() - store.GetTime(cam).Value()) * 86'400.0;
  LCommonInfo frame;
  if (static_cast<long long>(age) > kLiveAgeSeconds) {
    const std::string* resolution = FindParameter(request, "resolution");
    const auto ask_loader = [&] {
      Event ask("kdm_inet_image", "cam", std::to_string(cam), 5);
      ask.AddFlags(Event::kOneQueued);
      ask.SetPriority(4);
      ask.Set("resolution", resolution != nullptr ? *resolution : "2");
      // A refused event is only printed; the wait goes on, and the loop asks again later.
      try {
        mailbox_->Send(ask);
      } catch (const EMOPException& e) {
        mailbox_->Print(e.Message());
      }
    };
    ask_loader();
    const Clock::Ticks start = services_.clock->TickNow();
    Clock::Ticks asked = start;
    PollPause();
    frame = store.Get(cam);
    // Ends at the first frame with at least one byte, or at the time limit. With looks 100 ticks
    // apart the loader is asked again after about every fifth.
    while ((frame.stream.IsEmpty() || frame.stream.GetStream()->GetStream()->GetSize() == 0) &&
           services_.clock->TickNow() - start < kLiveLongest) {
      if (services_.clock->TickNow() - asked >= kLiveAskAgain) {
        ask_loader();
        asked = services_.clock->TickNow();
      }
      PollPause();
      frame = store.Get(cam);
    }
  } else {
    frame = store.Get(cam);
  }
  if (frame.stream.IsEmpty() || frame.stream.GetStream()->GetStream()->GetSize() == 0) {
    AnswerNoPicture(connection, cam);
    return;
  }
  // Refers into `frame`, which must therefore stay alive and unchanged until Write returns.
  const GMemoryStream& bytes = *frame.stream.GetStream()->GetStream();
  connection.thread->Write(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.GetBuffer()), bytes.GetSize()));
}

// Tries the shared cache first, and opens a viewer to decode only when it has no young picture.
// What the viewer yields is kept for the next request.
void ServerProcessReal::CodedLive(ConnectionInfo& connection, int cam, IMAGE_REGIME regime) {
  const int divisor = regime == IMAGE_REGIME{1} ? 1 : regime == IMAGE_REGIME{4} ? 4 : 2;
  const CodedLiveFeeds& feeds = *services_.codedLive;
  // The cache and the viewer both go by the substream and divisor chosen here, not by the
  // requested divisor; using the latter in one of them would make kept pictures miss or mix sizes.
  const CodedLiveViewer::Choice choice = CodedLiveViewer::Choose(feeds, cam, divisor);
  const auto young = [&](const DateTime& time) {
    // A time of 0 means no picture yet and is never young.
    return time.Value() != 0 && (DateTime::Now(*services_.clock).Value() - time.Value()) * 86'400.0 <= kLiveAgeSeconds;
  };
  const auto send = [&](const std::string& jpeg) {
    connection.thread->Write(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
  };
  CodedLivePictureCache& cache = CodedLivePictureCache::ForServers();
  const std::optional<CodedLivePictureCache::Picture> kept =
      cache.Recent(cam, choice.substream, choice.divisor, services_.clock->TickNow());
  if (kept && young(kept->time)) {
    send(kept->jpeg);
    return;
  }
  const std::unique_ptr<CodedLiveViewer> viewer = CodedLiveViewer::Open(feeds, cam, choice.substream, choice.divisor);
  if (!viewer) {
    // The client is told before the exception leaves this method, as nothing here writes after it.
    WriteLine("TCP ?mode=busy");
    throw EIdException("busy: the servers decode as many standard cameras' live pictures as they may");
  }
  // The newest group from its key frame, then what comes while the picture is too old to be live.
  const auto deadline = std::chrono::steady_clock::now() + kCodedLiveWait;
  viewer->Follow(std::chrono::steady_clock::now());
  while (!young(viewer->Time()) && std::chrono::steady_clock::now() < deadline) {
    // The smaller of the two times keeps the last piece within the deadline: 2.95 s into the wait
    // it lasts 50 ms. The lock is taken only after Follow returns, so a stop need not wait for a
    // piece to end.
    viewer->Follow(std::min(deadline, std::chrono::steady_clock::now() + kCodedLivePiece));
    const std::lock_guard lock(stop_lock_);
    if (stopped_) throw ConnectionClosed("server stopped");
  }
  std::string jpeg;
  // Looked at again because the loop also ends at the deadline, with a picture that is missing or
  // too old.
  if (young(viewer->Time())) {
    ImcodecImport codec;
    jpeg = viewer->Jpeg(codec, divisor == 1 ? 85 : 50);
  }
  // Covers both a wait that ran out and an encoding that gave no bytes.
  if (jpeg.empty()) {
    AnswerNoPicture(connection, cam);
    return;
  }
  // Kept before sending, so a client that fails during the write still leaves the picture for
  // others.
  cache.Keep(cam, choice.substream, choice.divisor, {jpeg, viewer->Time()}, services_.clock->TickNow());
  send(jpeg);
}

// Sleeps without the lock, then ends the request by an exception if the server was stopped
// meanwhile; OnLive's loop needs no stop check of its own.
void ServerProcessReal::PollPause() {
  services_.clock->SleepFor(kLivePoll);
  const std::lock_guard lock(stop_lock_);
  if (stopped_) throw ConnectionClosed("server stopped");
}

void ServerProcessReal::AnswerNoPicture(ConnectionInfo& connection, int camera) {
  if (connection.responseInfo == nullptr) {
    WriteLine("TCP ?cam=" + std::to_string(camera) + "&error=no_picture&mode=live");
    return;
  }
  connection.responseInfo->SetStatus(404, "Not Found");
  connection.responseInfo->SetContentType("text/html");
  // Only the header is written; the 404 has no body.
  connection.responseInfo->WriteHeader();
}

void ServerProcessReal::OnTestImage(ConnectionInfo& connection, AssociativeArray& request) {
  connection.answered = 1;
  finished_ = 1;
  Event test("test_image_" + request.Get("regime"), request);
  try {
    // The client gets no reply, whether the event succeeds or fails; a success only leaves a line
    // in the mailbox's print.
    mailbox_->SendAndWait(test);
  } catch (const EMOPException&) {
    return;
  }
  // An answer names a memory address; no text from an event ever becomes a pointer.
  mailbox_->Print("test_image: answer of " + test.GetName() + " refused");
}

void ServerProcessReal::OnLoader(ConnectionInfo& connection, AssociativeArray& request) {
  connection.answered = 1;
  // The result is dropped on purpose: the call raises EConvertError for a `cam` that is not a
  // number, before any event is sent. The parameter itself stays in the request for the event.
  StrToTruncatedInt(request.Get("cam"));
  request.Erase("mode");
  Event camera("camera", request);
  std::string text;
  try {
    mailbox_->SendAndWait(camera);
    text = camera.ToString();
  } catch (const EMOPException& e) {
    text = e.Message();
  }
  WriteLine(text);
}

// Start runs on the first pass only, Step on every pass. Streams and storage share `started_` and
// `waitsForArchive_`, so both fields describe whichever operation this processor runs.
void ServerProcessReal::StepOperation(ServerProcessLocal& operation, ConnectionInfo& connection,
                                      AssociativeArray& request) {
  if (started_ == 0) {
    started_ = 1;
    operation.Start(connection, request);
  }
  operation.Step();
  // A playback that waits for its drive's read plays on once the part is read, however long the read takes; its
  // idle time starts where the wait ends.
  const bool waits = operation.WaitsForArchive();
  // The old flag is tested too, for the pass on which the wait ends: `waits` is then false but
  // `waitsForArchive_` still true, so the idle time is set once more. It has to be updated after
  // this test.
  if (waits || waitsForArchive_) lastActivity_ = services_.clock->TickNow();
  waitsForArchive_ = waits;
}

void ServerProcessReal::OnStream(ConnectionInfo& connection, AssociativeArray& request) {
  StepOperation(*stream_, connection, request);
}

void ServerProcessReal::OnNewStorage(ConnectionInfo& connection, AssociativeArray& request) {
  StepOperation(*storage_, connection, request);
}

}  // namespace kd
