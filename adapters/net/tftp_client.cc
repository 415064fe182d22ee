#include "adapters/net/tftp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "adapters/net/gid_udp.h"
#include "adapters/net/tftp_packet.h"

namespace kd {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxBlockSize = 65464;  // RFC 2348's largest

std::optional<std::size_t> ParseSize(const std::string& text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One transfer's socket, peer and clocks.
class Transfer {
 public:
  Transfer(const IP& host, std::uint16_t port, std::chrono::milliseconds packet_timeout,
           std::chrono::milliseconds transfer_timeout, const std::shared_ptr<TftpCancel>& cancel)
      : host_(ToInAddr(host)), port_(port), packet_timeout_(packet_timeout), cancel_(cancel) {
    const auto now = Clock::now();
    awaited_until_ = now + packet_timeout_;
    if (transfer_timeout.count() > 0) deadline_ = now + transfer_timeout;
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (socket_ < 0) throw GIdException("Allocating socket failed!", errno);
    if (cancel_) cancel_->Watch(socket_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (cancel_) cancel_->Watch(-1);
    close(socket_);
  }

  // The awaited packet came: the wait for the next one starts now. Nothing else restarts it, so a peer that
  // keeps sending repeats, wrong numbers or strangers' packets cannot hold the transfer.
  void Progress() { awaited_until_ = Clock::now() + packet_timeout_; }

  // To the request port until the peer has answered, then to its transfer port.
  void Send(std::span<const std::uint8_t> bytes) { SendTo(bytes, host_, tid_ != 0 ? tid_ : port_); }

  void SendTo(std::span<const std::uint8_t> bytes, std::uint32_t address, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    if (sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
      throw GIdException("send failed", errno);
    }
  }

  // The packets of this transfer that have come, at most `messages.size()`, each scattered over its own
  // buffers; waits for the first only. Returns how many came; each one's msg_len is its full length, even
  // when it did not fit. Packets of strangers are answered with ERROR 5 and get msg_len 0.
  std::size_t Receive(std::span<mmsghdr> messages) {
    for (;;) {
      // One call waits for the first packet (the socket's receive time-out bounds it) and takes the others
      // that are there; a cancel shuts the socket, which ends the wait.
      ThrowIfCancelled();
      LimitWait();
      for (mmsghdr& message : messages) message.msg_hdr.msg_namelen = sizeof(sockaddr_in);
      const int count = recvmmsg(socket_, messages.data(), static_cast<unsigned>(messages.size()),
                                 MSG_TRUNC | MSG_WAITFORONE, nullptr);
      ThrowIfCancelled();
      if (count < 0) {
        // A wait that ran out comes back to LimitWait, which tells which limit it was.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        throw GIdException("ReceiveBuffer failed!", errno);
      }
      bool ours = false;
      for (mmsghdr& message : messages.first(static_cast<std::size_t>(count))) {
        const auto& from = *static_cast<const sockaddr_in*>(message.msg_hdr.msg_name);
        const std::uint16_t from_port = ntohs(from.sin_port);
        if (from.sin_addr.s_addr != host_ || (tid_ != 0 && from_port != tid_)) {
          SendTo(tftp::EncodeError(tftp::kErrorUnknownTransfer, "Unknown transfer ID"), from.sin_addr.s_addr,
                 from_port);
          message.msg_len = 0;
          continue;
        }
        if (tid_ == 0) tid_ = from_port;
        ours = true;
      }
      if (ours) return static_cast<std::size_t>(count);
    }
  }

  // The next packet of this transfer into `buffers`; returns its size. One that does not fit fails.
  std::size_t Receive(std::span<iovec> buffers) {
    sockaddr_in from{};
    mmsghdr message{};
    message.msg_hdr.msg_name = &from;
    message.msg_hdr.msg_iov = buffers.data();
    message.msg_hdr.msg_iovlen = buffers.size();
    do {
      Receive(std::span(&message, 1));
    } while (message.msg_len == 0);
    if (message.msg_len > Room(message.msg_hdr)) throw GIdException("ReceiveBuffer failed!", EMSGSIZE);
    return message.msg_len;
  }

  // The bytes a message's buffers hold.
  static std::size_t Room(const msghdr& message) {
    std::size_t room = 0;
    for (std::size_t i = 0; i < message.msg_iovlen; ++i) room += message.msg_iov[i].iov_len;
    return room;
  }

 private:
  void ThrowIfCancelled() const {
    if (cancel_ && cancel_->IsCancelled()) throw GIdException("transfer cancelled", ECANCELED);
  }

  // Sets the socket's receive time-out to what is left of the wait for the awaited packet, or of the
  // transfer's time when that is shorter; throws GIdETimeout or TftpTimeLimit when nothing is left.
  void LimitWait() {
    const bool whole = deadline_ && *deadline_ < awaited_until_;
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>((whole ? *deadline_ : awaited_until_) - Clock::now());
    if (wait.count() <= 0) {
      if (whole) throw TftpTimeLimit();
      throw GIdETimeout();
    }
    if (wait != wait_) {
      const timeval limit{static_cast<time_t>(wait.count() / 1000),
                          static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
      if (setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        throw GIdException("select failed", errno);
      }
      wait_ = wait;
    }
  }

  int socket_ = -1;
  std::uint32_t host_;
  std::uint16_t port_;
  std::uint16_t tid_ = 0;
  std::chrono::milliseconds packet_timeout_;
  std::chrono::milliseconds wait_{0};  // the socket's receive time-out, 0 while unset
  Clock::time_point awaited_until_;    // the end of the wait for the awaited packet
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<TftpCancel> cancel_;
};

constexpr int kLargestBatch = 64;  // packets taken by one receive
// A window's rest is waited for only while at least this many of its blocks are still missing: a pause for
// fewer saves no wake-up.
constexpr int kGatherWhenMissing = 4;

// The sink's two regions for a batch, laid end to end.
class Room {
 public:
  Room(std::span<std::uint8_t> first, std::span<std::uint8_t> second) : first_(first), second_(second) {}

  std::size_t Size() const { return first_.size() + second_.size(); }
  // The buffers of [offset, offset + count), cut where the room ends; returns how many (0 to 2).
  std::size_t Buffers(std::size_t offset, std::size_t count, iovec* out) const {
    std::size_t n = 0;
    for (const std::span<std::uint8_t> region : {first_, second_}) {
      if (offset < region.size() && count > 0) {
        const std::size_t take = std::min(count, region.size() - offset);
        out[n++] = {region.data() + offset, take};
        count -= take;
        offset = 0;
      } else {
        offset -= std::min(offset, region.size());
      }
    }
    return n;
  }
  // Moves `count` bytes from `from` down to `to`.
  void Move(std::size_t from, std::size_t to, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) At(to + i) = At(from + i);
  }

 private:
  std::uint8_t& At(std::size_t i) const { return i < first_.size() ? first_[i] : second_[i - first_.size()]; }

  std::span<std::uint8_t> first_;
  std::span<std::uint8_t> second_;
};

// Where one packet of a batch goes: its header, its place in the room, then a spill that takes what other
// packets (OACK, ERROR) carry beyond the place.
struct Slot {
  void Aim(mmsghdr& message, const Room& room, std::size_t offset, std::size_t count) {
    std::size_t n = 0;
    parts[n++] = {header, sizeof header};
    n += room.Buffers(offset, count, parts + n);
    parts[n++] = {spill.data(), spill.size()};
    message = {};
    message.msg_hdr.msg_name = &from;
    message.msg_hdr.msg_namelen = sizeof from;
    message.msg_hdr.msg_iov = parts;
    message.msg_hdr.msg_iovlen = n;
  }
  std::span<const iovec> Parts(const mmsghdr& message) const { return {parts, message.msg_hdr.msg_iovlen}; }

  std::uint8_t header[tftp::kHeaderSize];
  std::array<std::uint8_t, tftp::kDefaultBlockSize> spill;
  iovec parts[4];
  sockaddr_in from;
};

std::vector<std::uint8_t> Gather(std::span<const iovec> buffers, std::size_t count) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(count);
  for (const iovec& buffer : buffers) {
    const std::size_t n = std::min(count - bytes.size(), buffer.iov_len);
    const auto* start = static_cast<const std::uint8_t*>(buffer.iov_base);
    bytes.insert(bytes.end(), start, start + n);
    if (bytes.size() == count) break;
  }
  return bytes;
}

[[noreturn]] void ThrowErrorReply(const tftp::Packet& packet) {
  throw TftpErrorReply(packet.text.empty() ? std::string_view("error") : std::string_view(packet.text), packet.number);
}

}  // namespace

void TftpCancel::Cancel() noexcept {
  std::lock_guard lock(mutex_);
  cancelled_.store(true);
  if (socket_ >= 0) shutdown(socket_, SHUT_RD);
}

void TftpCancel::Watch(int socket) noexcept {
  std::lock_guard lock(mutex_);
  socket_ = socket;
  if (socket_ >= 0 && cancelled_.load()) shutdown(socket_, SHUT_RD);
}

// Where the bytes of a read go: two regions for the next bytes at an offset, fewer when the room ends.
class TftpClient::Sink {
 public:
  virtual ~Sink() = default;
  virtual void Regions(std::size_t offset, std::size_t count, std::span<std::uint8_t>& first,
                       std::span<std::uint8_t>& second) = 0;
  virtual std::size_t Capacity() const = 0;
};

namespace {

class SpanSink final : public TftpClient::Sink {
 public:
  SpanSink(std::span<std::uint8_t> into, std::span<std::uint8_t> tail) : into_(into), tail_(tail) {}
  void Regions(std::size_t offset, std::size_t count, std::span<std::uint8_t>& first,
               std::span<std::uint8_t>& second) override {
    first = Part(into_, offset, count);
    const std::size_t tail_offset = offset > into_.size() ? offset - into_.size() : 0;
    second = Part(tail_, tail_offset, count - first.size());
  }
  std::size_t Capacity() const override { return into_.size() + tail_.size(); }

