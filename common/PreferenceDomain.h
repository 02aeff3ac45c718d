#pragma once

// The names the agent and the configurator meet under: the preference domain both read and
// write, and the notification name under which they tell each other of changes.
inline constexpr const char* kPrefsDomain = "com.Kavri.SwiftcrestDuskline";
inline constexpr const char* kNotificationName = "KavriSwiftcrest";
