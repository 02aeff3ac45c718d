#pragma once

#include "platform/core/Values.h"
#include "platform/script/NSAppleEventDescriptor.h"
#include "platform/script/NSURL.h"
#include "platform/script/ScriptRunner.h"

#include <memory>
#include <optional>

namespace sc::script {

// The error information's key for the failure's text.
inline constexpr const char* NSAppleScriptErrorMessage = "NSAppleScriptErrorMessage";

// A compiled script loaded from a file through the process's script runner.
class NSAppleScript {
public:
    // Null when the file cannot be loaded; the reason then goes into `errorInfo` when given.
    static std::unique_ptr<NSAppleScript> initWithContentsOfURL(const NSURL& url, core::Dictionary* errorInfo);

    // The result, or none when the script fails (the reason goes into `errorInfo` when given).
    std::optional<NSAppleEventDescriptor> executeAndReturnError(core::Dictionary* errorInfo);

private:
    explicit NSAppleScript(std::unique_ptr<CompiledScript> script) : script_(std::move(script)) {}
    std::unique_ptr<CompiledScript> script_;
};

} // namespace sc::script
