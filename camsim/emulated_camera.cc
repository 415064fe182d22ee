/*
 * Plays one camera on the network: a UDP socket takes discovery messages and TFTP requests, and a
 * TCP acceptor serves a small web page. A datagram is handled on the camera's strand, answered
 * from state_, and bent on the way by the fault plan. Pictures are made on the render context and
 * come back to the strand before their transfer starts. Once the camera runs, the sockets, bound_
 * and running_ belong to the strand, while state_, faults_ and the packet counters are guarded by
 * mutex_, because calls from other threads reach them too.
 */
#include "camsim/emulated_camera.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <future>

#include "camsim/close_on_exec.h"
#include "camsim/scene_renderer.h"

namespace kd::camsim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

// The largest block size the TFTP option can ask for; the receive buffer adds four bytes for a
// data packet's header.
constexpr std::size_t kLargestBlock = 65464;
constexpr std::size_t kSmallImage = 900;
constexpr int kLargestSpoof = 0xFFFF;  // the made-up MACs number them in two bytes

std::string EndpointText(const udp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

std::string OptionsText(const std::vector<tftp::Option>& options) {
  std::string text;
  for (const tftp::Option& option : options) text += option.name + "=" + option.value + ";";
  return text;
}

asio::ip::address_v4 ToAsio(const camproto::Address& address) { return asio::ip::address_v4(address); }

// A JPEG of exactly `size` bytes: start marker, comment segments of filler, end marker.
std::vector<std::uint8_t> PaddedJpeg(std::vector<std::uint8_t> jpeg, std::size_t size) {
  std::vector<std::uint8_t> padding;
  std::size_t missing = size > jpeg.size() ? size - jpeg.size() : 0;
  while (missing >= 4) {
    // A segment's length field counts its own two bytes and holds at most 65535, which leaves
    // 65533 for the body; longer padding takes several segments. For 100 missing bytes the body is
    // 96, the length field 98, and the two marker bytes make up the rest.
    const std::size_t body = std::min<std::size_t>(missing - 4, 65533);
    padding.insert(padding.end(), {0xFF, 0xFE, static_cast<std::uint8_t>((body + 2) >> 8),
                                   static_cast<std::uint8_t>((body + 2) & 0xFF)});
    padding.insert(padding.end(), body, 0x20);
    missing -= body + 4;
  }
  // The padding goes right behind the two-byte start marker, so the JPEG passed in must hold at
  // least those two bytes.
  jpeg.insert(jpeg.begin() + 2, padding.begin(), padding.end());
  return jpeg;
}

// Start and end markers with filler between them, 900 bytes in all: it has the frame of a JPEG but
// no picture data to decode.
std::vector<std::uint8_t> SmallImage() {
  std::vector<std::uint8_t> bytes{0xFF, 0xD8};
  bytes.resize(kSmallImage - 2, 0x20);
  bytes.insert(bytes.end(), {0xFF, 0xD9});
  return bytes;
}

// One browser request: the page or the frame, then the connection closes.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<EmulatedCamera> camera)
      : stream_(std::move(socket)), camera_(std::move(camera)) {}

  // The five seconds are set once and so cover reading the request and writing the answer
  // together. Each handler holds the session by shared_from_this; when the last one is gone, for
  // instance after a failed read, the session ends and its socket closes.
  void Start() {
    stream_.expires_after(std::chrono::seconds(5));
    http::async_read(stream_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->Respond();
    });
  }

 private:
  void Respond() {
    response_.version(request_.version());
    response_.keep_alive(false);
    response_.set(http::field::server, "camsim");
    const std::string target(request_.target());
    if (request_.method() != http::verb::get) {
      response_.result(http::status::method_not_allowed);
    } else if (target == "/") {
      response_.result(http::status::ok);
      response_.set(http::field::content_type, "text/html");
      const std::string page = Page();
      response_.body().assign(page.begin(), page.end());
    } else if (target == "/frame.jpg") {
      response_.result(http::status::ok);
      response_.set(http::field::content_type, "image/jpeg");
      response_.body() = camera_->CurrentFrame();
    } else {
      response_.result(http::status::not_found);
    }
    // Sets the content length from the body, so it must come after the body is filled.
    response_.prepare_payload();
    // The write refers to response_ until it is done, which is why the response is a member and
    // not a local of Respond.
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code, std::size_t) {
      beast::error_code ignored;
      // Closes the sending side only, so that the browser gets the whole answer and then the end
      // of the stream.
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  std::string Page() {
    const auto [model, firmware] = camera_->With(
        [](CameraState& state) { return std::pair(state.Config().model_number, state.Config().firmware); });
    char model_text[16];
    // Padded to four digits: model 450 shows as QV0450.
    std::snprintf(model_text, sizeof model_text, "QV%04u", static_cast<unsigned>(model));
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"2\">"
           "<title>" +
           std::string(model_text) + " " + camera_->Address() + "</title></head><body><h1>" + model_text +
           "</h1><p>Firmware " + std::to_string(firmware) + " &middot; MAC " + MacText(camera_->Mac()) +
           " &middot; IP " + camera_->Address() + "</p><img src=\"/frame.jpg\" alt=\"current frame\"></body></html>";
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::vector_body<std::uint8_t>> response_;
  std::shared_ptr<EmulatedCamera> camera_;
};

}  // namespace

