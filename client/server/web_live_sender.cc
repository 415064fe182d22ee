#include "client/server/web_live_sender.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "client/server/web_sessions.h"
#include "platform/process/thread_priority.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

// The sending thread's wait while it has no stream: still a deadline.
constexpr std::chrono::seconds kSenderIdleWait{1};
constexpr int kSenderEvents = 64;

void NameSenderThread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

// The peer's address folded into a number (the port left out): the streams of one browser have the same.
std::uint64_t SenderPeerOf(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  std::uint64_t folded = address.ss_family;
  const auto fold = [&folded](const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) folded = folded * 1099511628211u + bytes[i];
  };
  if (address.ss_family == AF_INET) {
    const auto& inet = reinterpret_cast<const sockaddr_in&>(address);
    fold(reinterpret_cast<const std::uint8_t*>(&inet.sin_addr), sizeof(inet.sin_addr));
  } else if (address.ss_family == AF_INET6) {
    const auto& inet6 = reinterpret_cast<const sockaddr_in6&>(address);
    fold(reinterpret_cast<const std::uint8_t*>(&inet6.sin6_addr), sizeof(inet6.sin6_addr));
  }
  return folded;
}

int EpollMilliseconds(std::chrono::steady_clock::duration wait) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 1000));
}

}  // namespace

// One stream being written.
struct LiveVideoSender::Viewer {
  Handed handed;
  LiveVideoDelivery delivery;
  std::uint64_t skips = 0;
  std::uint64_t after = 0;    // the last frame taken
  CodedLiveFeeds::Read read;  // its own read: its start, or where it does not follow on from its camera's
  std::size_t next = 0;       // in read.frames
  // The frame being written: its bytes (held by the muxer until its next Add), how much of them went.
  LiveVideoMuxer::Bytes pending;
  std::size_t offset = 0;
  bool writing = false;
  bool counted = false;  // its delay counts: it came while the viewer watched
  std::chrono::steady_clock::time_point arrived;
  std::chrono::steady_clock::time_point moved;  // when a write last moved a byte, or the frame was taken
  bool outArmed = false;                        // epoll waits for room in its socket
  std::uint64_t serial = 0;
  std::uint64_t round = 0;  // the sending thread's round it was last pumped in
  std::uint64_t peer = 0;   // its peer's address, folded: a browser's streams share it
};

// A watched camera stream: its frames read once a round for all its viewers, and those viewers.
struct LiveVideoSender::Feed {
  FeedKey key;
  CodedLiveFeeds::Read read;
  std::uint64_t after = 0;  // the last frame read
  std::vector<Viewer*> viewers;
};

LiveVideoSender::Place& LiveVideoSender::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    Place dropped(std::move(*this));
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

LiveVideoSender::Place::~Place() {
  if (owner_ == nullptr) return;
  const std::lock_guard hold(owner_->lock_);
  --owner_->count_;
}

LiveVideoSender::LiveVideoSender(std::string name, std::size_t most, Services services)
    : name_(std::move(name)), most_(most), services_(std::move(services)) {
  if (services_.feeds != nullptr) {
    listening_ = services_.feeds->Listen([this](int camera, bool substream) { Framed(camera, substream); });
  }
}

LiveVideoSender::~LiveVideoSender() { Stop(); }

LiveVideoSender::Place LiveVideoSender::Reserve() {
  std::unique_lock hold(lock_);
  if (closed_ || count_ >= most_) return {};
  if (!thread_.joinable()) {
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (epoll.get() < 0 || wake.get() < 0) return {};
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake.get();
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0) return {};
    epoll_ = std::move(epoll);
    wake_ = std::move(wake);
    stopping_.store(false);
    thread_ = std::thread([this] { Run(); });
    looker_ = std::thread([this] { LookAtSessions(); });
  }
  ++count_;
  return Place(this);
}

void LiveVideoSender::Add(Place place, Handed handed) {
  std::unique_lock hold(lock_);
  if (closed_ || !place || !thread_.joinable()) {
    hold.unlock();
    if (handed.released) handed.released();
    return;  // the socket closes with `handed`
  }
  // The place is the stream's from now on: End gives it back.
  place.owner_ = nullptr;
  incoming_.push_back(std::move(handed));
  // Under the lock: the eventfd closes with the thread's end, under it too.
  Wake();
}

