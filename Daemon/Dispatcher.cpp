#include "Dispatcher.h"

#include "AdvancedCommands.h"
#include "Application.h"
#include "CallBacks.h"
#include "HidKeyEvents.h"
#include "MacroPlayer.h"
#include "Preferences.h"
#include "SensDrawer.h"
#include "common/DriverMessage.h"
#include "common/MappingData.h"
#include "platform/core/KernelValues.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <span>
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

// The on-the-fly hold of each driver, as its begin and end words tell it: the words of its input
// in between are the hold's, whatever that input is mapped to by now. Followed for every driver
// the agent is registered with, whether it acts for that mouse or not, so that a hold is known
// when the agent comes back to its mouse. A hold acts (shows and steps the sensitivity) only if
// it began while the agent acted for its mouse, and until everything held is let go.
struct Hold {
    int input;
    bool acting;
};
std::map<io_service_t, Hold> sHolds;

// One macro at a time. The words that would post keys while it plays wait for it, in order, so
// keys never interleave with its own; the hold's words, resolution and profile switches act at
// once (a profile switch stops the macro).
MacroPlayer sMacro;

// What a word of the driver stands for, by its flags and the hold it belongs to when it arrives.
enum class WordKind { ProfileButton, HoldBegin, HoldReport, HoldEnd, NestedAction, KeyRelease, Press };

struct DriverWord {
    UInt32 scroller;
    int input; // 0 to 255
    UInt32 options;
};

struct PendingWord {
    io_service_t service;
    DriverWord word;
    WordKind kind;
};
std::deque<PendingWord> sPendingWords;
// Presses beyond this many are dropped rather than kept; releases are always kept.
constexpr std::size_t kMaxPendingPresses = 64;
bool sDrainingWords = false;

DriverWord Decode(UInt32 word)
{
    return {word & 0xFF, static_cast<int>((word >> 8) & 0xFF), (word >> 16) & 0xFF};
}

WordKind KindOf(io_service_t service, const DriverWord& w)
{
    // The profile button's word has every flag bit set: its own flag is tested first.
    if (w.options & kMsgProfileButton) return WordKind::ProfileButton;
    if (w.options & kMsgOtfsBegin) return WordKind::HoldBegin;
    if (w.options & kMsgKeyRelease) return WordKind::KeyRelease;
    if (w.options & kMsgOtfsEnd) return WordKind::HoldEnd;
    if (w.options & kMsgSecondaryAction) return WordKind::NestedAction;
    const auto hold = sHolds.find(service);
    return hold != sHolds.end() && hold->second.input == w.input ? WordKind::HoldReport : WordKind::Press;
}

bool IsOtfsType(int mapType) { return mapType == kMapTypeMacroOtfs || mapType == kMapTypeOtfs; }
bool PlaysEntries(int mapType)
{
    return mapType == kMapTypeKey || mapType == kMapTypeMacro || mapType == kMapTypeDpiSet ||
           mapType == kMapTypeSwitchProfile;
}

// The input's mapping data in the agent's copy of what the driver holds (empty when none).
std::span<const std::uint8_t> MappingOf(int input)
{
    const Preferences* prefs = Application::GetApp()->Prefs();
    const OSArray* mappings = prefs ? prefs->ButtonMappings() : nullptr;
    if (!mappings || input >= kInputCount) return {};
    const auto* data = OSDynamicCast(OSData, mappings->at(static_cast<std::size_t>(input)));
    return data ? data->bytes() : std::span<const std::uint8_t>{};
}

// The map type at `offset` (1 for a type-5 item's nested record); an item too short for it has
// no entry list.
int MapTypeAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return offset < bytes.size() ? int{bytes[offset]} : int{kMapTypeNone};
}

void RetireRepeat()
{
    if (!sCurrTimer) return;
    CFRunLoopTimerInvalidate(sCurrTimer);
    sCurrTimer = nullptr;
}

