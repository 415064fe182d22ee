#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapters/net/tftp_packet.h"

namespace kd::camsim {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

// What a transfer of the camera does wrong on purpose (see FaultPlan).
struct TransferFaults {
  int delay_ms = 0;
  bool no_option_ack = false;
  bool foreign_port = false;
  bool duplicate_data = false;
  int end_early_after = 0;
  int silence_after = 0;
  int stuck_block = 0;
  bool wrong_ack = false;
  int drip_ms = 0;
  // Asked before every DATA packet: true loses that one packet.
  std::function<bool()> drop_next;
  // Asked for every packet from the peer: true loses that one packet.
  std::function<bool()> drop_received;
};

// How long the camera waits for an acknowledgement before it sends again, and how many times it does so
// before it gives up on the transfer. A real camera sends once more; tests of a loaded machine, whose client
// may be starved of the processor for longer, allow more.
struct ResendRule {
  std::chrono::milliseconds wait{200};
  int resends = 1;
};

// The server side of one TFTP transfer, from a fresh port on the camera's own address (RFC 1350's transfer
// ID), on the camera's strand. Lock-step blocks, or windows of blocks when the reader asks for "windowsize".
// A block not acknowledged in time is sent again as the ResendRule says; the silence after the last resend ends
// the transfer.
class TftpServer {
 public:
  // Ends with "ok", "timeout", "silenced", "peer error <code> <text>" or "failed <reason>".
  using Done = std::function<void(const std::string& result)>;
  // The bytes written; an answer of (code, text) refuses them with an ERROR instead of the last ACK.
  using Written = std::function<std::optional<std::pair<std::uint16_t, std::string>>(std::vector<std::uint8_t>)>;

  static void ServeRead(Strand strand, const boost::asio::ip::address_v4& local,
                        const boost::asio::ip::udp::endpoint& peer, const tftp::Request& request,
                        std::vector<std::uint8_t> file, std::size_t largest_block, const ResendRule& resend,
                        TransferFaults faults, Done done);
  static void ServeWrite(Strand strand, const boost::asio::ip::address_v4& local,
                         const boost::asio::ip::udp::endpoint& peer, const tftp::Request& request,
                         const ResendRule& resend, TransferFaults faults, Written written, Done done);
  // An ERROR answer to a request, from a fresh port.
  static void Refuse(Strand strand, const boost::asio::ip::address_v4& local,
                     const boost::asio::ip::udp::endpoint& peer, std::uint16_t code, const std::string& text,
                     int delay_ms, Done done);
};

}  // namespace kd::camsim
