/*
 * Plays a camera's side of TFTP transfers, spoiling them with whatever faults it is given. Each
 * entry point makes one session with its own UDP socket and starts it; after that the pending
 * asynchronous handlers hold the shared pointers that keep it alive. Received filters incoming
 * packets and passes them to the derived class's Packet, which sends the next data or answer and
 * moves the resend deadline. Finish ends the session and reports its result once. The state has no
 * lock, since the socket and timers run their handlers on the given strand.
 */
#include "camsim/tftp_server.h"

#include <sys/socket.h>

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "camsim/close_on_exec.h"

namespace kd::camsim {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr std::size_t kLargestTftpBlock = 65464;
constexpr int kLargestWindow = 64;
constexpr std::size_t kDripBlock = 8;  // the smallest block a client takes (RFC 2348)

// Parses an option value strictly: "1428" gives 1428, while "", "-1", "512x" and a number too
// large for size_t give nullopt, and the caller then leaves that option out of its answer.
std::optional<std::size_t> BlockNumber(const std::string& text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The socket, timer and bookkeeping that reads and writes share.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // Port 0 lets the system pick a free port. A failed open or bind throws. Nothing asynchronous
  // starts here, because shared_from_this needs an owning pointer first; Start does that.
  Session(Strand strand, const asio::ip::address_v4& local, const udp::endpoint& peer, const ResendRule& resend,
          TransferFaults faults, TftpServer::Done done)
      : strand_(strand),
        socket_(strand),
        timer_(strand),
        peer_(peer),
        resend_(resend),
        faults_(std::move(faults)),
        done_(std::move(done)) {
    socket_.open(udp::v4());
    CloseOnExec(socket_.native_handle());
    socket_.bind(udp::endpoint(local, 0));
  }
  virtual ~Session() = default;

 protected:
  // Runs `begin` after the fault's delay.
  void AfterDelay(std::function<void()> begin) {
    // Without a delay `begin` runs inside Start, so Refuse can report its result before it
    // returns. With one, timer_ is borrowed, which works because the resend deadline is armed only
    // from `begin` on.
    if (faults_.delay_ms <= 0) {
      begin();
      return;
    }
    timer_.expires_after(std::chrono::milliseconds(faults_.delay_ms));
    timer_.async_wait([self = shared_from_this(), begin = std::move(begin)](const boost::system::error_code& ec) {
      if (!ec) begin();
    });
  }

  void Send(const std::vector<std::uint8_t>& bytes) {
    boost::system::error_code ignored;
    socket_.send_to(asio::buffer(bytes), peer_, 0, ignored);
  }

  // A longer datagram is cut to the buffer, which still leaves it one byte over the agreed size.
  // block_size_ must be settled before the first call.
  void ArmReceive() {
    // Room for one agreed block and a byte more, so that an oversize block shows.
    buffer_.resize(block_size_ + tftp::kHeaderSize + 1);
    socket_.async_receive_from(
        asio::buffer(buffer_), from_,
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) { self->Received(ec, n); });
  }

  // Moves the resend deadline, `pause` further off while the camera holds back on purpose; the timer itself is armed
  // once and re-armed only when it fires before the deadline, so that progress costs no timer cancellation.
  void ArmTimer(std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    deadline_ = std::chrono::steady_clock::now() + pause + resend_.wait;
    if (!timer_armed_) WaitForDeadline();
  }

