/*
 * Maps a registry object with one open key onto a store that is told the root and the full path on
 * each call. The open key is just a path held here: OpenKey replaces it, CloseKey and SetRootKey
 * clear it, and the value operations pass it on as it stands. Every store call runs inside one of
 * two wrappers, which decide whether a store failure becomes an exception or the answer false.
 */
#include "foundation/registry.h"

#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "foundation/class_library.h"

namespace kd {

namespace {

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Store failures become the class library's registry error.
template <typename Call>
auto Raising(Call call) {
  try {
    return call();
  } catch (const std::system_error& e) {
    // Only system_error is translated; any other exception, such as bad_alloc, reaches the caller
    // unchanged.
    throw ERegistryException(e.what());
  }
}

// For the operations that answer a flag: a store failure answers false.
template <typename Call>
bool Answering(Call call) {
  try {
    return call();
  } catch (const std::system_error&) {
    return false;
  }
}

// Joins the non-empty names of a path with single backslashes.
void AppendNames(std::string& path, std::string_view names) {
  while (!names.empty()) {
    const std::size_t cut = names.find('\\');
    const std::string_view name = names.substr(0, cut);
    if (!name.empty()) {
      if (!path.empty()) path += '\\';
      path += name;
    }
    // The last name has no backslash after it. Without this exit, npos + 1 would wrap to 0,
    // nothing would be removed and the loop would not end.
    if (cut == std::string_view::npos) break;
    names.remove_prefix(cut + 1);
  }
}

}  // namespace

TRegistry::TRegistry(RegistryStore& store) : store_(store) {}

void TRegistry::SetRootKey(RegistryRoot root) {
  // The open path belongs to the old root and must not be carried over to the new one.
  CloseKey();
  root_ = root;
}

// Builds the full path below the root without changing the open key. With Software\App open, View
// gives Software\App\View, while \View gives View. An empty key gives the open key itself, and a
// lone backslash gives the root.
std::string TRegistry::Resolve(std::string_view key) const {
  std::string path = !key.empty() && key.front() == '\\' ? std::string() : current_path_;
  AppendNames(path, key);
  return path;
}

bool TRegistry::OpenKey(std::string_view key, bool can_create) {
  std::string path = Resolve(key);
  if (!Answering([&] { return store_.OpenKey(root_, path, can_create); })) return false;
  // Stored only after the store has agreed, so a failed open leaves the previous key open.
  current_path_ = std::move(path);
  return true;
}

void TRegistry::CloseKey() { current_path_.clear(); }

bool TRegistry::KeyExists(std::string_view key) {
  return Answering([&] { return store_.KeyExists(root_, Resolve(key)); });
}

bool TRegistry::ValueExists(std::string_view name) {
  return Answering([&] { return store_.ValueExists(root_, current_path_, name); });
}

std::string TRegistry::ReadString(std::string_view name) {
  std::optional<RegistryValue> value = Raising([&] { return store_.ReadValue(root_, current_path_, name); });
  // Three failures stay distinct in the message: the store could not be read (raised above), the
  // value is missing, or it has the other type.
  if (!value) throw ERegistryException("registry value " + Quoted(name) + " not found");
  if (!std::holds_alternative<std::string>(*value)) {
    throw ERegistryException("registry value " + Quoted(name) + " is not a text");
  }
  return std::get<std::string>(std::move(*value));
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
  // A false answer from the store is raised as an error too, so a normal return means that the
  // store accepted the write.
  if (!Raising([&] { return store_.WriteString(root_, current_path_, name, value); })) {
    throw ERegistryException("registry value " + Quoted(name) + " not written: its key does not exist");
  }
}

int TRegistry::ReadInteger(std::string_view name) {
  const std::optional<RegistryValue> value = Raising([&] { return store_.ReadValue(root_, current_path_, name); });
  if (!value) throw ERegistryException("registry value " + Quoted(name) + " not found");
  if (!std::holds_alternative<std::int32_t>(*value)) {
    throw ERegistryException("registry value " + Quoted(name) + " is not an integer");
  }
  return std::get<std::int32_t>(*value);
}

void TRegistry::WriteInteger(std::string_view name, int value) {
  if (!Raising([&] { return store_.WriteInteger(root_, current_path_, name, value); })) {
    throw ERegistryException("registry value " + Quoted(name) + " not written: its key does not exist");
  }
}

void TRegistry::WriteValues(const std::vector<std::pair<std::string, RegistryValue>>& values) {
  if (!Raising([&] { return store_.WriteValues(root_, current_path_, values, false); })) {
    throw ERegistryException("registry values not written: the key does not exist");
  }
}

// Goes through ReadInteger, so a missing or text value raises an exception instead of reading as
// false.
bool TRegistry::ReadBool(std::string_view name) { return ReadInteger(name) != 0; }

void TRegistry::WriteBool(std::string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::GetKeyNames(TStringList& list) {
  // The assignment happens after the store has answered, so when the call raises, the caller's
  // list keeps its old contents.
  list = Raising([&] { return store_.SubKeyNames(root_, current_path_); });
}

void TRegistry::GetValueNames(TStringList& list) {
  list = Raising([&] { return store_.ValueNames(root_, current_path_); });
}

bool TRegistry::DeleteKey(std::string_view key) {
  // The key is resolved like any other, so an empty one names the open key, not nothing.
  return Answering([&] { return store_.DeleteKey(root_, Resolve(key)); });
}

bool TRegistry::DeleteValue(std::string_view name) {
  return Answering([&] { return store_.DeleteValue(root_, current_path_, name); });
}

}  // namespace kd
