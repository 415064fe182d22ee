#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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
  // TLS encrypts at most a record's most at once: whole records of 16 KiB, half as many as the 8 KiB pieces of other
  // answers.
  static constexpr std::size_t kRecord = 16 * 1024;
  // A TLS write gathers records of up to this much of a frame and sends them at once.
  static constexpr std::size_t kGather = 64 * 1024;
  // The most that waits for room: a gathering's records (its last may pass kGather by a record) and TLS's own.
  static constexpr std::size_t kMostLeft = kGather + 2 * kRecord;

  // TLS: the socket and the records that wait for room, where the TLS state's writes go.
  struct Records {
    int socket = -1;
    bool gathering = false;          // a frame's records go to the sending thread's gathering buffer
    std::vector<std::uint8_t> left;  // sent before anything else
  };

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
  // whole records, up to kGather of them encrypted at once and sent in one send, until the socket is full. Over TLS
  // the bytes taken may still wait in records the socket did not take: they go first at the next call.
  Moved Write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body, std::size_t offset);
  // Whether everything taken went out: TLS may hold records of the bytes Write took until the socket has room.
  bool Flushed() const;
  // TLS: what the peer sent is read and let go (at most a few records a call); false once it closed or failed.
  bool Drain();
  // The end: TLS sends its close_notify where the socket takes it; the peer sees the end and the socket closes.
  void Close();

 private:
  // Sends the records that waited; false while some still wait or the socket failed (`moved.failed`).
  bool SendLeft(Moved& moved);

  UniqueFd socket_;
  std::unique_ptr<Records> records_;  // the BIO's, at a fixed place while the writer moves
  OwnedSsl tls_;
  bool broken_ = false;  // a fatal TLS error: no close_notify
};

}  // namespace kd
