// The engine against emulated cameras on this process's loopback addresses, without privileges.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "adapters/net/gid_exception.h"
#include "adapters/net/tftp_packet.h"
#include "camsim/camera_config.h"
#include "camsim/tests/emulator_fixture.h"
#include "platform/camproto/camera_protocol.h"
#include "platform/fd/unique_fd.h"
#include "settings/setup2.h"
#include "setuptool/camera_export.h"
#include "setuptool/camera_registers.h"
#include "setuptool/own_ping_hint.h"
#include "setuptool/setup_engine.h"
#include "setuptool/tests/engine_parts.h"
#include "setuptool/window_commands.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using camsim::TestAddress;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Answers where an emulated camera that is not silenced lives inside the PC's network (this process's loopback
// /25, as the fake host network shows it), and at the PC's own addresses. Outside it nothing is reachable.
class EmulatorPinger : public Pinger {
 public:
  explicit EmulatorPinger(camsim::CameraEmulator& emulator) : emulator_(emulator) {}
  bool Ping(const IP& host, std::chrono::milliseconds) override {
    log.push_back(host.ToString());
    if (before) before(host);
    if (own.contains(host.ToString())) return true;
    if (!anywhere && (host[4] >= 128 || IP(TestAddress(host[4])) != host)) return false;
    camsim::EmulatedCamera* camera = emulator_.Find(host.ToString());
    return camera != nullptr && !camera->Faults().silence;
  }
  std::set<std::string> own;
  std::vector<std::string> log;
  std::function<void(const IP&)> before;
  bool anywhere = false;  // the PC's network holds every emulated camera

 private:
  camsim::CameraEmulator& emulator_;
};

// The real socket on loopback. The engine's pause after a set-address datagram costs nothing in the tests'
// clock, so a camera named by it gets the time to move that the pause gives it on a real network.
class MovingCamerasSocket : public DiscoverySocket {
 public:
  explicit MovingCamerasSocket(camsim::CameraEmulator& emulator) : emulator_(emulator), udp_(IP("127.0.0.1")) {}
  void Broadcast(const std::vector<std::uint8_t>& bytes) override {
    udp_.Broadcast(bytes);
    const auto request = camproto::ParseCameraRequest(bytes);
    if (!request || request->command != camproto::kCommandSetAddress) return;
    for (const auto& camera : emulator_.Cameras()) {
      if (camera->Mac() != request->mac || camera->Faults().silence) continue;
      const std::string target = camsim::AddressText(request->address);
      camsim::WaitUntil([&] { return camera->Address() == target; });
    }
  }
  std::size_t Receive(std::vector<std::uint8_t>& bytes, int timeout_ms, IP* sender) override {
    return udp_.Receive(bytes, timeout_ms, sender);
  }

 private:
  camsim::CameraEmulator& emulator_;
  UdpDiscoverySocket udp_;
};

std::string Mac(int n) {
  char text[24];
  std::snprintf(text, sizeof text, "02-00-00-00-00-%02X", n);
  return text;
}

camproto::DiscoveryMessage Reply(int mac, const std::string& address) {
  camproto::DiscoveryMessage reply;
  reply.command = camproto::kCommandFindCameras;
  reply.mac = *camsim::ParseMac(Mac(mac));
  reply.address = *camsim::ParseAddress(address);
  return reply;
}

std::vector<std::uint8_t> ReplyBytes(int mac, const std::string& address) {
  return camproto::BuildDiscoveryReply(*camsim::ParseMac(Mac(mac)), *camsim::ParseAddress(address));
}

class EngineOnCamsimTest : public camsim::EmulatorTest {
 protected:
  // The PC's network is this process's loopback /25; 127.A.B.200 lies outside it.
  SetupEngine& Start(bool real_socket, bool virtual_time = false) {
    parts_ = std::make_unique<EngineParts>(virtual_time);
    parts_->loopback_cameras = true;
    parts_->network.AddAdapter(1, "lo", {{TestAddress(100), "255.255.255.128"}});
    pinger_ = std::make_unique<EmulatorPinger>(*emulator_);
    pinger_->own.insert(TestAddress(100));
    if (use_emulator_pinger_) parts_->use_pinger = pinger_.get();
    if (vista_) parts_->SetVista();
    if (!ini_.empty()) parts_->WriteIni(ini_);
    if (!real_socket) return parts_->Start();
    return parts_->Start(std::make_unique<MovingCamerasSocket>(*emulator_));
  }
  camsim::EmulatedCamera& Camera(int n, int mac, const std::string& spec = "420/61705") {
    return AddCamera(n, spec + ",mac=" + Mac(mac));
  }
  std::vector<camsim::TranscriptEntry> Transfers(int n) {
    emulator_->GetTranscript().AwaitSettled();
    std::vector<camsim::TranscriptEntry> transfers;
    for (const auto& entry : emulator_->GetTranscript().EntriesOf(TestAddress(n))) {
      if (entry.kind == "RRQ" || entry.kind == "WRQ") transfers.push_back(entry);
    }
    return transfers;
  }
  std::vector<std::string> Files(int n) {
    std::vector<std::string> files;
    for (const auto& entry : Transfers(n)) {
      std::string file = entry.file;
      if (entry.kind == "WRQ" && !entry.payload.empty()) file += ":" + std::to_string(entry.payload[0]);
      files.push_back(file);
    }
    return files;
  }
  std::vector<std::string> SetAddresses() {
    emulator_->GetTranscript().AwaitSettled();
    std::vector<std::string> moves;
    for (const auto& entry : emulator_->GetTranscript().Entries()) {
      if (entry.kind == "set-address") moves.push_back(entry.camera + ">" + entry.file);
    }
    return moves;
  }
  CameraInfo Listed(int mac, const std::string& address, std::int32_t state = kReadyToInstall) {
    CameraInfo camera;
    camera.mac = Ethernet(Mac(mac));
    camera.ip = IP(address);
    camera.state = state;
    parts_->engine->ComputeSortKey(camera, false);
    return camera;
  }
  const CameraInfo* Find(const CameraSet& set, int mac) {
    for (const CameraInfo& camera : set) {
      if (camera.mac == Ethernet(Mac(mac))) return &camera;
    }
    return nullptr;
  }

  std::unique_ptr<EngineParts> parts_;
  std::unique_ptr<EmulatorPinger> pinger_;
  bool use_emulator_pinger_ = true;
  bool vista_ = false;
  std::string ini_;
};

// --- Replies turned into records ------------------------------------------------------------------------------

