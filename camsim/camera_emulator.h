#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "camsim/emulated_camera.h"
#include "camsim/standard_camera.h"
#include "camsim/transcript.h"
#include "foundation/clock.h"

namespace kd::camsim {

// Hosts any number of emulated cameras on one io_context for their sockets, run by the thread "camsim-io"
// (one thread by default: a packet's handler then runs on the thread that saw it arrive, which halves the
// latency of an exchange), and render threads "camsim-render-N" that make and encode the pictures, each
// with an io_context of its own; a camera always renders on the same one, whose buffers then stay warm
// (handing frames round a shared pool of threads cost a fifth of the frame rate). Also the discovery responder (one
// wildcard socket on the camera port that answers broadcasts for every camera) and, on request, the control socket
// through which another process injects faults.
class CameraEmulator {
 public:
  struct Options {
    int port_offset = -1;  // -1: KALEIDAN_CAMERA_PORT_OFFSET
    int io_threads = 1;
    int render_threads = 0;        // 0: one per processor, at most 8
    const Clock* clock = nullptr;  // the machine's clocks when null
    // The cameras' addresses are this network namespace's own, on an interface made for them: a set-address
    // then moves the address on that interface (through netif) instead of making the camera unreachable.
    bool move_addresses = false;
    // When a camera sends an unacknowledged block again and how often before it gives up.
    ResendRule resend;
  };

  CameraEmulator();
  explicit CameraEmulator(Options options);
  CameraEmulator(const CameraEmulator&) = delete;
  CameraEmulator& operator=(const CameraEmulator&) = delete;
  ~CameraEmulator();

  // Binds the camera's sockets at once; throws boost::system::system_error when its address is taken.
  EmulatedCamera& AddCamera(const CameraConfig& config);
  // Starts the responder (when the wildcard port can be had) and the threads.
  void Start();
  // Closes every socket and joins the threads; idempotent.
  void Stop();

  // A standard camera (RTSP), started at once; its pictures are encoded first. Throws std::system_error
  // when its port is taken, media::MediaError when its codec cannot be had.
  StandardCamera& AddStandardCamera(const StandardCameraConfig& config);
  std::vector<StandardCamera*> StandardCameras() const;

  // The camera at a dotted address, or null.
  EmulatedCamera* Find(std::string_view address);
  // The standard camera of that name (ADDRESS:PORT), or null.
  StandardCamera* FindStandard(std::string_view name);
  std::vector<std::shared_ptr<EmulatedCamera>> Cameras() const;
  Transcript& GetTranscript() { return transcript_; }
  std::uint16_t TftpPort() const { return tftp_port_; }
  std::uint16_t HttpPort() const { return http_port_; }
  bool HasResponder() const { return responder_.is_open(); }

  // Serves control commands on a Unix stream socket at `path` (replaced when present).
  void ListenControl(const std::string& path);
  // One control command: "fault ADDRESS NAME [VALUE]", "clear ADDRESS", "reinit ADDRESS",
  // "mac ADDRESS XX-XX-XX-XX-XX-XX", "mode ADDRESS", "list". Answers "ok", "error <reason>" or the list.
  // ADDRESS:PORT names a standard camera, which knows "fault" and "clear".
  std::string Execute(std::string_view command);

 private:
  void ArmResponder();
  void OnResponderReadable();
  void ArmControl();

  Options options_;
  const Clock& clock_;
  std::uint16_t tftp_port_;
  std::uint16_t http_port_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  struct Renderer {
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
  };
  std::vector<std::unique_ptr<Renderer>> renderers_;
  Transcript transcript_;
  mutable std::mutex mutex_;  // guards cameras_
  std::vector<std::shared_ptr<EmulatedCamera>> cameras_;
  std::vector<std::unique_ptr<StandardCamera>> standard_;  // guarded by mutex_ too
  boost::asio::ip::udp::socket responder_;
  boost::asio::local::stream_protocol::acceptor control_;
  std::string control_path_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace kd::camsim
