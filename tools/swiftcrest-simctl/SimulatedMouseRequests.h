#pragma once

#include "platform/core/KernelValues.h"

#include <cstdint>
#include <vector>

// The settings words a simulated mouse of swiftcrest-driverd --simulate has received, oldest
// first (its host-to-device class requests' data); `ok` is false when the daemon did not answer.
std::vector<std::vector<std::uint8_t>> simulatedSettingsWords(const sc::core::Ref<OSObject>& mouse, bool& ok);
