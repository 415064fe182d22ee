#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd/unique_fd.h"

namespace kd {

// The listening sockets a service manager handed this process at its start (socket activation): a server
// serves on those bound to its port instead of binding its own, so the port is this program's from the
// moment the manager opened it, and no other account can take it in a restart's gap. While refusing is on,
// a connection to a handed socket that no server serves is closed at once, so a viewer is told at once
// instead of waiting for its own time-out. Any thread; it outlives every loan.
class HandedSockets {
 public:
  // At most this many waiting connections are closed on one socket at a time: a flood of them never holds
  // the refusal or the end of a start.
  static constexpr int kMostClosedAtOnce = 256;

  // The handed TCP listening sockets of one port (one per address) lent to one server. The sockets stay open
  // here when the loan ends, so the port stays this process's while no server holds it (switched off, or made
  // again). Empty when nothing matched.
  class Loan {
   public:
    struct Socket {
      int fd = -1;             // open while the loan lasts; not the borrower's to close
      int family = AF_UNSPEC;  // AF_INET or AF_INET6
    };

    Loan() = default;
    ~Loan();
    Loan(Loan&& other) noexcept;
    Loan& operator=(Loan&& other) noexcept;
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;

    explicit operator bool() const { return !sockets_.empty(); }
    const std::vector<Socket>& Sockets() const { return sockets_; }
    // Whether the borrower accepts on them now; not at first, and never once the loan has ended. Switched on,
    // it returns once the refusal takes no connection of theirs any more, so the borrower may accept at once.
    void SetServing(bool serving);

   private:
    friend class HandedSockets;
    Loan(HandedSockets* owner, std::vector<std::size_t> indexes, std::vector<Socket> sockets)
        : owner_(owner), indexes_(std::move(indexes)), sockets_(std::move(sockets)) {}
    void End();

    HandedSockets* owner_ = nullptr;
    std::vector<std::size_t> indexes_;
    std::vector<Socket> sockets_;
  };

  // None handed.
  HandedSockets();
  // These descriptors, as a service manager would hand them.
  explicit HandedSockets(std::vector<UniqueFd> sockets);
  // Stops refusing. Every loan has ended.
  ~HandedSockets();
  HandedSockets(const HandedSockets&) = delete;
  HandedSockets& operator=(const HandedSockets&) = delete;

  // The sockets handed to this process (LISTEN_FDS from descriptor 3 on, for the process LISTEN_PID names),
  // close-on-exec, with LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES removed from the environment, so that no
  // program started later (the client's own restart, a player) inherits them. None without them. When
  // LISTEN_PID names another process, its LISTEN_FDS descriptors from 3 on are closed: they are not this
  // process's, and what it starts must not inherit them either. Call it first thing in main, before any thread
  // starts and before anything opens a descriptor.
  static std::unique_ptr<HandedSockets> TakeFromEnvironment();

  // Every handed TCP listening socket bound to `port` (any address); an empty loan when none is, or while
  // another loan holds them.
  Loan Lend(std::uint16_t port);
  // Closes every handed socket that is not a listening TCP socket (no server can ever serve it), and from now
  // until StopRefusing closes at once every connection to a listening one that no loan serves. The one log line
  // that names both kinds, or "" when there is none of either.
  std::string StartRefusing();
  // Leaves connections waiting again (for a server switched on later, or the next start of the program); returns
  // once the refusal has ended. Nothing when refusing is off.
  void StopRefusing();
  // Closes at once what waits on every handed listening socket now (kMostClosedAtOnce each at most): for a start
  // that ends without serving, after which a waiting connection would only make the service manager start the
  // program again.
  void CloseWaitingConnections();
  // Why the environment's sockets could not be taken, or "".
  const std::string& Problem() const { return problem_; }

 private:
  struct Socket {
    UniqueFd fd;
    int family = AF_UNSPEC;  // AF_UNSPEC: not a listening TCP socket, never lent
    std::uint16_t port = 0;
    std::string shown;      // "3 (127.0.0.1:4250)", for the log
    bool lent = false;      // a loan holds it now
    bool serving = false;   // its loan's server accepts on it
    bool refusable = true;  // false once accepting on it failed as on no listening socket
  };
  void GiveBack(const std::vector<std::size_t>& indexes);
  void SetServing(const std::vector<std::size_t>& indexes, bool serving);
  void Mark(const std::vector<std::size_t>& indexes, bool serving, bool given_back);
  // Under lock_: whether the refusal takes this socket's connections.
  bool Refused(const Socket& socket) const;
  // Under lock_: closes what waits on `socket` now; false when a want of descriptors or memory left some.
  static bool CloseWaiting(Socket& socket);
  // Wakes the refusal's thread to look at the sockets again.
  void Wake();
  void RefuseLoop();

  std::mutex lock_;
  std::vector<Socket> sockets_;  // guarded by lock_
  bool stopping_ = false;        // guarded by lock_
  UniqueFd wake_;                // an eventfd the refusal's thread waits on beside the sockets
  int wakeError_ = 0;            // why wake_ could not be made
  std::mutex control_;           // orders StartRefusing and StopRefusing
  std::thread refuser_;          // guarded by control_
  std::string problem_;
};

}  // namespace kd
