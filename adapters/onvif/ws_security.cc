/*
 * Builds the SOAP header that logs a call in, together with the Base64, timestamp and digest
 * helpers it rests on. UsernameTokenHeader draws a nonce, formats the time once, and hands both to
 * PasswordDigest; it then writes the same nonce and time beside the digest so that the receiver
 * can recompute it. The functions share no state, and a failure of OpenSSL's hash or random source
 * is thrown as OnvifError.
 */
#include "adapters/onvif/ws_security.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <ctime>
#include <vector>

#include "adapters/onvif/onvif_error.h"

namespace kd::onvif {

namespace {

// Works in one pass over the input, so the ampersands it writes are not escaped again: "a&b" grows
// from 3 bytes to 7. Bytes outside the five cases, UTF-8 sequences included, pass unchanged.
std::string XmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string Base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. A 20-byte SHA-1 digest needs 4 * 7 + 1 = 29, of which 28 are
  // returned.
  std::vector<unsigned char> encoded(4 * ((bytes.size() + 2) / 3) + 1);
  const int size = EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(size));
}

std::string Base64Decoded(std::string_view text) {
  // Base64 comes in whole groups of four. The length bound also keeps the casts to int below in
  // range.
  if (text.size() > 1024 || text.size() % 4 != 0) return {};
  std::vector<unsigned char> decoded(text.size() / 4 * 3 + 1);
  const int size = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  if (size < 0) return {};
  std::size_t length = static_cast<std::size_t>(size);
  // EVP_DecodeBlock counts the padding's bytes as zeros.
  if (!text.empty() && text.back() == '=') --length;
  // "TQ==" decodes to 3 bytes, and the two checks bring that down to the single byte "M".
  if (text.size() > 1 && text[text.size() - 2] == '=') --length;
  return std::string(reinterpret_cast<const char*>(decoded.data()), length);
}

std::string PasswordDigest(std::string_view nonce, std::string_view created, std::string_view password) {
  std::string joined;
  joined.reserve(nonce.size() + created.size() + password.size());
  // The nonce enters as raw bytes, not in its Base64 form, and the order of the three parts is
  // fixed: any other order gives a digest the receiver cannot match.
  joined.append(nonce).append(created).append(password);
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  unsigned int size = 0;
  if (EVP_Digest(joined.data(), joined.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1)
    throw OnvifError(OnvifFailure::kOther, "SHA-1 failed");
  return Base64(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

std::string Iso8601(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  // The text takes 20 characters and a NUL. The literal Z is right only because the parts come
  // from gmtime_r, in UTC; fractions of a second are not written.
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text.data();
}

std::string UsernameTokenHeader(std::string_view user, std::string_view password, PasswordForm form,
                                std::chrono::system_clock::time_point created) {
  std::string header =
      "<s:Header><wsse:Security s:mustUnderstand=\"1\" "
      "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
      "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
      "<wsse:UsernameToken><wsse:Username>";
  header += XmlEscaped(user);
  header += "</wsse:Username>";
  if (form == PasswordForm::kDigest) {
    std::array<unsigned char, 16> nonce{};
    // Without random bytes the call fails rather than going out with the all-zero nonce.
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
      throw OnvifError(OnvifFailure::kOther, "no random bytes for a nonce");
    const std::string_view nonce_bytes(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    // Formatted once and used twice: the digest covers this exact text, so the Created element
    // must repeat it byte for byte.
    const std::string when = Iso8601(created);
    header +=
        "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">";
    // The password is hashed as given, without XML escaping, since the receiver hashes the
    // unescaped one. The Base64 result holds no character that needs escaping.
    header += PasswordDigest(nonce_bytes, when, password);
    header +=
        "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">";
    header += Base64(nonce_bytes);
    header += "</wsse:Nonce><wsu:Created>" + when + "</wsu:Created>";
  } else {
    header +=
        "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-username-token-profile-1.0#PasswordText\">";
    // Here the password itself becomes element content, so it must be escaped. This form writes
    // neither nonce nor time, and `created` goes unused.
    header += XmlEscaped(password);
    header += "</wsse:Password>";
  }
  header += "</wsse:UsernameToken></wsse:Security></s:Header>";
  return header;
}

}  // namespace kd::onvif