TEST_F(EngineOnCamsimTest, AReplyBecomesARecordWithItsRegisters) {
  Camera(1, 1, "860/61705");
  Camera(2, 2);
  ASSERT_EQ(emulator_->Execute("fault " + TestAddress(2) + " silence"), "ok");
  SetupEngine& engine = Start(false);
  engine.AddCameraFromReply(Reply(1, TestAddress(1)));
  // Page, 122, 98 (an 860 only), page, 123, page, 26.
  EXPECT_THAT(Files(1), ElementsAre("reg_set:127", "reg_sset:122", "reg_get", "reg_sset:98", "reg_get", "reg_set:127",
                                    "reg_sset:123", "reg_get", "reg_set:127", "reg_sset:26", "reg_get"));
  const CameraInfo* found = Find(engine.presentCameras, 1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->model, 8);
  EXPECT_EQ(found->version, 61705);
  EXPECT_TRUE(found->present);
  EXPECT_EQ(engine.detectedCount, 1);
  EXPECT_EQ(parts_->view.Statuses().back(), "Detected Camera:     " + Mac(1) + "     " + TestAddress(1));

  // The same camera at the same address is only marked present again.
  engine.presentCameras.begin()->present = false;
  engine.presentCameras.begin()->description = "Gate";
  engine.AddCameraFromReply(Reply(1, TestAddress(1)));
  EXPECT_EQ(Transfers(1).size(), 11u);
  EXPECT_EQ(engine.presentCameras.Size(), 1u);
  EXPECT_TRUE(engine.presentCameras.begin()->present);
  EXPECT_EQ(engine.detectedCount, 1);

  // At a new address it is a new record that keeps the description; the remembered one wins when there is one.
  engine.sortMode = 2;
  engine.ResortPresent();
  engine.AddCameraFromReply(Reply(1, TestAddress(3)));
  ASSERT_EQ(engine.presentCameras.Size(), 2u);
  for (const CameraInfo& camera : engine.presentCameras) EXPECT_EQ(camera.description, "Gate");
  CameraInfo remembered = Listed(1, TestAddress(1));
  remembered.description = "Yard";
  engine.rememberedCameras.Insert(remembered);
  engine.AddCameraFromReply(Reply(1, TestAddress(4)));
  for (const CameraInfo& camera : engine.presentCameras) {
    if (camera.ip == IP(TestAddress(4))) {
      EXPECT_EQ(camera.description, "Yard");
    }
  }

  // A camera that does not answer its registers is still listed, without model and version.
  engine.AddCameraFromReply(Reply(2, TestAddress(2)));
  const CameraInfo* mute = Find(engine.presentCameras, 2);
  ASSERT_NE(mute, nullptr);
  EXPECT_EQ(mute->model, 0);
  EXPECT_EQ(mute->version, 0);
  EXPECT_FALSE(mute->mSuffix);
}

TEST_F(EngineOnCamsimTest, ScriptedRepliesFromRealCameras) {
  Camera(1, 1);
  Camera(2, 2);
  struct Row {
    const char* name;
    std::function<void(ScriptedDiscoverySocket&, int)> answer;  // after each broadcast
    std::size_t records;
    std::size_t debug_lines;
    bool conflict;
    std::size_t reads_of_camera1;  // reg_get: three per address a round, whatever number of MACs announce it
  };
  const Row rows[] = {
      {"the same camera in every pass",
       [](ScriptedDiscoverySocket& socket, int) {
         socket.script.push_back(ScriptedDiscoverySocket::Datagram(ReplyBytes(1, TestAddress(1)), IP(TestAddress(1))));
       },
       1, 0, false, 3},
      {"a sender other than the announced address",
       [](ScriptedDiscoverySocket& socket, int number) {
         if (number != 1) return;
         socket.script.push_back(ScriptedDiscoverySocket::Datagram(ReplyBytes(2, TestAddress(2)), IP(TestAddress(9))));
       },
       1, 1, false, 0},
      {"two cameras announcing one address",
       [](ScriptedDiscoverySocket& socket, int number) {
         if (number != 1) return;
         socket.script.push_back(ScriptedDiscoverySocket::Datagram(ReplyBytes(1, TestAddress(1)), IP(TestAddress(1))));
         socket.script.push_back(ScriptedDiscoverySocket::Datagram(ReplyBytes(2, TestAddress(1)), IP(TestAddress(2))));
       },
       2, 1, true, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetupEngine& engine = Start(false, true);
    ScriptedDiscoverySocket& socket = *parts_->scripted;
    socket.on_broadcast = [&](int number) { row.answer(socket, number); };
    const auto before = Files(1);
    const auto reads_before = std::count(before.begin(), before.end(), "reg_get");
    engine.RunDiscovery();
    const auto files = Files(1);
    EXPECT_EQ(std::count(files.begin(), files.end(), "reg_get") - reads_before,
              static_cast<std::ptrdiff_t>(row.reads_of_camera1));
    EXPECT_EQ(engine.presentCameras.Size(), row.records);
    EXPECT_EQ(engine.DebugLines().size(), row.debug_lines);
    // Dispatched at once: the first read after the request brought it.
    EXPECT_EQ(socket.receives[socket.broadcast_receives[0]].timeout_ms, 50);
    const auto detected = parts_->view.Matching("status Detected Camera");
    EXPECT_EQ(detected.size(), row.records);
    EXPECT_EQ(parts_->view.conflict_caption.has_value(), row.conflict);
    if (row.conflict) {
      EXPECT_EQ(*parts_->view.conflict_caption, "Warning: IP address collision detected  ");
      for (const CameraInfo& camera : engine.presentCameras) EXPECT_TRUE(camera.ipConflict);
      EXPECT_EQ(engine.conflictAddrs, std::set<IP>{IP(TestAddress(1))});
      // A later search without the conflict hides the warning.
      socket.on_broadcast = nullptr;
      engine.RunDiscovery();
      EXPECT_EQ(parts_->view.conflict_caption, std::nullopt);
      EXPECT_EQ(parts_->view.Matching("conflict ").back(), "conflict hidden");
    }
    if (row.debug_lines == 1 && !row.conflict) {
      EXPECT_EQ(engine.DebugLines()[0],
                "reply from " + TestAddress(9) + " announces " + TestAddress(2) + " (" + Mac(2) + ")");
    }
  }
}

// 1,100 cameras answer, each in every pass: a round lists the first 1,024 and says once that it dropped the
// rest; the next round takes its own 1,024.
TEST_F(EngineOnCamsimTest, ARoundTakesAtMostItsBoundOfDistinctCameras) {
  Camera(1, 1);
  SetupEngine& engine = Start(false, true);
  ScriptedDiscoverySocket& socket = *parts_->scripted;
  socket.on_broadcast = [&](int) {
    for (int n = 1; n <= 1100; ++n) {
      const camproto::Mac mac{0x02, 0, 0, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)};
      socket.script.push_back(ScriptedDiscoverySocket::Datagram(
          camproto::BuildDiscoveryReply(mac, *camsim::ParseAddress(TestAddress(1))), IP(TestAddress(1))));
    }
  };
  const std::string full = "discovery round full at 1024 cameras: later replies dropped";
  for (int round = 1; round <= 2; ++round) {
    engine.RunDiscovery();
    EXPECT_EQ(engine.presentCameras.Size(), 1024u);
    EXPECT_EQ(std::count(engine.DebugLines().begin(), engine.DebugLines().end(), full), round);
  }
  const auto listed = [&](int n) {
    return std::any_of(engine.presentCameras.begin(), engine.presentCameras.end(),
                       [n](const CameraInfo& camera) { return camera.mac[5] * 256 + camera.mac[6] == n; });
  };
  EXPECT_TRUE(listed(1));  // the first to answer, with its registers
  EXPECT_EQ(Find(engine.presentCameras, 1)->model, 4);
  EXPECT_TRUE(listed(1024));
  EXPECT_FALSE(listed(1025));
}

TEST_F(EngineOnCamsimTest, TwoRealCamerasClaimingOneAddressAreBothListedAndMarked) {
  Camera(1, 1);
  Camera(2, 2);
  ASSERT_EQ(emulator_->Execute("fault " + TestAddress(2) + " discovery-address " + TestAddress(1)), "ok");
  SetupEngine& engine = Start(true);
  engine.RunDiscovery();
  ASSERT_EQ(engine.presentCameras.Size(), 2u);
  for (const CameraInfo& camera : engine.presentCameras) {
    EXPECT_EQ(camera.ip.ToString(), TestAddress(1));
    EXPECT_TRUE(camera.ipConflict);
  }
  EXPECT_EQ(parts_->view.conflict_caption, "Warning: IP address collision detected  ");
  EXPECT_THAT(engine.DebugLines(),
              Contains("reply from " + TestAddress(2) + " announces " + TestAddress(1) + " (" + Mac(2) + ")"));
}

