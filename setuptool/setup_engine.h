#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/net/pinger.h"
#include "adapters/net/tftp_client.h"
#include "foundation/clock.h"
#include "foundation/net_addresses.h"
#include "platform/camproto/camera_protocol.h"
#include "platform/root/system_root.h"
#include "setuptool/adapter_addresses.h"
#include "setuptool/camera_info.h"
#include "setuptool/camera_registers.h"
#include "setuptool/discovery_socket.h"
#include "setuptool/host_network.h"
#include "setuptool/ini_cameras.h"
#include "setuptool/phantom_ips.h"
#include "setuptool/setup_view.h"

namespace kd {

// Every wait and count of the engine's commands.
struct SetupTiming {
  using ms = std::chrono::milliseconds;
  ms quietTime{2941};  // after the last test image, before a broadcast
  ms quietStep{147};
  ms statusPause{100};
  ms shortStatusPause{10};
  ms listenWindow{250};
  ms listenReceive{50};
  // A drain or listening phase ends after this long of reading datagrams, whatever keeps arriving, so a flood
  // cannot hang a search; the time the replies take to become records is the round's, not the phase's.
  ms phaseLimit{10000};
  int emptyPolls = 3;
  int passes = 4;
  int searchImageTries = 5;
  std::vector<int> setAddressImageTries{1, 1, 2, 2, 3, 4, 4, 5};  // one per try
  ms afterSetAddress{20};
  ms afterFailedPing{50};
  ms afterReadBackTotals{50};
  ms checkPingTimeout{300};
  int checkPingTries = 1;
  ms inUsePingTimeout{176};
  int inUsePingTries = 2;
  ms freePingTimeout{1000};
  int freePingTries = 3;
  int firstHost = 11;
  int lastHost = 254;
  int maxAnswers = 52;  // answering addresses after which an adapter's sweep is given up
  // A flood of replies must not hold a command. A round takes this many distinct cameras (the client's own
  // bound) and drops later replies, and reads the registers of one address once, whatever number of MACs
  // announce it. A camera whose registers answer is read and checked however long it takes, and costs only
  // its own time; only the cameras whose registers do not answer are bounded, by the time their failed
  // transfers cost: once the failed register reads of the cameras one host announced have taken
  // silentReadLimit in a round, that host's later cameras are listed unread (another host's are still read),
  // and once the check's failed checks of cameras without registers have taken silentCheckLimit, the rest of
  // those are left unchecked. Replies may come from made-up senders, so all hosts' failed reads together
  // stop at silentRoundLimit: the largest real site, 256 cameras, each failing its one read (about 0.5 s).
  std::size_t roundCameras = 1024;
  ms silentReadLimit{5000};
  ms silentRoundLimit{128000};
  ms silentCheckLimit{5000};
  ms imageTimeLimit{kTestImageTimeLimit};
};

// The hidden controls of the main window, as plain fields: the window's dialog exchanges them.
struct SetupFields {
  std::string Edit7, Edit8, Edit9, Edit10, Edit11, Edit12;  // MAC bytes 1 .. 6 as hexadecimal text
  std::string EditAnyIP;
  bool CheckBoxAutoIncIP = false;
  bool CheckBoxApplyAutoInc = false;
  bool CheckBoxKeepOld = false;  // "Lock all installed"
  bool CheckBoxDisableAutoIP = false;
  bool advancedOptions = false;
  std::string EditDescription;
  std::string EditRemoteMAC;
  std::string EditRemoteIP;
};

// The set-up tool's camera work without its window: discovery, the camera check, address assignment, the
// free-address search, the automatic installation and the read-back of the client's camera list. Single-
// threaded: the window runs it on one worker thread, tests on theirs; every wait goes through the clock.
class SetupEngine {
 public:
  struct Collaborators {
    const SystemRoot& root;
    TextTranslator& translator;
    HostNetwork& network;
    Pinger& pinger;
    std::unique_ptr<DiscoverySocket> socket;
    Clock& clock;
    UiPump& pump;
    SetupView& view;
    PhantomIps::Range phantomRange;
    std::filesystem::path phantomRecord;
    SetupTiming timing;
    // The emulator mode: the cameras live on loopback addresses, which are then valid new addresses.
    bool loopbackCameras = false;
  };

  explicit SetupEngine(Collaborators collaborators);
  SetupEngine(const SetupEngine&) = delete;
  SetupEngine& operator=(const SetupEngine&) = delete;

