#pragma once

#include <string>
#include <string_view>

#include "client/core/kd_event_queue.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/event.h"
#include "foundation/kdexception.h"

namespace kd {

class KDSetup;

// Runs one handler of a diagnostics window. Input that the system's own errors refuse (a missing event
// parameter, a text that is no number, a settings value) ends the handler with one print message
// "[<form>] <what>: <reason>"; the handler checks before it changes anything, so nothing else happens.
// Anything else passes on to the caller's guard.
template <class Body>
void RefuseBadInput(std::string_view form, std::string_view what, Body&& body) {
  std::string reason;
  try {
    body();
    return;
  } catch (const EKDException& e) {
    reason = e.what();
  } catch (const EConvertError& e) {
    reason = e.what();
  } catch (const EGConvert& e) {
    reason = e.what();
  }
  PostPrintMessage("[" + std::string(form) + "] " + std::string(what) + ": " + reason);
}

// The event parameter read as a real number truncated toward zero. EAAException for a missing key,
// EConvertError naming the key for a text that is no number.
int NumberParameter(const Event& event, std::string_view key);
// The parameter as a whole decimal number (StrToInt), EConvertError naming the key otherwise.
int IntegerParameter(const Event& event, std::string_view key);
// NumberParameter, refusing a value below 0 with EConvertError naming the key.
int NonNegativeParameter(const Event& event, std::string_view key);

// A [test] number read at a window's creation, created with "0" when missing. A text that is no number
// counts as 0, is written back as "0" and is reported with one print message of `form`, as the settings
// repair their other keys.
int ReadTestNumber(KDSetup& settings, std::string_view key, std::string_view form);

// Posts the event at priority 5 with the parameters in order.
void PostTestEvent(const std::string& name, std::initializer_list<std::pair<const char*, std::string>> parameters);

}  // namespace kd
