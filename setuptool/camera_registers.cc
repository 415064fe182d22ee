/*
 * Reads and writes camera registers over TFTP, and fetches the test image. A register read takes
 * two transfers, a Put that selects the register and a Get that fetches its value, so nothing else
 * may select a register in between. ReadRegister and WriteRegister work on whichever page is
 * selected; the functions built on them select the query page first.
 */
#include "setuptool/camera_registers.h"

#include "platform/camproto/camera_protocol.h"

namespace kd {

namespace {

constexpr int kQueryPage = 3;
constexpr unsigned kFourSensorNumber = 860;
constexpr unsigned kQV0880Number = 880;

void SelectQueryPage(TftpClient& client) { WriteRegister(client, camproto::kPageRegister, kQueryPage); }

}  // namespace

void ConfigureSetupToolClient(TftpClient& client) {
  client.SetPort(camproto::TftpPort());
  client.SetReceiveTimeout(std::chrono::milliseconds(500));
  client.SetTransferTimeout(kRegisterTimeLimit);
  client.SetMode("netascii");
  client.SetRequestedBlockSize(1450);
}

void WriteRegister(TftpClient& client, int reg, int value) {
  // The unsigned cast lets one comparison catch negatives too: -1 becomes 4294967295 and throws
  // before anything is sent.
  if (static_cast<unsigned>(value) > 65535) throw GIdException("register value must be less then 65536", 0);
  client.Put(camproto::kFileRegisterSet,
             camproto::RegisterWritePayload(static_cast<std::uint8_t>(reg), static_cast<std::uint16_t>(value)));
}

unsigned ReadRegister(TftpClient& client, int reg) {
  const std::uint8_t selected[1] = {static_cast<std::uint8_t>(reg)};
  client.Put(camproto::kFileRegisterSelect, selected);
  const std::vector<std::uint8_t> value = client.Get(camproto::kFileRegisterGet, 64);
  if (value.size() < 2) throw GIdException("register answer too short", 0);
  // High byte first: 03 5C (hex) is 3 * 256 + 92 = 860.
  return value[0] * 256u + value[1];
}

unsigned ReadVersion(TftpClient& client) {
  SelectQueryPage(client);
  return ReadRegister(client, 123);
}

CAMERA_MODEL ReadModel(TftpClient& client) {
  SelectQueryPage(client);
  unsigned number = ReadRegister(client, 122);
  // Register 98 is read only when register 122 answers 860; if it holds 880, that number replaces
  // 860 before the model lookup.
  if (number == kFourSensorNumber && ReadRegister(client, 98) == kQV0880Number) number = kQV0880Number;
  return ModelFromNumber(static_cast<int>(number));
}

bool ReadAutoIris(TftpClient& client) {
  SelectQueryPage(client);
  // Tests bit 1 alone: a value of 6 gives true, 5 gives false.
  return (ReadRegister(client, 80) & 2) != 0;
}

bool ReadMSuffix(TftpClient& client) {
  SelectQueryPage(client);
  return ReadRegister(client, 26) == 0xAAAA;
}

void WriteSensorWindow(TftpClient& client) {
  SelectQueryPage(client);
  const int writes[8][2] = {{70, 0}, {71, 0}, {72, 1920}, {73, 1200}, {81, 0}, {82, 0}, {83, 1280}, {84, 800}};
  // Writes go out in table order after one page selection, and no value is read back.
  for (const auto& [reg, value] : writes) WriteRegister(client, reg, value);
}

std::string_view TestImageName(CAMERA_MODEL model) { return model == CAMERA_MODEL{6} ? kTestImageQV0431 : kTestImage; }

std::vector<std::uint8_t> ReadTestImage(TftpClient& client, CAMERA_MODEL model, std::chrono::milliseconds limit) {
  // A copy, so that the register transfers that follow keep their own limit.
  TftpClient image = client;
  image.SetTransferTimeout(limit);
  return image.Get(TestImageName(model), kTestImageCap);
}

}  // namespace kd
