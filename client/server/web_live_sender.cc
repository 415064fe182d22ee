#include "client/server/web_live_sender.h"

#include <fcntl.h>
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
  std::uint64_t after = 0;  // the last frame taken
  CodedLiveFeeds::Read read;
  std::size_t next = 0;  // in read.frames
  // The frame being written: its bytes (held by the muxer until its next Add), how much of them went.
  LiveVideoMuxer::Bytes pending;
  std::size_t offset = 0;
  bool writing = false;
  bool counted = false;  // its delay counts: it came while the viewer watched
  std::chrono::steady_clock::time_point arrived;
  std::chrono::steady_clock::time_point moved;  // when a write last moved a byte, or the frame was taken
  bool outArmed = false;                        // epoll waits for room in its socket
  std::uint64_t serial = 0;
};

// A watched camera stream: the thread that waits on its feed, and the viewers that follow it.
struct LiveVideoSender::Feed {
  FeedKey key;
  std::thread thread;
  std::atomic<bool> wanted{true};
  std::atomic<bool> ended{false};
  std::set<int> viewers;  // sockets; the sending thread's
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
    : name_(std::move(name)), most_(most), services_(std::move(services)) {}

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

void LiveVideoSender::Watch(Feed& feed) {
  NameSenderThread(name_.substr(0, name_.find('-')) + "-feed" + std::to_string(feed.key.first) +
                   (feed.key.second ? "s" : ""));
  LowerCallingThread(WaitingWork::kServing);
  CodedLiveFeeds::Read read;
  // From the group the feed holds: a frame that came before this thread's start still wakes the viewers once.
  std::uint64_t after = 0;
  auto looked = std::chrono::steady_clock::now();
  while (feed.wanted.load() && !stopping_.load()) {
    const auto now = std::chrono::steady_clock::now();
    services_.feeds->WaitAfter(feed.key.first, feed.key.second, after, std::min(now + kLook, looked + kLook), 1, read);
    bool gone = false;
    if (std::chrono::steady_clock::now() - looked >= kLook) {
      looked = std::chrono::steady_clock::now();
      try {
        gone = !services_.setup->StandardSourceOf(feed.key.first).has_value();
      } catch (const std::exception&) {
        gone = true;  // a camera number the settings no longer hold
      }
    }
    if (read.frames.empty() && !gone) continue;
    if (!read.frames.empty()) after = read.newest;
    read.frames.clear();
    {
      const std::lock_guard hold(lock_);
      (gone ? gone_ : framed_).insert(feed.key);
    }
    Wake();
  }
  feed.ended.store(true);
  Wake();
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
    Feed* const watched = feed.get();
    feed->thread = std::thread([this, watched] { Watch(*watched); });
  }
  feed->viewers.insert(fd);
  socketOf_[viewer->serial] = fd;
  {
    const std::lock_guard hold(lock_);
    looked_[viewer->serial] = Looked{viewer->handed.session, viewer->handed.secret, viewer->handed.place};
  }
  Viewer& kept = *viewer;
  viewers_.emplace(fd, std::move(viewer));
  if (!Pump(kept, std::chrono::steady_clock::now())) {
    auto found = viewers_.find(fd);
    std::unique_ptr<Viewer> ended = std::move(found->second);
    viewers_.erase(found);
    End(std::move(ended), "its peer closed");
  }
}

