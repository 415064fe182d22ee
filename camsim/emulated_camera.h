#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/camera_state.h"
#include "camsim/fault_plan.h"
#include "camsim/tftp_server.h"
#include "camsim/transcript.h"
#include "foundation/clock.h"

namespace kd::camsim {

// One camera on its own address: discovery, set-address and TFTP on the camera port, a small page and the
// current frame over HTTP on the web port. Its sockets run on one strand of the emulator's io_context; its
// state and faults are guarded by its own mutex, so tests may read and change them from any thread.
class EmulatedCamera : public std::enable_shared_from_this<EmulatedCamera> {
 public:
  // Sockets run on `io`; pictures are rendered on `render`, off the I/O thread.
  EmulatedCamera(boost::asio::io_context& io, boost::asio::io_context& render, const CameraConfig& config, int number,
                 std::uint16_t tftp_port, std::uint16_t http_port, Transcript& transcript, const Clock& clock,
                 const ResendRule& resend = {});
  EmulatedCamera(const EmulatedCamera&) = delete;
  EmulatedCamera& operator=(const EmulatedCamera&) = delete;

  // Binds the camera's sockets on its address; throws boost::system::system_error when it cannot.
  void Start();
  // Closes them; transfers in flight end.
  void Stop();

  std::string Address() const;
  camproto::Mac Mac() const;
  // Runs `f` on the camera's state under its lock.
  template <typename F>
  auto With(F f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }
  void SetFaults(const FaultPlan& faults);
  FaultPlan Faults() const;
  // Re-initialised as after a power cycle: power-on values and the flag set.
  void PowerCycle();
  // Another camera now answers at this address: a new MAC.
  void ChangeMac(const camproto::Mac& mac);
  void ToggleMode();

  // Answers a discovery request that reached the emulator's wildcard responder.
  void AnswerDiscovery(const boost::asio::ip::udp::endpoint& asker);
  // Set-address by MAC: true when this camera was meant. On loopback it moves to a new 127.x.y.z address.
  // Elsewhere the mover, when there is one, moves the address on its interface first; without one (or when
  // it fails) the camera becomes unreachable, as a real camera on a foreign network. The move happens on the
  // camera's strand; Address() gives the new address once the camera answers there (or never will).
  bool SetAddress(const camproto::Mac& mac, const camproto::Address& address);
  using AddressMover = std::function<bool(const camproto::Address& from, const camproto::Address& to)>;
  void SetAddressMover(AddressMover mover) { mover_ = std::move(mover); }

  // The frame of the moment at half resolution, for the page.
  std::vector<std::uint8_t> CurrentFrame();

 private:
  void Bind(const boost::asio::ip::address_v4& address);
  void CloseSockets();
  void ArmReceive();
  void OnDatagram(std::size_t size);
  void OnDiscovery(const camproto::DiscoveryMessage& message, const boost::asio::ip::udp::endpoint& asker);
  void SendReplies(const boost::asio::ip::udp::endpoint& asker);
  void OnRequest(const tftp::Request& request, std::vector<std::uint8_t> raw,
                 const boost::asio::ip::udp::endpoint& peer);
  void ServeFile(const tftp::Request& request, const boost::asio::ip::udp::endpoint& peer, std::size_t entry,
                 const FaultPlan& faults);
  void AcceptFile(const tftp::Request& request, const boost::asio::ip::udp::endpoint& peer, std::size_t entry,
                  const FaultPlan& faults);
  // Completes transcript entry `entry` with a transfer's result.
  TftpServer::Done Recorder(std::size_t entry);
  // The file's bytes, nothing for an unknown file; an image to render comes back in `image` instead.
  std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& name, const FaultPlan& faults,
                                                    std::size_t& largest_block, std::optional<ImagePlan>& image);
  void Serve(const tftp::Request& request, const boost::asio::ip::udp::endpoint& peer, std::size_t entry,
             const FaultPlan& faults, std::size_t largest_block, std::vector<std::uint8_t> file);
  TransferFaults TransferFaultsOf(const FaultPlan& faults);
  // Counts a packet from a client; true when the faults lose it.
  bool DropClientPacket();
  void ArmAccept();

  boost::asio::io_context& io_;
  boost::asio::io_context& render_;
  Strand strand_;
  const int number_;
  const std::uint16_t tftp_port_;
  const std::uint16_t http_port_;
  Transcript& transcript_;
  const Clock& clock_;
  const ResendRule resend_;

  // Guards state_, faults_ and the packet counts (touched by the strand and by tests).
  mutable std::mutex mutex_;
  CameraState state_;
  FaultPlan faults_;
  int data_packets_ = 0;    // DATA sent since the faults were set
  int client_packets_ = 0;  // packets received from clients since then

  // Strand only.
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::address_v4 bound_;
  std::vector<std::uint8_t> datagram_;
  boost::asio::ip::udp::endpoint sender_;
  bool running_ = false;
  AddressMover mover_;  // set before Start
};

}  // namespace kd::camsim
