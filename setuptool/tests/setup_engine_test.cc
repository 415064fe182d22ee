/*
 * Drives the camera set-up engine through its searches, button commands, address entry,
 * free-address sweep and ini read-back, with the network, ping, clock, socket and view all
 * replaced by scripted parts. A test prepares those parts, calls Start() for the engine, triggers
 * one command, then compares the view's log, the socket's recorded reads and broadcasts, the ping
 * log and the camera sets with exact expectations. Time is virtual and moves with the scripted
 * pauses and reads, so counts such as 909 reads or 14 pauses are exact. Order matters throughout:
 * hooks and scripts go in before the command they influence, and log positions are taken before
 * the command they measure.
 */
#include "setuptool/setup_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "platform/camproto/camera_protocol.h"
#include "setuptool/tests/engine_parts.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Step = ScriptedDiscoverySocket::Step;

// Leaves the sort key uncomputed. A test that depends on the order of a set, or on which records
// count as duplicates, has to compute the key before Insert or call ResortPresent afterwards.
CameraInfo EngineCamera(const std::string& mac, const std::string& ip, std::int32_t state = kReadyToInstall) {
  CameraInfo camera;
  camera.mac = Ethernet(mac);
  camera.ip = IP(ip);
  camera.state = state;
  return camera;
}

// Lists the MACs in the set's own order, so comparing two results checks the ordering as well as
// the membership.
std::vector<std::string> Macs(const CameraSet& set) {
  std::vector<std::string> macs;
  for (const CameraInfo& camera : set) macs.push_back(camera.mac.ToString());
  return macs;
}

// --- EngineCamera sets -------------------------------------------------------------------------------------------

TEST(CameraSetTest, SortKeysOfTheFourModes) {
  // The key packs 32 bits and clears the top one, so that its negative, used by the descending
  // modes 1 and 3, still fits. By MAC the last four bytes 81 02 03 04 become 0x01020304. By
  // address the last three bytes C8 03 04 are followed by the last MAC byte 04, and C8 loses its
  // top bit to give 0x48030404.
  const CameraInfo camera = EngineCamera("02-00-81-02-03-04", "10.200.3.4");
  EXPECT_EQ(ComputeSortKey(camera, 0), 0x01020304);
  EXPECT_EQ(ComputeSortKey(camera, 1), -0x01020304);
  EXPECT_EQ(ComputeSortKey(camera, 2), 0x48030404);
  EXPECT_EQ(ComputeSortKey(camera, 3), -0x48030404);
  // A mode outside 0 to 3 falls back to ascending MAC order.
  EXPECT_EQ(ComputeSortKey(camera, 9), 0x01020304);
  // The extreme case: 0xFFFFFFFF without its top bit is 0x7FFFFFFF, the largest key there is, and
  // its negative does not overflow.
  EXPECT_EQ(ComputeSortKey(EngineCamera("FF-FF-FF-FF-FF-FF", "255.255.255.255"), 0), 0x7FFFFFFF);
}

// Equal sort keys alone do not make a duplicate, because the key drops part of the MAC and of the
// address. Insert has to tell a repeat of one camera from two cameras whose keys collide, and
// reports through its result whether the record went in.
TEST(CameraSetTest, InsertKeepsOneRecordPerKeyButTwoCamerasSharingAnAddress) {
  CameraSet set;
  CameraInfo a = EngineCamera("02-00-00-00-00-05", "192.168.0.90");
  a.sortKey = ComputeSortKey(a, 2);
  EXPECT_TRUE(set.Insert(a));
  EXPECT_FALSE(set.Insert(a));
  // Another camera at the same address whose MAC differs only in bytes the key leaves out.
  CameraInfo b = EngineCamera("04-00-00-00-00-05", "192.168.0.90");
  b.sortKey = ComputeSortKey(b, 2);
  ASSERT_EQ(a.sortKey, b.sortKey);
  EXPECT_TRUE(set.Insert(b));
  EXPECT_EQ(set.Size(), 2u);
  // One MAC at two addresses in MAC order is one camera.
  CameraSet by_mac;
  // Both records get the same key, since mode 0 ignores the address. The second Insert is refused
  // and the first address stays; a duplicate does not overwrite.
  for (const char* ip : {"10.0.0.5", "10.0.0.6"}) {
    CameraInfo c = EngineCamera("02-00-00-00-00-07", ip);
    c.sortKey = ComputeSortKey(c, 0);
    by_mac.Insert(c);
  }
  ASSERT_EQ(by_mac.Size(), 1u);
  EXPECT_EQ(by_mac.begin()->ip.ToString(), "10.0.0.5");
  // State numbers beyond either end of the known range give an empty text.
  EXPECT_EQ(StateSourceText(-2), u"");
  EXPECT_EQ(StateSourceText(5), u"");
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() { parts_.network.AddAdapter(2, "eth0", {{"192.168.0.2", "255.255.255.0"}}); }
  SetupEngine& Start() { return parts_.Start(); }

  EngineParts parts_;
};

TEST_F(EngineTest, SortModesKeepHandAddedCamerasLastInTheOrderAdded) {
  SetupEngine& engine = Start();
  for (const char* mac : {"02-00-00-00-00-03", "02-00-00-00-00-01", "02-00-00-00-00-02"}) {
    engine.presentCameras.Insert(EngineCamera(mac, "10.0.0.1"));
  }
  for (const char* mac : {"02-00-00-00-00-09", "02-00-00-00-00-00"}) {
    CameraInfo manual = EngineCamera(mac, "10.0.0.9", kInstalledManually);
    // The counter is raised before it is used, so each hand-added camera gets a higher number than
    // the one before and the numbers alone fix their order.
    manual.manualSeq = ++engine.manualCounter;
    engine.presentCameras.Insert(manual);
  }
  const std::vector<std::vector<std::string>> expected = {
      {"02-00-00-00-00-01", "02-00-00-00-00-02", "02-00-00-00-00-03", "02-00-00-00-00-09", "02-00-00-00-00-00"},
      {"02-00-00-00-00-03", "02-00-00-00-00-02", "02-00-00-00-00-01", "02-00-00-00-00-09", "02-00-00-00-00-00"},
      {"02-00-00-00-00-01", "02-00-00-00-00-02", "02-00-00-00-00-03", "02-00-00-00-00-09", "02-00-00-00-00-00"},
      {"02-00-00-00-00-03", "02-00-00-00-00-02", "02-00-00-00-00-01", "02-00-00-00-00-09", "02-00-00-00-00-00"},
  };
  // The same set is sorted again for each mode, which shows that ResortPresent computes the keys
  // afresh and does not depend on the order the previous mode left behind.
  for (std::uint8_t mode = 0; mode < 4; ++mode) {
    engine.sortMode = mode;
    engine.ResortPresent();
    EXPECT_EQ(Macs(engine.presentCameras), expected[mode]) << "mode " << int(mode);
  }
}