  // The cancel the next command's transfers watch; a cancelled transfer fails like a time-out. A transfer
  // that outlasts its limit (registers kRegisterTimeLimit, images SetupTiming::imageTimeLimit) fails the
  // camera's check at once, without the tries that are left.
  void SetCancel(std::shared_ptr<TftpCancel> cancel);
  void SetTimingForTesting(const SetupTiming& timing) { timing_ = timing; }

  // Commands; each does nothing while another runs.
  void Button1Click();          // "Find Cameras"
  void ButtonAutomaticClick();  // "Install Cameras"
  void ButtonSetIPClick();
  void ButtonSetIPAllClick();
  void ButtonReadIniClick();
  void Button2Click();  // "Check Network"
  void ListBox1Click(const std::vector<int>& selected_rows);
  void ListBox2Click() {}

  // Discovery.
  void RunDiscovery();
  void KeepLockedCameras();
  void SearchCameras();
  std::optional<camproto::DiscoveryMessage> StripIdentity(const std::vector<std::uint8_t>& reply) const;
  void DispatchReply(const camproto::DiscoveryMessage& reply, const IP& sender);
  void ResetReplyBuffer();
  void ClearCameraList();
  void MarkAddressConflicts();
  int CheckSelectedCameras();
  bool Ping(const IP& host, std::chrono::milliseconds timeout, int tries);

  // Camera records and sets.
  void AddCameraFromReply(const camproto::DiscoveryMessage& reply) { AddCameraFromReply(reply, IP()); }
  void ComputeSortKey(CameraInfo& camera, bool byMac) const;
  std::u16string StateText(std::int32_t state);
  void ResortPresent();
  void MergeSelected();
  void RefreshSelection();
  void UpdateSelectedFromPresent();

  // The check.
  bool CheckCamera(CameraInfo& camera, int which, int imageAttempts);

  // Addresses.
  // `unverified` is set when the new address lies in no local network, so nothing confirmed the change.
  // A verified change rebuilds the list: plainly inside the installation, whose selection carries every
  // camera's state back, and with `keepStates` fully, so that a change by hand leaves the other cameras
  // installed as they were.
  bool SetCameraAddress(CameraInfo& camera, bool* unverified = nullptr, bool keepStates = false);
  int SetSelectedAddresses();
  bool IsInLocalSubnet(const IP& address);
  bool ParseMacEdits(CameraInfo& camera) const;
  bool ParseNewIp(CameraInfo& camera, std::string_view text) const;
  void ShowCameraAddress(const CameraInfo& camera);
  const CameraInfo* CameraAtRow(int row) const;
  void FindFreeAddresses(int firstHost, int lastHost, int wanted);
  void AssignFreeAddresses();

  // Read-back and lists.
  void RebuildCameraList(bool full);
  int RefreshAdapters();

  // Status line and busy state.
  void ShowStatus(const std::u16string& text, std::chrono::milliseconds pause);
  void ShowInputError(const std::u16string& text);
  void SetIdle(bool idle);
  bool NothingToSave() const;

  // The debug log; each line also goes to standard error.
  const std::vector<std::string>& DebugLines() const { return debugLines_; }

  // State the window and the tests read and set.
  SetupFields fields;
  CameraSet presentCameras;
  CameraSet selectedCameras;
  CameraSet rememberedCameras;
  std::vector<Network::Addr> adapterAddrs;
  std::vector<IP> freeAddrs;
  std::set<IP> conflictAddrs;
  std::vector<std::uint8_t> identity;
  std::vector<std::uint8_t> replyBuffer;
  IniCameraMap iniCameras;
  // Where each camera answered a search during this run, for the export's recognition of sections without
  // "mac"; bounded, since every reply adds to it.
  AnsweredAddresses answeredAt;
  std::optional<Clock::Ticks> lastImageTime;
  bool useTemporaryAddresses = true;
  std::uint8_t advancedMode = 0;
  std::uint8_t sortMode = 0;
  // Set by the export; cleared by a search, an installation and every change to the list after the export
  // (an edit, a new address, a lock, a camera added by hand), so that both exits save or ask again.
  bool resultsSaved = false;
  int clickedRow = -1;
  bool editing = false;
  IP nextAutoIp;
  int cameraCount = 0;
  std::int32_t detectedCount = 0;
  std::uint32_t manualCounter = 0;
  std::string hostSummary;
  // The main window's sort toggles: true when the sort just chosen is ascending.
  bool macAscending = false;
  bool ipAscending = false;

  // For the window's commands (window_commands.h), on the engine's thread.
  SetupView& View() { return view_; }
  TextTranslator& Translator() { return translator_; }