// A second camera answers for the first one's address with the MAC 00-00-00-00-00-00: nothing could address it
// by that MAC, so its reply is dropped and the first camera's record stays as it is.
TEST_F(EngineOnCamsimTest, AReplyWithAZeroMacIsDroppedAndDisplacesNothing) {
  Camera(1, 1);
  Camera(2, 2);
  for (const std::string& fault :
       {std::string("discovery-mac 00-00-00-00-00-00"), "discovery-address " + TestAddress(1)}) {
    ASSERT_EQ(emulator_->Execute("fault " + TestAddress(2) + " " + fault), "ok");
  }
  SetupEngine& engine = Start(true);
  engine.RunDiscovery();
  ASSERT_EQ(engine.presentCameras.Size(), 1u);
  const CameraInfo& listed = *engine.presentCameras.begin();
  EXPECT_EQ(listed.mac.ToString(), Mac(1));
  EXPECT_EQ(listed.ip.ToString(), TestAddress(1));
  EXPECT_EQ(listed.model, 4);
  EXPECT_FALSE(listed.ipConflict);
  EXPECT_EQ(parts_->view.conflict_caption, std::nullopt);
  const auto& debug = engine.DebugLines();
  EXPECT_EQ(std::count(debug.begin(), debug.end(),
                       "reply announcing " + TestAddress(1) + " dropped: MAC 00-00-00-00-00-00 is no device's"),
            1);
}

// --- The check ------------------------------------------------------------------------------------------------

TEST_F(EngineOnCamsimTest, CheckOfCamerasThatAnswerAndOfOnesThatDoNot) {
  struct Row {
    const char* name;
    std::string spec;
    std::string fault;  // for the camera, "" none
    bool pinger_answers;
    bool ping_unavailable;
    bool vista;
    bool success;
    std::size_t register_transfers;  // before the first image
    std::size_t images;
    std::string image;
    int model;
  };
  const std::string half = std::string(kTestImage);
  const std::string qv0431 = std::string(kTestImageQV0431);
  const Row rows[] = {
      {"QV0420", "420/61705", "", true, false, false, true, 12, 1, half, 4},
      {"QV0431", "431/61705", "", true, false, false, true, 18, 1, qv0431, 6},
      {"unknown model", "999/61705", "", true, false, false, true, 9, 1, half, 3},
      {"silent on XP", "420/61705", "silence", false, false, false, false, 0, 0, "", 0},
      {"ping unavailable", "420/61705", "", false, true, false, true, 12, 1, half, 4},
      {"firmware 0", "420/0", "", true, false, false, false, 24, 0, "", 4},
      {"every image refused", "420/61705", "error-file image", true, false, false, false, 12, 5, half, 4},
      {"short register reads", "420/61705", "short-reg-get", true, false, false, false, 6, 0, "", 0},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ++n;
    Camera(n, n, row.spec);
    if (!row.fault.empty()) {
      ASSERT_EQ(emulator_->Execute("fault " + TestAddress(n) + " " + row.fault), "ok");
    }
    use_emulator_pinger_ = false;
    vista_ = row.vista;
    SetupEngine& engine = Start(false);
    parts_->network.neighbours = {{1, InAddr(TestAddress(n))}};
    if (row.pinger_answers) parts_->pinger.answering = {IP(TestAddress(n))};
    if (row.ping_unavailable) parts_->pinger.unavailable = EPERM;
    CameraInfo camera = Listed(n, TestAddress(n));
    const bool ok = engine.CheckCamera(camera, 0, 5);
    EXPECT_EQ(ok, row.success);
    EXPECT_EQ(camera.state, row.success ? kInstalled : kVideoUnavailable);
    EXPECT_EQ(camera.model, row.model);
    EXPECT_EQ(engine.lastImageTime.has_value(), row.success);
    const auto files = Files(n);
    std::size_t registers = 0;
    while (registers < files.size() && files[registers].starts_with("reg_")) ++registers;
    EXPECT_EQ(registers, row.register_transfers);
    EXPECT_EQ(files.size() - registers, row.images);
    for (std::size_t i = registers; i < files.size(); ++i) EXPECT_EQ(files[i], row.image);
    // The neighbour entry went before the ping.
    EXPECT_THAT(parts_->network.log, Contains("DeleteNeighbour 1 " + TestAddress(n)));
    const auto statuses = parts_->view.Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(),
              "Requesting video from camera. If abnormal, the camera could be in use or this program is blocked by "
              "Windows Firewall.");
    EXPECT_EQ(statuses.back(), row.success ? "Success" : "Not Accessible");
    const std::string pinged =
        (row.pinger_answers ? "Succeeded pinging camera at IP address " : "Failed to ping camera at IP address ") +
        TestAddress(n);
    EXPECT_THAT(statuses, Contains(pinged));
  }
}

TEST_F(EngineOnCamsimTest, ACamerasErrorTextReachesTheLogWithItsControlsEscaped) {
  // Not the emulator: a camera that answers every transfer with an ERROR whose text would clear the
  // terminal and forge a log line of its own.
  const std::string address = TestAddress(9);
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(socket.get(), 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(camproto::TftpPort());
  ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &at.sin_addr), 1);
  ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
  std::atomic<bool> stop = false;
  std::thread camera([&] {
    const std::vector<std::uint8_t> refusal =
        tftp::EncodeError(tftp::kErrorAccess, "denied\x1b[2J\r\nCamseeder: forged");
    while (!stop) {
      pollfd entry{socket.get(), POLLIN, 0};
      if (::poll(&entry, 1, 50) != 1) continue;
      std::uint8_t request[1500];
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      if (::recvfrom(socket.get(), request, sizeof request, 0, reinterpret_cast<sockaddr*>(&peer), &length) <= 0)
        continue;
      ::sendto(socket.get(), refusal.data(), refusal.size(), 0, reinterpret_cast<const sockaddr*>(&peer), length);
    }
  });
  use_emulator_pinger_ = false;
  SetupEngine& engine = Start(false);
  parts_->pinger.answering = {IP(address)};
  CameraInfo listed = Listed(9, address);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(engine.CheckCamera(listed, 0, 5));
  const std::string said = ::testing::internal::GetCapturedStderr();
  stop = true;
  camera.join();
  const std::string escaped = "denied\\x1B[2J\\r\\nCamseeder: forged";
  EXPECT_THAT(engine.DebugLines(), Contains(HasSubstr("register pass at " + address + " failed: " + escaped)));
  EXPECT_NE(said.find(escaped), std::string::npos) << said;
  EXPECT_EQ(said.find_first_of("\x1b\r"), std::string::npos) << said;
  for (std::size_t start = 0, end; (end = said.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_FALSE(said.substr(start, end - start).starts_with("Camseeder: forged")) << said;
  }
}

TEST_F(EngineOnCamsimTest, VistaTriesTheRegistersOfACameraThatDoesNotAnswerThePing) {
  Camera(1, 1);
  ASSERT_EQ(emulator_->Execute("fault " + TestAddress(1) + " silence"), "ok");
  use_emulator_pinger_ = false;
  vista_ = true;
  SetupEngine& engine = Start(false);
  CameraInfo camera = Listed(1, TestAddress(1));
  EXPECT_FALSE(engine.CheckCamera(camera, 0, 5));
  EXPECT_EQ(camera.state, kVideoUnavailable);
  // Two passes, each ending at its first time-out.
  const auto passes = std::count_if(engine.DebugLines().begin(), engine.DebugLines().end(),
                                    [](const std::string& line) { return line.starts_with("register pass"); });
  EXPECT_EQ(passes, 2);
  EXPECT_THAT(parts_->view.Log(), Contains("pause 50"));
}

