#pragma once

// The agent's copy of the mapping array the driver holds. The driver takes a ButtonMappings
// array whole or not at all, by the rule in common/MappingData.h, and a shorter one sets only the
// inputs it covers; the agent follows the same rule, so that it reads every input's message by
// the mapping the driver acted on.
#include "platform/core/Values.h"

#include <string>

// The copy after a push of `pushed` over `current` (null before the first): `pushed`'s entries,
// then `current`'s for the inputs it does not cover. Null when the driver refuses `pushed`;
// `fault` then says why.
sc::core::Ref<sc::core::Array> MappingsAfterPush(const sc::core::Array* current, const sc::core::Array& pushed,
                                                 std::string& fault);
