#include "IOHIDSystem.h"

const OSMetaClass IOHIDSystem::gMetaClass("IOHIDSystem", &IOService::gMetaClass,
                                          []() -> OSObject* { return new IOHIDSystem; });

const OSMetaClass* IOHIDSystem::getMetaClass() const { return &gMetaClass; }

IOHIDSystem::IOHIDSystem()
{
    auto parameters = sc::core::make<OSDictionary>();
    setProperty(kIOHIDParametersKey, parameters.get());
}

IOHIDSystem::~IOHIDSystem() = default;

void IOHIDSystem::setParameter(const char* key, OSObject* value)
{
    auto current = copyProperty(kIOHIDParametersKey);
    auto* dictionary = OSDynamicCast(OSDictionary, current.get());
    auto updated = dictionary ? dictionary->copy() : sc::core::make<OSDictionary>();
    updated->set(key, sc::core::Ref<OSObject>::retain(value));
    setProperty(kIOHIDParametersKey, updated.get());
}

void IOHIDSystem::setReportObserver(ReportObserver observer)
{
    std::lock_guard lock(observerMutex_);
    observer_ = std::move(observer);
}

IOReturn IOHIDSystem::dispatchReport(IOService* sender, std::span<const std::uint8_t> report)
{
    std::lock_guard lock(observerMutex_);
    if (observer_) observer_(sender, report);
    return kIOReturnSuccess;
}
