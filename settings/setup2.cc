#include "settings/setup2.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/class_library.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"

namespace kd {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Calls `line` with each line of `bytes` without its end (LF, and a CR before it) and with its end.
template <class F>
void ForEachLine(std::string_view bytes, F&& line) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto lf = bytes.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
    std::string_view whole = bytes.substr(start, end - start);
    std::string_view text = whole;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    line(text, whole);
    start = end;
  }
}

// The trimmed name when the line opens a section.
std::optional<std::string_view> SectionHeader(std::string_view line) {
  const std::string_view text = Trim(line);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return Trim(text.substr(1, text.size() - 2));
  return std::nullopt;
}

// `order` receives the section names in the order they first appear.
Setup2::Sections Parse(std::string_view bytes, std::vector<std::string>& order) {
  Setup2::Sections sections;
  Setup2::Keys* current = nullptr;
  ForEachLine(bytes, [&](std::string_view line, std::string_view) {
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';') return;
    if (const auto name = SectionHeader(text)) {
      const auto [entry, added] = sections.try_emplace(std::string(*name));
      if (added) order.emplace_back(*name);
      current = &entry->second;
      return;
    }
    if (current == nullptr) return;
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view key = Trim(text.substr(0, equals));
    const std::string_view value = Unquote(Trim(text.substr(equals + 1)));
    current->try_emplace(std::string(key), Setup2::Value{std::string(value)});
  });
  return sections;
}

std::string Serialize(const Setup2::Sections& sections) {
  std::string out;
  for (const auto& [section, keys] : sections) {
    out.append("[").append(section).append("]\r\n");
    for (const auto& [key, value] : keys) {
      if (value.text.empty()) continue;
      out.append(key).append("=").append(value.text).append("\r\n");
    }
    out.append("\r\n");
  }
  return out;
}

bool IsValidName(std::string_view name) {
  if (name.find_first_of(std::string_view("[]=\r\n\0", 6)) != std::string_view::npos) return false;
  const auto first = name.find_first_not_of(kBlanks);
  return first == std::string_view::npos || name[first] != ';';
}

bool IsValidValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string SystemText(int error) { return std::generic_category().message(error); }

// Reads the whole file; nullopt when it does not exist. Other failures set `error`.
std::optional<std::string> ReadFile(const std::filesystem::path& file, int& error) {
  error = 0;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) error = errno;
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

struct WriteFailure {
  bool opened = false;  // false: the temporary file could not be created
  int error = 0;
};

// Writes `bytes` to "<file>.tmp", fsyncs it and renames it over `file`. The new file keeps the mode of
// the file it replaces; a new one gets 0600, since the client's file holds a key password.
std::optional<WriteFailure> WriteAtomically(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  mode_t mode = S_IRUSR | S_IWUSR;
  struct stat old {};
  if (::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;

  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0) return WriteFailure{false, errno};
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return WriteFailure{true, error};
  };
  // fchmod, not the open mode, so that the umask does not narrow the old file's bits.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return WriteFailure{true, error};
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return WriteFailure{true, error};
  }
  // The rename is done; syncing the folder only makes it durable sooner, so its failure is not the save's.
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace

Setup2::Setup2() = default;

Setup2::Setup2(const std::filesystem::path& file) { Load(file); }

Setup2::~Setup2() = default;

void Setup2::Load(const std::filesystem::path& file) {
  int error = 0;
  const auto bytes = ReadFile(file, error);
  if (error != 0) throw EIniFileException("Unable to read " + file.string() + ": " + SystemText(error));
  std::lock_guard lock(*this);
  file_ = file;
  if (!bytes) return;
  std::vector<std::string> order;
  for (auto& [name, keys] : Parse(*bytes, order)) sections_[name] = std::move(keys);
  for (auto& name : order)
    if (std::find(file_order_.begin(), file_order_.end(), name) == file_order_.end()) file_order_.push_back(name);
}

void Setup2::LoadExisting(const std::filesystem::path& file) {
  std::error_code ignored;
  if (!std::filesystem::exists(file, ignored)) throw ESETException(file.string() + " - not found", 0);
  Load(file);
}

std::string Setup2::Get(std::string_view section, std::string_view key) {
  {
    std::lock_guard lock(*this);
    const auto s = sections_.find(section);
    if (s != sections_.end()) {
      const auto k = s->second.find(key);
      if (k != s->second.end()) return k->second.text;
    }
  }
  throw ESETException("setup2: section: " + std::string(section) + " key: " + std::string(key) + " - not found", 0);
}

