#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/fd/unique_fd.h"

namespace kd {

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using OwnedSsl = std::unique_ptr<SSL, SslFree>;

// A handed live stream's socket as the sending thread writes it: plain, or TLS through the connection's own TLS
// state once the connection let go of it. Every call is non-blocking; only the sending thread calls it once handed.
class LiveStreamWriter {
 public:
  // TLS writes at most a record's most at once: each write is one whole record of 16 KiB, which halves a frame's
  // records and system calls against the 8 KiB pieces of other answers.
  static constexpr std::size_t kRecord = 16 * 1024;

  struct Moved {
    std::size_t bytes = 0;
    bool failed = false;      // the stream cannot go on
    bool wantsInput = false;  // TLS: the write goes on once the socket has something to read, not once it has room
  };

  LiveStreamWriter() = default;
  // `tls` empty: a plain socket. The socket is made non-blocking.
  explicit LiveStreamWriter(UniqueFd socket, OwnedSsl tls = {});
  LiveStreamWriter(LiveStreamWriter&&) noexcept = default;
  LiveStreamWriter& operator=(LiveStreamWriter&&) noexcept = default;
  ~LiveStreamWriter();

  int Socket() const { return socket_.get(); }
  // The epoll events it waits on beyond the peer's close and room: TLS reads the peer's records (its close_notify).
  std::uint32_t Events() const;
  // What the socket takes of `head` then `body` from `offset` of both; on a plain socket one gathered send, over TLS
  // records until the socket is full.
  Moved Write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body, std::size_t offset);
  // TLS: what the peer sent is read and let go (at most a few records a call); false once it closed or failed.
  bool Drain();
  // The end: TLS sends its close_notify where the socket takes it; the peer sees the end and the socket closes.
  void Close();

 private:
  UniqueFd socket_;
  OwnedSsl tls_;
  bool broken_ = false;  // a fatal TLS error: no close_notify
};

}  // namespace kd
