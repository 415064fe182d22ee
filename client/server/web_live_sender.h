#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/core/coded_live.h"
#include "client/server/web_live_video.h"
#include "client/server/web_live_writer.h"
#include "platform/fd/unique_fd.h"

namespace kd {

class KDSetup;
class KDUsers;
class WebSessions;

// The live video streams of one port that their connections' threads handed over once each stream's checks passed
// and its head was written, so that a stream holds no thread of the pool: one thread ("srvN-video") writes every
// stream's frames as its socket takes them, with non-blocking writes through its LiveStreamWriter (a frame, with the
// init segment before it, in one gathered write, or over TLS in whole records; a partial write goes on from where it
// stopped), waiting on epoll for the sockets with room (over TLS also with records to read) and for an eventfd. The
// feeds tell it of each frame of a watched camera stream (one eventfd write until it looks); at most once a kGather it
// reads each such camera's new frames once and writes them to every viewer that follows on from them, a browser's
// streams one after the other, so that a browser watching many cameras is woken for several frames at once. One thread
// ("srvN-looks") looks at every stream's session and camera, so that the sending never waits for the user store or the
// settings. Every wait has a deadline of kLook at most. The rules are the connection's: each stream starts at its key
// frame, one whose socket stayed full until it is more than kBehindMs of frames behind the camera goes on at the next
// key frame, a write that moves nothing for `write_stall` ends it, and it ends within kLook when its peer closes (over
// TLS also by its close_notify), its session ends, its account is deleted or takes another password, its camera is no
// standard camera any more, or the server stops. A stream holds its socket, its muxer's references (to the last piece
// written and its init segment) and at most kBatch references to frames the feed holds anyway: about 2 KiB of its
// own, and over TLS its TLS state and the encrypted records of at most LiveStreamWriter::kMostLeft of a frame that its
// socket did not take (held only while they wait); each watched camera stream at most kBatch more.
class LiveVideoSender {
 public:
  static constexpr std::chrono::milliseconds kLook{250};
  static constexpr std::int64_t kBehindMs = 1500;
  static constexpr std::size_t kBatch = 8;
  // The feeds' frames are read at most once in this time, and go out together: a frame waits at most this long.
  static constexpr std::chrono::milliseconds kGather{20};

  struct Services {
    CodedLiveFeeds* feeds = nullptr;
    WebSessions* sessions = nullptr;
    KDUsers* users = nullptr;
    KDSetup* setup = nullptr;
    std::chrono::milliseconds write_stall{30'000};
    std::function<void(const std::string&)> say;  // a stream's end, for the print lines and the log
  };

  // One stream as its connection's thread leaves it, the answer's head written.
  struct Handed {
    LiveStreamWriter stream;  // its socket, plain or with the connection's TLS state
    int camera = 0;
    bool substream = false;
    std::unique_ptr<LiveVideoMuxer> muxer;
    CodedLiveFeeds::Read first;  // the frames read for the head, from the key frame: the stream's start
    std::string session;         // the session's id, its secret and the scheme and port it was made on
    std::string secret;
    std::string place;
    std::chrono::steady_clock::time_point started;
    std::function<void()> released;  // gives back what the stream holds of the server's bounds, once
  };

  // A place among the streams, taken before the answer's head; given back unless it is handed over with a stream.
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class LiveVideoSender;
    explicit Place(LiveVideoSender* owner) : owner_(owner) {}
    LiveVideoSender* owner_ = nullptr;
  };

  // `name`: the sending thread's ("srv0-video"); at most `most` streams at once.
  LiveVideoSender(std::string name, std::size_t most, Services services);
  ~LiveVideoSender();
  LiveVideoSender(const LiveVideoSender&) = delete;
  LiveVideoSender& operator=(const LiveVideoSender&) = delete;

  // A place for one more stream; an empty one past `most`, while stopped, or where the thread cannot be started.
  Place Reserve();
  // The stream is written from now on; while stopped it ends at once.
  void Add(Place place, Handed handed);
  // Ends every stream and joins the threads; Reserve refuses until Open. From any thread, but not under a lock that
  // a stream's end takes (Services::say, Handed::released): an Open waits for a Stop's join, so that the next
  // streams' threads never meet the last ones'.
  void Stop();
  void Open();
  // The streams being written and those with a place reserved.
  std::size_t Streams() const;

 private:
  struct Viewer;
  struct Feed;
  using FeedKey = std::pair<int, bool>;

  void Run();
  // The feeds' listener: a frame of a watched camera stream wakes the sending thread, once until it looks.
  void Framed(int camera, bool substream);
  // The looking thread's loop: each kLook, the sessions and cameras of the streams; those that ended go to
  // sessionsEnded_ and gone_.
  void LookAtSessions();
  // Whether the viewer's stream goes on; writes what its socket takes, from `fed` (its camera's frames read this
  // round) where they follow on from its last frame.
  bool Pump(Viewer& viewer, std::chrono::steady_clock::time_point now, const CodedLiveFeeds::Read* fed);
  void End(std::unique_ptr<Viewer> viewer, const std::string& why);
  void EndSocket(int fd, const std::string& why);
  void Take(Handed handed);
  void Wake() const;

  const std::string name_;
  const std::size_t most_;
  const Services services_;

  std::mutex cycle_;  // one Stop or Open at a time, a Stop's join included

  mutable std::mutex lock_;  // guards the fields up to thread_
  std::size_t count_ = 0;    // reserved and written
  bool closed_ = false;
  std::vector<Handed> incoming_;
  std::set<FeedKey> watched_;    // the camera streams with viewers: their frames wake the sending thread
  std::vector<FeedKey> framed_;  // watched streams that got a frame since the sending thread last looked
  bool framedWoken_ = false;     // the eventfd was written for framed_
  std::vector<FeedKey> gone_;    // streams whose camera is no standard camera any more
  // What the looking thread looks at: each stream's session id, secret and place, by the stream's serial.
  struct Looked {
    std::string session;
    std::string secret;
    std::string place;
    auto operator<=>(const Looked&) const = default;
  };
  std::map<std::uint64_t, Looked> looked_;
  std::uint64_t lookedChanges_ = 0;  // looked_ or watched_ changed: the looking thread copies them anew
  std::set<std::uint64_t> sessionsEnded_;
  std::condition_variable lookWake_;  // the stop
  std::thread thread_;
  std::thread looker_;  // started and joined with thread_
  std::atomic<bool> stopping_{false};

  UniqueFd epoll_;
  UniqueFd wake_;  // an eventfd: a stream handed over, a frame, a feed gone or the stop

  // The sending thread's own.
  std::map<int, std::unique_ptr<Viewer>> viewers_;  // by socket
  std::map<std::uint64_t, int> socketOf_;           // by serial
  std::set<int> writing_;                           // sockets with a frame part written: the stall bound's
  std::uint64_t serial_ = 0;
  std::uint64_t round_ = 0;  // the sending thread's wakes: a viewer is pumped once a round
  std::map<FeedKey, std::unique_ptr<Feed>> feeds_;
  std::vector<std::unique_ptr<Feed>> spent_;  // feeds whose last viewer ended this round

  // Last: the feeds stop telling before anything else goes.
  CodedLiveFeeds::Listening listening_;
};

}  // namespace kd