  // With a wait of 200 ms, armed at 0 and progress at 150, the deadline moves to 350; the timer
  // fires at 200, finds the deadline still ahead and waits again until 350.
  void WaitForDeadline() {
    timer_armed_ = true;
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      self->timer_armed_ = false;
      if (ec || self->finished_) return;
      if (std::chrono::steady_clock::now() < self->deadline_) {
        self->WaitForDeadline();
        return;
      }
      // With resends = 1 a silent peer gets one repeat after the first wait and "timeout" after
      // the second. Progress sets resent_ back to 0, so the limit applies to each stall.
      if (self->resent_ >= self->resend_.resends) {
        self->Finish("timeout");
        return;
      }
      ++self->resent_;
      self->Resend();
      self->ArmTimer();
    });
  }

  // The flag lets the first caller win and keeps done_ to one call. Cancelling and closing make
  // the pending handlers complete with an error, so that they let go of the session.
  void Finish(const std::string& result) {
    if (finished_) return;
    finished_ = true;
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
    done_(result);
  }
  bool Finished() const { return finished_; }

  virtual void Packet(const tftp::Packet& packet) = 0;
  virtual void Resend() = 0;

  Strand strand_;
  udp::socket socket_;
  asio::steady_timer timer_;
  udp::endpoint peer_;
  ResendRule resend_;
  TransferFaults faults_;
  int resent_ = 0;  // resends since the peer last made progress
  std::size_t block_size_ = tftp::kDefaultBlockSize;

 private:
  void Received(const boost::system::error_code& ec, std::size_t n) {
    if (ec || finished_) return;
    // Packets from another address or port are skipped before drop_received is asked, so they use
    // up none of its answers.
    if (from_ == peer_ && !(faults_.drop_received && faults_.drop_received())) {
      if (const auto packet = tftp::DecodePacket(std::span(buffer_).first(n))) {
        if (packet->opcode == tftp::Opcode::kError) {
          Finish("peer error " + std::to_string(packet->number) + " " + packet->text);
          return;
        }
        Packet(*packet);
      }
    }
    if (!finished_) ArmReceive();
  }

  TftpServer::Done done_;
  std::vector<std::uint8_t> buffer_;
  udp::endpoint from_;
  std::chrono::steady_clock::time_point deadline_;
  bool timer_armed_ = false;
  bool finished_ = false;
};

// Sends a file. Blocks count from 1 in 32 bits; acked_ is the last one the peer confirmed and
// last_sent_ the end of the current window, so the blocks between them are in flight.
class ReadSession final : public Session {
 public:
  ReadSession(Strand strand, const asio::ip::address_v4& local, const udp::endpoint& peer,
              std::vector<std::uint8_t> file, const ResendRule& resend, TransferFaults faults, TftpServer::Done done)
      : Session(strand, local, peer, resend, std::move(faults), std::move(done)),
        local_(local),
        file_(std::move(file)),
        drip_(strand) {}

  void Start(const tftp::Request& request, std::size_t largest_block) {
    if (!faults_.no_option_ack) {
      if (const auto text = tftp::FindOption(request.options, "blksize")) {
        if (const auto size = BlockNumber(*text); size && *size >= 8) {
          block_size_ = faults_.drip_ms > 0 ? kDripBlock : std::min({*size, largest_block, kLargestTftpBlock});
          accepted_.push_back({"blksize", std::to_string(block_size_)});
        }
      }
      if (const auto text = tftp::FindOption(request.options, "windowsize")) {
        if (const auto size = BlockNumber(*text); size && *size >= 1) {
          window_ = static_cast<int>(std::min<std::size_t>(*size, kLargestWindow));
          accepted_.push_back({"windowsize", std::to_string(window_)});
        }
      }
    }
    const auto k = static_cast<std::size_t>(faults_.end_early_after);
    // Follows the choice of block size because the cut is counted in blocks: with k = 3 and
    // 512-byte blocks, a 5000-byte file becomes 1792 bytes, three full blocks and one of 256 that
    // the client takes for the end.
    if (k > 0 && file_.size() > k * block_size_) file_.resize(k * block_size_ + block_size_ / 2);
    // A transfer ends with a block that is not full: 1000 bytes in blocks of 512 make 2 blocks,
    // 1024 make 3 with an empty last one, and an empty file makes 1.
    blocks_ = static_cast<std::uint32_t>(file_.size() / block_size_ + 1);
    AfterDelay([self = std::static_pointer_cast<ReadSession>(shared_from_this())] {
      self->ArmReceive();
      if (self->accepted_.empty()) {
        self->SendWindow();
      } else {
        self->awaiting_option_ack_ = true;
        self->Send(tftp::EncodeOptionAck(self->accepted_));
        self->ArmTimer();
      }
    });
  }

