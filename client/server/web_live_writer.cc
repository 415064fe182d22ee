#include "client/server/web_live_writer.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "client/server/eid_exception.h"

namespace kd {

namespace {

// What one Drain reads at most: a few records' worth, so that a peer that keeps sending holds back no other stream.
constexpr int kLiveDrainReads = 4;

bool LiveSocketWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// What a frame's records are gathered in before their one send: the sending thread's, for all its streams.
std::vector<std::uint8_t>& LiveGathered() {
  thread_local std::vector<std::uint8_t> gathered;
  return gathered;
}

LiveStreamWriter::Records& LiveBioRecords(BIO* bio) {
  return *static_cast<LiveStreamWriter::Records*>(BIO_get_data(bio));
}

// The TLS state's own socket BIO would write with write(), whose SIGPIPE ends the process on a closed peer: these
// send and receive non-blocking, without the signal. While a frame is written its records are gathered for one send;
// anything TLS writes while records wait for room goes behind them.
int LiveBioWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  LiveStreamWriter::Records& records = LiveBioRecords(bio);
  std::vector<std::uint8_t>* const into = records.gathering       ? &LiveGathered()
                                          : !records.left.empty() ? &records.left
                                                                  : nullptr;
  if (into == &records.left && records.left.size() + size > LiveStreamWriter::kMostLeft) {
    // What the peer's records make TLS answer (alerts) waits no further behind a full socket: as full as before.
    BIO_set_retry_write(bio);
    return 0;
  }
  if (into != nullptr) {
    // As bytes, so that the copy is one memmove.
    const auto* const bytes = reinterpret_cast<const std::uint8_t*>(data);
    into->insert(into->end(), bytes, bytes + size);
    *written = size;
    return 1;
  }
  const ssize_t sent = ::send(records.socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent >= 0) {
    *written = static_cast<std::size_t>(sent);
    return 1;
  }
  if (LiveSocketWouldBlock()) BIO_set_retry_write(bio);
  return 0;
}

int LiveBioRead(BIO* bio, char* data, std::size_t size, std::size_t* read) {
  BIO_clear_retry_flags(bio);
  const ssize_t got = ::recv(LiveBioRecords(bio).socket, data, size, MSG_DONTWAIT);
  if (got > 0) {
    *read = static_cast<std::size_t>(got);
    return 1;
  }
  if (got < 0 && LiveSocketWouldBlock()) BIO_set_retry_read(bio);
  return 0;  // the peer's end, or a failure
}

long LiveBioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

const BIO_METHOD* LiveBioMethod() {
  static const std::unique_ptr<BIO_METHOD, decltype(&BIO_meth_free)> method = [] {
    std::unique_ptr<BIO_METHOD, decltype(&BIO_meth_free)> made(
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "live stream socket"), &BIO_meth_free);
    if (made &&
        (BIO_meth_set_write_ex(made.get(), LiveBioWrite) != 1 || BIO_meth_set_read_ex(made.get(), LiveBioRead) != 1 ||
         BIO_meth_set_ctrl(made.get(), LiveBioControl) != 1)) {
      made.reset();
    }
    return made;
  }();
  return method.get();
}

}  // namespace