// Both sockets are made on strand_, so their handlers run one at a time even when several threads
// run the io_context.
EmulatedCamera::EmulatedCamera(asio::io_context& io, asio::io_context& render, const CameraConfig& config, int number,
                               std::uint16_t tftp_port, std::uint16_t http_port, Transcript& transcript,
                               const Clock& clock, const ResendRule& resend)
    : io_(io),
      render_(render),
      strand_(asio::make_strand(io)),
      number_(number),
      tftp_port_(tftp_port),
      http_port_(http_port),
      transcript_(transcript),
      clock_(clock),
      resend_(resend),
      state_(config),
      socket_(strand_),
      acceptor_(strand_),
      datagram_(kLargestBlock + 4) {}

// Binds on the caller's thread, so an address already in use throws to the caller. The lock covers
// only the copy of the address.
void EmulatedCamera::Start() {
  asio::ip::address_v4 address;
  {
    std::lock_guard lock(mutex_);
    address = ToAsio(state_.Config().address);
  }
  Bind(address);
}

// Closes the sockets on the strand and waits until that is done. Another thread must be running
// the io_context: called from the strand, or before the io thread runs, this would wait forever.
// The promise can be captured by reference because this call outlasts the handler.
void EmulatedCamera::Stop() {
  std::promise<void> closed;
  asio::post(strand_, [this, &closed] {
    CloseSockets();
    closed.set_value();
  });
  closed.get_future().wait();
}

std::string EmulatedCamera::Address() const {
  std::lock_guard lock(mutex_);
  return AddressText(state_.Config().address);
}

camproto::Mac EmulatedCamera::Mac() const {
  std::lock_guard lock(mutex_);
  return state_.Config().mac;
}

// The counters start again with each plan, so "drop the third packet" means the third one after
// this call.
void EmulatedCamera::SetFaults(const FaultPlan& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
  data_packets_ = 0;
  client_packets_ = 0;
}

FaultPlan EmulatedCamera::Faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

// Resets the registers and modes only: the sockets stay open, transfers go on and the fault plan
// stays in force.
void EmulatedCamera::PowerCycle() {
  std::lock_guard lock(mutex_);
  state_.PowerOn();
}

void EmulatedCamera::ChangeMac(const camproto::Mac& mac) {
  std::lock_guard lock(mutex_);
  state_.SetMac(mac);
}

void EmulatedCamera::ToggleMode() {
  std::lock_guard lock(mutex_);
  state_.ToggleMode();
}

// Opens both sockets afresh, so they must be closed when this is called; Start and SetAddress both
// come here. A failure to open or bind throws.
void EmulatedCamera::Bind(const asio::ip::address_v4& address) {
  bound_ = address;
  socket_.open(udp::v4());
  CloseOnExec(socket_.native_handle());
  socket_.set_option(asio::socket_base::reuse_address(true));
  socket_.bind(udp::endpoint(bound_, tftp_port_));
  acceptor_.open(tcp::v4());
  CloseOnExec(acceptor_.native_handle());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(tcp::endpoint(bound_, http_port_));
  acceptor_.listen();
  // Set before the first receive and accept are armed, because their handlers give up when they
  // find it false.
  running_ = true;
  ArmReceive();
  ArmAccept();
}

