#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "client/core/window_rect.h"

namespace kd {

class KDSetup;
class SystemRoot;

// The placement of a window in the settings section "menu": keys <component>_left, _top, _width, _height.
// Writes all four, overwriting.
void SaveWindowRect(KDSetup& settings, std::string_view component, const WindowRect& rect);
// Each value is read as a real number and truncated toward zero. A missing key raises the store's
// not-found exception, a text that is no number EConvertError; the caller recovers.
WindowRect LoadWindowRect(KDSetup& settings, std::string_view component);

// Deletes the class registration of the product's control in the root's registry store:
// 1 deleted, -1 the deletion failed, 0 there was none.
int RemoveClassIdKey(const SystemRoot& root);

// The bytes in decimal joined by "." ({4, 7, 1, 1} gives "4.7.1.1").
std::string VersionText(std::span<const std::uint8_t> bytes);
// Groups counted from the end, each preceded by the separator: ("1234567", 3, '.') gives "1.234.567".
// No leading separator when the length is a multiple of the group size ("123456" gives "123.456").
std::string GroupText(std::string_view text, int group, char separator);
// UTF-8 to UTF-16, whole whatever its length; malformed bytes become U+FFFD.
std::u16string ToWideChar(std::string_view text);
// The same appended to out, which keeps its room: no allocation where out already holds enough.
void AppendWideChar(std::u16string& out, std::string_view text);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);

}  // namespace kd
