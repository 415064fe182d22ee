/*
 * Implements the watcher as a loop that rebuilds its poll list on every pass, with the wake event
 * in slot 0 and the descriptors behind it in the order they were added. Add and Stop change the
 * shared state first and then write to the event, so a blocked poll returns and the next check
 * sees the change. One lock guards the set and the test hook; a second one serves only to announce
 * the thread's end to Join.
 */
#include "launcher/thread_wait.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "foundation/class_library.h"

namespace kd {
namespace {

std::atomic<std::size_t> limit{ThreadWait::kDefaultLimit};

}  // namespace

ThreadWait::ThreadWait(Post post, Failed failed)
    : post_(std::move(post)), failed_(std::move(failed)), event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (event_.get() < 0) throw Exception("event not created");
  thread_ = std::thread([this] { Execute(); });
}

ThreadWait::~ThreadWait() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void ThreadWait::SetLimitForTesting(std::size_t new_limit) { limit = new_limit; }

void ThreadWait::SetBeforeWaitForTesting(std::function<void()> hook) {
  std::lock_guard guard(lock_);
  before_wait_ = std::move(hook);
}

void ThreadWait::Wake(const char* error_message) {
  const std::uint64_t one = 1;
  // The event is a counter, so several wakes before the next read merge into one; nothing is lost,
  // since the loop rereads the whole set.
  if (::write(event_.get(), &one, sizeof one) != sizeof one) throw Exception(error_message);
}

void ThreadWait::Add(int descriptor) {
  {
    std::lock_guard guard(lock_);
    if (std::find(descriptors_.begin(), descriptors_.end(), descriptor) != descriptors_.end()) {
      throw Exception("already waiting");
    }
    if (descriptors_.size() >= limit) throw Exception("too many processes");
    descriptors_.push_back(descriptor);
  }
  // The descriptor is already in the set, so the pass that follows this wake includes it.
  Wake("Erroe on SetEvent");
}

void ThreadWait::Stop() {
  // Set before the wake; otherwise the thread could wake, find the flag unset and block again.
  stop_ = true;
  Wake("Error on SetEvent");
}

bool ThreadWait::Join(std::chrono::milliseconds deadline) {
  std::unique_lock guard(end_lock_);
  if (!end_signal_.wait_for(guard, deadline, [this] { return ended_.load(); })) return false;
  guard.unlock();
  // The loop is over by now, so this join is short. After it the thread is no longer joinable, and
  // the destructor skips its own join.
  if (thread_.joinable()) thread_.join();
  return true;
}

std::vector<int> ThreadWait::Descriptors() const {
  std::lock_guard guard(lock_);
  return descriptors_;
}

void ThreadWait::Execute() {
  // The kernel keeps thread names to 15 characters.
  ::pthread_setname_np(::pthread_self(), "procwarden-wat");
  try {
    std::vector<pollfd> entries;
    while (!stop_) {
      std::function<void()> hook;
      {
        std::lock_guard guard(lock_);
        entries.assign(1, pollfd{event_.get(), POLLIN, 0});
        for (const int descriptor : descriptors_) entries.push_back(pollfd{descriptor, POLLIN, 0});
        hook = before_wait_;
      }
      // Runs on a copy outside the lock, so a hook that blocks does not hold up Add.
      if (hook) hook();
      if (::poll(entries.data(), entries.size(), -1) < 0) {
        if (errno == EINTR) continue;
        throw Exception("WAIT_FAILED");
      }
      if (stop_) break;
      if (entries[0].revents != 0) {
        std::uint64_t count = 0;
        // Reading sets the counter back to 0; otherwise every later poll would return at once.
        if (::read(event_.get(), &count, sizeof count) != sizeof count && errno != EAGAIN) {
          throw Exception("Erroe on ResetEvent");
        }
      }
      // Starts behind slot 0. One process is handled per pass; others that ended stay readable and
      // are found by the next poll.
      const auto ended =
          std::find_if(entries.begin() + 1, entries.end(), [](const pollfd& e) { return e.revents != 0; });
      if (ended == entries.end()) continue;
      {
        // Adds only append and only this thread removes, so the descriptor is still in the set.
        std::lock_guard guard(lock_);
        descriptors_.erase(std::find(descriptors_.begin(), descriptors_.end(), ended->fd));
      }
      // Called after the lock is released, so a slow post cannot block Add.
      if (post_) post_(ended->fd);
    }
  } catch (const std::exception& e) {
    if (failed_) failed_(e.what());
  }
  {
    std::lock_guard guard(end_lock_);
    // Set under the lock, so that Join cannot miss the signal between testing the flag and going
    // to sleep.
    ended_ = true;
  }
  end_signal_.notify_all();
}

}  // namespace kd
