/*
 * Checks the login a request carries against one user and password, and writes the challenge that
 * asks for it. The constructor draws the nonce; Challenge sends it out with the realm, and Allows
 * accepts a Digest answer only if it repeats both. In either scheme the expected text is computed
 * here from the stored login and compared with what the client sent, so nothing from the client is
 * decoded to a password.
 */
#include "camsim/rtsp_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace kd::camsim {
namespace {

constexpr std::string_view kRealm = "camsim";

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

bool Equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ, but needs equal lengths, so the
  // sizes are compared first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool StartsWith(std::string_view text, std::string_view scheme) {
  // The scheme must be followed by a space, so "Basic" alone fails. This also lets Allows cut off
  // 6 or 7 characters without running past the end.
  if (text.size() <= scheme.size() || text[scheme.size()] != ' ') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if ((text[i] | 0x20) != (scheme[i] | 0x20)) return false;
  return true;
}

}  // namespace

std::string Md5Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 is not available");
  return Hex(digest.data(), size);
}

RtspAuthenticator::RtspAuthenticator(RtspAuthScheme scheme, std::string user, std::string password)
    : scheme_(scheme), user_(std::move(user)), password_(std::move(password)) {
  std::array<unsigned char, 16> random{};
  // Throws rather than go on with the zeroed array as a nonce. The 16 bytes become 32 hex digits.
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) throw std::runtime_error("no random nonce");
  nonce_ = Hex(random.data(), random.size());
}

std::string RtspAuthenticator::Challenge() const {
  if (scheme_ == RtspAuthScheme::kBasic) return "Basic realm=\"" + std::string(kRealm) + "\"";
  return "Digest realm=\"" + std::string(kRealm) + "\", nonce=\"" + nonce_ + "\", algorithm=MD5";
}

bool RtspAuthenticator::Allows(const RtspRequest& request) const {
  if (scheme_ == RtspAuthScheme::kNone) return true;
  std::string_view given = request.Header("Authorization");
  if (scheme_ == RtspAuthScheme::kBasic) {
    if (!StartsWith(given, "Basic")) return false;
    std::string plain = user_ + ":" + password_;
    // Base64 makes 4 characters of each 3 bytes begun, and EVP_EncodeBlock adds a NUL that its
    // result leaves out: a 10-byte login needs 4 * 4 + 1 = 17 bytes and gives size 16.
    std::vector<unsigned char> encoded(4 * ((plain.size() + 2) / 3) + 1);
    int size = EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(plain.data()),
                               static_cast<int>(plain.size()));
    std::string_view token = given.substr(6);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    return Equal(token,
                 std::string_view(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(size)));
  }
  if (!StartsWith(given, "Digest")) return false;
  auto parameters = ParseAuthParameters(given.substr(7));
  if (!parameters) return false;
  // A missing parameter reads as empty; of a repeated one the first counts.
  auto value = [&](std::string_view name) -> std::string {
    for (const auto& [key, text] : *parameters)
      if (key == name) return text;
    return {};
  };
  if (value("username") != user_ || value("realm") != kRealm || value("nonce") != nonce_) return false;
  std::string algorithm = value("algorithm");
  if (!algorithm.empty() && algorithm != "MD5") return false;
  const std::string uri = value("uri");
  const std::string first = Md5Hex(user_ + ":" + std::string(kRealm) + ":" + password_);
  const std::string second = Md5Hex(request.method + ":" + uri);
  const std::string qop = value("qop");
  std::string expected;
  // Without qop the hash takes only the nonce between the two digests; with qop=auth it also takes
  // nc and cnonce as the client sent them. Other values, such as auth-int, are refused.
  if (qop.empty())
    expected = Md5Hex(first + ":" + nonce_ + ":" + second);
  else if (qop == "auth")
    expected = Md5Hex(first + ":" + nonce_ + ":" + value("nc") + ":" + value("cnonce") + ":auth:" + second);
  else
    return false;
  return Equal(value("response"), expected);
}

}  // namespace kd::camsim
