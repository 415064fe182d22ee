// The Dispatcher's 19 commands and the key walk of "setup_get" and "setup_set".
#include <set>
#include <string>
#include <vector>

#include "client/core/current.h"
#include "client/core/dispatcher.h"
#include "client/core/message_lines.h"
#include "client/core/screen_info.h"
#include "foundation/control_characters.h"
#include "foundation/conversions.h"
#include "foundation/date_time.h"
#include "foundation/fatal_exit.h"
#include "foundation/kdexception.h"
#include "platform/sysinfo/system_info.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

// What a remote request may run through the walk: queries that change nothing but the event and hand out no
// stored value beyond their own. Every other command name is an ignored key there.
const std::set<std::string, std::less<>> kWalkQueries = {
    "state", "camsize", "time", "runtime", "system", "port", "ssl_port", "max_inet_full_freq",
};

// The prefix brings its own underscore: "monitor0_" gives "monitor0_width" and "monitor0_height".
void SetSize(Event& event, const std::string& prefix, const ScreenInfo::Size& size) {
  event[prefix + "width"] = std::to_string(size.width);
  event[prefix + "height"] = std::to_string(size.height);
}

}  // namespace

void Dispatcher::OnPrint(Event& event) {
  const std::string& message = event.Get("message");
  // Both numbers are converted before anything is shown, so a malformed time or date refuses the
  // event without leaving a line in the message window.
  const TimeStamp stamp{StrToTruncatedInt(event.Get("time")), StrToTruncatedInt(event.Get("date"))};
  // Print texts carry cameras' and remote clients' own words: none may start a line of its own.
  MessageLines::AddMessage('"' + EscapeControls(message) + "\": " + DateTimeToStr(DateTime::FromTimeStamp(stamp)) +
                           ", number = " + std::to_string(event.GetId()));
  event.SetPriority(2);
}

void Dispatcher::OnSetupSet(Event& event) {
  // Set here so that RunCommandWithAnswer returns the walked event to its sender even if the
  // request did not ask for an answer.
  event.SetFlags(Event::kWantsAnswer);
  WalkKeys(event);
}

void Dispatcher::OnSetupGet(Event& event) { WalkKeys(event); }

// Rewrites the event key by key. A request with "camsize", "foo" and "mode" on a two-camera setup
// comes back with camsize=2, cnm1 and cnm2 added, foo=ignore and mode untouched.
void Dispatcher::WalkKeys(Event& event) {
  // The keys the request brought; what the queries add is their answer and is not walked.
  std::vector<std::string> keys;
  // The names are copied out first because the queries change the event while they run: "time"
  // with the value 2 erases its own key and adds seven others.
  event.Reset();
  while (!event.IsEnd()) keys.push_back(event.Next().first);
  for (const std::string& key : keys) {
    // Each name in kWalkQueries must also be in commands_, as the lookup below is called without a
    // null test. "setup_get" and "setup_set" are not in the set, so a walk cannot start another.
    if (kWalkQueries.contains(key)) {
      try {
        (this->*FindCommandByName(key))(event);
      } catch (const Exception&) {
        event[key] = "error";
      } catch (const EGConvert&) {
        event[key] = "error";
      }
    } else if (key != "mode" && key != "regime") {
      event[key] = "ignore";
    }
  }
}

void Dispatcher::OnState(Event& event) {
  event["state"] = std::to_string(state_);
  event.SetFlags(Event::kWantsAnswer);
}

void Dispatcher::OnCamSize(Event& event) {
  // The request must carry "camsize", or Get throws and the event is refused. The count is written
  // through the reference before the loop adds new keys. Camera numbers start at 1.
  std::string& size = event.Get("camsize");
  const std::int32_t cameras = current_.settings->GetCameraCount();
  size = std::to_string(cameras);
  for (std::int32_t camera = 1; camera <= cameras; ++camera) {
    event["cnm" + std::to_string(camera)] = current_.settings->GetCameraProperty(camera, cmNAME);
  }
}

// The value of "time" picks the form of the answer: 1 gives digits, 2 replaces the key with
// separate fields, any other number gives the usual text.
void Dispatcher::OnTime(Event& event) {
  const int mode = StrToTruncatedInt(event.Get("time"));
  // Read once, so that all the fields describe the same instant.
  const DateTime now = DateTime::Now(clock_);
  if (mode == 1) {
    event.Get("time") = DateTimeToDigits(now);
  } else if (mode == 2) {
    const DateTime::Fields f = now.Decode();
    event.Erase("time");
    event["year"] = std::to_string(f.year);
    event["month"] = std::to_string(f.month);
    event["day"] = std::to_string(f.day);
    event["hour"] = std::to_string(f.hour);
    event["minute"] = std::to_string(f.minute);
    event["second"] = std::to_string(f.second);
    event["millisecond"] = std::to_string(f.millisecond);
  } else {
    event.Get("time") = DateTimeToStr(now);
  }
}

