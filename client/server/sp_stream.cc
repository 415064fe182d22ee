/*
 * Sends live pictures of one camera, or of all of them, down a connection, one pass per Step.
 * Start takes the zoom window from a request line; each pass then offers every requested camera's
 * newest picture and asks for a fresh one by message, to be sent by a later pass. SendFrame picks
 * the source (a decoded stream, a zoom window or a stored size), puts the picture in `shown` and
 * writes it only when it is newer than the camera's time in `lastSent`. A refused decode is only
 * flagged on the way and ends the connection after the pass. Reset has to come between
 * connections, since times, zoom and decoders belong to one viewer.
 */
#include "client/server/sp_stream.h"

#include "client/core/kd_statistic.h"
#include "client/server/coded_live_pictures.h"
#include "client/server/connection.h"
#include "client/server/eid_exception.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/event.h"
#include "foundation/gdi_objects.h"
#include "foundation/mop.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

constexpr STATISTIC kPicturesSent{7};
// A live picture older than this is not sent as live.
constexpr double kStreamLiveAgeSeconds = 30;
static_assert(CodedGridPictures::kPerSecond == SPStream::kCodedPerSecond, "all cameras move as one camera does");

// A value outside the range becomes the fallback, not the nearest bound: zoom 9 gives 1, not 4,
// and dx 60 gives 0, not 50.
int Bounded(int value, int low, int high, int fallback) { return value < low || value > high ? fallback : value; }

// The span points into the stream's own buffer, so it holds only until that stream is written to
// or replaced.
std::span<const std::uint8_t> BytesOf(const KdStream& stream) {
  const GMemoryStream& bytes = *stream.GetStream()->GetStream();
  return {reinterpret_cast<const std::uint8_t*>(bytes.GetBuffer()), bytes.GetSize()};
}

bool HoldsBytes(const KdStream& stream) { return !stream.IsEmpty() && stream.GetStream()->GetStream()->GetSize() > 0; }

}  // namespace

// True for a key's first claim, then only when more than kInterval has passed since the last
// granted one; exactly kInterval is still refused. A refusal leaves the stored time alone, so
// callers that ask without pause still get through once per interval.
bool PictureRequestTable::Claim(const Key& key, Clock::Ticks now) {
  const std::lock_guard lock(lock_);
  const auto [it, inserted] = last_.try_emplace(key, now);
  if (inserted) return true;
  if (now - it->second <= kInterval) return false;
  it->second = now;
  return true;
}

SPStream::SPStream(KDSetup* setup_value, KDStatistic* statistic_value, QueueOperations* mailbox_value,
                   LatestFrameStores* videoVectors_value, ZoomVector* zoomVector_value,
                   PictureRequestTable* requests_value, const Clock& clock_value, CodedLiveFeeds* coded_value)
    : SPIntermediate1(setup_value, statistic_value),
      videoVectors(videoVectors_value),
      zoomVector(zoomVector_value),
      codec(this, &SPStream::OnRequestBitmap, nullptr, nullptr),
      mailbox(mailbox_value),
      requests(requests_value),
      clock(clock_value),
      coded(coded_value) {}

SPStream::~SPStream() = default;

// A zoom, dx or dy missing from the line keeps the value of an earlier line. dy changes sign
// before it is bounded: "dy=20" is stored as -20.
void SPStream::Start(ConnectionInfo& connection_value, AssociativeArray& request) {
  if (scaled.IsEmpty()) scaled = KdStream(8192);
  SPIntermediate1::Start(connection_value, request);
  if (const std::string* text = FindParameter(request, "zoom")) zoom = Bounded(StrToTruncatedInt(*text), 1, 4, 1);
  if (const std::string* text = FindParameter(request, "dx")) dx = Bounded(StrToTruncatedInt(*text), -50, 50, 0);
  if (const std::string* text = FindParameter(request, "dy")) dy = Bounded(-StrToTruncatedInt(*text), -50, 50, 0);
}

// With `lastSent` empty, the next connection gets a picture at once even if the previous viewer
// already had it. `scaled` is kept, which is why Start creates it only once.
void SPStream::Reset() {
  zoom = 1;
  dx = 0;
  dy = 0;
  lastSent.clear();
  shown.Release();
  decoded.Release();
  pdaPicture.Release();
  codedViews.clear();
  gridLease.reset();
  decodeRefused = false;
  SPIntermediate1::Reset();
}

// All cameras together go at half size whatever the zoom. For a single camera dx and dy count only
// from zoom 2 on; at zoom 1 the plain regime applies.
IMAGE_REGIME SPStream::EffectiveRegime() const {
  if (camera == 0) return kHalf;
  return zoom == 1 ? regime : kZoom;
}

