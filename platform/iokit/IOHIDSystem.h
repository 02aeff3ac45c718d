#pragma once

#include "IOService.h"

#include <functional>
#include <span>

// The system's HID event layer: it holds the "HIDParameters" (click time, button mode,
// acceleration) and receives the reports drivers publish, which is the OS seeing them.
class IOHIDSystem : public IOService {
public:
    static const OSMetaClass gMetaClass;
    const OSMetaClass* getMetaClass() const override;

    IOHIDSystem();

    // Replaces one key of "HIDParameters" (null removes it). The dictionary is never changed in
    // place, so a copy handed out earlier stays as it was.
    void setParameter(const char* key, OSObject* value);

    using ReportObserver = std::function<void(IOService* sender, std::span<const std::uint8_t> report)>;
    void setReportObserver(ReportObserver observer);
    IOReturn dispatchReport(IOService* sender, std::span<const std::uint8_t> report);

protected:
    ~IOHIDSystem() override;

private:
    std::mutex observerMutex_;
    ReportObserver observer_;
};

inline constexpr const char* kIOHIDParametersKey = "HIDParameters";
inline constexpr const char* kIOHIDPointerButtonModeKey = "HIDPointerButtonMode";
