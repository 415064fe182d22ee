#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kd::onvif {

// WS-Security's UsernameToken, the login every ONVIF call carries.
enum class PasswordForm { kDigest, kText };

// Base64(SHA-1(nonce + created + password)), SHA-1 through OpenSSL.
std::string PasswordDigest(std::string_view nonce, std::string_view created, std::string_view password);
std::string Base64(std::string_view bytes);
// Nothing for a text that is not Base64 or longer than 1 KiB.
std::string Base64Decoded(std::string_view text);
// "YYYY-MM-DDThh:mm:ssZ" of that time.
std::string Iso8601(std::chrono::system_clock::time_point when);

// The SOAP header with the token: the digest of a fresh 16-byte nonce and `created`, or the text password.
std::string UsernameTokenHeader(std::string_view user, std::string_view password, PasswordForm form,
                                std::chrono::system_clock::time_point created);

}  // namespace kd::onvif
