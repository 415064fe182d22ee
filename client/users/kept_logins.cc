/*
 * Keeps the login record of each source in a small text file, so that it can be read back later.
 * Changed only sets a flag and wakes the writer thread; Run then has Write fetch the current state
 * through state_ and replace the whole file. Read goes the other way, through ParseKeptLogins, and
 * drops lines it cannot accept. Each line is tab-separated: source, "g" and a time for a granted
 * login, or source, "0" or "1" for blocked, the last time and the refusal times.
 */
#include "client/users/kept_logins.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/fd/durable_write.h"
#include "platform/fd/unique_fd.h"

namespace kd {

namespace {

// The cast drops what is below a millisecond, so a time read back can differ slightly from the one
// written.
std::int64_t Milliseconds(Clock::WallTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

Clock::WallTime FromMilliseconds(std::int64_t ms) {
  return Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(std::chrono::milliseconds(ms)));
}

// Times past about the year 2500 or before the epoch are no stamps of this program's.
constexpr std::int64_t kLatestMilliseconds = 16'725'225'600'000;

bool ReadNumber(std::string_view field, std::int64_t& number) {
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
  // The whole field must be digits: "12x" stops before the end and fails, an empty field is an
  // error, and a negative number is refused by the range.
  return error == std::errc() && end == field.data() + field.size() && number >= 0 && number <= kLatestMilliseconds;
}

bool PlainSource(std::string_view source) {
  // Tabs and line breaks fall outside this range, so a source can break neither its line nor its
  // fields. Writing and reading both apply the test.
  return !source.empty() && source.size() <= KeptLogins::kSourceBytes &&
         std::all_of(source.begin(), source.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::optional<KeptSource> ParseLine(std::string_view line) {
  std::vector<std::string_view> fields;
  // Collects at most one field more than a line may have, enough for the size check below to
  // refuse an overlong line without splitting all of it.
  while (fields.size() <= 3 + KeptLogins::kRefusals) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  KeptSource kept;
  if (fields.size() == 3 && fields[1] == "g" && PlainSource(fields[0])) {
    std::int64_t ms = 0;
    if (!ReadNumber(fields[2], ms)) return std::nullopt;
    kept.source = fields[0];
    kept.granted = true;
    kept.last = FromMilliseconds(ms);
    return kept;
  }
  // A line that is not a grant needs at least one refusal time after its last time.
  if (fields.size() < 4 || fields.size() > 3 + KeptLogins::kRefusals) return std::nullopt;
  if (!PlainSource(fields[0]) || (fields[1] != "0" && fields[1] != "1")) return std::nullopt;
  kept.source = fields[0];
  kept.blocked = fields[1] == "1";
  std::int64_t ms = 0;
  if (!ReadNumber(fields[2], ms)) return std::nullopt;
  kept.last = FromMilliseconds(ms);
  for (std::size_t i = 3; i < fields.size(); ++i) {
    if (!ReadNumber(fields[i], ms)) return std::nullopt;
    kept.refusals.push_back(FromMilliseconds(ms));
  }
  return kept;
}

}  // namespace

std::string KeptLoginsText(const std::vector<KeptSource>& sources) {
  std::string text;
  for (const KeptSource& kept : sources) {
    if (!PlainSource(kept.source)) continue;
    text += kept.source;
    if (kept.granted) {
      text += "\tg\t" + std::to_string(Milliseconds(kept.last)) + '\n';
      continue;
    }
    text += kept.blocked ? "\t1\t" : "\t0\t";
    text += std::to_string(Milliseconds(kept.last));
    // Only the last kRefusals times are written, as ParseLine refuses a line with more. With three
    // above the limit, first is 3; below the limit it is 0.
    const std::size_t first = kept.refusals.size() - std::min(kept.refusals.size(), KeptLogins::kRefusals);
    for (std::size_t i = first; i < kept.refusals.size(); ++i)
      text += "\t" + std::to_string(Milliseconds(kept.refusals[i]));
    text += '\n';
  }
  return text;
}

std::vector<KeptSource> ParseKeptLogins(std::string_view text) {
  std::vector<KeptSource> sources;
  text = text.substr(0, KeptLogins::kFileBytes);
  while (!text.empty() && sources.size() < KeptLogins::kSources) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A refused line is skipped alone and does not count towards kSources.
    if (std::optional<KeptSource> kept = ParseLine(line)) sources.push_back(std::move(*kept));
  }
  return sources;
}

// The writer thread starts in this initializer and may use the lock, the flags and state_ at once,
// so those members must be constructed before writer_.
KeptLogins::KeptLogins(std::filesystem::path anchor, std::filesystem::path file,
                       std::function<std::vector<KeptSource>()> state)
    : anchor_(std::move(anchor)), file_(std::move(file)), state_(std::move(state)), writer_([this] { Run(); }) {}

// A change still pending is written before the join returns, so whatever state_ uses must outlive
// this destructor.
KeptLogins::~KeptLogins() {
  {
    const std::lock_guard guard(lock_);
    ending_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

std::vector<KeptSource> KeptLogins::Read(const std::filesystem::path& anchor, const std::filesystem::path& file) {
  const UniqueFd in = OpenFileBelow(anchor, file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  std::optional<std::string> text;
  struct stat status {};
  if (in.get() >= 0 && ::fstat(in.get(), &status) == 0) {
    // A FIFO or a device in its place is not waited on or read.
    if (S_ISREG(status.st_mode)) {
      text = ReadAll(in.get(), kFileBytes);
    } else {
      errno = EINVAL;
    }
  }
  if (!text) {
    // A missing file just means nothing has been kept yet, so it gives an empty list without a
    // message.
    if (errno != ENOENT) {
      std::cerr << "the refused logins of " << file.string() << " are not read: " << std::strerror(errno) << std::endl;
    }
    return {};
  }
  return ParseKeptLogins(*text);
}

void KeptLogins::Changed() {
  {
    const std::lock_guard guard(lock_);
    changed_ = true;
  }
  wake_.notify_one();
}

void KeptLogins::Write() {
  // An std::exception leaving the writer thread would end the process, so it is caught here. told_
  // limits the message to one per run of failures; a successful write arms it again.
  try {
    ReplaceFileBelow(anchor_, file_, KeptLoginsText(state_()), 0600);
    told_ = false;
  } catch (const std::exception& e) {
    if (!told_) std::cerr << "the refused logins are not kept in " << file_.string() << ": " << e.what() << std::endl;
    told_ = true;
  }
}

void KeptLogins::Run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return changed_ || ending_; });
    // Testing changed_ before ending_ matters: when both are set, one more write is done before
    // the thread ends.
    if (!changed_) return;
    // Cleared before the state is fetched, so a change that arrives during the write sets it again
    // and causes another pass. Several changes before a pass share one write.
    changed_ = false;
    // state_ and the file are used without lock_, so Changed does not wait for the disk, and a
    // caller may hold a lock that state_ needs.
    guard.unlock();
    Write();
    guard.lock();
  }
}

}  // namespace kd
