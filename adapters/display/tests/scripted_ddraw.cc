/*
 * Turns calls with arguments into one-line text records and looks up the scripted answers, so that
 * tests can compare whole call sequences as strings.
 */
#include "adapters/display/tests/scripted_ddraw.h"

namespace kd::testing {

std::int32_t ScriptedDDraw::CreateOffscreenSurface(int width, int height) {
  return Call("CreateOffscreenSurface " + std::to_string(width) + "x" + std::to_string(height));
}

bool ScriptedDDraw::BitBlt(const WinBitmap&, const TRect& to, int from_x, int from_y, int mode) {
  // The looked-up result is dropped; success comes from the script's own flag.
  Call("BitBlt " + Rect(to) + " from " + std::to_string(from_x) + "," + std::to_string(from_y) + " mode " +
       std::to_string(mode));
  return s_.bitblt;
}

std::int32_t ScriptedDDraw::Blt(const TRect& destination, const TRect& source) {
  return Call("Blt " + Rect(destination) + " <- " + Rect(source));
}

std::string ScriptedDDraw::Rect(const TRect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// Records first, so a failing call is listed too. "Blt (0,0,4,4) <- (0,0,2,2)" is looked up as
// "Blt".
std::int32_t ScriptedDDraw::Call(const std::string& call) {
  s_.calls.push_back(call);
  const std::string name = call.substr(0, call.find(' '));
  const auto it = s_.results.find(name);
  return it == s_.results.end() ? 0 : it->second;
}

}  // namespace kd::testing
