#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "client/core/frame_queues.h"
#include "client/server/server_process_local.h"
#include "foundation/clock.h"
#include "foundation/frame_buffers.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"

namespace kd {

class CodedGridLease;
class CodedLiveFeeds;
class CodedLiveViewer;
class QueueOperations;

// When a picture request of each kind last went out, shared by every processor of both servers: a kind
// (camera, regime, zoom window) is asked for at most once per 16 ms however many clients stream it.
class PictureRequestTable {
 public:
  static constexpr Clock::Ticks kInterval{16};

  struct Key {
    int camera = 0;
    int regime = 0;
    KDZoomInfo window;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  // True, with `now` noted, when the kind was never asked for or more than 16 ms before `now`.
  bool Claim(const Key& key, Clock::Ticks now);

 private:
  std::mutex lock_;
  std::map<Key, Clock::Ticks> last_;  // guarded by lock_
};

// The live picture stream of one camera or of all cameras: at each step the newest stored picture of each
// camera that is newer than the last one sent goes out as one frame, unchanged or shrunk for small
// screens, and the loaders are asked for fresh pictures. A standard camera's pictures are decoded from its stream
// (`coded`): of one camera, one live decode slot (CodedLiveViewer) from its first picture to the connection's end, at
// most kCodedPerSecond pictures a second, a zoom window cut from the main stream's picture as a maker's camera cuts
// it; of all cameras, the pictures every all-cameras viewer shares (CodedGridPictures: one decoder per camera following
// its grid stream, at most kCodedPerSecond pictures a second, one slot for them all). Where no slot is free the
// connection gets the busy answer and ends.
class SPStream final : public SPIntermediate1 {
 public:
  static constexpr int kPda1Width = 188, kPda1Height = 142;
  static constexpr int kPda2Width = 240, kPda2Height = 180;

  // The stores (full, half, quarter) and the zoom store may be null: nothing is then ever sent from them.
  static constexpr int kCodedPerSecond = 10;

  SPStream(KDSetup* setup, KDStatistic* statistic, QueueOperations* mailbox, LatestFrameStores* videoVectors,
           ZoomVector* zoomVector, PictureRequestTable* requests, const Clock& clock, CodedLiveFeeds* coded = nullptr);
  ~SPStream() override;

  // SPIntermediate1's parameters, then "zoom" (1..4, else 1), "dx" (-50..50, else 0) and "dy" (stored
  // negated, -50..50, else 0); missing ones keep their values.
  void Start(ConnectionInfo& connection, AssociativeArray& request) override;
  void Step() override;
  // Also zoom 1, no shift, nothing sent yet and the pictures released.
  void Reset() override;

  // Half for all cameras; else the regime, or zoom while the zoom factor is above 1.
  IMAGE_REGIME EffectiveRegime() const;
  // The store of the regime; half may become full for a camera recording fast (see the README); null for
  // a regime without a store. The class library's Exception "rmZOOM not supported" for the zoom regime.
  VideoVector* SelectSource(int camera, IMAGE_REGIME regime);
  int GetZoom() const { return zoom; }
  int GetDx() const { return dx; }
  int GetDy() const { return dy; }

 private:
  void SendFrame(int camera, IMAGE_REGIME r);
  // A standard camera's newest decoded picture into `shown`, when one is due; false otherwise.
  bool TakeCodedPicture(int camera, IMAGE_REGIME r, DateTime& time);
  // The same of the all-cameras stream's shared pictures.
  bool TakeGridPicture(int camera, DateTime& time);
  // `jpeg` into `shown`.
  void Show(const std::string& jpeg);
  // The picture in `shown` decoded at half size, stretched to the small-screen size, encoded at quality
  // 50 into `scaled`; false when the codec failed.
  bool ScalePda();
  void RequestPicture(int camera);
  void OnRequestBitmap(int width, int height, int bytes_per_pixel, GBBitmap** target);

  LatestFrameStores* videoVectors;
  ZoomVector* zoomVector;
  GCloneMemoryStream view;  // the shown picture's bytes, for the codec
  KdStream shown;           // the picture being sent, shared with the store
  KdStream scaled;
  ImcodecImportUse<SPStream> codec;
  std::map<int, DateTime> lastSent;
  int zoom = 1;
  int dx = 0;
  int dy = 0;
  QueueOperations* mailbox;
  PictureRequestTable* requests;
  const Clock& clock;
  KdBitmap decoded;
  KdBitmap pdaPicture;
  struct CodedView {
    std::unique_ptr<CodedLiveViewer> viewer;
    int divisor = 1;
    std::chrono::steady_clock::time_point next;  // the next picture not before
  };
  CodedLiveFeeds* coded;
  std::map<int, CodedView> codedViews;
  std::shared_ptr<CodedGridLease> gridLease;  // while the stream of all cameras shows a standard camera
  bool decodeRefused = false;  // a standard camera found no live decode slot: the connection gets the busy answer
};

}  // namespace kd
