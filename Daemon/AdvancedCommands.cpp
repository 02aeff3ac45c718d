/*
 * Turns a 16-bit command code into an action. Codes found in the chord table are posted as key
 * presses through the HID key events. Codes 0x3000 to 0x3700 run a media script through the host,
 * and 0x3800 to 0x3B00 post volume, mute or eject. Every other code goes to the resolution and
 * profile steps. The host pointer is this file's only shared state: until SetAdvancedCommandHost
 * gives one, media, resolution and profile codes do nothing, while chords, volume and eject still
 * work.
 */
#include "AdvancedCommands.h"

#include "HidKeyEvents.h"
#include "common/VirtualKeyTable.h"

#include <algorithm>

namespace {

// Set by SetAdvancedCommandHost; null at start and whenever it is cleared.
AdvancedCommandHost* sHost = nullptr;

// Virtual key codes of the keys the chords use (US layout).
constexpr UInt8 kKeyA = 0, kKeyS = 1, kKeyD = 2, kKeyF = 3, kKeyH = 4, kKeyZ = 6, kKeyX = 7, kKeyC = 8, kKeyV = 9,
                kKeyW = 13, kKeyEquals = 24, kKeyMinus = 27, kKeyI = 34, kKeyP = 35, kKeyN = 45, kKeyGrave = 50,
                kKeyF1 = 122, kKeyF7 = 98;
constexpr auto kKeyPrintScreen = static_cast<UInt8>(sc::kVirtualKeyPrintScreen);

// The chords of a Linux desktop: GNOME's bindings first, else KDE Plasma's; the common
// application shortcuts for editing and windows. docs/advanced-commands.md gives each row's
// reason and what differs under KDE. A single modifier as the key (the Super tap) is posted as
// a flags change, so the desktop sees that key pressed and released alone.
constexpr KeyChord kKeyChords[] = {
    {0x1000, "MENU_CUT", {kKeyControl}, 1, kKeyX},
    {0x1100, "MENU_COPY", {kKeyControl}, 1, kKeyC},
    {0x1200, "MENU_PASTE", {kKeyControl}, 1, kKeyV},
    {0x1300, "MENU_UNDO", {kKeyControl}, 1, kKeyZ},
    {0x1400, "MENU_SELECT_ALL", {kKeyControl}, 1, kKeyA},
    {0x1500, "MENU_NEW", {kKeyControl}, 1, kKeyN},
    {0x1600, "MENU_SAVE", {kKeyControl}, 1, kKeyS},
    {0x1700, "MENU_SAVE_AS", {kKeyShift, kKeyControl}, 2, kKeyS},
    {0x1800, "MENU_PRINT", {kKeyControl}, 1, kKeyP},
    {0x1900, "MENU_FIND", {kKeyControl}, 1, kKeyF},
    {0x2000, "MENU_HIDE_WIN", {kKeyCommand}, 1, kKeyH},
    {0x2100, "MENU_CYCLE_WIN", {kKeyOption}, 1, kKeyGrave},
    {0x2200, "MENU_CLOSE_WIN", {kKeyControl}, 1, kKeyW},
    {0x2300, "MENU_CLOSE_ALL_WIN", {kKeyShift, kKeyControl}, 2, kKeyW},
    {0x2400, "MENU_MIN_WIN", {kKeyCommand}, 1, kKeyH},
    {0x2500, "MENU_ZOOM_IN", {kKeyOption, kKeyCommand}, 2, kKeyEquals},
    {0x2600, "MENU_ZOOM_OUT", {kKeyOption, kKeyCommand}, 2, kKeyMinus},
    {0x2700, "MENU_OPEN_SPOT", {}, 0, kKeyCommand},
    {0x2800, "MENU_APP_HELP", {}, 0, kKeyF1},
    {0x2900, "MENU_FULL_SCREENSHOT", {kKeyShift}, 1, kKeyPrintScreen},
    {0x2A00, "MENU_INVERT", {kKeyControl, kKeyCommand}, 2, kKeyI},
    {0x2B00, "MENU_EXPOSE_ALL_WIN", {}, 0, kKeyCommand},
    {0x2C00, "MENU_EXPOSE_APP_WIN", {kKeyControl}, 1, kKeyF7},
    {0x2D00, "MENU_EXPOSE_SHOW_DESK", {kKeyCommand}, 1, kKeyD},
    {0x2E00, "MENU_DASHBOARD", {kKeyCommand}, 1, kKeyV},
};

// Media player control: compiled scripts among the agent's resources.
constexpr const char* kMediaScripts[] = {"Play", "Stop", "NextTrack", "PrevTrack",
                                         "NextChapter", "PrevChapter", "Repeat", "Shuffle"};

constexpr UInt8 kSoundUp = 0, kSoundDown = 1, kMute = 7;
constexpr UInt8 kSubtypeEjectKey = 10;
// Profiles run from 1 to this count; the step codes wrap around inside that range.
constexpr int kProfileCount = 5;
// Resolution indices run from 0 to this value.
constexpr int kHighestDpi = 3;

void PostChord(const KeyChord& chord)
{
    const auto count = static_cast<std::size_t>(chord.modifierCount);
    for (std::size_t i = 0; i < count; ++i) DoHidKeyEvent(chord.modifiers[i], kAuxKeyDown, false, false);
    DoHidKeyEvent(chord.key, kAuxKeyDown, false, false);
    DoHidKeyEvent(chord.key, kAuxKeyUp, false, false);
    // Releases the modifiers in reverse order, from index count-1 down to 0; with a count of 0 no
    // modifier event is posted at all.
    for (std::size_t i = count; i-- > 0;) DoHidKeyEvent(chord.modifiers[i], kAuxKeyUp, false, false);
}

void DoResolutionOrProfile(AdvancedCommandHost& host, UInt16 code)
{
    // The low byte is always 0, so `>> 8` maps each code to its slot; for example 0x4300 gives
    // resolution 1 and 0x5400 gives profile 3.
    switch (code) {
    case 0x4000: {
        const int r = host.GetDpi();
        // Steps up by one only below the top, so 2 becomes 3 and 3 stays 3.
        if (r <= kHighestDpi - 1) host.SetDpi(r + 1);
        break;
    }
    case 0x4100: {
        const int r = host.GetDpi();
        // Steps down by one only above 0, so 0 stays 0.
        if (r >= 1) host.SetDpi(r - 1);
        break;
    }
    case 0x4200:
    case 0x4300:
    case 0x4400:
    case 0x4500: host.SetDpi((code - 0x4200) >> 8); break;
    // Wraps forward: profile 5 gives 5 % 5 + 1 = 1, and 3 gives 4.
    case 0x5000: host.SetProfile(host.GetProfile() % kProfileCount + 1); break;
    case 0x5100: {
        int p = host.GetProfile() - 1;
        // Wraps backward: profile 1 gives 0, which becomes 5.
        if (p <= 0) p = kProfileCount;
        host.SetProfile(p);
        break;
    }
    case 0x5200:
    case 0x5300:
    case 0x5400:
    case 0x5500:
    // 0x5200 gives profile 1 and 0x5600 gives profile 5.
    case 0x5600: host.SetProfile(((code - 0x5200) >> 8) + 1); break;
    default: break;
    }
}

} // namespace

