/*
 * Checks a pushed array of button mappings and merges it over the current array. A faulty push
 * yields null and a message; a valid one is returned as is, or extended with the current array's
 * trailing entries.
 */
#include "ButtonMappingsCheck.h"

#include "common/MappingData.h"

using sc::core::Array;
using sc::core::Data;
using sc::core::Ref;

Ref<Array> MappingsAfterPush(const Array* current, const Array& pushed, std::string& fault)
{
    std::size_t bad = 0;
    // Each entry's size is its Data length, or -1 when the entry is not Data; buttonMappingsFault
    // also sets `bad` to the offending index.
    const char* reason = buttonMappingsFault(pushed.count(), [&pushed](std::size_t i) -> long {
        const auto* data = sc::core::dynamicCast<Data>(pushed.at(i));
        return data ? static_cast<long>(data->size()) : -1;
    }, &bad);
    if (reason) {
        // Too many entries reports the count; any other fault reports the entry index.
        fault = pushed.count() > static_cast<std::size_t>(kInputCount)
                    ? std::string(reason) + " (" + std::to_string(pushed.count()) + ")"
                    : std::string(reason) + " (entry " + std::to_string(bad) + ")";
        return nullptr;
    }
    if (!current || current->count() <= pushed.count()) return Ref<Array>::retain(const_cast<Array*>(&pushed));
    auto merged = pushed.copy();
    // The current array's entries past the pushed length are kept; for example, 10 current and 6
    // pushed keeps current entries 6 to 9.
    for (std::size_t i = pushed.count(); i < current->count(); ++i) {
        merged->append(Ref<sc::core::Object>::retain(current->at(i)));
    }
    return merged;
}