// Follows the records between the two sets in both directions. MergeSelected copies what was
// learnt about a camera from the selection to the shown list, while UpdateSelectedFromPresent
// copies addresses and display state the other way. Each must leave the other's fields alone.
TEST_F(EngineTest, ResortMergeAndUpdateCarryTheRightFields) {
  SetupEngine& engine = Start();
  // In address order one MAC at two addresses is two records; in MAC order the second is dropped.
  engine.sortMode = 2;
  for (const char* ip : {"10.0.0.7", "10.0.0.5"}) {
    CameraInfo camera = EngineCamera("02-00-00-00-00-07", ip);
    engine.ComputeSortKey(camera, false);
    engine.presentCameras.Insert(camera);
  }
  engine.sortMode = 0;
  engine.ResortPresent();
  ASSERT_EQ(engine.presentCameras.Size(), 1u);
  EXPECT_EQ(engine.presentCameras.begin()->ip.ToString(), "10.0.0.5");

  CameraInfo& shown = *engine.presentCameras.begin();
  shown.row = 4;
  shown.present = true;
  shown.newIp = IP("10.0.0.50");
  // The copy keeps the MAC and the sort key, which lets the merge find its partner although the
  // address is then changed to 10.9.9.9. Every other field is set to differ from the shown record,
  // so a field copied in the wrong direction shows up.
  CameraInfo selected = shown;
  selected.state = kInstalled;
  selected.model = CAMERA_MODEL{4};
  selected.version = 61705;
  selected.autoIris = true;
  selected.mSuffix = true;
  selected.description = "Gate";
  selected.row = 9;
  selected.present = false;
  selected.ipConflict = true;
  selected.ip = IP("10.9.9.9");
  selected.newIp = IP("10.9.9.10");
  engine.selectedCameras.Insert(selected);
  engine.MergeSelected();
  const CameraInfo& merged = *engine.presentCameras.begin();
  EXPECT_EQ(merged.state, kInstalled);
  EXPECT_EQ(merged.model, 4);
  EXPECT_EQ(merged.version, 61705);
  EXPECT_TRUE(merged.autoIris && merged.mSuffix);
  EXPECT_EQ(merged.description, "Gate");
  // From here on the shown record's own values must have survived: row, presence, conflict mark
  // and both addresses belong to the list, not to the selection.
  EXPECT_EQ(merged.row, 4);
  EXPECT_TRUE(merged.present);
  EXPECT_FALSE(merged.ipConflict);
  EXPECT_EQ(merged.ip.ToString(), "10.0.0.5");
  EXPECT_EQ(merged.newIp.ToString(), "10.0.0.50");
  // Only the first copy is remembered.
  engine.selectedCameras.begin()->description = "Yard";
  engine.MergeSelected();
  ASSERT_EQ(engine.rememberedCameras.Size(), 1u);
  EXPECT_EQ(engine.rememberedCameras.begin()->description, "Gate");

  engine.UpdateSelectedFromPresent();
  const CameraInfo& updated = *engine.selectedCameras.begin();
  EXPECT_EQ(updated.ip.ToString(), "10.0.0.5");
  EXPECT_EQ(updated.newIp.ToString(), "10.0.0.50");
  EXPECT_EQ(updated.row, 4);
  EXPECT_TRUE(updated.present);
  EXPECT_FALSE(updated.ipConflict);
  // The description is not taken from the shown record, which still has the text of the latest
  // merge only by coincidence of value; the selection's own text stays.
  EXPECT_EQ(updated.description, "Yard");

  // Basic mode selects every shown camera.
  engine.presentCameras.Insert(EngineCamera("02-00-00-00-00-01", "10.0.0.1"));
  engine.selectedCameras.Clear();
  engine.RefreshSelection();
  EXPECT_EQ(Macs(engine.selectedCameras), Macs(engine.presentCameras));
  EXPECT_EQ(engine.selectedCameras.Size(), 2u);
}

// --- The search in virtual time -------------------------------------------------------------------------------

std::vector<int> Timeouts(const ScriptedDiscoverySocket& socket, std::size_t from, std::size_t to) {
  std::vector<int> timeouts;
  // Covers the half-open range from..to and stops at the end of the record. If the engine made
  // fewer reads than expected, the result is shorter and the comparison fails cleanly instead of
  // reading out of bounds.
  for (std::size_t i = from; i < to && i < socket.receives.size(); ++i)
    timeouts.push_back(socket.receives[i].timeout_ms);
  return timeouts;
}

// Expands pairs of value and count, so {{50, 6}, {0, 3}} becomes six 50s followed by three 0s. The
// expected time-outs can then be written phase by phase.
std::vector<int> Repeat(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> values;
  for (const auto& [value, count] : runs) values.insert(values.end(), static_cast<std::size_t>(count), value);
  return values;
}

const IP kSender("192.168.0.50");

// Bytes that are no reply of the camera protocol. A search has to read past them without listing a
// camera or showing a line.
std::vector<std::uint8_t> Junk() { return std::vector<std::uint8_t>(40, 0x55); }

