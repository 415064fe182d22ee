/*
 * Tells a new text and error pair from a repeat by whether a set accepts it.
 */
#include "foundation/said_refusals.h"

namespace kd {

bool SaidRefusals::First(std::string_view what, int error) {
  constexpr std::size_t kMostSaid = 1024;
  if (said_.size() >= kMostSaid) said_.clear();
  return said_.emplace(std::string(what), error).second;
}

}  // namespace kd
