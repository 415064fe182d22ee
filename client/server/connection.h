#pragma once

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/server/eid_exception.h"
#include "client/server/server_limits.h"
#include "client/server/web_live_writer.h"

namespace kd {

// One accepted socket, plain or TLS, on the io_context of its thread, which that thread runs inside the
// calls below and for nothing else meanwhile. One read buffer serves the first line, the HTTP header and
// every later line; a read left pending by a time-out stays pending for the next call, since a cancelled
// read would break a TLS stream. Only the connection's thread calls these, except PostClose.
class Connection {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Takes over the accepted socket, from `peer`; with `tls` the stream is TLS and Handshake comes first. Its login
  // phase ends `login_deadline` (a connection held unread keeps its accept's), else first_line from now.
  Connection(boost::asio::ip::tcp::socket accepted, const boost::asio::ip::tcp::endpoint& peer,
             boost::asio::ssl::context* tls, const ServerLimits& limits,
             std::optional<Deadline> login_deadline = std::nullopt);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // EIdException with OpenSSL's reason when the handshake fails, ConnectionClosed at the deadline.
  void Handshake(Deadline deadline);
  // "" when nothing came; ConnectionClosed when the peer closed, on a line longer than max_line and after
  // PostClose.
  std::string ReadLine(std::chrono::milliseconds timeout);
  // False when the deadline passed before a whole line came.
  bool TryReadLine(Deadline deadline, std::string& line);
  // Exactly `size` bytes (at most max_buffered) into `bytes`; false when the deadline passed before they came.
  // ConnectionClosed when the peer closed and after PostClose.
  bool TryReadBytes(Deadline deadline, std::size_t size, std::string& bytes);
  // PostClose was called: the server stops or ended this connection.
  bool Stopped() const { return stopped_.load(); }
  // The text and CR LF.
  void WriteLine(std::string_view text);
  // In pieces of the send buffer size; ConnectionClosed when a piece moves no byte within write_stall.
  void Write(std::span<const std::uint8_t> bytes);
  void Write(std::string_view text);
  // `head` then `body` as one stream of bytes: on a plain socket each send gathers what is left of both, so a
  // large frame goes out in as few system calls as the socket takes; TLS writes each in pieces as above.
  void Write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body);
  void SetSendBufferSize(std::size_t bytes);
  std::size_t SendBufferSize() const { return send_buffer_; }
  // Called after every piece sent or received.
  void SetWorkCallback(std::function<void()> on_work);
  // TLS: one close_notify, bounded by write_stall, without waiting for the peer's; then the socket closes.
  void Disconnect();
  // From any thread: the close runs on the connection's own io_context at its next call.
  void PostClose();
  // Accepted + first_line: the end of the whole phase before a login (handshake, first line, header and
  // every login read).
  Deadline LoginDeadline() const { return login_deadline_; }
  std::string PeerAddress() const { return peer_address_; }
  // The source the peer counts as for the bounds per source (SourceKey: an IPv6 peer by its /64).
  const std::string& Source() const { return source_; }
  std::uint16_t PeerPort() const { return peer_port_; }
  // When the peer last sent a byte; its accept before any.
  std::chrono::steady_clock::time_point LastHeard() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(heard_.load()));
  }
  // Set while a login request that came whole is being answered: such a connection is never closed to make room
  // for another. Any thread may read it.
  void SetLoginPending(bool pending) { login_pending_.store(pending); }
  bool LoginPending() const { return login_pending_.load(); }
  // The socket, for a caller that keeps it without serving it; the connection is left without one. A TLS connection
  // lets go of its TLS state first (ReleaseTls).
  int ReleaseSocket();
  // The TLS state, for a caller that goes on writing the stream on the socket itself once every byte written has
  // gone out; the connection is left without it. Null on a plain connection; ConnectionClosed while a read is pending
  // or written bytes wait. Records the peer sent after its request and the connection read are let go: a peer that
  // sends any fails its next record.
  OwnedSsl ReleaseTls();
  // The address and port the peer reached; an empty endpoint once the socket is gone.
  boost::asio::ip::tcp::endpoint LocalEndpoint() const {
    boost::system::error_code ignored;
    return socket_.local_endpoint(ignored);
  }

 private:
  template <class Done>
  bool RunUntil(Deadline deadline, const Done& done);
  void StartRead();
  void ThrowIfStopped() const;
  void CloseSocket();
  // Closes the socket and runs the io_context until `done`, so no handler outlives its operation.
  template <class Done>
  void Abort(const Done& done);
  void Work();
  // One write_some of `buffers`, waited for up to write_stall; the bytes moved.
  template <class Buffers>
  std::size_t WriteSome(const Buffers& buffers);

  ServerLimits limits_;
  Deadline login_deadline_;
  boost::asio::io_context& io_;
  boost::asio::ip::tcp::socket socket_;
  std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> tls_;
  bool handshake_done_ = false;
  std::string peer_address_;
  std::string source_;
  std::uint16_t peer_port_ = 0;

  std::string buffer_;  // at most max_buffered bytes
  std::array<char, 4096> chunk_{};
  bool reading_ = false;
  boost::system::error_code read_error_;

  std::size_t send_buffer_ = 8192;
  std::function<void()> on_work_;
  std::atomic<bool> stopped_{false};
  std::atomic<std::chrono::steady_clock::rep> heard_;
  std::atomic<bool> login_pending_{false};
};

}  // namespace kd
