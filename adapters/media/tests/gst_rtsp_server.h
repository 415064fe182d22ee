#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/fd/unique_fd.h"

namespace kd::media::testing {

// GStreamer's RTSP server (gst_rtsp_server.py beside this file, on Debian's python3-gi and gst-rtsp-server) as
// a child of the test, on 127.0.0.1 at a port of the system's choice: a server the client did not write.
class GstreamerRtspServer {
 public:
  struct Config {
    std::string codec = "h264";  // "h264", "h264-bframes", "h265" or "vp8" (a codec the client does not record)
    std::string auth = "none";   // "none", "basic" or "digest"
    std::string user = "viewer";
    std::string password = "pa:ss@word";
  };

  // Starts it and waits (at most 30 s) until it listens.
  explicit GstreamerRtspServer(const Config& config);
  ~GstreamerRtspServer();
  GstreamerRtspServer(const GstreamerRtspServer&) = delete;
  GstreamerRtspServer& operator=(const GstreamerRtspServer&) = delete;

  // Whether it listens; else why not, and whether that is only a package missing here.
  bool Listening() const { return port_ != 0; }
  bool Missing() const { return missing_; }
  const std::string& Why() const { return why_; }
  std::uint16_t Port() const { return port_; }
  // rtsp://USER:PASSWORD@127.0.0.1:PORT/stream, the user and password percent-encoded; none when both are empty.
  std::string Url(const std::string& user, const std::string& password) const;

 private:
  pid_t pid_ = -1;
  UniqueFd input_;  // the server's input: closing it ends the server
  std::uint16_t port_ = 0;
  bool missing_ = false;
  std::string why_;
};

}  // namespace kd::media::testing