// Checks the shape of a search by its read time-outs: 50 ms marks the listening window and 0 the
// polls and drains. A search makes four passes, each of which drains old datagrams, broadcasts the
// request, listens and then polls.
TEST(SearchTest, SearchPassesWaitAndCountAsTheRulesSay) {
  struct Row {
    const char* name;
    std::function<void(ScriptedDiscoverySocket&)> script;
    // Receive time-outs of pass 1's drain, then of each pass's listening and following drain.
    std::vector<int> first_drain;
    // May describe fewer than four passes; the loop below compares only those listed. A pass is
    // taken to run from its broadcast to the next one, so the last number in an entry belongs to
    // the drain of the following pass.
    std::vector<std::vector<int>> passes;
  };
  const std::vector<Row> rows = {
      {"nothing at all",
       [](ScriptedDiscoverySocket&) {},
       Repeat({{0, 3}}),
       {Repeat({{50, 6}, {0, 3}, {0, 1}}), Repeat({{50, 6}, {0, 3}, {0, 1}}), Repeat({{50, 6}, {0, 3}, {0, 1}}),
        Repeat({{50, 6}, {0, 3}})}},
      {"replies between the errors of the poll phase",
       [](ScriptedDiscoverySocket& socket) {
         // The steps are queued when the first request goes out, not before the search. Queued
         // earlier, they would be used up by the drain of pass 1, which reads the socket before
         // broadcasting.
         socket.on_broadcast = [&socket](int number) {
           if (number != 1) return;
           // Six empty steps use up the six 50 ms reads of the listening window, so that what
           // follows arrives in the poll phase.
           for (int i = 0; i < 6; ++i) socket.script.push_back(Step{});
           // The poll phase ends at the third failed read in total, not the third in a row. Here
           // three failures and two datagrams make five reads; if a datagram reset the count,
           // there would be seven.
           for (Step step : {Step{}, ScriptedDiscoverySocket::Datagram(Junk(), kSender), Step{},
                             ScriptedDiscoverySocket::Datagram(Junk(), kSender), Step{}}) {
             socket.script.push_back(step);
           }
         };
       },
       Repeat({{0, 3}}),
       {Repeat({{50, 6}, {0, 5}, {0, 1}})}},
      {"an oversize and an empty datagram after the window",
       [](ScriptedDiscoverySocket& socket) {
         socket.on_broadcast = [&socket](int number) {
           if (number != 1) return;
           for (int i = 0; i < 6; ++i) socket.script.push_back(Step{});
           // An oversize and an empty datagram each count as a failed read: with one ordinary
           // failure after them the phase is over after three reads.
           socket.script.push_back(ScriptedDiscoverySocket::Oversize());
           socket.script.push_back(ScriptedDiscoverySocket::Empty());
         };
       },
       Repeat({{0, 3}}),
       {Repeat({{50, 6}, {0, 3}, {0, 1}})}},
      {"the second broadcast fails",
       [](ScriptedDiscoverySocket& socket) { socket.failing_broadcasts = {2}; },
       Repeat({{0, 3}}),
       {Repeat({{50, 6}, {0, 3}, {0, 1}}), Repeat({{0, 1}}), Repeat({{50, 6}, {0, 3}, {0, 1}})}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh parts for each row, so the clock, the recorded reads and the pump count start from
    // nothing.
    EngineParts parts;
    SetupEngine& engine = parts.Start();
    ScriptedDiscoverySocket& socket = *parts.scripted;
    row.script(socket);
    engine.SearchCameras();
    ASSERT_EQ(socket.broadcasts.size(), 4u);
    for (const auto& request : socket.broadcasts) EXPECT_EQ(request, camproto::BuildDiscoveryRequest());
    // broadcast_receives holds how many reads had been made when each request went out, which
    // makes it an index into receives: everything before its first value is the opening drain.
    EXPECT_EQ(Timeouts(socket, 0, socket.broadcast_receives[0]), row.first_drain);
    for (std::size_t pass = 0; pass < row.passes.size(); ++pass) {
      // The last pass has no broadcast after it, so it runs to the end of the recorded reads.
      const std::size_t end =
          pass + 1 < socket.broadcast_receives.size() ? socket.broadcast_receives[pass + 1] : socket.receives.size();
      EXPECT_EQ(Timeouts(socket, socket.broadcast_receives[pass], end), row.passes[pass]) << "pass " << pass + 1;
    }
    // The pump runs once per pass, including a pass whose broadcast failed.
    EXPECT_EQ(parts.pump.count, 4);
    EXPECT_TRUE(engine.presentCameras.Empty());
  }
}

TEST_F(EngineTest, ListeningTimeOutsFollowTheClockAndAStatusPrecedesEveryDrainRead) {
  SetupEngine& engine = Start();
  ScriptedDiscoverySocket& socket = *parts_.scripted;
  engine.SearchCameras();
  // The 50 ms reads run until more than 250 ms have passed since the request.
  const std::size_t listen = socket.broadcast_receives[0];
  // Reads start at 0, 50, 100, 150, 200 and 250 ms. At 250 the limit is not yet exceeded, so a
  // sixth read begins and ends at 300, and no seventh follows.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(socket.receives[listen + i].at - socket.receives[listen].at, Clock::Ticks(50 * static_cast<int>(i)));
  }
  const auto& log = parts_.view.Log();
  const auto waiting = std::count(log.begin(), log.end(), "status waiting for camera response");
  // Three reads in the first drain and one in each of the three later ones. The listening and
  // polling reads show no status, so they add nothing.
  EXPECT_EQ(waiting, 3 + 1 + 1 + 1);
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i] == "status waiting for camera response") {
      EXPECT_EQ(log[i + 1], "pause 10");
    }
  }
}

// With datagrams that never stop, no phase can end by failed reads. Only the time limits keep a
// search from running forever, and this fixes where they fall.
TEST_F(EngineTest, AFloodOfDatagramsEndsEveryPhaseAtItsBound) {
  SetupEngine& engine = Start();
  ScriptedDiscoverySocket& socket = *parts_.scripted;
  socket.endless = [] { return ScriptedDiscoverySocket::Datagram(Junk(), kSender, 1ms); };
  engine.SearchCameras();
  ASSERT_EQ(socket.broadcasts.size(), 4u);
  // Each drain gives up 10 s after it began (a status of 10 ms and a datagram of 1 ms per read), each
  // listening phase after 10 s of 1 ms datagrams.
  EXPECT_EQ(socket.broadcast_receives[0], 909u);
  // The listening and the poll reads of pass 1 share one limit of 10000 reads at 1 ms; the 909 are
  // the drain of pass 2. After the last broadcast no drain follows, which leaves the plain 10000.
  EXPECT_EQ(socket.broadcast_receives[1] - socket.broadcast_receives[0], 10000u + 909u);
  EXPECT_EQ(socket.receives.size() - socket.broadcast_receives[3], 10000u);
}

TEST_F(EngineTest, UnknownCommandsShowALineUntilTheRebuildAndForeignDatagramsNothing) {
  SetupEngine& engine = Start();
  ScriptedDiscoverySocket& socket = *parts_.scripted;
  auto unknown = camproto::BuildDiscoveryReply({2, 0, 0, 0, 0, 1}, {192, 168, 0, 50});
  // Starts from a valid reply and changes only the byte right after the identity, so the datagram
  // is recognised as the protocol's but carries a command the engine does not know.
  unknown[camproto::kIdentity.size()] = 0x07;
  socket.on_broadcast = [&](int number) {
    if (number != 1) return;
    socket.script.push_back(ScriptedDiscoverySocket::Datagram(unknown, kSender));
    socket.script.push_back(ScriptedDiscoverySocket::Datagram(Junk(), kSender));
  };
  engine.SearchCameras();
  // One line for two datagrams: the junk has no valid identity and is dropped silently.
  EXPECT_EQ(parts_.view.Matching("line ").size(), 1u);
  EXPECT_EQ(parts_.view.Matching("line ")[0], "line command unknown");
  EXPECT_TRUE(parts_.view.extra_lines.empty());  // the closing rebuild removed it
  EXPECT_EQ(parts_.view.Log().back(), "list 0");
  EXPECT_TRUE(engine.presentCameras.Empty());
}

