#pragma once

#include <cstddef>
#include <string_view>

namespace kd {

// The most bytes of a settings file that the programs read (Kaleidan.ini, lens.ini, Installer.ini, lang.ini):
// a few kilobytes in use, so a file near this is no settings file; and any account of a shared root may write
// one. A larger file is refused as a whole, never read.
inline constexpr std::size_t kLargestSettingsFile = 16 * 1024 * 1024;
inline constexpr std::string_view kLargestSettingsFileText = "16 MiB";

}  // namespace kd