 private:
  void SendWindow() {
    std::uint32_t last = std::min<std::uint32_t>(acked_ + static_cast<std::uint32_t>(window_), blocks_);
    if (Stuck()) last = std::min(last, static_cast<std::uint32_t>(faults_.stuck_block));
    for (std::uint32_t block = acked_ + 1; block <= last; ++block) {
      // The queued blocks must go out first, because Finish closes the socket: silence_after = 3
      // in a window of 8 still sends blocks 1 to 3.
      if (faults_.silence_after > 0 && sent_ >= faults_.silence_after) {
        Flush();
        Finish("silenced");
        return;
      }
      SendBlock(block);
    }
    Flush();
    last_sent_ = last;
    ArmTimer();
  }

  // Queues a block for the next Flush.
  void SendBlock(std::uint32_t block) {
    // Once per transfer, junk under the same block number leaves from another port. It goes at
    // once, ahead of the real block, which waits for Flush.
    if (faults_.foreign_port && !foreign_sent_) {
      foreign_sent_ = true;
      udp::socket stranger(strand_, udp::endpoint(local_, 0));
      const std::vector<std::uint8_t> junk(16, 0xEE);
      boost::system::error_code ignored;
      stranger.send_to(asio::buffer(tftp::EncodeData(static_cast<std::uint16_t>(block), junk)), peer_, 0, ignored);
    }
    // Counted before the drop, so lost and resent blocks also use up silence_after.
    ++sent_;
    if (faults_.drop_next && faults_.drop_next()) return;
    for (int copy = faults_.duplicate_data ? 2 : 1; copy > 0; --copy) queued_.push_back(block);
  }

  // Sends the queued blocks with as few system calls as the socket takes: each packet is its header and a
  // view of the file, so a window costs one call and no copy.
  void Flush() {
    // The arrays get their full size before any pointer into them is taken; growing them in the
    // loop could move elements that messages_ points to.
    headers_.resize(queued_.size());
    parts_.resize(queued_.size() * 2);
    messages_.resize(queued_.size());
    sockaddr_storage peer{};
    std::memcpy(&peer, peer_.data(), peer_.size());
    for (std::size_t i = 0; i < queued_.size(); ++i) {
      const std::uint32_t block = queued_[i];
      const std::size_t offset = static_cast<std::size_t>(block - 1) * block_size_;
      const std::size_t size = std::min(block_size_, file_.size() - offset);
      // The wire carries the low 16 bits, high byte first: block 300 becomes 01 2C, and block
      // 65536 becomes 00 00.
      headers_[i] = {0, static_cast<std::uint8_t>(tftp::Opcode::kData), static_cast<std::uint8_t>((block >> 8) & 0xFF),
                     static_cast<std::uint8_t>(block & 0xFF)};
      parts_[2 * i] = {headers_[i].data(), headers_[i].size()};
      parts_[2 * i + 1] = {file_.data() + offset, size};
      messages_[i] = {};
      messages_[i].msg_hdr.msg_name = &peer;
      messages_[i].msg_hdr.msg_namelen = static_cast<socklen_t>(peer_.size());
      messages_[i].msg_hdr.msg_iov = &parts_[2 * i];
      messages_[i].msg_hdr.msg_iovlen = 2;
    }
    // A packet the socket does not take is as lost: the resend covers it.
    for (std::size_t done = 0; done < messages_.size();) {
      const int sent =
          sendmmsg(socket_.native_handle(), messages_.data() + done, static_cast<unsigned>(messages_.size() - done), 0);
      // The call may take only part of the batch: if 40 of 64 go out, the next call starts at the
      // 41st. An interrupted call is repeated.
      if (sent <= 0 && errno != EINTR) break;
      if (sent > 0) done += static_cast<std::size_t>(sent);
    }
    queued_.clear();
  }

  // The block number has stopped at the stuck block: every acknowledgement gets that block again.
  bool Stuck() const { return faults_.stuck_block > 0 && blocks_ > static_cast<std::uint32_t>(faults_.stuck_block); }

