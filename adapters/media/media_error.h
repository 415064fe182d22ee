#pragma once

#include <string_view>

#include "foundation/gexception.h"

namespace kd::media {

// What an RTSP server's refusal or a stream's failure was, so that callers say it as what it is.
enum class Failure {
  kOther,
  kTimeout,       // the deadline passed (no answer, or a stream that stopped)
  kUnauthorized,  // RTSP 401: a wrong user or password
  kNotFound,      // RTSP 404: no such path
  kServerError,   // RTSP 5xx: the server is full or failing
  kRefused,       // another RTSP 4xx (453 not enough bandwidth, …)
  kEndOfStream,   // the server ended the session
  kUnsupported,   // a codec or a form this layer does not handle
};

// Every failure of the media layer: the library's error code (an AVERROR, negative) and its text.
class MediaError : public GException {
 public:
  MediaError(Failure failure, std::string_view text, int code = 0) noexcept;
  Failure What() const noexcept { return failure_; }

 private:
  Failure failure_;
};

// The failure of a library code, given what was being done ("open", "read"); `timed_out` when the
// interrupt callback ended the call.
[[noreturn]] void ThrowMediaError(std::string_view doing, int code, bool timed_out = false);

// Throws for a library call's negative code; a code of 0 or more is its answer.
void ThrowIfFailed(int code, std::string_view doing);

}  // namespace kd::media
