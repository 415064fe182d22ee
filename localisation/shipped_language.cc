#include "localisation/shipped_language.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "localisation/wd_ini_file.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/open_beneath.h"

namespace kd {

namespace {

constexpr std::string_view kNoteName = ".lang.ini.installed";
// The shipped file's mode; a data folder shared with its group gives the group the owner's access.
constexpr mode_t kMode = 0644;

// The file's bytes, at most what the language file's reader takes, with errno set when there are none.
std::optional<std::string> ReadBounded(UniqueFd fd) {
  if (fd.get() < 0) return std::nullopt;
  return ReadAll(fd.get(), WDIniFile::kMaxFileBytes);
}

std::string Quoted(const std::filesystem::path& file) { return "\"" + file.string() + "\""; }

}  // namespace

std::string LanguageFileNote(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string note;
  for (unsigned int i = 0; i < size; ++i) {
    note += kHex[digest[i] >> 4];
    note += kHex[digest[i] & 0xF];
  }
  return note + "  -\n";
}

std::optional<std::string> ProvideLanguageFile(const std::filesystem::path& shipped,
                                               const std::filesystem::path& data_folder,
                                               const std::filesystem::path& system_root) {
  std::error_code error;
  if (!std::filesystem::is_directory(data_folder, error)) return std::nullopt;
  // The install folder is root's: a link there is the administrator's own.
  const std::optional<std::string> bytes = ReadBounded(OpenRegularFollowingLink(shipped, O_RDONLY));
  if (!bytes) return std::nullopt;
  const std::filesystem::path target = data_folder / "lang.ini";
  const std::filesystem::path note = data_folder / kNoteName;
  const std::string shipped_note = LanguageFileNote(*bytes);

  UniqueFd present = OpenFileBelow(system_root, target, O_RDONLY);
  const bool missing = present.get() < 0 && errno == ENOENT;
  if (present.get() < 0 && !missing) return std::nullopt;
  if (!missing) {
    const std::optional<std::string> there = ReadBounded(std::move(present));
    if (!there) return std::nullopt;
    const std::optional<std::string> noted = ReadBounded(OpenFileBelow(system_root, note, O_RDONLY));
    if (*there == *bytes) {
      // The same bytes: a note lost after the file was put is written again, so the next shipped file follows.
      if (noted != shipped_note) {
        try {
          ReplaceFileBelow(system_root, note, shipped_note, kMode);
        } catch (const std::system_error&) {
        }
      }
      return std::nullopt;
    }
    if (noted != LanguageFileNote(*there)) {
      return "Language file " + Quoted(target) + " was changed there and is kept; the installed one is " +
             Quoted(shipped);
    }
  }
  try {
    // The file first: where the note then fails, the next start finds the shipped bytes and writes it again.
    ReplaceFileBelow(system_root, target, *bytes, kMode);
    ReplaceFileBelow(system_root, note, shipped_note, kMode);
  } catch (const std::system_error& e) {
    return "Language file " + Quoted(target) + " could not be put in place from " + Quoted(shipped) + ": " + e.what();
  }
  return "Language file " + Quoted(target) + (missing ? " put in place from " : " brought up to date from ") +
         Quoted(shipped);
}

}  // namespace kd
