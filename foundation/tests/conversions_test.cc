/*
 * Checks text, number, date and file conversions, largely through tables whose rows pair an input
 * with its exact result or error message. MessageOf turns a raised exception into text, so an
 * error's type and wording are checked in one comparison. The last tests work on real files in a
 * temporary folder and look at what a copy leaves behind: the bytes, the mode, a replaced link and
 * the reason given for a refusal. The end of the last test needs root and is skipped for other
 * accounts.
 */
#include "foundation/conversions.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "foundation/class_library.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

// Runs `call` and returns the message of the exception of type E it raises ("<no exception>" otherwise).
template <typename E, typename F>
std::string MessageOf(F&& call) {
  // The handler for E comes first, so E and what derives from it give their bare message, while
  // another std::exception comes back in angle brackets. A test can thus also show that an error
  // is not of type E.
  try {
    call();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<other exception: ") + e.what() + ">";
  }
  return "<no exception>";
}

TEST(CameraMinutePathTest, WritesTheMinuteFolderWithTheCallersSeparator) {
  struct Case {
    int camera;
    DateTime time;
    char separator;
    const char* path;
  };
  // Month, day, hour and minute take two digits each; the camera number and the year are not
  // padded, as year 987 shows. Seconds and milliseconds are dropped, and the path ends with the
  // separator.
  const Case cases[] = {
      {12, DateTime::Encode(2007, 12, 20, 13, 5, 59, 999), '\\', "12\\2007\\12\\20\\13\\05\\"},
      {12, DateTime::Encode(2007, 12, 20, 13, 5, 0, 0), '/', "12/2007/12/20/13/05/"},
      {3, DateTime::Encode(2008, 1, 7, 9, 5, 0, 0), '\\', "3\\2008\\01\\07\\09\\05\\"},
      {1, DateTime::Encode(987, 1, 1, 0, 0, 0, 0), '/', "1/987/01/01/00/00/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CameraMinutePath(c.camera, c.time, c.separator), c.path);
    const DateTime::Fields f = c.time.Decode();
    // This tm takes the year in full and the month counted from 1, unlike the C library's struct,
    // so the decoded fields go in unchanged.
    tm record;
    record.year = f.year;
    record.month = f.month;
    record.day = f.day;
    record.hour = f.hour;
    record.minute = f.minute;
    EXPECT_EQ(CameraMinutePath(c.camera, record, c.separator), c.path);
  }
}

TEST(DriveNumberTest, CountsLettersInEitherCase) {
  // The characters next to both letter ranges are tried: '@' and '[' around A to Z, '`' and '{'
  // around a to z. A result of 0 means no drive letter.
  const std::pair<char, int> cases[] = {{'a', 1}, {'A', 1}, {'z', 26}, {'Z', 26}, {'c', 3},
                                        {'1', 0}, {'@', 0}, {'[', 0},  {'`', 0},  {'{', 0}};
  for (const auto& [letter, number] : cases) EXPECT_EQ(DriveNumber(letter), number) << letter;
}

TEST(SameMinuteTest, IgnoresSecondsAndMilliseconds) {
  const DateTime base = DateTime::Encode(2007, 12, 20, 13, 5, 0, 0);
  EXPECT_TRUE(SameMinute(base, DateTime::Encode(2007, 12, 20, 13, 5, 59, 999)));
  EXPECT_FALSE(SameMinute(base, DateTime::Encode(2007, 12, 20, 13, 6, 0, 0)));
  EXPECT_FALSE(SameMinute(base, DateTime::Encode(2007, 12, 21, 13, 5, 0, 0)));
  EXPECT_FALSE(SameMinute(base, DateTime::Encode(2008, 12, 20, 13, 5, 0, 0)));
}

TEST(CharacterEditTest, ReplacesAndRemoves) {
  EXPECT_EQ(ReplaceChar("a\\b\\c", '\\', '/'), "a/b/c");
  EXPECT_EQ(ReplaceChar("", 'x', 'y'), "");
  EXPECT_EQ(RemoveChar("d, e;f", ','), "d e;f");
  EXPECT_EQ(RemoveChar("aaa", 'a'), "");
  EXPECT_EQ(RemoveLineBreaks("one\r\ntwo\nthree\r"), "onetwothree");
}

// A cut text keeps whole characters: a multi-byte letter or a surrogate pair is kept or left out whole.
TEST(CutWithEllipsisTest, CutsLongTextsAtACharacterAndMarksTheCut) {
  // The limit counts characters, not bytes, and the ellipsis is one of them: "longer" at 5 keeps
  // four letters and the mark. Four two-byte letters fit a limit of 4 though they take 8 bytes. A
  // limit of 0 leaves no room even for the mark.
  const struct {
    std::string text;
    std::size_t limit;
    std::string cut;
  } narrow[] = {
      {"short", 5, "short"},
      {"longer", 5, "long\xE2\x80\xA6"},
      {"", 3, ""},
      {"abc", 0, ""},
      {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", 4, "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},
      {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", 3, "\xC3\xA4\xC3\xB6\xE2\x80\xA6"},
      {"a\xF0\x9F\x93\xB7"
       "bc",
       3, "a\xF0\x9F\x93\xB7\xE2\x80\xA6"},
      // Bytes that are no valid sequence count one each and are never joined to a neighbour.
      {"\x80\x80\x80\x80", 3, "\x80\x80\xE2\x80\xA6"},
      {"\xE2\x80"
       "abc",
       3, "\xE2\x80\xE2\x80\xA6"},
      {std::string(100000, 'n'), 64, std::string(63, 'n') + "\xE2\x80\xA6"},
  };
  for (const auto& c : narrow) {
    SCOPED_TRACE(c.text.substr(0, 16));
    EXPECT_EQ(CutWithEllipsis(c.text, c.limit), c.cut);
  }
  // A surrogate pair counts as one character: "ab", the pair and "c" make four, so at 3 two
  // letters stay and the pair goes whole. Unpaired surrogates count one each.
  const struct {
    std::u16string text;
    std::size_t limit;
    std::u16string cut;
  } wide[] = {
      {u"short", 5, u"short"},
      {u"longer", 5, u"long\u2026"},
      {u"a\U0001F4F7bc", 3, u"a\U0001F4F7\u2026"},
      {u"ab\U0001F4F7c", 3, u"ab\u2026"},
      {u"\xD800\xD800\xD800\xD800", 3, u"\xD800\xD800\u2026"},
  };
  for (const auto& c : wide) {
    EXPECT_EQ(CutWithEllipsis(c.text, c.limit), c.cut) << c.limit;
  }
}

TEST(DateDigitsTest, DigitsAndDateTimeAreInverse) {
  const DateTime times[] = {DateTime::Encode(2007, 12, 20, 13, 5, 7, 40), DateTime::Encode(1000, 1, 1, 0, 0, 0, 0),
                            DateTime::Encode(9999, 12, 31, 23, 59, 59, 999), DateTime::Encode(999, 1, 2, 3, 4, 5, 6),
                            DateTime::Encode(1, 1, 1, 0, 0, 0, 0)};
  for (const DateTime time : times) {
    const std::string digits = DateTimeToDigits(time);
    // Four digits of year, two each for month, day, hour, minute and second, and three of
    // milliseconds: 4 + 5 * 2 + 3 = 17. The fixed width lets the reader find each field by its
    // position.
    EXPECT_EQ(digits.size(), 17u) << digits;
    EXPECT_EQ(DigitsToDateTime(digits).Decode(), time.Decode()) << digits;
  }
  EXPECT_EQ(DateTimeToDigits(times[0]), "20071220130507040");
  EXPECT_EQ(DateTimeToDigits(times[3]), "09990102030405006") << "the year is padded";
  // Characters past the seventeenth are not read.
  EXPECT_EQ(DigitsToDateTime("20071220130507040999").Decode(), times[0].Decode());
}

TEST(DateTimeTextTest, ShortDateAndLongTimeOfTheCLocale) {
  EXPECT_EQ(DateTimeToStr(DateTime::Encode(2007, 12, 20, 13, 5, 7, 40)), "12/20/07 13:05:07");
  EXPECT_EQ(DateTimeToStr(DateTime::Encode(1899, 12, 29, 6, 0, 0, 0)), "12/29/99 06:00:00");
}

TEST(DateDigitsTest, BadTextsRaiseTheirErrors) {
  // Fields that exist but make no date or time.
  for (const char* text : {"20071320130507040", "20070230130507040", "20071220240507040", "00001220130507040"}) {
    // The rows hold month 13, 30 February, hour 24 and year 0: good numbers that make no date or
    // time. The second check shows that this error is no EConvertError, so a handler for that type
    // alone would not catch it.
    EXPECT_EQ(MessageOf<Exception>([&] { DigitsToDateTime(text); }), "date/time not valid") << text;
    EXPECT_EQ(MessageOf<EConvertError>([&] { DigitsToDateTime(text); }), "<other exception: date/time not valid>")
        << text;
  }
  // Short texts give empty fields; non-digits and blanks are conversion errors.
  const std::pair<const char*, const char*> conversion_errors[] = {
      {"", "'' is not a valid integer value"},
      {"20071220130507", "'' is not a valid integer value"},
      {"2007x220130507040", "'x2' is not a valid integer value"},
      {"2007 220130507040", "' 2' is not a valid integer value"},
  };
  for (const auto& row : conversion_errors) {
    // Each field is converted by itself and the message quotes just that field: in
    // "2007x220130507040" the month is "x2". Fourteen digits end before the milliseconds, which
    // leaves that field empty.
    EXPECT_EQ(MessageOf<EConvertError>([&] { DigitsToDateTime(row.first); }), row.second) << row.first;
  }
  // Fixed positions: with one digit missing the milliseconds are what is left of their field.
  EXPECT_EQ(DigitsToDateTime("2007122013050704").Decode(), (DateTime::Fields{2007, 12, 20, 13, 5, 7, 4}));
}

TEST(DateDigitsTest, ShortTextIsNeverReadPastItsEnd) {
  // The text sits at the very end of its own allocation, so asan reports any read behind it.
  const auto heap = std::make_unique<char[]>(5);
  // No terminating zero is copied. The five characters give year 2007 and month 1; the fields from
  // the day on are empty, and an empty field is a conversion error.
  std::memcpy(heap.get(), "20071", 5);
  EXPECT_THROW(DigitsToDateTime(std::string_view(heap.get(), 5)), EConvertError);
}

TEST(FileTextTest, WritesDatesAndTimesForFileNames) {
  const DateTime time = DateTime::Encode(2008, 2, 1, 4, 3, 2, 7);
  // The minute is followed by a point here but by a hyphen in TimeToFileText, so the time part of
  // one is not the text of the other: 04-03.02.007 against 04-03-02.007.
  EXPECT_EQ(DateTimeToFileText(time), "2008-02-01@04-03.02.007");
  EXPECT_EQ(DateTimeToFileText(time).size(), 23u);
  EXPECT_EQ(DateToFileText(time), "2008-02-01");
  EXPECT_EQ(TimeToFileText(time), "04-03-02.007");
  const DateTime late = DateTime::Encode(2007, 12, 20, 23, 59, 59, 999);
  EXPECT_EQ(DateTimeToFileText(late), "2007-12-20@23-59.59.999");
  EXPECT_EQ(TimeToFileText(late), "23-59-59.999");
}

TEST(BinaryToHexTest, GroupsFromTheLastDigit) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0"}, {"10000", "10"}, {"101", "5"}, {"10110", "16"}, {"11111111", "FF"}, {"1010101111001101", "ABCD"}};
  // Four binary digits make one hex digit, counted from the end, so the first group may be short:
  // 10110 splits into 1 and 0110 and gives 16.
  for (const auto& [binary, hex] : cases) EXPECT_EQ(BinaryToHex(binary), hex) << binary;

  EXPECT_EQ(MessageOf<EConvertError>([] { BinaryToHex("102"); }), "\"2\" is not a valid binary value");
  EXPECT_EQ(MessageOf<EConvertError>([] { BinaryToHex("a01"); }), "\"a\" is not a valid binary value");
  // Both 3 and 2 are wrong here; the message names the one nearer the end.
  EXPECT_EQ(MessageOf<EConvertError>([] { BinaryToHex("3102"); }), "\"2\" is not a valid binary value");
  EXPECT_EQ(MessageOf<Exception>([] { BinaryToHex(""); }), "[clstfvorn] string empty in BinaryToHex()");
}

TEST(HexToBinaryTest, FourDigitsPerHexDigit) {
  const std::pair<const char*, const char*> cases[] = {
      {"A", "1010"}, {"0", "0000"}, {"F0", "11110000"}, {"09", "00001001"}, {"ABCD", "1010101111001101"}};
  // Leading zeros stay, so the result is four times as long as the input. A round trip may
  // lengthen a text: 101 becomes 5, and 5 comes back as 0101.
  for (const auto& [hex, binary] : cases) EXPECT_EQ(HexToBinary(hex), binary) << hex;

  EXPECT_EQ(MessageOf<EConvertError>([] { HexToBinary("a"); }), "\"a\" is a not valid hex integer value");
  EXPECT_EQ(MessageOf<EConvertError>([] { HexToBinary("AG1"); }), "\"G\" is a not valid hex integer value");
  EXPECT_EQ(MessageOf<Exception>([] { HexToBinary(""); }), "[clstfvorn] string empty in HexToBinary");
}

TEST(HexDigitToIntTest, OnlyDigitsAndUpperCaseLetters) {
  const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}};
  for (const auto& [digit, value] : cases) EXPECT_EQ(HexDigitToInt(digit), value) << digit;
  // Among these are the neighbours of the accepted ranges: '/' and ':' beside the digits, '@' and
  // 'G' beside A to F.
  for (const char bad : {'a', 'f', 'G', '/', ':', '@', ' ', '\0'}) {
    EXPECT_THROW(HexDigitToInt(bad), EConvertError) << static_cast<int>(bad);
  }
}

