/*
 * Builds the key from its parts, with a backslash after each and the dashes taken out of the GUID.
 */
#include "client/core/program_registry_key.h"

#include "foundation/conversions.h"

namespace kd {

namespace {

constexpr const char* kProductGuid = "5E0F3A71-C2B9-4D8E-9A16-F04B7D23C8A9";

void AppendBackslash(std::string& key) {
  // A key already ending in a backslash stays unchanged.
  if (key.empty() || key.back() != '\\') key += '\\';
}

}  // namespace

std::string GetProgramRegistryKey() {
  std::string key = "SOFTWARE";
  AppendBackslash(key);
  key += RemoveChar(kProductGuid, '-');
  AppendBackslash(key);
  return key;
}

}  // namespace kd
