/*
 * Maps a virtual key code to the character it types without modifiers. Codes in the main range
 * index a character string directly, keypad codes are looked up in a small pair table, and any
 * other code gives an empty string.
 */
#include "KeyboardLayout.h"

namespace KeyboardLayout {
namespace {

// Virtual key codes 0x00 to 0x32, by position on the US layout; 0 where no character.
constexpr char kMainCharacters[] = "asdfhgzxcv\0bqweryt123465=97-80]ou[ip\0lj'k;\\,/nm.\0 `";

struct KeypadCharacter {
    int virtualKey;
    char character;
};
constexpr KeypadCharacter kKeypad[] = {
    {0x41, '.'}, {0x43, '*'}, {0x45, '+'}, {0x4B, '/'}, {0x4E, '-'}, {0x51, '='}, {0x52, '0'}, {0x53, '1'},
    {0x54, '2'}, {0x55, '3'}, {0x56, '4'}, {0x57, '5'}, {0x58, '6'}, {0x59, '7'}, {0x5B, '8'}, {0x5C, '9'},
};

} // namespace

QString characterOf(int virtualKey)
{
    // sizeof counts the string's terminating null, so subtracting one keeps the index within the
    // table's own entries. An embedded \0 entry gives an empty string rather than a NUL character.
    if (virtualKey >= 0 && virtualKey < static_cast<int>(sizeof kMainCharacters) - 1) {
        const char character = kMainCharacters[virtualKey];
        return character ? QString(QChar::fromLatin1(character)) : QString();
    }
    // Keypad codes are found by a linear scan over the sixteen pairs. Negative codes and codes
    // listed nowhere fall through to the empty result.
    for (const KeypadCharacter& key : kKeypad)
        if (key.virtualKey == virtualKey) return QString(QChar::fromLatin1(key.character));
    return QString();
}

} // namespace KeyboardLayout