TEST(PadLeftTest, FillsButNeverCuts) {
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
  EXPECT_EQ(PadLeft("", 2, ' '), "  ");
  EXPECT_EQ(PadLeft("123", 3, '0'), "123");
  EXPECT_EQ(PadLeft("12345", 3, '0'), "12345");
  // The width is a minimum and may be negative. Taken as unsigned, -4 would become a huge length,
  // so the comparison has to be a signed one.
  EXPECT_EQ(PadLeft("ab", -4, '0'), "ab");
}

TEST(StringToLongTest, FollowsTheCRunTimeWithin32Bits) {
  struct Case {
    const char* text;
    int radix;
    std::int32_t value;
  };
  // Leading white space and a sign are taken, and empty text is 0. Radix 0 lets the prefix decide,
  // as in strtol: 0x1A is hex and gives 26, 010 is octal and gives 8.
  const Case good[] = {{"", 10, 0},
                       {" 7", 10, 7},
                       {"\t\n-12", 10, -12},
                       {"+5", 10, 5},
                       {"-2147483648", 10, INT32_MIN},
                       {"2147483647", 10, INT32_MAX},
                       {"ff", 16, 255},
                       {"FF", 16, 255},
                       {"0x1A", 16, 26},
                       {"0x1A", 0, 26},
                       {"010", 0, 8},
                       {"101", 2, 5}};
  for (const Case& c : good) {
    EXPECT_EQ(StringToLong(std::string(c.text), c.radix), c.value) << c.text;
    EXPECT_EQ(StringToLong(c.text, c.radix), c.value) << c.text;
  }
  // The whole text has to be used up, so a trailing blank is refused where a leading one is not.
  // 2147483648 and -2147483649 lie one past the ends of the 32-bit range, radixes 1 and 37 one
  // past the allowed 2 to 36. The value column is not used for these rows.
  const Case bad[] = {{"12a", 10, 0}, {"99999999999", 10, 0}, {"2147483648", 10, 0}, {"-2147483649", 10, 0},
                      {"7 ", 10, 0},  {" ", 10, 0},           {"-", 10, 0},          {"1.5", 10, 0},
                      {"fg", 16, 0},  {"12", 2, 0},           {"12", 1, 0},          {"12", 37, 0}};
  for (const Case& c : bad) {
    // The message is the input text.
    EXPECT_EQ(MessageOf<EGConvert>([&] { StringToLong(std::string(c.text), c.radix); }), c.text);
    EXPECT_EQ(MessageOf<EGConvert>([&] { StringToLong(c.text, c.radix); }), c.text);
  }
  // The string has a zero as its second character; reading it as a C string would stop there and
  // return 1. The literal is in two parts because \0 followed directly by 2 would be one octal
  // escape.
  EXPECT_THROW(StringToLong(std::string("1\0"
                                        "2",
                                        3),
                            10),
               EGConvert);
}

