/*
 * Decides whether the text of a camera property is acceptable, and supplies its default text and
 * numeric range. The integer-based checks first pass the text through one strict parser, whose
 * empty result means invalid, and then apply their own bounds, set or bit fields. Descriptors keep
 * what they were constructed with and ignore the camera argument, except the night trigger, whose
 * upper bound is read from the settings at the time of the call. Those without a meaningful range
 * raise an exception when asked for one.
 */
#include "settings/property_descriptors.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "foundation/kdexception.h"

namespace kd {

namespace {

[[noreturn]] void ThrowNoRange() { throw EKDSetupException("", 5); }

// A real number in the C locale, truncated toward zero; nullopt for anything else.
std::optional<std::int64_t> ParseTruncatedReal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this test "+-5" would lose its plus sign and then be read as -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, as in "2x". from_chars also accepts "inf" and
  // "nan", so finiteness is tested separately.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  // Beyond 32 bits every mode is "any other value".
  if (std::fabs(value) >= 2147483648.0) return 0;
  // The magnitude is below 2^31 here, so the conversion cannot overflow; "2.9" gives 2 and "-0.5"
  // gives 0.
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<std::int32_t> ParsePropertyInteger(std::string_view text) {
  // from_chars takes a '-' but no '+'.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // An overflowing number such as "2147483648" sets the error, while "12 " parses but leaves the
  // end short of the text; both are refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

PropertyNumber::PropertyNumber(std::int32_t minimum, std::int32_t maximum, std::string default_text)
    : minimum_(minimum), maximum_(maximum), default_(std::move(default_text)) {}

bool PropertyNumber::IsValid(const KDSetup::Camera&, std::string_view value) const {
  const auto v = ParsePropertyInteger(value);
  return v && *v >= minimum_ && *v <= maximum_;
}

std::pair<std::int32_t, std::int32_t> PropertyNumber::GetRange(const KDSetup::Camera&) const {
  return {minimum_, maximum_};
}

PropertyIrisStatus::PropertyIrisStatus() : PropertyNumber(0, 9, "0") {}

bool PropertyIrisStatus::IsValid(const KDSetup::Camera&, std::string_view value) const {
  const auto v = ParsePropertyInteger(value);
  if (!v) return false;
  // Only the low eight bits count: 264 is 0x108 and gives 8, which passes; 255 gives -1, which
  // fails.
  const auto low_byte = static_cast<std::int8_t>(static_cast<std::uint32_t>(*v) & 0xFF);
  return low_byte >= 0 && low_byte <= 8;
}

// Integer division drops the part hour: a bias of 119 gives 1 and so "0", 120 gives 2 and so "1".
PropertyLighting::PropertyLighting(std::optional<int> bias_minutes)
    : PropertyNumber(0, 1, bias_minutes && *bias_minutes / 60 >= 2 ? "1" : "0") {}

// The settings pointer is kept, not owned; it must be non-null and outlive this descriptor, as
// Maximum goes through it.
PropertyDNNightTrigger::PropertyDNNightTrigger(KDSetup* settings) : PropertyNumber(0, 14, "14"), settings_(settings) {}

// Nothing is cached, so a changed low-light mode moves the bound at the next call. A mode text of
// "2.7" truncates to 2 and gives 14.
std::int32_t PropertyDNNightTrigger::Maximum(const KDSetup::Camera& camera) const {
  const std::string text = settings_->GetCameraProperty(camera.number, cmLOW_LIGHT);
  const auto mode = ParseTruncatedReal(text);
  if (!mode) throw EKDSetupException("low light mode is not a number", 2);
  switch (*mode) {
    case 1:
      return 18;
    case 2:
      return 14;
    case 3:
      return 17;
    default:
      return 11;
  }
}

bool PropertyDNNightTrigger::IsValid(const KDSetup::Camera& camera, std::string_view value) const {
  const auto v = ParsePropertyInteger(value);
  if (!v) return false;
  // Maximum, which can throw, runs last: a text that is no integer or lies below the minimum is
  // refused without reading the low-light mode.
  return *v >= minimum_ && *v <= Maximum(camera);
}

std::pair<std::int32_t, std::int32_t> PropertyDNNightTrigger::GetRange(const KDSetup::Camera& camera) const {
  return {minimum_, Maximum(camera)};
}

PropertyString::PropertyString(std::string default_text) : default_(std::move(default_text)) {}

bool PropertyString::IsValid(const KDSetup::Camera&, std::string_view value) const {
  // The explicit length 3 keeps the NUL in the searched set; a view built from the bare literal
  // would end before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::pair<std::int32_t, std::int32_t> PropertyString::GetRange(const KDSetup::Camera&) const { ThrowNoRange(); }

PropertyLens::PropertyLens(std::set<std::int32_t> lenses) : lenses_(std::move(lenses)), default_("0") {}

bool PropertyLens::IsValid(const KDSetup::Camera&, std::string_view value) const {
  const auto v = ParsePropertyInteger(value);
  return v && lenses_.count(*v) != 0;
}

std::pair<std::int32_t, std::int32_t> PropertyLens::GetRange(const KDSetup::Camera&) const { ThrowNoRange(); }

PropertyRoll::PropertyRoll(std::int32_t first, std::int32_t second, std::string default_text)
    : first_(first), second_(second), default_(std::move(default_text)) {}

bool PropertyRoll::IsValid(const KDSetup::Camera&, std::string_view value) const {
  const auto v = ParsePropertyInteger(value);
  return v && (*v == first_ || *v == second_);
}

std::pair<std::int32_t, std::int32_t> PropertyRoll::GetRange(const KDSetup::Camera&) const { ThrowNoRange(); }

PropertyImageLineSize::PropertyImageLineSize(std::uint16_t low_minimum, std::uint16_t low_maximum,
                                             std::uint16_t low_default, std::uint16_t high_minimum,
                                             std::uint16_t high_maximum, std::uint16_t high_default)
    : low_minimum_(low_minimum),
      low_maximum_(low_maximum),
      low_default_(low_default),
      high_minimum_(high_minimum),
      high_maximum_(high_maximum),
      high_default_(high_default),
      default_(std::to_string((static_cast<std::uint32_t>(high_default) << 16) | low_default)) {}

bool PropertyImageLineSize::IsValid(const KDSetup::Camera&, std::string_view value) const {
  const auto v = ParsePropertyInteger(value);
  if (!v) return false;
  // Going through unsigned makes the shift fill with zeros. For example 31457296 splits into
  // length 480 and start 16.
  const auto packed = static_cast<std::uint32_t>(*v);
  const auto low = static_cast<std::uint16_t>(packed & 0xFFFF);
  const auto high = static_cast<std::uint16_t>(packed >> 16);
  return low >= low_minimum_ && low <= low_maximum_ && high >= high_minimum_ && high <= high_maximum_;
}

std::pair<std::int32_t, std::int32_t> PropertyImageLineSize::GetRange(const KDSetup::Camera&) const {
  const auto pack = [](std::uint16_t high, std::uint16_t low) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(high) << 16) | low);
  };
  // These are packed corners, not a plain interval: with starts 0..100 and lengths 1..2 they are
  // 65536 and 131172, yet 65736 between them has start 200 and fails IsValid.
  return {pack(high_minimum_, low_minimum_), pack(high_maximum_, low_maximum_)};
}

}  // namespace kd
