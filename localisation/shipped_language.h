#pragma once

// The language file shipped beside the programs, put where they load it: the data folder, which an installed
// site starts without. A lang.ini put or changed there by hand stays; one put there from the shipped file and
// unchanged since follows a newer shipped file. The note ".lang.ini.installed" beside it holds the checksum of
// what was put, as sha256sum writes it, the same note scripts/install-lang keeps.

#include <filesystem>
#include <optional>
#include <string>

namespace kd {

// Puts `shipped` into `data_folder` as "lang.ini" through the one door, the folder judged against
// `system_root`: when the data folder holds no such name, or holds a file whose bytes the note's checksum
// names (the one put there earlier) and that differs from `shipped`. Nothing is done where `shipped` cannot be
// read or the data folder does not exist, and nothing is read or written through a name the door refuses (the
// language file's load says why). The line for the program's log when it put the file, could not put it, or
// keeps a changed one; nothing otherwise.
std::optional<std::string> ProvideLanguageFile(const std::filesystem::path& shipped,
                                               const std::filesystem::path& data_folder,
                                               const std::filesystem::path& system_root);

// The note's text for a file of these bytes: its SHA-256 in lower-case hex, two blanks, "-" and a line feed.
std::string LanguageFileNote(std::string_view bytes);

}  // namespace kd