// Closing makes the waiting receive and accept finish with an error. The flag also stops a handler
// that had already succeeded and was queued behind this call.
void EmulatedCamera::CloseSockets() {
  running_ = false;
  boost::system::error_code ignored;
  socket_.close(ignored);
  acceptor_.close(ignored);
}

// One receive is outstanding at a time, because datagram_ and sender_ are shared by all of them.
// OnDatagram must therefore be finished with both, or have copied them, before the next receive is
// armed.
void EmulatedCamera::ArmReceive() {
  socket_.async_receive_from(asio::buffer(datagram_), sender_,
                             [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                               if (ec || !self->running_) return;
                               self->OnDatagram(n);
                               self->ArmReceive();
                             });
}

void EmulatedCamera::ArmAccept() {
  // Each browser connection gets a strand of its own, so its handlers do not queue behind the
  // camera's packets.
  acceptor_.async_accept(asio::make_strand(io_),
                         [self = shared_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
                           if (ec || !self->running_) return;
                           std::make_shared<HttpSession>(std::move(socket), self)->Start();
                           self->ArmAccept();
                         });
}

// The drop counter sees every datagram that arrives here, discovery included, before anyone looks
// inside. Discovery is tried first, then TFTP; what neither can parse gets no answer and no
// transcript entry.
void EmulatedCamera::OnDatagram(std::size_t size) {
  if (DropClientPacket()) return;
  const std::span<const std::uint8_t> bytes(datagram_.data(), size);
  if (const auto message = camproto::ParseCameraRequest(bytes)) {
    OnDiscovery(*message, sender_);
    return;
  }
  if (const auto request = tftp::DecodeRequest(bytes)) {
    // The bytes are copied for the transcript because datagram_ is filled again by the next
    // receive.
    OnRequest(*request, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), sender_);
  }
}

void EmulatedCamera::OnDiscovery(const camproto::DiscoveryMessage& message, const udp::endpoint& asker) {
  if (message.command == camproto::kCommandFindCameras) {
    SendReplies(asker);
    return;
  }
  // Whatever command is not a search is handled as a request to change the address.
  SetAddress(message.mac, message.address);
}

// For a caller outside the strand, such as a shared responder that took the broadcast. Posting
// keeps the sockets on their strand, and the check skips a camera that has closed in the meantime.
void EmulatedCamera::AnswerDiscovery(const udp::endpoint& asker) {
  asio::post(strand_, [self = shared_from_this(), asker] {
    if (self->running_) self->SendReplies(asker);
  });
}

