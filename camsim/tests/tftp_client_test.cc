#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "adapters/net/tftp_packet.h"
#include "camsim/tests/emulator_fixture.h"
#include "platform/camproto/camera_protocol.h"

namespace kd::camsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Small enough that the padding faults give files of exact sizes.
constexpr const char* kTinyImage = "image?res=full;x0=0;y0=0;x1=64;y1=64;";

Bytes TftpRequest(std::uint16_t opcode, const std::string& name) {
  Bytes bytes{0, static_cast<std::uint8_t>(opcode)};
  for (const std::string& text : {name, std::string("netascii"), std::string("blksize"), std::string("1450")}) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  }
  return bytes;
}

class TftpClientTest : public EmulatorTest {
 protected:
  void SetUp() override { camera_ = &AddCamera(1, "420/61705"); }

  TranscriptEntry Last() const {
    EXPECT_TRUE(emulator_->GetTranscript().AwaitSettled());
    const auto entries = emulator_->GetTranscript().EntriesOf(TestAddress(1));
    EXPECT_FALSE(entries.empty());
    return entries.empty() ? TranscriptEntry{} : entries.back();
  }
  void Fault(const char* name, const char* value = "") {
    FaultPlan faults = camera_->Faults();
    ASSERT_TRUE(faults.Set(name, value)) << name;
    camera_->SetFaults(faults);
  }
  // A file of exactly `size` bytes: the image padded to size - 92 plus its status record.
  void ImageOfSize(std::size_t size) {
    Fault("large-image", std::to_string(size - camproto::kStatusRecordSize).c_str());
  }

  EmulatedCamera* camera_ = nullptr;
};

TEST_F(TftpClientTest, RequestsCarryTheExactBytes) {
  TftpClient client = ClientFor(1);
  client.Put("reg_sset", Bytes{122});
  EXPECT_EQ(Last().request, TftpRequest(2, "reg_sset"));
  EXPECT_EQ(Last().payload, Bytes{122});
  EXPECT_EQ(client.Get("reg_get", 16), (Bytes{0x01, 0xA4}));  // 420
  EXPECT_EQ(Last().request, TftpRequest(1, "reg_get"));
  EXPECT_EQ(Last().result, "ok");
}

TEST_F(TftpClientTest, BlockSizeNegotiatedOrDefault) {
  ImageOfSize(10000);
  TftpClient client = ClientFor(1);
  EXPECT_EQ(client.Get(kTinyImage, 1 << 20).size(), 10000u);
  Fault("no-oack");
  EXPECT_EQ(client.Get(kTinyImage, 1 << 20).size(), 10000u);
  client.Put("reg_set", camproto::RegisterWritePayload(2, 150));
  EXPECT_EQ(camera_->With([](CameraState& s) { return s.RegisterOnPage(0, 2); }), 150);
}

TEST_F(TftpClientTest, ErrorPacketRaisesTheCamerasTextAndCode) {
  Fault("error-file", "info");
  TftpClient client = ClientFor(1);
  try {
    client.Get("info", 64);
    FAIL() << "no exception";
  } catch (const TftpErrorReply& e) {
    EXPECT_STREQ(e.what(), "refused by camera");
    EXPECT_EQ(e.GetCode(), tftp::kErrorAccess);
  }
}

TEST_F(TftpClientTest, SilenceTimesOut) {
  Fault("silence");
  TftpClient client = ClientFor(1);
  client.SetReceiveTimeout(std::chrono::milliseconds(50));
  EXPECT_THROW(client.Get("info", 64), GIdETimeout);
  EXPECT_THROW(client.Put("reg_sset", Bytes{1}), GIdETimeout);
}

// Lock-step and in windows, whose packets the client takes several at a time straight into the file: a
// stranger, a repeat or a lost block among them must not shift or spoil the bytes behind it.
TEST_F(TftpClientTest, StrangersRepeatsAndLossesDoNotDisturbTheTransfer) {
  // The fixed small picture padded: the same bytes in every fetch but for the status record.
  constexpr std::size_t kSize = 20000;
  constexpr std::size_t kPicture = kSize - camproto::kStatusRecordSize;
  auto fixed_picture = [this] {
    camera_->SetFaults({});
    Fault("small-image");
    ImageOfSize(kSize);
  };
  fixed_picture();
  const Bytes reference = ClientFor(1).Get(kTinyImage, 1 << 20);
  ASSERT_EQ(reference.size(), kSize);
  struct Case {
    const char* fault;
    const char* value;
  };
  for (const int window : {1, 16, -16}) {
    for (const Case& c : {Case{"foreign-port", ""}, Case{"duplicate-data", ""}, Case{"drop", "2"}, Case{"drop", "5"}}) {
      SCOPED_TRACE(std::string(c.fault) + " " + c.value + " window " + std::to_string(window));
      fixed_picture();
      Fault(c.fault, c.value);
      TftpClient client = ClientFor(1);
      // A negative window: the same size, its rest gathered after a pause.
      client.SetWindowSize(std::abs(window));
      if (window < 0) client.SetWindowGather(std::chrono::microseconds(300));
      const Bytes file = client.Get(kTinyImage, 1 << 20);
      ASSERT_EQ(file.size(), kSize);
      EXPECT_TRUE(std::equal(file.begin(), file.begin() + kPicture, reference.begin()));
      fixed_picture();
      Fault(c.fault, c.value);
      Bytes into(kSize - 1000);
      Bytes tail(1000);
      EXPECT_EQ(client.Get(kTinyImage, into, tail), kSize);
      into.insert(into.end(), tail.begin(), tail.end());
      EXPECT_TRUE(std::equal(into.begin(), into.begin() + kPicture, reference.begin()));
    }
  }
}

