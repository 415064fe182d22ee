/*
 * Checks the camera wire format from both ends: datagrams are built, bent by small helpers and
 * handed to the reply or request parser, which must accept or refuse them. Replies may carry bytes
 * ahead of the identity, requests may not. Image names, info records and register payloads are
 * held to exact text or bytes and, where a parser exists, to a round trip. The last two tests
 * change process-wide environment variables and unset them at the end, so that later tests see
 * none of it.
 */
#include "platform/camproto/camera_protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kd::camproto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Six different bytes, so that a shifted, reversed or partly copied field shows up in a
// comparison.
const Mac kMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const Address kAddress{192, 168, 0, 20};

Bytes IdentityBytes() { return Bytes(kIdentity.begin(), kIdentity.end()); }

TEST(CameraProtocolTest, RequestAndSetAddressBytes) {
  Bytes request = IdentityBytes();
  request.push_back(0x01);
  EXPECT_EQ(BuildDiscoveryRequest(), request);
  EXPECT_EQ(BuildDiscoveryRequest().size(), 22u);

  // Layout pinned below: 21 identity bytes, the command at 21, the MAC at 22 to 27 and the address
  // at 28 to 31, which makes 32.
  const Bytes set = BuildSetAddress(kMac, kAddress);
  ASSERT_EQ(set.size(), 32u);
  EXPECT_TRUE(std::equal(kIdentity.begin(), kIdentity.end(), set.begin()));
  EXPECT_EQ(set[21], 0x02);
  EXPECT_EQ(Bytes(set.begin() + 22, set.begin() + 28), Bytes(kMac.begin(), kMac.end()));
  EXPECT_EQ(Bytes(set.begin() + 28, set.end()), (Bytes{192, 168, 0, 20}));
}

struct ReplyCase {
  const char* name;
  Bytes datagram;
  bool accepted;
  std::uint8_t command;
  // True where the MAC and address are compared too; an accepted datagram with an unknown command
  // is checked for its command alone.
  bool fields;
};

// The filler 0xEE stands ahead of the datagram, so the identity begins at offset k.
Bytes WithPrefix(std::size_t k, Bytes tail) {
  Bytes bytes(k, 0xEE);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes WithCommand(std::uint8_t command) {
  Bytes bytes = BuildDiscoveryReply(kMac, kAddress);
  // Byte 21 is the first after the identity; the rest of the reply stays valid, so the command
  // alone decides the outcome.
  bytes[21] = command;
  return bytes;
}

Bytes WithTrailing() {
  Bytes bytes = BuildDiscoveryReply(kMac, kAddress);
  bytes.insert(bytes.end(), {9, 9, 9});
  return bytes;
}

TEST(CameraProtocolTest, ReplyAcceptance) {
  // The 40 bytes without an identity are longer than a whole message, so their length can't be the
  // reason they are refused.
  const ReplyCase cases[] = {
      {"valid", BuildDiscoveryReply(kMac, kAddress), true, 0x01, true},
      {"identity at offset 3", WithPrefix(3, BuildDiscoveryReply(kMac, kAddress)), true, 0x01, true},
      {"31 bytes", Truncated(BuildDiscoveryReply(kMac, kAddress), 31), false, 0, false},
      {"identity alone", IdentityBytes(), false, 0, false},
      {"unknown command 0x07", WithCommand(0x07), true, 0x07, false},
      {"trailing bytes", WithTrailing(), true, 0x01, true},
      {"no identity", Bytes(40, 0x01), false, 0, false},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = ParseCameraReply(c.datagram);
    ASSERT_EQ(message.has_value(), c.accepted);
    // A refusal that was expected ends the case here, since there is no message to read.
    if (!message) continue;
    EXPECT_EQ(message->command, c.command);
    if (c.fields) {
      EXPECT_EQ(message->mac, kMac);
      EXPECT_EQ(message->address, kAddress);
    }
  }
}

TEST(CameraProtocolTest, CameraAcceptsRequestsOnlyWithIdentityFirst) {
  EXPECT_EQ(ParseCameraRequest(BuildDiscoveryRequest())->command, kCommandFindCameras);
  const auto set = ParseCameraRequest(BuildSetAddress(kMac, kAddress));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->mac, kMac);
  EXPECT_EQ(set->address, kAddress);
  // One byte ahead of the identity is enough for refusal, whereas the reply parser finds it at
  // offset 3.
  EXPECT_FALSE(ParseCameraRequest(WithPrefix(1, BuildDiscoveryRequest())));
  EXPECT_FALSE(ParseCameraRequest(Truncated(BuildSetAddress(kMac, kAddress), 30)));
  // The reply parser accepts these same bytes and passes the command on; the camera's side refuses
  // a command it doesn't know.
  EXPECT_FALSE(ParseCameraRequest(WithCommand(0x07)));
}

TEST(CameraProtocolTest, RegisterPayloadHighByteFirst) {
  EXPECT_EQ(RegisterWritePayload(70, 0), (Bytes{70, 0, 0}));
  // 258 is 0x0102, so the high byte 1 comes before the low byte 2.
  EXPECT_EQ(RegisterWritePayload(70, 258), (Bytes{70, 1, 2}));
  EXPECT_EQ(RegisterWritePayload(127, 65535), (Bytes{127, 0xFF, 0xFF}));
}