 private:
  // One command at a time: a command started while another runs does nothing.
  class Command {
   public:
    explicit Command(SetupEngine& engine);
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    explicit operator bool() const { return started_; }

   private:
    SetupEngine& engine_;
    bool started_;
  };
  // The busy state, undone on every way out.
  class BusyScope {
   public:
    explicit BusyScope(SetupEngine& engine);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    void Idle();

   private:
    SetupEngine& engine_;
    bool busy_ = true;
  };
  // Counts the address additions the host refused, so the engine can tell the user what is missing.
  class RefusalWatch final : public HostNetwork {
   public:
    explicit RefusalWatch(HostNetwork& network) : network_(network) {}
    std::optional<std::vector<AdapterRow>> ListAdapters() override { return network_.ListAdapters(); }
    std::optional<std::uint32_t> AddAddress(std::uint32_t adapter, std::uint32_t address, std::uint32_t mask) override;
    bool DeleteAddress(std::uint32_t context) override { return network_.DeleteAddress(context); }
    std::optional<std::vector<NeighbourRow>> ReadNeighbours() override { return network_.ReadNeighbours(); }
    bool DeleteNeighbour(const NeighbourRow& row) override { return network_.DeleteNeighbour(row); }
    std::string HostName() override { return network_.HostName(); }
    bool MayChangeNetwork() override { return network_.MayChangeNetwork(); }
    int refused = 0;

   private:
    HostNetwork& network_;
  };

  void ReadIni();
  void SetIP();
  void TakeSelection(const std::vector<int>& selected_rows);
  void AutoIncrement();
  std::optional<CameraSet::iterator> FirstPresentWithMac(const Ethernet& mac);
  std::u16string Tr(const std::u16string& text) { return translator_.Translate(text); }
  // Addresses, MACs and numbers: ASCII, widened byte by byte.
  static std::u16string Wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }
  void Status(const std::u16string& source) { ShowStatus(Tr(source), timing_.statusPause); }
  void ShowConflictLabel();
  void ShowEndDetectingCameras();
  void Debug(const std::string& line);
  bool UsableAddress(const IP& address) const;
  void ReportPingUnavailable(const PingUnavailable& refusal);
  void ReportNoNetAdmin();
  void DrainReplies(int& emptyPolls);
  void Listen(int& emptyPolls);
  // `sender`: the host the reply came from (0.0.0.0 when not known), whose silent cameras share a budget.
  void AddCameraFromReply(const camproto::DiscoveryMessage& reply, const IP& sender);
  bool ReadRegisters(CameraInfo& camera);
  void RememberAnswer(const CameraInfo& camera);

  const SystemRoot& root_;
  TextTranslator& translator_;
  HostNetwork& network_;
  Pinger& pinger_;
  std::unique_ptr<DiscoverySocket> udp;
  Clock& clock_;
  UiPump& pump_;
  SetupView& view_;
  SetupTiming timing_;
  std::vector<std::string> debugLines_;  // before phantomIps, whose construction may log
  RefusalWatch watch_;
  PhantomIps phantomIps;
  TftpClient tftp;
  bool vista_;
  bool loopbackCameras_;
  bool running_ = false;
  bool toldPingUnavailable_ = false;
  bool toldNoNetAdmin_ = false;
  // What the registers at one address said in a round; model 0 when they did not answer.
  struct Registers {
    CAMERA_MODEL model{0};
    std::int32_t version = 0;
    bool mSuffix = false;
  };
  // The discovery round under way: the time the failed register reads of each replying host's cameras took
  // and of all of them, what each address's registers said, the distinct cameras it took, what it has said
  // once. Each map holds at most an entry a camera taken.
  struct Round {
    std::map<IP, Clock::Ticks> silentTime;
    Clock::Ticks allSilentTime{0};
    std::map<IP, Registers> registers;
    std::set<std::pair<Ethernet, IP>> cameras;
    const Registers* ReadAt(const IP& address) const {
      const auto at = registers.find(address);
      return at == registers.end() ? nullptr : &at->second;
    }
    Clock::Ticks SilentTimeOf(const IP& sender) const {
      const auto at = silentTime.find(sender);
      return at == silentTime.end() ? Clock::Ticks{0} : at->second;
    }
    bool toldFull = false;
    bool toldLate = false;
    bool toldAllLate = false;
  };
  std::optional<Round> round_;
  // The PC's networks as last read, for the broadcast addresses no camera can have.
  std::vector<Network::Addr> localNetworks_;
  bool heldPastLimit_ = false;  // the last check ended at a transfer's time limit
};

}  // namespace kd
