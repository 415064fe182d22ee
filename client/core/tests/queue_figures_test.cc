// The developer window's queue figures over the real central object and its queues.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "adapters/paint/tests/gui_application.h"
#include "client/core/current.h"
#include "client/core/tests/stand_in_parts.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

using testing::SettingsTestRoot;
using testing::StandInParts;

// Builds a Current for two cameras that record to the drives D and E. current_ is declared last
// and so destroyed first, before the root and the parts it was made from.
class QueueFiguresTest : public GuiTest {
 protected:
  // The drives and the ini file have to be in place before Current is constructed, since the
  // second test finds a recording queue for each of the two disks named there.
  QueueFiguresTest() {
    root_.MapDrive('D');
    root_.MapDrive('E');
    root_.WriteIni("[common]\r\ncameras=2\r\n[camera1]\r\ndisk=D\r\n[camera2]\r\ndisk=E\r\n");
    current_ = std::make_unique<Current>(&root_.Log(), root_.Places(), parts_);
  }

  static LoaderInfo Frame(int camera) {
    LoaderInfo frame;
    frame.camera = camera;
    return frame;
  }
  static LCommonInfo Decoded(int camera) {
    LCommonInfo frame;
    frame.camera = camera;
    return frame;
  }

  SettingsTestRoot root_;
  StandInParts parts_;
  std::unique_ptr<Current> current_;
};

TEST_F(QueueFiguresTest, SumsEveryQueueAndListsTheDrivesInOrder) {
  Current& c = *current_;
  // The queues are indexed from 0 and the cameras numbered from 1, so at(0) belongs to camera 1.
  // One frame here and two in at(1) make the 3 expected for decoding.
  c.frameQueues.at(0).push(Frame(1));
  c.frameQueues.at(1).push(Frame(2));
  c.frameQueues.at(1).push(Frame(2));
  c.analysisQueue.push(Decoded(1));
  c.displayQueues.at(0).push(Decoded(1));
  c.displayQueues.at(1).push(Decoded(2));
  c.recordingQueues.at('D').push(Frame(1));
  c.recordingQueues.at('D').push(Frame(1));
  c.alarmQueue.push(AlarmInfo{});
  c.inputQueue.Push(Event("a", 5));
  c.guiQueue.Push(Event("b", 5));
  c.guiQueue.Push(Event("c", 5));
  // Construction may already have left messages in the list, so the figure is compared with this
  // count and not with 0.
  const std::int64_t messages_before = c.messages.Size();
  const QueueFigures figures = c.ReadQueueFigures();
  EXPECT_EQ(figures.waiting_for_decoding, 3);
  EXPECT_EQ(figures.waiting_for_analysis, 1);
  EXPECT_EQ(figures.waiting_for_display, 2);
  // A drive with an empty queue is still listed, with 0, and D comes before E.
  EXPECT_EQ(figures.waiting_for_recording, (std::vector<std::pair<char, std::int64_t>>{{'D', 2}, {'E', 0}}));
  EXPECT_EQ(figures.alarms, 1);
  EXPECT_EQ(figures.message_list, messages_before);
  EXPECT_EQ(figures.mailboxes, 0);
  EXPECT_EQ(figures.input_queue, 1);
  EXPECT_EQ(figures.gui_queue, 2);
  EXPECT_EQ(c.frameQueues.at(1).size(), 2u) << "reading changes nothing";
}

// Run under the thread sanitizer: the reading takes each structure's lock, as the workers do.
TEST_F(QueueFiguresTest, ReadingWhileWorkersPushAndPopNeverSeesANegativeCount) {
  Current& c = *current_;
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&c, &stop, t] {
      // Even passes push and odd ones pop, so a queue that starts empty holds 0 or 1 entries, and
      // a pop always finds the entry of the pass before. The limit of 20000 ends a worker even if
      // stop is not set.
      for (int i = 0; !stop.load() && i < 20000; ++i) {
        switch (t) {
          case 0: {
            std::lock_guard lock(c.frameQueuesLock);
            if (i % 2 == 0)
              c.frameQueues.at(0).push(Frame(1));
            else
              c.frameQueues.at(0).pop();
            break;
          }
          case 1: {
            std::lock_guard lock(c.displayLock);
            if (i % 2 == 0)
              c.displayQueues.at(1).push(Decoded(2));
            else
              c.displayQueues.at(1).pop();
            break;
          }
          case 2: {
            std::lock_guard lock(c.recordingLock);
            if (i % 2 == 0)
              c.recordingQueues.at('E').push(Frame(2));
            else
              c.recordingQueues.at('E').pop();
            break;
          }
          // No lock is taken here, unlike in the other cases: Push and Pop are called on the queue
          // directly.
          default:
            if (i % 2 == 0)
              c.guiQueue.Push(Event("g", 5));
            else
              c.guiQueue.Pop();
        }
      }
    });
  }
  // Only one worker touches each queue, so a total above 1 or below 0 would mean a reading taken
  // in the middle of a change. The display total covers both cameras, but only camera 2's queue
  // moves.
  for (int i = 0; i < 2000; ++i) {
    const QueueFigures figures = c.ReadQueueFigures();
    ASSERT_GE(figures.waiting_for_decoding, 0);
    ASSERT_LE(figures.waiting_for_decoding, 1);
    ASSERT_LE(figures.waiting_for_display, 1);
    ASSERT_EQ(figures.waiting_for_recording.size(), 2u);
    // Index 1 is drive E, the one whose queue the third worker fills.
    ASSERT_LE(figures.waiting_for_recording[1].second, 1);
    ASSERT_GE(figures.gui_queue, 0);
  }
  stop.store(true);
  for (std::thread& worker : workers) worker.join();
}

}  // namespace
}  // namespace kd