void LiveVideoSender::Stop() {
  const std::lock_guard cycle(cycle_);
  std::thread thread;
  {
    const std::lock_guard hold(lock_);
    closed_ = true;
    thread = std::move(thread_);
  }
  if (!thread.joinable()) return;
  std::thread looker;
  {
    const std::lock_guard hold(lock_);
    stopping_.store(true);
    Wake();
    lookWake_.notify_all();
    looker = std::move(looker_);
  }
  looker.join();
  thread.join();
}

void LiveVideoSender::Open() {
  const std::lock_guard cycle(cycle_);
  const std::lock_guard hold(lock_);
  closed_ = false;
}

std::size_t LiveVideoSender::Streams() const {
  const std::lock_guard hold(lock_);
  return count_;
}

void LiveVideoSender::Wake() const {
  const std::uint64_t one = 1;
  // A counter at its most still wakes the thread; nothing else can fail here.
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof(one));
}

void LiveVideoSender::Framed(int camera, bool substream) {
  const FeedKey key(camera, substream);
  const std::lock_guard hold(lock_);
  if (!watched_.contains(key)) return;
  if (std::find(framed_.begin(), framed_.end(), key) == framed_.end()) framed_.push_back(key);
  // One wake until the thread looks, however many frames come meanwhile.
  if (!framedWoken_) {
    framedWoken_ = true;
    Wake();
  }
}

void LiveVideoSender::Take(Handed handed) {
  const int fd = handed.stream.Socket();
  const int flags = ::fcntl(fd, F_GETFL);
  epoll_event event{};
  event.events = EPOLLRDHUP | handed.stream.Events();
  event.data.fd = fd;
  auto viewer = std::make_unique<Viewer>();
  viewer->handed = std::move(handed);
  viewer->read = std::move(viewer->handed.first);
  viewer->serial = ++serial_;
  viewer->peer = SenderPeerOf(fd);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
    End(std::move(viewer), "its socket cannot be watched");
    return;
  }
  const FeedKey key(viewer->handed.camera, viewer->handed.substream);
  std::unique_ptr<Feed>& feed = feeds_[key];
  if (feed == nullptr) {
    feed = std::make_unique<Feed>();
    feed->key = key;
    // Its first round reads from the viewer's start on; frames before it were read by the connection.
    if (!viewer->read.frames.empty()) feed->after = viewer->read.frames.back().number;
  }
  feed->viewers.push_back(viewer.get());
  socketOf_[viewer->serial] = fd;
  {
    // Watched before its first pump: a frame that comes after the pump's read wakes the thread.
    const std::lock_guard hold(lock_);
    looked_[viewer->serial] = Looked{viewer->handed.session, viewer->handed.secret, viewer->handed.place};
    watched_.insert(key);
    ++lookedChanges_;
  }
  Viewer& kept = *viewer;
  viewers_.emplace(fd, std::move(viewer));
  if (!Pump(kept, std::chrono::steady_clock::now(), nullptr)) EndSocket(fd, "its peer closed");
}

