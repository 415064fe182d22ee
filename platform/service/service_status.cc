#include "platform/service/service_status.h"

#include "platform/service/service_notice.h"

namespace kd {

ServiceStatus::ServiceStatus(Sender send) : send_(send ? std::move(send) : Sender(TellServiceManager)) {}

void ServiceStatus::Set(std::string_view source, std::string_view text) {
  std::lock_guard lock(lock_);
  if (text.empty()) {
    if (const auto found = texts_.find(source); found != texts_.end()) texts_.erase(found);
  } else {
    texts_.insert_or_assign(std::string(source), std::string(text.substr(0, kMostBytes)));
  }
  std::string line = LineLocked();
  if (line == told_) return;
  told_ = std::move(line);
  // Sent under the lock, so two parts never reach the manager in the other order than they changed the line.
  send_("STATUS=" + told_);
}

std::string ServiceStatus::Line() const {
  std::lock_guard lock(lock_);
  return told_;
}

std::string ServiceStatus::LineLocked() const {
  if (texts_.empty()) return "";
  std::string line = texts_.begin()->second;
  if (texts_.size() > 1) line += " (and " + std::to_string(texts_.size() - 1) + " more, see the log)";
  return line;
}

}  // namespace kd
