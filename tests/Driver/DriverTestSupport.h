#pragma once

#include "Driver/KavriSwiftcrestDusklineDriver.h"
#include "platform/core/Values.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sc::test {

using Driver = com_kavri_driver_KavriSwiftcrestDusklineDriver;

// ButtonMappings of one-byte mapping data from map types (type 5 items get `secondary` as
// their nested type).
inline core::Ref<OSArray> mappingArray(std::initializer_list<std::uint8_t> types, std::uint8_t secondary = 4)
{
    auto array = core::make<OSArray>();
    for (std::uint8_t type : types) {
        std::vector<std::uint8_t> bytes{type};
        if (type == 5) bytes.push_back(secondary);
        array->append(core::make<OSData>(std::move(bytes)));
    }
    return array;
}

} // namespace sc::test