TEST(WStringToLongTest, RaisesItsOwnMessages) {
  const std::pair<std::u16string, std::int32_t> good[] = {
      {u"", 0}, {u" 7", 7}, {u"-2147483648", INT32_MIN}, {u"0010", 10}};
  for (const auto& [text, value] : good) EXPECT_EQ(WStringToLong(text, 10), value);
  EXPECT_EQ(WStringToLong(u"7fffffff", 16), INT32_MAX);

  // Unlike in StringToLong, the message does not carry the input: one fixed text stands for what
  // is no number, another for a number beyond 32 bits.
  const std::pair<std::u16string, const char*> bad[] = {
      {u"12a", "wstring is not an integer number"},
      {u"\u0661\u0662", "wstring is not an integer number"},  // digits of another script are not digits here
      {u"1\u00a0", "wstring is not an integer number"},
      {std::u16string(u"1\0"
                      u"2",
                      3),
       "wstring is not an integer number"},
      {u"99999999999", "wstring integer number out of range"},
      {u"-2147483649", "wstring integer number out of range"},
  };
  for (const auto& row : bad) EXPECT_EQ(MessageOf<EGConvert>([&] { WStringToLong(row.first, 10); }), row.second);
}

TEST(WStringToDoubleTest, ReadsDecimalRealsOnly) {
  const std::pair<std::u16string, double> good[] = {{u"", 0.0},   {u"1.5", 1.5},   {u" -2.5e3", -2500.0}, {u"+.5", 0.5},
                                                    {u"5.", 5.0}, {u"1E-2", 0.01}, {u"007", 7.0}};
  for (const auto& [text, value] : good) EXPECT_DOUBLE_EQ(WStringToDouble(text), value);

  // strtod would take inf, nan and the hex form 0x1p3; here they are refused, as are a decimal
  // comma and a trailing blank. 1e999 is well formed but beyond the largest double, about 1.8e308,
  // and is reported as out of range instead of giving infinity.
  const std::pair<std::u16string, const char*> bad[] = {
      {u"1,5", "wstring is not an floating number"},      {u"1.5 ", "wstring is not an floating number"},
      {u"inf", "wstring is not an floating number"},      {u"nan", "wstring is not an floating number"},
      {u"0x1p3", "wstring is not an floating number"},    {u"1e", "wstring is not an floating number"},
      {u".", "wstring is not an floating number"},        {u" ", "wstring is not an floating number"},
      {u"1e999", "wstring floating number out of range"}, {u"-1e999", "wstring floating number out of range"},
  };
  for (const auto& row : bad) EXPECT_EQ(MessageOf<EGConvert>([&] { WStringToDouble(row.first); }), row.second);
}

