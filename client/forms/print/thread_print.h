#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "client/core/frame_queues.h"
#include "client/core/frame_records.h"
#include "foundation/date_time.h"
#include "foundation/imcodec_import.h"
#include "foundation/kd_base_thread.h"
#include "foundation/memory_stream.h"
#include "foundation/rect.h"
#include "foundation/win_bitmap.h"

namespace kd {

class Font;
class TPrinter;

// Where a picture lands on the printable area: scaled to the largest size that fits with its aspect ratio
// (up or down) and centred.
TRect PrintRect(const TRect& picture, const TRect& page);

// The print thread: takes the print queue's frames one at a time, decodes each, writes its date and time and
// the configured text into the picture, passes it through "Snapshot.bmp" in the data folder and prints it on
// one landscape page titled "SnapShot". A frame that cannot be decoded, saved, reloaded or printed is dropped
// with one print line; the thread goes on. "Snapshot.bmp" is replaced and read back in the data folder judged
// against the system root, read through the one door (OpenFileIn), and a print file that cannot be written
// (a refused print folder) is one log line naming the file as well. Everything but construction runs on the
// print thread.
class ThreadPrint : public KDBaseThread {
 public:
  static constexpr unsigned kInterval = 1000;

  // Reads the "print" keys; sets the printer's orientation to landscape once.
  ThreadPrint(GLog* log, KDSetup* settings, TPrinter* printer, PrintQueue* queue);
  ~ThreadPrint() override;

  // Prints every queued frame, in queue order, unless asked to stop.
  void Step() override;

  // The two halves of printing one frame, apart for the benchmark: the picture decoded, overlaid, written
  // to "Snapshot.bmp" and read back (false, with one print line, when any of that fails); then stretched
  // into the page rectangle on the page's canvas.
  bool PreparePicture(const LoaderInfo& frame);
  void DrawPicture(WindowCanvas& page, const TRect& page_rect);

  const std::string& OverlayText() const { return text_; }
  int TextLift() const { return text_up_; }
  std::filesystem::path SnapshotFile() const { return snapshot_file_; }

 protected:
  void BeforeDestruction() override;

 private:
  void ReadKeys();
  std::string Key(const char* key, const char* fallback, bool numeric);
  void PrintFrame();
  void DrawOverlay();
  void OnRequestBitmap(int width, int height, int bytes_per_pixel, GBBitmap** target);
  void Say(const std::string& line);
  // One line in the client's log.
  void Tell(const std::string& line);

  PrintQueue* const queue_;
  TPrinter* const printer_;
  ImcodecImportUse<ThreadPrint> codec_;
  WinBitmap bitmap_;   // the decoded picture
  WinBitmap picture_;  // "Snapshot.bmp" read back, the picture on the page
  GMemoryStream bytes_;
  DateTime print_time_{};
  LoaderInfo current_;
  std::string text_;
  int text_up_ = 5;
  std::unique_ptr<Font> font_;  // made on the print thread at its first frame
  const std::filesystem::path snapshot_file_;
};

}  // namespace kd