TEST_F(EngineTest, QuietTimeAfterATestImage) {
  SetupEngine& engine = Start();
  // The first search ever does not wait.
  engine.SearchCameras();
  EXPECT_TRUE(parts_.view.Matching("status waiting for broadcast").empty());
  EXPECT_EQ(parts_.pump.count, 4);

  parts_.clock.Skip(5000ms);
  // Places a test image one second in the past, so that the next search has to sit out the rest of
  // the quiet time before it may broadcast.
  engine.lastImageTime = parts_.clock.TickNow() - 1000ms;
  const std::size_t before = parts_.view.Log().size();
  parts_.pump.count = 0;
  engine.SearchCameras();
  const auto& log = parts_.view.Log();
  // Takes the 16 entries the second search logs first: the status, its pause of 10 and 14 waiting
  // steps. Counting from before leaves out the log of the first search.
  std::vector<std::string> head(log.begin() + static_cast<std::ptrdiff_t>(before),
                                log.begin() + static_cast<std::ptrdiff_t>(before) + 16);
  std::vector<std::string> expected = {"status waiting for broadcast request to become accessible", "pause 10"};
  // 1010 ms have passed after the status; 14 steps of 147 ms reach 2941.
  for (int i = 0; i < 14; ++i) expected.push_back("pause 147");
  EXPECT_EQ(head, expected);
  // The entry straight after the wait is the status of the first drain, which shows that no 15th
  // step was made.
  EXPECT_EQ(log[before + 16], "status waiting for camera response");
  // The pump runs once in each of the 14 waiting steps, so the window stays responsive, and once
  // in each of the four passes.
  EXPECT_EQ(parts_.pump.count, 14 + 4);
}

// --- Status and busy state ------------------------------------------------------------------------------------

TEST_F(EngineTest, IdleStateShowsTheButtonsTheModeAndListAllow) {
  SetupEngine& engine = Start();
  struct Row {
    std::uint8_t mode;
    bool selection;
    std::vector<std::int32_t> states;
    bool install, selection_buttons, save;
  };
  // Install depends on the list alone: it needs a shown camera but no selection. The selection
  // buttons need mode 1 and a selection. Saving needs a camera in state kInstalled or
  // kInstalledUnlocked, which is why the last row, with two cameras but neither of those states,
  // refuses it.
  const Row rows[] = {
      {0, false, {}, false, false, false},
      {0, true, {kInstalled}, true, false, true},
      {1, true, {kInstalled}, true, true, true},
      {1, false, {kInstalledUnlocked}, true, false, true},
      {1, true, {kReadyToInstall, kVideoUnavailable}, true, true, false},
  };
  for (const Row& row : rows) {
    // One engine serves all rows, so both sets are emptied first; cameras left from the row before
    // would change which buttons are allowed.
    engine.presentCameras.Clear();
    engine.selectedCameras.Clear();
    engine.advancedMode = row.mode;
    int n = 0;
    for (const std::int32_t state : row.states) {
      // Each camera gets a MAC of its own. They share one address, and with equal MACs the second
      // would be dropped as a duplicate.
      CameraInfo camera = EngineCamera("02-00-00-00-00-0" + std::to_string(++n), "10.0.0.1", state);
      engine.ComputeSortKey(camera, false);
      engine.presentCameras.Insert(camera);
      if (row.selection) engine.selectedCameras.Insert(camera);
    }
    EXPECT_EQ(engine.NothingToSave(), !row.save);
    // Going busy first switches the buttons off, so the values checked after SetIdle(true) must
    // have been set by that call and cannot be left over from the previous row.
    engine.SetIdle(false);
    EXPECT_TRUE(parts_.view.busy_cursor);
    EXPECT_EQ(parts_.view.buttons.install, false);
    EXPECT_EQ(parts_.view.buttons.save_exit, false);
    engine.SetIdle(true);
    EXPECT_FALSE(parts_.view.busy_cursor);
    EXPECT_EQ(parts_.view.buttons.install, row.install);
    EXPECT_EQ(parts_.view.buttons.unselect_all, row.selection_buttons);
    EXPECT_EQ(parts_.view.buttons.view, row.selection_buttons);
    EXPECT_EQ(parts_.view.buttons.edit, row.selection_buttons);
    EXPECT_EQ(parts_.view.buttons.save_exit, row.save);
    EXPECT_FALSE(parts_.view.buttons.find.has_value());  // "Find Cameras" stays as it is
    EXPECT_EQ(parts_.view.Log().back(), "front");
  }
  engine.ShowInputError(u"Ethernet address incorrect");
  const auto& log = parts_.view.Log();
  EXPECT_THAT(std::vector<std::string>(log.end() - 3, log.end()),
              ElementsAre("beep", "status Ethernet address incorrect", "pause 100"));
}

// A search without answers still runs to its end: it reports the count, warns once, asks about no
// conflict and gives the window back. Saving is allowed afterwards although no camera was found,
// unlike after a bare SetIdle(true) on an empty list.
TEST_F(EngineTest, FindCamerasWithNobodyAnsweringEndsWithTheWarning) {
  SetupEngine& engine = Start();
  engine.Button1Click();
  const auto statuses = parts_.view.Statuses();
  EXPECT_THAT(statuses, ::testing::Contains("End Detecting Cameras, Found 0"));
  EXPECT_EQ(parts_.view.Matching("warning ").size(), 1u);
  EXPECT_EQ(parts_.view.Matching("warning ")[0],
            "warning Warning: No camera detected, please disable firewall and make sure no other software is accessing "
            "the cameras");
  EXPECT_EQ(parts_.view.conflict_caption, std::nullopt);
  EXPECT_FALSE(parts_.view.busy_cursor);
  EXPECT_EQ(parts_.view.buttons.save_exit, true);
  EXPECT_FALSE(engine.resultsSaved);
}

TEST_F(EngineTest, AnEscapingExceptionLeavesTheViewIdleAndTheNextCommandRuns) {
  SetupEngine& engine = Start();
  // The return type has to be written out. A lambda that only throws would otherwise be deduced to
  // return void and could not stand in for a source of steps.
  parts_.scripted->endless = []() -> Step { throw std::runtime_error("socket layer broke"); };
  EXPECT_THROW(engine.Button1Click(), std::runtime_error);
  EXPECT_FALSE(parts_.view.busy_cursor);
  EXPECT_EQ(parts_.view.Matching("cursor ").back(), "cursor idle");
  parts_.scripted->endless = nullptr;
  // Running the command again shows that the exception released the mark of a running command as
  // well as the cursor. Had it stayed set, this click would do nothing and the closing status
  // would be missing.
  engine.Button1Click();
  EXPECT_THAT(parts_.view.Statuses(), ::testing::Contains("End Detecting Cameras, Found 0"));
}

