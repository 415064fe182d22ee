// The text-to-number and date conversions that read settings, registry values and file names. The first
// byte picks a conversion, the rest is its text or its numbers. A conversion either refuses with its own
// exception or gives a value that writes back to a text meaning the same value.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/date_time.h"
#include "foundation/gexception.h"
#include "foundation/number_text.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

using namespace kd;
using kd::fuzz::Check;
using kd::fuzz::FuzzInput;

namespace {

// One char per byte, zeros and bytes above 0x7F included, so the readers meet text that is not
// ASCII.
std::string Narrow(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Pairs bytes into UTF-16 units, low byte first: 0x31 0x00 becomes '1'. An odd last byte is
// dropped, and unpaired surrogates can occur.
std::u16string Wide(std::span<const std::uint8_t> bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  }
  return text;
}

// The digits a valid date writes must read back to it; a refusal of them is a fault too.
bool ReadsBack(DateTime time) {
  // Caught here because the entry point takes the same Exception for an ordinary refusal; a date
  // whose own digits are refused would otherwise pass unnoticed.
  try {
    return DigitsToDateTime(DateTimeToDigits(time)) == time;
  } catch (const Exception&) {
    return false;
  }
}

void Convert(FuzzInput& input) {
  // An exhausted input reads as 0, so empty data runs case 0 with an empty text. Renumbering the
  // cases changes what existing inputs exercise.
  switch (input.Byte() % 11) {
    case 0: {
      // A refusal throws out of Convert, so the check below it sees accepted text only.
      const int value = StrToInt(Narrow(input.Rest()));
      Check(StrToInt(std::to_string(value)) == value, "StrToInt reads its own text");
      break;
    }
    case 1: {
      const double value = StrToFloat(Narrow(input.Rest()));
      // NaN is unequal even to itself, so the comparison below would fail for it.
      if (!std::isfinite(value)) break;
      char text[40];
      // 17 significant digits identify any double: 0.1 is written as 0.10000000000000001. The
      // longest such text has 24 characters and fits the buffer.
      std::snprintf(text, sizeof text, "%.17g", value);
      Check(StrToFloat(text) == value, "StrToFloat reads the shortest exact text of its value");
      break;
    }
    case 2: {
      // Gives 0 to 37, so radixes on both sides of the valid 2 to 36 are tried too.
      const int radix = input.Byte() % 38;
      const std::string text = Narrow(input.Rest());
      const std::int32_t value = StringToLong(text, radix);
      // Negative values and radixes outside 2 to 36 are run without a comparison.
      if (radix >= 2 && radix <= 36 && value >= 0) {
        const std::u16string written = ToWString(value, radix);
        Check(StringToLong(std::string(written.begin(), written.end()), radix) == value,
              "StringToLong reads the text ToWString writes");
      }
      break;
    }
    case 3: {
      const int radix = input.Byte() % 38;
      const std::int32_t value = WStringToLong(Wide(input.Rest()), radix);
      // Negative values are compared here as well, unlike in the narrow case above.
      if (radix == 10) Check(WStringToLong(ToWString(value, 10), 10) == value, "decimal wide round trip");
      break;
    }
    case 4:
      // The result is dropped: this run only shows a crash or an exception of an unexpected type.
      WStringToDouble(Wide(input.Rest()));
      break;
    case 5: {
      const DateTime time = DigitsToDateTime(Narrow(input.Rest()));
      Check(ReadsBack(time), "the digits of a date read back");
      DateTimeToFileText(time);
      break;
    }
    case 6: {
      DateTime::Fields fields;
      // The order of these reads is the input's layout, nine bytes in all. The fields may be far
      // out of range, such as month 200, and TryEncode reports that by returning false.
      fields.year = input.Word();
      fields.month = input.Byte();
      fields.day = input.Byte();
      fields.hour = input.Byte();
      fields.minute = input.Byte();
      fields.second = input.Byte();
      fields.millisecond = input.Word();
      DateTime time;
      if (!DateTime::TryEncode(fields, time)) break;
      Check(time.Decode() == fields, "a valid date decodes to its fields");
      Check(ReadsBack(time), "every valid date survives its digits");
      break;
    }
    case 7: {
      const std::string binary = Narrow(input.Rest());
      // One hex digit stands for four binary ones, so the text comes back padded to a multiple of
      // four: "10110" has width (5 + 3) / 4 * 4 = 8 and returns as "00010110".
      const int width = static_cast<int>((binary.size() + 3) / 4 * 4);
      Check(HexToBinary(BinaryToHex(binary)) == PadLeft(binary, width, '0'), "binary digits survive hex");
      break;
    }
    case 8: {
      const int value = static_cast<std::int32_t>(input.Long());
      const int step = static_cast<std::int32_t>(input.Long());
      // A step below 1 counts as 1; results saturate at the 32-bit range.
      const long long v = value;
      // Held as long long so that the differences and absolute values below cannot overflow at the
      // ends of the 32-bit range.
      const long long up = RoundUpToMultiple(value, step);
      const long long down = RoundDownToMultiple(value, step);
      const long long nearest = RoundToMultiple(value, step);
      if (step < 1) {
        Check(up == v && down == v && nearest == v, "a step below 1 rounds to the value itself");
      } else {
        Check(up >= v, "rounding up never goes down");
        // Compares magnitudes because the direction depends on the sign: with step 5, 7 may become
        // 5 and -7 may become -5.
        Check(std::llabs(down) <= std::llabs(v), "rounding down goes towards zero");
        Check(std::llabs(nearest - v) <= step, "the nearest multiple is within a step");
      }
      break;
    }
    case 9: {
      const std::uint64_t number = input.Long() | static_cast<std::uint64_t>(input.Long()) << 32;
      const int base = input.Byte();
      const PooledString text = NumberToText(number, base);
      // Any base but 8 and 16 is expected to give decimal text, so base 2 is read back as 10.
      const int read_base = base == 8 || base == 16 ? base : 10;
      Check(std::strtoull(text.c_str(), nullptr, read_base) == number, "NumberToText reads back");
      break;
    }
    case 10: {
      const std::string text = Narrow(input.Rest());
      const int value = StrToTruncatedInt(text);
      // The comparison is in double, which holds every 32-bit int exactly: "-2.7" must give -2.
      Check(value == std::trunc(StrToFloat(text)), "StrToTruncatedInt truncates what StrToFloat reads");
      Check(StrToTruncatedInt(std::to_string(value)) == value, "StrToTruncatedInt reads its own text");
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input({data, size});
  // Both exception families count as a normal refusal; an exception of any other type escapes to
  // the fuzzer.
  try {
    Convert(input);
  } catch (const Exception&) {
    // EConvertError and the date's own refusal.
  } catch (const GException&) {
    // EGConvert.
  }
  return 0;
}
