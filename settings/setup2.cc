#include "settings/setup2.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/class_library.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "foundation/start_failure.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/file_lock.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/settings_file_bound.h"
#include "platform/fd/unique_fd.h"
#include "settings/standard_camera.h"

namespace kd {

namespace {

// The client's file holds a key password.
constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR;

bool IsIniBlank(char c) { return c == ' ' || c == '\t'; }

// Plain loops: find_first_not_of scans the set once a character, and every line is trimmed several times.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsIniBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsIniBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

namespace {

// The line that begins at `start`; `start` moves past its end.
IniLine ReadIniLineAt(std::string_view bytes, std::size_t& start) {
  IniLine line;
  const auto lf = bytes.find('\n', start);
  const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
  line.whole = bytes.substr(start, end - start);
  line.text = line.whole;
  if (!line.text.empty() && line.text.back() == '\n') line.text.remove_suffix(1);
  if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
  start = end;
  const std::string_view text = Trim(line.text);
  if (text.empty() || text.front() == ';') return line;
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    line.kind = IniLine::Kind::kSection;
    line.name = Trim(text.substr(1, text.size() - 2));
    return line;
  }
  const auto equals = line.text.find('=');
  if (equals == std::string_view::npos) return line;
  line.kind = IniLine::Kind::kKey;
  line.name = Trim(line.text.substr(0, equals));
  line.value = Unquote(Trim(line.text.substr(equals + 1)));
  line.value_start = equals + 1;
  return line;
}

}  // namespace

std::vector<IniLine> ReadIniLines(std::string_view bytes) {
  std::vector<IniLine> lines;
  lines.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  for (std::size_t start = 0; start < bytes.size();) lines.push_back(ReadIniLineAt(bytes, start));
  return lines;
}

namespace {

std::string LowerText(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

bool IsSecretName(std::string_view name) {
  const std::string lower = LowerText(name);
  return lower.find("pwd") != std::string::npos || lower.find("pass") != std::string::npos;
}

bool IsSecretIniKey(std::string_view section, std::string_view key) {
  return IsSecretName(key) || (LowerText(section) == "test" && LowerText(key) == "developer");
}

namespace {

// Keys that a section of the file gives more than once. The first value is used and a save writes only it, so
// a line an operator added below the one already there would go without a word: each such key is said once.
// A file may repeat keys by the million; a few are named, the rest counted.
class RepeatedKeys {
 public:
  static constexpr std::size_t kMostNamed = 16;

  void Add(std::string_view section, std::string_view key, std::string_view used, std::string_view ignored) {
    for (Repeat& repeat : named_) {
      if (repeat.key == key && repeat.section == section) {
        ++repeat.lines;
        return;
      }
    }
    if (named_.size() < kMostNamed) {
      named_.push_back({std::string(section), std::string(key), std::string(used), std::string(ignored), 2});
    } else {
      ++unnamed_lines_;
    }
  }

  // One line a named key, and one for the rest.
  std::vector<std::string> Lines(const std::filesystem::path& file) const {
    std::vector<std::string> lines;
    for (const Repeat& r : named_) {
      // A secret's values stay out of the log, which more accounts may read than the file.
      const bool secret = IsSecretIniKey(r.section, r.key);
      // A stream address shows without the user and password it may hold.
      const auto shown = [&](const std::string& value) {
        if (secret) return std::string("***");
        return Cut(IsStreamAddressKey(r.key) ? ShownStreamAddress(value) : value);
      };
      const std::string used = shown(r.used);
      const std::string ignored = shown(r.ignored);
      std::string line = file.string() + ": key \"" + Cut(r.key) + "\" in [" + Cut(r.section) + "] is given " +
                         std::to_string(r.lines) + " times; the first, \"" + used + "\", is used; ";
      line += r.lines == 2 ? "the later one, \"" + ignored + "\", is ignored and goes"
                           : "the " + std::to_string(r.lines - 1) + " later ones (\"" + ignored +
                                 "\" first) are ignored and go";
      lines.push_back(line + " at the next save");
    }
    if (unnamed_lines_ > 0) {
      lines.push_back(file.string() + ": " + std::to_string(unnamed_lines_) +
                      " more lines give a key again in its section; each is ignored and goes at the next save");
    }
    return lines;
  }

 private:
  struct Repeat {
    std::string section;
    std::string key;
    std::string used;
    std::string ignored;  // the second value
    std::size_t lines;
  };

  // A line of the file may be megabytes long; a log line shows its start.
  static std::string Cut(std::string_view text) {
    constexpr std::size_t kShown = 64;
    return text.size() <= kShown ? std::string(text) : std::string(text.substr(0, kShown)) + "...";
  }

  std::vector<Repeat> named_;
  std::size_t unnamed_lines_ = 0;
};

// `order` receives the section names in the order they first appear, `repeated` the keys given again. Keys
// arrive sorted from a file this store wrote, so each is tried at the end of its section first.
Setup2::Sections Parse(std::string_view bytes, std::vector<std::string>& order, RepeatedKeys& repeated) {
  Setup2::Sections sections;
  Setup2::Keys* current = nullptr;
  std::string_view current_name;
  for (std::size_t start = 0; start < bytes.size();) {
    const IniLine line = ReadIniLineAt(bytes, start);
    if (line.kind == IniLine::Kind::kSection) {
      const auto [entry, added] = sections.try_emplace(std::string(line.name));
      if (added) order.emplace_back(line.name);
      current = &entry->second;
      current_name = entry->first;
    } else if (line.kind == IniLine::Kind::kKey && current != nullptr) {
      if (current->empty() || current->rbegin()->first < line.name) {
        current->emplace_hint(current->end(), line.name, Setup2::Value{std::string(line.value)});
      } else if (const auto [entry, added] =
                     current->try_emplace(std::string(line.name), Setup2::Value{std::string(line.value)});
                 !added) {
        repeated.Add(current_name, line.name, entry->second.text, line.value);
      }
    }
  }
  return sections;
}

// Blanks at either end or one quote character at both: the reader would trim or unquote the value; after
// a key that begins with '[' a value that ends with ']' would make the line read as a section ("[a=b]").
// Such a value is written inside one more pair of double quotes. Every other value keeps its bytes.
bool ReaderWouldChange(std::string_view key, std::string_view value) {
  if (value.empty()) return false;
  if (!key.empty() && key.front() == '[' && value.back() == ']') return true;
  if (IsIniBlank(value.front()) || IsIniBlank(value.back())) {
    return true;
  }
  return Unquote(value).size() != value.size();
}

std::string Serialize(const Setup2::Sections& sections, std::size_t size_hint) {
  std::string out;
  out.reserve(size_hint);
  for (const auto& [section, keys] : sections) {
    out.append("[").append(section).append("]\r\n");
    for (const auto& [key, value] : keys) {
      if (value.text.empty()) continue;
      out.append(key).append("=");
      if (ReaderWouldChange(key, value.text)) {
        out.append("\"").append(value.text).append("\"");
      } else {
        out.append(value.text);
      }
      out.append("\r\n");
    }
    out.append("\r\n");
  }
  return out;
}

bool IsValidName(std::string_view name) {
  // A plain loop: find_first_of scans the set once a character, and every key of a section passes here.
  for (const char c : name) {
    if (c == '[' || c == ']' || c == '=' || c == '\r' || c == '\n' || c == '\0') return false;
  }
  const std::string_view trimmed = Trim(name);
  return trimmed.empty() || trimmed.front() != ';';
}

bool IsValidValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string SystemText(int error) { return std::generic_category().message(error); }

// How a read of the file ended: its bytes, nothing for a missing file, or the error that stopped it (with the
// refused folder for EPERM).
struct FileRead {
  std::optional<std::string> bytes;
  int error = 0;
  FolderRefusal refusal;
};

// Reads the whole file from `anchor`; a FIFO, device or folder in the file's place is refused at once: the
// start never waits on it.
FileRead ReadIniFile(const std::filesystem::path& anchor, const std::filesystem::path& file) {
  FileRead read;
  const UniqueFd fd = OpenFileBelow(anchor, file, O_RDONLY, 0, &read.refusal);
  if (fd.get() < 0) {
    if (errno != ENOENT && errno != ENOTDIR) read.error = errno;
    return read;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    read.error = errno;
    return read;
  }
  // Any account of a shared root may write it: a file no settings could grow to is never read whole.
  if (static_cast<std::uintmax_t>(info.st_size) > kLargestSettingsFile) {
    read.error = EFBIG;
    return read;
  }
  read.bytes = ReadAll(fd.get(), kLargestSettingsFile);
  if (!read.bytes) read.error = errno;
  return read;
}

std::string TooLargeText(const std::filesystem::path& file) {
  return "the file " + file.string() + " is refused: it is larger than " + std::string(kLargestSettingsFileText);
}

// The file's bytes as Load takes them, nothing for a missing file; a refusal or a failed read raises.
std::optional<std::string> ReadOrRaise(const std::filesystem::path& anchor, const std::filesystem::path& file) {
  FileRead read = ReadIniFile(anchor, file);
  if (read.error == 0) return std::move(read.bytes);
  if (RefusedByTheDoor(read.error)) throw EIniFileRefused(FileRefusalText(file, read.error, &read.refusal));
  if (read.error == EFBIG) throw EIniFileRefused(TooLargeText(file));
  throw EIniFileException("Unable to read " + file.string() + ": " + SystemText(read.error));
}

}  // namespace

Setup2::Setup2() = default;

Setup2::Setup2(const std::filesystem::path& file, std::filesystem::path anchor, GLog* log) : log_(log) {
  Load(file, anchor);
}

Setup2::~Setup2() = default;

void Setup2::Load(const std::filesystem::path& file, const std::filesystem::path& anchor) {
  Take(file, anchor, ReadOrRaise(anchor, file));
}

void Setup2::LoadExisting(const std::filesystem::path& file, const std::filesystem::path& anchor) {
  const std::optional<std::string> bytes = ReadOrRaise(anchor, file);
  if (!bytes) throw ESETException(file.string() + " - not found", 0);
  Take(file, anchor, bytes);
}

void Setup2::Take(const std::filesystem::path& file, const std::filesystem::path& anchor,
                  const std::optional<std::string>& bytes) {
  std::vector<std::string> order;
  RepeatedKeys repeated;
  Sections parsed;
  if (bytes) parsed = Parse(*bytes, order, repeated);
  {
    std::lock_guard lock(lock_);
    file_ = file;
    anchor_ = anchor;
    if (!bytes) return;
    // A save writes about what was read.
    size_hint_ = std::max(size_hint_, bytes->size());
    if (sections_.empty()) {
      sections_ = std::move(parsed);
      file_order_ = std::move(order);
    } else {
      for (auto& [name, keys] : parsed) sections_[name] = std::move(keys);
      for (auto& name : order)
        if (std::find(file_order_.begin(), file_order_.end(), name) == file_order_.end()) file_order_.push_back(name);
    }
  }
  // Said only where the program keeps a log (the client); the tools read the file as it is.
  if (log_ != nullptr) {
    for (const std::string& line : repeated.Lines(file)) log_->Write(line);
  }
}

std::string Setup2::Get(std::string_view section, std::string_view key) {
  {
    std::lock_guard lock(lock_);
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
  std::lock_guard lock(lock_);
  auto s = sections_.find(section);
  if (s == sections_.end()) {
    s = sections_.emplace(std::string(section), Keys{}).first;
    file_order_.emplace_back(section);
  }
  auto k = s->second.find(key);
  if (k == s->second.end()) {
    k = s->second.emplace(std::string(key), Value{std::string(value)}).first;
    ++changes_;
  } else if (overwrite && k->second.text != value) {
    k->second.text.assign(value);
    ++changes_;
  }
  return k->second.text;
}

std::string Setup2::Put(std::string_view section, std::string_view key, std::string_view value) {
  return Put(section, key, value, false);
}

void Setup2::EraseSection(std::string_view section) {
  std::lock_guard lock(lock_);
  const auto s = sections_.find(section);
  if (s == sections_.end()) return;
  if (!file_) throw EIniFileException("init not opened");
  const std::string unable = "Unable to write to " + file_->string();
  const std::filesystem::path lock_file = SaveLockFileOf(*file_);
  FolderRefusal refusal;
  const UniqueFd lock_fd = OpenSaveLockFile(anchor_, lock_file, &refusal);
  if (lock_fd.get() < 0) {
    if (RefusedByTheDoor(errno)) Refuse(lock_file, errno, &refusal);
    throw EIniFileException(unable);
  }
  // Held across the read and the write, so that no other program's save falls between them.
  const FileLockGuard file_lock = LockForSave(lock_fd.get(), *file_, lock_file);
  const FileRead read = ReadIniFile(anchor_, *file_);
  if (RefusedByTheDoor(read.error)) Refuse(*file_, read.error, &read.refusal);
  if (read.error == EFBIG) Refuse(*file_, EFBIG, nullptr, TooLargeText(*file_));
  if (read.error != 0) throw EIniFileException(unable);
  if (read.bytes) {
    std::string kept;
    bool dropped = false;
    bool dropping = false;
    for (const IniLine& line : ReadIniLines(*read.bytes)) {
      if (line.kind == IniLine::Kind::kSection) dropping = line.name == section;
      if (dropping) {
        dropped = true;
      } else {
        kept.append(line.whole);
      }
    }
    if (dropped) {
      try {
        ReplaceFileBelow(anchor_, *file_, kept, kNewFileMode);
      } catch (const std::system_error& e) {
        if (e.code().value() == EPERM) Refuse(*file_, EPERM, nullptr);
        throw EIniFileException(unable);
      }
    }
  }
  sections_.erase(s);
  std::erase(file_order_, std::string(section));
}

void Setup2::DropSection(std::string_view section) {
  std::lock_guard lock(lock_);
  const auto s = sections_.find(section);
  if (s == sections_.end()) return;
  sections_.erase(s);
  std::erase(file_order_, std::string(section));
  ++changes_;
}

void Setup2::DropUnwritableKeys(std::string_view section) {
  std::lock_guard lock(lock_);
  const auto s = sections_.find(section);
  if (s == sections_.end()) return;
  if (std::erase_if(s->second, [](const auto& key) { return !IsValidName(key.first); }) > 0) ++changes_;
}

std::set<std::string> Setup2::GetSections() {
  std::lock_guard lock(lock_);
  std::set<std::string> names;
  for (const auto& [name, keys] : sections_) names.insert(name);
  return names;
}

std::vector<std::string> Setup2::GetSectionsInFileOrder() {
  std::lock_guard lock(lock_);
  return file_order_;
}

Setup2::Sections Setup2::GetAll() {
  std::lock_guard lock(lock_);
  return sections_;
}

void Setup2::View(const std::function<void(const Sections&)>& read) {
  std::lock_guard lock(lock_);
  read(sections_);
}

std::filesystem::path Setup2::GetFileName() {
  std::lock_guard lock(lock_);
  return file_.value_or(std::filesystem::path());
}

std::filesystem::path Setup2::GetAnchor() {
  std::lock_guard lock(lock_);
  return anchor_;
}

std::string Setup2::ReadStoredFile() {
  std::filesystem::path file;
  std::filesystem::path anchor;
  {
    std::lock_guard lock(lock_);
    if (!file_) throw EIniFileException("init not opened");
    file = *file_;
    anchor = anchor_;
  }
  FileRead read = ReadIniFile(anchor, file);
  if (RefusedByTheDoor(read.error)) Refuse(file, read.error, &read.refusal);
  if (read.error == EFBIG) Refuse(file, EFBIG, nullptr, TooLargeText(file));
  if (read.error != 0) throw EIniFileException("Unable to read " + file.string() + ": " + SystemText(read.error));
  if (!read.bytes) throw EIniFileException(file.string() + " - not found");
  return std::move(*read.bytes);
}

void Setup2::Save() { Save({}); }

void Setup2::Save(std::span<const FileReplacement> alongside) {
  const std::lock_guard save_lock(save_lock_);
  std::filesystem::path file;
  std::filesystem::path anchor;
  std::string bytes;
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(lock_);
    if (!file_) throw EIniFileException("init not opened");
    file = *file_;
    anchor = anchor_;
    bytes = Serialize(sections_, size_hint_ + size_hint_ / 8);
    changes = changes_;
  }
  const std::filesystem::path lock_file = SaveLockFileOf(file);
  FolderRefusal refusal;
  const UniqueFd lock_fd = OpenSaveLockFile(anchor, lock_file, &refusal);
  if (lock_fd.get() < 0) {
    if (RefusedByTheDoor(errno)) Refuse(lock_file, errno, &refusal);
    throw EIniFileException("init not opened");
  }
  const FileLockGuard file_lock = LockForSave(lock_fd.get(), file, lock_file);
  try {
    const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::vector<FileReplacement> files{{.path = file, .anchor = anchor, .pieces = {&piece, 1}, .mode = kNewFileMode}};
    files.insert(files.end(), alongside.begin(), alongside.end());
    ReplaceFilesAtomically(files);
  } catch (const ReplaceFileError& e) {
    if (e.step() == ReplaceFileError::Step::kCreateTemporary) {
      // The lock's folder was taken a moment before: one refused now was changed since.
      if (e.code().value() == EPERM) Refuse(file, EPERM, nullptr);
      throw EIniFileException("init not opened");
    }
    throw EIniFileException("Unable to save " + file.string() + ": " + SystemText(e.code().value()));
  } catch (const std::system_error& e) {
    throw EIniFileException("Unable to save " + file.string() + ": " + SystemText(e.code().value()));
  }
  saved_changes_.store(changes);
}

FileLockGuard Setup2::LockForSave(int lock_fd, const std::filesystem::path& file,
                                  const std::filesystem::path& lock_file) {
  try {
    return FileLockGuard(lock_fd, LOCK_EX, lock_file, lock_wait_);
  } catch (const LockWaitExpired& e) {
    Refuse(lock_file, EWOULDBLOCK, nullptr, "cannot write " + file.string() + ": " + e.what());
  } catch (const std::system_error& e) {
    throw EIniFileException("Unable to save " + file.string() + ": " + SystemText(e.code().value()));
  }
}

void Setup2::Refuse(const std::filesystem::path& file, int error, const FolderRefusal* refusal, std::string text) {
  if (text.empty()) text = FileRefusalText(file, error, refusal);
  bool first = false;
  {
    const std::lock_guard lock(refused_lock_);
    constexpr std::size_t kMostRemembered = 64;
    if (refused_.size() >= kMostRemembered) refused_.clear();
    first = refused_.emplace(file.string(), error).second;
  }
  if (first) {
    if (log_ != nullptr) {
      log_->Write(text);
    } else {
      SayOnStandardError(program_invocation_short_name, "", text);
    }
  }
  throw EIniFileRefused(std::move(text));
}

bool Setup2::HasUnsavedChanges() {
  std::lock_guard lock(lock_);
  return changes_ != saved_changes_.load();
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
    } catch (const EIniFileRefused&) {
      // Written by the store already; a refusal stays until someone changes the folder.
      return false;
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
