// The register preset file, written by hand by whoever sets the system up. Every word read must be a
// register word in range, and reading is the same however often it is done.

#include <string_view>

#include "client/core/register_presets.h"
#include "fuzz/fuzz_target.h"

using namespace kd;
using kd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RegisterPresets presets;
  const bool read = ParseRegistersIni(text, presets);
  for (const auto& [camera, words] : presets) {
    for (const QVReg& word : words) {
      Check(word.page >= 0 && word.page <= 15, "a page fits 4 bits");
      Check(word.reg >= 0 && word.reg <= 255, "a register fits 8 bits");
      Check(word.value >= 0 && word.value <= 65535, "a value fits 16 bits");
    }
  }
  RegisterPresets again;
  Check(ParseRegistersIni(text, again) == read && again == presets, "reading is deterministic");
  return 0;
}
