/*
 * Pins down the text protocol of the net helper in three stages: lines to and from Request values,
 * the rules a parsed request must meet, and the cutting of a byte stream into lines. Syntax and
 * policy are tested apart, so a line can parse cleanly and still be refused by RuleBreach. The
 * stream tests drive RequestReader by writing into Space and then committing the byte count with
 * Take, which calls back with the lines it completes.
 */
#include "setuptool/nethelper/net_helper_protocol.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kd::nethelper {
namespace {

using namespace std::chrono_literals;

std::uint32_t Address(const char* dotted) {
  // Zeroed first, and the result stays in network byte order, since s_addr is returned as
  // inet_pton filled it.
  in_addr value{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &value), 1) << dotted;
  return value.s_addr;
}

// Goes both ways from one table: formatting must give the exact text, and parsing that text must
// give an equal Request. Fields a verb doesn't carry stay at their defaults in the table, so the
// parser must leave them there too, as with the prefix length of a forget.
TEST(NetHelperRequestTest, EveryRequestWritesAndReadsBackAsItself) {
  const std::pair<Request, std::string> cases[] = {
      {{.verb = Verb::kRights}, "rights"},
      {{.verb = Verb::kAdd, .index = 3, .address = Address("198.18.0.4"), .prefix_length = 24}, "add 3 198.18.0.4/24"},
      {{.verb = Verb::kDelete, .index = 12, .address = Address("198.19.255.254"), .prefix_length = 24},
       "delete 12 198.19.255.254/24"},
      {{.verb = Verb::kForget, .index = 2147483647, .address = Address("10.77.0.13")}, "forget 2147483647 10.77.0.13"},
      {{.verb = Verb::kPing, .address = Address("10.0.0.1"), .wait = 300ms}, "ping 10.0.0.1 300"},
  };
  for (const auto& [request, line] : cases) {
    EXPECT_EQ(FormatRequest(request), line);
    const auto parsed = ParseRequest(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    EXPECT_EQ(*parsed, request) << line;
    // The extra 1 counts the newline that ends a request in the stream.
    EXPECT_LT(line.size() + 1, kMaxRequest);
  }
  // The longest request there is fits the bound.
  EXPECT_LT(
      FormatRequest(
          {.verb = Verb::kDelete, .index = 2147483647, .address = Address("255.255.255.255"), .prefix_length = 32})
              .size() +
          1,
      kMaxRequest);
}

// Each request has one spelling: single spaces, no sign, no leading zeros, nothing after the last
// field. The numeric edges sit one past what fits: prefix 33, index 2147483648 and wait
// 4294967296, which would wrap to 0 in 32 bits.
TEST(NetHelperRequestTest, AnythingButTheExactFormIsNoRequest) {
  for (const char* line : {"",
                           "rights ",
                           " rights",
                           "RIGHTS",
                           "rights now",
                           "add",
                           "add 3",
                           "add 3 198.18.0.4",
                           "add 3 198.18.0.4/",
                           "add 3 198.18.0.4/24 ",
                           "add  3 198.18.0.4/24",
                           "add 03 198.18.0.4/24",
                           "add -3 198.18.0.4/24",
                           "add +3 198.18.0.4/24",
                           "add 3 198.18.0.4/024",
                           "add 3 198.18.0.4/33",
                           "add 2147483648 198.18.0.4/24",
                           "add 3 198.18.0.256/24",
                           "add 3 198.18.0/24",
                           "add 3 198.18.0.04/24",
                           "add 3 198.18.0.4.5/24",
                           "add 3 0x7f.0.0.1/24",
                           "add 3 198.18.0.4/24\r",
                           "forget 3 10.77.0.13/32",
                           "forget 3",
                           "ping 10.0.0.1",
                           "ping 10.0.0.1 -1",
                           "ping 10.0.0.1 4294967296",
                           "ping 3 10.0.0.1 300",
                           "delete 3 198.18.0.4/24 x"}) {
    EXPECT_FALSE(ParseRequest(line).has_value()) << '"' << line << '"';
  }
  // The explicit length 7 keeps the NUL in the string; as a plain literal in the list above it
  // would end at the NUL and read as a valid "rights".
  EXPECT_FALSE(ParseRequest(std::string("rights\0", 7)).has_value());
}

TEST(NetHelperRequestTest, RulesKeepChangesInTheToolsRangeAndPingsOnUnicastHosts) {
  const std::pair<std::string, std::string> cases[] = {
      {"rights", ""},
      {"add 3 198.18.0.4/24", ""},
      {"delete 3 198.19.255.253/24", ""},
      {"add 3 198.18.1.0/24", ""},
      // The tool's range ends short of both ends of the block.
      {"add 3 198.18.0.3/24", "outside the tool's range"},
      {"add 3 198.18.0.0/24", "outside the tool's range"},
      {"delete 3 198.19.255.254/24", "outside the tool's range"},
      {"add 3 198.19.255.255/24", "outside the tool's range"},
      {"add 3 10.77.0.5/24", "outside the tool's range"},
      {"delete 3 10.77.0.1/24", "outside the tool's range"},
      {"add 3 198.20.0.4/24", "outside the tool's range"},
      {"add 3 198.17.255.254/24", "outside the tool's range"},
      {"add 3 198.18.0.4/16", "not a /24"},
      {"delete 3 198.18.0.4/32", "not a /24"},
      {"add 0 198.18.0.4/24", "no such link"},
      {"forget 3 10.77.0.13", ""},
      {"forget 3 127.0.0.1", "not a unicast host address"},
      {"forget 3 0.0.0.0", "not a unicast host address"},
      {"forget 3 224.0.0.251", "not a unicast host address"},
      {"forget 3 255.255.255.255", "not a unicast host address"},
      {"forget 0 10.77.0.13", "no such link"},
      {"ping 10.77.0.11 1", ""},
      {"ping 10.77.0.11 5000", ""},
      {"ping 10.77.0.11 0", "wait out of bounds"},
      {"ping 10.77.0.11 5001", "wait out of bounds"},
      {"ping 127.0.0.1 300", "not a unicast host address"},
      {"ping 239.1.1.1 300", "not a unicast host address"},
  };
  for (const auto& [line, breach] : cases) {
    const auto request = ParseRequest(line);
    // These lines must all parse, so that a refusal is shown to come from the rules and not from
    // the syntax.
    ASSERT_TRUE(request.has_value()) << line;
    EXPECT_EQ(RuleBreach(*request), breach) << line;
  }
}

// What a reader hands on, fed in reads of `chunk` bytes.
std::vector<std::string> Lines(std::string_view stream, std::size_t chunk) {
  std::vector<std::string> lines;
  RequestReader reader;
  const RequestReader::Each each = [&](std::string_view line, bool too_long) {
    // Copies the text, so the collected lines don't depend on the reader's buffer after the
    // callback returns.
    lines.push_back((too_long ? "too long: " : "") + std::string(line));
    return true;
  };
  while (!stream.empty()) {
    const auto space = reader.Space();
    // There must be room after every Take, even in the middle of an overlong line; with n at 0 the
    // stream would never shrink.
    EXPECT_FALSE(space.empty());
    const std::size_t n = std::min({chunk, space.size(), stream.size()});
    std::memcpy(space.data(), stream.data(), n);
    stream.remove_prefix(n);
    EXPECT_TRUE(reader.Take(n, each));
  }
  return lines;
}

TEST(NetHelperRequestTest, TheReaderCutsLinesAndRefusesALongOneOnceWhateverTheReads) {
  // With its newline this line takes exactly kMaxRequest bytes and is still accepted; the run of
  // 'y' is one byte longer and is refused.
  const std::string longest(kMaxRequest - 1, 'x');
  const std::string stream = "rights\n\nadd 3 198.18.0.4/24\n" + longest + "\nadd 3 198.18.0.4/24" +
                             std::string(200, ' ') + "\nrights\n" + std::string(kMaxRequest, 'y') + "\nping";
  // An overlong line is reported once, with only its first 16 bytes, and the rest is dropped up to
  // its newline, so the "rights" after it reads normally. The final "ping" has no newline and is
  // never handed on.
  const std::vector<std::string> expected = {"rights",
                                             "",
                                             "add 3 198.18.0.4/24",
                                             longest,
                                             "too long: add 3 198.18.0.4",
                                             "rights",
                                             "too long: yyyyyyyyyyyyyyyy"};
  // Single bytes split every line, 7 matches "rights" with its newline, and 1000 is cut down to
  // whatever Space offers.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, kMaxRequest, std::size_t{1000}}) {
    EXPECT_EQ(Lines(stream, chunk), expected) << "reads of " << chunk;
  }
}

TEST(NetHelperRequestTest, TheReaderStopsWhereItsReceiverSays) {
  RequestReader reader;
  int seen = 0;
  const std::string text = "rights\nrights\nrights\n";
  std::memcpy(reader.Space().data(), text.data(), text.size());
  // All three lines arrive in one Take. The callback returns true at 1 and false at 2, so the
  // third line isn't delivered and Take itself returns false.
  EXPECT_FALSE(reader.Take(text.size(), [&](std::string_view, bool) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace kd::nethelper
