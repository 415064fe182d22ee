/*
 * Converts between text and numbers, dates or archive folder names, and also copies whole files
 * and rounds integers to multiples. The number readers share one pattern: the scan has to use up
 * the whole text, and the range is checked before the value is narrowed. Those that call the C
 * library pass it one shared C locale object, while DateTimeToStr follows the process locale.
 * Several readers build on others: DigitsToDateTime reads its fields with StrToInt, StrToIntDef
 * wraps StrToIntAnyBase, and StrToTruncatedInt picks between StrToInt and StrToFloat. Apart from
 * that locale object, nothing is kept between calls.
 */
#include "foundation/conversions.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <span>

#include "foundation/class_library.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"

namespace kd {
namespace {

// Two digits with a leading zero below 10, as the archive folders and file texts write them.
std::string TwoDigits(int value) {
  // A negative value or one of 10 and more is written at its own width, so 7 gives "07" and 123
  // stays "123".
  return value >= 0 && value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

std::string ThreeDigits(int value) { return PadLeft(std::to_string(value), 3, '0'); }

// The C locale, so that a process locale set by the GUI never changes how numbers read.
locale_t CLocale() {
  // Created on the first call and kept for the life of the process; the initialisation of a
  // function's static is thread-safe, so callers need no lock.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale;
}

// The C library's white space in the C locale.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Wide text as narrow ASCII for the C run time's conversions; any other code unit (NUL included) becomes a
// byte that no conversion accepts, so it stops the conversion where the wide one would stop too.
std::string AsciiOf(const std::u16string& text) {
  // One byte per code unit keeps the length equal to the wide text's, which the callers' tests for
  // "whole text used" rely on.
  std::string narrow(text.size(), '\x01');
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] > 0 && text[i] < 0x80) narrow[i] = static_cast<char>(text[i]);
  }
  return narrow;
}

// Keeps the two failures apart so that the caller picks the exception: StringToLong treats both
// alike, WStringToLong words each its own way.
enum class Outcome { kOk, kNotANumber, kOutOfRange };

// strtol's rules over the whole text with a 32-bit long's range.
Outcome ParseLong(const std::string& text, int radix, std::int32_t& value) {
  // Set first, so that an empty text gives 0 and a failure leaves 0 rather than an old value.
  value = 0;
  if (text.empty()) return Outcome::kOk;
  if (radix != 0 && (radix < 2 || radix > 36)) return Outcome::kNotANumber;
  errno = 0;
  char* end = nullptr;
  // Read in 64 bits and narrowed below, so the 32-bit limits hold whatever the width of the
  // platform's long.
  const long long wide = strtoll_l(text.c_str(), &end, radix, CLocale());
  // Tested before the range, so "99999999999x" is not a number rather than out of range. It also
  // catches a text without digits, where strtoll leaves the end at the start, and an embedded NUL,
  // where the conversion stops early.
  if (end != text.c_str() + text.size()) return Outcome::kNotANumber;
  if (errno == ERANGE || wide < INT32_MIN || wide > INT32_MAX) return Outcome::kOutOfRange;
  value = static_cast<std::int32_t>(wide);
  return Outcome::kOk;
}

// Length of the decimal real at the start of `text`: digits with an optional '.', at least one digit, then an
// optional exponent; an 'e' without digits after it is not part of the number. 0 when there is none.
std::size_t DecimalRealLength(std::string_view text) {
  // Callers compare the result with the length of their text: "1.5e3" gives 5 and passes, while
  // "1e+" gives 1 and is turned down for the two characters left over.
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // A lone "." has no digit and is no number, though "5." and ".5" both are.
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // Looks ahead with a second index; the main one moves past the 'e' only once a digit has been
    // found after it.
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const std::size_t exponent_start = j;
    while (j < text.size() && IsDigit(text[j])) ++j;
    if (j > exponent_start) i = j;
  }
  return i;
}

