/*
 * Records each dictionary passed to setProperties in one list shared by every instance, then hands
 * the same argument to the base driver, whose result it returns.
 */
#include "RecordingDriver.h"

OSDefineMetaClassAndStructors(RecordingDriver, com_kavri_driver_KavriSwiftcrestDusklineDriver)

IOReturn RecordingDriver::setProperties(OSObject* properties)
{
    // Anything that is not a dictionary goes straight to the base class and is not recorded.
    if (auto* dictionary = OSDynamicCast(OSDictionary, properties)) {
        received().push_back(sc::core::Ref<OSDictionary>::retain(dictionary));
    }
    return com_kavri_driver_KavriSwiftcrestDusklineDriver::setProperties(properties);
}

std::vector<sc::core::Ref<OSDictionary>>& RecordingDriver::received()
{
    static std::vector<sc::core::Ref<OSDictionary>> sets;
    return sets;
}
