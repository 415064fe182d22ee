#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "clipexport/archive_selection.h"

namespace kd {

class DriveTable;
class KDSetup;

// The clips being written at once over both servers: at most one an account and kMostAtOnce in all, of which
// kKeptForAdministrators only an Administrator's, so that the accounts below Administrator, however many sessions
// they hold, leave one. They share the free space of the temporary folder: each holds back what it may still
// write, and sees the free space less what the others hold back.
class WebClipSlots {
 public:
  static constexpr std::size_t kMostAtOnce = 3;
  static constexpr std::size_t kKeptForAdministrators = 1;

  class Slot {
   public:
    Slot(WebClipSlots& owner, std::uint64_t key) : slots_(owner), key_(key) {}
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // Holds back `wanted` bytes from now on, and gives `free` less what the other clips hold back.
    std::int64_t FreeBeside(std::int64_t free, std::uint64_t wanted);
    // After each frame written into `file`.
    void FrameDone(const std::filesystem::path& file);

   private:
    WebClipSlots& slots_;
    const std::uint64_t key_;
  };

  // A slot for a clip of the account; nothing while the account has one, kMostAtOnce are taken, or (for an
  // account below Administrator) all but those kept for Administrators are.
  std::unique_ptr<Slot> Take(std::string_view account, bool administrator);
  // Called after each frame of every clip, on the clip's thread.
  void SetFrameHookForTesting(std::function<void(const std::filesystem::path&)> hook);

 private:
  struct Running {
    std::string account;
    bool administrator = false;
    std::uint64_t held = 0;
  };

  std::mutex lock_;
  std::map<std::uint64_t, Running> running_;                     // guarded by lock_
  std::uint64_t next_ = 0;                                       // guarded by lock_
  std::function<void(const std::filesystem::path&)> frameHook_;  // guarded by lock_
};

// A clip of the recordings for the web interface, written by the clip export tool's own exporter: an AVI of a
// maker's camera's minutes with its default choices (the "MSVC" compressor, a frame period of 1000 ms, full
// size), or an MP4 of a standard camera's minutes by stream copy (`form`; the stamp does not apply).
struct WebClip {
  enum class Result { kWritten, kNone, kFailed, kStopped };
  // Writes camera's frames from `from` to `to` (local milliseconds, whole seconds as the exporter takes them,
  // `to` excluded) into `file`, stamped with their times when asked and the program has a GUI application; kNone when
  // the range holds no frame. `gone` is asked after each frame: true stops the writing (kStopped). The free space
  // is judged beside the other clips of `slot`. `why` gets the exporter's last status.
  static Result Write(KDSetup& setup, DriveTable& drives, int camera, std::int64_t from, std::int64_t to, bool stamp,
                      ClipForm form, const std::filesystem::path& file, WebClipSlots::Slot& slot,
                      const std::function<bool()>& gone, std::string& why);
};

}  // namespace kd
