#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/clock.h"

namespace kd {

class GLog;

// Refused logins in the log at a bounded rate, so that a flood of them never pushes the log's history out.
// The first refusal of a source in a minute is written at once; the further ones of that minute are summed
// into one line, written at the first refusal (of any source) after the minute or when this object goes.
// Past kSources sources in their minute, further sources share one count. A flood then costs at most
// 2 * (kSources + 1) lines a minute, about 20 KB, where the log keeps two files of 1 MiB.
class LoginRefusalLog {
 public:
  static constexpr Clock::Ticks kMinute{60 * 1000};
  static constexpr std::size_t kSources = 64;

  // `log` may be null: nothing is written.
  LoginRefusalLog(GLog* log, const Clock& clock);
  ~LoginRefusalLog();
  LoginRefusalLog(const LoginRefusalLog&) = delete;
  LoginRefusalLog& operator=(const LoginRefusalLog&) = delete;

  // A refused login of `source` (as LoginGuard counts it); `line` says it, and is written when it is the
  // source's first in its minute.
  void Refused(const std::string& source, std::string_view line);

 private:
  struct Minute {
    Clock::Ticks start{0};
    std::uint64_t more = 0;  // refusals after the one written
  };
  // Under lock_: writes the sums of the minutes that ended by `now` and forgets them.
  void WriteEnded(Clock::Ticks now);
  void WriteSum(const std::string& source, const Minute& minute);

  GLog* const log_;
  const Clock& clock_;
  std::mutex lock_;  // guards minutes_
  // By source; the key "" holds the sources past kSources.
  std::map<std::string, Minute> minutes_;
};

}  // namespace kd