// The view can let further clicks in while a command is at work, here simulated by a hook that
// starts three commands from within the first one's status. Each must return at once, without
// touching the sets the outer command is using.
TEST_F(EngineTest, ACommandStartedInsideAnotherDoesNothing) {
  SetupEngine& engine = Start();
  parts_.view.on_call = [&](const std::string& entry) {
    if (entry != "status Start Detecting Cameras") return;
    engine.ButtonAutomaticClick();
    engine.ButtonReadIniClick();
    engine.Button2Click();
  };
  engine.Button1Click();
  parts_.view.on_call = nullptr;
  const auto statuses = parts_.view.Statuses();
  // Automatic never starts, and the two counts of one are the outer command's own. A nested
  // command that got through would raise them.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Start Automatic"), 0);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Start Detecting Network"), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "total 0, valid 0"), 1);
}

// --- Address texts -------------------------------------------------------------------------------------------

TEST_F(EngineTest, NewAddressTexts) {
  SetupEngine& engine = Start();
  parts_.network.AddAdapter(3, "eth1", {{"192.168.5.1", "255.255.255.128"}});
  // The second adapter was added after Start(), so the engine must read the adapters again before
  // it can know the /25 mask that the 192.168.5.x cases rely on.
  engine.RefreshAdapters();
  // Refusals cover texts without exactly four parts, parts that are no number or exceed 255, and
  // addresses no host may have, such as network, loopback, multicast and broadcast. An empty inner
  // part reads as 0, so 10..0.5 is taken as 10.0.0.5. A number too long for any integer is
  // refused, not wrapped.
  const struct {
    const char* text;
    const char* accepted;  // null: refused
  } cases[] = {
      {"192.168.0.1", "192.168.0.1"},
      {"192.168.0.0", nullptr},
      {"192.168.0.255", nullptr},
      {"192.168.0", nullptr},
      {"192.168.0.1.", nullptr},
      {".1.2.3", nullptr},
      {"1.2.3.a", nullptr},
      {"256.1.1.1", nullptr},
      {"0.1.2.3", nullptr},
      {"127.0.0.5", nullptr},
      {"239.1.1.1", nullptr},
      {"192.168.5.127", nullptr},  // the broadcast of the PC's network
      {"192.168.5.126", "192.168.5.126"},
      {"10..0.5", "10.0.0.5"},
      {"", nullptr},
      {"1.2.3.99999999999999999999", nullptr},
  };
  for (const auto& c : cases) {
    CameraInfo camera;
    const bool accepted = engine.ParseNewIp(camera, c.text);
    // A refused text is checked only by the result; newIp is looked at when the text was accepted.
    EXPECT_EQ(accepted, c.accepted != nullptr) << c.text;
    if (c.accepted != nullptr) {
      EXPECT_EQ(camera.newIp.ToString(), c.accepted) << c.text;
    }
  }
}

// The six MAC edits as the operator typed them.
void TypeMac(SetupFields& fields, const std::array<const char*, 6>& edits) {
  fields.Edit7 = edits[0];
  fields.Edit8 = edits[1];
  fields.Edit9 = edits[2];
  fields.Edit10 = edits[3];
  fields.Edit11 = edits[4];
  fields.Edit12 = edits[5];
}

TEST_F(EngineTest, MacEdits) {
  SetupEngine& engine = Start();
  // Types the six edits and gives back the MAC as text, or nullopt when it is refused, so that
  // both outcomes compare in one expression.
  const auto parse = [&](std::array<const char*, 6> edits) -> std::optional<std::string> {
    TypeMac(engine.fields, edits);
    CameraInfo camera;
    if (!engine.ParseMacEdits(camera)) return std::nullopt;
    return camera.mac.ToString();
  };
  // One or two hex digits are enough for each edit, in either case and with blanks around them:
  // "a" gives 0A and " 1B " gives 1B. An empty edit, a value over FF and an 0x prefix are refused
  // below.
  EXPECT_EQ(parse({"02", "a", " 1B ", "0", "ff", "9"}), "02-0A-1B-00-FF-09");
  EXPECT_EQ(parse({"", "0", "0", "0", "0", "1"}), std::nullopt);
  EXPECT_EQ(parse({"G1", "0", "0", "0", "0", "1"}), std::nullopt);
  EXPECT_EQ(parse({"02", "100", "0", "0", "0", "1"}), std::nullopt);
  EXPECT_EQ(parse({"02", "0", "0x1", "0", "0", "1"}), std::nullopt);

  // The fields show a camera as the window's edits would.
  CameraInfo shown = EngineCamera("02-0A-1B-00-FF-09", "10.0.0.7");
  engine.ShowCameraAddress(shown);
  // Feeds the shown texts back through the parser: what ShowCameraAddress writes must be readable
  // as the same MAC.
  EXPECT_EQ(parse({engine.fields.Edit7.c_str(), engine.fields.Edit8.c_str(), engine.fields.Edit9.c_str(),
                   engine.fields.Edit10.c_str(), engine.fields.Edit11.c_str(), engine.fields.Edit12.c_str()}),
            "02-0A-1B-00-FF-09");
  EXPECT_EQ(engine.fields.EditAnyIP, "10.0.0.7");
  // With automatic counting on, the address edit shows the next address to hand out and not the
  // camera's present one.
  engine.fields.CheckBoxAutoIncIP = true;
  engine.nextAutoIp = IP("10.0.0.20");
  engine.ShowCameraAddress(shown);
  EXPECT_EQ(engine.fields.EditAnyIP, "10.0.0.20");
}

// The manual path takes the MACs discovery takes: none that names no single device.
TEST_F(EngineTest, SetIpRefusesAMacOfNoDevice) {
  SetupEngine& engine = Start();
  // All zeros, the broadcast address and two group addresses. The lowest bit of the first byte
  // marks a group, so 01 and 03 are refused while 02, used by the other tests, passes.
  for (const std::array<const char*, 6> mac : {std::array<const char*, 6>{"00", "00", "00", "00", "00", "00"},
                                               std::array<const char*, 6>{"FF", "FF", "FF", "FF", "FF", "FF"},
                                               std::array<const char*, 6>{"01", "00", "5E", "00", "00", "01"},
                                               std::array<const char*, 6>{"03", "00", "00", "00", "00", "01"}}) {
    SCOPED_TRACE(mac[0]);
    TypeMac(engine.fields, mac);
    engine.fields.EditAnyIP = "10.20.0.5";
    engine.ButtonSetIPClick();
    EXPECT_EQ(parts_.view.Statuses().back(), "Ethernet address incorrect");
  }
  // The MAC is checked before anything reaches the network: no ping and no broadcast was made for
  // any of the four.
  EXPECT_TRUE(parts_.scripted->broadcasts.empty());
  EXPECT_TRUE(parts_.pinger.log.empty());
}

