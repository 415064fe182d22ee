// A standard camera's minute played from end to end: the minute written as the recorder keeps it, the real playback
// thread, the live view's window offscreen and the player window. The camera's tile shows a changing picture: each a
// decoded frame of the minute, in order.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adapters/ui/tests/widget_application.h"
#include "client/archive/gui/t_form_archive.h"
#include "client/archive/tests/recorder_fixture.h"
#include "client/archive/tests/stream_fixture.h"
#include "client/archive/thread_archive_view.h"
#include "client/core/kd_event_queue.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"

namespace kd {
namespace {

constexpr IMAGE_SOURCE kStreamTileArchive{2};

TEST(StreamEndToEndTest, AStandardCamerasMinutePlaysAsAChangingPictureInItsTile) {
  EnsureWidgetApplication();
  testing::RecordingRig rig(std::vector<std::string>(1, "D"), "D");
  const tm minute = MakeTm(2008, 3, 4, 10, 0, 0);
  // 40 frames 1.5 s apart, a key frame every 8.
  const testing::NumberedStream stream =
      testing::EncodeNumbered(media::Codec::kH264, 40, 8, DateTime::Encode(2008, 3, 4, 10, 0, 0, 0), 1500);
  testing::WriteStreamMinuteAt(rig.MinuteFolder('D', 1, minute), minute, stream);
  rig.Settings().GetArchiveService('D')->Add(1, minute);

  DisplayQueues display(1);
  GSysCriticalSection lock;
  KdEventQueue input;
  ScopedInputQueue installed(input);
  auto window = std::make_unique<GImgFrmWindow>(
      nullptr,
      TGImgFrm::Services{nullptr, &lock, &display, &rig.Statistic(), nullptr, nullptr, &rig.Settings(), &rig.Log()},
      TGImgFrm::Peers{.archive = ArchivePlayerPeer()});
  window->resize(800, 600);
  window->show();
  auto player = std::make_unique<TFormArchive>(nullptr, nullptr, &rig.Settings());
  auto thread = KDBaseThread::Create<ThreadArchiveView>(&rig.Log(), &rig.Settings(), &display, &lock);
  thread->Activate();
  const auto pump = [&] {
    QCoreApplication::processEvents();
    while (input.Size() > 0) {
      Event event = input.Pop();
      rig.Mailboxes().PutToAll(event);
      window->ProcessEvent(event);
    }
    window->RefreshTick();
  };

  TGImgFrm& core = window->Core();
  window->ToggleToolWindow(3);
  EXPECT_EQ(core.Source(1).Get(), kStreamTileArchive);
  // A paced speed (96 ms a frame): at the fastest, the thread refills the tile's queue while one refresh drains it,
  // and a refresh may then show many frames between two looks (so, when painting is slow, the whole minute).
  player->Player().ArchViewSpeedBarRelease(7);
  pump();
  player->Player().TransportClick(6);  // play forward
  // The pictures the tile showed, each told once as it changed.
  std::vector<int> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.size() < 6 && std::chrono::steady_clock::now() < deadline) {
    pump();
    const LCommonInfo* shown = core.Stored(kStreamTileArchive, 1);
    if (shown == nullptr || shown->bitmap.IsEmpty()) continue;
    const int number = testing::NumberOf(*shown->bitmap.GetBitmap()).value_or(-1);
    if (seen.empty() || seen.back() != number) seen.push_back(number);
  }
  ASSERT_GE(seen.size(), 6u) << "the picture changes";
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_GE(seen[i], 0) << "a decoded frame of the minute";
    if (i > 0) {
      EXPECT_GT(seen[i], seen[i - 1]) << "in the minute's order";
    }
  }
  thread.reset();
}

}  // namespace
}  // namespace kd
