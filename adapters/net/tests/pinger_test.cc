/*
 * Tests the ping client at two levels. The reply matcher gets hand-made packets, most of them a
 * valid reply with one thing altered, and needs no network. The lab tests send real pings between
 * network namespaces, through a datagram socket and through a raw one, and are skipped where
 * namespaces cannot be made. Pings without capabilities run in a child process, so the test
 * process keeps its own.
 */
#include "adapters/net/pinger.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "adapters/net/gid_udp.h"
#include "platform/netif/tests/network_lab.h"
#include "testing/child_process.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

std::uint32_t Ip(const char* text) { return ToInAddr(IP(text)); }

// Must outlive every EchoRequest made below, since the request only holds a span over it. Its even
// length also keeps WithChecksum's byte pairs whole.
const std::vector<std::uint8_t> kPayload = {'k', 'd', 0, 1};

EchoRequest Request() { return {Ip("10.79.0.2"), 0x1234, 0, kPayload}; }

// The checksum of an ICMP message made again after a change.
std::vector<std::uint8_t> WithChecksum(std::vector<std::uint8_t> bytes) {
  // The checksum field counts as zero while the sum is taken. The bytes are read in pairs, so the
  // length must be even and at least 4.
  bytes[2] = bytes[3] = 0;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) sum += bytes[i] << 8 | bytes[i + 1];
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  // The complement goes in high byte first: a sum of 0x12345 folds to 0x2346, its complement is
  // 0xDCB9, and the bytes are 0xDC and 0xB9.
  bytes[2] = static_cast<std::uint8_t>(~sum >> 8);
  bytes[3] = static_cast<std::uint8_t>(~sum);
  return bytes;
}

std::vector<std::uint8_t> Reply() { return EncodeEchoReply(Request()); }

std::vector<std::uint8_t> WithIpHeader(const std::vector<std::uint8_t>& icmp, std::uint32_t source,
                                       std::size_t options = 0) {
  std::vector<std::uint8_t> packet(20 + options, 0);
  // The low four bits give the header length in 32-bit words: 20 bytes make 0x45, and 8 bytes of
  // options make 0x47. It is taken before the ICMP bytes are appended, while the packet is still
  // header only; `options` must be a multiple of 4.
  packet[0] = static_cast<std::uint8_t>(0x40 | (packet.size() / 4));
  packet[9] = 1;
  // The address is already in network byte order, so its bytes are copied as they are.
  std::memcpy(packet.data() + 12, &source, sizeof source);
  packet.insert(packet.end(), icmp.begin(), icmp.end());
  return packet;
}

TEST(EchoReplyMatch, OnlyTheExactReplyFromTheHostMatches) {
  const std::uint32_t host = Ip("10.79.0.2");
  // One byte changed, the checksum made to fit unless it is the byte changed.
  const auto changed = [](std::size_t at, std::uint8_t bits) {
    std::vector<std::uint8_t> bytes = Reply();
    // XOR makes sure the byte really changes. The ICMP header is 8 bytes, so offsets 1, 3, 5 and 7
    // hit code, checksum, identifier and sequence, and 9 turns the payload's 'd' into 'D'.
    bytes[at] ^= bits;
    return at == 3 ? bytes : WithChecksum(bytes);
  };
  std::vector<std::uint8_t> longer = Reply();
  longer.push_back(0);
  longer.push_back(0);  // two zero bytes keep the sum
  std::vector<std::uint8_t> shorter = Reply();
  // Two bytes go, not one, so the length stays even and the checksum can be made valid again; only
  // the missing payload is left to refuse.
  shorter.resize(shorter.size() - 2);
  shorter = WithChecksum(shorter);
  const struct {
    const char* what;
    std::vector<std::uint8_t> packet;
    bool raw;
    // For raw packets the rows set this to a misleading value: 0 where the header's source is
    // right, the host where it is wrong. Only the header may decide.
    std::uint32_t from;
    bool matches;
  } cases[] = {
      {"the reply", Reply(), false, host, true},
      {"the reply with its checksum made again", WithChecksum(Reply()), false, host, true},
      {"the reply behind an IPv4 header", WithIpHeader(Reply(), host), true, 0, true},
      {"the reply behind a header with options", WithIpHeader(Reply(), host, 8), true, 0, true},
      {"from another address", Reply(), false, Ip("10.79.0.3"), false},
      {"raw, from another address", WithIpHeader(Reply(), Ip("10.79.0.3")), true, host, false},
      {"the request itself", EncodeEchoRequest(Request()), false, host, false},
      {"another code", changed(1, 0x01), false, host, false},
      {"a bad checksum", changed(3, 0x55), false, host, false},
      {"another identifier", changed(5, 0x01), false, host, false},
      {"another sequence", changed(7, 0x01), false, host, false},
      {"another payload", changed(9, 0x20), false, host, false},
      {"a longer packet", longer, false, host, false},
      {"a shorter packet", shorter, false, host, false},
      {"raw without its header", Reply(), true, host, false},
      {"a header longer than the packet",
       {0x4F, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 10, 79, 0, 2, 0, 0, 0, 0},
       true,
       0,
       false},
      {"not ICMP",
       [&] {
         auto p = WithIpHeader(Reply(), host);
         // Protocol 17 is UDP; the ICMP bytes behind the header are still a perfect reply.
         p[9] = 17;
         return p;
       }(),
       true, 0, false},
      {"empty", {}, false, host, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEchoReply(c.packet, c.raw, c.from, Request()), c.matches) << c.what;
}

// A ping group range of this process's group alone; a user namespace maps no other.
std::string OwnGroupRange() {
  const std::string group = std::to_string(getegid());
  return group + " " + group;
}

// The pinging host "pc" and the answering "peer" on one bridge in a third namespace; no route leads away.
class PingerLab : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"switch", "pc", "peer"}) {
      // The text is empty on success. Otherwise it gives the reason, and the skip in SetUp keeps
      // the test body from running.
      const std::string refusal = lab_.AddNamespace(name);
      if (!refusal.empty()) GTEST_SKIP() << refusal;
    }
    ASSERT_TRUE(lab_.AddBridge("switch", "br0"));
    ASSERT_TRUE(lab_.Connect("pc", "eth0", "switch", "br0", {"10.79.0.1/24"}));
    ASSERT_TRUE(lab_.Connect("peer", "eth0", "switch", "br0", {"10.79.0.2/24"}));
  }

  // Answers for the peer, an unused address of the subnet and an address no route leads to.
  void ExpectAnswers(IcmpPinger& pinger) {
    // The long limit costs nothing when the host is alive, because the ping returns with the
    // reply; the silent addresses use up their time, so they get a short one.
    EXPECT_TRUE(pinger.Ping(IP("10.79.0.2"), 10s));
    EXPECT_FALSE(pinger.Ping(IP("10.79.0.99"), 300ms));
    // Having no route must come back as a plain false, not as PingUnavailable: the socket itself
    // did open.
    EXPECT_FALSE(pinger.Ping(IP("10.80.0.1"), 300ms));
    EXPECT_TRUE(pinger.Ping(IP("10.79.0.2"), 10s)) << "a second ping on the same socket";
  }

  testing::NetworkLab lab_;
};

