#pragma once

// The driver module's identity. Its start and stop entry points are the host's standard ones
// and do nothing of their own.
inline constexpr const char* kDriverModuleIdentifier = "com.kavri.driver.KavriSwiftcrestLTDriver";
inline constexpr const char* kDriverModuleVersion = "2.0.2";
