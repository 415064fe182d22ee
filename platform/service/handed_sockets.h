#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fd/unique_fd.h"

namespace kd {

// The listening sockets a service manager handed this process at its start (socket activation): a server
// serves on the one bound to its port instead of binding its own, so the port is this program's from the
// moment the manager opened it, and no other account can take it in a restart's gap. Any thread; it outlives
// every loan.
class HandedSockets {
 public:
  // One handed TCP listening socket lent to one server. The socket stays open here when the loan ends, so the
  // port stays this process's while no server holds it (switched off, or made again). Empty when nothing
  // matched.
  class Loan {
   public:
    Loan() = default;
    ~Loan();
    Loan(Loan&& other) noexcept;
    Loan& operator=(Loan&& other) noexcept;
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;

    explicit operator bool() const { return owner_ != nullptr; }
    // The listening socket, open while the loan lasts (not the borrower's to close); -1 when empty.
    int Fd() const { return fd_; }
    // AF_INET or AF_INET6.
    int Family() const { return family_; }

   private:
    friend class HandedSockets;
    Loan(HandedSockets* owner, std::size_t index, int fd, int family)
        : owner_(owner), index_(index), fd_(fd), family_(family) {}
    void End();

    HandedSockets* owner_ = nullptr;
    std::size_t index_ = 0;
    int fd_ = -1;
    int family_ = AF_UNSPEC;
  };

  // None handed.
  HandedSockets() = default;
  // These descriptors, as a service manager would hand them.
  explicit HandedSockets(std::vector<UniqueFd> sockets);
  HandedSockets(const HandedSockets&) = delete;
  HandedSockets& operator=(const HandedSockets&) = delete;

  // The sockets handed to this process (LISTEN_FDS from descriptor 3 on, for the process LISTEN_PID names),
  // close-on-exec, with LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES removed from the environment, so that no
  // program started later (the client's own restart, a player) inherits them. None without them, or when
  // LISTEN_PID names another process. Call it first thing in main, before any thread starts.
  static std::unique_ptr<HandedSockets> TakeFromEnvironment();

  // The handed TCP listening socket bound to `port` (any address); an empty loan when none is, or while another
  // loan holds it.
  Loan Lend(std::uint16_t port);
  // Closes every handed socket that was never lent: the one log line that names them, or "" when none was.
  std::string CloseNeverLent();
  // Why the environment's sockets could not be taken, or "".
  const std::string& Problem() const { return problem_; }

 private:
  struct Socket {
    UniqueFd fd;
    int family = AF_UNSPEC;  // AF_UNSPEC: not a listening TCP socket, never lent
    std::uint16_t port = 0;
    std::string shown;  // "3 (127.0.0.1:4250)", for the log
    bool lent = false;  // a loan holds it now
    bool used = false;  // lent once: a server of this port may come back for it
  };
  void GiveBack(std::size_t index);

  std::mutex lock_;
  std::vector<Socket> sockets_;  // guarded by lock_
  std::string problem_;
};

}  // namespace kd