// Copies the faults and builds the reply under the lock, then bends the bytes and sends without
// it. A silent camera still records the question, as "ignored".
void EmulatedCamera::SendReplies(const udp::endpoint& asker) {
  FaultPlan faults;
  std::vector<std::uint8_t> reply;
  camproto::Address own{};
  {
    std::lock_guard lock(mutex_);
    faults = faults_;
    own = state_.Config().address;
    camproto::Address announced = own;
    if (!faults.discovery_address.empty()) {
      // Only the address written in the reply changes; the packet still leaves from the socket's
      // own address.
      announced = asio::ip::make_address_v4(faults.discovery_address).to_bytes();
    }
    const camproto::Mac mac = faults.discovery_mac.empty() ? state_.Config().mac : *ParseMac(faults.discovery_mac);
    reply = camproto::BuildDiscoveryReply(mac, announced);
  }
  TranscriptEntry entry{
      clock_.WallNow(), AddressText(bound_.to_bytes()), EndpointText(asker), "discovery", "", "", {}, {}, 0, "ok"};
  if (faults.silence) {
    entry.result = "ignored";
    transcript_.Add(std::move(entry));
    return;
  }
  // The order of these edits matters: the byte behind the identity must be changed before filler
  // in front moves it along. With both size faults set, the reply is cut to 26 bytes and then
  // filled with zeros to 3000.
  if (faults.unknown_command) reply[camproto::kIdentity.size()] = 0x07;
  if (faults.identity_offset > 0) reply.insert(reply.begin(), static_cast<std::size_t>(faults.identity_offset), 0xEE);
  if (faults.truncated_reply) reply.resize(26);
  if (faults.oversize_reply) reply.resize(3000, 0);
  entry.length = reply.size();
  transcript_.Add(std::move(entry));
  const udp::endpoint to =
      faults.broadcast_reply ? udp::endpoint(asio::ip::address_v4::broadcast(), asker.port()) : asker;
  const int copies = std::max(1, faults.repeat_reply);
  std::vector<std::vector<std::uint8_t>> spoofs;
  const std::uint32_t first = asio::ip::address_v4(own).to_uint();
  for (int i = 1; i <= std::min(faults.spoof_replies, kLargestSpoof); ++i) {
    const camproto::Mac mac{0x02, 0x5F, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0xFF)};
    spoofs.push_back(camproto::BuildDiscoveryReply(mac, asio::ip::address_v4(first + i).to_bytes()));
  }
  // These share this camera's address under different MACs. The second byte, 5E against 5F above,
  // keeps them apart from the made-up cameras.
  for (int i = 1; i <= std::min(faults.clone_replies, kLargestSpoof); ++i) {
    const camproto::Mac mac{
        0x02, 0x5E, 0x40, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0xFF)};
    spoofs.push_back(camproto::BuildDiscoveryReply(mac, own));
  }
  // Owns copies of everything it sends, since with a delay it runs after this call has returned.
  // Errors are ignored, so a camera closed during the delay simply sends nothing. The real reply
  // goes out `copies` times, each made-up one once.
  auto send = [self = shared_from_this(), reply, spoofs = std::move(spoofs), to, copies,
               broadcast = faults.broadcast_reply] {
    boost::system::error_code ignored;
    if (broadcast) self->socket_.set_option(asio::socket_base::broadcast(true), ignored);
    for (int i = 0; i < copies; ++i) self->socket_.send_to(asio::buffer(reply), to, 0, ignored);
    for (const auto& spoof : spoofs) self->socket_.send_to(asio::buffer(spoof), to, 0, ignored);
    if (broadcast) self->socket_.set_option(asio::socket_base::broadcast(false), ignored);
  };
  if (faults.reply_delay_ms <= 0) {
    send();
    return;
  }
  // The handler holds the timer, which would otherwise be destroyed on return and cancel the wait.
  // The timer runs on strand_ because send uses the socket.
  auto timer = std::make_shared<asio::steady_timer>(strand_, std::chrono::milliseconds(faults.reply_delay_ms));
  timer->async_wait([timer, send](const boost::system::error_code& ec) {
    if (!ec) send();
  });
}

// A broadcast reaches every camera, so false only means that the MAC is another's. True means the
// request is taken; the move itself happens later on the strand.
bool EmulatedCamera::SetAddress(const camproto::Mac& mac, const camproto::Address& address) {
  std::string old_address;
  {
    std::lock_guard lock(mutex_);
    if (state_.Config().mac != mac) return false;
    old_address = AddressText(state_.Config().address);
  }
  transcript_.Add({clock_.WallNow(), old_address, "", "set-address", AddressText(address), "", {}, {}, 0, "ok"});
  // Posted, not called: when OnDiscovery brings us here, the receive handler has yet to arm its
  // next receive. Binding at once would arm one as well, and two receives would then share
  // datagram_.
  asio::post(strand_, [self = shared_from_this(), address] {
    camproto::Address from;
    {
      std::lock_guard lock(self->mutex_);
      // Read again on the strand, because a move queued earlier may have changed it since the
      // request came in.
      from = self->state_.Config().address;
    }
    // A broadcast leaves by every interface, so the same request may come twice: the second finds the camera
    // already there and must not drop the transfers it has begun there.
    if (from == address) return;
    self->CloseSockets();
    // Addresses in 127.x.x.x are bound without asking mover_. For others mover_ must be set and
    // succeed; if not, the sockets stay closed and the camera takes the new address but cannot be
    // reached.
    if (address[0] == 127 || (self->mover_ && self->mover_(from, address))) self->Bind(ToAsio(address));
    // Only now, so that whoever sees the new address finds the camera answering there.
    std::lock_guard lock(self->mutex_);
    self->state_.SetAddress(address);
  });
  return true;
}