std::u16string UnsignedText(unsigned long long value, int radix) {
  // Checked before the loop, where a radix of 0 would divide by zero and one above 36 would index
  // past the digit table.
  if (radix < 2 || radix > 36) throw EGConvert("radix out of range");
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::u16string text;
  // The body runs at least once, so 0 gives "0" and not an empty text. Digits come out lowest
  // first and go in at the front: 254 in radix 16 yields 'e', then 'f', hence "fe".
  do {
    text.insert(text.begin(), static_cast<char16_t>(kDigits[value % radix]));
    value /= radix;
  } while (value != 0);
  return text;
}

// The caller passes the two's complement itself, because its width depends on the type the value
// had before it was widened to 64 bits.
std::u16string SignedText(long long value, int radix, unsigned long long twos_complement) {
  if (value >= 0) return UnsignedText(static_cast<unsigned long long>(value), radix);
  // Negated as an unsigned number, since negating the lowest long long as a signed one would
  // overflow.
  if (radix == 10) return u"-" + UnsignedText(0ULL - static_cast<unsigned long long>(value), radix);
  return UnsignedText(twos_complement, radix);
}

}  // namespace

std::string CameraMinutePath(int camera, DateTime time, char separator) {
  const DateTime::Fields f = time.Decode();
  // This tm is a record with plain field names, not the std::tm that DateTimeToStr uses. Only the
  // five fields that the overload below reads are filled in.
  tm record;
  record.year = f.year;
  record.month = f.month;
  record.day = f.day;
  record.hour = f.hour;
  record.minute = f.minute;
  return CameraMinutePath(camera, record, separator);
}

std::string CameraMinutePath(int camera, const tm& time, char separator) {
  const std::string s(1, separator);
  // Camera and year keep their natural width, the rest is padded to two digits. The path ends in a
  // separator, so a file name can be appended directly.
  return std::to_string(camera) + s + std::to_string(time.year) + s + TwoDigits(time.month) + s + TwoDigits(time.day) +
         s + TwoDigits(time.hour) + s + TwoDigits(time.minute) + s;
}

int DriveNumber(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a' + 1;
  if (letter >= 'A' && letter <= 'Z') return letter - 'A' + 1;
  return 0;
}

// Compares calendar fields and not the distance in time: 13:05:00 and 13:05:59 match, while
// 13:05:59.999 and 13:06:00.000 do not.
bool SameMinute(DateTime a, DateTime b) {
  const DateTime::Fields x = a.Decode();
  const DateTime::Fields y = b.Decode();
  return x.year == y.year && x.month == y.month && x.day == y.day && x.hour == y.hour && x.minute == y.minute;
}

std::string ReplaceChar(std::string_view text, char from, char to) {
  std::string result(text);
  for (char& c : result) {
    if (c == from) c = to;
  }
  return result;
}

std::string RemoveChar(std::string_view text, char removed) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != removed) result += c;
  }
  return result;
}

// Nothing is put in place of a break, so "a\r\nb" becomes "ab".
std::string RemoveLineBreaks(std::string_view text) { return RemoveChar(RemoveChar(text, '\r'), '\n'); }