// The address moves on with every click, whether the command succeeded or not, so a refused entry
// does not hold the sequence up.
TEST_F(EngineTest, AutoIncrementRunsOnAfterInputErrors) {
  SetupEngine& engine = Start();
  engine.fields.CheckBoxAutoIncIP = true;
  engine.fields.EditAnyIP = "192.168.0.253";
  // An empty MAC is an input error; the address still moves on.
  const std::vector<std::string> expected = {"192.168.0.254", "192.168.1.1"};
  for (const std::string& next : expected) {
    engine.ButtonSetIPClick();
    EXPECT_EQ(engine.fields.EditAnyIP, next);
  }
  EXPECT_EQ(engine.nextAutoIp.ToString(), "192.168.1.1");
  EXPECT_EQ(parts_.view.Statuses().back(), "Ethernet address incorrect");

  engine.fields.Edit7 = "02";
  engine.fields.Edit8 = engine.fields.Edit9 = engine.fields.Edit10 = engine.fields.Edit11 = "00";
  engine.fields.Edit12 = "01";
  engine.fields.EditAnyIP = "10.20.255.254";
  // The address answers a ping, so the operator is asked and declines. Nothing is sent, but the
  // edit still moves on.
  parts_.pinger.answering = {IP("10.20.255.254")};
  parts_.view.answers = {false};  // in use: not sent
  engine.ButtonSetIPClick();
  // The step raises the third part without carrying into the second, and so yields a text that is
  // no address. The next click refuses it, which ends the sequence instead of letting it run into
  // another network.
  EXPECT_EQ(engine.fields.EditAnyIP, "10.20.256.1");
  engine.ButtonSetIPClick();
  EXPECT_EQ(parts_.view.Statuses().back(), "New IP address incorrect");
  EXPECT_TRUE(parts_.scripted->broadcasts.empty());
}

TEST_F(EngineTest, AnAddressOutsideEveryLocalNetworkIsSentOnceAndNotVerified) {
  SetupEngine& engine = Start();
  engine.fields.Edit7 = "02";
  engine.fields.Edit8 = engine.fields.Edit9 = engine.fields.Edit10 = engine.fields.Edit11 = "00";
  engine.fields.Edit12 = "05";
  engine.fields.EditAnyIP = "10.1.1.5";
  engine.ButtonSetIPClick();
  ASSERT_EQ(parts_.scripted->broadcasts.size(), 1u);
  EXPECT_EQ(parts_.scripted->broadcasts[0], camproto::BuildSetAddress({2, 0, 0, 0, 0, 5}, {10, 1, 1, 5}));
  const auto statuses = parts_.view.Statuses();
  EXPECT_EQ(statuses.back(), "Setting camera IP sent, not verified");
  EXPECT_THAT(statuses, ::testing::Not(::testing::Contains(::testing::StartsWith("Requesting video"))));
  ASSERT_EQ(engine.presentCameras.Size(), 1u);
  EXPECT_EQ(engine.presentCameras.begin()->ip.ToString(), "10.1.1.5");
}

TEST_F(EngineTest, LocalSubnetTestUsesEachAdaptersOwnMask) {
  parts_.network.adapters.clear();
  parts_.network.AddAdapter(2, "eth0", {{"10.0.0.2", "255.0.0.0"}});
  parts_.network.AddAdapter(3, "eth1", {{"192.168.0.2", "255.255.255.0"}});
  SetupEngine& engine = Start();
  EXPECT_TRUE(engine.IsInLocalSubnet(IP("192.168.0.5")));
  EXPECT_TRUE(engine.IsInLocalSubnet(IP("10.20.30.40")));
  EXPECT_FALSE(engine.IsInLocalSubnet(IP("192.168.1.5")));
}

TEST_F(EngineTest, SelectionReAddressingSkipsUnaddressedAndCountsLockedCameras) {
  SetupEngine& engine = Start();
  CameraInfo locked = EngineCamera("02-00-00-00-00-01", "10.9.0.1", kInstalledLocked);
  locked.newIp = IP("192.168.0.30");
  // Has no newIp, which is what leaves it out of the count.
  CameraInfo unaddressed = EngineCamera("02-00-00-00-00-02", "10.9.0.2", kVideoUnavailable);
  for (CameraInfo camera : {locked, unaddressed}) {
    engine.ComputeSortKey(camera, false);
    engine.selectedCameras.Insert(camera);
  }
  // The locked camera has a new address and is counted, yet nothing is broadcast for it: the
  // result tells how many cameras were considered, not how many commands were sent.
  EXPECT_EQ(engine.SetSelectedAddresses(), 1);
  EXPECT_TRUE(parts_.scripted->broadcasts.empty());
}

// --- Free addresses ------------------------------------------------------------------------------------------

std::vector<std::string> AddressTexts(const std::vector<IP>& addresses) {
  std::vector<std::string> texts;
  for (const IP& address : addresses) texts.push_back(address.ToString());
  return texts;
}

class FreeAddressTest : public ::testing::Test {
 protected:
  // Folds repeated attempts at one host into a single entry, since a silent host is pinged several
  // times. Only neighbouring entries are folded, so a sweep that came back to a host later would
  // still show it twice.
  std::vector<std::string> PingedOnce() {
    std::vector<std::string> pinged;
    for (const auto& [host, timeout] : parts_.pinger.log) {
      if (pinged.empty() || pinged.back() != host.ToString()) pinged.push_back(host.ToString());
    }
    return pinged;
  }
  EngineParts parts_;
};

TEST_F(FreeAddressTest, WantingNoneShowsTheLinesAndPingsNothing) {
  parts_.network.AddAdapter(2, "eth0", {{"192.168.0.2", "255.255.255.0"}});
  SetupEngine& engine = parts_.Start();
  // The arguments are the first and last host number and how many free addresses are wanted. With
  // none wanted the adapters are still read and reported, but the sweep ends before its first
  // address.
  engine.FindFreeAddresses(11, 254, 0);
  EXPECT_THAT(parts_.view.Statuses(),
              ElementsAre("Start Detecting Available IP", "Start Detecting Network", "End Detecting Network",
                          "1 network adaptors detected, ip 192.168.0.2, mask 255.255.255.0",
                          "End Detecting Available IP", "0 free ip detected"));
  EXPECT_TRUE(parts_.pinger.log.empty());
  EXPECT_TRUE(engine.freeAddrs.empty());
}

