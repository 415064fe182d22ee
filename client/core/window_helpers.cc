/*
 * Stores and reads back a window's placement as four settings values, removes one registry key,
 * and formats or converts text. Saving and loading build their key names the same way, so one
 * finds what the other wrote. Both directions between UTF-8 and UTF-16 replace malformed input
 * with U+FFFD and go on, so a bad byte costs a character and not the whole text.
 */
#include "client/core/window_helpers.h"

#include "foundation/conversions.h"
#include "foundation/registry.h"
#include "platform/root/system_root.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

constexpr std::string_view kMenu = "menu";
constexpr std::string_view kClassIdKey = "CLSID\\{A47D0C83-91E6-4F2B-B5D8-6E03F9A2C714}";

std::string Key(std::string_view component, std::string_view side) {
  std::string key(component);
  key += '_';
  key += side;
  return key;
}

// One code point from UTF-8 at `i`, advancing it; malformed or overlong sequences give U+FFFD and one byte.
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  int extra = 0;
  char32_t code = 0;
  // The smallest code point that needs this many bytes, to reject overlong forms: C0 80 decodes to
  // 0, below 0x80.
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, code = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // The index of the sequence's last byte must lie inside the text. E2 82 at the very end gives
  // U+FFFD for E2, then another for the stray 82.
  if (i + extra >= text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += extra + 1;
  return code;
}

}  // namespace

void SaveWindowRect(KDSetup& settings, std::string_view component, const WindowRect& rect) {
  settings.Put(kMenu, Key(component, "left"), std::to_string(rect.left), true);
  settings.Put(kMenu, Key(component, "top"), std::to_string(rect.top), true);
  settings.Put(kMenu, Key(component, "width"), std::to_string(rect.width), true);
  settings.Put(kMenu, Key(component, "height"), std::to_string(rect.height), true);
}

WindowRect LoadWindowRect(KDSetup& settings, std::string_view component) {
  WindowRect rect;
  rect.left = StrToTruncatedInt(settings.Get(kMenu, Key(component, "left")));
  rect.top = StrToTruncatedInt(settings.Get(kMenu, Key(component, "top")));
  rect.width = StrToTruncatedInt(settings.Get(kMenu, Key(component, "width")));
  rect.height = StrToTruncatedInt(settings.Get(kMenu, Key(component, "height")));
  return rect;
}

int RemoveClassIdKey(const SystemRoot& root) {
  try {
    GBRegistry registry(root.Registry());
    registry.Get().SetRootKey(RegistryRoot::kClassesRoot);
    // The path is relative to the root key, which must be set before this lookup.
    if (!registry.Get().KeyExists(kClassIdKey)) return 0;
    return registry.Get().DeleteKey(kClassIdKey) ? 1 : -1;
  } catch (const std::exception&) {
    // A registry that cannot be opened or read also counts as a failed deletion, so callers need
    // no handler for it.
    return -1;
  }
}

std::string VersionText(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    if (!text.empty()) text += '.';
    text += std::to_string(b);
  }
  return text;
}

std::string GroupText(std::string_view text, int group, char separator) {
  // A group below 1 counts as 1, which keeps the remainder below from dividing by zero.
  const std::size_t n = group < 1 ? 1 : static_cast<std::size_t>(group);
  const std::size_t head = text.size() % n;
  std::string out(text.substr(0, head));
  for (std::size_t i = head; i < text.size(); i += n) {
    if (!out.empty()) out += separator;
    out += text.substr(i, n);
  }
  return out;
}

std::u16string ToWideChar(std::string_view text) {
  std::u16string out;
  // The byte count is enough room: a code point takes at least as many UTF-8 bytes as UTF-16
  // units.
  out.reserve(text.size());
  AppendWideChar(out, text);
  return out;
}

void AppendWideChar(std::u16string& out, std::string_view text) {
  // NextCodePoint moves i by at least one byte even on malformed input, so the loop ends.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t code = NextCodePoint(text, i);
    if (code >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: the upper ten bits give D83D, the lower ten DE00.
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // The increment consumes the low surrogate too, so the loop does not meet it again as a lone
      // one.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      // The shift binds tighter than the or: U+00E9 gives C3 here and A9 on the next line.
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

}  // namespace kd
