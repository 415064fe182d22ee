// camseeder-net's requests, as it reads them from whoever started it: cut into lines in reads of any size,
// each line parsed. A line never exceeds the request bound, a parsed request writes back as the very line it
// came from, and a request within the rules never names an address to add or delete outside the tool's own
// range (inside 198.18.0.0/15) or without its /24.

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "setuptool/nethelper/net_helper_protocol.h"

using namespace kd;
using kd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of each read, as a socket may cut the stream anywhere.
  const std::size_t chunk = 1 + data[0] % nethelper::kMaxRequest;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  nethelper::RequestReader reader;
  const nethelper::RequestReader::Each each = [](std::string_view line, bool too_long) {
    Check(line.size() < nethelper::kMaxRequest, "a line within the request bound");
    if (too_long) return true;
    const auto request = nethelper::ParseRequest(line);
    if (!request) return true;
    Check(nethelper::FormatRequest(*request) == line, "a request writes back as its line");
    if (nethelper::RuleBreach(*request).empty() &&
        (request->verb == nethelper::Verb::kAdd || request->verb == nethelper::Verb::kDelete)) {
      const std::uint32_t host = ntohl(request->address);
      Check(host > nethelper::kToolRangeLow && host < nethelper::kToolRangeHigh &&
                (host & 0xFFFE0000u) == 0xC6120000u && request->prefix_length == 24,
            "only the tool's own addresses are changed");
    }
    return true;
  };
  for (std::size_t at = 0; at < stream.size();) {
    const auto space = reader.Space();
    const std::size_t n = std::min({chunk, space.size(), stream.size() - at});
    std::memcpy(space.data(), stream.data() + at, n);
    at += n;
    reader.Take(n, each);
  }
  return 0;
}
