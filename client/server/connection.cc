/*
 * Carries one connection's blocking reads and writes on top of asynchronous Asio operations: each
 * call starts an operation, then runs the connection's io_context in RunUntil until its handler
 * has set a flag or the deadline passes. Received bytes go from chunk_ to buffer_, from which
 * TryReadLine and TryReadBytes cut what they need and leave the rest for the next call. A read
 * that misses its deadline stays pending, while a handshake or write that misses its own closes
 * the socket. PostClose reaches the owning thread through stopped_ and a close posted to the
 * io_context.
 */
#include "client/server/connection.h"

#include <openssl/bio.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "client/users/source_key.h"

namespace kd {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Long enough for any aborted operation's handler to run; only a broken io_context would reach it.
constexpr std::chrono::seconds kAbortBound{10};

}  // namespace

// The socket's executor must belong to an io_context, as the cast to it is unchecked. The TLS
// stream holds a reference to socket_, so it is made only after socket_ has taken over the
// accepted one.
Connection::Connection(asio::ip::tcp::socket accepted, const asio::ip::tcp::endpoint& peer, asio::ssl::context* tls,
                       const ServerLimits& limits, std::optional<Deadline> login_deadline)
    : limits_(limits),
      login_deadline_(login_deadline.value_or(std::chrono::steady_clock::now() + limits.first_line)),
      io_(static_cast<asio::io_context&>(accepted.get_executor().context())),
      socket_(std::move(accepted)),
      peer_address_(peer.address().to_string()),
      source_(SourceKey(peer_address_)),
      peer_port_(peer.port()),
      heard_(std::chrono::steady_clock::now().time_since_epoch().count()) {
  if (tls != nullptr) tls_.emplace(socket_, *tls);
}

Connection::~Connection() {
  CloseSocket();
  // Handlers of aborted operations and posted closes refer to this object: run them now.
  io_.restart();
  io_.run();
}

// Runs handlers until done() holds and returns its last answer. done() is tested before the
// deadline, so a condition already met succeeds even when the deadline has passed.
template <class Done>
bool Connection::RunUntil(Deadline deadline, const Done& done) {
  while (!done()) {
    // An io_context that ran out of work is stopped, and run_one_until would return at once
    // without running the handlers of newer operations.
    if (io_.stopped()) io_.restart();
    if (std::chrono::steady_clock::now() >= deadline) {
      // A time-out of 0 still takes what has already arrived.
      io_.poll();
      return done();
    }
    io_.run_one_until(deadline);
  }
  return true;
}

// Handshake and write handlers hold references to their caller's locals. Closing the socket makes
// them complete with an error, and they must do so before the caller throws and its frame goes.
template <class Done>
void Connection::Abort(const Done& done) {
  CloseSocket();
  RunUntil(std::chrono::steady_clock::now() + kAbortBound, done);
}

void Connection::CloseSocket() {
  error_code ignored;
  socket_.close(ignored);
}

void Connection::ThrowIfStopped() const {
  if (stopped_.load()) throw ConnectionClosed("server stopped");
}

void Connection::Work() {
  if (on_work_) on_work_();
}

void Connection::Handshake(Deadline deadline) {
  if (!tls_) return;
  bool done = false;
  error_code result;
  tls_->async_handshake(asio::ssl::stream_base::server, [&](const error_code& ec) {
    done = true;
    result = ec;
  });
  if (!RunUntil(deadline, [&] { return done; })) {
    Abort([&] { return done; });
    throw ConnectionClosed("TLS handshake timed out");
  }
  if (result) throw EIdException(result.message());
  // Disconnect sends a close_notify, and ReleaseTls hands over the state, only once this is set.
  handshake_done_ = true;
}

// Starts at most one read, and none after an error or when buffer_ is full. The room left bounds
// the read: with max_buffered at 10000 and 9000 bytes held, it asks for 1000 rather than 4096.
void Connection::StartRead() {
  if (reading_ || read_error_ || buffer_.size() >= limits_.max_buffered) return;
  const std::size_t room = std::min(chunk_.size(), limits_.max_buffered - buffer_.size());
  reading_ = true;
  // Captures only this and touches only members, so the handler may run in a later call than the
  // one that started the read.
  auto on_read = [this](const error_code& ec, std::size_t n) {
    reading_ = false;
    buffer_.append(chunk_.data(), n);
    if (n > 0) heard_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    if (ec) {
      read_error_ = ec;
    } else if (n > 0) {
      Work();
    }
  };
  if (tls_) {
    tls_->async_read_some(asio::buffer(chunk_.data(), room), on_read);
  } else {
    socket_.async_read_some(asio::buffer(chunk_.data(), room), on_read);
  }
}

// Buffered lines are served before a read error is reported, so lines that came ahead of the
// peer's close are still delivered. From "abc\r\ndef" the LF is at 4: the line becomes "abc", five
// bytes are erased and "def" stays.
bool Connection::TryReadLine(Deadline deadline, std::string& line) {
  for (;;) {
    ThrowIfStopped();
    const std::size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      // The position of the LF counts a CR before it, so a CR uses one byte of max_line.
      if (lf > limits_.max_line) throw ConnectionClosed("line too long");
      line.assign(buffer_, 0, lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buffer_.erase(0, lf + 1);
      return true;
    }
    if (buffer_.size() > limits_.max_line) throw ConnectionClosed("line too long");
    if (read_error_) {
      throw ConnectionClosed(read_error_ == asio::error::eof ? std::string("connection closed by peer")
                                                             : read_error_.message());
    }
    StartRead();
    // PostClose ends the wait as well; the next round then throws from ThrowIfStopped.
    if (!RunUntil(deadline, [&] { return !reading_ || stopped_.load(); })) return false;
  }
}

