#pragma once

// Where a program keeps its version block: an ELF section of its own file, read back from the file the
// way the Windows version services read a program's resource.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace kd {

inline constexpr char kVersionSectionName[] = ".kd_version";

// The bytes of the version section of an ELF file; none when the file cannot be read, is not a
// little-endian ELF file, has no such section, or the section is empty or larger than a block can be.
std::optional<std::vector<std::uint8_t>> ReadVersionBlock(const std::filesystem::path& file);

// Writes a small ELF object file that carries `block` in the version section (no such section when the
// block is empty), as a program built with the version step would: fixtures for the readers' tests.
// False when the file cannot be written.
bool WriteVersionBlockFile(const std::filesystem::path& file, std::span<const std::uint8_t> block);

}  // namespace kd
