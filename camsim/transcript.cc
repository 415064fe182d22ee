/*
 * Records exchanges under one mutex. Begin stores an entry under the next id; Finish completes it,
 * writes its JSON line and, unless entries are kept, removes it. Both wake the threads waiting in
 * the Await functions. The map holds entries in begin order, whereas the file gets its lines in
 * the order of finishing.
 */
#include "camsim/transcript.h"

#include <algorithm>
#include <cstdio>

namespace kd::camsim {

namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  char pair[3];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

bool Transcript::WriteTo(const std::string& path) {
  std::lock_guard lock(mutex_);
  file_.open(path, std::ios::app);
  return file_.is_open();
}

void Transcript::KeepInMemory(bool keep) {
  std::lock_guard lock(mutex_);
  keep_ = keep;
}

std::size_t Transcript::Begin(TranscriptEntry entry) {
  std::lock_guard lock(mutex_);
  entry.result.clear();
  const std::size_t id = next_++;
  entries_.emplace(id, std::move(entry));
  open_.insert(id);
  changed_.notify_all();
  return id;
}

// `update` runs with the mutex held, so it must not call back into the Transcript. An unknown id
// makes at() throw std::out_of_range.
void Transcript::Finish(std::size_t id, const std::function<void(TranscriptEntry&)>& update) {
  std::lock_guard lock(mutex_);
  TranscriptEntry& entry = entries_.at(id);
  update(entry);
  if (file_.is_open()) {
    file_ << ToJson(entry) << '\n';
    file_.flush();
  }
  if (!keep_) entries_.erase(id);
  open_.erase(id);
  changed_.notify_all();
}

void Transcript::Add(TranscriptEntry entry) {
  // Begin clears the result, so it is saved here and put back through Finish.
  const std::string result = entry.result;
  const std::size_t id = Begin(std::move(entry));
  Finish(id, [&result](TranscriptEntry& e) { e.result = result; });
}

bool Transcript::AwaitSettled(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Ids below this were begun before the call. With begun = 5 and exchanges 3 and 5 open, the wait
  // ends once 3 finishes, since the smallest open id is then 5.
  const std::size_t begun = next_;
  return changed_.wait_for(lock, limit, [this, begun] { return open_.empty() || *open_.begin() >= begun; });
}

bool Transcript::AwaitBegun(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // next_ also counts exchanges that are already finished and erased.
  return changed_.wait_for(lock, limit, [this, count] { return next_ >= count; });
}

std::vector<TranscriptEntry> Transcript::Entries() const {
  std::lock_guard lock(mutex_);
  std::vector<TranscriptEntry> all;
  for (const auto& [id, entry] : entries_) all.push_back(entry);
  return all;
}

std::vector<TranscriptEntry> Transcript::EntriesOf(const std::string& camera) const {
  std::lock_guard lock(mutex_);
  std::vector<TranscriptEntry> selected;
  for (const auto& [id, entry] : entries_) {
    if (entry.camera == camera) selected.push_back(entry);
  }
  return selected;
}

std::string Transcript::ToJson(const TranscriptEntry& entry) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(entry.time.time_since_epoch()).count();
  return "{\"time_ms\":" + std::to_string(ms) + ",\"camera\":" + Quoted(entry.camera) +
         ",\"peer\":" + Quoted(entry.peer) + ",\"kind\":" + Quoted(entry.kind) + ",\"file\":" + Quoted(entry.file) +
         ",\"options\":" + Quoted(entry.options) + ",\"request\":\"" + Hex(entry.request) + "\",\"payload\":\"" +
         Hex(entry.payload) + "\",\"length\":" + std::to_string(entry.length) + ",\"result\":" + Quoted(entry.result) +
         "}";
}

}  // namespace kd::camsim
