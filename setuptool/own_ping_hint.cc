/*
 * Builds the one-line explanation for a ping socket that could not be opened. The overload taking
 * a folder reads the facts from the system (range text, supplementary groups, effective group, the
 * folder's group) and hands them to the other overload, which decides and words the message from
 * its arguments. A fact that cannot be read arrives there as an empty optional or an empty list,
 * so a hint still comes out.
 */
#include "setuptool/own_ping_hint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/fd/unique_fd.h"

namespace kd {

namespace {

// The range's two numbers; nothing when the text holds no such pair.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ReadRange(std::string_view text) {
  std::uint64_t numbers[2] = {};
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  for (std::uint64_t& number : numbers) {
    while (at != end && (*at == ' ' || *at == '\t')) ++at;
    // from_chars skips no whitespace itself and takes no minus sign for an unsigned number.
    // "1\t0\n" gives 1 and 0; text after the second number is not looked at.
    const auto [next, error] = std::from_chars(at, end, number);
    if (error != std::errc() || next == at) return std::nullopt;
    at = next;
  }
  return std::pair{numbers[0], numbers[1]};
}

std::string NoSocket(int error) {
  return "ping is not available: no ICMP socket could be opened (" + std::string(std::strerror(error)) + ")";
}

}  // namespace

std::string OwnPingHint(std::optional<std::string_view> range_text, gid_t effective_group,
                        std::span<const gid_t> groups, std::optional<gid_t> site_group, int error) {
  if (!range_text) return NoSocket(error) + ", and net.ipv4.ping_group_range cannot be read";
  const auto range = ReadRange(*range_text);
  if (!range) return NoSocket(error);
  const auto [low, high] = *range;
  const auto inside = [&](gid_t group) { return low <= group && group <= high; };
  // A group inside the range means the range did not cause the refusal, so only the socket's error
  // is told. An inverted range such as "1 0" holds no group.
  if (inside(effective_group) || std::any_of(groups.begin(), groups.end(), inside)) return NoSocket(error);
  std::string listed = std::to_string(effective_group);
  for (const gid_t group : groups) {
    if (group != effective_group) listed += ", " + std::to_string(group);
  }
  // Widened to the site's group, which every operator of the site shares, or else to the effective group; never
  // narrowed: groups that ping now keep their right.
  const bool member =
      site_group && *site_group != 0 &&
      (*site_group == effective_group || std::find(groups.begin(), groups.end(), *site_group) != groups.end());
  const std::uint64_t group = member ? *site_group : effective_group;
  const bool empty = low > high;
  // With "1 0" and group 1000 the result is "1000 1000"; min and max would give "1 1000" and let
  // in 1 to 999 too. With "100 200" it is "100 1000".
  const std::string wanted = std::to_string(empty ? group : std::min(low, group)) + " " +
                             std::to_string(empty ? group : std::max(high, group));
  return "ping is not available: net.ipv4.ping_group_range (" + std::to_string(low) + " " + std::to_string(high) +
         ") holds none of this account's groups (" + listed +
         "); in the emulator mode Camseeder pings by itself, so an administrator lets the group ping with: sudo "
         "sysctl -w net.ipv4.ping_group_range=\"" +
         wanted + "\"";
}

std::string OwnPingHint(const std::filesystem::path& root, int error) {
  std::optional<std::string> range;
  if (const UniqueFd fd(::open("/proc/sys/net/ipv4/ping_group_range", O_RDONLY | O_CLOEXEC)); fd.get() >= 0) {
    char text[64];
    const ssize_t got = ::read(fd.get(), text, sizeof text);
    if (got >= 0) range.emplace(text, static_cast<std::size_t>(got));
  }
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
  const int read = groups.empty() ? 0 : ::getgroups(static_cast<int>(groups.size()), groups.data());
  // A failed second call returns -1 and empties the list; the zeros it was sized with would
  // otherwise be listed as group 0.
  groups.resize(static_cast<std::size_t>(std::max(read, 0)));
  std::optional<gid_t> site_group;
  if (struct stat root_status{}; ::stat(root.c_str(), &root_status) == 0) site_group = root_status.st_gid;
  return OwnPingHint(range ? std::optional<std::string_view>(*range) : std::nullopt, ::getegid(), groups, site_group,
                     error);
}

}  // namespace kd
