/*
 * Turns HID events into Linux input events for a uinput device or any file descriptor. emit, under
 * the mutex, builds pending input_event records through add, key, tap and modifiersTo, while
 * tracking held keys, the last modifier flags and wheel remainders. endReport closes the frame
 * with one SYN_REPORT and writes every pending record. open declares all event types and codes
 * before creating the device, and the destructor releases held keys and destroys a device it
 * created. Records are written only by endReport and the destructor, so events emitted without a
 * following endReport stay buffered.
 */
#include "UinputOutput.h"

#include "common/VirtualKeyTable.h"

#include <linux/uinput.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace sc::devices {
namespace {

constexpr int kButtons[] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA}; // buttons 1 to 5
constexpr const char* kDeviceName = "Swiftcrest virtual input";

int codeOfButton(int button)
{
    // Button 1 gives BTN_LEFT and button 5 BTN_EXTRA; anything outside 1 to 5 gives -1, which emit
    // skips.
    return button >= 1 && button <= static_cast<int>(std::size(kButtons)) ? kButtons[button - 1] : -1;
}

std::string failure(const char* what, const char* path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

} // namespace

std::vector<int> UinputOutput::declaredKeys()
{
    // A set drops duplicates and keeps codes sorted, which is what makes the returned list
    // ascending.
    std::set<int> keys(std::begin(kButtons), std::end(kButtons));
    // Every evdev code the virtual key table maps is declared, so any key emit can translate is
    // accepted by the device.
    for (int evdev = 0; evdev < KEY_CNT; ++evdev) {
        if (virtualKeyFromEvdev(evdev)) keys.insert(evdev);
    }
    for (const auto& modifier : kHeldModifiers) keys.insert(modifier.evdev);
    keys.insert(kCapsLockEvdev);
    // The media keys: the aux control buttons' presses and eject.
    constexpr int kAuxControlButtons = 8, kEject = 10;
    constexpr std::uint32_t kKeyDown = 0x0A00;
    // Each aux key 0 to 31 goes in the high 16 bits with the key-down value in the low bits, the
    // same shape emit passes on, so every media key it could tap is declared.
    for (std::uint32_t auxKey = 0; auxKey < 32; ++auxKey) {
        if (auto media = mediaKeyOfSystemEvent(kAuxControlButtons, auxKey << 16 | kKeyDown)) keys.insert(*media);
    }
    if (auto eject = mediaKeyOfSystemEvent(kEject, 0)) keys.insert(*eject);
    return {keys.begin(), keys.end()};
}

std::unique_ptr<UinputOutput> UinputOutput::open(const char* path, std::string& error)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = failure("cannot open", path);
        return nullptr;
    }
    // Once one ioctl fails, the && chain skips the rest, and the failure alone stops creation
    // below.
    bool declared = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_EVBIT, EV_REL) == 0 &&
                    ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0;
    for (int code : declaredKeys()) declared = declared && ioctl(fd, UI_SET_KEYBIT, code) == 0;
    for (int code : {REL_X, REL_Y, REL_WHEEL, REL_WHEEL_HI_RES}) declared = declared && ioctl(fd, UI_SET_RELBIT, code) == 0;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    // The name is copied truncated to the field and always terminated.
    std::snprintf(setup.name, sizeof setup.name, "%s", kDeviceName);
    if (!declared || ioctl(fd, UI_DEV_SETUP, &setup) != 0 || ioctl(fd, UI_DEV_CREATE) != 0) {
        error = failure("cannot create an input device through", path);
        ::close(fd);
        return nullptr;
    }
    // created is true so the destructor issues UI_DEV_DESTROY.
    return std::unique_ptr<UinputOutput>(new UinputOutput(fd, true));
}

// Not created: the destructor closes the descriptor but never calls UI_DEV_DESTROY on it.
UinputOutput::UinputOutput(int fd) : UinputOutput(fd, false) {}

UinputOutput::UinputOutput(int fd, bool created) : fd_(fd), created_(created) {}

UinputOutput::~UinputOutput()
{
    {
        std::lock_guard lock(mutex_);
        sync(); // a report left open ends before the releases
        // Each held key gets a release so nothing stays pressed once the device is gone; the
        // releases form a frame of their own.
        for (std::size_t code = 0; code < held_.size(); ++code) {
            if (held_[code]) key(static_cast<int>(code), false);
        }
        sync();
        // writePending directly, since endReport would lock the mutex already held here.
        writePending();
    }
    if (created_) ioctl(fd_, UI_DEV_DESTROY);
    ::close(fd_);
}