TEST_F(EngineOnCamsimTest, SilentCameraOnXpCostsNoTransfer) {
  Camera(1, 1);
  ASSERT_EQ(emulator_->Execute("fault " + TestAddress(1) + " silence"), "ok");
  use_emulator_pinger_ = false;
  SetupEngine& engine = Start(false);
  CameraInfo camera = Listed(1, TestAddress(1));
  EXPECT_FALSE(engine.CheckCamera(camera, 0, 5));
  EXPECT_THAT(parts_->view.Log(),
              ElementsAre("status Requesting video from camera. If abnormal, the camera could be in use or this "
                          "program is blocked by Windows Firewall.",
                          "pause 100", "status Failed to ping camera at IP address " + TestAddress(1), "pause 100",
                          "pause 50", "status Not Accessible", "pause 100"));
  EXPECT_TRUE(Transfers(1).empty());
}

TEST_F(EngineOnCamsimTest, PingUnavailableIsToldOncePerCommand) {
  Camera(1, 1);
  Camera(2, 2);
  use_emulator_pinger_ = false;
  SetupEngine& engine = Start(false, true);
  parts_->pinger.unavailable = EPERM;
  engine.advancedMode = 1;
  const auto select_both = [&] {
    engine.selectedCameras.Clear();
    engine.selectedCameras.Insert(Listed(1, TestAddress(1)));
    engine.selectedCameras.Insert(Listed(2, TestAddress(2)));
  };
  const std::string told = "Ping is not available: Camseeder needs CAP_NET_RAW or a group in net.ipv4.ping_group_range";
  select_both();
  engine.Button1Click();
  auto statuses = parts_->view.Statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), told), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Success"), 2);
  select_both();
  engine.Button1Click();
  statuses = parts_->view.Statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), told), 2);
  // The tool pings by itself here: the log names what this process lacks, never the helper's setcap.
  std::vector<std::string> hints;
  for (const std::string& line : engine.DebugLines()) {
    if (line.starts_with("ping is not available")) hints.push_back(line);
  }
  EXPECT_EQ(hints, std::vector<std::string>(2, OwnPingHint(parts_->root.Folder(), EPERM)));
  EXPECT_EQ(hints.front().find("setcap"), std::string::npos);
}

// --- Address assignment ---------------------------------------------------------------------------------------

class SetAddressTest : public EngineOnCamsimTest {
 protected:
  void Type(SetupEngine& engine, int mac, const std::string& address) {
    CameraInfo shown;
    shown.mac = Ethernet(Mac(mac));
    engine.ShowCameraAddress(shown);
    engine.fields.EditAnyIP = address;
  }
};

TEST_F(SetAddressTest, AnAddressInUseIsAskedAbout) {
  Camera(1, 1);
  SetupEngine& engine = Start(true);
  engine.presentCameras.Insert(Listed(1, TestAddress(1)));
  engine.fields.CheckBoxAutoIncIP = true;
  Type(engine, 1, TestAddress(1));
  parts_->view.answers = {true};
  engine.ButtonSetIPClick();
  EXPECT_EQ(parts_->view.Matching("ask ").size(), 1u);
  EXPECT_EQ(parts_->view.Matching("ask ")[0],
            "ask Installer: Address: \"" + TestAddress(1) + "\" already in use. Are you sure?");
  EXPECT_EQ(parts_->view.Statuses().back(), "Setting camera IP successful");
  EXPECT_TRUE(SetAddresses().empty());

  Type(engine, 1, TestAddress(1));
  parts_->view.answers = {false};
  engine.ButtonSetIPClick();
  EXPECT_TRUE(SetAddresses().empty());
  EXPECT_EQ(engine.fields.EditAnyIP, TestAddress(2));  // auto-increment still applies
}

TEST_F(SetAddressTest, AnUnlistedMacIsSetAndListedAndALockedOneIsLeftAlone) {
  camsim::EmulatedCamera& camera = Camera(1, 1);
  SetupEngine& engine = Start(true);
  Type(engine, 1, TestAddress(30));
  engine.ButtonSetIPClick();
  EXPECT_EQ(camera.Address(), TestAddress(30));
  EXPECT_EQ(parts_->view.Statuses().back(), "Setting camera IP successful");
  const CameraInfo* listed = Find(engine.presentCameras, 1);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->ip.ToString(), TestAddress(30));
  EXPECT_EQ(listed->state, kInstalled);
  EXPECT_THAT(SetAddresses(), ElementsAre(TestAddress(1) + ">" + TestAddress(30)));

  Camera(2, 2);
  engine.presentCameras.Insert(Listed(2, TestAddress(2), kInstalledLocked));
  engine.fields.CheckBoxAutoIncIP = true;
  Type(engine, 2, TestAddress(40));
  engine.ButtonSetIPClick();
  EXPECT_EQ(engine.fields.EditAnyIP, TestAddress(40));  // no auto-increment
  EXPECT_EQ(SetAddresses().size(), 1u);
}

TEST_F(SetAddressTest, ACameraWithoutPicturesIsTriedEightTimes) {
  Camera(1, 1, "420/61705");
  ASSERT_EQ(emulator_->Execute("fault " + TestAddress(1) + " error-file image"), "ok");
  SetupEngine& engine = Start(true);
  engine.presentCameras.Insert(Listed(1, TestAddress(1)));
  Type(engine, 1, TestAddress(31));
  engine.ButtonSetIPClick();
  EXPECT_EQ(parts_->view.Statuses().back(), "Setting camera IP failed");
  EXPECT_EQ(Find(engine.presentCameras, 1)->state, kVideoUnavailable);
  EXPECT_EQ(Find(engine.presentCameras, 1)->ip.ToString(), TestAddress(1));
  // Image attempts per try at the new address: 1, 1, 2, 2, 3, 4, 4, 5.
  std::vector<int> attempts;
  int run = 0;
  for (const std::string& file : Files(31)) {
    if (file.starts_with("image")) {
      ++run;
    } else if (run > 0) {
      attempts.push_back(run);
      run = 0;
    }
  }
  if (run > 0) attempts.push_back(run);
  EXPECT_EQ(attempts, (std::vector<int>{1, 1, 2, 2, 3, 4, 4, 5}));
}

TEST_F(SetAddressTest, SetIpForEveryCameraGivesConsecutiveAddressesInListOrder) {
  Camera(1, 1);
  Camera(2, 2);
  Camera(3, 3);
  SetupEngine& engine = Start(true);
  engine.presentCameras.Insert(Listed(1, TestAddress(1), kInstalledLocked));
  engine.presentCameras.Insert(Listed(2, TestAddress(2)));
  engine.presentCameras.Insert(Listed(3, TestAddress(3)));
  engine.fields.EditAnyIP = TestAddress(20);
  engine.ButtonSetIPAllClick();
  EXPECT_EQ(Find(engine.presentCameras, 1)->ip.ToString(), TestAddress(1));
  EXPECT_EQ(Find(engine.presentCameras, 2)->ip.ToString(), TestAddress(20));
  EXPECT_EQ(Find(engine.presentCameras, 3)->ip.ToString(), TestAddress(21));
  EXPECT_THAT(SetAddresses(),
              ElementsAre(TestAddress(2) + ">" + TestAddress(20), TestAddress(3) + ">" + TestAddress(21)));
}

// --- Automatic installation -----------------------------------------------------------------------------------

