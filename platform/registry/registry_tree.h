#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kd {

// The three trees a program may reach.
enum class RegistryRoot { kLocalMachine, kCurrentUser, kClassesRoot };

// A value is a text or a 32-bit integer (booleans are the integers 1 and 0).
using RegistryValue = std::variant<std::string, std::int32_t>;

// The keys and values of the registry held in memory, without any file behind them.
// Key paths are names joined by backslashes; empty names (leading, doubled or trailing backslashes) are
// skipped, so "\Software\X" and "Software\X\" are the same key and the empty path is the root key itself.
// Key and value names compare without regard to ASCII case and keep the spelling they were created with.
// Keys nest at most kMaxDepth levels below a root and a key name has at most kMaxKeyNameLength characters,
// as on Windows; a key beyond either is never made, and a file that holds one is not in the registry's form.
// Destruction and serialisation keep no stack frame per level.
class RegistryTree {
 public:
  static constexpr std::size_t kMaxDepth = 512;
  static constexpr std::size_t kMaxKeyNameLength = 255;

  RegistryTree();
  ~RegistryTree();
  RegistryTree(RegistryTree&&) noexcept;
  RegistryTree& operator=(RegistryTree&&) noexcept;

  // Creates the key and every missing key on its way; false (and nothing made) when the path breaks a limit.
  bool CreateKey(RegistryRoot root, std::string_view path);
  bool KeyExists(RegistryRoot root, std::string_view path) const;
  bool ValueExists(RegistryRoot root, std::string_view path, std::string_view name) const;
  std::optional<RegistryValue> ReadValue(RegistryRoot root, std::string_view path, std::string_view name) const;
  // False when the key does not exist; the value is created or replaced (its type too) otherwise.
  bool WriteValue(RegistryRoot root, std::string_view path, std::string_view name, RegistryValue value);
  // Names as spelt, in ascending order of their lower-case form; empty when the key does not exist.
  std::vector<std::string> SubKeyNames(RegistryRoot root, std::string_view path) const;
  std::vector<std::string> ValueNames(RegistryRoot root, std::string_view path) const;
  // Removes the key with all its subkeys and values; false when it does not exist. A root stays.
  bool DeleteKey(RegistryRoot root, std::string_view path);
  bool DeleteValue(RegistryRoot root, std::string_view path, std::string_view name);

  // The file form: UTF-8 text, one "[ROOT\key\path]" line per key followed by its values as
  // "name"="text" or "name"=dword:0000002a. Any byte but the separators round-trips through escapes.
  std::string Serialize() const;
  // Nothing when the text is not in that form (a key beyond the limits, or a backslash escaped inside a key
  // name, included); `bad_line` then receives the 1-based line number.
  static std::optional<RegistryTree> Parse(std::string_view text, std::size_t* bad_line = nullptr);

 private:
  struct Node;

  Node* Find(RegistryRoot root, std::string_view path) const;
  Node* Create(RegistryRoot root, std::string_view path);

  std::unique_ptr<Node> roots_[3];
};

}  // namespace kd
