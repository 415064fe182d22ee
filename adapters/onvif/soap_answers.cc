/*
 * Turns a camera's parsed SOAP answer into plain values: faults, the clock, addresses, device
 * details and profiles. Each reader looks up its elements by name, then cuts texts to a fixed
 * length or passes numbers through SoapNumber's range check. A lookup's result goes straight into
 * the next one without a test, so the helpers of xml_document.h must take a null node.
 * ChooseProfiles works on what ReadProfiles returned and answers with indexes into that vector.
 */
#include "adapters/onvif/soap_answers.h"

#include <charconv>
#include <ctime>

namespace kd::onvif {

namespace {

// Returns -1 for a refusal, so `low` must not be negative. "25" and "25.0" give 25; "25x", an
// empty text, a value out of range and one too large for an int give -1.
int SoapNumber(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || value < low || value > high) return -1;
  // "25.0" and the like: the integer part.
  if (end != text.data() + text.size() && *end != '.') return -1;
  return value;
}

bool ContainsText(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

}  // namespace

std::optional<SoapFault> ReadSoapFault(const XmlDocument& doc) {
  const XmlNode* fault = FindElement(doc.Root(), "Fault");
  if (fault == nullptr) return std::nullopt;
  SoapFault result;
  const XmlNode* code = ChildElement(fault, "Code");
  result.code = TextOf(ChildElement(code, "Value") != nullptr ? ChildElement(code, "Value") : fault, "Value");
  // SOAP 1.2 carries the code in Code/Value and SOAP 1.1 in faultcode, so the second is tried when
  // the first gives nothing.
  if (result.code.empty()) result.code = TextOf(fault, "faultcode");
  const XmlNode* subcode = ChildElement(code, "Subcode");
  while (subcode != nullptr) {  // the innermost subcode says most; depth is bounded by the document's
    const std::string value = TextOf(ChildElement(subcode, "Value"), "Value");
    if (!value.empty()) result.subcode = value;
    subcode = ChildElement(subcode, "Subcode");
  }
  result.reason = TextOf(fault, "Text");
  if (result.reason.empty()) result.reason = TextOf(fault, "faultstring");
  result.reason = result.reason.substr(0, 200);
  // A refused login may be named in the code, the subcode or the reason, so the three are searched
  // as one text. The search minds case and sees only the reason's first 200 bytes.
  const std::string all = result.code + " " + result.subcode + " " + result.reason;
  result.not_authorized = ContainsText(all, "NotAuthorized") || ContainsText(all, "FailedAuthentication") ||
                          ContainsText(all, "InvalidSecurity") || ContainsText(all, "not authorized") ||
                          ContainsText(all, "Sender not Authorized");
  return result;
}

std::optional<std::chrono::system_clock::time_point> ReadSystemDateAndTime(const XmlDocument& doc) {
  const XmlNode* utc = FindElement(doc.Root(), "UTCDateTime");
  if (utc == nullptr) return std::nullopt;
  const XmlNode* date = ChildElement(utc, "Date");
  const XmlNode* time = ChildElement(utc, "Time");
  const int year = SoapNumber(TextOf(date, "Year"), 1970, 2999);
  const int month = SoapNumber(TextOf(date, "Month"), 1, 12);
  const int day = SoapNumber(TextOf(date, "Day"), 1, 31);
  const int hour = SoapNumber(TextOf(time, "Hour"), 0, 23);
  const int minute = SoapNumber(TextOf(time, "Minute"), 0, 59);
  const int second = SoapNumber(TextOf(time, "Second"), 0, 60);
  // A missing Date, Time or field reads as empty text and so as -1; one bad field refuses the
  // whole time.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm takes the parts as UTC whatever this machine's time zone. Its -1 can only be a failure
  // here, since the years start at 1970.
  const std::time_t seconds = ::timegm(&parts);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

std::string ReadMediaAddress(const XmlDocument& doc) {
  const XmlNode* root = doc.Root();
  if (const XmlNode* media = FindElement(FindElement(root, "Capabilities"), "Media")) {
    std::string address = TextOf(media, "XAddr");
    if (!address.empty()) return address;
  }
  if (const XmlNode* services = FindElement(root, "GetServicesResponse")) {
    // The namespace must match exactly, and the first service that has it decides, even when its
    // address is empty.
    for (const XmlNode* service : ChildElements(services, "Service", 64)) {
      const std::string name_space = TextOf(service, "Namespace");
      if (name_space == "http://www.onvif.org/ver10/media/wsdl") return TextOf(service, "XAddr");
    }
  }
  return {};
}

DeviceInformation ReadDeviceInformation(const XmlDocument& doc) {
  const XmlNode* answer = FindElement(doc.Root(), "GetDeviceInformationResponse");
  DeviceInformation info;
  if (answer == nullptr) return info;
  info.manufacturer = TextOf(answer, "Manufacturer").substr(0, 128);
  info.model = TextOf(answer, "Model").substr(0, 128);
  info.firmware = TextOf(answer, "FirmwareVersion").substr(0, 128);
  info.serial = TextOf(answer, "SerialNumber").substr(0, 128);
  return info;
}

std::vector<MediaProfile> ReadProfiles(const XmlDocument& doc) {
  std::vector<MediaProfile> profiles;
  const XmlNode* answer = FindElement(doc.Root(), "GetProfilesResponse");
  for (const XmlNode* profile : ChildElements(answer, "Profiles", kMaxProfiles)) {
    const XmlNode* encoder = ChildElement(profile, "VideoEncoderConfiguration");
    if (encoder == nullptr) continue;
    MediaProfile result;
    result.token = AttributeOf(profile, "token").substr(0, 64);
    result.name = TextOf(ChildElement(profile, "Name"), "Name").substr(0, 64);
    result.encoding = TextOf(ChildElement(encoder, "Encoding"), "Encoding").substr(0, 16);
    const XmlNode* resolution = ChildElement(encoder, "Resolution");
    // SoapNumber's -1 becomes 0, so a profile with an unreadable size or rate is kept, with an
    // area of 0.
    result.width = std::max(0, SoapNumber(TextOf(resolution, "Width"), 0, 65535));
    result.height = std::max(0, SoapNumber(TextOf(resolution, "Height"), 0, 65535));
    result.fps = std::max(0, SoapNumber(TextOf(ChildElement(encoder, "RateControl"), "FrameRateLimit"), 0, 1000));
    if (result.token.empty()) continue;
    profiles.push_back(std::move(result));
  }
  return profiles;
}

std::string ReadStreamUri(const XmlDocument& doc) {
  return TextOf(FindElement(FindElement(doc.Root(), "GetStreamUriResponse"), "MediaUri"), "Uri").substr(0, 2048);
}

// The first pass must finish before the second, which compares with the final main. Of 1280x720,
// 1920x1080 and 640x360, main is index 1 and sub is index 2. Among equal areas the first wins.
ChosenProfiles ChooseProfiles(const std::vector<MediaProfile>& profiles) {
  ChosenProfiles chosen;
  // The product is 64-bit because 65535 * 65535 is past the range of a 32-bit int.
  auto area = [&](std::size_t i) { return std::int64_t{profiles[i].width} * profiles[i].height; };
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (profiles[i].encoding != "H264" && profiles[i].encoding != "H265") continue;
    if (!chosen.main || area(i) > area(*chosen.main)) chosen.main = i;
  }
  if (!chosen.main) return chosen;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    // A profile as large as main is no sub-stream, so two profiles of one size leave sub empty.
    if (i == *chosen.main || area(i) >= area(*chosen.main)) continue;
    if (profiles[i].encoding != "H264" && profiles[i].encoding != "H265") continue;
    if (!chosen.sub || area(i) < area(*chosen.sub)) chosen.sub = i;
  }
  return chosen;
}

}  // namespace kd::onvif
