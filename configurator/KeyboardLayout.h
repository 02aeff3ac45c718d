#pragma once

#include <QString>

// The character a virtual key code types without modifiers on the keyboard layout (US), or an
// empty string for a key that types none.
namespace KeyboardLayout {

QString characterOf(int virtualKey);

} // namespace KeyboardLayout