TEST(ToWStringTest, WritesInTheRadixLikeTheCRunTime) {
  EXPECT_EQ(ToWString(255, 16), u"ff");
  EXPECT_EQ(ToWString(-5, 10), u"-5");
  EXPECT_EQ(ToWString(INT_MIN, 10), u"-2147483648");
  // Radix 10 writes a minus sign, but radix 16 shows a negative number's bit pattern, so -1 gives
  // eight f digits.
  EXPECT_EQ(ToWString(-1, 16), u"ffffffff");
  EXPECT_EQ(ToWString(0, 2), u"0");
  EXPECT_EQ(ToWString(35, 36), u"z");

  EXPECT_EQ(ToWString(4294967295u, 10), u"4294967295");
  EXPECT_EQ(ToWString(8u, 8), u"10");

  // A negative long that fits 32 bits is written as a 32-bit pattern, so -1L gives eight digits
  // and not sixteen. -(1L << 40) does not fit and shows all 64 bits.
  EXPECT_EQ(ToWString(-1L, 16), u"ffffffff");
  EXPECT_EQ(ToWString(-7L, 10), u"-7");
  EXPECT_EQ(ToWString(1L << 40, 16), u"10000000000");
  EXPECT_EQ(ToWString(-(1L << 40), 10), u"-1099511627776");
  EXPECT_EQ(ToWString(-(1L << 40), 16), u"ffffff0000000000");

  EXPECT_THROW(ToWString(5, 1), EGConvert);
  EXPECT_THROW(ToWString(5u, 37), EGConvert);
}

