#pragma once

// What is posted into the HID system, as lines of the simulator's log. The mouse's own buttons,
// motion and wheel are left out: the log shows them as the reports they come from.
#include "EventLog.h"
#include "platform/iokit/HidEventOutput.h"

namespace sc::tools {

class PostedEventLog final : public HidEventOutput {
public:
    explicit PostedEventLog(EventLog& log) : fLog(log) {}
    void emit(const HidEvent& event) override;

private:
    EventLog& fLog;
};

} // namespace sc::tools
