#include "Dispatcher.h"

#include "AdvancedCommands.h"
#include "Application.h"
#include "CallBacks.h"
#include "HidKeyEvents.h"
#include "Preferences.h"
#include "SensDrawer.h"
#include "common/DriverMessage.h"
#include "common/MappingData.h"
#include "platform/core/KernelValues.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

CFRunLoopTimerRef sCurrTimer = nullptr;
// The input whose key sCurrTimer repeats.
int sRepeatInput = -1;
std::unique_ptr<SensDrawer> sDrawer;

constexpr CFTimeInterval kRepeatDelay = 0.5;
constexpr CFTimeInterval kRepeatInterval = 0.08;
constexpr UInt32 kScrollerUp = 1;
constexpr UInt32 kScrollerDown = 255;
constexpr double kSensStep = 0.5;
constexpr int kWheelUpInput = 5;
constexpr int kWheelDownInput = 6;
constexpr UInt16 kNextProfileCommand = 0x5000;

// A key the agent pressed for an input and has not released yet.
struct HeldKey {
    UInt8 key;
    bool direct;
};

// Per input, in press order. A modifier announced through the global flags is not kept: the end
// of every key sequence clears the flags.
std::array<std::vector<HeldKey>, kInputCount> sHeldKeys;

// Text to integer as the configurator writes entries: leading blanks, a sign, digits; anything
// after them is ignored, no digits give 0, and a value beyond int saturates.
int IntValue(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::vector<std::string_view> SplitEntries(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t comma = text.find(','); comma != std::string_view::npos; comma = text.find(',', start)) {
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// Posts a key of an input's entry list and keeps the ledger of what the input holds. A release
// of a key the input does not hold posts nothing: it was let go already.
void PostKey(int input, UInt8 key, int flags, bool direct)
{
    const bool tracked = direct || !IsModifier(key);
    auto& held = sHeldKeys[static_cast<std::size_t>(input)];
    const int change = flags & (kAuxKeyDown | kAuxKeyUp);
    if (tracked && change == kAuxKeyUp) {
        auto it = held.end();
        while (it != held.begin() && (it - 1)->key != key) --it;
        if (it == held.begin()) return;
        held.erase(it - 1);
    }
    DoHidKeyEvent(key, flags, false, direct);
    if (tracked && change == kAuxKeyDown) held.push_back({key, direct});
}

// Releases what the input holds, last pressed first, and retires the repeat of its key.
void ReleaseInput(int input)
{
    auto& held = sHeldKeys[static_cast<std::size_t>(input)];
    if (input == sRepeatInput) sCurrTimer = nullptr;
    for (auto it = held.rbegin(); it != held.rend(); ++it) DoHidKeyEvent(it->key, kAuxKeyUp, false, it->direct);
    held.clear();
}

void StartRepeat(int input, UInt8 key)
{
    CFRunLoopTimerContext context{0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(key)), nullptr, nullptr,
                                  nullptr};
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kRepeatDelay,
                                                   kRepeatInterval, 0, 0, RepeatKey, &context);
    if (!timer) return;
    sCurrTimer = timer;
    sRepeatInput = input;
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
    CFRelease(timer);
}

// Map types 3, 4, 6 and 7 on a press: the comma-separated entries after the map type byte.
void PlayEntries(int input, int mapType, std::span<const std::uint8_t> bytes)
{
    // A copy: a profile command among the entries replaces the mappings these bytes belong to.
    const std::string text(bytes.begin(), bytes.end());
    const auto pieces = SplitEntries(text);
    const std::size_t n = pieces.size();
    BeginHidKeySequence();
    for (std::size_t i = 0; i < n; ++i) {
        const int v = IntValue(pieces[i]);
        if (mapType == kMapTypeMacro) {
            if (v & kAuxDefaultDelay) {
                sc::core::sleepForMicroseconds(kAuxDefaultDelayMs * 1000);
                continue;
            }
            if ((v & kAuxExplicitDelay) && i + 1 < n) {
                const int ms = IntValue(pieces[++i]);
                if (ms > 0) sc::core::sleepForMicroseconds(static_cast<std::int64_t>(ms) * 1000);
                continue;
            }
        } else if ((v & 0xFFFF) >= kAuxCommandBase) {
            if (mapType == kMapTypeSwitchProfile) sCurrTimer = nullptr;
            DoAdvancedCommand(static_cast<UInt16>(v & 0xFFFF));
            continue;
        }
        const auto key = static_cast<UInt8>(v & 0xFF);
        const bool isKey = mapType == kMapTypeKey;
        PostKey(input, key, mapType == kMapTypeMacro ? (v & 0xFFFF) : kAuxKeyDown, isKey);
        if (isKey && !IsModifier(key) && input != kWheelUpInput && input != kWheelDownInput) StartRepeat(input, key);
    }
    // Only a key input is held until its release message; a wheel direction sends none, and a
    // macro, resolution or profile entry list lets go at its end of whatever it left down.
    if (mapType != kMapTypeKey || input == kWheelUpInput || input == kWheelDownInput) ReleaseInput(input);
    EndHidKeySequence();
}

