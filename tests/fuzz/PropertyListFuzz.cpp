// Property-list files (preference domains, configurations a user loads) against arbitrary bytes:
// reading gives a value or an error, never a crash, and a value read can be written again.
#include "platform/core/PropertyList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto result = sc::core::readPropertyList({data, size});
    if (result) {
        (void)sc::core::encodePropertyList(result.value.get(), sc::core::PropertyListFormat::XML);
        (void)sc::core::encodePropertyList(result.value.get(), sc::core::PropertyListFormat::Binary);
    }
    return 0;
}