 private:
  static std::span<std::uint8_t> Part(std::span<std::uint8_t> whole, std::size_t offset, std::size_t count) {
    if (offset >= whole.size()) return {};
    return whole.subspan(offset, std::min(count, whole.size() - offset));
  }
  std::span<std::uint8_t> into_;
  std::span<std::uint8_t> tail_;
};

class VectorSink final : public TftpClient::Sink {
 public:
  explicit VectorSink(std::size_t cap) : cap_(cap) {}
  void Regions(std::size_t offset, std::size_t count, std::span<std::uint8_t>& first,
               std::span<std::uint8_t>& second) override {
    const std::size_t want = std::min(cap_, offset + count);
    if (bytes_.size() < want) bytes_.resize(std::min(cap_, std::max(want, bytes_.size() * 2)));
    first = offset < bytes_.size() ? std::span(bytes_).subspan(offset, want - offset) : std::span<std::uint8_t>();
    second = {};
  }
  std::size_t Capacity() const override { return cap_; }
  std::vector<std::uint8_t> Take(std::size_t size) {
    bytes_.resize(size);
    return std::move(bytes_);
  }

 private:
  std::size_t cap_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::vector<std::uint8_t> TftpClient::Get(std::string_view name, std::size_t cap) {
  VectorSink sink(cap);
  const std::size_t size = Read(name, sink);
  return sink.Take(size);
}

std::size_t TftpClient::Get(std::string_view name, std::span<std::uint8_t> into, std::span<std::uint8_t> tail) {
  SpanSink sink(into, tail);
  return Read(name, sink);
}

std::size_t TftpClient::Read(std::string_view name, Sink& sink) {
  Transfer transfer(host_, port_, receive_timeout_, transfer_timeout_, cancel_);
  tftp::Request request{tftp::Opcode::kRead, std::string(name), mode_, {}};
  if (block_size_ > 0) request.options.push_back({"blksize", std::to_string(block_size_)});
  if (window_size_ > 1) request.options.push_back({"windowsize", std::to_string(window_size_)});
  transfer.Send(tftp::EncodeRequest(request));

  std::size_t block_size = tftp::kDefaultBlockSize;
  int window = 1;
  bool answered = false;
  std::optional<std::vector<tftp::Option>> agreed;  // the options of the first OACK
  std::uint16_t expected = 1;
  int since_ack = 0;
  std::size_t total = 0;
  // One slot per packet that may come at once: the packets of a window are taken by one system call, each
  // straight into the place of the file where it belongs when it is the block expected there.
  std::vector<Slot> slots(static_cast<std::size_t>(std::clamp(window_size_, 1, kLargestBatch)));
  std::vector<mmsghdr> messages(slots.size());
  for (;;) {
    const std::size_t batch = std::min(slots.size(), static_cast<std::size_t>(window - since_ack));
    std::span<std::uint8_t> first, second;
    sink.Regions(total, batch * block_size, first, second);
    const Room room{first, second};
    const std::size_t base = total;
    for (std::size_t i = 0; i < batch; ++i) slots[i].Aim(messages[i], room, i * block_size, block_size);
    const std::size_t count = transfer.Receive(std::span(messages).first(batch));
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t length = messages[i].msg_len;
      if (length < 2) continue;
      const std::uint8_t* header = slots[i].header;
      const auto opcode = static_cast<tftp::Opcode>((header[0] << 8) | header[1]);
      if (opcode == tftp::Opcode::kData && length >= tftp::kHeaderSize) {
        answered = true;
        const auto block = static_cast<std::uint16_t>((header[2] << 8) | header[3]);
        const std::size_t payload = length - tftp::kHeaderSize;
        if (block != expected) {
          // A repeat or a block past a lost one: confirm what we hold so the sender can go on from there.
          transfer.Send(tftp::EncodeAck(static_cast<std::uint16_t>(expected - 1)));
          since_ack = 0;
          continue;
        }
        if (payload > block_size) {
          transfer.Send(tftp::EncodeError(tftp::kErrorIllegal, "block larger than agreed"));
          throw GIdException("block larger than agreed", tftp::kErrorIllegal);
        }
        if (payload > sink.Capacity() - total) {
          transfer.Send(tftp::EncodeError(tftp::kErrorDiskFull, "file larger than allowed"));
          throw TftpTooLarge();
        }
        if (const std::size_t landed = i * block_size; landed != total - base) {
          // Behind a packet that was not taken. Where the room ended its slot was cut short: then it counts as
          // lost; otherwise it moves to where it belongs.
          if (payload > room.Size() - std::min(room.Size(), landed)) {
            transfer.Send(tftp::EncodeAck(static_cast<std::uint16_t>(expected - 1)));
            since_ack = 0;
            continue;
          }
          room.Move(landed, total - base, payload);
        }
        total += payload;
        transfer.Progress();
        const bool last = payload < block_size;
        if (last || ++since_ack >= window) {
          transfer.Send(tftp::EncodeAck(block));
          since_ack = 0;
        }
        if (last) return total;
        ++expected;
        continue;
      }
      if (length > Transfer::Room(messages[i].msg_hdr)) throw GIdException("ReceiveBuffer failed!", EMSGSIZE);
      const std::vector<std::uint8_t> bytes = Gather(slots[i].Parts(messages[i]), length);
      const auto packet = tftp::DecodePacket(bytes);
      if (!packet) continue;
      if (packet->opcode == tftp::Opcode::kError) ThrowErrorReply(*packet);
      if (packet->opcode != tftp::Opcode::kOptionAck) continue;
      if (agreed && expected == 1 && packet->options == *agreed) {
        // Our ACK 0 was lost and the sender repeats its OACK: acknowledge it again.
        transfer.Send(tftp::EncodeAck(0));
        continue;
      }
      if (!answered) {
        answered = true;
        transfer.Progress();
        agreed = packet->options;
        if (const auto size = tftp::FindOption(packet->options, "blksize")) {
          const auto value = ParseSize(*size);
          if (!value || *value < 8 || *value > std::max<std::size_t>(block_size_, 8) || *value > kMaxBlockSize) {
            transfer.Send(tftp::EncodeError(tftp::kErrorOptions, "block size refused"));
            throw GIdException("block size refused", tftp::kErrorOptions);
          }
          block_size = *value;
        }
        if (const auto size = tftp::FindOption(packet->options, "windowsize")) {
          const auto value = ParseSize(*size);
          if (!value || *value < 1 || static_cast<int>(*value) > std::max(window_size_, 1)) {
            transfer.Send(tftp::EncodeError(tftp::kErrorOptions, "window size refused"));
            throw GIdException("window size refused", tftp::kErrorOptions);
          }
          window = static_cast<int>(*value);
        }
        transfer.Send(tftp::EncodeAck(0));
      }
    }
    // Some of the window came and more than a few of its blocks are still on the way: let them queue up.
    if (window_gather_.count() > 0 && since_ack > 0 && window - since_ack >= kGatherWhenMissing) {
      std::this_thread::sleep_for(window_gather_);
    }
  }
}

void TftpClient::Put(std::string_view name, std::span<const std::uint8_t> data) {
  Transfer transfer(host_, port_, receive_timeout_, transfer_timeout_, cancel_);
  tftp::Request request{tftp::Opcode::kWrite, std::string(name), mode_, {}};
  if (block_size_ > 0) request.options.push_back({"blksize", std::to_string(block_size_)});
  transfer.Send(tftp::EncodeRequest(request));

  std::size_t block_size = tftp::kDefaultBlockSize;
  std::vector<std::uint8_t> buffer(512);
  // Waits for the acknowledgement of `block`; the answer to the request may be an OACK instead of ACK 0.
  auto await_ack = [&](std::uint16_t block) {
    for (;;) {
      iovec one{buffer.data(), buffer.size()};
      const std::size_t count = transfer.Receive(std::span(&one, 1));
      const auto packet = tftp::DecodePacket(std::span(buffer).first(count));
      if (!packet) continue;
      if (packet->opcode == tftp::Opcode::kError) ThrowErrorReply(*packet);
      if (packet->opcode == tftp::Opcode::kAck && packet->number == block) {
        transfer.Progress();
        return;
      }
      if (packet->opcode == tftp::Opcode::kOptionAck && block == 0) {
        transfer.Progress();
        if (const auto size = tftp::FindOption(packet->options, "blksize")) {
          const auto value = ParseSize(*size);
          if (!value || *value < 8 || *value > std::max<std::size_t>(block_size_, 8)) {
            transfer.Send(tftp::EncodeError(tftp::kErrorOptions, "block size refused"));
            throw GIdException("block size refused", tftp::kErrorOptions);
          }
          block_size = *value;
        }
        return;
      }
    }
  };
  await_ack(0);
  std::size_t offset = 0;
  for (std::uint16_t block = 1;; ++block) {
    const std::size_t chunk = std::min(block_size, data.size() - offset);
    transfer.Send(tftp::EncodeData(block, data.subspan(offset, chunk)));
    await_ack(block);
    offset += chunk;
    if (chunk < block_size) return;
  }
}

}  // namespace kd
