#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "client/archive/stream_pictures.h"
#include "client/core/coded_live.h"
#include "client/decoding/coded_decoding.h"
#include "foundation/clock.h"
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
  // The stream a picture reduced by `divisor` (1, 2 or 4) is taken from, and what that stream's pictures are divided
  // by: the sub-stream for a reduced picture where the camera sends one (a quarter: the sub-stream halved), else the
  // main stream.
  struct Choice {
    bool substream = false;
    int divisor = 1;
  };
  static Choice Choose(const CodedLiveFeeds& feeds, int camera, int divisor);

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
  // The same of the part of the newest picture that the zoom window shows: the part a maker's camera is asked for
  // the same window (ZoomWindow over the whole picture), at the picture's own resolution.
  std::string ZoomJpeg(JPEG& codec, int quality, const KDZoomInfo& window);
  // The time of the newest decoded picture; 0 before one.
  DateTime Time() const { return time_; }

 private:
  friend class CodedGridPictures;  // its decoders are bounded by the slot its viewers share: they hold none
  CodedLiveViewer(const CodedLiveFeeds& feeds, int camera, bool substream, int divisor,
                  std::unique_ptr<StreamDecodeSlots::Slot> slot);
  // The newest picture, or its part the window shows, as a JPEG; empty when there is none or the encoder failed.
  std::string Encoded(JPEG& codec, int quality, const KDZoomInfo* window);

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

// The all-cameras stream's pictures of standard cameras, shared by every viewer of it over both servers: each camera's
// picture at the grid's size (CodedLiveViewer::Choose of a half picture: its sub-stream where it has one, else its
// main stream halved by block means), from one decoder per camera (a CodedLiveViewer without a slot of its own) that
// follows every frame of that stream while any viewer is there, so that each frame is decoded once for them all, and
// a JPEG made of it at most kPerSecond times a second. The decodes run one at a time on one of the live decode slots,
// which the viewers hold together (a Lease each) while any is there; a viewer that finds a decode running serves
// what is kept and tries again at its next pass, so no camera waits on another's viewers. The decoders and the
// pictures go with the last viewer's lease. One picture is kept per camera and stream.
class CodedGridLease;

class CodedGridPictures {
 public:
  using Lease = CodedGridLease;

  struct Picture {
    std::string jpeg;
    DateTime time;
  };

  static constexpr int kQuality = 50;
  // Pictures a camera at most, as the stream of one camera sends them (SPStream::kCodedPerSecond).
  static constexpr int kPerSecond = 10;

  // The servers' one set over the process.
  static CodedGridPictures& ForServers();

  // A viewer's share; null when it is the first and every live decode slot is held (the busy answer).
  std::shared_ptr<Lease> Join();
  // The camera's newest picture: the camera's decoder fed the frames published since its last call, and a JPEG
  // made of its newest picture when that is newer than the kept one's and kPerSecond allows at `now`, provided no
  // decode runs; else the one kept (shared, not copied). Null before a picture could be made.
  std::shared_ptr<const Picture> Newest(const CodedLiveFeeds& feeds, int camera, JPEG& codec,
                                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Whether a viewer holds the slot now.
  bool Joined() const;
  // The cameras' streams whose decoders are kept.
  std::size_t Following() const;

 private:
  friend class CodedGridLease;
  // The last lease ends: the decoders and pictures go.
  void Leave();

  struct Follower {
    std::unique_ptr<CodedLiveViewer> viewer;
    std::chrono::steady_clock::time_point next{};  // the next picture not before
  };
  mutable std::mutex lock_;  // guards lease_ and kept_
  std::weak_ptr<Lease> lease_;
  std::map<std::pair<int, bool>, std::shared_ptr<const Picture>> kept_;
  mutable std::mutex decoding_;  // one decode at a time, the slot's; guards feeds_ and followers_
  const CodedLiveFeeds* feeds_ = nullptr;
  std::map<std::pair<int, bool>, Follower> followers_;
};

// One all-cameras viewer's share of the grid pictures' decode slot; the slot goes back with the last share, after
// the decoders it bounds.
class CodedGridLease {
 public:
  CodedGridLease(CodedGridPictures& pictures, std::unique_ptr<StreamDecodeSlots::Slot> slot)
      : pictures_(pictures), slot_(std::move(slot)) {}
  CodedGridLease(const CodedGridLease&) = delete;
  CodedGridLease& operator=(const CodedGridLease&) = delete;
  ~CodedGridLease() { pictures_.Leave(); }

 private:
  CodedGridPictures& pictures_;
  std::unique_ptr<StreamDecodeSlots::Slot> slot_;
};

// The newest single live picture made of each standard camera's stream at each size, shared by the servers' single
// pictures (the browser's /api/live/N.jpg, the line protocol's "live"): one made less than kReuse before is served
// again instead of a new decode, so that however many viewers poll a camera, its single pictures cost at most one
// decode of its group each kReuse. At most kMostKept pictures are kept (the oldest made goes first).
class CodedLivePictureCache {
 public:
  static constexpr Clock::Ticks kReuse{100};
  static constexpr std::size_t kMostKept = 32;

  struct Picture {
    std::string jpeg;
    DateTime time;
  };

  // The servers' one cache over the process.
  static CodedLivePictureCache& ForServers();

  // The picture kept for the camera's stream and size, made within kReuse of `now`.
  std::optional<Picture> Recent(int camera, bool substream, int divisor, Clock::Ticks now) const;
  void Keep(int camera, bool substream, int divisor, Picture picture, Clock::Ticks now);
  // Everything kept goes: for tests whose pictures must come from a decode.
  void Clear();

 private:
  struct Kept {
    Picture picture;
    Clock::Ticks made{};
  };
  mutable std::mutex lock_;
  std::map<std::tuple<int, bool, int>, Kept> kept_;  // guarded by lock_
};

}  // namespace kd
