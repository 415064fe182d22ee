#pragma once

#include <Qt>

#include "client/core/types/input_codes.h"

class QKeyEvent;

namespace kd {

// The virtual-key code of a key event, 0 for a key without one. Keypad digits, plus and minus get their
// own codes (from the keypad modifier); Ctrl+Pause is Cancel, as Ctrl+Break is on a keyboard with it, whether
// the event names the key Pause or carries only X's key symbol Break.
int VirtualKeyOf(const QKeyEvent& event);
ShiftState ShiftStateOf(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons);
MouseButton MouseButtonOf(Qt::MouseButton button);

}  // namespace kd
