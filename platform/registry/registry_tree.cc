/*
 * Keeps three trees of keys in memory and turns them into text and back. Lookups walk down from a
 * root with Find and stop at the first missing name; below the roots only Create and Parse add
 * keys, and both hold every path to the depth and name limits. Serialize escapes names and texts
 * with the Append helpers and Parse undoes this line by line with the Parse helpers, so the two
 * sets must change together. Parse fills a tree of its own and returns it only when every line was
 * good, so a bad text never yields half a tree.
 */
#include "platform/registry/registry_tree.h"

#include <array>
#include <cstdio>
#include <utility>

namespace kd {

// One key. Its parent's map owns it, so a pointer from Find or Create holds until that key or one
// above it is deleted or the tree is destroyed.
struct RegistryTree::Node {
  // Frees the subtree from a list rather than by recursion, so no depth can exhaust the stack.
  ~Node() {
    std::vector<std::unique_ptr<Node>> pending;
    const auto take_children = [&pending](Node& node) {
      for (auto& [lower, child] : node.keys) {
        // The move leaves a null pointer in the map, which the test for `child` skips when the
        // same map is seen again.
        if (child) pending.push_back(std::move(child));
      }
    };
    take_children(*this);
    while (!pending.empty()) {
      std::unique_ptr<Node> node = std::move(pending.back());
      pending.pop_back();
      // When `node` goes out of scope its own destructor finds only null children, so destructors
      // never nest more than one deep here.
      take_children(*node);
    }
  }

