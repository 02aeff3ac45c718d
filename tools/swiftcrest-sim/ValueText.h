#pragma once

// Property-list values as the simulator prints them: integers in decimal, reals in the shortest
// form that reads back the same, data in hexadecimal, arrays as [a,b], dictionaries as
// {k=v,...} with sorted keys, booleans as true/false, strings as they are.
#include "platform/core/Values.h"

#include <functional>
#include <string>
#include <string_view>

namespace sc::tools {

std::string valueText(const core::Object* value);

// Every leaf under `value` with its dotted path ("ProfileArray.1.Resolution"), in sorted order
// of keys and in order of array items; an empty array or dictionary is a leaf of its own.
void forEachLeaf(std::string_view path, const core::Object* value,
                 const std::function<void(const std::string& path, const core::Object* leaf)>& visit);

} // namespace sc::tools
