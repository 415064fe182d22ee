/*
 * Fills the table of library entry points through a resolver. Load walks a fixed list of steps,
 * and a Binder asks for each export by name and stores the address in its slot. A missing required
 * export ends the walk with an EDll, so after a throw the table may be only partly filled. A
 * missing optional export just leaves null.
 */
#include "adapters/camlib/qv0400f.h"

#include <string>

namespace kd {

namespace {

// Stands in slot 0 for the module handle: the library is linked in and never unloaded.
constexpr char kLinkedIn = 0;

class Binder {
 public:
  explicit Binder(const QV0400F::Resolver& resolver) : resolver_(resolver) {}

  // A required export; `missing` replaces the usual text for the few steps that have their own.
  template <typename Slot>
  void Required(Slot& slot, std::string_view name, const char* missing = nullptr) {
    // A null address throws before Store runs, so the slot keeps the value it had.
    void* address = resolver_(name);
    if (address == nullptr) {
      if (missing != nullptr) throw EDll(missing, 1);
      // Drops the leading underscore: "_CreateClient" is reported as function "CreateClient" not
      // found. The name must not be empty, or substr itself would throw.
      throw EDll("function \"" + std::string(name.substr(1)) + "\" not found", 1);
    }
    Store(slot, address);
  }

  void Optional(void*& slot, std::string_view name) { slot = resolver_(name); }

 private:
  // For a void* slot both overloads fit and the language prefers this non-template one; typed
  // slots take the template below.
  static void Store(void*& slot, void* address) { slot = address; }
  template <typename Function>
  static void Store(Function& slot, void* address) {
    // The cast checks nothing: the slot's declared type must match the signature of the function
    // the resolver returns.
    slot = reinterpret_cast<Function>(address);
  }

  // Held by reference, so a Binder must not outlive the resolver given to Load.
  const QV0400F::Resolver& resolver_;
};

}  // namespace

void QV0400F::Load(const Resolver& resolver) {
  // Comes before any slot is touched. Code -1 marks an absent library, while a missing export
  // gives 1.
  if (!resolver) throw EDll("\"QV0400SDK.dll\" library not found", -1);
  // Set before the first step, so a non-null Module does not prove that the slots are bound.
  // Nothing may write through it, as it points at a constant.
  Module = const_cast<char*>(&kLinkedIn);
  Binder bind(resolver);
  bind.Required(CreateClient, "_CreateClient");
  bind.Required(DestroyClient, "_DestroyClient");
  // The fixed text keeps the underscore that the usual text drops.
  bind.Required(MaxClients, "_MaxClients", "function \"_MaxClients\" not found");
  bind.Required(GetLastClientError, "_GetLastClientError");
  bind.Required(SetClientIp, "_SetClientIp");
  bind.Required(GetClientIp, "_GetClientIp");
  bind.Required(SetClientPort, "_SetClientPort");
  bind.Required(GetClientPort, "_GetClientPort");
  bind.Required(SetClientTimeout, "_SetClientTimeout");
  bind.Required(GetClientTimeout, "_GetClientTimeout");
  bind.Required(SetQV0400Register, "_SetQV0400Register", "function \"_SetQV0400Register\" not found");
  bind.Required(GetQV0400Register, "_GetQV0400Register", "function \"pGetQV0400Register\" not found");
  bind.Required(TriggerSingleCapture, "_TriggerSingleCapture");
  bind.Required(GetSingleCapture, "_GetSingleCapture");
  bind.Required(SetSingleCapture, "_SetSingleCapture");
  bind.Required(SetCalibrateFlash, "_SetCalibrateFlash");
  bind.Required(GetCalibrationNumber, "_GetCalibrationNumber");
  bind.Required(SetAuxIO, "_SetAuxIO");
  bind.Required(GetAuxIO, "_GetAuxIO");
  bind.Required(GetImage, "_GetImage");
  bind.Required(GetImage2, "_GetImage2");
  bind.Required(SetQV0400Parameter, "_SetQV0400Parameter");
  bind.Required(GetQV0400Parameter, "_GetQV0400Parameter");
  bind.Required(FactoryDefault, "_FactoryDefault");
  bind.Required(Permanently, "_Permanently");
  bind.Required(UpdateVersion, "_UpdateVersion");
  bind.Required(Model, "_Model");
  bind.Required(Version, "_Version");
  bind.Required(SetCustomMode, "_SetCustomMode");
  bind.Required(GetCustomMode, "_GetCustomMode");
  bind.Required(SetClientBuffer, "_SetClientBuffer");
  bind.Required(SetAllocateFunction, "_SetAllocateFunction");
  bind.Required(SetDeallocateFunction, "_SetDeallocateFunction");
  bind.Required(SetReinitedFunction, "_SetReinitedFunction");
  bind.Required(FindCameras, "_FindCameras");
  bind.Required(GetCameras, "_GetCameras");
  bind.Required(SetCameraIp, "_SetCameraIp");
  bind.Required(GetLastSetError, "_GetLastSetError");
  // Null passes without an error for these four, so test them before use.
  bind.Optional(DefineOnReceivePacket, "_DefineOnReceivePacket");
  bind.Optional(DefineOnSendAck, "_DefineOnSendAck");
  bind.Optional(DefineInfoSetRegister, "_DefineInfoSetRegister");
  bind.Optional(DefineInfoGetRegister, "_DefineInfoGetRegister");
  bind.Required(IsBlackWhite, "_IsBlackWhite");
  bind.Required(GetWindowImage, "_GetWindowImage");
  bind.Required(GetWindowImageQ, "_GetWindowImageQ");
  bind.Required(GetMac, "_GetMac");
  bind.Required(GetDefaultImage, "_GetDefaultImage");
  bind.Required(Revision, "_Revision");
  bind.Required(Mini, "_Mini");
  bind.Required(GetMotionArray, "_GetMotionArray");
  bind.Required(GetLastPacket, "_GetLastPacket");
  bind.Required(GetIrisStatus, "_GetIrisStatus");
  bind.Required(CheckCamera, "_CheckCamera");
  bind.Required(GetSockets, "_GetSockets");
}

}  // namespace kd
