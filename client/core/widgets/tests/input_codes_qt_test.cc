/*
 * Builds key events by hand and compares the translated codes with literal numbers, so that a
 * changed constant fails here as well as a changed mapping. The first two tests cover keys, with
 * and without the native symbol X supplies, and need the widget application before they create an
 * event. The last one covers the held-key flags and mouse buttons, which are plain values and need
 * no application.
 */
#include "client/core/widgets/input_codes_qt.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "adapters/ui/tests/widget_application.h"

namespace kd {
namespace {

TEST(InputCodesTest, KeysGetTheirVirtualKeyCodes) {
  EnsureWidgetApplication();  // key events take the application's keyboard device
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    int code;
  };
  // The pairs matter most: 1 gives 97 on the keypad but '1' on the main row, and Minus gives 109
  // on the keypad but 0 elsewhere. Left with the keypad modifier still gives 37, the arrow's code.
  // A key with no entry, such as Eacute, gives 0.
  const Case cases[] = {
      {Qt::Key_Escape, Qt::NoModifier, 27},       {Qt::Key_Space, Qt::NoModifier, 32},
      {Qt::Key_PageUp, Qt::NoModifier, 33},       {Qt::Key_PageDown, Qt::NoModifier, 34},
      {Qt::Key_Left, Qt::NoModifier, 37},         {Qt::Key_Down, Qt::NoModifier, 40},
      {Qt::Key_1, Qt::KeypadModifier, 97},        {Qt::Key_9, Qt::KeypadModifier, 105},
      {Qt::Key_1, Qt::NoModifier, '1'},           {Qt::Key_Plus, Qt::KeypadModifier, 107},
      {Qt::Key_Minus, Qt::KeypadModifier, 109},   {Qt::Key_Minus, Qt::NoModifier, 0},
      {Qt::Key_F2, Qt::NoModifier, 113},          {Qt::Key_S, Qt::ShiftModifier, 'S'},
      {Qt::Key_Pause, Qt::ControlModifier, 3},    {Qt::Key_Pause, Qt::NoModifier, 19},
      {Qt::Key_Cancel, Qt::NoModifier, 3},        {Qt::Key_Left, Qt::KeypadModifier, 37},
      {Qt::Key_Control, Qt::ControlModifier, 17}, {Qt::Key_Eacute, Qt::NoModifier, 0},
  };
  for (const Case& c : cases) {
    const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
    EXPECT_EQ(VirtualKeyOf(event), c.code) << std::hex << c.key << " " << c.modifiers.toInt();
  }
}

TEST(InputCodesTest, TheBreakKeySymbolIsCancelWhateverKeyTheEventNames) {
  EnsureWidgetApplication();
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 keysym;
    int code;
  };
  // X's key symbols: Break 0xff6b (Ctrl+Pause), Pause 0xff13, Escape 0xff1b.
  const Case cases[] = {{0, Qt::ControlModifier, 0xff6b, 3},
                        {0, Qt::NoModifier, 0xff6b, 3},
                        {Qt::Key_Pause, Qt::NoModifier, 0xff13, 19},
                        {Qt::Key_Escape, Qt::ControlModifier, 0xff1b, 27},
                        {0, Qt::ControlModifier, 0, 0}};
  for (const Case& c : cases) {
    // The last three arguments are the native scan code, virtual key and modifiers; on X the key
    // symbol travels as the native virtual key. With key 0 it alone decides, so 0xff6b gives 3
    // even without Ctrl, and a symbol of 0 gives no code.
    const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, 0, c.keysym, 0);
    EXPECT_EQ(VirtualKeyOf(event), c.code) << std::hex << c.key << " " << c.keysym;
  }
}

TEST(InputCodesTest, ShiftStateAndButtons) {
  EXPECT_EQ(ShiftStateOf(Qt::NoModifier, Qt::NoButton), 0);
  EXPECT_EQ(ShiftStateOf(Qt::ShiftModifier | Qt::ControlModifier, Qt::LeftButton), kShiftHeld | kCtrlHeld | kLeftHeld);
  // The keypad modifier has no flag of its own and must leave no trace in the result.
  EXPECT_EQ(ShiftStateOf(Qt::AltModifier | Qt::KeypadModifier, Qt::RightButton | Qt::MiddleButton),
            kAltHeld | kRightHeld | kMiddleHeld);
  EXPECT_EQ(MouseButtonOf(Qt::LeftButton), MouseButton::kLeft);
  EXPECT_EQ(MouseButtonOf(Qt::RightButton), MouseButton::kRight);
  EXPECT_EQ(MouseButtonOf(Qt::MiddleButton), MouseButton::kMiddle);
}

}  // namespace
}  // namespace kd
