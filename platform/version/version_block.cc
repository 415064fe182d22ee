/*
 * Reads a version block as a tree of nodes held in raw bytes and answers with the fixed record,
 * the translation list or one text. Each query calls Find, which parses the root and goes down one
 * path name at a time through FindChild and ParseNode. ParseNode refuses a node that does not fit
 * inside its parent, and the queries read only within the value range it returns, so the byte
 * readers do no checks of their own. Nothing is kept between calls.
 */
#include "platform/version/version_block.h"

namespace kd {
namespace {

using Block = std::span<const std::uint8_t>;

std::uint16_t Read16(Block block, std::size_t at) { return static_cast<std::uint16_t>(block[at] | block[at + 1] << 8); }

std::uint32_t Read32(Block block, std::size_t at) {
  return static_cast<std::uint32_t>(Read16(block, at)) | static_cast<std::uint32_t>(Read16(block, at + 2)) << 16;
}

// Offsets count from the start of the block: 41 becomes 44 and 44 stays.
constexpr std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// One node, checked to lie inside its parent: [begin, end) holds the whole node, the value lies in
// [value_begin, value_begin + value_size) and the children in [children_begin, end).
struct Node {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::uint16_t type = 0;
  std::u16string key;
  std::size_t value_begin = 0;
  std::size_t value_size = 0;
  std::size_t children_begin = 0;
};

std::optional<Node> ParseNode(Block block, std::size_t begin, std::size_t limit) {
  constexpr std::size_t kHeader = 6;
  // begin is compared first because limit - begin would wrap round to a huge number if begin were
  // the larger.
  if (begin > limit || limit - begin < kHeader) return std::nullopt;
  const std::size_t length = Read16(block, begin);
  // The minimum of 6 also makes FindChild move forward at each sibling; a length of 0 would hold
  // it in place for ever.
  if (length < kHeader || length > limit - begin) return std::nullopt;
  Node node;
  node.begin = begin;
  node.end = begin + length;
  const std::uint16_t value_length = Read16(block, begin + 2);
  node.type = Read16(block, begin + 4);
  std::size_t at = begin + kHeader;
  for (;;) {
    if (node.end - at < 2) return std::nullopt;  // key without its terminator
    const char16_t unit = static_cast<char16_t>(Read16(block, at));
    at += 2;
    if (unit == 0) break;
    node.key.push_back(unit);
  }
  // A text value counts 16-bit units, a binary one bytes.
  node.value_begin = Align4(at);
  node.value_size = node.type == 1 ? std::size_t{value_length} * 2 : value_length;
  // A node without a value may end right after its key, before the padding: if both end at 30,
  // value_begin would be 32. That is accepted and pulled back to the end; with a value it is
  // damage.
  if (node.value_begin > node.end || node.value_size > node.end - node.value_begin) {
    if (node.value_size != 0) return std::nullopt;
    node.value_begin = node.end;
  }
  // This may lie up to 3 bytes past the end, which FindChild takes as no children.
  node.children_begin = Align4(node.value_begin + node.value_size);
  return node;
}

bool SameName(std::u16string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char16_t a = key[i];
    char16_t b = static_cast<unsigned char>(name[i]);
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b) return false;
  }
  return true;
}

std::optional<Node> FindChild(Block block, const Node& parent, std::string_view name) {
  std::size_t at = parent.children_begin;
  while (at < parent.end) {
    const std::optional<Node> child = ParseNode(block, at, parent.end);
    // Without a sound length the next sibling cannot be located, so a damaged node ends the search
    // even if the name comes later.
    if (!child) return std::nullopt;
    if (SameName(child->key, name)) return child;
    at = Align4(child->end);
  }
  return std::nullopt;
}

// Walks a path of names separated by backslashes from the root node; "\" is the root itself.
std::optional<Node> Find(Block block, std::string_view path) {
  std::optional<Node> node = ParseNode(block, 0, block.size());
  while (node && !path.empty()) {
    const std::size_t start = path.find_first_not_of('\\');
    if (start == std::string_view::npos) break;
    path.remove_prefix(start);
    const std::size_t stop = path.find('\\');
    node = FindChild(block, *node, path.substr(0, stop));
    path.remove_prefix(stop == std::string_view::npos ? path.size() : stop);
  }
  return node;
}

}  // namespace

std::optional<FixedFileInfo> QueryFixed(std::span<const std::uint8_t> block) {
  const std::optional<Node> root = Find(block, "\\");
  if (!root || root->value_size < FixedFileInfo::kSize) return std::nullopt;
  std::uint32_t words[FixedFileInfo::kSize / 4];
  for (std::size_t i = 0; i < std::size(words); ++i) words[i] = Read32(block, root->value_begin + i * 4);
  if (words[0] != FixedFileInfo::kSignature) return std::nullopt;
  return FixedFileInfo{words[0], words[1], words[2], words[3],  words[4],  words[5], words[6],
                       words[7], words[8], words[9], words[10], words[11], words[12]};
}

std::vector<VersionTranslation> QueryTranslations(std::span<const std::uint8_t> block) {
  std::vector<VersionTranslation> translations;
  const std::optional<Node> var = Find(block, "\\VarFileInfo\\Translation");
  if (!var) return translations;
  // Whole pairs only: 10 bytes give two entries and the last 2 are left out.
  for (std::size_t at = 0; at + 4 <= var->value_size; at += 4) {
    translations.push_back({Read16(block, var->value_begin + at), Read16(block, var->value_begin + at + 2)});
  }
  return translations;
}

std::optional<std::u16string> QueryString(std::span<const std::uint8_t> block, std::string_view sub_block) {
  const std::optional<Node> node = Find(block, sub_block);
  // Only the root begins at 0, and a path that is empty or all backslashes leads to it; it holds
  // no text to return.
  if (!node || node->begin == 0) return std::nullopt;
  std::u16string text;
  for (std::size_t at = 0; at + 2 <= node->value_size; at += 2) {
    const char16_t unit = static_cast<char16_t>(Read16(block, node->value_begin + at));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

}  // namespace kd
