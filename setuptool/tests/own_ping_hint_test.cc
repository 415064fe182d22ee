/*
 * Checks the one line that explains why the tool cannot ping by itself, over a table of group
 * ranges and account groups. Each row gives the kernel's range text, the account's groups and the
 * site's group, and the whole returned line is compared. The rows fall into two kinds: the range
 * shuts out the account's groups and the line proposes a wider one, or the range does not explain
 * the failure and the line gives the socket's error instead.
 */
#include "setuptool/own_ping_hint.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace kd {
namespace {

// Ends right at the equals sign, so that a row can append its quoted range and the result is a
// complete command.
constexpr const char* kAdvice =
    "in the emulator mode Camseeder pings by itself, so an administrator lets the group ping with: sudo sysctl -w "
    "net.ipv4.ping_group_range=";

// What the line names: the range and the groups with the range that lets the site's group (or else the
// effective group) ping, never narrowed; or, where a group may ping already or the range cannot be read, the socket's
// error.
TEST(OwnPingHintTest, NamesWhatIsMissing) {
  const struct {
    const char* name;
    // The text as the kernel gives it, with a tab and a newline; the line shows "1\t0\n" as (1 0).
    // The bounds are inclusive, so 1 to 0 holds no group at all and the proposal starts afresh
    // from one group, as in "1001 1001".
    std::optional<std::string> range;
    gid_t effective;
    // May be empty or leave out the effective group: the line then still names 1001, and it names
    // it once when both hold it.
    std::vector<gid_t> groups;
    // Preferred for the proposal only when the account is in it and it is not 0; otherwise the
    // effective group is used.
    std::optional<gid_t> site;
    std::string line;
  } cases[] = {
      {"the kernel's default, no group may ping",
       "1\t0\n",
       1001,
       {1001, 27},
       std::nullopt,
       "ping is not available: net.ipv4.ping_group_range (1 0) holds none of this account's groups (1001, 27); " +
           std::string(kAdvice) + "\"1001 1001\""},
      {"a range below the group is widened up to it",
       "100\t200\n",
       1001,
       {},
       std::nullopt,
       "ping is not available: net.ipv4.ping_group_range (100 200) holds none of this account's groups (1001); " +
           std::string(kAdvice) + "\"100 1001\""},
      {"a range above the group is widened down to it",
       "2000 3000",
       1001,
       {1001},
       std::nullopt,
       "ping is not available: net.ipv4.ping_group_range (2000 3000) holds none of this account's groups (1001); " +
           std::string(kAdvice) + "\"1001 3000\""},
      {"the site's group, one of the account's, is the one widened to",
       "1\t0\n",
       1001,
       {1001, 997},
       997,
       "ping is not available: net.ipv4.ping_group_range (1 0) holds none of this account's groups (1001, 997); " +
           std::string(kAdvice) + "\"997 997\""},
      {"a site's group the account is not in is not offered",
       "1\t0\n",
       1001,
       {1001},
       997,
       "ping is not available: net.ipv4.ping_group_range (1 0) holds none of this account's groups (1001); " +
           std::string(kAdvice) + "\"1001 1001\""},
      {"a root of root's group names the account's own",
       "1\t0\n",
       1001,
       {1001, 0},
       0,
       "ping is not available: net.ipv4.ping_group_range (1 0) holds none of this account's groups (1001, 0); " +
           std::string(kAdvice) + "\"1001 1001\""},
      {"the effective group may ping: the socket's error",
       "1001\t1001\n",
       1001,
       {},
       std::nullopt,
       "ping is not available: no ICMP socket could be opened (Permission denied)"},
      {"a supplementary group may ping",
       "20\t30\n",
       1001,
       {1001, 27},
       std::nullopt,
       "ping is not available: no ICMP socket could be opened (Permission denied)"},
      {"every group may ping",
       "0\t2147483647\n",
       0,
       {},
       std::nullopt,
       "ping is not available: no ICMP socket could be opened (Permission denied)"},
      {"a range that cannot be read",
       std::nullopt,
       1001,
       {},
       std::nullopt,
       "ping is not available: no ICMP socket could be opened (Permission denied), and net.ipv4.ping_group_range "
       "cannot be read"},
      {"a range that is no pair of numbers",
       "x\n",
       1001,
       {},
       std::nullopt,
       "ping is not available: no ICMP socket could be opened (Permission denied)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view points into the row's own string, which outlives the call.
    const std::optional<std::string_view> range = c.range ? std::optional<std::string_view>(*c.range) : std::nullopt;
    // EACCES stands for the failed socket; its text, "Permission denied", is expected only in rows
    // where the range is not to blame.
    EXPECT_EQ(OwnPingHint(range, c.effective, c.groups, c.site, EACCES), c.line);
  }
}

}  // namespace
}  // namespace kd