void UinputOutput::add(int type, int code, int value)
{
    input_event event{};
    event.type = static_cast<std::uint16_t>(type);
    event.code = static_cast<std::uint16_t>(code);
    event.value = value;
    pending_.push_back(event);
    // Only non-SYN events count, so sync can tell whether a frame has anything to close.
    if (type != EV_SYN) ++unsynced_;
}

void UinputOutput::key(int code, bool down)
{
    // Code 0 and codes at or past KEY_CNT are ignored, which also keeps the held_ index in range.
    if (code <= 0 || code >= KEY_CNT) return;
    held_[static_cast<std::size_t>(code)] = down;
    add(EV_KEY, code, down ? 1 : 0);
}

void UinputOutput::tap(int code)
{
    key(code, true);
    sync();
    key(code, false);
}

void UinputOutput::sync()
{
    // An empty frame gets no SYN_REPORT, so endReport after nothing writes nothing.
    if (unsynced_ == 0) return;
    add(EV_SYN, SYN_REPORT, 0);
    unsynced_ = 0;
}

void UinputOutput::modifiersTo(std::uint32_t flags)
{
    // XOR keeps just the bits that differ: if the old flags hold bit A and the new ones bits A and
    // B, changed holds only B, so only B's key is pressed and A's stays down.
    const std::uint32_t changed = flags ^ flags_;
    flags_ = flags;
    for (const auto& modifier : kHeldModifiers) {
        if (changed & modifier.flag) key(modifier.evdev, (flags & modifier.flag) != 0);
    }
    // Caps Lock is tapped on any change of its flag, on or off, never held.
    if (changed & kCapsLockFlag) tap(kCapsLockEvdev);
}

void UinputOutput::emit(const HidEvent& event)
{
    std::lock_guard lock(mutex_);
    switch (event.kind) {
    case HidEvent::Kind::ButtonDown:
    case HidEvent::Kind::ButtonUp:
        if (const int code = codeOfButton(event.button); code > 0) key(code, event.kind == HidEvent::Kind::ButtonDown);
        break;
    case HidEvent::Kind::Motion:
        // Zero components are left out, so a 0,0 motion adds nothing and produces no frame.
        if (event.dx != 0) add(EV_REL, REL_X, event.dx);
        if (event.dy != 0) add(EV_REL, REL_Y, event.dy);
        break;
    case HidEvent::Kind::Wheel: {
        // wheel_ carries what has not yet made a whole notch over to the next wheel event.
        const WheelNotches::Step step = wheel_.add(event.wheel);
        if (step.notches != 0) add(EV_REL, REL_WHEEL, step.notches);
        if (step.highResolution != 0) add(EV_REL, REL_WHEEL_HI_RES, step.highResolution);
        break;
    }
    case HidEvent::Kind::KeyDown:
    case HidEvent::Kind::KeyUp:
        // The key's own flags are not pressed here: modifiers arrive as flags-changed events.
        if (auto evdev = evdevFromVirtualKey(event.keyCode)) {
            const bool down = event.kind == HidEvent::Kind::KeyDown;
            // Marked held so the destructor releases the key if no up event follows; a repeat
            // keeps it held.
            held_[static_cast<std::size_t>(*evdev)] = down;
            add(EV_KEY, *evdev, down ? (event.repeat ? 2 : 1) : 0);
        }
        break;
    case HidEvent::Kind::FlagsChanged: modifiersTo(event.flags); break;
    case HidEvent::Kind::SystemDefined:
        // tap leaves the release unsynced; the next sync closes it in a later frame.
        if (auto evdev = mediaKeyOfSystemEvent(event.subType, event.data)) tap(*evdev);
        break;
    }
}

void UinputOutput::endReport()
{
    std::lock_guard lock(mutex_);
    sync();
    writePending();
}

void UinputOutput::writePending()
{
    const auto* bytes = reinterpret_cast<const char*>(pending_.data());
    std::size_t left = pending_.size() * sizeof(input_event);
    while (left > 0) {
        const ssize_t written = ::write(fd_, bytes, left);
        // An interrupted write is retried from the same position.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // Only the first failure is printed, so a device that keeps failing does not flood
            // stderr.
            if (!failureReported_) std::fprintf(stderr, "uinput output: cannot write events: %s\n", std::strerror(errno));
            failureReported_ = true;
            break;
        }
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    // Cleared even after a failure, so a frame that could not be written is dropped, not retried.
    pending_.clear();
}

} // namespace sc::devices
