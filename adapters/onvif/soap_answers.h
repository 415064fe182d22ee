#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/onvif/xml_document.h"

namespace kd::onvif {

// The readers of a camera's SOAP answers: each takes a parsed document (XmlDocument) and returns what it found,
// bounded; nothing, or empty fields, where the answer lacks it. Each throws nothing but OnvifError.

// A SOAP fault: its code, subcode and reason, and whether it refuses the login.
struct SoapFault {
  std::string code;
  std::string subcode;
  std::string reason;
  bool not_authorized = false;
};
std::optional<SoapFault> ReadSoapFault(const XmlDocument& doc);

// GetSystemDateAndTime: the camera's UTC time.
std::optional<std::chrono::system_clock::time_point> ReadSystemDateAndTime(const XmlDocument& doc);
// GetCapabilities (Media/XAddr) or GetServices (the service of the media namespace): the media service address.
std::string ReadMediaAddress(const XmlDocument& doc);

struct DeviceInformation {
  std::string manufacturer;
  std::string model;
  std::string firmware;
  std::string serial;
};
DeviceInformation ReadDeviceInformation(const XmlDocument& doc);

inline constexpr std::size_t kMaxProfiles = 32;
struct MediaProfile {
  std::string token;
  std::string name;
  std::string encoding;  // "H264", "H265", "JPEG", …
  int width = 0;
  int height = 0;
  int fps = 0;
  std::string uri;  // from GetStreamUri, for the profiles chosen
};
// GetProfiles: at most kMaxProfiles profiles with a video encoder.
std::vector<MediaProfile> ReadProfiles(const XmlDocument& doc);
// GetStreamUri: the address.
std::string ReadStreamUri(const XmlDocument& doc);

// The stream and the sub-stream among the profiles: the largest H.264 or H.265 profile and the smallest one
// (other than it); nothing when no profile is H.264 or H.265.
struct ChosenProfiles {
  std::optional<std::size_t> main;
  std::optional<std::size_t> sub;
};
ChosenProfiles ChooseProfiles(const std::vector<MediaProfile>& profiles);

}  // namespace kd::onvif
