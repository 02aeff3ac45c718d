#pragma once

#include "HidEventOutput.h"
#include "IOService.h"

#include <bitset>
#include <functional>
#include <map>
#include <set>
#include <span>

// The system's HID event layer: it holds the "HIDParameters" (click time, button mode,
// acceleration) and receives the reports drivers publish, which is the OS seeing them.
class IOHIDSystem : public IOService {
public:
    static const OSMetaClass gMetaClass;
    const OSMetaClass* getMetaClass() const override;

    IOHIDSystem();

    // A client's set: "HIDClickTime", "HIDPointerButtonMode" and "HIDMouseAcceleration" change
    // the parameters; other keys are ignored. Anything but a dictionary is refused.
    IOReturn setProperties(OSObject* properties) override;

    // Replaces one key of "HIDParameters" (null removes it). The dictionary is never changed in
    // place, so a copy handed out earlier stays as it was.
    void setParameter(const char* key, OSObject* value);
    // Sees every parameter set, also to the value it had (the simulator's log).
    using ParameterObserver = std::function<void(const char* key, OSObject* value)>;
    void setParameterObserver(ParameterObserver observer);

    // Where the OS input events go; null: nowhere. Must outlive its use here.
    void setOutput(HidEventOutput* output);

    // Sees every published report before it becomes events (diagnostics, replay).
    using ReportObserver = std::function<void(IOService* sender, std::span<const std::uint8_t> report)>;
    void setReportObserver(ReportObserver observer);

    // A driver's published mouse report: byte 0 buttons, byte 3 wheel, bytes 4-7 the 16-bit X
    // and Y deltas (little-endian). Becomes button changes, motion and wheel events; with the
    // button mode 1 (right button primary) the first two buttons trade places.
    IOReturn dispatchReport(IOService* sender, std::span<const std::uint8_t> report);
    // An event posted by user space, delivered as if from a keyboard. A flags-changed event
    // sets the global modifier flags (the only kind of flags change user space posts here);
    // key events carry those flags in force, added to their own. With a `poster` (a client
    // connection, say), what its events hold down is remembered until `forgetPoster`.
    void postEvent(const HidEvent& event, const void* poster = nullptr);
    // A poster that goes away must not leave keys, buttons or modifiers held in the OS: its keys
    // and buttons that no other poster holds go up, and the global flags go back to 0 when it
    // was the last to set them.
    void forgetPoster(const void* poster);

    // A sender that goes away must not leave its buttons held in the OS.
    void forgetSender(IOService* sender);

protected:
    ~IOHIDSystem() override;

private:
    int buttonMode() const;

    std::mutex mutex_;
    ReportObserver observer_;
    ParameterObserver parameterObserver_;
    HidEventOutput* output_ = nullptr;
    std::map<const IOService*, std::uint8_t> heldButtons_;
    std::uint32_t globalFlags_ = 0;

    // What a poster's events hold down; a poster holding nothing has no entry.
    struct Posted {
        std::bitset<256> keys; // virtual key codes are 8 bits
        std::set<int> buttons;
        bool empty() const { return keys.none() && buttons.empty(); }
    };
    void notePosted(const HidEvent& event, const void* poster);
    bool heldByAnother(const void* poster, int keyCode, int button) const;
    std::map<const void*, Posted> posted_;
    const void* flagsPoster_ = nullptr; // who set the global flags last
};

inline constexpr const char* kIOHIDParametersKey = "HIDParameters";
inline constexpr const char* kIOHIDPointerButtonModeKey = "HIDPointerButtonMode";
inline constexpr const char* kIOHIDClickTimeKey = "HIDClickTime";
inline constexpr const char* kIOHIDMouseAccelerationKey = "HIDMouseAcceleration";
