#pragma once

#include <linux/input.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// One /dev/input/eventN node as sysfs describes its device.
struct InputNode {
    std::string path; // /dev/input/eventN
    std::string name;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool isVirtual = false; // made by a program through uinput, not by a driver of a real device
};

// Every event node there is now.
std::vector<InputNode> inputNodes();
// The first node for which `match` holds.
std::optional<InputNode> findInputNode(const std::function<bool(const InputNode&)>& match);

// Kernel device events (uevents): a device coming or going wakes a bounded wait.
class DeviceEvents {
public:
    DeviceEvents();
    ~DeviceEvents();
    DeviceEvents(const DeviceEvents&) = delete;
    DeviceEvents& operator=(const DeviceEvents&) = delete;

    // Checks `done` now and after every device event until it holds (true) or `timeout` passes
    // (false, and at once when the kernel's event socket could not be opened).
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
};

// An input event without its time, for comparing.
struct InputEvent {
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;
    bool operator==(const InputEvent&) const = default;
};
void PrintTo(const InputEvent& event, std::ostream* out);

// Reads an event node without blocking past a bound. Event times are on CLOCK_MONOTONIC.
class EventReader {
public:
    explicit EventReader(const std::string& path);
    ~EventReader();
    EventReader(const EventReader&) = delete;
    EventReader& operator=(const EventReader&) = delete;

    bool isOpen() const noexcept { return fd_ >= 0; }
    // The next event, or none within `timeout`.
    std::optional<input_event> next(std::chrono::milliseconds timeout);
    // The events of the next report up to its SYN_REPORT (which is left out), without the scan
    // codes (EV_MSC) the kernel adds to buttons; empty when none came within `timeout`.
    std::vector<InputEvent> nextFrame(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
};
