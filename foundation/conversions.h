#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/archive_time.h"
#include "foundation/date_time.h"
#include "foundation/gexception.h"

namespace kd {

// Failure of the number-text conversions below; code 0, flag 0.
class EGConvert : public GException {
 public:
  explicit EGConvert(const char* text) noexcept : GException(0, text, 0) {}
};

// --- Archive folders, drive letters and small text edits -------------------------------------------------

// The relative folder of one recorded minute: camera, year, month, day, hour and minute, each followed by the
// separator ("12/2007/12/20/13/05/" with '/'). The record form takes its fields as they stand.
std::string CameraMinutePath(int camera, DateTime time, char separator);
std::string CameraMinutePath(int camera, const tm& time, char separator);

// 1 for 'a' or 'A' up to 26 for 'z' or 'Z'; 0 for any other character.
int DriveNumber(char letter);

// Equal to the minute; seconds and milliseconds are ignored.
bool SameMinute(DateTime a, DateTime b);

std::string ReplaceChar(std::string_view text, char from, char to);
std::string RemoveChar(std::string_view text, char removed);
std::string RemoveLineBreaks(std::string_view text);
// A text for a line or a box: at most `limit` characters (UTF-8 code points, UTF-16 code points), a longer one
// cut to `limit` - 1 of them and "…". A character is never split; bytes that are no valid UTF-8 count one each.
std::string CutWithEllipsis(std::string_view text, std::size_t limit);
std::u16string CutWithEllipsis(std::u16string_view text, std::size_t limit);

// Binary digits to upper-case hex digits, grouped from the last digit ("10110" -> "16").
// An empty text raises Exception, a digit other than 0 or 1 raises EConvertError naming it.
std::string BinaryToHex(std::string_view binary);
// Four binary digits per hex digit; raises as HexDigitToInt, and Exception for an empty text.
std::string HexToBinary(std::string_view hex);
// '0'-'9' and 'A'-'F' only; anything else (lower case included) raises EConvertError.
int HexDigitToInt(char digit);

// Fills on the left up to the width; a longer text is returned whole.
std::string PadLeft(std::string_view text, int width, char fill);

// --- Date and time texts ------------------------------------------------------------------------------------

// "20071220130507040": year in four digits, then month, day, hour, minute, second in two digits and milliseconds in
// three.
std::string DateTimeToDigits(DateTime time);
// The system's short date and long time: strftime's "%x %X" in the process's LC_TIME locale
// ("12/20/07 13:05:07" in the C locale).
std::string DateTimeToStr(DateTime time);
// The reverse of DateTimeToDigits, reading fixed positions; a missing or non-numeric field raises EConvertError, a date
// or time that does not exist raises Exception "date/time not valid". Never reads past the text.
DateTime DigitsToDateTime(std::string_view digits);
// "2008-02-01@04-03.02.007"
std::string DateTimeToFileText(DateTime time);
// "2008-02-01"
std::string DateToFileText(DateTime time);
// "04-03-02.007"
std::string TimeToFileText(DateTime time);

// --- Numbers in text, read in the C locale whatever the process locale is -----------------------------------

// The C run time's rules: leading blanks, a sign, radix 0 for automatic (0x.., 0..); every character must be
// used. The range is a 32-bit long. EGConvert carries the input text; an empty text gives 0.
std::int32_t StringToLong(const char* text, int radix);
std::int32_t StringToLong(const std::string& text, int radix);
// The same on wide text; EGConvert "wstring is not an integer number" / "wstring integer number out of range".
std::int32_t WStringToLong(const std::u16string& text, int radix);
// Leading blanks, a sign, digits with an optional '.' and exponent; EGConvert "wstring is not an floating
// number" / "wstring floating number out of range". An empty text gives 0.
double WStringToDouble(const std::u16string& text);

// Lower-case digits in radix 2 to 36 (EGConvert otherwise). Radix 10 writes a sign; any other radix writes a
// negative value as its 32-bit two's complement, as the C run time does (a long beyond 32 bits uses all 64).
std::u16string ToWString(int value, int radix);
std::u16string ToWString(unsigned int value, int radix);
std::u16string ToWString(long value, int radix);

// The class library's strict text-to-number conversions: an optional sign and decimal digits (for floats a '.'
// and an exponent as well), nothing else. EConvertError "'<text>' is not a valid integer value" /
// "'<text>' is not a valid floating point value".
int StrToInt(std::string_view text);
// The class library's full integer reading: leading blanks, a sign, then decimal digits or hexadecimal digits after
// "$", "x" or "0x", within 32 bits; EConvertError as StrToInt otherwise.
int StrToIntAnyBase(std::string_view text);
// StrToIntAnyBase with the default in place of the error.
int StrToIntDef(std::string_view text, int fallback);
double StrToFloat(std::string_view text);
// A number in StrToFloat's form, truncated toward zero: "2.9" gives 2, "-1e2" gives -100. A text that is no
// number, or whose truncation lies outside int, throws EConvertError "'<text>' is not a valid integer value".
int StrToTruncatedInt(std::string_view text);

// --- Files and rounding -------------------------------------------------------------------------------------

// Copies the source byte for byte over the destination through the durable replacement, so a crash leaves
// the old destination or the whole copy. Both are reached from `anchor` (the system root for the data
// folder's files; empty: none, their folders taken as they are): the source through the one door
// (OpenFileBelow: a regular file of one link, a link followed only where the door follows one), the copy
// replaced in its folder as judged below the anchor. The copy gets the source's permission bits, at most 0600
// (the settings' backup holds secrets), and a link planted at the destination is replaced, never followed. A
// source that cannot be opened or read, that is no regular file or is larger than kMaxCopiedFileBytes leaves
// the destination untouched. True when the whole source was copied; never raises. A source or a folder the
// door refused gives `refused` (when given) FileRefusalText's line; any other failure leaves it empty.
inline constexpr std::size_t kMaxCopiedFileBytes = 16 * 1024 * 1024;
bool CopyWholeFile(const std::filesystem::path& destination, const std::filesystem::path& source,
                   const std::filesystem::path& anchor = {}, std::string* refused = nullptr);
// The same; an empty name names no file.
bool CopyFileContents(const std::string& destination, const std::string& source,
                      const std::filesystem::path& anchor = {}, std::string* refused = nullptr);

// The remainder r is value % step with the sign of the value; a step below 1 counts as 1, and results beyond
// the 32-bit range stop at its ends.
// Nearest multiple, remainders from half the step (rounded up) upwards going up: 25 -> 30, 24 -> 20 by 10.
int RoundToMultiple(int value, int step);
// value unchanged when r is 0, else value + (step - r).
int RoundUpToMultiple(int value, int step);
// value - r.
int RoundDownToMultiple(int value, int step);

}  // namespace kd
