// What a browser sends the web interface: form bodies and queries, the Cookie, Host and Accept-Language headers,
// dates, times and camera numbers. Each parser keeps to its bounds and never reads past its input.

#include <string>
#include <string_view>

#include "client/server/web_input.h"
#include "client/server/web_texts.h"
#include "fuzz/fuzz_target.h"

using namespace kd;
using kd::fuzz::Check;

// Hands the same bytes to each parser in turn; a refusal passes, so the checks bind only what a
// parser accepts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto pairs = web_input::ParseForm(text)) {
    Check(text.size() <= web_input::kMostBody, "a form within its bound");
    Check(pairs->size() <= web_input::kMostPairs, "at most the pairs' bound");
    // An escape shrinks as it decodes: "a=%41" is 5 bytes but yields a name and a value of 1 byte
    // each.
    for (const auto& [name, value] : *pairs) Check(name.size() + value.size() <= text.size(), "decoding never grows");
  }
  if (const auto values = web_input::CookieValues(text, "kd_session")) {
    Check(values->size() <= web_input::kMostCookies, "at most the cookies' bound");
    for (const std::string& value : *values) Check(value.size() <= text.size(), "a cookie is part of its header");
  }
  if (const auto host = web_input::HostName(text)) {
    Check(!host->empty() && host->size() <= web_input::kMostHost, "a host within its bound");
  }
  const auto languages = web_input::AcceptedLanguages(text);
  Check(languages.size() <= web_input::kMostLanguages, "at most the languages' bound");
  // Unlike the optional results above, a choice comes back for any text, so even an empty header
  // must yield a language code.
  const WebTexts::Choice choice = WebTexts::Pick(text);
  Check(!choice.code.empty(), "a language is always picked");
  // Length alone is not enough: ok() also fails a day the calendar lacks, such as 30 February.
  if (const auto date = web_input::ParseDate(text)) Check(date->ok() && text.size() == 10, "only real dates");
  // Fifteen digits reach at most 999999999999999, far below the limit of a signed 64-bit integer.
  if (const auto millis = web_input::ParseMillis(text)) Check(*millis >= 0 && text.size() <= 15, "digits only");
  if (const auto camera = web_input::ParseCamera(text)) Check(*camera >= 0 && *camera <= 9999, "four digits");
  return 0;
}
