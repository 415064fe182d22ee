#pragma once

#include <string>

namespace kd {

// "SOFTWARE\5E0F3A71C2B94D8E9A16F04B7D23C8A9\": the product's key below a root that the caller chooses;
// callers append the program's name.
std::string GetProgramRegistryKey();

}  // namespace kd
