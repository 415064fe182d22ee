// A stream request line as a remote client sends it: the live stream's parameters stay in their bounds
// or the request is refused with the conversion's error or "camera not found".

#include <string_view>

#include "client/server/request.h"
#include "client/server/server_process.h"
#include "client/server/sp_stream.h"
#include "foundation/class_library.h"
#include "foundation/kdexception.h"
#include "fuzz/fuzz_target.h"

using namespace kd;
using kd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Request request;
  request.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  request["mode"] = "stream";
  SPStream stream(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, RealClock::Instance());
  ConnectionInfo connection;
  try {
    stream.Start(connection, request);
  } catch (const EConvertError&) {
    return 0;
  } catch (const EKDException&) {
    Check(stream.GetCamera() == -1, "only a missing camera is refused so");
    return 0;
  }
  Check(stream.GetZoom() >= 1 && stream.GetZoom() <= 4, "zoom 1..4");
  Check(stream.GetDx() >= -50 && stream.GetDx() <= 50 && stream.GetDy() >= -50 && stream.GetDy() <= 50,
        "shift -50..50");
  const int regime = stream.GetRegime();
  Check(regime == 1 || regime == 2 || regime == 4 || regime == 5, "a known regime");
  Check(stream.GetPda() == 0 || regime == 2, "small screens only at half size");
  return 0;
}
