// Models.dat, the optional model names of the install folder: read from the bytes, then through the names'
// constructor from a file, whose every lookup must still give a name.

#include <sstream>
#include <string>

#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "settings/camera_types/model_text.h"

using namespace kd;
using kd::fuzz::Check;

namespace {

void CheckTexts(const std::map<CAMERA_MODEL, std::string>& texts) {
  for (const auto& [model, text] : texts) {
    Check(text.size() <= 28 && text.find('\0') == std::string::npos, "a row text is its record's bytes up to a zero");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
  if (const std::optional<ModelsFile> models = ReadModelsFile(file)) {
    Check(size >= 32 && data[0] == 'M' && data[1] == 'A', "only a whole 'M','A' header is accepted");
    Check(models->producer_key.size() <= 28, "the producer key lies in the header");
    Check(models->plain.size() + models->auto_iris.size() <= (size - 32) / 32, "rows come from whole records");
    CheckTexts(models->plain);
    CheckTexts(models->auto_iris);
  }

  static const Producer producer;
  fuzz::PutFile(fuzz::Scratch() / "Models.dat", {data, size});
  const ConformityModelTextForProducer names(producer, fuzz::Scratch());
  for (int model = 0; model <= 12; ++model) {
    for (const bool flag : {false, true}) {
      Check(!names.ModelText(static_cast<CAMERA_MODEL>(model), flag, !flag).empty(), "a model text is never empty");
    }
  }
  return 0;
}