TEST(StrToIntTest, IsStrict) {
  const std::pair<const char*, int> good[] = {
      {"12", 12}, {"+7", 7}, {"-0", 0}, {"-2147483648", INT_MIN}, {"2147483647", INT_MAX}, {"0012", 12}};
  for (const auto& [text, value] : good) EXPECT_EQ(StrToInt(text), value) << text;
  for (const char* text : {"", " 1", "1 ", "$10", "0x10", "1.0", "+", "2147483648", "99999999999999999999999", "1e3"}) {
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToInt(text); }),
              std::string("'") + text + "' is not a valid integer value");
  }
}

TEST(StrToIntTest, AnyBaseTakesHexadecimalAndDefaultsReplaceErrors) {
  // A sign and blanks may precede the prefix 0x, x or $; without a prefix the text is decimal, so
  // 05 is 5. Hex may fill all 32 bits, which makes $FFFFFFFF -1, while the decimal 2147483648 is
  // refused below.
  const std::pair<const char*, int> good[] = {{"05", 5},
                                              {"0x1A", 26},
                                              {"$ff", 255},
                                              {"x10", 16},
                                              {"-0x10", -16},
                                              {"$FFFFFFFF", -1},
                                              {"2147483647", INT_MAX},
                                              {"  -$7F", -127}};
  for (const auto& [text, value] : good) {
    EXPECT_EQ(StrToIntAnyBase(text), value) << text;
    EXPECT_EQ(StrToIntDef(text, 99), value) << text;
  }
  for (const char* text : {"", "1a", "0x", "$", "0x1G", "2147483648", "0x100000000", "1 ", "- 1", "\t1", "mon"}) {
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToIntAnyBase(text); }),
              std::string("'") + text + "' is not a valid integer value");
    EXPECT_EQ(StrToIntDef(text, 99), 99) << text;
  }
}

TEST(StrToFloatTest, IsStrict) {
  const std::pair<const char*, double> good[] = {{"1.5", 1.5},    {"-.5", -0.5},  {"5.", 5.0},
                                                 {"1e3", 1000.0}, {"1E-2", 0.01}, {"+2", 2.0}};
  for (const auto& [text, value] : good) EXPECT_DOUBLE_EQ(StrToFloat(text), value) << text;
  // Stricter than WStringToDouble: empty text and a leading blank are errors, and a number out of
  // range gets the same message as a malformed one.
  for (const char* text : {"", " 1", "1 ", "1,5", "inf", "nan", "0x10", "1e", ".", "$1", "1e999"}) {
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToFloat(text); }),
              std::string("'") + text + "' is not a valid floating point value");
  }
}

