#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/class_library.h"
#include "foundation/critical_section.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/file_lock.h"

namespace kd {

class GLog;
struct FolderRefusal;

// A settings file, its lock or their folder refused by the door; its text is FileRefusalText's line.
class EIniFileRefused : public EIniFileException {
 public:
  using EIniFileException::EIniFileException;
};

// One line of an INI file as the store's reader takes it. Load and EraseSection read through it, and so
// does whatever must see a file exactly as the store does (the server's masking of secrets).
struct IniLine {
  // kOther: an empty line, a comment, or a line that is neither a section nor holds an '='.
  enum class Kind { kOther, kSection, kKey };
  Kind kind = Kind::kOther;
  std::string_view whole;       // the line with its end
  std::string_view text;        // without its end (LF, and a CR before it)
  std::string_view name;        // kSection: the section's name; kKey: the key's
  std::string_view value;       // kKey: the value as stored
  std::size_t value_start = 0;  // kKey: where the text after the first '=' begins in `text`
};
// Every line of `bytes` in order, including keys before the first section (which the store ignores).
std::vector<IniLine> ReadIniLines(std::string_view bytes);

// Whether a key or parameter of this name holds a secret: the name holds "pwd" or "pass" (any case).
bool IsSecretName(std::string_view name);
// Whether key `key` of section `section` of a settings file holds a secret: a secret name, or "developer" in
// section "test" (any case). Its value is never shown or logged.
bool IsSecretIniKey(std::string_view section, std::string_view key);

// An INI file held in memory: loaded once, read and changed under the store's own lock from any
// thread, and rewritten whole by Save. Texts are handed out as copies, never as references into the map.
//
// Reading rules: lines end at LF (a CR before it is dropped); a line whose first non-blank character is
// ';' is a comment; "[name]" opens a section (name trimmed, case-sensitive); "key=value" splits at the
// first '=', both trimmed of blanks and tabs, with one pair of surrounding double or single quotes
// removed from the value; lines before the first section and lines without '=' are ignored; a repeated
// section merges into the first and a repeated key keeps its first value. Bytes are kept as they are. A store
// with a log says there, at each load, every key its section gives again: one line a key naming the section,
// the key and the value used, for 16 keys at most, then one line counting the other repeated lines (the
// later values go at the next save, which writes each key once).
//
// Writing: "[" section "]", then key "=" value for every non-empty value (inside double quotes when the
// reader would otherwise change it: blanks at either end, one quote character at both, or a ']' at its end
// after a key that begins with '[', which would read as a section), then an empty line; sections and keys
// in byte order; CR LF line ends. So every file the reader takes reads back the same after a save. The
// file is replaced through ReplaceFileAtomically, so a failed save leaves the old file whole, under an
// exclusive flock on "<file>.lock": other programs that save the same file (the set-up tool, the settings
// copier) take turns with this one, and each save publishes one whole file. A new file gets mode 0600,
// since the client's file holds a key password.
//
// The file, its lock and its replacement are reached from the store's anchor: the system root for the data
// folder's files (every folder between them judged as the programs write into it, OpenFileBelow), or none
// for a file the user chose outside a root, whose folder is taken as it is. Either way the file and its lock
// are opened through the one door (OpenFileIn): a regular file of one link, a symbolic link followed only in
// a folder of this account's and root's alone. A refusal (a link or a second link where the door takes none,
// no regular file, a refused folder) raises EIniFileRefused with FileRefusalText's line; so do a file larger
// than kLargestSettingsFile, which is never read, and a lock file that another program holds past kLockWait
// (its line names the holder). A save, an erasure or a read of the file also writes that line once per file
// and cause, to the store's log or, without one, on standard error, so a refusal met at every save never
// fills the log (and a held lock costs one wait per save, not one per retry). A failed load is the caller's
// to report: it ends a program's start or a command.
class Setup2 {
 public:
  // One setting: its value text. Callers convert numbers themselves.
  struct Value {
    std::string text;
    bool operator==(const Value&) const = default;
  };
  // Names compare byte by byte as unsigned values (std::string's ordering), a prefix first.
  using Keys = std::map<std::string, Value, std::less<>>;
  using Sections = std::map<std::string, Keys, std::less<>>;

  Setup2();
  // Loads the file from `anchor` (empty: none); a file that does not exist gives an empty store bound to the
  // name. The log (null: standard error) gets the refusals and the repeated keys (null: not said), and must
  // outlive the store.
  explicit Setup2(const std::filesystem::path& file, std::filesystem::path anchor = {}, GLog* log = nullptr);
  // Does not save.
  virtual ~Setup2();

  // Binds the store to the file and its anchor and copies every section of the file into the store, replacing
  // the keys of a section the store already has. A missing file adds nothing; a refused one raises
  // EIniFileRefused, one that cannot be read EIniFileException.
  void Load(const std::filesystem::path& file, const std::filesystem::path& anchor = {});
  // Load of a file that must exist; otherwise ESETException "<file> - not found" and nothing changes.
  void LoadExisting(const std::filesystem::path& file, const std::filesystem::path& anchor = {});

