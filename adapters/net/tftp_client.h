#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/net/gid_exception.h"
#include "foundation/net_addresses.h"

namespace kd {

// The peer answered with a TFTP ERROR packet: its text and code. A refusal, not an outage.
class TftpErrorReply : public GIdException {
 public:
  using GIdException::GIdException;
};

// The file grew past the size the caller allows; the peer was told with an ERROR packet.
class TftpTooLarge : public GIdException {
 public:
  TftpTooLarge() noexcept : GIdException("file larger than allowed", 3) {}
};

// The whole transfer took longer than SetTransferTimeout allows: the peer kept answering, but too slowly or
// not with what was awaited. Trying again would cost the same.
class TftpTimeLimit : public GIdETimeout {
 public:
  TftpTimeLimit() noexcept : GIdETimeout("transfer time limit") {}
};

// Wakes a transfer blocked on another thread; once cancelled it stays so and every later wait ends at
// once with GIdException "transfer cancelled".
class TftpCancel {
 public:
  TftpCancel() = default;
  TftpCancel(const TftpCancel&) = delete;
  TftpCancel& operator=(const TftpCancel&) = delete;

  void Cancel() noexcept;
  bool IsCancelled() const noexcept { return cancelled_.load(); }

  // The socket of the transfer under way, shut for reading by Cancel so that a receive blocked on it
  // returns; -1 when the transfer is over, before its socket closes.
  void Watch(int socket) noexcept;

 private:
  std::mutex mutex_;  // guards socket_ against its closing while Cancel shuts it
  int socket_ = -1;
  std::atomic<bool> cancelled_{false};
};

// A TFTP client (RFC 1350 with the options of RFC 2347, 2348 and 7440) that sends exactly the requests the
// cameras expect. Every transfer takes a fresh local port; packets from any host but the one addressed, or
// after the first answer from any port but that answer's, get ERROR 5 and are otherwise ignored. Requests
// and DATA are not resent: the caller decides about retries. A wait ends at the packet time-out after the
// transfer last moved on, however many other packets (repeats, wrong numbers, strangers) come meanwhile.
// One thread per object.
class TftpClient {
 public:
  void SetHost(const IP& host) { host_ = host; }
  const IP& GetHost() const { return host_; }
  void SetPort(std::uint16_t port) { port_ = port; }
  std::uint16_t GetPort() const { return port_; }
  // Longest wait for the awaited packet (default 500 ms); past it the transfer fails with GIdETimeout.
  void SetReceiveTimeout(std::chrono::milliseconds timeout) { receive_timeout_ = timeout; }
  // Longest time for a whole transfer, past which it fails with TftpTimeLimit; zero (the default) bounds only
  // each packet.
  void SetTransferTimeout(std::chrono::milliseconds timeout) { transfer_timeout_ = timeout; }
  std::chrono::milliseconds GetTransferTimeout() const { return transfer_timeout_; }
  // Sent in every request (default "netascii"); the data pass unconverted whatever it says.
  void SetMode(std::string mode) { mode_ = std::move(mode); }
  // The "blksize" asked for (default 1450); 0 sends no such option and gets 512-byte blocks.
  void SetRequestedBlockSize(std::size_t size) { block_size_ = size; }
  // The "windowsize" asked for on reads; 0 or 1 (the default) sends none and gets lock-step blocks.
  void SetWindowSize(int blocks) { window_size_ = blocks; }
  // In a window, once some of its blocks have been taken and more than a few are still on their way, waits
  // this long before taking the rest, so that one wake-up takes what would otherwise wake the thread every
  // few blocks (default 0: the next block is taken as soon as it comes).
  void SetWindowGather(std::chrono::microseconds pause) { window_gather_ = pause; }
  void SetCancel(std::shared_ptr<TftpCancel> cancel) { cancel_ = std::move(cancel); }

  void Put(std::string_view name, std::span<const std::uint8_t> data);
  // The whole file; past `cap` bytes the transfer fails with TftpTooLarge.
  std::vector<std::uint8_t> Get(std::string_view name, std::size_t cap);
  // Reads the file straight into `into` and, once that is full, into `tail`; past both the transfer fails
  // with TftpTooLarge and nothing beyond them is written. Returns the file's size.
  std::size_t Get(std::string_view name, std::span<std::uint8_t> into, std::span<std::uint8_t> tail = {});

  class Sink;

 private:
  std::size_t Read(std::string_view name, Sink& sink);

  IP host_;
  std::uint16_t port_ = 69;
  std::chrono::milliseconds receive_timeout_{500};
  std::chrono::milliseconds transfer_timeout_{0};
  std::string mode_ = "netascii";
  std::size_t block_size_ = 1450;
  int window_size_ = 0;
  std::chrono::microseconds window_gather_{0};
  std::shared_ptr<TftpCancel> cancel_;
};

}  // namespace kd