TEST(StrToTruncatedIntTest, TruncatesTowardZeroAndRefusesWhatIsNoInt) {
  // The fraction is cut before the range counts: 2147483647.9 becomes 2147483647 and is taken,
  // while 2147483648 is refused. The smallest int is written as -2147483647 - 1 because 2147483648
  // does not fit an int.
  const std::pair<const char*, int> good[] = {{"1000", 1000},
                                              {"2.9", 2},
                                              {"-2.9", -2},
                                              {"-1e2", -100},
                                              {"2147483647", 2147483647},
                                              {"-0.5", 0},
                                              {"1.9", 1},
                                              {"-2.7", -2},
                                              {"2147483647.9", 2147483647},
                                              {"-2147483648.5", -2147483647 - 1},
                                              {"+7", 7},
                                              {"-0", 0},
                                              {"-2147483648", -2147483647 - 1},
                                              {"0000000000000000000042", 42}};
  for (const auto& [text, value] : good) EXPECT_EQ(StrToTruncatedInt(text), value) << text;
  for (const char* text : {"", "abc", "1 ", "0x10", "2147483648", "-2147483649", "1e999", "1e30", "nan", "inf", "+",
                           "-", "+-5", "--5", "5-", "99999999999999999999"}) {
    EXPECT_EQ(MessageOf<EConvertError>([&] { StrToTruncatedInt(text); }),
              std::string("'") + text + "' is not a valid integer value");
  }
}

TEST(RoundingTest, RoundsToMultiplesWithTheRemaindersSign) {
  struct Case {
    int value, step, nearest, up, down;
  };
  // With r = value % step, the nearest multiple is the upper one once r is at least half a step:
  // 25 by 10 has r = 5 and gives 30, 24 has r = 4 and gives 20. By 5, the 7 has r = 2 and goes
  // down, the 8 has r = 3 and goes up. A multiple stays as it is in all three.
  const Case cases[] = {
      {25, 10, 30, 30, 20},
      {24, 10, 20, 30, 20},
      {15, 10, 20, 20, 10},
      {14, 10, 10, 20, 10},
      {20, 10, 20, 20, 20},
      {21, 10, 20, 30, 20},
      {29, 10, 30, 30, 20},
      {7, 5, 5, 10, 5},
      {8, 5, 10, 10, 5},
      {3, 2, 4, 4, 2},
      {0, 32, 0, 0, 0},
      // Negative values have a remainder of 0 or below and move towards zero.
      // Rounding up adds step - r, so it passes the multiple just above: -21 goes to -10.
      {-25, 10, -20, -10, -20},
      {-26, 10, -20, -10, -20},
      {-21, 10, -20, -10, -20},
      {-29, 10, -20, -10, -20},
      {-7, 5, -5, 0, -5},
      {-30, 10, -30, -30, -30},
      // A step below 1 counts as 1: no division by zero, and INT_MIN by -1 no longer traps.
      {7, 0, 7, 7, 7},
      {7, -3, 7, 7, 7},
      {INT_MIN, -1, INT_MIN, INT_MIN, INT_MIN},
      // Results stop at the ends of the 32-bit range instead of wrapping.
      {INT_MAX, 10, INT_MAX, INT_MAX, 2147483640},
      {INT_MAX - 1, 1000, INT_MAX, INT_MAX, 2147483000},
      {INT_MIN, 10, -2147483640, -2147483630, -2147483640},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundToMultiple(c.value, c.step), c.nearest) << c.value << " by " << c.step;
    EXPECT_EQ(RoundUpToMultiple(c.value, c.step), c.up) << c.value << " by " << c.step;
    // Rounding down takes the remainder away, so a negative value moves up: -21 by 10 gives -20.
    // The result is no lower bound for values below zero.
    EXPECT_EQ(RoundDownToMultiple(c.value, c.step), c.down) << c.value << " by " << c.step;
  }
}

class CopyWholeFileTest : public ::testing::Test {
 protected:
  static void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    // The stream is a temporary and closes at the end of the statement, so the next reader of the
    // file sees the bytes. An existing file is emptied first.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that cannot be opened also reads as
    // an empty string, so an empty result does not prove that the file exists.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempFolder folder_;
};

