// One answer of a camera's SOAP service, read by each reader the set-up tool has: the XML bounded, without a
// DTD, and every field bounded.

#include <string_view>

#include "adapters/onvif/onvif_error.h"
#include "adapters/onvif/soap_answers.h"
#include "adapters/onvif/xml_document.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const kd::onvif::XmlDocument doc(text);
    (void)kd::onvif::ReadSoapFault(doc);
    (void)kd::onvif::ReadSystemDateAndTime(doc);
    kd::fuzz::Check(kd::onvif::ReadMediaAddress(doc).size() <= kd::onvif::kMaxXmlText, "an unbounded address");
    const auto info = kd::onvif::ReadDeviceInformation(doc);
    kd::fuzz::Check(info.model.size() <= 128 && info.manufacturer.size() <= 128, "an unbounded name");
    const auto profiles = kd::onvif::ReadProfiles(doc);
    kd::fuzz::Check(profiles.size() <= kd::onvif::kMaxProfiles, "profiles past their bound");
    const auto chosen = kd::onvif::ChooseProfiles(profiles);
    kd::fuzz::Check(!chosen.main || *chosen.main < profiles.size(), "a chosen profile out of range");
    kd::fuzz::Check(!chosen.sub || (*chosen.sub < profiles.size() && chosen.sub != chosen.main), "a bad sub-stream");
    (void)kd::onvif::ReadStreamUri(doc);
  } catch (const kd::onvif::OnvifError&) {
    // Refused as a whole: the caller says it.
  }
  return 0;
}
