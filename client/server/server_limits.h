#pragma once

#include <chrono>
#include <cstddef>

namespace kd {

// Every bound a hostile network meets; these are the product's values, tests and benchmarks pass their own.
struct ServerLimits {
  int processors = 40;   // the pool of one server
  int per_address = 16;  // connections of one source (SourceKey) at once
  // What those who logged in hold of one server's pool. An Administrator's sessions and connections before their
  // login alone may take the last `reserved` processors: accounts below Administrator hold the rest together. One
  // account holds at most `per_account` connections of any kind (web and line protocol), `streams_per_account` of
  // them live picture streams; one web session at most `per_session` (a browser's own bound per host).
  int reserved = 8;
  int per_account = 8;
  int streams_per_account = 4;
  int per_session = 6;
  // Live video streams of one port (plain or secure) that one thread writes once their heads are written (the
  // pool's threads go back to the pool): 16 browsers of 16 cameras are 256; past it the busy answer. They count as
  // their accounts' connections and live streams, not against the pool.
  int video_streams = 512;
  int parked_threads = 4;                         // ended connections' threads kept for the next ones
  std::chrono::milliseconds first_line{10'000};   // TLS handshake, first line, HTTP header and login together
  std::chrono::milliseconds auth_read{20'000};    // each further read of the login dialogue, within first_line
  std::chrono::milliseconds write_stall{30'000};  // a write that moves no byte this long ends the connection
  std::chrono::milliseconds stop_wait{15'000};    // how long SetActive(false) waits for its threads
  std::chrono::milliseconds listen_retry{5'000};  // how often a port in use is tried again
  std::size_t max_line = 8192, max_header = 8192, max_buffered = 65536;
};

}  // namespace kd
