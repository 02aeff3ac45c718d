/*
 * Turns driver mouse reports and user-space posted events into HidEvents for one output, and keeps
 * the HIDParameters property that setProperties and setParameter replace. dispatchReport compares
 * each sender's button byte with the last one seen, then adds motion and wheel and closes the
 * batch with endReport. postEvent merges the global modifier flags into key events and records,
 * per poster, what is held down. forgetPoster and forgetSender use that record to release what a
 * departed poster or sender left down. One mutex guards the observers, the output and the held
 * state; the parameters sit in the property table under its own lock.
 */
#include "IOHIDSystem.h"

#include <vector>

const OSMetaClass IOHIDSystem::gMetaClass("IOHIDSystem", &IOService::gMetaClass,
                                          []() -> OSObject* { return new IOHIDSystem; });

const OSMetaClass* IOHIDSystem::getMetaClass() const { return &gMetaClass; }

IOHIDSystem::IOHIDSystem()
{
    // Starts with an empty parameters dictionary, which setParameter later copies and replaces.
    auto parameters = sc::core::make<OSDictionary>();
    setProperty(kIOHIDParametersKey, parameters.get());
}

IOHIDSystem::~IOHIDSystem() = default;

void IOHIDSystem::setParameter(const char* key, OSObject* value)
{
    auto current = copyProperty(kIOHIDParametersKey);
    auto* dictionary = OSDynamicCast(OSDictionary, current.get());
    // A missing or non-dictionary property starts a fresh dictionary instead of a copy.
    auto updated = dictionary ? dictionary->copy() : sc::core::make<OSDictionary>();
    updated->set(key, sc::core::Ref<OSObject>::retain(value));
    setProperty(kIOHIDParametersKey, updated.get());
    // The observer is copied under the lock and called outside it, so it may call back into this
    // object, such as setParameterObserver, without blocking on mutex_.
    ParameterObserver observer;
    {
        std::lock_guard lock(mutex_);
        observer = parameterObserver_;
    }
    if (observer) observer(key, value);
}

void IOHIDSystem::setParameterObserver(ParameterObserver observer)
{
    std::lock_guard lock(mutex_);
    parameterObserver_ = std::move(observer);
}

IOReturn IOHIDSystem::setProperties(OSObject* properties)
{
    auto* dictionary = OSDynamicCast(OSDictionary, properties);
    if (!dictionary) return kIOReturnBadArgument;
    // Only these three keys are read, and only when their value is an OSNumber; other keys or
    // types are skipped and the call still succeeds.
    for (const char* key : {kIOHIDClickTimeKey, kIOHIDPointerButtonModeKey, kIOHIDMouseAccelerationKey}) {
        if (auto* number = dictionary->getAs<OSNumber>(key)) setParameter(key, number);
    }
    return kIOReturnSuccess;
}

void IOHIDSystem::setOutput(HidEventOutput* output)
{
    std::lock_guard lock(mutex_);
    output_ = output;
}