bool Connection::TryReadBytes(Deadline deadline, std::size_t size, std::string& bytes) {
  // A larger body could never be complete, since StartRead stops filling buffer_ at max_buffered.
  if (size > limits_.max_buffered) throw ConnectionClosed("body too long");
  for (;;) {
    ThrowIfStopped();
    if (buffer_.size() >= size) {
      bytes.assign(buffer_, 0, size);
      buffer_.erase(0, size);
      return true;
    }
    if (read_error_) {
      throw ConnectionClosed(read_error_ == asio::error::eof ? std::string("connection closed by peer")
                                                             : read_error_.message());
    }
    StartRead();
    if (!RunUntil(deadline, [&] { return !reading_ || stopped_.load(); })) return false;
  }
}

// An empty line and a time-out both give ""; TryReadLine tells them apart.
std::string Connection::ReadLine(std::chrono::milliseconds timeout) {
  std::string line;
  if (!TryReadLine(std::chrono::steady_clock::now() + timeout, line)) return {};
  return line;
}

void Connection::WriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  Write(line);
}

void Connection::Write(std::string_view text) {
  Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The stall limit starts anew for each piece, so a slow peer that keeps taking bytes is not cut
// off. The wait does not test stopped_: a posted close aborts the write, which then ends in the
// error below.
template <class Buffers>
std::size_t Connection::WriteSome(const Buffers& buffers) {
  ThrowIfStopped();
  bool done = false;
  error_code result;
  std::size_t moved = 0;
  auto on_write = [&](const error_code& ec, std::size_t n) {
    done = true;
    result = ec;
    moved = n;
  };
  if (tls_) {
    tls_->async_write_some(buffers, on_write);
  } else {
    socket_.async_write_some(buffers, on_write);
  }
  if (!RunUntil(std::chrono::steady_clock::now() + limits_.write_stall, [&] { return done; })) {
    Abort([&] { return done; });
    throw ConnectionClosed("write stalled");
  }
  if (result) throw ConnectionClosed(result.message());
  Work();
  return moved;
}

void Connection::Write(std::span<const std::uint8_t> bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    // Advances by what was actually moved, so a partly sent piece goes on from its first unsent
    // byte.
    offset += WriteSome(asio::buffer(bytes.data() + offset, std::min(send_buffer_, bytes.size() - offset)));
  }
}

void Connection::Write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body) {
  if (tls_) {
    Write(head);
    Write(body);
    return;
  }
  std::size_t offset = 0;
  while (offset < head.size()) {
    const std::array buffers{asio::buffer(head.data() + offset, head.size() - offset),
                             asio::buffer(body.data(), body.size())};
    offset += WriteSome(buffers);
  }
  // The last gathered send may have run into the body. With a head of 10 bytes and a first send of
  // 60, offset becomes 50 and the body goes on from there.
  offset -= head.size();
  while (offset < body.size()) offset += WriteSome(asio::buffer(body.data() + offset, body.size() - offset));
}

// At least 1, since pieces of 0 bytes would never advance Write's loop.
void Connection::SetSendBufferSize(std::size_t bytes) { send_buffer_ = std::max<std::size_t>(bytes, 1); }

void Connection::SetWorkCallback(std::function<void()> on_work) { on_work_ = std::move(on_work); }

void Connection::Disconnect() {
  if (tls_ && handshake_done_ && !stopped_.load() && socket_.is_open()) {
    // With the receiving side shut, the shutdown's wait for the peer's close_notify ends at once.
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_receive, ignored);
    // Lets the pending read's handler finish before the shutdown uses the same TLS stream.
    RunUntil(std::chrono::steady_clock::now() + limits_.write_stall, [&] { return !reading_; });
    bool done = false;
    tls_->async_shutdown([&](const error_code&) { done = true; });
    if (!RunUntil(std::chrono::steady_clock::now() + limits_.write_stall, [&] { return done; })) {
      Abort([&] { return done; });
    }
  } else if (socket_.is_open()) {
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
  CloseSocket();
}

OwnedSsl Connection::ReleaseTls() {
  if (!tls_) return {};
  SSL* const ssl = tls_->native_handle();
  // SSL_up_ref comes last, so a state refused by the earlier tests gains no reference. The added
  // one keeps the SSL alive when tls_ drops its own.
  if (reading_ || !handshake_done_ || BIO_ctrl_wpending(SSL_get_wbio(ssl)) != 0 || SSL_up_ref(ssl) != 1) {
    throw ConnectionClosed("the TLS state is busy");
  }
  OwnedSsl owned(ssl);
  // The stream's engine goes on this thread, its reference and its side of the BIO pair with it: the state is the
  // caller's alone from here on.
  tls_.reset();
  return owned;
}

// The caller owns the returned descriptor and must close it; CloseSocket no longer affects it.
int Connection::ReleaseSocket() {
  error_code ignored;
  return socket_.release(ignored);
}

void Connection::PostClose() {
  // Set before the post, so the connection's thread sees it when the posted close wakes its wait.
  // The close itself is posted because the socket must not be used from two threads at once.
  stopped_.store(true);
  asio::post(io_, [this] { CloseSocket(); });
}

}  // namespace kd
