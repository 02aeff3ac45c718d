#pragma once

#include "Driver/KavriSwiftcrestDusklineDriver.h"
#include "platform/core/KernelValues.h"

#include <vector>

// The real driver, keeping a copy of every property dictionary the agent sets on it.
class RecordingDriver : public com_kavri_driver_KavriSwiftcrestDusklineDriver {
    OSDeclareDefaultStructors(RecordingDriver)

public:
    IOReturn setProperties(OSObject* properties) override;

    // Every set of every instance, in order (the tests run the work queues inline).
    static std::vector<sc::core::Ref<OSDictionary>>& received();
};