bool LiveVideoSender::Pump(Viewer& viewer, std::chrono::steady_clock::time_point now, const CodedLiveFeeds::Read* fed) {
  Handed& handed = viewer.handed;
  // The frames being taken: the viewer's own read, or its camera's of this round.
  const CodedLiveFeeds::Read* source = &viewer.read;
  std::size_t fed_next = 0;
  std::size_t* next = &viewer.next;
  bool read_now = false;
  for (;;) {
    if (viewer.writing) {
      const std::size_t total = viewer.pending.init.size() + viewer.pending.fragment.size();
      const LiveStreamWriter::Moved sent =
          handed.stream.Write(viewer.pending.init, viewer.pending.fragment, viewer.offset);
      if (sent.failed) return false;
      if (sent.bytes > 0) {
        viewer.offset += sent.bytes;
        viewer.moved = now;
      }
      if (viewer.offset < total || !handed.stream.Flushed()) {
        // The socket is full: epoll says when it has room. The frames read after this one are let go meanwhile;
        // they are read again from the feed, or skipped.
        viewer.read.frames.clear();
        viewer.next = 0;
        writing_.insert(handed.stream.Socket());
        // A TLS write that waits for a record of the peer goes on once one came (those are always waited for), not
        // once the socket has room.
        if (viewer.outArmed == sent.wantsInput) {
          epoll_event event{};
          event.events = EPOLLRDHUP | handed.stream.Events() | (sent.wantsInput ? 0u : std::uint32_t{EPOLLOUT});
          event.data.fd = handed.stream.Socket();
          if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, handed.stream.Socket(), &event) != 0) return false;
          viewer.outArmed = !sent.wantsInput;
        }
        return true;
      }
      viewer.writing = false;
      writing_.erase(handed.stream.Socket());
      if (viewer.counted) viewer.delivery.Add(std::chrono::steady_clock::now() - viewer.arrived);
      continue;
    }
    if (*next < source->frames.size()) {
      const LiveCodedFrame& frame = source->frames[(*next)++];
      viewer.after = frame.number;
      const LiveVideoMuxer::Bytes bytes = handed.muxer->Add(frame);
      if (bytes.fragment.empty()) continue;
      viewer.pending = bytes;
      viewer.offset = 0;
      viewer.writing = true;
      viewer.counted = frame.arrived >= handed.started;
      viewer.arrived = frame.arrived;
      viewer.moved = now;
      continue;
    }
    // The batch is written. Where this pump's read reached the feed's newest frame the feed is not asked again: a
    // frame that came since wakes the thread, which has the viewer pumped again.
    if (read_now && viewer.after >= source->newest) break;
    if (fed != nullptr && viewer.after != 0 && !fed->frames.empty() && fed->frames.front().number <= viewer.after + 1 &&
        fed->frames.back().number > viewer.after) {
      // Its camera's frames of this round go on from its last one (numbers within a read are consecutive): taken
      // from there, not read again.
      source = fed;
      fed_next = static_cast<std::size_t>(viewer.after + 1 - fed->frames.front().number);
      next = &fed_next;
    } else {
      services_.feeds->WaitAfter(handed.camera, handed.substream, viewer.after, std::chrono::steady_clock::time_point{},
                                 kBatch, viewer.read);
      source = &viewer.read;
      viewer.next = 0;
      next = &viewer.next;
    }
    fed = nullptr;
    read_now = true;
    if (source->frames.empty()) break;
    const std::uint64_t newest = source->newest;
    if (!handed.muxer->Waiting() && newest > viewer.after &&
        static_cast<std::int64_t>(newest - viewer.after) * handed.muxer->FrameGapMs() > kBehindMs) {
      handed.muxer->SkipToKeyFrame();
      ++viewer.skips;
    }
  }
  if (viewer.outArmed) {
    epoll_event event{};
    event.events = EPOLLRDHUP | handed.stream.Events();
    event.data.fd = handed.stream.Socket();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, handed.stream.Socket(), &event) != 0) return false;
    viewer.outArmed = false;
  }
  return true;
}

void LiveVideoSender::LookAtSessions() {
  NameSenderThread(name_.substr(0, name_.find('-')) + "-looks");
  LowerCallingThread(WaitingWork::kServing);
  // The distinct sessions of the streams (a page's streams share one) and the watched cameras, copied when changed.
  std::map<Looked, std::vector<std::uint64_t>> sessions;
  std::set<int> cameras;
  std::uint64_t copied = 0;
  std::unique_lock hold(lock_);
  while (!stopping_.load()) {
    lookWake_.wait_for(hold, kLook, [this] { return stopping_.load(); });
    if (stopping_.load()) break;
    if (copied != lookedChanges_) {
      copied = lookedChanges_;
      sessions.clear();
      for (const auto& [serial, stream] : looked_) sessions[stream].push_back(serial);
      cameras.clear();
      for (const FeedKey& key : watched_) cameras.insert(key.first);
    }
    hold.unlock();
    std::vector<std::uint64_t> ended;
    for (const auto& [stream, serials] : sessions) {
      const std::optional<WebSessions::Session> session =
          services_.sessions->Use(stream.session, stream.secret, *services_.users);
      // Every level watches live: another level leaves the stream as it is.
      if (!session || session->place != stream.place) ended.insert(ended.end(), serials.begin(), serials.end());
    }
    std::vector<int> gone;
    for (const int camera : cameras) {
      try {
        if (!services_.setup->StandardSourceOf(camera).has_value()) gone.push_back(camera);
      } catch (const std::exception&) {
        gone.push_back(camera);  // a camera number the settings no longer hold
      }
    }
    hold.lock();
    if (!ended.empty()) sessionsEnded_.insert(ended.begin(), ended.end());
    for (const int camera : gone) {
      for (const bool substream : {false, true}) {
        if (watched_.contains(FeedKey(camera, substream))) gone_.emplace_back(camera, substream);
      }
    }
    if (!ended.empty() || !gone.empty()) Wake();
  }
}

