/*
 * Loads a script through the process-wide runner, using the URL's path, and runs it through the
 * compiled script's execute. A failure's text is copied into the caller's error dictionary under
 * NSAppleScriptErrorMessage, and nothing is stored when no dictionary is given.
 */
#include "platform/script/NSAppleScript.h"

namespace sc::script {

namespace {

void setErrorMessage(core::Dictionary* errorInfo, std::string message)
{
    if (errorInfo) errorInfo->set(NSAppleScriptErrorMessage, core::make<core::String>(std::move(message)));
}

} // namespace

std::unique_ptr<NSAppleScript> NSAppleScript::initWithContentsOfURL(const NSURL& url, core::Dictionary* errorInfo)
{
    std::string error;
    auto script = scriptRunner()->load(url.path(), error);
    if (!script) {
        setErrorMessage(errorInfo, std::move(error));
        return nullptr;
    }
    return std::unique_ptr<NSAppleScript>(new NSAppleScript(std::move(script)));
}

std::optional<NSAppleEventDescriptor> NSAppleScript::executeAndReturnError(core::Dictionary* errorInfo)
{
    // execute writes into an existing descriptor, so one is made first; if execute succeeds
    // without writing it, the caller gets typeNull.
    auto result = NSAppleEventDescriptor::nullDescriptor();
    std::string error;
    if (!script_->execute(result, error)) {
        setErrorMessage(errorInfo, std::move(error));
        return std::nullopt;
    }
    return result;
}

} // namespace sc::script
