/*
 * Answers a camera's 401 challenges for RTSP requests. Challenged picks a challenge it can answer
 * and stores its fields; HeaderFor then turns that state, the user and the password into the
 * Authorization line of one request. The state carries over between calls: HeaderFor gives an
 * empty string until Challenged has accepted something, and each qop=auth header advances the
 * nonce count. The parser and the hash helpers are free functions without state.
 */
#include "adapters/media/rtsp_authorization.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <span>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libavutil/random_seed.h>
#include <libavutil/sha.h>
}

namespace kd::media {
namespace {

constexpr std::size_t kChallengeMostParameters = 32;
constexpr std::size_t kChallengeMostBytes = 4096;

// Setting bit 0x20 folds ASCII case: 'D' (0x44) and 'd' (0x64) both become 0x64. The size test
// comes first because std::equal reads as many characters of b as a has.
bool AuthSameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// The blank is required, so "Digestive" does not match and neither does a bare "Digest". Callers
// can therefore cut off the scheme and one blank.
bool AuthStartsWithScheme(std::string_view text, std::string_view scheme) {
  return text.size() > scheme.size() && AuthSameWord(text.substr(0, scheme.size()), scheme) &&
         (text[scheme.size()] == ' ' || text[scheme.size()] == '\t');
}

// Escapes quotes and backslashes so that the text cannot end its quoted string early. Realm, nonce
// and opaque were unescaped by ParseChallengeParameters and need this on the way back.
std::string AuthQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted += '"';
}

}  // namespace

namespace {

std::string AuthHex(std::span<const std::uint8_t> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

struct AuthShaFree {
  void operator()(AVSHA* sha) const { av_free(sha); }
};

}  // namespace

std::string Md5HexOf(std::string_view text) {
  std::uint8_t digest[16];
  av_md5_sum(digest, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return AuthHex(digest);
}

std::string Sha256HexOf(std::string_view text) {
  const std::unique_ptr<AVSHA, AuthShaFree> sha(av_sha_alloc());
  if (!sha || av_sha_init(sha.get(), 256) < 0) throw std::bad_alloc();
  std::uint8_t digest[32];
  // av_sha_update takes an unsigned int length: fed in pieces (a challenge's texts are small in any case).
  for (std::size_t at = 0; at < text.size(); at += 1u << 30) {
    const std::size_t piece = std::min<std::size_t>(text.size() - at, 1u << 30);
    av_sha_update(sha.get(), reinterpret_cast<const std::uint8_t*>(text.data()) + at, static_cast<unsigned>(piece));
  }
  av_sha_final(sha.get(), digest);
  return AuthHex(digest);
}

// Reads name=value pairs from left to right, each value either quoted or running to the next
// comma. On false, out may still hold the pairs read before the fault, so callers must not use it.
// An empty text gives no pairs and returns true.
bool ParseChallengeParameters(std::string_view text, std::vector<std::pair<std::string, std::string>>& out) {
  out.clear();
  if (text.size() > kChallengeMostBytes) return false;
  std::size_t at = 0;
  const auto skip = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == ',')) ++at;
  };
  for (skip(); at < text.size(); skip()) {
    if (out.size() >= kChallengeMostParameters) return false;
    const std::size_t equals = text.find('=', at);
    if (equals == std::string_view::npos || equals == at) return false;
    std::string name(text.substr(at, equals - at));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    at = equals + 1;
    while (at < text.size() && text[at] == ' ') ++at;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      ++at;
      for (;; ++at) {
        if (at >= text.size()) return false;
        if (text[at] == '"') break;
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value. Commas inside the quotes belong to the value too, as in qop="auth,auth-int".
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        value += text[at];
      }
      ++at;
    } else {
      const std::size_t end = std::min(text.find(',', at), text.size());
      value.assign(text.substr(at, end - at));
      while (!value.empty() && value.back() == ' ') value.pop_back();
      at = end;
    }
    // A value goes back into a request's header: no control character may end its line early.
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    if (std::any_of(name.begin(), name.end(), control) || std::any_of(value.begin(), value.end(), control))
      return false;
    out.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