  // ESETException "setup2: section: S key: K - not found" (code 0) for a missing section or key.
  std::string Get(std::string_view section, std::string_view key);
  // Creates section and key when missing; stores the value when the key was missing or overwrite is
  // true; returns the text now stored. A value holding CR, LF or NUL, or a name holding '[', ']', '=',
  // CR, LF or NUL or beginning with ';', is refused with ESETException and nothing is stored: no value
  // can add lines, sections or keys to the file.
  std::string Put(std::string_view section, std::string_view key, std::string_view value, bool overwrite);
  // Supplies a default: Put with overwrite false.
  std::string Put(std::string_view section, std::string_view key, std::string_view value);

  // Removes every block of the section from the file on disk at once (other unsaved changes are not
  // written) and then from the store; the file lock is held from the read of the file to its replacement. A write
  // failure raises EIniFileException "Unable to write to <file>" and changes neither. A section the store lacks changes
  // nothing.
  void EraseSection(std::string_view section);
  // Removes the section from the store only; the file changes at the next Save. A missing section changes
  // nothing.
  void DropSection(std::string_view section);
  // Removes from the section, in the store only, every key whose name Put refuses (a file may hold such a
  // name, e.g. one beginning with '['), so that the section keeps only what Put could have written.
  void DropUnwritableKeys(std::string_view section);

  std::set<std::string> GetSections();
  // The same names in the order the loaded file first names them; sections made later by Put follow.
  std::vector<std::string> GetSectionsInFileOrder();
  Sections GetAll();
  // Hands the whole store to `read` under the store's lock, without a copy; the reference lives for the call.
  void View(const std::function<void(const Sections&)>& read);
  // The name given to Load; empty before it.
  std::filesystem::path GetFileName();
  // The anchor given to Load; empty before it and for a file without one.
  std::filesystem::path GetAnchor();
  // The file's bytes as they are on disk now, read as Load reads them (what the server sends). A refusal
  // raises EIniFileRefused; a missing file, one that cannot be read, or no file loaded EIniFileException.
  std::string ReadStoredFile();

  // Rewrites the whole file. EIniFileException "init not opened" when the lock file or the temporary file
  // cannot be created (or no file was loaded), EIniFileRefused when the door refuses the lock or the folder;
  // a failed write, fsync or rename raises EIniFileException naming the file and the system error. On
  // failure the old file is untouched and no temporary file remains.
  // The store is copied under its lock and written outside it, so other threads read and change settings
  // while the file is flushed; saves run one at a time, each writing the store as it was when it began.
  void Save();
  // The same, replacing `alongside` in the same pass under the same lock (ReplaceFilesAtomically), the file
  // first. A required file of `alongside` that fails fails the save as the file would.
  void Save(std::span<const FileReplacement> alongside);
  // True when the store holds a change (a value stored, a key or section removed) that no save has written:
  // a Put that leaves the text as it was is no change.
  bool HasUnsavedChanges();

  // How long a save waits for the file's lock, held by another program (kLockWait).
  void SetLockWaitForTesting(std::chrono::milliseconds wait) { lock_wait_ = wait; }

 private:
  // Takes the bytes of `file` (nothing: a missing file) into the store, bound to the file and its anchor.
  void Take(const std::filesystem::path& file, const std::filesystem::path& anchor,
            const std::optional<std::string>& bytes);
  // Writes the refusal's line (FileRefusalText's, or `text`) unless this store wrote it for the file and
  // cause already, then raises it.
  [[noreturn]] void Refuse(const std::filesystem::path& file, int error, const FolderRefusal* refusal,
                           std::string text = {});
  // The exclusive flock on `lock_fd`, the lock file of `file`, within lock_wait_; a lock held past it by
  // another program is refused as a door's refusal is, its line naming the holder.
  FileLockGuard LockForSave(int lock_fd, const std::filesystem::path& file, const std::filesystem::path& lock_file);

  // Guards the maps, the file name and the anchor; re-entrant, held for each whole call.
  GSysCriticalSection lock_;
  Sections sections_;
  std::vector<std::string> file_order_;
  std::optional<std::filesystem::path> file_;
  std::filesystem::path anchor_;
  GLog* const log_ = nullptr;
  // Guards refused_ alone: the refusals written already, by file and cause. Bounded: a store has a file and
  // its lock, so past 64 the set starts again.
  std::mutex refused_lock_;
  std::set<std::pair<std::string, int>> refused_;
  std::size_t size_hint_ = 0;  // the largest file loaded, to size a save's text
  std::uint64_t changes_ = 0;  // under lock_: counts every change of the maps
  // The count of changes the last successful save wrote.
  std::atomic<std::uint64_t> saved_changes_{0};
  // Taken before lock_ for each whole save, so saves write in the order they copied the store.
  std::mutex save_lock_;
  std::chrono::milliseconds lock_wait_ = kLockWait;
};

// Save with at most `attempts` tries, `pause` apart, while the file cannot be written (EIniFileException).
// Each failed try and the giving up go to the log (null: none) after `source` ("[Settings]"); a refusal,
// which the store has written once already, ends the tries without a line; any other failure is logged and
// ends them. True when the file was written. Never throws, so destructors use it.
bool SaveRetrying(Setup2& store, GLog* log, std::string_view source, int attempts,
                  std::chrono::milliseconds pause) noexcept;

}  // namespace kd