namespace {

// The end of the text's first `count` characters; `length` gives the units of the character at a position.
template <class Text, class Length>
std::size_t CharactersEnd(Text text, std::size_t count, Length length) {
  std::size_t at = 0;
  // Stops at the end of a text with fewer characters, so a result equal to the text's size tells
  // Cut that the whole text fits.
  for (std::size_t characters = 0; at < text.size() && characters < count; ++characters) at += length(text, at);
  return at;
}

template <class Text, class Length>
auto Cut(Text text, std::size_t limit, Length length, Text ellipsis) {
  using Result = std::basic_string<typename Text::value_type>;
  // A text of exactly `limit` characters is returned whole. With a limit of 4, "abcd" stays as it
  // is and "abcde" becomes "abc" plus the ellipsis.
  if (CharactersEnd(text, limit, length) == text.size()) return Result(text);
  // Must come before the next line, where `limit` - 1 would wrap round to a huge count.
  if (limit == 0) return Result();
  Result cut(text.substr(0, CharactersEnd(text, limit - 1, length)));
  cut += ellipsis;
  return cut;
}

// A valid sequence counts as one character, any other byte alone.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 1;
  // A sequence cut off by the end of the text counts byte by byte, so a position never moves past
  // the end.
  if (length == 1 || at + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// A surrogate without its partner counts as one character, and a proper pair is never split.
std::size_t Utf16Length(std::u16string_view text, std::size_t at) {
  const bool pair = text[at] >= 0xD800 && text[at] <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
                    text[at + 1] <= 0xDFFF;
  return pair ? 2 : 1;
}

}  // namespace

std::string CutWithEllipsis(std::string_view text, std::size_t limit) {
  // The ellipsis is three bytes but one character, so the result keeps to the limit in characters,
  // not in bytes.
  return Cut(text, limit, Utf8Length, std::string_view("\xE2\x80\xA6"));
}

std::u16string CutWithEllipsis(std::u16string_view text, std::size_t limit) {
  return Cut(text, limit, Utf16Length, std::u16string_view(u"\u2026"));
}

std::string BinaryToHex(std::string_view binary) {
  if (binary.empty()) throw Exception("[clstfvorn] string empty in BinaryToHex()");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  int group = 0;
  int weight = 1;
  // Goes from the last digit to the first with weights 1, 2, 4 and 8. For "10110" the last four
  // digits add up to 2 + 4 = 6, and the remaining 1 forms a group of its own, giving "16".
  for (auto it = binary.rbegin(); it != binary.rend(); ++it) {
    if (*it != '0' && *it != '1') throw EConvertError("\"" + std::string(1, *it) + "\" is not a valid binary value");
    if (*it == '1') group += weight;
    weight *= 2;
    // The second condition writes out a first group of fewer than four digits, as if it were
    // filled up with zeros.
    if (weight == 16 || it + 1 == binary.rend()) {
      hex.insert(hex.begin(), kHex[group]);
      group = 0;
      weight = 1;
    }
  }
  return hex;
}

std::string HexToBinary(std::string_view hex) {
  if (hex.empty()) throw Exception("[clstfvorn] string empty in HexToBinary");
  std::string binary;
  binary.reserve(hex.size() * 4);
  for (char c : hex) {
    const int value = HexDigitToInt(c);
    // Tests the bits from 8 down to 1, so leading zeros are kept: "16" becomes "00010110", not
    // "10110".
    for (int bit = 8; bit != 0; bit /= 2) binary += (value & bit) != 0 ? '1' : '0';
  }
  return binary;
}

int HexDigitToInt(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  throw EConvertError("\"" + std::string(1, digit) + "\" is a not valid hex integer value");
}

std::string PadLeft(std::string_view text, int width, char fill) {
  // Capped before the cast so that the comparison with `width` stays signed; a zero or negative
  // width then simply returns the text.
  const auto length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  if (length >= width) return std::string(text);
  return std::string(static_cast<std::size_t>(width - length), fill) + std::string(text);
}

std::string DateTimeToDigits(DateTime time) {
  const DateTime::Fields f = time.Decode();
  // Four digits for every year, so that DigitsToDateTime's fixed positions read it back.
  char year[8];
  std::snprintf(year, sizeof year, "%04d", f.year);
  return year + TwoDigits(f.month) + TwoDigits(f.day) + TwoDigits(f.hour) + TwoDigits(f.minute) + TwoDigits(f.second) +
         ThreeDigits(f.millisecond);
}

std::string DateTimeToStr(DateTime time) {
  const std::tm parts = time.ToTm();
  char text[128];
  // strftime returns 0 when the result does not fit, and the text is then empty; the buffer's
  // contents are not used in that case.
  const std::size_t length = std::strftime(text, sizeof text, "%x %X", &parts);
  return std::string(text, length);
}

DateTime DigitsToDateTime(std::string_view digits) {
  // 1-based positions 1-4, 5-6, 7-8, 9-10, 11-12, 13-14 and 15-17; a field beyond the text is empty.
  auto field = [digits](std::size_t start, std::size_t length) {
    // substr throws std::out_of_range for a start past the end, so such a field becomes an empty
    // text, which StrToInt turns into EConvertError.
    return StrToInt(start < digits.size() ? digits.substr(start, length) : std::string_view{});
  };
  // A braced list is evaluated from left to right, so the error names the first bad field.
  // Characters after the 17th are not looked at.
  const DateTime::Fields f{field(0, 4),  field(4, 2),  field(6, 2), field(8, 2),
                           field(10, 2), field(12, 2), field(14, 3)};
  DateTime result;
  if (!DateTime::TryEncode(f, result)) throw Exception("date/time not valid");
  return result;
}

std::string DateTimeToFileText(DateTime time) {
  const DateTime::Fields f = time.Decode();
  // The year is not padded here, unlike in DateTimeToDigits. With four-digit years the width is
  // fixed, and the texts sort in time order.
  return std::to_string(f.year) + "-" + TwoDigits(f.month) + "-" + TwoDigits(f.day) + "@" + TwoDigits(f.hour) + "-" +
         TwoDigits(f.minute) + "." + TwoDigits(f.second) + "." + ThreeDigits(f.millisecond);
}

std::string DateToFileText(DateTime time) {
  const DateTime::Fields f = time.Decode();
  return std::to_string(f.year) + "-" + TwoDigits(f.month) + "-" + TwoDigits(f.day);
}

std::string TimeToFileText(DateTime time) {
  const DateTime::Fields f = time.Decode();
  // Seconds follow a '-' here but a '.' in DateTimeToFileText, so this text is not the tail of
  // that one.
  return TwoDigits(f.hour) + "-" + TwoDigits(f.minute) + "-" + TwoDigits(f.second) + "." + ThreeDigits(f.millisecond);
}

std::int32_t StringToLong(const char* text, int radix) {
  // Has to come first, because building a std::string from a null pointer is undefined.
  if (text == nullptr) throw EGConvert("");
  return StringToLong(std::string(text), radix);
}

std::int32_t StringToLong(const std::string& text, int radix) {
  std::int32_t value = 0;
  if (ParseLong(text, radix, value) != Outcome::kOk) throw EGConvert(text.c_str());
  return value;
}

std::int32_t WStringToLong(const std::u16string& text, int radix) {
  std::int32_t value = 0;
  switch (ParseLong(AsciiOf(text), radix, value)) {
    case Outcome::kOk:
      return value;
    case Outcome::kNotANumber:
      throw EGConvert("wstring is not an integer number");
    case Outcome::kOutOfRange:
      break;
  }
  throw EGConvert("wstring integer number out of range");
}

double WStringToDouble(const std::u16string& text) {
  if (text.empty()) return 0.0;
  const std::string narrow = AsciiOf(text);
  std::size_t start = 0;
  while (start < narrow.size() && IsBlank(narrow[start])) ++start;
  std::size_t number = start;
  if (number < narrow.size() && (narrow[number] == '+' || narrow[number] == '-')) ++number;
  // Only the decimal form: the words "inf" and "nan" and hex reals are not numbers here.
  const std::size_t length = DecimalRealLength(std::string_view(narrow).substr(number));
  // This test does the work of strtod's end pointer. For "0x10" the length is 1, the leading zero
  // alone, so the text is refused before strtod could read it as hexadecimal; a trailing blank is
  // refused too.
  if (length == 0 || number + length != narrow.size()) throw EGConvert("wstring is not an floating number");
  errno = 0;
  const double value = strtod_l(narrow.c_str() + start, nullptr, CLocale());
  // A value too close to zero for a double can set ERANGE just as one too large does.
  if (errno == ERANGE) throw EGConvert("wstring floating number out of range");
  return value;
}

std::u16string ToWString(int value, int radix) { return SignedText(value, radix, static_cast<unsigned int>(value)); }

std::u16string ToWString(unsigned int value, int radix) { return UnsignedText(value, radix); }

std::u16string ToWString(long value, int radix) {
  // A long within int's range takes the int form, so -1 in radix 16 gives eight 'f's; only a value
  // beyond it is written from all the bits of a long.
  if (value >= INT32_MIN && value <= INT32_MAX) return ToWString(static_cast<int>(value), radix);
  return SignedText(value, radix, static_cast<unsigned long>(value));
}

int StrToInt(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  const std::size_t digits_start = i;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    // The bound is one above INT_MAX so that the digits of "-2147483648" get through to be
    // negated. Stopping here also keeps a long run of digits from overflowing the 64-bit value;
    // the range test below then refuses it.
    if (value > 1LL + INT_MAX) break;
  }
  if (negative) value = -value;
  // The first condition catches an empty text and a sign alone, the second any character left
  // over.
  if (i == digits_start || i != text.size() || value < INT_MIN || value > INT_MAX) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  }
  return static_cast<int>(value);
}

