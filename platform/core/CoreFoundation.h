#pragma once

// The user-space names of the property-list values, as the agent and the configurator call them.
// A "Ref" here is a plain pointer; ownership follows the usual rule: what a Create or Copy call
// returns carries a reference the caller gives back with CFRelease.
#include "Values.h"

#include <cstdint>

using CFTypeRef = const sc::core::Object*;
using CFPropertyListRef = const sc::core::Object*;
using CFStringRef = const sc::core::String*;
using CFDataRef = const sc::core::Data*;
using CFNumberRef = const sc::core::Number*;
using CFBooleanRef = const sc::core::Boolean*;
using CFArrayRef = const sc::core::Array*;
using CFMutableArrayRef = sc::core::Array*;
using CFDictionaryRef = const sc::core::Dictionary*;
using CFMutableDictionaryRef = sc::core::Dictionary*;
using CFAllocatorRef = const void*;
using CFIndex = long;
using CFTimeInterval = double;
using CFAbsoluteTime = CFTimeInterval;
using Boolean = unsigned char;

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

inline CFTypeRef CFRetain(CFTypeRef object)
{
    if (object) object->retain();
    return object;
}

inline void CFRelease(CFTypeRef object)
{
    if (object) object->release();
}
