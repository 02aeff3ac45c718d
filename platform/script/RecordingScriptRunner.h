#pragma once

#include "platform/script/ScriptRunner.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sc::script {

// A script runner for tests and the simulator: a script is a path with a scripted outcome, and
// every run is recorded. A path with no outcome does not load.
class RecordingScriptRunner final : public ScriptRunner {
public:
    // Running `path` gives `result`, or fails when it is none.
    void setOutcome(const std::string& path, std::optional<NSAppleEventDescriptor> result);
    // The paths run so far, in order.
    std::vector<std::string> runs() const;
    // Told of every run as it starts (the simulator's log).
    void setRunObserver(std::function<void(const std::string& path)> observer);

    std::unique_ptr<CompiledScript> load(const std::string& path, std::string& error) override;

private:
    friend class RecordedScript;
    void recordRun(const std::string& path);

    mutable std::mutex mutex_;
    std::map<std::string, std::optional<NSAppleEventDescriptor>> outcomes_;
    std::vector<std::string> runs_;
    std::function<void(const std::string& path)> observer_;
};

} // namespace sc::script
