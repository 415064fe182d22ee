// What a camera sends the client's own RTSP reader. The first byte's low bit picks the part: 0, RTSP messages
// one after another (replies with their SDP and challenges, or the camera's own requests); 1, the bytes of an
// interleaved session ('$', channel, length, packet) for the depacketizer (RTP on channel 0, H.265 when the bit
// above is set, then a byte of payload type) and the RTCP receiver (channel 1: the server's compound packets).
// Every message read lies within the bounds and reads the same from its own bytes; every access unit is Annex B
// within the unit bound; no Authorization header shows the password; every compound taken holds at most its
// bound of packets, and the receiver's own report is a valid compound about the source it heard.

#include <chrono>
#include <string>
#include <string_view>

#include "adapters/media/media_types.h"
#include "adapters/media/rtcp_receiver.h"
#include "adapters/media/rtp_depacketizer.h"
#include "adapters/media/rtsp_authorization.h"
#include "adapters/media/rtsp_message.h"
#include "adapters/media/sdp_description.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

using kd::fuzz::Check;
namespace media = kd::media;

namespace {

constexpr std::string_view kRtspFuzzPassword = "never-shown-password";

void RtspFuzzMessages(std::string_view text) {
  // Each message takes at least its start line's bytes: the loop ends.
  while (!text.empty()) {
    media::RtspMessage message;
    const media::RtspMessageParse result = media::ParseRtspMessage(text, message);
    if (result == media::RtspMessageParse::kIncomplete)
      Check(text.size() < media::kRtspMaxHead + media::kRtspMaxBody, "a message past the bounds is never awaited");
    if (result != media::RtspMessageParse::kComplete) return;
    Check(message.length > 0 && message.length <= text.size(), "a message lies within what was read");
    Check(message.headers.size() <= media::kRtspMaxHeaders && message.body.size() <= media::kRtspMaxBody,
          "at most the bounds of headers and body");
    Check((message.status != 0) != !message.method.empty(), "a message is a reply or a request");
    media::RtspMessage again;
    Check(media::ParseRtspMessage(text.substr(0, message.length), again) == media::RtspMessageParse::kComplete &&
              again.length == message.length && again.headers == message.headers && again.body == message.body,
          "a message reads the same from its own bytes");
    if (const auto video = media::ParseSdpVideo(message.body)) {
      Check(video->payload_type >= 0 && video->payload_type <= 127, "a payload type of 7 bits");
      Check(video->parameter_sets.size() <= 16384, "parameter sets within their bound");
      Check(video->parameter_sets.empty() || (video->parameter_sets[0] == 0 && video->parameter_sets[3] == 1),
            "parameter sets after a start code");
      const std::string control = media::ResolveControl("rtsp://127.0.0.1:554/main", video->control);
      Check(!control.empty(), "a stream has a control URL");
    }
    if (const auto session = media::ParseRtspSessionHeader(message.Header("Session")))
      Check(!session->id.empty() && session->timeout_seconds >= 5 && session->timeout_seconds <= 3600,
            "a session id and a bounded timeout");
    media::RtspAuthorization authorization("admin", std::string(kRtspFuzzPassword));
    if (authorization.Challenged(message.Headers("WWW-Authenticate"))) {
      const std::string header = authorization.HeaderFor("DESCRIBE", "rtsp://127.0.0.1:554/main");
      Check(header.rfind("Authorization: ", 0) == 0, "an answered challenge gives a header");
      // Only where the camera's own challenge holds the text (a realm it chose) may the header show it.
      bool echoed = false;
      for (const std::string_view challenge : message.Headers("WWW-Authenticate"))
        echoed = echoed || challenge.find(kRtspFuzzPassword) != std::string_view::npos;
      Check(echoed || header.find(kRtspFuzzPassword) == std::string::npos, "the password is never written out");
      Check(header.find_first_of("\r\n") == header.size() - 2, "one header line, whatever the challenge held");
    }
    text.remove_prefix(message.length);
  }
}

void RtspFuzzInterleaved(media::Codec codec, int payload_type, std::span<const std::uint8_t> bytes) {
  media::RtpDepacketizer depacketizer(codec, payload_type);
  media::RtcpReceiver receiver(0x4B414C45, "fuzz");
  auto arrival = media::RtcpReceiver::Clock::time_point() + std::chrono::hours(1);
  media::Frame frame;
  while (bytes.size() >= 4) {
    if (bytes[0] != '$') {
      bytes = bytes.subspan(1);
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(bytes[2] << 8 | bytes[3]);
    if (bytes.size() < 4 + length) return;
    const auto packet = bytes.subspan(4, length);
    arrival += std::chrono::milliseconds(7);
    if (bytes[1] == 1) {
      media::RtcpCompound compound;
      const bool parsed = media::ParseRtcpCompound(packet, compound);
      Check(compound.sender_reports.size() <= media::RtcpCompound::kMostPackets, "a compound within its bound");
      Check(parsed || (compound.sender_reports.empty() && !compound.bye), "a refused compound gives nothing");
      Check(receiver.Take(packet, arrival) == parsed, "the receiver takes what parses");
    }
    if (bytes[1] == 0) {
      receiver.Received(packet, arrival);
      for (int pushes = 0;; ++pushes) {
        Check(pushes < 2, "a packet is pushed again at most once");
        const auto pushed = depacketizer.Push(packet);
        if (pushed == media::RtpDepacketizer::Pushed::kTaken) break;
        depacketizer.Take(frame);
        Check(frame.bytes.size() >= 5 && frame.bytes.size() <= media::RtpDepacketizer::kMaxUnitBytes,
              "a unit within its bound");
        Check(frame.bytes[0] == 0 && frame.bytes[1] == 0 && frame.bytes[2] == 0 && frame.bytes[3] == 1,
              "a unit starts with a 4-byte start code");
        if (pushed == media::RtpDepacketizer::Pushed::kUnitReady) break;
      }
    }
    bytes = bytes.subspan(4 + length);
  }
  const std::vector<std::uint8_t> report = receiver.Report(arrival);
  media::RtcpCompound own;
  Check(media::ParseRtcpCompound(report, own) && own.sender_reports.empty() && !own.bye,
        "the receiver's report is a valid compound of an RR and an SDES");
  Check(report[0] == (receiver.PacketsReceived() > 0 ? 0x81 : 0x80), "a report block once a packet was heard");
  Check(media::ParseRtcpCompound(receiver.Goodbye(arrival), own) && own.bye, "the goodbye is a compound with a BYE");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kd::fuzz::FuzzInput input({data, size});
  const std::uint8_t mode = input.Byte();
  if ((mode & 1) == 0) {
    const auto rest = input.Rest();
    RtspFuzzMessages({reinterpret_cast<const char*>(rest.data()), rest.size()});
    return 0;
  }
  const media::Codec codec = (mode & 2) != 0 ? media::Codec::kH265 : media::Codec::kH264;
  const int payload_type = input.Byte() & 0x7F;
  RtspFuzzInterleaved(codec, payload_type, input.Rest());
  return 0;
}