void SetAdvancedCommandHost(AdvancedCommandHost* host) { sHost = host; }

std::span<const KeyChord> AdvancedKeyChords() { return kKeyChords; }

void DoAdvancedCommand(UInt16 code)
{
    // Linear search on the code field. Chord codes are checked first, so they never reach the
    // switch below.
    const auto chord = std::ranges::find(kKeyChords, code, &KeyChord::code);
    if (chord != std::end(kKeyChords)) {
        PostChord(*chord);
        return;
    }
    switch (code) {
    case 0x3000:
    case 0x3100:
    case 0x3200:
    case 0x3300:
    case 0x3400:
    case 0x3500:
    case 0x3600:
    case 0x3700:
        // The index is (code - 0x3000) >> 8, so 0x3300 gives 3, which is "PrevTrack".
        if (sHost) sHost->RunMediaScript(kMediaScripts[static_cast<std::size_t>((code - 0x3000) >> 8)]);
        return;
    case 0x3800: DoHidAuxKeyEvent(kSoundUp); return;
    case 0x3900: DoHidAuxKeyEvent(kSoundDown); return;
    case 0x3A00: DoHidAuxKeyEvent(kMute); return;
    case 0x3B00: DoHidSysDefinedKeyEvent(kSubtypeEjectKey); return;
    default:
        // Codes that are neither resolution nor profile codes end in that function's default and
        // do nothing.
        if (sHost) DoResolutionOrProfile(*sHost, code);
        return;
    }
}
