/*
 * Tests the TFTP packet encoders and decoders as plain functions over bytes, with no socket.
 * Requests are compared with bytes built by hand and then decoded back; later packets mostly go
 * through their encoder and then DecodePacket. Requests and later packets have separate decoders,
 * and each must refuse the other's kind. The tables name each row through SCOPED_TRACE, so a
 * failure tells which packet it was.
 */
#include "adapters/net/tftp_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd::tftp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The opcode word followed by zero-terminated texts.
Bytes Wire(std::uint8_t opcode, std::initializer_list<std::string_view> texts) {
  // Wire(1, {"f", "octet"}) gives 0, 1, 'f', 0, "octet", 0: ten bytes. An empty text adds its zero
  // alone, which is how an empty file name travels.
  Bytes bytes{0, opcode};
  for (const std::string_view text : texts) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  }
  return bytes;
}

// The opcode word and raw bytes, for packets with a missing terminator.
Bytes Raw(std::uint8_t opcode, std::string_view rest) {
  // `rest` may hold zeros of its own, so callers pass a string_view with an explicit length; built
  // from the bare literal it would end at the first zero.
  Bytes bytes{0, opcode};
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

TEST(TftpPacketTest, RequestsEncodeToTheWireBytesAndDecodeBack) {
  struct Case {
    const char* label;
    Request request;
    Bytes wire;
  };
  const Case cases[] = {
      {"read with block size",
       {Opcode::kRead, "reg_get", "netascii", {{"blksize", "1450"}}},
       Wire(1, {"reg_get", "netascii", "blksize", "1450"})},
      {"write without options", {Opcode::kWrite, "reg_set", "octet", {}}, Wire(2, {"reg_set", "octet"})},
      {"image with two options",
       {Opcode::kRead, "image?res=full;", "netascii", {{"blksize", "1450"}, {"windowsize", "16"}}},
       Wire(1, {"image?res=full;", "netascii", "blksize", "1450", "windowsize", "16"})},
      {"empty file name", {Opcode::kRead, "", "octet", {}}, Wire(1, {"", "octet"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(EncodeRequest(c.request), c.wire);
    const auto decoded = DecodeRequest(c.wire);
    // ASSERT, not EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->opcode, c.request.opcode);
    EXPECT_EQ(decoded->file, c.request.file);
    EXPECT_EQ(decoded->mode, c.request.mode);
    EXPECT_EQ(decoded->options, c.request.options);
    // Encoding the decoded request again shows that nothing was lost or reordered on the way, the
    // options included.
    EXPECT_EQ(EncodeRequest(*decoded), c.wire);
  }
}

TEST(TftpPacketTest, PacketsAfterTheRequestDecodeToTheirFields) {
  // Holds a zero and bytes above 0x7F, so a decoder that treated the payload as text would be
  // caught.
  const Bytes payload{0xFF, 0xD8, 0x00, 0xFF, 0xD9};
  struct Case {
    const char* label;
    Bytes wire;
    Opcode opcode;
    // The block number for DATA and ACK, the error code for ERROR, and 0 for an option
    // acknowledgement, which carries no number.
    std::uint16_t number;
    Bytes payload;
    std::string text;
    std::vector<Option> options;
  };
  const Case cases[] = {
      {"data", EncodeData(0xBEEF, payload), Opcode::kData, 0xBEEF, payload, "", {}},
      {"empty last block", EncodeData(3, {}), Opcode::kData, 3, {}, "", {}},
      {"ack", EncodeAck(0x0102), Opcode::kAck, 0x0102, {}, "", {}},
      {"error",
       EncodeError(kErrorAccess, "refused by camera"),
       Opcode::kError,
       kErrorAccess,
       {},
       "refused by camera",
       {}},
      {"error without terminator", Raw(5, std::string_view("\0\1gone", 6)), Opcode::kError, 1, {}, "gone", {}},
      {"option ack",
       EncodeOptionAck({{"blksize", "1450"}, {"windowsize", "16"}}),
       Opcode::kOptionAck,
       0,
       {},
       "",
       {{"blksize", "1450"}, {"windowsize", "16"}}},
      {"option ack of nothing", EncodeOptionAck({}), Opcode::kOptionAck, 0, {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto packet = DecodePacket(c.wire);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->opcode, c.opcode);
    EXPECT_EQ(packet->number, c.number);
    // The payload is a view, so it is copied into a vector to be compared.
    EXPECT_EQ(Bytes(packet->payload.begin(), packet->payload.end()), c.payload);
    EXPECT_EQ(packet->text, c.text);
    EXPECT_EQ(packet->options, c.options);
  }
  // DATA's payload views the packet, it is not a copy.
  const Bytes data = EncodeData(1, payload);
  EXPECT_EQ(DecodePacket(data)->payload.data(), data.data() + kHeaderSize);
}

TEST(TftpPacketTest, MalformedPacketsAreRefused) {
  struct Case {
    const char* label;
    Bytes wire;
  };
  // Lengths sit just beside the valid ones: an ACK has exactly 4 bytes, so 3 and 5 are both
  // refused. An option value must end in a zero, unlike the text of an ERROR, which is accepted
  // without one.
  const Case packets[] = {
      {"empty", {}},
      {"one byte", {0}},
      {"opcode 0", {0, 0, 0, 1}},
      {"unknown opcode", {0, 7, 0, 1}},
      {"request where a reply belongs", Wire(1, {"f", "octet"})},
      {"data without block number", {0, 3, 0}},
      {"short ack", {0, 4, 0}},
      {"long ack", {0, 4, 0, 1, 0}},
      {"error without code", {0, 5, 0}},
      {"option without value", Wire(6, {"blksize"})},
      {"option value without terminator", Raw(6, std::string_view("blksize\0"
                                                                  "1450",
                                                                  12))},
  };
  for (const Case& c : packets) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(DecodePacket(c.wire));
  }
  // A request needs a file name and a mode, each with its terminator, and then options in whole
  // name and value pairs.
  const Case requests[] = {
      {"empty", {}},
      {"opcode only", {0, 1}},
      {"data where a request belongs", {0, 3, 0, 1, 'x'}},
      {"no mode", Wire(1, {"file"})},
      {"mode without terminator", Raw(1, std::string_view("file\0octet", 10))},
      {"option without value", Wire(1, {"file", "octet", "blksize"})},
  };
  for (const Case& c : requests) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(DecodeRequest(c.wire));
  }
}

TEST(TftpPacketTest, OptionNamesCompareWithoutCaseAndHighBytesOnlyEqualThemselves) {
  // The x after \xC4 is no hex digit, so it ends the escape and stays a letter whose case may
  // differ.
  const std::vector<Option> options{{"BlkSize", "1450"}, {"windowsize", "8"}, {"\xC4x", "high"}, {"\xFF", "last"}};
  struct Case {
    std::string name;
    std::optional<std::string> value;
  };
  // \xC4 and \xE4 differ by 0x20, just as 'A' and 'a' do, so folding case by that bit alone would
  // wrongly match them. \x7F is \xFF without its top bit and catches a comparison of seven bits.
  // "blksiz" shows that a prefix is not enough.
  const Case cases[] = {
      {"blksize", "1450"}, {"BLKSIZE", "1450"},    {"WindowSize", "8"},     {"blksiz", std::nullopt},
      {"\xC4x", "high"},   {"\xC4X", "high"},      {"\xE4x", std::nullopt},  // no case outside ASCII
      {"\xFF", "last"},    {"\x7F", std::nullopt}, {"tsize", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindOption(options, c.name), c.value);
  }
}

}  // namespace
}  // namespace kd::tftp
