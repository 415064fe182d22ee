#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "adapters/net/tftp_client.h"
#include "settings/camera_types/camera_model.h"

// The set-up tool's register access over TFTP: what its main window calls to learn a camera's model,
// firmware and variant and to give a QV0431 its sensor windows. Every function talks to the client's host
// (the caller sets it) and lets the client's exceptions pass.
namespace kd {

// A register transfer moves a few bytes: past this it fails, whatever the camera sends meanwhile.
inline constexpr std::chrono::milliseconds kRegisterTimeLimit{3000};

// The set-up tool's settings: the camera port, 500 ms a packet, kRegisterTimeLimit a transfer, "netascii",
// block size 1450.
void ConfigureSetupToolClient(TftpClient& client);

// "reg_set" with the register and the value high byte first. A value above 65535 (compared unsigned, so a
// negative one too) raises GIdException "register value must be less then 65536" and sends nothing.
void WriteRegister(TftpClient& client, int reg, int value);
// "reg_sset" with the register, then "reg_get"; an answer shorter than two bytes raises GIdException.
unsigned ReadRegister(TftpClient& client, int reg);

// Each selects page 3 first.
unsigned ReadVersion(TftpClient& client);
// Register 122, and register 98 only when 122 holds 860, through ModelFromNumber.
CAMERA_MODEL ReadModel(TftpClient& client);
bool ReadAutoIris(TftpClient& client);
bool ReadMSuffix(TftpClient& client);
// The eight sensor-window writes of a QV0431.
void WriteSensorWindow(TftpClient& client);

inline constexpr std::string_view kTestImageQV0431 = "image?res=half;quality=15;doublescan=1;";
inline constexpr std::string_view kTestImage = "image?res=half;x0=0;y0=0;x1=320;y1=240;";
// A broken or hostile camera must not fill the memory: past this a test image read fails.
inline constexpr std::size_t kTestImageCap = 16u << 20;
// Nor hold the tool: a test image may take the time of its cap from a slow camera (1 MiB/s) and two seconds
// to make the picture, 18 s, then it fails with TftpTimeLimit.
inline constexpr std::size_t kSlowCameraBytesPerSecond = 1u << 20;
inline constexpr std::chrono::milliseconds kTestImageTimeLimit{2000 + 1000 * kTestImageCap / kSlowCameraBytesPerSecond};

std::string_view TestImageName(CAMERA_MODEL model);
// One test-image transfer within `limit`; any length up to the cap is a received image.
std::vector<std::uint8_t> ReadTestImage(TftpClient& client, CAMERA_MODEL model,
                                        std::chrono::milliseconds limit = kTestImageTimeLimit);

}  // namespace kd
