// Discovery: the "Find Cameras" command, the search passes and the replies.
#include <cstdlib>
#include <set>
#include <utility>

#include "adapters/net/gid_exception.h"
#include "setuptool/camera_addresses.h"
#include "setuptool/camera_registers.h"
#include "setuptool/setup_engine.h"

namespace kd {

namespace {

constexpr std::size_t kDrainBufferSize = 8192;
constexpr char16_t kNoCameraDetected[] =
    u"No camera detected, please disable firewall and make sure no other software is accessing the cameras";

}  // namespace

void SetupEngine::Button1Click() {
  Command command(*this);
  if (!command) return;
  resultsSaved = false;
  BusyScope busy(*this);
  KeepLockedCameras();
  ReadIni();
  cameraCount = static_cast<int>(presentCameras.Size());
  ClearCameraList();
  RefreshAdapters();
  RunDiscovery();
  CheckSelectedCameras();
  RebuildCameraList(true);
  busy.Idle();
  view_.ShowButtons({.save_exit = true});
  if (presentCameras.Empty()) view_.ShowWarning(Tr(kNoCameraDetected), Tr(u"Warning"));
}

void SetupEngine::RunDiscovery() {
  if (useTemporaryAddresses) {
    const int refused = watch_.refused;
    phantomIps.Update();
    if (watch_.refused != refused && !network_.MayChangeNetwork()) ReportNoNetAdmin();
  }
  localNetworks_ = ReadAdapterAddresses(network_, phantomIps);
  round_.emplace(Round{});
  const struct EndRound {
    SetupEngine& engine;
    ~EndRound() { engine.round_.reset(); }
  } endRound{*this};
  Status(u"Start Detecting Cameras");
  KeepLockedCameras();
  SearchCameras();
  MarkAddressConflicts();
  ShowEndDetectingCameras();
}

void SetupEngine::KeepLockedCameras() {
  for (auto at = presentCameras.begin(); at != presentCameras.end();) {
    at->present = false;
    at->ipConflict = false;
    at = IsSettledState(at->state) ? at + 1 : presentCameras.Erase(at);
  }
}

void SetupEngine::SearchCameras() {
  if (lastImageTime) {
    const auto since = [&] { return std::chrono::abs(clock_.TickNow() - *lastImageTime); };
    if (since() < timing_.quietTime) {
      ShowStatus(Tr(u"waiting for broadcast request to become accessible"), timing_.shortStatusPause);
      while (since() < timing_.quietTime) {
        clock_.SleepFor(timing_.quietStep);
        pump_.Pump();
      }
    }
  }
  int emptyPolls = 0;
  for (int pass = 0; pass < timing_.passes; ++pass) {
    DrainReplies(emptyPolls);
    replyBuffer = identity;
    replyBuffer.push_back(camproto::kCommandFindCameras);
    bool sent = true;
    try {
      udp->Broadcast(replyBuffer);
    } catch (const GIdException& e) {
      // The pass ends at once; the next one tries again.
      Debug(std::string("discovery request not sent: ") + e.what());
      sent = false;
    }
    if (sent) Listen(emptyPolls);
    pump_.Pump();
  }
  RebuildCameraList(false);
}

void SetupEngine::DrainReplies(int& emptyPolls) {
  const auto begin = clock_.TickNow();
  std::vector<std::uint8_t> scratch;
  while (true) {
    ShowStatus(Tr(u"waiting for camera response"), timing_.shortStatusPause);
    if (clock_.TickNow() - begin >= timing_.phaseLimit) return;
    scratch.assign(kDrainBufferSize, 0);
    try {
      udp->Receive(scratch, 0, nullptr);
    } catch (const GIdException&) {
      if (++emptyPolls >= timing_.emptyPolls) return;
    }
  }
}

void SetupEngine::Listen(int& emptyPolls) {
  const auto sendTime = clock_.TickNow();
  auto timeout = timing_.listenReceive;
  emptyPolls = 0;
  // The phase's bound is for datagrams that keep coming: the time the cameras take to be read is theirs, and
  // bounded by the round (its count of cameras, the time of the silent ones).
  Clock::Ticks dispatching{0};
  while (true) {
    ResetReplyBuffer();
    const auto elapsed = clock_.TickNow() - sendTime;
    if (elapsed - dispatching >= timing_.phaseLimit) return;
    if (elapsed > timing_.listenWindow) timeout = std::chrono::milliseconds(0);
    IP sender;
    try {
      udp->Receive(replyBuffer, static_cast<int>(timeout.count()), &sender);
    } catch (const GIdException&) {
      if (timeout.count() != 0) continue;
      if (++emptyPolls >= timing_.emptyPolls) return;
      continue;
    }
    if (const auto reply = StripIdentity(replyBuffer)) {
      const auto begin = clock_.TickNow();
      DispatchReply(*reply, sender);
      dispatching += clock_.TickNow() - begin;
    }
  }
}

std::optional<camproto::DiscoveryMessage> SetupEngine::StripIdentity(const std::vector<std::uint8_t>& reply) const {
  return camproto::ParseCameraReply(reply);
}

void SetupEngine::DispatchReply(const camproto::DiscoveryMessage& reply, const IP& sender) {
  if (reply.command != camproto::kCommandFindCameras) {
    view_.AddListLine(Tr(u"command unknown"));
    return;
  }
  const IP announced(reply.address[0], reply.address[1], reply.address[2], reply.address[3]);
  const Ethernet mac(reply.mac.data());
  // A camera answers every pass; what it said is logged the first time in a round.
  bool first = true;
  if (round_) {
    const auto camera = std::pair(mac, announced);
    first = !round_->cameras.contains(camera);
    if (first && round_->cameras.size() >= timing_.roundCameras) {
      if (!std::exchange(round_->toldFull, true)) {
        Debug("discovery round full at " + std::to_string(timing_.roundCameras) + " cameras: later replies dropped");
      }
      return;
    }
    round_->cameras.insert(camera);
  }
  if (first && !sender.IsZero() && sender != announced) {
    Debug("reply from " + sender.ToString() + " announces " + announced.ToString() + " (" + mac.ToString() + ")");
  }
  if (!IsCameraMac(mac)) {
    if (first) {
      Debug("reply announcing " + announced.ToString() + " dropped: MAC " + mac.ToString() + " is no device's");
    }
    return;
  }
  AddCameraFromReply(reply, sender);
}

void SetupEngine::ResetReplyBuffer() { replyBuffer.assign(camproto::kReplyBufferSize, 0); }

void SetupEngine::AddCameraFromReply(const camproto::DiscoveryMessage& reply, const IP& sender) {
  CameraInfo camera;
  camera.present = true;
  camera.mac = Ethernet(reply.mac.data());
  camera.ip = IP(reply.address[0], reply.address[1], reply.address[2], reply.address[3]);
  RememberAnswer(camera);
  for (CameraInfo& shown : presentCameras) {
    if (shown.mac != camera.mac) continue;
    camera.description = shown.description;
    if (shown.ip == camera.ip) {
      shown.present = true;
      return;
    }
  }
  for (const CameraInfo& remembered : rememberedCameras) {
    if (remembered.mac == camera.mac) camera.description = remembered.description;
  }
  // Every camera is read once a round, a slow one at its own cost alone, with two exceptions, each listed at
  // once, without the status pause. The registers at an address answer for whichever camera holds it, so
  // further MACs announcing that address take what its read gave. And once the cameras one host announced
  // have taken the round's time without answering, that host's later cameras are listed unread; cameras that
  // other hosts announce are still read, until the silent ones of all hosts have taken the round's whole time.
  bool atOnce = false;
  const Registers* read = round_ ? round_->ReadAt(camera.ip) : nullptr;
  if (!UsableAddress(camera.ip)) {
    Debug("camera " + camera.mac.ToString() + " announces " + camera.ip.ToString() + ": it needs a new address");
  } else if (read != nullptr) {
    camera.model = read->model;
    camera.version = read->version;
    camera.mSuffix = read->mSuffix;
    atOnce = true;
  } else if (round_ && round_->SilentTimeOf(sender) >= timing_.silentReadLimit) {
    if (!std::exchange(round_->toldLate, true)) {
      Debug("discovery round spent its time on silent cameras from " + sender.ToString() +
            ": its later cameras listed without reading their registers");
    }
    atOnce = true;
  } else if (round_ && round_->allSilentTime >= timing_.silentRoundLimit) {
    if (!std::exchange(round_->toldAllLate, true)) {
      Debug("discovery round spent its time on silent cameras: later cameras listed without reading their registers");
    }
    atOnce = true;
  } else {
    tftp.SetHost(camera.ip);
    const auto begin = clock_.TickNow();
    const bool answered = ReadRegisters(camera);
    if (round_) {
      if (!answered) {
        round_->silentTime[sender] += clock_.TickNow() - begin;
        round_->allSilentTime += clock_.TickNow() - begin;
      }
      round_->registers[camera.ip] = {camera.model, camera.version, camera.mSuffix};
    }
  }
  ComputeSortKey(camera, false);
  ++detectedCount;
  presentCameras.Insert(camera);
  ShowStatus(Tr(u"Detected Camera") + u":     " + Wide(camera.mac.ToString()) + u"     " + Wide(camera.ip.ToString()),
             atOnce ? std::chrono::milliseconds(0) : timing_.statusPause);
}

void SetupEngine::RememberAnswer(const CameraInfo& camera) {
  // A flood of made-up replies fills these and no more; a real network has a few cameras an address.
  constexpr std::size_t kAddresses = 4096;
  constexpr std::size_t kCamerasAnAddress = 16;
  const auto at = answeredAt.find(camera.ip);
  if (at == answeredAt.end()) {
    if (answeredAt.size() < kAddresses) answeredAt[camera.ip].insert(camera.mac);
  } else if (at->second.size() < kCamerasAnAddress) {
    at->second.insert(camera.mac);
  }
}

bool SetupEngine::ReadRegisters(CameraInfo& camera) {
  try {
    camera.model = ReadModel(tftp);
    camera.version = static_cast<std::int32_t>(ReadVersion(tftp));
    camera.mSuffix = ReadMSuffix(tftp);
    return true;
  } catch (const std::exception& e) {
    Debug("registers of " + camera.ip.ToString() + " not read: " + e.what());
    camera.model = CAMERA_MODEL{0};
    camera.version = 0;
    camera.mSuffix = false;
    return false;
  }
}

void SetupEngine::MarkAddressConflicts() {
  conflictAddrs.clear();
  for (auto a = presentCameras.begin(); a != presentCameras.end(); ++a) {
    for (auto b = a + 1; b != presentCameras.end(); ++b) {
      if (a->ip != b->ip) continue;
      conflictAddrs.insert(a->ip);
      a->ipConflict = true;
      b->ipConflict = true;
    }
  }
}

int SetupEngine::CheckSelectedCameras() {
  std::set<IP> good;
  int count = 0;
  Clock::Ticks silentTime{0};
  bool toldLate = false;
  for (CameraInfo& camera : selectedCameras) {
    if (IsSettledState(camera.state)) {
      ++count;
      continue;
    }
    if (good.contains(camera.ip)) continue;
    // Registers that did not answer when the camera was found foretell time-outs: a flood of such cameras
    // is checked only until their failed checks have taken the check's time, and the rest are left as a
    // failed check leaves them. A camera that answers, however slowly, takes nothing from that time.
    const bool silent = camera.model == 0;
    if (silent && silentTime >= timing_.silentCheckLimit) {
      if (!std::exchange(toldLate, true)) Debug("check spent its time on silent cameras: the rest left unchecked");
      camera.newIp = IP();
      continue;
    }
    const auto begin = clock_.TickNow();
    if (CheckCamera(camera, 0, timing_.searchImageTries)) {
      camera.newIp = camera.ip;
      good.insert(camera.ip);
      ++count;
    } else {
      if (silent) silentTime += clock_.TickNow() - begin;
      pump_.Pump();
      camera.newIp = IP();
    }
  }
  return count;
}

bool SetupEngine::Ping(const IP& host, std::chrono::milliseconds timeout, int tries) {
  for (int i = 0; i < tries; ++i) {
    try {
      if (pinger_.Ping(host, timeout)) return true;
    } catch (const GIdException& e) {
      Debug("ping of " + host.ToString() + " failed: " + e.what());
    }
  }
  return false;
}

}  // namespace kd
