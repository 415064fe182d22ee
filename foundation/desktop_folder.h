#pragma once

#include <filesystem>
#include <optional>

namespace kd {

// The current user's picture folder: XDG_PICTURES_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config), else $HOME/Pictures. Nothing when HOME is unset or the folder does not exist; it is never
// made. Never throws.
std::optional<std::filesystem::path> GetMyPicturesFolder();
// The same for the video folder: XDG_VIDEOS_DIR, else $HOME/Videos.
std::optional<std::filesystem::path> GetMyVideosFolder();

}  // namespace kd
