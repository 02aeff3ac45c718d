#pragma once

// The kernel-side names of the property-list values: the same objects, read through their
// kernel-style accessors.
#include "Values.h"

using OSObject = sc::core::Object;
using OSString = sc::core::String;
using OSData = sc::core::Data;
using OSBoolean = sc::core::Boolean;
using OSNumber = sc::core::Number;
using OSArray = sc::core::Array;
using OSDictionary = sc::core::Dictionary;

// Null when `instance` is absent or not of class `type`.
#define OSDynamicCast(type, instance) (::sc::core::dynamicCast<type>(instance))
