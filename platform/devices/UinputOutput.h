#pragma once

#include "platform/devices/WheelNotches.h"
#include "platform/iokit/HidEventOutput.h"

#include <linux/input.h>

#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sc::devices {

// OS input as one virtual input device of the kernel's uinput, which every desktop reads:
// - buttons 1 to 5 as the left, right, middle, side and extra buttons;
// - relative motion, and the wheel's value (tenths of a notch, WheelNotches) as its
//   high-resolution event (12 a tenth) and, as they add up, whole notches;
// - keys by their evdev code through the virtual key table, with the key's repeat as value 2;
// - the modifier flags Shift, Control, Option and Command as their left-hand keys, held down
//   exactly while their flag is set; a change of the Caps Lock flag is a tap of Caps Lock;
// - volume up, down, mute and eject as the media keys, each a press and a release.
// The events of one report or posted event are written at once and end with one SYN_REPORT; a
// tap ends its press with a SYN of its own, since a press and release of one key in the same
// frame would not be seen as a press. Whatever it still holds down is released when it goes.
class UinputOutput final : public HidEventOutput {
public:
    // Opens `path` (/dev/uinput), declares the device's events and creates it. On failure, null
    // and `error` says why.
    static std::unique_ptr<UinputOutput> open(const char* path, std::string& error);
    // Writes the events to `fd`, which it then owns, without declaring a device: what a created
    // device would be written (tests and benchmarks read it back from a pipe).
    explicit UinputOutput(int fd);
    ~UinputOutput();
    UinputOutput(const UinputOutput&) = delete;
    UinputOutput& operator=(const UinputOutput&) = delete;

    void emit(const HidEvent& event) override;
    void endReport() override;

    // Every key and button code the device declares, in ascending order.
    static std::vector<int> declaredKeys();

private:
    UinputOutput(int fd, bool created);

    void add(int type, int code, int value);
    void key(int code, bool down);
    void tap(int code);
    void modifiersTo(std::uint32_t flags);
    void sync();
    void writePending();

    std::mutex mutex_;
    int fd_;
    bool created_;
    std::vector<input_event> pending_;
    std::size_t unsynced_ = 0; // events added since the last SYN_REPORT
    std::uint32_t flags_ = 0;
    WheelNotches wheel_;
    std::bitset<KEY_CNT> held_; // by key code
    bool failureReported_ = false;
};

} // namespace sc::devices