void LiveVideoSender::End(std::unique_ptr<Viewer> viewer, const std::string& why) {
  const int fd = viewer->handed.stream.Socket();
  socketOf_.erase(viewer->serial);
  writing_.erase(fd);
  const FeedKey key(viewer->handed.camera, viewer->handed.substream);
  const auto feed = feeds_.find(key);
  bool unwatched = false;
  if (feed != feeds_.end()) {
    std::erase(feed->second->viewers, viewer.get());
    if (feed->second->viewers.empty()) {
      // Its frames are read no more; it goes once this round is done, which may still read from it.
      spent_.push_back(std::move(feed->second));
      feeds_.erase(feed);
      unwatched = true;
    }
  }
  {
    const std::lock_guard hold(lock_);
    looked_.erase(viewer->serial);
    sessionsEnded_.erase(viewer->serial);
    if (unwatched) watched_.erase(key);
    ++lookedChanges_;
  }
  if (fd >= 0) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  // What the stream held of the bounds goes back, and its line is said, before the peer sees the end: a viewer that
  // asks again once its stream ended finds its account's place free.
  if (viewer->handed.released) viewer->handed.released();
  {
    const std::lock_guard hold(lock_);
    --count_;
  }
  if (services_.say) {
    try {
      services_.say("web live video of camera " + std::to_string(viewer->handed.camera) +
                    " ended: " + viewer->delivery.Summary() + ", " + std::to_string(viewer->skips) +
                    " moves to a key frame (" + why + ")");
    } catch (const std::exception&) {
    }
  }
  // The peer sees the end of the answer.
  viewer->handed.stream.Close();
}

void LiveVideoSender::EndSocket(int fd, const std::string& why) {
  const auto found = viewers_.find(fd);
  if (found == viewers_.end()) return;
  std::unique_ptr<Viewer> viewer = std::move(found->second);
  viewers_.erase(found);
  End(std::move(viewer), why);
}