void IOHIDSystem::setReportObserver(ReportObserver observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

int IOHIDSystem::buttonMode() const
{
    auto parameters = copyProperty(kIOHIDParametersKey);
    auto* dictionary = OSDynamicCast(OSDictionary, parameters.get());
    auto* mode = dictionary ? dictionary->getAs<OSNumber>(kIOHIDPointerButtonModeKey) : nullptr;
    // Without a numeric mode the default is 2, which is not 1, so the buttons keep their order.
    return mode ? mode->int32Value() : 2;
}

IOReturn IOHIDSystem::dispatchReport(IOService* sender, std::span<const std::uint8_t> report)
{
    // The mode is read before mutex_ is taken; it comes from the property table under that table's
    // own lock.
    const bool rightPrimary = buttonMode() == 1;
    std::lock_guard lock(mutex_);
    // The observer sees every report, even an empty one, and runs with mutex_ held.
    if (observer_) observer_(sender, report);
    if (report.empty()) return kIOReturnSuccess;

    // A sender's first report finds 0 held, because operator[] inserts it, so every bit set in
    // that report is a press.
    std::uint8_t& held = heldButtons_[sender];
    const std::uint8_t now = report[0];
    for (int bit = 0; bit < 8; ++bit) {
        const auto mask = static_cast<std::uint8_t>(1u << bit);
        // Only bits that differ from the last report become events: held 0b01 and now 0b10 give
        // ButtonUp for button 1 and ButtonDown for button 2, or 2 and 1 under mode 1.
        if (((held ^ now) & mask) == 0) continue;
        int button = bit + 1;
        // Mode 1 swaps buttons 1 and 2 through 3 - button; buttons 3 to 8 keep their numbers.
        if (rightPrimary && button <= 2) button = 3 - button;
        if (output_) output_->emit({(now & mask) ? HidEvent::Kind::ButtonDown : HidEvent::Kind::ButtonUp, button});
    }
    // The held byte is updated even with no output, so once an output is set the next events are
    // changes from the real state.
    held = now;
    if (!output_) return kIOReturnSuccess;

    if (report.size() >= 8) {
        // Signed 16-bit little-endian: bytes 0xFF, 0xFF give -1.
        const auto dx = static_cast<std::int16_t>(report[4] | (report[5] << 8));
        const auto dy = static_cast<std::int16_t>(report[6] | (report[7] << 8));
        if (dx != 0 || dy != 0) {
            HidEvent motion{HidEvent::Kind::Motion};
            motion.dx = dx;
            motion.dy = dy;
            output_->emit(motion);
        }
    }
    // The wheel byte is signed: 0xFF is -1, one step down.
    if (report.size() >= 4 && report[3] != 0) {
        HidEvent wheel{HidEvent::Kind::Wheel};
        wheel.wheel = static_cast<std::int8_t>(report[3]);
        output_->emit(wheel);
    }
    // One endReport per report with an output, even when only buttons changed or nothing did.
    output_->endReport();
    return kIOReturnSuccess;
}

void IOHIDSystem::postEvent(const HidEvent& event, const void* poster)
{
    std::lock_guard lock(mutex_);
    HidEvent delivered = event;
    // A FlagsChanged event replaces the global flags outright and remembers who set them, for
    // forgetPoster.
    if (event.kind == HidEvent::Kind::FlagsChanged) {
        globalFlags_ = event.flags;
        flagsPoster_ = poster;
    }
    // Key events get the global flags OR'd onto their own: own 0x1 with global 0x2 delivers 0x3.
    if (event.kind == HidEvent::Kind::KeyDown || event.kind == HidEvent::Kind::KeyUp) delivered.flags |= globalFlags_;
    // Held state is recorded even when no output is set.
    if (poster) notePosted(event, poster);
    if (!output_) return;
    output_->emit(delivered);
    output_->endReport();
}

void IOHIDSystem::notePosted(const HidEvent& event, const void* poster)
{
    const bool down = event.kind == HidEvent::Kind::KeyDown || event.kind == HidEvent::Kind::ButtonDown;
    const bool up = event.kind == HidEvent::Kind::KeyUp || event.kind == HidEvent::Kind::ButtonUp;
    if (!down && !up) return;
    // A down creates the poster's entry; an up from a poster with no entry is ignored.
    auto it = down ? posted_.try_emplace(poster).first : posted_.find(poster);
    if (it == posted_.end()) return;
    Posted& held = it->second;
    if (event.kind == HidEvent::Kind::KeyDown || event.kind == HidEvent::Kind::KeyUp) {
        // Only the low 8 bits of the key code index the bitset, so codes that differ by 256 share
        // a bit.
        held.keys.set(static_cast<std::size_t>(event.keyCode & 0xFF), down);
    } else if (down) {
        held.buttons.insert(event.button);
    } else {
        held.buttons.erase(event.button);
    }
    // Empty entries are removed, so a poster holding nothing keeps no entry.
    if (held.empty()) posted_.erase(it);
}

bool IOHIDSystem::heldByAnother(const void* poster, int keyCode, int button) const
{
    for (const auto& [other, held] : posted_) {
        if (other == poster) continue;
        // A negative keyCode selects the button check; forgetPoster passes -1 for buttons and 0 as
        // the unused button for keys.
        if (keyCode >= 0 ? held.keys.test(static_cast<std::size_t>(keyCode)) : held.buttons.count(button) != 0) {
            return true;
        }
    }
    return false;
}

void IOHIDSystem::forgetPoster(const void* poster)
{
    std::lock_guard lock(mutex_);
    std::vector<HidEvent> releases;
    // Releases are collected under the lock and emitted as one batch; a key or button that another
    // poster still holds stays down.
    if (auto it = posted_.find(poster); it != posted_.end()) {
        // Keys first, with the modifiers still in force, as the poster itself would have done.
        for (int code = 0; code < 256; ++code) {
            if (!it->second.keys.test(static_cast<std::size_t>(code)) || heldByAnother(poster, code, 0)) continue;
            HidEvent up{HidEvent::Kind::KeyUp};
            up.keyCode = code;
            up.flags = globalFlags_;
            releases.push_back(up);
        }
        for (int button : it->second.buttons) {
            if (!heldByAnother(poster, -1, button)) releases.push_back({HidEvent::Kind::ButtonUp, button});
        }
        posted_.erase(it);
    }
    // The flags are reset only when this poster set them last, and a FlagsChanged event with flags
    // 0 is sent only if they were non-zero.
    if (poster && flagsPoster_ == poster) {
        flagsPoster_ = nullptr;
        if (globalFlags_ != 0) {
            globalFlags_ = 0;
            releases.push_back({HidEvent::Kind::FlagsChanged});
        }
    }
    // Nothing is emitted, not even endReport, when no release is due.
    if (!output_ || releases.empty()) return;
    for (const auto& event : releases) output_->emit(event);
    output_->endReport();
}

void IOHIDSystem::forgetSender(IOService* sender)
{
    const bool rightPrimary = buttonMode() == 1;
    std::lock_guard lock(mutex_);
    // A sender that never sent a report has no entry and produces no events.
    auto it = heldButtons_.find(sender);
    if (it == heldButtons_.end()) return;
    // Each held bit goes up with the same mode-1 swap that dispatchReport used when it went down.
    for (int bit = 0; bit < 8; ++bit) {
        int button = bit + 1;
        if (rightPrimary && button <= 2) button = 3 - button;
        if ((it->second & (1u << bit)) && output_) output_->emit({HidEvent::Kind::ButtonUp, button});
    }
    // endReport is sent whenever there is an output, even if no bit was held.
    if (output_) output_->endReport();
    heldButtons_.erase(it);
}