int StrToIntAnyBase(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  // substr at the very end of the text gives an empty view and does not throw, so a text of blanks
  // or a lone sign passes through here to the error below.
  if (text.substr(i, 1) == "$" || text.substr(i, 1) == "x" || text.substr(i, 1) == "X") {
    base = 16;
    i += 1;
  } else if (text.substr(i, 2) == "0x" || text.substr(i, 2) == "0X") {
    base = 16;
    i += 2;
  }
  long long value = 0;
  // Taken after the prefix, so that "$" or "0x" without a digit is refused.
  const std::size_t digits_start = i;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (IsDigit(c)) digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * base + digit;
    if (value > 0xFFFFFFFFLL) break;
  }
  // Hexadecimal fills the 32 bits ("$FFFFFFFF" is -1); decimal keeps the signed range.
  if (base == 16 && value > INT_MAX && value <= 0xFFFFFFFFLL) value -= 0x100000000LL;
  // The sign is applied after the 32-bit wrap, so "-$FFFFFFFF" is 1.
  if (negative) value = -value;
  if (i == digits_start || i != text.size() || value < INT_MIN || value > INT_MAX) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  }
  return static_cast<int>(value);
}

int StrToIntDef(std::string_view text, int fallback) {
  try {
    // The whole text has to be a number: "12abc" gives the fallback, not 12.
    return StrToIntAnyBase(text);
  } catch (const EConvertError&) {
    return fallback;
  }
}