  void Packet(const tftp::Packet& packet) override {
    if (packet.opcode != tftp::Opcode::kAck) return;
    if (awaiting_option_ack_) {
      if (packet.number != 0) return;
      awaiting_option_ack_ = false;
      resent_ = 0;
      NextWindow();
      return;
    }
    // Neither acked_ nor resent_ moves here, so the transfer cannot reach "ok": a peer that keeps
    // acknowledging gets the same block again, and one that falls silent runs into the timeout.
    if (Stuck() && last_sent_ >= static_cast<std::uint32_t>(faults_.stuck_block)) {
      SendBlock(static_cast<std::uint32_t>(faults_.stuck_block));
      Flush();
      ArmTimer();
      return;
    }
    // An ACK confirms its block and those before it: with 9 to 12 in flight, ACK 10 sets acked_ to
    // 10 and the next window starts at 11. The narrowed comparison lets block 65536 match number
    // 0. A repeated ACK for acked_ matches nothing, so duplicates do not multiply the traffic.
    for (std::uint32_t block = acked_ + 1; block <= last_sent_; ++block) {
      if (static_cast<std::uint16_t>(block) != packet.number) continue;
      acked_ = block;
      resent_ = 0;
      if (acked_ == blocks_) {
        Finish("ok");
      } else {
        NextWindow();
      }
      return;
    }
  }

  // The next window at once, or a drip's pause later.
  void NextWindow() {
    if (faults_.drip_ms <= 0) {
      SendWindow();
      return;
    }
    const std::chrono::milliseconds pause(faults_.drip_ms);
    ArmTimer(pause);  // the pause is no silence of the peer
    // Another ACK within the pause resets this timer, which ends the earlier wait with an error.
    // Finish does not cancel drip_, hence the handler's check for a finished session.
    drip_.expires_after(pause);
    drip_.async_wait(
        [self = std::static_pointer_cast<ReadSession>(shared_from_this())](const boost::system::error_code& ec) {
          if (!ec && !self->Finished()) self->SendWindow();
        });
  }

  void Resend() override {
    if (awaiting_option_ack_) {
      Send(tftp::EncodeOptionAck(accepted_));
      return;
    }
    for (std::uint32_t block = acked_ + 1; block <= last_sent_; ++block) SendBlock(block);
    Flush();
  }

  asio::ip::address_v4 local_;
  std::vector<std::uint8_t> file_;
  std::vector<tftp::Option> accepted_;
  int window_ = 1;
  std::uint32_t blocks_ = 1;
  std::uint32_t acked_ = 0;
  std::uint32_t last_sent_ = 0;
  int sent_ = 0;
  bool awaiting_option_ack_ = false;
  bool foreign_sent_ = false;
  asio::steady_timer drip_;
  // The blocks of the next Flush and its packets' parts, kept between windows.
  std::vector<std::uint32_t> queued_;
  std::vector<std::array<std::uint8_t, tftp::kHeaderSize>> headers_;
  std::vector<iovec> parts_;
  std::vector<mmsghdr> messages_;
};

// Receives a file block by block, since blksize is the only option it accepts. last_answer_ holds
// the latest reply, ready to be repeated when the peer seems to have missed it.
class WriteSession final : public Session {
 public:
  WriteSession(Strand strand, const asio::ip::address_v4& local, const udp::endpoint& peer, const ResendRule& resend,
               TransferFaults faults, TftpServer::Written written, TftpServer::Done done)
      : Session(strand, local, peer, resend, std::move(faults), std::move(done)), written_(std::move(written)) {}

  void Start(const tftp::Request& request) {
    std::vector<tftp::Option> accepted;
    if (!faults_.no_option_ack) {
      if (const auto text = tftp::FindOption(request.options, "blksize")) {
        if (const auto size = BlockNumber(*text); size && *size >= 8) {
          block_size_ = std::min(*size, kLargestTftpBlock);
          accepted.push_back({"blksize", std::to_string(block_size_)});
        }
      }
    }
    // Without an accepted option the answer to a write request is ACK 0. A wrong_ack transfer
    // takes this path too, so the fault shows from the first reply, as ACK 1.
    last_answer_ = accepted.empty() || faults_.wrong_ack ? Ack(0) : tftp::EncodeOptionAck(accepted);
    AfterDelay([self = std::static_pointer_cast<WriteSession>(shared_from_this())] {
      self->ArmReceive();
      self->Send(self->last_answer_);
      self->ArmTimer();
    });
  }