LiveStreamWriter::LiveStreamWriter(UniqueFd socket, OwnedSsl tls) : socket_(std::move(socket)), tls_(std::move(tls)) {
  if (!tls_) return;
  records_ = std::make_unique<Records>();
  records_->socket = socket_.get();
  const BIO_METHOD* const method = LiveBioMethod();
  BIO* const bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) {
    ERR_clear_error();
    throw ConnectionClosed("no TLS writer for the live video");
  }
  BIO_set_data(bio, records_.get());
  BIO_set_init(bio, 1);
  // One reference for both directions; the connection's own BIOs go with it.
  SSL_set_bio(tls_.get(), bio, bio);
  // A write that the socket stopped goes on from its record's end, with the frame's bytes wherever they are.
  SSL_set_mode(tls_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

LiveStreamWriter::~LiveStreamWriter() = default;

std::uint32_t LiveStreamWriter::Events() const { return tls_ ? std::uint32_t{EPOLLIN} : 0u; }

LiveStreamWriter::Moved LiveStreamWriter::Write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                                                std::size_t offset) {
  Moved moved;
  const std::size_t total = head.size() + body.size();
  if (!tls_) {
    std::array<iovec, 2> parts{};
    int count = 0;
    if (offset < head.size()) {
      parts[count++] = {const_cast<std::uint8_t*>(head.data() + offset), head.size() - offset};
    }
    const std::size_t in_body = offset > head.size() ? offset - head.size() : 0;
    parts[count++] = {const_cast<std::uint8_t*>(body.data() + in_body), body.size() - in_body};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t sent = ::sendmsg(socket_.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) moved.bytes = static_cast<std::size_t>(sent);
    moved.failed = sent < 0 && !LiveSocketWouldBlock();
    return moved;
  }
  // The records that waited for room go first; none are made while they wait.
  if (!SendLeft(moved)) return moved;
  // Then the frame's records, gathered up to kGather and sent at once: one send and one wake of the peer for most
  // frames, not one a record. What the socket does not take waits in the stream's own buffer.
  std::vector<std::uint8_t>& gathered = LiveGathered();
  while (offset + moved.bytes < total) {
    gathered.clear();
    records_->gathering = true;
    while (offset + moved.bytes < total && gathered.size() < kGather) {
      const std::size_t at = offset + moved.bytes;
      const std::span<const std::uint8_t> part = at < head.size() ? head.subspan(at) : body.subspan(at - head.size());
      const std::span<const std::uint8_t> piece = part.first(std::min(part.size(), kRecord));
      ERR_clear_error();
      const int written = SSL_write(tls_.get(), piece.data(), static_cast<int>(piece.size()));
      if (written > 0) {
        moved.bytes += static_cast<std::size_t>(written);
        continue;
      }
      const int error = SSL_get_error(tls_.get(), written);
      if (error == SSL_ERROR_WANT_READ) {
        moved.wantsInput = true;
      } else if (error != SSL_ERROR_WANT_WRITE) {
        moved.failed = true;
        broken_ = true;
      }
      break;
    }
    records_->gathering = false;
    ERR_clear_error();
    if (!gathered.empty()) {
      const ssize_t sent = ::send(socket_.get(), gathered.data(), gathered.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && !LiveSocketWouldBlock()) {
        moved.failed = true;
        broken_ = true;
        return moved;
      }
      const auto went = static_cast<std::ptrdiff_t>(std::max<ssize_t>(sent, 0));
      records_->left.assign(gathered.begin() + went, gathered.end());
    }
    if (moved.failed || moved.wantsInput || !records_->left.empty()) break;
  }
  return moved;
}

bool LiveStreamWriter::SendLeft(Moved& moved) {
  std::vector<std::uint8_t>& left = records_->left;
  if (left.empty()) return true;
  const ssize_t sent = ::send(socket_.get(), left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) {
    moved.failed = !LiveSocketWouldBlock();
    broken_ = broken_ || moved.failed;
    return false;
  }
  left.erase(left.begin(), left.begin() + sent);
  if (!left.empty()) return false;
  // Held only while records wait.
  std::vector<std::uint8_t>().swap(left);
  return true;
}

bool LiveStreamWriter::Flushed() const { return !records_ || records_->left.empty(); }

bool LiveStreamWriter::Drain() {
  if (!tls_) return true;
  std::array<char, 4096> scratch{};
  for (int n = 0; n < kLiveDrainReads; ++n) {
    ERR_clear_error();
    const int got = SSL_read(tls_.get(), scratch.data(), static_cast<int>(scratch.size()));
    if (got > 0) continue;
    const int error = SSL_get_error(tls_.get(), got);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
    // Its close_notify, its end without one, or a record that does not decrypt.
    broken_ = error != SSL_ERROR_ZERO_RETURN;
    return false;
  }
  return true;
}

void LiveStreamWriter::Close() {
  if (socket_.get() < 0) return;
  if (tls_ && !broken_) {
    // Once, where the socket has room: the peer's answer is not waited for.
    ERR_clear_error();
    SSL_shutdown(tls_.get());
    ERR_clear_error();
  }
  ::shutdown(socket_.get(), SHUT_RDWR);
  tls_.reset();
  socket_ = UniqueFd();
}

}  // namespace kd
