#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kd {

// Why this process cannot ping by itself, as the emulator mode does (no helper there, and the tool never holds
// a capability): a ping socket needs the effective group or a supplementary group inside
// net.ipv4.ping_group_range. One line for the tool's debug log, beginning "ping is not available: ". With no
// group in the range (`range` is the file's text "LOW\tHIGH"), it names the range and the groups and gives the
// command that widens the range to the effective group; otherwise it names the socket's error.
std::string OwnPingHint(std::optional<std::string_view> range, gid_t effective_group, std::span<const gid_t> groups,
                        int error);
// The same for this process: its groups and the range of its network namespace.
std::string OwnPingHint(int error);

}  // namespace kd
