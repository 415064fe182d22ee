#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/string_list.h"
#include "platform/registry/registry_store.h"

namespace kd {

// The class library's registry object over the system root's registry store (lent; it outlives this).
// One key is open at a time; a key path with a leading backslash starts at the root key, any other at the
// open key. Value operations act on the open key, or on the root key while none is open.
// A missing value, a value of the other type, a failed write and a store that cannot be read raise
// ERegistryException; the operations that answer true or false answer false on those failures.
// One thread at a time, like the object it stands for.
class TRegistry {
 public:
  explicit TRegistry(RegistryStore& store);
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  RegistryRoot RootKey() const { return root_; }
  // Closes the open key.
  void SetRootKey(RegistryRoot root);

  bool OpenKey(std::string_view key, bool can_create);
  void CloseKey();
  // The open key's path below the root key, without a leading backslash; empty while none is open.
  const std::string& CurrentPath() const { return current_path_; }

  bool KeyExists(std::string_view key);
  bool ValueExists(std::string_view name);
  std::string ReadString(std::string_view name);
  void WriteString(std::string_view name, std::string_view value);
  int ReadInteger(std::string_view name);
  void WriteInteger(std::string_view name, int value);
  // Writes all the values into the open key in one change of the store.
  void WriteValues(const std::vector<std::pair<std::string, RegistryValue>>& values);
  // A boolean is the integer 1 or 0; any other integer reads as true.
  bool ReadBool(std::string_view name);
  void WriteBool(std::string_view name, bool value);
  // Empty the list, then fill it with the open key's subkey or value names.
  void GetKeyNames(TStringList& list);
  void GetValueNames(TStringList& list);
  // Removes the key with all its subkeys.
  bool DeleteKey(std::string_view key);
  bool DeleteValue(std::string_view name);

 private:
  std::string Resolve(std::string_view key) const;

  RegistryStore& store_;
  RegistryRoot root_ = RegistryRoot::kCurrentUser;
  std::string current_path_;
};

// Owns one registry object for its lifetime; every read and write goes through Get.
class GBRegistry {
 public:
  explicit GBRegistry(RegistryStore& store) : registry_(store) {}
  GBRegistry(const GBRegistry&) = delete;
  GBRegistry& operator=(const GBRegistry&) = delete;

  TRegistry& Get() { return registry_; }

 private:
  TRegistry registry_;
};

}  // namespace kd
