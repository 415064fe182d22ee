#pragma once

#include <string>

#include "camsim/rtsp_request.h"

namespace kd::camsim {

enum class RtspAuthScheme { kNone, kBasic, kDigest };

// A standard camera's check of a request's Authorization: Basic, or Digest with MD5 (RFC 2617, with or
// without qop=auth, as RFC 7616 keeps it). One nonce for the camera's life.
class RtspAuthenticator {
 public:
  RtspAuthenticator(RtspAuthScheme scheme, std::string user, std::string password);

  bool Allows(const RtspRequest& request) const;
  // The WWW-Authenticate value of a 401.
  std::string Challenge() const;

 private:
  RtspAuthScheme scheme_;
  std::string user_;
  std::string password_;
  std::string nonce_;
};

// The MD5 of the text as 32 lower-case hex digits.
std::string Md5Hex(std::string_view text);

}  // namespace kd::camsim
