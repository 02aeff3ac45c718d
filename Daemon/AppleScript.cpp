/*
 * Loads a compiled script file and runs it synchronously; a bad path, a failed load, a failed run
 * or a typeNull result all come back as an empty optional.
 */
#include "AppleScript.h"

#include "platform/core/Values.h"
#include "platform/script/NSAppleScript.h"
#include "platform/script/NSURL.h"

using sc::script::NSAppleEventDescriptor;
using sc::script::NSAppleScript;
using sc::script::NSURL;

std::optional<NSAppleEventDescriptor> AppleScript::executeScriptAtPath(const std::string& path)
{
    const auto url = NSURL::fileURLWithPath(path);
    if (!url) return std::nullopt;

    // The load and the run share one error dictionary, and its contents are never read.
    auto errorInfo = sc::core::make<sc::core::Dictionary>();
    // Lives only for this call.
    const auto script = NSAppleScript::initWithContentsOfURL(*url, errorInfo.get());
    if (!script) return std::nullopt;

    auto result = script->executeAndReturnError(errorInfo.get());
    // A descriptor of typeNull counts as no result.
    if (!result || result->descriptorType() == sc::script::typeNull) return std::nullopt;
    return result;
}
