#include "client/users/login_refusal_log.h"

#include "foundation/glog.h"

namespace kd {

LoginRefusalLog::LoginRefusalLog(GLog* log, const Clock& clock) : log_(log), clock_(clock) {}

LoginRefusalLog::~LoginRefusalLog() {
  const std::lock_guard lock(lock_);
  for (const auto& [source, minute] : minutes_) WriteSum(source, minute);
}

void LoginRefusalLog::Refused(const std::string& source, std::string_view line) {
  const std::lock_guard lock(lock_);
  const Clock::Ticks now = clock_.TickNow();
  WriteEnded(now);
  const bool known = minutes_.count(source) != 0;
  const std::string& key = known || minutes_.size() < kSources ? source : std::string();
  const auto [it, first] = minutes_.try_emplace(key, Minute{now, 0});
  if (!first) {
    ++it->second.more;
    return;
  }
  if (log_ != nullptr) log_->Write(line);
}

void LoginRefusalLog::WriteEnded(Clock::Ticks now) {
  for (auto it = minutes_.begin(); it != minutes_.end();) {
    if (now - it->second.start < kMinute) {
      ++it;
      continue;
    }
    WriteSum(it->first, it->second);
    it = minutes_.erase(it);
  }
}

void LoginRefusalLog::WriteSum(const std::string& source, const Minute& minute) {
  if (minute.more == 0 || log_ == nullptr) return;
  log_->Write("logins from " + (source.empty() ? std::string("further sources") : source) + ": " +
              std::to_string(minute.more) + " more refused in the minute after the first");
}

}  // namespace kd