// One copy of the faults serves the whole request, so a plan changed halfway does not mix with it.
// From Begin on the transcript entry is open, and each path below must end by finishing it.
void EmulatedCamera::OnRequest(const tftp::Request& request, std::vector<std::uint8_t> raw, const udp::endpoint& peer) {
  const FaultPlan faults = Faults();
  TranscriptEntry entry{clock_.WallNow(),
                        AddressText(bound_.to_bytes()),
                        EndpointText(peer),
                        request.opcode == tftp::Opcode::kRead ? "RRQ" : "WRQ",
                        request.file,
                        OptionsText(request.options),
                        std::move(raw),
                        {},
                        0,
                        ""};
  if (faults.silence) {
    entry.result = "ignored";
    transcript_.Add(std::move(entry));
    return;
  }
  const std::size_t id = transcript_.Begin(std::move(entry));
  // Matched by its beginning, so one prefix can refuse a whole group of files, for reading and
  // writing alike.
  if (!faults.error_file.empty() && request.file.starts_with(faults.error_file)) {
    TftpServer::Refuse(strand_, bound_, peer, tftp::kErrorAccess, "refused by camera", faults.delay_ms, Recorder(id));
    return;
  }
  if (request.opcode == tftp::Opcode::kRead) {
    ServeFile(request, peer, id, faults);
  } else {
    AcceptFile(request, peer, id, faults);
  }
}

// Completes an open entry with the outcome alone, for requests that end without a file to measure
// or a payload to keep.
TftpServer::Done EmulatedCamera::Recorder(std::size_t entry) {
  return [this, entry](const std::string& result) {
    transcript_.Finish(entry, [&result](TranscriptEntry& e) { e.result = result; });
  };
}

// Most faults are plain values copied for one transfer. The two packet drops are callbacks,
// because their counts run on across all the camera's transfers.
TransferFaults EmulatedCamera::TransferFaultsOf(const FaultPlan& faults) {
  TransferFaults transfer;
  transfer.delay_ms = faults.delay_ms;
  transfer.no_option_ack = faults.no_option_ack;
  transfer.foreign_port = faults.foreign_port;
  transfer.duplicate_data = faults.duplicate_data;
  transfer.end_early_after = faults.end_early_after;
  transfer.silence_after = faults.silence_after;
  transfer.stuck_block = faults.stuck_block;
  transfer.wrong_ack = faults.wrong_ack;
  transfer.drip_ms = faults.drip_ms;
  if (faults.drop_packet > 0) {
    transfer.drop_next = [self = shared_from_this()] {
      std::lock_guard lock(self->mutex_);
      // True once, when the count reaches the chosen number: with 3 the third packet is lost, and
      // its repeat, counted as the fourth, gets through.
      return ++self->data_packets_ == self->faults_.drop_packet;
    };
  }
  if (faults.drop_client_packet > 0) {
    transfer.drop_received = [self = shared_from_this()] { return self->DropClientPacket(); };
  }
  return transfer;
}

// Shared by OnDatagram and the running transfers, so requests and the packets that follow them are
// counted together. Nothing is counted while the fault is off.
bool EmulatedCamera::DropClientPacket() {
  std::lock_guard lock(mutex_);
  if (faults_.drop_client_packet <= 0) return false;
  return ++client_packets_ == faults_.drop_client_packet;
}

