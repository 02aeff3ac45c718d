/*
 * Turns Qt key events into the shared virtual key codes by way of evdev codes. Two tables map Qt
 * keys to evdev codes: a keypad table and a main table. On X11 the event's native scan code is
 * used instead of the tables. virtualKeyOf picks the route, evdevOf does the table lookup, and
 * sc::virtualKeyFromEvdev makes the final code either way. A key that no route maps yields no
 * value.
 */
#include "QtKeyCodes.h"

#include "common/VirtualKeyTable.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace QtKeyCodes {
namespace {

// One table row: a Qt key and the evdev code it maps to. Several Qt keys may share a code, as
// shifted symbols share their key's.
struct QtKeyPair {
    int qtKey;
    int evdev;
};

// Qt key -> evdev code. Shifted symbols name the key that types them.
constexpr QtKeyPair kMainKeys[] = {
    {Qt::Key_A, 30}, {Qt::Key_B, 48}, {Qt::Key_C, 46}, {Qt::Key_D, 32}, {Qt::Key_E, 18}, {Qt::Key_F, 33},
    {Qt::Key_G, 34}, {Qt::Key_H, 35}, {Qt::Key_I, 23}, {Qt::Key_J, 36}, {Qt::Key_K, 37}, {Qt::Key_L, 38},
    {Qt::Key_M, 50}, {Qt::Key_N, 49}, {Qt::Key_O, 24}, {Qt::Key_P, 25}, {Qt::Key_Q, 16}, {Qt::Key_R, 19},
    {Qt::Key_S, 31}, {Qt::Key_T, 20}, {Qt::Key_U, 22}, {Qt::Key_V, 47}, {Qt::Key_W, 17}, {Qt::Key_X, 45},
    {Qt::Key_Y, 21}, {Qt::Key_Z, 44},
    {Qt::Key_1, 2}, {Qt::Key_2, 3}, {Qt::Key_3, 4}, {Qt::Key_4, 5}, {Qt::Key_5, 6}, {Qt::Key_6, 7},
    {Qt::Key_7, 8}, {Qt::Key_8, 9}, {Qt::Key_9, 10}, {Qt::Key_0, 11},
    {Qt::Key_Exclam, 2}, {Qt::Key_At, 3}, {Qt::Key_NumberSign, 4}, {Qt::Key_Dollar, 5}, {Qt::Key_Percent, 6},
    {Qt::Key_AsciiCircum, 7}, {Qt::Key_Ampersand, 8}, {Qt::Key_Asterisk, 9}, {Qt::Key_ParenLeft, 10},
    {Qt::Key_ParenRight, 11},
    {Qt::Key_Minus, 12}, {Qt::Key_Underscore, 12}, {Qt::Key_Equal, 13}, {Qt::Key_Plus, 13},
    {Qt::Key_BracketLeft, 26}, {Qt::Key_BraceLeft, 26}, {Qt::Key_BracketRight, 27}, {Qt::Key_BraceRight, 27},
    {Qt::Key_Semicolon, 39}, {Qt::Key_Colon, 39}, {Qt::Key_Apostrophe, 40}, {Qt::Key_QuoteDbl, 40},
    {Qt::Key_QuoteLeft, 41}, {Qt::Key_AsciiTilde, 41}, {Qt::Key_Backslash, 43}, {Qt::Key_Bar, 43},
    {Qt::Key_Comma, 51}, {Qt::Key_Less, 51}, {Qt::Key_Period, 52}, {Qt::Key_Greater, 52},
    {Qt::Key_Slash, 53}, {Qt::Key_Question, 53},
    {Qt::Key_Escape, 1}, {Qt::Key_Backspace, 14}, {Qt::Key_Tab, 15}, {Qt::Key_Backtab, 15},
    {Qt::Key_Return, 28}, {Qt::Key_Enter, 28}, {Qt::Key_Space, 57},
    {Qt::Key_Control, 29}, {Qt::Key_Shift, 42}, {Qt::Key_Alt, 56}, {Qt::Key_AltGr, 100},
    {Qt::Key_Meta, 125}, {Qt::Key_Super_L, 125}, {Qt::Key_Super_R, 126}, {Qt::Key_CapsLock, 58},
    {Qt::Key_F1, 59}, {Qt::Key_F2, 60}, {Qt::Key_F3, 61}, {Qt::Key_F4, 62}, {Qt::Key_F5, 63},
    {Qt::Key_F6, 64}, {Qt::Key_F7, 65}, {Qt::Key_F8, 66}, {Qt::Key_F9, 67}, {Qt::Key_F10, 68},
    {Qt::Key_F11, 87}, {Qt::Key_F12, 88}, {Qt::Key_F13, 183}, {Qt::Key_F14, 184}, {Qt::Key_F15, 185},
    {Qt::Key_F16, 186}, {Qt::Key_F17, 187}, {Qt::Key_F18, 188}, {Qt::Key_F19, 189},
    {Qt::Key_NumLock, 69}, {Qt::Key_Print, 99},
    {Qt::Key_Home, 102}, {Qt::Key_Up, 103}, {Qt::Key_PageUp, 104}, {Qt::Key_Left, 105}, {Qt::Key_Right, 106},
    {Qt::Key_End, 107}, {Qt::Key_Down, 108}, {Qt::Key_PageDown, 109}, {Qt::Key_Insert, 110},
    {Qt::Key_Delete, 111},
    {Qt::Key_VolumeMute, 113}, {Qt::Key_VolumeDown, 114}, {Qt::Key_VolumeUp, 115},
};

// The keypad's keys, which Qt reports as the main keys with the keypad flag.
constexpr QtKeyPair kKeypadKeys[] = {
    {Qt::Key_7, 71}, {Qt::Key_8, 72}, {Qt::Key_9, 73}, {Qt::Key_Minus, 74}, {Qt::Key_4, 75}, {Qt::Key_5, 76},
    {Qt::Key_6, 77}, {Qt::Key_Plus, 78}, {Qt::Key_1, 79}, {Qt::Key_2, 80}, {Qt::Key_3, 81}, {Qt::Key_0, 82},
    {Qt::Key_Period, 83}, {Qt::Key_Asterisk, 55}, {Qt::Key_Slash, 98}, {Qt::Key_Enter, 96},
    {Qt::Key_Equal, 117},
};

// The smallest X keycode; X keycodes are evdev codes moved up by it.
constexpr quint32 kXKeycodeOffset = 8;

// Searches the keypad table only when `keypad` is set, then falls back to the main table, so a
// keypad key absent from kKeypadKeys still maps. For example, Qt::Key_Home with the flag gets its
// main-key code 102. Qt::Key_7 gives 71 with the flag and 8 without. The first matching row wins.
std::optional<int> evdevOf(int qtKey, bool keypad)
{
    if (keypad) {
        for (const QtKeyPair& pair : kKeypadKeys)
            if (pair.qtKey == qtKey) return pair.evdev;
    }
    for (const QtKeyPair& pair : kMainKeys)
        if (pair.qtKey == qtKey) return pair.evdev;
    return std::nullopt;
}

} // namespace

// Yields no value when neither table holds the key; otherwise the table's answer is whatever
// sc::virtualKeyFromEvdev returns.
std::optional<int> virtualKeyOfQtKey(int qtKey, bool keypad)
{
    const std::optional<int> evdev = evdevOf(qtKey, keypad);
    return evdev ? sc::virtualKeyFromEvdev(*evdev) : std::nullopt;
}

std::optional<int> virtualKeyOf(const QKeyEvent& event)
{
    // The guard keeps the unsigned subtraction from wrapping: a scan code of 0 would otherwise
    // become a huge evdev code. For example, native scan code 38 gives evdev 30. Codes below 8,
    // and all other platforms, fall back to the Qt key and its keypad modifier.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && event.nativeScanCode() >= kXKeycodeOffset)
        return sc::virtualKeyFromEvdev(static_cast<int>(event.nativeScanCode() - kXKeycodeOffset));
    return virtualKeyOfQtKey(event.key(), event.modifiers().testFlag(Qt::KeypadModifier));
}

} // namespace QtKeyCodes
