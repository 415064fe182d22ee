#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "settings/kd_setup.h"

namespace kd {

// Integer texts are read strictly: an optional sign and decimal digits, within 32 bits. Any other text
// (the empty one included) is simply invalid, never an exception, so that one bad value from a form, a
// remote request or a hand-edited file is refused for itself alone.

// An integer within minimum..maximum, both inclusive.
class PropertyNumber : public KDSetup::Property {
 public:
  PropertyNumber(std::int32_t minimum, std::int32_t maximum, std::string default_text);
  bool IsValid(const KDSetup::Camera& camera, std::string_view value) const override;
  const std::string& GetDefault() const override { return default_; }
  std::pair<std::int32_t, std::int32_t> GetRange(const KDSetup::Camera& camera) const override;

 protected:
  std::int32_t minimum_;
  std::int32_t maximum_;
  std::string default_;
};

// Range 0..9, default "0"; valid when the low byte of the integer, read as a signed byte, is 0..8, so
// 256 is valid and 9 is not although the range says 9.
class PropertyIrisStatus : public PropertyNumber {
 public:
  PropertyIrisStatus();
  bool IsValid(const KDSetup::Camera& camera, std::string_view value) const override;
};

// Range 0..1; the default is "1" for zones two or more hours west of UTC (bias / 60 >= 2, truncated),
// else "0", also when the bias is unknown.
class PropertyLighting : public PropertyNumber {
 public:
  explicit PropertyLighting(std::optional<int> bias_minutes);
};

// Night switching level: 0 up to a maximum chosen by the camera's low-light mode (cmLOW_LIGHT, read
// through the settings and truncated): 1 gives 18, 2 gives 14, 3 gives 17, anything else 11. Default
// "14". A low-light text that is not a number raises EKDSetupException code 2; the settings' own
// failures of that read (unsupported property, missing key) pass on.
class PropertyDNNightTrigger : public PropertyNumber {
 public:
  explicit PropertyDNNightTrigger(KDSetup* settings);
  bool IsValid(const KDSetup::Camera& camera, std::string_view value) const override;
  std::pair<std::int32_t, std::int32_t> GetRange(const KDSetup::Camera& camera) const override;

 private:
  std::int32_t Maximum(const KDSetup::Camera& camera) const;

  KDSetup* settings_;
};

// Any text without CR, LF or NUL (those would break the INI file's lines). No range: code 5.
class PropertyString : public KDSetup::Property {
 public:
  explicit PropertyString(std::string default_text);
  bool IsValid(const KDSetup::Camera& camera, std::string_view value) const override;
  const std::string& GetDefault() const override { return default_; }
  std::pair<std::int32_t, std::int32_t> GetRange(const KDSetup::Camera& camera) const override;

 private:
  std::string default_;
};

// A lens number of the catalogue as it was when the table was built; default "0". No range: code 5.
class PropertyLens : public KDSetup::Property {
 public:
  explicit PropertyLens(std::set<std::int32_t> lenses);
  bool IsValid(const KDSetup::Camera& camera, std::string_view value) const override;
  const std::string& GetDefault() const override { return default_; }
  std::pair<std::int32_t, std::int32_t> GetRange(const KDSetup::Camera& camera) const override;

 private:
  std::set<std::int32_t> lenses_;
  std::string default_;
};

// One of two values. No range: code 5.
class PropertyRoll : public KDSetup::Property {
 public:
  PropertyRoll(std::int32_t first, std::int32_t second, std::string default_text);
  bool IsValid(const KDSetup::Camera& camera, std::string_view value) const override;
  const std::string& GetDefault() const override { return default_; }
  std::pair<std::int32_t, std::int32_t> GetRange(const KDSetup::Camera& camera) const override;

 private:
  std::int32_t first_;
  std::int32_t second_;
  std::string default_;
};

// An image window on one axis packed in one integer: start in the low 16 bits, length in the high 16.
// Start and length are each checked against their own range; the range reports the packed bounds.
class PropertyImageLineSize : public KDSetup::Property {
 public:
  PropertyImageLineSize(std::uint16_t low_minimum, std::uint16_t low_maximum, std::uint16_t low_default,
                        std::uint16_t high_minimum, std::uint16_t high_maximum, std::uint16_t high_default);
  bool IsValid(const KDSetup::Camera& camera, std::string_view value) const override;
  const std::string& GetDefault() const override { return default_; }
  std::pair<std::int32_t, std::int32_t> GetRange(const KDSetup::Camera& camera) const override;

 private:
  std::uint16_t low_minimum_;
  std::uint16_t low_maximum_;
  std::uint16_t low_default_;
  std::uint16_t high_minimum_;
  std::uint16_t high_maximum_;
  std::uint16_t high_default_;
  std::string default_;
};

// The strict integer reading the descriptors share.
std::optional<std::int32_t> ParsePropertyInteger(std::string_view text);

}  // namespace kd
