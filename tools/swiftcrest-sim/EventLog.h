#pragma once

// The simulator's output: one line per event, each starting with the virtual time as
// "[SSS.mmm] ".
#include "platform/core/Clock.h"

#include <cstdio>
#include <string_view>

namespace sc::tools {

class EventLog {
public:
    EventLog(std::FILE* out, const core::Clock& clock) : fOut(out), fClock(clock) {}

    void line(std::string_view text);

private:
    std::FILE* fOut;
    const core::Clock& fClock;
};

} // namespace sc::tools
