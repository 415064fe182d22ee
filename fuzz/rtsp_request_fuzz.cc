// What a client sends a standard camera of the emulator: RTSP requests, interleaved with nothing else (the
// session strips its '$' frames first), and the Authorization values in them. A request read stays within
// the bounds, reads again the same from its own bytes, and the check of its credentials never fails on it.

#include <string>
#include <string_view>

#include "camsim/rtsp_auth.h"
#include "camsim/rtsp_request.h"
#include "fuzz/fuzz_target.h"

using namespace kd::camsim;
using kd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RtspRequest request;
  const RtspParse result = ParseRtspRequest(text, request);
  if (result == RtspParse::kIncomplete) Check(size < kRtspMaxRequest, "a request past the bound is never awaited");
  if (result != RtspParse::kComplete) return 0;
  Check(request.length <= size && request.length <= kRtspMaxRequest, "a request lies within what was read");
  Check(request.headers.size() <= kRtspMaxHeaders, "at most the bound of headers");
  Check(!request.method.empty() && !request.uri.empty(), "a request has a method and a URI");
  RtspRequest again;
  Check(ParseRtspRequest(text.substr(0, request.length), again) == RtspParse::kComplete &&
            again.length == request.length && again.headers == request.headers && again.body == request.body,
        "a request reads the same from its own bytes");
  for (const auto& [name, value] : request.headers) {
    if (auto parameters = ParseAuthParameters(value))
      Check(parameters->size() <= kRtspMaxAuthParameters, "at most the bound of parameters");
  }
  static const RtspAuthenticator digest(RtspAuthScheme::kDigest, "admin", "secret");
  static const RtspAuthenticator basic(RtspAuthScheme::kBasic, "admin", "secret");
  // The nonce is the camera's own, unknown to the input: no request passes the Digest check.
  Check(!digest.Allows(request), "a guessed Digest answer is refused");
  Check(basic.Allows(request) == (request.Header("Authorization") == "Basic YWRtaW46c2VjcmV0"),
        "Basic passes exactly the right credentials");
  return 0;
}