bool LiveVideoSender::Pump(Viewer& viewer, std::chrono::steady_clock::time_point now) {
  Handed& handed = viewer.handed;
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
      if (viewer.offset < total) {
        // The socket is full: epoll says when it has room. The frames read after this one are let go meanwhile;
        // they are read again from the feed, or skipped.
        viewer.read.frames.clear();
        viewer.next = 0;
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
      if (viewer.counted) viewer.delivery.Add(std::chrono::steady_clock::now() - viewer.arrived);
      continue;
    }
    if (viewer.next < viewer.read.frames.size()) {
      const LiveCodedFrame& frame = viewer.read.frames[viewer.next++];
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
    // frame that came since wakes the feed's thread, which has the viewer pumped again.
    if (read_now && viewer.after >= viewer.read.newest) break;
    services_.feeds->WaitAfter(handed.camera, handed.substream, viewer.after, std::chrono::steady_clock::time_point{},
                               kBatch, viewer.read);
    read_now = true;
    viewer.next = 0;
    if (viewer.read.frames.empty()) break;
    const std::uint64_t newest = viewer.read.newest;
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
  std::unique_lock hold(lock_);
  while (!stopping_.load()) {
    lookWake_.wait_for(hold, kLook, [this] { return stopping_.load(); });
    if (stopping_.load()) break;
    const std::map<std::uint64_t, Looked> looked = looked_;
    hold.unlock();
    std::vector<std::uint64_t> ended;
    for (const auto& [serial, stream] : looked) {
      const std::optional<WebSessions::Session> session =
          services_.sessions->Use(stream.session, stream.secret, *services_.users);
      // Every level watches live: another level leaves the stream as it is.
      if (!session || session->place != stream.place) ended.push_back(serial);
    }
    hold.lock();
    if (!ended.empty()) {
      sessionsEnded_.insert(ended.begin(), ended.end());
      Wake();
    }
  }
}

void LiveVideoSender::End(std::unique_ptr<Viewer> viewer, const std::string& why) {
  const int fd = viewer->handed.stream.Socket();
  socketOf_.erase(viewer->serial);
  {
    const std::lock_guard hold(lock_);
    looked_.erase(viewer->serial);
    sessionsEnded_.erase(viewer->serial);
  }
  if (fd >= 0) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  const auto feed = feeds_.find(FeedKey(viewer->handed.camera, viewer->handed.substream));
  if (feed != feeds_.end()) {
    feed->second->viewers.erase(fd);
    if (feed->second->viewers.empty()) {
      // Its thread ends at its next look; the feed waits for it apart.
      feed->second->wanted.store(false);
      ending_.push_back(std::move(feed->second));
      feeds_.erase(feed);
    }
  }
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

void LiveVideoSender::ReapFeeds(bool all) {
  for (auto it = ending_.begin(); it != ending_.end();) {
    if (all || (*it)->ended.load()) {
      (*it)->wanted.store(false);
      (*it)->thread.join();
      it = ending_.erase(it);
    } else {
      ++it;
    }
  }
}

void LiveVideoSender::Run() {
  NameSenderThread(name_);
  // Below the recording, as the connections' threads.
  LowerCallingThread(WaitingWork::kServing);
  std::array<epoll_event, kSenderEvents> events{};
  while (!stopping_.load()) {
    const auto now = std::chrono::steady_clock::now();
    // The next look at a session, or a write's stall bound.
    auto due = now + (viewers_.empty() ? std::chrono::steady_clock::duration(kSenderIdleWait)
                                       : std::chrono::steady_clock::duration(kLook));
    for (const auto& [fd, viewer] : viewers_) {
      if (viewer->writing) due = std::min(due, viewer->moved + services_.write_stall);
    }
    const int ready = ::epoll_wait(epoll_.get(), events.data(), kSenderEvents, EpollMilliseconds(due - now));
    std::set<int> room;
    std::set<int> closed;
    std::set<int> readable;
    bool woken = false;
    for (int e = 0; e < std::max(ready, 0); ++e) {
      const int fd = events[static_cast<std::size_t>(e)].data.fd;
      const std::uint32_t what = events[static_cast<std::size_t>(e)].events;
      if (fd == wake_.get()) {
        woken = true;
      } else if ((what & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        closed.insert(fd);
      } else {
        if ((what & EPOLLOUT) != 0) room.insert(fd);
        if ((what & EPOLLIN) != 0) readable.insert(fd);
      }
    }
    std::vector<Handed> incoming;
    std::set<FeedKey> framed;
    std::set<FeedKey> gone;
    std::set<std::uint64_t> sessions_ended;
    if (woken) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof(count));
      const std::lock_guard hold(lock_);
      incoming.swap(incoming_);
      framed.swap(framed_);
      gone.swap(gone_);
      sessions_ended.swap(sessionsEnded_);
    }
    if (stopping_.load()) {
      for (Handed& handed : incoming) {
        if (handed.released) handed.released();
        const std::lock_guard hold(lock_);
        --count_;
      }
      break;
    }
    const auto after_wait = std::chrono::steady_clock::now();
    const auto end = [&](int fd, const std::string& why) {
      const auto found = viewers_.find(fd);
      if (found == viewers_.end()) return;
      std::unique_ptr<Viewer> viewer = std::move(found->second);
      viewers_.erase(found);
      End(std::move(viewer), why);
    };
    for (const int fd : closed) end(fd, "its peer closed");
    // TLS: what the peer sent (its close_notify), and a write that waited for it.
    for (const int fd : readable) {
      const auto found = viewers_.find(fd);
      if (found == viewers_.end()) continue;
      if (!found->second->handed.stream.Drain()) {
        end(fd, "its peer closed");
      } else if (found->second->writing) {
        room.insert(fd);
      }
    }
    for (const std::uint64_t serial : sessions_ended) {
      const auto found = socketOf_.find(serial);
      if (found != socketOf_.end()) end(found->second, "its session ended");
    }
    for (const FeedKey& key : gone) {
      const auto feed = feeds_.find(key);
      if (feed == feeds_.end()) continue;
      const std::set<int> watching = feed->second->viewers;
      for (const int fd : watching) end(fd, "its camera is no standard camera");
    }
    for (Handed& handed : incoming) Take(std::move(handed));
    // The viewers of the cameras that sent a frame, and those whose socket has room again.
    for (const FeedKey& key : framed) {
      const auto feed = feeds_.find(key);
      if (feed == feeds_.end()) continue;
      for (const int fd : feed->second->viewers) room.insert(fd);
    }
    for (const int fd : room) {
      const auto found = viewers_.find(fd);
      if (found == viewers_.end()) continue;
      if (!Pump(*found->second, after_wait)) end(fd, "its peer closed");
    }
    std::vector<std::pair<int, std::string>> ended;
    for (auto& [fd, viewer] : viewers_) {
      if (viewer->writing && after_wait - viewer->moved >= services_.write_stall) {
        ended.emplace_back(fd, "write stalled");
      }
    }
    for (const auto& [fd, why] : ended) end(fd, why);
    ReapFeeds(false);
  }
  // The stop: every stream ends, every feed's thread is joined.
  while (!viewers_.empty()) {
    std::unique_ptr<Viewer> viewer = std::move(viewers_.begin()->second);
    viewers_.erase(viewers_.begin());
    End(std::move(viewer), "the server stopped");
  }
  for (auto& [key, feed] : feeds_) ending_.push_back(std::move(feed));
  feeds_.clear();
  ReapFeeds(true);
  std::vector<Handed> late;
  {
    const std::lock_guard hold(lock_);
    late.swap(incoming_);
    framed_.clear();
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
