#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "adapters/onvif/soap_answers.h"
#include "adapters/onvif/ws_security.h"

namespace kd::onvif {

// What a found camera says of itself, read with the administrator's user and password.
struct CameraDetails {
  DeviceInformation info;
  std::vector<MediaProfile> profiles;
  std::optional<MediaProfile> main;      // the largest H.264/H.265 profile, its uri read
  std::optional<MediaProfile> sub;       // the smallest other one
  std::chrono::seconds clock_offset{0};  // the camera's clock minus this machine's
  std::string login;                     // how the camera took the login: "digest", "text", "http-digest" or "none"
};

// The SOAP calls of the set-up tool to one camera's device service, over libcurl: every call has `timeout`
// (connect and answer together), an answer is at most kMaxXmlBytes, no redirect is followed and only http
// and https are spoken. The login: WS-Security's digest with `Created` on the camera's clock, the text
// password where the camera refuses the digest, and HTTP Digest where it asks for it at the transport.
// The password is never in an error's text. Throws OnvifError.
class OnvifClient {
 public:
  OnvifClient(std::string device_address, std::string user, std::string password,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

  // GetSystemDateAndTime (without login first), GetCapabilities (GetServices where that fails),
  // GetDeviceInformation, GetProfiles, and GetStreamUri of the chosen stream and sub-stream.
  CameraDetails ReadCamera();

 private:
  // The answer's text after the login that works; throws kUnauthorized where none does.
  std::string Call(const std::string& address, const std::string& action, const std::string& body, bool login);
  struct Reply {
    long status = 0;
    std::string body;
    bool wants_http_digest = false;
  };
  Reply Post(const std::string& address, const std::string& action, const std::string& envelope);

  std::string device_address_;
  std::string user_;
  std::string password_;
  std::chrono::milliseconds timeout_;
  std::chrono::seconds clock_offset_{0};
  PasswordForm form_ = PasswordForm::kDigest;
  bool http_digest_ = false;
};

}  // namespace kd::onvif