  // The spelling from the call or line that first made the key; for a root, the name that starts
  // its headers in the file.
  std::string name;
  // Both maps are keyed by the lower-case form of the name; the entry keeps the spelling.
  std::map<std::string, std::unique_ptr<Node>> keys;
  // The pair is the name's spelling and the value. As both maps are sorted, trees with the same
  // spellings and values give the same text whatever order they were filled in.
  std::map<std::string, std::pair<std::string, RegistryValue>> values;
};

namespace {

// Characters, not bytes: UTF-8 continuation bytes are not counted.
bool KeyNameFits(std::string_view name) {
  std::size_t characters = 0;
  for (const char c : name) {
    // A continuation byte has the form 10xxxxxx. For the bytes C3 A4, C3 & C0 is C0 and counts, A4
    // & C0 is 80 and does not: one character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  return characters <= RegistryTree::kMaxKeyNameLength;
}

// The order must be that of RegistryRoot: the constructor and Parse turn an index of this array
// into a root and back.
constexpr std::array<std::string_view, 3> kRootNames = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT"};

// Folds A to Z only, whatever the locale, so the bytes of a multi-byte character never change;
// names that differ in the case of a non-ASCII letter are different names.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Calls `visit` for every non-empty name of a backslash-separated path, in order.
template <typename Visit>
bool ForEachName(std::string_view path, Visit visit) {
  while (!path.empty()) {
    const std::size_t cut = path.find('\\');
    const std::string_view name = path.substr(0, cut);
    // A `visit` that returns false ends the walk and makes the result false. "\A\\B\" visits A and
    // B only, and the empty path visits nothing and gives true.
    if (!name.empty() && !visit(name)) return false;
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return true;
}

// Whether every name of the path fits and the path is no deeper than the limit.
bool PathFits(std::string_view path) {
  std::size_t depth = 0;
  // The 512th name passes and the 513th ends the walk, so an absurdly deep path costs no more than
  // 513 steps.
  return ForEachName(path,
                     [&](std::string_view name) { return ++depth <= RegistryTree::kMaxDepth && KeyNameFits(name); });
}

// Length of the well-formed UTF-8 sequence starting at `i`, or 0 when the byte there starts none.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  // These bounds apply to the second byte alone; four lead bytes narrow them below, and later
  // bytes take the full range 80 to BF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only start overlong forms, and leads above F4 would pass U+10FFFF, so none of
  // them starts a sequence.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 with a second byte below 90 would be an overlong form; F4 with one above 8F would pass
    // U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads of the following bytes. A sequence cut by the end of the text, such
  // as a final C3, counts as ill-formed.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// Always writes two digits, because HexByte reads exactly two: '[' becomes %5b in a key name, and
// byte 01 becomes \x01 in a quoted text.
void AppendHex(std::string& out, char prefix, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  if (prefix == '\\') out += 'x';
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

// Copies well-formed UTF-8 as it is, so the file stays readable; every other byte that `plain` refuses
// goes through `escape`.
template <typename Plain, typename Escape>
void AppendEscaped(std::string& out, std::string_view text, Plain plain, Escape escape) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceAt(text, i);
      if (length > 0) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
      // Only this one byte is escaped and the scan goes on at the next, so the surrogate bytes ED
      // A0 80 become three escapes.
      escape(out, c);
    } else if (plain(c)) {
      out += static_cast<char>(c);
    } else {
      escape(out, c);
    }
    ++i;
  }
}

// Escapes '%' because it starts an escape, the brackets because they frame the header, and control
// bytes because a newline would split the line. A backslash passes as it is: paths are split at it
// and Parse refuses it inside a name, so no stored name holds one.
void AppendKeyName(std::string& out, std::string_view name) {
  AppendEscaped(
      out, name, [](unsigned char c) { return c >= 0x20 && c != 0x7F && c != '%' && c != '[' && c != ']'; },
      [](std::string& o, unsigned char c) { AppendHex(o, '%', c); });
}

// Every control byte is escaped, so a value takes exactly one line however many newlines its text
// has; Parse cuts the file at newlines before it looks at quotes.
void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  AppendEscaped(
      out, text, [](unsigned char c) { return c >= 0x20 && c != 0x7F && c != '"' && c != '\\'; },
      [](std::string& o, unsigned char c) {
        switch (c) {
          case '"':
            o += "\\\"";
            break;
          case '\\':
            o += "\\\\";
            break;
          case '\n':
            o += "\\n";
            break;
          case '\r':
            o += "\\r";
            break;
          case '\t':
            o += "\\t";
            break;
          default:
            AppendHex(o, '\\', c);
        }
      });
  out += '"';
}

// Takes both cases, though the writer uses lower case, so hand-written digits are read too.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<unsigned char> HexByte(std::string_view text, std::size_t i) {
  if (i + 2 > text.size()) return std::nullopt;
  const int high = HexValue(text[i]);
  const int low = HexValue(text[i + 1]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

std::optional<std::string> ParseKeyName(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const std::optional<unsigned char> byte = HexByte(text, i + 1);
    if (!byte) return std::nullopt;
    out += static_cast<char>(*byte);
    // With the loop's own step this passes the whole escape: in "%25B" `i` goes from 0 to 2, then
    // to 3, the 'B'.
    i += 2;
  }
  return out;
}

// Reads a quoted text starting at `i` (on its opening quote); leaves `i` behind the closing quote.
std::optional<std::string> ParseQuoted(std::string_view line, std::size_t& i) {
  if (i >= line.size() || line[i] != '"') return std::nullopt;
  std::string out;
  for (++i; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      // What follows the closing quote is for the caller to check: '=' after a name, the end of
      // the line after a text.
      ++i;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash that ends the line escapes nothing, so the text is refused.
    if (++i >= line.size()) return std::nullopt;
    switch (line[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        const std::optional<unsigned char> byte = HexByte(line, i + 1);
        if (!byte) return std::nullopt;
        out += static_cast<char>(*byte);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  // The line ended before a closing quote.
  return std::nullopt;
}

std::optional<std::int32_t> ParseDword(std::string_view text) {
  constexpr std::string_view kPrefix = "dword:";
  // Exactly eight digits are required, so the value fills 32 bits at most and the loop cannot
  // overflow.
  if (text.size() != kPrefix.size() + 8 || text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text.substr(kPrefix.size())) {
    const int digit = HexValue(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  // Keeps the bit pattern, so ffffffff is read as -1 and 0000002a as 42.
  return static_cast<std::int32_t>(value);
}

}  // namespace

// The roots are made once here and DeleteKey never removes them, so Find can start from one
// without a check.
RegistryTree::RegistryTree() {
  for (std::size_t i = 0; i < kRootNames.size(); ++i) {
    roots_[i] = std::make_unique<Node>();
    roots_[i]->name = std::string(kRootNames[i]);
  }
}

// Defined here because Node is complete only in this file, and destroying or replacing a
// unique_ptr to it needs the full type.
RegistryTree::~RegistryTree() = default;
// The nodes change owner without moving in memory. The source is left with null roots, so before
// it is used again it must be assigned a new tree.
RegistryTree::RegistryTree(RegistryTree&&) noexcept = default;
RegistryTree& RegistryTree::operator=(RegistryTree&&) noexcept = default;

// An empty path gives the root itself. The node is not const even from a const tree, which lets
// the changing methods share this walk.
RegistryTree::Node* RegistryTree::Find(RegistryRoot root, std::string_view path) const {
  Node* node = roots_[static_cast<int>(root)].get();
  const bool found = ForEachName(path, [&](std::string_view name) {
    const auto it = node->keys.find(Lower(name));
    if (it == node->keys.end()) return false;
    node = it->second.get();
    return true;
  });
  return found ? node : nullptr;
}

RegistryTree::Node* RegistryTree::Create(RegistryRoot root, std::string_view path) {
  // Checked before the first key is made, so a refused path leaves no part of itself behind.
  if (!PathFits(path)) return nullptr;
  Node* node = roots_[static_cast<int>(root)].get();
  ForEachName(path, [&](std::string_view name) {
    // The lookup inserts an empty pointer for a new name, filled at once below; a key already
    // there keeps its first spelling.
    std::unique_ptr<Node>& child = node->keys[Lower(name)];
    if (!child) {
      child = std::make_unique<Node>();
      child->name = std::string(name);
    }
    node = child.get();
    return true;
  });
  return node;
}

bool RegistryTree::CreateKey(RegistryRoot root, std::string_view path) { return Create(root, path) != nullptr; }

bool RegistryTree::KeyExists(RegistryRoot root, std::string_view path) const { return Find(root, path) != nullptr; }

bool RegistryTree::ValueExists(RegistryRoot root, std::string_view path, std::string_view name) const {
  return ReadValue(root, path, name).has_value();
}

std::optional<RegistryValue> RegistryTree::ReadValue(RegistryRoot root, std::string_view path,
                                                     std::string_view name) const {
  const Node* node = Find(root, path);
  if (node == nullptr) return std::nullopt;
  const auto it = node->values.find(Lower(name));
  if (it == node->values.end()) return std::nullopt;
  return it->second.second;
}

bool RegistryTree::WriteValue(RegistryRoot root, std::string_view path, std::string_view name, RegistryValue value) {
  Node* node = Find(root, path);
  if (node == nullptr) return false;
  // try_emplace leaves an existing entry alone, so the first spelling stays and only the value is
  // replaced on the next line.
  auto [it, inserted] = node->values.try_emplace(Lower(name), std::string(name), RegistryValue{});
  it->second.second = std::move(value);
  return true;
}

std::vector<std::string> RegistryTree::SubKeyNames(RegistryRoot root, std::string_view path) const {
  std::vector<std::string> names;
  if (const Node* node = Find(root, path)) {
    for (const auto& [lower, child] : node->keys) names.push_back(child->name);
  }
  return names;
}

std::vector<std::string> RegistryTree::ValueNames(RegistryRoot root, std::string_view path) const {
  std::vector<std::string> names;
  if (const Node* node = Find(root, path)) {
    for (const auto& [lower, entry] : node->values) names.push_back(entry.first);
  }
  return names;
}

bool RegistryTree::DeleteKey(RegistryRoot root, std::string_view path) {
  // Split off the last name; its parent must exist.
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '\\') trimmed.remove_suffix(1);
  const std::size_t cut = trimmed.rfind('\\');
  const std::string_view last = cut == std::string_view::npos ? trimmed : trimmed.substr(cut + 1);
  // A path of nothing but backslashes names the root, which cannot be deleted.
  if (last.empty()) return false;
  // "A\B\" was trimmed to "A\B", so the parent is A; a single name has the root as its parent.
  // Erasing the entry frees the whole subtree through ~Node.
  Node* parent = Find(root, cut == std::string_view::npos ? std::string_view() : trimmed.substr(0, cut));
  return parent != nullptr && parent->keys.erase(Lower(last)) > 0;
}

bool RegistryTree::DeleteValue(RegistryRoot root, std::string_view path, std::string_view name) {
  Node* node = Find(root, path);
  return node != nullptr && node->values.erase(Lower(name)) > 0;
}

std::string RegistryTree::Serialize() const {
  std::string out = "; Registry store of this system root. One [key] line per key, then its values.\n";
  const auto write_key = [&out](const Node& node, std::string_view header, bool is_root) {
    // A root exists without a line, so it gets one only to carry values. Any other key is written
    // even when empty, or it would be gone after the next load.
    if (is_root && node.values.empty()) return;
    out += "\n[";
    out += header;
    out += "]\n";
    for (const auto& [lower, entry] : node.values) {
      AppendQuoted(out, entry.first);
      out += '=';
      if (const auto* text = std::get_if<std::string>(&entry.second)) {
        AppendQuoted(out, *text);
      } else {
        // "dword:", eight digits and the closing zero take 15 bytes.
        char dword[16];
        std::snprintf(dword, sizeof dword, "dword:%08x",
                      static_cast<unsigned>(static_cast<std::uint32_t>(std::get<std::int32_t>(entry.second))));
        out += dword;
      }
      out += '\n';
    }
  };
  // Depth first with a list of open keys and one header that grows and shrinks with it, so each key costs
  // the length of its own line and no stack frame.
  struct Open {
    const Node* node;
    std::map<std::string, std::unique_ptr<Node>>::const_iterator next;
    std::size_t header_size;
  };
  std::vector<Open> open;
  std::string header;
  for (const auto& root : roots_) {
    header = root->name;
    write_key(*root, header, true);
    open.push_back({root.get(), root->keys.begin(), header.size()});
    while (!open.empty()) {
      Open& top = open.back();
      if (top.next == top.node->keys.end()) {
        open.pop_back();
        continue;
      }
      const Node& child = *top.next->second;
      ++top.next;
      // Cuts off what the previous child and its subkeys added, leaving this key's own path for
      // the next child to extend.
      header.resize(top.header_size);
      header += '\\';
      AppendKeyName(header, child.name);
      write_key(child, header, false);
      // Must stay the last step: the push may move the list's storage, after which `top` no longer
      // refers to anything. Its iterator was advanced before that.
      open.push_back({&child, child.keys.begin(), header.size()});
    }
  }
  return out;
}

std::optional<RegistryTree> RegistryTree::Parse(std::string_view text, std::size_t* bad_line) {
  RegistryTree tree;
  Node* current = nullptr;
  std::size_t line_number = 0;
  const auto fail = [&]() -> std::optional<RegistryTree> {
    if (bad_line != nullptr) *bad_line = line_number;
    return std::nullopt;
  };
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline is taken like any other.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line[0] == ';') continue;

    if (line[0] == '[') {
      // This also refuses a lone "[", so the size() - 2 below cannot wrap.
      if (line.back() != ']') return fail();
      const std::string_view path = line.substr(1, line.size() - 2);
      const std::size_t cut = path.find('\\');
      const std::string root_name = Lower(path.substr(0, cut));
      std::optional<RegistryRoot> root;
      for (std::size_t i = 0; i < kRootNames.size(); ++i) {
        if (root_name == Lower(kRootNames[i])) root = static_cast<RegistryRoot>(i);
      }
      if (!root) return fail();
      // Values on the following lines belong to this key until the next header. A header that
      // repeats a key goes on filling it.
      current = tree.roots_[static_cast<int>(*root)].get();
      if (cut == std::string_view::npos) continue;
      // Key names were escaped one by one, so every '\' left in the header separates two of them; an
      // escaped one would become a separator at the next save.
      std::size_t depth = 0;
      const bool good = ForEachName(path.substr(cut + 1), [&](std::string_view escaped) {
        const std::optional<std::string> name = ParseKeyName(escaped);
        if (!name || name->empty() || name->find('\\') != std::string::npos) return false;
        // Checked level by level, so a header that is far too deep stops at level 513; the keys
        // made so far vanish with `tree`.
        if (++depth > kMaxDepth || !KeyNameFits(*name)) return false;
        std::unique_ptr<Node>& child = current->keys[Lower(*name)];
        if (!child) {
          child = std::make_unique<Node>();
          child->name = *name;
        }
        current = child.get();
        return true;
      });
      if (!good) return fail();
      continue;
    }

    // A value line came before any header, so there is no key to hold it.
    if (current == nullptr) return fail();
    std::size_t i = 0;
    const std::optional<std::string> name = ParseQuoted(line, i);
    if (!name || i >= line.size() || line[i] != '=') return fail();
    ++i;
    RegistryValue value;
    if (i < line.size() && line[i] == '"') {
      std::optional<std::string> data = ParseQuoted(line, i);
      if (!data || i != line.size()) return fail();
      value = std::move(*data);
    } else {
      const std::optional<std::int32_t> number = ParseDword(line.substr(i));
      if (!number) return fail();
      value = *number;
    }
    // When a name is repeated the later line wins, its spelling included, unlike in WriteValue.
    current->values.insert_or_assign(Lower(*name), std::make_pair(*name, std::move(value)));
  }
  return tree;
}

}  // namespace kd
