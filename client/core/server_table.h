#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

#include "client/core/client_parts.h"
#include "foundation/critical_section.h"

namespace kd {

// The built-in servers by mode (0 HTTP, 1 HTTPS). The Dispatcher makes and destroys them on its own thread
// ("kdm_test_recreate") and stops them on the shut-down's thread, so the table has its own lock; once
// closed by the shut-down it takes no server again.
class ServerTable {
 public:
  using Server = OwnedPart<ServerControl>;

  ServerTable() = default;
  ServerTable(const ServerTable&) = delete;
  ServerTable& operator=(const ServerTable&) = delete;

  // Stores the server unless the mode has one or the table is closed; otherwise hands it back.
  Server Insert(int mode, Server server);
  // Every server, in ascending mode; the table is then empty.
  std::vector<Server> TakeAll();
  // Refuses every later Insert.
  void Close();
  bool IsClosed() const;
  std::size_t Size() const;
  // Runs `visit` on each server in ascending mode, under the table's lock.
  void ForEach(const std::function<void(int mode, ServerControl& server)>& visit) const;
  // Runs `visit` on the server of that mode under the table's lock; false when there is none.
  bool WithServer(int mode, const std::function<void(ServerControl& server)>& visit) const;

 private:
  mutable GSysCriticalSection lock_;  // guards servers_ and closed_
  std::map<int, Server> servers_;
  bool closed_ = false;
};

}  // namespace kd
