#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/clock.h"

namespace kd {

// One network source's refused logins as kept across a restart, in wall time: a restart starts the ticks
// afresh, the wall clock goes on. Or, with `granted`, a source that was granted a login, `last` when.
struct KeptSource {
  std::string source;
  bool blocked = false;
  Clock::WallTime last{};                 // the last checked refusal
  std::vector<Clock::WallTime> refusals;  // checked ones, oldest first
  bool granted = false;
};

// The file's text, one source a line: "SOURCE\tBLOCKED\tLAST\tREFUSAL..." (milliseconds since the epoch), or
// "SOURCE\tg\tLAST" for a source granted a login.
std::string KeptLoginsText(const std::vector<KeptSource>& sources);
// The sources of a file's text, which anyone who could write the data folder may have written: at most
// kSources of them, kRefusals refusals each, a source of kSourceBytes printable characters at most; a line
// that is not one of those is passed over.
std::vector<KeptSource> ParseKeptLogins(std::string_view text);

// The refused logins of LoginGuard's network sources in a file of the data folder, so that a crash or a
// restart does not reset a guesser's count, and the sources it granted a login. A thread of its own writes the newest
// state once it changed (through the one durable write), so a login never waits for the disk; a failed write is said
// once on standard error and the next change tries again.
class KeptLogins {
 public:
  static constexpr std::size_t kSources = 1024;
  static constexpr std::size_t kRefusals = 10;  // as many as LoginGuard counts of a source
  static constexpr std::size_t kSourceBytes = 64;
  static constexpr std::size_t kFileBytes = 256 * 1024;

  // `state` gives the sources to write, on the writer's thread; `file` lies below `anchor` (the system root).
  KeptLogins(std::filesystem::path anchor, std::filesystem::path file, std::function<std::vector<KeptSource>()> state);
  // Writes a change not yet written, then ends the thread.
  ~KeptLogins();
  KeptLogins(const KeptLogins&) = delete;
  KeptLogins& operator=(const KeptLogins&) = delete;

  // The sources of the file; none when it is missing, or cannot be read or is larger than kFileBytes (said on
  // standard error). Nothing but a regular file is read.
  static std::vector<KeptSource> Read(const std::filesystem::path& anchor, const std::filesystem::path& file);

  // The state changed: the thread writes it soon. Returns at once.
  void Changed();

 private:
  void Write();
  void Run();

  const std::filesystem::path anchor_;
  const std::filesystem::path file_;
  const std::function<std::vector<KeptSource>()> state_;
  std::mutex lock_;  // guards changed_ and ending_
  std::condition_variable wake_;
  bool changed_ = false;
  bool ending_ = false;
  bool told_ = false;  // the writer's own: a failure was said
  std::thread writer_;
};

}  // namespace kd
