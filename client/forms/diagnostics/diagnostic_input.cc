/*
 * Reads numbers for the diagnostics windows from event parameters and from the [test] settings.
 * The parameter readers throw on bad text and leave the refusal to the handler's caller, while
 * ReadTestNumber repairs the stored key and goes on with 0. Parameter is their shared step, which
 * puts the key's name in front of a conversion error.
 */
#include "client/forms/diagnostics/diagnostic_input.h"

#include "settings/kd_setup.h"

namespace kd {

namespace {

template <class Convert>
int Parameter(const Event& event, std::string_view key, Convert convert) {
  // Read outside the try block, so a missing key's own error passes on unchanged.
  const std::string& text = event.Get(key);
  try {
    return convert(text);
  } catch (const EConvertError& e) {
    throw EConvertError("\"" + std::string(key) + "\": " + e.what());
  }
}

}  // namespace

int NumberParameter(const Event& event, std::string_view key) {
  return Parameter(event, key, [](const std::string& text) { return StrToTruncatedInt(text); });
}

int IntegerParameter(const Event& event, std::string_view key) {
  return Parameter(event, key, [](const std::string& text) { return StrToInt(text); });
}

int NonNegativeParameter(const Event& event, std::string_view key) {
  const int value = NumberParameter(event, key);
  // Truncation comes first, so "-0.5" has become 0 and passes, while "-1" is refused.
  if (value < 0) throw EConvertError("\"" + std::string(key) + "\": " + std::to_string(value) + " is below 0");
  return value;
}

int ReadTestNumber(KDSetup& settings, std::string_view key, std::string_view form) {
  const std::string text = settings.Put("test", key, "0", false);
  try {
    return StrToTruncatedInt(text);
  } catch (const EConvertError&) {
    settings.Put("test", key, "0", true);
    PostPrintMessage("[" + std::string(form) + "] [test] " + std::string(key) + ": '" + text +
                     "' is not a number, written back as 0");
    return 0;
  }
}

void PostTestEvent(const std::string& name, std::initializer_list<std::pair<const char*, std::string>> parameters) {
  Event event(name, Event::kDefaultPriority);
  for (const auto& [key, value] : parameters) event.Set(key, value);
  PostEvent(event);
}

}  // namespace kd