std::string Setup2::Put(std::string_view section, std::string_view key, std::string_view value, bool overwrite) {
  if (!IsValidName(section) || !IsValidName(key)) {
    throw ESETException("setup2: refused a section or key name holding '[', ']', '=', a line break or NUL", 0);
  }
  if (!IsValidValue(value)) {
    throw ESETException("setup2: section: " + std::string(section) + " key: " + std::string(key) +
                            " - refused a value holding a line break or NUL",
                        0);
  }
  std::lock_guard lock(*this);
  auto s = sections_.find(section);
  if (s == sections_.end()) {
    s = sections_.emplace(std::string(section), Keys{}).first;
    file_order_.emplace_back(section);
  }
  auto k = s->second.find(key);
  if (k == s->second.end()) {
    k = s->second.emplace(std::string(key), Value{std::string(value)}).first;
  } else if (overwrite) {
    k->second.text.assign(value);
  }
  return k->second.text;
}

std::string Setup2::Put(std::string_view section, std::string_view key, std::string_view value) {
  return Put(section, key, value, false);
}

void Setup2::EraseSection(std::string_view section) {
  std::lock_guard lock(*this);
  const auto s = sections_.find(section);
  if (s == sections_.end()) return;
  if (!file_) throw EIniFileException("init not opened");
  const std::string unable = "Unable to write to " + file_->string();
  int error = 0;
  const auto bytes = ReadFile(*file_, error);
  if (error != 0) throw EIniFileException(unable);
  if (bytes) {
    std::string kept;
    bool dropped = false;
    bool dropping = false;
    ForEachLine(*bytes, [&](std::string_view text, std::string_view whole) {
      if (const auto name = SectionHeader(text)) dropping = *name == section;
      if (dropping) {
        dropped = true;
      } else {
        kept.append(whole);
      }
    });
    if (dropped && WriteAtomically(*file_, kept)) throw EIniFileException(unable);
  }
  sections_.erase(s);
  std::erase(file_order_, std::string(section));
}

std::set<std::string> Setup2::GetSections() {
  std::lock_guard lock(*this);
  std::set<std::string> names;
  for (const auto& [name, keys] : sections_) names.insert(name);
  return names;
}

std::vector<std::string> Setup2::GetSectionsInFileOrder() {
  std::lock_guard lock(*this);
  return file_order_;
}

Setup2::Sections Setup2::GetAll() {
  std::lock_guard lock(*this);
  return sections_;
}

std::filesystem::path Setup2::GetFileName() {
  std::lock_guard lock(*this);
  return file_.value_or(std::filesystem::path());
}

void Setup2::Save() {
  std::lock_guard lock(*this);
  if (!file_) throw EIniFileException("init not opened");
  const auto failure = WriteAtomically(*file_, Serialize(sections_));
  if (!failure) return;
  if (!failure->opened) throw EIniFileException("init not opened");
  throw EIniFileException("Unable to save " + file_->string() + ": " + SystemText(failure->error));
}

namespace {

// One line about a failed save; a text that cannot be built leaves the source alone on the line.
void LogSaveFailure(GLog* log, std::string_view source, Setup2& store, std::string_view what,
                    const char* message) noexcept {
  if (log == nullptr) return;
  try {
    log->Write(std::string(source) + " " + std::string(what) + " " + store.GetFileName().string() + ": " + message);
  } catch (...) {
    log->Write(source);
  }
}

}  // namespace

bool SaveRetrying(Setup2& store, GLog* log, std::string_view source, int attempts,
                  std::chrono::milliseconds pause) noexcept {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    try {
      store.Save();
      return true;
    } catch (const EIniFileException& e) {
      LogSaveFailure(log, source, store,
                     attempt < attempts ? "could not save, will retry:" : "could not save:", e.what());
    } catch (const std::exception& e) {
      LogSaveFailure(log, source, store, "could not save:", e.what());
      return false;
    } catch (...) {
      LogSaveFailure(log, source, store, "could not save:", "unknown exception");
      return false;
    }
    if (attempt < attempts) std::this_thread::sleep_for(pause);
  }
  LogSaveFailure(log, source, store, "gave up saving; this run's changes are not in", "the file could not be written");
  return false;
}

}  // namespace kd