TEST_F(EngineOnCamsimTest, InstallMovesAForeignCameraIntoThePcsNetwork) {
  Camera(11, 1);
  Camera(12, 2);
  camsim::EmulatedCamera& foreign = Camera(200, 3);
  SetupEngine& engine = Start(true);
  engine.ButtonAutomaticClick();
  EXPECT_EQ(foreign.Address(), TestAddress(13));  // .11 and .12 passed over as camera addresses
  ASSERT_EQ(engine.presentCameras.Size(), 3u);
  for (const CameraInfo& camera : engine.presentCameras) {
    EXPECT_EQ(camera.state, kInstalled) << camera.mac.ToString();
    EXPECT_TRUE(camera.present);
  }
  EXPECT_EQ(Find(engine.presentCameras, 3)->ip.ToString(), TestAddress(13));
  EXPECT_THAT(SetAddresses(), ElementsAre(TestAddress(200) + ">" + TestAddress(13)));
  const auto statuses = parts_->view.Statuses();
  EXPECT_EQ(statuses.back(), "End Automatic");
  EXPECT_THAT(statuses, Contains("1 free ip detected"));
  EXPECT_EQ(parts_->view.Matching("warning ").size(), 0u);
  EXPECT_FALSE(parts_->view.busy_cursor);
  EXPECT_EQ(parts_->view.buttons.install, true);
  EXPECT_EQ(parts_->view.buttons.save_exit, true);
}

// A camera announcing an address nothing can reach it at is what the tool is for: nothing goes to that
// address, and the installation gives the camera one by its MAC and installs it there.
TEST_F(EngineOnCamsimTest, InstallGivesACameraWithAnUnusableAddressANewOne) {
  camsim::EmulatedCamera& camera = Camera(11, 1);
  ASSERT_EQ(emulator_->Execute("fault " + TestAddress(11) + " discovery-address 0.0.0.0"), "ok");
  SetupEngine& engine = Start(true);
  engine.ButtonAutomaticClick();
  EXPECT_EQ(camera.Address(), TestAddress(12));  // .11 answers the sweep's ping: the camera is there
  EXPECT_THAT(SetAddresses(), ElementsAre(TestAddress(11) + ">" + TestAddress(12)));
  EXPECT_EQ(Find(engine.selectedCameras, 1)->state, kInstalled);
  EXPECT_THAT(pinger_->log, Not(Contains("0.0.0.0")));
  EXPECT_THAT(engine.DebugLines(), Contains("camera " + Mac(1) + " announces 0.0.0.0: it needs a new address"));
}

// Kaleidan.ini as the run scripts and the client write it, without "mac": an install that moves a camera and a
// save keep every camera's settings in its new section, without a question.
TEST_F(EngineOnCamsimTest, InstallAndSaveKeepTheClientsSettingsOfSectionsWithoutMac) {
  Camera(11, 1);
  camsim::EmulatedCamera& foreign = Camera(200, 3);
  ini_ = "[common]\r\ncameras=2\r\n[camera1]\r\nip=" + TestAddress(11) +
         "\r\nmodel=4\r\nname=Front\r\nbrightness=7\r\n[camera2]\r\nip=" + TestAddress(200) +
         "\r\nmodel=4\r\nname=Yard\r\nsave_interval=250\r\n";
  SetupEngine& engine = Start(true);
  engine.ButtonAutomaticClick();
  ASSERT_EQ(foreign.Address(), TestAddress(12));
  ASSERT_TRUE(ExportCameraList(engine, parts_->root, parts_->translator));
  EXPECT_TRUE(parts_->view.Matching("ask ").empty());
  const Setup2::Sections all = Setup2(parts_->IniPath()).GetAll();
  std::map<std::string, std::map<std::string, std::string>> by_mac;
  for (const auto& [name, keys] : all) {
    if (!keys.contains("mac")) continue;
    for (const auto& [key, value] : keys) by_mac[keys.at("mac").text][key] = value.text;
  }
  EXPECT_EQ(by_mac[Mac(1)], (std::map<std::string, std::string>{{"brightness", "7"},
                                                                {"ip", TestAddress(11)},
                                                                {"mac", Mac(1)},
                                                                {"model", "4"},
                                                                {"name", "Front"},
                                                                {"version", "61705"}}));
  EXPECT_EQ(by_mac[Mac(3)], (std::map<std::string, std::string>{{"ip", TestAddress(12)},
                                                                {"mac", Mac(3)},
                                                                {"model", "4"},
                                                                {"name", "Yard"},
                                                                {"save_interval", "250"},
                                                                {"version", "61705"}}));
  EXPECT_EQ(all.at("common").at("cameras").text, "2");
}

TEST_F(EngineOnCamsimTest, InstallWithNothingToDo) {
  struct Row {
    const char* name;
    bool disable_auto_ip;
    bool foreign;
  };
  const Row rows[] = {{"every camera settled after the check", false, false}, {"Disable Auto IP", true, true}};
  Camera(11, 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.foreign && emulator_->Find(TestAddress(201)) == nullptr) Camera(201, 4);
    SetupEngine& engine = Start(true);
    engine.fields.CheckBoxDisableAutoIP = row.disable_auto_ip;
    engine.ButtonAutomaticClick();
    EXPECT_THAT(parts_->view.Statuses(), Not(Contains("Start Detecting Available IP")));
    EXPECT_TRUE(SetAddresses().empty());
    if (row.foreign) {
      const CameraInfo* stuck = Find(engine.selectedCameras, 4);
      ASSERT_NE(stuck, nullptr);
      EXPECT_TRUE(stuck->newIp.IsZero());
      EXPECT_EQ(Find(engine.presentCameras, 4)->state, kVideoUnavailable);
    }
    EXPECT_EQ(Find(engine.presentCameras, 1)->state, kInstalled);
    EXPECT_EQ(parts_->view.Statuses().back(), "End Automatic");
  }
}

TEST_F(EngineOnCamsimTest, InstallInBasicModeReadsTheClientsCamerasFirst) {
  Camera(11, 1);
  ini_ = "[camera1]\r\nip=" + TestAddress(11) + "\r\nmac=" + Mac(1) +
         "\r\nmodel=4\r\n\r\n[camera2]\r\nip=" + TestAddress(60) + "\r\nmac=" + Mac(9) + "\r\nmodel=4\r\n";
  struct Row {
    bool locked;
    std::size_t listed;
  };
  for (const Row row : {Row{true, 2}, Row{false, 1}}) {
    SCOPED_TRACE(row.locked ? "locked" : "unlocked");
    SetupEngine& engine = Start(true);
    engine.fields.CheckBoxKeepOld = row.locked;
    engine.ButtonAutomaticClick();
    EXPECT_EQ(parts_->view.Statuses()[0], "total 2, valid 2");  // read back before anything else
    EXPECT_EQ(engine.presentCameras.Size(), row.listed);
    const CameraInfo* absent = Find(engine.presentCameras, 9);
    if (row.locked) {
      ASSERT_NE(absent, nullptr);
      EXPECT_EQ(absent->state, kInstalledLocked);
      EXPECT_FALSE(absent->present);
      EXPECT_EQ(Find(engine.presentCameras, 1)->state, kInstalledLocked);
    } else {
      EXPECT_EQ(absent, nullptr);
      EXPECT_EQ(Find(engine.presentCameras, 1)->state, kInstalled);
    }
  }
}

