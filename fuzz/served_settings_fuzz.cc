// The settings file as the server hands it to a remote client: whatever the file holds, no secret value
// that the settings store reads from it goes out, and every other byte stays where it was.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "client/server/server_process_real.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "settings/setup2.h"
#include "settings/standard_camera.h"

using namespace kd;
using kd::fuzz::Check;

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::size_t Occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const std::string masked = MaskIniSecrets(file);
  Check(MaskIniSecrets(masked) == masked, "masking twice changes nothing more");
  // Line by line: the same number of lines, each the same up to its first '=' or whole.
  std::size_t a = 0, b = 0;
  for (;;) {
    const std::size_t ea = file.find('\n', a);
    const std::size_t eb = masked.find('\n', b);
    Check((ea == std::string_view::npos) == (eb == std::string::npos), "the lines stay as many");
    const std::string_view in = file.substr(a, ea == std::string_view::npos ? std::string_view::npos : ea - a);
    const std::string_view out =
        std::string_view(masked).substr(b, eb == std::string::npos ? std::string::npos : eb - b);
    if (in != out) {
      const std::size_t equals = in.find('=');
      Check(equals != std::string_view::npos && out.substr(0, equals + 1) == in.substr(0, equals + 1),
            "a changed line keeps its name");
      std::string_view value = out.substr(equals + 1);
      if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
      // Or a stream address shown without its user and password, which itself shows unchanged.
      const bool address = ShownStreamAddress(value) == value && value.find('@') == std::string_view::npos &&
                           IsStreamAddressKey(Trimmed(in.substr(0, equals)));
      Check(value == "***" || address, "a changed value is the mask or an address without credentials");
    }
    if (ea == std::string_view::npos) break;
    a = ea + 1;
    b = eb + 1;
  }

  // Every secret as the store reads it stays out, where its text tells (it occurs once in the file, as
  // that value, and holds no '*' that the mask itself writes).
  const std::filesystem::path path = fuzz::Scratch() / "Kaleidan.ini";
  fuzz::PutFile(path, {data, size});
  for (const auto& [section, keys] : Setup2(path).GetAll()) {
    for (const auto& [key, value] : keys) {
      const bool secret = IsSecretName(key) || (Lower(section) == "test" && Lower(key) == "developer");
      if (!secret || value.text.empty() || value.text.find('*') != std::string::npos ||
          Occurrences(file, value.text) != 1) {
        continue;
      }
      Check(masked.find(value.text) == std::string::npos, "no secret the store reads is served");
    }
    // No stream address the store reads goes out with the password written in it.
    for (const auto& [key, value] : keys) {
      if (!IsStreamAddressKey(key)) continue;
      const auto address = ParseRtspAddress(value.text);
      if (!address || address->password.size() < 4 || Occurrences(file, address->password) != 1) continue;
      Check(masked.find(address->password) == std::string::npos, "no password in an address is served");
    }
  }
  return 0;
}
