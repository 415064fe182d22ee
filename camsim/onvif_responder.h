#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "adapters/media/media_types.h"
#include "camsim/fault_plan.h"
#include "camsim/rtsp_auth.h"
#include "platform/fd/unique_fd.h"

namespace kd::camsim {

// What a standard camera tells of itself over ONVIF.
struct OnvifIdentity {
  std::string address;  // its IPv4 address
  int number = 1;
  std::string model;  // "SC-H264", …
  media::Codec codec = media::Codec::kH264;
  int width = 0, height = 0, fps = 0;
  int sub_width = 0, sub_height = 0;  // 0: no sub-stream
  std::uint16_t rtsp_port = 554;
  RtspAuthScheme auth = RtspAuthScheme::kDigest;  // kNone: every login taken
  std::string user;
  std::string password;
};

// A standard camera's ONVIF side: WS-Discovery (the multicast group on the interface holding its address, and
// unicast to its address, port 3702 + the camera port offset) and the device and media services over HTTP
// (Boost.Beast) on its own port: GetSystemDateAndTime, GetCapabilities, GetServices, GetDeviceInformation,
// GetProfiles, GetStreamUri. Logins as cameras take them: WS-Security's UsernameToken (digest within 5 minutes
// of its clock, or text), or HTTP Digest. One thread "camsim-onvif" waits in poll on every socket; a
// connection is served at once, each read and write bounded by 5 s. Faults come from `faults`, read anew at
// each request.
class OnvifResponder {
 public:
  // Binds the HTTP port (0: any) and, where it can, the discovery sockets; throws std::system_error.
  OnvifResponder(OnvifIdentity identity, int http_port, int discovery_port, std::function<FaultPlan()> faults);
  OnvifResponder(const OnvifResponder&) = delete;
  OnvifResponder& operator=(const OnvifResponder&) = delete;
  ~OnvifResponder();

  void Start();
  void Stop();  // idempotent

  std::uint16_t HttpPort() const { return http_port_; }
  // http://ADDRESS:PORT/onvif/device_service
  std::string DeviceAddress() const;
  // Whether discovery answers here (its port could be bound).
  bool Discovers() const { return unicast_.get() >= 0; }

 private:
  void Run();
  void AnswerProbe(int fd);
  void Serve(UniqueFd client);

  OnvifIdentity identity_;
  RtspAuthenticator http_auth_;  // HTTP Digest, one nonce for the camera's life
  std::function<FaultPlan()> faults_;
  UniqueFd listener_;
  UniqueFd multicast_;
  UniqueFd unicast_;
  UniqueFd stop_;
  std::uint16_t http_port_ = 0;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace kd::camsim
