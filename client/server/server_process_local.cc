/*
 * Reads the request parameters that the image operations share and writes their frames. Start
 * turns a request into camera, regime and prefix choice, which stay in the object so that a later
 * request may leave them out; Reset drops the camera and the connection. WriteFrame sends the
 * header that Start and SetHeaderTime filled, over the connection Start stored, so it must not run
 * between a Reset and the next Start.
 */
#include "client/server/server_process_local.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "client/server/connection.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

// The pointer leads into the request, so it must not be kept beyond it.
const std::string* FindParameter(const AssociativeArray& request, std::string_view key) {
  try {
    return &request.Get(key);
  } catch (const EAAException&) {
    return nullptr;
  }
}

SPIntermediate1::SPIntermediate1(KDSetup* setup_value, KDStatistic* statistic_value)
    : setup(setup_value), statistic(statistic_value) {
  header.SetMethod("TCP");
}

void SPIntermediate1::Start(ConnectionInfo& connection_value, AssociativeArray& request) {
  // Without "cam" the last camera is asked for again; after construction or Reset that is -1,
  // which the range check refuses.
  int asked = camera;
  if (const std::string* cam = FindParameter(request, "cam")) asked = StrToTruncatedInt(*cam);
  // Refused before any loop over cameras can see it.
  if (asked < 0 || asked > CameraCount()) throw EKDException("camera not found", 0);
  connection = &connection_value;
  header["mode"] = request.Get("mode");
  camera = asked;
  regime = ParseRegime(request);
  if (const std::string* end = FindParameter(request, "end")) lengthPrefix = StrToInt(*end) != 0;
}

int SPIntermediate1::CameraCount() const { return setup->GetCameraCount(); }

void SPIntermediate1::Reset() {
  connection = nullptr;
  camera = -1;
  lengthPrefix = true;
}

IMAGE_REGIME SPIntermediate1::ParseRegime(const AssociativeArray& request) {
  // Not sticky, unlike the regime: after "pda1", a request without "resolution" keeps half size
  // but puts this back to 0.
  pda = 0;
  const std::string* resolution = FindParameter(request, "resolution");
  if (resolution == nullptr) return regime == IMAGE_REGIME{0} ? kHalf : regime;
  if (SameIgnoringCase(*resolution, "full")) return kFull;
  if (SameIgnoringCase(*resolution, "quarter")) return kQuarter;
  if (SameIgnoringCase(*resolution, "zoom")) return kZoom;
  // Case counts here: "PDA1" gives kHalf with pda 0, just as an unknown word does.
  if (*resolution == "pda1") pda = 1;
  if (*resolution == "pda2") pda = 2;
  return kHalf;
}

void SPIntermediate1::SetHeaderTime(const DateTime& time) {
  const DateTime::Fields f = time.Decode();
  header["year"] = std::to_string(f.year);
  header["month"] = std::to_string(f.month);
  header["day"] = std::to_string(f.day);
  header["hour"] = std::to_string(f.hour);
  header["minute"] = std::to_string(f.minute);
  header["second"] = std::to_string(f.second);
  header["millisecond"] = std::to_string(f.millisecond);
}

void SPIntermediate1::WriteFrame(std::span<const std::uint8_t> picture) {
  // Header line and length go out in one write, so a TLS connection sends them in one record.
  std::string head = header.ToText();
  head += "\r\n";
  if (lengthPrefix) {
    const auto size = static_cast<std::uint32_t>(picture.size());
    // Highest byte first: a picture of 70000 bytes (0x11170) gives 00 01 11 70.
    for (int shift = 24; shift >= 0; shift -= 8) head += static_cast<char>((size >> shift) & 0xFF);
  }
  connection->thread->Write(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()), picture);
}

}  // namespace kd
