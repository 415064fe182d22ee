#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kd::camsim {

// One exchange with a camera, as tests assert it.
struct TranscriptEntry {
  std::chrono::system_clock::time_point time;
  std::string camera;  // the camera's address
  std::string peer;    // address:port of the asker
  std::string kind;    // "RRQ", "WRQ", "discovery", "set-address", "http"
  std::string file;
  std::string options;                // "blksize=1450;windowsize=8"
  std::vector<std::uint8_t> request;  // the request packet's bytes
  std::vector<std::uint8_t> payload;  // the bytes written to the camera
  std::size_t length = 0;             // the bytes read from it
  std::string result;                 // "ok", "error <code> <text>", "timeout", "ignored"
};

// Every exchange of every camera in the order the cameras took the requests; each is written as a JSON
// line to the file, when one is set, once it has its result. Guarded by its own mutex: the camera strands
// write, tests read.
class Transcript {
 public:
  // Appends to the file from now on; false when it cannot be opened.
  bool WriteTo(const std::string& path);
  // Whether finished exchanges stay in memory (the default, for tests). A long-running program turns it
  // off so that memory does not grow with every frame; the file still gets every line.
  void KeepInMemory(bool keep);
  // An exchange that has begun; its result follows through Finish.
  std::size_t Begin(TranscriptEntry entry);
  // `update` fills in the result (and payload or length) of the entry `id`.
  void Finish(std::size_t id, const std::function<void(TranscriptEntry&)>& update);
  // An exchange that is over at once.
  void Add(TranscriptEntry entry);
  // Waits until every exchange begun so far has its result (those begun meanwhile are not waited for: a
  // client that keeps asking may leave no moment without one open); false when `limit` passes first.
  bool AwaitSettled(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const;
  // Waits until `count` exchanges have begun since the start; false when `limit` passes first.
  bool AwaitBegun(std::size_t count, std::chrono::milliseconds limit) const;
  std::vector<TranscriptEntry> Entries() const;
  // The entries of one camera.
  std::vector<TranscriptEntry> EntriesOf(const std::string& camera) const;

  static std::string ToJson(const TranscriptEntry& entry);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;         // an exchange began or finished
  std::map<std::size_t, TranscriptEntry> entries_;  // by begin order
  std::size_t next_ = 0;
  std::set<std::size_t> open_;  // the exchanges begun and not finished
  bool keep_ = true;
  std::ofstream file_;
};

}  // namespace kd::camsim
