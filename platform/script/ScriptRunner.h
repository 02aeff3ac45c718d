#pragma once

#include "platform/script/NSAppleEventDescriptor.h"

#include <memory>
#include <string>

namespace sc::script {

// A script loaded from a file, ready to run.
class CompiledScript {
public:
    virtual ~CompiledScript() = default;
    // Runs the script to its end on the calling thread. False with `error` set when it fails,
    // including when it is stopped for running too long.
    virtual bool execute(NSAppleEventDescriptor& result, std::string& error) = 0;
};

// Loads compiled scripts. The seam between the agent and the script language: Lua in the
// agent, a recording stand-in in tests and the simulator.
class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    // Null with `error` set when the file is missing or is not a script this runner runs.
    virtual std::unique_ptr<CompiledScript> load(const std::string& path, std::string& error) = 0;
};

// The process-wide runner: on first use, Lua with the session bus's media players. Shared, so a
// caller's reference stays good while another thread replaces it.
std::shared_ptr<ScriptRunner> scriptRunner();
// Replaces it (tests, the simulator); null returns to the real one at next use.
void setScriptRunner(std::shared_ptr<ScriptRunner> runner);

} // namespace sc::script
