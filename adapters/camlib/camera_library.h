#pragma once

#include <chrono>
#include <cstdint>

#include "adapters/camlib/qv0400f.h"

// The camera library: one process-wide object with one state per client (a loader's first camera number,
// 1..1024), speaking the camera protocol over adapters/net. Failures as the loaders rely on them: a
// timeout or socket failure throws GIdETimeout/GIdException; a camera that answers but refuses gives 0 (or
// an image size of 0); a call for a client that does not exist throws GIdException "no client". No
// threads of its own: every call runs on its caller's thread, the re-initialised callback too.
namespace kd::camlib {

int CreateClient(int client);
int DestroyClient(int client);
int SetClientIp(int client, const char* dotted);
int SetClientBuffer(int client, std::uint8_t* buffer, std::uint32_t size);
int UpdateVersion(int client);
int Model(int client);
std::uint32_t Version(int client);
int Mini(int client);
int GetMac(std::uint8_t* record);
int GetDefaultImage(int client, std::uint8_t** image, std::uint32_t* size, std::uint32_t* third);
int GetWindowImage(int client, std::uint8_t** image, std::uint32_t* size, std::uint32_t* third, int a, int x, int y,
                   int width, int height);
int GetWindowImageQ(int client, std::uint8_t** image, std::uint32_t* size, std::uint32_t* third, std::uint8_t half,
                    int double_scan, int quality, int x, int y, int width, int height);
const std::uint8_t* GetLastPacket(int client);
std::uint8_t GetIrisStatus(int client);
int SetQV0400Parameter(int client, int number, std::int32_t* value);
int GetQV0400Parameter(int client, int number, std::int32_t* value);
int SetQV0400Register(int client, std::uint8_t reg, std::uint8_t* value);
int GetQV0400Register(int client, std::uint8_t reg, std::uint8_t* value);
int SetSingleCapture(int client, int on);
int GetSingleCapture(int client);
int TriggerSingleCapture(int client);
int SetCalibrateFlash(int client);
int GetCalibrationNumber(int client);
void SetAllocateFunction(QV0400F::AllocateCallback callback);
void SetDeallocateFunction(QV0400F::DeallocateCallback callback);
void SetReinitedFunction(QV0400F::ReinitedCallback callback);

// The time bounds of every exchange, in one place.
struct TimeBounds {
  std::chrono::milliseconds packet{500};  // each packet of registers, "info", parameters, single capture
  std::chrono::milliseconds mac{300};     // the whole of GetMac
  std::chrono::milliseconds image_packet{500};
  std::chrono::milliseconds image_transfer{2000};
};
void SetTimeBoundsForTesting(const TimeBounds& bounds);

}  // namespace kd::camlib