TEST_F(FreeAddressTest, CamerasAreSkippedAnswersAreUsedSilenceIsFree) {
  parts_.network.AddAdapter(2, "eth0", {{"192.168.0.2", "255.255.255.0"}});
  SetupEngine& engine = parts_.Start();
  for (const auto& [mac, ip] :
       {std::pair{"02-00-00-00-00-11", "192.168.0.11"}, {"02-00-00-00-00-12", "192.168.0.12"}}) {
    CameraInfo camera = EngineCamera(mac, ip);
    engine.ComputeSortKey(camera, false);
    engine.presentCameras.Insert(camera);
  }
  // Of the addresses from .11 on, two belong to listed cameras, .13 is in use, and the silent .14
  // and .15 fill the two wanted places.
  parts_.pinger.answering = {IP("192.168.0.13")};
  engine.FindFreeAddresses(11, 254, 2);
  EXPECT_THAT(AddressTexts(engine.freeAddrs), ElementsAre("192.168.0.14", "192.168.0.15"));
  EXPECT_THAT(PingedOnce(), ElementsAre("192.168.0.13", "192.168.0.14", "192.168.0.15"));
  // An answer settles an address at the first ping, while silence counts as free only after three:
  // 1 + 3 + 3 = 7.
  EXPECT_EQ(parts_.pinger.log.size(), 1u + 3u + 3u);
  for (const auto& [host, timeout] : parts_.pinger.log) EXPECT_EQ(timeout, 1000ms);
  EXPECT_EQ(parts_.pump.count, 1);  // one answered ping
  const auto statuses = parts_.view.Statuses();
  // A listed camera's address is announced in the status like the others and then skipped without
  // a ping.
  EXPECT_THAT(statuses, ::testing::Contains("Trying ip address 192.168.0.11"));
  EXPECT_EQ(statuses.back(), "2 free ip detected");
}

TEST_F(FreeAddressTest, SweepsAdaptersInOrderWithinTheirNetworks) {
  // Builds a row of 256 addresses that all answer, except the host numbers given as silent, which
  // the sweep should then find free.
  const auto answering_row = [](const std::string& prefix, std::set<int> silent) {
    std::set<IP> answering;
    for (int host = 0; host < 256; ++host) {
      if (!silent.contains(host)) answering.insert(IP(prefix + std::to_string(host)));
    }
    return answering;
  };
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> adapters;
    std::set<IP> answering;
    int wanted;
    int max_answers;
    std::vector<std::string> free;
    std::string first_ping, last_ping;
    // Zero means the number of hosts is not checked for that row.
    std::size_t pinged;
  };
  std::set<IP> two_networks = answering_row("192.168.0.", {20, 30});
  two_networks.merge(answering_row("10.1.1.", {}));
  const Row rows[] = {
      {"two free before the 52nd answer, the third from the next adapter",
       {{"192.168.0.2", "255.255.255.0"}, {"172.16.5.2", "255.255.0.0"}},
       answering_row("192.168.0.", {20, 30}),
       3,
       52,
       {"192.168.0.20", "192.168.0.30", "172.16.0.11"},
       "192.168.0.11",
       "172.16.0.11",
       0},
      {"0.0.0.0 and 5.6.7.8 are not searched",
       {{"0.0.0.0", "0.0.0.0"}, {"5.6.7.8", "255.0.0.0"}},
       {},
       2,
       52,
       {},
       "",
       "",
       0},
      {"a /24 never leaves its row",
       {{"192.168.0.2", "255.255.255.0"}},
       answering_row("192.168.0.", {}),
       1,
       1000,
       {},
       "192.168.0.11",
       "192.168.0.254",
       244},
      {"a /25 stops before its broadcast address",
       {{"192.168.0.2", "255.255.255.128"}},
       answering_row("192.168.0.", {}),
       1,
       1000,
       {},
       "192.168.0.11",
       "192.168.0.126",
       116},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EngineParts parts;
    std::uint32_t index = 2;
    for (const auto& adapter : row.adapters) parts.network.AddAdapter(index++, "eth", {adapter});
    parts.pinger.answering = row.answering;
    parts.timing.maxAnswers = row.max_answers;
    SetupEngine& engine = parts.Start();
    engine.FindFreeAddresses(11, 254, row.wanted);
    EXPECT_EQ(AddressTexts(engine.freeAddrs), row.free);
    // Leaves the row before front() and back() are called, which are undefined on an empty vector.
    if (row.first_ping.empty()) {
      EXPECT_TRUE(parts.pinger.log.empty());
      continue;
    }
    std::vector<std::string> pinged;
    for (const auto& [host, timeout] : parts.pinger.log) {
      if (pinged.empty() || pinged.back() != host.ToString()) pinged.push_back(host.ToString());
    }
    EXPECT_EQ(pinged.front(), row.first_ping);
    EXPECT_EQ(pinged.back(), row.last_ping);
    if (row.pinged != 0) {
      EXPECT_EQ(pinged.size(), row.pinged);
    }
  }
}

TEST_F(FreeAddressTest, GivesAnAdapterUpAtItsFiftySecondAnswer) {
  parts_.network.AddAdapter(2, "eth0", {{"192.168.0.2", "255.255.255.0"}});
  parts_.network.AddAdapter(3, "eth1", {{"10.0.0.2", "255.0.0.0"}});
  // Far more hosts answer than the limit allows, so it is the limit and not the end of the row
  // that moves the sweep to the next adapter.
  for (int host = 11; host < 200; ++host) parts_.pinger.answering.insert(IP("192.168.0." + std::to_string(host)));
  SetupEngine& engine = parts_.Start();
  engine.FindFreeAddresses(11, 254, 1);
  EXPECT_THAT(AddressTexts(engine.freeAddrs), ElementsAre("10.0.0.11"));
  EXPECT_EQ(parts_.pump.count, 52);
  EXPECT_THAT(parts_.view.Statuses(),
              ::testing::Contains("2 network adaptors detected, ip 192.168.0.2, mask 255.255.255.0, ip 10.0.0.2, mask "
                                  "255.0.0.0"));
  EXPECT_THAT(parts_.view.Statuses(), ::testing::Not(::testing::Contains("Trying ip address 192.168.0.63")));
}

// Silence normally means free, so a ping that cannot be sent must not be mistaken for silence;
// otherwise every address would look free. The message appears once for the whole sweep although
// two addresses were wanted.
TEST_F(FreeAddressTest, WithoutPingNothingIsFreeAndTheUserIsToldOnce) {
  parts_.network.AddAdapter(2, "eth0", {{"192.168.0.2", "255.255.255.0"}});
  parts_.pinger.unavailable = EPERM;
  SetupEngine& engine = parts_.Start();
  engine.FindFreeAddresses(11, 254, 2);
  EXPECT_TRUE(engine.freeAddrs.empty());
  const auto statuses = parts_.view.Statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(),
                       "Ping is not available: Camseeder needs CAP_NET_RAW or a group in net.ipv4.ping_group_range"),
            1);
  // Checked before back(), which is undefined on an empty list.
  ASSERT_FALSE(engine.DebugLines().empty());
  EXPECT_NE(engine.DebugLines().back().find("sudo setcap cap_net_admin,cap_net_raw+ep "), std::string::npos);
  EXPECT_TRUE(engine.DebugLines().back().ends_with("/camseeder-net")) << "the rights go to the helper alone";
}

