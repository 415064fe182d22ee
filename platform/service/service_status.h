#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kd {

// The one status line the service manager shows (`systemctl status`: "Status: …"), made of what each part of
// the program has to say now (a recorder's camera that cannot record, say): STATUS= with the first text and how
// many more there are, sent whenever the line changes, and an empty STATUS= (the manager then shows none) once
// nothing is left. Without a service manager nothing is sent (TellServiceManager). Any thread.
class ServiceStatus {
 public:
  // Sends one notification ("STATUS=…"); TellServiceManager outside tests.
  using Sender = std::function<bool(std::string_view)>;

  // Texts are cut to this many bytes: the manager keeps a line, not a log.
  static constexpr std::size_t kMostBytes = 480;

  explicit ServiceStatus(Sender send = nullptr);

  // What `source` says now; an empty text takes its word back.
  void Set(std::string_view source, std::string_view text);
  // The line the manager was last told; empty when none.
  std::string Line() const;

 private:
  std::string LineLocked() const;

  Sender send_;
  mutable std::mutex lock_;  // guards texts_ and told_
  std::map<std::string, std::string, std::less<>> texts_;
  std::string told_;
};

}  // namespace kd
