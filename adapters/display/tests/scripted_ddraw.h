/*
 * Replaces the DirectDraw device with one that does no drawing: its methods put their name and
 * arguments into a shared script and return the answer found there. The test keeps the script,
 * reads the record from it and may change answers between calls.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "adapters/display/ddraw_api.h"

namespace kd::testing {

// A DirectDraw device whose answers the test chooses: records every call with its arguments and answers
// 0 unless the script names another result for that call.
class ScriptedDDraw final : public DDrawApi {
 public:
  // Owned by the test and must outlive the device, which holds a reference to it.
  struct Script {
    // A result set here stays in force for later calls of that name until the test removes it.
    std::map<std::string, std::int32_t> results;  // by call name, the first word of the record
    bool bitblt = true;
    std::int32_t last_error = 0;
    std::vector<std::string> calls;
  };

  explicit ScriptedDDraw(Script& script) : s_(script) {}

  std::int32_t Create() override { return Call("Create"); }
  // Neither this nor LastError is recorded, so asking them does not disturb an expected sequence.
  bool IsAvailable() const override { return true; }
  std::int32_t SetCooperativeLevel(QWidget* window) override { return Call("SetCooperativeLevel " + Name(window)); }
  std::int32_t CreatePrimarySurface() override { return Call("CreatePrimarySurface"); }
  std::int32_t CreateClipper() override { return Call("CreateClipper"); }
  std::int32_t SetClipperWindow(QWidget* window) override { return Call("SetClipperWindow " + Name(window)); }
  std::int32_t AttachClipper() override { return Call("AttachClipper"); }
  std::int32_t CreateOffscreenSurface(int width, int height) override;
  std::int32_t GetDC() override { return Call("GetDC"); }
  void ReleaseDC() override { Call("ReleaseDC"); }
  bool BitBlt(const WinBitmap&, const TRect& to, int from_x, int from_y, int mode) override;
  std::int32_t Blt(const TRect& destination, const TRect& source) override;
  std::int32_t RestorePrimary() override { return Call("RestorePrimary"); }
  std::int32_t RestoreOffscreen() override { return Call("RestoreOffscreen"); }
  void ReleaseOffscreen() override { Call("ReleaseOffscreen"); }
  void ReleasePrimary() override { Call("ReleasePrimary"); }
  void ReleaseObject() override { Call("ReleaseObject"); }
  std::int32_t LastError() override { return s_.last_error; }

  static std::string Rect(const TRect& r);

 private:
  // Only null or not null is recorded, so two different windows look alike.
  static std::string Name(QWidget* window) { return window == nullptr ? "none" : "window"; }
  std::int32_t Call(const std::string& call);

  Script& s_;
};

}  // namespace kd::testing
