/*
 * A scripted runner for tests. setOutcome maps a path to a result or a failure, and load hands out
 * a RecordedScript holding a copy of that outcome. Each execute reports back through recordRun,
 * which appends to the run list and calls the observer. One mutex guards the outcomes, the runs
 * and the observer.
 */
#include "platform/script/RecordingScriptRunner.h"

namespace sc::script {

class RecordedScript final : public CompiledScript {
public:
    RecordedScript(RecordingScriptRunner& runner, std::string path, std::optional<NSAppleEventDescriptor> outcome)
        : runner_(runner), path_(std::move(path)), outcome_(std::move(outcome))
    {
    }

    bool execute(NSAppleEventDescriptor& result, std::string& error) override
    {
        // Recorded before the outcome is checked, so failed runs appear in runs() too.
        runner_.recordRun(path_);
        if (!outcome_) {
            error = "the script failed";
            return false;
        }
        result = *outcome_;
        return true;
    }

private:
    // Each loaded script keeps a reference back, so the runner must outlive every script it hands
    // out.
    RecordingScriptRunner& runner_;
    std::string path_;
    std::optional<NSAppleEventDescriptor> outcome_;
};

void RecordingScriptRunner::setOutcome(const std::string& path, std::optional<NSAppleEventDescriptor> result)
{
    std::lock_guard lock(mutex_);
    outcomes_.insert_or_assign(path, std::move(result));
}

std::vector<std::string> RecordingScriptRunner::runs() const
{
    std::lock_guard lock(mutex_);
    return runs_;
}

void RecordingScriptRunner::setRunObserver(std::function<void(const std::string& path)> observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void RecordingScriptRunner::recordRun(const std::string& path)
{
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard lock(mutex_);
        runs_.push_back(path);
        observer = observer_;
    }
    // The observer is copied under the lock and called after it is released, so an observer can
    // call runs() or setRunObserver without deadlocking on mutex_.
    if (observer) observer(path);
}

std::unique_ptr<CompiledScript> RecordingScriptRunner::load(const std::string& path, std::string& error)
{
    std::lock_guard lock(mutex_);
    auto found = outcomes_.find(path);
    if (found == outcomes_.end()) {
        error = "no script at " + path;
        return nullptr;
    }
    // The outcome is copied now, so a later setOutcome does not change a script that is already
    // loaded.
    return std::make_unique<RecordedScript>(*this, path, found->second);
}

} // namespace sc::script
