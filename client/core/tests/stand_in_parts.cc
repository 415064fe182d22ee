#include "client/core/tests/stand_in_parts.h"

#include "platform/paint/painter_font.h"

namespace kd::testing {

std::unique_ptr<Font> StandInParts::MakeFont(std::string_view face, int pixel_height, int weight) {
  return std::make_unique<PainterFont>(face, pixel_height, weight);
}

OwnedPart<KDUsers> StandInParts::MakeUserStore(const std::string& key) {
  user_keys.push_back(key);
  return ToOwnedPart(std::make_unique<KDUsers>(key));
}

OwnedPart<GDDraw> StandInParts::MakeDisplayWrapper() { return ToOwnedPart(std::make_unique<GDDraw>()); }

OwnedPart<TPrinter> StandInParts::MakePrinter(bool& has_handle) {
  has_handle = printer == Printer::kUsable;
  if (printer == Printer::kNone) return nullptr;
  return ToOwnedPart(std::make_unique<TPrinter>());
}

ClientParts::Worker StandInParts::MakeLoader(QV0400F&, GLog*, KDSetup*, LensSetup*, KDStatistic*, int, int, FrameFifo&,
                                             GSysCriticalSection&, int, PrimaryQueueZoom&, PrintQueue*,
                                             std::vector<QVReg>) {
  return nullptr;
}

ClientParts::Worker StandInParts::MakeDecoder(GLog*, KDSetup*, KDStatistic*, FrameFifos&, GSysCriticalSection&, int,
                                              PrimaryQueueZoom&, AnalysisQueue&, GSysCriticalSection&, DisplayQueues&,
                                              GSysCriticalSection&) {
  return nullptr;
}

ClientParts::Worker StandInParts::MakeAnalyzer(GLog*, KDSetup*, KDStatistic*, Spool&, AnalysisQueue&,
                                               GSysCriticalSection&, AlarmQueue&, GSysCriticalSection&,
                                               RecordingQueues&, GSysCriticalSection&, GSysCriticalSection&,
                                               MotionQueues&, LatestFrameStores&, ZoomVector&, GHSTMemoryStream*) {
  return nullptr;
}

ClientParts::Worker StandInParts::MakeFreeSpaceKeeper(GLog*, KDSetup*, ArchiveServiceThreadSafety*, bool, SndMessage&) {
  return nullptr;
}

ClientParts::Worker StandInParts::MakeRecorder(GLog*, KDSetup*, KDStatistic*, RecordingQueue&, GSysCriticalSection&,
                                               char, SndMessage&) {
  return nullptr;
}

ClientParts::Worker StandInParts::MakeArchiveView(GLog*, KDSetup*, DisplayQueues&, GSysCriticalSection&) {
  return nullptr;
}

ClientParts::Worker StandInParts::MakePrintThread(GLog*, KDSetup*, TPrinter*, PrintQueue*) { return nullptr; }

OwnedPart<ServerControl> StandInParts::MakeServer(int, GLog*, KDSetup*, KDStatistic*, KDUsers*, SndMessage&,
                                                  LatestFrameStores&, ZoomVector&, GHSTMemoryStream*) {
  return nullptr;
}

}  // namespace kd::testing
