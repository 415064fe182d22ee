#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kd::media {

// A client's RTSP credentials and the camera's last challenge: Basic, or Digest (RFC 2617, 7616) with MD5,
// MD5-sess, SHA-256 or SHA-256-sess (qop=auth or none, its nonce count, a stale nonce taken anew; the first
// challenge the client can answer, in the camera's order, Digest before Basic). The password stays here; no text of it
// leaves but the Authorization header.
class RtspAuthorization {
 public:
  RtspAuthorization(std::string user, std::string password) : user_(std::move(user)), password_(std::move(password)) {}

  // Takes the WWW-Authenticate values of a 401 reply. True when the request is worth sending again: the first
  // challenge with credentials at hand, or a Digest nonce found stale; false when the credentials were refused.
  bool Challenged(const std::vector<std::string_view>& challenges);
  // The "Authorization: …\r\n" line for a request, or nothing before a challenge.
  std::string HeaderFor(std::string_view method, std::string_view uri);

 private:
  enum class Scheme { kNone, kBasic, kDigest };
  Scheme scheme_ = Scheme::kNone;
  std::string user_;
  std::string password_;
  std::string realm_;
  std::string nonce_;
  std::string opaque_;
  bool qop_auth_ = false;
  bool sha256_ = false;
  bool session_hash_ = false;  // the -sess algorithms: A1 hashed again with the nonce and the client's nonce
  std::string algorithm_;      // as it is named in the answer
  std::string cnonce_;         // the client's nonce, one a challenge
  std::uint32_t count_ = 0;    // the nonce count of qop=auth
  int refusals_ = 0;
};

// The name=value pairs of a challenge's parameters (quoted strings unescaped), at most 32; false for a text
// that does not parse.
bool ParseChallengeParameters(std::string_view text, std::vector<std::pair<std::string, std::string>>& out);

// The MD5 of a text as 32 lower-case hex digits.
std::string Md5HexOf(std::string_view text);
// The SHA-256 of a text as 64 lower-case hex digits.
std::string Sha256HexOf(std::string_view text);

}  // namespace kd::media
