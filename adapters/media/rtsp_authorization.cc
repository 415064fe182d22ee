#include "adapters/media/rtsp_authorization.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/md5.h>
#include <libavutil/random_seed.h>
}

namespace kd::media {
namespace {

constexpr std::size_t kChallengeMostParameters = 32;
constexpr std::size_t kChallengeMostBytes = 4096;

bool AuthSameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

bool AuthStartsWithScheme(std::string_view text, std::string_view scheme) {
  return text.size() > scheme.size() && AuthSameWord(text.substr(0, scheme.size()), scheme) &&
         (text[scheme.size()] == ' ' || text[scheme.size()] == '\t');
}

std::string AuthQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted += '"';
}

}  // namespace

std::string Md5HexOf(std::string_view text) {
  std::uint8_t digest[16];
  av_md5_sum(digest, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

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
    if (nonce.empty() || (!algorithm.empty() && !AuthSameWord(algorithm, "MD5")) || (other_qop && !auth)) continue;
    const bool again = scheme_ != Scheme::kDigest || (stale && refusals_ < 4);
    if (scheme_ == Scheme::kDigest && !stale) return false;
    ++refusals_;
    scheme_ = Scheme::kDigest;
    realm_ = std::move(realm);
    nonce_ = std::move(nonce);
    opaque_ = std::move(opaque);
    qop_auth_ = auth;
    count_ = 0;
    return again;
  }
  for (const std::string_view challenge : challenges) {
    if (!AuthStartsWithScheme(challenge, "Basic")) continue;
    if (scheme_ != Scheme::kNone) return false;
    scheme_ = Scheme::kBasic;
    return true;
  }
  return false;
}

std::string RtspAuthorization::HeaderFor(std::string_view method, std::string_view uri) {
  if (scheme_ == Scheme::kBasic) {
    const std::string plain = user_ + ":" + password_;
    std::string encoded(AV_BASE64_SIZE(plain.size()), '\0');
    av_base64_encode(encoded.data(), static_cast<int>(encoded.size()),
                     reinterpret_cast<const std::uint8_t*>(plain.data()), static_cast<int>(plain.size()));
    encoded.resize(encoded.find('\0'));
    return "Authorization: Basic " + encoded + "\r\n";
  }
  if (scheme_ != Scheme::kDigest) return {};
  const std::string first = Md5HexOf(user_ + ":" + realm_ + ":" + password_);
  const std::string second = Md5HexOf(std::string(method) + ":" + std::string(uri));
  std::string header = "Authorization: Digest username=" + AuthQuoted(user_) + ", realm=" + AuthQuoted(realm_) +
                       ", nonce=" + AuthQuoted(nonce_) + ", uri=" + AuthQuoted(uri);
  if (qop_auth_) {
    char count[9];
    std::snprintf(count, sizeof count, "%08x", ++count_);
    char cnonce[17];
    std::snprintf(cnonce, sizeof cnonce, "%08x%08x", av_get_random_seed(), av_get_random_seed());
    header += ", response=\"" + Md5HexOf(first + ":" + nonce_ + ":" + count + ":" + cnonce + ":auth:" + second) +
              "\", algorithm=MD5, qop=auth, nc=" + count + ", cnonce=\"" + cnonce + "\"";
  } else {
    header += ", response=\"" + Md5HexOf(first + ":" + nonce_ + ":" + second) + "\", algorithm=MD5";
  }
  if (!opaque_.empty()) header += ", opaque=" + AuthQuoted(opaque_);
  return header + "\r\n";
}

}  // namespace kd::media