VideoVector* SPStream::SelectSource(int n, IMAGE_REGIME r) {
  if (videoVectors == nullptr || videoVectors->size() < 3) return nullptr;
  if (r == kFull) return (*videoVectors)[0].get();
  if (r == kQuarter) return (*videoVectors)[2].get();
  if (r == kZoom) throw Exception("rmZOOM not supported");
  // Nothing is ever stored for a camera the settings do not have.
  if (r == kHalf && n >= 1 && n <= setup->GetCameraCount() &&
      StrToTruncatedInt(setup->GetServer(spSEND_FULL_RESOLUTION_IF_SPEEDLY_ARCHIVE)) != 0) {
    // With the setting on, a half-size request is served from the full-size store when the save
    // interval is 0 to 100: 100 takes store 0, 101 falls through to store 1.
    const int interval = StrToTruncatedInt(setup->GetCameraProperty(n, cmSAVE_INTERVAL));
    if (interval >= 0 && interval <= 100) return (*videoVectors)[0].get();
  }
  return (*videoVectors)[1].get();
}

void SPStream::Step() {
  ForEachCameraOfRequest([&](int n) {
    const IMAGE_REGIME r = setup->GetCamera(n).model == CAMERA_MODEL{1} ? kFull : EffectiveRegime();
    SendFrame(n, r);
    // The camera of the request is passed, not `n`: for all cameras this is 0 on every turn, so
    // the claims share one key and repeats within the interval are dropped.
    RequestPicture(camera);
  });
  // Checked after the loop, so cameras that did have a picture are still served in this pass.
  if (decodeRefused) {
    decodeRefused = false;
    connection->thread->WriteLine("TCP ?mode=busy");
    throw EIdException("busy: the servers decode as many standard cameras' live pictures as they may");
  }
}

