#pragma once

// Files for the targets that read from disk: one temporary folder a process, removed at exit.

#include <filesystem>
#include <fstream>
#include <span>

#include "testing/temp_folder.h"

namespace kd::fuzz {

inline const std::filesystem::path& Scratch() {
  static const TempFolder folder;
  return folder.path();
}

inline void PutFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) std::abort();
}

}  // namespace kd::fuzz