// Reports the moment the client started, not how long it has run. Underscores replace the spaces,
// so the value stays one word.
void Dispatcher::OnRuntime(Event& event) {
  event.Get("runtime") = ReplaceChar(DateTimeToStr(current_.startTime), ' ', '_');
}

void Dispatcher::OnSystem(Event& event) {
  std::size_t recording = 0;
  {
    // Held just for the size, so the users of the recording queues do not wait while the memory
    // and screen figures are gathered.
    std::lock_guard lock(current_.recordingLock);
    recording = current_.recordingQueues.size();
  }
  event["qanalyzer"] = std::to_string(current_.frameQueues.size());
  event["qsave"] = std::to_string(recording);
  const MemoryStatus memory = ReadMemoryStatus();
  event["mem_use"] = std::to_string(memory.load_percent) + "%";
  event["mem_phys_total"] = std::to_string(memory.phys_total);
  event["mem_phys_available"] = std::to_string(memory.phys_available);
  event["mem_virt_total"] = std::to_string(memory.virt_total);
  event["mem_virt_available"] = std::to_string(memory.virt_available);
  const std::vector<ScreenInfo::Size> monitors =
      screen_ != nullptr ? screen_->Monitors() : std::vector<ScreenInfo::Size>{};
  SetSize(event, "desktop_", screen_ != nullptr ? screen_->Desktop() : ScreenInfo::Size{});
  SetSize(event, "screen_", screen_ != nullptr ? screen_->PrimaryScreen() : ScreenInfo::Size{});
  event["monitor_size"] = std::to_string(monitors.size());
  // Monitors are numbered from 0, unlike cameras; without a ScreenInfo the list is empty and no
  // monitor keys are added.
  for (std::size_t i = 0; i < monitors.size(); ++i) SetSize(event, "monitor" + std::to_string(i) + "_", monitors[i]);
  event["processors"] = std::to_string(current_.settings->GetSystemInfo().processor_count);
}

// Only raises the flag; the Dispatcher's own loop goes on.
void Dispatcher::OnExternalShutdown(Event&) { current_.externalShutdown.store(true); }

void Dispatcher::OnPort(Event& event) { event.Get("port") = current_.settings->GetServer(spHTTP_PORT); }

void Dispatcher::OnSslPort(Event& event) { event.Get("ssl_port") = current_.settings->GetServer(spSSL_PORT); }

void Dispatcher::OnMaxInetFullFreq(Event& event) {
  const std::string regime = event.Get("regime");
  if (regime == "set") {
    // The stored frequency is at least 1: both "0" and "-5" are saved as "1".
    const int frequency = std::max(StrToTruncatedInt(event.Get("max_inet_full_freq")), 1);
    current_.settings->Put("camera", "max_inet_full_freq", std::to_string(frequency), true);
  }
  if (regime == "get") event.Get("max_inet_full_freq") = current_.settings->Get("camera", "max_inet_full_freq");
}

void Dispatcher::OnClearMemory(Event&) { Housekeeping(); }

// Any number but 0 means idle. A missing or malformed value throws before the assignment, so idle_
// keeps its state.
void Dispatcher::OnIdle(Event& event) { idle_ = StrToTruncatedInt(event.Get("value")) != 0; }

void Dispatcher::OnUseRealtimeUpdated(Event&) {}

void Dispatcher::OnShowChange(Event&) { Housekeeping(); }

void Dispatcher::OnSetCameraProperty(Event& event) {
  // Only the low byte counts as the property number, so 257 is read as 1. The command does not
  // store the property, it just drops the cached frames when a size changes.
  const int property = StrToTruncatedInt(event.Get("property")) & 0xFF;
  if (property == cmIMAGE_WIDTH_SIZE || property == cmIMAGE_HEIGHT_SIZE) Housekeeping();
}

// A request without "object" is passed over silently, where other commands would be refused. The
// old servers are taken out before new ones are made for the same modes.
void Dispatcher::OnTestRecreate(Event& event) {
  std::string object;
  try {
    object = event.Get("object");
  } catch (const EAAException&) {
    return;
  }
  if (object != "server") return;
  StopServers();
  StartServers();
}

// Exit code 0 differs from the -1 that stands for no exit request, so the Watchdog reports nothing
// afterwards.
void Dispatcher::OnTest(Event&) { FatalExit(0); }

}  // namespace kd
