/*
 * Keeps the process-wide script runner behind a mutex. The Lua runner with MPRIS media players is
 * built on first request, and setScriptRunner can swap in another.
 */
#include "platform/script/ScriptRunner.h"

#include "platform/script/LuaScriptRunner.h"
#include "platform/script/MprisMediaPlayers.h"

#include <mutex>

namespace sc::script {

namespace {

std::mutex runnerMutex;
std::shared_ptr<ScriptRunner> currentRunner;

} // namespace

std::shared_ptr<ScriptRunner> scriptRunner()
{
    std::lock_guard lock(runnerMutex);
    // After setScriptRunner(nullptr), the next call builds a fresh Lua runner here.
    if (!currentRunner) currentRunner = std::make_shared<LuaScriptRunner>(std::make_shared<MprisMediaPlayers>());
    return currentRunner;
}

void setScriptRunner(std::shared_ptr<ScriptRunner> runner)
{
    std::lock_guard lock(runnerMutex);
    currentRunner = std::move(runner);
}

} // namespace sc::script
