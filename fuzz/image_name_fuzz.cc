// A file name a camera receives in a read request. A name that parses must build to a name that parses
// to the same request.

#include <string_view>

#include "fuzz/fuzz_target.h"
#include "platform/camproto/camera_protocol.h"

using namespace kd;
using kd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::optional<camproto::ImageRequest> request = camproto::ParseImageName(name);
  if (!request) return 0;
  const std::string built = camproto::BuildImageName(*request);
  const std::optional<camproto::ImageRequest> again = camproto::ParseImageName(built);
  Check(again.has_value(), "a built name parses");
  Check(*again == *request, "a built name means the request it was built from");
  return 0;
}