std::optional<std::vector<std::uint8_t>> EmulatedCamera::ReadFile(const std::string& name, const FaultPlan& faults,
                                                                  std::size_t& largest_block,
                                                                  std::optional<ImagePlan>& image) {
  largest_block = kLargestBlock;
  std::lock_guard lock(mutex_);
  if (name == camproto::kFileRegisterGet) {
    const std::uint16_t value = state_.ReadRegister(state_.SelectedRegister());
    // High byte first: 0x0102 is sent as 01 02, and the short-read fault leaves only the 01.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
    if (faults.short_register_read) bytes.resize(1);
    return bytes;
  }
  if (name == camproto::kFileInfo) return camproto::EncodeInfo(state_.Info());
  if (name == camproto::kFileSingleCaptureGet) {
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(state_.SingleCapture() ? 1 : 0)};
  }
  if (name == camproto::kFileCalibrationNumber) {
    std::vector<std::uint8_t> bytes(4);
    camproto::PutBigEndian32(bytes, 0, static_cast<std::uint32_t>(state_.CalibrationNumber()));
    return bytes;
  }
  const auto request = camproto::ParseImageName(name);
  if (!request) return std::nullopt;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.WallNow().time_since_epoch());
  // Called once for each request, because planning uses up the trigger and moves on to the next
  // sensor.
  auto plan = state_.PlanImage(*request, now.count(), number_);
  if (!plan) return std::nullopt;
  // Parameter 44 caps the block size for images only; unset, zero or negative, it leaves the
  // general limit in place.
  if (const auto packet = state_.Parameter(44); packet && *packet > 0)
    largest_block = static_cast<std::size_t>(*packet);
  // An empty plan leaves `image` unset, so ServeFile sends a file of zero bytes straight away
  // instead of rendering.
  if (!plan->empty) image = std::move(plan);
  return std::vector<std::uint8_t>();
}

// Small files are served at once; a picture first goes to the render context and back, so the
// strand can answer other requests meanwhile.
void EmulatedCamera::ServeFile(const tftp::Request& request, const udp::endpoint& peer, std::size_t entry,
                               const FaultPlan& faults) {
  std::size_t largest_block = kLargestBlock;
  std::optional<ImagePlan> image;
  auto file = ReadFile(request.file, faults, largest_block, image);
  if (!file) {
    TftpServer::Refuse(strand_, bound_, peer, tftp::kErrorNotFound, "file not found", faults.delay_ms, Recorder(entry));
    return;
  }
  if (!image) {
    Serve(request, peer, entry, faults, largest_block, std::move(*file));
    return;
  }
  // Works on a copy of the plan, so register writes that arrive during rendering do not change
  // this picture.
  asio::post(render_, [self = shared_from_this(), request, peer, entry, faults, largest_block, plan = *image] {
    std::vector<std::uint8_t> jpeg = faults.small_image ? SmallImage() : SceneRenderer::Render(plan.scene);
    // Padding comes before the record is added: large_image is the size of the JPEG alone, and the
    // record must stay the last part of the file.
    if (faults.large_image > jpeg.size()) jpeg = PaddedJpeg(std::move(jpeg), faults.large_image);
    jpeg.insert(jpeg.end(), plan.record.begin(), plan.record.end());
    // Back to the strand, where running_ and bound_ may be read. The lambda is mutable so that the
    // picture can be moved on instead of copied.
    asio::post(self->strand_, [self, request, peer, entry, faults, largest_block, jpeg = std::move(jpeg)]() mutable {
      self->Serve(request, peer, entry, faults, largest_block, std::move(jpeg));
    });
  });
}

void EmulatedCamera::Serve(const tftp::Request& request, const udp::endpoint& peer, std::size_t entry,
                           const FaultPlan& faults, std::size_t largest_block, std::vector<std::uint8_t> file) {
  // The camera may have stopped while the picture was being rendered; the entry is still finished,
  // so the transcript shows how the request ended.
  if (!running_) {
    transcript_.Finish(entry, [](TranscriptEntry& e) { e.result = "failed camera stopped"; });
    return;
  }
  // Taken now, because the file is moved away in the call below.
  const std::size_t length = file.size();
  TftpServer::ServeRead(strand_, bound_, peer, request, std::move(file), largest_block, resend_,
                        TransferFaultsOf(faults), [this, entry, length](const std::string& result) {
                          transcript_.Finish(entry, [&](TranscriptEntry& e) {
                            e.result = result;
                            e.length = length;
                          });
                        });
}