double StrToFloat(std::string_view text) {
  const std::size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const std::size_t length = DecimalRealLength(text.substr(sign));
  if (length == 0 || sign + length != text.size()) {
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  }
  // A string_view need not end in a NUL, which strtod requires.
  const std::string copy(text);
  errno = 0;
  const double value = strtod_l(copy.c_str(), nullptr, CLocale());
  if (errno == ERANGE) throw EConvertError("'" + copy + "' is not a valid floating point value");
  return value;
}

int StrToTruncatedInt(std::string_view text) {
  // A plain integer truncates to itself: read it as StrToInt does, without the float's copy and pass.
  const std::size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  // The size test keeps a lone sign or an empty text out, as all_of holds for an empty range. An
  // integer beyond int's range fails in StrToInt with the same message as below.
  if (text.size() > sign && std::all_of(text.begin() + sign, text.end(), IsDigit)) return StrToInt(text);
  double value = 0;
  try {
    value = std::trunc(StrToFloat(text));
  } catch (const EConvertError&) {
    // Carries the failure to the range test below, so that the error speaks of an integer and not
    // of a floating point value.
    value = std::numeric_limits<double>::quiet_NaN();
  }
  // Written as a negated "inside" test because a NaN fails both comparisons. It must precede the
  // cast, which is undefined for a double outside int's range. Truncation comes first, so
  // "2147483647.9" is accepted as 2147483647.
  if (!(value >= INT_MIN && value <= INT_MAX)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  }
  return static_cast<int>(value);
}

