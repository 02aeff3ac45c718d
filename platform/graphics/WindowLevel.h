#pragma once

// Window stacking levels under the names the agent calls.
enum CGWindowLevelKey {
    kCGNormalWindowLevelKey,
    kCGScreenSaverWindowLevelKey,
};

constexpr int CGWindowLevelForKey(CGWindowLevelKey key)
{
    return key == kCGScreenSaverWindowLevelKey ? 1000 : 0;
}