TEST_F(CopyWholeFileTest, CopiesEveryByteValueExactlyOverAnOldFile) {
  std::string bytes;
  for (int round = 0; round < 700; ++round) {
    // Each round of 256 starts one value later than the one before, so a piece moved by one round
    // would not match. The 700 rounds make 179,200 bytes.
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>((value + round) & 0xFF);
  }
  WriteFile(folder_ / "source", bytes);
  // The old file is longer than the source, so bytes left over from it would show after the copy.
  WriteFile(folder_ / "destination", std::string(500000, 'x'));
  EXPECT_TRUE(CopyWholeFile(folder_ / "destination", folder_ / "source"));
  EXPECT_EQ(ReadFile(folder_ / "destination"), bytes);

  WriteFile(folder_ / "empty", "");
  EXPECT_TRUE(CopyFileContents((folder_ / "destination").string(), (folder_ / "empty").string()));
  EXPECT_EQ(ReadFile(folder_ / "destination"), "");
}

TEST_F(CopyWholeFileTest, SourceThatCannotBeReadLeavesTheDestinationUntouched) {
  WriteFile(folder_ / "destination", "old contents");
  std::filesystem::create_directory(folder_ / "folder");
  EXPECT_FALSE(CopyWholeFile(folder_ / "destination", folder_ / "missing"));
  EXPECT_FALSE(CopyWholeFile(folder_ / "destination", folder_ / "folder"));
  EXPECT_FALSE(CopyFileContents((folder_ / "destination").string(), ""));
  EXPECT_EQ(ReadFile(folder_ / "destination"), "old contents");
}

TEST_F(CopyWholeFileTest, DestinationThatCannotBeWrittenFails) {
  WriteFile(folder_ / "source", "abc");
  WriteFile(folder_ / "file", "");
  std::filesystem::create_directory(folder_ / "taken");
  EXPECT_FALSE(CopyWholeFile(folder_ / "file" / "below", folder_ / "source"));
  EXPECT_FALSE(CopyWholeFile(folder_ / "missing" / "copy", folder_ / "source"));
  EXPECT_FALSE(CopyWholeFile(folder_ / "taken", folder_ / "source"));
  EXPECT_FALSE(CopyFileContents("", (folder_ / "source").string()));
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "taken"));
}

// A FIFO (no writer ever comes) and a file past the bound are refused at once, the destination untouched.
TEST_F(CopyWholeFileTest, ASourceThatIsNoRegularFileOrTooLargeIsRefused) {
  WriteFile(folder_ / "destination", "old contents");
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open of the source
  // would hang the test.
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(CopyWholeFile(folder_ / "destination", folder_ / "fifo"));
  EXPECT_FALSE(CopyWholeFile(folder_ / "destination", "/dev/zero"));
  WriteFile(folder_ / "large", "");
  // resize_file sets the length without the test having to write that many bytes.
  std::filesystem::resize_file(folder_ / "large", kMaxCopiedFileBytes + 1);
  EXPECT_FALSE(CopyWholeFile(folder_ / "destination", folder_ / "large"));
  EXPECT_EQ(ReadFile(folder_ / "destination"), "old contents");
}

// The copy is its owner's, with the source's mode but never wider than 0600, and a link planted in its place
// is replaced, its target untouched.
TEST_F(CopyWholeFileTest, TheCopyIsPrivateAndNeverFollowsALink) {
  struct Case {
    mode_t source;
    mode_t copy;
  };
  WriteFile(folder_ / "source", "ssl_pwd=secret");
  WriteFile(folder_ / "target", "target");
  ASSERT_EQ(::chmod((folder_ / "target").c_str(), 0644), 0);
  // With the umask at 0 the mode seen below is the one the copy itself chose; a umask such as 077
  // would hide one that is too wide. It belongs to the whole process and is set back after the
  // loop.
  const mode_t old_umask = ::umask(0);
  // The copy's mode is the source's & 0600: 0644 loses the read bits of group and others, 0400
  // stays read-only, and 06777 loses its set-ID bits as well.
  for (const Case c : {Case{0600, 0600}, Case{0644, 0600}, Case{0400, 0400}, Case{06777, 0600}}) {
    SCOPED_TRACE(c.source);
    std::filesystem::remove(folder_ / "copy");
    std::filesystem::create_symlink(folder_ / "target", folder_ / "copy");
    ASSERT_EQ(::chmod((folder_ / "source").c_str(), c.source), 0);
    EXPECT_TRUE(CopyWholeFile(folder_ / "copy", folder_ / "source"));
    struct stat copy {};
    // lstat looks at the name itself; stat would follow a link left in place and report its target
    // as a regular file.
    ASSERT_EQ(::lstat((folder_ / "copy").c_str(), &copy), 0);
    EXPECT_TRUE(S_ISREG(copy.st_mode));
    EXPECT_EQ(copy.st_mode & 07777, c.copy);
    EXPECT_EQ(copy.st_uid, ::geteuid());
    EXPECT_EQ(ReadFile(folder_ / "copy"), "ssl_pwd=secret");
    EXPECT_EQ(ReadFile(folder_ / "target"), "target");
    EXPECT_EQ(std::filesystem::status(folder_ / "target").permissions(), std::filesystem::perms(0644));
  }
  ::umask(old_umask);
}

