/*
 * Turns queued frames into printed pages. Step pops a frame, PreparePicture decodes it into
 * bitmap_, draws the overlay, saves that bitmap and reads it back into picture_, and DrawPicture
 * stretches picture_ onto the canvas inside the printer's callback. The bitmaps, byte buffer and
 * font are reused from frame to frame without a lock, so two threads must not run these steps at
 * once.
 */
#include "client/forms/print/thread_print.h"

#include <fcntl.h>

#include <QPageLayout>
#include <QRect>
#include <cerrno>
#include <utility>

#include "adapters/paint/painter_font.h"
#include "adapters/print/t_printer.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

constexpr const char* kSection = "print";
constexpr ColorRef kOverlayColour = 255;  // pure red
constexpr int kOverlayHeight = 30;
constexpr int kOverlayWeight = 400;
constexpr int kDateX = 40;
constexpr int kDateY = 20;

// Cuts spaces and control characters from both ends, so "  Gate 3" with a tab behind it gives
// "Gate 3" and a blank text gives an empty one. The unsigned cast keeps bytes from 128 up, as in
// UTF-8 letters, from counting as blank.
std::string Trimmed(const std::string& text) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Releases the taken frame's pooled bytes on every way out of a frame.
class ReleaseFrame {
 public:
  explicit ReleaseFrame(LoaderInfo& frame) : frame_(frame) {}
  ~ReleaseFrame() { frame_.stream.Release(); }
  ReleaseFrame(const ReleaseFrame&) = delete;
  ReleaseFrame& operator=(const ReleaseFrame&) = delete;

 private:
  // Only a reference is held, so the frame has to outlive this guard.
  LoaderInfo& frame_;
};

}  // namespace

TRect PrintRect(const TRect& picture, const TRect& page) { return FitRect(0, picture, page); }

// The snapshot lies beside the settings file. A null printer is accepted: frames are still
// prepared, and PrintFrame reports the missing printer for each.
ThreadPrint::ThreadPrint(GLog* log, KDSetup* settings, TPrinter* printer, PrintQueue* queue)
    : KDBaseThread(log, settings),
      queue_(queue),
      printer_(printer),
      codec_(this, &ThreadPrint::OnRequestBitmap, nullptr, nullptr),
      snapshot_file_(settings->GetFileName().parent_path() / "Snapshot.bmp") {
  if (printer_ != nullptr) printer_->SetOrientation(QPageLayout::Landscape);
  ReadKeys();
  SetInterval(kInterval);
}

ThreadPrint::~ThreadPrint() = default;

std::string ThreadPrint::Key(const char* key, const char* fallback, bool numeric) {
  KDSetup& settings = *Settings();
  std::string value = settings.Put(kSection, key, fallback);
  if (!numeric) return value;
  try {
    // The conversion is only a test and its result is dropped. A value such as "2.9" passes and is
    // returned as written.
    StrToTruncatedInt(value);
  } catch (const EConvertError&) {
    // A hand-edited value must not stop the client's start: it is repaired as the other keys are.
    if (Log() != nullptr) {
      Log()->Write("[ThreadPrint] [" + std::string(kSection) + "] " + key + " \"" + value + "\" is no number: set to " +
                   fallback);
    }
    value = settings.Put(kSection, key, fallback, true);
  }
  return value;
}

void ThreadPrint::ReadKeys() {
  text_ = Trimmed(Key("text", "", false));
  // The colour and size keys are kept for the settings file's sake; the overlay is always red Arial 30.
  for (const char* key : {"text_red", "text_green", "text_blue"}) Key(key, "255", true);
  // Key has already replaced a value that does not convert, so a hand-edited text cannot make this
  // conversion throw.
  text_up_ = StrToTruncatedInt(Key("text_up", "5", true));
  Key("text_size", "32", true);
}

void ThreadPrint::Say(const std::string& line) { Mailbox().Print(line); }

void ThreadPrint::Tell(const std::string& line) {
  if (Log() != nullptr) Log()->Write("[ThreadPrint] " + line);
}

// The codec asks here for its target while Decompress runs. The requested size is ignored, and the
// decoded picture goes straight into bitmap_.
void ThreadPrint::OnRequestBitmap(int, int, int, GBBitmap** target) { *target = &bitmap_; }

void ThreadPrint::Step() {
  // The stop request is checked before each pop, so a frame once taken is finished and the others
  // stay queued.
  while (!IsTerminated()) {
    if (queue_->Empty()) return;
    current_ = queue_->Pop();
    ReleaseFrame release(current_);
    PrintFrame();
    Heartbeat();
  }
}

