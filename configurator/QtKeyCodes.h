#pragma once

#include <optional>

class QKeyEvent;

// The virtual key code of a key event. On X11 Qt hands over the X keycode (evdev + 8) as the
// native scan code, which tells left and right keys apart; elsewhere the Qt key (with the keypad
// flag) is turned into the evdev code of the key that types it on a US layout. Either way the
// shared virtual-key table makes the code, so capture and output can never disagree.
namespace QtKeyCodes {

std::optional<int> virtualKeyOf(const QKeyEvent& event);
// The same for a Qt key alone (no X keycode).
std::optional<int> virtualKeyOfQtKey(int qtKey, bool keypad);

} // namespace QtKeyCodes