TEST_F(PingerLab, DatagramSocketAnswersOnlyForALiveHost) {
  // Without this the pinger could fall back to a raw socket, and the test would pass without
  // touching the datagram path.
  ASSERT_TRUE(lab_.SetSysctl("pc", "net.ipv4.ping_group_range", OwnGroupRange()));
  lab_.RunIn("pc", [&] {
    IcmpPinger pinger;
    ExpectAnswers(pinger);
  });
}

TEST_F(PingerLab, RawSocketAnswersOnlyForALiveHost) {
  lab_.RunIn("pc", [&] {
    IcmpPinger pinger;
    // Called before the first ping, since that is what opens the socket.
    pinger.UseRawSocketForTesting();
    ExpectAnswers(pinger);
  });
}

TEST_F(PingerLab, ARawSocketIgnoresTheRepliesToAnotherPinger) {
  lab_.RunIn("pc", [&] {
    std::atomic<bool> first_answered = false;
    std::atomic<bool> done = false;
    std::atomic<int> answers = 0;
    std::atomic<int> silences = 0;
    // A plain int will do: one thread writes it, and it is read only after that thread is joined.
    int answers_while_waiting = 0;
    // Both threads start inside the runner, so both are in "pc".
    std::thread live([&] {
      IcmpPinger pinger;
      pinger.UseRawSocketForTesting();
      while (!done) {
        (pinger.Ping(IP("10.79.0.2"), 10s) ? answers : silences) += 1;
        // Set after silence too, so the other thread cannot wait forever for a first answer.
        first_answered = true;
      }
    });
    std::thread unused([&] {
      IcmpPinger pinger;
      pinger.UseRawSocketForTesting();
      while (!first_answered) std::this_thread::sleep_for(1ms);
      // Counts only the answers that come during the 3 s wait, not those from before it.
      const int before = answers;
      EXPECT_FALSE(pinger.Ping(IP("10.79.0.99"), 3s));
      answers_while_waiting = answers - before;
      // Reached even when the expectation above fails, as EXPECT does not return; otherwise the
      // live thread would ping without end.
      done = true;
    });
    unused.join();
    live.join();
    // Linux hands each raw ICMP socket a copy of the replies arriving in its namespace, so without
    // any answers in this time the test would prove nothing.
    EXPECT_GT(answers_while_waiting, 0) << "the live peer's replies reached the waiting socket too";
    EXPECT_EQ(silences.load(), 0);
  });
}

TEST_F(PingerLab, WithoutCapabilitiesOnlyThePingGroupRangeOpensASocket) {
  lab_.RunIn("pc", [&] {
    // A new namespace's ping group range is "1 0": no group may open a datagram socket.
    EXPECT_EQ(RunInChildProcess([] {
                // The child reports through its exit code: 0 is success, and each other number
                // names the step that failed.
                if (!ClearCapabilities()) return 10;
                IcmpPinger pinger;
                try {
                  pinger.Ping(IP("10.79.0.2"), 10s);
                  return 11;
                } catch (const PingUnavailable& e) {
                  if (std::string(e.what()) != "ping needs CAP_NET_RAW or a group in net.ipv4.ping_group_range") {
                    return 12;
                  }
                  // Linux refuses a raw socket with EPERM and a datagram one outside the group
                  // range with EACCES; either may be the last attempt.
                  return e.GetCode() == EPERM || e.GetCode() == EACCES ? 0 : 13;
                }
              }),
              0);
  });
  ASSERT_TRUE(lab_.SetSysctl("pc", "net.ipv4.ping_group_range", OwnGroupRange()));
  lab_.RunIn("pc", [&] {
    EXPECT_EQ(RunInChildProcess([] {
                // With the capabilities gone a raw socket is out of reach, so an answer here can
                // only come through the datagram socket.
                if (!ClearCapabilities()) return 10;
                IcmpPinger pinger;
                return pinger.Ping(IP("10.79.0.2"), 10s) ? 0 : 11;
              }),
              0);
  });
}

}  // namespace
}  // namespace kd
