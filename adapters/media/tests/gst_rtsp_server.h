#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    // The server prints what its RTP session hears of the clients' RTCP (RtcpLines).
    bool report_rtcp = false;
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
  // With `report_rtcp`, the server's lines since the last call: "SENDER ssrc=N" (its stream's), "RTCP ssrc=N
  // have-rb=0|1 rb-ssrc=N rb-exthighestseq=N" for each compound a client sent, "SDES ssrc=N cname=C" for a
  // client's new SDES, "BYE ssrc=N". Waits at most `wait` for one that begins with `until` (an empty `until`:
  // takes what is there and returns).
  std::vector<std::string> RtcpLines(std::string_view until, std::chrono::milliseconds wait);

 private:
  pid_t pid_ = -1;
  UniqueFd input_;       // the server's input: closing it ends the server
  UniqueFd output_;      // what it prints
  std::string printed_;  // read from it and not yet a whole line
  std::uint16_t port_ = 0;
  bool missing_ = false;
  std::string why_;
};

}  // namespace kd::media::testing
