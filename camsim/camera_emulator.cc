#include "camsim/camera_emulator.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <future>
#include <sstream>

#include "camsim/close_on_exec.h"
#include "platform/camproto/camera_protocol.h"
#include "platform/netif/netif.h"

namespace kd::camsim {

namespace asio = boost::asio;
using asio::ip::udp;
using Local = asio::local::stream_protocol;

namespace {

// A destination that stands for "every camera here": a limited or subnet broadcast, or 127.0.0.1, which
// plays the broadcast on loopback where there is none.
bool IsBroadcastLike(std::uint32_t host_order) {
  return host_order == 0xFFFFFFFF || (host_order & 0xFF) == 0xFF || host_order == 0x7F000001;
}

// Reads command lines and answers each.
class ControlSession : public std::enable_shared_from_this<ControlSession> {
 public:
  ControlSession(Local::socket socket, CameraEmulator& emulator) : socket_(std::move(socket)), emulator_(emulator) {}

  void Start() { Read(); }

 private:
  void Read() {
    asio::async_read_until(socket_, input_, '\n',
                           [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                             if (ec) return;
                             std::istream stream(&self->input_);
                             std::string line;
                             std::getline(stream, line);
                             self->reply_ = self->emulator_.Execute(line) + "\n";
                             asio::async_write(self->socket_, asio::buffer(self->reply_),
                                               [self](const boost::system::error_code& written, std::size_t) {
                                                 if (!written) self->Read();
                                               });
                           });
  }

