#include "WheelNotches.h"

namespace sc::devices {

WheelNotches::Step WheelNotches::add(int tenths)
{
    if (tenths == 0) return {};
    if ((remainder_ < 0) != (tenths < 0)) remainder_ = 0;
    const int total = remainder_ + tenths;
    remainder_ = total % kTenthsPerNotch; // truncation keeps the sign of the direction
    return {total / kTenthsPerNotch, tenths * (kHighResolutionPerNotch / kTenthsPerNotch)};
}

} // namespace sc::devices
