#pragma once

#include "Driver/KavriSwiftcrestDusklineDriver.h"
#include "platform/devices/SimulatedMouse.h"
#include "platform/iokit/IOHIDSystem.h"

#include <iosfwd>
#include <string>
#include <string_view>

namespace sc::tools {

// One fresh driver instance on a simulated mouse and HID system, driven by replay commands.
// Every event is printed to `out` as it happens; a line that cannot be parsed is reported on
// `err` and the session goes on.
class ReplaySession {
public:
    ReplaySession(std::ostream& out, std::ostream& err);
    ~ReplaySession();
    ReplaySession(const ReplaySession&) = delete;
    ReplaySession& operator=(const ReplaySession&) = delete;

    // Runs every line; the exit status: 1 when any line was bad, else 0.
    int run(std::istream& in);
    // Runs one line; false when it could not be parsed (already reported).
    bool runLine(std::string_view line, unsigned lineNumber);

private:
    // Empty when the command ran, else why it could not be parsed.
    std::string execute(std::string_view line);
    std::string doSet(std::string_view arguments);
    std::string doUsb(std::string_view arguments);
    std::string doButtonMode(std::string_view arguments);
    std::string doReport(std::string_view arguments);
    void printState();

    std::ostream& out_;
    std::ostream& err_;
    devices::SimulatedMouse mouse_;
    core::Ref<IOUSBDevice> device_;
    core::Ref<com_kavri_driver_KavriSwiftcrestDusklineDriver> driver_;
    core::Ref<IOHIDSystem> hidSystem_;
};

} // namespace sc::tools
