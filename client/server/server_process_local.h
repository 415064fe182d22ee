#pragma once

#include <cstdint>
#include <span>

#include "client/core/types/image_regime.h"
#include "client/server/request.h"
#include "client/server/server_process.h"
#include "foundation/date_time.h"

namespace kd {

class KDSetup;
class KDStatistic;

// A long-lived image operation of a processor: started with the parameters of each new request line,
// then stepped once per pass of the processor's loop, writing zero or more frames each time.
class ServerProcessLocal {
 public:
  virtual ~ServerProcessLocal() = default;
  virtual void Step() = 0;
  virtual void Start(ConnectionInfo& connection, AssociativeArray& request) = 0;
  // Back to the state after construction (the subclasses say what stays).
  virtual void Reset() = 0;
  // Whether it waits for the client rather than for its viewer (a part of the archive still being read):
  // such a wait is no idleness.
  virtual bool WaitsForArchive() const { return false; }
};

// What both operations read of a request in the same way, and the frames both write: the header line
// "TCP ?<pairs in byte order>", the picture's length as 4 bytes big-endian unless "end" was 0, the JPEG.
class SPIntermediate1 : public ServerProcessLocal {
 public:
  static constexpr IMAGE_REGIME kFull{1};
  static constexpr IMAGE_REGIME kHalf{2};
  static constexpr IMAGE_REGIME kQuarter{4};
  static constexpr IMAGE_REGIME kZoom{5};

  SPIntermediate1(KDSetup* setup, KDStatistic* statistic);
  SPIntermediate1(const SPIntermediate1&) = delete;
  SPIntermediate1& operator=(const SPIntermediate1&) = delete;

  // Camera ("cam", kept when missing; EKDException "camera not found" while none was ever given or for a
  // number outside 0 (all) to the camera count, before anything else changes), regime and small-screen
  // choice ("resolution"), length prefix ("end", sticky). A number that does not convert leaves with
  // EConvertError.
  void Start(ConnectionInfo& connection, AssociativeArray& request) override;
  // Camera none, length prefix on; regime, small-screen choice and header stay.
  void Reset() override;

  int GetCamera() const { return camera; }
  IMAGE_REGIME GetRegime() const { return regime; }
  unsigned char GetPda() const { return pda; }
  bool HasLengthPrefix() const { return lengthPrefix; }

 protected:
  // Sets `pda` and gives the regime of "resolution" (the current one, or half, when it is missing).
  IMAGE_REGIME ParseRegime(const AssociativeArray& request);
  // `camera` alone, or every camera from 1 to the count when it is 0; nothing for a camera the settings no
  // longer have. The count is read once, so the loop is bounded whatever the request held.
  template <class F>
  void ForEachCameraOfRequest(const F& f) const;
  void SetHeaderTime(const DateTime& time);
  // The header line, the length unless "end" was 0, then the picture.
  void WriteFrame(std::span<const std::uint8_t> picture);
  int CameraCount() const;

  unsigned char pda = 0;
  int camera = -1;
  IMAGE_REGIME regime{0};
  bool lengthPrefix = true;
  Request header;
  ConnectionInfo* connection = nullptr;
  KDSetup* setup;
  KDStatistic* statistic;
};

template <class F>
void SPIntermediate1::ForEachCameraOfRequest(const F& f) const {
  const int count = CameraCount();
  if (camera != 0) {
    if (camera >= 1 && camera <= count) f(camera);
    return;
  }
  for (int n = 0; n < count;) f(++n);
}

// The value of the key, or null when the request has none.
const std::string* FindParameter(const AssociativeArray& request, std::string_view key);

}  // namespace kd