void LiveVideoSender::Run() {
  NameSenderThread(name_);
  // Below the recording, as the connections' threads.
  LowerCallingThread(WaitingWork::kServing);
  std::array<epoll_event, kSenderEvents> events{};
  // A round's work, kept from round to round so that a round allocates nothing.
  std::vector<int> room;
  std::vector<int> closed;
  std::vector<int> readable;
  std::vector<Handed> incoming;
  std::vector<FeedKey> framed;
  std::vector<FeedKey> gone;
  std::set<std::uint64_t> sessions_ended;
  std::vector<std::pair<Viewer*, const CodedLiveFeeds::Read*>> pumped;
  std::vector<std::pair<int, std::string>> ended;
  // The last round that read the feeds, and whether frames wait for the next one.
  std::chrono::steady_clock::time_point last_fed{};
  bool frames_wait = false;
  while (!stopping_.load()) {
    const auto now = std::chrono::steady_clock::now();
    // The next look at a session, or a write's stall bound.
    auto due = now + (viewers_.empty() ? std::chrono::steady_clock::duration(kSenderIdleWait)
                                       : std::chrono::steady_clock::duration(kLook));
    if (frames_wait) due = std::min(due, last_fed + kGather);
    for (const int fd : writing_) {
      const auto found = viewers_.find(fd);
      if (found != viewers_.end()) due = std::min(due, found->second->moved + services_.write_stall);
    }
    const int ready = ::epoll_wait(epoll_.get(), events.data(), kSenderEvents, EpollMilliseconds(due - now));
    ++round_;
    room.clear();
    closed.clear();
    readable.clear();
    bool woken = false;
    for (int e = 0; e < std::max(ready, 0); ++e) {
      const int fd = events[static_cast<std::size_t>(e)].data.fd;
      const std::uint32_t what = events[static_cast<std::size_t>(e)].events;
      if (fd == wake_.get()) {
        woken = true;
      } else if ((what & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        closed.push_back(fd);
      } else {
        if ((what & EPOLLOUT) != 0) room.push_back(fd);
        if ((what & EPOLLIN) != 0) readable.push_back(fd);
      }
    }
    if (woken) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof(count));
    }
    const auto taken = std::chrono::steady_clock::now();
    if (woken || frames_wait) {
      const std::lock_guard hold(lock_);
      incoming.swap(incoming_);
      gone.swap(gone_);
      sessions_ended.swap(sessionsEnded_);
      // The feeds are read at most once a kGather: the frames of that time go out together, so that a browser
      // watching several cameras is woken once for them, not once a frame. framedWoken_ stays set meanwhile: the
      // feeds wake the thread no more until they are read.
      frames_wait = !framed_.empty() && taken - last_fed < kGather;
      if (!frames_wait && !framed_.empty()) {
        framed.swap(framed_);
        framedWoken_ = false;
        last_fed = taken;
      }
    }
    if (stopping_.load()) {
      for (Handed& handed : incoming) {
        if (handed.released) handed.released();
        const std::lock_guard hold(lock_);
        --count_;
      }
      incoming.clear();
      break;
    }
    const auto after_wait = taken;
    for (const int fd : closed) EndSocket(fd, "its peer closed");
    // TLS: what the peer sent (its close_notify), and a write that waited for it.
    for (const int fd : readable) {
      const auto found = viewers_.find(fd);
      if (found == viewers_.end()) continue;
      if (!found->second->handed.stream.Drain()) {
        EndSocket(fd, "its peer closed");
      } else if (found->second->writing) {
        room.push_back(fd);
      }
    }
    for (const std::uint64_t serial : sessions_ended) {
      const auto found = socketOf_.find(serial);
      if (found != socketOf_.end()) EndSocket(found->second, "its session ended");
    }
    for (const FeedKey& key : gone) {
      const auto feed = feeds_.find(key);
      if (feed == feeds_.end()) continue;
      std::vector<int> watching;
      for (const Viewer* viewer : feed->second->viewers) watching.push_back(viewer->handed.stream.Socket());
      for (const int fd : watching) EndSocket(fd, "its camera is no standard camera");
    }
    for (Handed& handed : incoming) Take(std::move(handed));
    // The cameras that sent a frame: each one's new frames read once for all its viewers.
    pumped.clear();
    for (const FeedKey& key : framed) {
      const auto found = feeds_.find(key);
      if (found == feeds_.end()) continue;
      Feed& feed = *found->second;
      services_.feeds->WaitAfter(key.first, key.second, feed.after, std::chrono::steady_clock::time_point{}, kBatch,
                                 feed.read);
      if (!feed.read.frames.empty() && feed.read.frames.back().number < feed.read.newest) {
        // More than a batch behind (the thread was held up): the newest batch, the viewers behind it read their own.
        const std::uint64_t newest = feed.read.newest;
        services_.feeds->WaitAfter(key.first, key.second, newest > kBatch ? newest - kBatch : 0,
                                   std::chrono::steady_clock::time_point{}, kBatch, feed.read);
      }
      if (!feed.read.frames.empty()) feed.after = feed.read.frames.back().number;
      for (Viewer* viewer : feed.viewers) {
        if (viewer->round == round_) continue;
        viewer->round = round_;
        pumped.emplace_back(viewer, &feed.read);
      }
    }
    // And those whose socket has room again.
    for (const int fd : room) {
      const auto found = viewers_.find(fd);
      if (found == viewers_.end() || found->second->round == round_) continue;
      found->second->round = round_;
      pumped.emplace_back(found->second.get(), nullptr);
    }
    // A browser's streams one after the other: its reader wakes once for the round's frames, not once a stream.
    std::sort(pumped.begin(), pumped.end(), [](const auto& a, const auto& b) {
      return std::pair(a.first->peer, a.first->serial) < std::pair(b.first->peer, b.first->serial);
    });
    // A viewer's pump may end it, never another; a feed whose last viewer ended stays until the round's end.
    for (const auto& [viewer, fed] : pumped) {
      if (!Pump(*viewer, after_wait, fed)) EndSocket(viewer->handed.stream.Socket(), "its peer closed");
    }
    ended.clear();
    for (const int fd : writing_) {
      const auto found = viewers_.find(fd);
      if (found != viewers_.end() && after_wait - found->second->moved >= services_.write_stall) {
        ended.emplace_back(fd, "write stalled");
      }
    }
    for (const auto& [fd, why] : ended) EndSocket(fd, why);
    spent_.clear();
    incoming.clear();
    framed.clear();
    gone.clear();
    sessions_ended.clear();
  }
  // The stop: every stream ends.
  while (!viewers_.empty()) {
    std::unique_ptr<Viewer> viewer = std::move(viewers_.begin()->second);
    viewers_.erase(viewers_.begin());
    End(std::move(viewer), "the server stopped");
  }
  feeds_.clear();
  spent_.clear();
  std::vector<Handed> late;
  {
    const std::lock_guard hold(lock_);
    late.swap(incoming_);
    watched_.clear();
    framed_.clear();
    framedWoken_ = false;
    gone_.clear();
    looked_.clear();
    sessionsEnded_.clear();
  }
  for (Handed& handed : late) {
    if (handed.released) handed.released();
    const std::lock_guard hold(lock_);
    --count_;
  }
  const std::lock_guard hold(lock_);
  epoll_ = UniqueFd();
  wake_ = UniqueFd();
}

}  // namespace kd
