#include "client/users/password_text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "client/users/hash.h"
#include "platform/process/thread_priority.h"

namespace kd {

namespace {

constexpr std::string_view kPrefix = "$scrypt$";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;
constexpr ScryptCost kProductionCost{32768, 8, 1};
// How far above the production cost a stored text may ask, in memory and in time.
constexpr std::uint64_t kCostFactor = 4;

std::atomic<std::uint64_t> cost_n{kProductionCost.n};
std::atomic<std::uint64_t> cost_r{kProductionCost.r};
std::atomic<std::uint64_t> cost_p{kProductionCost.p};

// 64 server threads and the window verifying at once would otherwise ask for 2 GiB. The first lane is served
// before the later one, which never holds the last turn.
class ScryptTurns {
 public:
  static constexpr int kTurns = 4;

  void Acquire(CheckLane lane) {
    std::unique_lock lock(lock_);
    if (lane == CheckLane::kFirst) {
      ++first_waiting_;
      free_.wait(lock, [&] { return running_ < kTurns; });
      --first_waiting_;
    } else {
      free_.wait(lock, [&] { return first_waiting_ == 0 && running_ < kTurns && later_running_ < kTurns - 1; });
      ++later_running_;
    }
    ++running_;
  }
  void Release(CheckLane lane) {
    {
      const std::lock_guard lock(lock_);
      --running_;
      if (lane == CheckLane::kLater) --later_running_;
    }
    free_.notify_all();
  }

 private:
  std::mutex lock_;  // guards the counts
  std::condition_variable free_;
  int running_ = 0;
  int later_running_ = 0;
  int first_waiting_ = 0;
};

ScryptTurns scrypt_turns;
std::atomic<int> scrypt_running{0};
std::atomic<int> scrypt_most{0};
std::atomic<std::uint64_t> scrypt_runs{0};
std::atomic<std::uint64_t> scrypt_runs_at_current{0};
// By lane, first then later: the runs, and the nice value of the last one's thread.
std::array<std::atomic<std::uint64_t>, 2> scrypt_lane_runs{};
std::array<std::atomic<int>, 2> scrypt_lane_nice{};

// Wipes the bytes of a text when the holder goes.
class Wiped {
 public:
  explicit Wiped(std::size_t size) : bytes_(size, '\0') {}
  ~Wiped() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  std::string& get() { return bytes_; }