// The copy to Kaleidan.old as the client makes it at its end, reached from the system root, with names planted
// in the data folder. Where the root's group may write, the source is read only as a regular file of one link
// and a refusal is named; in a root of this account's alone a link or a second link at the source is the
// user's own and taken, a FIFO refused. The copy replaces whatever is planted at its own name, and the
// private file that the planted names lead to keeps its bytes and mode.
TEST_F(CopyWholeFileTest, TheCopyReadsItsSourceThroughTheDoorAndReplacesItsOwnNameInTheJudgedFolder) {
  const std::filesystem::path root = folder_ / "root";
  const std::filesystem::path data = root / "ProgramData" / "Video Application";
  const std::filesystem::path source = data / "Kaleidan.ini";
  const std::filesystem::path copy = data / "Kaleidan.old";
  // The secret lies outside the root and its bytes differ from those of the settings, so the
  // content of the copy tells which file was read.
  const std::filesystem::path secret = folder_ / "secret.ini";
  const std::filesystem::path dangling_target = folder_ / "secret.ini.missing";
  for (const bool shared : {true, false}) {
    for (const DoorPlant& plant : kDoorPlants) {
      for (const bool at_copy : {false, true}) {
        SCOPED_TRACE(std::string(shared ? "shared root, " : "own root, ") + plant.name +
                     (at_copy ? " at the copy" : " at the source"));
        std::filesystem::remove_all(root);
        std::filesystem::create_directory(root);
        // chmod sets the mode in full, whatever the umask. 02770 lets the group write, which makes
        // the root a shared one; 0700 keeps it to this account.
        ASSERT_EQ(::chmod(root.c_str(), shared ? 02770 : 0700), 0);
        MakeFoldersBelow(root, data);
        std::filesystem::remove(secret);
        WriteFile(secret, "ssl_pwd=root-only");
        ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
        WriteFile(source, "ssl_pwd=settings");
        // To plant at the source, its name is freed first, and an old copy is put in place so that
        // a failed call can be seen to leave it alone.
        if (!at_copy) {
          WriteFile(copy, "old copy");
          std::filesystem::remove(source);
        }
        PlantName(at_copy ? copy : source, plant.what, secret);

        // The call has to clear this text itself: a leftover would show in the rows that expect it
        // empty.
        std::string refused = "stale";
        const bool copied = CopyWholeFile(copy, source, root, &refused);
        if (at_copy) {
          EXPECT_TRUE(copied);
          EXPECT_EQ(refused, "");
          EXPECT_EQ(ReadFile(copy), "ssl_pwd=settings");
          EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(copy)));
        } else if (DoorRefuses(plant.what, !shared)) {
          EXPECT_FALSE(copied);
          EXPECT_EQ(refused, FileRefusalText(source, plant.refusal));
          EXPECT_EQ(ReadFile(copy), "old copy");
        } else if (LeadsToTheTarget(plant.what)) {
          EXPECT_TRUE(copied);
          EXPECT_EQ(ReadFile(copy), "ssl_pwd=root-only") << "the user's own link is followed";
        } else {
          // False alone does not tell a refusal from a missing source, so a caller has to look at
          // the text too.
          EXPECT_FALSE(copied);
          EXPECT_EQ(refused, "") << "a link to nothing is a missing source, no refusal";
          EXPECT_EQ(ReadFile(copy), "old copy");
        }
        EXPECT_EQ(ReadFile(secret), "ssl_pwd=root-only");
        EXPECT_EQ(std::filesystem::status(secret).permissions(), std::filesystem::perms(0600));
        EXPECT_FALSE(std::filesystem::exists(dangling_target));
      }
    }
  }
  // The loops above have run by now, so the skip leaves out just the ownership part.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the data folder to another account";
  // A data folder another account could change is refused below the root: nothing is read or written there.
  std::filesystem::remove_all(root);
  MakeFoldersBelow(root, data);
  WriteFile(source, "ssl_pwd=settings");
  // Root could still read and write in this folder, so the refusal comes from the folder's owner
  // and not from a lack of permission.
  ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  std::string refused;
  EXPECT_FALSE(CopyWholeFile(copy, source, root, &refused));
  const FolderRefusal refusal{"ProgramData/Video Application", 65534};
  EXPECT_EQ(refused, FileRefusalText(source, EPERM, &refusal));
  EXPECT_FALSE(std::filesystem::exists(copy));
}

}  // namespace
}  // namespace kd