bool CopyWholeFile(const std::filesystem::path& destination, const std::filesystem::path& source,
                   const std::filesystem::path& anchor, std::string* refused) {
  // Cleared at the start, so a line left from an earlier call cannot pass for this one's result.
  if (refused != nullptr) refused->clear();
  const auto refuse = [refused](const std::filesystem::path& file, int error, const FolderRefusal* folder) {
    if (refused != nullptr && RefusedByTheDoor(error)) *refused = FileRefusalText(file, error, folder);
    return false;
  };
  FolderRefusal folder;
  // Never waits on a FIFO in the source's place.
  const UniqueFd in = OpenFileBelow(anchor, source, O_RDONLY, 0, &folder);
  // errno is read straight after the open, before another call can change it.
  if (in.get() < 0) return refuse(source, errno, &folder);
  struct stat info {};
  // Asks the open descriptor and not the path, so the permission bits belong to the very file that
  // is read.
  if (fstat(in.get(), &info) != 0) return false;
  // The whole source is in memory before the destination is touched, so a failed read cannot leave
  // a partial copy.
  const std::optional<std::string> bytes = ReadAll(in.get(), kMaxCopiedFileBytes);
  if (!bytes) return false;
  // The span only points into `bytes`, and the replacement below points to the span; both must
  // outlive the call that writes them.
  const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  // The mask leaves the owner's read and write bits alone: a source of 0644 gives 0600, one of
  // 0444 gives 0400.
  const FileReplacement copy{.path = destination,
                             .anchor = anchor,
                             .pieces = {&piece, 1},
                             .mode = info.st_mode & (S_IRUSR | S_IWUSR),
                             .mode_rule = ModeRule::kGiven};
  try {
    ReplaceFilesAtomically({&copy, 1});
  } catch (const ReplaceFileError& e) {
    // EPERM: the destination's folder is refused below the anchor.
    return refuse(destination, e.code().value() == EPERM ? EPERM : 0, nullptr);
  }
  return true;
}

bool CopyFileContents(const std::string& destination, const std::string& source, const std::filesystem::path& anchor,
                      std::string* refused) {
  return CopyWholeFile(destination, source, anchor, refused);
}

namespace {

// A step below 1 counts as 1, as the numeric helpers take it; the arithmetic runs in 64 bits.
long long StepOf(int step) { return step < 1 ? 1 : step; }

// Clamps before narrowing: 2147483647 rounded up by 10 is 2147483650 in 64 bits and comes back as
// 2147483647.
int Saturated(long long value) {
  return static_cast<int>(
      std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

int RoundToMultiple(int value, int step) {
  const long long s = StepOf(step);
  const long long v = value;
  const long long r = v % s;
  // The threshold is half the step, rounded up: for a step of 5 it is 3, so 12 goes to 10 and 13
  // to 15. Without the `s % 2` a step of 1 would have a threshold of 0 and move every exact value
  // up by one.
  return Saturated(r < s / 2 + s % 2 ? v - r : v - r + s);
}

int RoundUpToMultiple(int value, int step) {
  const long long s = StepOf(step);
  const long long r = value % s;
  // The zero test keeps exact multiples in place: 21 by 10 gives 30, while 20 would also become 30
  // without it.
  return Saturated(r == 0 ? value : value + (s - r));
}

int RoundDownToMultiple(int value, int step) {
  const long long v = value;
  // 27 by 10 gives 20. The result lies between 0 and the value, so here the clamp only narrows the
  // type.
  return Saturated(v - v % StepOf(step));
}

}  // namespace kd
