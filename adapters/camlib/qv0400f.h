#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "adapters/camlib/edll.h"

namespace kd {

// The entry points of the camera library. The client calls 26 of them; the other 28 are bound so that the
// binding is complete and are never called.
class QV0400F {
 public:
  using AllocateCallback = void (*)(std::uint8_t** buffer, std::uint32_t* size);
  using DeallocateCallback = void (*)(std::uint8_t* buffer);
  using ReinitedCallback = void (*)(int client);

  using ClientCall = int (*)(int client);
  using SetClientIpCall = int (*)(int client, const char* dotted);
  using SetClientBufferCall = int (*)(int client, std::uint8_t* buffer, std::uint32_t size);
  using VersionCall = std::uint32_t (*)(int client);
  using GetMacCall = int (*)(std::uint8_t* record);
  using GetDefaultImageCall = int (*)(int client, std::uint8_t** image, std::uint32_t* size, std::uint32_t* third);
  using GetWindowImageCall = int (*)(int client, std::uint8_t** image, std::uint32_t* size, std::uint32_t* third, int a,
                                     int x, int y, int width, int height);
  using GetWindowImageQCall = int (*)(int client, std::uint8_t** image, std::uint32_t* size, std::uint32_t* third,
                                      std::uint8_t half, int double_scan, int quality, int x, int y, int width,
                                      int height);
  using GetLastPacketCall = const std::uint8_t* (*)(int client);
  using GetIrisStatusCall = std::uint8_t (*)(int client);
  using ParameterCall = int (*)(int client, int number, std::int32_t* value);
  using RegisterCall = int (*)(int client, std::uint8_t reg, std::uint8_t* value);
  using SetSingleCaptureCall = int (*)(int client, int on);
  using SetAllocateCall = void (*)(AllocateCallback);
  using SetDeallocateCall = void (*)(DeallocateCallback);
  using SetReinitedCall = void (*)(ReinitedCallback);

  // Where the binding looks an export up, by its exact name with the leading underscore; null when absent.
  // An empty resolver stands for a library that is not there.
  using Resolver = std::function<void*(std::string_view export_name)>;

  // The slots in their fixed order, all null until Load.
  void* Module = nullptr;
  ClientCall CreateClient = nullptr;
  ClientCall DestroyClient = nullptr;
  void* MaxClients = nullptr;
  void* GetLastClientError = nullptr;
  SetClientIpCall SetClientIp = nullptr;
  void* GetClientIp = nullptr;
  void* SetClientPort = nullptr;
  void* GetClientPort = nullptr;
  void* SetClientTimeout = nullptr;
  void* GetClientTimeout = nullptr;
  RegisterCall SetQV0400Register = nullptr;
  RegisterCall GetQV0400Register = nullptr;
  ClientCall TriggerSingleCapture = nullptr;
  ClientCall GetSingleCapture = nullptr;
  SetSingleCaptureCall SetSingleCapture = nullptr;
  ClientCall SetCalibrateFlash = nullptr;
  ClientCall GetCalibrationNumber = nullptr;
  void* GetImage = nullptr;
  void* GetImage2 = nullptr;
  GetWindowImageCall GetWindowImage = nullptr;
  GetWindowImageQCall GetWindowImageQ = nullptr;
  GetDefaultImageCall GetDefaultImage = nullptr;
  ParameterCall SetQV0400Parameter = nullptr;
  ParameterCall GetQV0400Parameter = nullptr;
  void* FactoryDefault = nullptr;
  void* Permanently = nullptr;
  ClientCall UpdateVersion = nullptr;
  ClientCall Model = nullptr;
  VersionCall Version = nullptr;
  void* Revision = nullptr;
  ClientCall Mini = nullptr;
  void* SetCustomMode = nullptr;
  void* GetCustomMode = nullptr;
  SetClientBufferCall SetClientBuffer = nullptr;
  SetAllocateCall SetAllocateFunction = nullptr;
  SetDeallocateCall SetDeallocateFunction = nullptr;
  SetReinitedCall SetReinitedFunction = nullptr;
  void* FindCameras = nullptr;
  void* GetCameras = nullptr;
  void* SetCameraIp = nullptr;
  void* GetLastSetError = nullptr;
  void* DefineOnReceivePacket = nullptr;
  void* DefineOnSendAck = nullptr;
  void* DefineInfoSetRegister = nullptr;
  void* DefineInfoGetRegister = nullptr;
  GetIrisStatusCall GetIrisStatus = nullptr;
  void* CheckCamera = nullptr;
  void* IsBlackWhite = nullptr;
  GetMacCall GetMac = nullptr;
  void* GetMotionArray = nullptr;
  GetLastPacketCall GetLastPacket = nullptr;
  void* GetSockets = nullptr;
  void* SetAuxIO = nullptr;
  void* GetAuxIO = nullptr;

  // Binds every slot in the binding's step order; EDll at the first required export missing, leaving the
  // slots of earlier steps bound and the later ones null. Nothing is loaded by name: the library is linked
  // in and the resolver names its functions (CamlibResolve in production).
  void Load(const Resolver& resolver);
};

// The production resolver: camlib's own functions by export name.
void* CamlibResolve(std::string_view export_name);

}  // namespace kd