 private:
  std::string bytes_;
};

std::string ToHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  return text;
}

std::optional<std::string> FromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// Plain decimal digits only, at most seven of them (every bound is below 2^21).
std::optional<std::uint64_t> Decimal(std::string_view text) {
  if (text.empty() || text.size() > 7) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The next '$'-separated field; the rest follows the separator.
std::string_view Field(std::string_view& rest, bool last) {
  const std::size_t cut = rest.find('$');
  if (last || cut == std::string_view::npos) {
    const std::string_view field = rest;
    rest = {};
    return field;
  }
  const std::string_view field = rest.substr(0, cut);
  rest.remove_prefix(cut + 1);
  return field;
}

bool WithinBounds(const ScryptCost& c) {
  const bool power_of_two = c.n != 0 && (c.n & (c.n - 1)) == 0;
  if (!power_of_two || c.n < (1u << 10) || c.n > (1u << 20) || c.r < 1 || c.r > 16 || c.p < 1 || c.p > 4) return false;
  const ScryptCost& most = kProductionCost;
  // The factors are small enough here that no product overflows.
  return c.n * c.r <= kCostFactor * most.n * most.r && c.n * c.r * c.p <= kCostFactor * most.n * most.r * most.p;
}

bool SameCost(const ScryptCost& a, const ScryptCost& b) { return a.n == b.n && a.r == b.r && a.p == b.p; }

// One scrypt run under the process's bound; false when OpenSSL refuses.
bool Scrypt(std::string_view password, std::string_view salt, const ScryptCost& cost, std::string& key,
            CheckLane lane) {
  key.assign(kKeyBytes, '\0');
  scrypt_turns.Acquire(lane);
  scrypt_runs.fetch_add(1);
  if (SameCost(cost, CurrentScryptCost())) scrypt_runs_at_current.fetch_add(1);
  const std::size_t lane_index = lane == CheckLane::kFirst ? 0 : 1;
  scrypt_lane_nice[lane_index].store(CallingThreadNice());
  scrypt_lane_runs[lane_index].fetch_add(1);
  const int running = scrypt_running.fetch_add(1) + 1;
  int most = scrypt_most.load();
  while (running > most && !scrypt_most.compare_exchange_weak(most, running)) {
  }
  // OpenSSL counts 128 * r * (N + 2 + p) bytes against the limit; its default of 32 MiB refuses N = 32768.
  const std::uint64_t maxmem = 128 * cost.r * (cost.n + 2 + cost.p);
  const int ok =
      EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                     cost.n, cost.r, cost.p, maxmem, reinterpret_cast<unsigned char*>(key.data()), key.size());
  scrypt_running.fetch_sub(1);
  scrypt_turns.Release(lane);
  return ok == 1;
}

std::string Compose(const ScryptCost& cost, std::string_view salt, std::string_view key) {
  return std::string(kPrefix) + std::to_string(cost.n) + "$" + std::to_string(cost.r) + "$" + std::to_string(cost.p) +
         "$" + ToHex(salt) + "$" + ToHex(key);
}

bool Weaker(const ScryptCost& stored, const ScryptCost& current) {
  return stored.n < current.n || stored.r < current.r || stored.p < current.p;
}

bool SameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool IsScryptText(std::string_view text) { return text.starts_with(kPrefix); }

std::optional<ScryptText> ParseScryptText(std::string_view text) {
  if (!IsScryptText(text)) return std::nullopt;
  std::string_view rest = text.substr(kPrefix.size());
  ScryptText parsed;
  const std::optional<std::uint64_t> n = Decimal(Field(rest, false));
  const std::optional<std::uint64_t> r = Decimal(Field(rest, false));
  const std::optional<std::uint64_t> p = Decimal(Field(rest, false));
  if (!n || !r || !p) return std::nullopt;
  parsed.cost = {*n, *r, *p};
  if (!WithinBounds(parsed.cost)) return std::nullopt;
  std::optional<std::string> salt = FromHex(Field(rest, false));
  std::optional<std::string> key = FromHex(Field(rest, true));  // a further '$' breaks the key's digits
  if (!salt || salt->size() < 8 || salt->size() > 64 || !key || key->size() != kKeyBytes) return std::nullopt;
  parsed.salt = std::move(*salt);
  parsed.key = std::move(*key);
  return parsed;
}

ScryptCost CurrentScryptCost() { return {cost_n.load(), cost_r.load(), cost_p.load()}; }

void SetScryptCostForTesting(std::uint64_t n, std::uint64_t r, std::uint64_t p) {
  cost_n.store(n);
  cost_r.store(r);
  cost_p.store(p);
}

int MaxConcurrentScryptForTesting() { return scrypt_most.load(); }

ScryptRuns ScryptRunsForTesting() { return {scrypt_runs.load(), scrypt_runs_at_current.load()}; }

ScryptLaneRuns ScryptLaneRunsForTesting(CheckLane lane) {
  const std::size_t index = lane == CheckLane::kFirst ? 0 : 1;
  return {scrypt_lane_runs[index].load(), scrypt_lane_nice[index].load()};
}

std::string MakePasswordText(std::string_view password) {
  const ScryptCost cost = CurrentScryptCost();
  std::string salt(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) {
    throw std::runtime_error("password text: no random salt");
  }
  Wiped key(kKeyBytes);
  if (!Scrypt(password, salt, cost, key.get(), CheckLane::kFirst))
    throw std::runtime_error("password text: scrypt failed");
  return Compose(cost, salt, key.get());
}

std::string DummyPasswordText() {
  return Compose(CurrentScryptCost(), std::string(kSaltBytes, '\0'), std::string(kKeyBytes, '\0'));
}

PasswordCheck VerifyPassword(std::string_view password, std::string_view stored, CheckLane lane) {
  PasswordCheck check;
  if (stored.empty()) return check;
  if (IsScryptText(stored)) {
    std::optional<ScryptText> parsed = ParseScryptText(stored);
    if (!parsed) {
      check.malformed = true;
      return check;
    }
    const bool weaker = Weaker(parsed->cost, CurrentScryptCost());
    try {
      Wiped key(kKeyBytes);
      if (!Scrypt(password, parsed->salt, parsed->cost, key.get(), lane)) return check;
      check.full_cost = !weaker;
      check.match = SameBytes(key.get(), parsed->key);
    } catch (...) {  // no memory for the key: matches nothing
      return check;
    }
    check.replace = check.match && weaker;
    return check;
  }
  try {
    std::string digest = Hash().Digest(password);
    check.match = SameBytes(digest, stored);
    OPENSSL_cleanse(digest.data(), digest.size());
  } catch (...) {
    return check;
  }
  check.replace = check.match;
  return check;
}

}  // namespace kd
