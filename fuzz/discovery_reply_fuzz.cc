// A datagram on the discovery port, as the set-up tool reads a camera's answer and a camera reads a
// request. A parsed find or set-address message must build back to its datagram.

#include <algorithm>
#include <span>

#include "fuzz/fuzz_target.h"
#include "platform/camproto/camera_protocol.h"

using namespace kd;
using kd::fuzz::Check;

namespace {

// The datagram the builders make for a known command, or nothing for another.
std::optional<std::vector<std::uint8_t>> Rebuilt(const camproto::DiscoveryMessage& message) {
  if (message.command == camproto::kCommandFindCameras) {
    return camproto::BuildDiscoveryReply(message.mac, message.address);
  }
  if (message.command == camproto::kCommandSetAddress) return camproto::BuildSetAddress(message.mac, message.address);
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  const std::size_t full = camproto::kIdentity.size() + 11;

  if (const auto reply = camproto::ParseCameraReply(datagram)) {
    // The identity may stand anywhere; the fields lie right behind its first occurrence.
    const auto at =
        std::search(datagram.begin(), datagram.end(), camproto::kIdentity.begin(), camproto::kIdentity.end());
    Check(at != datagram.end(), "a reply holds the identity");
    if (const auto rebuilt = Rebuilt(*reply)) {
      const auto rest = datagram.subspan(static_cast<std::size_t>(at - datagram.begin()));
      Check(rest.size() >= rebuilt->size() && std::equal(rebuilt->begin(), rebuilt->end(), rest.begin()),
            "a reply's fields are the bytes behind its first identity");
    }
  }

  if (const auto request = camproto::ParseCameraRequest(datagram)) {
    Check(request->command == camproto::kCommandFindCameras || request->command == camproto::kCommandSetAddress,
          "a camera accepts only find and set-address");
    if (size >= full) {
      const auto rebuilt = Rebuilt(*request);
      Check(std::equal(rebuilt->begin(), rebuilt->end(), datagram.begin()),
            "a request's fields are the bytes behind the identity");
    } else {
      Check(request->command == camproto::kCommandFindCameras, "a short request is a find");
    }
  }
  return 0;
}