void ThreadPrint::BeforeDestruction() {
  // Frames left over are counted, not removed; they remain with the queue's owner.
  const std::size_t left = queue_->Size();
  if (left > 0 && Log() != nullptr) Log()->Write("[ThreadPrint] " + std::to_string(left) + " frames not printed");
  font_.reset();
  KDBaseThread::BeforeDestruction();
}

bool ThreadPrint::PreparePicture(const LoaderInfo& frame) {
  print_time_ = frame.time;
  if (frame.stream.IsEmpty()) {
    Say("[ThreadPrint] decode failed: the frame holds no picture");
    return false;
  }
  GStream& source = *frame.stream.GetStream()->GetStream();
  source.SetPosition(0);
  const std::uint32_t size = source.GetSize();
  // The buffer takes this frame's exact size, so a smaller frame keeps no tail of a larger one
  // before it. Source and copy are both rewound, as copying and decoding start at the current
  // position.
  bytes_.SetSize(size);
  bytes_.SetPosition(0);
  bytes_.CopyFrom(source, size);
  bytes_.SetPosition(0);
  try {
    codec_.Decompress(bytes_, nullptr, 1, 1, 1, 0);
  } catch (const EIMCODEC& e) {
    // Printing what a failed decode left would put this frame's time on another picture.
    Say(std::string("[ThreadPrint] decode failed: ") + e.what());
    return false;
  }
  DrawOverlay();
  // Replaced, then read back through the door, in the data folder as the client writes into it: another
  // account's name put there between the two steps leads nowhere.
  FolderRefusal refusal;
  const UniqueFd folder = OpenFolderToWrite(Settings()->GetSystemRootFolder(), snapshot_file_.parent_path(), &refusal);
  if (folder.get() < 0 || !bitmap_.SaveToFile(folder.get(), snapshot_file_)) {
    Tell(FileRefusalText(snapshot_file_, errno, &refusal));
    Say("[ThreadPrint] Error saving bitmap to SnapShot.bmp");
    return false;
  }
  const UniqueFd file = OpenFileIn(folder.get(), snapshot_file_.filename().string(), O_RDONLY);
  bool loaded = file.get() >= 0;
  if (!loaded) Tell(FileRefusalText(snapshot_file_, errno));
  try {
    if (loaded) picture_.LoadFromOpenFile(file.get());
  } catch (...) {
    loaded = false;
  }
  if (!loaded) Say("[ThreadPrint] Error Loading bitmap from SnapShot.bmp");
  return loaded;
}

void ThreadPrint::DrawOverlay() {
  if (!font_) font_ = std::make_unique<PainterFont>("Arial", kOverlayHeight, kOverlayWeight);
  // The time is the frame's own, not the moment of printing.
  bitmap_.TextOut(kDateX, kDateY, DateTimeToStr(print_time_), *font_, kOverlayColour);
  if (text_.empty()) return;
  const TextSize extent = bitmap_.TextExtent(text_, *font_);
  // Centred and lifted from the bottom edge: a text of 100 by 34 on an 800 by 600 picture with a
  // lift of 5 starts at (350, 561). A text wider than the picture gets a negative start and loses
  // both ends.
  bitmap_.TextOut((bitmap_.Width() - extent.width) / 2, bitmap_.Height() - extent.height - text_up_, text_, *font_,
                  kOverlayColour);
}

// Draws what the last successful PreparePicture read back, so that call has to come first.
void ThreadPrint::DrawPicture(WindowCanvas& page, const TRect& page_rect) {
  picture_.StretchDraw(page, PrintRect(TRect{0, 0, picture_.Width(), picture_.Height()}, page_rect), kStretchHalftone);
}

void ThreadPrint::PrintFrame() {
  if (!PreparePicture(current_)) return;
  if (printer_ == nullptr) {
    Say("[ThreadPrint] Printer not found");
    return;
  }
  try {
    const QRect page = printer_->PageRect();
    printer_->PrintPage("SnapShot", [&](WindowCanvas& canvas) {
      // Only the page's size is used; the drawing area starts at the canvas origin.
      DrawPicture(canvas, TRect{0, 0, page.width(), page.height()});
    });
  } catch (const EPrinter& e) {
    Say(e.Message());
    Tell(e.Message());
  }
}

}  // namespace kd
