/*
 * Guards a map of servers by mode with one lock that every method takes. Closing only bars later
 * inserts and leaves the stored servers in place, so a shut-down that closes first and then calls
 * TakeAll misses none.
 */
#include "client/core/server_table.h"

#include <mutex>

namespace kd {

ServerTable::Server ServerTable::Insert(int mode, Server server) {
  std::lock_guard lock(lock_);
  // The caller still owns a server handed back; a null result means that it was stored.
  if (closed_ || servers_.contains(mode)) return server;
  servers_.emplace(mode, std::move(server));
  return nullptr;
}

std::vector<ServerTable::Server> ServerTable::TakeAll() {
  std::lock_guard lock(lock_);
  std::vector<Server> taken;
  for (auto& [mode, server] : servers_) {
    // Servers are moved out, so the caller can stop or destroy them without holding the table's
    // lock.
    if (server) taken.push_back(std::move(server));
  }
  servers_.clear();
  return taken;
}

void ServerTable::Close() {
  std::lock_guard lock(lock_);
  closed_ = true;
}

bool ServerTable::IsClosed() const {
  std::lock_guard lock(lock_);
  return closed_;
}

std::size_t ServerTable::Size() const {
  std::lock_guard lock(lock_);
  return servers_.size();
}

void ServerTable::ForEach(const std::function<void(int mode, ServerControl& server)>& visit) const {
  std::lock_guard lock(lock_);
  for (const auto& [mode, server] : servers_) {
    // The reference is good only during the visit, while the lock keeps TakeAll out.
    if (server) visit(mode, *server);
  }
}

bool ServerTable::WithServer(int mode, const std::function<void(ServerControl& server)>& visit) const {
  std::lock_guard lock(lock_);
  const auto found = servers_.find(mode);
  if (found == servers_.end() || !found->second) return false;
  visit(*found->second);
  return true;
}

}  // namespace kd
