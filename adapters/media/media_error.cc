/*
 * Turns libav error codes into MediaError exceptions. ThrowIfFailed passes negative codes to
 * ThrowMediaError, which joins the action with the library's reason and lets FailureOf choose the
 * failure kind. The constructor then stores the text in the base exception.
 */
#include "adapters/media/media_error.h"

#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace kd::media {
namespace {

Failure FailureOf(int code) {
  switch (code) {
    case AVERROR_HTTP_UNAUTHORIZED:
      return Failure::kUnauthorized;
    case AVERROR_HTTP_NOT_FOUND:
      return Failure::kNotFound;
    case AVERROR_HTTP_SERVER_ERROR:
      return Failure::kServerError;
    case AVERROR_HTTP_BAD_REQUEST:
    case AVERROR_HTTP_FORBIDDEN:
    case AVERROR_HTTP_OTHER_4XX:
      return Failure::kRefused;
    case AVERROR_EOF:
      return Failure::kEndOfStream;
    // An interrupt callback that ends a call yields AVERROR_EXIT, so it counts as a timeout even
    // where `timed_out` was not passed.
    case AVERROR_EXIT:
    case AVERROR(ETIMEDOUT):
      return Failure::kTimeout;
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_PATCHWELCOME:
      return Failure::kUnsupported;
    default:
      return Failure::kOther;
  }
}

}  // namespace

MediaError::MediaError(Failure failure, std::string_view text, int code) noexcept
    : GException(code, 0), failure_(failure) {
  char message[kMessageSize];
  // A string_view need not end in a zero, so its length bounds the read; snprintf cuts text that
  // does not fit.
  std::snprintf(message, sizeof message, "%.*s", static_cast<int>(text.size()), text.data());
  SetMessage(message);
}

void ThrowMediaError(std::string_view doing, int code, bool timed_out) {
  char reason[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, reason, sizeof reason);
  std::string text(doing);
  text += ": ";
  text += timed_out ? "no answer before the deadline" : reason;
  throw MediaError(timed_out ? Failure::kTimeout : FailureOf(code), text, code);
}

void ThrowIfFailed(int code, std::string_view doing) {
  if (code < 0) ThrowMediaError(doing, code);
}

}  // namespace kd::media
