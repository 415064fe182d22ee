#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kd::camproto {

// The bytes every discovery and set-address datagram starts with.
inline constexpr std::string_view kIdentity = "Quovant_Optics-QV0400";

inline constexpr std::uint8_t kCommandFindCameras = 0x01;
inline constexpr std::uint8_t kCommandSetAddress = 0x02;

// Largest datagram a discovery listener reads; longer ones are refused by the socket layer.
inline constexpr std::size_t kReplyBufferSize = 2048;

using Mac = std::array<std::uint8_t, 6>;
using Address = std::array<std::uint8_t, 4>;  // octets in text order

// Files of the camera; all live on the TFTP port.
inline constexpr std::string_view kFileRegisterSet = "reg_set";
inline constexpr std::string_view kFileRegisterSelect = "reg_sset";
inline constexpr std::string_view kFileRegisterGet = "reg_get";
inline constexpr std::string_view kFileInfo = "info";
inline constexpr std::string_view kFileParameterSet = "par_set";
inline constexpr std::string_view kFileSingleCaptureSet = "sc_set";
inline constexpr std::string_view kFileSingleCaptureGet = "sc_get";
inline constexpr std::string_view kFileSingleCaptureTrigger = "sc_trigger";
inline constexpr std::string_view kFileCalibrateFlash = "sc_calibrate";
inline constexpr std::string_view kFileCalibrationNumber = "sc_calnum";

inline constexpr std::uint8_t kPageRegister = 127;

// Written to register 112 right before a reset, factory-default or flash-save command on firmware 50412 and
// later. It guards against stray writes only; the protocol has no authentication.
inline constexpr std::uint16_t kCommandUnlockWord = 0x5AC3;
inline constexpr std::uint32_t kUnlockFirmware = 50412;

// --- Ports -------------------------------------------------------------------------------------------------

// KALEIDAN_CAMERA_PORT_OFFSET from the environment (0 when unset or not a number in 0..64000), so that the
// emulator, the client and the set-up tool agree on ports a user without root may bind.
int CameraPortOffset();
std::uint16_t TftpPort();  // 69 + offset
std::uint16_t HttpPort();  // 80 + offset

// KALEIDAN_CAMERA_BROADCAST from the environment: the one address the set-up tool sends its discovery
// datagrams to in place of the broadcast, so that it finds the emulator's cameras on loopback. Nothing when
// unset or not four decimal octets of 0..255 ("127.0.0.1").
std::optional<Address> CameraBroadcastAddress();

// --- Discovery and set-address datagrams -------------------------------------------------------------------

// Identity then command 0x01: 22 bytes.
std::vector<std::uint8_t> BuildDiscoveryRequest();
// Identity, command 0x01, MAC, address: 32 bytes.
std::vector<std::uint8_t> BuildDiscoveryReply(const Mac& mac, const Address& address);
// Identity, command 0x02, MAC of the camera to move, its new address: 32 bytes.
std::vector<std::uint8_t> BuildSetAddress(const Mac& mac, const Address& address);

struct DiscoveryMessage {
  std::uint8_t command = 0;
  // Filled for commands 0x01 and 0x02 only.
  Mac mac{};
  Address address{};
};

// A camera's answer as the set-up tool accepts it: the identity may stand anywhere; the command, MAC and
// address are read right behind it. Nothing for a datagram without the identity, with nothing behind it,
// or with a known command that lacks its ten bytes. An unknown command comes back alone so that the
// caller can report it.
std::optional<DiscoveryMessage> ParseCameraReply(std::span<const std::uint8_t> datagram);

// A request as a camera accepts it: the identity at the start, then 0x01 (nothing more needed) or 0x02 with
// its ten bytes.
std::optional<DiscoveryMessage> ParseCameraRequest(std::span<const std::uint8_t> datagram);

// --- Register files ----------------------------------------------------------------------------------------

// "reg_set": register, value high byte, low byte.
std::vector<std::uint8_t> RegisterWritePayload(std::uint8_t reg, std::uint16_t value);

// --- Image file names ---------------------------------------------------------------------------------------

enum class Resolution { kFull, kHalf, kDefault };

struct ImageWindow {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;  // exclusive
  int y1 = 0;  // exclusive
  friend bool operator==(const ImageWindow&, const ImageWindow&) = default;
};

struct ImageRequest {
  Resolution resolution = Resolution::kHalf;
  std::optional<ImageWindow> window;  // relative to the readout window; none = all of it
  std::optional<int> quality;         // quality step; 0 = the camera's default
  std::optional<int> double_scan;
  friend bool operator==(const ImageRequest&, const ImageRequest&) = default;
};

// "image?res=<full|half|default>;" then "x0=;y0=;x1=;y1=;", "quality=;", "doublescan=;" when present.
std::string BuildImageName(const ImageRequest& request);
// Nothing for a name that is not an image request, names an unknown resolution, has a field without its
// value or a number that does not parse, or gives only part of a window.
std::optional<ImageRequest> ParseImageName(std::string_view name);

// --- Records ------------------------------------------------------------------------------------------------

// Behind the JPEG of every image transfer.
inline constexpr std::size_t kStatusRecordSize = 92;
using StatusRecord = std::array<std::uint8_t, kStatusRecordSize>;

namespace status {
inline constexpr std::size_t kFlags = 0;     // bit 0: re-initialised
inline constexpr std::size_t kSensor = 1;    // four-sensor: 1..4
inline constexpr std::size_t kZoomFlag = 2;  // four-sensor: 1 = hardware zoom window
inline constexpr std::size_t kIrisStatus = 3;
inline constexpr std::size_t kMac = 6;          // 6 bytes
inline constexpr std::size_t kImageFlags = 12;  // four-sensor: bit 2 = full image
inline constexpr std::size_t kOriginX431 = 12;  // big-endian pairs from here
inline constexpr std::size_t kOriginY431 = 14;
inline constexpr std::size_t kWindowBottom431 = 18;
inline constexpr std::size_t kModeByte431 = 20;
inline constexpr std::size_t kOriginXFour = 14;
inline constexpr std::size_t kOriginYFour = 16;
inline constexpr std::size_t kMotionSize = 64;
inline constexpr std::size_t kMotionSingle = 16;  // models 2, 4, 5, 7
inline constexpr std::size_t kMotion431 = 21;     // model 6
}  // namespace status

std::uint16_t GetBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset);
void PutBigEndian16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value);
std::uint32_t GetBigEndian32(std::span<const std::uint8_t> bytes, std::size_t offset);
void PutBigEndian32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value);

// The "info" file: model number u16, firmware u32, mini u8, MAC, re-init flag u8, big-endian: 14 bytes.
inline constexpr std::size_t kInfoRecordSize = 14;
struct InfoRecord {
  std::uint16_t model_number = 0;
  std::uint32_t firmware = 0;
  std::uint8_t mini = 0;
  Mac mac{};
  std::uint8_t reinit = 0;
  friend bool operator==(const InfoRecord&, const InfoRecord&) = default;
};
std::vector<std::uint8_t> EncodeInfo(const InfoRecord& info);
// Nothing for fewer than 14 bytes.
std::optional<InfoRecord> DecodeInfo(std::span<const std::uint8_t> bytes);

// "par_set": parameter number u8, value int32 big-endian.
std::vector<std::uint8_t> ParameterPayload(std::uint8_t number, std::int32_t value);

}  // namespace kd::camproto