bool SPStream::TakeCodedPicture(int n, IMAGE_REGIME r, DateTime& time) {
  // A zoom window is cut from the main stream's whole picture, as a maker's camera cuts it from its full window.
  const int divisor = r == kFull || r == kZoom ? 1 : r == kQuarter ? 4 : 2;
  // Full size and zoom share divisor 1, so switching between them keeps the open viewer; going
  // from half to quarter (2 to 4) opens another.
  CodedView& view = codedViews[n];
  if (!view.viewer || view.divisor != divisor) {
    // The old viewer goes before the new one is opened, so a camera never holds two at once.
    view.viewer.reset();
    const CodedLiveViewer::Choice choice = CodedLiveViewer::Choose(*coded, n, divisor);
    view.viewer = CodedLiveViewer::Open(*coded, n, choice.substream, choice.divisor);
    view.divisor = divisor;
    if (!view.viewer) {
      // This destroys what `view` refers to, so nothing may use it before the return. The next
      // attempt starts from a new entry.
      codedViews.erase(n);
      decodeRefused = true;
      return false;
    }
  }
  // Every frame goes to the decoder as it comes; a picture is encoded only when one is due.
  const auto now = std::chrono::steady_clock::now();
  if (!view.viewer->Follow(now) || now < view.next) return false;
  time = view.viewer->Time();
  if ((DateTime::Now(clock).Value() - time.Value()) * 86'400.0 > kStreamLiveAgeSeconds) return false;
  const std::string jpeg = r == kZoom   ? view.viewer->ZoomJpeg(codec, 85, KDZoomInfo{zoom, dx, dy})
                           : r == kFull ? view.viewer->Jpeg(codec, 85)
                                        : view.viewer->Jpeg(codec, 50);
  if (jpeg.empty()) return false;
  // Set only after a successful encode, so a stale or failed picture does not use up the turn.
  // Counting from `now` keeps a late step from causing a burst.
  view.next = now + std::chrono::milliseconds(1000 / kCodedPerSecond);
  Show(jpeg);
  return true;
}

bool SPStream::TakeGridPicture(int n, DateTime& time) {
  CodedGridPictures& grid = CodedGridPictures::ForServers();
  // One lease serves all cameras of the connection and is held until Reset.
  if (!gridLease) gridLease = grid.Join();
  if (!gridLease) {
    decodeRefused = true;
    return false;
  }
  const std::shared_ptr<const CodedGridPictures::Picture> picture = grid.Newest(*coded, n, codec);
  if (!picture) return false;
  // A picture kept is sent once.
  const auto sent = lastSent.find(n);
  if (sent != lastSent.end() && picture->time.Value() <= sent->second.Value()) return false;
  if ((DateTime::Now(clock).Value() - picture->time.Value()) * 86'400.0 > kStreamLiveAgeSeconds) return false;
  time = picture->time;
  Show(picture->jpeg);
  return true;
}

void SPStream::Show(const std::string& jpeg) {
  shown = KdStream(static_cast<int>(jpeg.size()));
  GMemoryStream& bytes = *shown.GetStream()->GetStream();
  bytes.SetPosition(0);
  bytes.Write(jpeg.data(), static_cast<std::uint32_t>(jpeg.size()));
  bytes.SetPosition(0);
}

void SPStream::SendFrame(int n, IMAGE_REGIME r) {
  const auto sent = lastSent.find(n);
  const double last = sent == lastSent.end() ? 0.0 : sent->second.Value();
  DateTime time;
  // Tested before the zoom regime because such a camera's zoom window is cut from its decoded
  // stream, not fetched from `zoomVector`.
  if (coded != nullptr && CodedLiveViewer::Coded(*coded, n)) {
    const bool taken = camera == 0 ? TakeGridPicture(n, time) : TakeCodedPicture(n, r, time);
    if (!taken || time.Value() <= last) return;
  } else if (r == kZoom) {
    if (zoomVector == nullptr) return;
    LoaderInfo picture;
    try {
      picture = zoomVector->Get(n, KDZoomInfo{zoom, dx, dy});
    } catch (const EKDException&) {
      return;
    }
    if (picture.time.Value() <= last) return;
    time = picture.time;
    shown = std::move(picture.stream);
  } else {
    VideoVector* source = SelectSource(n, r);
    if (source == nullptr) return;
    time = source->GetTime(n);
    // A camera never sent has `last` 0, so a time of 0 is never sent. Checking the time first also
    // spares fetching an unchanged picture.
    if (time.Value() <= last) return;
    shown = source->Get(n).stream;
  }
  if (!HoldsBytes(shown)) return;
  std::span<const std::uint8_t> picture = BytesOf(shown);
  if (pda != 0) {
    if (!ScalePda()) return;
    picture = BytesOf(scaled);
  }
  SetHeaderTime(time);
  header["size"] = std::to_string(picture.size());
  header["cam"] = std::to_string(n);
  header["zoom"] = std::to_string(zoom);
  WriteFrame(picture);
  // Recorded only once the frame is written; a picture dropped earlier, as by a failed scaling,
  // stays eligible for the next step.
  lastSent[n] = time;
  statistic->Add(kPicturesSent, n, 1);
}

// Re-encodes `shown` into `scaled` at a fixed size: pda 1 takes the first size, any other nonzero
// value the second. The picture is stretched to fill it, so its proportions may change.
bool SPStream::ScalePda() {
  const int width = pda == 1 ? kPda1Width : kPda2Width;
  const int height = pda == 1 ? kPda1Height : kPda2Height;
  try {
    view.CloneFrom(*shown.GetStream()->GetStream());
    view.SetPosition(0);
    codec.Decompress(view, nullptr, 2, 2, 0, 0);
    WinBitmap* source = decoded.GetBitmap();
    if (source == nullptr) return false;
    if (pdaPicture.IsEmpty()) pdaPicture = KdBitmap(width, height, 24);
    WinBitmap* target = pdaPicture.GetBitmap();
    // The bitmap is reused from frame to frame and replaced only when a request line has changed
    // the pda size.
    if (target->Width() != width || target->Height() != height) {
      pdaPicture = KdBitmap(width, height, 24);
      target = pdaPicture.GetBitmap();
    }
    if (!target->StretchDraw(*source, TRect{0, 0, width, height}, kStretchHalftone)) return false;
    GMemoryStream& out = *scaled.GetStream()->GetStream();
    out.Clear();
    codec.Compress(*target, out, 50, 1);
  } catch (const EIMCODEC&) {
    return false;
  }
  return true;
}

void SPStream::RequestPicture(int c) {
  const IMAGE_REGIME r = EffectiveRegime();
  PictureRequestTable::Key key{c, r, {}};
  // The window joins the key only for zoom, so two viewers of camera 3 at half size share one
  // claim even if their dx differ.
  if (r == kZoom) key.window = KDZoomInfo{zoom, dx, dy};
  if (requests != nullptr && !requests->Claim(key, clock.TickNow())) return;
  Event event("kdm_inet_image", 5);
  event.Set("cam", std::to_string(c));
  if (r == kFull) event.Set("resolution", "full");
  if (r == kHalf) event.Set("resolution", "half");
  if (r == kQuarter) event.Set("resolution", "quarter");
  if (r == kZoom) {
    event.Set("resolution", "zoom");
    event.Set("zoom", std::to_string(zoom));
    event.Set("dx", std::to_string(dx));
    event.Set("dy", std::to_string(dy));
    event.Set("id", "0");
  }
  event.AddFlags(Event::kOneQueued);
  event.SetPriority(4);
  mailbox->Send(event);
}

// The codec calls this during Decompress to get its target. `decoded` keeps ownership, so the
// pointer holds until a different size is asked for or Reset releases it.
void SPStream::OnRequestBitmap(int width, int height, int bytes_per_pixel, GBBitmap** target) {
  // A pooled buffer is keyed by its size: never let the codec resize one in use.
  const WinBitmap* held = decoded.GetBitmap();
  if (held == nullptr || held->Width() != width || held->Height() != height ||
      held->BitsPerPixel() != 8 * bytes_per_pixel) {
    decoded = KdBitmap(width, height, 8 * bytes_per_pixel);
  }
  *target = decoded.GetBitmap();
}

}  // namespace kd