bool RtspAuthorization::Challenged(const std::vector<std::string_view>& challenges) {
  if (user_.empty() && password_.empty()) return false;
  // Digest before Basic, whatever order the camera lists them in.
  for (const std::string_view challenge : challenges) {
    if (!AuthStartsWithScheme(challenge, "Digest")) continue;
    std::vector<std::pair<std::string, std::string>> parameters;
    if (!ParseChallengeParameters(challenge.substr(7), parameters)) continue;
    std::string realm, nonce, opaque, algorithm;
    bool stale = false, auth = false, other_qop = false;
    for (const auto& [name, value] : parameters) {
      if (AuthSameWord(name, "realm")) realm = value;
      if (AuthSameWord(name, "nonce")) nonce = value;
      if (AuthSameWord(name, "opaque")) opaque = value;
      if (AuthSameWord(name, "algorithm")) algorithm = value;
      if (AuthSameWord(name, "stale")) stale = AuthSameWord(value, "true");
      if (AuthSameWord(name, "qop")) {
        std::string_view list = value;
        // Set by any qop, auth included. It tells a list without auth, which cannot be answered
        // here, from a challenge with no qop, which gets the older response without a count.
        other_qop = true;
        while (!list.empty()) {
          std::string_view item = list.substr(0, list.find(','));
          list = item.size() == list.size() ? std::string_view() : list.substr(item.size() + 1);
          while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
          while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
          if (AuthSameWord(item, "auth")) auth = true;
        }
      }
    }
    bool sha256 = false, session_hash = false;
    if (algorithm.empty() || AuthSameWord(algorithm, "MD5")) {
      algorithm = "MD5";
    } else if (AuthSameWord(algorithm, "MD5-sess")) {
      algorithm = "MD5-sess";
      session_hash = true;
    } else if (AuthSameWord(algorithm, "SHA-256")) {
      algorithm = "SHA-256";
      sha256 = true;
    } else if (AuthSameWord(algorithm, "SHA-256-sess")) {
      algorithm = "SHA-256-sess";
      sha256 = session_hash = true;
    } else {
      continue;  // SHA-512-256 and whatever comes: another challenge may be answerable
    }
    // A -sess algorithm hashes the client's nonce into A1, which only qop=auth sends.
    if (nonce.empty() || (other_qop && !auth) || (session_hash && !auth)) continue;
    // A first Digest challenge, or one after Basic, is worth a retry; later only a stale nonce is.
    // refusals_ stands at 1, 2 and 3 for the first three stale ones, which are retried, and at 4
    // for the next, which is stored but returns false. Worked out here because scheme_ and
    // refusals_ change below.
    const bool again = scheme_ != Scheme::kDigest || (stale && refusals_ < 4);
    if (scheme_ == Scheme::kDigest && !stale) return false;
    ++refusals_;
    scheme_ = Scheme::kDigest;
    realm_ = std::move(realm);
    nonce_ = std::move(nonce);
    opaque_ = std::move(opaque);
    qop_auth_ = auth;
    sha256_ = sha256;
    session_hash_ = session_hash;
    algorithm_ = std::move(algorithm);
    char cnonce[17];
    std::snprintf(cnonce, sizeof cnonce, "%08x%08x", av_get_random_seed(), av_get_random_seed());
    cnonce_ = cnonce;
    // The count belongs to the nonce, so a new nonce starts it over and the next header sends
    // nc=00000001.
    count_ = 0;
    return again;
  }
  for (const std::string_view challenge : challenges) {
    if (!AuthStartsWithScheme(challenge, "Basic")) continue;
    // Basic has no nonce to renew, so another challenge after it, or a lone Basic one after
    // Digest, counts as a refusal.
    if (scheme_ != Scheme::kNone) return false;
    scheme_ = Scheme::kBasic;
    return true;
  }
  return false;
}

std::string RtspAuthorization::HeaderFor(std::string_view method, std::string_view uri) {
  if (scheme_ == Scheme::kBasic) {
    const std::string plain = user_ + ":" + password_;
    // AV_BASE64_SIZE includes the terminating zero that av_base64_encode writes, so the string is
    // cut there afterwards; a zero left in would end up in the header.
    std::string encoded(AV_BASE64_SIZE(plain.size()), '\0');
    av_base64_encode(encoded.data(), static_cast<int>(encoded.size()),
                     reinterpret_cast<const std::uint8_t*>(plain.data()), static_cast<int>(plain.size()));
    encoded.resize(encoded.find('\0'));
    return "Authorization: Basic " + encoded + "\r\n";
  }
  if (scheme_ != Scheme::kDigest) return {};
  const auto hash = [this](const std::string& text) { return sha256_ ? Sha256HexOf(text) : Md5HexOf(text); };
  std::string first = hash(user_ + ":" + realm_ + ":" + password_);
  if (session_hash_) first = hash(first + ":" + nonce_ + ":" + cnonce_);
  // The method and the URI enter the hash, so the header fits that one request, and uri must be
  // the very text of its request line.
  const std::string second = hash(std::string(method) + ":" + std::string(uri));
  std::string header = "Authorization: Digest username=" + AuthQuoted(user_) + ", realm=" + AuthQuoted(realm_) +
                       ", nonce=" + AuthQuoted(nonce_) + ", uri=" + AuthQuoted(uri);
  if (qop_auth_) {
    char count[9];
    // Raised before use, so nc starts at 1. The same eight digits go into the hash and the header,
    // since the camera recomputes the response from the header's nc.
    std::snprintf(count, sizeof count, "%08x", ++count_);
    header += ", response=\"" + hash(first + ":" + nonce_ + ":" + count + ":" + cnonce_ + ":auth:" + second) +
              "\", algorithm=" + algorithm_ + ", qop=auth, nc=" + count + ", cnonce=\"" + cnonce_ + "\"";
  } else {
    header += ", response=\"" + hash(first + ":" + nonce_ + ":" + second) + "\", algorithm=" + algorithm_;
  }
  if (!opaque_.empty()) header += ", opaque=" + AuthQuoted(opaque_);
  return header + "\r\n";
}

}  // namespace kd::media
