#pragma once

#include "platform/script/NSAppleEventDescriptor.h"

#include <optional>
#include <string>

// Runs the agent's compiled media scripts.
class AppleScript {
public:
    // Loads the compiled script at `path`, runs it to its end on the calling thread and returns
    // its result. None when there is no such file, it does not load, it fails or its result is
    // empty; the reason is dropped and nothing is reported.
    static std::optional<sc::script::NSAppleEventDescriptor> executeScriptAtPath(const std::string& path);
};