TEST_F(EngineOnCamsimTest, InstallInAdvancedModeWorksOnTheSelection) {
  for (int n = 1; n <= 5; ++n) Camera(10 + n, n);
  Camera(201, 6);
  SetupEngine& engine = Start(true);
  engine.advancedMode = 1;
  engine.Button1Click();
  ASSERT_EQ(engine.presentCameras.Size(), 6u);
  // Two of six selected: the foreign camera and one at home.
  std::vector<int> rows;
  for (const CameraInfo& camera : engine.presentCameras) {
    if (camera.mac == Ethernet(Mac(6)) || camera.mac == Ethernet(Mac(2))) rows.push_back(camera.row);
  }
  engine.ListBox1Click(rows);
  ASSERT_EQ(engine.selectedCameras.Size(), 2u);
  const auto images = [&] {
    std::size_t count = 0;
    for (const int n : {11, 13, 14, 15}) {
      for (const std::string& file : Files(n)) count += file.starts_with("image") ? 1 : 0;
    }
    return count;
  };
  const std::size_t images_of_others = images();
  engine.ButtonAutomaticClick();
  EXPECT_THAT(SetAddresses(), ElementsAre(TestAddress(201) + ">" + TestAddress(16)));
  EXPECT_EQ(images(), images_of_others);  // only the selection was checked
  EXPECT_EQ(Find(engine.presentCameras, 6)->state, kInstalled);

  // With no selection every listed camera is selected and processed.
  engine.selectedCameras.Clear();
  engine.ButtonAutomaticClick();
  EXPECT_EQ(engine.selectedCameras.Size(), 6u);
  for (const CameraInfo& camera : engine.presentCameras) EXPECT_EQ(camera.state, kInstalled);
  EXPECT_EQ(parts_->view.Matching("warning ").size(), 0u);
}

// A camera that answers without ever finishing a transfer (a DATA number that stops, an ACK of the wrong
// block, a drip of 8 bytes inside every packet wait) fails its check as a silent camera does, in bounded
// time, and the installation goes on: the next camera is installed. The limit of a test image is cut to
// 1.5 s here, and the tries to two at the camera's address and two at its new one (one image, then two); a
// transfer that reached its limit is not tried again, at the old address nor at the new one.
class HostileCameraTest : public EngineOnCamsimTest {
 protected:
  // `failure`: how the first failed transfer is logged, with %s for the camera's address; `images`: the
  // test images asked of the hostile camera at its two addresses.
  void InstallBeside(const std::string& fault, const char* failure, std::size_t images) {
    camsim::EmulatedCamera& hostile = Camera(11, 1);
    Camera(12, 2);
    ASSERT_EQ(emulator_->Execute("fault " + TestAddress(11) + " " + fault), "ok");
    SetupEngine& engine = Start(true);
    SetupTiming timing;
    timing.imageTimeLimit = 1500ms;
    timing.searchImageTries = 2;
    timing.setAddressImageTries = {1, 2};
    engine.SetTimingForTesting(timing);
    const auto begin = std::chrono::steady_clock::now();
    engine.ButtonAutomaticClick();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    EXPECT_EQ(Find(engine.presentCameras, 2)->state, kInstalled);
    EXPECT_EQ(Find(engine.presentCameras, 1)->state, kVideoUnavailable);
    char line[160];
    std::snprintf(line, sizeof line, failure, TestAddress(11).c_str());
    EXPECT_THAT(engine.DebugLines(), Contains(std::string(line)));
    EXPECT_EQ(parts_->view.Statuses().back(), "End Automatic");
    ASSERT_NE(hostile.Address(), TestAddress(11));  // given a new address, and checked there too
    // Counted as asked: the camera's side of a held transfer goes on until its own patience ends.
    std::size_t asked = 0;
    for (const std::string& address : {TestAddress(11), hostile.Address()}) {
      for (const auto& entry : emulator_->GetTranscript().EntriesOf(address)) {
        asked += entry.kind == "RRQ" && entry.file.starts_with("image") ? 1 : 0;
      }
    }
    EXPECT_EQ(asked, images);
  }
};

TEST_F(HostileCameraTest, DataNumberThatStops) {
  // Each image ends at the packet wait, and is tried again.
  InstallBeside("stuck-block 2", "test image of %s failed: timeout", 5);
}

TEST_F(HostileCameraTest, AcknowledgementOfTheWrongBlock) {
  InstallBeside("wrong-ack", "register pass at %s failed: timeout", 0);
}

TEST_F(HostileCameraTest, DripInsideThePacketWait) {
  InstallBeside("drip 100", "test image of %s failed: transfer time limit", 2);
}

// One camera answers each discovery request with 300 more replies of made-up MACs naming addresses where
// nothing answers. The rounds read registers and check silent cameras only until these have cost their
// time, so the installation ends in seconds rather than at 0.5 s or more a reply, and the real camera is
// installed. On Vista a silent camera's check waits for two register passes, so there the check's own time
// shows.
TEST_F(EngineOnCamsimTest, AFloodOfSilentRepliesEndsTheRoundAndTheRealCameraIsInstalled) {
  Camera(1, 1);
  ASSERT_EQ(emulator_->Execute("fault " + TestAddress(1) + " discovery-spoof 300"), "ok");
  struct Row {
    bool vista;
    bool disable_auto_ip;
  };
  for (const Row row : {Row{false, false}, Row{true, true}}) {
    SCOPED_TRACE(row.vista ? "Vista" : "XP");
    vista_ = row.vista;
    SetupEngine& engine = Start(true);
    engine.fields.CheckBoxDisableAutoIP = row.disable_auto_ip;
    const auto begin = std::chrono::steady_clock::now();
    engine.ButtonAutomaticClick();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 60s);
    EXPECT_EQ(Find(engine.presentCameras, 1)->state, kInstalled);
    // The socket's buffer may lose some of a burst, never most.
    EXPECT_GT(engine.presentCameras.Size(), 100u);
    EXPECT_THAT(engine.DebugLines(),
                Contains("discovery round spent its time on silent cameras from " + TestAddress(1) +
                         ": its later cameras listed without reading their registers"));
    if (row.vista) {
      EXPECT_THAT(engine.DebugLines(), Contains("check spent its time on silent cameras: the rest left unchecked"));
    }
    EXPECT_EQ(parts_->view.Statuses().back(), "End Automatic");
  }
}

// Cameras whose registers do not answer are found first and spend a round's time for silent cameras; cameras
// that answer come 300 ms later and sort after them. Those are still read when found, so the check does not
// take them for silent ones and installs each at its own address. Silent cameras of one host spend that host's
// time only; each camera that does not answer is its own host. "Disable Auto IP" keeps the silent cameras
// from being given addresses one by one, which is not what is tried here.
struct SilentFirst {
  const char* name;
  int silent_cameras;  // each its own host, answering discovery but no transfer
  int spoofed;         // made-up silent cameras announced by one real camera
};

void PrintTo(const SilentFirst& row, std::ostream* out) { *out << row.name; }

class SilentFirstTest : public EngineOnCamsimTest, public ::testing::WithParamInterface<SilentFirst> {};

