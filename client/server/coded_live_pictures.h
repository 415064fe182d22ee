#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "client/archive/stream_pictures.h"
#include "client/core/coded_live.h"
#include "client/decoding/coded_decoding.h"
#include "foundation/date_time.h"

namespace kd {

class JPEG;

// The live JPEG pictures of one standard camera's stream for one viewer of the servers, decoded from the frames
// its loader published (CodedLiveFeeds) by the client's live decode (StreamDecode): from the newest group's key
// frame on at first, then each frame as it comes, so that a viewer's decoder goes on and nothing is decoded twice.
// Each viewer holds one of the servers' live decode slots while it lives; the recording never waits on it, since the
// feed is only read. One thread.
class CodedLiveViewer {
 public:
  // Decodes for live viewers at once over the whole client (both servers, every account).
  static constexpr int kLiveDecodes = 4;
  // The servers' one bound on live decodes.
  static StreamDecodeSlots& Slots();
  // Whether the feed holds frames of the camera: a standard camera whose stream is coded (MJPEG goes to the
  // picture stores as a maker's camera's JPEG does).
  static bool Coded(const CodedLiveFeeds& feeds, int camera);
  // The stream a picture of that size is taken from: the sub-stream for a reduced picture where the camera sends
  // one, else the main stream reduced by `divisor`.
  static bool UseSubstream(const CodedLiveFeeds& feeds, int camera, int divisor);

  // A viewer of the stream whose pictures are each side divided by `divisor` (1, 2 or 4); null when every slot is
  // held (the busy answer).
  static std::unique_ptr<CodedLiveViewer> Open(const CodedLiveFeeds& feeds, int camera, bool substream, int divisor);

  CodedLiveViewer(const CodedLiveViewer&) = delete;
  CodedLiveViewer& operator=(const CodedLiveViewer&) = delete;
  ~CodedLiveViewer();

  // Decodes the frames published since the last call (at most a group's worth), waiting until `deadline` for at
  // least one; true when a picture newer than the last one taken is there.
  bool Follow(std::chrono::steady_clock::time_point deadline);
  // The newest picture as a JPEG of `quality` and its frame's time; empty when there is none or the encoder failed.
  // It counts as taken.
  std::string Jpeg(JPEG& codec, int quality);
  // The time of the newest decoded picture; 0 before one.
  DateTime Time() const { return time_; }

 private:
  CodedLiveViewer(const CodedLiveFeeds& feeds, int camera, bool substream, int divisor,
                  std::unique_ptr<StreamDecodeSlots::Slot> slot);

  const CodedLiveFeeds& feeds_;
  const int camera_;
  const bool substream_;
  const int divisor_;
  std::unique_ptr<StreamDecodeSlots::Slot> slot_;
  StreamDecode decode_;
  std::uint64_t last_ = 0;  // the number of the last frame fed
  DateTime time_;
  bool fresh_ = false;  // a picture not taken yet
};

}  // namespace kd