// A sender whose windows come in bursts with gaps between them, as a busy camera or network sends them: the
// client takes each window over several receives (with and without gathering the rest after a pause) and
// must put every block in its place and acknowledge each window once, at its end.
class SplitWindowSender {
 public:
  static constexpr std::size_t kBlock = 100;
  static constexpr int kWindow = 8;

  explicit SplitWindowSender(Bytes file) : file_(std::move(file)) {
    request_ = Open();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(request_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SplitWindowSender() {
    if (thread_.joinable()) thread_.join();
    close(request_);
  }
  std::uint16_t Port() const { return port_; }
  // Waits for the sender's end; the blocks the client acknowledged, in order.
  std::vector<std::uint16_t> Acks() {
    if (thread_.joinable()) thread_.join();
    return acks_;
  }

 private:
  static int Open() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const timeval patience{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return fd;
  }

  // The next datagram's bytes; empty when none came in time.
  static Bytes Next(int fd, sockaddr_in* from = nullptr) {
    Bytes buffer(1500);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
    if (from != nullptr) *from = peer;
    buffer.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return buffer;
  }

  void Serve() {
    sockaddr_in client{};
    const auto request = tftp::DecodeRequest(Next(request_, &client));
    if (!request || !tftp::FindOption(request->options, "windowsize")) return;
    const int transfer = Open();
    const auto send = [&](const Bytes& bytes) {
      sendto(transfer, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
    };
    send(tftp::EncodeOptionAck({{"blksize", std::to_string(kBlock)}, {"windowsize", std::to_string(kWindow)}}));
    const auto ack = [&] {
      const auto packet = tftp::DecodePacket(Next(transfer));
      if (packet && packet->opcode == tftp::Opcode::kAck) acks_.push_back(packet->number);
      return packet.has_value();
    };
    if (!ack()) return;
    const std::size_t blocks = file_.size() / kBlock + 1;
    for (std::size_t first = 1; first <= blocks; first += kWindow) {
      const std::size_t last = std::min(blocks, first + kWindow - 1);
      for (std::size_t block = first; block <= last; ++block) {
        // Bursts of one, three and the rest of the window.
        if (block == first + 1 || block == first + 4) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const std::size_t from = (block - 1) * kBlock;
        const std::size_t count = std::min(kBlock, file_.size() - from);
        send(tftp::EncodeData(static_cast<std::uint16_t>(block), std::span(file_).subspan(from, count)));
      }
      if (!ack()) break;
    }
    close(transfer);
  }

  Bytes file_;
  int request_ = -1;
  std::uint16_t port_ = 0;
  std::vector<std::uint16_t> acks_;
  std::thread thread_;
};

TEST(TftpClientSplitWindowTest, WindowsTakenOverSeveralReceivesKeepEveryBlockInPlace) {
  Bytes file(3 * SplitWindowSender::kWindow * SplitWindowSender::kBlock + 37);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + i / 100);
  for (const int gather_us : {0, 300}) {
    SCOPED_TRACE("gather " + std::to_string(gather_us) + " us");
    SplitWindowSender sender(file);
    TftpClient client;
    client.SetHost(IP(127, 0, 0, 1));
    client.SetPort(sender.Port());
    client.SetRequestedBlockSize(SplitWindowSender::kBlock);
    client.SetWindowSize(SplitWindowSender::kWindow);
    client.SetWindowGather(std::chrono::microseconds(gather_us));
    client.SetReceiveTimeout(std::chrono::milliseconds(5000));
    // The two regions part in the middle of a block.
    Bytes received(1050);
    Bytes tail(1400);
    const std::size_t size = client.Get("image?res=full;", received, tail);
    ASSERT_EQ(size, file.size());
    received.insert(received.end(), tail.begin(), tail.end());
    received.resize(size);
    EXPECT_EQ(received, file);
    EXPECT_EQ(sender.Acks(), (std::vector<std::uint16_t>{0, 8, 16, 24, 25}));
  }
}

// Packets of the client lost on the way: the request is packet 1, the ACK 0 of the OACK packet 2. The camera
// repeats what was not acknowledged and the client must answer the repeat.
TEST_F(TftpClientTest, LostAcknowledgementsAreAnsweredAgain) {
  struct Case {
    const char* label;
    int window;
    const char* lost;
  };
  const Case cases[] = {
      {"ACK 0 of the OACK, lock-step", 1, "2"},
      {"ACK 0 of the OACK, windows", 16, "2"},
      {"ACK of block 1, lock-step", 1, "3"},
      {"ACK of the first window", 4, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    camera_->SetFaults({});
    ImageOfSize(20000);
    Fault("drop-client", c.lost);
    TftpClient client = ClientFor(1);
    client.SetWindowSize(c.window);
    const Bytes file = client.Get(kTinyImage, 1 << 20);
    EXPECT_EQ(file.size(), 20000u);
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);
    EXPECT_EQ(Last().options,
              "blksize=1450;" + std::string(c.window > 1 ? "windowsize=" + std::to_string(c.window) + ";" : ""));
  }
}

TEST_F(TftpClientTest, FileOfWholeBlocksEndsWithAnEmptyBlock) {
  ImageOfSize(3 * 1450);
  TftpClient client = ClientFor(1);
  EXPECT_EQ(client.Get(kTinyImage, 1 << 20).size(), 3u * 1450);
  Bytes into(3 * 1450);
  EXPECT_EQ(client.Get(kTinyImage, into), 3u * 1450);
}

TEST_F(TftpClientTest, SizeCapEndsTheTransferWithoutWritingPastIt) {
  ImageOfSize(8000);
  for (const int window : {1, 16}) {
    SCOPED_TRACE(window);
    TftpClient client = ClientFor(1);
    client.SetWindowSize(window);
    EXPECT_THROW(client.Get(kTinyImage, 5000), TftpTooLarge);
    Bytes buffer(6000, 0x77);
    EXPECT_THROW(client.Get(kTinyImage, std::span(buffer).first(4000), std::span(buffer).subspan(4000, 92)),
                 TftpTooLarge);
    for (std::size_t i = 4092; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0x77) << i;
    EXPECT_EQ(Last().result.rfind("peer error 3", 0), 0u) << Last().result;
  }
}

// A camera that keeps answering while the transfer never moves on: a DATA number that stops, an ACK of the
// wrong block, each sent again as fast as the client answers or as the camera's resends go, for longer than
// the test's bound. They end at the wait for the awaited packet, which they must not restart. A camera that
// does move on, 8 bytes at a time inside the packet wait, ends at the transfer's time limit.
TEST_F(TftpClientTest, AHostileCameraCannotHoldATransfer) {
  using std::chrono::milliseconds;
  struct Case {
    const char* label;
    const char* fault;
    const char* value;
    bool write;
    milliseconds packet;
    milliseconds limit;  // zero: none
    bool time_limit;     // ends with TftpTimeLimit, else with the packet wait
  };
  const Case cases[] = {
      {"DATA stuck at block 7", "stuck-block", "7", false, milliseconds(300), milliseconds(0), false},
      {"ACK of the wrong block", "wrong-ack", "", true, milliseconds(300), milliseconds(0), false},
      {"a drip inside the packet wait", "drip", "100", false, milliseconds(1500), milliseconds(2000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    camera_->SetFaults({});
    ImageOfSize(20000);  // 14 blocks
    Fault(c.fault, c.value);
    TftpClient client = ClientFor(1);
    client.SetReceiveTimeout(c.packet);
    client.SetTransferTimeout(c.limit);
    const auto begin = std::chrono::steady_clock::now();
    bool limited = false;
    try {
      if (c.write) {
        client.Put("reg_set", camproto::RegisterWritePayload(2, 150));
      } else {
        client.Get(kTinyImage, 1 << 20);
      }
      ADD_FAILURE() << "no exception";
    } catch (const TftpTimeLimit&) {
      limited = true;
    } catch (const GIdETimeout&) {
    }
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(limited, c.time_limit);
    // The camera keeps going for kPatience; the client is done long before.
    EXPECT_LT(took, (c.time_limit ? c.limit : c.packet) + milliseconds(5000));
    EXPECT_GE(took, c.time_limit ? c.limit : c.packet);
  }
}

TEST_F(TftpClientTest, CancelFromAnotherThreadEndsABlockedTransfer) {
  Fault("delay", "60000");
  TftpClient client = ClientFor(1);
  client.SetReceiveTimeout(std::chrono::hours(1));
  auto cancel = std::make_shared<TftpCancel>();
  client.SetCancel(cancel);
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel->Cancel();
  });
  try {
    client.Get("info", 64);
    ADD_FAILURE() << "no exception";
  } catch (const GIdException& e) {
    EXPECT_STREQ(e.what(), "transfer cancelled");
  }
  canceller.join();
}

}  // namespace
}  // namespace kd::camsim