 private:
  void Packet(const tftp::Packet& packet) override {
    if (packet.opcode != tftp::Opcode::kData) return;
    if (packet.number != expected_) {
      // The block before the expected one suggests that the last answer was lost, so it is
      // repeated and the data is not stored twice. The cast handles the wrap: with expected_ at 0
      // the subtraction gives -1, which must compare as 65535.
      if (packet.number == static_cast<std::uint16_t>(expected_ - 1)) Send(last_answer_);
      return;
    }
    if (packet.payload.size() > block_size_) {
      Send(tftp::EncodeError(tftp::kErrorIllegal, "block larger than agreed"));
      Finish("failed oversize block");
      return;
    }
    data_.insert(data_.end(), packet.payload.begin(), packet.payload.end());
    resent_ = 0;
    // A short block, possibly empty, ends the file. written_ judges the data before the final ACK,
    // because after that ACK the peer could no longer be told of a refusal.
    if (packet.payload.size() < block_size_) {
      if (const auto refusal = written_(std::move(data_))) {
        Send(tftp::EncodeError(refusal->first, refusal->second));
        Finish("refused " + std::to_string(refusal->first) + " " + refusal->second);
      } else {
        Send(Ack(packet.number));
        Finish("ok");
      }
      return;
    }
    last_answer_ = Ack(packet.number);
    Send(last_answer_);
    ++expected_;
    ArmTimer();
  }

  void Resend() override { Send(last_answer_); }

  std::vector<std::uint8_t> Ack(std::uint16_t block) const {
    return tftp::EncodeAck(faults_.wrong_ack ? static_cast<std::uint16_t>(block + 1) : block);
  }

  TftpServer::Written written_;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> last_answer_;
  std::uint16_t expected_ = 1;
};

// Sends one ERROR and ends. It never listens or arms the resend deadline; the empty overrides only
// satisfy the base class.
class RefusalSession final : public Session {
 public:
  using Session::Session;
  void Start(std::vector<std::uint8_t> error, std::string result) {
    AfterDelay([self = std::static_pointer_cast<RefusalSession>(shared_from_this()), error = std::move(error),
                result = std::move(result)] {
      self->Send(error);
      self->Finish(result);
    });
  }

 private:
  void Packet(const tftp::Packet&) override {}
  void Resend() override {}
};

}  // namespace

void TftpServer::ServeRead(Strand strand, const asio::ip::address_v4& local, const udp::endpoint& peer,
                           const tftp::Request& request, std::vector<std::uint8_t> file, std::size_t largest_block,
                           const ResendRule& resend, TransferFaults faults, Done done) {
  auto session =
      std::make_shared<ReadSession>(strand, local, peer, std::move(file), resend, std::move(faults), std::move(done));
  session->Start(request, largest_block);
}

void TftpServer::ServeWrite(Strand strand, const asio::ip::address_v4& local, const udp::endpoint& peer,
                            const tftp::Request& request, const ResendRule& resend, TransferFaults faults,
                            Written written, Done done) {
  auto session = std::make_shared<WriteSession>(strand, local, peer, resend, std::move(faults), std::move(written),
                                                std::move(done));
  session->Start(request);
}

void TftpServer::Refuse(Strand strand, const asio::ip::address_v4& local, const udp::endpoint& peer, std::uint16_t code,
                        const std::string& text, int delay_ms, Done done) {
  TransferFaults faults;
  faults.delay_ms = delay_ms;
  auto session =
      std::make_shared<RefusalSession>(strand, local, peer, ResendRule{}, std::move(faults), std::move(done));
  session->Start(tftp::EncodeError(code, text), "refused " + std::to_string(code) + " " + text);
}

}  // namespace kd::camsim