TEST(CameraProtocolTest, ImageNamesRoundTrip) {
  // An optional field set to 0 and one left out must stay distinct through the name and back.
  const ImageRequest requests[] = {
      {Resolution::kFull, ImageWindow{0, 0, 1600, 1200}, 3, 0},
      {Resolution::kHalf, ImageWindow{32, 16, 352, 256}, 0, 1},
      {Resolution::kDefault, std::nullopt, std::nullopt, std::nullopt},
      {Resolution::kFull, std::nullopt, 25, std::nullopt},
  };
  for (const ImageRequest& request : requests) {
    const std::string name = BuildImageName(request);
    SCOPED_TRACE(name);
    // An empty result never equals a request, so a name the parser refuses fails here as well.
    EXPECT_EQ(ParseImageName(name), request);
  }
}

TEST(CameraProtocolTest, SetupToolTestImageNamesParseExactly) {
  const char* names[] = {"image?res=half;quality=15;doublescan=1;", "image?res=half;x0=0;y0=0;x1=320;y1=240;"};
  for (const char* name : names) {
    const auto request = ParseImageName(name);
    ASSERT_TRUE(request) << name;
    // Rebuilding must give the same text, including the order of the keys and the closing
    // semicolon.
    EXPECT_EQ(BuildImageName(*request), name);
  }
  const auto test = ParseImageName(names[1]);
  EXPECT_EQ(test->resolution, Resolution::kHalf);
  EXPECT_EQ(test->window, (ImageWindow{0, 0, 320, 240}));
}

TEST(CameraProtocolTest, MalformedImageNamesRefused) {
  // Each name must be refused whole, with no partial request: an unknown resolution, a window with
  // corners missing, a value that is no number, an unknown key or a key without a value.
  for (const char* name :
       {"image?res=quarter;", "image?x0=1;", "image?res=full;x0=1;y0=2;", "image?res=full;quality=a;",
        "image?res=full;colour=1;", "reg_get", "image?res=full;quality;"}) {
    EXPECT_FALSE(ParseImageName(name)) << name;
  }
}

TEST(CameraProtocolTest, InfoRecordRoundTripAndShortRefused) {
  const InfoRecord info{860, 61705, 1, kMac, 1};
  const Bytes bytes = EncodeInfo(info);
  ASSERT_EQ(bytes.size(), kInfoRecordSize);
  EXPECT_EQ(bytes[0], 0x03);  // 860 = 0x035C
  EXPECT_EQ(bytes[1], 0x5C);
  EXPECT_EQ(DecodeInfo(bytes), info);
  EXPECT_FALSE(DecodeInfo(std::span(bytes).first(13)));
  // The value takes four bytes after the parameter's number; -1 in two's complement sets every
  // bit.
  EXPECT_EQ(ParameterPayload(44, -1), (Bytes{44, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(CameraProtocolTest, PortsFollowTheEnvironment) {
  ::setenv("KALEIDAN_CAMERA_PORT_OFFSET", "10000", 1);
  // The offset is added to the standard port: 69 + 10000.
  EXPECT_EQ(TftpPort(), 10069);
  EXPECT_EQ(HttpPort(), 10080);
  ::setenv("KALEIDAN_CAMERA_PORT_OFFSET", "x", 1);
  // Text that is no number counts as no offset, and the change shows at once because the variable
  // is read again after the first call.
  EXPECT_EQ(TftpPort(), 69);
  ::unsetenv("KALEIDAN_CAMERA_PORT_OFFSET");
  EXPECT_EQ(HttpPort(), 80);
}

TEST(CameraProtocolTest, BroadcastAddressFromTheEnvironment) {
  // Parts are decimal even with a leading zero, so 010 gives 10 and not octal 8, but a part of
  // four digits is refused.
  const struct {
    const char* text;  // nullptr: unset
    std::optional<Address> address;
  } rows[] = {
      {nullptr, std::nullopt},
      {"127.0.0.1", Address{127, 0, 0, 1}},
      {"192.168.0.255", Address{192, 168, 0, 255}},
      {"010.0.0.9", Address{10, 0, 0, 9}},
      {"", std::nullopt},
      {"127.0.0", std::nullopt},
      {"127.0.0.1.", std::nullopt},
      {"127.0.0.1.5", std::nullopt},
      {"127.0..1", std::nullopt},
      {"127.0.0.256", std::nullopt},
      {"127.0.0.0001", std::nullopt},
      {"127.0.0.+1", std::nullopt},
      {" 127.0.0.1", std::nullopt},
      {"127.0.0.1 ", std::nullopt},
      {"localhost", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text == nullptr ? "unset" : row.text);
    if (row.text == nullptr) {
      ::unsetenv("KALEIDAN_CAMERA_BROADCAST");
    } else {
      ::setenv("KALEIDAN_CAMERA_BROADCAST", row.text, 1);
    }
    EXPECT_EQ(CameraBroadcastAddress(), row.address);
  }
  ::unsetenv("KALEIDAN_CAMERA_BROADCAST");
}

}  // namespace
}  // namespace kd::camproto