void CloseSensOverlay()
{
    if (!sDrawer) return;
    sDrawer->EndDraw();
    sDrawer.reset();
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
void ReleaseInput(int input, bool post = true)
{
    auto& held = sHeldKeys[static_cast<std::size_t>(input)];
    if (input == sRepeatInput) RetireRepeat();
    if (post) {
        for (auto it = held.rbegin(); it != held.rend(); ++it) DoHidKeyEvent(it->key, kAuxKeyUp, false, it->direct);
    }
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

void DrainPendingWords();

// A macro's end: what it left down is let go, the modifiers it announced are cleared, and the
// words that waited for it play.
void EndMacro(int input)
{
    ReleaseInput(input);
    EndHidKeySequence();
    DrainPendingWords();
}

// Map types 3, 4, 6 and 7: the comma-separated entries after the map type byte.
void PlayEntries(int input, int mapType, std::span<const std::uint8_t> bytes)
{
    // A copy of the entries: a profile command among them replaces the mappings they belong to.
    auto entries = parseAuxText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    BeginHidKeySequence();
    if (mapType == kMapTypeMacro) {
        sMacro.Play(
            std::move(entries), [input](UInt8 key, int flags) { PostKey(input, key, flags, false); },
            [input] { EndMacro(input); });
        return;
    }
    const bool isKey = mapType == kMapTypeKey;
    const bool wheel = input == kWheelUpInput || input == kWheelDownInput;
    for (const std::int32_t v : entries) {
        if (auxEntryIsCommand(v)) {
            if (mapType == kMapTypeSwitchProfile) RetireRepeat();
            DoAdvancedCommand(auxEntryLow16(v));
            continue;
        }
        const UInt8 key = auxEntryKeyCode(v);
        PostKey(input, key, kAuxKeyDown, isKey);
        if (isKey && !IsModifier(key) && !wheel) StartRepeat(input, key);
    }
    // Only a key input is held until its release message; a wheel direction sends none, and a
    // resolution or profile entry list lets go at its end of whatever it left down.
    if (!isKey || wheel) ReleaseInput(input);
    EndHidKeySequence();
}

// Steps the sensitivity by the wheel, shows it, and pushes, stores and announces it.
void StepSensitivity(Preferences& prefs, UInt32 scroller)
{
    if (scroller == 0 || !prefs.OtfsOn()) return;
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

// A hold's begin and end, followed even while the agent acts for another mouse or the session is
// away, so that its words are never taken for presses of whatever its input is mapped to.
// Returns whether a hold that the word ended was acting.
bool FollowHold(io_service_t service, WordKind kind, const DriverWord& w, bool actsForMouse)
{
    if (kind == WordKind::HoldBegin) {
        // The driver alternates begin and end; an overlay still up is closed, not orphaned.
        if (actsForMouse) CloseSensOverlay();
        sHolds[service] = {w.input, actsForMouse && Application::GetApp()->SessionActive()};
    } else if (kind == WordKind::HoldEnd) {
        const auto hold = sHolds.find(service);
        if (hold == sHolds.end() || hold->second.input != w.input) return false;
        const bool acting = hold->second.acting;
        sHolds.erase(hold);
        return acting;
    }
    return false;
}

// The current driver's hold acts.
bool HoldActs(io_service_t service)
{
    const auto hold = sHolds.find(service);
    return hold != sHolds.end() && hold->second.acting;
}

// Whether the word's action posts keys, and so waits while a macro plays.
bool PostsKeys(WordKind kind, const DriverWord& w)
{
    switch (kind) {
    case WordKind::KeyRelease:
    case WordKind::NestedAction: return true;
    case WordKind::Press: {
        const int mapType = MapTypeAt(MappingOf(w.input), 0);
        return mapType == kMapTypeKey || mapType == kMapTypeMacro;
    }
    default: return false;
    }
}

bool WaitsForInput(int input)
{
    return std::ranges::any_of(sPendingWords, [input](const PendingWord& p) { return p.word.input == input; });
}

// Keeps a word for after the macro.
void Postpone(io_service_t service, const DriverWord& w, WordKind kind)
{
    if (kind != WordKind::KeyRelease) {
        const auto presses = std::ranges::count_if(
            sPendingWords, [](const PendingWord& p) { return p.kind != WordKind::KeyRelease; });
        if (static_cast<std::size_t>(presses) >= kMaxPendingPresses) return;
    }
    sPendingWords.push_back({service, w, kind});
}

// Carries out one checked word of the current driver (`endedHoldActed`: a hold that its end word
// ended was acting).
void Perform(io_service_t service, WordKind kind, const DriverWord& w, bool endedHoldActed)
{
    Preferences* prefs = Application::GetApp()->Prefs();
    if (!prefs) return;
    if (kind == WordKind::ProfileButton) {
        DoAdvancedCommand(kNextProfileCommand);
        return;
    }
    if (w.input >= kInputCount || !prefs->ButtonMappings()) return;
    const auto bytes = MappingOf(w.input);

    switch (kind) {
    case WordKind::HoldBegin:
        if (!HoldActs(service)) break;
        if (prefs->OtfsOn() && prefs->OtfsOnScreen()) {
            sDrawer = std::make_unique<SensDrawer>();
            sDrawer->BeginDraw();
        }
        StepSensitivity(*prefs, w.scroller);
        break;
    case WordKind::HoldReport:
        if (HoldActs(service)) StepSensitivity(*prefs, w.scroller);
        break;
    case WordKind::HoldEnd:
        CloseSensOverlay();
        if (w.options & kMsgSecondaryAction) {
            Perform(service, WordKind::NestedAction, w, false);
        } else if (endedHoldActed && IsOtfsType(MapTypeAt(bytes, 0))) {
            StepSensitivity(*prefs, w.scroller); // the report's wheel step went into the end word
        }
        break;
    case WordKind::NestedAction: {
        // A type-5 input's nested record: its map type at byte 1, its entries from byte 2 on.
        const int nestedType = MapTypeAt(bytes, 1);
        if (PlaysEntries(nestedType)) PlayEntries(w.input, nestedType, bytes.subspan(2));
        break;
    }
    case WordKind::KeyRelease:
        // What the input's press left down is released, whatever the profile now maps there.
        if (!sHeldKeys[static_cast<std::size_t>(w.input)].empty()) {
            BeginHidKeySequence();
            ReleaseInput(w.input);
            // A macro playing keeps the modifiers it announced; its own end clears them.
            if (!sMacro.Playing()) EndHidKeySequence();
        }
        break;
    case WordKind::Press: {
        const int mapType = MapTypeAt(bytes, 0);
        if (PlaysEntries(mapType)) {
            PlayEntries(w.input, mapType, bytes.subspan(1));
        } else if (IsOtfsType(mapType)) {
            StepSensitivity(*prefs, w.scroller); // a wheel direction of on-the-fly sensitivity
        }
        break;
    }
    case WordKind::ProfileButton: break;
    }
}

// Whether the word may act now: its driver is still the agent's and the session is at the console.
bool MayAct(io_service_t service)
{
    Application* app = Application::GetApp();
    return service && service == app->Swiftcrest() && app->Prefs() && app->SessionActive();
}

void DrainPendingWords()
{
    if (sDrainingWords) return; // the outer drain goes on
    sDrainingWords = true;
    while (!sMacro.Playing() && !sPendingWords.empty()) {
        const PendingWord pending = sPendingWords.front();
        sPendingWords.pop_front();
        if (MayAct(pending.service)) Perform(pending.service, pending.kind, pending.word, false);
    }
    sDrainingWords = false;
}

} // namespace

void DriverNotifProc(void*, io_service_t service, UInt32 messageType, void* messageArgument)
{
    const DriverWord w = Decode(messageType);
    std::printf("messageType: %010d [0x%08x]  options: %03d [0x%02x]  buttonIndex: %03d [0x%02x]  scroller: %03d "
                "[0x%02x]\n",
                static_cast<int>(messageType), messageType, static_cast<int>(w.options), w.options, w.input,
                static_cast<UInt32>(w.input), static_cast<int>(w.scroller), w.scroller);
    std::fflush(stdout);

    Application* app = Application::GetApp();
    if ((w.scroller != 0 && w.scroller != kScrollerUp && w.scroller != kScrollerDown) || messageArgument ||
        !service || !app->Prefs()) {
        return;
    }
    const WordKind kind = KindOf(service, w);
    const bool actsForMouse = service == app->Swiftcrest();
    const bool endedHoldActed = FollowHold(service, kind, w, actsForMouse);
    // While the session is away the agent performs nothing for the mouse: with an output that
    // reaches the console, its keys would land in another user's session.
    if (!actsForMouse || !app->SessionActive()) return;

    if (sMacro.Playing()) {
        if (kind == WordKind::HoldEnd && (w.options & kMsgSecondaryAction)) {
            // The hold ends now; its nested action waits for the macro.
            Perform(service, WordKind::HoldEnd, {w.scroller, w.input, w.options & ~kMsgSecondaryAction},
                    endedHoldActed);
            Postpone(service, {0, w.input, kMsgSecondaryAction}, WordKind::NestedAction);
            return;
        }
        // A release acts at once unless a press of its input waits: the key stops repeating.
        if (PostsKeys(kind, w) && (kind != WordKind::KeyRelease || WaitsForInput(w.input))) {
            Postpone(service, w, kind);
            return;
        }
    }
    Perform(service, kind, w, endedHoldActed);
}

void RepeatKey(CFRunLoopTimerRef timer, void* info)
{
    if (timer == sCurrTimer) {
        DoHidKeyEvent(static_cast<UInt8>(reinterpret_cast<std::uintptr_t>(info) & 0xFF), kAuxKeyDown, true, true);
    } else {
        CFRunLoopTimerInvalidate(timer);
    }
}

void ReleaseEverythingHeld(LetGoReason reason)
{
    const bool post = reason != LetGoReason::DaemonLoss;
    const bool macro = sMacro.Playing();
    sMacro.Stop();
    sPendingWords.clear();
    RetireRepeat();
    const bool any = std::ranges::any_of(sHeldKeys, [](const auto& held) { return !held.empty(); });
    for (int input = 0; input < kInputCount; ++input) ReleaseInput(input, post);
    if (post && (any || macro)) EndHidKeySequence();
    CloseSensOverlay();
    for (auto& [service, hold] : sHolds) hold.acting = false;
    // The drivers went, or the agent lets go of them.
    if (reason == LetGoReason::DaemonLoss || reason == LetGoReason::Quit) sHolds.clear();
    if (reason == LetGoReason::DaemonLoss) ForgetEventDriver();
}

void ForgetDriver(io_service_t service) { sHolds.erase(service); }

bool IsKeyRepeating() { return sCurrTimer != nullptr; }

bool IsMacroPlaying() { return sMacro.Playing(); }