TEST_P(SilentFirstTest, CamerasThatAnswerAfterSilentOnesAreReadAndInstalled) {
  const SilentFirst& row = GetParam();
  for (int n = 1; n <= row.silent_cameras; ++n) {
    Camera(n, n);
    ASSERT_EQ(emulator_->Execute("fault " + TestAddress(n) + " wrong-ack"), "ok");
  }
  if (row.spoofed > 0) {
    Camera(1, 1);
    ASSERT_EQ(emulator_->Execute("fault " + TestAddress(1) + " discovery-spoof " + std::to_string(row.spoofed)), "ok");
  }
  const auto later_mac = [](int k) { return "02-00-00-10-00-0" + std::to_string(k); };
  for (int k = 1; k <= 4; ++k) {
    AddCamera(40 + k, "420/61705,mac=" + later_mac(k));
    ASSERT_EQ(emulator_->Execute("fault " + TestAddress(40 + k) + " discovery-delay 300"), "ok");
  }
  SetupEngine& engine = Start(true);
  engine.fields.CheckBoxDisableAutoIP = true;
  engine.ButtonAutomaticClick();
  for (int k = 1; k <= 4; ++k) {
    const CameraInfo* camera = nullptr;
    for (const CameraInfo& listed : engine.presentCameras) {
      if (listed.mac == Ethernet(later_mac(k))) camera = &listed;
    }
    ASSERT_NE(camera, nullptr) << later_mac(k);
    EXPECT_EQ(camera->state, kInstalled) << later_mac(k);
    EXPECT_EQ(camera->model, 4) << later_mac(k);
    EXPECT_EQ(camera->ip.ToString(), TestAddress(40 + k));
  }
  for (int n = 1; n <= row.silent_cameras; ++n) EXPECT_NE(Find(engine.presentCameras, n)->state, kInstalled) << n;
  if (row.spoofed > 0) {
    EXPECT_EQ(Find(engine.presentCameras, 1)->state, kInstalled);
    EXPECT_THAT(engine.DebugLines(),
                Contains("discovery round spent its time on silent cameras from " + TestAddress(1) +
                         ": its later cameras listed without reading their registers"));
  }
  EXPECT_EQ(parts_->view.Statuses().back(), "End Automatic");
}

INSTANTIATE_TEST_SUITE_P(SilentCameras, SilentFirstTest,
                         ::testing::Values(SilentFirst{"TwelveCamerasWhoseRegistersDoNotAnswer", 12, 0},
                                           SilentFirst{"OneHostAnnouncingThirtySilentCameras", 0, 30}),
                         [](const ::testing::TestParamInfo<SilentFirst>& info) {
                           return std::string(info.param.name);
                         });

// Silent cameras of many hosts (made-up senders cost nothing) each spend only their own host's time, but all
// of them together no more than the round's whole time: past it, later cameras are listed unread.
TEST_F(EngineOnCamsimTest, SilentCamerasOfManyHostsStopAtTheRoundsWholeTime) {
  for (int n = 1; n <= 12; ++n) {
    Camera(n, n);
    ASSERT_EQ(emulator_->Execute("fault " + TestAddress(n) + " wrong-ack"), "ok");
  }
  SetupEngine& engine = Start(true);
  SetupTiming timing;
  timing.silentRoundLimit = 1500ms;
  engine.SetTimingForTesting(timing);
  engine.fields.CheckBoxDisableAutoIP = true;
  engine.ButtonAutomaticClick();
  EXPECT_THAT(engine.DebugLines(), Contains("discovery round spent its time on silent cameras: later cameras listed "
                                            "without reading their registers"));
  EXPECT_EQ(parts_->view.Statuses().back(), "End Automatic");
}

// One camera answers each discovery request with as many more replies from made-up MACs, all announcing its own
// address. The registers there answer for whichever camera holds it, so a round reads them once, whatever
// number of MACs announce it, and lists the others with what that read gave; the real cameras are installed.
// "Disable Auto IP" keeps the made-up cameras at the shared address from being given addresses one by one.
class FloodAtOneAddressTest : public EngineOnCamsimTest, public ::testing::WithParamInterface<int> {};

TEST_P(FloodAtOneAddressTest, ReadsItsRegistersOnceARoundAndInstallsTheRealCameras) {
  const int clones = GetParam();
  Camera(1, 1);
  Camera(2, 2);
  ASSERT_EQ(emulator_->Execute("fault " + TestAddress(1) + " discovery-clones " + std::to_string(clones)), "ok");
  // Inside the listening window but after the burst, which may fill the socket's buffer while it comes.
  ASSERT_EQ(emulator_->Execute("fault " + TestAddress(2) + " discovery-delay 100"), "ok");
  SetupEngine& engine = Start(true);
  const auto model_reads = [&] {
    const auto files = Files(1);
    return std::count(files.begin(), files.end(), "reg_sset:122");
  };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const auto before = model_reads();
    engine.RunDiscovery();
    EXPECT_EQ(model_reads() - before, 1);
    // The socket's buffer may lose some of a burst, never most of the first hundred.
    EXPECT_GT(engine.presentCameras.Size(), 100u);
    for (const CameraInfo& camera : engine.presentCameras) {
      EXPECT_EQ(camera.model, 4) << camera.mac.ToString();
      EXPECT_EQ(camera.version, 61705) << camera.mac.ToString();
    }
  }
  const auto before = model_reads();
  engine.fields.CheckBoxDisableAutoIP = true;
  engine.ButtonAutomaticClick();
  // Two rounds and the check of the first camera there; the made-up ones are passed over for its address.
  EXPECT_EQ(model_reads() - before, 3);
  for (const int mac : {1, 2}) {
    ASSERT_NE(Find(engine.presentCameras, mac), nullptr) << mac;
    EXPECT_EQ(Find(engine.presentCameras, mac)->state, kInstalled) << mac;
  }
  EXPECT_EQ(Find(engine.presentCameras, 1)->ip.ToString(), TestAddress(1));
  EXPECT_EQ(parts_->view.Statuses().back(), "End Automatic");
}

