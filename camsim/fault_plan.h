#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kd::camsim {

// The misbehaviour of one camera, for the tests of what the client and the set-up tool do when a camera
// fails. Zero or empty fields are off. Counts of blocks and packets start at 1.
struct FaultPlan {
  bool silence = false;              // answers nothing at all
  int delay_ms = 0;                  // before the first answer of every transfer
  int drop_packet = 0;               // the n-th DATA packet the camera sends is lost once
  int drop_client_packet = 0;        // the n-th packet a client sends to the camera is lost once
  bool small_image = false;          // images of 900 bytes
  std::size_t large_image = 0;       // images padded to this many bytes
  int end_early_after = 0;           // the file ends with a short block after k full ones
  int silence_after = 0;             // no more DATA after k blocks
  bool refuse_writes = false;        // "reg_set" answered with an ERROR
  bool short_register_read = false;  // "reg_get" answers one byte
  std::string error_file;            // ERROR for files starting with this name
  bool no_option_ack = false;        // options ignored: 512-byte blocks
  bool foreign_port = false;         // one DATA from a port that is not the transfer's
  bool duplicate_data = false;       // every DATA sent twice
  int stuck_block = 0;               // from block k on every DATA is numbered k, sent again for every ACK
  bool wrong_ack = false;            // a write's every ACK one above the right number, the request's too
  int drip_ms = 0;                   // reads in 8-byte blocks, each this long after the last ACK
  // Discovery replies.
  int identity_offset = 0;       // that many junk bytes before the identity
  bool truncated_reply = false;  // cut to 26 bytes
  bool unknown_command = false;  // command 0x07
  bool oversize_reply = false;   // padded past 2048 bytes
  int repeat_reply = 0;          // sent that many times
  int reply_delay_ms = 0;
  bool broadcast_reply = false;   // to 255.255.255.255 instead of the asker
  std::string discovery_address;  // announced in place of the camera's own (which it still answers from)
  std::string discovery_mac;      // announced in place of the camera's own
  // After each reply, that many more, from made-up MACs 02-5F-00-00-…, announcing the addresses after the
  // camera's own (where nothing answers, unless a test puts something there).
  int spoof_replies = 0;
  // After each reply, that many more from made-up MACs 02-5E-40-00-…, all announcing the camera's own address.
  int clone_replies = 0;
  // Standard cameras (RTSP).
  bool stall = false;           // connections stay open and nothing more is sent or answered
  bool close = false;           // connections are closed at once
  int refuse = 0;               // every request but OPTIONS answered with this status (401, 404, 503, 453)
  bool new_parameters = false;  // from the next key frame on, other parameter sets (another picture size)
  // The frame halfway between two key frames carries the other picture size's parameter sets before its own
  // slices (H.264, H.265; a frame that is not a key frame, so that nothing can start from those sets).
  bool stray_parameters = false;
  int jump_ms = 0;      // RTP timestamps moved by this much (either way) from now on
  int split = 0;        // over TCP, every write cut into writes of this many bytes
  int lose = 0;         // over UDP, every n-th RTP packet is not sent
  bool no_key = false;  // key frames are left out
  // A standard camera's ONVIF side (WS-Discovery and the SOAP services):
  bool onvif_silent = false;       // no discovery reply; calls are taken and never answered
  int onvif_clock_off = 0;         // its clock this many seconds ahead (an uncorrected digest is refused)
  bool onvif_text_only = false;    // a digest login is refused, the text password taken
  bool onvif_http_digest = false;  // the login is HTTP Digest at the transport only
  int onvif_huge = 0;              // every answer padded to this many bytes
  bool onvif_bomb = false;         // every answer is an XML text of nested entities
  bool onvif_xaddr_zero = false;   // the discovery reply names http://0.0.0.0:PORT/

  // Sets one fault by its control-socket name ("silence", "delay 300", "error-file image"); false for an
  // unknown name or a missing or malformed value.
  bool Set(std::string_view name, std::string_view value);
};

}  // namespace kd::camsim
