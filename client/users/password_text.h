#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kd {

// Stored password texts. The current form is salted and slow:
//   $scrypt$N$r$p$<salt hex>$<key hex>
// N, r and p in decimal, a 16-byte random salt and a 32-byte scrypt key in lower-case hex. Any other
// non-empty text is a legacy digest text (Hash::Digest), still accepted so that old accounts can log in
// once and be given the current form. Passwords are the UTF-8 bytes typed.
// At most four scrypt runs go at once in the process (each takes about 32 MiB at the current cost);
// further callers wait for a turn. Checks of the later lane (strangers' guesses) take at most three turns at
// once and only when no check of the first lane waits, so a login checked first never queues behind them.

struct PasswordCheck {
  bool match = false;
  // The stored text should be made anew: a legacy digest text, or scrypt weaker than the current cost.
  bool replace = false;
  // The text starts as the scrypt form but breaks its bounds; it matches nothing.
  bool malformed = false;
  // The check ran scrypt at the current cost or above, so it took as long as checking a current text.
  bool full_cost = false;
};

struct ScryptCost {
  std::uint64_t n = 0;
  std::uint64_t r = 0;
  std::uint64_t p = 0;
};

// A stored scrypt text taken apart, within the bounds that are checked before any work is done:
// N a power of two from 2^10 to 2^20, r 1 to 16, p 1 to 4, at most 4 times the production cost's memory
// (128 * N * r up to 128 MiB) and time (N * r * p up to 2^20), a salt of 8 to 64 bytes, a key of exactly
// 32 bytes, nothing after the key. A text beyond them is damaged: checking it would let one stored text
// make every login take far more memory or time than the production cost.
struct ScryptText {
  ScryptCost cost;
  std::string salt;
  std::string key;
};
// Nothing when the text is not of the scrypt form or breaks a bound.
std::optional<ScryptText> ParseScryptText(std::string_view text);
bool IsScryptText(std::string_view text);

// Who waits first for a scrypt turn.
enum class CheckLane { kFirst, kLater };

// A new text of the current form; throws std::runtime_error when OpenSSL fails.
std::string MakePasswordText(std::string_view password);
// Never throws: an OpenSSL failure matches nothing. An empty stored text matches nothing.
PasswordCheck VerifyPassword(std::string_view password, std::string_view stored, CheckLane lane = CheckLane::kFirst);
// A text of the current cost that no password matches, so that checking a name without an account costs
// as much as checking one with it.
std::string DummyPasswordText();

// The cost of new texts: N = 32768, r = 8, p = 1 unless a test lowered it.
ScryptCost CurrentScryptCost();
void SetScryptCostForTesting(std::uint64_t n, std::uint64_t r, std::uint64_t p);
// The highest number of scrypt runs seen at once since the start of the process.
int MaxConcurrentScryptForTesting();
// Scrypt runs since the start of the process: all of them, and those at the current cost.
struct ScryptRuns {
  std::uint64_t all = 0;
  std::uint64_t at_current_cost = 0;
};
ScryptRuns ScryptRunsForTesting();
// The scrypt runs of one lane's checks since the start of the process, and the nice value of the thread that
// ran the last of them (as the kernel kept it while it ran).
struct ScryptLaneRuns {
  std::uint64_t runs = 0;
  int last_nice = 0;
};
ScryptLaneRuns ScryptLaneRunsForTesting(CheckLane lane);

}  // namespace kd
