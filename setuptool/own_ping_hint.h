#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kd {

// Why this process cannot ping by itself, as the emulator mode does (no helper there, and the tool never holds
// a capability): a ping socket needs the effective group or a supplementary group inside
// net.ipv4.ping_group_range. One line for the tool's debug log, beginning "ping is not available: ". With no
// group in the range (`range` is the file's text "LOW\tHIGH"), it names the range and the groups and gives the
// command that widens the range to the site's group (the root's, where the account is a member of it and it is
// not root's own), or else to the effective group; otherwise it names the socket's error.
std::string OwnPingHint(std::optional<std::string_view> range, gid_t effective_group, std::span<const gid_t> groups,
                        std::optional<gid_t> site_group, int error);
// The same for this process: its groups, the range of its network namespace and the group of the root folder.
std::string OwnPingHint(const std::filesystem::path& root, int error);

}  // namespace kd
