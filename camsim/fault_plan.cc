/*
 * Turns a fault's name and value, given as text, into a field of a FaultPlan. Set looks the name
 * up among the on/off faults, then among the whole-number counts, then among the few with rules of
 * their own, and the first match decides the result. A call touches the field of its own fault, so
 * calls add up on one plan.
 */
#include "camsim/fault_plan.h"

#include <arpa/inet.h>

#include <charconv>
#include <string>

#include "camsim/camera_config.h"

namespace kd::camsim {

namespace {

// from_chars stops at the first character that does not fit, so the end is compared as well: "300"
// gives 300, while "300ms" and "" fail. The result goes through a local, so a failure leaves value
// as it was.
template <typename T>
bool Number(std::string_view text, T& value) {
  T parsed{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || parsed < 0) return false;
  value = parsed;
  return true;
}

}  // namespace

bool FaultPlan::Set(std::string_view name, std::string_view value) {
  struct Flag {
    std::string_view name;
    bool FaultPlan::*field;
  };
  const Flag flags[] = {
      {"silence", &FaultPlan::silence},
      {"small-image", &FaultPlan::small_image},
      {"refuse-writes", &FaultPlan::refuse_writes},
      {"short-reg-get", &FaultPlan::short_register_read},
      {"no-oack", &FaultPlan::no_option_ack},
      {"foreign-port", &FaultPlan::foreign_port},
      {"duplicate-data", &FaultPlan::duplicate_data},
      {"wrong-ack", &FaultPlan::wrong_ack},
      {"discovery-truncated", &FaultPlan::truncated_reply},
      {"discovery-unknown", &FaultPlan::unknown_command},
      {"discovery-oversize", &FaultPlan::oversize_reply},
      {"discovery-broadcast", &FaultPlan::broadcast_reply},
      {"stall", &FaultPlan::stall},
      {"close", &FaultPlan::close},
      {"new-parameters", &FaultPlan::new_parameters},
      {"stray-parameters", &FaultPlan::stray_parameters},
      {"no-key", &FaultPlan::no_key},
      {"onvif-silent", &FaultPlan::onvif_silent},
      {"onvif-text-only", &FaultPlan::onvif_text_only},
      {"onvif-http-digest", &FaultPlan::onvif_http_digest},
      {"onvif-bomb", &FaultPlan::onvif_bomb},
      {"onvif-xaddr-zero", &FaultPlan::onvif_xaddr_zero},
  };
  for (const Flag& flag : flags) {
    if (name == flag.name) {
      this->*flag.field = true;
      return value.empty();
    }
  }
  // These pointers reach int fields alone, so large-image, a std::size_t, is handled below the
  // table.
  struct Count {
    std::string_view name;
    int FaultPlan::*field;
  };
  const Count counts[] = {
      {"delay", &FaultPlan::delay_ms},
      {"drop", &FaultPlan::drop_packet},
      {"drop-client", &FaultPlan::drop_client_packet},
      {"end-early", &FaultPlan::end_early_after},
      {"silence-after", &FaultPlan::silence_after},
      {"discovery-offset", &FaultPlan::identity_offset},
      {"discovery-repeat", &FaultPlan::repeat_reply},
      {"discovery-delay", &FaultPlan::reply_delay_ms},
      {"stuck-block", &FaultPlan::stuck_block},
      {"drip", &FaultPlan::drip_ms},
      {"discovery-spoof", &FaultPlan::spoof_replies},
      {"discovery-clones", &FaultPlan::clone_replies},
      {"split", &FaultPlan::split},
      {"lose", &FaultPlan::lose},
      {"onvif-clock-off", &FaultPlan::onvif_clock_off},
      {"onvif-huge", &FaultPlan::onvif_huge},
  };
  for (const Count& count : counts) {
    // Zero is accepted and switches a count off again.
    if (name == count.name) return Number(value, this->*count.field);
  }
  if (name == "large-image") return Number(value, large_image);
  if (name == "refuse") return Number(value, refuse) && refuse >= 400 && refuse <= 599;
  if (name == "jump") {
    // Either way: "jump -5000" moves the times back 5 s.
    const bool back = !value.empty() && value.front() == '-';
    // The sign is taken off first because Number refuses negatives; "--5" still fails, as "-5" is
    // left.
    if (!Number(back ? value.substr(1) : value, jump_ms)) return false;
    if (back) jump_ms = -jump_ms;
    return true;
  }
  if (name == "discovery-address") {
    in_addr parsed{};
    // inet_pton needs a terminated string, which a string_view does not promise; the parsed form
    // is dropped and the text kept.
    if (inet_pton(AF_INET, std::string(value).c_str(), &parsed) != 1) return false;
    discovery_address = std::string(value);
    return true;
  }
  if (name == "discovery-mac") {
    if (!ParseMac(value)) return false;
    discovery_mac = std::string(value);
    return true;
  }
  // An empty prefix would match every file name, so it falls through to false.
  if (name == "error-file" && !value.empty()) {
    error_file = std::string(value);
    return true;
  }
  return false;
}

}  // namespace kd::camsim