// Chooses by file name what to do with the data, then lets the transfer run. `apply` gets the
// complete payload and returns nothing to accept it or an error code and text to refuse it. A name
// that leaves `apply` empty is refused before any data is taken.
void EmulatedCamera::AcceptFile(const tftp::Request& request, const udp::endpoint& peer, std::size_t entry,
                                const FaultPlan& faults) {
  using Refusal = std::optional<std::pair<std::uint16_t, std::string>>;
  const std::string& name = request.file;
  std::function<Refusal(const std::vector<std::uint8_t>&)> apply;
  auto bad = [] { return Refusal(std::pair(tftp::kErrorIllegal, std::string("bad payload"))); };
  if (name == camproto::kFileRegisterSet && !faults.refuse_writes) {
    apply = [this, bad](const std::vector<std::uint8_t>& data) -> Refusal {
      // One byte of register number and two of value, high byte first: 02 00 64 writes 100 to
      // register 2 of the current page.
      if (data.size() != 3) return bad();
      std::lock_guard lock(mutex_);
      state_.WriteRegister(data[0], static_cast<std::uint16_t>((data[1] << 8) | data[2]));
      return std::nullopt;
    };
  } else if (name == camproto::kFileRegisterSelect) {
    apply = [this, bad](const std::vector<std::uint8_t>& data) -> Refusal {
      if (data.size() != 1) return bad();
      std::lock_guard lock(mutex_);
      state_.SelectRegister(data[0]);
      return std::nullopt;
    };
  } else if (name == camproto::kFileParameterSet) {
    apply = [this, bad](const std::vector<std::uint8_t>& data) -> Refusal {
      // One byte of parameter number and four of value, high byte first: 1D 00 00 00 64 sets
      // parameter 29 to 100.
      if (data.size() != 5) return bad();
      std::lock_guard lock(mutex_);
      state_.SetParameter(data[0], static_cast<std::int32_t>(camproto::GetBigEndian32(data, 1)));
      return std::nullopt;
    };
  } else if (name == camproto::kFileSingleCaptureSet) {
    apply = [this, bad](const std::vector<std::uint8_t>& data) -> Refusal {
      if (data.size() != 1) return bad();
      std::lock_guard lock(mutex_);
      state_.SetSingleCapture(data[0] != 0);
      return std::nullopt;
    };
  } else if (name == camproto::kFileSingleCaptureTrigger || name == camproto::kFileCalibrateFlash) {
    const bool trigger = name == camproto::kFileSingleCaptureTrigger;
    // For these two files the request itself is the command, so the payload is not looked at.
    apply = [this, trigger](const std::vector<std::uint8_t>&) -> Refusal {
      std::lock_guard lock(mutex_);
      if (trigger) {
        state_.TriggerSingleCapture();
      } else {
        state_.CalibrateFlash();
      }
      return std::nullopt;
    };
  }
  // Shared by the two callbacks: one stores the data, the other writes it to the transcript at the
  // end. It stays empty when no data arrived.
  auto payload = std::make_shared<std::vector<std::uint8_t>>();
  auto finish = [this, entry, payload](const std::string& result) {
    transcript_.Finish(entry, [&](TranscriptEntry& e) {
      e.result = result;
      e.payload = *payload;
    });
  };
  if (!apply) {
    TftpServer::Refuse(strand_, bound_, peer, tftp::kErrorAccess,
                       faults.refuse_writes ? "write refused" : "no such file", faults.delay_ms, finish);
    return;
  }
  TftpServer::ServeWrite(
      strand_, bound_, peer, request, resend_, TransferFaultsOf(faults),
      [apply, payload](std::vector<std::uint8_t> data) {
        *payload = data;
        // Applied after the copy was stored, so a payload refused as bad still appears in the
        // transcript.
        return apply(data);
      },
      finish);
}

// Renders the web page's picture without PlanImage, so looking at the page uses up no trigger,
// moves no sensor on and counts no frame.
std::vector<std::uint8_t> EmulatedCamera::CurrentFrame() {
  SceneRequest scene;
  {
    std::lock_guard lock(mutex_);
    const Window window = state_.ReadoutWindow();
    scene.sensor_width = state_.Model().width;
    scene.sensor_height = state_.Model().height;
    scene.x = window.x;
    scene.y = window.y;
    scene.width = window.width;
    scene.height = window.height;
    scene.half = true;
    // Register 132 is the brightness of a four-sensor camera's first sensor, register 2 that of a
    // single sensor.
    scene.brightness = state_.IsFourSensor() ? state_.RegisterOnPage(3, 132) : state_.RegisterOnPage(3, 2);
  }
  // The lock is already released here, so the rendering below does not hold up other requests.
  scene.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.WallNow().time_since_epoch()).count();
  scene.camera = number_;
  return SceneRenderer::Render(scene);
}

}  // namespace kd::camsim