// --- Read-back -----------------------------------------------------------------------------------------------

class ReadBackTest : public ::testing::Test {
 protected:
  EngineParts parts_;
};

// Sections 2 to 5 repeat one MAC with rising versions, so five sections describe two cameras, and
// the version of the resulting record tells which section it was built from.
constexpr char kExportedIni[] =
    "[camera1]\r\ndescription=Gate\r\nip=192.168.1.21\r\nmac=02-00-00-00-00-01\r\nmodel=4\r\nversion=61705\r\n\r\n"
    "[camera2]\r\nip=192.168.1.22\r\nmac=02-00-00-00-00-02\r\nmodel=8\r\nversion=1\r\n\r\n"
    "[camera3]\r\nip=192.168.1.22\r\nmac=02-00-00-00-00-02\r\nmodel=8\r\nversion=2\r\n\r\n"
    "[camera4]\r\nip=192.168.1.22\r\nmac=02-00-00-00-00-02\r\nmodel=8\r\nversion=3\r\n\r\n"
    "[camera5]\r\ndescription=Yard\r\nip=192.168.1.22\r\nmac=02-00-00-00-00-02\r\nmodel=8\r\nversion=4\r\n\r\n"
    "[common]\r\ncameras=5\r\nsoft_version=1.1\r\n\r\n";

TEST_F(ReadBackTest, ReadsTheExportedCamerasLockedOrNot) {
  parts_.WriteIni(kExportedIni);
  SetupEngine& engine = parts_.Start();
  engine.ButtonReadIniClick();
  ASSERT_EQ(engine.presentCameras.Size(), 2u);
  const CameraInfo& first = *engine.presentCameras.begin();
  const CameraInfo& second = *(engine.presentCameras.begin() + 1);
  EXPECT_EQ(first.ip.ToString(), "192.168.1.21");
  EXPECT_EQ(first.model, 4);
  EXPECT_EQ(first.version, 61705);
  EXPECT_EQ(first.description, "Gate");
  EXPECT_EQ(first.state, kInstalledUnlocked);
  EXPECT_EQ(second.version, 4);  // from camera5
  EXPECT_EQ(second.description, "Yard");
  // iniCameras is keyed by MAC and keeps the section number with each entry. A later section
  // replaces an earlier one, so number 5 stays.
  EXPECT_EQ(engine.iniCameras.at(Ethernet("02-00-00-00-00-02")).first, 5);
  // The total counts distinct MACs, not sections: two, although the file's own count says five.
  EXPECT_EQ(parts_.view.Statuses().back(), "total 2, valid 2");
  EXPECT_THAT(std::vector<std::string>(parts_.view.Log().end() - 3, parts_.view.Log().end()),
              ElementsAre("status total 2, valid 2", "pause 100", "pause 50"));

  // Unlocked records are replaced by a second read; locked ones stay and nothing is added for them.
  engine.presentCameras.begin()->description = "changed";
  engine.ButtonReadIniClick();
  EXPECT_EQ(engine.presentCameras.begin()->description, "Gate");
  // The read after this replaces the records once more and marks them kInstalledLocked. Only the
  // read after that meets locked records and has to leave the changed description alone, while its
  // totals still count both cameras.
  engine.fields.CheckBoxKeepOld = true;
  engine.ButtonReadIniClick();
  EXPECT_EQ(engine.presentCameras.begin()->state, kInstalledLocked);
  engine.presentCameras.begin()->description = "kept";
  engine.ButtonReadIniClick();
  EXPECT_EQ(engine.presentCameras.Size(), 2u);
  EXPECT_EQ(engine.presentCameras.begin()->description, "kept");
  EXPECT_EQ(parts_.view.Statuses().back(), "total 2, valid 2");
}

TEST_F(ReadBackTest, ValuesAndBadEntries) {
  struct Row {
    const char* name;
    std::string ini;
    std::size_t records;
    std::string totals;
    std::function<void(const SetupEngine&)> check;
  };
  const Row rows[] = {
      {"empty ip", "[camera1]\r\nip=\r\nmac=02-00-00-00-00-01\r\n", 1, "total 1, valid 1",
       [](const SetupEngine& e) { EXPECT_EQ(e.presentCameras.begin()->ip.ToString(), "0.0.0.0"); }},
      {"model 260 keeps its low byte", "[camera1]\r\nip=10.0.0.5\r\nmac=02-00-00-00-00-01\r\nmodel=260\r\n", 1,
       "total 1, valid 1", [](const SetupEngine& e) { EXPECT_EQ(e.presentCameras.begin()->model, 4); }},
      {"camera05 is number 5", "[camera05]\r\nip=10.0.0.5\r\nmac=02-00-00-00-00-01\r\n", 1, "total 1, valid 1",
       [](const SetupEngine& e) { EXPECT_EQ(e.iniCameras.begin()->second.first, 5); }},
      {"a section without ip", "[camera1]\r\nmac=02-00-00-00-00-01\r\n", 0, "total 1, valid 0",
       [](const SetupEngine&) {}},
      {"a bad ip leaves that entry out",
       "[camera1]\r\nip=10.0.x.5\r\nmac=02-00-00-00-00-01\r\n\r\n[camera2]\r\nip=10.0.0.6\r\nmac=02-00-00-00-00-02\r\n",
       1, "total 2, valid 1",
       [](const SetupEngine& e) {
         EXPECT_EQ(e.presentCameras.begin()->ip.ToString(), "10.0.0.6");
         ASSERT_FALSE(e.DebugLines().empty());
         // The debug line has to name both the section and the key, so that the bad entry can be
         // found in the file.
         EXPECT_NE(e.DebugLines().back().find("camera1"), std::string::npos);
         EXPECT_NE(e.DebugLines().back().find("key ip"), std::string::npos);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EngineParts parts;
    parts.WriteIni(row.ini);
    SetupEngine& engine = parts.Start();
    engine.ButtonReadIniClick();
    EXPECT_EQ(engine.presentCameras.Size(), row.records);
    EXPECT_EQ(parts.view.Statuses().back(), row.totals);
    row.check(engine);
  }
}

TEST_F(ReadBackTest, NoFileSaysSo) {
  SetupEngine& engine = parts_.Start();
  engine.ButtonReadIniClick();
  // Compares the whole log, so Start() itself must show nothing. A missing file is reported, but
  // the command still finishes as usual with a rebuilt list and its totals.
  EXPECT_THAT(parts_.view.Log(), ElementsAre("status Cameras not found from ini file", "pause 100", "list 0",
                                             "status total 0, valid 0", "pause 100", "pause 50"));
}

}  // namespace
}  // namespace kd