// Steps the sensitivity by the wheel while an on-the-fly input is held, shows it, and pushes,
// stores and announces it.
void StepSensitivity(Preferences& prefs, UInt32 scroller)
{
    const double delta = scroller == kScrollerUp ? kSensStep : -kSensStep;
    double values[2];
    unsigned count = 0;
    if (!prefs.MasterSensOn()) {
        values[count++] = prefs.SetSensitivity(prefs.Sensitivity(kSensCommon) + delta, kSensCommon);
    } else {
        values[count++] = prefs.SetSensitivity(prefs.Sensitivity(kSensX) + delta, kSensX);
        values[count++] = prefs.SetSensitivity(prefs.Sensitivity(kSensY) + delta, kSensY);
    }
    if (prefs.OtfsOnScreen() && sDrawer) sDrawer->Draw(values, count);
    prefs.SendSensToDriver();
    prefs.SaveSensToPrefs();
    prefs.PostOtfsNotification();
}

} // namespace

void DriverNotifProc(void*, io_service_t service, UInt32 messageType, void* messageArgument)
{
    const UInt32 scroller = messageType & 0xFF;
    const UInt32 buttonIndex = (messageType >> 8) & 0xFF;
    const UInt32 options = (messageType >> 16) & 0xFF;
    std::printf("messageType: %010d [0x%08x]  options: %03d [0x%02x]  buttonIndex: %03d [0x%02x]  scroller: %03d "
                "[0x%02x]\n",
                static_cast<int>(messageType), messageType, static_cast<int>(options), options,
                static_cast<int>(buttonIndex), buttonIndex, static_cast<int>(scroller), scroller);
    std::fflush(stdout);

    Application* app = Application::GetApp();
    Preferences* prefs = app->Prefs();
    if ((scroller != 0 && scroller != kScrollerUp && scroller != kScrollerDown) || messageArgument ||
        !service || service != app->Swiftcrest() || !prefs) {
        return;
    }
    if (options & kMsgProfileButton) {
        DoAdvancedCommand(kNextProfileCommand);
        return;
    }
    const OSArray* mappings = prefs->ButtonMappings();
    if (buttonIndex >= static_cast<UInt32>(kInputCount) || !mappings) return;

    const auto input = static_cast<int>(buttonIndex);
    const auto* data = OSDynamicCast(OSData, mappings->at(buttonIndex));
    const std::span<const std::uint8_t> bytes = data ? data->bytes() : std::span<const std::uint8_t>{};
    const std::size_t sel = options & kMsgSecondaryAction;
    // An item too short for the byte asked for has no entry list.
    const int mapType = sel < bytes.size() ? int{bytes[sel]} : int{kMapTypeNone};

    if (options & kMsgKeyRelease) {
        // What the input's press left down is released, whatever the profile now maps there.
        if (!sHeldKeys[buttonIndex].empty()) {
            BeginHidKeySequence();
            ReleaseInput(input);
            EndHidKeySequence();
        }
    } else if (mapType == kMapTypeKey || mapType == kMapTypeMacro || mapType == kMapTypeDpiSet ||
               mapType == kMapTypeSwitchProfile) {
        PlayEntries(input, mapType, bytes.subspan(sel + 1));
    }

    if (!prefs->OtfsOn()) return;
    if (prefs->OtfsOnScreen()) {
        if (options & kMsgOtfsBegin) {
            // The driver alternates begin and end; an overlay still up is closed, not orphaned.
            CloseSensOverlay();
            sDrawer = std::make_unique<SensDrawer>();
            sDrawer->BeginDraw();
        } else if (options & kMsgOtfsEnd) {
            CloseSensOverlay();
        }
    }
    if (scroller == 0 || (mapType != kMapTypeMacroOtfs && mapType != kMapTypeOtfs)) return;
    StepSensitivity(*prefs, scroller);
}

void RepeatKey(CFRunLoopTimerRef timer, void* info)
{
    if (timer == sCurrTimer) {
        DoHidKeyEvent(static_cast<UInt8>(reinterpret_cast<std::uintptr_t>(info) & 0xFF), kAuxKeyDown, true, true);
    } else {
        CFRunLoopTimerInvalidate(timer);
    }
}

void ReleaseHeldKeys()
{
    if (sCurrTimer) {
        CFRunLoopTimerInvalidate(sCurrTimer);
        sCurrTimer = nullptr;
    }
    const bool any = std::ranges::any_of(sHeldKeys, [](const auto& held) { return !held.empty(); });
    for (int input = 0; input < kInputCount; ++input) ReleaseInput(input);
    if (any) EndHidKeySequence();
}

void CloseSensOverlay()
{
    if (!sDrawer) return;
    sDrawer->EndDraw();
    sDrawer.reset();
}

bool IsKeyRepeating() { return sCurrTimer != nullptr; }
