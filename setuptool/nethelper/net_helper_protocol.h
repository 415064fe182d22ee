#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kd::nethelper {

// The line protocol between the set-up tool and camseeder-net, the one program that holds network rights.
// One request line, one answer line, in turn; ASCII, each ending in '\n'. Requests:
//   "rights"                           whether the helper holds CAP_NET_ADMIN: "yes" or "no"
//   "add <index> <a.b.c.d>/<prefix>"   an address for the link of that index: "done", "failed" or "refused"
//   "delete <index> <a.b.c.d>/<prefix>"
//   "forget <index> <a.b.c.d>"         the neighbour entry of the address on that link
//   "ping <a.b.c.d> <milliseconds>"    one echo request: "answered", "silent", "unavailable <errno>" or "refused"
// "failed" is the kernel's refusal, "refused" the helper's own.

// The longest request line with its '\n'; a longer one is refused whole.
inline constexpr std::size_t kMaxRequest = 64;
// The longest answer line with its '\n'.
inline constexpr std::size_t kMaxAnswer = 32;
// The set-up tool's own addresses lie strictly between these two (host order), inside 198.18.0.0/15, the
// block reserved for network benchmark tests and never routed on the Internet; each has a /24.
inline constexpr std::uint32_t kToolRangeLow = 0xC6120003u;   // 198.18.0.3
inline constexpr std::uint32_t kToolRangeHigh = 0xC613FFFEu;  // 198.19.255.254
inline constexpr int kTemporaryPrefix = 24;
// The longest wait for one echo reply.
inline constexpr std::chrono::milliseconds kLongestPing{5000};

inline constexpr std::string_view kYes = "yes";
inline constexpr std::string_view kNo = "no";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kAnswered = "answered";
inline constexpr std::string_view kSilent = "silent";
inline constexpr std::string_view kUnavailable = "unavailable";  // followed by a blank and the errno

enum class Verb { kRights, kAdd, kDelete, kForget, kPing };

struct Request {
  Verb verb = Verb::kRights;
  int index = 0;                      // add, delete, forget
  std::uint32_t address = 0;          // network byte order; add, delete, forget, ping
  int prefix_length = 0;              // add, delete
  std::chrono::milliseconds wait{0};  // ping

  friend bool operator==(const Request&, const Request&) = default;
};

// Cuts what the helper reads into request lines. A line longer than kMaxRequest with its '\n' is handed on
// once, cut to its first bytes and marked too long, as soon as that is known; the rest of it is skipped.
class RequestReader {
 public:
  // Gets each line without its '\n'; false stops the reading.
  using Each = std::function<bool(std::string_view line, bool too_long)>;

  // Where the next read goes; never empty.
  std::span<char> Space() { return std::span<char>(buffer_).subspan(used_); }
  // `n` bytes were read into Space(). False when `each` stopped.
  bool Take(std::size_t n, const Each& each);

 private:
  std::array<char, kMaxRequest> buffer_{};
  std::size_t used_ = 0;
  bool skipping_ = false;  // the rest of a line already handed on as too long
};

// A line without its '\n', as FormatRequest writes it and nothing else (no blanks beyond the single ones, no
// signs, no leading zeros); nothing for any other line.
std::optional<Request> ParseRequest(std::string_view line);
// Without the '\n'.
std::string FormatRequest(const Request& request);

// Why the request breaks the helper's rules on addresses and waits, before any link is looked at: an
// address to add or delete outside the tool's range or without a /24, a neighbour or ping address that is not
// a usable unicast address, a link index below 1, a wait outside 1 ms .. kLongestPing. Empty when it keeps
// them.
std::string RuleBreach(const Request& request);

}  // namespace kd::nethelper
