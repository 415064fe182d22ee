#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapters/media/media_types.h"
#include "camsim/fault_plan.h"
#include "camsim/onvif_responder.h"
#include "camsim/rtsp_auth.h"
#include "platform/fd/unique_fd.h"

namespace kd::camsim {

// A standard camera: RTSP/1.0 on a TCP port, its pictures sent as RTP over TCP (interleaved) or UDP.
struct StandardCameraConfig {
  std::string address = "127.0.0.1";
  int port = -1;  // -1: 554 + the camera port offset; 0: any free port
  media::Codec codec = media::Codec::kH264;
  int width = 640;
  int height = 480;
  int fps = 25;
  int key_interval = 25;
  int sub_width = 320;  // the sub-stream; 0: none
  int sub_height = 240;
  RtspAuthScheme auth = RtspAuthScheme::kDigest;
  std::string user = "admin";
  std::string password = "admin";
  int max_sessions = 4;
  int loop_seconds = 2;     // pictures encoded at the start and sent in a loop
  int bit_rate = 0;         // bits a second of each stream; 0: the encoder's quality default
  int onvif_port = 0;       // its ONVIF device and media services (HTTP); 0: any free port
  int b_frames = 0;         // H.264, H.265: B-frames in a row (0 to 4); frames sent in decoding order
  bool frame_code = false;  // each picture's place in the loop drawn as SceneRenderer's frame code
};

// "rtsp:ADDRESS[:PORT]=CODEC[,WxH][,fps=N][,key=N][,sub=WxH|none][,user=U][,password=P][,auth=none|basic|digest]
// [,sessions=N][,onvif=PORT][,bframes=N][,code=0|1]"; nothing when malformed.
std::optional<StandardCameraConfig> ParseStandardCameraConfig(std::string_view text);

// Serves one standard camera: a main stream at /main and, where configured, a sub-stream at /sub (a SETUP
// adds /streamid=0). Pictures are the scene renderer's, encoded once at the start by libavcodec and sent in
// a loop with increasing times. A thread "camsim-rtsp" accepts, and a thread per session serves it; every
// socket waits in poll with a deadline, requests are bounded (kRtspMaxRequest, kRtspMaxHeaders), sessions
// past max_sessions are answered 453. Faults come from the camera's FaultPlan (its RTSP fields), read anew
// at each step of a session.
class StandardCamera {
 public:
  // Encodes the streams and binds the port; throws std::system_error or media::MediaError.
  StandardCamera(const StandardCameraConfig& config, int number, int port_offset);
  StandardCamera(const StandardCamera&) = delete;
  StandardCamera& operator=(const StandardCamera&) = delete;
  ~StandardCamera();

  void Start();
  // Ends every session and joins the threads; idempotent.
  void Stop();

  // "ADDRESS:PORT", the name the control socket knows it by.
  std::string Name() const;
  std::uint16_t Port() const { return port_; }
  // rtsp://user:password@ADDRESS:PORT/PATH (without user and password when the camera asks for none).
  std::string Url(std::string_view path = "main") const;
  const StandardCameraConfig& Config() const { return config_; }
  // Its ONVIF side: the device service's address, and whether WS-Discovery answers here.
  std::string OnvifAddress() const { return onvif_->DeviceAddress(); }
  bool Discovers() const { return onvif_->Discovers(); }

  void SetFaults(const FaultPlan& faults);
  FaultPlan Faults() const;
  // Sessions open now, and frames sent since the start (all sessions).
  int Sessions() const;
  std::uint64_t FramesSent() const { return frames_sent_; }
  // Connections accepted since the start, refused ones too.
  std::uint64_t Connections() const { return connections_; }

  struct Variant {
    media::StreamFormat format;
    std::vector<media::Frame> frames;
  };
  struct Stream {
    std::string path;
    Variant normal;
    Variant changed;  // other parameter sets (another size; MJPEG: another quality)
  };

 private:
  friend class RtspConnection;
  struct Session {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void Accept();
  const Stream* FindStream(std::string_view path) const;

  StandardCameraConfig config_;
  const int number_;
  std::vector<Stream> streams_;
  RtspAuthenticator auth_;
  UniqueFd listener_;
  UniqueFd stop_;  // an eventfd, readable once the camera stops
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;  // guards faults_ and sessions_
  FaultPlan faults_;
  std::list<Session> sessions_;
  std::atomic<std::uint64_t> frames_sent_{0};
  std::atomic<std::uint64_t> connections_{0};
  std::thread acceptor_;
  bool stopped_ = false;
  std::unique_ptr<OnvifResponder> onvif_;
};

}  // namespace kd::camsim
