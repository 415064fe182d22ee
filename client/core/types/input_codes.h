#pragma once

#include <cstdint>

namespace kd {

// The key codes the windows' key handlers compare, numbered as the system's virtual keys so that the
// handlers' tables keep their numbers. Letters and digits are their upper-case ASCII codes.
namespace vk {
constexpr int kCancel = 3;  // Ctrl+Break
constexpr int kBack = 8;
constexpr int kTab = 9;
constexpr int kReturn = 13;
constexpr int kShift = 16;
constexpr int kControl = 17;
constexpr int kMenu = 18;  // Alt
constexpr int kPause = 19;
constexpr int kEscape = 27;
constexpr int kSpace = 32;
constexpr int kPrior = 33;  // Page Up
constexpr int kNext = 34;   // Page Down
constexpr int kEnd = 35;
constexpr int kHome = 36;
constexpr int kLeft = 37;
constexpr int kUp = 38;
constexpr int kRight = 39;
constexpr int kDown = 40;
constexpr int kInsert = 45;
constexpr int kDelete = 46;
constexpr int kNumpad0 = 96;
constexpr int kNumpad1 = 97;
constexpr int kNumpad9 = 105;
constexpr int kMultiply = 106;
constexpr int kAdd = 107;
constexpr int kSubtract = 109;
constexpr int kDecimal = 110;
constexpr int kDivide = 111;
constexpr int kF1 = 112;
constexpr int kF2 = 113;
constexpr int kF12 = 123;
}  // namespace vk

// The shift state of a key or pointer event: one bit per key or button held.
using ShiftState = std::uint8_t;
constexpr ShiftState kShiftHeld = 1;
constexpr ShiftState kAltHeld = 2;
constexpr ShiftState kCtrlHeld = 4;
constexpr ShiftState kLeftHeld = 8;
constexpr ShiftState kRightHeld = 16;
constexpr ShiftState kMiddleHeld = 32;
constexpr ShiftState kDoubleClick = 64;

// The button of a press or release; the window records it as a byte (0 = left).
enum class MouseButton : std::uint8_t { kLeft = 0, kRight = 1, kMiddle = 2 };

}  // namespace kd
