// One datagram that came back to a WS-Discovery probe: kept only when it answers the probe's message id and
// names a device service address, whose host the sender takes where it names none of the reply's network.

#include <string_view>

#include "adapters/onvif/ws_discovery.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kProbeId = "urn:uuid:6b1f0e4c-0c2a-4a53-9d7e-2f7c1d3a9b10";
  const auto reply = kd::onvif::ParseProbeReply(datagram, kProbeId);
  if (!reply) return 0;
  kd::fuzz::Check(!reply->xaddrs.empty() && reply->xaddrs.size() <= kd::onvif::kMaxXAddrs, "kept without an address");
  const kd::onvif::Ipv4Range network{0x0A4D0000, 0x0A4D00FF};  // 10.77.0.0/24
  for (const std::string& xaddr : reply->xaddrs) {
    const std::string rewritten = kd::onvif::RewriteXAddr(xaddr, 0x0A4D000B, network);
    kd::fuzz::Check(rewritten.empty() || rewritten.find("://0.0.0.0") == std::string::npos, "0.0.0.0 kept");
  }
  (void)kd::onvif::ScopeValue(reply->scopes, "name");
  return 0;
}
