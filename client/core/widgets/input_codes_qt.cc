/*
 * Translates Qt's key, modifier and mouse button values into the client's own input codes. A key
 * event passes through a chain of tests in which the first match wins: keypad keys, then the
 * contiguous letter, digit and function key ranges, then the two forms of Ctrl+Pause, and last a
 * table of single keys. The functions keep no state but that constant table.
 */
#include "client/core/widgets/input_codes_qt.h"

#include <QKeyEvent>
#include <unordered_map>

namespace kd {

namespace {

// X gives Ctrl+Pause the key symbol Break, for which the key event carries no key of its own (0): only the
// native symbol tells it.
constexpr quint32 kXKeySymBreak = 0xff6b;

// Comma counts as the decimal key too, since the keypad of some keyboard layouts sends it instead
// of a period.
int KeypadKey(int key) {
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return vk::kNumpad0 + (key - Qt::Key_0);
  switch (key) {
    case Qt::Key_Asterisk:
      return vk::kMultiply;
    case Qt::Key_Plus:
      return vk::kAdd;
    case Qt::Key_Minus:
      return vk::kSubtract;
    case Qt::Key_Period:
    case Qt::Key_Comma:
      return vk::kDecimal;
    case Qt::Key_Slash:
      return vk::kDivide;
    default:
      return -1;  // not one of the keypad's own keys: the navigation keys keep their codes
  }
}

}  // namespace

int VirtualKeyOf(const QKeyEvent& event) {
  const int key = event.key();
  if (event.modifiers() & Qt::KeypadModifier) {
    const int code = KeypadKey(key);
    // A negative code falls through to the tests below, so Left on the keypad gives the same code
    // as the arrow key.
    if (code >= 0) return code;
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 'A' + (key - Qt::Key_A);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return '0' + (key - Qt::Key_0);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return vk::kF1 + (key - Qt::Key_F1);
  // This has to come before the table, which would turn any Pause into kPause.
  if (key == Qt::Key_Pause && (event.modifiers() & Qt::ControlModifier)) return vk::kCancel;
  if (event.nativeVirtualKey() == kXKeySymBreak) return vk::kCancel;
  // Built at the first call and kept. Backtab, which Qt reports for Shift+Tab, shares Tab's code,
  // and the keypad's Enter shares Return's.
  static const std::unordered_map<int, int> kCodes = {
      {Qt::Key_Cancel, vk::kCancel}, {Qt::Key_Backspace, vk::kBack},  {Qt::Key_Tab, vk::kTab},
      {Qt::Key_Backtab, vk::kTab},   {Qt::Key_Return, vk::kReturn},   {Qt::Key_Enter, vk::kReturn},
      {Qt::Key_Shift, vk::kShift},   {Qt::Key_Control, vk::kControl}, {Qt::Key_Alt, vk::kMenu},
      {Qt::Key_Pause, vk::kPause},   {Qt::Key_Escape, vk::kEscape},   {Qt::Key_Space, vk::kSpace},
      {Qt::Key_PageUp, vk::kPrior},  {Qt::Key_PageDown, vk::kNext},   {Qt::Key_End, vk::kEnd},
      {Qt::Key_Home, vk::kHome},     {Qt::Key_Left, vk::kLeft},       {Qt::Key_Up, vk::kUp},
      {Qt::Key_Right, vk::kRight},   {Qt::Key_Down, vk::kDown},       {Qt::Key_Insert, vk::kInsert},
      {Qt::Key_Delete, vk::kDelete},
  };
  const auto found = kCodes.find(key);
  return found == kCodes.end() ? 0 : found->second;
}

// Modifiers without a flag here, such as the keypad's, are dropped.
ShiftState ShiftStateOf(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons) {
  ShiftState state = 0;
  if (keys & Qt::ShiftModifier) state |= kShiftHeld;
  if (keys & Qt::AltModifier) state |= kAltHeld;
  if (keys & Qt::ControlModifier) state |= kCtrlHeld;
  if (buttons & Qt::LeftButton) state |= kLeftHeld;
  if (buttons & Qt::RightButton) state |= kRightHeld;
  if (buttons & Qt::MiddleButton) state |= kMiddleHeld;
  return state;
}

MouseButton MouseButtonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::RightButton:
      return MouseButton::kRight;
    case Qt::MiddleButton:
      return MouseButton::kMiddle;
    // No button and the extra side buttons count as left too.
    default:
      return MouseButton::kLeft;
  }
}

}  // namespace kd