  Local::socket socket_;
  CameraEmulator& emulator_;
  asio::streambuf input_;
  std::string reply_;
};

// Moves an address of this namespace to another on the same interface, with the same prefix.
bool MoveAddress(const camproto::Address& from, const camproto::Address& to) {
  const auto addresses = netif::ReadAddresses();
  if (!addresses) return false;
  std::uint32_t old_address = 0, new_address = 0;
  std::memcpy(&old_address, from.data(), 4);
  std::memcpy(&new_address, to.data(), 4);
  for (const netif::Address& address : *addresses) {
    if (address.local != old_address) continue;
    return netif::DeleteAddress(address.index, old_address, address.prefix_length) &&
           netif::AddAddress(address.index, new_address, address.prefix_length);
  }
  return false;
}

}  // namespace

CameraEmulator::CameraEmulator() : CameraEmulator(Options{}) {}

CameraEmulator::CameraEmulator(Options options)
    : options_(options),
      clock_(options.clock != nullptr ? *options.clock : RealClock::Instance()),
      tftp_port_(static_cast<std::uint16_t>(
          69 + (options.port_offset >= 0 ? options.port_offset : camproto::CameraPortOffset()))),
      http_port_(static_cast<std::uint16_t>(tftp_port_ + 11)),
      work_(asio::make_work_guard(io_)),
      responder_(io_),
      control_(io_) {
  const int renderers = options_.render_threads > 0
                            ? options_.render_threads
                            : std::min(8, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  for (int i = 0; i < renderers; ++i) renderers_.push_back(std::make_unique<Renderer>());
}

CameraEmulator::~CameraEmulator() { Stop(); }

EmulatedCamera& CameraEmulator::AddCamera(const CameraConfig& config) {
  std::lock_guard lock(mutex_);
  const std::size_t index = cameras_.size();
  auto camera = std::make_shared<EmulatedCamera>(io_, renderers_[index % renderers_.size()]->context, config,
                                                 static_cast<int>(index) + 1, tftp_port_, http_port_, transcript_,
                                                 clock_, options_.resend);
  if (options_.move_addresses) camera->SetAddressMover(&MoveAddress);
  camera->Start();
  cameras_.push_back(camera);
  return *camera;
}

void CameraEmulator::Start() {
  boost::system::error_code ec;
  responder_.open(udp::v4(), ec);
  if (!ec) CloseOnExec(responder_.native_handle());
  if (!ec) responder_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) responder_.bind(udp::endpoint(asio::ip::address_v4::any(), tftp_port_), ec);
  if (!ec) {
    const int on = 1;
    setsockopt(responder_.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    ArmResponder();
  } else {
    responder_.close(ec);
  }
  for (int i = 0; i < std::max(1, options_.io_threads); ++i) {
    threads_.emplace_back([this, i] {
      const std::string name = i == 0 ? std::string("camsim-io") : "camsim-io-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      io_.run();
    });
  }
  for (std::size_t i = 0; i < renderers_.size(); ++i) {
    threads_.emplace_back([this, i] {
      const std::string name = "camsim-render-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      renderers_[i]->context.run();
    });
  }
}

void CameraEmulator::Stop() {
  if (stopped_) return;
  stopped_ = true;
  for (StandardCamera* camera : StandardCameras()) camera->Stop();
  if (!threads_.empty()) {
    for (const auto& camera : Cameras()) camera->Stop();
    std::promise<void> closed;
    asio::post(io_, [this, &closed] {
      boost::system::error_code ignored;
      responder_.close(ignored);
      control_.close(ignored);
      closed.set_value();
    });
    closed.get_future().wait();
  }
  work_.reset();
  io_.stop();
  for (const auto& renderer : renderers_) {
    renderer->work.reset();
    renderer->context.stop();
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  if (!control_path_.empty()) ::unlink(control_path_.c_str());
}

StandardCamera& CameraEmulator::AddStandardCamera(const StandardCameraConfig& config) {
  std::unique_lock lock(mutex_);
  const int number = static_cast<int>(cameras_.size() + standard_.size()) + 1;
  lock.unlock();
  auto camera = std::make_unique<StandardCamera>(config, number, options_.port_offset);
  camera->Start();
  lock.lock();
  standard_.push_back(std::move(camera));
  return *standard_.back();
}

std::vector<StandardCamera*> CameraEmulator::StandardCameras() const {
  std::lock_guard lock(mutex_);
  std::vector<StandardCamera*> cameras;
  for (const auto& camera : standard_) cameras.push_back(camera.get());
  return cameras;
}

StandardCamera* CameraEmulator::FindStandard(std::string_view name) {
  for (StandardCamera* camera : StandardCameras())
    if (camera->Name() == name) return camera;
  return nullptr;
}

EmulatedCamera* CameraEmulator::Find(std::string_view address) {
  std::lock_guard lock(mutex_);
  for (const auto& camera : cameras_) {
    if (camera->Address() == address) return camera.get();
  }
  return nullptr;
}

std::vector<std::shared_ptr<EmulatedCamera>> CameraEmulator::Cameras() const {
  std::lock_guard lock(mutex_);
  return cameras_;
}

void CameraEmulator::ArmResponder() {
  responder_.async_wait(udp::socket::wait_read, [this](const boost::system::error_code& ec) {
    if (ec || !responder_.is_open()) return;
    OnResponderReadable();
    ArmResponder();
  });
}

void CameraEmulator::OnResponderReadable() {
  std::uint8_t bytes[4096];
  sockaddr_in from{};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  iovec data{bytes, sizeof bytes};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t count = recvmsg(responder_.native_handle(), &message, MSG_DONTWAIT);
  if (count <= 0) return;
  std::uint32_t destination = 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(header), sizeof info);
      destination = ntohl(info.ipi_addr.s_addr);
    }
  }
  const auto request = camproto::ParseCameraRequest(std::span(bytes, static_cast<std::size_t>(count)));
  if (!request) return;
  const udp::endpoint asker(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
  for (const auto& camera : Cameras()) {
    if (request->command == camproto::kCommandSetAddress) {
      camera->SetAddress(request->mac, request->address);
    } else if (IsBroadcastLike(destination)) {
      camera->AnswerDiscovery(asker);
    }
  }
}

void CameraEmulator::ListenControl(const std::string& path) {
  ::unlink(path.c_str());
  control_.open(Local());
  CloseOnExec(control_.native_handle());
  control_.bind(Local::endpoint(path));
  control_.listen();
  control_path_ = path;
  ArmControl();
}

void CameraEmulator::ArmControl() {
  control_.async_accept([this](const boost::system::error_code& ec, Local::socket socket) {
    if (ec) return;
    std::make_shared<ControlSession>(std::move(socket), *this)->Start();
    ArmControl();
  });
}

std::string CameraEmulator::Execute(std::string_view command) {
  std::istringstream words{std::string(command)};
  std::string verb, address, name, value;
  words >> verb >> address >> name >> value;
  if (verb == "list") {
    std::string list;
    for (const auto& camera : Cameras()) {
      const auto model = camera->With([](CameraState& state) { return state.Config().model_number; });
      list += camera->Address() + " " + std::to_string(model) + " " + MacText(camera->Mac()) + ";";
    }
    return list;
  }
  EmulatedCamera* camera = Find(address);
  if (camera == nullptr) {
    StandardCamera* standard = FindStandard(address);
    if (standard == nullptr) return "error no camera at '" + address + "'";
    if (verb == "fault") {
      FaultPlan faults = standard->Faults();
      if (!faults.Set(name, value)) return "error bad fault '" + name + "'";
      standard->SetFaults(faults);
    } else if (verb == "clear") {
      standard->SetFaults({});
    } else {
      return "error bad command '" + verb + "'";
    }
    return "ok";
  }
  if (verb == "fault") {
    FaultPlan faults = camera->Faults();
    if (!faults.Set(name, value)) return "error bad fault '" + name + "'";
    camera->SetFaults(faults);
  } else if (verb == "clear") {
    camera->SetFaults({});
  } else if (verb == "reinit") {
    camera->PowerCycle();
  } else if (verb == "mac") {
    const auto mac = ParseMac(name);
    if (!mac) return "error bad MAC '" + name + "'";
    camera->ChangeMac(*mac);
  } else if (verb == "mode") {
    camera->ToggleMode();
  } else {
    return "error unknown command '" + verb + "'";
  }
  return "ok";
}

}  // namespace kd::camsim