INSTANTIATE_TEST_SUITE_P(Floods, FloodAtOneAddressTest, ::testing::Values(300, 1000),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Macs"; });

// --- Sites of many cameras ------------------------------------------------------------------------------------

// A search right after a check first waits out the quiet time; that wait takes nothing from the round, whose
// cameras are all read however long it then takes (here 2.9 s of waiting and 30 status pauses of 100 ms).
TEST_F(EngineOnCamsimTest, ASearchAfterTheQuietTimeReadsEveryCamera) {
  constexpr int kCameras = 30;
  for (int n = 1; n <= kCameras; ++n) Camera(n, n);
  SetupEngine& engine = Start(true);
  engine.lastImageTime = parts_->clock.TickNow();
  engine.RunDiscovery();
  EXPECT_THAT(parts_->view.Statuses(), Contains("waiting for broadcast request to become accessible"));
  ASSERT_EQ(engine.presentCameras.Size(), static_cast<std::size_t>(kCameras));
  // Asked, at least: on a loaded machine an answer may still miss its time-out.
  for (int n = 1; n <= kCameras; ++n) EXPECT_FALSE(Transfers(n).empty()) << TestAddress(n);
  EXPECT_THAT(engine.DebugLines(), Not(Contains(HasSubstr("discovery round spent its time on silent cameras"))));
}

// Each camera of a site costs its register reads, its check and a status pause for each; a slow one also its
// lateness. However long a round or a check takes, every camera whose registers answer is read, checked and
// installed, and the save writes a section for each: the time bounds are for cameras that do not answer. The
// PC's network is the /16 around the test's addresses here, with room for 256 cameras (model 430) outside the
// test's own /24. The slow camera answers first (the others 100 ms after it) and holds the first answer of
// every transfer 400 ms, inside the 500 ms a packet may take.
struct Site {
  const char* name;
  int cameras;
  bool slowFirst;
};

void PrintTo(const Site& site, std::ostream* out) { *out << site.name; }

class SiteTest : public EngineOnCamsimTest, public ::testing::WithParamInterface<Site> {
 protected:
  // Camera k (from 0): 127.A.(B+1+k/200).(1+k%200) beside the test's 127.A.B.n; MAC 02-00-00-00-HH-LL of k+1.
  static std::string SiteAddress(int k) {
    const IP base(TestAddress(1));
    return IP(base[1], base[2], (base[3] + 1 + k / 200) % 256, 1 + k % 200).ToString();
  }
  static std::string SiteMac(int k) {
    char text[24];
    std::snprintf(text, sizeof text, "02-00-00-00-%02X-%02X", (k + 1) >> 8, (k + 1) & 0xFF);
    return text;
  }
  // Until every camera has answered one broadcast: a loaded machine may take longer than the first round's
  // listening windows to start the emulator's sockets and threads for hundreds of cameras.
  void AwaitEveryAnswer(int cameras) {
    UdpDiscoverySocket socket(IP("127.0.0.1"));
    socket.Broadcast(camproto::BuildDiscoveryRequest());
    std::set<camproto::Mac> answered;
    const auto deadline = std::chrono::steady_clock::now() + camsim::kPatience;
    while (answered.size() < static_cast<std::size_t>(cameras) && std::chrono::steady_clock::now() < deadline) {
      std::vector<std::uint8_t> bytes(camproto::kReplyBufferSize);
      try {
        socket.Receive(bytes, 100, nullptr);
      } catch (const GIdException&) {
        continue;
      }
      if (const auto reply = camproto::ParseCameraReply(bytes)) answered.insert(reply->mac);
    }
    ASSERT_EQ(answered.size(), static_cast<std::size_t>(cameras));
  }
  const CameraInfo* Listed(const CameraSet& set, int k) {
    for (const CameraInfo& camera : set) {
      if (camera.mac == Ethernet(SiteMac(k))) return &camera;
    }
    return nullptr;
  }
};

TEST_P(SiteTest, EveryCameraThatAnswersIsInstalledAndSaved) {
  const Site& site = GetParam();
  for (int k = 0; k < site.cameras; ++k) {
    const auto config = camsim::ParseCameraConfig(SiteAddress(k) + "=430/61705,mac=" + SiteMac(k));
    ASSERT_TRUE(config.has_value());
    emulator_->AddCamera(*config);
    if (site.slowFirst) {
      const std::string fault = k == 0 ? "delay 400" : "discovery-delay 100";
      ASSERT_EQ(emulator_->Execute("fault " + SiteAddress(k) + " " + fault), "ok");
    }
  }
  emulator_->Start();
  started_ = true;
  AwaitEveryAnswer(site.cameras);
  SetupEngine& engine = Start(true);
  pinger_->anywhere = true;
  parts_->network.adapters.clear();
  parts_->network.AddAdapter(1, "lo", {{TestAddress(100), "255.255.0.0"}});
  engine.ButtonAutomaticClick();

  ASSERT_EQ(engine.presentCameras.Size(), static_cast<std::size_t>(site.cameras));
  int installed = 0;
  for (int k = site.slowFirst ? 1 : 0; k < site.cameras; ++k) {
    const CameraInfo* camera = Listed(engine.presentCameras, k);
    ASSERT_NE(camera, nullptr) << SiteMac(k);
    EXPECT_EQ(camera->state, kInstalled) << SiteMac(k);
    EXPECT_EQ(camera->model, 5) << SiteMac(k);
    EXPECT_EQ(camera->ip.ToString(), SiteAddress(k));
    installed += camera->state == kInstalled ? 1 : 0;
  }
  // Only the slow camera may have been moved: on a loaded machine its late answers may miss their time-out,
  // and the installation then gives it a new address.
  for (const std::string& move : SetAddresses()) {
    if (!site.slowFirst || !move.starts_with(SiteAddress(0) + ">")) ADD_FAILURE() << "moved " << move;
  }
  EXPECT_THAT(engine.DebugLines(), Not(Contains(HasSubstr("discovery round spent its time on silent cameras"))));
  EXPECT_THAT(engine.DebugLines(), Not(Contains("check spent its time on silent cameras: the rest left unchecked")));
  EXPECT_EQ(parts_->view.Statuses().back(), "End Automatic");

  // The slow camera is saved too when its own transfers made it in time; the others always are.
  const CameraInfo* slow = site.slowFirst ? Listed(engine.presentCameras, 0) : nullptr;
  if (slow != nullptr && slow->state == kInstalled) ++installed;
  ASSERT_TRUE(ExportCameraList(engine, parts_->root, parts_->translator));
  const Setup2::Sections all = Setup2(parts_->IniPath()).GetAll();
  EXPECT_EQ(all.at("common").at("cameras").text, std::to_string(installed));
  std::set<std::string> saved;
  for (const auto& [name, keys] : all) {
    if (keys.contains("mac")) saved.insert(keys.at("mac").text);
  }
  for (int k = site.slowFirst ? 1 : 0; k < site.cameras; ++k) EXPECT_TRUE(saved.contains(SiteMac(k))) << SiteMac(k);
}

INSTANTIATE_TEST_SUITE_P(Sites, SiteTest,
                         ::testing::Values(Site{"SixtyCameras", 60, false},
                                           Site{"TwoHundredFiftySixCameras", 256, false},
                                           Site{"ASlowCameraFirstThenTwentyFour", 25, true}),
                         [](const ::testing::TestParamInfo<Site>& info) { return std::string(info.param.name); });

// The edit dialog moves one installed camera: the others stay installed, so a save writes every one of them.
TEST_F(EngineOnCamsimTest, AnAddressChangeInTheEditDialogLeavesTheOtherCamerasInstalled) {
  Camera(11, 1);
  Camera(12, 2);
  Camera(13, 3);
  SetupEngine& engine = Start(true);
  engine.ButtonAutomaticClick();
  for (const int mac : {1, 2, 3}) ASSERT_EQ(Find(engine.presentCameras, mac)->state, kInstalled) << mac;
  ListBox1DblClick(engine, Find(engine.presentCameras, 2)->row, false);
  TakeDialogValues(engine, {.newIp = TestAddress(20), .description = "Gate"});
  ASSERT_TRUE(ApplyEditedCamera(engine));
  EndEdit(engine);
  ASSERT_FALSE(SetAddresses().empty());
  EXPECT_EQ(SetAddresses().front(), TestAddress(12) + ">" + TestAddress(20));
  EXPECT_EQ(Find(engine.presentCameras, 2)->ip.ToString(), TestAddress(20));
  for (const int mac : {1, 2, 3}) EXPECT_EQ(Find(engine.presentCameras, mac)->state, kInstalled) << mac;
  for (const CameraLine& line : parts_->view.list) EXPECT_EQ(line.camera.state, kInstalled);
  ASSERT_TRUE(ExportCameraList(engine, parts_->root, parts_->translator));
  EXPECT_EQ(Setup2(parts_->IniPath()).GetAll().at("common").at("cameras").text, "3");
}

TEST_F(EngineOnCamsimTest, NobodyAnsweringWarnsInBasicModeOnly) {
  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}}) {
    SetupEngine& engine = Start(true);
    engine.advancedMode = mode;
    engine.ButtonAutomaticClick();
    EXPECT_EQ(parts_->view.Matching("warning ").size(), mode == 0 ? 1u : 0u);
    EXPECT_EQ(parts_->view.Statuses().back(), "End Automatic");
  }
}

TEST_F(EngineOnCamsimTest, RefusedTemporaryAddressesAreToldOnceAndTheInstallationGoesOn) {
  Camera(11, 1);
  SetupEngine& engine = Start(true);
  parts_->network.adapters.clear();
  parts_->network.AddAdapter(1, "lo", {{TestAddress(100), "255.255.255.128"}});
  parts_->network.AddAdapter(2, "lo2", {{TestAddress(101), "255.255.255.128"}});
  parts_->network.privileged = false;
  engine.ButtonAutomaticClick();
  const auto statuses = parts_->view.Statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(),
                       "Camseeder lacks CAP_NET_ADMIN: temporary addresses and stale ARP entries are left as they are"),
            1);
  EXPECT_EQ(Find(engine.presentCameras, 1)->state, kInstalled);
  EXPECT_EQ(statuses.back(), "End Automatic");
}

}  // namespace
}  // namespace kd
