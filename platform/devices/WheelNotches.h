#pragma once

namespace sc::devices {

// The OS outputs' reading of the wheel value the driver reports: tenths of a notch. The driver
// multiplies each step of the mouse's wheel by the profile's wheel speed, 10 by default, so one
// notch of the mouse is one notch on the desktop at the default speed, half a notch at 5 and two
// at 20. Each value becomes the high-resolution units of the kernel's wheel events (120 a notch)
// and the whole notches an application without them scrolls by: what does not make a whole notch
// is kept for the next value in the same direction and dropped when the direction changes.
class WheelNotches {
public:
    static constexpr int kTenthsPerNotch = 10;
    static constexpr int kHighResolutionPerNotch = 120;

    struct Step {
        int notches = 0;        // whole notches to send now, positive up
        int highResolution = 0; // REL_WHEEL_HI_RES units of this value
        friend bool operator==(const Step&, const Step&) = default;
    };

    Step add(int tenths);

private:
    int remainder_ = 0; // tenths not yet sent, of the last value's sign
};

} // namespace sc::devices
